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

#include "engine/storage/os/files/os_fault_plan.h"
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
        CloseWriter();
        ReliabilityTest::TearDown();
    }

    // This process's writer: a session (with Password and ForceFlush) and a
    // cursor on the work table, which gets rows 1 to 5 with their counters
    // at 0; Rows follows.
    void OpenWriter(const char* Password, bool ForceFlush, TRows& Rows) {
        CloseWriter();
        FSession = std::make_unique<table_manager_test::TTestSession>(Dir());
        if (*Password != '\0') FSession->Session().AddPassword(Password);
        FSession->Session().SetForceBufferFlush(ForceFlush);
        FCursor = std::make_unique<TVORKELCursor>(&FSession->Database(), false);
        FCursor->SetTableName(work_table::kTable);
        FCursor->OpenCursor(false, false);
        for (int32_t id = 1; id <= 5; ++id) {
            work_table::Append(*FCursor, id);
            Rows[id] = 0;
        }
    }

    void CloseWriter() {
        FCursor.reset();
        FSession.reset();
    }

    std::unique_ptr<table_manager_test::TTestSession> FSession;
    std::unique_ptr<TVORKELCursor> FCursor;

    // Another process (vorkel-probe) appends row 100 + Point with a memo,
    // so that every table file grows, and changes row 3; Rows follows.
    void OtherProcessWrites(int32_t Point, const char* Password, TRows& Rows) {
        const int32_t added = 100 + Point;
        const int32_t changed = 10 + Point;
        std::vector<std::string> args = {
            "sql", Dir(),
            "INSERT INTO R (ID, Counter, Name, Memo) VALUES (" + SqlRow(added, 1) + "); UPDATE R SET Counter = " +
                std::to_string(changed) + ", Name = '" + work_table::NameOf(3, changed) + "', Memo = '" +
                work_table::MemoOf(3, changed) + "' WHERE ID = 3"};
        if (*Password != '\0') {
            args.push_back("--password");
            args.push_back(Password);
        }
        const auto [output, status] = probe_test::RunProbeOutput(args);
        ASSERT_EQ(status, 0) << output;
        Rows[added] = 1;
        Rows[3] = changed;
    }

    // Increments row 2 with the disk refusing the Point-th write; true when
    // the refusal came (and was reported), false when the update went
    // through before it.
    static bool IncrementRefusedAt(TVORKELCursor& Cursor, int32_t Point) {
        vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, Point, EIO, false, false, false});
        bool refused = false;
        try {
            work_table::Increment(Cursor, 2);
        } catch (const EVORKELEngineError&) {
            refused = true;
        }
        const bool triggered = vorkellb::OSFaultTriggered();
        vorkellb::OSClearFaultPlan();
        EXPECT_EQ(refused, triggered) << "a refused write was reported as done, or the other way round";
        return triggered;
    }

    // The table is sound with no repair and holds Rows, every field and memo.
    void ExpectTableHolds(const char* Password, const TRows& Rows) {
        const table_check::TCheckResult check = table_check::CheckTable(Dir(), work_table::kTable, Password);
        ASSERT_TRUE(check.Sound()) << check.Report();
        const std::vector<std::string> differences = Differences(check, Rows);
        EXPECT_TRUE(differences.empty()) << differences.front();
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
        TRows rows;
        OpenWriter(kind.Password, kind.ForceFlush, rows);
        TVORKELCursor* cursor = FCursor.get();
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
            ASSERT_NO_FATAL_FAILURE(OtherProcessWrites(point, kind.Password, rows));
            const bool refused = IncrementRefusedAt(*cursor, point);
            ASSERT_FALSE(HasFailure());
            if (!refused) {
                rows[2] = ++counter;
                break;
            }
        }
        EXPECT_GT(point, 3) << "too few writes were refused";
        CloseWriter();
        ExpectTableHolds(kind.Password, rows);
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
    TRows rows;
    OpenWriter("", false, rows);
    TVORKELCursor* cursor = FCursor.get();
    int32_t counter = 0;
    int32_t point = 1;
    const int32_t lastPoint = LongTests() ? 40 : 12;
    for (; point <= lastPoint; ++point) {
        SCOPED_TRACE("write " + std::to_string(point));
        ASSERT_EQ(work_table::Increment(*cursor, 2), ++counter);
        rows[2] = counter;
        ASSERT_NO_FATAL_FAILURE(OtherProcessWrites(point, "", rows));
        const bool refused = IncrementRefusedAt(*cursor, point);
        ASSERT_FALSE(HasFailure());
        if (!refused) {
            rows[2] = ++counter;
            break;
        }
        // What the table holds now, checked while the writer keeps it open.
        ExpectTableHolds("", rows);
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_GT(point, 3) << "too few writes were refused";
    CloseWriter();
    ExpectTableHolds("", rows);
}

// The copies a writer keeps of what it read and wrote are held, many
// operations' worth, in arenas that are emptied and taken again in turn as
// they fill. A writer that commits one update after another, each of rows
// spread over the table with memos, lives through many of those turns; after
// each commit its next update is refused at one write or another, so that
// the old bytes it journalled came from copies of either arena: what it puts
// back is exactly the table its last commit left, every field and memo.
TEST_F(JournalWindowTest, AFailedWriteLongAfterItsFirstUpdatesPutsBackExactlyTheTableItsLastCommitLeft) {
    CreateWorkTable(true);
    TRows rows;
    OpenWriter("", false, rows);
    TVORKELCursor* cursor = FCursor.get();
    // More rows, so that an update's blocks and memo lie apart from another's.
    for (int32_t id = 6; id <= 40; ++id) {
        work_table::Append(*cursor, id);
        rows[id] = 0;
    }
    const int32_t rounds = LongTests() ? 120 : 40;
    int32_t refusals = 0;
    for (int32_t round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t committed = 1 + (round * 7) % 40;
        ASSERT_EQ(work_table::Increment(*cursor, committed), rows[committed] + 1);
        ++rows[committed];
        const int32_t refusedRow = 1 + (round * 13) % 40;
        vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, 1 + round % 5, EIO, false, false, false});
        bool refused = false;
        try {
            work_table::Increment(*cursor, refusedRow);
        } catch (const EVORKELEngineError&) {
            refused = true;
        }
        const bool triggered = vorkellb::OSFaultTriggered();
        vorkellb::OSClearFaultPlan();
        ASSERT_EQ(refused, triggered) << "a refused write was reported as done, or the other way round";
        if (!refused) ++rows[refusedRow];
        refusals += refused ? 1 : 0;
        // What the table holds now, checked while the writer keeps it open.
        ExpectTableHolds("", rows);
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_GT(refusals, rounds / 2) << "too few updates were refused";
    CloseWriter();
    ExpectTableHolds("", rows);
}

}  // namespace
}  // namespace reliability_test
