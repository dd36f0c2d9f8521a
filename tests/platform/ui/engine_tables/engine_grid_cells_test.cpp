// The grid's cell texts over a real engine table: every kind of column a
// cash book or diary shows (dates with and without a display format, codes,
// Japanese and half-width text, amounts with thousands separators, a
// currency format with its own negative section, integers, timestamps,
// plain floats, memos), null and not, each cell compared whole.
#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/core/format_settings.h"
#include "platform/db/links/data_link.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/data/db_grid.h"

namespace platform {
namespace {

using Rows = std::vector<std::vector<UnicodeString>>;

// Keeps the dataset layer running for as long as the fixture holds this member, which is declared
// before Table so that it outlives it.
struct DatasetComponents {
    DatasetComponents() { vorkeltb::StartDatasetComponents(); }
    ~DatasetComponents() { vorkeltb::ShutDownDatasetComponents(); }
};

// A scratch folder with the table "Cells" of four lines.
class EngineGridCells : public ::testing::Test {
protected:
    // Builds the table through a query, then fills it through the table component. The blank
    // second line and the mix of zero, negative and missing values give each format its edge
    // cases.
    EngineGridCells() : Source(nullptr) {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        // On failure Folder stays empty.
        char pattern[] = "/tmp/vorkel-grid-cells-XXXXXX";
        if (mkdtemp(pattern) != nullptr) Folder = pattern;
        vorkeltb::TVORKELQuery create(nullptr);
        create.SetDatabaseName(Utf8ToUtf16(Folder));
        create.SQL().SetText(
            u"CREATE TABLE \"Cells\" (\"年月日\" DATE, \"日付\" DATE, \"コード\" CHARACTER(4), \"摘要\" CHARACTER(40),"
            u" \"入金\" FLOAT, \"出金\" FLOAT, \"金額\" MONEY, \"件数\" INTEGER, \"時刻\" TIMESTAMP,"
            u" \"残高\" FLOAT, \"メモ\" MEMO)");
        create.ExecSQL();
        Table->SetDatabaseName(Utf8ToUtf16(Folder));
        Table->SetTableName(u"Cells");
        Table->Open();
        Add({EncodeDate(2024, 3, 1), u"100", u"給料", 300000.0, std::nullopt, 1234567.5, 42,
             EncodeDate(2024, 3, 1) + EncodeTime(9, 5, 7, 0), 12.25, u"一行目\r\n二行目"});
        // Posting a line with no field set gives a record that is null in every column.
        Table->Append();
        Table->Post();
        Add({EncodeDate(2024, 12, 31), u"A-1", u"ﾃｽﾄ abc", 0.0, -1500.5, -2000.0, -7,
             EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 0), -3.0, u"memo"});
        Add({EncodeDate(2025, 1, 5), u"900", u"雑収入（臨時）", 1234567890.49, 0.4, 0.0, 1000000,
             EncodeDate(2025, 1, 5), 0.0, std::nullopt});
        Source.SetDataSet(Table.get());
        // Adding leaves the table on its last line, so it is moved back before a grid loads.
        Table->First();
    }
    // The table is destroyed before its folder is removed, while Components is still alive. An
    // empty Folder is skipped, and the error_code overload keeps a failed removal from throwing
    // out of the destructor.
    ~EngineGridCells() override {
        Table.reset();
        std::error_code ignored;
        if (!Folder.empty()) std::filesystem::remove_all(Folder, ignored);
    }

    // The values of one record. Day fills both date columns, which differ only in display format;
    // an empty optional leaves its field unset and therefore null.
    struct Line {
        TDateTime Day;
        const char16_t* Code;
        const char16_t* Summary;
        std::optional<double> Income, Expense;
        double Money;
        int32_t Count;
        TDateTime Stamp;
        double Balance;
        std::optional<UnicodeString> Memo;
    };
    void Add(const Line& L) {
        Table->Append();
        Table->FieldByName(u"年月日")->SetAsDateTime(L.Day);
        Table->FieldByName(u"日付")->SetAsDateTime(L.Day);
        Table->FieldByName(u"コード")->SetAsString(L.Code);
        Table->FieldByName(u"摘要")->SetAsString(L.Summary);
        // Zero and null stay different in the table: 0.0 is written, while an empty optional is
        // not, although "#,###" shows both as empty text.
        if (L.Income) Table->FieldByName(u"入金")->SetAsFloat(*L.Income);
        if (L.Expense) Table->FieldByName(u"出金")->SetAsFloat(*L.Expense);
        Table->FieldByName(u"金額")->SetAsFloat(L.Money);
        Table->FieldByName(u"件数")->SetAsInteger(L.Count);
        Table->FieldByName(u"時刻")->SetAsDateTime(L.Stamp);
        Table->FieldByName(u"残高")->SetAsFloat(L.Balance);
        if (L.Memo) Table->FieldByName(u"メモ")->SetAsString(*L.Memo);
        Table->Post();
    }

