// A failing disk: a fixed workload on the work table runs once for every
// file call it makes, with that one call failing (a read, a write, a size
// change or a flush with EIO, a write cut short, a full disk that stays
// full). Every operation either succeeds or raises an engine error; after
// the failure no table or record lock stays held, and the table closed and
// opened again passes the consistency check with no repair, holding every
// operation that reported success (the failed one done whole or not at all).
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "engine/storage/database/lock_file.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "tests/engine/cursor/reliability/reliability_test_support.h"
#include "tests/tools/probe_runner.h"

namespace reliability_test {
namespace {

using vorkellb::TOSFaultKind;
using vorkellb::TOSFaultPlan;

struct TFaultVariant {
    const char* Name;
    TOSFaultKind Kind;
    int Error;
    bool PartialWrite;
    bool Sticky;
};

constexpr TFaultVariant kVariants[] = {
    {"read EIO", TOSFaultKind::Read, EIO, false, false},
    {"write EIO", TOSFaultKind::Write, EIO, false, false},
    {"write cut short", TOSFaultKind::Write, 0, true, false},
    {"disk full", TOSFaultKind::Write, ENOSPC, false, true},
    {"size change EIO", TOSFaultKind::Truncate, EIO, false, false},
    {"flush EIO", TOSFaultKind::Flush, EIO, false, false},
};

// One step of the workload: an append of a new ID, an increment or a delete.
struct TStep {
    enum { Append, Increment, Delete } Kind;
    int32_t ID;
};

const std::vector<TStep>& Workload() {
    static const std::vector<TStep> steps = [] {
        std::vector<TStep> s;
        for (int32_t id = 1; id <= 8; ++id) s.push_back({TStep::Append, id});
        for (int32_t id : {2, 5, 2, 7}) s.push_back({TStep::Increment, id});
        for (int32_t id : {3, 6}) s.push_back({TStep::Delete, id});
        for (int32_t id = 9; id <= 11; ++id) s.push_back({TStep::Append, id});
        s.push_back({TStep::Increment, 9});
        return s;
    }();
    return steps;
}

// What one run did.
struct TRunOutcome {
    std::map<int32_t, int32_t> Done;    // the rows of the steps that succeeded
    std::map<int32_t, int32_t> Either;  // the failed step's row as it would be
    bool Failed = false;
    int Step = 0;  // the step running when the failure came (0: the open)
    std::string Error;
    std::vector<std::string> Problems;  // what the run found wrong on the way
};

class FailingDiskTest : public ReliabilityTest {
protected:
    void TearDown() override {
        vorkellb::OSClearFaultPlan();
        ReliabilityTest::TearDown();
    }

