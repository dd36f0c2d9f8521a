/*
 * Passes lock, event and semaphore operations to the operating-system layer and builds a
 * reader/writer lock out of two semaphores. Readers change FReaderCount under FReadSemaphore,
 * while FWriteSemaphore stays taken as long as a writer or a group of readers is inside. A
 * successful enter needs one matching leave; after a false answer nothing is held, so no leave may
 * follow.
 */
#include "engine/storage/support/sync_objects.h"

namespace vorkellb {

TVORKELCriticalSection::TVORKELCriticalSection() : FHandle(OSAllocCriticalSection()) {
    OSInitCriticalSection(FHandle);
}

TVORKELCriticalSection::~TVORKELCriticalSection() {
    OSDeleteCriticalSection(FHandle);
    OSFreeCriticalSection(FHandle);
}

// ---------------------------------------------------------------------------

TVORKELEvent::TVORKELEvent() : FHandle(OSCreateEvent()) {}

TVORKELEvent::~TVORKELEvent() {
    OSCloseEvent(FHandle);
}

void TVORKELEvent::Signal() {
    OSSetEvent(FHandle);
}

int32_t TVORKELEvent::WaitFor(uint32_t Timeout) {
    return OSWaitForEvent(FHandle, Timeout);
}

// ---------------------------------------------------------------------------

TVORKELSemaphore::TVORKELSemaphore(int32_t AInitialCount, int32_t AMaxCount)
    : FHandle(OSCreateSemaphore(AInitialCount, AMaxCount)) {}

TVORKELSemaphore::~TVORKELSemaphore() {
    OSCloseSemaphore(FHandle);
}

void TVORKELSemaphore::Release() {
    OSReleaseSemaphore(FHandle);
}

int32_t TVORKELSemaphore::WaitFor(uint32_t Timeout) {
    return OSWaitForSemaphore(FHandle, Timeout);
}

// ---------------------------------------------------------------------------

TVORKELReadWriteLock::TVORKELReadWriteLock() : FReadSemaphore(1, 1), FWriteSemaphore(1, 1) {}

bool TVORKELReadWriteLock::EnterRead(uint32_t WaitTimeout) {
    // The timeout applies to each wait separately: with 100, a first reader may spend 100 ms here
    // and 100 ms more on the write semaphore.
    if (FReadSemaphore.WaitFor(WaitTimeout) != WaitResultSignalled) return false;
    bool entered = true;
    if (FReaderCount.fetch_add(1, std::memory_order_relaxed) + 1 == 1) {
        // The first reader takes the write semaphore for all readers.
        if (FWriteSemaphore.WaitFor(WaitTimeout) != WaitResultSignalled) {
            // Back at 0, the count makes the next reader try for the write semaphore again; left
            // at 1, that reader would enter beside the writer.
            FReaderCount.fetch_sub(1, std::memory_order_relaxed);
            entered = false;
        }
    }
    FReadSemaphore.Release();
    return entered;
}

bool TVORKELReadWriteLock::LeaveRead() {
    FReadSemaphore.WaitFor(WaitTimeoutInfinite);
    // The old count is returned, so 1 means the last reader leaves. It may be another thread than
    // the one that took the semaphore, which has no owner.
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
// The Begin operations wait without a limit and so cannot fail.

void TVORKELReadWriteSpinLock::BeginRead() {
    TryEnterSpinRead(FValue, WaitTimeoutInfinite);
}

void TVORKELReadWriteSpinLock::EndRead() {
    LeaveSpinRead(FValue);
}

void TVORKELReadWriteSpinLock::BeginWrite() {
    TryEnterSpinWrite(FValue, WaitTimeoutInfinite);
}

void TVORKELReadWriteSpinLock::EndWrite() {
    LeaveSpinWrite(FValue);
}

}  // namespace vorkellb
