// Cursor locks: record locks between cursors of one table manager and
// between processes (vorkel-probe holds or tries them), the edit test of
// pessimistic and optimistic locking, the table lock, the exemption of
// exclusive cursors, semaphores, transactions and the record-lock triggers.
#include <chrono>

#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/cursor/navigation/navigation_test_support.h"
#include "tests/tools/probe_runner.h"

namespace navigation_test {
namespace {

using probe_test::ProbeProcess;
using probe_test::RunProbeOutput;

// Each test starts with five records in "T", R1 to R5, appended in order. Tests play one cursor
// against a second cursor of the same table manager, another session or a probe process, then
// check both the error code and what lock is left behind. An edit starts with a plain read through
// Current, whose copy is then handed back to GetCurrentRecord with true.
class CursorLocksTest : public NavigationTest {
protected:
    void SetUp() override {
        NavigationTest::SetUp();
        for (int32_t i = 1; i <= 5; ++i) Append(i, "R" + std::to_string(i));
    }
    void TearDown() override {
        // The hook sits in the shared engine manager and may refer to a test's locals or throw, so
        // it has to go before the base fixture cleans up.
        GetEngineManager().Hooks().OnRecordLockTrigger = nullptr;
        NavigationTest::TearDown();
    }
    // A cursor standing on record Number (record IDs equal record numbers here).
    TVORKELCursor& OnRecord(int32_t Number, bool Exclusive = false) {
        TVORKELCursor& cursor = Open("T", Exclusive);
        cursor.SetToRecordNumber(Number);
        return cursor;
    }
    // Reads with false, so no lock is taken; the buffer is the copy a later edit start compares
    // with the stored record.
    std::vector<uint8_t> Current(TVORKELCursor& Cursor) {
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.GetCurrentRecord(buffer.data(), false);
        return buffer;
    }
    // Milliseconds that Action took.
    static int64_t Timed(const std::function<void()>& Action) {
        const auto start = std::chrono::steady_clock::now();
        Action();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
    // Puts the directory and table behind the command word: {"try", "record:3"} becomes try,
    // directory, T, record:3. Args must hold at least the command.
    std::vector<std::string> Probe(std::vector<std::string> Args) {
        Args.insert(Args.begin() + 1, Dir());
        Args.insert(Args.begin() + 2, "T");
        return Args;
    }
};

TEST_F(CursorLocksTest, SecondEditOfOneTableManagerFailsAtOnce) {
    S().Session().SetLockRetries(5);
    S().Session().SetLockWait(400);
    TVORKELCursor& first = OnRecord(3);
    TVORKELCursor& second = OnRecord(3);
    std::vector<uint8_t> buffer = Current(first);
    first.GetCurrentRecord(buffer.data(), true);
    EXPECT_TRUE(first.RecordIsLocked());
    // The lock is reported for the record in the shared table manager, so the cursor that did not
    // take it sees it too.
    EXPECT_TRUE(second.RecordIsLocked());
    std::vector<uint8_t> other = Current(second);
    const int64_t took = Timed([&] {
        EXPECT_EQ(ErrorCodeOf([&] { second.GetCurrentRecord(other.data(), true); }), vorkelcn::VORKEL_RECLOCKFAILED);
    });
    // Five retries of 400 ms would take 2000 ms; staying under a single wait proves that no retry
    // happened.
    EXPECT_LT(took, 400);
    first.UnlockRecord(0);
    EXPECT_FALSE(first.RecordIsLocked());
    EXPECT_EQ(ErrorCodeOf([&] { first.UnlockRecord(0); }), vorkelcn::VORKEL_UNLOCKFAILED);
}

TEST_F(CursorLocksTest, RecordLockOfAnotherProcessIsTriedLockRetriesPlusOneTimes) {
    S().Session().SetLockRetries(3);
    S().Session().SetLockWait(60);
    ProbeProcess holder(Probe({"hold", "record:2", "20000"}));
    // Waiting for this line makes sure the other process has its lock before the cursor tries.
    ASSERT_EQ(holder.ReadLine(), "HELD");
    TVORKELCursor& cursor = OnRecord(2);
    std::vector<uint8_t> buffer = Current(cursor);
    const int64_t took = Timed([&] {
        EXPECT_EQ(ErrorCodeOf([&] { cursor.GetCurrentRecord(buffer.data(), true); }), vorkelcn::VORKEL_RECLOCKFAILED);
    });
    // Three retries after the first try make four tries with three waits between them, so at least
    // 180 ms.
    EXPECT_GE(took, 3 * 60);
    // The other records stay free, and the failed edit left no read lock.
    cursor.SetToRecordNumber(3);
    // The buffer still holds record 2, which would fail the edit test against record 3.
    buffer = Current(cursor);
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    cursor.UnlockRecord(0);
    EXPECT_EQ(RunProbeOutput(Probe({"try", "write", "--timeout-ms", "200"})).first, "OK\n");
}

TEST_F(CursorLocksTest, SecondUsersEditStartUnderPessimisticLockingIsALockFailure) {
    ProbeProcess editor(Probe({"edit", "4", "20000"}));
    ASSERT_EQ(editor.ReadLine(), "EDITING");
    TVORKELCursor& cursor = OnRecord(4);
    std::vector<uint8_t> buffer = Current(cursor);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.GetCurrentRecord(buffer.data(), true); }), vorkelcn::VORKEL_RECLOCKFAILED);
    editor.Stop();
    // An optimistic edit elsewhere locks nothing.
    ProbeProcess optimistic(Probe({"edit", "4", "20000", "--optimistic"}));
    ASSERT_EQ(optimistic.ReadLine(), "EDITING");
    // The copy read before the first probe still passes, as neither edit start changed the record.
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    cursor.UnlockRecord(0);
}

