// The data-aware controls over an in-memory dataset of the layer's tests.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/db/session/db_session.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/data/db_controls.h"
#include "platform/ui/data/db_image.h"
#include "platform/ui/data/db_navigator.h"
#include "platform/ui/dialogs/password_hook.h"
#include "platform/ui/graphics/picture.h"
#include "tests/platform/db/memory_dataset.h"
#include "tests/platform/ui/support/recording_dialogs.h"

namespace platform {
namespace {

using platform::testing::TMemoryDataSet;

// Types text as key presses carrying the characters (Japanese too).
void TypeText(QWidget* Target, const QString& Text) {
    // The key code is 0 and the character travels in the event's text alone, so kanji, which have
    // no key of their own, arrive as typed input. sendEvent returns after delivery, so the result
    // can be checked at once.
    for (QChar c : Text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Target, &release);
    }
}

// One diary-like table: Weather, Diary (memo), Picture (graphic), Date.
class DiaryTable : public ::testing::Test {
protected:
    DiaryTable()
        : Data(nullptr, {{u"Weather", ftString, 40}, {u"Diary", ftMemo}, {u"Picture", ftGraphic}, {u"Date", ftDate}}),
          Source(nullptr) {
        // Rows give a value for Weather only; tests on the other fields fill them first or start
        // from null.
        Data.AddRow({u"晴れ"});
        Data.AddRow({u"雨"});
        Data.AddRow({u"曇り"});
        Source.SetDataSet(&Data);
        Data.Open();
        Window.resize(400, 300);
        // The layout belongs to Window, and Add relies on it being there.
        new QVBoxLayout(&Window);
    }
    // Closes the dataset in the destructor body, while Source and the controls in Window still
    // exist to follow the close.
    ~DiaryTable() override { Data.Close(); }

    void ShowWindow() {
        Window.show();
        QApplication::setActiveWindow(&Window);
        // Focus works only in an active window, hence the wait. A failed ASSERT leaves this
        // helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    }
    template <class T>
    T* Add(const char16_t* FieldName) {
        // Window is the parent and frees the control. The dataset is already open, so the control
        // shows the current record once source and field are set.
        auto* control = new T(&Window);
        Window.layout()->addWidget(control);
        control->SetDataSource(&Source);
        control->SetDataField(FieldName);
        return control;
    }

    // The order of these members matters: Window goes first with its controls, then Source, then
    // Data, so no control outlives its source.
    TMemoryDataSet Data;
    TDataSource Source;
    QWidget Window;
};

TEST_F(DiaryTable, EditShowsTheFieldTypingEntersEditAndPostWritesTheRecord) {
    auto* edit = Add<TDBEdit>(u"Weather");
    auto* other = new QLineEdit(&Window);
    Window.layout()->addWidget(other);
    ShowWindow();
    EXPECT_EQ(edit->text(), QString::fromUtf16(u"晴れ"));
    // The limit is the field's declared size of 40.
    EXPECT_EQ(edit->maxLength(), 40);
    Data.Next();
    EXPECT_EQ(edit->text(), QString::fromUtf16(u"雨"));
    edit->setFocus();
    // Focus alone must not start an edit; the first key does.
    EXPECT_EQ(Data.State(), dsBrowse);
    TypeText(edit, QString::fromUtf16(u"のち晴れ"));
    EXPECT_EQ(Data.State(), dsEdit);
    Data.Post();
    // RowValue counts rows from 0 and reads the stored table, so it shows what Post has written.
    EXPECT_EQ(Data.RowValue(1, u"Weather").AsString(), u"雨のち晴れ");

    // Leaving the edit updates the record; Escape takes the field back.
    QTest::keyClicks(edit, QStringLiteral("!"));
    // Losing the focus moves the text into the record but does not post it, so the Cancel below
    // can still drop it.
    other->setFocus();
    EXPECT_EQ(Data.FieldByName(u"Weather")->AsString(), u"雨のち晴れ!");
    Data.Cancel();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), QString::fromUtf16(u"雨のち晴れ"));
    Data.Cancel();

    // A dataset that cannot be edited drops the keys.
    Source.SetAutoEdit(false);
    QTest::keyClicks(edit, QStringLiteral("zz"));
    EXPECT_EQ(edit->text(), QString::fromUtf16(u"雨のち晴れ"));
    EXPECT_EQ(Data.State(), dsBrowse);
}

