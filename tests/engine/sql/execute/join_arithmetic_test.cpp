// Join conditions with a whole number added to or taken from the joined
// table's indexed column (A.X = B.X + 1): the join filter solves the
// equality for the column, so that the column's index finds the matching
// rows instead of a pass over the table per row. The rows must be exactly
// those of the condition evaluated row by row, which the same statement
// gives with the joined side multiplied by 1 (a form nothing solves).
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

class JoinArithmeticTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE A (X INTEGER, L LARGEINT, S SMALLINT, N INTEGER, PRIMARY KEY (N))");
        Run("CREATE TABLE B (X INTEGER, L LARGEINT, S SMALLINT, Y INTEGER)");
        Run("CREATE INDEX ByX ON B (X)");
        Run("CREATE INDEX ByL ON B (L)");
        Run("CREATE INDEX ByS ON B (S)");
        // The extremes wrap: 2147483647 + 1 is -2147483648 on both sides.
        Fill("A", {{"1", "1", "1", "1"},
                   {"2", "2", "2", "2"},
                   {"5", "5", "5", "3"},
                   {"", "", "", "4"},
                   {"-2147483648", "-9223372036854775808", "-32768", "5"},
                   {"2147483647", "9223372036854775807", "32767", "6"},
                   {"0", "0", "0", "7"}});
        Fill("B", {{"0", "0", "0", "10"},
                   {"1", "1", "1", "11"},
                   {"1", "1", "1", "12"},
                   {"4", "4", "4", "13"},
                   {"", "", "", "14"},
                   {"2147483647", "9223372036854775807", "32767", "15"},
                   {"-2147483648", "-9223372036854775808", "-32768", "16"},
                   {"6", "6", "6", "17"}});
    }

    // Rows and whether the join filter was served by an index.
    std::pair<std::string, bool> RowsAndIndexUse(const std::string& Sql) {
        Prepare(Sql);
        const std::string rows = RowsOf(Execute(true));
        const bool optimized = plan_.find("is OPTIMIZED") != std::string::npos ||
                               plan_.find("is PARTIALLY-OPTIMIZED") != std::string::npos;
        return {rows, optimized};
    }
};

TEST_F(JoinArithmeticTest, SolvedJoinGivesTheRowsOfTheConditionAsWritten) {
    struct Case {
        const char* Sql;        // with %s where the joined side's expression goes
        const char* Joined;     // the joined side, solved by the filter
        bool Indexed;           // whether the filter is then served by the index
    };
    const Case cases[] = {
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = %s", "B.X + 1", true},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = %s", "1 + B.X", true},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = %s", "B.X - 3", true},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON %s = A.X", "B.X + 1", true},
        {"SELECT A.N, B.Y FROM A LEFT OUTER JOIN B ON A.X = %s", "B.X + 1", true},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.L = %s", "B.L + 1", true},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.L = %s", "B.L - 2", true},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = %s AND B.Y > 11", "B.X + 1", true},
        {"SELECT A.N, B.Y FROM A LEFT OUTER JOIN B ON A.X = %s AND B.Y > 11", "B.X + 1", true},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = %s ORDER BY B.Y DESC", "B.X + 1", true},
        // Left as written: other widths, other operators, other shapes.
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = %s", "B.S + 1", false},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.L = %s", "B.X + 1", false},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = %s", "3 - B.X", false},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = %s", "B.X * 2", false},
        {"SELECT A.N, B.Y FROM A INNER JOIN B ON A.X > %s", "B.X + 1", false},
    };
    const auto format = [](const char* Sql, const std::string& Joined) {
        std::string text = Sql;
        text.replace(text.find("%s"), 2, Joined);
        return text;
    };
    for (const Case& c : cases) {
        const std::string sql = format(c.Sql, c.Joined);
        SCOPED_TRACE(sql);
        const auto [rows, optimized] = RowsAndIndexUse(sql);
        const std::string expected = RowsAndIndexUse(format(c.Sql, "(" + std::string(c.Joined) + ") * 1")).first;
        EXPECT_EQ(rows, expected);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(optimized, c.Indexed) << plan_;
    }
}

TEST_F(JoinArithmeticTest, WrappedAndNullValuesJoinAsTheyCompare) {
    // B.X + 1: 0 gives 1 (A.N 1), 1 gives 2 (A.N 2, twice), 4 gives 5
    // (A.N 3), 2147483647 wraps to -2147483648 (A.N 5); NULL + 1 is NULL,
    // and NULL equals NULL in this dialect (A.N 4).
    EXPECT_EQ(RowsAndIndexUse("SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = B.X + 1 ORDER BY A.N, B.Y").first,
              "1|10,2|11,2|12,3|13,4|14,5|15");
    EXPECT_EQ(RowsAndIndexUse("SELECT A.N, B.Y FROM A LEFT OUTER JOIN B ON A.X = B.X + 1 ORDER BY A.N, B.Y").first,
              "1|10,2|11,2|12,3|13,4|14,5|15,6|-,7|-");
}

TEST_F(JoinArithmeticTest, NewRowsOfTheSourceFindTheirMatches) {
    // The solved value follows each source row, also on a second run.
    Prepare("SELECT A.N, B.Y FROM A INNER JOIN B ON A.X = B.X + 1 ORDER BY A.N, B.Y");
    EXPECT_EQ(RowsOf(Execute()), "1|10,2|11,2|12,3|13,4|14,5|15");
    Fill("A", {{"7", "7", "7", "8"}});
    EXPECT_EQ(RowsOf(Execute()), "1|10,2|11,2|12,3|13,4|14,5|15,8|17");
}

}  // namespace
}  // namespace selecttest
