// The data grid over an in-memory dataset of the layer's tests.
#include "platform/ui/data/db_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/db/values/date_time.h"
#include "tests/platform/db/memory_dataset.h"

namespace platform {
namespace {

using platform::testing::TMemoryDataSet;

// A cash book: code, summary, income, expense.
class CashGrid : public ::testing::Test {
protected:
    CashGrid() : Data(nullptr, {{u"コード", ftString, 4}, {u"摘要", ftString, 30}, {u"入金", ftFloat}, {u"出金", ftFloat}}),
                 Source(nullptr) {
        // Variant() is a null amount, not a zero. The codes are deliberately out of order, with
        // 150 last, so sorting by code visibly changes the rows. The incomes add up to 301200 and
        // the expenses to 5700, the footers the tests expect.
        Data.AddRow({u"100", u"給料", 300000.0, Variant()});
        Data.AddRow({u"200", u"食費", Variant(), 1500.0});
        Data.AddRow({u"300", u"電気", Variant(), 4200.0});
        Data.AddRow({u"150", u"雑収入", 1200.0, Variant()});
        Source.SetDataSet(&Data);
        Data.Open();
        // Window is the parent and frees both widgets. A test may delete Grid earlier, since a
        // deleted child leaves its parent.
        Grid = new TDBGrid(&Window);
        Other = new QLineEdit(&Window);
        auto* layout = new QVBoxLayout(&Window);
        layout->addWidget(Grid);
        layout->addWidget(Other);
        TGridColumn code{u"コード", u"コード", 42};
        TGridColumn summary{u"摘要", u"摘要", 193};
        summary.Editor = ceCombo;
        // The words offered by the combo box; 雑収入 and 電気 are in the table but not in this list.
        summary.Items = {QString::fromUtf16(u"給料"), QString::fromUtf16(u"食費")};
        TGridColumn income{u"入金", u"入金", 67};
        income.DisplayFormat = u"#,###";
        income.FooterSum = true;
        income.FooterFormat = u"#,###";
        income.Filtering = false;
        // The copy carries the width, both formats, the footer sum and the switched-off filtering
        // over; just field and caption differ.
        TGridColumn expense = income;
        expense.FieldName = expense.Caption = u"出金";
        Grid->SetColumns({code, summary, income, expense});
        Grid->SetDataSource(&Source);
        Window.resize(500, 300);
    }
    // Closing here lets the grid follow the close while Source and Window still exist.
    ~CashGrid() override { Data.Close(); }

    void ShowWindow() {
        Window.show();
        QApplication::setActiveWindow(&Window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
        // Keys go to the inner view and not to the TDBGrid around it, so the view gets the focus.
        Grid->View()->setFocus();
    }
    QModelIndex Current() const { return Grid->View()->currentIndex(); }
    // Types into a cell as a user does: the first key opens the cell editor,
    // the rest go to the editor; no Enter or Tab afterwards.
    void TypeIntoCell(int Row, int Column, const QString& Text) {
        Grid->View()->setFocus();
        Grid->View()->setCurrentIndex(Grid->View()->model()->index(Row, Column));
        for (const QChar ch : Text) {
            // Digits get their real key code and other characters code 0; in both cases the text
            // carries the character itself.
            QKeyEvent press(QEvent::KeyPress, ch.isDigit() ? Qt::Key_0 + ch.digitValue() : 0, Qt::NoModifier, QString(ch));
            // The focus widget is looked up for each event, because the first press opens the
            // editor, which takes the focus. A widget remembered from before the loop would keep
            // sending keys to the view.
            QApplication::sendEvent(QApplication::focusWidget(), &press);
            QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(ch));
            QApplication::sendEvent(QApplication::focusWidget(), &release);
        }
    }
    // Null when the current cell has no editor open, so tests use it both to find the editor and
    // to see that there is one.
    QWidget* OpenEditor() const { return Grid->View()->indexWidget(Current()); }

