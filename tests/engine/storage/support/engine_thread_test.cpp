/*
 * Runs real threads and timers and checks how they start, end, report and free themselves. Small
 * thread classes start themselves in their constructors and call EndThread in their destructors,
 * while atomics carry what they saw back to the test thread. Tests first wait until a thread has
 * done observable work, then terminate, wait for or delete it. The timer tests collect each firing
 * in a record guarded by a mutex, and the last test hands running threads to a stack that ends
 * them.
 */
#include "engine/storage/support/engine_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/exceptions.h"

namespace {

using namespace vorkellb;
using Clock = std::chrono::steady_clock;

// Polls the condition every millisecond and gives up after 30 seconds, so a hang becomes a failed
// check instead of a stuck run. The condition is called on the test thread, so whatever it reads
// from another thread must be atomic or locked.
template <typename Condition>
bool Eventually(Condition Ready) {
    // A steady clock is used because a change of the system time must not shorten or stretch the
    // limit.
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!Ready()) {
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A thread that loops until it is told to end and reports what it saw.
class LoopThread : public TVORKELThread {
public:
    explicit LoopThread(TVORKELThreadPriority Priority, std::atomic<bool>* Destroyed = nullptr)
        : TVORKELThread(Priority), FDestroyed(Destroyed) {
        // The thread may enter Execute at once. Starting it in the constructor body means the
        // base, FDestroyed and the atomics with their initial values are already in place.
        Start();
    }
    ~LoopThread() override {
        // The thread must have ended before this destructor finishes, because Execute uses the
        // members of this class and is reached through its virtual table.
        EndThread();
        if (FDestroyed) *FDestroyed = true;
    }

    std::atomic<int> Loops{0};
    std::atomic<bool> Returned{false};
    std::atomic<uint32_t> SeenId{0};
    // Nice values run from -20 to 19, so -100 shows that Execute has not stored one yet.
    std::atomic<int> SeenNice{-100};

protected:
    void Execute() override {
        SeenId = static_cast<uint32_t>(gettid());
        errno = 0;
        // On Linux, 0 stands for the calling thread here, so this reads the nice value of this
        // thread alone. It is stored before the first loop pass, so a test that has seen Loops
        // above 0 may read it.
        SeenNice = getpriority(PRIO_PROCESS, 0);
        while (!GetTerminated()) {
            ++Loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // WaitFor hands this value to its caller as the exit code.
        FReturnValue = 7;
        Returned = true;
    }

private:
    std::atomic<bool>* FDestroyed;
};

TEST(EngineThreadTest, ThreadEndsWhenItsLoopSeesTheTerminatedFlag) {
    LoopThread thread(tpNormal);
    // Without this wait the flag could be set before Execute is entered, and the check that the
    // loop is still running would prove nothing.
    ASSERT_TRUE(Eventually([&] { return thread.Loops > 0; }));
    EXPECT_FALSE(thread.Returned);
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 7u);
    EXPECT_TRUE(thread.Returned);
    EXPECT_EQ(thread.WaitFor(), 7u);  // a second wait reads the same exit code
    EXPECT_EQ(thread.GetThreadID(), thread.SeenId.load());
    EXPECT_NE(thread.GetThreadID(), static_cast<uint32_t>(gettid()));
}

TEST(EngineThreadTest, DestroyingARunningThreadWaitsForItsExecute) {
    std::atomic<bool> destroyed{false};
    // The object is on the heap because its deletion is the step under test; nothing calls
    // Terminate beforehand.
    auto* thread = new LoopThread(tpNormal, &destroyed);
    ASSERT_TRUE(Eventually([&] { return thread->Loops > 0; }));
    bool executeReturned = false;
    thread->SetOnTerminate([&](TVORKELBaseObject* Sender) {
        // The cast holds because EndThread is called from the LoopThread destructor body, when the
        // derived part still exists. The plain bool is read only after delete has waited for the
        // thread.
        executeReturned = static_cast<LoopThread*>(Sender)->Returned;
    });
    delete thread;
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(executeReturned);
}

TEST(EngineThreadTest, OnTerminateRunsOnTheThreadWithTheThreadAsSender) {
    LoopThread thread(tpNormal);
    std::atomic<TVORKELBaseObject*> sender{nullptr};
    std::atomic<uint32_t> calledOn{0};
    thread.SetOnTerminate([&](TVORKELBaseObject* Sender) {
        sender = Sender;
        calledOn = static_cast<uint32_t>(gettid());
    });
    thread.Terminate();
    thread.WaitFor();
    EXPECT_EQ(sender.load(), &thread);
    EXPECT_EQ(calledOn.load(), thread.GetThreadID());
}

TEST(EngineThreadTest, PriorityIsTheSystemPriorityOfTheThread) {
    EXPECT_EQ(ThreadPriorityValue(tpIdle), -15);
    EXPECT_EQ(ThreadPriorityValue(tpLower), -1);
    EXPECT_EQ(ThreadPriorityValue(tpTimeCritical), 15);

    // A thread's nice value is the reverse of its priority.
    LoopThread idle(tpIdle);
    ASSERT_TRUE(Eventually([&] { return idle.Loops > 0; }));
    EXPECT_EQ(idle.SeenNice.load(), 15);
    EXPECT_EQ(idle.GetPriority(), tpIdle);

    // Setting the priority of a running thread takes effect at once.
    LoopThread normal(tpNormal);
    ASSERT_TRUE(Eventually([&] { return normal.Loops > 0; }));
    EXPECT_EQ(normal.SeenNice.load(), 0);
    // The steps go from normal to lowest to idle because an ordinary Linux process may lower a
    // priority but usually may not raise it again.
    normal.SetPriority(tpLowest);
    // Linux accepts a thread id here and answers for that thread only. The nice value 2 stands for
    // priority -2.
    EXPECT_EQ(getpriority(PRIO_PROCESS, normal.GetThreadID()), 2);
    normal.SetPriority(tpIdle);
    EXPECT_EQ(getpriority(PRIO_PROCESS, normal.GetThreadID()), 15);
    EXPECT_EQ(normal.GetPriority(), tpIdle);
}

TEST(EngineThreadTest, ThreadWithFreeOnTerminateFreesItself) {
    std::atomic<bool> destroyed{false};
    auto* thread = new LoopThread(tpNormal, &destroyed);
    thread->SetFreeOnTerminate(true);
    // The flag is read before Terminate, since the object may be gone at any moment after it. From
    // then on the test looks only at its own local flag.
    EXPECT_TRUE(thread->GetFreeOnTerminate());
    thread->Terminate();
    EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
}

// Execute raises; the thread still ends through DoTerminate with its exit code.
class FailingThread : public TVORKELThread {
public:
    FailingThread() : TVORKELThread(tpNormal) {
        // The handler is set before Start, so the thread cannot end without it.
        SetOnTerminate([this](TVORKELBaseObject*) { Terminated = true; });
        Start();
    }
    ~FailingThread() override { EndThread(); }
    std::atomic<bool> Terminated{false};

protected:
    void Execute() override {
        // The exit code is set before the throw, so the test can see that it survives the
        // exception.
        FReturnValue = 3;
        throw std::runtime_error("failed inside the thread");
    }
};

TEST(EngineThreadTest, ExceptionLeavingExecuteStillEndsTheThread) {
    FailingThread thread;
    EXPECT_EQ(thread.WaitFor(), 3u);
    EXPECT_TRUE(thread.Terminated);
}

// A thread that waits for itself gets the thread error.
class SelfWaitingThread : public TVORKELThread {
public:
    SelfWaitingThread() : TVORKELThread(tpNormal) { Start(); }
    ~SelfWaitingThread() override { EndThread(); }
    // A plain string is enough because the test reads it only after its own WaitFor has returned.
    std::string Message;

protected:
    void Execute() override {
        try {
            // A thread cannot join itself: the system refuses with EDEADLK, the code the test
            // expects in the message.
            WaitFor();
        } catch (const platform::Exception& error) {
            Message = error.what();
        }
    }
};

TEST(EngineThreadTest, FailedWaitRaisesTheThreadErrorWithTheSystemMessageAndCode) {
    SelfWaitingThread thread;
    thread.WaitFor();
    EXPECT_EQ(thread.Message, "Thread error: " + std::system_category().message(EDEADLK) + " (" +
                                  std::to_string(EDEADLK) + ")");
}

// ---------------------------------------------------------------------------

struct TimerRecord {
    // Guards the three vectors, which the timer thread fills while the test thread counts. Entry i
    // of each vector belongs to the same firing.
    std::mutex Mutex;
    std::vector<Clock::time_point> Times;
    std::vector<std::thread::id> Threads;
    std::vector<TVORKELBaseObject*> Senders;

    // The handler keeps a pointer to this record, so the record must outlive the timer. The tests
    // declare the record first, which destroys it last.
    TVORKELNotifyEvent Handler() {
        return [this](TVORKELBaseObject* Sender) {
            std::lock_guard<std::mutex> lock(Mutex);
            Times.push_back(Clock::now());
            Threads.push_back(std::this_thread::get_id());
            Senders.push_back(Sender);
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Times.size();
    }
};

TEST(EngineThreadTest, TimerFiresAtItsIntervalFromItsOwnThreadAndStopsCleanly) {
    TimerRecord record;
    TVORKELThreadTimer timer;
    EXPECT_EQ(timer.GetInterval(), 1000u);
    EXPECT_FALSE(timer.GetEnabled());
    timer.SetInterval(40);
    timer.SetOnTimer(record.Handler());
    // Taken before the timer is enabled, so the measured delay can only come out longer than the
    // real one, never shorter.
    const auto enabledAt = Clock::now();
    timer.SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return record.Count() >= 3; }));
    timer.SetEnabled(false);
    // Counted before the lock below is taken: Count locks the same mutex, which is not recursive.
    const size_t fired = record.Count();

