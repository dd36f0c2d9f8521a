// The database manager: the sorted list of table managers with their use
// counts, creation, renaming and deletion, existence and temporary names,
// transactions over all tables and over a list of them (in lock-file ID
// order, leaving no lock behind), read-only databases, reset and freeing.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/os/os_environment.h"
#include "platform/core/exceptions.h"
#include "platform/core/string_list.h"
#include "tests/engine/storage/database/lock_test_support.h"

namespace {

using namespace lock_test;
using os_test::ProbeProcess;
using os_test::RunProbe;

// Runs the database manager against fake table managers that write what is asked of them into
// log_, so a test can check the exact order of opens, starts, commits and frees as well as the
// resulting state. SetUp makes the table files, then a session, then the database over the test
// folder. Locks are real ones on the lock file in that folder, and RunProbe looks at them from a
// second process.
class DatabaseManagerTest : public LockTest {
protected:
    void SetUp() override {
        LockTest::SetUp();
        UseFakeTables(&log_);
        // The files must exist before the database opens, because a new lock file takes its table
        // list from the folder. That is what gives JPDiary ID 1, KAMOKU ID 2 and KINSEN ID 3,
        // numbers the tests below rely on.
        MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
        session_ = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        // The session owns the database; db_ is a plain pointer that is dead once the session
        // closes the database or is itself reset.
        db_ = session_->OpenDatabase("", Dir(), false, false, false);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the session was built on what the base fixture prepared, so it
        // goes before the base does.
        session_.reset();
        LockTest::TearDown();
    }

    // The third argument asks for exclusive use and is false here, so several opens of one name
    // can share a table manager. Tests that need exclusive, source-table or result-set opens call
    // OpenTable directly.
    TVORKELDatabaseTableServices* OpenShared(const std::string& name) {
        return db_->OpenTable(name, "", false, false, false, false, false, true);
    }
    // Keeps the order of the manager's own list, so comparing the result checks the sorting as
    // well as the contents.
    std::vector<std::string> ListedTables() const {
        std::vector<std::string> names;
        for (const auto& table : db_->TableManagers()) names.push_back(table->GetTableName());
        return names;
    }
    static platform::TStringList Tables(const std::vector<std::string>& names) {
        platform::TStringList list;
        for (const auto& name : names) list.Add(name);
        return list;
    }
    // Turns an engine error into its code, so a refusal can be checked in one line. An action that
    // raises nothing gives 0, which no expected code equals; an exception of another type is not
    // caught and fails the test.
    static uint16_t ErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const EVORKELEngineError& error) {
            return error.ErrorCode;
        }
        return 0;
    }

    // Declared before session_, so it is destroyed after it: table managers freed along with the
    // session still write their lines here.
    TTableLog log_;
    std::unique_ptr<TVORKELSessionManager> session_;
    TVORKELDatabaseManager* db_ = nullptr;
};

TEST_F(DatabaseManagerTest, OpeningATableTwiceSharesOneTableManager) {
    TVORKELDatabaseTableServices* first = OpenShared("KINSEN");
    TVORKELDatabaseTableServices* second = OpenShared("kinsen");
    EXPECT_EQ(first, second);
    // Two counts are kept: one for the uses of the table manager, one in the table itself for its
    // clients. Both are 2 after two plain opens, though the names differ in letter case.
    EXPECT_EQ(first->GetUseCount(), 2);
    EXPECT_EQ(Fake(first).ClientUseCount(), 2);
    EXPECT_EQ(first->GetTableLockManager()->TableID(), 3);
    EXPECT_EQ(ErrorOf([&] { db_->OpenTable("KINSEN", "", true, false, false, false, false, true); }), 11013);
    // A source-table open alone counts no client.
    db_->OpenTable("KINSEN", "", false, false, false, true, false, true);
    EXPECT_EQ(Fake(first).ClientUseCount(), 2);
    // The third flag pairs this close with the source-table open above. It takes away no client:
    // after it and one plain close the count is 2 - 1 = 1. Three opens therefore need three closes
    // before the manager leaves the list.
    db_->CloseTable(first, false, false, true, false);
    db_->CloseTable(first, false, false, false, false);
    EXPECT_EQ(Fake(first).ClientUseCount(), 1);
    EXPECT_TRUE(Fake(first).IsOpen());
    db_->CloseTable(first, false, false, false, false);
    EXPECT_TRUE(db_->TableManagers().empty());
    // Three opens and three closes reach the table as one open and one close; the others only move
    // the counts.
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"open KINSEN", "close KINSEN", "free KINSEN"}));
}

