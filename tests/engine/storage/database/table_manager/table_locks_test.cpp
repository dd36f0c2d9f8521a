// The table manager's locks, change detection, transactions and flushing:
// record locks against another process, the lock sets and their errors, the
// table lock and semaphores, locks kept by a transaction (and a table lock
// taken back inside one), change detection through the data header's stamp,
// rollback and commit, nothing reaching the disk inside a transaction, and
// the flush order that raises the data header's stamp at every write.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/string_list.h"
#include "tests/engine/storage/os/os_test_support.h"
#include "tests/engine/storage/database/table_manager/table_manager_test_support.h"

namespace {

using namespace table_manager_test;
using os_test::ProbeProcess;
using os_test::RunProbe;

class TableLocksTest : public TableManagerTest {
protected:
    void SetUp() override {
        TableManagerTest::SetUp();
        S().Create("KINSEN", SimpleTable());
    }
    std::string Data() const { return Path("KINSEN.dat"); }
    // The transaction byte of the table in the lock file.
    bool TransByteSeen(const TVORKELTableManager& table) const {
        return SeenLock(LockPath(), TransByte(table.GetTableLockManager()->TableID()), 1).Locked;
    }
    static platform::TStringList Tables(const std::string& name) {
        platform::TStringList list;
        list.Add(name);
        return list;
    }
    void StartRestricted() {
        const platform::TStringList list = Tables("KINSEN");
        S().Database().StartTransaction(false, &list);
    }
};

// ---- Record locks --------------------------------------------------------------------------

TEST_F(TableLocksTest, RecordHeldByAnotherProcessFailsAfterTheRetries) {
    ProbeProcess holder({"hold", Dir(), "KINSEN", "record:3", os_test::kHoldUntilStopped});
    ASSERT_EQ(holder.ReadLine(), "HELD");

    TVORKELTableManager* table = S().Open("KINSEN");
    try {
        table->LockRecord(3);
        ADD_FAILURE() << "record 3 locked twice";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorCode, vorkelcn::VORKEL_RECLOCKFAILED);
        EXPECT_STREQ(error.what(), "VORKEL Engine Error # 10258 Cannot lock record in the table 'KINSEN'");
    }
    EXPECT_FALSE(table->RecordIsLocked(3));
    // The read lock taken for the record is not left behind.
    EXPECT_TRUE(table->GetTableLockManager()->LockStates().Empty());

    // Another record is free; its read lock stays for the caller's reread.
    EXPECT_FALSE(table->LockRecord(4));
    EXPECT_TRUE(table->GetTableLockManager()->LockStates().Contains(lsReadLocked));
    table->ReadUnlockTable();
    EXPECT_TRUE(table->RecordIsLocked(4));
    EXPECT_TRUE(RecordLockSeen(Data(), 4));

    // And the other way round: the probe gives up on a record held here.
    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "record:4"}).Lines,
              (std::vector<std::string>{
                  "ERROR 10258 VORKEL Engine Error # 10258 Cannot lock record in the table 'KINSEN'"}));
    holder.Stop();
    EXPECT_FALSE(table->LockRecord(3));
    table->ReadUnlockTable();
    S().Close(table);
    EXPECT_FALSE(RecordLockSeen(Data(), 3));
    EXPECT_FALSE(RecordLockSeen(Data(), 4));
}

TEST_F(TableLocksTest, LockSetsRefuseWhatTheyCannotHold) {
    TVORKELTableManager* table = S().Open("KINSEN");
    table->LockRecord(9000);  // beyond the sets' first bit count
    table->ReadUnlockTable();
    EXPECT_TRUE(table->RecordIsLocked(9000));
    EXPECT_FALSE(table->RecordIsLocked(0));

    struct TCase {
        const char* What;
        std::function<void()> Action;
        uint16_t Code;
    };
    const TCase cases[] = {
        {"record 0", [&] { table->LockRecord(0); }, vorkelcn::VORKEL_RECLOCKFAILED},
        {"record locked here", [&] { table->LockRecord(9000); }, vorkelcn::VORKEL_RECLOCKFAILED},
        {"unlock of a free record", [&] { table->UnlockRecord(12); }, vorkelcn::VORKEL_UNLOCKFAILED},
        {"unlock of record 0", [&] { table->UnlockRecord(0); }, vorkelcn::VORKEL_UNLOCKFAILED},
        {"table lock over a record lock", [&] { table->LockTable(); }, vorkelcn::VORKEL_LOCKED},
        {"unlock of a free table", [&] { table->UnlockTable(); }, vorkelcn::VORKEL_UNLOCKFAILED},
    };
    for (const TCase& c : cases) EXPECT_EQ(ErrorCodeOf(c.Action), c.Code) << c.What;

    table->UnlockRecord(9000);
    EXPECT_FALSE(RecordLockSeen(Data(), 9000));
    EXPECT_FALSE(table->LockTable());
    EXPECT_TRUE(TableLockSeen(Data()));
    EXPECT_EQ(ErrorCodeOf([&] { table->LockTable(); }), vorkelcn::VORKEL_LOCKED);
    // The table lock covers every record: nothing is recorded.
    EXPECT_FALSE(table->LockRecord(5));
    EXPECT_FALSE(table->RecordIsLocked(5));
    table->UnlockRecord(5);
    table->UnlockTable();
    EXPECT_FALSE(TableLockSeen(Data()));
    S().Close(table);
}

