// The parser of data-definition and maintenance statements: Hanakiro's
// creation scripts, Kagiban's ALTER TABLE, column definitions and
// attributes, index definitions, table options, the maintenance statements
// and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/text.h"
#include "tests/engine/sql/sql_test_support.h"

namespace {

using namespace vorkelsq;
using exprtest::CatchEngineError;
using sqltest::Parse;
using sqltest::ParsedStatement;
using sqltest::ParseInto;
using sqltest::Render;

// CP932 text of a UTF-8 literal.
std::string Ansi(std::string_view Utf8) { return platform::Utf8ToAnsi(Utf8); }

// Parses one statement and turns either result into a single string, so one table of cases can
// hold models and errors alike. The error form keeps the message's trailing " in ... SQL
// statement" and adds the position, as in "ERR Missing index name in DROP INDEX SQL statement
// @1:13".
std::string RenderOf(const std::string& Text) {
    vorkelen::GetEngineManager().PopulateLocales();
    // Lives outside the lambda, which fills it by reference, so the parsed query still exists when
    // it is rendered. After an error whatever was filled in is dropped unrendered.
    ParsedStatement parsed;
    auto error = CatchEngineError([&] { ParseInto(parsed, Text); });
    if (error) return "ERR " + error->Message + " @" + std::to_string(error->Line) + ":" + std::to_string(error->Column);
    return Render(*parsed.Query);
}

struct Case {
    std::string Text;
    // What RenderOf must return for Text: the rendered query, or the whole ERR line when the
    // statement must be refused.
    std::string Model;
};

// Compares with EXPECT, so a failing case does not stop the ones after it; the trace names the
// statement that failed.
void Check(const std::vector<Case>& Cases) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(RenderOf(c.Text), c.Model);
    }
}

