/*
 * Implements the waits, releases and spins behind the engine's locks. The event and the semaphore
 * keep their state under a mutex and sleep on a condition variable. The reader/writer lock is
 * built from two such semaphores and a reader count, while the spin lock keeps readers and writer
 * in one atomic word. Callers must pair each enter with its leave.
 */
#include "engine/storage/sync_objects.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace vorkellb {

namespace {

// Waits on a condition until Ready() holds or the timeout passes; true when ready.
template <typename Predicate>
bool WaitUntilReady(std::condition_variable& Condition, std::unique_lock<std::mutex>& Lock, uint32_t Timeout,
                    Predicate Ready) {
    if (Timeout == WaitTimeoutInfinite) {
        Condition.wait(Lock, Ready);
        return true;
    }
    return Condition.wait_for(Lock, std::chrono::milliseconds(Timeout), Ready);
}

uint32_t TickCount() {
    using namespace std::chrono;
    // The cut to 32 bits wraps, but unsigned subtraction of two readings still gives the time
    // between them: start 0xFFFFFFF0 and now 0x10 give 32 ms.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Gives the processor away between tries; after many tries in a row sleeps a
// millisecond, so that a long wait does not keep a core busy.
void YieldBetweenTries(uint32_t Tries) {
    if (Tries % 64 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
        std::this_thread::yield();
}

// Takes a read share (Write false) or the write hold of a lock word within the
// timeout. A timeout of 0 makes no try.
bool TryEnterSpin(std::atomic<int32_t>& Word, uint32_t Timeout, bool Write) {
    const uint32_t start = TickCount();
    uint32_t elapsed = 0;
    uint32_t tries = 0;
    while (elapsed < Timeout) {
        int32_t value = Word.load();
        const bool busy = Write ? value != 0 : value < 0;
        if (busy) {
            // The first busy look is repeated at once; the clock is read, and time counted, only
            // from the second one on.
            if (++tries > 1) {
                YieldBetweenTries(tries);
                elapsed = TickCount() - start;
            }
            continue;
        }
        // Succeeds only if the word still has the value judged above; losing that race just loads
        // it afresh.
        if (Word.compare_exchange_strong(value, Write ? -1 : value + 1)) return true;
    }
    return false;
}

bool LeaveSpinReadShare(std::atomic<int32_t>& Word) {
    for (;;) {
        int32_t value = Word.load();
        // Without this test an unmatched leave would turn 0 into -1, which reads as a writer's
        // hold.
        if (value <= 0) return false;
        if (Word.compare_exchange_strong(value, value - 1)) return true;
    }
}

bool LeaveSpinWriteHold(std::atomic<int32_t>& Word) {
    int32_t expected = -1;
    return Word.compare_exchange_strong(expected, 0);
}

}  // namespace

// ---------------------------------------------------------------------------

void TVORKELEvent::Signal() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FSignalled = true;
    }
    FCondition.notify_one();
}

int32_t TVORKELEvent::WaitFor(uint32_t Timeout) {
    try {
        std::unique_lock<std::mutex> lock(FMutex);
        if (!WaitUntilReady(FCondition, lock, Timeout, [this] { return FSignalled; })) return WaitResultTimedOut;
        // Reset under the same lock that saw the signal, so two waiters cannot both pass on it.
        // Repeated signals do not add up.
        FSignalled = false;
        return WaitResultSignalled;
    } catch (const std::system_error&) {
        return WaitResultFailed;
    }
}

// ---------------------------------------------------------------------------

TVORKELSemaphore::TVORKELSemaphore(int32_t AInitialCount, int32_t AMaxCount)
    : FCount(AInitialCount),
      FMaxCount(AMaxCount),
      FValid(AMaxCount >= 1 && AInitialCount >= 0 && AInitialCount <= AMaxCount) {}

void TVORKELSemaphore::Release() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FValid || FCount >= FMaxCount) return;
        ++FCount;
    }
    FCondition.notify_one();
}

int32_t TVORKELSemaphore::WaitFor(uint32_t Timeout) {
    if (!FValid) return WaitResultFailed;
    try {
        std::unique_lock<std::mutex> lock(FMutex);
        if (!WaitUntilReady(FCondition, lock, Timeout, [this] { return FCount > 0; })) return WaitResultTimedOut;
        --FCount;
        return WaitResultSignalled;
    } catch (const std::system_error&) {
        return WaitResultFailed;
    }
}

// ---------------------------------------------------------------------------

TVORKELReadWriteLock::TVORKELReadWriteLock() : FReadSemaphore(1, 1), FWriteSemaphore(1, 1) {}

bool TVORKELReadWriteLock::EnterRead(uint32_t WaitTimeout) {
    if (FReadSemaphore.WaitFor(WaitTimeout) != WaitResultSignalled) return false;
    bool entered = true;
    // The count rises while the read semaphore is held, so later readers queue behind the first
    // one's wait for the write semaphore. Each wait gets the full timeout: 500 ms may become
    // nearly 1000.
    if (FReaderCount.fetch_add(1, std::memory_order_relaxed) + 1 == 1) {
        // The first reader takes the write semaphore for all readers.
        if (FWriteSemaphore.WaitFor(WaitTimeout) != WaitResultSignalled) {
            FReaderCount.fetch_sub(1, std::memory_order_relaxed);
            entered = false;
        }
    }
    FReadSemaphore.Release();
    return entered;
}

bool TVORKELReadWriteLock::LeaveRead() {
    // Waits without limit, since giving up would leave the reader counted and writers shut out.
    // The last reader may be another thread than the first, which a semaphore permits and a mutex
    // would not.
    FReadSemaphore.WaitFor(WaitTimeoutInfinite);
    if (FReaderCount.fetch_sub(1, std::memory_order_relaxed) == 1) FWriteSemaphore.Release();
    FReadSemaphore.Release();
    return true;
}

bool TVORKELReadWriteLock::EnterWrite(uint32_t WaitTimeout) {
    return FWriteSemaphore.WaitFor(WaitTimeout) == WaitResultSignalled;
}

bool TVORKELReadWriteLock::LeaveWrite() {
    FWriteSemaphore.Release();
    return true;
}

// ---------------------------------------------------------------------------

void TVORKELReadWriteSpinLock::BeginRead() {
    TryEnterSpin(FValue, WaitTimeoutInfinite, false);
}

void TVORKELReadWriteSpinLock::EndRead() {
    LeaveSpinReadShare(FValue);
}

void TVORKELReadWriteSpinLock::BeginWrite() {
    // A thread that still has a read share would wait here for itself, as the word must be 0.
    TryEnterSpin(FValue, WaitTimeoutInfinite, true);
}

void TVORKELReadWriteSpinLock::EndWrite() {
    LeaveSpinWriteHold(FValue);
}

}  // namespace vorkellb