TEST_F(DatabaseManagerTest, TablesKeptOpenStayListedWithoutUsers) {
    db_->SetKeepTablesOpen(true);
    TVORKELDatabaseTableServices* table = OpenShared("JPDiary");
    db_->CloseTable(table, false, false, false, false);
    ASSERT_EQ(ListedTables(), std::vector<std::string>{"JPDiary"});
    // A use count of 0 does not mean closed here: the table keeps its file open and stays listed
    // for the next user.
    EXPECT_EQ(table->GetUseCount(), 0);
    EXPECT_TRUE(Fake(table).IsOpen());
    // Only a table that nothing but a transaction holds opens exclusively again.
    EXPECT_EQ(ErrorOf([&] { db_->OpenTable("JPDiary", "", true, false, false, false, false, true); }), 11013);
    EXPECT_EQ(OpenShared("JPDiary"), table);
    EXPECT_EQ(table->GetUseCount(), 1);

    // An exclusive table is freed at its last close all the same.
    TVORKELDatabaseTableServices* exclusive = db_->OpenTable("KAMOKU", "", true, false, false, false, false, true);
    // An exclusive table has no lock-file entry, hence no table ID and no lock bytes. Code that
    // walks the tables has to expect a null lock manager.
    EXPECT_EQ(exclusive->GetTableLockManager(), nullptr);
    EXPECT_EQ(ErrorOf([&] { OpenShared("KAMOKU"); }), 11013);
    db_->CloseTable(exclusive, false, false, false, false);
    EXPECT_EQ(ListedTables(), std::vector<std::string>{"JPDiary"});
}

TEST_F(DatabaseManagerTest, TableManagersStaySortedByName) {
    for (const char* name : {"KINSEN", "jpdiary", "Kamoku", " Alpha "}) OpenShared(name);
    // Letter case does not count in the order. By byte values KINSEN would come before Kamoku,
    // since 'I' (73) is below 'a' (97), and jpdiary would come last.
    EXPECT_EQ(ListedTables(), (std::vector<std::string>{" Alpha ", "jpdiary", "Kamoku", "KINSEN"}));
    // Finds the manager listed as " Alpha ", so the lookup ignores outer spaces as well as case,
    // while the list keeps the spelling of the first open.
    EXPECT_EQ(OpenShared("alpha"), db_->TableManagers()[0].get());
    EXPECT_TRUE(db_->HasOpenTables());
}

TEST_F(DatabaseManagerTest, ClosingATableManagerNotListedRaisesNotFound) {
    // Lives on the stack and was never put into the list, so CloseTable has to raise before it
    // could free it.
    TFakeTable stray(*db_, nullptr);
    stray.SetTableName("Stray");
    stray.SetErrorTableName("StrayShown");
    try {
        db_->CloseTable(&stray, false, false, false, false);
        FAIL() << "no error";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorCode, 11010);
        // The message shows the error table name, not the table name "Stray" that was set beside
        // it.
        EXPECT_STREQ(error.what(), "VORKEL Engine Error # 11010 Table or backup file 'StrayShown' does not exist");
    }
}

TEST_F(DatabaseManagerTest, FailedOpenLeavesNothingListed) {
    // Replaces the fixture's factory with one whose tables throw on opening. The exception must
    // reach the caller unchanged, and the half-made manager must not stay in the list, where a
    // later open would find it.
    SetTableManagerFactory([this](TVORKELDatabaseManager& owner) -> std::unique_ptr<TVORKELDatabaseTableServices> {
        auto table = std::make_unique<TFakeTable>(owner, &log_);
        table->fail_open = true;
        return table;
    });
    EXPECT_THROW(OpenShared("KINSEN"), std::runtime_error);
    EXPECT_TRUE(db_->TableManagers().empty());
}

