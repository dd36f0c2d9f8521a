// The tree's own shapes at a 1,024-byte page size with 112-byte keys, where
// a leaf and an internal page both hold eight keys: the first root leaf, the
// split of a full root leaf, the first key carried up the leftmost path,
// merging, borrowing from either side and the root collapsing onto its
// child; and the errors of a damaged or misused index.
#include "tests/engine/cursor/btree/btree_test_support.h"

namespace btree_test {
namespace {

class TreeShapeTest : public BTreeTest {
protected:
    void SetUp() override {
        BTreeTest::SetUp();
        std::vector<TVORKELFieldDefinition> fields{Field("S", vorkelcn::dtString, vorkelcn::stChar, 110)};
        table_test::LayOut(fields);
        CreateTable("Shapes", fields, {IndexOn("ByText", fields, {1}, true)}, {});
        cursor_ = &Open("Shapes", true);
        WriteBlankRecords(*cursor_, 50);
        cursor_->SelectIndexPosition(1);
        buffer_ = NewBuffer(*cursor_);
    }

    Key MakeKey(int32_t V) {
        char text[16];
        std::snprintf(text, sizeof text, "%05d", V);
        cursor_->PutField(1, buffer_.data(), text, false, false);
        Key key(cursor_->GetKeySize());
        cursor_->GetKeyValues(buffer_.data(), key.data());
        return key;
    }
    void InsertRange(int32_t From, int32_t To) {
        for (int32_t v = From; v <= To; ++v) cursor_->InsertKey(MakeKey(v).data(), 1 + v % 50);
    }
    void DeleteRange(int32_t From, int32_t To) {
        for (int32_t v = From; v <= To; ++v) cursor_->DeleteKey(MakeKey(v).data());
    }
    int32_t Root() { return cursor_->GetTableManager()->GetRootPageNumber(1); }
    // The key counts of the pages of one level.
    static std::vector<std::size_t> Counts(const TTreeSeen& Seen, std::size_t Level) {
        std::vector<std::size_t> counts;
        for (const TPageSeen& page : Seen.Levels.at(Level)) counts.push_back(page.Keys.size());
        return counts;
    }
    TTreeSeen WalkSound() {
        TTreeSeen seen = Walk(*cursor_);
        ExpectSoundTree(*cursor_, seen, true);
        return seen;
    }

