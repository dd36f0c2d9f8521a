// The statement manager over a real database: preparation with script
// positions, execution of CREATE TABLE, DROP TABLE, RENAME TABLE and the
// transaction statements, the SQL trigger, the plan, registration with the
// database manager and the refusal of a reset statement; Hanakiro's creation
// scripts and transactions across processes through vorkel-probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "platform/core/text.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/sql/sql_test_support.h"
#include "tests/support/folder_files.h"
#include "tests/tools/probe_runner.h"

namespace {

using namespace vorkelsq;
using exprtest::CatchEngineError;
using probe_test::ProbeProcess;
using sqltest::ProbeResult;
using sqltest::RunProbe;
using test_support::FileBytes;
using test_support::FolderFiles;

// The literals in this file are UTF-8 while the engine keeps names in the ANSI code page, so a
// non-ASCII name has to be converted before it can be compared or looked up.
std::string Ansi(std::string_view Utf8) { return platform::Utf8ToAnsi(Utf8); }

// Every statement runs on a manager of its own, so whatever carries over between two calls of Run
// lives in the database object or in the files. A transaction started by one call can for that
// reason be committed by a later one.
class StatementManagerTest : public cursor_test::CursorTest {
protected:
    void TearDown() override {
        // The hook belongs to the engine manager, which outlives a test, and the lambda set by the
        // trigger test refers to that test's locals. Left in place, it would be called with
        // dangling references by statements of later tests.
        vorkelen::GetEngineManager().Hooks().OnSQLTrigger = nullptr;
        CursorTest::TearDown();
    }

    // Prepares and executes one statement on a statement manager of its own;
    // returns the rows affected.
    int32_t Run(const std::string& Text, std::string* Plan = nullptr, int32_t Line = 1, int32_t Column = 1) {
        // The smart pointer frees the manager when preparing or executing throws, so a failing
        // statement does not stay registered with the database.
        std::unique_ptr<TVORKELStatementManager> statement(new TVORKELStatementManager(&S().Database()));
        statement->PrepareStatement(Text, Line, Column);
        // A pointer that is deliberately neither null nor usable: the check after execution then
        // proves that ExecuteStatement itself cleared it for a statement without a result set. It
        // is never dereferenced.
        vorkelen::TVORKELCursor* result = reinterpret_cast<vorkelen::TVORKELCursor*>(1);
        // Filled beforehand for the same reason, so that an empty plan afterwards shows that the
        // call emptied it.
        std::string plan = "stale";
        // A plan is requested only when the caller passed somewhere to put it; without a request
        // the text has to come back empty.
        statement->ExecuteStatement(result, 0, nullptr, nullptr, Plan != nullptr, plan, false, false, false);
        EXPECT_EQ(result, nullptr);
        if (Plan != nullptr) *Plan = plan;
        else EXPECT_EQ(plan, "");
        return statement->RowsAffected();
    }

    // Yields the caught engine error, or nothing when the statement succeeds. Tests that only need
    // to see a refusal check that there is a value and ignore its content.
    std::optional<exprtest::CaughtError> RunError(const std::string& Text, int32_t Line = 1, int32_t Column = 1) {
        return CatchEngineError([&] { Run(Text, nullptr, Line, Column); });
    }