    // Members are destroyed from the bottom up: Window takes the grid with it before Source and
    // Data go.
    TMemoryDataSet Data;
    TDataSource Source;
    QWidget Window;
    TDBGrid* Grid;
    QLineEdit* Other;
};

TEST_F(CashGrid, ShowsAllRecordsWithFormatsAndFollowsTheCurrentRecord) {
    EXPECT_EQ(Grid->View()->model()->rowCount(), 4);
    EXPECT_EQ(Grid->CellText(0, 1), u"給料");
    EXPECT_EQ(Grid->CellText(0, 2), u"300,000");
    // A null amount shows as an empty cell, not as 0.
    EXPECT_EQ(Grid->CellText(0, 3), u"");
    EXPECT_EQ(Grid->View()->model()->headerData(2, Qt::Horizontal).toString(), QString::fromUtf16(u"入金"));
    EXPECT_EQ(Grid->ColumnWidth(1), 193);
    Data.Next();
    Data.Next();
    // Two steps from the first record lead to row 2, as rows count from 0.
    EXPECT_EQ(Grid->CurrentRow(), 2);
    // The other direction: choosing a cell in the view moves the dataset to that row's record.
    Grid->View()->setCurrentIndex(Grid->View()->model()->index(3, 1));
    EXPECT_EQ(Data.FieldByName(u"摘要")->AsString(), u"雑収入");
}

TEST_F(CashGrid, AnEditedCellPostsOnMovingOn) {
    ShowWindow();
    QAbstractItemModel* model = Grid->View()->model();
    Grid->View()->setCurrentIndex(model->index(1, 1));
    // Writing through the model puts the dataset into edit state, but the stored row keeps the old
    // text until the record is posted.
    ASSERT_TRUE(model->setData(model->index(1, 1), QString::fromUtf16(u"外食")));
    EXPECT_EQ(Data.State(), dsEdit);
    EXPECT_EQ(Data.RowValue(1, u"摘要").AsString(), u"食費");
    // Choosing a cell in another row is what posts the edit.
    Grid->View()->setCurrentIndex(model->index(2, 1));
    EXPECT_EQ(Data.State(), dsBrowse);
    EXPECT_EQ(Data.RowValue(1, u"摘要").AsString(), u"外食");
}

TEST_F(CashGrid, FooterSumsUseTheirFormat) {
    EXPECT_EQ(Grid->FooterText(2), u"301,200");
    EXPECT_EQ(Grid->FooterText(3), u"5,700");
    EXPECT_EQ(Grid->FooterText(0), u"");
    struct Case { double Income; const char16_t* Footer; };
    // The fourth row adds 1200 to each sum, so that amount is taken off first: 1233367 + 1200
    // gives 1,234,567. The second case sums to 0, which shows nothing because #,### has no
    // compulsory digit, and the third to -1500.
    for (Case c : {Case{1234567 - 1200, u"1,234,567"}, Case{-1200, u""}, Case{-1500 - 1200, u"-1,500"}}) {
        Data.First();
        Data.Edit();
        Data.FieldByName(u"入金")->SetAsFloat(c.Income);
        Data.Post();
        EXPECT_EQ(Grid->FooterText(2), UnicodeString(c.Footer)) << c.Income;
    }
}

TEST_F(CashGrid, GridModeKeepsABufferOfNRecords) {
    for (int i = 0; i < 40; ++i) Data.AddRow({u"900", u"x", double(i), Variant()});
    // The rows were added to the table behind the open dataset; the refresh brings them into the
    // grid, 4 + 40 = 44.
    Data.Refresh();
    EXPECT_EQ(Grid->View()->model()->rowCount(), 44);
    // From here the grid holds a window of 10 records and not the whole table.
    Grid->SetGridMode(true, 10);
    EXPECT_EQ(Grid->DataLink().BufferCount(), 10);
    EXPECT_EQ(Grid->View()->model()->rowCount(), 10);
    Data.Last();
    EXPECT_EQ(Grid->View()->model()->rowCount(), 10);
    // The window has moved along with the dataset to the last record, the one added with i = 39,
    // and still has 10 rows.
    EXPECT_EQ(Grid->CellText(Grid->CurrentRow(), 2), u"39");
    // Leaving grid mode loads the full table again.
    Grid->SetGridMode(false);
    EXPECT_EQ(Grid->View()->model()->rowCount(), 44);
}

TEST_F(CashGrid, SwitchedOffSortingAndFilteringCannotBeUsed) {
    EXPECT_TRUE(Grid->SortByColumn(0, Qt::AscendingOrder));
    // In code order 100, 150, 200, 300 the second row is 150; in table order it would be 200.
    EXPECT_EQ(Grid->CellText(1, 0), u"150");
    // Column gives access to the grid's own column, so the switch works at once, without another
    // SetColumns.
    Grid->Column(1).Sorting = false;
    EXPECT_FALSE(Grid->SortByColumn(1, Qt::DescendingOrder));
    EXPECT_EQ(Grid->CellText(1, 0), u"150");
    // A header click on a column without sorting leaves the order alone.
    Grid->View()->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    EXPECT_EQ(Grid->CellText(1, 0), u"150");

    // Only 食費 contains the text, so one row is left.
    EXPECT_TRUE(Grid->SetColumnFilter(1, u"食"));
    EXPECT_EQ(Grid->View()->model()->rowCount(), 1);
    // An empty filter text removes the filter, and that counts as success.
    EXPECT_TRUE(Grid->SetColumnFilter(1, u""));
    EXPECT_FALSE(Grid->SetColumnFilter(2, u"1"));  // filtering off for the column
    Grid->SetFiltering(false);
    EXPECT_FALSE(Grid->SetColumnFilter(1, u"食"));
    // The refused filter has left no trace: all four rows are in view.
    EXPECT_EQ(Grid->View()->model()->rowCount(), 4);
    Grid->SetSorting(false);
    EXPECT_FALSE(Grid->SortByColumn(0, Qt::DescendingOrder));
    EXPECT_FALSE(Grid->View()->isSortingEnabled());
}

TEST_F(CashGrid, EnterMovesToTheNextCellAndANewRowFocusesItsFirstCell) {
    Grid->EnterToNextCell = true;
    Grid->Appending = true;
    Grid->FocusFirstCellOnNewRow = true;
    ShowWindow();
    QAbstractItemModel* model = Grid->View()->model();
    Grid->View()->setCurrentIndex(model->index(0, 0));
    QTest::keyClick(Grid->View(), Qt::Key_Return);
    EXPECT_EQ(Current(), model->index(0, 1));
    Grid->View()->setCurrentIndex(model->index(0, 3));
    // From the last column Enter goes on to the first cell of the next row.
    QTest::keyClick(Grid->View(), Qt::Key_Return);
    EXPECT_EQ(Current(), model->index(1, 0));

    // Down on the last row appends a record, because Appending is set. The key is pressed in
    // column 2, so landing in column 0 comes from FocusFirstCellOnNewRow.
    Grid->View()->setCurrentIndex(model->index(3, 2));
    QTest::keyClick(Grid->View(), Qt::Key_Down);
    EXPECT_EQ(Data.State(), dsInsert);
    EXPECT_EQ(Current().column(), 0);
    EXPECT_EQ(Current().row(), Grid->CurrentRow());
    // Drops the appended record so that it is not left half entered.
    Data.Cancel();
}

// What is typed into a cell editor that is still open belongs to the
// record: a post, a move to another record, a refresh, or the grid closing
// first all keep it; a cancel drops it.
TEST_F(CashGrid, TextLeftInAnOpenCellEditorGoesWithTheRecord) {
    // Act is the step that ends the edit, and Expected is the expense row 1 must hold afterwards:
    // 777 where the typing is kept, 1500 where it is dropped.
    struct Case {
        const char* Name;
        std::function<void()> Act;
        Variant Expected;
    };
    const std::vector<Case> cases = {
        {"post", [this] { Data.Post(); }, Variant(777.0)},
        {"next record", [this] { Data.Next(); }, Variant(777.0)},
        {"first record", [this] { Data.First(); }, Variant(777.0)},
        {"refresh", [this] { Data.Refresh(); }, Variant(777.0)},
        {"grid closed, then post",
         [this] {
             delete Grid;
             // The null tells the loop to build a new grid in the next round and to leave out the
             // final check on the view.
             Grid = nullptr;
             Data.Post();
         },
         Variant(777.0)},
        {"cancel", [this] { Data.Cancel(); }, Variant(1500.0)},
    };
    ShowWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!Grid) {
            // The new grid repeats the four fields in the same order, so column 3 is still the
            // expense.
            Grid = new TDBGrid(&Window);
            Grid->SetColumns({{u"コード", u"コード", 42}, {u"摘要", u"摘要", 193}, {u"入金", u"入金", 67},
                              {u"出金", u"出金", 67}});
            Grid->SetDataSource(&Source);
            Window.layout()->addWidget(Grid);
        }
        Data.Edit();
        Data.FieldByName(u"出金")->SetAsFloat(1500);
        Data.Post();
        Data.First();
        // Typed without Enter, so the text is still in the open editor when Act runs.
        TypeIntoCell(1, 3, QStringLiteral("777"));
        ASSERT_NE(OpenEditor(), nullptr);
        // The editor is on the cell typed into.
        EXPECT_EQ(Current(), Grid->View()->model()->index(1, 3));
        // The record is being edited from the first key on.
        EXPECT_EQ(Data.State(), dsEdit);
        EXPECT_NO_THROW(c.Act());
        EXPECT_EQ(Data.State(), dsBrowse);
        EXPECT_TRUE(Data.RowValue(1, u"出金") == c.Expected);
        // The neighbouring fields are checked too, so text that lands in the wrong column or
        // record is noticed.
        EXPECT_EQ(Data.RowValue(1, u"コード").AsString(), u"200");
        EXPECT_EQ(Data.RowValue(1, u"摘要").AsString(), u"食費");
        if (Grid) {
            // Whatever ended the edit, no editor may stay behind on the cell.
            EXPECT_EQ(Grid->View()->indexWidget(Grid->View()->model()->index(1, 3)), nullptr);
        }
    }
}

