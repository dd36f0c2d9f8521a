/*
 * Exercises picture loading and three kinds of widget: a memo, a date picker and a find dialog.
 * The widget tests drive the controls directly, by setters, clicks and events sent to them, and
 * count the callbacks that arrive. Qt needs a QApplication before a widget is constructed and no
 * test here makes one, so it has to exist when the tests start.
 */
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QCalendarWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/ui/dialogs/find_dialog.h"
#include "platform/ui/forms/date_time_picker.h"
#include "platform/ui/forms/memo.h"
#include "platform/ui/graphics/picture.h"

namespace platform {
namespace {

TEST(Picture, LoadsWhatQtReadsAndFailsWithTheImageErrorOtherwise) {
    QTemporaryDir dir;
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    // The extension is in capitals, so loading must not depend on its case.
    QString jpeg = dir.filePath("day.JPG");
    ASSERT_TRUE(image.save(jpeg, "JPEG"));
    QImage loaded = LoadPictureFile(jpeg.toStdU16String());
    EXPECT_EQ(loaded.size(), QSize(30, 20));
    // JPEG is lossy, so the round trip compares sizes and not pixels.
    EXPECT_EQ(PictureFromBytes(JpegBytes(loaded)).size(), QSize(30, 20));

    for (const char* name : {"drawing.emf", "drawing.wmf"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x01\x00\x00\x00", 4);
        f.close();
        try {
            LoadPictureFile(dir.filePath(name).toStdU16String());
            // Reached when no exception comes. An exception of another type passes the handler
            // below and fails the test as well.
            ADD_FAILURE() << name << " loaded";
        } catch (const EInvalidGraphic& e) {
            // Adding 7 skips "drawing" and leaves ".emf" or ".wmf", so the message has to name the
            // extension that could not be read.
            EXPECT_NE(std::string(e.what()).find(name + 7), std::string::npos) << e.what();
        }
    }
    QFile broken(dir.filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();
    EXPECT_THROW(LoadPictureFile(dir.filePath("broken.png").toStdU16String()), EInvalidGraphic);
    EXPECT_THROW(PictureFromBytes("garbage"), EInvalidGraphic);
}

TEST(Memo, TextKeepsCrLfAndSelectionsCountInTheStoredText) {
    TMemo memo;
    const UnicodeString text = u"一行目\r\n二行目\r\n晴れ、散歩。";
    memo.SetText(text);
    EXPECT_EQ(memo.Text(), text);
    // Qt's plain text has one '\n' for a line break where the stored text has two characters,
    // which is why positions have to be converted between the two.
    EXPECT_EQ(memo.toPlainText().count('\n'), 2);
    // Pos of "散歩" in the stored text, less one, is the start of the selection.
    int start = static_cast<int>(text.find(u"散歩"));
    // In the stored text the start is 3 + 2 + 3 + 2 + 3 = 13; in the Qt document, with one
    // position for each break, it is 11. Passing 13 on unconverted would select the wrong
    // characters.
    memo.SetSelStart(start);
    memo.SetSelLength(2);
    EXPECT_EQ(memo.textCursor().selectedText(), QString::fromUtf16(u"散歩"));
    EXPECT_EQ(memo.SelStart(), start);
    EXPECT_EQ(memo.SelLength(), 2);
    // A selection over a line break counts both of its characters.
    memo.SetSelStart(2);
    // Stored characters 2 to 5 are 目, CR, LF and 二. The cursor sees 目, one separator and 二, hence
    // 3 below against a SelLength of 4.
    memo.SetSelLength(4);
    EXPECT_EQ(memo.textCursor().selectedText().size(), 3);
    EXPECT_EQ(memo.SelLength(), 4);
    // A lone CR and a lone LF each count as a line break and are stored as CR LF.
    memo.SetText(u"a\rb\nc");
    EXPECT_EQ(memo.Text(), u"a\r\nb\r\nc");
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST(DateTimePicker, OnlyTheUsersChangesFireOnChange) {
    TDateTimePicker picker;
    int changes = 0, exits = 0;
    picker.OnChange = [&] { ++changes; };
    picker.OnExit = [&] { ++exits; };
    // Setting the date from code must leave OnChange alone. UserSetDate stands for a change by the
    // user and does fire it, but not when the date is already the one set.
    picker.SetDate(QDate(2023, 12, 11));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(picker.text(), QString::fromUtf16(u"2023年12月11日"));
    picker.UserSetDate(QDate(2023, 12, 12));
    EXPECT_EQ(changes, 1);
    picker.UserSetDate(QDate(2023, 12, 12));
    EXPECT_EQ(changes, 1);
    picker.show();
    picker.setFocus();
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    // sendEvent delivers the event before it returns, so the count can be checked at once and does
    // not depend on the window system moving the focus.
    QApplication::sendEvent(&picker, &out);
    EXPECT_EQ(exits, 1);
    // Qt reads mm as minutes, so the month has to become MM, while text between quotes passes
    // through unchanged.
    EXPECT_EQ(QtDateFormat(QStringLiteral("yyyy'年'mm'月'dd'日'")), QString::fromUtf16(u"yyyy'年'MM'月'dd'日'"));
}

TEST(DateTimePicker, ClosingTheCalendarFiresOnCloseUp) {
    TDateTimePicker picker;
    int closeUps = 0;
    picker.OnCloseUp = [&] { ++closeUps; };
    picker.show();
    // The calendar sits in a popup window of its own, and hiding that window is what closing the
    // calendar amounts to.
    QWidget* popup = picker.calendarWidget()->window();
    popup->show();
    popup->hide();
    EXPECT_EQ(closeUps, 1);
}

TEST(FindDialog, FindNextCallsOnFindWithTextAndOptions) {
    TFindDialog dialog;
    dialog.SetOptions(frDown | frHideWholeWord);
    dialog.SetPosition(QPoint(40, 50));
    std::vector<std::pair<UnicodeString, int>> finds;
    // Text and options are read at the moment of the call, so the first entry keeps the downward
    // search after the direction is changed.
    dialog.OnFind = [&] { finds.emplace_back(dialog.FindText(), dialog.Options()); };
    dialog.Execute();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.findChild<QWidget*>("WholeWord")->isVisible());
    auto* next = dialog.findChild<QPushButton*>("FindNext");
    // With no text to find the button is disabled, and click() on a disabled button does nothing.
    // The clicks below therefore count only once SetFindText has enabled it.
    EXPECT_FALSE(next->isEnabled());
    dialog.SetFindText(u"散歩");
    next->click();
    // Choosing Up removes frDown from the options, which the second entry in finds shows.
    dialog.findChild<QRadioButton*>("Up")->setChecked(true);
    next->click();
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0], std::make_pair(UnicodeString(u"散歩"), frDown | frHideWholeWord));
    EXPECT_EQ(finds[1].second & frDown, 0);
    EXPECT_EQ(dialog.pos(), QPoint(40, 50));
}

}  // namespace
}  // namespace platform