    bool Exists(const std::string& File) const { return std::filesystem::exists(Path(File)); }
};

// The steps build on one another: table a is created, refused a second time, renamed to c and
// finally dropped, so moving a step changes what the later ones find in the folder.
TEST_F(StatementManagerTest, CreateDropAndRenameTables) {
    EXPECT_EQ(Run("CREATE TABLE a (x INTEGER, y VARCHAR(10), PRIMARY KEY (x))"), 0);
    EXPECT_TRUE(Exists("a.dat"));
    EXPECT_TRUE(Exists("a.idx"));
    {
        vorkelen::TVORKELCursor& cursor = Open("a");
        EXPECT_EQ(cursor.GetFieldCount(), 2);
        // The statement declared its own PRIMARY KEY, so the index must not count as one the
        // engine added by itself.
        EXPECT_FALSE(cursor.GetAutoPrimaryIndex());
        Free(cursor);
    }
    // A second CREATE fails; with IF NOT EXISTS it changes nothing.
    const auto before = FolderFiles(Dir());
    EXPECT_TRUE(RunError("CREATE TABLE a (x INTEGER)"));
    // The column z is not in the existing table, so replacing or altering that table would show up
    // in the folder comparison.
    EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS a (z INTEGER)"), 0);
    EXPECT_EQ(FolderFiles(Dir()), before);

    // RENAME onto an existing table fails and leaves both.
    Run("CREATE TABLE b (x INTEGER)");
    EXPECT_TRUE(RunError("RENAME TABLE a TO b"));
    EXPECT_TRUE(Exists("a.dat"));
    EXPECT_TRUE(Exists("b.dat"));
    // Works on the very table whose rename was just refused, which also shows that the failed
    // attempt did not leave it locked.
    EXPECT_EQ(Run("RENAME TABLE a TO c"), 0);
    EXPECT_FALSE(Exists("a.dat"));
    EXPECT_TRUE(Exists("c.dat"));

    // IF EXISTS on a missing table does nothing; without it the table must be there.
    EXPECT_EQ(Run("DROP TABLE IF EXISTS missing"), 0);
    EXPECT_EQ(Run("RENAME TABLE IF EXISTS missing TO other"), 0);
    EXPECT_FALSE(Exists("other.dat"));
    EXPECT_TRUE(RunError("DROP TABLE missing"));
    EXPECT_EQ(Run("DROP TABLE c"), 0);
    EXPECT_FALSE(Exists("c.dat"));
    EXPECT_FALSE(Exists("c.idx"));
}

TEST_F(StatementManagerTest, CreateTableDefinitions) {
    // The key mixes a real column with RecordHash, a name the statement does not declare as a
    // column, and the words after CONSTRAINT set uniqueness and letter case for the whole key.
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(20) DESCRIPTION 'bee' NOT NULL, c DECIMAL(10,2), "
        "CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC, RecordHash) DESCRIPTION 'table')");
    vorkelen::TVORKELCursor& cursor = Open("t");
    EXPECT_EQ(cursor.GetDescription(), "table");
    const auto* b = cursor.GetFieldDefinitionByName("b");
    EXPECT_EQ(b->Length, 20);
    EXPECT_EQ(b->Description, "bee");
    EXPECT_TRUE(b->Required);
    EXPECT_EQ(cursor.GetFieldDefinitionByName("c")->Decimals, 2);
    const auto* primary = cursor.GetIndexDefinition(0);
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(primary->KeyUnique);
    EXPECT_TRUE(primary->KeyCaseInsensitive);
    EXPECT_EQ(primary->KeyFieldCount, 2);
    EXPECT_EQ(primary->KeyFields[0], 1);
    // Key columns are stored as column numbers, and built-in ones as negative numbers: a is 1 and
    // RecordHash is -2. RecordID, used in a later test, is -1.
    EXPECT_EQ(primary->KeyFields[1], -2);
    EXPECT_TRUE(primary->KeyDescendingFields[0]);
    // Set for the index as a whole although just one of its two columns is marked DESC.
    EXPECT_TRUE(primary->KeyDescending);
    Free(cursor);

    // An unknown index column is the checker's column-name error at the column.
    auto error = RunError("CREATE TABLE u (a INTEGER,\n PRIMARY KEY (nope))");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE);
    EXPECT_NE(error->Message.find("column name"), std::string::npos) << error->Message;
    EXPECT_EQ(error->Line, 2);
    EXPECT_FALSE(Exists("u.dat"));
}

TEST_F(StatementManagerTest, ErrorsCarryScriptPositionsAndTheDatabaseName) {
    // A statement starting at line 3, column 5 of a script.
    auto parse = RunError("CREATE TABLE t\n(a NOSUCHTYPE)", 3, 5);
    ASSERT_TRUE(parse);
    EXPECT_EQ(parse->Code, vorkelcn::VORKEL_SQLPARSE);
    EXPECT_EQ(parse->Line, 4);
    EXPECT_EQ(parse->Column, 4);
    EXPECT_NE(parse->What.find("at line 4, column 4"), std::string::npos) << parse->What;

    // Taken from the database object because the expected messages quote this form of its name.
    const std::string name = S().Database().ProperDatabaseName();
    struct Case {
        std::string Text;
        std::string Message;
    };
    for (const Case& c : std::vector<Case>{
             {"COMMIT", "No transaction in progress for " + name + " database"},
             {"COMMIT FLUSH", "No transaction in progress for " + name + " database"},
             {"ROLLBACK", "No transaction in progress for " + name + " database"},
         }) {
        SCOPED_TRACE(c.Text);
        auto error = RunError(c.Text);
        ASSERT_TRUE(error);
        // These statements parse well and fail while running, so they carry the execution code and
        // not the parse code of the case above. Message holds the bare text and What adds the
        // prefix.
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLEXEC);
        EXPECT_EQ(error->Message, c.Message);
        EXPECT_NE(error->What.find("SQL execution error - " + c.Message), std::string::npos) << error->What;
    }
    Run("START TRANSACTION");
    auto second = RunError("START TRANSACTION");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Message, "Transaction already in progress for " + name + " database");
    // Succeeds only if the refused second START TRANSACTION has left the first transaction
    // running.
    Run("ROLLBACK");
    EXPECT_FALSE(S().Database().InTransaction());
}