// An amount typed into an empty cell reaches its record through the post.
TEST_F(CashGrid, AnAmountTypedIntoAnEmptyCellIsPosted) {
    ShowWindow();
    // Row 2 has an expense but no income, so the typed amount meets a null field, and the expense
    // beside it must stay as it was.
    TypeIntoCell(2, 2, QStringLiteral("500"));
    Data.Post();
    EXPECT_TRUE(Data.RowValue(2, u"入金") == Variant(500.0));
    EXPECT_TRUE(Data.RowValue(2, u"出金") == Variant(4200.0));
    EXPECT_EQ(Data.RowValue(2, u"摘要").AsString(), u"電気");
}

// Typing into a cell that holds a value replaces the value, whatever the
// cell's editor: plain text, the summary-word combo box or an amount.
TEST_F(CashGrid, TypingIntoAFilledCellReplacesItsValue) {
    // Each case is one kind of editor in the same row. The word typed into the combo box is not
    // among its items, so free text must be accepted there.
    struct Case {
        int Column;
        QString Typed;
        const char16_t* Field;
        Variant Expected;
    };
    const std::vector<Case> cases = {
        {0, QStringLiteral("9"), u"コード", Variant(u"9")},
        {1, QString::fromUtf16(u"外食"), u"摘要", Variant(u"外食")},
        {3, QStringLiteral("77"), u"出金", Variant(77.0)},
    };
    ShowWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Column);
        TypeIntoCell(1, c.Column, c.Typed);
        ASSERT_NE(OpenEditor(), nullptr);
        // The post comes while the editor is still open and has to fetch its text; it also ends
        // the edit before the next case begins.
        Data.Post();
        // Comparing as text first gives a readable message on failure; the Variant comparison
        // after it covers the value itself.
        EXPECT_EQ(Data.RowValue(1, c.Field).AsString(), c.Expected.AsString());
        EXPECT_TRUE(Data.RowValue(1, c.Field) == c.Expected);
    }
}

