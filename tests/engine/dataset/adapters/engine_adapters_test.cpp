// The engine instance's hook adapters without a record: the optional hooks
// that follow their events, the transaction, SQL and record-lock triggers
// with their callback session and database, and the errors of handlers.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/adapters/sql_statement_type.h"
#include "engine/dataset/database/database.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

// Drives an engine instance through real work and checks what reaches the event handlers. Handlers
// are assigned on Engine() or on its Events(); the work then runs through the hooks themselves, a
// database component, a statement manager or a table. The handlers record their arguments in local
// vectors, which the tests compare with the expected calls and their order. Error tests let a
// handler throw and read code and text from the engine error that reaches the caller. The last
// test stands apart from the fixture and checks the mapping of statement codes.
class EngineAdaptersTest : public DatasetTest {
protected:
    // Goes through Instance().Handle() on each call, so a test looks at the hooks the engine
    // instance holds at that moment, after the latest assignment.
    vorkelen::TVORKELEngineHooks& Hooks() { return Instance().Handle()->Hooks(); }

    // A connected database component on the scratch folder.
    TVORKELDatabase& Database() {
        // Created and opened at the first call, so a test that needs no database component opens
        // none. Later calls in the same test return the same component, which the handle
        // comparisons in the SQL trigger rely on.
        if (database_ == nullptr) {
            database_ = std::make_unique<TVORKELDatabase>(nullptr);
            database_->SetDatabaseName(u"Work");
            database_->SetDirectory(U16(Dir()));
            database_->Open();
        }
        return *database_;
    }
    void TearDown() override {
        // Fixture members are destroyed only after TearDown has returned. The reset here closes
        // the component while the base fixture's engine and folder still exist.
        database_.reset();
        DatasetTest::TearDown();
    }

    // Runs one statement on the database.
    void RunSQL(const std::string& Text) {
        // The statement works on the component's own engine handle, so a trigger set on the engine
        // sees the database of Database(). The unique_ptr releases the statement also when
        // ExecuteStatement throws, as it does in the failing SQL trigger test.
        std::unique_ptr<vorkelsq::TVORKELStatementManager> statement(
            new vorkelsq::TVORKELStatementManager(Database().Handle()));
        statement->PrepareStatement(Text, 1, 1);
        // Cursor and plan are passed because the call takes them, but they are not read
        // afterwards: the callers run only CREATE TABLE and DROP TABLE statements.
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    }

    std::unique_ptr<TVORKELDatabase> database_;
};

