// The statement parser: statement kinds, SELECT with its clauses and set
// operations, INSERT, UPDATE, DELETE and the transaction statements, each as
// a table of statement and rendered model; syntax errors with their whole
// message, line and column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "tests/engine/sql/sql_test_support.h"

namespace {

using namespace vorkelsq;
using exprtest::CatchEngineError;
using sqltest::Parse;
using sqltest::ParsedStatement;
using sqltest::ParseInto;
using sqltest::Render;

// Model is the text that Render makes of the parsed query: sections parted by semicolons, lists in
// brackets, tables numbered from 1 in the order they were read. A section shows up only when the
// statement sets it, so an unexpected option fails the comparison just as a missing one does.
struct RenderCase {
    std::string Text;
    std::string Model;
};

// Parses each text into a fresh statement, so no row depends on the one before. A parse error ends
// the helper at that row and skips the rest of the table, while a wrong rendering is reported and
// the loop goes on. The calling test continues in either case.
void CheckRenderings(const std::vector<RenderCase>& Cases) {
    vorkelen::GetEngineManager().PopulateLocales();
    for (const RenderCase& c : Cases) {
        SCOPED_TRACE(c.Text);
        ParsedStatement parsed;
        // The error is caught rather than left to escape, so that the assertion below can print
        // its text next to the statement in the trace.
        auto error = CatchEngineError([&] { ParseInto(parsed, c.Text); });
        ASSERT_FALSE(error) << error->What;
        EXPECT_EQ(Render(*parsed.Query), c.Model);
    }
}

// Line and Column are the place the parser reports, counted from 1 when the check runs with its
// default offsets.
struct ErrorCase {
    std::string Text;
    std::string Message;
    int32_t Line;
    int32_t Column;
};

// The offsets are the line and column at which the text's first character stands in a larger
// script. With the default of 1 and 1, positions are those within the text itself.
void CheckErrors(const std::vector<ErrorCase>& Cases, int32_t LineOffset = 1, int32_t ColumnOffset = 1) {
    vorkelen::GetEngineManager().PopulateLocales();
    for (const ErrorCase& c : Cases) {
        SCOPED_TRACE(c.Text);
        ParsedStatement parsed;
        auto error = CatchEngineError([&] { ParseInto(parsed, c.Text, LineOffset, ColumnOffset); });
        // Must be an ASSERT: the lines below read through the error, which is absent when the
        // parse succeeds.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE);
        EXPECT_EQ(error->Message, c.Message);
        EXPECT_EQ(error->Line, c.Line);
        EXPECT_EQ(error->Column, c.Column);
    }
}

TEST(SelectParser, ClausesItemsAndOptions) {
    // A number in GROUP BY or ORDER BY is kept as a column position, shown as #1 or #2. ASC and
    // ALL are defaults and leave no mark. A comma between tables sets joined without adding to the
    // joins list. A quoted path is split into database and table and loses its extension, so
    // c:\data\t.dat becomes c:\data and t. The locale name Japanese gives the same 1041 as the
    // numeric code.
    CheckRenderings({
        {"SELECT a FROM t x WHERE x.a = 1", "SELECT; items=[a]; from=[1:t x]; where=EQ(x.a,1)"},
        {"SELECT a FROM t WHERE a = 1", "SELECT; items=[a]; from=[1:t]; where=EQ(a,1)"},
        {"select a, b AS c, d e FROM t", "SELECT; items=[a, b AS c, d AS e]; from=[1:t]"},
        {"SELECT DISTINCT * FROM t, u", "SELECT; DISTINCT; *; items=[*]; from=[1:t, 2:u]; joined"},
        {"SELECT ALL t.* FROM t", "SELECT; items=[t.*]; from=[1:t]"},
        {"SELECT @@IDENTITY", "SELECT; @@IDENTITY"},
        {"SELECT a + 1 FROM t", "SELECT; items=[ADD(a,1){expr}]; from=[1:t]"},
        {"SELECT a INTO r FROM t", "SELECT; items=[a]; table=r; from=[1:t]"},
        {"SELECT a, COUNT(*) FROM t GROUP BY a, 1 HAVING COUNT(*) > 1 ORDER BY 2 DESC, a ASC NOCASE",
         "SELECT; items=[a, COUNT(*){count *}]; from=[1:t]; group=[a, #1]; having=GT(COUNT(*),1); "
         "order=[#2 DESC, a] NOCASE"},
        {"SELECT a FROM t TOP 5 LOCALE CODE 1041 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS NOWHEREJOINS",
         "SELECT; items=[a]; from=[1:t]; top=5; locale=1041; encrypted=on 'pw'; NOJOINOPTIMIZE; JOINOPTIMIZECOSTS; "
         "NOWHEREJOINS"},
        {"SELECT a FROM t LOCALE \"Japanese\"", "SELECT; items=[a]; from=[1:t]; locale=1041"},
        {"(SELECT a FROM t)", "SELECT; (; items=[a]; from=[1:t]"},
        {"SELECT a FROM t EXCLUSIVE, db\\u", "SELECT; items=[a]; from=[1:t EXCLUSIVE, 2:db|u]; joined"},
        {"SELECT a FROM \"c:\\data\\t.dat\"", "SELECT; items=[a]; from=[1:c:\\data|t]"},
        {"SELECT a FROM t WHERE b = ?", "SELECT; items=[a]; from=[1:t]; where=EQ(b,?)"},
    });
}

TEST(SelectParser, AggregatesAreClassifiedAndExtracted) {
    // An aggregate that is a whole item is classified on the item itself. Inside a larger
    // expression each one is pulled out into a hidden column instead: SUM(a) + MAX(b) * 2 is one
    // aggexpr item with two hidden fields. LIST without a separator gets a comma. The argument of
    // SUM(a * b) is no plain column, so the class names none and the item is marked as an
    // expression too.
    CheckRenderings({
        {"SELECT COUNT(*), SUM(b), AVG(x.b) FROM t x",
         "SELECT; items=[COUNT(*){count *}, SUM(b){sum b}, AVG(x.b){avg x.b}]; from=[1:t x]"},
        {"SELECT SUM(a) + MAX(b) * 2 AS total FROM t",
         "SELECT; items=[ADD(SUM(a),MUL(MAX(b),2)){aggexpr} AS total]; hidden=[SUM(a){sum a}, MAX(b){max b}]; "
         "from=[1:t]"},
        {"SELECT LIST(a, ';') FROM t", "SELECT; items=[LIST(a,';'){list a sep ';'}]; from=[1:t]"},
        {"SELECT LIST(a) FROM t", "SELECT; items=[LIST(a){list a sep ','}]; from=[1:t]"},
        {"SELECT SUM(a * b) FROM t", "SELECT; items=[SUM(MUL(a,b)){sum}{expr}]; from=[1:t]"},
    });
    // Three different aggregates in one expression, so that each sets its own flag and each adds a
    // hidden column.
    ParsedStatement parsed = Parse("SELECT AVG(a) + STDDEV(b) - RUNSUM(c) FROM t");
    TVORKELQueryManager& q = *parsed.Query;
    EXPECT_TRUE(q.FHasAggregateCalcs && q.FHasExpressions && q.FHasAvgs && q.FHasStdDevs && q.FHasRunSums);
    // Stops the test if the count is wrong, before the first entry is fetched and cast.
    ASSERT_EQ(q.FHiddenResultFields.GetCount(), 3);
    // The cast is unchecked and relies on the list holding nothing but result fields.
    auto* hidden = static_cast<TVORKELResultField*>(q.FHiddenResultFields.GetObjectAt(0));
    EXPECT_TRUE(hidden->IsHidden);
    EXPECT_EQ(hidden->ExpressionLiteral, "AVG(a)");
    // The aggregate token in the expression names its hidden column.
    EXPECT_EQ(q.ResultField(0)->ExpressionTokens->LeftExpToken->LeftExpToken->DataSource, hidden);
}

TEST(SelectParser, CorrelationNamesAndJoins) {
    // FULL is taken as a correlation name after AS, whereas UNION after a table starts the set
    // operation. Each joined table adds one entry to joins and the first table adds none, so four
    // tables give three joins. Parentheses around joins leave no trace: the nested form renders as
    // a flat list in reading order.
    CheckRenderings({
        {"SELECT a FROM t x WHERE x.a = 1", "SELECT; items=[a]; from=[1:t x]; where=EQ(x.a,1)"},
        {"SELECT a FROM t AS FULL", "SELECT; items=[a]; from=[1:t FULL]"},
        {"SELECT a FROM t UNION SELECT a FROM u",
         "SELECT; items=[a]; from=[1:t]; UNION=(SELECT; items=[a]; from=[1:u])"},
        {"SELECT * FROM t JOIN u ON t.a = u.a LEFT OUTER JOIN v AS w ON u.b = w.b RIGHT JOIN x ON x.c = ?",
         "SELECT; *; items=[*]; from=[1:t, 2:u, 3:v w, 4:x]; joined; joins=[INNER u ON EQ(t.a,u.a), "
         "LEFT w ON EQ(u.b,w.b), RIGHT x ON EQ(x.c,?)]"},
        {"SELECT * FROM ((t JOIN u ON t.a = u.a) INNER JOIN v ON v.a = u.a)",
         "SELECT; *; items=[*]; from=[1:t, 2:u, 3:v]; joined; joins=[INNER u ON EQ(t.a,u.a), "
         "INNER v ON EQ(v.a,u.a)]"},
    });
    // Names are compared without regard to case, so x and X collide, as do t and T. The reported
    // column is that of the first table after FROM, here 15, and not that of the duplicate. RANGE
    // is not accepted as a correlation name, so it ends the statement early.
    CheckErrors({
        {"SELECT a FROM t RANGE 1 TO 5", "Expected end of statement but instead found RANGE in SELECT SQL statement",
         1, 17},
        {"SELECT a FROM t, t", "Duplicate table or table correlation name t in SELECT SQL statement", 1, 15},
        {"SELECT a FROM t x, u X", "Duplicate table or table correlation name X in SELECT SQL statement", 1, 15},
        {"SELECT * FROM t JOIN T ON t.a = T.a", "Duplicate table or table correlation name T in SELECT SQL statement",
         1, 15},
    });
}

TEST(SelectParser, SetOperationsOwnTheirOptionsUntilTheFinalOrderBy) {
    // A TOP after the last SELECT belongs to that SELECT. Once ORDER BY comes before it, the order
    // and the TOP behind it apply to the combined result and are stored on the first query, as the
    // first two rows show with the same TOP 5. Further set operations are listed side by side on
    // the first query rather than nested in each other. DISTINCT after an operator renders like
    // the bare operator.
    CheckRenderings({
        {"SELECT a FROM t UNION SELECT a FROM u TOP 5",
         "SELECT; items=[a]; from=[1:t]; UNION=(SELECT; items=[a]; from=[1:u]; top=5)"},
        {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 TOP 5",
         "SELECT; items=[a]; from=[1:t]; order=[#1]; top=5; UNION=(SELECT; items=[a]; from=[1:u])"},
        {"SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY 1 TOP 5",
         "SELECT; items=[a]; from=[1:t]; order=[#1]; top=5; UNION ALL=(SELECT; items=[a]; from=[1:u])"},
        {"SELECT a FROM t INTERSECT DISTINCT SELECT a FROM u EXCEPT ALL SELECT a FROM v",
         "SELECT; items=[a]; from=[1:t]; INTERSECT=(SELECT; items=[a]; from=[1:u]); "
         "EXCEPT ALL=(SELECT; items=[a]; from=[1:v])"},
        {"SELECT a FROM t UNION DISTINCT (SELECT a FROM u) INTERSECT ALL SELECT a FROM v",
         "SELECT; items=[a]; from=[1:t]; UNION=(SELECT; (; items=[a]; from=[1:u]); "
         "INTERSECT ALL=(SELECT; items=[a]; from=[1:v])"},
    });
}

TEST(SelectParser, InSubSelectsAreOrderedByTheirFirstColumn) {
    // A sub-select without ORDER BY gets order=[#1], marked auto. One that has its own keeps it
    // and carries no mark. The added order is absent from the sub-select's text inside SUBIN,
    // which stays as written.
    CheckRenderings({
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u) AND c NOT IN (SELECT d FROM v ORDER BY d)",
         "SELECT; items=[a]; from=[1:t]; where=AND(SUBIN(a,SELECT b FROM u),NOTSUBIN(c,SELECT d FROM v ORDER BY d)); "
         "sub=(SELECT; items=[b]; from=[1:u]; order=[#1] auto); sub=(SELECT; items=[d]; from=[1:v]; order=[d])"},
        {"UPDATE t SET a = ? WHERE b IN (SELECT c FROM u WHERE d = ?)",
         "UPDATE; from=[1:t]; columns=[a]; values=[?]; where=SUBIN(b,SELECT c FROM u WHERE d = ?); "
         "sub=(SELECT; items=[c]; from=[1:u]; where=EQ(d,?); order=[#1] auto)"},
    });
    // One `?` stands in the outer WHERE and one in the sub-select. Both land in the one list of
    // the statement, so a caller can bind them together.
    ParsedStatement parsed = Parse("SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)");
    EXPECT_EQ(parsed.Statement->ConstantParameters.size(), 2u);
    auto* sub = static_cast<TVORKELQueryManager*>(parsed.Query->FSubQueries.GetObjectAt(0));
    EXPECT_EQ(sub->ParentQuery(), parsed.Query.get());
    EXPECT_TRUE(sub->WantLiveResult);
    // The text runs from SELECT to the last token before the closing parenthesis, with neither
    // parenthesis included.
    EXPECT_EQ(sub->StatementText, "SELECT c FROM u WHERE d = ?");
}

