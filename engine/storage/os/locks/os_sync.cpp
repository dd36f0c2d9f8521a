/*
 * Implements spin locks, events, semaphores, critical sections and timing on the standard library
 * and the Linux clock and scheduler calls. A spin lock retries a compare-exchange on the caller's
 * word, calling OSYield between refused tries and measuring its timeout in ticks. Events and
 * semaphores keep their state under a mutex, and a waiter tests and consumes that state under one
 * hold of it. Yield counts are kept per thread, so one thread's long wait does not send another to
 * sleep.
 */
#include "engine/storage/os/locks/os_sync.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <sched.h>

namespace vorkellb {

// The mutex is optional so that allocating the record and initialising it stay separate steps.
// Entering and leaving use it unchecked, so both need OSInitCriticalSection first.
struct TOSCriticalSection {
    std::optional<std::recursive_mutex> Mutex;
};

// A condition variable remembers nothing, so Signalled keeps a set that comes before the wait. Two
// sets with no wait between them release one waiter.
struct TOSEvent {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Signalled = false;
};

// Count stays between 0 and Maximum and changes only under Mutex once the semaphore is created.
struct TOSSemaphore {
    std::mutex Mutex;
    std::condition_variable Changed;
    int32_t Count = 0;
    int32_t Maximum = 0;
};

namespace {

// Waits on Changed until Ready() holds or Timeout ms pass; Ready() is then
// true under the lock.
template <class Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, uint32_t Timeout,
               Ready ready) {
    // Taken as a number, OS_INFINITE would run out after about 49.7 days, so it gets a wait
    // without a deadline. Both waits retest the condition after a spurious wakeup.
    if (Timeout == OS_INFINITE) {
        changed.wait(lock, ready);
        return true;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(Timeout), ready);
}

// Consecutive yields of this thread without a pause between them.
thread_local uint32_t yield_streak = 0;
thread_local uint32_t last_yield_tick = 0;

// Yields this many times in a row before each further yield sleeps 1 ms.
constexpr uint32_t kYieldsBeforeSleeping = 64;
// A yield this many ms after the previous one starts a new wait.
constexpr uint32_t kNewWaitGapMs = 20;

}  // namespace

// ---- Spin locks --------------------------------------------------------------

bool TryEnterSpinRead(int32_t& Word, uint32_t Timeout) {
    std::atomic_ref<int32_t> word(Word);
    const uint32_t start = OSGetTickCount();
    uint32_t elapsed = 0;
    bool first_try = true;
    while (elapsed < Timeout) {
        // The count is read afresh on each pass. If it reads 2 and another reader makes it 3
        // first, the exchange fails and the next pass tries 3 to 4.
        const int32_t n = word.load();
        if (n < 0) {
            // The first refusal is retried at once; from the second on, the thread yields and the
            // elapsed time is brought up to date.
            if (!first_try) {
                OSYield();
                elapsed = TicksElapsed(start, OSGetTickCount());
            }
            first_try = false;
        } else if (OSCompareExchange(Word, n + 1, n) == n) {
            return true;
        }
    }
    return false;
}

