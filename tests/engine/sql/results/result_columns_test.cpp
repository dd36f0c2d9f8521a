// Result columns: names, expansion of *, types and the checks of the select
// list, ORDER BY, GROUP BY, DISTINCT and set operations, and the choice
// between a live and a canned result.
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/sql/sources/source_test_support.h"

namespace sourcetest {
namespace {

// Runs the analysis of a SELECT step by step against three small tables and inspects the columns
// it produces. Analyze prepares the statement, has the merged and then the top query work out
// their columns, and runs the clause checks and the search for an ORDER BY index. The outcome
// stays in query_, which Names and the tests read afterwards, so each new Prepare or Analyze
// changes what they see. Failure wraps Analyze and turns an exception into its message, for the
// tests of rejected statements.
class ResultColumnsTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        // A is indexed on X and B has no index; the live result test depends on that difference
        // when it orders by X.
        IntTable("A", {"X"}, {"X"});
        IntTable("B", {"X", "Y"});
        // V is built from field definitions because it needs a memo column, which the BLOB checks
        // use.
        table_manager_test::TTableSpec spec;
        spec.Fields = {cursor_test::Field("I", vorkelcn::dtInteger),
                       cursor_test::Field("M", vorkelcn::dtBlob, vorkelcn::stMemo)};
        table_test::LayOut(spec.Fields);
        S().Create("V", spec);
    }