// The cell editor covers its cell, whatever its kind.
TEST_F(CashGrid, TheCellEditorCoversItsWholeCell) {
    ShowWindow();
    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(column);
        Grid->View()->setCurrentIndex(Grid->View()->model()->index(1, column));
        // F2 is Qt's key for opening a cell's editor without typing, so the value in the cell
        // stays.
        QTest::keyClick(Grid->View(), Qt::Key_F2);
        QWidget* editor = OpenEditor();
        ASSERT_NE(editor, nullptr);
        // The editor is a child of the view's viewport and visualRect uses viewport coordinates,
        // so the two rectangles compare directly.
        EXPECT_EQ(editor->geometry(), Grid->View()->visualRect(Current()));
        // Without a filled background the text painted in the cell could show through the editor.
        EXPECT_TRUE(editor->autoFillBackground());
        // Ends the edit, so the next column starts with no editor open.
        Data.Cancel();
    }
}

// The grid loads every record whichever one the dataset stands on: each row
// in table order with its texts whole, the current row following the
// dataset to a bookmarked and to an appended record.
TEST_F(CashGrid, AFullLoadFromTheLastRecordShowsEveryRowInOrder) {
    std::vector<std::vector<UnicodeString>> rows{{u"100", u"給料", u"300,000", u""},
                                                 {u"200", u"食費", u"", u"1,500"},
                                                 {u"300", u"電気", u"", u"4,200"},
                                                 {u"150", u"雑収入", u"1,200", u""}};
    // Reads every cell as the user sees it, so one comparison covers the number of rows, their
    // order and their formatted texts.
    auto cells = [this] {
        std::vector<std::vector<UnicodeString>> shown;
        for (int row = 0; row < Grid->View()->model()->rowCount(); ++row) {
            shown.emplace_back();
            for (int column = 0; column < 4; ++column) shown.back().push_back(Grid->CellText(row, column));
        }
        return shown;
    };
    Data.First();
    Data.Next();
    const TBookmark second = Data.GetBookmark();
    // Detaching the grid lets the dataset move unseen; attaching it again forces a full load that
    // starts from the last record.
    Grid->SetDataSource(nullptr);
    Data.Last();
    Grid->SetDataSource(&Source);
    EXPECT_EQ(cells(), rows);
    // The load had to visit every record, yet the dataset's own position, row 3, is still the
    // current one.
    EXPECT_EQ(Grid->CurrentRow(), 3);
    EXPECT_EQ(Grid->FooterText(2), u"301,200");
    EXPECT_EQ(Grid->FooterText(3), u"5,700");

    // The bookmark was taken before the grid was detached and must still lead to the second
    // record, row 1.
    Data.GotoBookmark(second);
    EXPECT_EQ(cells(), rows);
    EXPECT_EQ(Grid->CurrentRow(), 1);
    EXPECT_EQ(Data.FieldByName(u"摘要")->AsString(), u"食費");

    Data.Append();
    // The appended record shows as an empty fifth row, index 4, before anything is typed or
    // posted.
    rows.push_back({u"", u"", u"", u""});
    EXPECT_EQ(cells(), rows);
    EXPECT_EQ(Grid->CurrentRow(), 4);
    Data.Cancel();
}