TEST_F(DatabaseManagerTest, CreatedTablesAreOpenExclusivelyForTheirCreator) {
    TVORKELDatabaseTableServices* table = db_->CreateTable("NewTable", true, {});
    EXPECT_TRUE(table->GetExclusive());
    EXPECT_TRUE(Fake(table).Temporary());
    EXPECT_EQ(table->GetUseCount(), 1);
    // The creator's exclusive hold also blocks a second creation under the same name, so a table
    // in use is never overwritten this way.
    EXPECT_EQ(ErrorOf([&] { db_->CreateTable("NewTable", false, {}); }), 11013);
    db_->CloseTable(table, true, false, false, false);
    EXPECT_TRUE(db_->TableManagers().empty());

    // A table kept open without users is created anew through its own manager.
    db_->SetKeepTablesOpen(true);
    TVORKELDatabaseTableServices* kept = OpenShared("KINSEN");
    db_->CloseTable(kept, false, false, false, false);
    // The listed manager with use count 0 is taken over instead of a second one being added, and
    // it changes from shared to exclusive.
    EXPECT_EQ(db_->CreateTable("KINSEN", false, {}), kept);
    EXPECT_TRUE(kept->GetExclusive());
}

TEST_F(DatabaseManagerTest, RenameAndDeleteRefuseTablesInUse) {
    TVORKELDatabaseTableServices* table = OpenShared("KINSEN");
    EXPECT_EQ(ErrorOf([&] { db_->RenameTable("KINSEN", db_, "Renamed", false); }), 11013);
    EXPECT_EQ(ErrorOf([&] { db_->DeleteTable("KINSEN"); }), 11013);
    db_->CloseTable(table, false, false, false, false);
    log_.Lines.clear();

    // Tables not open are renamed and deleted through a passing table manager.
    db_->RenameTable("KINSEN", db_, "Renamed", false);
    db_->DeleteTable("KAMOKU");
    // The passing manager neither opens nor closes the table, and it is freed under the old name
    // even after the rename.
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"rename to Renamed KINSEN", "free KINSEN", "delete KAMOKU",
                                                    "free KAMOKU"}));
    EXPECT_TRUE(db_->TableManagers().empty());
}

TEST_F(DatabaseManagerTest, TablesKeptOpenAreClosedBeforeTheirFilesMove) {
    db_->SetKeepTablesOpen(true);
    for (const char* name : {"JPDiary", "KAMOKU", "KINSEN"}) {
        db_->CloseTable(OpenShared(name), false, false, false, false);
    }
    log_.Lines.clear();
    db_->RenameTable("JPDiary", db_, "Zeta", false);
    // The renamed manager moves from first to last place. It has to be sorted in again, or lookups
    // in the sorted list would miss it.
    EXPECT_EQ(ListedTables(), (std::vector<std::string>{"KAMOKU", "KINSEN", "Zeta"}));
    // Closing a kept table for the rename must not leave the setting switched off.
    EXPECT_TRUE(db_->KeepTablesOpen());
    db_->DeleteTable("KAMOKU");
    EXPECT_EQ(ListedTables(), (std::vector<std::string>{"KINSEN", "Zeta"}));
    // JPDiary has no "free" line because its manager lives on as Zeta, while KAMOKU's goes with
    // its table. In both cases the close comes before the work on the files.
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"close JPDiary", "rename to Zeta JPDiary", "close KAMOKU",
                                                    "delete KAMOKU", "free KAMOKU"}));
}

TEST_F(DatabaseManagerTest, ExistenceLooksAtOpenTablesAndThenAtTheFiles) {
    EXPECT_TRUE(db_->TableExists("KINSEN", false, false));
    EXPECT_TRUE(db_->TableExists("kinsen.DAT", false, false));
    // With the second argument true only open tables count, so KINSEN is not found although its
    // file is in the folder.
    EXPECT_FALSE(db_->TableExists("KINSEN", true, false));
    EXPECT_FALSE(db_->TableExists("Missing", false, false));
    OpenShared("KINSEN");
    // Folder and extension are dropped before the open tables are searched, so a path that leads
    // elsewhere still matches KINSEN.
    EXPECT_TRUE(db_->TableExists("/elsewhere/KINSEN.dat", true, false));
}

TEST_F(DatabaseManagerTest, TemporaryNamesCarryTheThreadAndProcessAndSkipTakenOnes) {
    // Five digits of the thread id, zeros first, so that the process id
    // after them can be read back.
    std::string thread = std::to_string(std::llabs(static_cast<long long>(vorkellb::OSGetThreadID()))).substr(0, 5);
    // A thread id of 42 becomes 00042; with process id 1234 the first name is then
    // 000421234_0.dat.
    thread.insert(0, 5 - thread.size(), '0');
    const std::string prefix = thread + std::to_string(vorkellb::OSGetProcessID()) + "_";
    // Asking for a name does not reserve it: number 0 stays free until something uses it.
    EXPECT_EQ(db_->GetTempTableName(), prefix + "0.dat");
    MakeTables({prefix + "0"});
    OpenShared(prefix + "1");
    // Number 0 is taken by a file and number 1 by an open table, so both places are searched
    // before 2 is given out.
    EXPECT_EQ(db_->GetTempTableName(), prefix + "2.dat");
}

