// The engine's in-process synchronisation objects:
// - TVORKELCriticalSection: re-entrant lock around in-process lists and files
//   (TVORKELSectionGuard holds one for a scope);
// - TVORKELEvent: auto-reset event, created not signalled;
// - TVORKELSemaphore: counting semaphore released by one;
// - TVORKELReadWriteLock: reader/writer lock on two binary semaphores and a
//   reader count; the first reader takes the write semaphore for all readers
//   and the last gives it back. Not re-entrant: a thread that enters for
//   writing twice waits for itself until its timeout.
// - TVORKELReadWriteSpinLock: reader/writer lock on one interlocked word for
//   short regions; its waits spin and yield.
// Each wraps the operating-system layer's object (os_sync.h). Waits answer the
// wait results below; the read/write locks turn every result but
// WaitResultSignalled into false. Timeouts are milliseconds, all bits set
// meaning no limit. Each object is owned by one holder and shared by
// reference between the threads that use it.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/os/locks/os_sync.h"

namespace vorkellb {

inline constexpr int32_t WaitResultAbandoned = OS_WAIT_ABANDONED;
inline constexpr int32_t WaitResultSignalled = OS_WAIT_SIGNALLED;
inline constexpr int32_t WaitResultTimedOut = OS_WAIT_TIMEOUT;
inline constexpr int32_t WaitResultFailed = OS_WAIT_FAILED;
inline constexpr uint32_t WaitTimeoutInfinite = OS_INFINITE;

class TVORKELCriticalSection : public TVORKELBaseObject {
public:
    TVORKELCriticalSection();
    ~TVORKELCriticalSection() override;
    // Blocking and re-entrant for the owning thread.
    void Enter() { OSEnterCriticalSection(FHandle); }
    void Leave() { OSLeaveCriticalSection(FHandle); }

private:
    TOSCriticalSection* FHandle;
};

// Holds a critical section from its construction to the end of its scope.
class TVORKELSectionGuard {
public:
    explicit TVORKELSectionGuard(TVORKELCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
    ~TVORKELSectionGuard() { FSection.Leave(); }
    TVORKELSectionGuard(const TVORKELSectionGuard&) = delete;
    TVORKELSectionGuard& operator=(const TVORKELSectionGuard&) = delete;

private:
    TVORKELCriticalSection& FSection;
};

class TVORKELEvent : public TVORKELBaseObject {
public:
    TVORKELEvent();
    ~TVORKELEvent() override;
    // Signals the event: one waiter (or the next wait) passes and resets it.
    void Signal();
    int32_t WaitFor(uint32_t Timeout);

private:
    TOSEventHandle FHandle;
};

class TVORKELSemaphore : public TVORKELBaseObject {
public:
    // A semaphore whose counts are invalid (maximum below 1, initial count
    // outside 0 ... maximum) cannot be made: its waits fail.
    TVORKELSemaphore(int32_t AInitialCount, int32_t AMaxCount);
    ~TVORKELSemaphore() override;
    // Releases by one; a release beyond the maximum count changes nothing.
    void Release();
    int32_t WaitFor(uint32_t Timeout);

private:
    TOSSemaphoreHandle FHandle;  // null when the counts were invalid
};

class TVORKELReadWriteLock : public TVORKELBaseObject {
public:
    TVORKELReadWriteLock();
    bool EnterRead(uint32_t WaitTimeout);
    bool LeaveRead();  // always true
    bool EnterWrite(uint32_t WaitTimeout);
    bool LeaveWrite();  // always true
    // The readers inside the lock now (for inspection).
    int32_t GetReaderCount() const { return FReaderCount.load(std::memory_order_relaxed); }

private:
    TVORKELSemaphore FReadSemaphore;
    TVORKELSemaphore FWriteSemaphore;
    // Changed only under FReadSemaphore; atomic so that it can be inspected.
    std::atomic<int32_t> FReaderCount{0};
};

class TVORKELReadWriteSpinLock : public TVORKELBaseObject {
public:
    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

private:
    // Readers (0 or more), or -1 while a writer holds it; changed only
    // through the operating-system layer's interlocked spin-lock calls.
    int32_t FValue = 0;
};

}  // namespace vorkellb
