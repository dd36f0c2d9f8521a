// A table whose index file was deleted reopens with its record-ID index
// rebuilt from the data file: every live record in record-ID order and the
// right record count; freed slots are left out.
#include <filesystem>

#include "tests/engine/cursor/btree/btree_test_support.h"

namespace btree_test {
namespace {

class AutoPrimaryTest : public BTreeTest {};

TEST_F(AutoPrimaryTest, MissingIndexFileIsRebuiltAtOpen) {
    std::vector<TVORKELFieldDefinition> fields{Field("K", vorkelcn::dtInteger)};
    CreateTable("Rebuild", fields, {}, {});
    {
        TVORKELCursor& c = Open("Rebuild");
        // Record IDs out of slot order, and one slot freed.
        const std::vector<int32_t> ids{40, 10, 30, 20, 50, 60};
        for (int32_t id : ids) {
            std::vector<uint8_t> buffer = NewBuffer(c);
            TVORKELCursor::PutRecordID(id, buffer.data());
            WriteRecord(c, buffer);
        }
        TVORKELRecord* record = nullptr;
        ASSERT_TRUE(c.GetRecord(5, false, true, record, 0));
        c.FreeRecordSlot(record);
        c.PutRecord(record);
        c.GetTableManager()->FlushBuffers(true, true, true, false, false);
        Free(c);
    }
    ASSERT_TRUE(std::filesystem::remove(Path("Rebuild.idx")));

    TVORKELCursor& c = Open("Rebuild");
    EXPECT_EQ(c.GetRecordCount(), 5);
    c.SelectIndexPosition(0);
    TTreeSeen seen = Walk(c);
    ExpectSoundTree(c, seen, true);
    EXPECT_EQ(seen.LeafRecords, (std::vector<int32_t>{2, 4, 3, 1, 6}));
    ASSERT_EQ(seen.LeafKeys.size(), 5u);
    for (const Key& key : seen.LeafKeys) ASSERT_EQ(key.size(), 5u);

    // The rebuilt index and count were written: a second open reads them.
    Free(c);
    TVORKELCursor& again = Open("Rebuild");
    EXPECT_EQ(again.GetRecordCount(), 5);
    again.SelectIndexPosition(0);
    EXPECT_EQ(Walk(again).LeafRecords, (std::vector<int32_t>{2, 4, 3, 1, 6}));
}

}  // namespace
}  // namespace btree_test
