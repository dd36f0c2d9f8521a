// The picture search on an engine diary table, and the size dialog's
// choice and width kept in the registry file between loads.
#include <deque>

#include <QFile>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "app/pictures/gazou_kensaku_form.h"
#include "app/pictures/gazou_size_form.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/settings/ini_file.h"
#include "tests/platform/ui/report/report_test_support.h"
#include "tests/platform/ui/support/recording_dialogs.h"
#include "tests/platform/ui/support/temp_config.h"

namespace report_test {
namespace {

using hanakiro::TFormGazouKensaku;
using hanakiro::TFormGazouSize;

// Holds five consecutive days in March 2024 on which the search can move. Since all share one
// month, CurrentDay needs to return only the day number.
class PictureSearchTest : public DiaryTablesTest {
protected:
    void SetUp() override {
        DiaryTablesTest::SetUp();
        // Pictures on the 2nd and the 4th.
        for (int day = 1; day <= 5; ++day) {
            // Odd days get an empty picture, so every search has days to skip or to run out on.
            AddDay(2024, 3, day, QStringLiteral("日%1").arg(day),
                   day % 2 == 0 ? Jpeg(16, 8, Qt::green) : QByteArray());
        }
    }
    int CurrentDay() {
        int y = 0, m = 0, d = 0;
        DecodeDate(diary_->FieldByName(u"Date")->AsDateTime(), y, m, d);
        return d;
    }
};

// The search never counts the day it starts from. Going back from 3 finds 2; going back from 2
// finds only day 1, which has no picture, so the diary stays on 2 and the message appears. Forward
// from 4 likewise stays on 4.
TEST_F(PictureSearchTest, SearchMovesToTheNearestDayWithAPictureOrSaysThereIsNone) {
    const struct {
        int from;
        bool forward;
        int to;
        bool none;
    } cases[] = {
        {3, false, 2, false}, {2, false, 2, true}, {5, false, 4, false},
        {3, true, 4, false},  {4, true, 4, true},  {1, true, 2, false},
    };
    // The recording service is given the addresses of both containers, so they are declared before
    // it and destroyed after it.
    std::vector<platform_test::ShownDialog> shown;
    std::deque<int> answers;
    TDialogServiceScope dialogs(std::make_unique<platform_test::RecordingDialogs>(&shown, &answers, nullptr));
    TFormGazouKensaku search(diary_.get());
    for (const auto& c : cases) {
        shown.clear();
        GotoDay(2024, 3, c.from);
        (c.forward ? search.RadioUsiro : search.RadioMae)->setChecked(true);
        search.BitBtnKensakuClick();
        EXPECT_EQ(CurrentDay(), c.to) << c.from << (c.forward ? " forward" : " back");
        // A successful search must stay silent. Stopping here on a wrong count also keeps shown[0]
        // from being read in an empty list.
        ASSERT_EQ(shown.size(), c.none ? 1u : 0u) << c.from;
        if (c.none) {
            EXPECT_EQ(shown[0].Kind, "information");
            EXPECT_EQ(shown[0].Text, u"ありませんでした。");
        }
        // Whether or not a picture was found, the search must leave the data controls enabled and
        // no override cursor set.
        EXPECT_FALSE(diary_->ControlsDisabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Back from the first day, straight after opening.
    shown.clear();
    // The first record has nothing before it, so the search must stay on it and report that there
    // is none.
    diary_->First();
    search.RadioMae->setChecked(true);
    search.BitBtnKensakuClick();
    EXPECT_EQ(CurrentDay(), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, u"ありませんでした。");
}

TEST_F(PictureSearchTest, TheSearchButtonTogglesTheWindowAtTheMainWindowsCorner) {
    QWidget main;
    // The window lies away from the screen origin, so a search window left at 0,0 would not match
    // by chance.
    main.setGeometry(120, 80, 600, 400);
    main.show();
    TFormGazouKensaku search(diary_.get(), &main);
    hanakiro::ToggleGazouKensaku(search, main);
    EXPECT_TRUE(search.isVisible());
    EXPECT_FALSE(search.isModal());
    // The frame's corner counts, title bar included, not that of the client area.
    EXPECT_EQ(search.pos(), main.frameGeometry().topLeft());
    hanakiro::ToggleGazouKensaku(search, main);
    EXPECT_FALSE(search.isVisible());
}

// Follows the width through one round: DestWidth 0 becomes the default 1024 on showing, 640 is
// entered, closing puts it into DestWidth and the file, and a second dialog reads it back.
TEST(PictureSizeDialogTest, TheOriginalSizeChoiceAndTheWidthAreKeptForTheNextLoad) {
    platform_test::TempConfig config;
    hanakiro::DestWidth = 0;
    TCloseAction action = caHide;
    {
        // The first dialog lives in its own block and is destroyed before the file is read.
        TFormGazouSize dialog;
        dialog.FormShow();
        EXPECT_EQ(hanakiro::DestWidth, 1024);
        EXPECT_EQ(dialog.SpinEditDestWidth->value(), 1024);
        EXPECT_TRUE(dialog.RadioButtonResize->isChecked());
        // Both settings are moved away from their defaults, so finding them later proves they were
        // saved.
        dialog.RadioButtonOriginalSize->setChecked(true);
        dialog.SpinEditDestWidth->setValue(640);
        dialog.FormClose(action);
        EXPECT_EQ(hanakiro::DestWidth, 640);
    }
    QFile file(TRegistryIniFile::PathOf(hanakiro::GazouSizeKey()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.fileName().contains(QStringLiteral("Software/Brevo/TorimaPlanner/pictures_tests")));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("[GazouSize]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("destWidth=640"))) << text.toStdString();
    // SiteiSize=0 is how the original-size choice is stored; the second dialog must turn it back
    // into that radio button.
    EXPECT_TRUE(text.contains(QStringLiteral("SiteiSize=0"))) << text.toStdString();
    // DestWidth is global and would still hold 640. Setting it to 0 means the value can only come
    // from the file.
    hanakiro::DestWidth = 0;
    TFormGazouSize again;
    again.FormShow();
    EXPECT_TRUE(again.RadioButtonOriginalSize->isChecked());
    EXPECT_EQ(again.SpinEditDestWidth->value(), 640);
    EXPECT_EQ(hanakiro::DestWidth, 640);
    EXPECT_EQ(again.Caption(), u"画像の保存時のサイズ");
}

}  // namespace
}  // namespace report_test
