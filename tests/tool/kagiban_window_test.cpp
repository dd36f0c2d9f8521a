// Kagiban's window offscreen on a scratch diary folder: its first look, the
// states the choosers and the check box lead to, and what the password
// edits accept. Dialogs are answered by a recording service.
#include "tool/kagiban_form.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_component.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "platform/ui/app/focus.h"
#include "platform/ui/dialogs/password_hook.h"
#include "platform/ui/text/qt_text.h"
#include "tests/platform/ui/support/diary_folder.h"
#include "tests/platform/ui/support/recording_dialogs.h"
#include "tests/support/folder_files.h"
#include "tests/tool/sample_folder.h"

namespace kagiban {
namespace {

using platform::UnicodeString;

struct DatasetComponents {
    DatasetComponents() { vorkeltb::StartDatasetComponents(); }
    ~DatasetComponents() { vorkeltb::ShutDownDatasetComponents(); }
};

UnicodeString U16(const std::string& Text) { return platform::Utf8ToUtf16(Text); }

// Sends each character as a key press carrying it, as a keyboard or an
// input method's single keys do.
void TypeKeys(QWidget* Target, const QString& Text) {
    for (QChar c : Text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Target, &release);
    }
}

class KagibanWindow : public ::testing::Test {
protected:
    KagibanWindow() { platform::InstallPasswordDialogHook(); }

