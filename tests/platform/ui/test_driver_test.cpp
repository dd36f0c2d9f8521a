#include "platform/ui/driver/test_driver.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace platform {
namespace {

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
    env.insert("VORKEL_UI_SCRIPT", script);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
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
    EXPECT_EQ(lines, expected) << lines.join("\n").toStdString();
    EXPECT_EQ(ReadAll(saved), QString::fromUtf16(u"日記テキスト"));
    QImage shot(png);
    EXPECT_FALSE(shot.isNull());
}

TEST(TestDriver, InactiveWithoutItsEnvironmentVariable) {
    qunsetenv("VORKEL_UI_SCRIPT");
    EXPECT_EQ(TTestDriver::CreateFromEnvironment(), nullptr);
}

}  // namespace
}  // namespace platform