TEST_F(TableLocksTest, TableAndRecordLocksOfTwoUsersConflict) {
    TVORKELTableManager* mine = S().Open("KINSEN");
    TTestSession other(Dir());
    TVORKELTableManager* theirs = other.Open("KINSEN");

    mine->LockRecord(2);
    mine->ReadUnlockTable();
    EXPECT_EQ(ErrorCodeOf([&] { theirs->LockTable(); }), vorkelcn::VORKEL_LOCKED);
    EXPECT_FALSE(theirs->TableIsLocked());
    mine->UnlockRecord(2);
    theirs->LockTable();
    EXPECT_EQ(ErrorCodeOf([&] { mine->LockRecord(2); }), vorkelcn::VORKEL_RECLOCKFAILED);
    theirs->UnlockTable();
    other.Close(theirs);
    S().Close(mine);
}

TEST_F(TableLocksTest, SemaphoresOutsideTheirRangeAreRefusedWithoutTouchingTheFile) {
    TVORKELTableManager* table = S().Open("KINSEN");
    EXPECT_FALSE(table->LockSemaphore(0));
    EXPECT_FALSE(table->LockSemaphore(1025));
    EXPECT_FALSE(table->UnlockSemaphore(1025));
    EXPECT_FALSE(SemaphoreLockSeen(Data(), 0));

    EXPECT_TRUE(table->LockSemaphore(1));
    EXPECT_TRUE(table->LockSemaphore(1024));
    EXPECT_TRUE(SemaphoreLockSeen(Data(), 1024));
    // A semaphore conflicts only with the same semaphore.
    TTestSession other(Dir());
    TVORKELTableManager* theirs = other.Open("KINSEN");
    EXPECT_FALSE(theirs->LockSemaphore(1));
    EXPECT_TRUE(theirs->LockSemaphore(2));
    EXPECT_FALSE(theirs->LockTable());
    theirs->UnlockTable();
    other.Close(theirs);
    EXPECT_FALSE(SemaphoreLockSeen(Data(), 2));

    EXPECT_TRUE(table->UnlockSemaphore(1));
    EXPECT_FALSE(table->UnlockSemaphore(1));
    S().Close(table);
    EXPECT_FALSE(SemaphoreLockSeen(Data(), 1024));
}

// ---- Change detection ------------------------------------------------------------------------

TEST_F(TableLocksTest, AReaderSeesAnotherUsersFlushAtItsNextReadLock) {
    TVORKELTableManager* writer = S().Open("KINSEN");
    WriteAndFlush(*writer, 1, 'a');

    TTestSession other(Dir());
    TVORKELTableManager* reader = other.Open("KINSEN");
    EXPECT_FALSE(reader->ReadLockTable());
    EXPECT_EQ(ReadName(*reader, 1), 'a');
    reader->ReadUnlockTable();
    ASSERT_EQ(reader->GetDataFile().BufferCount(), 1);

    WriteAndFlush(*writer, 1, 'b');
    // Cached, the record still shows the old value until the reader looks.
    EXPECT_EQ(ReadName(*reader, 1), 'a');
    EXPECT_TRUE(reader->ReadLockTable());
    EXPECT_EQ(reader->GetDataFile().BufferCount(), 0);
    EXPECT_EQ(reader->GetLastDataUpdateStamp(), writer->GetLastDataUpdateStamp());
    EXPECT_EQ(ReadName(*reader, 1), 'b');
    reader->ReadUnlockTable();
    // Nothing changed since: no change is reported.
    EXPECT_FALSE(reader->ReadLockTable());
    reader->ReadUnlockTable();
    other.Close(reader);
    S().Close(writer);
}

