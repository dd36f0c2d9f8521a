// What a writer's journal keeps for one operation (the files' sizes told by
// the headers it read under its write lock, the bytes it read under that
// lock, its look at the journal) never outlives the lock: before each try
// of an update another process appends and changes rows, so that every
// table file grows and blocks the writer has cached change; the writer's
// update, refused by the disk at each of its writes in turn, puts back
// exactly the table the other process left, every field and memo of every
// row, and the update that goes through keeps it.
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/os/os_fault_plan.h"
#include "tests/engine/cursor/reliability/reliability_test_support.h"

namespace reliability_test {
namespace {

using vorkellb::TOSFaultKind;
using vorkellb::TOSFaultPlan;

using TRows = std::map<int32_t, int32_t>;  // ID to counter

// ID's row at Counter as SQL values, in the table's field order.
std::string SqlRow(int32_t ID, int32_t Counter) {
    return std::to_string(ID) + ", " + std::to_string(Counter) + ", '" + work_table::NameOf(ID, Counter) + "', '" +
           work_table::MemoOf(ID, Counter) + "'";
}

class JournalWindowTest : public ReliabilityTest {
protected:
    void TearDown() override {
        vorkellb::OSClearFaultPlan();
        ReliabilityTest::TearDown();
    }
};

TEST_F(JournalWindowTest, AFailedWriteAfterAnotherProcesssWritesPutsBackTheirTable) {
    struct TKind {
        const char* Name;
        const char* Password;
        bool ForceFlush;
    };
    const TKind kinds[] = {{"plain", "", false}, {"encrypted", "kagi7", false}, {"plain, forced flush", "", true}};
    // The short form tries the plain table alone.
    const std::size_t count = LongTests() ? std::size(kinds) : 1;
    for (std::size_t k = 0; k < count; ++k) {
        const TKind& kind = kinds[k];
        SCOPED_TRACE(kind.Name);
        for (const char* name : {"R.dat", "R.idx", "R.blb", "R.jnl"}) std::filesystem::remove(Path(name));
        CreateWorkTable(true, kind.Password);
        auto session = std::make_unique<table_manager_test::TTestSession>(Dir());
        if (*kind.Password != '\0') session->Session().AddPassword(kind.Password);
        session->Session().SetForceBufferFlush(kind.ForceFlush);
        auto cursor = std::make_unique<TVORKELCursor>(&session->Database(), false);
        cursor->SetTableName(work_table::kTable);
        cursor->OpenCursor(false, false);
        TRows rows;
        for (int32_t id = 1; id <= 5; ++id) {
            work_table::Append(*cursor, id);
            rows[id] = 0;
        }
        ASSERT_EQ(work_table::Increment(*cursor, 2), 1);
        rows[2] = 1;
        // Cached by this writer, changed by the other process.
        ASSERT_EQ(work_table::Increment(*cursor, 3), 1);

        // Before each try another process grows every file (a row with a
        // memo of up to four blocks) and changes row 3; the try fails at its
        // next write, until one goes through.
        int32_t point = 1;
        int32_t counter = 1;
        for (; point <= 40; ++point) {
            SCOPED_TRACE("write " + std::to_string(point));
            const int32_t added = 100 + point;
            const int32_t changed = 10 + point;
            std::vector<std::string> args = {
                "sql", Dir(),
                "INSERT INTO R (ID, Counter, Name, Memo) VALUES (" + SqlRow(added, 1) + "); UPDATE R SET Counter = " +
                    std::to_string(changed) + ", Name = '" + work_table::NameOf(3, changed) + "', Memo = '" +
                    work_table::MemoOf(3, changed) + "' WHERE ID = 3"};
            if (*kind.Password != '\0') {
                args.push_back("--password");
                args.push_back(kind.Password);
            }
            const auto [output, status] = probe_test::RunProbeOutput(args);
            ASSERT_EQ(status, 0) << output;
            rows[added] = 1;
            rows[3] = changed;

            vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, point, EIO, false, false, false});
            bool refused = false;
            try {
                work_table::Increment(*cursor, 2);
            } catch (const EVORKELEngineError&) {
                refused = true;
            }
            const bool triggered = vorkellb::OSFaultTriggered();
            vorkellb::OSClearFaultPlan();
            ASSERT_EQ(refused, triggered) << "a refused write was reported as done, or the other way round";
            if (!triggered) {
                rows[2] = ++counter;
                break;
            }
        }
        EXPECT_GT(point, 3) << "too few writes were refused";
        cursor.reset();
        session.reset();

