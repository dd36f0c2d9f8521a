// The query component on a real database: scripts run statement by
// statement, positions of errors in the whole script, empty statements,
// reuse of a prepared statement, Hanakiro's creation scripts, OnQueryError
// with the rollback of a transaction the script started, ALTER TABLE while
// another program holds the table, the database component's Execute and
// provider statements.
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/adapters/sql_statement_type.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/sql/model/sql_types.h"
#include "engine/sql/statement/statement_manager.h"
#include "platform/core/exceptions.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/fields/field.h"
#include "platform/db/links/data_link.h"
#include "platform/db/params/params.h"
#include "platform/db/values/stream.h"
#include "tests/engine/dataset/datasets/test_table.h"
#include "tests/support/folder_files.h"

namespace dataset_test {
namespace {

using namespace platform;
using probe_test::ProbeProcess;

// Sets up a database component on the test folder and a query that finds it by the name "Db". Two
// event handlers keep a record of the run, which the tests compare: the text before each execution
// and the statement kind after it.
class QueryTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        database_ = std::make_unique<TVORKELDatabase>(nullptr);
        database_->SetDatabaseName(u"Db");
        database_->SetDirectory(U16(Dir()));
        // Without a kept connection the database closes as soon as its last user lets go, so
        // Connected tells the tests whether a query still holds it.
        database_->SetKeepConnection(false);
        query_ = std::make_unique<TVORKELQuery>(nullptr);
        query_->SetDatabaseName(u"Db");
        // While a script runs, Text is the statement about to be executed, not the whole script,
        // so the list shows how the script was cut.
        query_->BeforeExecute = [this](TVORKELQuery* Q) { executed_.push_back(U8(Q->Text())); };
        query_->AfterExecute = [this](TVORKELQuery* Q) { kinds_.push_back(static_cast<int>(Q->SQLStatementType())); };
    }
    void TearDown() override {
        // The query goes first, since it may still hold the database, then the database, and last
        // what the base class set up.
        query_.reset();
        database_.reset();
        DatasetTest::TearDown();
    }

    void Run(const std::string& Script) {
        query_->SetSQL(U16(Script));
        query_->ExecSQL();
    }

    // Field names with type codes, then index names with their key field
    // numbers, of a table of the database.
    std::string Describe(const std::string& Table) {
        // Reads the structure through a table component of its own, so it shows what is really
        // stored and not what the query believes it has created.
        TTestTable table;
        table.SetDatabaseName(u"Db");
        table.TableName = Table;
        table.Open();
        vorkelen::TVORKELCursor& cursor = *table.Handle();
        std::string text;
        // Field numbers start at 1, while the index positions below start at 0. Position 0 is the
        // primary key, which has no name and prints as "[:1]".
        for (uint16_t i = 1; i <= cursor.GetFieldCount(); ++i) {
            const vorkelcn::TVORKELFieldDefinition* field = cursor.GetFieldDefinition(i);
            text += AnsiToUtf8(field->FieldName) + ":" + std::to_string(field->DataType) + "/" + std::to_string(field->SubType) +
                    "/" + std::to_string(field->Length) + " ";
        }
        for (uint8_t pos = 0; pos <= 30; ++pos) {
            const vorkelcn::TVORKELIndexDefinition* index = cursor.GetIndexDefinition(pos);
            // A position may be unused or, for a table without a primary key, hold an index with
            // no key fields; both are left out of the text.
            if (index == nullptr || index->KeyFieldCount == 0) continue;
            text += "[" + AnsiToUtf8(index->IndexName) + ":";
            for (uint8_t k = 0; k < index->KeyFieldCount; ++k) {
                if (k > 0) text += ',';
                text += std::to_string(index->KeyFields[k]);
            }
            text += "]";
        }
        text += " v" + std::to_string(cursor.GetUserMajorVersion());
        // The table is closed so that it does not hold the database or stand in the way of the
        // next statement.
        table.Close();
        return text;
    }

    // Looks for the table's data file on disk, so the answer does not depend on an open
    // connection.
    bool TableExists(const std::string& Name) { return std::filesystem::exists(Path(Name + ".dat")); }

    std::unique_ptr<TVORKELDatabase> database_;
    std::unique_ptr<TVORKELQuery> query_;
    // Both lists grow over all runs of a test; one that looks at a single run has to clear them
    // first.
    std::vector<std::string> executed_;
    std::vector<int> kinds_;
};

// Ordinals of the statement kinds the query reports.
constexpr int kCreateTable = stCreateTable;
constexpr int kCreateIndex = stCreateIndex;
constexpr int kAlterTable = stAlterTable;
constexpr int kDropTable = stDropTable;

TEST_F(QueryTest, ScriptRunsEachStatementInOrderAndEndsClosedOnTheFirstStatement) {
    std::vector<std::string> sqlTrigger;
    Run("CREATE TABLE t (ID INTEGER, Name VARCHAR(20), Code CHAR(4));\r\n"
        "CREATE INDEX a ON t (Name); CREATE INDEX b ON t (Code);\r\n"
        "CREATE INDEX c ON t (ID, Code);  -- the last one\r\n"
        "/* nothing more */\r\n");
    // Four executions for four statements: what follows the last semicolon is a comment and
    // belongs to the statement before it, so it does not become a fifth, empty one. The semicolons
    // themselves are gone from the texts.
    EXPECT_EQ(executed_, (std::vector<std::string>{"CREATE TABLE t (ID INTEGER, Name VARCHAR(20), Code CHAR(4))\r\n",
                                                   "CREATE INDEX a ON t (Name) ", "CREATE INDEX b ON t (Code)\r\n",
                                                   "CREATE INDEX c ON t (ID, Code)  -- the last one\r\n"
                                                   "/* nothing more */\r\n"}));
    EXPECT_EQ(kinds_, (std::vector<int>{kCreateTable, kCreateIndex, kCreateIndex, kCreateIndex}));
    EXPECT_EQ(query_->RowsAffected(), 0);
    // In this notation a is on field 2 (Name), b on field 3 (Code) and c on fields 1 and 3.
    EXPECT_NE(Describe("t").find("[a:2][b:3][c:1,3]"), std::string::npos) << Describe("t");
    // Closed, unprepared, the database given back, Text the first statement.
    EXPECT_FALSE(query_->Active());
    EXPECT_FALSE(query_->Prepared());
    EXPECT_EQ(query_->DBFlags(), 0u);
    EXPECT_FALSE(database_->Connected());
    // The text goes back to the first statement although the fourth was the last to run. The next
    // ExecSQL thus starts the script from its beginning.
    EXPECT_EQ(U8(query_->Text()), "CREATE TABLE t (ID INTEGER, Name VARCHAR(20), Code CHAR(4))\r\n");
    EXPECT_EQ(static_cast<int>(query_->SQLStatementType()), 0);
}

