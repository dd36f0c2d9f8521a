// Forced writes (the session's ForceBufferFlush) make each operation lasting
// before it reports success, and cost one flush of each file the operation
// changed: the journal's records before the table files are touched, each
// changed table file once, and the journal's commit. Each flush writes the
// data alone (fdatasync), which takes a changed size along. The counts are
// taken through the OS layer's fault plan, file by file, for one append,
// modify and delete of the work table, shared, and for an exclusive table's
// writes at its close.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/os/files/os_fault_plan.h"
#include "tests/engine/cursor/reliability/reliability_test_support.h"

namespace reliability_test {
namespace {

using vorkellb::TOSFaultKind;
using vorkellb::TOSFaultPlan;

// File name to "flushes, of which with metadata", e.g. "2 (0 full)".
using TFlushes = std::map<std::string, std::string>;

class ForcedFlushesTest : public ReliabilityTest {
protected:
    void TearDown() override {
        vorkellb::OSClearFaultPlan();
        ReliabilityTest::TearDown();
    }

    std::unique_ptr<table_manager_test::TTestSession> NewSession(const std::string& Password = {}) {
        auto session = std::make_unique<table_manager_test::TTestSession>(Dir());
        if (!Password.empty()) session->Session().AddPassword(Password);
        session->Session().SetForceBufferFlush(true);
        return session;
    }

    static std::unique_ptr<TVORKELCursor> OpenTable(table_manager_test::TTestSession& Session, bool Exclusive) {
        auto cursor = std::make_unique<TVORKELCursor>(&Session.Database(), false);
        cursor->SetTableName(work_table::kTable);
        cursor->SetExclusive(Exclusive);
        cursor->OpenCursor(false, false);
        return cursor;
    }

    // The flushes Work makes, by file.
    template <typename TWork>
    static TFlushes Counted(TWork Work) {
        vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Flush, 0});
        Work();
        const std::vector<vorkellb::TOSFlushNote> notes = vorkellb::OSFaultFlushes();
        vorkellb::OSClearFaultPlan();
        std::map<std::string, std::pair<int, int>> counts;
        for (const vorkellb::TOSFlushNote& note : notes) {
            auto& [all, full] = counts[std::filesystem::path(note.Path).filename().string()];
            ++all;
            if (note.Full) ++full;
        }
        TFlushes flushes;
        for (const auto& [file, count] : counts) {
            flushes[file] = std::to_string(count.first) + " (" + std::to_string(count.second) + " full)";
        }
        return flushes;
    }
};

TEST_F(ForcedFlushesTest, EachSharedOperationFlushesEachFileItChangedOnce) {
    struct TCase {
        const char* Name;
        bool Memo;
        const char* Password;
        TFlushes Expected;
    };
    const TFlushes everyFile = {
        {"R.jnl", "2 (0 full)"}, {"R.dat", "1 (0 full)"}, {"R.idx", "1 (0 full)"}, {"R.blb", "1 (0 full)"}};
    const TFlushes withoutBlobs = {{"R.jnl", "2 (0 full)"}, {"R.dat", "1 (0 full)"}, {"R.idx", "1 (0 full)"}};
    const TCase cases[] = {{"with a memo", true, "", everyFile},
                           {"without BLOB fields", false, "", withoutBlobs},
                           {"encrypted, with a memo", true, "kagi7", everyFile}};
    for (const TCase& tableCase : cases) {
        SCOPED_TRACE(tableCase.Name);
        for (const char* name : {"R.dat", "R.idx", "R.blb", "R.jnl"}) std::filesystem::remove(Path(name));
        CreateWorkTable(tableCase.Memo, tableCase.Password);
        auto session = NewSession(tableCase.Password);
        auto cursor = OpenTable(*session, false);
        // The journal and every file in use before the counted operations.
        for (int32_t id = 1; id <= 3; ++id) work_table::Append(*cursor, id);
        ASSERT_EQ(work_table::Increment(*cursor, 2), 1);

        EXPECT_EQ(Counted([&] { work_table::Append(*cursor, 4); }), tableCase.Expected) << "append";
        EXPECT_EQ(Counted([&] { EXPECT_EQ(work_table::Increment(*cursor, 3), 1); }), tableCase.Expected) << "modify";
        EXPECT_EQ(Counted([&] { EXPECT_TRUE(work_table::Delete(*cursor, 1)); }), tableCase.Expected) << "delete";
        cursor.reset();
        session.reset();

        // Every operation is in the table as reported.
        std::map<int32_t, int32_t> rows = {{2, 1}, {3, 1}, {4, 0}};
        if (!tableCase.Memo) continue;
        const table_check::TCheckResult check =
            table_check::CheckTable(Dir(), work_table::kTable, tableCase.Password);
        ASSERT_TRUE(check.Sound()) << check.Report();
        const std::vector<std::string> differences = Differences(check, rows);
        EXPECT_TRUE(differences.empty()) << differences.front();
    }
}

TEST_F(ForcedFlushesTest, AnExclusiveTableFlushesEachFileOnceAtItsClose) {
    CreateWorkTable(true);
    auto session = NewSession();
    // Listed in the lock file as a table shared before.
    OpenTable(*session, false)->CloseCursor(false);
    auto cursor = OpenTable(*session, true);
    const TFlushes written = Counted([&] {
        for (int32_t id = 1; id <= 3; ++id) work_table::Append(*cursor, id);
        EXPECT_EQ(work_table::Increment(*cursor, 2), 1);
        EXPECT_TRUE(work_table::Delete(*cursor, 3));
    });
    EXPECT_EQ(written, TFlushes{}) << "an exclusive table writes what it holds at its close";
    const TFlushes closed = Counted([&] { cursor->CloseCursor(false); });
    const TFlushes expected = {
        {"R.jnl", "2 (0 full)"}, {"R.dat", "1 (0 full)"}, {"R.idx", "1 (0 full)"}, {"R.blb", "1 (0 full)"}};
    EXPECT_EQ(closed, expected);
    cursor.reset();
    session.reset();

    const table_check::TCheckResult check = Check();
    ASSERT_TRUE(check.Sound()) << check.Report();
    const std::vector<std::string> differences = Differences(check, {{1, 0}, {2, 1}});
    EXPECT_TRUE(differences.empty()) << differences.front();
}

}  // namespace
}  // namespace reliability_test