TEST_F(TableLocksTest, AnIndexOnlyFlushStillRaisesTheDataHeadersStamp) {
    TVORKELTableManager* writer = S().Open("KINSEN");
    TTestSession other(Dir());
    TVORKELTableManager* reader = other.Open("KINSEN");
    const int32_t dataStamp = writer->GetLastDataUpdateStamp();
    const int32_t indexStamp = writer->GetLastIndexUpdateStamp();
    const std::string stampBefore = std::to_string(dataStamp);

    writer->WriteLockTable();
    writer->SetNextFreePageNumber(1);  // the index header alone changes
    writer->FlushBuffers(true, false, false, false, false);
    writer->WriteUnlockTable();
    EXPECT_EQ(writer->GetLastIndexUpdateStamp(), indexStamp + 1);
    EXPECT_EQ(writer->GetLastDataUpdateStamp(), dataStamp + 1);
    const std::vector<std::string> header = RunProbe({"header", Dir(), "KINSEN"}).Lines;
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.front(), "UpdateStamp " + std::to_string(dataStamp + 1));

    EXPECT_TRUE(reader->ReadLockTable());
    EXPECT_EQ(reader->GetLastIndexUpdateStamp(), indexStamp + 1);
    reader->ReadUnlockTable();
    other.Close(reader);
    S().Close(writer);
}

TEST_F(TableLocksTest, FlushesOfReadOnlyTablesWriteNothing) {
    TVORKELTableManager* table = S().Open("KINSEN");
    const std::string before = os_test::ReadBytes(Data());
    table->SetReadOnly(true);
    WriteName(*table, 1, 'r');
    table->FlushBuffers(true, true, true, true, true);
    EXPECT_EQ(os_test::ReadBytes(Data()), before);
    table->SetReadOnly(false);
    table->FreeBuffers(true, true, false);
    S().Close(table);
}

// ---- Transactions ------------------------------------------------------------------------------

TEST_F(TableLocksTest, RollbackRestoresTheTableAndFreesItsRecords) {
    TVORKELTableManager* table = S().Open("KINSEN");
    WriteAndFlush(*table, 1, 'o');
    const std::string before = os_test::ReadBytes(Data());
    const int32_t stamp = table->GetLastDataUpdateStamp();

    StartRestricted();
    ASSERT_TRUE(table->GetInTransaction());
    EXPECT_TRUE(TransByteSeen(*table));
    table->LockRecord(1);
    table->WriteLockTable();
    WriteName(*table, 1, 'n');
    WriteName(*table, 2, 'x');
    table->FlushBuffers(true, true, false, false, true);
    table->WriteUnlockTable();
    table->UnlockRecord(1);
    // Nothing reached the file; the stamp rose in memory only.
    EXPECT_EQ(os_test::ReadBytes(Data()), before);
    EXPECT_EQ(table->GetLastDataUpdateStamp(), stamp + 1);
    EXPECT_EQ(table->GetPhysicalRecordsUsed(), 2);
    EXPECT_TRUE(table->CheckForTransactionRecordLock(1));
    EXPECT_TRUE(RecordLockSeen(Data(), 1));

    S().Database().RollbackTransaction(false);
    EXPECT_FALSE(table->GetInTransaction());
    EXPECT_EQ(os_test::ReadBytes(Data()), before);
    EXPECT_EQ(table->GetLastDataUpdateStamp(), stamp);
    EXPECT_EQ(table->GetPhysicalRecordsUsed(), 1);
    EXPECT_EQ(ReadName(*table, 1), 'o');
    EXPECT_FALSE(table->CheckForTransactionRecordLock(1));
    EXPECT_FALSE(RecordLockSeen(Data(), 1));
    EXPECT_FALSE(TransByteSeen(*table));
    S().Close(table);
}