TEST_F(EngineAdaptersTest, OptionalHooksFollowTheirEvents) {
    TVORKELEngine& e = Engine();
    // One row per event. The setters take different event types, so setting and looking up are
    // both wrapped in closures that the loop can call in the same way.
    struct Row {
        const char* Case;
        std::function<void(bool)> Assign;
        std::function<bool()> HookSet;
    };
    // The handlers are generic lambdas, so one empty body fits the differing signatures. Naming
    // the event type is necessary: a conditional expression finds no common type for a bare lambda
    // and nullptr.
    const Row rows[] = {
        {"OnCryptoInit",
         [&](bool On) { e.SetOnCryptoInit(On ? TCryptoInitEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnCryptoInit); }},
        {"OnEncryptBlock",
         [&](bool On) { e.SetOnEncryptBlock(On ? TCryptoBlockEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnEncryptBlock); }},
        {"OnDecryptBlock",
         [&](bool On) { e.SetOnDecryptBlock(On ? TCryptoBlockEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnDecryptBlock); }},
        {"OnCryptoReset",
         [&](bool On) { e.SetOnCryptoReset(On ? TCryptoResetEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnCryptoReset); }},
        {"OnCompress",
         [&](bool On) { e.SetOnCompress(On ? TCompressEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnCompress); }},
        {"OnDecompress",
         [&](bool On) { e.SetOnDecompress(On ? TDecompressEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnDecompress); }},
        {"OnTextIndexFilter",
         [&](bool On) { e.SetOnTextIndexFilter(On ? TTextIndexFilterEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnTextIndexFilter); }},
        {"OnTextIndexTokenFilter",
         [&](bool On) { e.SetOnTextIndexTokenFilter(On ? TTextIndexTokenFilterEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnTextIndexTokenFilter); }},
        {"OnCustomFunction",
         [&](bool On) { e.SetOnCustomFunction(On ? TCustomFunctionEvent([](auto...) {}) : nullptr); },
         [&] { return bool(Hooks().OnCustomFunction); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        // The hook must be empty before its event is set, present while it is set and empty again
        // afterwards. The first check also shows that no earlier row filled this hook by mistake.
        EXPECT_FALSE(row.HookSet());
        row.Assign(true);
        EXPECT_TRUE(row.HookSet());
        row.Assign(false);
        EXPECT_FALSE(row.HookSet());
    }
    // Back to the defaults: every optional hook goes with its event.
    e.SetOnCompress([](auto...) {});
    // OnCompress is set again just before this call because the loop has left the events cleared;
    // without it the check below would hold whatever SetDefaults does.
    Instance().SetDefaults();
    EXPECT_FALSE(Hooks().OnCompress);
}

TEST_F(EngineAdaptersTest, CompressionAndTextFiltersPassThrough) {
    const std::string input(300, 'z');
    // Taken before a handler is assigned, as the reference for the comparison after the handler
    // has been cleared. It also shows that Compress can be called with no event set.
    std::vector<uint8_t> builtIn;
    Hooks().Compress(input.data(), static_cast<int32_t>(input.size()), 6, builtIn);

    int calls = 0;
    Engine().SetOnCompress([&](TVORKELEngineInstance* Sender, const void*, int32_t InBytes, uint8_t Level,
                               void*& OutBuffer, int32_t& OutBytes) {
        ++calls;
        EXPECT_EQ(Sender, &Instance());
        EXPECT_EQ(InBytes, 300);
        EXPECT_EQ(Level, 6);
        // The handler allocates with malloc and keeps no pointer to the block, so the block's
        // release is left to the side that raised the event. Its three bytes must come out of the
        // hook unchanged.
        OutBuffer = std::malloc(3);
        std::memcpy(OutBuffer, "abc", 3);
        OutBytes = 3;
    });
    std::vector<uint8_t> replaced;
    Hooks().Compress(input.data(), static_cast<int32_t>(input.size()), 6, replaced);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::string(replaced.begin(), replaced.end()), "abc");

    // Cleared: the built-in compression again, which its decompression reads.
    Engine().SetOnCompress(nullptr);
    std::vector<uint8_t> again;
    Hooks().Compress(input.data(), static_cast<int32_t>(input.size()), 6, again);
    EXPECT_EQ(again, builtIn);
    std::vector<uint8_t> back;
    // The last argument is the length of the original input, 300, which the compressed bytes in
    // the call are expected to give back.
    Hooks().Decompress(again.data(), static_cast<int32_t>(again.size()), back, 300);
    EXPECT_EQ(std::string(back.begin(), back.end()), input);
    // Still 1: the third Compress call did not reach the cleared handler.
    EXPECT_EQ(calls, 1);

    // The text filter: names and text as platform text, the text back as
    // 8-bit text (Japanese included).
    Engine().SetOnTextIndexFilter([](TVORKELEngineInstance*, const UnicodeString& Table, const UnicodeString& Field,
                                     UnicodeString& Text) { Text = Table + u"/" + Field + u":" + Text + u"日記"; });
    // The hook returns only a view, so this string is declared outside the call and lives until
    // the view has been copied for the comparison.
    std::string filtered;
    const std::string_view result = Hooks().TextIndexFilter("T", "Notes", "abc", filtered);
    // The handler joins "T", "/", "Notes", ":" and "abc" and appends the Japanese text. The
    // expected side uses UnicodeToAnsi for that part, so the comparison is made in the 8-bit
    // encoding and not in the source's UTF-8.
    EXPECT_EQ(std::string(result), "T/Notes:abc" + UnicodeToAnsi(u"日記"));
    Engine().SetOnTextIndexTokenFilter([](TVORKELEngineInstance*, const UnicodeString&, const UnicodeString&,
                                          const UnicodeString& Token, bool& Include) { Include = Token != u"the"; });
    // Starts as true, so the false below can only come from the handler, for which "the" fails the
    // test Token != u"the".
    bool include = true;
    Hooks().TextIndexTokenFilter("T", "Notes", "the", include);
    EXPECT_FALSE(include);
}

TEST_F(EngineAdaptersTest, TransactionTriggersShareOneCallbackSessionAndDatabase) {
    std::vector<std::string> seen;
    std::vector<TVORKELSession*> sessions;
    std::vector<TVORKELDatabase*> databases;
    // Fills the three vectors in step, so index i means the same trigger call in each of them.
    auto note = [&](const std::string& What, TVORKELSession* S, TVORKELDatabase* D) {
        seen.push_back(What);
        sessions.push_back(S);
        databases.push_back(D);
    };
    TVORKELEngineEvents& events = Engine().Events();
    events.StartTransactionTrigger = [&](TVORKELEngineInstance* Sender, TVORKELSession* S, TVORKELDatabase* D,
                                         const TStringList* Tables) {
        EXPECT_EQ(Sender, &Instance());
        // A transaction started without a list arrives with a null Tables, which must be tested
        // before the first name is read. With the list holding T the note becomes "start T".
        note(Tables == nullptr ? "start" : "start " + (*Tables)[0], S, D);
    };
    events.CommitTrigger = [&](TVORKELEngineInstance*, TVORKELSession* S, TVORKELDatabase* D) { note("commit", S, D); };
    events.RollbackTrigger = [&](TVORKELEngineInstance*, TVORKELSession* S, TVORKELDatabase* D) {
        note("rollback", S, D);
    };
    // The second transaction below is limited to T, so the table is created first.
    CreateTable("T");
    TVORKELDatabase& db = Database();
    db.StartTransaction();
    db.Commit();
    TStringList tables;
    tables.Add("T");
    db.StartTransaction(&tables);
    db.Rollback();
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "commit", "start T", "rollback"}));
    // An assertion, because the loop and the checks below index element 0 and must not run on an
    // empty vector.
    ASSERT_EQ(sessions.size(), 4u);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_EQ(sessions[i], sessions[0]);
        EXPECT_EQ(databases[i], databases[0]);
    }
    // The callback objects wrap the engine's own objects; they are neither
    // the components that started the transaction nor new ones each time.
    EXPECT_NE(databases[0], &db);
    // The wrapper differs from db as an object but has the same engine handle, so work done
    // through it in a handler reaches the database that db has open.
    EXPECT_EQ(databases[0]->Handle(), db.Handle());
    EXPECT_EQ(sessions[0]->Handle(), Default().Handle());
    EXPECT_EQ(databases[0]->Session(), sessions[0]);
    EXPECT_TRUE(sessions[0]->AcquiredHandle());
}