// A lone \r is the line break in these scripts, without any \n. The parser has to take it as white
// space between tokens and also count it as a line, which the index statements further down check.
TEST(DdlParser, HanakiroCreationScriptsWithCarriageReturnsOnly) {
    // The table option USER MAJOR VERSION follows the primary key with no comma between them.
    // COMPRESS NONE must parse too, but it leaves no mark in the model.
    const std::string diary =
        "CREATE TABLE IF NOT EXISTS \"JPDiary\"\r(\r   \"Date\" DATE,\r   \"Weather\" VARCHAR(40),\r"
        "   \"Received\" VARCHAR(80),\r   \"Sent\" VARCHAR(80),\r   \"Diary\" MEMO,\r   \"Picture\" GRAPHIC,\r"
        "   PRIMARY KEY (\"Date\") COMPRESS NONE\rUSER MAJOR VERSION 1\r);";
    // A column's pair of numbers is its type and subtype, with a declared length in parentheses:
    // MEMO and GRAPHIC share type 3 and differ in subtype, 22 and 26. An index without a name of
    // its own shows as <primary>.
    EXPECT_EQ(RenderOf(diary),
              "CREATE TABLE; IF NOT EXISTS; table=JPDiary; fields=[Date 2/0, Weather 1/0(40), Received 1/0(80), "
              "Sent 1/0(80), Diary 3/22, Picture 3/26]; indexes=[<primary> (Date)]; major=1");

    // The literals are UTF-8 but the engine gets CP932, so script and expectation both go through
    // Ansi and are compared as bytes. A two-byte character may have an ASCII value as its second
    // byte: the mark ー in コード is 81 5B, and 5B alone is '[', which elsewhere opens a quoted name.
    // Such names must come through whole.
    const std::string kinsen = Ansi(
        "CREATE TABLE IF NOT EXISTS \"KINSEN\"\r(\r   \"年月日\" DATE,\r   \"カウンタ\" AUTOINC,\r"
        "   \"コード\" CHARACTER(4),\r   \"区分\" CHARACTER(10),\r   \"摘要\" CHARACTER(40),\r   \"入金\" FLOAT,\r"
        "   \"出金\" FLOAT,\r   \"残高\" FLOAT,\rPRIMARY KEY (\"年月日\",\"カウンタ\") \rUSER MAJOR VERSION 1\r);\r");
    // AUTOINC is the integer type 6 with subtype 29, and CHARACTER is the string type 1 with
    // subtype 31, where VARCHAR has subtype 0.
    EXPECT_EQ(RenderOf(kinsen),
              Ansi("CREATE TABLE; IF NOT EXISTS; table=KINSEN; fields=[年月日 2/0, カウンタ 6/29, コード 1/31(4), "
                   "区分 1/31(10), 摘要 1/31(40), 入金 7/0, 出金 7/0, 残高 7/0]; indexes=[<primary> (年月日,カウンタ)]; "
                   "major=1"));
    // The three index statements follow in the same script: each parses
    // from where the one before stopped, with its own line.
    const std::string indexes = Ansi(
        "CREATE INDEX IF NOT EXISTS \"コードカウント\" ON \"KINSEN\" (\"コード\",\"年月日\",\"カウンタ\");\r"
        "CREATE INDEX IF NOT EXISTS \"コード\" ON \"KINSEN\" (\"コード\");\r"
        "CREATE INDEX IF NOT EXISTS \"カウンタ\" ON \"KINSEN\" (\"カウンタ\");");
    // Indexed by the statement's position in the script: entry 0 is checked after the first Parse,
    // entries 1 and 2 in the loop.
    const std::string expected[] = {
        Ansi("CREATE INDEX; IF NOT EXISTS; table=KINSEN; indexes=[コードカウント (コード,年月日,カウンタ)]"),
        Ansi("CREATE INDEX; IF NOT EXISTS; table=KINSEN; indexes=[コード (コード)]"),
        Ansi("CREATE INDEX; IF NOT EXISTS; table=KINSEN; indexes=[カウンタ (カウンタ)]"),
    };
    // Has to outlive the loop, because it owns the statement whose parser the later queries go on
    // reading from.
    ParsedStatement script = Parse(indexes);
    EXPECT_EQ(Render(*script.Query), expected[0]);
    // The first query must stop at its semicolon and not gather the indexes of the following
    // statements.
    EXPECT_EQ(script.Query->FCreateIndexes.GetCount(), 1);
    for (int i = 1; i < 3; ++i) {
        // A new query for each statement keeps its index list apart from the earlier ones, while
        // the shared statement keeps the position in the text.
        TVORKELQueryManager next(script.Statement.get());
        // Must be set before ParseQuery and again in each round, since the parser would otherwise
        // still refer to the query of the statement before, and next lives for one round only.
        script.Statement->Parser().ObjectContext = &next;
        next.ParseQuery(nullptr);
        EXPECT_EQ(Render(next), expected[i]);
        // Position 0 in each round, as every query has its own list; the list returns a more
        // general pointer, hence the cast.
        auto* index = static_cast<TVORKELCreateIndex*>(next.FCreateIndexes.GetObjectAt(0));
        EXPECT_EQ(index->Line, 1 + i);
    }

    // The first column stands on the same line as the parenthesis, and no version is given, so the
    // model has no major entry.
    const std::string kamoku = Ansi(
        "CREATE TABLE IF NOT EXISTS \"KAMOKU\"\r(   \"コード\" CHARACTER(4),\r    \"勘定科目\" CHARACTER(20),\r"
        "PRIMARY KEY (\"コード\")\r);");
    EXPECT_EQ(RenderOf(kamoku), Ansi("CREATE TABLE; IF NOT EXISTS; table=KAMOKU; fields=[コード 1/31(4), "
                                     "勘定科目 1/31(20)]; indexes=[<primary> (コード)]"));
}

// Two flags describe the clause: FEncryptedSet says that the statement had one, FEncrypted which
// way it goes. Both are needed, because a statement that removes the password would otherwise look
// like one that never mentions encryption.
TEST(DdlParser, KagibanSetsAndRemovesThePassword) {
    ParsedStatement set = Parse("ALTER TABLE JpDiary ENCRYPTED WITH 'pw'");
    EXPECT_EQ(Render(*set.Query), "ALTER TABLE; table=JpDiary; encrypted=on 'pw'");
    EXPECT_TRUE(set.Query->FEncrypted);
    EXPECT_TRUE(set.Query->FEncryptedSet);
    EXPECT_EQ(set.Query->FCreateFields.GetCount(), 0);
    // A change of password alone brings no columns and does not count as a change of structure.
    EXPECT_FALSE(set.Query->FStructureAltered);

    // The empty password is the request to decrypt: FEncrypted turns false while FEncryptedSet
    // stays true.
    ParsedStatement removed = Parse("ALTER TABLE JpDiary ENCRYPTED WITH ''");
    EXPECT_FALSE(removed.Query->FEncrypted);
    EXPECT_TRUE(removed.Query->FEncryptedSet);
    EXPECT_EQ(removed.Query->FEncryptionPassword, "");
}