TEST_F(QueryTest, EmptyStatementsArePassedOverAndTheRunGoesOn) {
    Run(";CREATE TABLE x (A INTEGER);;  ;\r\n;CREATE TABLE y (A INTEGER);;");
    // Just the two CREATE TABLE statements are executed. The empty ones before, between and after
    // them raise neither an error nor the execute events.
    EXPECT_EQ(kinds_, (std::vector<int>{kCreateTable, kCreateTable}));
    EXPECT_TRUE(TableExists("x"));
    EXPECT_TRUE(TableExists("y"));
}

// The parser sees a single statement and counts from that statement's start, so its position has
// to be moved by the place where the statement begins in the script.
TEST_F(QueryTest, AnErrorIsPlacedAtItsLineAndColumnInTheWholeScript) {
    struct Case {
        std::string Script;
        int Line;
        int Column;
    };
    // The third line's unknown type, in a CR LF script and a CR-only one,
    // after two statements sharing the second line.
    const std::vector<Case> cases = {
        {"CREATE TABLE a (X INTEGER);\r\nCREATE TABLE b (X INTEGER); CREATE TABLE\r\n  c (X NOSUCHTYPE)", 3, 8},
        {"CREATE TABLE a2 (X INTEGER);\rCREATE TABLE b2 (X INTEGER);\r   CREATE TABLE c2 (X NOSUCHTYPE)", 3, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Script);
        query_->SetSQL(U16(c.Script));
        try {
            query_->ExecSQL();
            ADD_FAILURE() << "no error";
        } catch (const EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), 11949) << e.what();
            EXPECT_EQ(e.ErrorLine(), c.Line) << e.what();
            // The start column counts only on the statement's first line. In the second script the
            // type is at column 20 of the statement, which begins at column 4: 20 + 3 = 23. In the
            // first script the type is on the statement's second line, so its column 8 is taken as
            // it is.
            EXPECT_EQ(e.ErrorColumn(), c.Column) << e.what();
        }
        // The run ended with an error: the query is back at the first statement.
        EXPECT_EQ(U8(query_->Text()).substr(0, 14), "CREATE TABLE a");
        // The failed run has given back its hold on the database, so the next script can start
        // fresh.
        EXPECT_EQ(query_->DBFlags(), 0u);
    }
}

TEST_F(QueryTest, APreparedSingleStatementIsNotPreparedAgain) {
    query_->SetSQL(u"CREATE TABLE p (A INTEGER)");
    query_->Prepare();
    // Kept for the comparison after ExecSQL: the same pointer shows that the statement prepared
    // here is the one that ran.
    vorkelsq::TVORKELStatementManager* statement = query_->StmtHandle();
    ASSERT_NE(statement, nullptr);
    // Kind and table name are known from preparing alone, before anything has run.
    EXPECT_EQ(static_cast<int>(query_->SQLStatementType()), kCreateTable);
    EXPECT_EQ(U8(query_->TableName()), "p");
    query_->ExecSQL();
    EXPECT_EQ(query_->StmtHandle(), statement);
    // A query the caller prepared stays prepared after the run, whereas ExecSQL undoes a
    // preparation it made itself, as the script test shows.
    EXPECT_TRUE(query_->Prepared());
    EXPECT_TRUE(TableExists("p"));
    // Mark 1 still holds the database until the query is unprepared.
    EXPECT_TRUE(database_->Connected());
    query_->UnPrepare();
    EXPECT_FALSE(database_->Connected());

    // A database closed under a prepared query takes the statement with it.
    database_->SetKeepConnection(true);
    // The same CREATE TABLE can be prepared again although p now exists, since preparing does not
    // execute it.
    query_->Prepare();
    // Closing the database frees the statement, so the query has to drop its pointer too. A handle
    // taken before the close must not be used any more.
    database_->Close();
    EXPECT_FALSE(query_->Prepared());
    EXPECT_EQ(query_->StmtHandle(), nullptr);
    // With the statement already gone this must be harmless, so callers need not check Prepared
    // first.
    query_->UnPrepare();
}

TEST_F(QueryTest, PropertiesReachTheStatementAndTheTextChangesOnlyWhenItDiffers) {
    int changes = 0;
    query_->OnSQLChanged = [&](TVORKELQuery*) { ++changes; };
    query_->SetSQL(u"CREATE TABLE q (A INTEGER)");
    // The SQL is held as lines, each ending in CR LF when read as text, so this text equals the
    // one before and raises no second change.
    query_->SetSQL(u"CREATE TABLE q (A INTEGER)\r\n");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(query_->MaxRowCount(), -1);
    EXPECT_FALSE(query_->RequestLive());
    EXPECT_TRUE(query_->ParamCheck());
    EXPECT_EQ(U8(query_->EngineVersion()), "4.50 Build 6");
    query_->Prepare();
    EXPECT_EQ(query_->StmtHandle()->MaxNumOfRows(), -1);
    // Set while prepared, the limit is passed on to the existing statement at once and needs no
    // new Prepare.
    query_->SetMaxRowCount(10);
    EXPECT_EQ(query_->StmtHandle()->MaxNumOfRows(), 10);
    EXPECT_FALSE(query_->ResultIsLive());
    EXPECT_EQ(query_->LocaleID(), 0u);
    // A new text unprepares.
    query_->SQL().Add(u"");
    // An empty line is still one line more, so the text differs and the event comes a second time.
    // The prepared statement belongs to the old text and is dropped with its hold on the database.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(query_->Prepared());
    EXPECT_EQ(query_->DBFlags(), 0u);
    EXPECT_EQ(query_->TableName(), u"");
}

