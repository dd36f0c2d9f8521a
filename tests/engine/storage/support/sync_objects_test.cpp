/*
 * Runs the locks, the event and the semaphore against real threads and checks what the calls
 * return or let through. To show that a thread is kept out, a test holds the object, waits
 * briefly, reads an atomic flag and only then lets go. Where a state must be reached first,
 * Eventually polls for it, so the next check does not depend on scheduling. The load tests guard a
 * plain int, whose final value gives lost updates away.
 */
#include "engine/storage/support/sync_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace vorkellb;

// Polls a condition that another thread makes true; the long limit only
// keeps a broken build from hanging.
template <typename Condition>
bool Eventually(Condition Ready) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Ready()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(SyncObjectsTest, CriticalSectionIsReentrantAndExcludesOtherThreads) {
    TVORKELCriticalSection section;
    section.Enter();
    section.Enter();  // the owning thread enters again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        TVORKELSectionGuard guard(section);
        entered = true;
    });
    // Two entries need two leaves. One hold remains after this call, so the other thread must stay
    // blocked; a slow start of that thread cannot make the check fail.
    section.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered);  // still held once
    section.Leave();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(SyncObjectsTest, CriticalSectionSerialisesCounters) {
    TVORKELCriticalSection section;
    // A plain int, so only the section keeps the increments apart: 4 threads times 10000 gives
    // 40000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TVORKELSectionGuard guard(section);
                ++counter;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 40000);
}

TEST(SyncObjectsTest, EventIsAutoResetAndCreatedNotSignalled) {
    TVORKELEvent event;
    EXPECT_EQ(event.WaitFor(0), WaitResultTimedOut);
    EXPECT_EQ(event.WaitFor(20), WaitResultTimedOut);
    event.Signal();
    event.Signal();  // a second signal does not count twice
    EXPECT_EQ(event.WaitFor(0), WaitResultSignalled);
    EXPECT_EQ(event.WaitFor(0), WaitResultTimedOut);

    // Signal may come before or after the wait starts; the event keeps it until a wait takes it,
    // so either order ends the infinite wait.
    std::thread signaller([&] { event.Signal(); });
    EXPECT_EQ(event.WaitFor(WaitTimeoutInfinite), WaitResultSignalled);
    signaller.join();
}

TEST(SyncObjectsTest, SemaphoreCountsUpToItsMaximum) {
    TVORKELSemaphore semaphore(1, 2);
    EXPECT_EQ(semaphore.WaitFor(0), WaitResultSignalled);
    EXPECT_EQ(semaphore.WaitFor(10), WaitResultTimedOut);
    // The count is 0 here. It goes to 1, then 2, and stays 2, which gives two successful waits and
    // then a timeout.
    semaphore.Release();
    semaphore.Release();
    semaphore.Release();  // beyond the maximum: no effect
    EXPECT_EQ(semaphore.WaitFor(0), WaitResultSignalled);
    EXPECT_EQ(semaphore.WaitFor(0), WaitResultSignalled);
    EXPECT_EQ(semaphore.WaitFor(0), WaitResultTimedOut);

    std::thread releaser([&] { semaphore.Release(); });
    EXPECT_EQ(semaphore.WaitFor(WaitTimeoutInfinite), WaitResultSignalled);
    releaser.join();
}

TEST(SyncObjectsTest, SemaphoreWithInvalidCountsFailsItsWaits) {
    struct Case {
        int32_t Initial, Maximum;
    };
    // The pairs are a zero maximum, an initial count above the maximum and a negative initial
    // count. Release comes first to show that it cannot make such a semaphore usable.
    for (const Case c : {Case{0, 0}, Case{2, 1}, Case{-1, 1}}) {
        TVORKELSemaphore semaphore(c.Initial, c.Maximum);
        semaphore.Release();
        EXPECT_EQ(semaphore.WaitFor(0), WaitResultFailed) << c.Initial << "/" << c.Maximum;
    }
}

TEST(SyncObjectsTest, WriterTimesOutWhileTwoReadersHoldTheLockThenSucceeds) {
    TVORKELReadWriteLock lock;
    std::atomic<int> readersIn{0};
    std::atomic<bool> release{false};
    auto reader = [&] {
        ASSERT_TRUE(lock.EnterRead(WaitTimeoutInfinite));
        ++readersIn;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(lock.LeaveRead());
    };
    std::thread first(reader), second(reader);
    // Both readers must be inside before the count is read, or it could still be below 2. They
    // stay there until release is set.
    ASSERT_TRUE(Eventually([&] { return readersIn == 2; }));
    EXPECT_EQ(lock.GetReaderCount(), 2);
    EXPECT_FALSE(lock.EnterWrite(100));
    release = true;
    first.join();
    second.join();
    EXPECT_EQ(lock.GetReaderCount(), 0);
    EXPECT_TRUE(lock.EnterWrite(100));
    // Not re-entrant: the writer waits for itself until its timeout.
    EXPECT_FALSE(lock.EnterWrite(10));
    EXPECT_FALSE(lock.EnterRead(10));
    EXPECT_TRUE(lock.LeaveWrite());
    EXPECT_TRUE(lock.EnterRead(0));
    EXPECT_TRUE(lock.LeaveRead());
}