bool TryEnterSpinWrite(int32_t& Word, uint32_t Timeout) {
    std::atomic_ref<int32_t> word(Word);
    const uint32_t start = OSGetTickCount();
    uint32_t elapsed = 0;
    bool first_try = true;
    while (elapsed < Timeout) {
        // A writer needs exactly 0. Its waiting leaves no mark in the word, so new readers can
        // still enter meanwhile.
        if (word.load() != 0) {
            if (!first_try) {
                OSYield();
                elapsed = TicksElapsed(start, OSGetTickCount());
            }
            first_try = false;
        } else if (OSCompareExchange(Word, -1, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool LeaveSpinRead(int32_t& Word) {
    std::atomic_ref<int32_t> word(Word);
    for (;;) {
        const int32_t n = word.load();
        // Covers a free word and one held by a writer. Lowering 0 would give -1, which means a
        // writer holds it.
        if (n <= 0) return false;
        if (OSCompareExchange(Word, n - 1, n) == n) return true;
    }
}

bool LeaveSpinWrite(int32_t& Word) {
    std::atomic_ref<int32_t> word(Word);
    return word.load() == -1 && OSCompareExchange(Word, 0, -1) == -1;
}

// ---- Interlocked operations ----------------------------------------------------

int32_t OSCompareExchange(int32_t& Target, int32_t NewValue, int32_t Comparand) {
    std::atomic_ref<int32_t> target(Target);
    int32_t expected = Comparand;
    // On failure this call loads the current value into expected; on success expected still equals
    // Comparand. Either way it ends up as the old value, so callers detect success by comparing
    // the result with Comparand.
    target.compare_exchange_strong(expected, NewValue, std::memory_order_seq_cst);
    return expected;
}

void OSInterlockedIncrement(int32_t& Counter) { std::atomic_ref<int32_t>(Counter).fetch_add(1); }

void OSInterlockedDecrement(int32_t& Counter) { std::atomic_ref<int32_t>(Counter).fetch_sub(1); }

// ---- Critical sections ---------------------------------------------------------

TOSCriticalSection* OSAllocCriticalSection() { return new TOSCriticalSection(); }

void OSInitCriticalSection(TOSCriticalSection* Section) { Section->Mutex.emplace(); }

void OSEnterCriticalSection(TOSCriticalSection* Section) { Section->Mutex->lock(); }

void OSLeaveCriticalSection(TOSCriticalSection* Section) { Section->Mutex->unlock(); }

// Destroys only the mutex; the record remains and can be initialised again or freed.
void OSDeleteCriticalSection(TOSCriticalSection* Section) { Section->Mutex.reset(); }

void OSFreeCriticalSection(TOSCriticalSection*& Section) {
    delete Section;
    Section = nullptr;
}

// ---- Events and semaphores -----------------------------------------------------

TOSEventHandle OSCreateEvent() { return new TOSEvent(); }

void OSSetEvent(TOSEventHandle Event) {
    if (Event == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(Event->Mutex);
        Event->Signalled = true;
    }
    Event->Changed.notify_one();
}

int32_t OSWaitForEvent(TOSEventHandle Event, uint32_t Timeout) {
    if (Event == nullptr) return OS_WAIT_FAILED;
    std::unique_lock<std::mutex> lock(Event->Mutex);
    if (!WaitUntil(lock, Event->Changed, Timeout, [Event] { return Event->Signalled; })) return OS_WAIT_TIMEOUT;
    // Still under the lock that saw the signal, so no second waiter can take the same one.
    Event->Signalled = false;
    return OS_WAIT_SIGNALLED;
}

void OSCloseEvent(TOSEventHandle& Event) {
    delete Event;
    Event = nullptr;
}

TOSSemaphoreHandle OSCreateSemaphore(int32_t InitialCount, int32_t MaximumCount) {
    // Impossible counts give null, for example an initial 3 with a maximum of 2; waiting on that
    // null handle returns OS_WAIT_FAILED.
    if (MaximumCount <= 0 || InitialCount < 0 || InitialCount > MaximumCount) return nullptr;
    auto* semaphore = new TOSSemaphore();
    semaphore->Count = InitialCount;
    semaphore->Maximum = MaximumCount;
    return semaphore;
}

bool OSReleaseSemaphore(TOSSemaphoreHandle Semaphore) {
    if (Semaphore == nullptr) return false;
    {
        std::lock_guard<std::mutex> guard(Semaphore->Mutex);
        // Tested under the same lock as the increment, so concurrent releases cannot push the
        // count past Maximum.
        if (Semaphore->Count >= Semaphore->Maximum) return false;
        ++Semaphore->Count;
    }
    Semaphore->Changed.notify_one();
    return true;
}

int32_t OSWaitForSemaphore(TOSSemaphoreHandle Semaphore, uint32_t Timeout) {
    if (Semaphore == nullptr) return OS_WAIT_FAILED;
    std::unique_lock<std::mutex> lock(Semaphore->Mutex);
    if (!WaitUntil(lock, Semaphore->Changed, Timeout, [Semaphore] { return Semaphore->Count > 0; })) {
        return OS_WAIT_TIMEOUT;
    }
    --Semaphore->Count;
    return OS_WAIT_SIGNALLED;
}

void OSCloseSemaphore(TOSSemaphoreHandle& Semaphore) {
    delete Semaphore;
    Semaphore = nullptr;
}

// ---- Time and yielding ---------------------------------------------------------

uint32_t OSGetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed in 64 bits and then cut to 32: 4294967 s and 296 ms make 2^32 ms, which returns as
    // 0.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

// From 0xFFFFFFF0 to 0x10 the unsigned difference is 0x20, or 32 ms, although End is the smaller
// number.
uint32_t TicksElapsed(uint32_t Start, uint32_t End) { return End - Start; }

void OSYield() {
    const uint32_t now = OSGetTickCount();
    // The first 64 yields of a streak call sched_yield and the later ones sleep. The streak then
    // stays at 64 until two calls lie at least 20 ms apart.
    if (TicksElapsed(last_yield_tick, now) >= kNewWaitGapMs) yield_streak = 0;
    last_yield_tick = now;
    if (yield_streak < kYieldsBeforeSleeping) {
        ++yield_streak;
        sched_yield();  // never fails on Linux; errno stays as it was
    } else {
        OSSleep(1);
    }
}

void OSSleep(uint32_t Milliseconds) {
    const int saved_errno = errno;  // callers read the error of their last file call after a wait
    timespec wait{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left into wait, so the loop sleeps only the
    // remainder and does not start over.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

}  // namespace vorkellb