    // Parses and analyses the select list with the checks its clauses call for.
    TVORKELQueryManager& Analyze(const std::string& Sql, bool WantLive = false) {
        Prepare(Sql, false);
        query_->WantLiveResult = WantLive;
        // Merged queries get their sources opened and their columns worked out first, so both
        // column lists exist once the top query has been analysed.
        for (int32_t m = 0; m < query_->MergeQueries().GetCount(); ++m) {
            auto* merge = static_cast<TVORKELQueryManager*>(query_->MergeQueries().GetObjectAt(m));
            merge->OpenSourceTables();
            merge->AnalyzeSelectList();
        }
        query_->AnalyzeSelectList();
        // The clause checks refer to result columns by name or number, so they come after
        // AnalyzeSelectList, and each runs only when its clause is present.
        if (query_->FOrderByFields.GetCount() != 0) query_->CheckOrderBy();
        if (query_->FGroupByFields.GetCount() != 0) query_->CheckGroupBy();
        if (query_->FDistinctResult) query_->CheckDistinct();
        // Called even without ORDER BY, and before a test asks CanProduceLiveResult.
        query_->FindOrderByIndex();
        return *query_;
    }
    // Joins the names of all result fields, hidden ones included, in column order.
    std::string Names() {
        std::string names;
        for (int32_t i = 0; i < query_->ResultFields().GetCount(); ++i) {
            if (!names.empty()) names += "|";
            names += query_->ResultField(i)->ResultName;
        }
        return names;
    }
    // The message of the failure of Analyze, empty when it succeeds.
    std::string Failure(const std::string& Sql) {
        // Only the exception is swallowed: query_ remains readable afterwards, which the
        // single-row check after a successful Failure call uses.
        try {
            Analyze(Sql);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

TEST_F(ResultColumnsTest, NamesFollowTheNamingRules) {
    const std::string seventy(70, 'n');
    // Exactly 60 characters, the longest name kept. Numbering the duplicate makes 62 with "_1",
    // and the expected 56 letters plus "bc_1" show that the cut is made at the front, so the
    // number survives.
    const std::string sixty = std::string(58, 'a') + "bc";
    const struct {
        std::string Sql, Names;
    } cases[] = {
        {"SELECT X, X, X FROM A", "X|X_1|X_2"},
        {"SELECT X AS RecordID FROM A", "RecordID_1"},
        {"SELECT X AS RecordHash, X AS RecordHash_1 FROM A", "RecordHash_2|RecordHash_1"},
        // A pseudo-column's name in other letters, numbered into a name that
        // a later column holds.
        {"SELECT X AS recordid, X AS RecordID_1, X FROM A", "recordid_2|RecordID_1|X"},
        {"SELECT X AS " + seventy + " FROM A", std::string(60, 'n')},
        {"SELECT X AS " + sixty + ", X AS " + sixty + " FROM A",
         sixty + "|" + std::string(56, 'a') + "bc_1"},
        {"SELECT COUNT(*), SUM(Y), AVG(Y) FROM B", "Count Of *|Sum Of Y|Average Of Y"},
        {"SELECT SUM(X * Y) FROM B", "Sum Of Expr"},
        {"SELECT X + 1 FROM B", "Expression"},
        {"SELECT MIN(X), MAX(X * 2), STDDEV(Y) FROM B", "Min Of X|Max Of Expr|StdDev Of Y"},
        {"SELECT * FROM B, A", "X|Y|X_1"},
        {"SELECT * FROM A, B", "X|X_1|Y"},
        {"SELECT A.*, B.Y FROM B, A", "X|Y"},
    };
    for (const auto& c : cases) {
        Analyze(c.Sql);
        EXPECT_EQ(Names(), c.Names) << c.Sql;
    }
    // Numbering against a name that only appears after a pass renamed it.
    EXPECT_EQ(Names(), "X|Y");
    // The third column cannot become Q_1, since the second already holds that name, so it gets
    // Q_2.
    Analyze("SELECT X AS Q, X AS Q_1, X AS Q FROM A");
    EXPECT_EQ(Names(), "Q|Q_1|Q_2");
}

TEST_F(ResultColumnsTest, StarExpandsInFromOrderWithSourcesAndNumbers) {
    Analyze("SELECT * FROM B, A");
    ASSERT_EQ(query_->ResultFields().GetCount(), 3);
    // FROM B, A expands to B.X, B.Y and A.X. ResultNum and FieldNum count from 1, so the entry at
    // index 2 has number 3, and Y is field 2 of B.
    EXPECT_EQ(query_->ResultField(0)->SourceTable, query_->SourceTable(0));
    EXPECT_EQ(query_->ResultField(2)->SourceTable, query_->SourceTable(1));
    EXPECT_EQ(query_->ResultField(2)->ResultNum, 3);
    EXPECT_EQ(query_->ResultField(1)->FieldNum, 2);
}

TEST_F(ResultColumnsTest, AggregatesSetTypesAndHiddenColumns) {
    Analyze("SELECT SUM(X) + AVG(Y) FROM B");
    // The expression reads two hidden aggregate columns after it.
    ASSERT_EQ(query_->ResultFields().GetCount(), 3);
    EXPECT_TRUE(query_->ResultField(1)->IsHidden);
    EXPECT_EQ(query_->ResultField(1)->CalculationType, rcSum);
    EXPECT_EQ(query_->ResultField(2)->CalculationType, rcAvg);
    EXPECT_TRUE(query_->IsSingleRowResult());
    const TVORKELExprToken* tree = query_->ResultField(0)->ExpressionTokens;
    // The aggregate calls in the tree have become field references. Their numbers count result
    // columns from 1: 2 is the hidden SUM at index 1, and 3 the hidden AVG at index 2.
    EXPECT_EQ(tree->LeftExpToken->TokenType, vorkellb::etFIELD);
    EXPECT_EQ(tree->LeftExpToken->FieldNumber, 2);
    EXPECT_EQ(tree->RightExpToken->FieldNumber, 3);
    Analyze("SELECT '' FROM A");
    EXPECT_EQ(query_->ResultField(0)->ResultDataSize, 513);
}

TEST_F(ResultColumnsTest, ChecksRaiseTheirMessages) {
    const struct {
        std::string Sql, Message;
    } cases[] = {
        {"SELECT X, COUNT(*) FROM A",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT NULL FROM A", "Invalid column expression"},
        {"SELECT X FROM A ORDER BY 2", "Expected column number"},
        {"SELECT X FROM A ORDER BY Q", "Expected column name"},
        {"SELECT X FROM A GROUP BY Q", "Expected column name"},
        {"SELECT M FROM V ORDER BY M", "Invalid ORDER BY BLOB column name"},
        {"SELECT M FROM V ORDER BY 1", "Invalid ORDER BY BLOB column number"},
        {"SELECT M, COUNT(*) FROM V GROUP BY M", "Invalid GROUP BY BLOB column name"},
        {"SELECT M, COUNT(*) FROM V GROUP BY 1", "Invalid GROUP BY BLOB column number"},
        {"SELECT DISTINCT M FROM V", "Invalid DISTINCT BLOB column"},
        {"SELECT X FROM A UNION SELECT X, Y FROM B",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match"},
        {"SELECT M FROM V UNION SELECT M FROM V",
         "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on queries "
         "containing BLOB columns"},
        {"SELECT Z.* FROM A", "Expected column name"},
    };
    for (const auto& c : cases) {
        const std::string message = Failure(c.Sql);
        // Searches for part of the text, since the message also carries the error number and
        // position. A statement that wrongly succeeds gives an empty message and fails here too.
        EXPECT_NE(message.find(c.Message), std::string::npos) << c.Sql << ": " << message;
        EXPECT_NE(message.find("11949"), std::string::npos) << c.Sql << ": " << message;
    }
    EXPECT_EQ(Failure("SELECT M FROM V UNION ALL SELECT M FROM V"), "");
    EXPECT_EQ(Failure("SELECT COUNT(*) FROM A"), "");
    EXPECT_TRUE(query_->IsSingleRowResult());
}

TEST_F(ResultColumnsTest, ChecksRaiseAtTheirPosition) {
    const std::string message = Failure("SELECT X,\n  COUNT(*) FROM A");
    EXPECT_NE(message.find("line 2"), std::string::npos) << message;
    Prepare("SELECT X, X FROM A", false);
    // Set by hand between preparing and analysing, which is why this test does not go through
    // Analyze.
    query_->SubSelectType = TVORKELSubSelectType::stSubSelect;
    try {
        query_->AnalyzeSelectList();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("The number of columns in an IN sub-query cannot be more than 1"),
                  std::string::npos);
        // Positions count from 1: in "SELECT X, X" the second X, the one too many, is character
        // 11.
        EXPECT_NE(std::string(e.what()).find("column 11"), std::string::npos) << e.what();
    }
}

TEST_F(ResultColumnsTest, ColumnAndGroupByLimits) {
    std::string sql = "SELECT X";
    // With the leading X this makes 1025 columns, one over the limit. The aliases differ, so no
    // renaming is involved.
    for (int i = 0; i < 1024; ++i) sql += ", X AS c" + std::to_string(i);
    EXPECT_NE(Failure(sql + " FROM A").find("Maximum number of columns (1024) exceeded"), std::string::npos);
    std::string group = "SELECT X, COUNT(*) FROM A GROUP BY X";
    // Adds 127 to the first X for exactly 128 entries, which pass; one more fails. Repeats of the
    // same column each count.
    for (int i = 1; i < 128; ++i) group += ", X";
    EXPECT_EQ(Failure(group), "");
    EXPECT_NE(Failure(group + ", X").find("Maximum number of GROUP BY columns (128) exceeded"), std::string::npos);
}

TEST_F(ResultColumnsTest, LiveResultOnlyWhenNothingForcesCanned) {
    EXPECT_TRUE(Analyze("SELECT X FROM A", true).CanProduceLiveResult());
    EXPECT_TRUE(Analyze("SELECT X FROM A ORDER BY X", true).CanProduceLiveResult());
    // Each statement has something that rules out a live result, such as INTO, a join, an
    // aggregate, TOP, a sub-query or a second source. Ordering by X fails on B, which has no
    // index, and on A when descending.
    const char* canned[] = {
        "SELECT X INTO R FROM A",
        "SELECT DISTINCT X FROM A",
        "SELECT A.X FROM A INNER JOIN B ON A.X = B.X",
        "SELECT X, COUNT(*) FROM B GROUP BY X",
        "SELECT COUNT(*) FROM A",
        "SELECT X FROM B ORDER BY X",
        "SELECT X FROM A ORDER BY X DESC",
        "SELECT X FROM A TOP 2",
        "SELECT X FROM A UNION ALL SELECT X FROM B",
        "SELECT X FROM A WHERE X IN (SELECT X FROM B)",
        "SELECT X, M FROM A, V",
    };
    for (const char* sql : canned) EXPECT_FALSE(Analyze(sql, true).CanProduceLiveResult()) << sql;
    // Even the simplest SELECT is canned unless a live result was asked for.
    EXPECT_FALSE(Analyze("SELECT X FROM A", false).CanProduceLiveResult());
}

}  // namespace
}  // namespace sourcetest