    void ShowForm() {
        Form->show();
        QApplication::setActiveWindow(Form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }
    // Chooses a file in a folder as the user does in the choosers.
    void Choose(const std::string& Folder, const char16_t* FileName) {
        Form->JvDirectoryListBox1->SetDirectory(U16(Folder));
        ASSERT_TRUE(Form->JvFileListBox1->SelectFile(FileName));
    }
    void ChooseDiary() { Choose(Diary.Path(), u"JPDiary.dat"); }
    // "kind:text" of each dialog shown so far; the list is emptied.
    std::vector<std::string> TakeDialogs() {
        std::vector<std::string> shown;
        for (const auto& d : Dialogs.Shown) shown.push_back(d.Kind + ":" + platform::Utf16ToUtf8(d.Text));
        Dialogs.Shown.clear();
        return shown;
    }
    // Which of the password controls are enabled: check box, edit 1, edit 2,
    // label 2, label 1, set button, delete button.
    std::string Enabled() const {
        std::string s;
        for (QWidget* w : std::initializer_list<QWidget*>{Form->CheckBoxPassword, Form->MaskEditPassword1,
                                                          Form->MaskEditPassword2, Form->LabelPasswordMsg2,
                                                          Form->LabelPasswordMsg1, Form->BitBtnAddPassword,
                                                          Form->BitBtnDeletePassword}) {
            s += w->isEnabled() ? '1' : '0';
        }
        return s;
    }

    platform_test::DiaryFolder Diary;
    DatasetComponents Components;
    platform_test::DialogRecorder Dialogs;
    std::unique_ptr<TForm1> Form = std::make_unique<TForm1>();
};

TEST_F(KagibanWindow, FirstLookAndStartFolder) {
    EXPECT_EQ(Form->windowTitle(), QString::fromUtf16(u"はなきろ　- パスワードの設定/削除"));
    EXPECT_EQ(Form->size(), QSize(731, 501));
    EXPECT_EQ(Form->BorderStyle(), platform::bsSingle);
    EXPECT_EQ(Form->font().family(), QStringLiteral("Meiryo UI"));
    EXPECT_EQ(Form->font().pixelSize(), 15);
    EXPECT_EQ(Form->Edit1->text(), QStringLiteral("*.dat"));
    EXPECT_TRUE(Form->Edit1->isReadOnly());
    EXPECT_FALSE(Form->Edit1->isEnabled());
    EXPECT_EQ(Form->LabelSelectedFile->text(), QStringLiteral("*.*"));
    EXPECT_FALSE(Form->LabelSelectedFile->isEnabled());
    EXPECT_TRUE(Form->CheckBoxPassword->font().bold());
    EXPECT_EQ(Form->StaticText8->text().split(QChar(u'\n')).size(), 6);
    for (const QString& line : Form->StaticText8->text().split(QChar(u'\n'))) EXPECT_TRUE(line.startsWith(u'　'));
    EXPECT_EQ(Form->BitBtnAddPassword->text(), QString::fromUtf16(u"設定/変更(&P)"));
    EXPECT_EQ(Form->BitBtnDeletePassword->text(), QString::fromUtf16(u"削除(&X)"));
    EXPECT_EQ(Form->MaskEditPassword1->maxLength(), 15);
    EXPECT_EQ(Form->MaskEditPassword2->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Enabled(), "0000000");
    EXPECT_TRUE(Form->Label1->isEnabled());

    // The profile's table folder, or its nearest existing parent.
    const std::string profile = Diary.File("profile");
    std::filesystem::create_directories(profile + "/Documents/Hanakiro/Table");
    const QByteArray oldProfile = qgetenv("USERPROFILE");
    qputenv("USERPROFILE", QByteArray::fromStdString(profile));
    Form->DoCreate();
    EXPECT_EQ(Form->JvDirectoryListBox1->Directory(), U16(profile + "/Documents/Hanakiro/Table"));
    // Centred in the work area, halves rounded toward zero.
    const QRect area = platform::WorkArea();
    EXPECT_EQ(Form->pos(), QPoint(area.left() + (area.width() - Form->frameGeometry().width()) / 2,
                                  area.top() + (area.height() - Form->frameGeometry().height()) / 2));
    std::filesystem::remove(profile + "/Documents/Hanakiro/Table");
    Form.reset();  // one window per process: its database name is the session's
    Form = std::make_unique<TForm1>();
    Form->DoCreate();
    EXPECT_EQ(Form->JvDirectoryListBox1->Directory(), U16(profile + "/Documents/Hanakiro"));
    qputenv("USERPROFILE", oldProfile);
    if (oldProfile.isEmpty()) qunsetenv("USERPROFILE");
    ShowForm();
    EXPECT_EQ(QApplication::focusWidget(), Form->BitBtnClose);
}

TEST_F(KagibanWindow, ChosenFileAndFolderDecideTheCheckBox) {
    const std::string other = Diary.File("other");
    std::filesystem::create_directories(other);
    std::ofstream(other + "/jpdiary.DAT") << "not a table";
    std::ofstream(Diary.File("KINSEN.dat")) << "x";

    // The diary file enables the check box and the path; ticked on the plain
    // table, edits and labels come without a prompt, the set button as the
    // two empty edits agree, and no delete button.
    ChooseDiary();
    EXPECT_EQ(Form->Edit1->text(), QStringLiteral("JPDiary.dat"));
    EXPECT_EQ(Form->LabelSelectedFile->text(), QString::fromStdString(Diary.File("JPDiary.dat")));
    EXPECT_EQ(Enabled(), "1000000");
    EXPECT_TRUE(Form->LabelSelectedFile->isEnabled());
    Form->CheckBoxPassword->SetChecked(true);
    EXPECT_EQ(Enabled(), "1111110");
    EXPECT_TRUE(TakeDialogs().empty());
    UnicodeString directory = U16(Diary.Path());
    std::replace(directory.begin(), directory.end(), u'/', u'\\');
    EXPECT_EQ(Form->DBDbHanakiro().Directory(), directory);

    // Another .dat file disables and unticks.
    ASSERT_TRUE(Form->JvFileListBox1->SelectFile(u"KINSEN.dat"));
    EXPECT_FALSE(Form->CheckBoxPassword->Checked());
    EXPECT_EQ(Enabled(), "0000000");
    EXPECT_FALSE(Form->LabelSelectedFile->isEnabled());

    // The name in another letter case is the diary file too; a file that is
    // no table fails the password question: the warning, and unticked.
    Choose(other, u"jpdiary.DAT");
    EXPECT_EQ(Enabled(), "1000000");
    Form->CheckBoxPassword->SetChecked(true);
    EXPECT_EQ(TakeDialogs(), std::vector<std::string>{"warning:正しいパスワードを入力してください。"});
    EXPECT_FALSE(Form->CheckBoxPassword->Checked());
    EXPECT_EQ(Enabled(), "1000000");

    // Another folder disables everything and unticks.
    ChooseDiary();
    Form->CheckBoxPassword->SetChecked(true);
    Form->JvDirectoryListBox1->SetDirectory(U16(other));
    EXPECT_FALSE(Form->CheckBoxPassword->Checked());
    EXPECT_EQ(Enabled(), "0000000");
    EXPECT_EQ(Form->Edit1->text(), QStringLiteral("*.dat"));
    EXPECT_TRUE(TakeDialogs().empty());
}

TEST_F(KagibanWindow, FileListShowsOnlyDatFiles) {
    // Folders, also one whose name matches the mask, and files of other
    // kinds stay out of the list wherever the folder list goes.
    for (const char* folder : {"Backup", "old.dat", "Sub/Deeper"}) std::filesystem::create_directories(Diary.File(folder));
    for (const char* file : {"notes.txt", "JPDiary.dbk", "KINSEN.DAT", "Sub/kamoku.dat"}) std::ofstream(Diary.File(file)) << "x";
    ShowForm();
    struct Case {
        std::string Folder;
        QStringList Expected;
    };
    const Case cases[] = {
        {Diary.Path(), {"JPDiary.dat", "KINSEN.DAT"}},
        {Diary.File("Sub"), {"kamoku.dat"}},
        {Diary.File("Backup"), {}},
        {Diary.Path(), {"JPDiary.dat", "KINSEN.DAT"}},
    };
    for (const Case& c : cases) {
        Form->JvDirectoryListBox1->SetDirectory(U16(c.Folder));
        QTest::qWait(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Form->JvFileListBox1->FileNames() == c.Expected; }, 5000))
            << c.Folder << ": " << Form->JvFileListBox1->FileNames().join(",").toStdString();
    }
}

