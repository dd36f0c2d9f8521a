// Execution-time work on a prepared statement: the smallest inner-join
// target made the driver when the joins stay as optimisable, the join
// descriptions of the plan, and the two WHERE passes that put conditions on
// the cursors as filters or keep them as temporary scan conditions.
#include <algorithm>
#include <limits>

#include "engine/cursor/core/cursor.h"
#include "tests/engine/sql/prepare/prepare_test_support.h"

namespace preparetest {
namespace {

class JoinOrderTest : public PrepareTest {
protected:
    TVORKELQueryManager& PlanPrep(const std::string& Sql, bool Live = false) {
        TVORKELQueryManager& q = Prep(Sql, Live);
        stmt_->GeneratePlan = true;
        PlanLines();
        return q;
    }
    static bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
        return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
    }
    static std::string Joined(const std::vector<std::string>& Lines) {
        std::string text;
        for (const std::string& line : Lines) text += line + "\n";
        return text;
    }
};

const char* const kAttempt = "Optimizer will attempt to re-order the joins to a more optimal order";
const char* const kOptimal = "The joins are already in optimal order and cannot be optimized any further";
const char* const kNotAttempted =
    "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause";

TEST_F(JoinOrderTest, TheSmallestInnerJoinTargetDrives) {
    Tables();
    TVORKELQueryManager& q = PlanPrep("SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON a.x = c.x");
    std::string before;
    q.DescribeJoins(before);
    EXPECT_EQ(before,
              "The driver table is the a table (a)\r\n\r\n"
              "The a table (a) is joined to the b table (b) with the INNER JOIN expression:\r\n\r\na.x = b.x\r\n\r\n"
              "The a table (a) is joined to the c table (c) with the INNER JOIN expression:\r\n\r\na.x = c.x");
    q.OptimizeJoinOrder();
    // c (2 rows) drives a (4 rows), which drives b; the conditions turned.
    EXPECT_EQ(Graph(q), "c,a,b | c>a INNER c.x = a.x | a>b INNER a.x = b.x");
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(q.SourceTable(i)->FJoinOrder, i + 1);
    const auto lines = PlanLines();
    EXPECT_TRUE(Has(lines, "Join Ordering")) << Joined(lines);
    EXPECT_TRUE(Has(lines, kAttempt));
    EXPECT_TRUE(Has(lines, "Optimized Join Ordering"));
    EXPECT_TRUE(Has(lines, "-----------------------"));
    EXPECT_FALSE(Has(lines, kOptimal));
    std::string after;
    q.DescribeJoins(after);
    EXPECT_EQ(after.rfind("The driver table is the c table (c)", 0), 0u);

    // Cartesian joins are described as such.
    TVORKELQueryManager& cross = PlanPrep("SELECT * FROM a, b");
    std::string text;
    cross.DescribeJoins(text);
    EXPECT_EQ(text,
              "The driver table is the a table (a)\r\n\r\n"
              "The a table (a) is joined to the b table (b) with a CARTESIAN JOIN");
}

TEST_F(JoinOrderTest, OrdersThatAreKeptAsDeclared) {
    Tables();
    struct Case {
        std::string Sql;
        std::string Graph;
        std::string Sentence;
        bool Attempt;  // the "Optimizer will attempt" lines
    };
    const std::vector<Case> cases{
        // NOJOINOPTIMIZE leaves a as the driver.
        {"SELECT * FROM a JOIN c ON a.x = c.x NOJOINOPTIMIZE", "a,c | a>c INNER a.x = c.x", kNotAttempted, false},
        // A left outer target never drives.
        {"SELECT * FROM a LEFT OUTER JOIN c ON a.x = c.x", "a,c | a>c LEFT a.x = c.x", kOptimal, true},
        // c would drive, but a has no index for c.x = a.y: the order is kept.
        {"SELECT * FROM a JOIN c ON a.y = c.x", "a,c | a>c INNER a.y = c.x", kOptimal, true},
        // The driver is already the smallest.
        {"SELECT * FROM d JOIN a ON d.x = a.x", "d,a | d>a INNER d.x = a.x", kOptimal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        TVORKELQueryManager& q = PlanPrep(c.Sql);
        q.OptimizeJoinOrder();
        EXPECT_EQ(Graph(q), c.Graph);
        const auto lines = PlanLines();
        EXPECT_TRUE(Has(lines, c.Sentence)) << Joined(lines);
        EXPECT_EQ(Has(lines, kAttempt), c.Attempt);
        EXPECT_FALSE(Has(lines, "Optimized Join Ordering"));
    }
}

TEST_F(JoinOrderTest, WherePassesPutConditionsOnTheCursors) {
    Tables();
    // Conditions over one table each; the optimisable one is a filter on b
    // before the joins.
    const std::string sql = "SELECT * FROM a JOIN b ON a.x = b.x WHERE b.x = 2 AND a.y > 15 AND b.z > 5";
    TVORKELQueryManager& q = PlanPrep(sql);
    q.AddWherePlanHeader(true);
    q.OptimizeWhere(true);
    vorkelen::TVORKELCursor& b = *q.SourceTable(1)->Cursor();
    EXPECT_EQ(b.GetFilterCount(), 1);
    EXPECT_TRUE(q.FWhereCostSet);
    EXPECT_GT(q.FTotalWhereCost, 0);
    auto lines = PlanLines();
    EXPECT_TRUE(Has(lines, "WHERE Clause Execution (Optimized Only)")) << Joined(lines);
    EXPECT_TRUE(Has(lines, "---------------------------------------"));
    EXPECT_TRUE(Has(lines, "Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause"));
    EXPECT_TRUE(Has(lines, "b.x = 2"));
    const std::string filterLine = "is OPTIMIZED, covers 1 rows or index keys, costs " +
                                   std::to_string(q.FTotalWhereCost) +
                                   " bytes, and will be applied to the b table (b) before any joins";
    EXPECT_TRUE(Has(lines, filterLine)) << Joined(lines);
    EXPECT_FALSE(Has(lines, "b.z > 5"));

    // Second pass: the un-optimised conditions cost more than the filters
    // so far and are evaluated per candidate row instead.
    q.FTotalWhereCost = 0;
    q.AddWherePlanHeader(false);
    q.OptimizeWhere(false);
    EXPECT_EQ(b.GetFilterCount(), 1);
    EXPECT_EQ(q.SourceTable(0)->Cursor()->GetFilterCount(), 0);
    EXPECT_EQ(Text(q.FTempScanExpressionTokens), "a.y > 15 AND b.z > 5");
    lines = PlanLines();
    EXPECT_TRUE(Has(lines, "WHERE Clause Execution (Optimized and Un-Optimized)")) << Joined(lines);
    EXPECT_TRUE(Has(lines, "is UN-OPTIMIZED and will be applied to each candidate row in the b table (b) as the "
                           "result set is generated"));

    // When the filters so far cost more, it becomes a filter too.
    TVORKELQueryManager& cheap = PlanPrep(sql);
    cheap.OptimizeWhere(true);
    cheap.FTotalWhereCost = std::numeric_limits<int64_t>::max() / 2;
    cheap.OptimizeWhere(false);
    EXPECT_EQ(cheap.SourceTable(0)->Cursor()->GetFilterCount(), 1);
    EXPECT_EQ(cheap.SourceTable(1)->Cursor()->GetFilterCount(), 2);
    EXPECT_EQ(cheap.FTempScanExpressionTokens, nullptr);
    lines = PlanLines();
    EXPECT_TRUE(Has(lines, "b.z > 5")) << Joined(lines);
}

TEST_F(JoinOrderTest, OuterTargetsSingleTablesAndLiveResults) {
    Tables();
    // A condition on a left outer target is a temporary scan condition.
    TVORKELQueryManager& outer = PlanPrep("SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x WHERE b.x = 2");
    outer.OptimizeWhere(true);
    EXPECT_EQ(outer.SourceTable(1)->Cursor()->GetFilterCount(), 0);
    EXPECT_EQ(Text(outer.FTempScanExpressionTokens), "b.x = 2");
    auto lines = PlanLines();
    EXPECT_TRUE(Has(lines, "will be applied to each candidate row in the result set as the result set is generated "
                           "due to the b table (b) being the target of an OUTER join"))
        << Joined(lines);

    // Without joins: an optimisable condition is a filter in the first
    // pass, any other a temporary scan condition in the second.
    TVORKELQueryManager& indexed = PlanPrep("SELECT * FROM a WHERE x = 2 OR x = 3");
    indexed.OptimizeWhere(true);
    indexed.OptimizeWhere(false);
    EXPECT_EQ(indexed.SourceTable(0)->Cursor()->GetFilterCount(), 1);
    EXPECT_EQ(indexed.SourceTable(0)->Cursor()->GetRecordCount(), 2);
    TVORKELQueryManager& single = PlanPrep("SELECT * FROM a WHERE y > 15 NOWHEREJOINS");
    single.AddWherePlanHeader(true);
    single.OptimizeWhere(true);
    vorkelen::TVORKELCursor& a = *single.SourceTable(0)->Cursor();
    EXPECT_EQ(a.GetFilterCount(), 0);
    single.OptimizeWhere(false);
    EXPECT_EQ(a.GetFilterCount(), 0);
    EXPECT_EQ(Text(single.FTempScanExpressionTokens), "y > 15");
    lines = PlanLines();
    EXPECT_FALSE(Has(lines, "Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause"));
    EXPECT_TRUE(Has(lines, "is UN-OPTIMIZED and will be applied to each candidate row in the a table (a) as the "
                           "result set is generated"))
        << Joined(lines);

    // A live result filters its cursor with every condition.
    TVORKELQueryManager& live = PlanPrep("SELECT * FROM a WHERE NOT (y > 15)", true);
    ASSERT_TRUE(live.IsLiveResult());
    live.AddWherePlanHeader(false);
    live.OptimizeWhere(false);
    EXPECT_EQ(live.SourceTable(0)->Cursor()->GetFilterCount(), 1);
    EXPECT_EQ(live.FTempScanExpressionTokens, nullptr);
    EXPECT_EQ(live.SourceTable(0)->Cursor()->GetRecordCount(), 1);
    lines = PlanLines();
    EXPECT_TRUE(Has(lines, "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized "
                           "due to the need for an additional record scan to remove deleted records"))
        << Joined(lines);
}

}  // namespace
}  // namespace preparetest
