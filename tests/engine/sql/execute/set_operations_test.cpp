// UNION, INTERSECT and EXCEPT with and without ALL: duplicates on both
// sides, chained INTERSECTs, values converted to the first query's column
// types and cut to its column sizes, and ORDER BY and TOP over the merged
// result.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/engine/sql/execute/aggregate_test_support.h"

namespace {

using aggregate_test::SqlResultTest;

class SetOperationsTest : public SqlResultTest {
protected:
    void SetUp() override {
        SqlResultTest::SetUp();
        Run("CREATE TABLE p (a INTEGER, s VARCHAR(3))");
        Fill("p", {{"1", "one"}, {"1", "one"}, {"2", "two"}});
        Run("CREATE TABLE q (a SMALLINT, s VARCHAR(10), f FLOAT)");
        Fill("q", {{"2", "two", "2"}, {"3", "threefold", "3.5"}, {"3", "threefold", "3.5"}});
        Run("CREATE TABLE r (a INTEGER)");
        Fill("r", {{"1"}, {"1"}, {"3"}});
        Run("CREATE TABLE w (a INTEGER)");
        Fill("w", {{"2"}, {"3"}, {"4"}});
    }
};

TEST_F(SetOperationsTest, MergesByTheirForm) {
    struct Case {
        const char* Query;
        const char* Expected;
    };
    const Case cases[] = {
        {"SELECT a FROM p UNION SELECT a FROM q ORDER BY a", "1\n2\n3"},
        {"SELECT a FROM p UNION ALL SELECT a FROM q ORDER BY a", "1\n1\n2\n2\n3\n3"},
        {"SELECT a FROM p INTERSECT SELECT a FROM r ORDER BY a", "1"},
        {"SELECT a FROM p INTERSECT ALL SELECT a FROM r ORDER BY a", "1\n1"},
        {"SELECT a FROM r INTERSECT ALL SELECT a FROM p ORDER BY a", "1\n1"},
        {"SELECT a FROM p EXCEPT SELECT a FROM q ORDER BY a", "1"},
        {"SELECT a FROM p EXCEPT ALL SELECT a FROM r ORDER BY a", "2"},
        {"SELECT a FROM p UNION ALL SELECT a FROM p EXCEPT ALL SELECT a FROM r ORDER BY a", "1\n1\n2\n2"},
        // Marks are cleared between INTERSECTs: only 3 is in all three.
        {"SELECT a FROM q INTERSECT SELECT a FROM w INTERSECT SELECT a FROM r ORDER BY a", "3"},
        {"SELECT a FROM w INTERSECT SELECT a FROM q UNION SELECT a FROM p ORDER BY a", "1\n2\n3"},
        // ORDER BY and TOP apply to the whole merged result.
        {"SELECT a FROM p UNION SELECT a FROM q UNION SELECT a FROM w ORDER BY a DESC TOP 2", "4\n3"},
        {"SELECT a, s FROM p UNION SELECT a, s FROM p ORDER BY a", "1|one\n2|two"},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(Select(c.Query), c.Expected) << c.Query;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.Query << ": " << e.what();
        }
    }
}

TEST_F(SetOperationsTest, ValuesTakeTheFirstQuerysTypesAndSizes) {
    // SMALLINT and FLOAT values become INTEGER values of the first query.
    EXPECT_EQ(Select("SELECT a FROM r UNION SELECT f FROM q ORDER BY a"), "1\n2\n3");
    // A longer string of a later query is cut to the first query's column.
    EXPECT_EQ(Select("SELECT s FROM p UNION ALL SELECT s FROM q ORDER BY s"), "one\none\nthr\nthr\ntwo\ntwo");
    EXPECT_EQ(Select("SELECT a, s FROM p EXCEPT SELECT a, s FROM q ORDER BY a"), "1|one");
    // A value the first query's type cannot hold fails the statement.
    Run("CREATE TABLE big (f FLOAT)");
    Fill("big", {{"1e20"}});
    // The failed merge leaves nothing behind: the statement fails the same
    // way when it runs again.
    auto statement = std::make_unique<vorkelsq::TVORKELStatementManager>(&S().Database());
    statement->PrepareStatement("SELECT a FROM r UNION SELECT f FROM big", 1, 1);
    for (int run = 0; run < 2; ++run) {
        auto error = exprtest::CatchEngineError([&] {
            vorkelen::TVORKELCursor* result = nullptr;
            std::string plan;
            statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        });
        ASSERT_TRUE(error) << run;
        EXPECT_EQ(error->Code, 11950);
        EXPECT_EQ(error->Message,
                  "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
    }
}

TEST_F(SetOperationsTest, GroupedOperandsAndResults) {
    EXPECT_EQ(Select("SELECT a, COUNT(*) FROM p GROUP BY a UNION SELECT a, COUNT(*) FROM q GROUP BY a ORDER BY a"),
              "1|2\n2|1\n3|2");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM p UNION ALL SELECT COUNT(*) FROM w ORDER BY 1"), "3\n3");
    // BLOB values are copied whole.
    EXPECT_EQ(Select("SELECT LIST(s) FROM p UNION ALL SELECT LIST(s, '+') FROM q"),
              "one,one,two\ntwo+threefold+threefold");
}

}  // namespace