// The list of calls is checked after one success and two failures; since it still has one entry at
// the end, neither failure can have reached the trigger.
TEST_F(StatementManagerTest, SqlTriggerFiresOnceAfterSuccessOnly) {
    struct Call {
        uint8_t Kind;
        std::string SQL;
        double Time;
        int32_t Rows;
    };
    std::vector<Call> calls;
    // Captures calls by reference, which is why TearDown has to remove the hook once the test is
    // over.
    vorkelen::GetEngineManager().Hooks().OnSQLTrigger = [&](vorkelen::TVORKELHookSession*,
                                                             vorkelen::TVORKELDatabaseManager* Database,
                                                             uint8_t Kind, const std::string& SQL, double Time,
                                                             int32_t Rows) {
        EXPECT_EQ(Database, &S().Database());
        calls.push_back({Kind, SQL, Time, Rows});
    };
    Run("CREATE TABLE t (a INTEGER)");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Kind, qtCreateTable);
    EXPECT_EQ(calls[0].SQL, "CREATE TABLE t (a INTEGER)");
    // The elapsed time differs from run to run, so all that can be asked is that it is not
    // negative.
    EXPECT_GE(calls[0].Time, 0.0);
    EXPECT_EQ(calls[0].Rows, 0);
    EXPECT_TRUE(RunError("CREATE TABLE t (a INTEGER)"));
    // No transaction is open, so COMMIT fails during execution; the line before covers a CREATE
    // that fails because its table exists.
    EXPECT_TRUE(RunError("COMMIT"));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(StatementManagerTest, PlanFrameAndWrapping) {
    std::string plan;
    // The three blanks at the end are there on purpose: the plan has to show the statement without
    // them.
    Run("CREATE TABLE t (a INTEGER)   ", &plan);
    const std::string equals(80, '=');
    // The plan is cut at its last ">>>>>" because the line that follows holds the elapsed time.
    // Everything before it can be compared exactly, the rest only by how it starts and ends.
    EXPECT_EQ(plan.substr(0, plan.rfind(">>>>>")),
              equals + "\r\nSQL statement (Executed with 4.50 Build 6)\r\n" + equals + "\r\n\r\n" +
                  "CREATE TABLE t (a INTEGER)\r\n\r\n" + equals + "\r\n");
    const std::string closing = plan.substr(plan.rfind(">>>>>"));
    EXPECT_TRUE(closing.starts_with(">>>>> 0 rows affected in ")) << closing;
    EXPECT_TRUE(closing.ends_with(" seconds\r\n" + equals)) << closing;

    // The line writer on its own: the last blank, comma or hyphen before
    // column 80, a cut at 80 without one, and existing line ends.
    TVORKELStatementManager statement(nullptr, nullptr);
    TVORKELQueryManager& query = *statement.QueryManager();
    // The a's fill columns 1 to 70, the blank is 71, bbbb ends at 75, the comma is 76 and cccc
    // ends at 80. The hyphen at 81 is too far right, so the line breaks after the comma, which
    // stays on the first line.
    const std::string words = std::string(70, 'a') + " bbbb,cccc-dddddddddddddddddd";
    query.AddPlanLine(words);
    // With no place to break, 170 characters are cut into 80, 80 and 10.
    query.AddPlanLine(std::string(170, 'x'));
    // A lone CR, a lone LF and a CR LF pair each become one CR LF; treating the pair as two line
    // ends would give an empty line before "four".
    query.AddPlanLine("one\rtwo\nthree\r\nfour");
    query.AddPlanBlank();
    platform::TStringList& lines = *statement.Plan();
    // A wrapped text stays a single entry with line ends inside it, so three lines and one blank
    // make four entries.
    ASSERT_EQ(lines.Count(), 4);
    EXPECT_EQ(lines[0], std::string(70, 'a') + " bbbb,\r\ncccc-dddddddddddddddddd");
    EXPECT_EQ(lines[1], std::string(80, 'x') + "\r\n" + std::string(80, 'x') + "\r\n" + std::string(10, 'x'));
    EXPECT_EQ(lines[2], "one\r\ntwo\r\nthree\r\nfour");
    EXPECT_EQ(lines[3], "");
}