TEST_F(DatabaseManagerTest, ListTransactionTakesTheBytesInAscendingIdAndRollbackLeavesNoLock) {
    OpenShared("KINSEN");
    TVORKELDatabaseTableServices* exclusive = db_->OpenTable("Private", "", true, false, false, false, false, true);
    log_.Lines.clear();
    // The list is deliberately out of ID order and mixes case and extensions. Starting in
    // ascending ID order keeps two processes that name the same tables in different orders from
    // each holding a byte the other waits for.
    const platform::TStringList tables = Tables({"KINSEN", "Private", "JPDiary.dat", "kamoku"});
    db_->StartTransaction(false, &tables);

    ASSERT_TRUE(db_->InTransaction());
    EXPECT_TRUE(db_->RestrictedTransaction());
    // Tables no dataset had open were opened for the transaction; the table
    // without a lock-file entry goes first, then IDs 1, 2, 3.
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"open JPDiary", "open kamoku", "start Private", "start JPDiary",
                                                    "start kamoku", "start KINSEN"}));
    EXPECT_EQ(db_->TransactionTableManagers().front(), exclusive);
    // The bytes of IDs 3, 2 and 1 lie side by side: the system reports them as one range.
    ExpectLockedExactly(LockPath(), TransByte(3), 3);
    // A write lock from another process also wants the table's transaction byte, which this
    // transaction holds, so the probe gives up after 200 ms.
    EXPECT_EQ(RunProbe({"try", Dir(), "KAMOKU", "write", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"ERROR 10227 VORKEL Engine Error # 10227 Cannot write lock the table 'KAMOKU'"});

    log_.Lines.clear();
    db_->RollbackTransaction(false);
    EXPECT_FALSE(db_->InTransaction());
    // Last first; the tables only the transaction held are freed again.
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"rollback KINSEN", "rollback kamoku", "rollback JPDiary",
                                                    "rollback Private", "free kamoku", "free JPDiary"}));
    // KINSEN and Private had users before the transaction began, so they outlive it.
    EXPECT_EQ(ListedTables(), (std::vector<std::string>{"KINSEN", "Private"}));
    ExpectNoProtocolLock(LockPath());
    EXPECT_EQ(RunProbe({"try", Dir(), "KAMOKU", "trans", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"OK"});
}

TEST_F(DatabaseManagerTest, ListTransactionCommitsLastFirstAndReleasesItsBytes) {
    std::vector<std::string> triggers;
    GetEngineManager().Hooks().OnTransactionTrigger = [&](uint8_t type, TVORKELHookSession*, TVORKELDatabaseManager*,
                                                           const platform::TStringList* list) {
        triggers.push_back(std::to_string(type) + (list != nullptr ? " " + std::to_string(list->Count()) : ""));
    };
    const platform::TStringList tables = Tables({"KINSEN", "JPDiary"});
    db_->StartTransaction(false, &tables);
    log_.Lines.clear();
    db_->CommitTransaction(true, false, false);  // an intermediate commit
    EXPECT_TRUE(db_->InTransaction());
    // KAMOKU, ID 2, is not in the list, so the bytes of IDs 1 and 3 do not touch and the range
    // seen at ID 1 is one byte long. The intermediate commit has kept it locked.
    ExpectLockedExactly(LockPath(), TransByte(1), 1);
    db_->CommitTransaction(true, true, false);
    // The hook fills a local vector by reference, so it is taken out before that vector goes out
    // of scope; the session is torn down only after the test body.
    GetEngineManager().Hooks().OnTransactionTrigger = nullptr;
    EXPECT_FALSE(db_->InTransaction());
    // Type 0 comes with the list of two tables at the start, type 1 without a list. Two commits
    // give just one type 1 entry.
    EXPECT_EQ(triggers, (std::vector<std::string>{"0 2", "1"}));
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"intermediate commit KINSEN", "intermediate commit JPDiary",
                                                    "commit KINSEN", "commit JPDiary", "free KINSEN",
                                                    "free JPDiary"}));
    ExpectNoProtocolLock(LockPath());
}