TEST_F(CursorLocksTest, EditTestFindsStaleCopiesAndDeletedRecordsAndLeavesNoLock) {
    for (uint8_t protocol : {lpPessimistic, lpOptimistic}) {
        SCOPED_TRACE(static_cast<int>(protocol));
        S().Session().SetLockProtocol(protocol);
        TVORKELCursor& cursor = OnRecord(1);
        std::vector<uint8_t> stale = Current(cursor);
        // The name differs per pass: record 1 is already "Changed" in the second one, and writing
        // that again would not make the copy stale.
        Rename(1, protocol == lpPessimistic ? "Changed" : "Again");
        EXPECT_EQ(ErrorCodeOf([&] { cursor.GetCurrentRecord(stale.data(), true); }),
                  vorkelcn::VORKEL_KEYORRECDELETED);
        EXPECT_FALSE(cursor.GetTableManager()->RecordIsLocked(1));
        // The fresh copy passes.
        std::vector<uint8_t> fresh = Current(cursor);
        EXPECT_EQ(cursor.GetCurrentRecord(fresh.data(), true), 0);
        EXPECT_EQ(cursor.RecordIsLocked(), protocol == lpPessimistic);
        // The optimistic pass took no lock, and unlocking a record that is not locked raises an
        // error.
        if (protocol == lpPessimistic) cursor.UnlockRecord(0);
        Free(cursor);
    }
    // The loop ended on optimistic locking, under which the check for a leftover lock below would
    // hold trivially.
    S().Session().SetLockProtocol(lpPessimistic);
    // Deleted meanwhile: the cursor, brought up to date, stands on the
    // following record, which is not the caller's.
    TVORKELCursor& cursor = OnRecord(3);
    std::vector<uint8_t> copy = Current(cursor);
    Delete(3);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.GetCurrentRecord(copy.data(), true); }), vorkelcn::VORKEL_KEYORRECDELETED);
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 4);
    // Asks about record 4, where the cursor landed, since a lock left by the failed edit could sit
    // there.
    EXPECT_FALSE(cursor.GetTableManager()->RecordIsLocked(4));
}