TEST_F(QueryTest, MisuseIsRefusedWithTheComponentMessages) {
    query_->SetSQL(u"  -- only a comment\r\n");
    // A statement of blanks and comments is refused with the same message as an empty text, and
    // before a hold on the database remains.
    EXPECT_EQ(MessageOf([&] { query_->Prepare(); }), "No SQL statement available");
    EXPECT_EQ(query_->DBFlags(), 0u);
    query_->SQL().Clear();
    EXPECT_EQ(MessageOf([&] { query_->Open(); }), "No SQL statement available");
    query_->SetSQL(u"CREATE TABLE o (A INTEGER)");
    // CREATE TABLE yields no rows, so Open has no cursor to work on and fails. Whatever was taken
    // on the way is given back, and the query stays closed without marks.
    EXPECT_EQ(MessageOf([&] { query_->Open(); }), "Error creating table handle");
    EXPECT_FALSE(query_->Active());
    EXPECT_EQ(query_->DBFlags(), 0u);
    TDataSource source(nullptr);
    source.SetDataSet(query_.get());
    // The source points at the query itself, which would make it its own master and have it reopen
    // itself whenever it moves.
    EXPECT_EQ(MessageOf([&] { query_->SetDataSource(&source); }), "Circular data links are not allowed");
}

TEST_F(QueryTest, ParametersAreRebuiltAtEachScanKeepingValuesByName) {
    query_->SetSQL(u"SELECT * FROM t WHERE a = :A AND b = :B");
    ASSERT_EQ(query_->ParamCount(), 2);
    query_->ParamByName(u"a")->SetAsInteger(1);
    query_->ParamByName(u"B")->SetAsString(u"x");
    // The same names in another order and case, with a new one between them. Values follow the
    // name and not the position: "x" moves from second to first place and 1 from first to third,
    // while C starts with the type from its cast.
    query_->SetSQL(u"SELECT * FROM t WHERE b = :b AND c = :C::DATE AND a = :a");
    ASSERT_EQ(query_->ParamCount(), 3);
    EXPECT_EQ(U8(query_->Text()), "SELECT * FROM t WHERE b = ? AND c = ? AND a = ?\r\n");
    EXPECT_EQ(U8(query_->Params().Item(0)->AsString()), "x");
    EXPECT_EQ(query_->Params().Item(1)->DataType(), ftDate);
    EXPECT_EQ(query_->Params().Item(2)->AsInteger(), 1);
    // With ParamCheck off the new text is still scanned but the collection is left alone, so the
    // three parameters remain although the text names one.
    query_->SetParamCheck(false);
    query_->SetSQL(u"SELECT :other");
    EXPECT_EQ(query_->ParamCount(), 3);
}

// Hanakiro's three creation scripts, exactly as the program runs them.
const char* const kDiaryScript =
    "CREATE TABLE IF NOT EXISTS \"JPDiary\"\r"
    "(\r"
    "   \"Date\" DATE,\r"
    "   \"Weather\" VARCHAR(40),\r"
    "   \"Received\" VARCHAR(80),\r"
    "   \"Sent\" VARCHAR(80),\r"
    "   \"Diary\" MEMO,\r"
    "   \"Picture\" GRAPHIC,\r"
    "   PRIMARY KEY (\"Date\") COMPRESS NONE\r"
    "USER MAJOR VERSION 1\r"
    ");\r";
// Four statements with CR alone as line end: the table and three indexes, the last closed by a
// semicolon with nothing behind it. IF NOT EXISTS in each one is what lets the script run again
// without an error or a change.
const char* const kKinsenScript =
    "CREATE TABLE IF NOT EXISTS \"KINSEN\"\r"
    "(\r"
    "   \"年月日\" DATE,\r"
    "   \"カウンタ\" AUTOINC,\r"
    "   \"コード\" CHARACTER(4),\r"
    "   \"区分\" CHARACTER(10),\r"
    "   \"摘要\" CHARACTER(40),\r"
    "   \"入金\" FLOAT,\r"
    "   \"出金\" FLOAT,\r"
    "   \"残高\" FLOAT,\r"
    "PRIMARY KEY (\"年月日\",\"カウンタ\") \r"
    "USER MAJOR VERSION 1\r"
    ");\r"
    "CREATE INDEX IF NOT EXISTS \"コードカウント\" ON \"KINSEN\" (\"コード\",\"年月日\",\"カウンタ\");\r"
    "CREATE INDEX IF NOT EXISTS \"コード\" ON \"KINSEN\" (\"コード\");\r"
    "CREATE INDEX IF NOT EXISTS \"カウンタ\" ON \"KINSEN\" (\"カウンタ\");";
// This script gives no USER MAJOR VERSION, yet the table reports v1 like the others, so 1 is the
// version a table has by default.
const char* const kKamokuScript =
    "CREATE TABLE IF NOT EXISTS \"KAMOKU\"\r"
    "(   \"コード\" CHARACTER(4),\r"
    "    \"勘定科目\" CHARACTER(20),\r"
    "PRIMARY KEY (\"コード\")\r"
    ");";

TEST_F(QueryTest, HanakiroCreationScriptsCreateItsTablesAndChangeNothingWhenRunAgain) {
    database_->SetDatabaseName(u"DbDbHanakiro");
    TVORKELQuery make(nullptr);
    make.SetDatabaseName(u"DbDbHanakiro");
    // One query runs the scripts in turn, each with its text set anew. The index statements of the
    // second script rely on the table created just before them.
    for (const char* script : {kDiaryScript, kKinsenScript, kKamokuScript}) {
        make.Close();
        make.SQL().SetText(U16(script));
        make.ExecSQL();
    }
    // Describe opens its table under the name "Db", so the database takes that name again before
    // the structures are read.
    database_->SetDatabaseName(u"Db");
    // Types: 1 string (31 CHAR), 2 date, 3 BLOB (22 memo, 26 graphic), 6
    // integer (29 auto-increment), 7 float.
    EXPECT_EQ(Describe("JPDiary"),
              "Date:2/0/0 Weather:1/0/40 Received:1/0/80 Sent:1/0/80 Diary:3/22/0 Picture:3/26/0 [:1] v1");
    EXPECT_EQ(Describe("KINSEN"),
              "年月日:2/0/0 カウンタ:6/29/0 コード:1/31/4 区分:1/31/10 摘要:1/31/40 入金:7/0/0 出金:7/0/0 "
              "残高:7/0/0 [:1,2][コードカウント:3,1,2][コード:3][カウンタ:2] v1");
    EXPECT_EQ(Describe("KAMOKU"), "コード:1/31/4 勘定科目:1/31/20 [:1] v1");

    // A picture of the folder's files. Running the scripts once more must leave it equal, so IF
    // NOT EXISTS may not rewrite a table or index that is there.
    const auto before = test_support::FolderFiles(Dir(), true);
    make.SQL().SetText(U16(std::string(kKinsenScript)));
    make.ExecSQL();
    make.SQL().SetText(U16(std::string(kDiaryScript)));
    make.ExecSQL();
    EXPECT_EQ(test_support::FolderFiles(Dir(), true), before);
}