// A dataset that counts the reads of its fields' values.
class TCountingDataSet : public TMemoryDataSet {
public:
    using TMemoryDataSet::TMemoryDataSet;
    bool GetFieldData(TField* Field, void* Buffer) override {
        // Counts the call and passes it on, so the values stay those of the base class and a test
        // can compare the counter before and after a step.
        ++Reads;
        return TMemoryDataSet::GetFieldData(Field, Buffer);
    }
    int Reads = 0;
};

// Every kind of column the programs show, null and not: each cell's whole
// text, and each cell of the kinds a cash list shows (text, date, amounts
// with and without a format) read from its record once.
TEST(GridCells, EachKindOfCellShowsItsTextFromOneRead) {
    TCountingDataSet data(nullptr, {{u"Text", ftString, 10},
                                    {u"Day", ftDate},
                                    {u"Amount", ftFloat},
                                    {u"Plain", ftFloat},
                                    {u"Count", ftInteger},
                                    {u"FormattedDay", ftDate},
                                    {u"Number", ftInteger},
                                    {u"Flag", ftBoolean}});
    // The date columns are filled with day numbers, so day + 1 in the third row is simply the
    // following date.
    const int32_t day = DateTimeToDayNumber(EncodeDate(2024, 3, 1));
    data.AddRow({u"昼食", day, 1234567.5, 12.25, 42, day, 1500, true});
    data.AddRow({Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant()});
    // Edge values: -0.4 rounds to zero and shows nothing under #,###, and the amount without a
    // format shows -3.0 as -3.
    data.AddRow({u"", day + 1, -0.4, -3.0, -7, day + 1, -2000, false});
    TDataSource source(nullptr);
    source.SetDataSet(&data);
    data.Open();
    TDBGrid grid;
    std::vector<TGridColumn> columns{{u"Text", u"Text", 50},     {u"Day", u"Day", 50},
                                     {u"Amount", u"Amount", 50}, {u"Plain", u"Plain", 50},
                                     {u"Count", u"Count", 50},   {u"FormattedDay", u"FormattedDay", 50},
                                     {u"Number", u"Number", 50}, {u"Flag", u"Flag", 50}};
    columns[2].DisplayFormat = u"#,###";
    columns[5].DisplayFormat = u"dd.MM.yyyy";
    columns[6].DisplayFormat = u"#,##0";
    // The footers add the values, not the shown texts: 1234567.5 - 0.4 = 1234567.1 gives 1,234,567
    // although the first cell rounds to 1,234,568. The other sum is 12.25 - 3 = 9.25.
    columns[2].FooterSum = columns[3].FooterSum = true;
    columns[2].FooterFormat = u"#,###";
    columns[3].FooterFormat = u"0.00";
    grid.SetColumns(columns);
    grid.SetDataSource(&source);

    const std::vector<std::vector<UnicodeString>> expected{
        {u"昼食", u"2024/03/01", u"1,234,568", u"12.25", u"42", u"01.03.2024", u"1,500", u"True"},
        {u"", u"", u"", u"", u"", u"", u"", u""},
        {u"", u"2024/03/02", u"", u"-3", u"-7", u"02.03.2024", u"-2,000", u"False"},
    };
    std::vector<std::vector<UnicodeString>> shown;
    for (int row = 0; row < grid.View()->model()->rowCount(); ++row) {
        shown.emplace_back();
        for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
            const int before = data.Reads;
            shown.back().push_back(grid.CellText(row, column));
            // The single read is required of the first five columns, for null values too; the
            // others are checked for their text alone.
            if (column < 5) {
                EXPECT_EQ(data.Reads - before, 1) << "row " << row << " column " << column;
            }
        }
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(grid.FooterText(2), u"1,234,567");
    EXPECT_EQ(grid.FooterText(3), u"9.25");
    // Takes the grid off the source before the dataset is closed and the locals are destroyed.
    grid.SetDataSource(nullptr);
    data.Close();
}

