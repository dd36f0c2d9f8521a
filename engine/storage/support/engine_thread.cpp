#include "engine/storage/support/engine_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "platform/core/exceptions.h"

namespace vorkellb {

namespace {

// Raises the thread error for a system error code other than 0.
void CheckThreadError(int ErrorCode) {
    if (ErrorCode == 0) return;
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, ErrorCode);
    throw platform::Exception("Thread error: " + std::system_category().message(ErrorCode) + " (" +
                              std::string(buffer, result.ptr) + ")");
}

}  // namespace

int32_t ThreadPriorityValue(TVORKELThreadPriority Priority) {
    switch (Priority) {
        case tpIdle: return -15;
        case tpLowest: return -2;
        case tpLower: return -1;
        case tpNormal: return 0;
        case tpHigher: return 1;
        case tpHighest: return 2;
        case tpTimeCritical: return 15;
    }
    return 0;
}

// ---------------------------------------------------------------------------

TVORKELThread::TVORKELThread(TVORKELThreadPriority ThreadPriority) : FPriority(ThreadPriority) {}

TVORKELThread::~TVORKELThread() {
    EndThread();
    if (FThread.joinable()) {
        // A thread that frees itself cannot wait for itself.
        if (FRunningId == std::this_thread::get_id())
            FThread.detach();
        else
            FThread.join();
    }
}

void TVORKELThread::Start() {
    try {
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        CheckThreadError(error.code().value() != 0 ? error.code().value() : EAGAIN);
    }
    FThreadHandle = FThread.native_handle();
    FRunningId = FThread.get_id();
    {
        std::unique_lock<std::mutex> lock(FStartMutex);
        FStartCondition.wait(lock, [this] { return FIdKnown; });
    }
    FStarted = true;
    try {
        ApplyPriority();
    } catch (...) {
        FTerminated = true;  // the thread ends without running Execute
        Resume();
        FThread.join();
        throw;
    }
    Resume();
}

void TVORKELThread::Resume() {
    // Notified under the lock: a thread that frees itself when it ends must
    // not do so while this call still uses its condition variable.
    std::lock_guard<std::mutex> lock(FStartMutex);
    FResumed = true;
    FStartCondition.notify_all();
}

void TVORKELThread::Run() {
    {
        std::unique_lock<std::mutex> lock(FStartMutex);
        FThreadID = static_cast<uint32_t>(gettid());
        FIdKnown = true;
        FStartCondition.notify_all();
        FStartCondition.wait(lock, [this] { return FResumed; });
    }
    if (!FTerminated) {
        try {
            Execute();
        } catch (...) {
            // The thread ends after DoTerminate whatever Execute raised.
        }
    }
    const bool freeIt = FFreeOnTerminate;
    FExitCode = FReturnValue;
    try {
        DoTerminate();
    } catch (...) {
    }
    if (freeIt) {
        FFinished = true;
        delete this;
        return;
    }
    // Once finished, the owner may free the object: nothing of it is touched after this.
    FFinished = true;
}

void TVORKELThread::ApplyPriority() {
    // Linux gives each thread its own nice value, the reverse of a priority.
    // Raising a thread above the normal priority needs a privilege that
    // Windows does not ask for; without it the thread keeps what it has.
    const int nice = std::clamp(-ThreadPriorityValue(FPriority), -20, 19);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID), nice) != 0) {
        const int error = errno;
        if (error == EPERM || error == EACCES) return;
        CheckThreadError(error);
    }
}

void TVORKELThread::SetPriority(TVORKELThreadPriority Value) {
    FPriority = Value;
    if (FStarted && !FFinished) ApplyPriority();
}

void TVORKELThread::Terminate() {
    FTerminated = true;
}

uint32_t TVORKELThread::WaitFor() {
    if (!FStarted) return 0;
    // A thread cannot wait for its own end.
    if (std::this_thread::get_id() == FRunningId) CheckThreadError(EDEADLK);
    std::lock_guard<std::mutex> lock(FJoinMutex);
    if (FThread.joinable()) {
        try {
            FThread.join();
        } catch (const std::system_error& error) {
            CheckThreadError(error.code().value());
        }
    }
    return static_cast<uint32_t>(FExitCode);
}

void TVORKELThread::EndThread() {
    if (!FStarted || FFinished) return;
    try {
        Terminate();
        WaitFor();
    } catch (...) {
        // A destructor cannot raise; the thread is left to end on its own.
    }
}

void TVORKELThread::DoTerminate() {
    if (FOnTerminate) FOnTerminate(this);
}

// ---------------------------------------------------------------------------

TVORKELTimerThread::TVORKELTimerThread(TVORKELThreadTimer* ATimer, uint32_t IntervalToUse)
    : TVORKELThread(tpLower), FTimer(ATimer), FInterval(IntervalToUse) {
    Start();
}

TVORKELTimerThread::~TVORKELTimerThread() {
    Stop();
    EndThread();
}

void TVORKELTimerThread::Stop() {
    Terminate();
    FEvent.Signal();
}

void TVORKELTimerThread::Execute() {
    while (!GetTerminated()) {
        const int32_t result = FEvent.WaitFor(FInterval);
        if (GetTerminated()) break;
        switch (result) {
            case WaitResultTimedOut:
                if (const TVORKELNotifyEvent& handler = FTimer->GetOnTimer()) handler(FTimer);
                break;
            case WaitResultSignalled:
            case WaitResultFailed:
                Terminate();
                break;
            default:
                break;
        }
    }
}

// ---------------------------------------------------------------------------

TVORKELThreadTimer::~TVORKELThreadTimer() {
    FEnabled = false;
    StopThread();
}

void TVORKELThreadTimer::StopThread() {
    if (!FThread) return;
    FThread->Stop();
    FThread->WaitFor();
    FThread.reset();
}

void TVORKELThreadTimer::StartThread() {
    if (FInterval != 0 && FEnabled && FOnTimer) FThread = std::make_unique<TVORKELTimerThread>(this, FInterval);
}

void TVORKELThreadTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    StopThread();
    FEnabled = Value;
    StartThread();
}

void TVORKELThreadTimer::SetInterval(uint32_t Value) {
    if (Value == FInterval) return;
    StopThread();
    FInterval = Value;
    StartThread();
}

void TVORKELThreadTimer::SetOnTimer(TVORKELNotifyEvent Value) {
    // The old thread is stopped before the handler it calls is replaced.
    StopThread();
    FOnTimer = std::move(Value);
    StartThread();
}

// ---------------------------------------------------------------------------

TVORKELThreadStack::~TVORKELThreadStack() {
    Clear();
}

void TVORKELThreadStack::Push(TVORKELThread* Value) {
    TVORKELSectionGuard guard(FSection);
    FStack.Push(Value);
}

TVORKELThread* TVORKELThreadStack::Pop() {
    TVORKELSectionGuard guard(FSection);
    return static_cast<TVORKELThread*>(FStack.Pop());
}

int32_t TVORKELThreadStack::GetCount() {
    TVORKELSectionGuard guard(FSection);
    return FStack.GetCount();
}

void TVORKELThreadStack::Clear() {
    TVORKELSectionGuard guard(FSection);
    while (FStack.GetCount() > 0) {
        std::unique_ptr<TVORKELThread> thread(static_cast<TVORKELThread*>(FStack.Pop()));
        if (!thread) continue;
        thread->SetFreeOnTerminate(false);
        thread->Terminate();
        thread->WaitFor();  // the thread is freed also when the wait fails
    }
}

}  // namespace vorkellb