    std::lock_guard<std::mutex> lock(record.Mutex);
    const auto interval = std::chrono::milliseconds(40);
    // The first firing comes a full interval after enabling, not at once. Only lower limits are
    // checked, since a busy machine may delay a firing; 1 ms is allowed for rounding.
    EXPECT_GE(record.Times[0] - enabledAt, interval - std::chrono::milliseconds(1));
    for (size_t i = 1; i < record.Times.size(); ++i)
        EXPECT_GE(record.Times[i] - record.Times[i - 1], interval - std::chrono::milliseconds(1));
    for (size_t i = 0; i < record.Times.size(); ++i) {
        EXPECT_NE(record.Threads[i], std::this_thread::get_id());
        EXPECT_EQ(record.Threads[i], record.Threads[0]);
        EXPECT_EQ(record.Senders[i], &timer);
    }
    // Disabling joined the timer thread: nothing fires any more.
    EXPECT_EQ(record.Times.size(), fired);
}

TEST(EngineThreadTest, TimerRunsOnlyWithAnIntervalAHandlerAndEnabled) {
    TimerRecord record;
    {
        TVORKELThreadTimer timer;
        timer.SetInterval(0);
        timer.SetOnTimer(record.Handler());
        timer.SetEnabled(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(record.Count(), 0u);
        timer.SetInterval(10);  // now it has everything it needs
        ASSERT_TRUE(Eventually([&] { return record.Count() >= 2; }));
        timer.SetOnTimer(nullptr);
        // Read after the handler was removed, so a firing that was under way during the call is
        // included and a later one would show as a difference.
        const size_t fired = record.Count();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(record.Count(), fired);
        timer.SetOnTimer(record.Handler());
        ASSERT_TRUE(Eventually([&] { return record.Count() > fired; }));
    }  // freed while running: the destructor stops its thread
    const size_t fired = record.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(record.Count(), fired);
}

// ---------------------------------------------------------------------------

TEST(EngineThreadTest, ThreadStackPopsLastPushedAndClearEndsTheRest) {
    std::atomic<bool> destroyed[3] = {false, false, false};
    TVORKELThreadStack stack;
    EXPECT_EQ(stack.Pop(), nullptr);
    LoopThread* threads[3];
    for (int i = 0; i < 3; ++i) {
        threads[i] = new LoopThread(tpNormal, &destroyed[i]);
        stack.Push(threads[i]);
    }
    EXPECT_EQ(stack.GetCount(), 3);
    // Pop hands the thread over to the caller, who must delete it; Clear no longer reaches it.
    TVORKELThread* top = stack.Pop();
    EXPECT_EQ(top, threads[2]);
    EXPECT_EQ(stack.GetCount(), 2);
    delete top;
    EXPECT_TRUE(destroyed[2]);

    threads[0]->SetFreeOnTerminate(true);  // Clear takes it back and frees it
    stack.Clear();
    EXPECT_EQ(stack.GetCount(), 0);
    // These are checked without Eventually, because Clear has to wait until the threads are ended
    // and freed.
    EXPECT_TRUE(destroyed[0]);
    EXPECT_TRUE(destroyed[1]);
}

}  // namespace
