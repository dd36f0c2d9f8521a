// Join conditions: reduction into WHERE, join and join scan parts; the
// target's filter with its linked constants and plan lines.
#include <gtest/gtest.h>

#include "engine/cursor/filters/filter.h"
#include "engine/expr/tree/expr_text.h"
#include "tests/engine/sql/sources/source_test_support.h"

namespace sourcetest {
namespace {

// Follows a join condition from the SQL text to the filter on the joined table's cursor.
// ReduceJoins divides the condition between WHERE, the join itself and the target's join scan
// tokens. BuildAllJoinFilters turns the join's part into a filter on the target, whose constant is
// evaluated again for each driver row as rows are read. The tests stop after one of these steps
// and compare expression trees through Text, which gives "(none)" for a null tree, or compare
// joined rows as ReadRows prints them.
std::string Text(const TVORKELExprToken* Token) {
    if (Token == nullptr) return "(none)";
    std::string text;
    vorkellb::ExpressionToText(Token, text);
    return text;
}

class JoinFiltersTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        IntTable("A", {"X"});
        IntTable("B", {"X", "Y"}, {"X"});
        Rows("A", {{1}, {2}, {3}});
        Rows("B", {{1, 10}, {1, 11}, {3, 30}});
    }
    TVORKELJoin& OnlyJoin() { return *query_->MasterSourceTable()->Join(0); }
    // Source tables are numbered in FROM order from 0, so 1 is B, the table joined to A.
    TVORKELSourceTable& Target() { return *query_->SourceTable(1); }
};

TEST_F(JoinFiltersTest, InnerJoinMovesSingleTablePartToWhere) {
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X AND B.Y = 11");
    query_->MasterSourceTable()->ReduceJoins();
    EXPECT_EQ(Text(OnlyJoin().GetJoinTokens()), "A.X = B.X");
    // B.Y = 11 concerns one table only. In an inner join it gives the same rows from WHERE as from
    // the join, so it can move.
    EXPECT_EQ(Text(query_->FWhereExpressionTokens), "B.Y = 11");
    EXPECT_EQ(Target().FJoinScanTokens, nullptr);
}

TEST_F(JoinFiltersTest, LeftOuterJoinKeepsSingleTablePart) {
    Prepare("SELECT * FROM A LEFT OUTER JOIN B ON A.X = B.X AND B.Y = 11");
    query_->MasterSourceTable()->ReduceJoins();
    // Here the move would change the result: WHERE would drop the driver rows 2 and 3, which an
    // outer join must return with NULLs.
    EXPECT_EQ(Text(OnlyJoin().GetJoinTokens()), "A.X = B.X AND B.Y = 11");
    EXPECT_EQ(query_->FWhereExpressionTokens, nullptr);
    EXPECT_EQ(ReadRows(), "1|1|11,2|-|-,3|-|-");
}

TEST_F(JoinFiltersTest, UnindexedLeftOuterConditionBecomesJoinScanCondition) {
    statement_.reset();
    Prepare("SELECT * FROM A LEFT OUTER JOIN B ON B.Y = 10");
    // Switched on before the join steps, because they are what writes the plan lines checked at
    // the end.
    statement_->GeneratePlan = true;
    query_->MasterSourceTable()->ReduceJoins();
    // The whole condition leaves the join, yet the join must stay left outer, so its type is
    // checked on the next line.
    EXPECT_EQ(OnlyJoin().GetJoinTokens(), nullptr);
    EXPECT_EQ(OnlyJoin().FJoinType, jtLeftOuter);
    EXPECT_EQ(Text(Target().FJoinScanTokens), "B.Y = 10");
    // The condition does not mention A, so the one row of B with Y = 10 is paired with each of the
    // three driver rows.
    EXPECT_EQ(ReadRows(), "1|1|10,2|1|10,3|1|10");
    EXPECT_TRUE(plan_.Has("B.Y = 10"));
    EXPECT_TRUE(plan_.Has("is UN-OPTIMIZED"));
}

