// The data-aware edit, memo, image, grid and navigator bound to a table
// component on a real engine table, and the password dialog opening an
// encrypted one. What the controls write is read back by vorkel-probe, from
// another process.
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/errors/engine_error.h"
#include "engine/dataset/session/session.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/links/data_link.h"
#include "platform/ui/data/db_controls.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/data/db_image.h"
#include "platform/ui/data/db_navigator.h"
#include "platform/ui/dialogs/password_hook.h"
#include "platform/ui/graphics/picture.h"
#include "tests/platform/ui/support/diary_folder.h"
#include "tests/platform/ui/support/recording_dialogs.h"

namespace platform {
namespace {

// Ties start and shutdown of the dataset layer to a member's lifetime. Declared before Table in
// the fixture, it starts before the table is built and shuts down after the table is destroyed.
struct DatasetComponents {
    DatasetComponents() { vorkeltb::StartDatasetComponents(); }
    ~DatasetComponents() { vorkeltb::ShutDownDatasetComponents(); }
};

UnicodeString U16(const std::string& Text) { return Utf8ToUtf16(Text); }

// The diary table of a scratch folder in a table component ordered by Date,
// with a data source and a window for the controls.
class EngineDiary : public ::testing::Test {
protected:
    EngineDiary() : Source(nullptr) {
        Table->SetDatabaseName(U16(Folder.Path()));
        Table->SetTableName(u"JPDiary");
        Table->SetIndexFieldNames(u"Date");
        Source.SetDataSet(Table.get());
        new QVBoxLayout(&Window);
        Window.resize(500, 400);
    }
    // The controls go first, so closing the table no longer reaches them. Deleting the layout
    // leaves its widgets alive, hence the loop; findChildren returns a separate list, so deleting
    // children while walking it is fine.
    ~EngineDiary() override {
        delete Window.layout();
        for (QWidget* child : Window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
        if (Table->Active()) Table->Close();
    }
    // Focus and key input need an active window, so this waits until the platform reports it as
    // such.
    void ShowWindow() {
        Window.show();
        QApplication::setActiveWindow(&Window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    }
    // The control is a child of Window, which the fixture's destructor relies on to find and
    // delete it. It shows the named field of whatever record the table stands on.
    template <class T>
    T* Add(const char16_t* FieldName) {
        auto* control = new T(&Window);
        Window.layout()->addWidget(control);
        control->SetDataSource(&Source);
        control->SetDataField(FieldName);
        return control;
    }

    // The order of these members matters: they are destroyed from last to first, so Window and
    // Source go before Table, Table before Components, and the folder outlives them all.
    platform_test::DiaryFolder Folder;
    DatasetComponents Components;
    std::unique_ptr<vorkeltb::TVORKELTable> Table = std::make_unique<vorkeltb::TVORKELTable>();
    TDataSource Source;
    QWidget Window;
};

TEST_F(EngineDiary, EditMemoAndImageWriteTheEngineRecord) {
    Table->Open();
    auto* weather = Add<TDBEdit>(u"Weather");
    auto* diary = Add<TDBMemo>(u"Diary");
    auto* picture = Add<TDBImage>(u"Picture");
    ShowWindow();
    EXPECT_EQ(weather->text(), QString::fromUtf16(u"晴れ"));
    EXPECT_EQ(weather->maxLength(), 40);
    // Only the table moves here; the edit has to follow by itself through the data source.
    Table->Next();
    EXPECT_EQ(weather->text(), QString::fromUtf16(u"雨"));

    weather->setFocus();
    // The cursor goes to the end so that the typed text is appended: 雨 becomes 雨のち晴れ.
    QTest::keyClick(weather, Qt::Key_End);
    for (QChar c : QString::fromUtf16(u"のち晴れ")) {
        // The press carries the character as its text with key code 0, since QTest's own typing
        // handles ASCII only.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(weather, &press);
    }
    // Typing alone must have put the table into edit state; nothing here calls Edit.
    EXPECT_EQ(Table->State(), dsEdit);
    const UnicodeString text = u"朝\r\n昼\r\n夕方に散歩した。";
    // The memo is set through the field and the picture through its control, so one Post has to
    // store changes from both routes along with the typed weather.
    Table->FieldByName(u"Diary")->SetAsString(text);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QByteArray jpeg = JpegBytes(image);
    // The encoded bytes are passed beside the image, and those exact bytes are expected back after
    // reopening.
    picture->SetPicture(image, jpeg);
    Table->Post();

    // Another process sees the record as written: the memo (its CP932 bytes,
    // CR LF pairs included) and the picture's bytes.
    const std::string rows = Folder.Rows();
    // The last two columns are byte counts. The memo has ten full-width characters at two bytes
    // each and two CR LF pairs, so it counts 24.
    const std::string expected = "2023-12-02|雨のち晴れ|小包||" + std::to_string(UnicodeToAnsi(text).size()) + "|" +
                                 std::to_string(jpeg.size());
    EXPECT_NE(rows.find(expected), std::string::npos) << rows;

    // Reopened, the controls show the stored values, and a selection by the
    // position in the stored text lands after the line breaks.
    Table->Close();
    Table->Open();
    Table->Next();
    EXPECT_EQ(diary->Text(), text);
    // The position counts CR and LF separately: 散 is at index 9 of the stored text, but at 7 in
    // the Qt document, where a line break takes one position.
    diary->SetSelStart(static_cast<int>(text.find(u"散歩")));
    diary->SetSelLength(2);
    EXPECT_EQ(diary->textCursor().selectedText(), QString::fromUtf16(u"散歩"));
    EXPECT_EQ(picture->PictureBytes(), jpeg);
    // The table is in browse state here, so clearing the picture must itself begin the edit that
    // Post then stores as null.
    picture->ClearPicture();
    Table->Post();
    EXPECT_TRUE(Table->FieldByName(u"Picture")->IsNull());
    EXPECT_NE(Folder.Rows().find("2023-12-02|雨のち晴れ|小包||" + std::to_string(UnicodeToAnsi(text).size()) + "|\n"),
              std::string::npos);
}

TEST_F(EngineDiary, GridPostsAnEditedCellAndTheNavigatorFollowsTheTable) {
    Table->Open();
    auto* grid = new TDBGrid(&Window);
    Window.layout()->addWidget(grid);
    grid->SetColumns({TGridColumn{u"Date", u"日付", 120}, TGridColumn{u"Weather", u"天気", 120}});
    grid->SetDataSource(&Source);
    auto* navigator = new TDBNavigator(&Window);
    Window.layout()->addWidget(navigator);
    navigator->SetDataSource(&Source);
    // Gives one digit per button in enumeration order, 1 for enabled, so a whole navigator state
    // compares as one string.
    auto enabled = [&] {
        std::string s;
        for (int i = 0; i < kNavigatorButtons; ++i) {
            s += navigator->Button(static_cast<TNavigateBtn>(i))->isEnabled() ? '1' : '0';
        }
        return s;
    };
    ShowWindow();

    ASSERT_EQ(grid->View()->model()->rowCount(), 3);
    EXPECT_EQ(grid->CellText(2, 1), u"曇り");
    // first prior next last insert delete edit post cancel refresh
    EXPECT_EQ(enabled(), "0011111001");
    QAbstractItemModel* model = grid->View()->model();
    grid->View()->setCurrentIndex(model->index(1, 1));
    EXPECT_EQ(enabled(), "1111111001");
    // Changing a cell through the model edits the table's record: edit goes off, post and cancel
    // come on.
    ASSERT_TRUE(model->setData(model->index(1, 1), QString::fromUtf16(u"大雨")));
    EXPECT_EQ(Table->State(), dsEdit);
    EXPECT_EQ(enabled(), "1111110111");
    // Leaving the row posts the change without an explicit Post, and the probe finds it in the
    // stored table.
    grid->View()->setCurrentIndex(model->index(2, 1));
    EXPECT_EQ(Table->State(), dsBrowse);
    EXPECT_NE(Folder.Rows().find("2023-12-02|大雨|"), std::string::npos);

    navigator->BtnClick(nbLast);
    EXPECT_EQ(enabled(), "1100111001");
    EXPECT_EQ(grid->CurrentRow(), 2);
    navigator->BtnClick(nbFirst);
    EXPECT_EQ(grid->CurrentRow(), 0);
    EXPECT_EQ(Table->FieldByName(u"Weather")->AsString(), u"晴れ");
}

TEST_F(EngineDiary, PasswordDialogAsksAgainAfterAWrongPasswordAndCancelEndsIn10498) {
    // Encryption comes before the first Open, so that opening has to ask for a password.
    Folder.Encrypt("himitsu");
    InstallPasswordDialogHook();
    platform_test::DialogRecorder dialogs;
    dialogs.Passwords = {u"wrong", u"himitsu"};
    Table->Open();
    EXPECT_EQ(dialogs.Shown.size(), 2u);
    auto* weather = Add<TDBEdit>(u"Weather");
    EXPECT_EQ(weather->text(), QString::fromUtf16(u"晴れ"));
    Table->Close();

    // A password accepted earlier stays with the session and would open the table without asking,
    // so it is dropped before the second round.
    vorkeltb::GetDefaultSession()->RemoveAllPasswords();
    dialogs.Shown.clear();
    // The empty entry plays the part of Cancel after one wrong try.
    dialogs.Passwords = {u"wrong", u""};
    // Stays 0 if Open does not throw, which then fails the comparison below.
    int code = 0;
    try {
        Table->Open();
    } catch (const vorkeltb::EVORKELEngineError& e) {
        code = e.ErrorCode();
    }
    EXPECT_EQ(code, 10498);
    EXPECT_EQ(dialogs.Shown.size(), 2u);
    EXPECT_FALSE(Table->Active());
}

}  // namespace
}  // namespace platform
