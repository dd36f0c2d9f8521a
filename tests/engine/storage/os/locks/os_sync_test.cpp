/*
 * Checks the engine's locking and timing primitives one at a time: spin lock, interlocked
 * arithmetic, critical section, event, semaphore and tick counter. Each test first pins the exact
 * values and return codes on a single thread, where the outcome is fixed. Most then add threads to
 * show exclusion or waking. The spin lock has no object of its own; its whole state is one
 * caller-owned 32-bit word, which the tests read directly. Handles are created, used, then closed
 * or freed, and the tests check that this last call nulls the caller's variable.
 */
#include "engine/storage/os/locks/os_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace vorkellb;

// The word counts readers, so two entries make 2 and a third makes 3. A writer needs the word at 0
// and gives up once its timeout runs out.
TEST(OSSpinLock, WriterIsRefusedWhileReadersHoldAndAnotherReaderJoins) {
    int32_t word = 0;
    ASSERT_TRUE(TryEnterSpinRead(word, 100));
    ASSERT_TRUE(TryEnterSpinRead(word, 100));
    EXPECT_EQ(word, 2);

    EXPECT_FALSE(TryEnterSpinWrite(word, 20));
    // The refused writer leaves no mark in the word, which is why a further reader can still join
    // at once.
    EXPECT_EQ(word, 2);
    EXPECT_TRUE(TryEnterSpinRead(word, 20));
    EXPECT_EQ(word, 3);

    EXPECT_TRUE(LeaveSpinRead(word));
    EXPECT_TRUE(LeaveSpinRead(word));
    EXPECT_TRUE(LeaveSpinRead(word));
    EXPECT_EQ(word, 0);
    // A leave too many is refused at 0. Counting down anyway would give -1, the value that stands
    // for a held writer.
    EXPECT_FALSE(LeaveSpinRead(word));
    EXPECT_EQ(word, 0);
}

TEST(OSSpinLock, LeavingALockNotHeldInThatWayFails) {
    int32_t word = 0;
    EXPECT_FALSE(LeaveSpinWrite(word));
    EXPECT_EQ(word, 0);

    // A writer holds the word at -1, which shuts out readers and a second writer alike. The lock
    // is not reentrant: the same thread is refused too.
    ASSERT_TRUE(TryEnterSpinWrite(word, 100));
    EXPECT_EQ(word, -1);
    EXPECT_FALSE(LeaveSpinRead(word));
    EXPECT_EQ(word, -1);
    EXPECT_FALSE(TryEnterSpinRead(word, 10));
    EXPECT_FALSE(TryEnterSpinWrite(word, 10));
    EXPECT_TRUE(LeaveSpinWrite(word));
    EXPECT_EQ(word, 0);
}

// Even a free word is not taken when the timeout is 0, so a caller that wants a single quick try
// must pass a positive timeout.
TEST(OSSpinLock, ZeroTimeoutMakesNoTry) {
    int32_t word = 0;
    EXPECT_FALSE(TryEnterSpinRead(word, 0));
    EXPECT_FALSE(TryEnterSpinWrite(word, 0));
    EXPECT_EQ(word, 0);
}

TEST(OSSpinLock, WritersExcludeEachOtherAcrossThreads) {
    int32_t word = 0;
    int64_t counter = 0;  // guarded by the spin lock only
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_TRUE(TryEnterSpinWrite(word, OS_INFINITE));
                // A plain increment, so two writers inside at once could lose counts. Four threads
                // of 20000 rounds must end at exactly 80000.
                ++counter;
                ASSERT_TRUE(LeaveSpinWrite(word));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
    EXPECT_EQ(word, 0);
}

