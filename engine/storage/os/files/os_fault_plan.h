// A test seam of the operating-system layer: a fault plan that makes one
// chosen file call fail as a failing disk would. Calls are counted by kind
// (reads, writes, size changes, flushes, removals, renames) from the moment a plan is set; the
// call whose count equals FailAt fails with Error (EIO, ENOSPC, ...), or, for
// a write with PartialWrite, writes only the first half of its bytes and
// reports that short count. With Sticky every later call of that kind fails
// as well (a disk that stays broken). FailAt 0 only counts, so that a test
// learns how many failure points a workload has. With Kill the process
// ends with SIGKILL in place of the chosen call, as a writer killed there
// would (the calls before it done, that one and every later one not). With
// Stop the process stops itself (SIGSTOP) before the chosen call and makes
// it once continued: a writer caught alive half-way.
//
// The plan is process-wide and meant for one test thread; when no plan is
// set the file calls pay one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vorkellb {

enum class TOSFaultKind : uint8_t { Read, Write, Truncate, Flush, Remove, Rename };
inline constexpr int OSFaultKindCount = 6;

struct TOSFaultPlan {
    TOSFaultKind Kind = TOSFaultKind::Write;
    int64_t FailAt = 0;
    int Error = 5;  // EIO
    bool PartialWrite = false;
    bool Sticky = false;
    bool Kill = false;
    bool Stop = false;
};

// Sets the plan and zeroes the counts; OSClearFaultPlan turns the seam off.
void OSSetFaultPlan(const TOSFaultPlan& Plan);
void OSClearFaultPlan();
// Calls of that kind since the plan was set.
int64_t OSFaultCallCount(TOSFaultKind Kind);
// True once the plan has made a call fail.
bool OSFaultTriggered();

// One flush made to the device since the plan was set: the handle flushed,
// the path it was open on (empty for a memory file), and whether the file's
// metadata went with its data (fsync) or the data alone (fdatasync), so
// that a test tells how often each file is flushed.
struct TOSFlushNote {
    int64_t Handle;
    std::string Path;
    bool Full;
};
std::vector<TOSFlushNote> OSFaultFlushes();

namespace os_detail {
extern std::atomic<bool> FaultPlanActive;
// What the next call of Kind does: 0 proceed, -1 fail (errno set), 1 write
// only part of the buffer.
int FaultCall(TOSFaultKind Kind);
inline int CheckFault(TOSFaultKind Kind) {
    return FaultPlanActive.load(std::memory_order_relaxed) ? FaultCall(Kind) : 0;
}
// Notes a flush of a handle (only while a plan is set).
void NoteFlush(int64_t Handle, bool Memory, bool Full);
}  // namespace os_detail

}  // namespace vorkellb
