// The operating-system layer's synchronisation: spin-lock primitives on a
// 32-bit lock word, interlocked counters, re-entrant critical sections,
// auto-reset events, counting semaphores, the millisecond tick count and
// yielding. The engine's synchronisation classes are built on these.
//
// Ownership: a critical-section record, an event or a semaphore is created by
// this layer and belongs to the caller's variable until the matching free or
// close, which clears the variable to null. A lock word is the caller's own
// 32-bit integer (0 free, n > 0 held by n readers, -1 held by a writer) and is
// changed only through these functions. No function here holds a lock after
// it returns, apart from the critical section and spin lock the caller asked
// to enter.
#pragma once

#include <cstdint>

namespace vorkellb {

// ---- Spin locks on a lock word ----------------------------------------------

// Takes a read share of the word; waits while a writer holds it, yielding
// between tries, until Timeout milliseconds have passed. Timeout 0 makes no try.
bool TryEnterSpinRead(int32_t& Word, uint32_t Timeout);
// Takes the word for writing (0 -> -1); waits while anyone holds it.
bool TryEnterSpinWrite(int32_t& Word, uint32_t Timeout);
// Gives back one read share; false when the word held none.
bool LeaveSpinRead(int32_t& Word);
// Frees a word held for writing; false when it was not.
bool LeaveSpinWrite(int32_t& Word);

// ---- Interlocked operations (full barriers) ---------------------------------

// Stores NewValue when Target equals Comparand; returns Target's old value.
int32_t OSCompareExchange(int32_t& Target, int32_t NewValue, int32_t Comparand);
void OSInterlockedIncrement(int32_t& Counter);
void OSInterlockedDecrement(int32_t& Counter);

// ---- Critical sections (re-entrant for the owning thread) -------------------

struct TOSCriticalSection;

// A new record, not yet usable until OSInitCriticalSection.
TOSCriticalSection* OSAllocCriticalSection();
void OSInitCriticalSection(TOSCriticalSection* Section);
void OSEnterCriticalSection(TOSCriticalSection* Section);
void OSLeaveCriticalSection(TOSCriticalSection* Section);
// Undoes OSInitCriticalSection; the section must not be held.
void OSDeleteCriticalSection(TOSCriticalSection* Section);
// Frees the record and clears the variable.
void OSFreeCriticalSection(TOSCriticalSection*& Section);

// ---- Events and semaphores --------------------------------------------------

struct TOSEvent;
struct TOSSemaphore;
using TOSEventHandle = TOSEvent*;
using TOSSemaphoreHandle = TOSSemaphore*;

// Wait results.
inline constexpr int32_t OS_WAIT_ABANDONED = 0;
inline constexpr int32_t OS_WAIT_SIGNALLED = 1;
inline constexpr int32_t OS_WAIT_TIMEOUT = 2;
inline constexpr int32_t OS_WAIT_FAILED = 3;
// A timeout with every bit set waits without a limit.
inline constexpr uint32_t OS_INFINITE = 0xFFFFFFFF;

// An auto-reset event, created not signalled.
TOSEventHandle OSCreateEvent();
void OSSetEvent(TOSEventHandle Event);
// Waits until the event is signalled (and resets it) or Timeout ms pass.
// A null handle fails (3).
int32_t OSWaitForEvent(TOSEventHandle Event, uint32_t Timeout);
void OSCloseEvent(TOSEventHandle& Event);

// A semaphore with the given initial and maximum counts.
TOSSemaphoreHandle OSCreateSemaphore(int32_t InitialCount, int32_t MaximumCount);
// Raises the count by one; false (count unchanged) when it is at its maximum.
bool OSReleaseSemaphore(TOSSemaphoreHandle Semaphore);
// Waits until the count is above 0 (and lowers it) or Timeout ms pass.
int32_t OSWaitForSemaphore(TOSSemaphoreHandle Semaphore, uint32_t Timeout);
void OSCloseSemaphore(TOSSemaphoreHandle& Semaphore);

// ---- Time and yielding ------------------------------------------------------

// Milliseconds of the monotonic clock, wrapping at 2^32 (about 49.7 days).
uint32_t OSGetTickCount();
// End - Start in 32-bit arithmetic, correct across one wrap of the counter.
uint32_t TicksElapsed(uint32_t Start, uint32_t End);
// Gives up the rest of the time slice between two tries of a lock. A thread
// that keeps yielding without a pause sleeps 1 ms per call after a while, so
// that a long lock wait does not keep a core busy.
void OSYield();
// Sleeps the calling thread.
void OSSleep(uint32_t Milliseconds);

}  // namespace vorkellb