TEST_F(EngineAdaptersTest, HandlerErrorsOfTransactionAndSQLTriggers) {
    TVORKELEngineEvents& events = Engine().Events();
    struct Row {
        const char* Case;
        std::function<void()> Raise;
        int Code;
        std::string MessageEnd;  // empty: not checked
    };
    // A plain exception is wrapped in the trigger's own code, 11315, with the handler's text at
    // the end. An engine error raised in the handler must keep its own code, 10498, and not be
    // wrapped a second time.
    const Row rows[] = {
        {"plain exception", [] { throw platform::Exception("handler refused"); }, 11315, " - handler refused"},
        {"engine error", [] { vorkelen::GetEngineManager().RaiseError(10498, {.TableName = "X"}); }, 10498, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        events.StartTransactionTrigger = [&](auto...) { row.Raise(); };
        std::string message;
        // Code 0 is the result when nothing is thrown; it matches neither row, so a swallowed
        // error fails the comparison below.
        int code = 0;
        try {
            Database().StartTransaction();
        } catch (const EVORKELEngineError& e) {
            code = e.ErrorCode();
            message = e.what();
        }
        EXPECT_EQ(code, row.Code);
        if (!row.MessageEnd.empty()) {
            EXPECT_TRUE(message.ends_with(row.MessageEnd)) << message;
            // The wrapped message also names the database, here by its directory, so both the
            // place and the handler's reason can be read from it.
            EXPECT_NE(message.find("database '" + Dir() + "'"), std::string::npos) << message;
        }
        // The start may have taken effect although its trigger threw. A transaction left open is
        // rolled back so that the next row can start its own.
        if (Database().InTransaction()) Database().Rollback();
    }
    // The handler refers to the loop's row, which no longer exists here; it must be gone before
    // another transaction can start.
    events.StartTransactionTrigger = nullptr;

    // The SQL trigger: after each statement, with its kind, text and rows;
    // a plain exception becomes 11316 with the handler's message.
    std::vector<std::string> statements;
    events.SQLTrigger = [&](TVORKELEngineInstance*, TVORKELSession*, TVORKELDatabase* D, TSQLStatementType Type,
                            const UnicodeString& SQL, double ExecutionTime, int32_t RowsAffected) {
        // D is a callback object, so the comparison is by engine handle and not by component
        // address.
        EXPECT_EQ(D->Handle(), Database().Handle());
        EXPECT_GE(ExecutionTime, 0);
        statements.push_back(std::to_string(Type) + " " + U8(SQL) + " " + std::to_string(RowsAffected));
    };
    RunSQL("CREATE TABLE T (ID INTEGER)");
    RunSQL("DROP TABLE T");
    // Both sides print the number of the enum constant, so the check does not depend on the
    // constants' values. The two statements change the table structure and report 0 rows.
    EXPECT_EQ(statements, (std::vector<std::string>{std::to_string(stCreateTable) + " CREATE TABLE T (ID INTEGER) 0",
                                                    std::to_string(stDropTable) + " DROP TABLE T 0"}));
    events.SQLTrigger = [](auto...) { throw platform::Exception("no SQL today"); };
    try {
        RunSQL("CREATE TABLE U (ID INTEGER)");
        // Reached only when RunSQL returns normally, so a trigger error that gets lost counts as a
        // failure.
        ADD_FAILURE() << "no error";
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11316);
        // ErrorMessage() holds the handler's text alone, so it is compared whole, unlike the
        // checks on what(), which look only at the end of the message.
        EXPECT_EQ(e.ErrorMessage(), "no SQL today");
        EXPECT_EQ(e.ErrorDatabaseName(), Database().Handle()->ProperDatabaseName());
    }
}