TEST(OSInterlocked, CompareExchangeReturnsTheOldValueAndStoresOnlyOnMatch) {
    int32_t word = 5;
    // The arguments are the target, the new value and the expected old value. Here 4 does not
    // match 5, so 9 is not stored.
    EXPECT_EQ(OSCompareExchange(word, 9, 4), 5);
    EXPECT_EQ(word, 5);
    EXPECT_EQ(OSCompareExchange(word, 9, 5), 5);
    EXPECT_EQ(word, 9);

    int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // Two increments and one decrement add 1 per round, so 4 threads of 10000 rounds
                // end at 40000.
                OSInterlockedIncrement(counter);
                OSInterlockedIncrement(counter);
                OSInterlockedDecrement(counter);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(OSCriticalSection, IsReentrantAndExcludesOtherThreads) {
    TOSCriticalSection* section = OSAllocCriticalSection();
    OSInitCriticalSection(section);
    OSEnterCriticalSection(section);
    OSEnterCriticalSection(section);  // the owner enters again

    std::atomic<bool> other_entered{false};
    std::thread other([&] {
        OSEnterCriticalSection(section);
        other_entered = true;
        OSLeaveCriticalSection(section);
    });
    // Two enters need two leaves. After this first one the section is still owned, so the other
    // thread cannot have set its flag yet.
    OSLeaveCriticalSection(section);
    EXPECT_FALSE(other_entered.load());  // still held once
    OSLeaveCriticalSection(section);
    // The join comes before the flag is read and before the section is deleted, so no thread is
    // still using it by then.
    other.join();
    EXPECT_TRUE(other_entered.load());

    OSDeleteCriticalSection(section);
    OSFreeCriticalSection(section);
    EXPECT_EQ(section, nullptr);
}

TEST(OSEvent, IsAutoResetAndWakesAWaiterOfAnotherThread) {
    TOSEventHandle event = OSCreateEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(OSWaitForEvent(event, 0), OS_WAIT_TIMEOUT);  // created not signalled
    OSSetEvent(event);
    EXPECT_EQ(OSWaitForEvent(event, 0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OSWaitForEvent(event, 0), OS_WAIT_TIMEOUT);  // reset by the wait

    std::atomic<int32_t> result{-1};
    std::thread waiter([&] { result = OSWaitForEvent(event, OS_INFINITE); });
    // The signal may come before the waiter starts to wait. It stays set until a wait consumes it,
    // so the thread ends in either order.
    OSSetEvent(event);
    waiter.join();
    EXPECT_EQ(result.load(), OS_WAIT_SIGNALLED);

    OSCloseEvent(event);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(OSWaitForEvent(event, 0), OS_WAIT_FAILED);
}

TEST(OSSemaphore, CountsBetweenZeroAndItsMaximum) {
    // Starts at 1 with a maximum of 2. The first wait takes it to 0, two releases bring it to 2,
    // and a third is refused without changing the count, as the two waits that follow show.
    TOSSemaphoreHandle semaphore = OSCreateSemaphore(1, 2);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), OS_WAIT_TIMEOUT);
    EXPECT_TRUE(OSReleaseSemaphore(semaphore));
    EXPECT_TRUE(OSReleaseSemaphore(semaphore));
    EXPECT_FALSE(OSReleaseSemaphore(semaphore));  // above the maximum
    EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), OS_WAIT_TIMEOUT);

    std::atomic<int32_t> result{-1};
    std::thread waiter([&] { result = OSWaitForSemaphore(semaphore, OS_INFINITE); });
    EXPECT_TRUE(OSReleaseSemaphore(semaphore));
    waiter.join();
    EXPECT_EQ(result.load(), OS_WAIT_SIGNALLED);

    OSCloseSemaphore(semaphore);
    EXPECT_EQ(semaphore, nullptr);
    EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), OS_WAIT_FAILED);
    // A starting count above the maximum gives no semaphore at all.
    EXPECT_EQ(OSCreateSemaphore(3, 2), nullptr);
}

TEST(OSTickCount, ElapsedTicksAreRightAcrossTheWrap) {
    // Unsigned subtraction carries across the wrap: 296 ticks remain up to 4294967296 and 296
    // follow it, which makes 592.
    EXPECT_EQ(TicksElapsed(4294967000u, 296u), 592u);
    EXPECT_EQ(TicksElapsed(100u, 350u), 250u);
    EXPECT_EQ(TicksElapsed(7u, 7u), 0u);

    const uint32_t before = OSGetTickCount();
    OSSleep(2);
    EXPECT_GE(TicksElapsed(before, OSGetTickCount()), 1u);
}

}  // namespace
