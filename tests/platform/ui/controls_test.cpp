/*
 * Drives check boxes, hints, input modes, modal forms, file choosers and checkable menu items
 * through program calls and real Qt events. Handlers are callables stored in members such as
 * OnClick, OnClose and OnChange, and the tests count their calls to fix when they fire. What
 * should happen inside a modal form is queued on a zero timer before ShowModal, because that call
 * blocks until the form has ended.
 */
#include "platform/ui/forms/controls.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/ui/choosers/file_choosers.h"
#include "platform/ui/forms/form.h"
#include "platform/ui/forms/menus.h"

namespace platform {
namespace {

TEST(CheckBox, OnClickFiresOnEveryChangeOfTheTickAlsoByTheProgram) {
    TCheckBox box;
    int clicks = 0;
    box.OnClick = [&] { ++clicks; };
    box.SetChecked(true);
    EXPECT_EQ(clicks, 1);
    // Setting the value it already has is no change, so the count stays at 1.
    box.SetChecked(true);
    EXPECT_EQ(clicks, 1);
    box.SetChecked(false);
    EXPECT_EQ(clicks, 2);
    box.show();
    // Clicks near the left edge, on the tick itself, because a check box does not react over its
    // whole width.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(5, box.height() / 2));
    EXPECT_EQ(clicks, 3);
    EXPECT_TRUE(box.Checked());
}

TEST(Controls, HintsAndInputMethodModes) {
    QLineEdit edit;
    SetHint(&edit, u"画像を90度、\r\n右回転する");
    EXPECT_EQ(edit.toolTip(), QString::fromUtf16(u"画像を90度、\n右回転する"));
    SetImeMode(&edit, imClose);
    EXPECT_FALSE(edit.testAttribute(Qt::WA_InputMethodEnabled));
    // The Qt attribute knows just on and off, so the exact mode has to be read back through
    // ImeMode.
    EXPECT_EQ(ImeMode(&edit), imClose);
    SetImeMode(&edit, imHira);
    EXPECT_TRUE(edit.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_EQ(ImeMode(&edit), imHira);
}

TEST(Form, EscapePressesTheCancelButtonAndEndsTheModalShow) {
    TForm form;
    form.SetCaption(u"摘要リスト編集");
    // biMaximize is left out, which is why the maximize hint must be missing below.
    form.SetBorderIcons(biSystemMenu | biMinimize);
    form.SetMinimumWindowSize(375, 385);
    auto* cancel = new QPushButton(QString::fromUtf16(u"ｷｬﾝｾﾙ"), &form);
    form.SetCancelButton(cancel);
    form.Tag = 3;
    QTimer::singleShot(0, [&] { QTest::keyClick(&form, Qt::Key_Escape); });
    // No modal result was given to the button, so mrCancel comes from its role as the cancel
    // button.
    EXPECT_EQ(form.ShowModal(), mrCancel);
    EXPECT_EQ(form.Caption(), u"摘要リスト編集");
    EXPECT_EQ(form.minimumSize(), QSize(375, 385));
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);

    TForm plain;  // without a cancel button Escape does nothing
    plain.show();
    QTest::keyClick(&plain, Qt::Key_Escape);
    EXPECT_TRUE(plain.isVisible());
}

TEST(Form, AModalResultRunsOnCloseOnceAndCaNoneKeepsTheShowGoing) {
    TForm form;
    auto* ok = new QPushButton(QStringLiteral("OK"), &form);
    form.SetButtonModalResult(ok, mrOk);
    int closes = 0;
    bool refuse = true;
    form.OnClose = [&](TCloseAction& Action) {
        ++closes;
        // Action is passed by reference, and caNone refuses the close. Clearing refuse right after
        // lets the second click through, so the two clicks make two calls.
        if (refuse) Action = caNone;
        refuse = false;
    };
    QTimer::singleShot(0, [&] {
        ok->click();  // refused: the form stays
        EXPECT_TRUE(form.isVisible());
        ok->click();
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(closes, 2);
    // Closing the window runs OnClose once too.
    QTimer::singleShot(0, [&] { form.close(); });
    form.ShowModal();
    EXPECT_EQ(closes, 3);
}

TEST(Choosers, FileListMatchesItsMaskWithoutLetterCaseAndWritesTheNameIntoItsEdit) {
    QTemporaryDir dir;
    // The extensions differ in letter case: three names match *.dat, while JPDiary.idx and
    // notes.txt do not.
    for (const char* name : {"JPDiary.dat", "KINSEN.DAT", "kamoku.Dat", "JPDiary.idx", "notes.txt"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QDir(dir.path()).mkdir("Sub");
    TDirectoryListBox folders;
    TFileListBox files;
    QLineEdit edit;
    edit.setText("*.dat");
    files.SetMask(u"*.dat");
    files.SetFileEdit(&edit);
    // With the lists linked, SetDirectory on the folder list also moves the file list.
    folders.SetFileList(&files);
    int changes = 0;
    folders.OnChange = [&] { ++changes; };
    folders.SetDirectory(dir.path().toStdU16String());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(files.Directory(), dir.path().toStdU16String());
    // The names may arrive through the event loop, so the test waits up to five seconds for all
    // three.
    EXPECT_TRUE(QTest::qWaitFor([&] { return files.FileNames().size() == 3; }, 5000)) << files.FileNames().join(",").toStdString();
    // The order ignores letter case too: by character code KINSEN would come before kamoku.
    EXPECT_EQ(files.FileNames(), (QStringList{"JPDiary.dat", "kamoku.Dat", "KINSEN.DAT"}));
    EXPECT_TRUE(files.SelectFile(u"jpdiary.DAT"));
    // The edit receives the name as it is spelled on disk, not as it was asked for.
    EXPECT_EQ(edit.text(), "JPDiary.dat");
    EXPECT_EQ(files.FileName(), dir.filePath("JPDiary.dat").toStdU16String());
    // The file exists, but the mask keeps it out of the list, so it cannot be selected.
    EXPECT_FALSE(files.SelectFile(u"notes.txt"));
    // Another folder has no file chosen: the edit shows the mask again.
    int fileChanges = 0;
    files.OnChange = [&] { ++fileChanges; };
    folders.SetDirectory(dir.filePath("Sub").toStdU16String());
    EXPECT_EQ(edit.text(), "*.dat");
    EXPECT_EQ(files.FileName(), u"");
    EXPECT_EQ(fileChanges, 1);
    TDriveComboBox drives;
    EXPECT_GE(drives.findText("/"), 0);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Menus, CheckItemsToggleThemselvesBeforeTheirHandler) {
    QMenu menu;
    bool seen = false;
    QAction* item = AddCheckItem(&menu, u"位置とサイズを保存する(&P)", "NPositionSize", [&] { seen = true; });
    EXPECT_EQ(item->objectName(), "NPositionSize");
    EXPECT_FALSE(item->isChecked());
    // The handler sets nothing but seen, so the change of the tick comes from the item itself.
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(seen);
    item->trigger();
    EXPECT_FALSE(item->isChecked());
}

}  // namespace
}  // namespace platform