TEST_F(KagibanWindow, EveryTextFitsItsControl) {
    ShowForm();
    for (QLabel* label : Form->findChildren<QLabel*>()) {
        const QSize needed = label->sizeHint();
        EXPECT_LE(needed.width(), label->width()) << label->objectName().toStdString();
        EXPECT_LE(needed.height(), label->height()) << label->objectName().toStdString();
    }
    for (QAbstractButton* button : Form->findChildren<QAbstractButton*>()) {
        const QSize needed = button->sizeHint();
        EXPECT_LE(needed.width(), button->width()) << button->objectName().toStdString();
        EXPECT_LE(needed.height(), button->height()) << button->objectName().toStdString();
    }
    // Every control lies inside the window.
    for (QWidget* child : Form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) continue;
        EXPECT_TRUE(Form->rect().contains(child->geometry())) << child->objectName().toStdString();
    }
}

TEST_F(KagibanWindow, EncryptedTableAsksUntilTheRightPasswordAndCancelUnticks) {
    Diary.Encrypt("Q1");
    ChooseDiary();
    Dialogs.Passwords = {u"wrong", u"Q1"};
    Form->CheckBoxPassword->SetChecked(true);
    EXPECT_EQ(TakeDialogs(), (std::vector<std::string>{"password:", "password:"}));
    EXPECT_EQ(Enabled(), "1111111");
    Form->CheckBoxPassword->SetChecked(false);
    EXPECT_EQ(Enabled(), "1000001");  // the delete button keeps its state

    vorkeltb::GetDefaultSession()->RemoveAllPasswords();
    Dialogs.Passwords = {u"wrong", u""};
    Form->CheckBoxPassword->SetChecked(true);
    EXPECT_EQ(TakeDialogs(), (std::vector<std::string>{"password:", "password:",
                                                       "warning:正しいパスワードを入力してください。"}));
    EXPECT_FALSE(Form->CheckBoxPassword->Checked());
    EXPECT_EQ(Form->MaskEditPassword1->isEnabled(), false);
    EXPECT_EQ(Form->BitBtnAddPassword->isEnabled(), false);
}

