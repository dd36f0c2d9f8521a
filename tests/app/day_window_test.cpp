// The main window through a day: today's record, the diary's edits, cash
// lines typed in the day's grid with their account names and footer sums,
// the balance recalculation over the cash book, and moving between days and
// tabs with the date picker.
#include <QAbstractItemModel>
#include <QPushButton>
#include <QTabWidget>

#include <string>
#include <vector>

#include "controls/cap_navi/caption_db_navi.h"
#include "controls/return_compo/db_return_edit.h"
#include "platform/core/exceptions.h"
#include "platform/ui/data/db_controls.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/forms/date_time_picker.h"
#include "tests/app/window_fixture.h"

namespace hanakiro_test {
namespace {

using namespace platform;
using hanakiro::TFormHanakiro;

class DayWindow : public WindowTest {
protected:
    void SetUp() override { Start(); }

    // Types one cash line into the day's grid: a new row from the insert
    // button, the code, summary and amounts in their cells, then post.
    void TypeCashLine(const char16_t* Code, const char16_t* Summary, const char16_t* In, const char16_t* Out) {
        TDBGrid* grid = Form().cxGridKinsen;
        Form().CaptionDBNaviKinsenInsert->BtnClick(nbInsert);
        QAbstractItemModel* model = grid->View()->model();
        const int row = grid->CurrentRow();
        ASSERT_GE(row, 0);
        // Each cell as a user fills it: clicked (the view takes the focus),
        // typed (the first key opens its editor), Enter (the editor hands the
        // text to the field from the event loop).
        auto put = [&](int Column, const char16_t* Text) {
            if (!*Text) return;
            grid->View()->setFocus();
            grid->View()->setCurrentIndex(model->index(row, Column));
            for (const char16_t* c = Text; *c; ++c) {
                const char16_t one[2] = {*c, 0};
                TypeText(QApplication::focusWidget(), one);
            }
            QWidget* editor = QApplication::focusWidget();
            ASSERT_NE(editor, grid->View()) << "no cell editor";
            QTest::keyClick(editor, Qt::Key_Return);
            platform_test::ProcessEvents();
        };
        put(TFormHanakiro::KinsenCodeColumn, Code);
        put(TFormHanakiro::KinsenTekiyouColumn, Summary);
        put(TFormHanakiro::KinsenInColumn, In);
        put(TFormHanakiro::KinsenOutColumn, Out);
        Form().CaptionDBNaviKinsenPost->BtnClick(nbPost);
    }
};

TEST_F(DayWindow, ADayOfDiaryCashLinesAndTheBalanceIsWrittenAndReadBack) {
    // Today's diary day exists and is current.
    EXPECT_EQ(Diary().RecordCount(), 1);
    EXPECT_EQ(DiaryDay(), hanakiro::Today());
    EXPECT_EQ(hanakiro::DiaryDate, hanakiro::Today());
    AddAccount(u"A1", u"給料");
    AddAccount(u"B2", u"食費");
    Show();

    // Weather typed, Enter moves on; then the diary text.
    Pick(2024, 3, 1);
    EXPECT_EQ(DiaryDay(), EncodeDate(2024, 3, 1));
    Form().DBRetEditOtenki->setFocus();
    TypeText(Form().DBRetEditOtenki, u"晴れ");
    QTest::keyClick(Form().DBRetEditOtenki, Qt::Key_Return);
    EXPECT_NE(QApplication::focusWidget(), Form().DBRetEditOtenki);
    EXPECT_EQ(Diary().FieldByName(u"Weather")->AsString(), u"晴れ");
    Form().DBMemoDiary->setFocus();
    TypeText(Form().DBMemoDiary, u"散歩した");

    // Cash lines of two days with looked-up accounts and footer sums.
    TypeCashLine(u"A1", u"三月分", u"1000", u"");
    TypeCashLine(u"B2", u"昼食", u"", u"300");
    TDBGrid* grid = Form().cxGridKinsen;
    EXPECT_EQ(grid->View()->model()->rowCount(), 2);
    EXPECT_EQ(grid->CellText(0, TFormHanakiro::KinsenKamokuColumn).substr(0, 2), u"給料");
    EXPECT_EQ(grid->CellText(1, TFormHanakiro::KinsenKamokuColumn).substr(0, 2), u"食費");
    EXPECT_EQ(grid->CellText(0, TFormHanakiro::KinsenInColumn), u"1,000");
    EXPECT_EQ(grid->FooterText(TFormHanakiro::KinsenInColumn), u"1,000");
    EXPECT_EQ(grid->FooterText(TFormHanakiro::KinsenOutColumn), u"300");
    Pick(2024, 3, 2);
    EXPECT_EQ(grid->View()->model()->rowCount(), 0);
    TypeCashLine(u"A1", u"利息", u"50", u"");
    TypeCashLine(u"B2", u"", u"", u"");  // no amounts: counts 0

    // The balance over the whole cash book, in date and line order.
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    Form().BitBtnCalkZandaka->click();
    vorkeltb::TVORKELTable& list = *Dtm().DBTableKinsenItiran;
    EXPECT_FALSE(list.ControlsDisabled());
    std::vector<double> balances;
    for (list.First(); !list.Eof(); list.Next()) balances.push_back(list.FieldByName(u"残高")->AsFloat());
    EXPECT_EQ(balances, (std::vector<double>{1000, 700, 750, 750}));

    Stop();
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary", "--range", "2024-03-01..2024-03-01"}),
              std::vector<std::string>{"2024-03-01|晴れ|||8|"});
    const std::vector<std::string> lines = ProbeLines({"rows", Folder(), "KINSEN"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "2024-03-01|1|A1||三月分|1000||1000");
    EXPECT_EQ(lines[1], "2024-03-01|2|B2||昼食||300|700");
    EXPECT_EQ(lines[2], "2024-03-02|3|A1||利息|50||750");
    EXPECT_EQ(lines[3], "2024-03-02|4|B2|||||750");
}

TEST_F(DayWindow, TheBalanceRecalculationWritesOnlyTheLinesWhoseBalanceChanges) {
    // A cash book whose first, third and fifth lines hold their balance
    // already; the second holds a wrong one and the fourth none.
    struct Line {
        int Day;
        double In, Out;  // 0: null
        double Stored;   // -1: null
    };
    const Line book[] = {{1, 1000, 0, 1000}, {1, 0, 300, 0}, {2, 50, 0, 750}, {2, 0, 0, -1}, {3, 0, 100.5, 649.5}};
    vorkeltb::TVORKELTable& list = *Dtm().DBTableKinsenItiran;
    for (const Line& line : book) {
        list.Append();
        list.FieldByName(u"年月日")->SetAsDateTime(EncodeDate(2024, 3, line.Day));
        if (line.In != 0) list.FieldByName(u"入金")->SetAsFloat(line.In);
        if (line.Out != 0) list.FieldByName(u"出金")->SetAsFloat(line.Out);
        if (line.Stored >= 0) list.FieldByName(u"残高")->SetAsFloat(line.Stored);
        list.Post();
    }
    Show();
    std::vector<int> posted;
    list.AfterPost = [&](TDataSet* DataSet) { posted.push_back(DataSet->FieldByName(u"カウンタ")->AsInteger()); };
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    Form().BitBtnCalkZandaka->click();
    list.AfterPost = nullptr;
    EXPECT_FALSE(list.ControlsDisabled());
    EXPECT_EQ(posted, (std::vector<int>{2, 4}));

    Stop();
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KINSEN"}),
              (std::vector<std::string>{"2024-03-01|1||||1000||1000", "2024-03-01|2|||||300|700",
                                        "2024-03-02|3||||50||750", "2024-03-02|4||||||750",
                                        "2024-03-03|5|||||100.5|649.5"}));
}

TEST_F(DayWindow, TheBalanceButtonByMouseAndKeyLeavesEveryLineAsAPlainSumGivesIt) {
    // Lines entered out of date order, over several days, with fractions
    // whose running sum needs the extended precision; every third holds its
    // balance already, others a wrong one or none.
    constexpr int Lines = 60;
    vorkeltb::TVORKELTable& list = *Dtm().DBTableKinsenItiran;
    for (int i = 0; i < Lines; ++i) {
        list.Append();
        list.FieldByName(u"年月日")->SetAsDateTime(EncodeDate(2024, 5, 1 + (i * 7) % 11));
        list.FieldByName(u"摘要")->SetAsString(u"行" + Utf8ToUtf16(std::to_string(i)));
        if (i % 4 != 3) list.FieldByName(u"入金")->SetAsFloat(i % 5 == 0 ? 1000.1 + i : 0.0);
        if (i % 3 != 2) list.FieldByName(u"出金")->SetAsFloat(i * 0.7 + 0.01);
        if (i % 7 == 1) list.FieldByName(u"残高")->SetAsFloat(-1);
        list.Post();
    }
    // Every field of every line as text, in the cash book's order; and the
    // balances as the plain running sum gives them for the same lines.
    const auto snapshot = [&] {
        std::vector<std::vector<UnicodeString>> rows;
        for (list.First(); !list.Eof(); list.Next()) {
            std::vector<UnicodeString> row;
            for (int f = 0; f < list.FieldCount(); ++f) {
                TField* field = list.Fields()[f];
                row.push_back(field->IsNull() ? UnicodeString(u"(null)") : field->AsString());
            }
            rows.push_back(row);
        }
        return rows;
    };
    const auto plainBalances = [&] {
        std::vector<double> balances;
        long double sum = 0;
        for (list.First(); !list.Eof(); list.Next()) {
            const TField* in = list.FieldByName(u"入金");
            const TField* out = list.FieldByName(u"出金");
            sum = sum + (in->IsNull() ? 0.0 : in->AsFloat()) - (out->IsNull() ? 0.0 : out->AsFloat());
            balances.push_back(static_cast<double>(sum));
        }
        return balances;
    };
    const int balanceField = list.FieldByName(u"残高")->Index();
    // Makes the stored balances right for every third line, so that the
    // recalculation leaves those lines alone.
    {
        const std::vector<double> right = plainBalances();
        int line = 0;
        for (list.First(); !list.Eof(); list.Next(), ++line) {
            if (line % 3 != 0) continue;
            list.Edit();
            list.FieldByName(u"残高")->SetAsFloat(right[static_cast<std::size_t>(line)]);
            list.Post();
        }
    }
    Show();
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    platform_test::ProcessEvents();

    const auto recalculate = [&](bool ByKey) -> std::size_t {
        const std::vector<std::vector<UnicodeString>> before = snapshot();
        const std::vector<double> expected = plainBalances();
        std::vector<int> posted;
        list.AfterPost = [&](TDataSet* DataSet) { posted.push_back(DataSet->FieldByName(u"カウンタ")->AsInteger()); };
        if (ByKey) {
            Form().BitBtnCalkZandaka->setFocus();
            platform_test::ProcessEvents();
            QTest::keyClick(Form().BitBtnCalkZandaka, Qt::Key_Space);
        } else {
            QTest::mouseClick(Form().BitBtnCalkZandaka, Qt::LeftButton);
        }
        platform_test::ProcessEvents();
        list.AfterPost = nullptr;
        EXPECT_FALSE(list.ControlsDisabled());
        const std::vector<std::vector<UnicodeString>> after = snapshot();
        EXPECT_EQ(after.size(), before.size());
        if (after.size() != before.size()) return 0;
        std::vector<int> changed;
        for (std::size_t line = 0; line < after.size(); ++line) {
            SCOPED_TRACE("line " + std::to_string(line));
            std::vector<UnicodeString> want = before[line];
            list.First();
            list.MoveBy(static_cast<int>(line));
            EXPECT_EQ(list.FieldByName(u"残高")->AsFloat(), expected[line]);
            want[static_cast<std::size_t>(balanceField)] = list.FieldByName(u"残高")->AsString();
            EXPECT_EQ(after[line], want);
            if (before[line][static_cast<std::size_t>(balanceField)] != want[static_cast<std::size_t>(balanceField)]) {
                changed.push_back(list.FieldByName(u"カウンタ")->AsInteger());
            }
        }
        // Posted: exactly the lines whose balance changed, in book order.
        EXPECT_EQ(posted, changed);
        return changed.size();
    };
    EXPECT_GT(recalculate(false), 0u);
    EXPECT_EQ(recalculate(false), 0u);
    // One amount changes in the middle: the lines from there on move.
    list.First();
    list.MoveBy(Lines / 2);
    list.Edit();
    list.FieldByName(u"出金")->SetAsFloat(12.34);
    list.Post();
    EXPECT_GT(recalculate(true), 0u);
    EXPECT_EQ(recalculate(true), 0u);
}

TEST_F(DayWindow, ThePickerMakesOneRecordPerNewDayAndFollowsTheDiary) {
    Show();
    const int before = Diary().RecordCount();
    Pick(2030, 1, 1);
    EXPECT_EQ(Diary().RecordCount(), before + 1);
    EXPECT_EQ(DiaryDay(), EncodeDate(2030, 1, 1));
    Form().BitBtnToday->click();
    EXPECT_EQ(DiaryDay(), hanakiro::Today());
    EXPECT_EQ(Form().PickerDate(), hanakiro::Today());
    Pick(2030, 1, 1);
    EXPECT_EQ(Diary().RecordCount(), before + 1);
    EXPECT_EQ(DiaryDay(), EncodeDate(2030, 1, 1));

    // Scrolling the diary sets the picker without running its handler.
    int runs = 0;
    auto handler = Form().DateTimePickerDiary->OnChange;
    Form().DateTimePickerDiary->OnChange = [&] {
        ++runs;
        handler();
    };
    Diary().First();
    EXPECT_EQ(Form().PickerDate(), DiaryDay());
    Diary().Last();
    EXPECT_EQ(Form().PickerDate(), DiaryDay());
    EXPECT_EQ(runs, 0);

    // A failed append is cancelled silently; the old day is shown again.
    Diary().BeforePost = [](TDataSet*) { throw EDatabaseError("refused"); };
    const TDateTime old = DiaryDay();
    Pick(2031, 5, 5);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Diary().State(), dsBrowse);
    EXPECT_EQ(Diary().RecordCount(), before + 1);
    EXPECT_EQ(Form().PickerDate(), old);
    EXPECT_TRUE(dialogs_.Shown.empty());
    Diary().BeforePost = nullptr;
}

