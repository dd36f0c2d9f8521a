/*
 * Runs a demo program as a child process, hands it a script through VORKEL_UI_SCRIPT and judges
 * the driver by what the child leaves behind: its exit code, its lines on standard output, the
 * saved text and the PNG images. One test follows a full script with a failing step in it, one has
 * dialogs drawn and saved as images before they are answered, and one checks that no driver is
 * made without the variable. Each script file is closed before the child starts, since the child
 * reads it by path.
 */
#include "platform/ui/driver/test_driver.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace platform {
namespace {

// A file that cannot be opened reads as empty text, so a missing result shows up as a failed
// comparison.
QString ReadAll(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(TestDriver, DrivesAProgramAsARealProcess) {
    QTemporaryDir dir;
    QString saved = dir.filePath("saved.txt");
    QString png = dir.filePath("demo.png");
    QString script = dir.filePath("script.txt");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each line is one step, and the comment line counts in the numbering. An answer may stand
    // after the step that raises its dialog, as with Button1, whose question takes Yes and whose
    // closing message takes OK. Check1 is ticked on twice, yet only one message is expected: the
    // step sets a state and does not toggle.
    f.write(QString::fromUtf16(u"# start-up dialog, then the form\n"
                               u"answer OK\n"
                               u"waitwindow DemoForm\n"
                               u"type Edit1 日記テキスト\n"
                               u"tick Check1 on\n"
                               u"answer OK\n"
                               u"tick Check1 on\n"
                               u"click Button1\n"
                               u"answer Yes\n"
                               u"answer OK\n"
                               u"waitfile ").toUtf8() + saved.toUtf8() +
            QString::fromUtf16(u"\nclick Button2\n"
                               u"waitwindow SubForm\n"
                               u"click SubOK\n"
                               u"answer OK\n"
                               u"click NoSuchButton\n"
                               u"png DemoForm ").toUtf8() + png.toUtf8() + "\nquit\n");
    f.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in the child's environment alone, so the test process itself stays without a script.
    env.insert("VORKEL_UI_SCRIPT", script);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    // The path becomes the program's first argument, the file its Save writes to.
    program.start(VORKEL_TEST_UI_PROGRAM, {saved});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QStringList expected = {
        QString::fromUtf16(u"DIALOG\twarning\t警告\t起動しました"),
        QString::fromUtf16(u"WINDOW\tDemoForm\tデモ"),
        QString::fromUtf16(u"DIALOG\tinformation\t情報\tチェック: on"),
        QString::fromUtf16(u"DIALOG\tconfirmation\t確認\t保存しますか？"),
        QString::fromUtf16(u"DIALOG\tbox\tテスト\t保存しました。"),
        QString::fromUtf16(u"WINDOW\tSubForm\tサブ"),
        QString::fromUtf16(u"DIALOG\tinformation\t情報\t閉じました"),
        QString::fromUtf16(u"FAIL\t16\tno widget NoSuchButton"),
        QString::fromUtf16(u"DONE"),
    };
    // Comparing the whole list also pins the order and rules out extra lines.
    EXPECT_EQ(lines, expected) << lines.join("\n").toStdString();
    EXPECT_EQ(ReadAll(saved), QString::fromUtf16(u"日記テキスト"));
    QImage shot(png);
    EXPECT_FALSE(shot.isNull());
}

// Distinct colours in an image: a drawn dialog has text and frames.
int Colours(const QImage& Image) {
    QSet<QRgb> seen;
    // Every second pixel in each direction is enough: a 4 by 4 image is sampled at 4 points.
    for (int y = 0; y < Image.height(); y += 2)
        for (int x = 0; x < Image.width(); x += 2) seen.insert(Image.pixel(x, y));
    return static_cast<int>(seen.size());
}

TEST(TestDriver, ShowsAndSavesTheNextDialogThenAnswersItAsScripted) {
    QTemporaryDir dir;
    const QString saved = dir.filePath("saved.txt");
    const QString box = dir.filePath("box.png"), font = dir.filePath("font.png"), form = dir.filePath("form.png");
    const QString script = dir.filePath("script.txt");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A dialogpng step applies to the next dialog, so it stands before the click that opens it.
    // Button3 is clicked twice: the first font dialog is drawn and cancelled, the second finds no
    // answer left and gets OK.
    f.write(("answer OK\n"
             "waitwindow DemoForm\n"
             "type Edit1 abc\n"
             "dialogpng " + box + "\n"
             "click Button1\n"
             "answer No\n"
             "dialogpng " + font + "\n"
             "click Button3\n"
             "answer Cancel\n"
             "click Button3\n"
             "png DemoForm " + form + "\n"
             "quit\n").toUtf8());
    f.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORKEL_UI_SCRIPT", script);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(VORKEL_TEST_UI_PROGRAM, {saved});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_FALSE(out.contains("FAIL")) << out.toStdString();
    // The shown confirmation took the scripted No: nothing saved.
    EXPECT_TRUE(out.contains(QString::fromUtf16(u"DIALOG\tconfirmation\t確認\t保存しますか？"))) << out.toStdString();
    EXPECT_FALSE(QFile::exists(saved));
    // The shown font dialog took Cancel; the next one, answered without a
    // window, OK (no answer left).
    EXPECT_EQ(out.count(QString::fromUtf16(u"フォント: OK")), 1) << out.toStdString();
    EXPECT_TRUE(out.trimmed().endsWith("DONE")) << out.toStdString();
    const QImage boxShot(box), fontShot(font), formShot(form);
    ASSERT_FALSE(boxShot.isNull());
    ASSERT_FALSE(fontShot.isNull());
    ASSERT_FALSE(formShot.isNull());
    // Different sizes show that the dialog was captured and not the form behind it.
    EXPECT_NE(boxShot.size(), formShot.size());
    EXPECT_GT(fontShot.width(), boxShot.width());
    // An image filled with one colour would give 1.
    EXPECT_GT(Colours(boxShot), 4);
    EXPECT_GT(Colours(fontShot), 4);
}

TEST(TestDriver, InactiveWithoutItsEnvironmentVariable) {
    // A value inherited from the surrounding shell would otherwise reach CreateFromEnvironment.
    qunsetenv("VORKEL_UI_SCRIPT");
    EXPECT_EQ(TTestDriver::CreateFromEnvironment(), nullptr);
}

}  // namespace
}  // namespace platform