TEST(SyncObjectsTest, ReaderWhoseCountGuardTimesOutLeavesTheCountAsItWas) {
    TVORKELReadWriteLock lock;
    ASSERT_TRUE(lock.EnterWrite(WaitTimeoutInfinite));
    std::atomic<bool> readerResult{false};
    // This reader takes the count guard and waits for the write semaphore,
    // holding the guard until the writer leaves.
    std::thread reader([&] { readerResult = lock.EnterRead(WaitTimeoutInfinite); });
    // The count reaches 1 while the writer still holds the lock, so it shows that the reader has
    // the guard, not that it has entered.
    ASSERT_TRUE(Eventually([&] { return lock.GetReaderCount() == 1; }));
    // This call gives up on the guard after 50 ms, before it touches the count, which therefore
    // stays at 1.
    EXPECT_FALSE(lock.EnterRead(50));
    EXPECT_EQ(lock.GetReaderCount(), 1);
    lock.LeaveWrite();
    reader.join();
    EXPECT_TRUE(readerResult);
    EXPECT_EQ(lock.GetReaderCount(), 1);
    lock.LeaveRead();
    EXPECT_EQ(lock.GetReaderCount(), 0);
}

TEST(SyncObjectsTest, FirstReaderWhoseWriteWaitTimesOutUndoesItsCount) {
    TVORKELReadWriteLock lock;
    ASSERT_TRUE(lock.EnterWrite(0));
    // No other reader holds the guard, so this call raises the count to 1, waits 20 ms for the
    // write semaphore and must put the count back to 0.
    EXPECT_FALSE(lock.EnterRead(20));
    EXPECT_EQ(lock.GetReaderCount(), 0);
    lock.LeaveWrite();
    EXPECT_TRUE(lock.EnterRead(0));
}

TEST(SyncObjectsTest, LastReaderOnAnotherThreadReleasesTheWriteSemaphore) {
    TVORKELReadWriteLock lock;
    ASSERT_TRUE(lock.EnterRead(0));  // the first reader takes the write semaphore
    std::thread other([&] {
        ASSERT_TRUE(lock.EnterRead(0));
        lock.LeaveRead();
    });
    other.join();
    // The count went 1, 2, 1 on the other thread, so it is this call that brings it to 0, though
    // this thread never entered.
    std::thread last([&] { lock.LeaveRead(); });  // the first share, left from another thread
    last.join();
    EXPECT_TRUE(lock.EnterWrite(0));
}

TEST(SyncObjectsTest, ReadWriteLockKeepsWritersApartFromReaders) {
    TVORKELReadWriteLock lock;
    int value = 0;
    std::atomic<bool> consistent{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_TRUE(lock.EnterWrite(WaitTimeoutInfinite));
                // The value is odd only between these two increments, so a reader that sees an odd
                // value has overlapped a writer. The total is 3 threads times 2000 rounds times 2,
                // or 12000.
                ++value;
                ++value;
                lock.LeaveWrite();
            }
        });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_TRUE(lock.EnterRead(WaitTimeoutInfinite));
                if (value % 2 != 0) consistent = false;
                lock.LeaveRead();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(value, 12000);
}

TEST(SyncObjectsTest, SpinLockSharesReadersAndExcludesWriters) {
    TVORKELReadWriteSpinLock lock;
    lock.BeginRead();
    lock.BeginRead();  // readers share it
    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.BeginWrite();
        written = true;
        lock.EndWrite();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(written);
    lock.EndRead();
    lock.EndRead();
    writer.join();
    EXPECT_TRUE(written);

    int value = 0;
    std::atomic<bool> consistent{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                // Threads 0 and 2 write, 1 and 3 read, so the total is 2 times 3000 times 2. Each
                // thread has its own copy of t because the loop goes on changing the original.
                if (t % 2 == 0) {
                    lock.BeginWrite();
                    ++value;
                    ++value;
                    lock.EndWrite();
                } else {
                    lock.BeginRead();
                    if (value % 2 != 0) consistent = false;
                    lock.EndRead();
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(value, 12000);
}

TEST(SyncObjectsTest, SpinLockEndWithoutBeginChangesNothing) {
    TVORKELReadWriteSpinLock lock;
    lock.EndRead();
    lock.EndWrite();
    // BeginWrite takes no timeout, so a lock left busy by an unmatched end would hang the test
    // here instead of failing an expectation.
    lock.BeginWrite();
    lock.EndRead();  // a read share is not a write hold
    lock.EndWrite();
    lock.BeginRead();
    lock.EndWrite();  // nor the other way round
    lock.EndRead();
    lock.BeginWrite();  // free again
    lock.EndWrite();
}

}  // namespace