TEST_F(TableLocksTest, AnIntermediateCommitWritesOnceAndKeepsItsLocks) {
    TVORKELTableManager* table = S().Open("KINSEN");
    WriteAndFlush(*table, 1, 'o');
    const int32_t stamp = table->GetLastDataUpdateStamp();

    StartRestricted();
    table->LockRecord(1);
    WriteName(*table, 1, 'c');
    table->UnlockRecord(1);
    S().Database().CommitTransaction(false, false, false);
    EXPECT_TRUE(table->GetInTransaction());
    EXPECT_EQ(table->GetLastDataUpdateStamp(), stamp + 1);
    EXPECT_EQ(os_test::ReadBytes(Data())[table->GetDataFile().HeaderSize() + kNameByte], 'c');
    EXPECT_TRUE(table->CheckForTransactionRecordLock(1));
    EXPECT_TRUE(RecordLockSeen(Data(), 1));
    EXPECT_TRUE(TransByteSeen(*table));

    // Kept, then locked again: no second lock of the data file is taken.
    EXPECT_FALSE(table->LockRecord(1));
    table->ReadUnlockTable();
    EXPECT_TRUE(table->RecordIsLocked(1));
    EXPECT_FALSE(table->CheckForTransactionRecordLock(1));

    S().Database().CommitTransaction(false, true, false);
    EXPECT_FALSE(table->GetInTransaction());
    EXPECT_FALSE(TransByteSeen(*table));
    // The record is the caller's again, not the transaction's.
    EXPECT_TRUE(RecordLockSeen(Data(), 1));
    table->UnlockRecord(1);
    EXPECT_FALSE(RecordLockSeen(Data(), 1));
    S().Close(table);
}

TEST_F(TableLocksTest, ACommitReleasesTheLocksTheTransactionKept) {
    TVORKELTableManager* table = S().Open("KINSEN");
    StartRestricted();
    table->LockRecord(6);
    table->ReadUnlockTable();
    table->UnlockRecord(6);
    EXPECT_FALSE(table->RecordIsLocked(6));
    EXPECT_TRUE(RecordLockSeen(Data(), 6));
    // A transaction's kept record lock still counts against the table lock.
    EXPECT_EQ(ErrorCodeOf([&] { table->LockTable(); }), vorkelcn::VORKEL_LOCKED);
    S().Database().CommitTransaction(true, true, false);
    EXPECT_FALSE(RecordLockSeen(Data(), 6));
    EXPECT_FALSE(table->CheckForTransactionRecordLock(6));
    S().Close(table);
}

// The end of a transaction releases exactly the records it kept, in runs of
// consecutive numbers or alone; records the caller still holds, next to
// them, stay locked as another open sees them.
TEST_F(TableLocksTest, TheEndOfATransactionReleasesExactlyTheRecordsItKept) {
    TVORKELTableManager* table = S().Open("KINSEN");
    const std::vector<int32_t> keptByTransaction = {2, 3, 4, 5, 6, 7, 8, 9, 12, 14, 15};
    const std::vector<int32_t> heldByCaller = {1, 10, 13};
    // The records 1 to 16 locked as another open sees them, and as the table does.
    auto seen = [&] {
        std::vector<int32_t> records;
        for (int32_t record = 1; record <= 16; ++record) {
            if (RecordLockSeen(Data(), record)) records.push_back(record);
        }
        return records;
    };
    auto heldByTable = [&] {
        std::vector<int32_t> records;
        for (int32_t record = 1; record <= 16; ++record) {
            if (table->RecordIsLocked(record) || table->CheckForTransactionRecordLock(record)) {
                records.push_back(record);
            }
        }
        return records;
    };
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        StartRestricted();
        for (int32_t record : heldByCaller) {
            table->LockRecord(record);
            table->ReadUnlockTable();
        }
        for (int32_t record : keptByTransaction) {
            table->LockRecord(record);
            table->ReadUnlockTable();
            table->UnlockRecord(record);
        }
        const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15};
        EXPECT_EQ(seen(), all);
        EXPECT_EQ(heldByTable(), all);
        if (commit) {
            S().Database().CommitTransaction(false, true, false);
        } else {
            S().Database().RollbackTransaction(false);
        }
        EXPECT_EQ(seen(), heldByCaller);
        EXPECT_EQ(heldByTable(), heldByCaller);
        for (int32_t record : heldByCaller) table->UnlockRecord(record);
        EXPECT_EQ(seen(), std::vector<int32_t>{});
        EXPECT_EQ(heldByTable(), std::vector<int32_t>{});
    }
    S().Close(table);
}