TEST_F(JoinFiltersTest, OrOverTwoTablesBecomesJoinScanCondition) {
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X OR B.Y = 30");
    query_->MasterSourceTable()->ReduceJoins();
    EXPECT_EQ(OnlyJoin().GetJoinTokens(), nullptr);
    EXPECT_EQ(Text(Target().FJoinScanTokens), "A.X = B.X OR B.Y = 30");
    // An OR cannot be split between the tables. Driver row 1 matches two rows on X and one on Y,
    // row 2 matches only on Y, and row 3 matches B's row 3, 30 on both sides but gets it once.
    EXPECT_EQ(ReadRows(), "1|1|10,1|1|11,1|3|30,2|3|30,3|3|30");
}

TEST_F(JoinFiltersTest, IndexedJoinColumnGivesOptimizedFilterResetPerRow) {
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X");
    statement_->GeneratePlan = true;
    query_->BuildAllJoinFilters();
    const int32_t handle = OnlyJoin().JoinFilterHandle();
    ASSERT_NE(handle, 0);
    vorkelen::TVORKELFilter* filter = Target().Cursor()->FindFilter(handle);
    // B has an index on X, which covers the whole condition, hence the full level.
    EXPECT_EQ(filter->GetOptimizeLevel(), vorkellb::olFull);
    bool optimized = false;
    for (const std::string& line : plan_.Lines()) {
        if (line == "is OPTIMIZED" || line == "has been rewritten and is OPTIMIZED") optimized = true;
    }
    EXPECT_TRUE(optimized);
    EXPECT_TRUE(plan_.Has("The expression:"));
    EXPECT_TRUE(plan_.Has("A.X = B.X"));

    // The target side stands on the left, the driver's value is a linked constant.
    TVORKELExprToken* tree = filter->GetFilterTokens();
    ASSERT_NE(tree, nullptr);
    TVORKELExprToken* constant = tree->RightExpToken;
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->TokenType, vorkellb::etCONST);
    ASSERT_NE(constant->ParamExpToken, nullptr);

    // Each driver row only re-evaluates the constant: same filter, same tree.
    ASSERT_TRUE(query_->FirstJoinedRow());
    int32_t value = 0;
    // Value() gives raw bytes, so the number is copied out. After the first joined row it is the
    // driver's 1.
    std::memcpy(&value, constant->Value(), sizeof(value));
    EXPECT_EQ(value, 1);
    // The first step gives the second match of driver row 1, where B.Y is 11, so the constant does
    // not have to change yet.
    EXPECT_TRUE(query_->NextJoinedRow());
    EXPECT_TRUE(query_->NextJoinedRow());  // A.X = 2 has no match: on to 3
    EXPECT_EQ(RowText(), "3|3|30");
    // The same filter and tree objects, and still one filter on the cursor, show that moving to
    // another driver row did not build them anew.
    EXPECT_EQ(Target().Cursor()->FindFilter(handle), filter);
    EXPECT_EQ(filter->GetFilterTokens(), tree);
    EXPECT_EQ(Target().Cursor()->GetFilterCount(), 1);
    std::memcpy(&value, constant->Value(), sizeof(value));
    EXPECT_EQ(value, 3);
}

TEST_F(JoinFiltersTest, ResetJoinFiltersDropsTheFilter) {
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X");
    query_->BuildAllJoinFilters();
    EXPECT_EQ(Target().Cursor()->GetFilterCount(), 1);
    query_->ResetAllJoinFilters();
    EXPECT_EQ(Target().Cursor()->GetFilterCount(), 0);
    // The handle has to go back to 0 with the filter, or the join would point to one that no
    // longer exists.
    EXPECT_EQ(OnlyJoin().JoinFilterHandle(), 0);
}

