// Emptying a table with indexes and a memo, with the writer killed (SIGKILL)
// or refused by the disk (EIO) at each of its file writes and size changes
// in turn. Afterwards the table opens in a new session and holds exactly the
// rows it held before (every field, memo contents included) or none, its
// verify finds nothing wrong, and a row appended to it reads back whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/os/files/os_fault_plan.h"
#include "tests/engine/cursor/reliability/reliability_test_support.h"

namespace reliability_test {
namespace {

using vorkellb::TOSFaultKind;
using vorkellb::TOSFaultPlan;

using TRows = std::map<int32_t, int32_t>;  // ID to counter

const TRows kRows = {{1, 0}, {2, 3}, {3, 1}, {4, 0}, {5, 2}, {7, 4}};

const std::vector<std::string> kTableFiles = {"R.dat", "R.idx", "R.blb"};

class EmptiedTablesTest : public ReliabilityTest {
protected:
    void TearDown() override {
        vorkellb::OSClearFaultPlan();
        ReliabilityTest::TearDown();
    }

    std::unique_ptr<TVORKELCursor> OpenExclusive(table_manager_test::TTestSession& Session) {
        auto cursor = std::make_unique<TVORKELCursor>(&Session.Database(), false);
        cursor->SetTableName(work_table::kTable);
        cursor->SetExclusive(true);
        cursor->OpenCursor(false, false);
        return cursor;
    }

    // The table at kRows, its files kept aside. Written shared, so that
    // the folder's lock file lists it as every shared user finds it.
    void MakeTemplate() {
        CreateWorkTable(true);
        {
            table_manager_test::TTestSession session(Dir());
            auto cursor = std::make_unique<TVORKELCursor>(&session.Database(), false);
            cursor->SetTableName(work_table::kTable);
            cursor->OpenCursor(false, false);
            for (const auto& [id, counter] : kRows) {
                work_table::Append(*cursor, id);
                for (int32_t i = 0; i < counter; ++i) work_table::Increment(*cursor, id);
            }
        }
        std::filesystem::create_directories(Path("template"));
        for (const std::string& name : kTableFiles)
            std::filesystem::copy_file(Path(name), Path("template/" + name),
                                       std::filesystem::copy_options::overwrite_existing);
        const table_check::TCheckResult check = Check();
        ASSERT_TRUE(check.Sound()) << check.Report();
        ASSERT_EQ(Differences(check, kRows), std::vector<std::string>{});
    }

    void RestoreTemplate() {
        for (const std::string& name : kTableFiles)
            std::filesystem::copy_file(Path("template/" + name), Path(name),
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(Path("R.jnl"));
    }

    // Empties the table in this process, with Plan set around the empty alone.
    void Empty(const TOSFaultPlan& Plan) {
        table_manager_test::TTestSession session(Dir());
        auto cursor = OpenExclusive(session);
        vorkellb::OSSetFaultPlan(Plan);
        try {
            cursor->EmptyTable();
        } catch (...) {
            vorkellb::OSClearFaultPlan();
            throw;
        }
        vorkellb::OSClearFaultPlan();
    }

    // The calls of that kind an undisturbed empty makes.
    int64_t CountCalls(TOSFaultKind Kind) {
        RestoreTemplate();
        table_manager_test::TTestSession session(Dir());
        auto cursor = OpenExclusive(session);
        vorkellb::OSSetFaultPlan(TOSFaultPlan{Kind, 0, 0, false, false, false});
        cursor->EmptyTable();
        const int64_t calls = vorkellb::OSFaultCallCount(Kind);
        vorkellb::OSClearFaultPlan();
        return calls;
    }

    // A writer process of its own empties the table and is killed at call
    // Point of Kind (or finishes when the point lies past its last call).
    std::string KillWriterAt(TOSFaultKind Kind, int64_t Point) {
        if (!WriterKilledOrDone([&] { Empty(TOSFaultPlan{Kind, Point, 0, false, false, true}); })) {
            return "the writer failed instead of dying";
        }
        return {};
    }

    // The table as a new session finds it: "before", "empty" or what is wrong.
    std::string Outcome() {
        const table_check::TCheckResult check = Check();
        if (!check.Sound()) return check.Report();
        if (Differences(check, kRows).empty()) return "before";
        if (check.Rows.empty()) return "empty";
        return "neither before nor empty: " + Differences(check, kRows).front();
    }

    // After the outcome: the verify of a fresh exclusive cursor, then a
    // new row appended and read back whole with the rows found before it.
    std::string VerifyAndAppend(const std::string& Found) {
        {
            table_manager_test::TTestSession session(Dir());
            TVORKELCursor cursor(&session.Database(), false);
            cursor.SetTableName(work_table::kTable);
            cursor.SetExclusive(true);
            std::vector<std::string> log;
            cursor.OnLog = [&log](const std::string& Line) { log.push_back(Line); };
            if (!cursor.RepairTable(true, false, false, true, false, false)) {
                std::string text = "verify found damage:";
                for (const std::string& line : log) text += " " + line + ";";
                return text;
            }
            auto open = OpenExclusive(session);
            work_table::Append(*open, 9);
        }
        TRows expected = Found == "before" ? kRows : TRows{};
        expected[9] = 0;
        const table_check::TCheckResult check = Check();
        if (!check.Sound()) return "after the append: " + check.Report();
        const std::vector<std::string> differences = Differences(check, expected);
        if (!differences.empty()) return "after the append: " + differences.front();
        return {};
    }

    // Every call point of Kind with the fault, and one past the last.
    void Sweep(TOSFaultKind Kind, bool Kill) {
        const int64_t calls = CountCalls(Kind);
        int before = 0;
        int empty = 0;
        for (int64_t point = 1; point <= calls + 1; ++point) {
            RestoreTemplate();
            std::string problem;
            if (Kill) {
                problem = KillWriterAt(Kind, point);
            } else {
                bool failed = false;
                try {
                    Empty(TOSFaultPlan{Kind, point, EIO, false, false, false});
                } catch (const EVORKELEngineError&) {
                    failed = true;
                }
                if (!failed && point <= calls) problem = "a refused write reported as success";
            }
            std::string found = problem.empty() ? Outcome() : problem;
            if (found == "before" || found == "empty") {
                ++(found == "before" ? before : empty);
                found = VerifyAndAppend(found);
                if (found.empty()) continue;
            }
            ADD_FAILURE() << (Kill ? "SIGKILL" : "EIO") << " at "
                          << (Kind == TOSFaultKind::Write ? "write " : "size change ") << point << " of " << calls
                          << ": " << found;
        }
        // The writes reach both states; the cuts come only once the
        // emptied headers are lasting.
        EXPECT_GT(empty, 0);
        if (Kind == TOSFaultKind::Write) {
            EXPECT_GT(before, 0);
        }
    }
};

TEST_F(EmptiedTablesTest, KilledAtAnyWriteLeavesTheTableWholeOrEmpty) {
    MakeTemplate();
    if (HasFatalFailure()) return;
    Sweep(TOSFaultKind::Write, true);
    Sweep(TOSFaultKind::Truncate, true);
}

TEST_F(EmptiedTablesTest, RefusedAtAnyWriteLeavesTheTableWholeOrEmpty) {
    MakeTemplate();
    if (HasFatalFailure()) return;
    Sweep(TOSFaultKind::Write, false);
    Sweep(TOSFaultKind::Truncate, false);
}

}  // namespace
}  // namespace reliability_test