// The first case puts nearly every clause into one statement, so a change to any of them shows
// there first. A UNIQUE column yields an index named after the column, and the constraint's name
// pk is dropped, since a primary index has none. Both primary keys are listed: the parser records
// what is written and does not refuse the second.
TEST(DdlParser, ColumnsAttributesIndexesAndTableOptions) {
    // Values as they come out: DECIMAL(10,2) keeps only its scale, (0,2); 'x''y' becomes x'y; ASC
    // is the default and is not shown. The stop words 'a an' + ' the' are joined first and then
    // split at the spaces into three. The space characters #13 || #10 || '.' come back sorted by
    // code, 10 before 13, and #95 is the underscore. A repeated UNIQUE counts once.
    Check({
        {"CREATE TABLE t (a INTEGER NOT NULL DEFAULT -5 MIN +1 MAXIMUM 10 CHARCASE UPPER COMPRESS 6, "
         "b DECIMAL(10,2) DESCRIPTION 'Bee' NULLABLE UNIQUE DEFAULT 'x''y', c BYTES(8) PRIMARY KEY, "
         "d CHAR(3) DEFAULT CURRENT_DATE, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC, b ASC) COMPRESS FULL "
         "NOKEYSTATS DESCRIPTION 'tbl' INDEX PAGE SIZE 1024 BLOB BLOCK SIZE 1024 LOCALE CODE 1041 "
         "ENCRYPTED WITH '' USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC 100)",
         "CREATE TABLE; table=t; locale=1041; encrypted=off ''; fields=[a 6/0 NOT NULL default -5 min +1 max 10 "
         "case 2 compress 6, b 8/0(0,2) desc 'Bee' NULLABLE default x'y, c 9/0(8), d 1/31(3) default CURRENT_DATE]; "
         "indexes=[b (b) UNIQUE, <primary> (c), <primary> (a DESC,b) UNIQUE NOCASE compress 3 NOKEYSTATS]; "
         "description='tbl'; index page size=1024; blob block size=1024; major=2; minor=3; last autoinc=100; altered"},
        {"CREATE TABLE t (a FLOAT DEFAULT -1.5, b BOOLEAN DEFAULT FALSE, c GUID DEFAULT CURRENT_GUID, d MONEY)",
         "CREATE TABLE; table=t; fields=[a 7/0 default -1.5, b 4/0 default FALSE, c 1/50(38) default CURRENT_GUID, "
         "d 7/21]"},
        // A DESCRIPTION right after the last column belongs to the column.
        {"CREATE TABLE t (a INTEGER DESCRIPTION 'col')", "CREATE TABLE; table=t; fields=[a 6/0 desc 'col']"},
        {"CREATE TABLE t (a INTEGER, DESCRIPTION 'tbl')", "CREATE TABLE; table=t; fields=[a 6/0]; description='tbl'"},
        // Without the comma INDEX PAGE SIZE is a table option.
        {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 1024)",
         "CREATE TABLE; table=t; fields=[a 6/0]; index page size=1024"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX ())", "CREATE TABLE; table=t; fields=[a 6/0]; text index=<primary> ()"},
        {"CREATE TABLE t (a VARCHAR(20), TEXT INDEX (a) STOP WORDS 'a an' + ' the' SPACE CHARS #13 || #10 || '.' "
         "INCLUDE CHARS '-' || #95)",
         "CREATE TABLE; table=t; fields=[a 1/0(20)]; text index=<primary> (a); stop words=[a|an|the]; "
         "space chars='\n\r.'; include chars='-_'"},
        {"CREATE UNIQUE NOCASE INDEX IF NOT EXISTS i ON t (a, b DESC) COMPRESS DUPBYTE",
         "CREATE INDEX; UNIQUE; NOCASE; IF NOT EXISTS; table=t; indexes=[i (a,b DESC) UNIQUE NOCASE compress 1]"},
        {"CREATE NOCASE INDEX i ON t (a) NOKEYSTATS", "CREATE INDEX; NOCASE; table=t; indexes=[i (a) NOCASE NOKEYSTATS]"},
        {"CREATE UNIQUE UNIQUE INDEX i ON t (a DESCENDING)", "CREATE INDEX; UNIQUE; table=t; indexes=[i (a DESC) UNIQUE]"},
    });
}

