// The session manager: settings and their defaults, the private directory,
// passwords and the password stack, the registry of database managers with
// its use counts and capacity, hooks, remote sessions without a transport,
// and the order of destruction.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/os/os_environment.h"
#include "platform/core/exceptions.h"
#include "tests/engine/storage/database/lock_test_support.h"
#include "tests/engine/storage/remote/remote_test_support.h"

namespace {

using namespace lock_test;

// The session is a member, so it is built before SetUp initializes the engine and destroyed after
// TearDown has removed the scratch folder. Databases that a test leaves open are therefore still
// registered while the folder goes away.
class SessionManagerTest : public LockTest {
protected:
    TVORKELSessionManager session_{&GetEngineManager()};
};

// Pins the values a session has before any setter is called; a changed default shows up here
// first.
TEST_F(SessionManagerTest, StartsWithTheDefaultSettings) {
    EXPECT_EQ(session_.LockRetries(), 15);
    EXPECT_EQ(session_.LockWait(), 100);
    EXPECT_EQ(session_.LockProtocol(), lpPessimistic);
    EXPECT_EQ(session_.Progress(), 20);
    EXPECT_EQ(session_.GetPrivateDirectory(), vorkellb::OSGetTempPath());
    EXPECT_FALSE(session_.ForceBufferFlush());
    EXPECT_FALSE(session_.StrictChangeDetection());
    EXPECT_FALSE(session_.IsRemote());
    EXPECT_FALSE(session_.InsideEngine());
    EXPECT_FALSE(session_.IsServer());
    EXPECT_FALSE(session_.Ping());
    EXPECT_EQ(session_.PingInterval(), 60);
    EXPECT_FALSE(session_.IsEncrypted());
    EXPECT_EQ(session_.EncryptPassword(), "brindlewisp");
    EXPECT_EQ(session_.Compression(), 0);
    EXPECT_EQ(session_.TimeOut(), 300);
    EXPECT_EQ(session_.Address(), "127.0.0.1");
    EXPECT_EQ(session_.Port(), 12005);
    EXPECT_FALSE(session_.Connected());
    EXPECT_FALSE(session_.GetHasOpenDirectories());
}

// The percentage is 100 divided by the number of steps, cut to a whole number: 20 gives 5, 3 gives
// 33, and 101 gives 0 rather than a rounded 1. Zero steps cannot be divided by and count as 100.
TEST_F(SessionManagerTest, ProgressPercentIsTheShareOfOneStep) {
    const struct {
        uint16_t progress;
        uint16_t percent;
    } cases[] = {{20, 5}, {0, 100}, {3, 33}, {101, 0}, {1, 100}, {100, 1}};
    for (const auto& c : cases) {
        session_.SetProgress(c.progress);
        EXPECT_EQ(session_.GetProgressPercent(), c.percent) << c.progress;
    }
}

// Surrounding blanks are removed and a backslash is appended only where the path does not already
// end with a separator, so the slash of "/tmp/other/" is kept as it is.
TEST_F(SessionManagerTest, PrivateDirectoryIsTrimmedAndEndsWithASeparator) {
    session_.SetPrivateDirectory("  /tmp/private  ");
    EXPECT_EQ(session_.GetPrivateDirectory(), "/tmp/private\\");
    session_.SetPrivateDirectory("/tmp/other/");
    EXPECT_EQ(session_.GetPrivateDirectory(), "/tmp/other/");
    session_.SetPrivateDirectory("");
    const std::string current = vorkellb::OSGetCurrentDirectory();
    // Mirrors the same rule for the current directory: a path that already ends in a slash, such
    // as the root, gets no second separator.
    const std::string expected = current.ends_with('/') ? current : current + "\\";
    EXPECT_EQ(session_.GetPrivateDirectory(), expected);
}

// Entering the engine stores the current hook and leaving it restores that hook, so whatever is
// assigned in between is discarded. Of the three questions asked here, the middle one finds no
// hook, which is why the counter ends at 2.
TEST_F(SessionManagerTest, InsideEngineSavesThePasswordHookAndPutsItBack) {
    int asked = 0;
    session_.OnPassword = [&asked] {
        ++asked;
        return true;
    };
    // The saved hook also stays active inside the engine until something replaces it.
    session_.SetInsideEngine(true);
    EXPECT_TRUE(session_.AskForPassword());
    session_.OnPassword = nullptr;
    EXPECT_FALSE(session_.AskForPassword());
    session_.SetInsideEngine(false);
    EXPECT_TRUE(session_.AskForPassword());
    EXPECT_EQ(asked, 2);
    // The session counts as a server only while the engine is marked as one and the session is not
    // inside the engine.
    GetEngineManager().SetIsServer(true);
    EXPECT_TRUE(session_.IsServer());
    session_.SetInsideEngine(true);
    EXPECT_FALSE(session_.IsServer());
    // The engine manager is shared by the whole process, so the flag has to be cleared again
    // before other tests run.
    GetEngineManager().SetIsServer(false);
}

// A deleted password is moved to the stack instead of being destroyed, and adding the same text
// again moves that very object back to the list. Pointers to it and to its cipher context
// therefore stay valid across delete and add.
TEST_F(SessionManagerTest, PasswordsAreKeptOnceAndComeBackAsTheSameObject) {
    session_.AddPassword("");
    EXPECT_TRUE(session_.PasswordList().empty());
    session_.AddPassword("Hanakiro");
    session_.AddPassword("Hanakiro");
    session_.AddPassword("kagiban");
    ASSERT_EQ(session_.PasswordList().size(), 2u);
    TVORKELPassword* hanakiro = session_.GetDataPassword("Hanakiro");
    ASSERT_NE(hanakiro, nullptr);
    EXPECT_EQ(session_.GetDataPassword("hanakiro"), nullptr);  // letter case counts
    // Remembered to show later that the returning password was not keyed anew into another
    // context.
    void* cipher = hanakiro->Data();

    session_.DeletePassword("Hanakiro");
    EXPECT_FALSE(session_.CheckForPassword("Hanakiro"));
    ASSERT_EQ(session_.PasswordStack().size(), 1u);
    session_.AddPassword("Hanakiro");
    EXPECT_EQ(session_.GetDataPassword("Hanakiro"), hanakiro);
    EXPECT_EQ(hanakiro->Data(), cipher);
    EXPECT_TRUE(session_.PasswordStack().empty());

    TVORKELPassword* kagiban = session_.GetDataPassword("kagiban");
    // Re-adding Hanakiro appended it, so the list is now kagiban, Hanakiro. Emptying it from the
    // end puts Hanakiro at stack position 0 and kagiban at 1.
    session_.DeleteAllPasswords();
    EXPECT_TRUE(session_.PasswordList().empty());
    ASSERT_EQ(session_.PasswordStack().size(), 2u);
    // The last listed goes first.
    EXPECT_EQ(session_.PasswordStack()[0].get(), hanakiro);
    EXPECT_EQ(session_.PasswordStack()[1].get(), kagiban);
    // Takes an entry from the end of a stack that holds two, so the right one must be found by its
    // text.
    session_.AddPassword("kagiban");
    EXPECT_EQ(session_.GetDataPassword("kagiban"), kagiban);
}

// A stored digest is enciphered with its own password, so it cannot be looked up directly: it has
// to be tried against the listed passwords until one matches. Passwords on the stack are not
// tried, which is why the search fails after the deletion.
TEST_F(SessionManagerTest, PasswordIsFoundByTheDigestItEnciphers) {
    session_.AddPassword("first");
    session_.AddPassword("second");
    TVORKELPassword* second = session_.GetDataPassword("second");
    vorkellb::TMD5Digest stored = second->Digest();
    GetEngineManager().Hooks().Encrypt(second->Data(), stored.data(), static_cast<int32_t>(stored.size()));
    EXPECT_EQ(session_.FindPasswordByDigest(stored), second);
    session_.DeletePassword("second");
    EXPECT_EQ(session_.FindPasswordByDigest(stored), nullptr);
}

// Blanks and the trailing slash are normalised before directories are compared, so both spellings
// lead to the same manager. Each open adds one to its use count and needs a close of its own.
TEST_F(SessionManagerTest, PathAndSlashFormsOfOneDirectoryShareOneManager) {
    TVORKELDatabaseManager* first = session_.OpenDatabase("", Dir(), false, false, false);
    TVORKELDatabaseManager* second = session_.OpenDatabase("Other", "  " + Dir() + "/ ", true, false, false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->UseCount(), 2);
    EXPECT_FALSE(first->KeepTablesOpen());  // set by the first open only
    EXPECT_EQ(first->Directory(), Dir() + "\\");
    EXPECT_EQ(first->ProperDatabaseName(), Dir());
    EXPECT_TRUE(session_.GetHasOpenDirectories());

    session_.CloseDatabase(first, false);
    EXPECT_EQ(first->UseCount(), 1);
    // The manager keeps its handle, and with it its place in the registry, as long as one user
    // remains.
    EXPECT_NE(first->GetHandle(), 0);
    // The last close takes the manager out of the registry; the test does not touch the pointer
    // after this.
    session_.CloseDatabase(first, false);
    EXPECT_FALSE(session_.GetHasOpenDirectories());
}

// The last argument of OpenDatabase makes the name part of the match: with it, Diary and Cash in
// one folder get separate managers, while "diary" finds Diary because letter case is ignored. A
// database without a directory is matched by its name even when the argument is false.
TEST_F(SessionManagerTest, NamesCountOnlyWhenAskedAndMemoryHasNoDirectory) {
    TVORKELDatabaseManager* a = session_.OpenDatabase("Diary", Dir(), false, false, true);
    TVORKELDatabaseManager* b = session_.OpenDatabase("Cash", Dir(), false, false, true);
    EXPECT_NE(a, b);
    EXPECT_EQ(session_.OpenDatabase("diary", Dir(), false, false, true), a);
    EXPECT_EQ(a->UseCount(), 2);

    TVORKELDatabaseManager* memory = session_.OpenDatabase("Memory", "", false, false, false);
    EXPECT_EQ(memory->Directory(), "");
    EXPECT_TRUE(memory->InMemory());
    EXPECT_EQ(session_.OpenDatabase("MEMORY", "", false, false, false), memory);
    EXPECT_EQ(memory->UseCount(), 2);
}

// Fills the registry to its capacity using one folder, which works because the names are made to
// count. The failed open must leave neither an entry nor a broken lock file behind.
TEST_F(SessionManagerTest, The513thDatabaseExceedsTheRegistry) {
    std::vector<TVORKELDatabaseManager*> managers;
    for (int i = 1; i <= TVORKELSessionManager::MaxDatabases; ++i) {
        managers.push_back(session_.OpenDatabase("db" + std::to_string(i), Dir(), false, false, true));
    }
    // Handles are given out in sequence here, so the last of the 512 managers has handle 512.
    EXPECT_EQ(managers.back()->GetHandle(), 512);
    try {
        session_.OpenDatabase("db513", Dir(), false, false, true);
        FAIL() << "no error";
    } catch (const platform::Exception& error) {
        EXPECT_STREQ(error.what(), "Handle objects container capacity (512) exceeded");
    }
    // Nothing was registered, and the lock file is still shared by the others.
    int32_t handle = 512;
    vorkellb::TVORKELHandleObject* next = nullptr;
    // Searching onward from handle 512 finds nothing, so the refused database left no entry after
    // the last one.
    EXPECT_FALSE(session_.DatabaseManagers().NextObject(handle, next));
    // Closing one manager frees a slot, and the name that was refused before can now be opened.
    session_.CloseDatabase(managers[0], false);
    EXPECT_NE(session_.OpenDatabase("db513", Dir(), false, false, true), nullptr);
    // Registering a table through another manager shows that its lock file is still usable; as the
    // first table registered there it gets ID 1.
    EXPECT_EQ(managers[1]->LockManager()->AddTable("Diary")->TableID(), 1);
}

TEST_F(SessionManagerTest, ClosingAgainAfterTheLastUserChangesNothing) {
    TVORKELDatabaseManager* database = session_.OpenDatabase("", Dir(), false, false, false);
    // A null database is accepted and ignored, leaving the use count of the open one alone.
    session_.CloseDatabase(nullptr, false);
    EXPECT_EQ(database->UseCount(), 1);
    // Passing false takes the manager out of the registry without destroying it, so from here on
    // the test owns it and has to delete it at the end.
    session_.DatabaseManagers().RemoveObject(database, false);
    session_.CloseDatabase(database, false);  // no longer registered: left alone
    EXPECT_EQ(database->UseCount(), 1);
    delete database;
}

// With no hook set, each caller must leave its reference arguments untouched. The first half
// checks this with recognisable values, and the second half sends the same calls through hooks
// that change or record them.
TEST_F(SessionManagerTest, HookCallersDoNothingWithoutTheirHook) {
    std::string path = "kept";
    int32_t rights = 7;
    bool abort = false;
    session_.DoGetPath("Data", path);
    session_.DoGetRights("Data", rights);
    session_.DoCheckRights(nullptr, 1);
    session_.DoProcedureProgress("step", 50, abort);
    session_.DoRemoveCursor(nullptr);
    session_.DoRemoveStatementManager(nullptr);
    EXPECT_EQ(path, "kept");
    EXPECT_EQ(rights, 7);
    EXPECT_FALSE(abort);
    EXPECT_FALSE(session_.AskForPassword());

    std::vector<std::string> calls;
    session_.OnGetPath = [&](const std::string& name, std::string& p) { p = "/srv/" + name; };
    session_.OnGetRights = [&](const std::string&, int32_t& r) { r = 3; };
    session_.OnCheckRights = [&](TVORKELDatabaseManager*, uint8_t right) { calls.push_back("check " + std::to_string(right)); };
    session_.OnProcedureProgress = [&](const std::string& status, uint16_t percent, bool& a) {
        calls.push_back(status + " " + std::to_string(percent));
        // The flag is passed by reference all the way through, so a hook can ask the running
        // procedure to stop.
        a = true;
    };
    session_.OnRemoveCursor = [&](const void*) { calls.push_back("cursor"); };
    session_.OnRemoveStatementManager = [&](const void*) { calls.push_back("statement"); };
    // The null pointers are harmless in this round because the hooks only record that they were
    // called and never follow them.
    session_.DoGetPath("Data", path);
    session_.DoGetRights("Data", rights);
    session_.DoCheckRights(nullptr, 2);
    session_.DoProcedureProgress("step", 50, abort);
    session_.DoRemoveCursor(nullptr);
    session_.DoRemoveStatementManager(nullptr);
    EXPECT_EQ(path, "/srv/Data");
    EXPECT_EQ(rights, 3);
    EXPECT_TRUE(abort);
    EXPECT_EQ(calls, (std::vector<std::string>{"check 2", "step 50", "cursor", "statement"}));
}

// Every attempt to connect fails, so any operation that needs the server must raise 11280, while
// operations told to skip the remote call still work on the local objects.
TEST_F(SessionManagerTest, RemoteRequestsRaiseThatNoServerCanBeReached) {
    remote_test::MemoryLine line;
    // Makes the in-memory transport refuse to open, which stands for an unreachable server without
    // using a real network.
    line.FailOpen = true;
    session_.SetClientSocketFactory([&line] { return std::make_unique<remote_test::MemorySocket>(line); });
    session_.SetIsRemote(true);
    session_.SetIsEncrypted(true);
    session_.SetEncryptPassword("secret");
    EXPECT_TRUE(session_.IsEncrypted());
    EXPECT_EQ(session_.EncryptPassword(), "secret");
    const std::string message =
        "VORKEL Engine Error # 11280 A connection to the database server at '127.0.0.1' cannot be established";
    try {
        session_.OpenDatabase("Diary", "", false, false, false);
        FAIL() << "no error";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorCode, 11280);
        EXPECT_STREQ(error.what(), message.c_str());
    }
    // Once a host name is set, it takes the place of the address as the remote name reported in
    // the error.
    session_.SetHost("diary.example");
    try {
        session_.AddPassword("Hanakiro");
        FAIL() << "no error";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorRemoteName, "diary.example");
    }
    // Without a request a remote database is kept by its name only.
    TVORKELDatabaseManager* database = session_.OpenDatabase("Diary", "", false, true, false);
    // The tables and their locks belong to the server, so a remote database has no lock file of
    // its own.
    EXPECT_EQ(database->LockManager(), nullptr);
    EXPECT_EQ(database->Directory(), "");
    EXPECT_EQ(database->ProperDatabaseName(), "Diary");
    // The name matches without regard to letter case and the use count rises to 2, which is why
    // two closes follow at the end.
    EXPECT_EQ(session_.OpenDatabase("DIARY", "", false, true, false), database);
    // With false the transaction is announced to the server and fails; with true only the local
    // state changes, so the database can enter and leave a transaction without a connection.
    EXPECT_THROW(database->StartTransaction(false), EVORKELEngineError);
    database->StartTransaction(true);
    EXPECT_TRUE(database->InTransaction());
    database->RollbackTransaction(true);
    session_.CloseDatabase(database, false);
    session_.CloseDatabase(database, false);
    EXPECT_FALSE(session_.GetHasOpenDirectories());
}