TEST_F(QueryTest, OnQueryErrorContinuesRetriesOrAborts) {
    struct Case {
        TAbortAction Action;
        std::vector<std::string> Created;
        // Counted by BeforeExecute, so a retried statement counts twice: first, later, later, last
        // make 4. With aaContinue the three statements run once, and with aaAbort the run ends at
        // the second.
        int Executions;
        bool Aborted;
    };
    // The second statement fails until the handler has created "later".
    const std::vector<Case> cases = {
        {aaContinue, {"first", "last"}, 3, false},
        {aaRetry, {"first", "last"}, 4, false},
        {aaAbort, {"first"}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Action));
        // Tables left by the case before would make the CREATE statements fail or the DROP
        // succeed, so each case starts without them.
        for (const char* name : {"first", "later", "last"}) std::filesystem::remove(Path(std::string(name) + ".dat"));
        executed_.clear();
        int errors = 0;
        query_->OnQueryError = [&](TVORKELQuery*, const std::exception& E, TAbortAction& Action) {
            ++errors;
            EXPECT_NE(std::string(E.what()).find("11"), std::string::npos);
            EXPECT_EQ(Action, aaContinue);  // the run starts with aaContinue
            // Removes the cause of the error before asking for a retry; otherwise the same DROP
            // would fail again and the handler be called without end. It uses a query of its own
            // because query_ is in the middle of its run.
            if (c.Action == aaRetry) {
                TVORKELQuery fix(nullptr);
                fix.SetDatabaseName(u"Db");
                fix.SetSQL(u"CREATE TABLE later (A INTEGER)");
                fix.ExecSQL();
            }
            Action = c.Action;
        };
        query_->SetSQL(u"CREATE TABLE first (A INTEGER);\r\nDROP TABLE later;\r\nCREATE TABLE last (A INTEGER)");
        bool aborted = false;
        try {
            query_->ExecSQL();
        } catch (const EAbort&) {
            aborted = true;
        }
        EXPECT_EQ(aborted, c.Aborted);
        // One error in each case: after aaRetry the second DROP finds the table, and after
        // aaContinue or aaAbort it is not tried again.
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(static_cast<int>(executed_.size()), c.Executions);
        for (const char* name : {"first", "last"}) {
            const bool expected = std::find(c.Created.begin(), c.Created.end(), name) != c.Created.end();
            EXPECT_EQ(TableExists(name), expected) << name;
        }
        // True for the retry too, where the handler created the table and the repeated DROP
        // removed it.
        EXPECT_FALSE(TableExists("later"));
        EXPECT_EQ(U8(query_->Text()), "CREATE TABLE first (A INTEGER)\r\n");
        EXPECT_EQ(query_->DBFlags(), 0u);
    }
}