TEST(StatementParser, ASemicolonEndsTheStatementAndTheNextIsNotRead) {
    // The second statement breaks off after WHERE and could not be parsed, so success here proves
    // that reading stopped at the semicolon.
    ParsedStatement lower = Parse("select a from t; SELECT b FROM u WHERE");
    ParsedStatement upper = Parse("SELECT A FROM T;");
    // Names keep the case in which they were written, while keywords are recognised in either
    // case.
    EXPECT_EQ(Render(*lower.Query), "SELECT; items=[a]; from=[1:t]");
    EXPECT_EQ(Render(*upper.Query), "SELECT; items=[A]; from=[1:T]");
    // The semicolon belongs to the statement's text, but the blank and the words after it do not.
    EXPECT_EQ(lower.Query->StatementText, "select a from t;");
    EXPECT_EQ(upper.Query->StatementText, "SELECT A FROM T;");
    // The parser stands on the next statement's first word.
    EXPECT_TRUE(lower.Statement->Parser().CheckTokenSymbol("SELECT"));
    // Without a semicolon the text runs to the end of the input.
    EXPECT_EQ(Parse("SELECT a FROM t").Query->StatementText, "SELECT a FROM t");
}

TEST(DataManipulationParser, InsertUpdateDeleteAndTransactions) {
    // An INSERT without a column list shows columns=[*]. COMMIT options after INSERT ... SELECT go
    // to the INSERT, not to the SELECT. In an UPDATE with FROM, the first table must name the
    // target again: [T.dat] x matches t x despite case and extension, and adds no second entry.
    // Sections render in a fixed order, so the FLUSH written before NOWHEREJOINS comes after it in
    // the model. WORK is optional and leaves no mark.
    CheckRenderings({
        {"INSERT INTO t VALUES (1, 'a', ?)", "INSERT; from=[1:t]; columns=[*]; values=[1, 'a', ?]"},
        {"INSERT INTO t x (a, x.b) VALUES (1, 2) COMMIT INTERVAL 100 FLUSH",
         "INSERT; from=[1:t x]; columns=[a, x.b]; values=[1, 2]; interval=100; FLUSH"},
        {"INSERT INTO t SELECT a FROM u x COMMIT FLUSH",
         "INSERT; from=[1:t]; columns=[*]; FLUSH; insert select=(SELECT; items=[a]; from=[1:u x])"},
        {"INSERT INTO t (SELECT a FROM u)",
         "INSERT; from=[1:t]; columns=[*]; insert select=(SELECT; items=[a]; from=[1:u])"},
        {"UPDATE t SET a = 1, b = b + ? WHERE c = 2 COMMIT INTERVAL 5 NOJOINOPTIMIZE",
         "UPDATE; from=[1:t]; columns=[a, b]; values=[1, ADD(b,?)]; where=EQ(c,2); NOJOINOPTIMIZE; interval=5"},
        {"UPDATE t x EXCLUSIVE SET a = u.a FROM [T.dat] x JOIN u ON x.a = u.a, v WHERE v.b = 1",
         "UPDATE; from=[1:t x EXCLUSIVE, 2:u, 3:v]; joined; joins=[INNER u ON EQ(x.a,u.a)]; columns=[a]; "
         "values=[u.a]; where=EQ(v.b,1)"},
        {"DELETE FROM t WHERE a = 1 COMMIT FLUSH NOWHEREJOINS", "DELETE; from=[1:t]; where=EQ(a,1); NOWHEREJOINS; FLUSH"},
        {"START TRANSACTION WITH a, b\\c", "START TRANSACTION; with=[a|b\\c]"},
        {"START TRANSACTION", "START TRANSACTION"},
        {"ROLLBACK WORK", "ROLLBACK"},
        {"COMMIT WORK FLUSH", "COMMIT; FLUSH"},
    });
    EXPECT_TRUE(Parse("DELETE FROM t").Query->WantLiveResult);
}

