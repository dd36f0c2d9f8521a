// Qt's own dialogs and calendars inside Hanakiro speak Japanese (the
// program's application object loads Qt's translations as it starts), and
// open where a user expects: the file dialog in the documents folder, the
// font dialog on the font the window uses. The real Qt dialogs are opened
// from the window's own buttons, menus and keys, looked at and closed.
#include <QAbstractItemModel>
#include <QAction>
#include <QCalendarWidget>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <string>

#include "platform/ui/dialogs/dialog_service.h"
#include "tests/app/window_fixture.h"

namespace hanakiro_test {
namespace {

using namespace platform;

std::string U8(const QString& Text) { return Text.toStdString(); }

// Runs Action; Look sees the first modal dialog of kind T that opens
// meanwhile, which is then closed. False when none opened.
template <class T>
bool WithModal(const std::function<void()>& Action, const std::function<void(T*)>& Look) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        poll.stop();
        seen = true;
        Look(dialog);
        dialog->reject();
    });
    poll.start();
    Action();
    poll.stop();
    return seen;
}

class JapaneseDialogs : public WindowTest {
protected:
    void SetUp() override {
        Start();
        Show();
    }
    // The real Qt dialogs in place of the recording ones.
    TDialogServiceScope RealDialogs{MakeQtDialogService()};
};

TEST_F(JapaneseDialogs, TheFileDialogSpeaksJapaneseAndOpensInTheDocumentsFolder) {
    auto* load = Form().findChild<QPushButton*>(QStringLiteral("BitBtnGazouLoad"));
    ASSERT_NE(load, nullptr);
    const bool opened = WithModal<QFileDialog>([&] { load->click(); }, [&](QFileDialog* dialog) {
        EXPECT_EQ(U8(dialog->directory().absolutePath()), U8(profile_.Profile() + "/Documents"));
        EXPECT_EQ(U8(dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text()), "アドレス:");
        EXPECT_EQ(U8(dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text()), "ファイル名(&N):");
        EXPECT_EQ(U8(dialog->findChild<QLabel*>(QStringLiteral("fileTypeLabel"))->text()), "ファイルの種類:");
    });
    EXPECT_TRUE(opened);
}

TEST_F(JapaneseDialogs, TheFontDialogSpeaksJapaneseAndOpensOnTheWindowsFont) {
    QAction* font = Form().findChild<QAction*>(QStringLiteral("fFont"));
    ASSERT_NE(font, nullptr);
    const QString drawnIn = QFontInfo(Form().font()).family();
    const bool opened = WithModal<QFontDialog>([&] { font->trigger(); }, [&](QFontDialog* dialog) {
        EXPECT_EQ(U8(dialog->windowTitle()), "フォントの選択");
        EXPECT_EQ(U8(dialog->currentFont().family()), U8(drawnIn));
    });
    EXPECT_TRUE(opened);
}

TEST_F(JapaneseDialogs, TheDiaryCalendarShowsJapaneseMonthAndDayNames) {
    Pick(2024, 6, 12);
    platform_test::ProcessEvents();
    TDateTimePicker* picker = Form().DateTimePickerDiary;
    // A click on the picker's arrow drops the calendar down.
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 6, picker->height() / 2));
    platform_test::ProcessEvents();
    QCalendarWidget* calendar = picker->calendarWidget();
    ASSERT_TRUE(calendar->isVisible());
    EXPECT_EQ(U8(calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"))->text()), "6月");
    auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    QString header;
    for (int column = 0; column < view->model()->columnCount(); ++column) {
        header += view->model()->index(0, column).data().toString();
    }
    EXPECT_EQ(U8(header), "日月火水木金土");
    QTest::keyClick(calendar, Qt::Key_Escape);
}

}  // namespace
}  // namespace hanakiro_test