    // The formats below are assigned by position, so inserting or moving a column means
    // renumbering them, along with the indexes used in the tests.
    static std::vector<TGridColumn> Columns() {
        std::vector<TGridColumn> columns{{u"年月日", u"年月日", 95}, {u"日付", u"日付", 166}, {u"コード", u"コード", 42},
                                         {u"摘要", u"摘要", 193},   {u"入金", u"入金", 67},   {u"出金", u"出金", 66},
                                         {u"金額", u"金額", 80},     {u"件数", u"件数", 60},   {u"時刻", u"時刻", 120},
                                         {u"残高", u"残高", 66},     {u"メモ", u"メモ", 200}};
        // Quoted parts are copied literally and aaa gives the short weekday name, so 2024-03-01
        // ends in (金).
        columns[1].DisplayFormat = u"yyyy\"年\"mm\"月\"dd\"日 (\"aaa\")\"";
        // With no 0 in the format no digit is forced: 0.0 and 0.4 both show as empty text.
        columns[4].DisplayFormat = columns[5].DisplayFormat = u"#,###";
        columns[4].FooterSum = columns[5].FooterSum = true;
        columns[4].FooterFormat = columns[5].FooterFormat = u"#,###";
        // The second section formats negative values and supplies their mark in place of a minus
        // sign, so -2000 shows as ▲¥2,000.
        columns[6].DisplayFormat = u"\"¥\"#,##0;\"▲¥\"#,##0";
        // The final 0 forces at least one digit, so unlike "#,###" a zero would still be visible.
        columns[7].DisplayFormat = u"#,##0";
        columns[8].DisplayFormat = u"yyyy/mm/dd hh:mm:ss";
        columns[10].Editor = ceMemo;
        return columns;
    }

    // Reads every cell as text, row by row, so a whole grid compares in one step.
    static Rows Shown(TDBGrid& Grid) {
        Rows shown;
        for (int row = 0; row < Grid.View()->model()->rowCount(); ++row) {
            shown.emplace_back();
            for (int column = 0; column < Grid.View()->model()->columnCount(); ++column) {
                shown.back().push_back(Grid.CellText(row, column));
            }
        }
        return shown;
    }

    std::string Folder;
    // Declared before Table, because the dataset layer must be started before a table component is
    // made.
    DatasetComponents Components;
    std::unique_ptr<vorkeltb::TVORKELTable> Table = std::make_unique<vorkeltb::TVORKELTable>();
    TDataSource Source;
};

TEST_F(EngineGridCells, EveryCellShowsItsWholeText) {
    TDBGrid grid;
    grid.SetColumns(Columns());
    grid.SetDataSource(&Source);
    // Halves round away from zero: 1234567.5 gives ¥1,234,568 and -1500.5 gives -1,501.
    // 1234567890.49 rounds down. The null line is empty even where a format forces a digit.
    const Rows expected{
        {u"2024/03/01", u"2024年03月01日 (金)", u"100", u"給料", u"300,000", u"", u"¥1,234,568", u"42",
         u"2024/03/01 09:05:07", u"12.25", u"一行目\r\n二行目"},
        {u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u""},
        {u"2024/12/31", u"2024年12月31日 (火)", u"A-1", u"ﾃｽﾄ abc", u"", u"-1,501", u"▲¥2,000", u"-7",
         u"2024/12/31 23:59:59", u"-3", u"memo"},
        {u"2025/01/05", u"2025年01月05日 (日)", u"900", u"雑収入（臨時）", u"1,234,567,890", u"", u"¥0",
         u"1,000,000", u"2025/01/05 00:00:00", u"0", u""},
    };
    EXPECT_EQ(Shown(grid), expected);
    // The sum is 300000 + 0 + 1234567890.49, and only the total is rounded.
    EXPECT_EQ(grid.FooterText(4), u"1,234,867,890");
    // Footers add the stored values, not the shown ones: -1500.5 + 0.4 is -1500.1, shown as
    // -1,500, although the one visible cell reads -1,501.
    EXPECT_EQ(grid.FooterText(5), u"-1,500");

    // The same cells again after the dataset moved, and with the table
    // standing on its last line when the grid loads.
    Table->Last();
    EXPECT_EQ(Shown(grid), expected);
    // Detaching and attaching again makes the grid load afresh, this time from a table that is not
    // on its first line.
    grid.SetDataSource(nullptr);
    grid.SetDataSource(&Source);
    EXPECT_EQ(Shown(grid), expected);
    grid.SetDataSource(nullptr);
}

// Separators and the short date format are the process's at each load: a
// grid loaded after they change shows the new ones.
TEST_F(EngineGridCells, ALoadTakesTheFormatSettingsOfItsTime) {
    // The settings are shared by the whole process, so a copy is kept to put back.
    const TFormatSettings saved = GetFormatSettings();
    TDBGrid grid;
    grid.SetColumns(Columns());
    grid.SetDataSource(&Source);
    EXPECT_EQ(grid.CellText(3, 4), u"1,234,567,890");

    TFormatSettings german = saved;
    // The comma in a display format only marks grouping; the character shown comes from these
    // settings, so "#,###" now gives 1.234.567.890.
    german.ThousandSeparator = u'.';
    german.DecimalSeparator = u',';
    german.ShortDateFormat = u"dd.MM.yyyy";
    SetFormatSettings(german);
    grid.SetDataSource(nullptr);
    grid.SetDataSource(&Source);
    // The texts are collected before the settings are restored, and the restore comes before the
    // ASSERT, which would otherwise leave the test early and pass the changed settings on to later
    // tests.
    const Rows shown = Shown(grid);
    SetFormatSettings(saved);
    ASSERT_EQ(shown.size(), 4u);
    // This column has no display format, so it falls back to the short date format.
    EXPECT_EQ(shown[0][0], u"01.03.2024");
    EXPECT_EQ(shown[0][6], u"¥1.234.568");
    EXPECT_EQ(shown[3][4], u"1.234.567.890");
    EXPECT_EQ(shown[3][7], u"1.000.000");
    EXPECT_EQ(grid.FooterText(4), u"1.234.867.890");
    grid.SetDataSource(nullptr);
}

}  // namespace
}  // namespace platform
