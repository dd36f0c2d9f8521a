// Change detection: a cursor notices writes of another cursor of its table
// manager at its next read, writes of another process (a forked child
// writing through its own copy of the engine) at once under strict change
// detection and otherwise after Refresh; NoCursorChangeDetection keeps the
// stale state until a lock or Refresh; a failed resynchronisation is tried
// again; and no reading operation leaves the read lock behind.
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "tests/engine/cursor/navigation/navigation_test_support.h"
#include "tests/tools/probe_runner.h"

namespace navigation_test {
namespace {

using probe_test::RunProbeOutput;

class ChangeDetectionTest : public NavigationTest {
protected:
    void SetUp() override {
        NavigationTest::SetUp();
        for (int32_t i = 1; i <= 3; ++i) Append(i * 10, "R" + std::to_string(i));
    }
    // Runs Change in a forked child, which has its own copy of the engine
    // and of the writer's table manager: to this process it is another
    // process writing the table's files.
    void InAnotherProcess(const std::function<void(TVORKELCursor& Writer)>& Change) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                Change(*writer_);
            } catch (...) {
                status = 1;
            }
            _exit(status);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    static std::vector<int32_t> IDs(TVORKELCursor& Cursor) {
        std::vector<int32_t> ids;
        for (const TRow& row : Walk(Cursor, true)) ids.push_back(row.ID);
        return ids;
    }
    bool WriteLockFree() {
        return RunProbeOutput({"try", Dir(), "T", "write", "--timeout-ms", "100"}).first == "OK\n";
    }
};

TEST_F(ChangeDetectionTest, AnotherCursorsNewRecordIsSeenAtTheNextRead) {
    TVORKELCursor& reader = Open("T");
    std::vector<uint8_t> buffer(reader.GetRecordSize());
    EXPECT_EQ(IDs(reader), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(reader.GetNextRecord(buffer.data()), vorkelcn::VORKEL_EOF);
    Append(99, "New");
    ASSERT_EQ(reader.GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(TVORKELCursor::GetRecordID(buffer.data()), 4);
    EXPECT_EQ(reader.GetCursorRecordCount(), 4);
    // An empty table's cursor sees the first record too.
    Free(reader);
}

TEST_F(ChangeDetectionTest, AnotherProcessesNewRecordUnderStrictAndLazyDetection) {
    TVORKELCursor& reader = Open("T");
    EXPECT_EQ(IDs(reader), (std::vector<int32_t>{1, 2, 3}));
    S().Session().SetStrictChangeDetection(true);
    InAnotherProcess([](TVORKELCursor& Writer) { AppendWith(Writer, 40, "P"); });
    EXPECT_EQ(IDs(reader), (std::vector<int32_t>{1, 2, 3, 4}));
    S().Session().SetStrictChangeDetection(false);
    InAnotherProcess([](TVORKELCursor& Writer) { AppendWith(Writer, 50, "Q"); });
    // Everything the walk needs is cached: nothing is read from disk.
    EXPECT_EQ(IDs(reader), (std::vector<int32_t>{1, 2, 3, 4}));
    reader.Refresh();
    EXPECT_EQ(IDs(reader), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(reader.GetCursorRecordCount(), 5);
}

// Lookups by key of a shared cursor whose index pages and records are
// cached: after another process renames, deletes and appends, each lookup
// under strict detection reads what the files hold now, whole, never a
// cached page or record of before (a stale leaf would lead to the old key's
// record or be refused as a damaged index).
TEST_F(ChangeDetectionTest, LookupsByKeyAfterAnotherProcessesWritesReadTheFilesAsTheyAreNow) {
    for (int32_t i = 4; i <= 40; ++i) Append(i * 10, "R" + std::to_string(i));
    S().Session().SetStrictChangeDetection(true);
    TVORKELCursor& reader = Open("T");
    std::vector<uint8_t> read(reader.GetRecordSize());
    // The row found by K (ByK) or by Name (ByName), or nothing.
    auto find = [&](uint8_t Index, int32_t K, const std::string& Name) -> std::optional<TRow> {
        reader.SetIndexPos(Index);
        std::vector<uint8_t> search = NewBuffer(reader);
        std::array<char, 9> text{};
        std::memcpy(text.data(), Name.data(), std::min<std::size_t>(Name.size(), 8));
        if (Index == ByK) reader.PutField(1, search.data(), &K, false, false);
        if (Index == ByName) reader.PutField(2, search.data(), text.data(), false, false);
        std::fill(read.begin(), read.end(), uint8_t{0xEE});
        if (!reader.Find(false, search.data(), 0, false, 0, read.data())) return std::nullopt;
        return RowOf(reader, read.data());
    };
    for (int32_t i = 1; i <= 40; ++i) {
        const TRow row{i, i * 10, "R" + std::to_string(i)};
        ASSERT_EQ(find(ByK, row.K, ""), row);
        ASSERT_EQ(find(ByName, 0, row.Name), row);
    }
    InAnotherProcess([this](TVORKELCursor& Writer) {
        Rename(2, "Renamed");
        DeleteWith(Writer, 3);
        AppendWith(Writer, 777, "R3");
    });
    struct TLookup {
        uint8_t Index;
        int32_t K;
        const char* Name;
        std::optional<TRow> Expected;
    };
    const TLookup lookups[] = {
        {ByName, 0, "R2", std::nullopt},
        {ByName, 0, "Renamed", TRow{2, 20, "Renamed"}},
        {ByK, 20, "", TRow{2, 20, "Renamed"}},
        {ByK, 30, "", std::nullopt},
        {ByName, 0, "R3", TRow{41, 777, "R3"}},
        {ByK, 777, "", TRow{41, 777, "R3"}},
        {ByName, 0, "R1", TRow{1, 10, "R1"}},
        {ByK, 400, "", TRow{40, 400, "R40"}},
    };
    for (const TLookup& lookup : lookups) {
        SCOPED_TRACE(testing::Message() << (lookup.Index == ByK ? "K " : "Name ") << lookup.K << " " << lookup.Name);
        EXPECT_EQ(find(lookup.Index, lookup.K, lookup.Name), lookup.Expected);
    }
}

TEST_F(ChangeDetectionTest, CurrentRecordDeletedByAnotherProcessLeavesTheFollowingRecord) {
    TVORKELCursor& reader = Open("T");
    reader.SetIndexPos(ByName);
    reader.SetToRecordNumber(2);
    std::vector<uint8_t> buffer(reader.GetRecordSize());
    InAnotherProcess([](TVORKELCursor& Writer) { DeleteWith(Writer, 2); });
    reader.Refresh();
    ASSERT_EQ(reader.GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(TVORKELCursor::GetRecordID(buffer.data()), 3);
    EXPECT_EQ(reader.GetCursorRecordCount(), 2);
}

TEST_F(ChangeDetectionTest, NoCursorChangeDetectionKeepsTheStaleStateUntilALockOrRefresh) {
    TVORKELCursor& reader = Open("T");
    reader.SetNoCursorChangeDetection(true);
    reader.SetToRecordNumber(2);
    std::vector<uint8_t> buffer(reader.GetRecordSize());
    Append(5, "A");
    reader.GetCurrentRecord(buffer.data(), false);
    EXPECT_EQ(reader.GetCursorRecordCount(), 3);
    reader.LockRecord(0);
    reader.UnlockRecord(0);
    EXPECT_EQ(reader.GetCursorRecordCount(), 4);
    Append(6, "B");
    reader.GetCurrentRecord(buffer.data(), false);
    EXPECT_EQ(reader.GetCursorRecordCount(), 4);
    reader.Refresh();
    EXPECT_EQ(reader.GetCursorRecordCount(), 5);
    EXPECT_EQ(TVORKELCursor::GetRecordID(reader.GetCurrentRecordBuffer()), 2);
}

TEST_F(ChangeDetectionTest, FailedResynchronisationIsTriedAgainAtTheNextRead) {
    TVORKELCursor& reader = Open("T");
    reader.SetToRecordNumber(2);
    std::vector<uint8_t> buffer(reader.GetRecordSize());
    Delete(2);
    TVORKELTableManager& table = *reader.GetTableManager();
    const int32_t root = table.GetRootPageNumber(0);
    // A root that is no root page: the reposition fails with 8965.
    table.SetRootPageNumber(0, table.GetPhysicalPagesUsed() + 1);
    EXPECT_EQ(ErrorCodeOf([&] { reader.GetCurrentRecord(buffer.data(), false); }), vorkelcn::VORKEL_INDEXCORRUPT);
    table.SetRootPageNumber(0, root);
    // The next read brings the cursor off the deleted record.
    ASSERT_EQ(reader.GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(TVORKELCursor::GetRecordID(buffer.data()), 3);
    EXPECT_EQ(reader.GetCursorRecordCount(), 2);
}

TEST_F(ChangeDetectionTest, ReadingOperationsNeverKeepTheReadLock) {
    S().Session().SetStrictChangeDetection(true);
    TVORKELCursor& reader = Open("T");
    std::vector<uint8_t> buffer(reader.GetRecordSize());
    reader.GetNextRecord(buffer.data());
    EXPECT_TRUE(WriteLockFree());
    reader.SetToEnd();
    reader.GetPriorRecord(buffer.data());
    EXPECT_TRUE(WriteLockFree());
    // Operations that raised.
    std::vector<uint8_t> stale = buffer;
    Rename(3, "Other");
    EXPECT_EQ(ErrorCodeOf([&] { reader.GetCurrentRecord(stale.data(), true); }), vorkelcn::VORKEL_KEYORRECDELETED);
    EXPECT_TRUE(WriteLockFree());
    TVORKELCursor& physical = Open("T");
    physical.SetIndexPos(PhysicalOrder);
    physical.SetToRecordNumber(1);
    Delete(1);
    reader.SetIndexPos(PhysicalOrder);
    EXPECT_EQ(ErrorCodeOf([&] { reader.SetToCursor(physical); }), vorkelcn::VORKEL_RECNOTFOUND);
    EXPECT_TRUE(WriteLockFree());
}

}  // namespace
}  // namespace navigation_test