TEST_F(DatabaseManagerTest, FailedListTransactionRollsBackWhatJoinedAndLeavesNoLock) {
    OpenShared("JPDiary");
    TVORKELDatabaseTableServices* kinsen = OpenShared("KINSEN");
    // KINSEN has the highest ID of the three and starts last, so the other two have already joined
    // when it fails and there is something to roll back.
    Fake(kinsen).fail_start = true;
    log_.Lines.clear();
    const platform::TStringList tables = Tables({"KINSEN", "KAMOKU", "JPDiary"});
    EXPECT_THROW(db_->StartTransaction(false, &tables), std::runtime_error);
    EXPECT_FALSE(db_->InTransaction());
    // KINSEN never joined and is not rolled back. KAMOKU, opened for the transaction alone, is
    // closed and freed, while the tables with users stay open.
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"open KAMOKU", "start JPDiary", "start KAMOKU", "rollback KAMOKU",
                                                    "rollback JPDiary", "close KAMOKU", "free KAMOKU"}));
    ExpectNoProtocolLock(LockPath());
}

TEST_F(DatabaseManagerTest, TransactionOverAllTablesHoldsEveryTransactionByte) {
    OpenShared("KINSEN");
    OpenShared("JPDiary");
    db_->StartTransaction(false);
    EXPECT_FALSE(db_->RestrictedTransaction());
    // A table's transaction byte lies its ID below the top byte, so IDs 1 to 4096 fill the 4,096
    // bytes just under it. Holding them all covers tables that are not open or not yet registered.
    ExpectLockedExactly(LockPath(), GetEngineManager().TransLockByte() - 4096, 4096);
    EXPECT_EQ(RunProbe({"try", Dir(), "KAMOKU", "trans", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"ERROR 10229 VORKEL Engine Error # 10229 Transaction cannot lock the database '" +
                                       Dir() + "'"});
    // A table opened meanwhile joins.
    TVORKELDatabaseTableServices* kamoku = OpenShared("KAMOKU");
    EXPECT_TRUE(kamoku->GetInTransaction());
    // The database lock already covers the table's byte, so its entry is marked as locked; ending
    // the transaction has to clear that mark again.
    EXPECT_TRUE(kamoku->GetTableLockManager()->LockStates().Contains(lsTransLocked));
    // A result set does not.
    TVORKELDatabaseTableServices* result = db_->OpenTable("Result", "", true, true, true, false, false, true);
    EXPECT_FALSE(result->GetInTransaction());

    db_->CommitTransaction(false, false, false);
    // With the second argument false the commit is an intermediate one: the transaction goes on
    // and must keep its bytes. The next call passes true and gives them back.
    ExpectLockedExactly(LockPath(), GetEngineManager().TransLockByte() - 4096, 4096);
    db_->CommitTransaction(false, true, false);
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_TRUE(kamoku->GetTableLockManager()->LockStates().Empty());
    ExpectNoProtocolLock(LockPath());

    // Commit and rollback release the database bytes on separate calls, so the rollback gets a
    // transaction of its own.
    db_->StartTransaction(false);
    db_->RollbackTransaction(false);
    ExpectNoProtocolLock(LockPath());
}

TEST_F(DatabaseManagerTest, FailedStartOverAllTablesReleasesTheDatabaseBytes) {
    OpenShared("JPDiary");
    Fake(OpenShared("KINSEN")).fail_start = true;
    EXPECT_THROW(db_->StartTransaction(false), std::runtime_error);
    EXPECT_FALSE(db_->InTransaction());
    // Index 0 is JPDiary, first by name. A failure in KINSEN must not leave it marked as part of a
    // transaction that no longer exists.
    EXPECT_FALSE(db_->TableManagers()[0]->GetInTransaction());
    ExpectNoProtocolLock(LockPath());
}

TEST_F(DatabaseManagerTest, ReadOnlyDatabaseRefusesChangesAndRunsNoTransaction) {
    // The permission takes effect when the lock file is opened, so the database is closed first
    // and opened again afterwards. The old db_ is dead in between.
    session_->CloseDatabase(db_, false);
    std::filesystem::permissions(LockPath(), std::filesystem::perms::owner_read);
    db_ = session_->OpenDatabase("", Dir(), false, false, false);
    ASSERT_TRUE(db_->ReadOnly());
    try {
        db_->CreateTable("NewTable", false, {});
        FAIL() << "no error";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorCode, 11013);
        EXPECT_STREQ(error.what(), "VORKEL Engine Error # 11013 Access denied to table or backup file 'NewTable'");
    }
    EXPECT_EQ(ErrorOf([&] { db_->RenameTable("KINSEN", db_, "Other", false); }), 11013);
    EXPECT_EQ(ErrorOf([&] { db_->DeleteTable("KINSEN"); }), 11013);
    TVORKELDatabaseTableServices* table = OpenShared("KINSEN");
    EXPECT_TRUE(Fake(table).ReadOnly());
    // Starting a transaction here raises nothing and starts nothing, so callers cannot take a
    // quiet return as proof that one is running.
    db_->StartTransaction(false);
    EXPECT_FALSE(db_->InTransaction());
}