TEST_F(DiaryTable, MemoKeepsCrLfAndSelectsByThePositionInTheStoredText) {
    auto* memo = Add<TDBMemo>(u"Diary");
    const UnicodeString text = u"朝\r\n昼\r\n夕方に散歩した。";
    Data.Edit();
    Data.FieldByName(u"Diary")->SetAsString(text);
    Data.Post();
    EXPECT_EQ(memo->Text(), text);
    // Positions count a line break as two characters, as stored. The word starts at 9 here, while
    // a QTextDocument, which counts a break as one, has it at 7, so SetSelStart must convert.
    std::size_t pos = text.find(u"散歩");  // Pos - 1 of the platform
    memo->SetSelStart(static_cast<int>(pos));
    memo->SetSelLength(2);
    EXPECT_EQ(memo->textCursor().selectedText(), QString::fromUtf16(u"散歩"));

    ShowWindow();
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo, Qt::Key_Return);
    TypeText(memo, QString::fromUtf16(u"夜"));
    EXPECT_EQ(Data.State(), dsEdit);
    Data.Post();
    // The Return key made a single break in the editor; in the record it has to be CR LF again.
    EXPECT_EQ(Data.RowValue(0, u"Diary").AsString(), text + u"\r\n夜");
}

TEST_F(DiaryTable, ImageRoundTripAndClearToNull) {
    auto* image = Add<TDBImage>(u"Picture");
    EXPECT_TRUE(image->Picture().isNull());
    EXPECT_FALSE(image->acceptDrops());
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray jpeg = JpegBytes(picture);
    // The JPEG bytes are handed over beside the decoded picture, so they can be stored as they
    // are.
    image->SetPicture(picture, jpeg);
    EXPECT_EQ(Data.State(), dsEdit);
    Data.Post();
    // Moving away and back makes the control load the picture from the record and not from what it
    // held before.
    Data.Next();
    EXPECT_TRUE(image->Picture().isNull());
    Data.Prior();
    EXPECT_EQ(image->Picture().size(), QSize(40, 30));
    // JPEG loses detail on each encoding, so equal bytes show that the picture was not encoded
    // again.
    EXPECT_EQ(image->PictureBytes(), jpeg);

    // There is no Edit call before this; ClearPicture has to put the dataset into edit state
    // itself.
    image->ClearPicture();
    Data.Post();
    EXPECT_TRUE(Data.FieldByName(u"Picture")->IsNull());
    EXPECT_TRUE(image->Picture().isNull());

    QStringList actions;
    for (QAction* a : image->PopupMenu()->actions())
        if (!a->isSeparator()) actions << a->objectName();
    EXPECT_EQ(actions, (QStringList{"Cut", "Copy", "Paste", "Delete", "Save"}));
}

TEST_F(DiaryTable, DatePickerFiresNothingForTheProgramAndOnceForTheUser) {
    Data.Edit();
    Data.FieldByName(u"Date")->SetAsDateTime(EncodeDate(2023, 12, 11));
    Data.Post();
    auto* date = Add<TDBDateEdit>(u"Date");
    int userChanges = 0;
    date->OnUserChange = [&] { ++userChanges; };
    EXPECT_EQ(date->date(), QDate(2023, 12, 11));
    // Moving between records changes the shown date by program, which must neither count as a
    // user's change nor start an edit.
    Data.Next();
    Data.Prior();
    EXPECT_EQ(userChanges, 0);
    EXPECT_EQ(Data.State(), dsBrowse);
    // Takes the path of a user's choice: one call of OnUserChange, and the dataset enters edit
    // state.
    date->UserSetDate(QDate(2024, 1, 2));
    EXPECT_EQ(userChanges, 1);
    EXPECT_EQ(Data.State(), dsEdit);
    Data.Post();
    int y, m, d;
    DecodeDate(Data.RowValue(0, u"Date").AsDateTime(), y, m, d);
    EXPECT_EQ(QDate(y, m, d), QDate(2024, 1, 2));
}