TEST_F(KagibanWindow, AfterSetAndAfterDeleteStates) {
    // The folder's file names, as spelled on disk.
    auto names = [this] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(Diary.Path())) found.insert(entry.path().filename());
        return found;
    };
    const std::set<std::string> before = names();
    ASSERT_EQ(before.count("JPDiary.blb"), 1u);
    ChooseDiary();
    Form->CheckBoxPassword->SetChecked(true);
    Form->MaskEditPassword1->setText("Abc9");
    Form->MaskEditPassword2->setText("Abc9");
    Form->BitBtnAddPassword->click();
    EXPECT_EQ(TakeDialogs(), std::vector<std::string>{"box:パスワードを設定/修正しました。"});
    // After set: ready with empty edits, the delete button on, the database
    // closed, the box still ticked.
    EXPECT_TRUE(Form->CheckBoxPassword->Checked());
    EXPECT_EQ(Enabled(), "1111111");
    EXPECT_TRUE(Form->MaskEditPassword1->text().isEmpty());
    EXPECT_TRUE(Form->MaskEditPassword2->text().isEmpty());
    EXPECT_FALSE(Form->DBDbHanakiro().Connected());
    EXPECT_EQ(Diary.HeaderLine("Encrypted"), "Encrypted True");
    // The old files went once the new table was verified; the table's files
    // keep their names although the statement spells the table otherwise.
    EXPECT_EQ(names(), before);

    // The set held the new password only while it ran: the removal asks for it.
    Dialogs.Answers = {platform::mrYes};
    Dialogs.Passwords = {u"Abc9"};
    Form->BitBtnDeletePassword->click();
    EXPECT_EQ(TakeDialogs(), (std::vector<std::string>{"confirmation:パスワードを削除します。\rよろしいですか？",
                                                       "password:", "box:パスワードを削除しました。"}));
    // After delete: only the file chosen, the database closed.
    EXPECT_FALSE(Form->CheckBoxPassword->Checked());
    EXPECT_EQ(Enabled(), "1000000");
    EXPECT_TRUE(Form->LabelSelectedFile->isEnabled());
    EXPECT_FALSE(Form->DBDbHanakiro().Connected());
    EXPECT_EQ(Diary.HeaderLine("Encrypted"), "Encrypted False");
    EXPECT_EQ(names(), before);

    // The version box: confirmation kind with OK only.
    Form->SpeedButtonVersion->click();
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, "confirmation");
    EXPECT_EQ(Dialogs.Shown[0].Buttons, platform::mbOK);
    EXPECT_NE(Dialogs.Shown[0].Text.find(u"”はなきろ”パスワードの設定/削除"), UnicodeString::npos);
    EXPECT_NE(Dialogs.Shown[0].Text.find(u"Ver.1.0.2023.11.24"), UnicodeString::npos);
}