        const table_check::TCheckResult check =
            table_check::CheckTable(Dir(), work_table::kTable, kind.Password);
        ASSERT_TRUE(check.Sound()) << check.Report();
        const std::vector<std::string> differences = Differences(check, rows);
        EXPECT_TRUE(differences.empty()) << differences.front();
    }
}

// A writer keeps, past a committed update, copies of what it read and wrote
// under its write lock, so that its next update needs no second read of
// them; they count only while no other writer came in between. Before each
// try this writer commits an update of its own, another process then
// appends a row and changes row 3 (in the blocks the writer just wrote), and
// the writer's next update is refused at its Nth write: what it puts back is
// the other process's table, never the writer's copies of its own last one.
TEST_F(JournalWindowTest, AFailedWriteAfterAnotherProcessWroteOverItsLastWritePutsBackTheirTable) {
    CreateWorkTable(true);
    auto session = std::make_unique<table_manager_test::TTestSession>(Dir());
    auto cursor = std::make_unique<TVORKELCursor>(&session->Database(), false);
    cursor->SetTableName(work_table::kTable);
    cursor->OpenCursor(false, false);
    TRows rows;
    for (int32_t id = 1; id <= 5; ++id) {
        work_table::Append(*cursor, id);
        rows[id] = 0;
    }
    int32_t counter = 0;
    int32_t point = 1;
    const int32_t lastPoint = LongTests() ? 40 : 12;
    for (; point <= lastPoint; ++point) {
        SCOPED_TRACE("write " + std::to_string(point));
        ASSERT_EQ(work_table::Increment(*cursor, 2), ++counter);
        rows[2] = counter;
        const int32_t added = 100 + point;
        const int32_t changed = 10 + point;
        const auto [output, status] = probe_test::RunProbeOutput(
            {"sql", Dir(),
             "INSERT INTO R (ID, Counter, Name, Memo) VALUES (" + SqlRow(added, 1) + "); UPDATE R SET Counter = " +
                 std::to_string(changed) + ", Name = '" + work_table::NameOf(3, changed) + "', Memo = '" +
                 work_table::MemoOf(3, changed) + "' WHERE ID = 3"});
        ASSERT_EQ(status, 0) << output;
        rows[added] = 1;
        rows[3] = changed;

        vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, point, EIO, false, false, false});
        bool refused = false;
        try {
            work_table::Increment(*cursor, 2);
        } catch (const EVORKELEngineError&) {
            refused = true;
        }
        const bool triggered = vorkellb::OSFaultTriggered();
        vorkellb::OSClearFaultPlan();
        ASSERT_EQ(refused, triggered) << "a refused write was reported as done, or the other way round";
        if (!triggered) {
            rows[2] = ++counter;
            break;
        }
        // What the table holds now, checked while the writer keeps it open.
        const table_check::TCheckResult check = table_check::CheckTable(Dir(), work_table::kTable, "");
        ASSERT_TRUE(check.Sound()) << check.Report();
        const std::vector<std::string> differences = Differences(check, rows);
        ASSERT_TRUE(differences.empty()) << differences.front();
    }
    EXPECT_GT(point, 3) << "too few writes were refused";
    cursor.reset();
    session.reset();

    const table_check::TCheckResult check = table_check::CheckTable(Dir(), work_table::kTable, "");
    ASSERT_TRUE(check.Sound()) << check.Report();
    const std::vector<std::string> differences = Differences(check, rows);
    EXPECT_TRUE(differences.empty()) << differences.front();
}

}  // namespace
}  // namespace reliability_test