TEST_F(DatabaseManagerTest, ResetAndFreeingReachEveryListedObject) {
    // Writes its resets and its destruction into a log with its ID, which shows both the order of
    // calls and who frees it. The other overrides only satisfy the interface.
    struct TCursor : TVORKELCursorServices {
        explicit TCursor(std::vector<std::string>& log, int32_t id) : log_(log) { RemoteID = id; }
        ~TCursor() override { log_.push_back("free cursor " + std::to_string(RemoteID)); }
        int CompareKeys(const uint8_t*, const uint8_t*, uint16_t) override { return 0; }
        int32_t GetBlobReadAheadCount(int32_t) override { return 0; }
        int32_t GetDataReadAheadCount(int32_t, int32_t) override { return 0; }
        int32_t GetLastAutoIncID() override { return 0; }
        int32_t GetRecordCount() override { return 0; }
        int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
        bool ReadLockTableCheckChanges() override { return false; }
        void Reset() override { log_.push_back("reset cursor " + std::to_string(RemoteID)); }
        void SetFilterEventHandlers(const TVORKELFilterEvent&) override {}
        bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return false; }
        int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return 0; }
        std::vector<std::string>& log_;
    };
    struct TStatement : TVORKELStatementServices {
        explicit TStatement(std::vector<std::string>& log) : log_(log) {}
        ~TStatement() override { log_.push_back("free statement"); }
        void Reset() override { log_.push_back("reset statement"); }
        std::vector<std::string>& log_;
    };
    std::vector<std::string> log;
    std::vector<std::string> removed;
    session_->OnRemoveCursor = [&](const void*) { removed.push_back("cursor"); };
    // Adding a cursor or statement hands it to the database, which frees what is still listed when
    // it closes. RemoveCursor hands the cursor back, so the test deletes that one itself.
    auto* kept = new TCursor(log, 1);
    auto* leaving = new TCursor(log, 2);
    db_->AddCursor(kept);
    db_->AddCursor(leaving);
    db_->AddStatementManager(new TStatement(log));
    EXPECT_EQ(db_->FindCursorByRemoteID(2), leaving);
    EXPECT_EQ(db_->FindCursorByRemoteID(3), nullptr);
    db_->RemoveCursor(leaving);
    EXPECT_EQ(db_->Cursors().size(), 1u);
    delete leaving;

    db_->Reset(false);
    db_->Reset(true);
    // Reset(false) reaches the statement alone; Reset(true) reaches the statement and then the
    // cursor.
    EXPECT_EQ(log, (std::vector<std::string>{"free cursor 2", "reset statement", "reset statement", "reset cursor 1"}));
    log.clear();
    // Closed here and not left to TearDown, because the freed objects write into the local log,
    // which is gone by then.
    session_->CloseDatabase(db_, false);
    // Closed: reset, then freed (which resets once more) with what is listed.
    EXPECT_EQ(log, (std::vector<std::string>{"reset statement", "reset statement", "free statement", "free cursor 1"}));
    // Two cursors went, one through RemoveCursor and one freed with the database, but the event
    // was raised once.
    EXPECT_EQ(removed, std::vector<std::string>{"cursor"});
}

TEST_F(DatabaseManagerTest, DatabaseNamesAreCutAndTheDirectoryNamesTheDatabase) {
    TVORKELDatabaseManager* named = session_->OpenDatabase(std::string(70, 'N'), Dir() + "/", false, false, true);
    // Names longer than 60 characters are cut without an error, so two long names that differ only
    // after the 60th end up equal.
    EXPECT_EQ(named->Name(), std::string(60, 'N'));
    // The trailing slash is dropped, and the folder, not the given name, is what the database is
    // properly called.
    EXPECT_EQ(named->ProperDatabaseName(), Dir());
    EXPECT_EQ(named->ProgressPercent(), 5);
    EXPECT_FALSE(named->InMemory());
}

}  // namespace
