// Preparation of SELECT, INSERT, UPDATE and DELETE: columns bound to their
// tables (qualified, unqualified, of IN sub-selects), live and canned
// results, the update columns and values, HAVING, and every preparation
// error with its position, raised before any file changes.
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/cursor/core/cursor.h"
#include "tests/engine/sql/prepare/prepare_test_support.h"
#include "tests/tools/probe_runner.h"

namespace preparetest {
namespace {

class BindingTest : public PrepareTest {};

// The source table each result column is bound to.
std::string ColumnTables(TVORKELQueryManager& Query) {
    std::string text;
    for (int32_t i = 0; i < Query.ResultFields().GetCount(); ++i) {
        const TVORKELResultField* column = Query.ResultField(i);
        if (!text.empty()) text += ",";
        text += column->SourceTable != nullptr ? column->SourceTable->AliasName() : std::string("-");
        text += "." + std::to_string(column->FieldNum);
    }
    return text;
}

// The first IN sub-select node of a tree.
const TVORKELExprToken* FindSubIn(const TVORKELExprToken* Token) {
    if (Token == nullptr) return nullptr;
    if (Token->TokenOperator == vorkellb::eoSUBIN || Token->TokenOperator == vorkellb::eoNOTSUBIN) return Token;
    if (const TVORKELExprToken* found = FindSubIn(Token->LeftExpToken)) return found;
    if (const TVORKELExprToken* found = FindSubIn(Token->RightExpToken)) return found;
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        if (const TVORKELExprToken* found = FindSubIn(argument)) return found;
    }
    return nullptr;
}

TEST_F(BindingTest, ColumnsBindToTheirTablesAndUnqualifiedOnesToTheEarliest) {
    Tables();
    // x is in both tables: unqualified it binds to a, the earlier one.
    TVORKELQueryManager& q = Prep("SELECT a.x, y, z, x, b.x FROM a, b");
    EXPECT_EQ(ColumnTables(q), "a.1,a.2,b.2,a.1,b.1");
    EXPECT_FALSE(q.IsLiveResult());

    TVORKELQueryManager& swapped = Prep("SELECT x FROM b, a");
    EXPECT_EQ(ColumnTables(swapped), "b.1");

    // An unknown column is the checker's expected-token error at the token.
    struct Case {
        std::string Sql;
        int32_t Column;
    };
    for (const Case& c : std::vector<Case>{{"SELECT q FROM a", 8},
                                           {"SELECT x FROM a WHERE a.z = 1", 23},
                                           {"SELECT b.y FROM a, b", 8},
                                           {"UPDATE a SET y = nope", 18}}) {
        SCOPED_TRACE(c.Sql);
        auto error = PrepError(c.Sql);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE);
        EXPECT_NE(error->Message.find("column name"), std::string::npos) << error->Message;
        EXPECT_EQ(error->Line, 1);
        EXPECT_EQ(error->Column, c.Column);
    }
}

TEST_F(BindingTest, ColumnsOfLiveAndCannedInSubSelects) {
    Tables();
    // A live sub-select: its column is bound among the sub-select's tables.
    TVORKELQueryManager& live = Prep("SELECT y FROM a WHERE x IN (SELECT x FROM b)");
    auto* subLive = static_cast<TVORKELQueryManager*>(live.SubQueries().GetObjectAt(0));
    EXPECT_TRUE(subLive->IsLiveResult());
    const TVORKELExprToken* in = FindSubIn(live.FScanExpressionTokens);
    ASSERT_NE(in, nullptr) << Graph(live);
    const TVORKELExprToken* column = in->GetArgumentToken(1);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->DataSource, subLive->SourceTable(0));
    EXPECT_EQ(column->FieldNumber, 1);
    EXPECT_EQ(column->FieldName, "x");
    // The live sub-select reads its table in physical order.
    EXPECT_EQ(subLive->SourceTable(0)->Cursor()->GetIndexPos(), 255);
    EXPECT_FALSE(subLive->SourceTable(0)->Cursor()->GetResultSet());

    // A canned one: the column is the sub-select's first result column.
    TVORKELQueryManager& canned = Prep("SELECT y FROM a WHERE x IN (SELECT DISTINCT z FROM b)");
    auto* subCanned = static_cast<TVORKELQueryManager*>(canned.SubQueries().GetObjectAt(0));
    EXPECT_FALSE(subCanned->IsLiveResult());
    in = FindSubIn(canned.FScanExpressionTokens);
    ASSERT_NE(in, nullptr) << Graph(canned);
    column = in->GetArgumentToken(1);
    EXPECT_EQ(column->DataSource, nullptr);
    EXPECT_EQ(column->FieldNumber, 1);
    EXPECT_EQ(column->FieldName, "z");
    EXPECT_EQ(column->DataType, vorkelcn::dtInteger);
}

