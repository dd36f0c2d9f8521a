/*
 * Holds the current fault plan and what has happened under it, without a lock. OSSetFaultPlan
 * resets that state before turning the seam on; from then on CheckFault passes its calls to
 * FaultCall, which counts them and picks their outcome.
 */
#include "engine/storage/os/files/os_fault_plan.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <utility>

namespace vorkellb {
namespace {

TOSFaultPlan plan;
std::array<int64_t, OSFaultKindCount> counts{};
bool triggered = false;
std::vector<TOSFlushNote> flushes;

}  // namespace

namespace os_detail {

std::atomic<bool> FaultPlanActive{false};

int FaultCall(TOSFaultKind Kind) {
    const int64_t count = ++counts[static_cast<std::size_t>(Kind)];
    if (Kind != plan.Kind || plan.FailAt <= 0) return 0;
    // With FailAt 3, call 3 is chosen, and with Sticky calls 4, 5 and on as well.
    if (count != plan.FailAt && !(plan.Sticky && count > plan.FailAt)) return 0;
    triggered = true;
    if (plan.Kill) raise(SIGKILL);
    if (plan.Stop) {
        raise(SIGSTOP);
        return 0;
    }
    // Only the exact call is cut short; with Sticky, later writes fail with Error.
    if (plan.PartialWrite && Kind == TOSFaultKind::Write && count == plan.FailAt) return 1;
    errno = plan.Error;
    return -1;
}

void NoteFlush(int64_t Handle, bool Memory, bool Full) {
    if (!FaultPlanActive.load(std::memory_order_relaxed)) return;
    std::string path;
    if (!Memory) {
        char target[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(Handle);
        // readlink adds no terminating zero, so the returned length bounds the path.
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        if (length > 0) path.assign(target, static_cast<std::size_t>(length));
    }
    flushes.push_back({Handle, std::move(path), Full});
}

}  // namespace os_detail

void OSSetFaultPlan(const TOSFaultPlan& Plan) {
    plan = Plan;
    counts.fill(0);
    triggered = false;
    flushes.clear();
    os_detail::FaultPlanActive.store(true, std::memory_order_relaxed);
}

// Counts, flush notes and the triggered flag stay readable until the next plan is set.
void OSClearFaultPlan() { os_detail::FaultPlanActive.store(false, std::memory_order_relaxed); }

int64_t OSFaultCallCount(TOSFaultKind Kind) { return counts[static_cast<std::size_t>(Kind)]; }

bool OSFaultTriggered() { return triggered; }

std::vector<TOSFlushNote> OSFaultFlushes() { return flushes; }

}  // namespace vorkellb
