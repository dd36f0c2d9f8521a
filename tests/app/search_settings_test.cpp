// The diary's text search, the settings kept between runs, the menu's
// notes, and what closing the window posts.
#include <QAbstractItemModel>
#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>

#include "platform/ui/data/db_controls.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/dialogs/find_dialog.h"
#include "platform/ui/graphics/font.h"
#include "platform/ui/settings/ini_file.h"
#include "tests/app/window_fixture.h"

namespace hanakiro_test {
namespace {

using namespace platform;
using hanakiro::TFormHanakiro;

// A diary of four January days, each with its text in a field chosen for the search: the memo on
// the 1st and 3rd, the sent field on the 2nd, the received field on the 4th. Today's record
// follows them as the last one. The days are added between Start and Show, so the window is first
// shown with all of them in place.
class DiarySearch : public WindowTest {
protected:
    void SetUp() override {
        Start();
        AddDay(2024, 1, 1, u"朝ごはん");
        AddDay(2024, 1, 2, u"", u"", u"年賀状");
        AddDay(2024, 1, 3, u"一行目\r\n二行目\r\n三行目に猫がいた");
        AddDay(2024, 1, 4, u"", u"Parcel");
        Show();
    }
    // One "find next" from the diary's current record.
    void Find(const char16_t* Text, bool Down) {
        // Dialogs of an earlier search are dropped, since NotFound counts what this one shows.
        dialogs_.Shown.clear();
        Form().FindDialogDiary->SetFindText(Text);
        // The options are replaced as a whole, so no letter case option is set; "parcel" still has
        // to miss "Parcel".
        Form().FindDialogDiary->SetOptions(Down ? frDown : 0);
        Form().FindDialogDiaryFind();
    }
    // True for exactly one dialog, so a message shown twice fails as well as a missing one.
    bool NotFound() const {
        return dialogs_.Shown.size() == 1 && dialogs_.Shown[0].Kind == "information" &&
               dialogs_.Shown[0].Text == u"見つかりませんでした。";
    }
};

TEST_F(DiarySearch, FindsDownAndUpAndStaysWhereNothingIsFound) {
    struct Case {
        TDateTime From;  // 0: the last record (today)
        const char16_t* Text;
        bool Down;
        TDateTime Found;  // 0: not found, the diary stays
        const char16_t* Selected;
    };
    // The searches neither wrap round nor ignore case: 猫 stands on the 3rd, yet going down from
    // today ends with the message. Hits in the sent and received fields move the diary to their
    // day but select nothing in the memo.
    const Case cases[] = {
        {EncodeDate(2024, 1, 1), u"年賀状", true, EncodeDate(2024, 1, 2), u""},   // Sent: no selection
        {EncodeDate(2024, 1, 2), u"猫", true, EncodeDate(2024, 1, 3), u"猫"},      // after two line breaks
        {EncodeDate(2024, 1, 1), u"Parcel", true, EncodeDate(2024, 1, 4), u""},   // Received
        {EncodeDate(2024, 1, 1), u"parcel", true, 0, u""},                        // exact letter case
        {0, u"猫", true, 0, u""},                                                 // down from the last record
        {0, u"朝ごはん", false, EncodeDate(2024, 1, 1), u"朝ごはん"},              // up
        {EncodeDate(2024, 1, 3), u"", true, 0, u""},                              // an empty text finds nothing
    };
    for (const Case& c : cases) {
        if (c.From == 0) Diary().Last();
        else ASSERT_TRUE(Diary().Locate(u"Date", Variant::FromDate(c.From), 0));
        // Clears the selection a previous case left in the memo, so that the empty selection
        // expected for 年賀状 and Parcel speaks for this search.
        Form().DBMemoDiary->SetSelLength(0);
        const TDateTime start = DiaryDay();
        Find(c.Text, c.Down);
        const std::string label = Utf16ToUtf8(c.Text);
        if (c.Found == 0) {
            EXPECT_TRUE(NotFound()) << label;
            EXPECT_EQ(DiaryDay(), start) << label;
        } else {
            EXPECT_TRUE(dialogs_.Shown.empty()) << label;
            EXPECT_EQ(DiaryDay(), c.Found) << label;
            EXPECT_EQ(Form().DBMemoDiary->textCursor().selectedText(), QString::fromUtf16(c.Selected)) << label;
        }
        // Checked after hits and misses alike: a search that left the controls disabled would
        // leave the window no longer following the diary.
        EXPECT_FALSE(Diary().ControlsDisabled()) << label;
    }
    // The selection counts both characters of each line break.
    Diary().Locate(u"Date", Variant::FromDate(EncodeDate(2024, 1, 2)), 0);
    // The 3rd reads 一行目, break, 二行目, break, 三行目に猫: 3 + 2 + 3 + 2 + 4 = 14 characters before the
    // match. With one character per break it would be 12.
    Find(u"猫", true);
    EXPECT_EQ(Form().DBMemoDiary->SelStart(), 14);
    EXPECT_EQ(Form().DBMemoDiary->SelLength(), 1);
}

class Settings : public WindowTest {
protected:
    // Makes a new object on the form's settings key at each call, so a test can store values
    // before Start and read after Stop what the run left there.
    TRegistryIniFile Reg() { return TRegistryIniFile(TFormHanakiro::SettingsKey()); }
    // Has to run before Start for the window to find the values when it opens. The sizes are
    // stored whether Checked is on or off, which lets a test tell ignored values from absent ones.
    void StoreSizes(bool Checked) {
        TRegistryIniFile reg = Reg();
        reg.WriteBool(u"Position", u"Checked", Checked);
        reg.WriteInteger(u"Position", u"Left", 30);
        reg.WriteInteger(u"Position", u"Top", 40);
        reg.WriteInteger(u"Position", u"Width", 900);
        reg.WriteInteger(u"Position", u"Height", 700);
        reg.WriteInteger(u"Height", u"PanelBottom", 250);
        reg.WriteInteger(u"Width", u"PanelDiaryLeft", 250);
        reg.WriteInteger(u"cxGrid", u"DiaryDateWidth", 120);
        reg.WriteInteger(u"cxGrid", u"DiaryWeatherWidth", 90);
        reg.WriteInteger(u"cxGrid", u"KinsenCodeWidth", 44);
        reg.WriteInteger(u"cxGrid", u"KinsenKamokuWidth", 140);
        reg.WriteInteger(u"cxGrid", u"KinsenTekiyouWidth", 200);
    }
};

TEST_F(Settings, UncheckedPositionOpensCentredAndLeavesTheStoredSizes) {
    StoreSizes(false);
    Start();
    Show();
    EXPECT_FALSE(Form().NPositionSize->isChecked());
    EXPECT_NE(Form().width(), 900);
    const QRect screen = Form().screen()->availableGeometry();
    // Centres are whole pixels, hence the slack of 2.
    EXPECT_NEAR(Form().frameGeometry().center().x(), screen.center().x(), 2);
    EXPECT_NE(Form().cxGridKinsen->ColumnWidth(TFormHanakiro::KinsenCodeColumn), 44);
    Stop();
    // Values are read as text with an empty default, so a value that is missing shows as "" and
    // can't pass for a stored "0". The 900 is still the one from StoreSizes, although the window
    // had another width when it closed.
    EXPECT_EQ(Reg().ReadString(u"Position", u"Width", u""), u"900");
    EXPECT_EQ(Reg().ReadString(u"Position", u"Checked", u""), u"0");
    EXPECT_EQ(Reg().ReadString(u"HighSpeed", u"Checked", u""), u"0");
}

TEST_F(Settings, CheckedPositionRestoresPlaceSizesAndWidthsAndWritesThemBack) {
    StoreSizes(true);
    Start();
    Show();
    EXPECT_TRUE(Form().NPositionSize->isChecked());
    EXPECT_EQ(Form().pos(), QPoint(30, 40));
    EXPECT_EQ(Form().size(), QSize(900, 700));
    EXPECT_EQ(Form().PanelBottom->height(), 250);
    EXPECT_EQ(Form().PanelDiaryLeft->width(), 250);
    EXPECT_EQ(Form().cxGridDiary->ColumnWidth(TFormHanakiro::DiaryDateColumn), 120);
    EXPECT_EQ(Form().cxGridDiary->ColumnWidth(TFormHanakiro::DiaryWeatherColumn), 90);
    EXPECT_EQ(Form().cxGridKinsen->ColumnWidth(TFormHanakiro::KinsenCodeColumn), 44);
    EXPECT_EQ(Form().cxGridKinsen->ColumnWidth(TFormHanakiro::KinsenKamokuColumn), 140);
    EXPECT_EQ(Form().cxGridKinsen->ColumnWidth(TFormHanakiro::KinsenTekiyouColumn), 200);
    EXPECT_FALSE(Form().cxGridDiary->GridMode());
    // Changed after opening, so that 950, 720 and 61 can only have come from the window at
    // closing, while the bottom panel keeps its 250 in the taller window.
    Form().resize(950, 720);
    Form().cxGridKinsen->SetColumnWidth(TFormHanakiro::KinsenCodeColumn, 61);
    Stop();
    EXPECT_EQ(Reg().ReadString(u"Position", u"Width", u""), u"950");
    EXPECT_EQ(Reg().ReadString(u"Position", u"Height", u""), u"720");
    EXPECT_EQ(Reg().ReadString(u"Position", u"Checked", u""), u"1");
    EXPECT_EQ(Reg().ReadString(u"cxGrid", u"KinsenCodeWidth", u""), u"61");
    EXPECT_EQ(Reg().ReadString(u"Height", u"PanelBottom", u""), u"250");
}

TEST_F(Settings, HighSpeedGivesGridModeWithoutSortingAndTheFontComesBack) {
    // Stored before Start because the switch takes effect when the program opens, as the note in
    // MenuNotesAndSwitches tells the user.
    Reg().WriteBool(u"HighSpeed", u"Checked", true);
    Start();
    EXPECT_TRUE(Form().NHighSpeed->isChecked());
    TDBGrid* grid = Form().cxGridDiary;
    EXPECT_TRUE(grid->GridMode());
    EXPECT_EQ(grid->GridModeBufferCount(), 365);
    EXPECT_FALSE(grid->Sorting());
    EXPECT_FALSE(grid->SortingAllowed(TFormHanakiro::DiaryDateColumn));
    EXPECT_FALSE(grid->SortingAllowed(TFormHanakiro::DiaryWeatherColumn));
    EXPECT_FALSE(grid->FilteringAllowed(TFormHanakiro::DiaryWeatherColumn));
    // The default font, then one chosen by the user, kept over a restart.
    EXPECT_EQ(FontOf(&Form()).Name, u"Meiryo UI");
    TFont font = FontOf(&Form());
    font.Name = u"Noto Serif CJK JP";
    font.SetSize(14);
    font.Style = fsBold;
    ApplyFont(&Form(), font);
    // The font goes through the settings: Stop stores it, and the second Start has to build the
    // window with it. The form is asked for again afterwards rather than kept from the first run.
    Stop();
    EXPECT_EQ(Reg().ReadString(u"HighSpeed", u"Checked", u""), u"1");
    Start();
    const TFont back = FontOf(&Form());
    EXPECT_EQ(back.Name, u"Noto Serif CJK JP");
    EXPECT_EQ(back.Size(), 14);
    EXPECT_EQ(back.Style, fsBold);
}

TEST_F(Settings, MenuNotesAndSwitches) {
    Start();
    Show();
    Form().NHighSpeed->trigger();
    EXPECT_TRUE(Form().NHighSpeed->isChecked());
    Form().findChild<QAction*>("bVersion")->trigger();
    // Both boxes are counted together: the first comes from the switch, the second from the
    // version item, in the order they were triggered.
    ASSERT_EQ(dialogs_.Shown.size(), 2u);
    EXPECT_EQ(dialogs_.Shown[0].Kind, "box");
    EXPECT_EQ(dialogs_.Shown[0].Caption, u"");
    EXPECT_EQ(dialogs_.Shown[0].Icon, TBoxIcon::Information);
    EXPECT_EQ(dialogs_.Shown[0].Text, u"次回の起動時から有効になります。");
    EXPECT_EQ(dialogs_.Shown[1].Icon, TBoxIcon::Question);
    EXPECT_EQ(dialogs_.Shown[1].Text, u"はなきろ Ver.1.0.2.20231211");
    Stop();
    EXPECT_EQ(Reg().ReadString(u"HighSpeed", u"Checked", u""), u"1");
}

TEST_F(Settings, TheSummaryWordsComeFromTheirFileInTheAnsiCodePage) {
    // Opening a QFile for writing does not create its folder.
    ASSERT_TRUE(QDir().mkpath(profile_.DefaultTableFolder()));
    QFile words(profile_.DefaultTableFolder() + "/TekiHist.items");
    ASSERT_TRUE(words.open(QIODevice::WriteOnly));
    words.write(QByteArray::fromStdString(UnicodeToAnsi(u"昼食\r\n電車賃\r\n本\r\n")));
    // Closing writes out what QFile still buffers, before the program reads the words.
    words.close();
    Start();
    // Three items in file order: the line break after the last word adds no empty fourth.
    EXPECT_EQ(Form().cxGridKinsen->Columns()[TFormHanakiro::KinsenTekiyouColumn].Items,
              (QStringList{QString::fromUtf16(u"昼食"), QString::fromUtf16(u"電車賃"), QString::fromUtf16(u"本")}));
}

TEST_F(Settings, ClosingPostsEveryPendingEditIncludingTheCashListCell) {
    Start();
    AddAccount(u"A1", u"給料");
    for (int line = 0; line < 2; ++line) {
        Dtm().DbTableKinsen->Append();
        Dtm().DbTableKinsen->FieldByName(u"コード")->SetAsString(u"A1");
        Dtm().DbTableKinsen->Post();
    }
    // The lines were added through DbTableKinsen; the cash list reads them through a table of its
    // own, which has to be refreshed to show them.
    Dtm().DBTableKinsenItiran->Refresh();
    Show();
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    // The second line's summary is being typed in the cash list's cell editor.
    vorkeltb::TVORKELTable& list = *Dtm().DBTableKinsenItiran;
    list.Last();
    TDBGrid* grid = Form().cxGridKinsenItiran;
    QAbstractItemModel* model = grid->View()->model();
    const QModelIndex cell = model->index(grid->CurrentRow(), 3);
    grid->View()->setCurrentIndex(cell);
    grid->View()->edit(cell);
    // The text is put into the open editor and not committed by Enter or a change of focus, so
    // closing has to fetch it from the cell before it can post the record.
    auto* editor = qobject_cast<QLineEdit*>(grid->View()->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    editor->setText(QString::fromUtf16(u"一覧で入力"));
    // The diary, the first cash line and the account are being edited too.
    Diary().Edit();
    Diary().FieldByName(u"Weather")->SetAsString(u"雨");
    // The first line is edited here while the list is on the last, so the two tables hold edits on
    // different records.
    Dtm().DbTableKinsen->First();
    Dtm().DbTableKinsen->Edit();
    Dtm().DbTableKinsen->FieldByName(u"摘要")->SetAsString(u"日で入力");
    // The test adds a single account, so the edit needs no search for its record.
    Dtm().DbTableKamoku->Edit();
    Dtm().DbTableKamoku->FieldByName(u"勘定科目")->SetAsString(u"給与");
    Stop();
    // The first 10 characters are the date, which changes with the day of the run. After the
    // weather come four empty fields: received, sent, memo and picture.
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary"}).at(0).substr(10), "|雨||||");
    const std::vector<std::string> lines = ProbeLines({"rows", Folder(), "KINSEN"});
    ASSERT_EQ(lines.size(), 2u);
    // Each text is looked for in its own line, so an edit posted to the wrong record fails too.
    EXPECT_NE(lines[0].find("日で入力"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("一覧で入力"), std::string::npos) << lines[1];
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KAMOKU"}), std::vector<std::string>{"A1|給与"});
}

}  // namespace
}  // namespace hanakiro_test