// After REDEFINE a, the next word decides: a type such as VARCHAR or an attribute such as
// DESCRIPTION applies to a itself, and another word is the new name, with or without a type after
// it. Columns and indexes go into separate lists, each in written order, so the order between a
// column change and a key change is not kept in the model. Options such as LAST AUTOINC follow the
// last alteration without a comma.
TEST(DdlParser, AlterTableAlterations) {
    Check({
        {"ALTER TABLE t REDEFINE a b VARCHAR(20)", "ALTER TABLE; table=t; fields=[REDEFINE a->b 1/0(20)]"},
        {"ALTER TABLE t REDEFINE a VARCHAR(20)", "ALTER TABLE; table=t; fields=[REDEFINE a 1/0(20)]"},
        {"ALTER TABLE t REDEFINE a b", "ALTER TABLE; table=t; fields=[REDEFINE a->b]"},
        {"ALTER TABLE t REDEFINE a DESCRIPTION 'x'", "ALTER TABLE; table=t; fields=[REDEFINE a desc 'x']"},
        {"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS x INTEGER AT 2 NOT NULL, REDEFINE COLUMN IF EXISTS d e, "
         "DROP COLUMN IF EXISTS f, DROP PRIMARY KEY, ADD CONSTRAINT k PRIMARY KEY (x), "
         "REDEFINE UNIQUE PRIMARY KEY (y) LAST AUTOINC 7 NOBACKUP",
         "ALTER TABLE; IF EXISTS; table=t; fields=[ADD x 6/0 AT 2 NOT NULL IF NOT EXISTS, REDEFINE d->e IF EXISTS, "
         "DROP f IF EXISTS]; indexes=[<primary> () DROP, <primary> (x) ADD, <primary> (y) UNIQUE REDEFINE]; "
         "last autoinc=7; altered; NOBACKUP"},
        {"ALTER TABLE t DROP a, DROP CONSTRAINT k PRIMARY KEY",
         "ALTER TABLE; table=t; fields=[DROP a]; indexes=[<primary> () DROP]"},
    });
}

// File names are written as identifiers, in double quotes, in brackets or bare, whereas delimiters
// and formats are string expressions, so #9 gives a tab. DROP INDEX splits its name at the dot,
// and PRIMARY passes through as an ordinary index name. The rendered column list is joined by '|',
// which shows "b c" to be one column.
TEST(DdlParser, MaintenanceStatements) {
    Check({
        {"EMPTY TABLE IF EXISTS t", "EMPTY TABLE; IF EXISTS; table=t"},
        {"OPTIMIZE TABLE t ON i NOBACKUP", "OPTIMIZE TABLE; table=t; index=i; NOBACKUP"},
        {"OPTIMIZE TABLE t", "OPTIMIZE TABLE; table=t"},
        {"EXPORT TABLE t EXCLUSIVE TO \"c:\\out.txt\" DELIMITER #9 WITH HEADERS COLUMNS (a, \"b c\") "
         "DATE 'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ','",
         "EXPORT TABLE; table=t; EXCLUSIVE; file=c:\\out.txt; delimiter=\t; HEADERS; columns=[a|b c]; "
         "date=dd/mm/yyyy; time=hh:mm; decimal=,"},
        {"IMPORT TABLE t FROM [in.txt]", "IMPORT TABLE; table=t; file=in.txt"},
        {"IMPORT TABLE t FROM data DELIMITER ';'", "IMPORT TABLE; table=t; file=data; delimiter=;"},
        {"VERIFY TABLE t", "VERIFY TABLE; table=t"},
        {"REPAIR TABLE t FORCEINDEXREBUILD", "REPAIR TABLE; table=t; FORCEINDEXREBUILD"},
        {"UPGRADE TABLE t;", "UPGRADE TABLE; table=t"},
        {"DROP TABLE IF EXISTS t", "DROP TABLE; IF EXISTS; table=t"},
        {"RENAME TABLE t TO u", "RENAME TABLE; table=t; to=u"},
        {"DROP INDEX t.i", "DROP INDEX; table=t; index=i"},
        {"DROP INDEX IF EXISTS t.PRIMARY", "DROP INDEX; IF EXISTS; table=t; index=PRIMARY"},
    });
}