TEST_F(StatementManagerTest, RegisteredStatementIsFreedWithItsDatabaseAndResetRefusesWork) {
    // Left registered: the database frees it (the leak checker watches).
    auto* left = new TVORKELStatementManager(&S().Database());
    left->PrepareStatement("CREATE TABLE t (a INTEGER)", 1, 1);
    EXPECT_EQ(S().Database().StatementManagers().size(), 1u);

    auto* statement = new TVORKELStatementManager(&S().Database());
    statement->PrepareStatement("DROP TABLE IF EXISTS t", 1, 1);
    EXPECT_EQ(S().Database().StatementManagers().size(), 2u);
    // The database's reset resets its statements; their holder may still
    // call them: both calls raise 11950 and touch nothing.
    S().Database().Reset(false);
    // After the reset the object is still allocated and can be asked about its state, which is
    // what lets a holder keep its pointer.
    EXPECT_TRUE(statement->IsReset());
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    auto execute = CatchEngineError(
        [&] { statement->ExecuteStatement(result, 0, nullptr, nullptr, true, plan, false, false, false); });
    ASSERT_TRUE(execute);
    EXPECT_EQ(execute->Code, vorkelcn::VORKEL_SQLEXEC);
    auto prepare = CatchEngineError([&] { statement->PrepareStatement("COMMIT", 1, 1); });
    ASSERT_TRUE(prepare);
    EXPECT_EQ(prepare->Code, vorkelcn::VORKEL_SQLEXEC);
    EXPECT_EQ(statement->ResultCursor(), nullptr);
    // The plan was requested with true, so its staying empty shows that the refusal came before
    // any plan text was written.
    EXPECT_EQ(plan, "");
    // Deleting a manager that has been reset still takes it off the list, leaving just the first
    // one.
    delete statement;
    EXPECT_EQ(S().Database().StatementManagers().size(), 1u);
}

TEST_F(StatementManagerTest, AStatementThatFailsToExecuteRaisesAnExecutionError) {
    Run("CREATE TABLE t (a INTEGER)");
    // The number is valid syntax but far beyond the range of an INTEGER column, so the statement
    // gets through preparation and fails with the execution code.
    for (const std::string text : {"INSERT INTO t (a) VALUES (1e300)"}) {
        SCOPED_TRACE(text);
        auto error = RunError(text);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLEXEC);
    }
    // The IF EXISTS tests, an ALTER TABLE without change and the upgrade of
    // a table already in the current format change nothing.
    const auto before = FolderFiles(Dir());
    // Table t was created without a PRIMARY KEY clause, so its first entry finds nothing to drop,
    // just like the index nope.
    for (const std::string text : {"DROP INDEX IF EXISTS t.PRIMARY", "DROP INDEX IF EXISTS t.nope",
                                   "EMPTY TABLE IF EXISTS missing", "OPTIMIZE TABLE IF EXISTS missing",
                                   "VERIFY TABLE IF EXISTS missing", "ALTER TABLE t",
                                   "ALTER TABLE IF EXISTS missing ADD x INTEGER", "UPGRADE TABLE t",
                                   "UPGRADE TABLE IF EXISTS missing"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Run(text), 0);
    }
    EXPECT_EQ(FolderFiles(Dir()), before);
}

// ---- Across processes ---------------------------------------------------------------

const std::string kDiaryScript =
    "CREATE TABLE IF NOT EXISTS \"JPDiary\"\r(\r   \"Date\" DATE,\r   \"Weather\" VARCHAR(40),\r"
    "   \"Received\" VARCHAR(80),\r   \"Sent\" VARCHAR(80),\r   \"Diary\" MEMO,\r   \"Picture\" GRAPHIC,\r"
    "   PRIMARY KEY (\"Date\") COMPRESS NONE\rUSER MAJOR VERSION 1\r);";
// Four statements separated by semicolons, with a bare CR as line end. The indexes come after the
// table because they name it, and the first of them has three key columns while the other two have
// one each.
const std::string kKinsenScript =
    "CREATE TABLE IF NOT EXISTS \"KINSEN\"\r(\r   \"年月日\" DATE,\r   \"カウンタ\" AUTOINC,\r"
    "   \"コード\" CHARACTER(4),\r   \"区分\" CHARACTER(10),\r   \"摘要\" CHARACTER(40),\r   \"入金\" FLOAT,\r"
    "   \"出金\" FLOAT,\r   \"残高\" FLOAT,\rPRIMARY KEY (\"年月日\",\"カウンタ\") \rUSER MAJOR VERSION 1\r);\r"
    "CREATE INDEX IF NOT EXISTS \"コードカウント\" ON \"KINSEN\" (\"コード\",\"年月日\",\"カウンタ\");\r"
    "CREATE INDEX IF NOT EXISTS \"コード\" ON \"KINSEN\" (\"コード\");\r"
    "CREATE INDEX IF NOT EXISTS \"カウンタ\" ON \"KINSEN\" (\"カウンタ\");";
// A single statement; with no memo or graphic column, its table is expected below to have a data
// and an index file only.
const std::string kKamokuScript =
    "CREATE TABLE IF NOT EXISTS \"KAMOKU\"\r(   \"コード\" CHARACTER(4),\r    \"勘定科目\" CHARACTER(20),\r"
    "PRIMARY KEY (\"コード\")\r);";