// Records taken back by the caller from the inside and the ends of a run the
// transaction keeps stay locked after its end; the rest of the run goes.
// Each record 1 to 22 as the table holds it (L locked, K kept, - free) and
// as another open sees it (H held, - free).
TEST_F(TableLocksTest, RecordsTakenBackFromAKeptRunOutliveTheTransaction) {
    TVORKELTableManager* table = S().Open("KINSEN");
    auto states = [&] {
        std::string held;
        std::string seen;
        for (int32_t record = 1; record <= 22; ++record) {
            held += table->RecordIsLocked(record) ? (table->CheckForTransactionRecordLock(record) ? '!' : 'L')
                                                  : (table->CheckForTransactionRecordLock(record) ? 'K' : '-');
            seen += RecordLockSeen(Data(), record) ? 'H' : '-';
        }
        return held + " " + seen;
    };
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        StartRestricted();
        // Appended records come in rising numbers; these come down as well.
        for (int32_t record = 2; record <= 11; ++record) table->LockRecord(record);
        for (int32_t record = 21; record >= 12; --record) table->LockRecord(record);
        table->ReadUnlockTable();
        for (int32_t record = 2; record <= 21; ++record) table->UnlockRecord(record);
        EXPECT_EQ(states(), "-KKKKKKKKKKKKKKKKKKKK- -HHHHHHHHHHHHHHHHHHHH-");
        for (int32_t record : {11, 2, 21, 12}) table->LockRecord(record);
        table->ReadUnlockTable();
        EXPECT_EQ(states(), "-LKKKKKKKKLLKKKKKKKKL- -HHHHHHHHHHHHHHHHHHHH-");
        if (commit) {
            S().Database().CommitTransaction(false, true, false);
        } else {
            S().Database().RollbackTransaction(false);
        }
        EXPECT_EQ(states(), "-L--------LL--------L- -H--------HH--------H-");
        for (int32_t record : {12, 2, 21, 11}) table->UnlockRecord(record);
        EXPECT_EQ(states(), "---------------------- ----------------------");
    }
    S().Close(table);
}

TEST_F(TableLocksTest, ATableLockTakenBackInsideATransactionOutlivesTheCommit) {
    TVORKELTableManager* table = S().Open("KINSEN");
    StartRestricted();
    table->LockTable();
    table->UnlockTable();
    EXPECT_FALSE(table->TableIsLocked());
    EXPECT_TRUE(TableLockSeen(Data()));
    table->LockTable();
    S().Database().CommitTransaction(false, true, false);
    EXPECT_TRUE(table->TableIsLocked());
    EXPECT_TRUE(TableLockSeen(Data()));
    table->UnlockTable();
    EXPECT_FALSE(TableLockSeen(Data()));

    // Kept and not taken back, it ends with the transaction.
    StartRestricted();
    table->LockTable();
    table->UnlockTable();
    S().Database().RollbackTransaction(false);
    EXPECT_FALSE(TableLockSeen(Data()));
    EXPECT_EQ(ErrorCodeOf([&] { table->UnlockTable(); }), vorkelcn::VORKEL_UNLOCKFAILED);
    S().Close(table);
}

TEST_F(TableLocksTest, AnExclusiveTableInATransactionGrowsItsCacheInsteadOfWriting) {
    TVORKELEngineManager& manager = GetEngineManager();
    const int32_t savedCount = manager.MaxDataBufferCount();
    struct TRestore {
        TVORKELEngineManager& Manager;
        int32_t Count;
        ~TRestore() { Manager.SetMaxDataBufferCount(Count); }
    } restore{manager, savedCount};
    manager.SetMaxDataBufferCount(2);

    TVORKELTableManager* table = S().Open("KINSEN", true);
    const int64_t size = FileSize(Data());
    S().Database().StartTransaction(false, nullptr);
    for (int32_t record = 1; record <= 20; ++record) WriteName(*table, record, 't');
    EXPECT_EQ(FileSize(Data()), size);
    EXPECT_GT(table->GetDataFile().BufferCount(), 2);
    S().Database().RollbackTransaction(false);
    EXPECT_EQ(FileSize(Data()), size);
    EXPECT_EQ(table->GetPhysicalRecordsUsed(), 0);

    // Outside a transaction a full cache writes its dirty blocks to make room.
    for (int32_t record = 1; record <= 20; ++record) WriteName(*table, record, 't');
    EXPECT_GT(FileSize(Data()), size);
    S().Close(table);
}

TEST_F(TableLocksTest, ClosingTheLastUserReleasesEveryLock) {
    TVORKELTableManager* table = S().Open("KINSEN");
    table->LockRecord(1);
    ASSERT_TRUE(table->LockSemaphore(8));
    table->WriteLockTable();
    S().Close(table);
    EXPECT_FALSE(RecordLockSeen(Data(), 1));
    EXPECT_FALSE(SemaphoreLockSeen(Data(), 8));
    lock_test::ExpectNoProtocolLock(LockPath());
}

}  // namespace