TEST_F(QueryTest, ATransactionTheScriptStartedIsRolledBackWhenItsRunFails) {
    // A transaction needs an open database. Keeping it connected makes the state after a run
    // visible, as the database would otherwise close along with the query.
    database_->SetKeepConnection(true);
    database_->Open();
    enum THandler { None, Abort, Continue };
    struct Case {
        const char* Label;
        THandler Handler;
        // Tells apart a transaction the caller began from one the script began: a failing run
        // rolls back just the latter.
        bool StartedBefore;
        const char16_t* Script;
        int Code;  // -1: silent abort, 0: no error
        bool InTransactionAfter;
    };
    // The rollback depends on the run failing, not on an error having occurred: with aaContinue
    // the run ends normally, and without a COMMIT the transaction stays open. In the last case the
    // caller's transaction survives the failure, and the COMMIT behind the error is not reached.
    const std::vector<Case> cases = {
        {"no handler", None, false, u"START TRANSACTION;\r\nNOT A STATEMENT;\r\nCOMMIT", 11949, false},
        {"aaAbort", Abort, false, u"START TRANSACTION;\r\nNOT A STATEMENT;\r\nCOMMIT", -1, false},
        {"aaContinue runs on and leaves it open", Continue, false, u"START TRANSACTION;\r\nNOT A STATEMENT", 0, true},
        {"committed before the failure", None, false, u"START TRANSACTION;\r\nCOMMIT;\r\nNOT A STATEMENT", 11949,
         false},
        {"started before the script", None, true, u"NOT A STATEMENT;\r\nCOMMIT", 11949, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        // Takes away the handler of the case before, so that None really means the error goes to
        // the caller.
        query_->OnQueryError = nullptr;
        if (c.Handler != None) {
            const TAbortAction action = c.Handler == Abort ? aaAbort : aaContinue;
            // The action is captured by value, as the variable is gone by the time the handler is
            // called.
            query_->OnQueryError = [action](TVORKELQuery*, const std::exception&, TAbortAction& A) { A = action; };
        }
        if (c.StartedBefore) database_->StartTransaction();
        query_->SetSQL(c.Script);
        int code = 0;
        try {
            query_->ExecSQL();
        } catch (const EAbort&) {
            code = -1;
        } catch (const EVORKELEngineError& e) {
            code = e.ErrorCode();
        }
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(database_->InTransaction(), c.InTransactionAfter);
        // Ends what a case left open; the next one may start a transaction of its own.
        if (database_->InTransaction()) database_->Rollback();
    }
}

TEST_F(QueryTest, AlterTableEncryptedWithFailsWith11013WhileAnotherProgramHoldsTheTable) {
    query_->SetSQL(U16(kDiaryScript));
    query_->ExecSQL();
    query_->SetSQL(u"ALTER TABLE \"JPDiary\" ENCRYPTED WITH 'secret'");
    const auto before = test_support::FolderFiles(Dir(), true);
    {
        // A second process holds the table exclusively, so the conflict is between programs and
        // not inside one engine.
        ProbeProcess holder({"hold", Dir(), "JPDiary", "exclusive", "20000"});
        // Waiting for this line makes sure the table is really held before the statement is tried.
        ASSERT_EQ(holder.ReadLine(), "HELD");
        EXPECT_EQ(CodeOf([&] { query_->ExecSQL(); }), 11013);
        holder.Stop();
    }
    // The refused statement must not have touched a file, so the encryption may not begin before
    // the table is held exclusively.
    EXPECT_EQ(test_support::FolderFiles(Dir(), true), before);
    EXPECT_EQ(query_->DBFlags(), 0u);
    // Once the other program has gone, the same query encrypts the table.
    kinds_.clear();
    query_->ExecSQL();
    EXPECT_EQ(kinds_, std::vector<int>{kAlterTable});
    // The data file itself has changed, which shows that the table was rewritten and not merely
    // that the statement was accepted. The map is keyed by the lower-case file name.
    EXPECT_NE(test_support::FolderFiles(Dir(), true).at("jpdiary.dat"), before.at("jpdiary.dat"));
}

TEST_F(QueryTest, MaintenanceStatementsRaiseTheirDatasetEvents) {
    Run("CREATE TABLE m (A INTEGER, B VARCHAR(10))");
    // The index needs some records to be built from, so that there is progress to report. Another
    // process inserts them, which keeps INSERT statements out of this query's event records.
    for (int i = 0; i < 3; ++i) {
        ProbeProcess insert({"insert", Dir(), "m", "A=" + std::to_string(i) + ";B='x'"});
        ASSERT_EQ(insert.ReadAll().substr(0, 2), "OK");
    }
    query_->SetSQL(u"CREATE INDEX mb ON m (B)");
    std::vector<int> index;
    // The handler is set on the query, and the sender it receives is the query too, not the
    // statement object that does the work.
    query_->OnIndexProgress = [&](TVORKELDataSet* Sender, uint16_t Percent) {
        EXPECT_EQ(Sender, query_.get());
        index.push_back(Percent);
    };
    query_->ExecSQL();
    EXPECT_FALSE(index.empty());
    // Relays are removed after each statement.
    query_->SetSQL(u"DROP TABLE m");
    query_->Prepare();
    // The statement's own event is connected just for the time of an execution. After Prepare it
    // is still empty, and after ExecSQL empty again, so a kept statement cannot call back into a
    // query that is no longer running it.
    EXPECT_FALSE(static_cast<bool>(query_->StmtHandle()->OnProgress));
    query_->ExecSQL();
    EXPECT_FALSE(static_cast<bool>(query_->StmtHandle()->OnProgress));
    EXPECT_EQ(kinds_.back(), kDropTable);
}

TEST_F(QueryTest, DatabaseExecuteRunsAScriptAndLeavesNoQueryBehind) {
    // Runs both statements through a temporary query, and DataSetCount shows that it is gone
    // afterwards. The result is the number of rows affected, 0 for statements that change the
    // structure.
    EXPECT_EQ(database_->Execute(u"CREATE TABLE e (A INTEGER);CREATE INDEX ea ON e (A)"), 0);
    EXPECT_TRUE(TableExists("e"));
    EXPECT_EQ(database_->DataSetCount(), 0);
    // Through a given query with parameters.
    TVORKELParams params;
    params.CreateParam(ftInteger, u"X")->SetAsInteger(3);
    // With a query passed in, that one does the work, so its events fire and it keeps the given
    // parameters: the count is 1 although the statement itself names none.
    database_->Execute(u"DROP INDEX e.ea", &params, query_.get());
    EXPECT_EQ(query_->ParamCount(), 1);
    EXPECT_EQ(kinds_, std::vector<int>{stDropIndex});
}

TEST_F(QueryTest, ProviderStatementsRunThroughTheDatabase) {
    TTestTable table;
    table.SetDatabaseName(u"Db");
    // The table component is not open and lends just its database. Both the parameters and the
    // result may be null when the caller has no use for them.
    EXPECT_EQ(table.PSExecuteStatement(u"CREATE TABLE ps (A INTEGER)", nullptr, nullptr), 0);
    EXPECT_TRUE(TableExists("ps"));
    EXPECT_EQ(table.DBFlags(), 0u);
    TDataSet* result = nullptr;
    TParams params;
    params.CreateParam(ftInteger, u"P", ptInput)->SetAsInteger(1);
    // Given a place for the result, the call hands over the query that ran the statement, even for
    // one without rows.
    EXPECT_EQ(table.PSExecuteStatement(u"DROP TABLE ps", &params, &result), 0);
    // The dataset now belongs to the caller and would leak without an owner.
    std::unique_ptr<TDataSet> owned(result);
    ASSERT_NE(dynamic_cast<TVORKELQuery*>(result), nullptr);
    EXPECT_FALSE(TableExists("ps"));
    EXPECT_EQ(table.DBFlags(), 0u);
    // A mark held before stays held.
    table.SetDBFlag(6, true);
    table.PSExecuteStatement(u"CREATE TABLE ps (A INTEGER)", nullptr, nullptr);
    // The run takes a mark of its own and gives back that one alone. Had it cleared the flags as a
    // whole, the holder of mark 6 would lose the database while still using it.
    EXPECT_EQ(table.DBFlags(), 1u << 6);
    table.SetDBFlag(6, false);
}

TEST_F(QueryTest, ProviderSupportFindsTableAndOrderInTheText) {
    query_->PSSetCommandText(u"SELECT a, b FROM \"Diary Table\" WHERE x = 1 ORDER BY a DESC, [b c]");
    // The name is returned without its quotes and with the blank inside it.
    EXPECT_EQ(U8(query_->PSGetTableName()), "Diary Table");
    // The order comes as field names joined by semicolons, without DESC and without the brackets.
    EXPECT_EQ(U8(query_->PSGetDefaultOrder()), "a;b c");
    query_->PSSetCommandText(u"");
    // An empty command text does not wipe the name found before; it stays until another text
    // yields a new one.
    EXPECT_EQ(U8(query_->PSGetTableName()), "Diary Table");
    query_->PSSetCommandText(u"UPDATE t SET a = :a");
    EXPECT_EQ(U8(query_->PSGetTableName()), "t");
    query_->ParamByName(u"a")->SetAsInteger(4);
    TParams* params = query_->PSGetParams();
    // The provider gets the parameters as platform parameters, with the value set through the
    // query's own collection.
    ASSERT_EQ(params->Count(), 1);
    EXPECT_EQ(params->Items(0)->AsInteger(), 4);
}

TEST_F(QueryTest, ParametersTakeTypeValueAndNameFromFields) {
    CreateTable("F", "Name:VARCHAR(20),Code:CHAR(4),Note:MEMO,N:INTEGER");
    // Note is given without a value, so the memo is stored as null and covers the null case of the
    // loop below.
    ProbeProcess insert({"insert", Dir(), "F", "Name=ab;Code=x;Note=;N=5"});
    ASSERT_EQ(insert.ReadAll().substr(0, 2), "OK");
    TTestTable table;
    table.SetDatabaseName(u"Db");
    table.TableName = "F";
    table.Open();
    struct Case {
        const char16_t* Field;
        TFieldType Type;
        bool Null;
        const char* Text;
    };
    for (const Case& c : std::vector<Case>{{u"Name", ftString, false, "ab"},
                                           {u"Code", ftFixedChar, false, "x"},
                                           {u"Note", ftMemo, true, ""},
                                           {u"N", ftInteger, false, "5"}}) {
        SCOPED_TRACE(U8(c.Field));
        TVORKELParams params;
        TVORKELParam* param = params.AddParam();
        // Assigning a field takes over its name, type and value together, so the parameter needs
        // nothing set beforehand.
        param->Assign(table.FieldByName(c.Field));
        EXPECT_EQ(param->Name(), c.Field);
        EXPECT_EQ(param->DataType(), c.Type);
        EXPECT_EQ(param->IsNull(), c.Null);
        EXPECT_EQ(U8(param->AsString()), c.Text);
        // Holds for the null memo as well: a null taken from a field is a given value and not a
        // missing one.
        EXPECT_TRUE(param->Bound());
    }
    table.Close();
}

TEST_F(QueryTest, DetailLinkFieldsAreTheMasterFieldsNamedByParameters) {
    CreateTable("M", "ID:INTEGER,Name:VARCHAR(20)");
    TTestTable master;
    master.SetDatabaseName(u"Db");
    master.TableName = "M";
    master.Open();
    TDataSource source(nullptr);
    source.SetDataSet(&master);
    query_->SetSQL(u"SELECT * FROM d WHERE MID = :id AND X = :Other AND N = :NAME");
    // The lists start with one entry each, which shows that the call empties them and does not
    // append.
    std::vector<TField*> masterFields{nullptr}, detailFields{nullptr};
    query_->GetDetailLinkFields(masterFields, detailFields);
    // Without a data source there is no master to look in, so the result is empty although the
    // text has parameters.
    EXPECT_TRUE(masterFields.empty());
    query_->SetDataSource(&source);
    query_->GetDetailLinkFields(masterFields, detailFields);
    // The order is that of the parameters, and names match without case. Other has no field in the
    // master and is passed over without an error.
    EXPECT_EQ(masterFields, (std::vector<TField*>{master.FieldByName(u"ID"), master.FieldByName(u"Name")}));
    EXPECT_TRUE(detailFields.empty());  // the closed query has no fields of its own
    EXPECT_EQ(query_->GetDataSource(), &source);
    // The source and the master are local to this test while the query lives on in the fixture, so
    // the link is cut before they go.
    query_->SetDataSource(nullptr);
    master.Close();
}

// The engine's statement codes map by name onto the kinds, which the
// component declares in an order of its own.
TEST(QueryStatementKindTest, MapsEveryStatementCode) {
    // The codes run from 0 to 22; 23 and 255 stand for values outside that range, which give
    // stUnknown and no error.
    const std::vector<std::pair<int, TSQLStatementType>> codes = {
        {0, stUnknown},          {1, stSelect},          {2, stInsert},          {3, stUpdate},
        {4, stDelete},           {5, stCreateTable},     {6, stAlterTable},      {7, stEmptyTable},
        {8, stOptimizeTable},    {9, stExportTable},     {10, stImportTable},    {11, stVerifyTable},
        {12, stRepairTable},     {13, stUpgradeTable},   {14, stDropTable},      {15, stRenameTable},
        {16, stCreateIndex},     {17, stDropIndex},      {18, stStartTransaction},
        {19, stRollbackTransaction}, {20, stCommitTransaction}, {21, stBackup}, {22, stRestore},
        {23, stUnknown},         {255, stUnknown},
    };
    for (const auto& [code, kind] : codes) {
        EXPECT_EQ(StatementTypeToSQLStatementType(static_cast<uint8_t>(code)), kind) << code;
    }
    // The component's own order.
    EXPECT_EQ(static_cast<int>(stCreateIndex), 6);
    // Why a plain cast from code to kind would be wrong: 6 is ALTER TABLE as an engine code but
    // CREATE INDEX as a kind, and ALTER TABLE is kind 7.
    EXPECT_EQ(static_cast<int>(stAlterTable), 7);
    EXPECT_EQ(static_cast<int>(stDropIndex), 15);
    EXPECT_EQ(static_cast<int>(stDropTable), 16);
}

// ---- Paths that need SELECT and INSERT execution ------------------------------------

TEST_F(QueryTest, ALastSelectLeavesTheQueryOpenOnItsResult) {
    Run("CREATE TABLE s (A INTEGER);\r\nSELECT * FROM s");
    EXPECT_TRUE(query_->Active());
    // Bit 0 is the mark an open query holds, and it keeps the database connected until Close.
    EXPECT_EQ(query_->DBFlags() & 1u, 1u);
    // The text is back at the first statement even though the open rows come from the second.
    EXPECT_EQ(U8(query_->Text()), "CREATE TABLE s (A INTEGER)\r\n");
    query_->Close();
    EXPECT_FALSE(database_->Connected());
}

TEST_F(QueryTest, DatabaseExecuteOfThreeInsertsReturnsTheirRows) {
    database_->Execute(u"CREATE TABLE i (A INTEGER)");
    // The rows of the three statements are added up; the last INSERT alone would give 1.
    EXPECT_EQ(database_->Execute(u"INSERT INTO i VALUES (1);INSERT INTO i VALUES (2);INSERT INTO i VALUES (3)"), 3);
    EXPECT_EQ(database_->DataSetCount(), 0);
}

TEST_F(QueryTest, AParameterisedInsertRunsWithItsValues) {
    database_->Execute(u"CREATE TABLE pi (A INTEGER, B VARCHAR(10), C MEMO)");
    query_->SetSQL(u"INSERT INTO pi VALUES (:a, :b, :c)");
    query_->Prepare();
    // The values are set after Prepare, so they have to be marshalled when the statement runs and
    // not when it is prepared.
    query_->ParamByName(u"a")->SetAsInteger(1);
    // Blanks alone are sent as null, as in the marshalling test, so the field reads back as null
    // and not as two blanks.
    query_->ParamByName(u"b")->SetAsString(u"  ");
    // 600 characters are above the 512 that fit in a slot, so this text goes to the memo as a BLOB
    // copy with a handle.
    query_->ParamByName(u"c")->SetAsString(std::u16string(600, u'm'));
    query_->ExecSQL();
    EXPECT_EQ(query_->RowsAffected(), 1);
    query_->SetSQL(u"SELECT B, C FROM pi");
    query_->Open();
    EXPECT_TRUE(query_->FieldByName(u"B")->IsNull());
    EXPECT_EQ(query_->FieldByName(u"C")->AsString(), std::u16string(600, u'm'));
}

TEST_F(QueryTest, ADataSourceSuppliesUnboundParametersAndReopensTheQuery) {
    database_->Execute(u"CREATE TABLE ms (ID INTEGER);CREATE TABLE dt (MID INTEGER, N INTEGER)");
    database_->Execute(u"INSERT INTO ms VALUES (1);INSERT INTO ms VALUES (2);"
                       u"INSERT INTO dt VALUES (1, 10);INSERT INTO dt VALUES (2, 20)");
    TVORKELQuery master(nullptr);
    master.SetDatabaseName(u"Db");
    // The order makes the master start on ID 1 and move to ID 2, on which the values expected
    // below depend.
    master.SetSQL(u"SELECT ID FROM ms ORDER BY ID");
    master.Open();
    TDataSource source(nullptr);
    source.SetDataSet(&master);
    query_->SetSQL(u"SELECT N FROM dt WHERE MID = :ID");
    query_->SetDataSource(&source);
    // Opening the detail fills the unbound ID from the master's current record, 1, and so finds N
    // = 10.
    query_->Open();
    EXPECT_EQ(query_->FieldByName(u"N")->AsInteger(), 10);
    // Moving the master is enough: the query runs again with ID 2 without a call on it.
    master.Next();
    EXPECT_EQ(query_->FieldByName(u"N")->AsInteger(), 20);
    // A value taken from the master does not bind the parameter. If it did, the first record's ID
    // would stick and later moves would have no effect.
    EXPECT_FALSE(query_->ParamByName(u"ID")->Bound());
    // A bound parameter keeps its own value.
    query_->ParamByName(u"ID")->SetAsInteger(1);
    ASSERT_TRUE(query_->ParamByName(u"ID")->Bound());
    query_->Close();
    query_->Open();
    // The master still stands on ID 2, which would give 20; the bound value 1 wins.
    EXPECT_EQ(query_->FieldByName(u"N")->AsInteger(), 10);
}


// ---- Operations on an open result ------------------------------------------------------

class QueryResultTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        // Overrides the setting of the base fixture: the database now stays open between the
        // Execute calls and the queries of a test.
        database_->SetKeepConnection(true);
        database_->Execute(u"CREATE TABLE src (A INTEGER, B VARCHAR(10), C INTEGER)");
        database_->Execute(u"INSERT INTO src VALUES (1, 'a', 10);INSERT INTO src VALUES (2, 'b', 20);"
                           u"INSERT INTO src VALUES (3, 'c', 30)");
    }

    void OpenResult(const std::string& Sql, bool Live) {
        // The old result is closed first, because the new text and the wish for a live result take
        // effect with the next Open.
        query_->Close();
        query_->SetRequestLive(Live);
        query_->SetSQL(U16(Sql));
        query_->Open();
    }

    // The rows of a SELECT as "v|v" lines in its order, each field as text.
    std::vector<std::string> Rows(const std::string& Sql) {
        // A second query does the reading, so the query under test keeps its text, result and
        // event records.
        TVORKELQuery reader(nullptr);
        reader.SetDatabaseName(u"Db");
        reader.SetSQL(U16(Sql));
        reader.Open();
        std::vector<std::string> rows;
        for (reader.First(); !reader.Eof(); reader.Next()) {
            std::string line;
            for (int i = 0; i < reader.FieldCount(); ++i) {
                if (i > 0) line += '|';
                line += U8(reader.Fields().Fields(i)->AsString());
            }
            rows.push_back(line);
        }
        return rows;
    }
};