TEST_F(EngineAdaptersTest, RecordLockTriggersAndTheirErrors) {
    CreateTable("T");
    // Inserted before the triggers are assigned, so this row becomes record 1 and leaves no entry
    // in seen.
    ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "T", "ID=1;Name=a"}).second, 0);
    std::vector<std::string> seen;
    TVORKELEngineEvents& events = Engine().Events();
    events.RecordLockTrigger = [&](TVORKELEngineInstance*, TVORKELSession*, TVORKELDatabase*,
                                   const UnicodeString& Table, int32_t RecordNumber) {
        seen.push_back("lock " + U8(Table) + " " + std::to_string(RecordNumber));
    };
    events.RecordUnlockTrigger = [&](TVORKELEngineInstance*, TVORKELSession*, TVORKELDatabase*,
                                     const UnicodeString& Table, int32_t RecordNumber) {
        seen.push_back("unlock " + U8(Table) + " " + std::to_string(RecordNumber));
    };
    TTestTable table;
    table.Bind(Dir(), "T");
    table.Open();
    table.Edit();
    table.FieldByName(u"Name")->SetAsString(u"b");
    table.Post();
    // One edit gives exactly one pair, lock before unlock, both for record 1.
    EXPECT_EQ(seen, (std::vector<std::string>{"lock T 1", "unlock T 1"}));

    events.RecordLockTrigger = [](auto...) { throw platform::Exception("locked out"); };
    try {
        // The error comes out of Edit() itself: the lock is taken when the edit begins, not at
        // Post(), so a refusing handler keeps the edit from starting.
        table.Edit();
        ADD_FAILURE() << "no error";
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11314);
        EXPECT_TRUE(std::string(e.what()).ends_with(" - locked out")) << e.what();
        EXPECT_EQ(e.ErrorTableName(), "T");
    }
}

TEST(SQLStatementTypeTest, EngineCodesMapToStatementKinds) {
    struct Row {
        uint8_t Code;
        vorkeltb::TSQLStatementType Type;
    };
    // The rows take codes from both ends of the range and some between. 22 still has a kind of its
    // own, while 23 and 255 become stUnknown, so codes beyond the known ones are mapped and not
    // simply cast.
    const Row rows[] = {{0, vorkeltb::stUnknown},        {1, vorkeltb::stSelect},  {6, vorkeltb::stAlterTable},
                        {16, vorkeltb::stCreateIndex},   {20, vorkeltb::stCommitTransaction},
                        {22, vorkeltb::stRestore},       {23, vorkeltb::stUnknown}, {255, vorkeltb::stUnknown}};
    // The unary plus turns the uint8_t into an int; without it a failure would print the code as a
    // character.
    for (const Row& row : rows) EXPECT_EQ(vorkeltb::StatementTypeToSQLStatementType(row.Code), row.Type) << +row.Code;
}

}  // namespace
}  // namespace dataset_test