TEST_F(DayWindow, TabsLocateTheDayOfTheOtherView) {
    AddAccount(u"A1", u"給料");
    for (int day : {1, 2, 3}) Pick(2024, 4, day);
    Pick(2024, 4, 1);
    auto addLine = [&](int Day) {
        Pick(2024, 4, Day);
        Dtm().DbTableKinsen->Append();
        Dtm().DbTableKinsen->FieldByName(u"コード")->SetAsString(u"A1");
        Dtm().DbTableKinsen->FieldByName(u"入金")->SetAsFloat(Day);
        Dtm().DbTableKinsen->Post();
    };
    addLine(1);
    addLine(3);
    Dtm().DBTableKinsenItiran->Refresh();
    Show();
    vorkeltb::TVORKELTable& list = *Dtm().DBTableKinsenItiran;
    QTabWidget* tabs = Form().cxPageControl1;

    // A day without cash lines: the cash list goes to its last line.
    Pick(2024, 4, 2);
    tabs->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    EXPECT_TRUE(Form().PanelBottom->isHidden());
    EXPECT_EQ(list.FieldByName(u"年月日")->AsDateTime(), EncodeDate(2024, 4, 3));
    // From the cash list the diary goes to the list's day.
    list.First();
    EXPECT_EQ(hanakiro::ListDate, EncodeDate(2024, 4, 1));
    tabs->setCurrentWidget(Form().cxTabSheetItiran);
    EXPECT_EQ(DiaryDay(), EncodeDate(2024, 4, 1));
    EXPECT_FALSE(Form().PanelBottom->isHidden());
    // Between the two diary tabs nothing is located.
    Diary().Last();
    tabs->setCurrentWidget(Form().cxTabSheetNikki);
    EXPECT_EQ(DiaryDay(), hanakiro::Today());
    // A day with a line: the list finds it.
    Pick(2024, 4, 3);
    tabs->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    EXPECT_EQ(list.FieldByName(u"年月日")->AsDateTime(), EncodeDate(2024, 4, 3));
    list.Last();
    tabs->setCurrentWidget(Form().cxTabSheetNikki);
    EXPECT_EQ(DiaryDay(), EncodeDate(2024, 4, 3));
}

}  // namespace
}  // namespace hanakiro_test