// The shapes a result takes: the driver table's own cursor with a filter, a
// subset of its columns, and a canned result table.
struct TResultShape {
    const char* name;
    const char* sql;
    // Both what is asked of the query and what ResultIsLive must answer.
    bool live;
    const char* order;              // a column of the result to read a copy in
    const char* header;             // of an export with headers
    std::vector<std::string> rows;  // of SELECT * on a copy, in that order
};

// The expected rows are in the order of A, by which the copy is read back. This is why the canned
// shape lists b before c although its own SELECT sorts them the other way.
const std::vector<TResultShape> kResultShapes = {
    {"live, filtered", "SELECT * FROM src WHERE A >= 2", true, "A", "A,B,C", {"2|b|20", "3|c|30"}},
    {"live, two columns", "SELECT A, B FROM src WHERE A >= 2", true, "A", "A,B", {"2|b", "3|c"}},
    {"live, reordered columns", "SELECT B, A FROM src WHERE A >= 2", true, "A", "B,A", {"b|2", "c|3"}},
    {"canned, ordered", "SELECT B, A FROM src WHERE A >= 2 ORDER BY B DESC", false, "A", "B,A", {"b|2", "c|3"}},
};

TEST_F(QueryResultTest, SaveToTableCopiesTheRowsAndColumnsOfTheResult) {
    int n = 0;
    std::vector<int> progress;
    query_->OnSaveProgress = [&](TDataSet*, uint16_t PercentDone) { progress.push_back(PercentDone); };
    for (const TResultShape& shape : kResultShapes) {
        SCOPED_TRACE(shape.name);
        OpenResult(shape.sql, shape.live);
        EXPECT_EQ(query_->ResultIsLive(), shape.live);
        // A new name for each shape, so that no save meets the table of the one before.
        const std::string name = "saved" + std::to_string(++n);
        progress.clear();
        query_->SaveToTable(U16(Dir()), U16(name));
        // Saving reads the result to its end but must leave it open for the caller.
        EXPECT_TRUE(query_->Active());
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
        query_->Close();
        EXPECT_EQ(Rows("SELECT * FROM " + name + " ORDER BY " + shape.order), shape.rows);
    }
    // Closed or never prepared: nothing is written.
    query_->Close();
    // On a closed query this does nothing and raises nothing, unlike the export, import and stream
    // calls, which raise EDatabaseError.
    query_->SaveToTable(U16(Dir()), u"never");
    EXPECT_FALSE(TableExists("never"));
}

