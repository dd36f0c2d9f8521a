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
// Waits answer the wait results below; the read/write locks turn every result
// but WaitResultSignalled into false. Timeouts are milliseconds, all bits set
// meaning no limit. Each object is owned by one holder and shared by
// reference between the threads that use it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/storage/base_object.h"

namespace vorkellb {

inline constexpr int32_t WaitResultAbandoned = 0;
inline constexpr int32_t WaitResultSignalled = 1;
inline constexpr int32_t WaitResultTimedOut = 2;
inline constexpr int32_t WaitResultFailed = 3;
inline constexpr uint32_t WaitTimeoutInfinite = 0xFFFFFFFFu;

class TVORKELCriticalSection : public TVORKELBaseObject {
public:
    // Blocking and re-entrant for the owning thread.
    void Enter() { FHandle.lock(); }
    void Leave() { FHandle.unlock(); }

private:
    std::recursive_mutex FHandle;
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
    TVORKELEvent() = default;
    // Signals the event: one waiter (or the next wait) passes and resets it.
    void Signal();
    int32_t WaitFor(uint32_t Timeout);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignalled = false;
};

class TVORKELSemaphore : public TVORKELBaseObject {
public:
    // A semaphore whose counts are invalid (maximum below 1, initial count
    // outside 0 ... maximum) cannot be made: its waits fail.
    TVORKELSemaphore(int32_t AInitialCount, int32_t AMaxCount);
    // Releases by one; a release beyond the maximum count changes nothing.
    void Release();
    int32_t WaitFor(uint32_t Timeout);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    int32_t FCount;
    int32_t FMaxCount;
    bool FValid;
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
    // Readers (0 or more), or -1 while a writer holds it.
    std::atomic<int32_t> FValue{0};
};

}  // namespace vorkellb
