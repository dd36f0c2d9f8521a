// Aggregates of canned SELECT results: grouped rows and the single grouped
// row with their edge values (no rows, only NULLs, negative values, integer
// and float averages, a group whose first value is NULL), running sums,
// LIST separators, aggregate expressions, HAVING, the row limit, and the
// answers a lone COUNT(*), MIN or MAX gets from the table itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/sql/execute/aggregate_test_support.h"

namespace {

using aggregate_test::SqlResultTest;

class AggregateExecutionTest : public SqlResultTest {
protected:
    void SetUp() override {
        SqlResultTest::SetUp();
        // Groups x (first value NULL), y (negative values) and z (only NULLs),
        // in this physical order.
        Run("CREATE TABLE t (g VARCHAR(5), a INTEGER, f FLOAT, n VARCHAR(5))");
        Fill("t", {{"x", {}, "1", {}},
                   {"x", "5", "2", "b"},
                   {"y", "-5", {}, "c"},
                   {"x", "7", "3", "d"},
                   {"y", "-3", "4", "e"},
                   {"z", {}, {}, {}}});
    }
};

TEST_F(AggregateExecutionTest, GroupedRowsMergeEveryCalculation) {
    struct Case {
        const char* Query;
        const char* Expected;
    };
    const Case cases[] = {
        {"SELECT g, SUM(a), MIN(a), MAX(a), COUNT(a), COUNT(*) FROM t GROUP BY g",
         "x|12|5|7|2|3\ny|-8|-5|-3|2|2\nz|NULL|NULL|NULL|0|1"},
        // Integer averages divide as integers; an average over no values is 0.
        {"SELECT g, AVG(a), AVG(f) FROM t GROUP BY g", "x|6|2\ny|-4|4\nz|0|0"},
        // Two values give a deviation, none gives NULL.
        {"SELECT g, STDDEV(a) FROM t GROUP BY g", "x|1.414213562\ny|1.414213562\nz|NULL"},
        // No separator before a group's first value, also when NULLs come first.
        {"SELECT g, LIST(n, ';') FROM t GROUP BY g", "x|b;d\ny|c;e\nz|NULL"},
        // Running totals follow the result's order; a group without values
        // carries the total on.
        {"SELECT g, RUNSUM(a) FROM t GROUP BY g", "x|12\ny|4\nz|4"},
        {"SELECT g, RUNSUM(a) FROM t GROUP BY g ORDER BY g DESC", "z|NULL\ny|-8\nx|4"},
        // Aggregate expressions read the finished sums and counts.
        {"SELECT g, SUM(a) / COUNT(*), MAX(a) - MIN(a) FROM t GROUP BY g", "x|4|2\ny|-4|2\nz|NULL|NULL"},
        {"SELECT g, COUNT(*) FROM t GROUP BY g HAVING COUNT(*) > 1", "x|3\ny|2"},
        {"SELECT g, AVG(a) FROM t GROUP BY g HAVING AVG(a) < 1", "y|-4\nz|0"},
        {"SELECT g, SUM(a) FROM t GROUP BY g ORDER BY g DESC TOP 2", "z|NULL\ny|-8"},
        // An order by an aggregate moves the group's row as it grows.
        {"SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY 2 DESC, 1", "x|3\ny|2\nz|1"},
        {"SELECT t.g, SUM(u.w), COUNT(*) FROM t JOIN u ON t.g = u.g GROUP BY t.g", "x|30|3\ny|40|2"},
    };
    Run("CREATE TABLE u (g VARCHAR(5), w INTEGER)");
    Fill("u", {{"x", "10"}, {"y", "20"}});
    for (const Case& c : cases) EXPECT_EQ(Select(c.Query), c.Expected) << c.Query;
}

TEST_F(AggregateExecutionTest, SingleGroupedRowCoversEveryRow) {
    struct Case {
        const char* Query;
        const char* Expected;
    };
    const Case cases[] = {
        {"SELECT COUNT(*), COUNT(a), SUM(a), MIN(a), MAX(a) FROM t", "6|4|4|-5|7"},
        {"SELECT LIST(n) FROM t", "b,c,d,e"},
        {"SELECT SUM(a) / COUNT(a), AVG(f) FROM t", "1|2.5"},
        {"SELECT COUNT(*) FROM t WHERE g = 'y'", "2"},
        // A condition tested per row is not in the table's record count.
        {"SELECT COUNT(*) FROM t WHERE a > f", "2"},
        {"SELECT MAX(a) FROM t WHERE g = 'x'", "7"},
        {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1", "6"},
        // A single row whose HAVING is false is dropped.
        {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 10", ""},
        {"SELECT SUM(a) FROM t HAVING SUM(a) < 0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Select(c.Query), c.Expected) << c.Query;
}

TEST_F(AggregateExecutionTest, RowLimitTrimsTheFinishedResultInsteadOfStoppingTheRead) {
    // The aggregates cover all six rows; only the result is limited.
    EXPECT_EQ(Select("SELECT g, SUM(a), COUNT(*) FROM t GROUP BY g", 1), "x|12|3");
    EXPECT_EQ(Select("SELECT g, COUNT(*) FROM t GROUP BY g", 2), "x|3\ny|2");
    EXPECT_EQ(Select("SELECT SUM(a), COUNT(*) FROM t", 1), "4|6");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t", 0), "");
}

TEST_F(AggregateExecutionTest, EdgeValuesOfSmallTables) {
    Run("CREATE TABLE e (a INTEGER, f FLOAT)");
    Run("CREATE TABLE v (a INTEGER, f FLOAT)");
    Fill("v", {{"1", "1"}, {"2", "2"}});
    Run("CREATE TABLE one (a INTEGER)");
    Fill("one", {{"42"}});
    Run("CREATE TABLE nulls (a INTEGER)");
    Fill("nulls", {{{}}, {{}}});
    Run("CREATE TABLE tenths (f FLOAT)");
    Fill("tenths", {{"0.1"}, {"0.1"}, {"0.1"}});
    struct Case {
        const char* Query;
        const char* Expected;
    };
    const Case cases[] = {
        {"SELECT COUNT(*) FROM e", "0"},
        {"SELECT COUNT(a), SUM(a), MIN(a), AVG(a), STDDEV(a), AVG(f) FROM e", "0|NULL|NULL|0|NULL|0"},
        {"SELECT AVG(a), AVG(f) FROM v", "1|1.5"},
        {"SELECT STDDEV(a) FROM v", "0.7071067812"},
        {"SELECT STDDEV(a) FROM one", "0"},
        {"SELECT MIN(a) FROM nulls", "NULL"},
        {"SELECT COUNT(a), STDDEV(a) FROM nulls", "0|NULL"},
        // Rounding leaves a tiny negative variance: the deviation is 0.
        {"SELECT STDDEV(f) FROM tenths", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Select(c.Query), c.Expected) << c.Query;
}

TEST_F(AggregateExecutionTest, LoneMinMaxAndCountAreAnsweredFromTheTable) {
    // The same values NULL, -5 and -3 without an index, with an ascending
    // and with a descending one: the ends of an index step over NULLs.
    const char* const tables[] = {"plain", "upward", "downward"};
    for (const char* table : tables) {
        Run(std::string("CREATE TABLE ") + table + " (a INTEGER, b INTEGER)");
        Fill(table, {{{}, "1"}, {"-5", "2"}, {"-3", "3"}});
    }
    Run("CREATE INDEX byA ON upward (a)");
    Run("CREATE INDEX byA ON downward (a DESC)");
    for (const char* table : tables) {
        const std::string from = std::string(" FROM ") + table;
        EXPECT_EQ(Select("SELECT MAX(a)" + from), "-3") << table;
        EXPECT_EQ(Select("SELECT MIN(a)" + from), "-5") << table;
        EXPECT_EQ(Select("SELECT COUNT(*)" + from), "3") << table;
        EXPECT_EQ(Select("SELECT MIN(a)" + from + " WHERE b > 2"), "-3") << table;
        EXPECT_EQ(Select("SELECT MAX(a)" + from + " WHERE b < 2"), "NULL") << table;
        EXPECT_EQ(Select("SELECT COUNT(*)" + from + " WHERE b >= 2"), "2") << table;
    }
}

}  // namespace

namespace {

TEST_F(AggregateExecutionTest, DecimalAndDateAggregatesKeepTheirTypes) {
    Run("CREATE TABLE d (g INTEGER, c DECIMAL(10,2), s SMALLINT)");
    Fill("d", {{"1", "1.25", "30000"}, {"1", "2.50", "30000"}, {"1", "0.01", "-5"}, {"2", "-3.30", {}}});
    EXPECT_EQ(Select("SELECT g, SUM(c), AVG(c), MIN(c), MAX(c), SUM(s) FROM d GROUP BY g"),
              "1|3.76|1.25|0.01|2.5|59995\n2|-3.3|-3.3|-3.3|-3.3|NULL");
    // The average of 1.25, 2.50 and 0.01 is 1.2533..., rounded to two places.
    EXPECT_EQ(Select("SELECT AVG(c) FROM d WHERE g = 1"), "1.25");
    EXPECT_EQ(Select("SELECT AVG(c) FROM d WHERE c > 1"), "1.88");
}

TEST_F(AggregateExecutionTest, AnAbortKeepsTheGroupsMadeSoFar) {
    auto statement = std::make_unique<vorkelsq::TVORKELStatementManager>(&S().Database());
    statement->ProgressPercent = 1;
    int32_t reports = 0;
    statement->OnAbortProgress = [&](uint16_t, bool& Abort) { Abort = ++reports == 2; };
    statement->PrepareStatement("SELECT g, COUNT(*) FROM t GROUP BY g", 1, 1);
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    ASSERT_NE(result, nullptr);
    // The walk stopped after the second row: only group x, with one row.
    EXPECT_EQ(Render(*result), "x|1");
}

}  // namespace

namespace {

TEST_F(AggregateExecutionTest, ListsOfManyGroupsKeepNoValueOpen) {
    // More groups than a cursor can hold open BLOB values.
    Run("CREATE TABLE many (k INTEGER, n VARCHAR(5))");
    std::vector<SqlResultTest::Row> rows;
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 300; ++k) rows.push_back({std::to_string(k), round == 0 ? "a" : "b"});
    }
    Fill("many", rows);
    const std::string result = Select("SELECT k, LIST(n) FROM many GROUP BY k");
    EXPECT_EQ(result.substr(0, 12), "0|a,b\n1|a,b\n");
    EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 299);
    EXPECT_EQ(Select("SELECT COUNT(*), LIST(n, '') FROM many WHERE k < 3"), "6|aaabbb");
}

}  // namespace