// When the rebuilt table cannot be shown to open, the old files stay exactly
// as the rebuild kept them, the user is told where they are, and they still
// hold the diary. The rebuild itself succeeds; what breaks comes right after
// it (the statement's success event), before the check: the disk starts
// failing every read, or the new data file is damaged.
TEST_F(KagibanWindow, FailedCheckKeepsTheOldFilesByteForByteAndNamesThem) {
    using Break = std::function<void(const std::string& Folder)>;
    const std::vector<std::pair<std::string, Break>> cases{
        {"disk fails every read",
         [](const std::string&) {
             vorkellb::TOSFaultPlan plan;
             plan.Kind = vorkellb::TOSFaultKind::Read;
             plan.FailAt = 1;
             plan.Sticky = true;
             vorkellb::OSSetFaultPlan(plan);
         }},
        {"new data file damaged",
         [](const std::string& Folder) {
             std::fstream data(Folder + "/JPDiary.dat", std::ios::in | std::ios::out | std::ios::binary);
             const std::string garbage(512, '\xA5');
             data.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         }},
    };
    for (const auto& [name, breakCase] : cases) {
        SCOPED_TRACE(name);
        const Break& breakIt = breakCase;  // a plain reference, which a lambda can capture
        platform_test::DiaryFolder sample{kagiban_test::SampleFolder()};
        ASSERT_FALSE(sample.Path().empty());
        // The diary as the probe reads it from a folder: every field, the
        // memo's and the picture's sizes, and the diary texts.
        auto content = [&sample](const std::string& Folder) {
            return sample.ProbeAnyway({"rows", Folder, "JPDiary"}) +
                   sample.ProbeAnyway({"sql", Folder, "SELECT Date, CAST(Diary AS VARCHAR(250)) FROM JPDiary ORDER BY Date"});
        };
        const std::string rows = content(sample.Path());
        ASSERT_NE(rows.find("公園の藤の花がきれいだった。"), std::string::npos) << rows;
        const auto before = test_support::FolderFiles(sample.Path());
        ASSERT_EQ(before.count("JPDiary.dat") + before.count("JPDiary.idx") + before.count("JPDiary.blb"), 3u);

        vorkeltb::GetGlobalEngine()->Events().SQLTrigger =
            [&](vorkeltb::TVORKELEngineInstance*, vorkeltb::TVORKELSession*, vorkeltb::TVORKELDatabase*,
                vorkeltb::TSQLStatementType, const UnicodeString&, double, int32_t) { breakIt(sample.Path()); };
        Choose(sample.Path(), u"JPDiary.dat");
        Form->CheckBoxPassword->SetChecked(true);
        Form->MaskEditPassword1->setText("Abc9");
        Form->MaskEditPassword2->setText("Abc9");
        Form->BitBtnAddPassword->click();
        vorkellb::OSClearFaultPlan();
        vorkeltb::GetGlobalEngine()->Events().SQLTrigger = nullptr;

        const std::string kept = "新しいデータを開けることを確認できなかったため、元のデータを次のファイルに残しました。\n" +
                                 sample.File("JPDiary.bbk") + "\n" + sample.File("JPDiary.dbk") + "\n" +
                                 sample.File("JPDiary.ibk");
        EXPECT_EQ(TakeDialogs(), std::vector<std::string>{"warning:" + kept});
        const auto after = test_support::FolderFiles(sample.Path());
        for (const auto& [backup, original] : {std::pair{"JPDiary.dbk", "JPDiary.dat"}, std::pair{"JPDiary.ibk", "JPDiary.idx"},
                                               std::pair{"JPDiary.bbk", "JPDiary.blb"}}) {
            ASSERT_EQ(after.count(backup), 1u) << backup;
            EXPECT_TRUE(after.at(backup) == before.at(original)) << backup << " differs from the old " << original;
        }
        // The other tables and files are untouched.
        for (const auto& [file, bytes] : before) {
            if (file.rfind("JPDiary.", 0) == 0) continue;
            EXPECT_TRUE(after.count(file) == 1 && after.at(file) == bytes) << file;
        }
        // Put back under the table's names, the kept files are the diary as it was.
        char pattern[] = "/tmp/vorkel-restored-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string folder = pattern;
        for (const auto& [backup, original] : {std::pair{"JPDiary.dbk", "JPDiary.dat"}, std::pair{"JPDiary.ibk", "JPDiary.idx"},
                                               std::pair{"JPDiary.bbk", "JPDiary.blb"}}) {
            std::filesystem::copy_file(sample.File(backup), folder + "/" + original);
        }
        EXPECT_EQ(content(folder), rows);
        std::filesystem::remove_all(folder);
        Form.reset();  // one window per process: its database name is the session's
        Form = std::make_unique<TForm1>();
    }
}