// A column of many different texts, some repeated and some not, Japanese
// and ASCII, long and short: each cell shows its own record's text, whichever
// texts came before it.
TEST(GridCells, EachTextCellShowsItsOwnRecordsTextAmongManyOthers) {
    TMemoryDataSet data(nullptr, {{u"Summary", ftString, 40}});
    std::vector<UnicodeString> texts;
    const UnicodeString words[] = {u"昼食", u"200", u"電気代（十二月分）", u"a", u"ﾊﾟﾝ", u"", u"交通費"};
    for (int i = 0; i < 1500; ++i) {
        // A fixed, scattered number: 919 for i = 1 and 838 for i = 2. It starts over after 1000
        // rows, and the largest product, 1499 * 7919, fits an int.
        const UnicodeString number = Utf8ToUtf16(std::to_string(i * 7919 % 1000));
        // Every third row uses the bare word, so texts repeat; the others get the number, so row 1
        // reads 200919. Every fifth row then has a longer ending.
        UnicodeString text = i % 3 == 0 ? words[i % 7] : words[i % 7] + number;
        if (i % 5 == 0) text += u"の続き";
        texts.push_back(text);
        // An empty text goes in as null, and the cell must still show an empty text.
        data.AddRow({text.empty() ? Variant() : Variant(text)});
    }
    TDataSource source(nullptr);
    source.SetDataSet(&data);
    data.Open();
    TDBGrid grid;
    grid.SetColumns({TGridColumn{u"Summary", u"Summary", 100}});
    grid.SetDataSource(&source);
    ASSERT_EQ(grid.View()->model()->rowCount(), 1500);
    std::vector<UnicodeString> shown;
    for (int row = 0; row < 1500; ++row) shown.push_back(grid.CellText(row, 0));
    EXPECT_EQ(shown, texts);
    // Backwards, so that every text meets a different neighbour.
    for (int row = 1499; row >= 0; --row) {
        // The assertion stops at the first wrong row, so one mistake does not print hundreds of
        // failures.
        ASSERT_EQ(grid.CellText(row, 0), texts[static_cast<std::size_t>(row)]) << "row " << row;
    }
    grid.SetDataSource(nullptr);
    data.Close();
}