    TVORKELCursor* cursor_ = nullptr;
    std::vector<uint8_t> buffer_;
};

TEST_F(TreeShapeTest, FirstKeyMakesARootLeafAndTheLastKeyFreesIt) {
    EXPECT_EQ(Root(), 0);
    cursor_->InsertKey(MakeKey(7).data(), 3);
    const int32_t root = Root();
    ASSERT_NE(root, 0);
    TPageSeen page = ReadPage(*cursor_, root);
    EXPECT_EQ(page.Type, vorkelcn::ptRootLeaf);
    EXPECT_EQ(page.Numbers, std::vector<int32_t>{3});
    TVORKELPage* probe = nullptr;
    ASSERT_TRUE(cursor_->GetIndexPage(root, probe));
    EXPECT_EQ(probe->MaximumKeys(), 8);
    cursor_->PutPage(probe);

    cursor_->DeleteKey(MakeKey(7).data());
    EXPECT_EQ(Root(), 0);
    // The freed page heads the free-page chain and is taken again.
    EXPECT_EQ(cursor_->GetTableManager()->GetNextFreePageNumber(), root);
    cursor_->InsertKey(MakeKey(8).data(), 3);
    EXPECT_EQ(Root(), root);
}

TEST_F(TreeShapeTest, FullRootLeafSplitsFiveAndFourUnderANewRoot) {
    InsertRange(1, 8);
    EXPECT_EQ(ReadPage(*cursor_, Root()).Type, vorkelcn::ptRootLeaf);
    InsertRange(9, 9);
    TTreeSeen seen = WalkSound();
    ASSERT_EQ(seen.Levels.size(), 2u);
    const TPageSeen& root = seen.Levels[0][0];
    EXPECT_EQ(root.Type, vorkelcn::ptRoot);
    EXPECT_EQ(root.Counts, (std::vector<int32_t>{5, 4}));
    EXPECT_EQ(Counts(seen, 1), (std::vector<std::size_t>{5, 4}));
    EXPECT_EQ(seen.Levels[1][0].Type, vorkelcn::ptLeaf);
    EXPECT_EQ(seen.Levels[1][1].Type, vorkelcn::ptLeaf);
}

TEST_F(TreeShapeTest, SmallestKeyRewritesTheFirstKeyOfTheLeftmostPath) {
    InsertRange(10, 60);
    TTreeSeen before = WalkSound();
    ASSERT_EQ(before.Levels.size(), 3u);
    cursor_->InsertKey(MakeKey(1).data(), 1);
    TTreeSeen after = WalkSound();
    for (const auto& level : after.Levels) EXPECT_EQ(level.front().Keys.front(), MakeKey(1));
}

// 44 ascending keys: nine leaves of five (the last of four) under two
// internal pages of five and four leaves.
TEST_F(TreeShapeTest, InternalPagesBorrowFromTheLeftThenMergeAndTheRootCollapses) {
    InsertRange(1, 44);
    TTreeSeen seen = WalkSound();
    ASSERT_EQ(seen.Levels.size(), 3u);
    ASSERT_EQ(Counts(seen, 1), (std::vector<std::size_t>{5, 4}));

    // Emptying a leaf of the right page leaves it three slots: the left page
    // gives one and keeps the larger half.
    DeleteRange(31, 35);
    seen = WalkSound();
    EXPECT_EQ(Counts(seen, 1), (std::vector<std::size_t>{4, 4}));
    EXPECT_EQ(seen.Levels[0][0].Counts, (std::vector<int32_t>{20, 19}));

    // Again: the two fit in one page, which the root then collapses onto.
    DeleteRange(36, 40);
    seen = WalkSound();
    ASSERT_EQ(seen.Levels.size(), 2u);
    EXPECT_EQ(seen.Levels[0][0].Type, vorkelcn::ptRoot);
    EXPECT_EQ(seen.Levels[0][0].Keys.size(), 7u);
}

TEST_F(TreeShapeTest, LeftmostInternalPageMergesIntoTheRight) {
    InsertRange(1, 44);
    // Two leaves of the left page emptied: it drops below half and, with
    // the right page's four slots, merges into it.
    DeleteRange(6, 15);
    TTreeSeen seen = WalkSound();
    ASSERT_EQ(seen.Levels.size(), 2u);
    EXPECT_EQ(seen.Levels[0][0].Keys.size(), 7u);
}

TEST_F(TreeShapeTest, LeftmostInternalPageBorrowsFromAFullerRight) {
    InsertRange(1, 49);
    TTreeSeen seen = WalkSound();
    ASSERT_EQ(Counts(seen, 1), (std::vector<std::size_t>{5, 5}));
    DeleteRange(6, 15);
    seen = WalkSound();
    // This page keeps the smaller half of the eight slots.
    EXPECT_EQ(Counts(seen, 1), (std::vector<std::size_t>{4, 4}));
    EXPECT_EQ(seen.Levels[0][0].Counts, (std::vector<int32_t>{20, 19}));
}

TEST_F(TreeShapeTest, ErrorsOfAMisusedOrDamagedIndex) {
    // A duplicate in a unique index names the index, or "Primary".
    InsertRange(1, 3);
    try {
        cursor_->RaiseKeyViolation();
        FAIL();
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, vorkelcn::VORKEL_KEYVIOL);
        EXPECT_NE(std::string(e.what()).find("ByText"), std::string::npos) << e.what();
    }
    cursor_->SelectIndexPosition(0);
    try {
        cursor_->RaiseKeyViolation();
        FAIL();
    } catch (const EVORKELEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("Primary"), std::string::npos) << e.what();
    }
    cursor_->SelectIndexPosition(1);
    EXPECT_TRUE(cursor_->IsIndexUnique(0));
    EXPECT_TRUE(cursor_->IsIndexUnique(1));

    // Deleting a key that is not there.
    EXPECT_EQ(ErrorCodeOf([&] { cursor_->DeleteKey(MakeKey(99).data()); }), vorkelcn::VORKEL_INDEXCORRUPT);