TEST_F(DiaryTable, NavigatorButtonsFollowTheDatasetAndDeleteIsConfirmed) {
    platform_test::DialogRecorder dialogs;
    TDBNavigator navigator;
    navigator.SetDataSource(&Source);
    auto enabled = [&] {
        std::string s;
        // Builds one character per button in enum order, so a whole navigator state compares as
        // one string and a failure shows which button differs.
        for (int i = 0; i < kNavigatorButtons; ++i) s += navigator.Button(static_cast<TNavigateBtn>(i))->isEnabled() ? '1' : '0';
        return s;
    };
    // first prior next last insert delete edit post cancel refresh
    EXPECT_EQ(enabled(), "0011111001");
    Data.Next();
    // The second of three records has neighbours on both sides, so all four movement buttons are
    // on.
    EXPECT_EQ(enabled(), "1111111001");
    Data.Last();
    EXPECT_EQ(enabled(), "1100111001");
    Data.Edit();
    // While a record is edited, edit goes off and post and cancel come on; first and prior stay on
    // because the last record is current.
    EXPECT_EQ(enabled(), "1100110111");
    Data.Cancel();

    // The answers are used in order: the first delete is cancelled and leaves 3 rows, the second
    // is confirmed and leaves 2.
    dialogs.Answers = {mrCancel, mrOk};
    navigator.BtnClick(nbDelete);
    EXPECT_EQ(Data.RowCount(), 3);
    navigator.BtnClick(nbDelete);
    EXPECT_EQ(Data.RowCount(), 2);
    ASSERT_EQ(dialogs.Shown.size(), 2u);
    EXPECT_EQ(dialogs.Shown[0].Kind, "confirmation");
    EXPECT_EQ(dialogs.Shown[0].Text, u"レコードを削除しますか?");
    EXPECT_EQ(dialogs.Shown[0].Buttons, mbOK | mbCancel);

    navigator.BtnClick(nbFirst);
    EXPECT_EQ(Data.RecNo(), 1);
    navigator.BtnClick(nbInsert);
    EXPECT_EQ(Data.State(), dsInsert);
    navigator.BtnClick(nbCancel);
    // Without confirmation the two remaining rows go at once, with no further answers queued.
    navigator.ConfirmDelete = false;
    navigator.BtnClick(nbDelete);
    navigator.BtnClick(nbDelete);
    EXPECT_EQ(Data.RowCount(), 0);
    EXPECT_EQ(enabled(), "0000101001");  // empty: insert, edit (which inserts) and refresh
    Data.Close();
    // A closed dataset turns off insert and refresh as well, which an empty open one leaves on.
    EXPECT_EQ(enabled(), "0000000000");
}

TEST_F(DiaryTable, ANavigatorWithDisabledButtonsPaintsTheirGlyphs) {
    TDBNavigator navigator;
    navigator.resize(400, 30);
    EXPECT_FALSE(navigator.grab().isNull());  // without a data source every button is disabled
    navigator.SetDataSource(&Source);
    // On the first record some buttons are enabled and some are not, so the next grab paints both
    // kinds.
    EXPECT_FALSE(navigator.Button(nbFirst)->isEnabled());
    EXPECT_FALSE(navigator.grab().isNull());
}

struct FakeSession : IDBSession {
    std::vector<UnicodeString> Passwords;
    // Keeps the passwords in the order given, so a test can compare the whole list.
    void AddPassword(const UnicodeString& P) override { Passwords.push_back(P); }
    void RemovePassword(const UnicodeString&) override {}
    void RemoveAllPasswords() override { Passwords.clear(); }
};

// What a table manager does with the hook: ask until a password matches or
// the dialog is cancelled (10498).
int OpenEncrypted(FakeSession& Session, const UnicodeString& Right) {
    // Every round tries all passwords of the session again. With "wrong" and then "himitsu" the
    // first two rounds each ask once and the third finds the match.
    for (;;) {
        for (const UnicodeString& p : Session.Passwords)
            if (p == Right) return 0;
        // The hook is looked up on each round; a hook that is not installed ends like a cancelled
        // dialog.
        if (!PasswordDialog() || !PasswordDialog()(Session)) return 10498;
    }
}

TEST(PasswordDialog, AWrongPasswordIsAskedAgainTheRightOneOpensCancelEndsIn10498) {
    platform_test::DialogRecorder dialogs;
    InstallPasswordDialogHook();
    FakeSession session;
    dialogs.Passwords = {u"wrong", u"himitsu"};
    EXPECT_EQ(OpenEncrypted(session, u"himitsu"), 0);
    EXPECT_EQ(dialogs.Shown.size(), 2u);
    FakeSession other;
    dialogs.Passwords = {u"wrong", u""};
    EXPECT_EQ(OpenEncrypted(other, u"himitsu"), 10498);
    // The recorder keeps counting over both sessions: two questions for each make four.
    EXPECT_EQ(dialogs.Shown.size(), 4u);
}

TEST(PasswordDialog, TheQtDialogHandsTheTypedPasswordToTheSession) {
    InstallPasswordDialogHook();
    for (bool ok : {true, false}) {
        FakeSession session;
        // The hook blocks in a modal dialog, so the typing has to be queued first and runs inside
        // the dialog's own event loop.
        QTimer::singleShot(0, [ok] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            // The edit and the buttons are found by object name, so those names are part of what
            // this test fixes.
            QTest::keyClicks(dialog->findChild<QLineEdit*>("Password"), QStringLiteral("abc123"));
            dialog->findChild<QPushButton*>(ok ? "OK" : "Cancel")->click();
        });
        EXPECT_EQ(PasswordDialog()(session), ok);
        // The password is typed in both rounds, but only OK may pass it on; after Cancel the
        // session stays empty.
        EXPECT_EQ(session.Passwords, ok ? std::vector<UnicodeString>{u"abc123"} : std::vector<UnicodeString>{});
    }
}

}  // namespace
}  // namespace platform