TEST_F(BindingTest, LiveAndCannedResults) {
    Tables();
    // A live result is the driver's own cursor, marked as the result set.
    TVORKELQueryManager& live = Prep("SELECT x, y FROM a WHERE y > 15 ORDER BY x", true);
    ASSERT_TRUE(live.IsLiveResult());
    EXPECT_TRUE(live.InPlaceResult());
    vorkelen::TVORKELCursor* cursor = live.MasterSourceTable()->Cursor();
    EXPECT_EQ(live.FResultCursor, cursor);
    EXPECT_TRUE(cursor->GetResultSet());
    EXPECT_EQ(cursor->GetIndexPos(), live.FOrderByIndexPos);
    EXPECT_NE(live.FOrderByIndexPos, 0);
    EXPECT_EQ(Graph(live), "a | where y > 15");

    // DISTINCT with GROUP BY is dropped; a single-row aggregate is grouped.
    TVORKELQueryManager& grouped = Prep("SELECT DISTINCT x FROM a GROUP BY x");
    EXPECT_FALSE(grouped.FDistinctResult);
    TVORKELQueryManager& single = Prep("SELECT COUNT(*) FROM a HAVING COUNT(*) > 1");
    EXPECT_TRUE(single.FSingleRowResult);
    EXPECT_TRUE(single.GroupedResult());
    EXPECT_TRUE(single.FSimpleFunctionResult);
    // The HAVING aggregate became the result column it repeats.
    ASSERT_NE(single.FHavingExpressionTokens, nullptr);
    const TVORKELExprToken* count = single.FHavingExpressionTokens->LeftExpToken;
    EXPECT_EQ(count->TokenType, vorkellb::etFIELD);
    EXPECT_EQ(count->FieldNumber, 1);
    EXPECT_TRUE(count->ArgumentExpTokens.empty());
    TVORKELQueryManager& groupHaving = Prep("SELECT x, SUM(y) FROM a GROUP BY x HAVING SUM(y) > 10 AND x > 1");
    EXPECT_EQ(Text(groupHaving.FHavingExpressionTokens).find("SUM"), std::string::npos)
        << Text(groupHaving.FHavingExpressionTokens);
}

TEST_F(BindingTest, UpdateColumnsAndValues) {
    Tables();
    // INSERT without a column list: "*" becomes the visible fields.
    TVORKELQueryManager& insert = Prep("INSERT INTO a VALUES (1, ?)");
    ASSERT_EQ(insert.FUpdateFields.GetCount(), 2);
    auto* second = static_cast<TVORKELUpdateField*>(insert.FUpdateFields.GetObjectAt(1));
    EXPECT_EQ(second->FieldName, "y");
    EXPECT_EQ(second->FieldNum, 2);
    EXPECT_EQ(second->ExpressionTokens->DataSource, insert.MasterSourceTable());
    // The parameter takes the column's type and is NULL.
    auto* parameter = static_cast<TVORKELUpdateValue*>(insert.FUpdateValues.GetObjectAt(1));
    EXPECT_EQ(parameter->ExpressionTokens->DataType, vorkelcn::dtInteger);
    EXPECT_TRUE(parameter->ExpressionTokens->IsNull);

    // A column named in VALUES stays unbound.
    TVORKELQueryManager& unbound = Prep("INSERT INTO a (y, x) VALUES (1, 2)");
    auto* first = static_cast<TVORKELUpdateField*>(unbound.FUpdateFields.GetObjectAt(0));
    EXPECT_EQ(first->FieldNum, 2);

    // INSERT ... SELECT: one value per visible result column.
    TVORKELQueryManager& select = Prep("INSERT INTO a SELECT x, z FROM b");
    ASSERT_EQ(select.FUpdateValues.GetCount(), 2);
    TVORKELQueryManager& cannedSelect = Prep("INSERT INTO a SELECT DISTINCT x, z FROM b");
    auto* value = static_cast<TVORKELUpdateValue*>(cannedSelect.FUpdateValues.GetObjectAt(1));
    EXPECT_EQ(value->ExpressionTokens->TokenType, vorkellb::etFIELD);
    EXPECT_EQ(value->ExpressionTokens->FieldNumber, 2);
    EXPECT_EQ(value->ExpressionTokens->SourceObject, cannedSelect.SubQueries().GetObjectAt(0));

    // UPDATE values read the source tables.
    TVORKELQueryManager& update = Prep("UPDATE a SET y = x + 1 WHERE x = 2");
    auto* updateValue = static_cast<TVORKELUpdateValue*>(update.FUpdateValues.GetObjectAt(0));
    EXPECT_EQ(updateValue->ExpressionTokens->LeftExpToken->DataSource, update.MasterSourceTable());
    EXPECT_EQ(Graph(update), "a | where x = 2");
    TVORKELQueryManager& del = Prep("DELETE FROM a WHERE y > 1");
    EXPECT_EQ(Graph(del), "a | where y > 1");
}