TEST(StatementParser, SyntaxErrorsNameWhatWasExpectedWhereItWasMissing) {
    // The wording depends on what stands at the failing place. With input left it is "Expected ...
    // but instead found" at the column of that word. With none left it is "Missing ..." one column
    // past the end: the text ending in COMMIT is 36 characters long and reports 37, while NOW
    // after it is found at 38. Some errors point at the start of a whole construct: a + SUM(b)
    // reports 8, where the expression begins. INTO is refused in a sub-select and in any SELECT
    // after a set operator.
    CheckErrors({
        {"SELECT * FROM t ORDER BY a UNION SELECT * FROM u",
         "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 28},
        {"INSERT INTO t VALUES (1, 'a') COMMIT", "Missing INTERVAL and/or FLUSH in INSERT SQL statement", 1, 37},
        {"INSERT INTO t VALUES (1, 'a') COMMIT NOW",
         "Expected INTERVAL and/or FLUSH but instead found NOW in INSERT SQL statement", 1, 38},
        {"UPDATE t SET a = 1 FROM u", "Expected UPDATE table name but instead found u in UPDATE SQL statement", 1, 25},
        {"UPDATE t x SET a = 1 FROM t y",
         "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement", 1, 29},
        {"SELECT * FROM t JOIN u ON t.a = u.a FULL JOIN v ON u.b = v.b",
         "Invalid expression FULL found in SELECT SQL statement", 1, 37},
        {"SELECT * FROM t FULL JOIN u ON t.a = u.a", "Invalid expression FULL found in SELECT SQL statement", 1, 17},
        {"SELECT a FROM t WHERE a IN (SELECT b INTO r FROM u)", "Invalid expression INTO found in SELECT SQL statement",
         1, 38},
        {"SELECT a FROM t UNION SELECT a INTO r FROM u", "Invalid expression INTO found in SELECT SQL statement", 1,
         32},
        {"FROB t",
         "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
         "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found FROB in SQL statement",
         1, 1},
        {"", "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
             "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement",
         1, 1},
        {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
        {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1, 6},
        {"ALTER t", "Expected TABLE but instead found t in SQL statement", 1, 7},
        {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
        {"( UPDATE t", "Expected SELECT but instead found UPDATE in SQL statement", 1, 3},
        {"(SELECT a FROM t", "Missing ) in SELECT SQL statement", 1, 17},
        {"SELECT a + b", "Missing FROM in SELECT SQL statement", 1, 13},
        {"SELECT a FROM (t JOIN u ON t.a = u.a", "Missing ) in SELECT SQL statement", 1, 37},
        {"SELECT a FROM t TOP x", "Expected Integer but instead found x in SELECT SQL statement", 1, 21},
        {"SELECT a FROM t LOCALE CODE 99999", "Expected locale code but instead found 99999 in SELECT SQL statement",
         1, 29},
        {"SELECT a FROM t LOCALE Klingon", "Expected locale constant but instead found Klingon in SELECT SQL statement",
         1, 24},
        {"SELECT a FROM t ENCRYPTED WITH pw", "Expected String but instead found pw in SELECT SQL statement", 1, 32},
        {"SELECT a + SUM(b) FROM t", "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1,
         8},
        {"SELECT SUM(MAX(b)) FROM t", "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 12},
        {"SELECT ? FROM t", "Invalid expression ? found in SELECT SQL statement", 1, 8},
        {"SELECT a FROM t GROUP BY 'x'",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'x' in SELECT SQL "
         "statement",
         1, 26},
        {"INSERT INTO t VALUES (1) WHERE", "Expected end of statement but instead found WHERE in INSERT SQL statement",
         1, 26},
        {"INSERT INTO t x y VALUES (1)", "Expected VALUES or SELECT but instead found y in INSERT SQL statement", 1,
         17},
        {"DELETE t", "Expected FROM but instead found t in DELETE SQL statement", 1, 8},
        {"UPDATE t a = 1", "Expected SET but instead found = in UPDATE SQL statement", 1, 12},
        {"ROLLBACK TRANSACTION", "Expected end of statement but instead found TRANSACTION in ROLLBACK SQL statement", 1,
         10},
        // The context is the recognised words as written, upper-cased.
        {"create  unique index", "Missing index name in CREATE  UNIQUE SQL statement", 1, 21},
    });
}

TEST(StatementParser, ErrorsOnLaterLinesInEachLineEndStyle) {
    CheckErrors({
        {"SELECT a\nFROM t\nWHERE b = 1 c", "Expected end of statement but instead found c in SELECT SQL statement", 3,
         13},
        {"SELECT a\r\nFROM t\r\nWHERE b = 1 c",
         "Expected end of statement but instead found c in SELECT SQL statement", 3, 13},
        {"SELECT a\rFROM t\rWHERE b = 1 c", "Expected end of statement but instead found c in SELECT SQL statement", 3,
         13},
        // The context keeps the keywords' own line break out.
        {"CREATE\r\nTABLE t (a INTEGR)", "Expected SQL data type but instead found INTEGR in CREATETABLE SQL statement",
         2, 12},
    });
    // A statement that starts in the middle of a script: its first line
    // starts at the script's column, later lines at column 1.
    CheckErrors({{"SELECT a FROM t x y", "Expected end of statement but instead found y in SELECT SQL statement", 7, 40},
                 {"SELECT a\r  FROM t x y", "Expected end of statement but instead found y in SELECT SQL statement", 8,
                  12}},
                7, 22);
}

TEST(StatementParser, AFailedParseLeavesNothingBehind) {
    // Sub-queries, joins, hidden aggregate columns and parameters made
    // before the error are freed with the query (the leak checker sees it).
    const char* texts[] = {
        ("SELECT SUM(a) + 1, COUNT(*) FROM t JOIN u ON t.a = u.a WHERE b IN (SELECT c FROM v WHERE d = ?) ORDER BY 1 "
         "UNION"),
        "SELECT SUM(a) + b FROM t",
        "INSERT INTO t SELECT a FROM u WHERE b IN (SELECT c FROM w) COMMIT",
        "CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10) UNIQUE, TEXT INDEX (b) STOP WORDS 'x' +)",
        "ALTER TABLE t ADD a INTEGER, REDEFINE b c VARCHAR(20) AT x",
    };
    // Each text gets far enough to build objects before it fails: most break at their last words,
    // the second on the plain column b after SUM(a) has been read. A new text should likewise fail
    // late, since one that fails at its first word would leave nothing to free.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Declared inside the loop, so the half-built statement is destroyed at the end of each
        // pass and its clean-up falls under the trace of its own text.
        ParsedStatement parsed;
        // An EXPECT rather than an ASSERT, so that one text that parses by mistake does not keep
        // the others from running.
        EXPECT_TRUE(CatchEngineError([&] { ParseInto(parsed, text); }));
    }
}

}  // namespace