    // Runs the workload in a new session under the plan; stops at the first
    // engine error. The session is closed with the plan off.
    TRunOutcome Run(const std::optional<TOSFaultPlan>& Plan, bool CheckLocks) {
        TRunOutcome outcome;
        auto session = std::make_unique<table_manager_test::TTestSession>(Dir());
        std::unique_ptr<TVORKELCursor> cursor;
        if (Plan) vorkellb::OSSetFaultPlan(*Plan);
        try {
            cursor = std::make_unique<TVORKELCursor>(&session->Database(), false);
            cursor->SetTableName(work_table::kTable);
            cursor->OpenCursor(false, false);
            for (const TStep& step : Workload()) {
                outcome.Step = static_cast<int>(&step - Workload().data()) + 1;
                std::map<int32_t, int32_t> after = outcome.Done;
                switch (step.Kind) {
                    case TStep::Append: after[step.ID] = 0; break;
                    case TStep::Increment: after[step.ID] = outcome.Done[step.ID] + 1; break;
                    case TStep::Delete: after.erase(step.ID); break;
                }
                try {
                    switch (step.Kind) {
                        case TStep::Append: work_table::Append(*cursor, step.ID); break;
                        case TStep::Increment:
                            if (work_table::Increment(*cursor, step.ID) != after[step.ID])
                                outcome.Problems.push_back("increment of " + std::to_string(step.ID) + " lost its row");
                            break;
                        case TStep::Delete:
                            if (!work_table::Delete(*cursor, step.ID))
                                outcome.Problems.push_back("delete of " + std::to_string(step.ID) + " lost its row");
                            break;
                    }
                } catch (const EVORKELEngineError& e) {
                    outcome.Either[step.ID] = after.contains(step.ID) ? after[step.ID] : -1;
                    throw;
                }
                outcome.Done = std::move(after);
            }
        } catch (const EVORKELEngineError& e) {
            outcome.Failed = true;
            outcome.Error = "step " + std::to_string(outcome.Step) + ": " + e.what();
        }
        vorkellb::OSClearFaultPlan();
        if (outcome.Failed && CheckLocks) {
            if (const std::string held = HeldLock(); !held.empty())
                outcome.Problems.push_back("after " + outcome.Error + ": a lock stays held: " + held);
        }
        try {
            cursor.reset();
            session.reset();
        } catch (const EVORKELEngineError& e) {
            outcome.Problems.push_back(std::string("close: ") + e.what());
        }
        return outcome;
    }
};

TEST_F(FailingDiskTest, EveryFailurePointEndsInAnEngineErrorAndASoundTable) {
    vorkelen::OverrideLockFileTimeouts(200);
    // The calls of each kind the workload makes when nothing fails.
    CreateWorkTable();
    std::map<TOSFaultKind, int64_t> calls;
    {
        TRunOutcome clean = Run(TOSFaultPlan{TOSFaultKind::Write, 0, 0, false, false, false}, false);
        ASSERT_FALSE(clean.Failed) << clean.Error;
        for (TOSFaultKind kind : {TOSFaultKind::Read, TOSFaultKind::Write, TOSFaultKind::Truncate, TOSFaultKind::Flush})
            calls[kind] = vorkellb::OSFaultCallCount(kind);
        const table_check::TCheckResult check = Check();
        ASSERT_TRUE(check.Sound()) << check.Report();
        ASSERT_TRUE(Differences(check, clean.Done).empty());
    }
    // The short form tries every third point and looks at the locks of
    // every seventh failure; the long form tries and looks at every one.
    const int64_t stride = LongTests() ? 1 : 3;
    const int64_t lockStride = LongTests() ? 1 : 7;
    int64_t tried = 0, failed = 0, lockChecks = 0;
    for (const TFaultVariant& variant : kVariants) {
        for (int64_t point = 1; point <= calls[variant.Kind]; point += stride) {
            SCOPED_TRACE(std::string(variant.Name) + " at call " + std::to_string(point));
            std::filesystem::remove(Path("R.dat"));
            std::filesystem::remove(Path("R.idx"));
            std::filesystem::remove(Path("R.blb"));
            CreateWorkTable();
            const bool checkLocks = (tried % lockStride) == 0;
            TRunOutcome outcome =
                Run(TOSFaultPlan{variant.Kind, point, variant.Error, variant.PartialWrite, variant.Sticky, false},
                    checkLocks);
            ++tried;
            if (outcome.Failed) ++failed;
            if (outcome.Failed && checkLocks) ++lockChecks;
            EXPECT_TRUE(outcome.Problems.empty()) << outcome.Problems.front();
            // No repair: the failed operation is there whole or not at all,
            // and every operation that succeeded is there with every field
            // and its memo.
            const table_check::TCheckResult check = Check();
            EXPECT_TRUE(check.Sound()) << outcome.Error << "\n" << check.Report();
            if (check.Sound()) {
                const std::vector<std::string> lost = Differences(check, outcome.Done, outcome.Either);
                EXPECT_TRUE(lost.empty()) << outcome.Error << "\n" << lost.front();
            }
            if (HasFailure()) return;
        }
    }
    std::printf("failure points tried %lld, ended in an engine error %lld, lock checks %lld\n",
                static_cast<long long>(tried), static_cast<long long>(failed), static_cast<long long>(lockChecks));
}

}  // namespace
}  // namespace reliability_test