TEST_F(KagibanWindow, PasswordEditsTakeOnlyAlphanumericKeys) {
    ChooseDiary();
    Form->CheckBoxPassword->SetChecked(true);
    ShowForm();
    auto* first = Form->MaskEditPassword1;
    auto* second = Form->MaskEditPassword2;
    EXPECT_EQ(QApplication::focusWidget(), first);

    struct Key {
        const char16_t* Text;
        bool Taken;
    };
    for (const Key& k : {Key{u" ", false}, Key{u"あ", false}, Key{u"'", false}, Key{u"!", false},
                         Key{u"Z", true}, Key{u"5", true}, Key{u"q", true}}) {
        first->clear();
        TypeKeys(first, QString::fromUtf16(k.Text));
        EXPECT_EQ(first->text(), k.Taken ? QString::fromUtf16(k.Text) : QString()) << platform::Utf16ToUtf8(k.Text);
        EXPECT_EQ(TakeDialogs(), k.Taken ? std::vector<std::string>{}
                                         : std::vector<std::string>{"box:半角英数字だけを入力できます。"});
    }
    first->clear();
    TypeKeys(first, QStringLiteral("abcdefghijklmnop"));
    EXPECT_EQ(first->text(), QStringLiteral("abcdefghijklmno"));

    // The set button is on exactly when the two edits agree.
    struct Pair {
        const char* First;
        const char* Second;
        bool SetOn;
    };
    for (const Pair& p : {Pair{"", "", true}, Pair{"abc", "", false}, Pair{"abc", "abc", true},
                          Pair{"abc", "abd", false}, Pair{"", "x", false}}) {
        first->setText(p.First);
        second->setText(p.Second);
        EXPECT_EQ(Form->BitBtnAddPassword->isEnabled(), p.SetOn) << p.First << "/" << p.Second;
    }
    first->clear();
    second->clear();
    Form->BitBtnAddPassword->click();
    EXPECT_EQ(TakeDialogs(), std::vector<std::string>{"box:空白のパスワードは設定できません。"});

    // Enter and Shift+Enter move between the edits; Shift+Down in the second
    // goes on to the set button while it is on.
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), second);
    QTest::keyClick(second, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), first);
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Form->BitBtnAddPassword);
    first->setText("a");
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Form->BitBtnClose);  // set and delete buttons are off
    EXPECT_TRUE(TakeDialogs().empty());
}

TEST_F(KagibanWindow, PastedTextIsRefusedAndTheStatementCarriesOnlyAPassword) {
    ChooseDiary();
    Form->CheckBoxPassword->SetChecked(true);
    ShowForm();
    auto* first = Form->MaskEditPassword1;
    first->setText("ab");
    first->end(false);
    // Pasted or committed by an input method: refused as a whole.
    for (const char16_t* text : {u"c'd", u"x' OR 'y", u"ｃ", u"e f"}) {
        QApplication::clipboard()->setText(QString::fromUtf16(text));
        first->paste();
        EXPECT_EQ(first->text(), QStringLiteral("ab")) << platform::Utf16ToUtf8(text);
        EXPECT_EQ(TakeDialogs(), std::vector<std::string>{"box:半角英数字だけを入力できます。"});
    }
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf16(u"かぎ"));
    QApplication::sendEvent(first, &commit);
    EXPECT_EQ(first->text(), QStringLiteral("ab"));
    EXPECT_EQ(TakeDialogs(), std::vector<std::string>{"box:半角英数字だけを入力できます。"});
    QApplication::clipboard()->setText(QStringLiteral("Cd9"));
    first->paste();
    EXPECT_EQ(first->text(), QStringLiteral("abCd9"));
    EXPECT_TRUE(TakeDialogs().empty());

    // Text the program put there is checked again before the statement is
    // built: nothing runs and the table stays plain.
    first->setText("a'b");
    Form->MaskEditPassword2->setText("a'b");
    Form->BitBtnAddPassword->click();
    EXPECT_EQ(TakeDialogs(), std::vector<std::string>{"box:半角英数字だけを入力できます。"});
    EXPECT_EQ(Diary.HeaderLine("Encrypted"), "Encrypted False");
}

// Qt's own texts in Kagiban are Japanese: the menu a right click on a
// password edit opens is Qt's, and the program's application object has
// loaded Qt's Japanese translations as it started.
TEST_F(KagibanWindow, QtsOwnMenuOfAPasswordEditIsJapanese) {
    ChooseDiary();
    Form->CheckBoxPassword->SetChecked(true);
    ShowForm();
    auto* edit = Form->MaskEditPassword1;
    edit->setText("ab");
    const QPoint at = edit->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
    QApplication::sendEvent(edit, &click);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) items << action->text().section(QChar(u'\t'), 0, 0);
    }
    menu->close();
    EXPECT_EQ(items.join(u'|').toStdString(),
              "元に戻す(&U)|やり直す(&R)|切り取り(&T)|コピー(&C)|貼り付け(&P)|削除|すべてを選択");
}

}  // namespace
}  // namespace kagiban
