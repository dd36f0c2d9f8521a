// The live field mapping on the driver's cursor, simple functions answered
// from an index, and expressions evaluated on result records.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/sql/sources/source_test_support.h"

namespace sourcetest {
namespace {

// Checks how a query presents its result columns and how single result records are handled. The
// tests start from Analyze, which prepares the statement and analyses its select list, since the
// later steps read what that leaves in query_. Tests that need a real result table then call
// PrepareResultTable and CreateResultTable, in that order, and write through FResultCursor with
// one reused buffer of GetRecordSize() bytes. A has an index on X while B has none, and that
// difference decides which simple functions qualify.
class ResultRowsTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        S().Session().SetPrivateDirectory(Dir());
        IntTable("A", {"X"}, {"X"});
        IntTable("B", {"X", "Y"});
        Rows("A", {{4}, {2}});
    }
    // Returns the query so that a test can chain a check onto the call. The object stays owned by
    // query_, which later lines of the same test use directly.
    TVORKELQueryManager& Analyze(const std::string& Sql) {
        Prepare(Sql, false);
        query_->AnalyzeSelectList();
        return *query_;
    }
};

TEST_F(ResultRowsTest, LiveFieldMappingPresentsTheSelectListOnTheDriver) {
    Analyze("SELECT X AS Q, X * 10 FROM A");
    query_->SetupLiveFieldMapping();
    vorkelen::TVORKELCursor& driver = *query_->MasterSourceTable()->Cursor();
    // A stores one column, yet the cursor reports two fields: after the mapping its field list is
    // the select list.
    ASSERT_EQ(driver.GetFieldCount(), 2);
    const vorkelcn::TVORKELFieldDefinition& plain = *driver.GetFieldDefinitionByPos(1);
    EXPECT_EQ(plain.FieldName, "Q");
    EXPECT_EQ(plain.FieldOrigin, "A.X");
    EXPECT_EQ(plain.OriginFieldNum, 1);
    EXPECT_FALSE(plain.ExpressionField);
    const vorkelcn::TVORKELFieldDefinition& computed = *driver.GetFieldDefinitionByPos(2);
    // A computed column without an AS name gets this fixed one, and its origin stays empty because
    // no single stored column stands behind it.
    EXPECT_EQ(computed.FieldName, "Expression");
    EXPECT_TRUE(computed.ExpressionField);
    EXPECT_TRUE(computed.FieldOrigin.empty());
}

TEST_F(ResultRowsTest, SimpleFunctionsNeedCountOrAnIndexOnTheColumn) {
    EXPECT_TRUE(Analyze("SELECT MIN(X) FROM A").IsSimpleFunctionResult());
    // Position 0 is the primary index, so 1 is the index that SetUp put on A.X.
    EXPECT_EQ(query_->FSimpleFunctionIndexPos, 1);
    EXPECT_TRUE(Analyze("SELECT COUNT(*) FROM B").IsSimpleFunctionResult());
    // Y has no index, so the highest value could not be read from one end of it.
    EXPECT_FALSE(Analyze("SELECT MAX(Y) FROM B").IsSimpleFunctionResult());
    // The index on A holds X itself, not X * 2, so it does not serve a computed argument.
    EXPECT_FALSE(Analyze("SELECT MAX(X * 2) FROM A").IsSimpleFunctionResult());
    // Two functions in one select list do not count as simple, even though both use the same
    // indexed column.
    EXPECT_FALSE(Analyze("SELECT MIN(X), MAX(X) FROM A").IsSimpleFunctionResult());
}

TEST_F(ResultRowsTest, ResultColumnsFoundByNameAndByExpression) {
    Analyze("SELECT X AS Q, X * 10, COUNT(*) FROM A GROUP BY X");
    uint16_t number = 0;
    EXPECT_TRUE(query_->FindResultField(false, "Q", number, ""));
    EXPECT_EQ(number, 1);
    // The column is named Q in the result, so X is found through its origin A.X, and the lower
    // case x shows that case is ignored.
    EXPECT_TRUE(query_->FindResultField(false, "x", number, "A"));
    EXPECT_EQ(number, 1);
    // A count comes from no table, so the qualifier A rules it out; the same name without a
    // qualifier is found as column 3.
    EXPECT_FALSE(query_->FindResultField(false, "Count Of *", number, "A"));
    EXPECT_TRUE(query_->FindResultField(false, "Count Of *", number, ""));
    EXPECT_EQ(number, 3);
    // ResultField counts from 0 while the numbers above count from 1: ResultField(1) is the second
    // column, X * 10.
    EXPECT_EQ(query_->FindResultFieldByExpression(query_->ResultField(1)->ExpressionTokens), query_->ResultField(1));
}

TEST_F(ResultRowsTest, HavingIsEvaluatedOnResultRecords) {
    Analyze("SELECT X FROM A");
    query_->PrepareResultTable();
    query_->CreateResultTable();
    auto& result = *static_cast<vorkelen::TVORKELCursor*>(query_->FResultCursor);
    statement_->Parser().SetExpression("X > 3", 1, 1);
    statement_->Parser().NextToken();
    vorkellb::TVORKELExprTree having = statement_->Parser().ParseFilterExpression({});
    // Stands in for the query's own name lookup: a column in the expression is bound to field 1 of
    // the result record, a four-byte integer, so that the evaluation reads X from the buffer.
    statement_->Verifier().OnVerifyField = {[](TVORKELExprToken& Token) {
                                                Token.FieldNumber = 1;
                                                Token.DataType = vorkelcn::dtInteger;
                                                Token.ChangeDataSize(4);
                                                return true;
                                            },
                                            query_.get()};
    statement_->Verifier().VerifyExpression(having.get(), false, false, false);
    // The smart pointer gives up the tree only after the verifier is done with it; from here the
    // query holds it.
    query_->FHavingExpressionTokens = having.release();
    std::vector<uint8_t> buffer(result.GetRecordSize());
    for (const int32_t x : {4, 2}) {
        // The buffer is shared by both rounds, so each starts from a fresh record before the field
        // is put.
        result.InitRecord(buffer.data());
        result.PutField(1, buffer.data(), &x, false, false);
        // The record is never appended: the condition is evaluated straight from the buffer, true
        // for 4 and false for 2.
        EXPECT_EQ(query_->EvaluateHaving(buffer.data()), x > 3) << x;
    }
}

}  // namespace
}  // namespace sourcetest

namespace sourcetest {
namespace {

TEST_F(ResultRowsTest, CannedResultTakesAppendedRows) {
    Analyze("SELECT X FROM A");
    query_->PrepareResultTable();
    query_->CreateResultTable();
    auto& result = *static_cast<vorkelen::TVORKELCursor*>(query_->FResultCursor);
    std::vector<uint8_t> buffer(result.GetRecordSize());
    for (const int32_t x : {7, 5, 6}) {
        result.InitRecord(buffer.data());
        result.PutField(1, buffer.data(), &x, false, false);
        result.AppendRecord(buffer.data(), true, true, false, false, false);
    }
    EXPECT_EQ(result.GetRecordCount(), 3);
    int32_t read = 0;
    // Goes back before the first row after the appends. The loop then counts the rows that can
    // really be fetched, which checks the data apart from the stored record count.
    result.SetToBegin();
    while (result.GetNextRecord(buffer.data()) == 0) ++read;
    EXPECT_EQ(read, 3);
}

}  // namespace
}  // namespace sourcetest
