// Joined reading: inner, left outer and cartesian joins as a nested loop
// from the driver, two joins from one table, empty tables, and AddJoin's
// merging into an existing join.
#include <gtest/gtest.h>

#include "tests/engine/sql/sources/source_test_support.h"

namespace sourcetest {
namespace {

// Compares joined rows, printed by ReadRows, with lists that can be worked out from the small
// tables of SetUp. B has two rows for 1, none for 2 and one for 3; C has two for 1, one for 2 and
// none for 3; E stays empty. Together they give several matches, one match and no match for a
// driver row. Tests that pass false to Prepare add their joins themselves through AddJoin, and the
// others leave that to Prepare.
class JoinsTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        IntTable("A", {"X"});
        IntTable("B", {"X", "Y"}, {"X"});
        IntTable("C", {"X", "Z"});
        IntTable("E", {"X"});
        Rows("A", {{1}, {2}, {3}});
        Rows("B", {{1, 10}, {1, 11}, {3, 30}});
        Rows("C", {{1, 100}, {1, 101}, {2, 200}});
    }
};

TEST_F(JoinsTest, InnerJoinGivesOnlyMatchingRows) {
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X");
    EXPECT_EQ(ReadRows(), "1|1|10,1|1|11,3|3|30");
}

TEST_F(JoinsTest, LeftOuterJoinGivesOneNullRowWithoutMatch) {
    Prepare("SELECT * FROM A LEFT OUTER JOIN B ON A.X = B.X");
    EXPECT_EQ(ReadRows(), "1|1|10,1|1|11,2|-|-,3|3|30");
}

TEST_F(JoinsTest, BackwardReadingMirrorsForwardReading) {
    Prepare("SELECT * FROM A LEFT OUTER JOIN B ON A.X = B.X");
    // The inner loop runs backward as well: for driver row 1, the match 11 comes before 10.
    EXPECT_EQ(ReadRows(true), "3|3|30,2|-|-,1|1|11,1|1|10");
}

TEST_F(JoinsTest, TwoJoinsFromOneTableGiveEveryCombinationLastFastest) {
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X INNER JOIN C ON A.X = C.X");
    // Driver row 1 has two matches in B and two in C, which makes four rows. Row 2 has no match in
    // B and row 3 none in C, so both drop out.
    EXPECT_EQ(ReadRows(), "1|1|10|1|100,1|1|10|1|101,1|1|11|1|100,1|1|11|1|101");
    Prepare("SELECT * FROM A LEFT OUTER JOIN B ON A.X = B.X LEFT OUTER JOIN C ON A.X = C.X");
    // Each outer join fills in NULLs on its own: row 2 lacks B but keeps its match in C, and row 3
    // the other way round.
    EXPECT_EQ(ReadRows(),
              "1|1|10|1|100,1|1|10|1|101,1|1|11|1|100,1|1|11|1|101,2|-|-|2|200,3|3|30|-|-");
}

TEST_F(JoinsTest, EmptyDriverHasNoRows) {
    Prepare("SELECT * FROM E INNER JOIN B ON E.X = B.X");
    EXPECT_FALSE(query_->FirstJoinedRow());
    Prepare("SELECT * FROM E LEFT OUTER JOIN B ON E.X = B.X");
    // An outer join pads rows of the driver, so with no driver row there is nothing to pad.
    EXPECT_EQ(ReadRows(), "");
}

TEST_F(JoinsTest, SourceRowWhoseTargetsAreEmpty) {
    // Inner: the driver moves on; left outer: one row of NULLs per driver row.
    Prepare("SELECT * FROM A INNER JOIN E ON A.X = E.X");
    EXPECT_EQ(ReadRows(), "");
    Prepare("SELECT * FROM A LEFT OUTER JOIN E ON A.X = E.X");
    EXPECT_EQ(ReadRows(), "1|-,2|-,3|-");
}