// Every file of the scratch folder with its bytes.
std::map<std::string, std::string> Files(const std::string& Dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
        if (entry.path().filename() == "vorkel.lck") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST_F(BindingTest, PreparationErrorsAreRaisedAtTheirTokensAndChangeNothing) {
    Tables();
    Exec("CREATE TABLE k (x INTEGER, y INTEGER, PRIMARY KEY (x))");
    const auto before = Files(Dir());
    struct Case {
        std::string Sql;
        std::string Message;  // empty: only the position is checked
        int32_t Column;
    };
    const std::vector<Case> cases{
        {"SELECT x FROM a HAVING x > 1", "A GROUP BY clause must exist in order to use the HAVING clause", 26},
        {"SELECT x FROM a, b a", "Duplicate table or table correlation name a", 15},
        {"UPDATE a SET b.z = 1 FROM a, b", "Only columns from the table being updated can be assigned a value", 14},
        {"INSERT INTO a VALUES (1)", "The number of columns must match match the number of values", 13},
        {"INSERT INTO a (x) VALUES (1, 2)", "The number of columns must match match the number of values", 16},
        {"INSERT INTO a (x, y) VALUES (1)", "The number of columns must match match the number of values", 19},
        {"SELECT x, SUM(y) FROM a GROUP BY x HAVING SUM(x) > 1",
         "Expression in HAVING clause not found in source columns", 43},
        {"SELECT x FROM a WHERE x + 1", "", 25},
        {"SELECT * FROM a JOIN b ON b.x = 1", "JOIN clause expression for table b is invalid", 31},
        {"SELECT * FROM a JOIN b ON c.x = b.x JOIN c ON a.x = c.x",
         "Table correlation name c in JOIN clause expression is invalid", 31},
        {"DELETE FROM a RIGHT OUTER JOIN b ON a.x = b.x", "a table cannot be the target of a RIGHT OUTER JOIN",
         13},
        {"UPDATE a SET y = 1 FROM a RIGHT OUTER JOIN b ON a.x = b.x",
         "a table cannot be the target of a RIGHT OUTER JOIN", 8},
        {"ALTER TABLE a ADD x INTEGER", "Duplicate x column not allowed", 19},
        {"ALTER TABLE a ADD w INTEGER AT 0", "AT column position must be greater than or equal to 1", 19},
        {"ALTER TABLE k ADD PRIMARY KEY (y)", "Cannot REDEFINE an existing primary index using the ADD keyword",
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto error = PrepError(c.Sql);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE);
        if (!c.Message.empty()) {
            EXPECT_EQ(error->Message.rfind(c.Message + " in ", 0), 0u) << error->Message;
        }
        EXPECT_EQ(error->Line, 1);
        EXPECT_EQ(error->Column, c.Column);
    }
    // Accepted: HAVING on a single-row aggregate result.
    EXPECT_FALSE(PrepError("SELECT SUM(y) FROM a HAVING SUM(y) > 1"));
    stmt_.reset();
    EXPECT_EQ(Files(Dir()), before);
}

// What another process gets when it opens a table exclusively.
std::string TryExclusive(const std::string& Dir, const std::string& Table) {
    probe_test::ProbeProcess run({"try", Dir, Table, "exclusive", "--timeout-ms", "150"});
    std::string output = run.ReadAll();
    run.Wait();
    return output;
}

TEST_F(BindingTest, FreeingAPreparedStatementReleasesItsTables) {
    Tables();
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "canned");
        TVORKELQueryManager& q = Prep(live ? "SELECT x FROM a WHERE y > 1" : "SELECT * FROM a, b WHERE a.x = b.x", live);
        EXPECT_EQ(q.IsLiveResult(), live);
        EXPECT_NE(TryExclusive(Dir(), "a"), "OK\n");
        stmt_.reset();
        EXPECT_EQ(TryExclusive(Dir(), "a"), "OK\n");
        EXPECT_EQ(TryExclusive(Dir(), "b"), "OK\n");
    }
}

}  // namespace
}  // namespace preparetest
