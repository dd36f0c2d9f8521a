/*
 * Checks the message, help-file and file-filter helpers without a person at the screen. A
 * DialogRecorder, created before the call under test, supplies scripted answers and collects what
 * would be shown in Shown, in call order, so the tests compare captions, icons, buttons and kinds
 * by index.
 */
#include "platform/ui/dialogs/dialog_service.h"

#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

#include "platform/ui/app/application.h"
#include "tests/platform/ui/support/recording_dialogs.h"

namespace platform {
namespace {

TEST(Dialogs, MessageDialogsAreCaptionedFromTheMessageTable) {
    platform_test::DialogRecorder dialogs;
    // One answer is enough, because only the first call's result is checked.
    dialogs.Answers = {mrYes};
    EXPECT_EQ(MessageDlg(u"よろしいですか？", mtConfirmation, mbYesNo), mrYes);
    MessageDlg(u"w", mtWarning);
    MessageDlg(u"e", mtError);
    MessageDlg(u"i", mtInformation);
    ASSERT_EQ(dialogs.Shown.size(), 4u);
    EXPECT_EQ(dialogs.Shown[0].Caption, u"確認");
    EXPECT_EQ(dialogs.Shown[0].Buttons, mbYes | mbNo);
    EXPECT_EQ(dialogs.Shown[1].Caption, u"警告");
    EXPECT_EQ(dialogs.Shown[2].Caption, u"エラー");
    EXPECT_EQ(dialogs.Shown[3].Caption, u"情報");
}

TEST(Dialogs, ShowMessageIsCaptionedWithTheApplicationTitle) {
    platform_test::DialogRecorder dialogs;
    TApplication app;
    app.SetTitle(u"パスワード設定解除");
    ShowMessage(u"パスワードを削除しました。");
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown[0].Caption, u"パスワード設定解除");
    EXPECT_EQ(dialogs.Shown[0].Icon, TBoxIcon::None);
}

TEST(Dialogs, HelpOpensAnExistingFileAndSaysWhenItIsMissing) {
    platform_test::DialogRecorder dialogs;
    QTemporaryDir dir;
    QString help = dir.filePath("HanakiroHelp.chm");
    // The first call runs before the file exists and gives the "error" entry; the second, once an
    // empty file is there, gives the "open" one.
    ShowHelpFile(help.toStdU16String());
    QFile f(help);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ShowHelpFile(help.toStdU16String());
    ASSERT_EQ(dialogs.Shown.size(), 2u);
    EXPECT_EQ(dialogs.Shown[0].Kind, "error");
    EXPECT_NE(dialogs.Shown[0].Text.find(help.toStdU16String()), UnicodeString::npos);
    EXPECT_EQ(dialogs.Shown[1].Kind, "open");
}

TEST(Dialogs, PictureFilterBecomesQtFilterList) {
    // Each description and mask pair becomes one entry: the mask is not repeated after the
    // description, and its semicolons turn into spaces.
    EXPECT_EQ(QtFilterList(u"すべて (*.png;*.jpg)|*.png;*.jpg|メタファイル (*.wmf)|*.wmf"),
              QString::fromUtf16(u"すべて (*.png *.jpg);;メタファイル (*.wmf)"));
}

}  // namespace
}  // namespace platform