TEST_F(JoinsTest, CartesianJoinGivesEveryPair) {
    Prepare("SELECT * FROM A, C", false);
    // The type jtNone with no condition is a cartesian join; three rows of A times three of C give
    // the nine below.
    query_->MasterSourceTable()->AddJoin(jtNone, nullptr, query_->SourceTable(1));
    EXPECT_EQ(ReadRows(),
              "1|1|100,1|1|101,1|2|200,2|1|100,2|1|101,2|2|200,3|1|100,3|1|101,3|2|200");
}

TEST_F(JoinsTest, AddJoinMergesIntoCartesianAndAndsSameType) {
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X", false);
    TVORKELSourceTable* a = query_->MasterSourceTable();
    TVORKELSourceTable* b = query_->SourceTable(1);
    auto* expression = static_cast<TVORKELJoinExpression*>(query_->JoinExpressions().GetObjectAt(0));
    TVORKELExprToken* condition = expression->JoinTokens;
    // Takes the condition out of the parsed expression, so that only the join holds it after
    // AddJoin.
    expression->JoinTokens = nullptr;
    query_->VerifyJoinExpression(condition, false, false);
    a->AddJoin(jtNone, nullptr, b);
    ASSERT_EQ(a->Joins().GetCount(), 1);
    // The join to B already exists without a condition. It must take over the type and the
    // condition, since a second join to the same table would pair its rows twice.
    a->AddJoin(jtInner, condition, b);
    ASSERT_EQ(a->Joins().GetCount(), 1);
    EXPECT_EQ(a->Join(0)->FJoinType, jtInner);
    EXPECT_TRUE(a->IsJoinedTo(jtInner, b));
    EXPECT_FALSE(a->IsJoinedTo(jtLeftOuter, b));
    EXPECT_EQ(ReadRows(), "1|1|10,1|1|11,3|3|30");

    // A second condition of the same type is ANDed: B.Y = 11 leaves one row.
    statement_->Parser().SetExpression("B.Y = 11", 1, 1);
    statement_->Parser().NextToken();
    // The option is needed because the condition names its column with a table, as B.Y.
    vorkellb::TVORKELExprTree second = statement_->Parser().ParseFilterExpression(vorkellb::TVORKELParseOptions{vorkellb::pmAllowTableQualifier});
    query_->VerifyJoinExpression(second.get(), false, false);
    // Reading the rows above used filters made from the first condition alone. They are dropped so
    // that the next read builds them from the combined one.
    a->ResetJoinFilters();
    a->AddJoin(jtInner, second.release(), b);
    ASSERT_EQ(a->Joins().GetCount(), 1);
    // The old and the new condition become the two sides of one AND. Of the three rows read
    // before, only 1|1|11 has B.Y = 11.
    EXPECT_EQ(a->Join(0)->GetJoinTokens()->TokenOperator, vorkellb::eoAND);
    EXPECT_EQ(ReadRows(), "1|1|11");
}

TEST_F(JoinsTest, FalseScanConditionWithoutColumnsReadsNoRow) {
    Prepare("SELECT * FROM A INNER JOIN B ON A.X = B.X");
    statement_->Parser().SetExpression("1 = 2", 1, 1);
    statement_->Parser().NextToken();
    vorkellb::TVORKELExprTree scan = statement_->Parser().ParseFilterExpression({});
    statement_->Verifier().VerifyExpression(scan.get(), false, false, false);
    // A scan condition without columns holds or fails for the query as a whole, so 1 = 2 must stop
    // the reading even though A and B have matching rows.
    query_->FTempScanExpressionTokens = scan.release();
    query_->BuildAllJoinFilters();
    EXPECT_FALSE(query_->FirstJoinedRow());
    // The tree was released from its smart pointer above, so it is freed by hand. With the
    // condition gone, the same joins give a row again.
    vorkellb::FreeExpressionTree(query_->FTempScanExpressionTokens);
    EXPECT_TRUE(query_->FirstJoinedRow());
}

}  // namespace
}  // namespace sourcetest