// Handlers set on the session must reach a database that is already open and the cursors and
// statements already attached to it, not just ones created later.
TEST_F(SessionManagerTest, DatabaseEventHandlersReachEveryCursorAndStatement) {
    // The overrides return neutral values because the test exercises only the event members
    // inherited from the base; the filter handler is recorded since it arrives through a virtual
    // call instead.
    struct TCursor : TVORKELCursorServices {
        int CompareKeys(const uint8_t*, const uint8_t*, uint16_t) override { return 0; }
        int32_t GetBlobReadAheadCount(int32_t) override { return 0; }
        int32_t GetDataReadAheadCount(int32_t, int32_t) override { return 0; }
        int32_t GetLastAutoIncID() override { return 0; }
        int32_t GetRecordCount() override { return 0; }
        int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
        bool ReadLockTableCheckChanges() override { return false; }
        void Reset() override {}
        void SetFilterEventHandlers(const TVORKELFilterEvent& handler) override { filter = handler; }
        bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return false; }
        int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return 0; }
        TVORKELFilterEvent filter;
    };
    struct TStatement : TVORKELStatementServices {
        void Reset() override {}
    };
    TVORKELDatabaseManager* database = session_.OpenDatabase("", Dir(), false, false, false);
    auto* cursor = new TCursor;
    auto* statement = new TStatement;
    database->AddCursor(cursor);
    database->AddStatementManager(statement);

    std::vector<std::string> seen;
    // The handlers are passed as stepped progress, log, progress, data lost, abort and filter. The
    // null in fourth place must arrive as an empty handler, which the check of OnDataLost
    // confirms.
    session_.SetDatabaseEventHandlers([&](const std::string& step, uint16_t) { seen.push_back("step " + step); },
                                      [&](const std::string& line) { seen.push_back("log " + line); },
                                      [&](uint16_t) { seen.push_back("progress"); }, nullptr,
                                      [&](uint16_t, bool&) { seen.push_back("abort"); },
                                      [&](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t) { return true; });
    // Calling an empty std::function throws, so the test stops here if the handler did not arrive.
    ASSERT_TRUE(database->OnSteppedProgress);
    database->OnSteppedProgress("backup", 10);
    cursor->OnSteppedProgress("verify", 1);
    cursor->DoLog("line");
    statement->OnProgress(5);
    bool abort = false;
    statement->OnAbortProgress(5, abort);
    EXPECT_TRUE(cursor->filter);
    EXPECT_FALSE(cursor->OnDataLost);
    EXPECT_EQ(seen, (std::vector<std::string>{"step backup", "step verify", "log line", "progress", "abort"}));
}