// Positions count from 1 and normally point at the token that was refused. When the text ends too
// early they point just past it: "DROP INDEX t" has 12 characters and reports column 13. A bad
// length is reported at the column's name, 17, not at the 600.
TEST(DdlParser, SyntaxErrors) {
    // A comma promises another element, which explains two cases: after it INDEX is read as a
    // column name, so PAGE at 34 fails as its type, and in ALTER TABLE the word ENCRYPTED fails
    // because ADD, REDEFINE or DROP must come. COMPRESS takes a number on a column but a word on
    // an index, so each has its own message.
    Check({
        {"CREATE TABLE t (a INTEGR)",
         "ERR Expected SQL data type but instead found INTEGR in CREATE TABLE SQL statement @1:19"},
        {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 1024)",
         "ERR Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement @1:34"},
        {"CREATE TABLE t (a VARCHAR(600))",
         "ERR Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL statement "
         "@1:17"},
        {"CREATE TABLE t (1 INTEGER)",
         "ERR Expected column name but instead found 1 in CREATE TABLE SQL statement @1:17"},
        {"EXPORT TABLE t TO 'c:\\out.txt'",
         "ERR Expected file name but instead found 'c:\\out.txt' in EXPORT TABLE SQL statement @1:19"},
        // DROP INDEX needs the index: PRIMARY names the primary index.
        {"DROP INDEX t", "ERR Missing index name in DROP INDEX SQL statement @1:13"},
        {"DROP INDEX t;", "ERR Expected index name but instead found ; in DROP INDEX SQL statement @1:13"},
        {"DROP INDEX t.", "ERR Missing index name in DROP INDEX SQL statement @1:14"},
        {"CREATE TABLE t (a INTEGER DEFAULT x)",
         "ERR Expected default expression but instead found x in CREATE TABLE SQL statement @1:35"},
        {"CREATE TABLE t (a INTEGER MIN x)",
         "ERR Expected minimum expression but instead found x in CREATE TABLE SQL statement @1:31"},
        {"CREATE TABLE t (a INTEGER MAX x)",
         "ERR Expected maximum expression but instead found x in CREATE TABLE SQL statement @1:31"},
        {"CREATE TABLE t (a INTEGER CHARCASE MIXED)",
         "ERR Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement @1:36"},
        {"CREATE INDEX i ON t (a) COMPRESS SOME",
         "ERR Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE INDEX SQL statement @1:34"},
        {"CREATE TABLE t (a INTEGER USER VERSION 2)",
         "ERR Expected MAJOR or MINOR but instead found VERSION in CREATE TABLE SQL statement @1:32"},
        {"CREATE TABLE t (a INTEGER COMPRESS x)",
         "ERR Expected Integer but instead found x in CREATE TABLE SQL statement @1:36"},
        {"CREATE INDEX 'i' ON t (a)", "ERR Expected index name but instead found 'i' in CREATE INDEX SQL statement @1:14"},
        {"CREATE UNIQUE TABLE t (a INTEGER)",
         "ERR Expected INDEX but instead found TABLE in CREATE UNIQUE SQL statement @1:15"},
        {"ALTER TABLE t ADD a INTEGER, ENCRYPTED WITH 'x'",
         "ERR Expected ADD, REDEFINE, or DROP but instead found ENCRYPTED in ALTER TABLE SQL statement @1:30"},
        {"CREATE TABLE t (a INTEGER) NOBACKUP",
         "ERR Expected end of statement but instead found NOBACKUP in CREATE TABLE SQL statement @1:28"},
        {"RENAME TABLE t u", "ERR Expected TO but instead found u in RENAME TABLE SQL statement @1:16"},
        {"EXPORT TABLE t TO f DELIMITER 5",
         "ERR Expected NULL, String expression but instead found 5 in EXPORT TABLE SQL statement @1:31"},
        {"IMPORT TABLE t FROM f DATE 5", "ERR Expected date format string but instead found 5 in IMPORT TABLE SQL statement @1:28"},
    });
}

}  // namespace
