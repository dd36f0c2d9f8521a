// Removing indexes: by name (blanks and letter case ignored), a
// user-defined primary index replaced by the record-ID index over every
// live record, all indexes at once, and an index file rebuilt at open.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/engine/cursor/indexes/indexes_test_support.h"

namespace {

using namespace indexes_test;

class IndexDeleteTest : public IndexesTest {};

TEST_F(IndexDeleteTest, DeletingAUserPrimaryIndexBringsBackTheRecordIDIndex) {
    TVORKELCursor& cursor = Table({{3, "c"}, {1, "a"}, {2, "b"}, {4, "d"}});
    TVORKELIndexDefinition primary = IndexOn("", {FieldID}, true);
    cursor.AddPrimaryIndex(primary, false, true, true);
    TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, false);
    cursor.AddSecondaryIndex(byName, false, true, true);
    EXPECT_EQ(Rows(cursor, 0), (std::vector<std::string>{"1:a", "2:b", "3:c", "4:d"}));
    // A deleted record must not come back into the rebuilt index.
    cursor.SetIndexPos(0);
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    cursor.DeleteRecord(buffer.data(), true);
    const int32_t pagesBefore = cursor.GetPhysicalPagesUsed();

    cursor.DeleteIndex("");
    EXPECT_TRUE(cursor.GetAutoPrimaryIndex());
    EXPECT_EQ(cursor.GetIndexDefinition(0)->KeySize, 5);
    EXPECT_TRUE(cursor.GetIndexDefinition(0)->KeyUnique);
    EXPECT_EQ(Rows(cursor, 0), (std::vector<std::string>{"3:c", "2:b", "4:d"}));
    EXPECT_EQ(cursor.GetTotalRecordCount(), 3);
    // The record-ID index took the freed pages of the old primary index.
    EXPECT_EQ(cursor.GetPhysicalPagesUsed(), pagesBefore);

    cursor.DeleteIndex("  BYNAME ");
    EXPECT_EQ(cursor.GetIndexCount(), 0);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteIndex("ByName"); }), vorkelcn::VORKEL_INVALIDINDEXNAME);
    Free(cursor);
    EXPECT_EQ(Rows(Open("T"), 0), (std::vector<std::string>{"3:c", "2:b", "4:d"}));
}

TEST_F(IndexDeleteTest, DeleteAllIndexesAndTheFreedPagesAreReused) {
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 200; ++i) rows.push_back({i, "name " + std::to_string(i)});
    TVORKELCursor& cursor = Table(rows, false, 1024);
    TVORKELIndexDefinition primary = IndexOn("", {FieldID}, true);
    cursor.AddPrimaryIndex(primary, false, true, true);
    TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, true);
    cursor.AddSecondaryIndex(byName, false, true, true);
    TVORKELIndexDefinition byBoth = IndexOn("ByBoth", {FieldName, FieldID}, false);
    cursor.AddSecondaryIndex(byBoth, false, true, true);
    const int32_t pages = cursor.GetPhysicalPagesUsed();

    cursor.DeleteAllIndexes();
    EXPECT_EQ(cursor.GetIndexCount(), 0);
    EXPECT_TRUE(cursor.GetAutoPrimaryIndex());
    EXPECT_EQ(Rows(cursor, 0).size(), 200u);
    // The same indexes again fit into the freed pages.
    cursor.AddSecondaryIndex(byName, false, true, true);
    cursor.AddSecondaryIndex(byBoth, false, true, true);
    EXPECT_LE(cursor.GetPhysicalPagesUsed(), pages);
    EXPECT_EQ(Rows(cursor, 2).size(), 200u);
}

TEST_F(IndexDeleteTest, AMissingIndexFileIsRebuiltAtOpen) {
    TVORKELCursor& cursor = Table({{1, "a"}, {2, "b"}, {3, "c"}});
    Free(cursor);
    std::filesystem::remove(Path("T.idx"));
    TVORKELCursor& reopened = Open("T");
    EXPECT_EQ(reopened.GetTotalRecordCount(), 3);
    EXPECT_EQ(Rows(reopened, 0), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
}

}  // namespace