TEST_F(QueryResultTest, ExportAndImportRunOnTheResult) {
    for (const TResultShape& shape : kResultShapes) {
        SCOPED_TRACE(shape.name);
        OpenResult(shape.sql, shape.live);
        const std::string file = Dir() + "/export.txt";
        // Counts the rows of the result, 2, not the three of the table, so the filter of a live
        // result applies to the export too.
        EXPECT_EQ(query_->ExportTable(U16(file), u',', true), static_cast<int32_t>(shape.rows.size()));
        std::ifstream in(file);
        std::string header;
        std::getline(in, header);
        // getline leaves the CR of a CR LF line end in the string, and it would spoil the
        // comparison.
        if (!header.empty() && header.back() == '\r') header.pop_back();
        EXPECT_EQ(header, shape.header);
        query_->Close();
    }
    // A live result takes imported rows into its table.
    OpenResult("SELECT * FROM src WHERE A >= 2", true);
    const std::string file = Dir() + "/export.txt";
    EXPECT_EQ(query_->ExportTable(U16(file), u',', true), 2);
    EXPECT_EQ(query_->ImportTable(U16(file), u',', true), 2);
    query_->Close();
    // The two exported rows come back as additional records: 2 and 3 now appear twice, while row
    // 1, outside the filter, is there once.
    EXPECT_EQ(Rows("SELECT A FROM src ORDER BY A"), (std::vector<std::string>{"1", "2", "2", "3", "3"}));
}

