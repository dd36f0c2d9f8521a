// Engine threads and the thread timer.
// - TVORKELThread: a thread that runs Execute once it is created and ends
//   when Execute returns; Execute polls GetTerminated(), which Terminate sets.
//   A derived class calls Start() as the last step of its constructor and
//   EndThread() as the first step of its destructor, so that Execute never
//   runs on a partly built or partly destroyed object. Its owner frees it
//   (the destructor ends a running thread and waits for it), or it frees
//   itself when it ends with FreeOnTerminate set.
// - TVORKELTimerThread and TVORKELThreadTimer: a timer that calls OnTimer
//   from its own thread every Interval ms while it is enabled, has an
//   interval and has a handler; every change of those builds a new thread.
//   The handler runs on the timer thread and must lock what it shares.
// - TVORKELThreadStack: idle threads kept for reuse, under its own section.
// Creation, priority and exit-code failures raise platform::Exception
// "Thread error: <system message> (<code>)".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/support/lists/object_list.h"
#include "engine/storage/support/sync_objects.h"

namespace vorkellb {

enum TVORKELThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A notify event: an object method taking the sender. Unassigned when empty.
using TVORKELNotifyEvent = std::function<void(TVORKELBaseObject* Sender)>;

// The system priority each thread priority runs at (higher runs first).
int32_t ThreadPriorityValue(TVORKELThreadPriority Priority);

class TVORKELThread : public TVORKELHandleObject {
public:
    ~TVORKELThread() override;

    // Sets the terminated flag; Execute must poll it.
    virtual void Terminate();
    // Waits for the thread to end and answers its exit code; 0 when it was
    // never started.
    uint32_t WaitFor();

    bool GetFreeOnTerminate() const { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }
    std::thread::native_handle_type GetThreadHandle() const { return FThreadHandle; }
    // The system's id of the thread.
    uint32_t GetThreadID() const { return FThreadID; }
    TVORKELThreadPriority GetPriority() const { return FPriority; }
    // Applies at once when the thread is running.
    void SetPriority(TVORKELThreadPriority Value);
    const TVORKELNotifyEvent& GetOnTerminate() const { return FOnTerminate; }
    void SetOnTerminate(TVORKELNotifyEvent Value) { FOnTerminate = std::move(Value); }

protected:
    explicit TVORKELThread(TVORKELThreadPriority ThreadPriority);

    // Calls OnTerminate (sender: the thread) when assigned; runs on the thread
    // after Execute.
    virtual void DoTerminate();
    virtual void Execute() = 0;

    // Creates the thread, sets its priority and lets it run.
    void Start();
    // When the thread was started and has not finished: Terminate and WaitFor.
    void EndThread();
    bool GetTerminated() const { return FTerminated.load(); }

    int32_t FReturnValue = 0;  // the exit code, set by Execute

private:
    void Run();
    void Resume();
    void ApplyPriority();

    std::thread FThread;
    std::thread::native_handle_type FThreadHandle{};
    std::thread::id FRunningId;
    uint32_t FThreadID = 0;
    TVORKELThreadPriority FPriority;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFreeOnTerminate{false};
    bool FStarted = false;
    std::atomic<bool> FFinished{false};
    TVORKELNotifyEvent FOnTerminate;
    int32_t FExitCode = 0;

    // The thread waits here until Start has set its priority.
    std::mutex FStartMutex;
    std::condition_variable FStartCondition;
    bool FIdKnown = false;
    bool FResumed = false;
    std::mutex FJoinMutex;
};

class TVORKELThreadTimer;

class TVORKELTimerThread : public TVORKELThread {
public:
    // Starts at once, of priority tpLower, waiting IntervalToUse ms between firings.
    TVORKELTimerThread(TVORKELThreadTimer* ATimer, uint32_t IntervalToUse);
    ~TVORKELTimerThread() override;

    // Terminate and wake the thread.
    void Stop();
    TVORKELThreadTimer* GetTimer() const { return FTimer; }
    uint32_t GetInterval() const { return FInterval; }

protected:
    void Execute() override;

private:
    TVORKELEvent FEvent;
    TVORKELThreadTimer* FTimer;
    uint32_t FInterval;
};

class TVORKELThreadTimer : public TVORKELBaseObject {
public:
    TVORKELThreadTimer() = default;
    // Disables the timer, which stops and frees its thread.
    ~TVORKELThreadTimer() override;

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint32_t GetInterval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    const TVORKELNotifyEvent& GetOnTimer() const { return FOnTimer; }
    void SetOnTimer(TVORKELNotifyEvent Value);

private:
    void StopThread();
    void StartThread();

    uint32_t FInterval = 1000;
    std::unique_ptr<TVORKELTimerThread> FThread;
    TVORKELNotifyEvent FOnTimer;
    bool FEnabled = false;
};

class TVORKELThreadStack : public TVORKELBaseObject {
public:
    TVORKELThreadStack() = default;
    // Clears the stack.
    ~TVORKELThreadStack() override;

    void Push(TVORKELThread* Value);
    // The thread on top, removed; null when empty.
    TVORKELThread* Pop();
    int32_t GetCount();
    // Ends and frees every thread on the stack.
    void Clear();

private:
    TVORKELCriticalSection FSection;
    TVORKELObjectStack FStack;
};

}  // namespace vorkellb