    // A root of the wrong type, and a root without keys.
    InsertRange(4, 9);
    const int32_t root = Root();
    const TPageSeen rootPage = ReadPage(*cursor_, root);
    const int32_t leaf = rootPage.Numbers[0];
    cursor_->GetTableManager()->SetRootPageNumber(1, leaf);
    EXPECT_EQ(ErrorCodeOf([&] { cursor_->FindKey(MakeKey(2).data(), false, false); }), vorkelcn::VORKEL_INDEXCORRUPT);
    cursor_->GetTableManager()->SetRootPageNumber(1, root);
    TVORKELPage* page = nullptr;
    ASSERT_TRUE(cursor_->GetIndexPage(leaf, page));
    const uint16_t keys = page->NumberOfKeys();
    page->SetNumberOfKeys(0);
    page->SetPageType(vorkelcn::ptRootLeaf);
    cursor_->PutPage(page);
    cursor_->GetTableManager()->SetRootPageNumber(1, leaf);
    EXPECT_EQ(ErrorCodeOf([&] { cursor_->KeyExists(MakeKey(2).data()); }), vorkelcn::VORKEL_INDEXCORRUPT);
    // An empty page met on the way down.
    cursor_->GetTableManager()->SetRootPageNumber(1, root);
    ASSERT_TRUE(cursor_->GetIndexPage(leaf, page));
    page->SetPageType(vorkelcn::ptLeaf);
    cursor_->PutPage(page);
    cursor_->GetTableManager()->SetRecordCount(9);
    EXPECT_EQ(ErrorCodeOf([&] { cursor_->FindKey(MakeKey(2).data(), true, false); }), vorkelcn::VORKEL_INDEXCORRUPT);
    EXPECT_FALSE(cursor_->VerifyIndexPage(root, nullptr, 9));
    static_cast<void>(keys);
}

// A key to delete that is not in the index is found missing on the one walk
// down that the deletion makes, before it lowers any key statistic: before
// the first key, between two keys and after the last, every page (keys,
// child numbers, statistics, links) is left as it was.
TEST_F(TreeShapeTest, DeletingAKeyThatIsNotThereChangesNoPage) {
    for (int32_t v = 2; v <= 160; v += 2) cursor_->InsertKey(MakeKey(v).data(), 1 + v % 50);
    const TTreeSeen before = WalkSound();
    ASSERT_GE(before.Levels.size(), 3u);
    for (const int32_t missing : {1, 81, 161}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(ErrorCodeOf([&] { cursor_->DeleteKey(MakeKey(missing).data()); }), vorkelcn::VORKEL_INDEXCORRUPT);
        const TTreeSeen after = WalkSound();
        ASSERT_EQ(after.Levels.size(), before.Levels.size());
        for (std::size_t level = 0; level < before.Levels.size(); ++level) {
            ASSERT_EQ(after.Levels[level].size(), before.Levels[level].size()) << level;
            for (std::size_t i = 0; i < before.Levels[level].size(); ++i) {
                const TPageSeen& was = before.Levels[level][i];
                const TPageSeen& is = after.Levels[level][i];
                EXPECT_EQ(is.Number, was.Number);
                EXPECT_EQ(is.Type, was.Type);
                EXPECT_EQ(is.Left, was.Left);
                EXPECT_EQ(is.Right, was.Right);
                EXPECT_EQ(is.Keys, was.Keys);
                EXPECT_EQ(is.Numbers, was.Numbers);
                EXPECT_EQ(is.Counts, was.Counts) << "level " << level << " page " << was.Number;
            }
        }
    }
    // The index still deletes what it holds.
    for (int32_t v = 2; v <= 160; v += 2) cursor_->DeleteKey(MakeKey(v).data());
    EXPECT_EQ(Root(), 0);
}

TEST_F(TreeShapeTest, PathDeeperThanSixtyFourLevelsIsCorrupt) {
    InsertRange(1, 9);
    // A root whose first child is itself: the walk never reaches a leaf.
    const int32_t root = Root();
    TVORKELPage* page = nullptr;
    ASSERT_TRUE(cursor_->GetIndexPage(root, page));
    page->SetRecordNumber(1, root);
    cursor_->PutPage(page);
    cursor_->GetTableManager()->SetRecordCount(9);
    EXPECT_EQ(ErrorCodeOf([&] { cursor_->FindKey(MakeKey(1).data(), false, false); }), vorkelcn::VORKEL_INDEXCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { cursor_->InsertKey(MakeKey(0).data(), 1); }), vorkelcn::VORKEL_INDEXCORRUPT);
    EXPECT_FALSE(cursor_->VerifyKeyForRecord(MakeKey(1).data(), 2));
}

}  // namespace
}  // namespace btree_test