TEST_F(StatementManagerTest, HanakiroCreationScriptsCreateOnceAndThenChangeNothing) {
    // The probe is a process of its own, so what it creates reaches this test through the files
    // and not through shared engine state. It prints one ROWS line for each statement of the
    // script.
    ProbeResult diary = RunProbe({"sql", Dir(), kDiaryScript});
    EXPECT_EQ(diary.Output, "ROWS 0\n");
    ProbeResult kamoku = RunProbe({"sql", Dir(), kKamokuScript});
    EXPECT_EQ(kamoku.Output, "ROWS 0\n");
    // KINSEN's script creates the table, then builds its three indexes.
    ProbeResult kinsen = RunProbe({"sql", Dir(), kKinsenScript});
    EXPECT_EQ(kinsen.Output, "ROWS 0\nROWS 0\nROWS 0\nROWS 0\n");
    // The diary has a MEMO and a GRAPHIC column, hence its .blb file.
    for (const char* file : {"JPDiary.dat", "JPDiary.idx", "JPDiary.blb", "KAMOKU.dat", "KAMOKU.idx"}) {
        EXPECT_TRUE(Exists(file)) << file;
    }
    {
        vorkelen::TVORKELCursor& cursor = Open("JPDiary");
        EXPECT_EQ(cursor.GetFieldCount(), 6);
        EXPECT_EQ(cursor.GetUserMajorVersion(), 1);
        // Definition 0 is the primary index, here the one declared with COMPRESS NONE.
        EXPECT_EQ(cursor.GetIndexDefinition(0)->KeyCompressionType, vorkelcn::icNone);
        Free(cursor);
        vorkelen::TVORKELCursor& kamokuCursor = Open("KAMOKU");
        EXPECT_EQ(kamokuCursor.GetFieldDefinitionByPos(2)->FieldName, Ansi("勘定科目"));
        Free(kamokuCursor);
        vorkelen::TVORKELCursor& kinsenCursor = Open("KINSEN");
        EXPECT_FALSE(kinsenCursor.GetAutoPrimaryIndex());
        // The count leaves out the primary index, so the three CREATE INDEX statements give 3
        // although the table also has a primary key.
        EXPECT_EQ(kinsenCursor.GetIndexCount(), 3);
        for (const char* index : {"コードカウント", "コード", "カウンタ"}) {
            EXPECT_TRUE(kinsenCursor.IndexExists(Ansi(index))) << index;
        }
        // Secondary indexes start at definition 1. Three key columns identify it as the first one
        // created, because the other two have a single column.
        EXPECT_EQ(kinsenCursor.GetIndexDefinition(1)->KeyFieldCount, 3);
        Free(kinsenCursor);
    }

    // Run again, also with the files' names in another letter case: nothing changes.
    for (const char* extension : {".dat", ".idx", ".blb"}) {
        // The scripts still say JPDiary, so the second run has to find the table under the
        // lower-case file names instead of creating another one.
        std::filesystem::rename(Path(std::string("JPDiary") + extension), Path(std::string("jpdiary") + extension));
    }
    // Taken after the renaming, so that the new file names are part of the state that must not
    // change.
    const auto before = FolderFiles(Dir());
    for (const std::string& script : {kDiaryScript, kKinsenScript, kKamokuScript}) {
        ProbeResult again = RunProbe({"sql", Dir(), script});
        EXPECT_EQ(again.Status, 0) << again.Output;
        std::string expected;
        // Derives the expected output from the script by counting semicolons, four for KINSEN and
        // one for each of the others. This holds as long as no name or literal in a script
        // contains a semicolon.
        for (char c : script) {
            if (c == ';') expected += "ROWS 0\n";
        }
        EXPECT_EQ(again.Output, expected);
    }
    EXPECT_EQ(FolderFiles(Dir()), before);
}