// Destroying a session must roll back running transactions and free the tables before it lets go
// of the passwords. The table double's on_free callback looks at the session from inside that
// destruction.
TEST_F(SessionManagerTest, TablesAreFreedWhileTheSessionPasswordsStillExist) {
    TTableLog log;
    UseFakeTables(&log);
    MakeTables({"JPDiary"});
    auto session = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
    session->AddPassword("Hanakiro");
    TVORKELPassword* password = session->GetDataPassword("Hanakiro");
    TVORKELDatabaseManager* database = session->OpenDatabase("", Dir(), false, false, false);
    TVORKELDatabaseTableServices* table = database->OpenTable("JPDiary", "", false, false, false, false, false, true);
    database->StartTransaction(false);

    bool password_listed = false;
    bool password_usable = false;
    // A plain pointer is needed because unique_ptr::reset clears itself before it deletes the
    // object, so session.get() would be null inside the callback.
    TVORKELSessionManager* freeing = session.get();
    Fake(table).on_free = [&](TFakeTable&) {
        const auto& list = freeing->PasswordList();
        // Compared by address, so it must be the original password object that is still listed and
        // not an equal one.
        password_listed = std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.get() == password; });
        // A table's copy shares the password's cipher state, which must still be there.
        TVORKELPassword copy(freeing);
        copy.Copy(*password);
        password_usable = copy.Data() != nullptr;
    };
    // Runs the whole chain at once: session destructor, database manager, table double, on_free.
    session.reset();
    EXPECT_TRUE(password_listed);
    EXPECT_TRUE(password_usable);
    // The running transaction was rolled back before the table went.
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"open JPDiary", "start JPDiary", "rollback JPDiary", "reset JPDiary", "free JPDiary"}));
    // The shared open and the transaction had both taken locks in the file, and none may outlive
    // the session.
    ExpectNoProtocolLock(LockPath());
}

}  // namespace