TEST_F(JoinFiltersTest, FilterShapesForEitherSideAndExtendedOperators) {
    // The target written on the left, or a comparison of the source alone.
    const struct {
        // In the expected text a comma parts the rows and a bar the columns, with the columns of A
        // first.
        std::string Sql, Rows;
    } cases[] = {
        {"SELECT * FROM A INNER JOIN B ON B.X = A.X", "1|1|10,1|1|11,3|3|30"},
        {"SELECT * FROM A INNER JOIN B ON B.X > A.X", "1|3|30,2|3|30"},
        {"SELECT * FROM A INNER JOIN B ON A.X = B.X AND A.X IN (1, 2)", "1|1|10,1|1|11"},
        {"SELECT * FROM A INNER JOIN B ON A.X BETWEEN 2 AND 3 AND B.Y = 30", "2|3|30,3|3|30"},
        {"SELECT * FROM A INNER JOIN B ON NOT (A.X = B.X) AND B.Y < 11", "2|1|10,3|1|10"},
    };
    for (const auto& c : cases) {
        Prepare(c.Sql);
        // In the last case, for example, B.Y < 11 leaves only B's row 1, 10, and NOT (A.X = B.X)
        // then pairs it with the driver rows 2 and 3.
        EXPECT_EQ(ReadRows(), c.Rows) << c.Sql;
    }
}

TEST_F(JoinFiltersTest, NotInTheConditionAddsItsPlanNote) {
    Prepare("SELECT * FROM A INNER JOIN B ON NOT (A.X <> B.X)");
    statement_->GeneratePlan = true;
    query_->BuildAllJoinFilters();
    ASSERT_GE(plan_.Lines().size(), 2u);
    // The note wraps at the last break point before column 80.
    EXPECT_EQ(plan_.Lines()[0],
              "NOTE: Using a NOT operator will force an optimized condition to be partially-\r\n"
              "optimized due to the need for an additional record scan to remove deleted \r\n"
              "records");
    // The note comes once, ahead of the usual lines, and an empty line parts it from them.
    EXPECT_EQ(plan_.Lines()[1], "");
    EXPECT_EQ(plan_.Lines()[2], "The expression:");
}

TEST_F(JoinFiltersTest, JoinOrderAndDependencies) {
    IntTable("C", {"X"});
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X INNER JOIN C ON B.X = C.X", false);
    TVORKELSourceTable* a = query_->SourceTable(0);
    TVORKELSourceTable* b = query_->SourceTable(1);
    TVORKELSourceTable* c = query_->SourceTable(2);
    auto take = [&](int32_t Index) {
        auto* expression = static_cast<TVORKELJoinExpression*>(query_->JoinExpressions().GetObjectAt(Index));
        TVORKELExprToken* tokens = expression->JoinTokens;
        // Clears the pointer so that the tree has one holder: it leaves the parsed join expression
        // here and goes to AddJoin, once its columns are verified.
        expression->JoinTokens = nullptr;
        query_->VerifyJoinExpression(tokens, false, false);
        return tokens;
    };
    a->AddJoin(jtInner, take(0), b);
    b->AddJoin(jtInner, take(1), c);
    a->FJoinOrder = 1;
    // The numbering runs down the chain of joins from the table it starts at: A has 1, so B gets 2
    // and C gets 3.
    a->BumpJoinOrders();
    EXPECT_EQ(b->FJoinOrder, 2);
    EXPECT_EQ(c->FJoinOrder, 3);
    EXPECT_TRUE(a->Join(0)->DependsUpon(a));
    EXPECT_TRUE(a->Join(0)->DependsUpon(c));  // through the join of its target
    // Dependence runs from driver to target only: the join from B to C does not involve A.
    EXPECT_FALSE(b->Join(0)->DependsUpon(a));
    // Counted from A, its own join has position 0 and the one reached through B has 1.
    EXPECT_EQ(a->GetJoinPosition(b->Join(0)), 1);
    EXPECT_EQ(a->GetJoin(jtInner, b), a->Join(0));
    // The type has to match as well as the target, so the existing inner join is not found as an
    // outer one.
    EXPECT_EQ(a->GetJoin(jtLeftOuter, b), nullptr);
    b->Join(0)->FlipJoinTokens();
    std::string text;
    vorkellb::ExpressionToText(b->Join(0)->GetJoinTokens(), text);
    // Flipping swaps the two sides, so B.X = C.X now has the target C on the left.
    EXPECT_EQ(text, "C.X = B.X");
}

}  // namespace
}  // namespace sourcetest