TEST_F(StatementManagerTest, ProbeReportsParseErrorsAtTheirScriptPosition) {
    ProbeResult run = RunProbe({"sql", Dir(), "CREATE TABLE a (x INTEGER);\r\nCREATE TABLE b\r\n  (x NOSUCHTYPE);"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Output.starts_with("ROWS 0\nERROR 11949 ")) << run.Output;
    EXPECT_NE(run.Output.find("at line 3, column 6"), std::string::npos) << run.Output;
    EXPECT_TRUE(Exists("a.dat"));
    EXPECT_FALSE(Exists("b.dat"));
}

// Locks are observed from a second process, because the process that owns the transaction would
// not be kept out by its own locks.
TEST_F(StatementManagerTest, RestrictedTransactionLocksOnlyItsTables) {
    Run("CREATE TABLE a (x INTEGER)");
    Run("CREATE TABLE b (x INTEGER)");
    // The manager that ran this is gone when Run returns, yet the transaction stays open in the
    // database object until the COMMIT further down.
    Run("START TRANSACTION WITH a");
    ASSERT_TRUE(S().Database().InTransaction());
    // The short timeout keeps the test quick: the attempt on table a is meant to wait in vain,
    // while b must be writable at once.
    ProbeResult tryB = RunProbe({"try", Dir(), "b", "write", "--timeout-ms", "150"});
    EXPECT_EQ(tryB.Output, "OK\n");
    ProbeResult tryA = RunProbe({"try", Dir(), "a", "write", "--timeout-ms", "150"});
    EXPECT_EQ(tryA.Status, 1) << tryA.Output;
    Run("COMMIT");
    // The same attempt that failed before has to succeed now, which ties the failure to the
    // transaction and not to the table.
    ProbeResult afterCommit = RunProbe({"try", Dir(), "a", "write", "--timeout-ms", "150"});
    EXPECT_EQ(afterCommit.Output, "OK\n");
}

TEST_F(StatementManagerTest, RollbackUndoesTheTransactionsWrites) {
    Run("CREATE TABLE a (x INTEGER)");
    Run("START TRANSACTION");
    {
        // The cursor is opened after START TRANSACTION, so its write belongs to the transaction,
        // and it is freed before the transaction ends.
        vorkelen::TVORKELCursor& cursor = Open("a");
        std::vector<uint8_t> record = NewBuffer(cursor);
        const int32_t value = 7;
        cursor.PutField(1, record.data(), &value, false, false);
        cursor.AppendRecord(record.data(), false, true, false, false, false);
        Free(cursor);
    }
    Run("ROLLBACK");
    // Reading through the probe shows what the files hold and not what this process may still keep
    // in memory.
    ProbeResult rows = RunProbe({"rows", Dir(), "a"});
    EXPECT_EQ(rows.Output, "COUNT 0\n");
    Run("START TRANSACTION");
    {
        vorkelen::TVORKELCursor& cursor = Open("a");
        std::vector<uint8_t> record = NewBuffer(cursor);
        // Differs from the 7 of the first round, so a row that had survived the rollback could not
        // be mistaken for this one.
        const int32_t value = 8;
        cursor.PutField(1, record.data(), &value, false, false);
        cursor.AppendRecord(record.data(), false, true, false, false, false);
        Free(cursor);
    }
    Run("COMMIT FLUSH");
    rows = RunProbe({"rows", Dir(), "a"});
    EXPECT_EQ(rows.Output, "8\nCOUNT 1\n");
}

}  // namespace

namespace {

// The field names and numbers of prepared definitions, "name:num" joined by ",".
std::string FieldList(TVORKELQueryManager& Query) {
    std::string out;
    for (uint16_t i = 0; i < Query.FFieldCount; ++i) {
        if (i > 0) out += ",";
        // The place in the list is the column order, the number is the column's own and does not
        // follow it: "x:4,a:1" is a table whose new column x was put first.
        out += Query.FFieldDefinitions[i]->FieldName + ":" + std::to_string(Query.FFieldDefinitions[i]->FieldNum);
    }
    return out;
}

// Looks at what preparation alone leaves in the query, without executing it. The statement is a
// member because Prepare hands out a reference into it; the next Prepare frees that statement, so
// an earlier reference must not be used any more.
class DefinitionPreparation : public StatementManagerTest {
protected:
    // Prepares Text; the statement stays for inspection.
    TVORKELQueryManager& Prepare(const std::string& Text) {
        // The new manager is in place before PrepareStatement can throw, which lets a test examine
        // it after a failed preparation.
        statement_.reset(new TVORKELStatementManager(&S().Database()));
        statement_->PrepareStatement(Text, 1, 1);
        return *statement_->QueryManager();
    }
    void TearDown() override {
        // Freed before the base fixture is torn down, because the manager was built on that
        // fixture's database.
        statement_.reset();
        StatementManagerTest::TearDown();
    }
    std::unique_ptr<TVORKELStatementManager> statement_;
};

TEST_F(DefinitionPreparation, AlterTableColumnsAndSettings) {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c DATE, PRIMARY KEY (a))");
    struct Case {
        std::string Text;
        std::string Fields;
        bool Altered;
    };
    // New columns take the next free number wherever they stand: AT 1 puts x first as 4, and AT 9,
    // past the end, puts it last. REDEFINE keeps number 2 for the renamed b. A dropped number is
    // not given out again, so d becomes 4 although c, number 3, is gone. Column B counts as the
    // existing b, whatever its case.
    for (const Case& c : std::vector<Case>{
             {"ALTER TABLE t", "a:1,b:2,c:3", false},
             {"ALTER TABLE t ADD x INTEGER AT 1", "x:4,a:1,b:2,c:3", true},
             {"ALTER TABLE t ADD x INTEGER AT 9", "a:1,b:2,c:3,x:4", true},
             {"ALTER TABLE t ADD COLUMN IF NOT EXISTS B INTEGER", "a:1,b:2,c:3", false},
             {"ALTER TABLE t REDEFINE b bb VARCHAR(20) AT 1", "bb:2,a:1,c:3", true},
             {"ALTER TABLE t DROP c, ADD d FLOAT", "a:1,b:2,d:4", true},
             {"ALTER TABLE t DROP COLUMN IF EXISTS nope", "a:1,b:2,c:3", false},
             {"ALTER TABLE t ENCRYPTED WITH ''", "a:1,b:2,c:3", true},
             {"ALTER TABLE t DESCRIPTION 'd'", "a:1,b:2,c:3", true},
             {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b)", "a:1,b:2,c:3", true},
         }) {
        SCOPED_TRACE(c.Text);
        TVORKELQueryManager& query = Prepare(c.Text);
        EXPECT_EQ(FieldList(query), c.Fields);
        // A statement whose IF clause leaves it nothing to do is not an alteration, whereas a new
        // description or encryption setting is one even though the columns stay as they were.
        EXPECT_EQ(query.FStructureAltered, c.Altered);
        // The field list above was read from the query with the target cursor closed, so the
        // definitions do not depend on the table staying open.
        EXPECT_FALSE(query.TargetCursor()->GetIsOpen());
        // The last slot checked must be filled even though t has a single index, so code may read
        // a high slot without finding null.
        ASSERT_NE(query.FIndexDefinitions[31], nullptr);
    }
    // Dropping and adding in one statement replaces the key; its column is now b, number 2.
    TVORKELQueryManager& redefined = Prepare("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b DESC)");
    EXPECT_EQ(redefined.FIndexDefinitions[0]->KeyFields[0], 2);
    EXPECT_TRUE(redefined.FIndexDefinitions[0]->KeyDescending);
    TVORKELQueryManager& dropped = Prepare("ALTER TABLE t DROP PRIMARY KEY");
    // Without a replacement the primary index remains but falls back to -1, the number that stands
    // for RecordID.
    EXPECT_EQ(dropped.FIndexDefinitions[0]->KeyFields[0], -1);
    TVORKELQueryManager& settings = Prepare("ALTER TABLE t USER MINOR VERSION 4");
    EXPECT_EQ(settings.FUserMinorVersion, 4);
    // The statement mentions the minor version only; the major version and the page size still
    // come out filled.
    EXPECT_EQ(settings.FUserMajorVersion, 1);
    EXPECT_EQ(settings.FIndexPageSize, 4096);
    // With IF EXISTS a missing table is no error, and the query simply ends up without field
    // definitions.
    EXPECT_EQ(Prepare("ALTER TABLE IF EXISTS missing ADD x INTEGER").FFieldCount, 0);