TEST_F(CursorLocksTest, TableLockRecordLocksAndTheExclusiveExemption) {
    TVORKELCursor& cursor = OnRecord(2);
    // 0 stands for the record the cursor is on, here 2.
    cursor.LockRecord(0);
    // Even the cursor's own record lock bars the table lock, so it has to be released first.
    EXPECT_EQ(ErrorCodeOf([&] { cursor.LockTable(); }), vorkelcn::VORKEL_LOCKED);
    cursor.UnlockRecord(0);
    cursor.LockTable();
    EXPECT_TRUE(cursor.TableIsLocked());
    cursor.UnlockTable();
    EXPECT_FALSE(cursor.TableIsLocked());
    EXPECT_EQ(ErrorCodeOf([&] { cursor.UnlockRecord(3); }), vorkelcn::VORKEL_UNLOCKFAILED);
    Free(cursor);
    // The fixture's writer also has the table open and would stand in the way of an exclusive
    // open; the pointer is cleared so that nothing uses the freed cursor.
    Free(*writer_);
    writer_ = nullptr;
    // An exclusive cursor edits without any lock.
    TVORKELCursor& exclusive = OnRecord(2, true);
    std::vector<uint8_t> buffer = Current(exclusive);
    // Flipping a bit makes the copy differ whatever the byte was, so a shared cursor would be
    // refused here.
    buffer[vorkelcn::RecordPrefixSize + 6] ^= 1;  // its copy is never tested
    EXPECT_EQ(exclusive.GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_FALSE(exclusive.RecordIsLocked());
    EXPECT_FALSE(exclusive.GetTableManager()->RecordIsLocked(2));
    // The call succeeds but takes no lock, as the next check shows.
    exclusive.LockTable();
    EXPECT_FALSE(exclusive.TableIsLocked());
}

TEST_F(CursorLocksTest, SemaphoresOfTwoSessions) {
    TVORKELCursor& cursor = Open("T");
    // Semaphores run from 1 to 1024; numbers outside give false, not an exception.
    EXPECT_FALSE(cursor.LockSemaphore(0));
    EXPECT_FALSE(cursor.LockSemaphore(1025));
    EXPECT_TRUE(cursor.LockSemaphore(1));
    // Another session has its own table manager: its lock meets this one.
    table_manager_test::TTestSession other(Dir());
    auto* foreign = new TVORKELCursor(&other.Database(), false);
    foreign->SetTableName("T");
    foreign->OpenCursor(false, false);
    EXPECT_FALSE(foreign->LockSemaphore(1));
    EXPECT_TRUE(foreign->LockSemaphore(1024));
    EXPECT_TRUE(cursor.UnlockSemaphore(1));
    EXPECT_TRUE(foreign->LockSemaphore(1));
    // The cursor works on the other session's database, so it must go before that session does.
    delete foreign;
}

TEST_F(CursorLocksTest, RecordUnlockedInATransactionStaysLockedUntilItEnds) {
    TVORKELCursor& cursor = OnRecord(3);
    // Both endings must free the record; the second pass could not lock it again otherwise.
    for (bool commit : {true, false}) {
        S().Database().StartTransaction(false);
        cursor.LockRecord(0);
        // Returns without error, but the lock is kept: the probe below is still refused.
        cursor.UnlockRecord(0);
        const auto [held, status] = RunProbeOutput(Probe({"try", "record:3"}));
        EXPECT_EQ(status, 1);
        // Searching back from position 0 matches only at the start, so the rest of the message may
        // vary.
        EXPECT_EQ(held.rfind("ERROR 10258", 0), 0u) << held;
        if (commit) {
            S().Database().CommitTransaction(false, true, false);
        } else {
            S().Database().RollbackTransaction(false);
        }
        EXPECT_EQ(RunProbeOutput(Probe({"try", "record:3"})).first, "OK\n");
    }
}

TEST_F(CursorLocksTest, RecordLockTriggersAndAFailingTriggerLeavesNoLock) {
    std::vector<std::pair<int, int32_t>> fired;
    GetEngineManager().Hooks().OnRecordLockTrigger = [&](uint8_t Type, TVORKELHookSession*, TVORKELDatabaseManager*,
                                                          TVORKELCursorServices*, int32_t Record) {
        fired.emplace_back(Type, Record);
    };
    TVORKELCursor& cursor = OnRecord(4);
    cursor.LockRecord(0);
    cursor.UnlockRecord(0);
    // Type 0 reports the lock and 1 the unlock, each with the real record number 4 although the
    // caller passed 0.
    EXPECT_EQ(fired, (std::vector<std::pair<int, int32_t>>{{0, 4}, {1, 4}}));
    cursor.SetSuppressTriggers(true);
    cursor.LockRecord(0);
    cursor.UnlockRecord(0);
    EXPECT_EQ(fired.size(), 2u);
    cursor.SetSuppressTriggers(false);
    GetEngineManager().Hooks().OnRecordLockTrigger = [](uint8_t, TVORKELHookSession*, TVORKELDatabaseManager*,
                                                         TVORKELCursorServices*, int32_t) {
        throw std::runtime_error("refused");
    };
    // The trigger's own exception reaches the caller with its type intact, and the lock is undone
    // on the way.
    EXPECT_THROW(cursor.LockRecord(0), std::runtime_error);
    EXPECT_FALSE(cursor.RecordIsLocked());
    // A second process confirms that the lock is gone from the files too, not just from this table
    // manager's state.
    EXPECT_EQ(RunProbeOutput(Probe({"try", "record:4"})).first, "OK\n");
}

// Two cursors of one table (a self-join's two sides) read under the table's
// one read lock: the first to end its reading leaves the lock to the other,
// so that no writer gets in while the other still reads.
TEST_F(CursorLocksTest, AReadEndingLeavesTheLockToAnotherCursorStillReading) {
    S().Session().SetStrictChangeDetection(true);
    const uint16_t timeout = GetEngineManager().WriteLockTimeout();
    // Three attempts below are meant to be refused; a short timeout keeps them brief. The setting
    // is shared, so the old value is put back at the end.
    GetEngineManager().SetWriteLockTimeout(50);
    TVORKELCursor& first = Open("T");
    TVORKELCursor& second = Open("T");
    // The test rests on this: with separate table managers the two readers would not share one
    // lock.
    ASSERT_EQ(first.GetTableManager(), second.GetTableManager());
    table_manager_test::TTestSession other(Dir());
    auto writer = std::make_unique<TVORKELCursor>(&other.Database(), false);
    writer->SetTableName("T");
    writer->OpenCursor(false, false);
    // Any error counts as refused, and a lock that was obtained is released at once, so an attempt
    // leaves nothing behind for the next.
    const auto writerGetsIn = [&] {
        const int32_t code = ErrorCodeOf([&] { writer->WriteLockTable(); });
        if (code == 0) writer->WriteUnlockTable();
        return code == 0;
    };
    {
        // Held by pointer so that it can end before secondReading, which lasts until the block
        // closes.
        auto firstReading = std::make_unique<TVORKELCursor::TReadScope>(first);
        TVORKELCursor::TReadScope secondReading(second);
        EXPECT_FALSE(writerGetsIn());
        firstReading.reset();
        EXPECT_FALSE(writerGetsIn());
        // A cursor closed while reading stops counting: the other still holds.
        TVORKELCursor& third = Open("T");
        {
            TVORKELCursor::TReadScope thirdReading(third);
            // The scope outlives the close, so its end must not release a second time: with second
            // and third reading, closing leaves one reader, and that one must still be there after
            // the scope ends.
            third.CloseCursor(false);
        }
        EXPECT_FALSE(writerGetsIn());
    }
    EXPECT_TRUE(writerGetsIn());
    writer.reset();
    GetEngineManager().SetWriteLockTimeout(timeout);
}

}  // namespace
}  // namespace navigation_test