TEST_F(QueryResultTest, StreamsCarryTheResultRows) {
    database_->Execute(u"CREATE TABLE dst (A INTEGER, B VARCHAR(10), C INTEGER)");
    for (const char* sql : {"SELECT * FROM src WHERE A >= 2", "SELECT * FROM src WHERE A >= 2 ORDER BY B DESC"}) {
        SCOPED_TRACE(sql);
        // Asks for a live result just for the text without ORDER BY, so both a live and a canned
        // result are streamed.
        OpenResult(sql, std::string(sql).find("ORDER") == std::string::npos);
        TMemoryStream stream;
        query_->SaveToStream(stream);
        query_->Close();
        // Empties the target for the second round; otherwise its rows would add to those of the
        // first.
        database_->Execute(u"DELETE FROM dst");
        OpenResult("SELECT * FROM dst", true);
        // Loading writes the rows into the table behind the result, which a canned copy could not
        // pass on.
        ASSERT_TRUE(query_->ResultIsLive());
        // The stream is not rewound after saving, so loading has to start at its beginning by
        // itself.
        query_->LoadFromStream(stream);
        query_->Close();
        EXPECT_EQ(Rows("SELECT * FROM dst ORDER BY A"), (std::vector<std::string>{"2|b|20", "3|c|30"}));
    }
}

TEST_F(QueryResultTest, TransfersNeedAnOpenQuery) {
    // The text is valid and the table exists, so what the calls object to is that the query is not
    // open.
    query_->SetSQL(u"SELECT * FROM src");
    const std::string file = Dir() + "/none.txt";
    TMemoryStream stream;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"ExportTable", [&] { query_->ExportTable(U16(file), u','); }},
        {"ImportTable", [&] { query_->ImportTable(U16(file), u','); }},
        {"SaveToStream", [&] { query_->SaveToStream(stream); }},
        {"LoadFromStream", [&] { query_->LoadFromStream(stream); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_THROW(operation(), EDatabaseError);
    }
    // The check comes before the file is created, so a refused export leaves no empty file behind.
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A live result presents computed columns as expression fields of the
// driver table's cursor: their columns are the stored record's fields, which
// the select list may reorder or leave out.
TEST_F(QueryResultTest, ComputedColumnsOfALiveResultAreComputedFromTheStoredFields) {
    // The results follow from the inserted rows: A = 2 gives 2 * 2 + 1 = 5, A = 3 gives 7; C - A
    // gives 10 - 1 = 9 and 30 - 3 = 27; C + A gives 30 + 3 = 33. Several lists leave out a column
    // the expression needs, such as C in the first two results' source or A in the others, or put
    // it in another place.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"SELECT A * 2 + 1 AS Odd, UPPER(B) AS Up, A FROM src WHERE A >= 2", {"5|B|2", "7|C|3"}},
        {"SELECT C - A AS D FROM src WHERE A <> 2", {"9", "27"}},
        {"SELECT B, C + A AS S FROM src WHERE A = 3", {"c|33"}},
    };
    for (const auto& [sql, rows] : cases) {
        SCOPED_TRACE(sql);
        OpenResult(sql, true);
        ASSERT_TRUE(query_->ResultIsLive());
        std::vector<std::string> read;
        // Reads through the query itself and not through Rows, whose reader does not ask for a
        // live result and would test the other path.
        for (query_->First(); !query_->Eof(); query_->Next()) {
            std::string line;
            for (int i = 0; i < query_->FieldCount(); ++i) {
                if (i > 0) line += '|';
                line += U8(query_->Fields().Fields(i)->AsString());
            }
            read.push_back(line);
        }
        EXPECT_EQ(read, rows);
    }
}

}  // namespace
}  // namespace dataset_test
