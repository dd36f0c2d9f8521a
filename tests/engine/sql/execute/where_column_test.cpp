// A WHERE comparison of a table's own column with a constant, applied to
// the table's records as a filter (a live result, a count), picks the same rows as the same
// comparison of the column's value cast to its own type (which the filter
// can only evaluate as a whole expression): for every type a column can be
// compared in, every comparison operator, NULLs, duplicates and a table
// larger than the data cache.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

// Rows of t: id, i INTEGER, si SMALLINT, w WORD, li LARGEINT, f FLOAT,
// d DATE, tm TIME, ts TIMESTAMP, s VARCHAR(10), with NULLs in every column
// and values repeated across rows.
const char* const kRows[] = {
    "1, 5, -3, 7, 9000000000, 0.5, '2024-02-29', '10:00:00', '2024-02-29 10:00:00', 'pear'",
    "2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
    "3, -5, 3, 0, -9000000000, -2.25, '1999-12-31', '00:00:00', '1999-12-31 23:59:59', 'apple'",
    "4, 5, -3, 65535, 0, 0.5, '2024-02-29', '23:59:59', '2024-02-29 10:00:00', 'pear'",
    "5, 0, 32767, 7, 1, 1e10, '2000-01-01', '10:00:00', '2000-01-01 00:00:00', 'fig'",
    "6, 2147483647, -32768, 1, -1, -1e-3, '2031-07-04', '12:30:00', '2031-07-04 12:30:00', 'apples'",
};

class WhereColumnTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (id INTEGER, i INTEGER, si SMALLINT, w WORD, li LARGEINT, f FLOAT, d DATE, tm TIME, "
            "ts TIMESTAMP, s VARCHAR(10), PRIMARY KEY (id))");
        for (const char* row : kRows) Run(std::string("INSERT INTO t VALUES (") + row + ")");
        // The rows again under new keys, seven times over: more records
        // than the data cache holds (32 KiB), read in runs past it.
        for (int shift = 100; shift <= 6400; shift *= 2) {
            Run("INSERT INTO t SELECT id + " + std::to_string(shift) + ", i, si, w, li, f, d, tm, ts, s FROM t");
        }
    }
};

TEST_F(WhereColumnTest, AColumnComparedAsItIsPicksWhatItsValueComparedPicks) {
    struct TColumn {
        const char* Name;
        const char* Type;  // for the cast to its own type
        std::vector<const char*> Constants;
    };
    const TColumn columns[] = {
        {"i", "INTEGER", {"5", "2.5"}},
        {"si", "SMALLINT", {"-3", "32767"}},
        {"w", "WORD", {"7", "-1"}},
        {"li", "LARGEINT", {"9000000000", "-1"}},
        {"f", "FLOAT", {"0.5", "1"}},
        {"d", "DATE", {"'2024-02-29'", "'2000-01-01'"}},
        {"tm", "TIME", {"'10:00:00'", "'23:59:59'"}},
        {"ts", "TIMESTAMP", {"'2024-02-29 10:00:00'", "'1999-12-31 23:59:59'"}},
        {"s", "VARCHAR(10)", {"'pear'", "'apple'"}},
    };
    const char* const operators[] = {"=", "<>", "<", "<=", ">", ">="};
    for (const TColumn& column : columns) {
        for (const char* constant : column.Constants) {
            for (const char* op : operators) {
                const std::string plain = std::string(column.Name) + " " + op + " " + constant;
                const std::string cast =
                    std::string("CAST(") + column.Name + " AS " + column.Type + ") " + op + " " + constant;
                SCOPED_TRACE(plain);
                const std::string expected = Select("SELECT id FROM t WHERE " + cast + " ORDER BY id");
                const std::size_t rows =
                    expected.empty() ? 0 : static_cast<std::size_t>(std::count(expected.begin(), expected.end(), ',')) + 1;
                // A live result and a count have the condition as a filter
                // on the table's cursor.
                Prepare("SELECT id FROM t WHERE " + plain + " ORDER BY id", true);
                EXPECT_EQ(RowsOf(Execute()), expected);
                EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE " + plain), std::to_string(rows));
            }
        }
    }
}

}  // namespace
}  // namespace selecttest