    struct Failure {
        std::string Text;
        std::string Message;
    };
    // Adding a primary key is refused here because t has one and the statement does not drop it
    // first; the list above holds the form that works. The expected texts are parts of the
    // messages.
    for (const Failure& f : std::vector<Failure>{
             {"ALTER TABLE t ADD b INTEGER", "Duplicate b column not allowed"},
             {"ALTER TABLE t ADD PRIMARY KEY (b)", "Cannot REDEFINE an existing primary index using the ADD keyword"},
             {"ALTER TABLE t REDEFINE nope INTEGER", "column name"},
             {"ALTER TABLE t DROP nope", "column name"},
         }) {
        SCOPED_TRACE(f.Text);
        auto error = CatchEngineError([&] { Prepare(f.Text); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE);
        EXPECT_NE(error->Message.find(f.Message), std::string::npos) << error->Message;
        // The statement that failed is still held, so this can check that the error did not leave
        // the table open.
        EXPECT_FALSE(statement_->QueryManager()->TargetCursor()->GetIsOpen());
    }
}

TEST_F(DefinitionPreparation, CreateIndexResolvesColumnsAgainstTheTable) {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    TVORKELQueryManager& query = Prepare("CREATE UNIQUE NOCASE INDEX i ON t (b DESC, RecordID)");
    // Refers to a definition inside the prepared query, so it has to be read before the next
    // Prepare further down.
    const vorkelcn::TVORKELIndexDefinition& index = *query.FIndexDefinitions[0];
    EXPECT_EQ(index.IndexName, "i");
    EXPECT_TRUE(index.KeyUnique);
    EXPECT_TRUE(index.KeyCaseInsensitive);
    EXPECT_EQ(index.KeyFieldCount, 2);
    // The name b has been turned into its number in the table, 2, and RecordID into the built-in
    // -1.
    EXPECT_EQ(index.KeyFields[0], 2);
    EXPECT_EQ(index.KeyFields[1], -1);
    EXPECT_TRUE(index.KeyDescendingFields[0]);
    EXPECT_FALSE(query.TargetCursor()->GetIsOpen());
    auto error = CatchEngineError([&] { Prepare("CREATE INDEX j ON t (nope)"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE);
    // A missing table is the cursor's error.
    auto missing = CatchEngineError([&] { Prepare("CREATE INDEX j ON missing (a)"); });
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->Code, vorkelcn::VORKEL_SQLPARSE);
}

}  // namespace

namespace {

// First the query calls its forwarders with no callback set, then with all five set; the flags
// have to stay untouched in the first round and take the callbacks' values in the second.
TEST(StatementForwarders, CallTheAssignedCallbackAndNothingElse) {
    TVORKELStatementManager statement(nullptr, nullptr);
    TVORKELQueryManager& query = *statement.QueryManager();
    // Unassigned: nothing happens, and abort progress never aborts.
    bool abort = false;
    // Starts as true, the opposite of what the callback will write, so the value shows whether a
    // callback ran.
    bool go = true;
    bool stop = false;
    query.DoAbortProgress(10, abort);
    query.DoProgress(10);
    query.DoSteppedProgress("step", 10);
    query.DoDataLost(1, "context", go, stop);
    query.DoLog("line");
    EXPECT_FALSE(abort);
    EXPECT_TRUE(go);

    std::vector<std::string> seen;
    // The flag is passed by reference through the query's forwarder, so setting it here must reach
    // the variable of the caller.
    statement.OnAbortProgress = [&](uint16_t Percent, bool& Abort) {
        seen.push_back("abort " + std::to_string(Percent));
        Abort = true;
    };
    statement.OnProgress = [&](uint16_t Percent) { seen.push_back("progress " + std::to_string(Percent)); };
    statement.OnSteppedProgress = [&](const std::string& Step, uint16_t Percent) {
        seen.push_back(Step + " " + std::to_string(Percent));
    };
    statement.OnDataLost = [&](uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
        seen.push_back("lost " + std::to_string(Cause) + " " + Context);
        Continue = false;
        StopAsking = true;
    };
    statement.OnLog = [&](const std::string& Line) { seen.push_back("log " + Line); };
    // Each call uses a different number, so a call that ended in the wrong callback would change
    // the recorded list, which is also compared for order.
    query.DoAbortProgress(20, abort);
    query.DoProgress(30);
    query.DoSteppedProgress("copy", 40);
    query.DoDataLost(3, "field b", go, stop);
    query.DoLog("done");
    EXPECT_TRUE(abort);
    EXPECT_FALSE(go);
    EXPECT_TRUE(stop);
    EXPECT_EQ(seen, (std::vector<std::string>{"abort 20", "progress 30", "copy 40", "lost 3 field b", "log done"}));
}

// Sets the query's fields by hand and calls the plan writers directly, so the texts are tested
// without parsing or running a statement.
TEST(StatementPlan, ResultSetGenerationTexts) {
    TVORKELStatementManager statement(nullptr, nullptr);
    // The writers add lines only while this is on, as the end of the test shows.
    statement.GeneratePlan = true;
    TVORKELQueryManager& query = *statement.QueryManager();
    query.FDistinctResult = true;
    query.FOrderedResult = true;
    query.FOrderByCaseInsensitive = true;
    auto* item = new TVORKELOrderByField(&query);
    item->FieldName = "Amount";
    item->Descending = true;
    query.FOrderByFields.Add(item);
    // Reads the three flags and the order column set above, so these have to be in place before
    // the call.
    query.WriteResultSetPlan();
    // Being off is what brings up the advice to add JOINOPTIMIZECOSTS in the text of the join
    // plan.
    query.FJoinOptimizeCosts = false;
    query.WriteJoinPlan();
    // The level olPartial appears as PARTIALLY-OPTIMIZED and the 12 as the estimated bytes.
    query.WriteSubQueryFilterPlan("x IN (SELECT ...)", true, vorkellb::olPartial, 12);
    std::vector<std::string> lines;
    for (int i = 0; i < statement.Plan()->Count(); ++i) lines.push_back((*statement.Plan())[i]);
    // Long texts pass through the same wrapping as other plan lines, so an entry can hold a line
    // end in its middle, with the blank it was broken at kept in front.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Result Set Generation", "---------------------", "", "Result set will be canned", "",
                         "Result set will consist of one or more distinct rows", "",
                         "Duplicate result set rows will be removed using a temporary index on all of the "
                         "\r\nresult set columns",
                         "",
                         "Result set will be ordered by the following column(s) using a case-insensitive "
                         "\r\ntemporary index:",
                         "", "Amount DESC", "", "Join Execution", "--------------", "",
                         "Costs ARE NOT being taken into account when executing this join",
                         "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                         "\r\noptimizer to consider costs when optimizing this join",
                         "", "Sub-Query Execution", "-------------------", "", "The expression:", "",
                         "x IN (SELECT ...)", "",
                         "has been rewritten and is PARTIALLY-OPTIMIZED and is estimated to cost 12 bytes "
                         "\r\nper candidate row",
                         ""}));
    // Without a plan nothing is written.
    statement.GeneratePlan = false;
    // The lines written so far would otherwise remain, and the count of 0 below could not show
    // that the writers stayed silent.
    statement.Plan()->Clear();
    query.WriteResultSetPlan();
    query.WriteJoinPlan();
    EXPECT_EQ(statement.Plan()->Count(), 0);
}

}  // namespace