// A record inserted into the full window leaves every other row in view and
// in the footer sums.
TEST_F(CashGrid, AnInsertedRecordKeepsEveryRowAndFooterSum) {
    // Once before the first record and once before the last, both with every record loaded.
    for (int at : {0, 3}) {
        SCOPED_TRACE(at);
        Data.First();
        // MoveBy counts from the current record, so First has to come before it.
        Data.MoveBy(at);
        Data.Insert();
        EXPECT_EQ(Grid->View()->model()->rowCount(), 5);
        std::vector<UnicodeString> codes;
        for (int row = 0; row < 5; ++row) codes.push_back(Grid->CellText(row, 0));
        std::vector<UnicodeString> expected{u"100", u"200", u"300", u"150"};
        // The new row stands in front of the record that was current: for 3 the codes are 100,
        // 200, 300, empty, 150.
        expected.insert(expected.begin() + at, u"");
        EXPECT_EQ(codes, expected);
        // The empty record adds nothing, and no row may drop out of the sums or count twice.
        EXPECT_EQ(Grid->FooterText(2), u"301,200");
        EXPECT_EQ(Grid->FooterText(3), u"5,700");
        // Removes the inserted row, so the second round starts again from four.
        Data.Cancel();
        EXPECT_EQ(Grid->View()->model()->rowCount(), 4);
    }
}

TEST_F(CashGrid, LeavingTheGridFiresOnExit) {
    int exits = 0;
    Grid->OnExit = [&] { ++exits; };
    ShowWindow();
    // ShowWindow left the focus in the grid's view, so this one move out of the grid must fire the
    // event exactly once.
    Other->setFocus();
    EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace platform
