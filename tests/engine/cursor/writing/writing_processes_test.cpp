// Record writing between processes (vorkel-probe writes, edits and reads
// the table): a pessimistic edit's lock against another process's post, the
// optimistic change test against another process's update, a reader that
// sees a writer's changes, and two processes appending at the same time.
#include <set>
#include <sstream>
#include <thread>

#include "tests/engine/cursor/writing/writing_test_support.h"

namespace writing_test {
namespace {

using probe_test::ProbeProcess;

class WritingProcessesTest : public WritingTest {
protected:
    void SetUp() override {
        WritingTest::SetUp();
        TVORKELCursor& cursor = Open("T");
        for (int32_t id = 1; id <= 3; ++id) Append(cursor, {id, id * 10, "R" + std::to_string(id), 0});
        Free(cursor);
    }
};

TEST_F(WritingProcessesTest, PessimisticEditLockRefusesOtherPostsAndOptimisticPostsSeeOtherUpdates) {
    TVORKELCursor& cursor = Open("T");
    std::vector<uint8_t> buffer = GoTo(cursor, 2);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    // Another process's post of that record fails after its retries; a
    // second cursor of this process at once.
    const std::string refused = ProbeOutput({"update", "2", "Name=Other"});
    EXPECT_EQ(refused.substr(0, 10), "ERROR 1025");
    EXPECT_NE(refused.find("Cannot lock record in the table 'T'"), std::string::npos);
    TVORKELCursor& second = Open("T");
    std::vector<uint8_t> other = GoTo(second, 2);
    EXPECT_EQ(ErrorCodeOf([&] { second.GetCurrentRecord(other.data(), true); }), 10258);
    Put(cursor, buffer, {2, 20, "Mine", 0});
    cursor.ModifyRecord(buffer.data(), true, true, false);
    EXPECT_FALSE(cursor.RecordIsLocked());
    EXPECT_EQ(ProbeOutput({"update", "2", "Amount=2.5"}), "OK\n");

    // Optimistic: the other process's update between edit start and post.
    S().Session().SetLockProtocol(lpOptimistic);
    buffer = GoTo(cursor, 3);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_EQ(ProbeOutput({"update", "3", "Name=Theirs"}), "OK\n");
    Put(cursor, buffer, {3, 30, "Mine", 0});
    EXPECT_EQ(ErrorCodeOf([&] { cursor.ModifyRecord(buffer.data(), true, true, false); }), 8708);
    EXPECT_TRUE(WriteLockFree());
    S().Session().SetLockProtocol(lpPessimistic);
    EXPECT_EQ(ProbeOutput({"rows", "--index", "ByK"}), "1|1|10|R1|0\n2|2|20|Mine|2.5\n3|3|30|Theirs|0\nCOUNT 3\n");
}

TEST_F(WritingProcessesTest, ReaderSeesAnotherProcesssAppendsUpdatesAndDeletes) {
    TVORKELCursor& reader = Open("T");
    EXPECT_EQ(IDs(reader, ByK), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(ProbeOutput({"insert", "ID=4;K=5;Name=Four;Amount=1"}), "OK 4\n");
    EXPECT_EQ(ProbeOutput({"update", "2", "K=50"}), "OK\n");
    EXPECT_EQ(ProbeOutput({"delete", "1"}), "OK\n");
    reader.Refresh();
    EXPECT_EQ(IDs(reader, ByK), (std::vector<int32_t>{4, 3, 2}));
    EXPECT_EQ(reader.GetCursorRecordCount(), 3);
    // And the other way round.
    Append(reader, {9, 9, "Nine", 0});
    EXPECT_EQ(ProbeOutput({"rows", "--index", "ByK"}), "4|4|5|Four|1\n9|5|9|Nine|0\n3|3|30|R3|0\n2|2|50|R2|0\nCOUNT 4\n");
    // Errors of the probe's posts.
    EXPECT_EQ(ProbeOutput({"insert", "ID=9;K=1"}),
              "ERROR 9729 VORKEL Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'T'\n");
    EXPECT_EQ(ProbeOutput({"delete", "77"}).substr(0, 10), "ERROR 8710");
}

TEST_F(WritingProcessesTest, TwoProcessesAppendingAtOnceLoseNothing) {
    constexpr int kPerProcess = 6;
    auto appender = [&](int First) {
        for (int i = 0; i < kPerProcess; ++i) {
            const int id = First + i;
            const std::string out = ProbeOutput({"insert", "ID=" + std::to_string(id) + ";K=" + std::to_string(id) +
                                                               ";Name=P"});
            EXPECT_EQ(out.substr(0, 3), "OK ") << out;
        }
    };
    std::thread first(appender, 100);
    std::thread second(appender, 200);
    TVORKELCursor& cursor = Open("T");
    // A failed append is reported once the other writers are done.
    std::string failure;
    try {
        for (int i = 0; i < kPerProcess; ++i) Append(cursor, {300 + i, 300 + i, "Here", 0});
    } catch (const std::exception& e) {
        failure = e.what();
    }
    first.join();
    second.join();
    ASSERT_EQ(failure, "");
    cursor.Refresh();
    EXPECT_EQ(cursor.GetTotalRecordCount(), 3 + 3 * kPerProcess);
    std::set<int32_t> numbers;
    std::set<int32_t> recordIDs;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    cursor.SetIndexPos(PhysicalOrder);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        numbers.insert(cursor.GetPhysicalRecordNumber());
        recordIDs.insert(TVORKELCursor::GetRecordID(buffer.data()));
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(3 + 3 * kPerProcess));
    EXPECT_EQ(recordIDs.size(), numbers.size());
    EXPECT_EQ(IDs(cursor, 0).size(), numbers.size());
    EXPECT_EQ(IndexRecords(cursor, ByK).size(), numbers.size());
}

}  // namespace
}  // namespace writing_test
