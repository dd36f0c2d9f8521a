// Positioning on the B-tree: exact and soft seeks at both ends and in an
// empty index, the bounds kept across a seek, ordinals, steps, the range and
// filter modes (their state set directly), the exact search without the
// record-ID suffix, the scan into a bitmap, and a descent that finds the
// table changed by another session and starts over.
#include "tests/engine/cursor/btree/btree_test_support.h"

namespace btree_test {
namespace {

class TreeSearchTest : public BTreeTest {
protected:
    void SetUp() override {
        BTreeTest::SetUp();
        fields_ = {Field("K", vorkelcn::dtInteger)};
        table_test::LayOut(fields_);
        CreateTable("Search", fields_, {IndexOn("ByK", fields_, {1}, true), IndexOn("ByKDup", fields_, {1}, false)},
                    {});
    }
    void Fill(TVORKELCursor& Cursor) {
        // Keys 10, 20, ... 1000 for records 1 to 100, each record holding
        // the value of its key.
        for (int32_t r = 1; r <= 100; ++r) {
            std::vector<uint8_t> buffer = NewBuffer(Cursor);
            const int32_t value = 10 * r;
            Cursor.PutField(1, buffer.data(), &value, false, false);
            TVORKELCursor::PutRecordID(r, buffer.data());
            WriteRecord(Cursor, buffer);
        }
        Cursor.SelectIndexPosition(1);
        for (int32_t r = 1; r <= 100; ++r) Cursor.InsertKey(MakeKey(Cursor, 10 * r).data(), r);
    }
    static Key MakeKey(TVORKELCursor& Cursor, int32_t V, int32_t Id = 1) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        Cursor.PutField(1, buffer.data(), &V, false, false);
        TVORKELCursor::PutRecordID(Id, buffer.data());
        Key key(Cursor.GetKeySize());
        Cursor.GetKeyValues(buffer.data(), key.data());
        return key;
    }

    std::vector<TVORKELFieldDefinition> fields_;
};

TEST_F(TreeSearchTest, SeeksExactSoftAtBothEndsAndInAnEmptyIndex) {
    TVORKELCursor& c = Open("Search", true);
    c.SelectIndexPosition(1);
    EXPECT_FALSE(c.FindKey(MakeKey(c, 10).data(), true, false));
    EXPECT_TRUE(c.GetIsBOF());
    EXPECT_TRUE(c.GetIsEOF());
    EXPECT_FALSE(c.PositionOnFirstKey());

    Fill(c);
    struct TCase {
        int32_t Value;
        bool Soft;
        bool Found;
        int32_t Lands;
        bool AtEnd;
    };
    for (const TCase& t : {TCase{30, false, true, 30, false}, TCase{35, true, false, 40, false},
                           TCase{5, true, false, 10, false}, TCase{10, false, true, 10, false},
                           TCase{1000, false, true, 1000, false}, TCase{2000, true, false, 1000, true},
                           TCase{-7, true, false, 10, false}}) {
        SCOPED_TRACE(t.Value);
        EXPECT_EQ(c.FindKey(MakeKey(c, t.Value).data(), t.Soft, false), t.Found);
        EXPECT_EQ(CurrentKey(c), MakeKey(c, t.Lands));
        EXPECT_EQ(c.GetSequenceNumber(), t.Lands / 10);
        EXPECT_EQ(c.GetCurRecordNumber(), t.Lands / 10);
        EXPECT_FALSE(c.GetIsBOF());
        EXPECT_EQ(c.GetIsEOF(), t.AtEnd);
    }
    EXPECT_FALSE(c.FindKey(MakeKey(c, 35).data(), false, false));
    EXPECT_TRUE(c.SearchKey(MakeKey(c, 500).data()));
    EXPECT_FALSE(c.KeyExists(MakeKey(c, 505).data()));
    EXPECT_TRUE(c.VerifyKeyForRecord(MakeKey(c, 500).data(), 50));
    EXPECT_FALSE(c.VerifyKeyForRecord(MakeKey(c, 500).data(), 51));
}

TEST_F(TreeSearchTest, KeepBoundsKeepsTheCracksAtTheEnds) {
    TVORKELCursor& c = Open("Search", true);
    Fill(c);
    TVORKELCursorTestAccess::SetBOF(c, true);
    c.FindKey(MakeKey(c, 10).data(), false, true);
    EXPECT_TRUE(c.GetIsBOF());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 10));
    c.FindKey(MakeKey(c, 20).data(), false, true);
    EXPECT_FALSE(c.GetIsBOF());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 20));

    TVORKELCursorTestAccess::SetEOF(c, true);
    c.FindKey(MakeKey(c, 1000).data(), false, true);
    EXPECT_TRUE(c.GetIsEOF());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 1000));
    TVORKELCursorTestAccess::SetEOF(c, true);
    c.FindKey(MakeKey(c, 990).data(), false, true);
    EXPECT_FALSE(c.GetIsEOF());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 990));
}

TEST_F(TreeSearchTest, OrdinalsAndStepsWalkEveryKey) {
    TVORKELCursor& c = Open("Search", true);
    Fill(c);
    ASSERT_TRUE(c.PositionOnFirstKey());
    for (int32_t n = 1; n <= 100; ++n) {
        ASSERT_EQ(CurrentKey(c), MakeKey(c, 10 * n));
        ASSERT_EQ(c.GetSequenceNumber(), n);
        ASSERT_EQ(c.StepNextKey(), n < 100);
    }
    ASSERT_TRUE(c.PositionOnLastKey());
    EXPECT_EQ(c.GetSequenceNumber(), 100);
    for (int32_t n = 100; n >= 1; --n) ASSERT_EQ(c.StepPriorKey(), n > 1);
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 10));

    c.SetToSequenceNumber(57);
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 570));
    c.SetToSequenceNumber(101);
    EXPECT_TRUE(c.GetIsEOF());
    c.SetToSequenceNumber(0);
    EXPECT_TRUE(c.GetIsBOF());

    // The bitmap scan and the run of consecutive record numbers.
    vorkellb::TVORKELSparseBitmap bitmap(false, false);
    bitmap.SetBitCount(200);
    ASSERT_TRUE(c.FindKey(MakeKey(c, 300).data(), false, false));
    TVORKELPage* page = nullptr;
    ASSERT_TRUE(c.GetIndexPage(c.GetCurrentPage()->Number(), page));
    int32_t slot = c.GetCurKeyCounter();
    bool changed = false;
    EXPECT_EQ(c.CountConsecutiveRecords(page, 5, slot, true), std::min(5, page->NumberOfKeys() - slot + 1));
    c.ScanKeysToBitmap(page, bitmap, changed, slot, MakeKey(c, 855).data());
    if (page != nullptr) c.PutPage(page);
    EXPECT_FALSE(changed);
    EXPECT_EQ(bitmap.TotalBitsSet(), 56);
    EXPECT_TRUE(bitmap.BitSet(30));
    EXPECT_TRUE(bitmap.BitSet(85));
    EXPECT_FALSE(bitmap.BitSet(86));
}

// A damaged key count can carry a key's position past what an int32_t
// holds: the position stays at the largest one, on the seek and on the steps
// from there, and the keys themselves are still found and walked.
TEST_F(TreeSearchTest, PositionsOverDamagedKeyCountsStayInRange) {
    TVORKELCursor& c = Open("Search", true);
    Fill(c);
    // Keys up to 4000, so that the index has several leaves under its root.
    for (int32_t r = 101; r <= 400; ++r) c.InsertKey(MakeKey(c, 10 * r).data(), r);
    TVORKELPage* root = nullptr;
    ASSERT_TRUE(c.GetIndexPage(c.GetTableManager()->GetRootPageNumber(1), root));
    ASSERT_EQ(root->PageType(), vorkelcn::ptRoot);
    ASSERT_GE(root->NumberOfKeys(), 2);
    root->SetLowerKeyCount(1, INT32_MAX);
    root->SetIsDirty(true);
    c.PutPage(root);

    ASSERT_TRUE(c.FindKey(MakeKey(c, 3990).data(), false, false));
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 3990));
    EXPECT_EQ(c.GetSequenceNumber(), INT32_MAX);
    ASSERT_TRUE(c.StepNextKey());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 4000));
    EXPECT_EQ(c.GetSequenceNumber(), INT32_MAX);
    EXPECT_FALSE(c.StepNextKey());
    ASSERT_TRUE(c.StepPriorKey());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 3990));
    EXPECT_EQ(c.GetSequenceNumber(), INT32_MAX - 1);
}

// A damaged key count at the bottom of the int32_t range does not carry the
// walk to an ordinal past what an int32_t holds: the walk stays at the
// largest ordinal and lands on the last key of the child that count reaches.
TEST_F(TreeSearchTest, OrdinalsOverDamagedKeyCountsStayInRange) {
    TVORKELCursor& c = Open("Search", true);
    Fill(c);
    for (int32_t r = 101; r <= 400; ++r) c.InsertKey(MakeKey(c, 10 * r).data(), r);
    TVORKELPage* root = nullptr;
    ASSERT_TRUE(c.GetIndexPage(c.GetTableManager()->GetRootPageNumber(1), root));
    ASSERT_EQ(root->PageType(), vorkelcn::ptRoot);
    ASSERT_GE(root->NumberOfKeys(), 3);
    // The two damaged counts cancel out, so that the last key's position
    // stays above ordinal 2 and the walk by ordinal is taken.
    root->SetLowerKeyCount(1, INT32_MIN);
    root->SetLowerKeyCount(2, INT32_MAX);
    root->SetIsDirty(true);
    const int32_t second = root->GetRecordNumber(2);
    c.PutPage(root);
    TVORKELPage* leaf = nullptr;
    ASSERT_TRUE(c.GetIndexPage(second, leaf));
    const Key last(leaf->GetKey(leaf->NumberOfKeys()), leaf->GetKey(leaf->NumberOfKeys()) + leaf->KeySize());
    c.PutPage(leaf);

    c.SetToSequenceNumber(2);
    EXPECT_FALSE(c.GetIsBOF());
    EXPECT_FALSE(c.GetIsEOF());
    EXPECT_EQ(CurrentKey(c), last);
}

// Damaged record numbers at either end of the int32_t range end a run of
// consecutive records: the run is counted without overflowing.
TEST_F(TreeSearchTest, RunsOfRecordsEndAtDamagedRecordNumbers) {
    TVORKELCursor& c = Open("Search", true);
    Fill(c);
    ASSERT_TRUE(c.FindKey(MakeKey(c, 300).data(), false, false));
    TVORKELPage* leaf = nullptr;
    ASSERT_TRUE(c.GetIndexPage(c.GetCurrentPage()->Number(), leaf));
    const int32_t slot = c.GetCurKeyCounter();
    ASSERT_GT(slot, 1);
    ASSERT_LT(slot, leaf->NumberOfKeys());
    EXPECT_EQ(c.CountConsecutiveRecords(leaf, 5, slot, true), 5);
    leaf->SetRecordNumber(slot, INT32_MAX);
    EXPECT_EQ(c.CountConsecutiveRecords(leaf, 5, slot, true), 1);
    EXPECT_EQ(c.CountConsecutiveRecords(leaf, 5, slot - 1, true), 1);
    leaf->SetRecordNumber(slot, INT32_MIN);
    EXPECT_EQ(c.CountConsecutiveRecords(leaf, 5, slot, false), 1);
    leaf->SetRecordNumber(slot, 30);
    EXPECT_EQ(c.CountConsecutiveRecords(leaf, 5, slot, false), 5);
    c.PutPage(leaf);
}

TEST_F(TreeSearchTest, RangeAndFilterModes) {
    TVORKELCursor& c = Open("Search", true);
    Fill(c);
    TVORKELCursorTestAccess::SetRange(c, MakeKey(c, 200).data(), MakeKey(c, 400).data(), 20, 40);
    EXPECT_FALSE(c.FindKey(MakeKey(c, 100).data(), true, false));
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 200));
    EXPECT_FALSE(c.FindKey(MakeKey(c, 900).data(), true, false));
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 400));
    EXPECT_FALSE(c.StepNextKeyInRange());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 400));
    EXPECT_FALSE(c.FindKey(MakeKey(c, 255).data(), true, false));
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 260));
    EXPECT_TRUE(c.FindKey(MakeKey(c, 300).data(), false, false));
    c.SetToSequenceNumber(25);
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 250));
    c.SetToSequenceNumber(41);
    EXPECT_TRUE(c.GetIsEOF());
    ASSERT_TRUE(c.PositionOnFirstKey());
    EXPECT_FALSE(c.StepPriorKeyInRange());

    // Records 5, 7, 30 and 50 pass the filter; the range still holds.
    TVORKELCursorTestAccess::SetFilter(c, {5, 7, 30, 50});
    EXPECT_FALSE(c.FindKey(MakeKey(c, 290).data(), false, false));
    EXPECT_FALSE(c.FindKey(MakeKey(c, 210).data(), true, false));
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 300));
    EXPECT_FALSE(c.StepNextKeyInRangeFiltered());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 300));
    EXPECT_FALSE(c.FindKey(MakeKey(c, 310).data(), true, false));
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 300));
    EXPECT_TRUE(c.GetIsEOF());

    TVORKELCursorTestAccess::Clear(c);
    TVORKELCursorTestAccess::SetFilter(c, {5, 7, 30, 50});
    EXPECT_FALSE(c.FindKey(MakeKey(c, 60).data(), true, false));
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 70));
    EXPECT_TRUE(c.StepNextKeyFiltered());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 300));
    EXPECT_TRUE(c.StepPriorKeyFiltered());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 70));
    EXPECT_FALSE(c.FindKey(MakeKey(c, 510).data(), true, false));
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 500));
    EXPECT_TRUE(c.GetIsEOF());
    ASSERT_TRUE(c.PositionOnFirstKey());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 50));
    ASSERT_TRUE(c.PositionOnLastKey());
    EXPECT_EQ(CurrentKey(c), MakeKey(c, 500));
    EXPECT_FALSE(c.StepNextKeyFiltered());
}

TEST_F(TreeSearchTest, ExactSearchOfANonUniqueIndexIgnoresTheRecordID) {
    TVORKELCursor& c = Open("Search", true);
    WriteBlankRecords(c, 10);
    c.SelectIndexPosition(2);
    for (int32_t id = 1; id <= 10; ++id) c.InsertKey(MakeKey(c, 100 * (id % 3), id).data(), id);
    EXPECT_TRUE(c.FindExactKey(MakeKey(c, 200, 999).data()));
    EXPECT_EQ(c.GetCurrentKey()[1 + 4 - 1], MakeKey(c, 200)[4]);
    EXPECT_FALSE(c.FindExactKey(MakeKey(c, 150, 2).data()));
    EXPECT_FALSE(c.KeyExists(MakeKey(c, 200, 999).data()));
    EXPECT_TRUE(c.KeyExists(MakeKey(c, 200, 2).data()));
}

TEST_F(TreeSearchTest, LongestKeysFitEveryKeyBuffer) {
    // 4,106 bytes of key fields and the record-ID suffix: 4,110 bytes.
    std::vector<TVORKELFieldDefinition> fields;
    std::vector<int16_t> keyFields;
    for (int i = 0; i < 7; ++i) fields.push_back(Field("S" + std::to_string(i), vorkelcn::dtString, 0, 511));
    fields.push_back(Field("T", vorkelcn::dtString, 0, 510));
    fields.push_back(Field("B", vorkelcn::dtBoolean));
    for (int16_t f = 1; f <= 9; ++f) keyFields.push_back(f);
    table_test::LayOut(fields);
    CreateTable("Long", fields, {IndexOn("All", fields, keyFields, false)}, {16384, 0});
    TVORKELCursor& c = Open("Long", true);
    WriteBlankRecords(c, 3);
    c.SelectIndexPosition(1);
    ASSERT_EQ(c.GetKeySize(), 4110);
    std::vector<Key> keys;
    for (int32_t id = 1; id <= 3; ++id) {
        std::vector<uint8_t> buffer = NewBuffer(c);
        const std::string text(500, static_cast<char>('a' + id));
        c.PutField(8, buffer.data(), text.c_str(), false, false);
        TVORKELCursor::PutRecordID(id, buffer.data());
        keys.emplace_back(c.GetKeySize());
        c.GetKeyValues(buffer.data(), keys.back().data());
        c.InsertKey(keys.back().data(), id);
    }
    c.GetTableManager()->SetRecordCount(3);
    TVORKELCursorTestAccess::SetRange(c, keys[0].data(), keys[2].data(), 1, 3);
    TVORKELCursorTestAccess::SetFilter(c, {1, 3});
    EXPECT_TRUE(c.FindKey(keys[0].data(), true, false));
    EXPECT_TRUE(c.StepNextKeyInRangeFiltered());
    EXPECT_EQ(CurrentKey(c), keys[2]);
    EXPECT_FALSE(c.StepNextKeyInRangeFiltered());
    EXPECT_EQ(CurrentKey(c), keys[2]);
    c.DeleteKey(keys[1].data());
    EXPECT_FALSE(c.KeyExists(keys[1].data()));
}

TEST_F(TreeSearchTest, DescentThatFindsTheTableChangedStartsOver) {
    // A writer in a second session, a reader in the first that has not read
    // a page yet: the reader's first page read finds the table changed (its
    // root has split meanwhile) and the search starts over.
    TVORKELCursor& writer = Open("Search");
    WriteBlankRecords(writer, 100);
    // The other trees hold a key for every record, or the reader's open
    // refuses a table whose records its trees lack.
    writer.GetTableManager()->WriteLockTable();
    for (uint8_t position : {0, 2}) {
        writer.SelectIndexPosition(position);
        for (int32_t r = 1; r <= 100; ++r) writer.InsertKey(MakeKey(writer, 10 * r, r).data(), r);
    }
    writer.GetTableManager()->FlushBuffers(true, true, true, false, false);
    writer.GetTableManager()->WriteUnlockTable();
    writer.SelectIndexPosition(1);
    auto insertRange = [&](int32_t From, int32_t To) {
        writer.GetTableManager()->WriteLockTable();
        for (int32_t r = From; r <= To; ++r) writer.InsertKey(MakeKey(writer, 10 * r).data(), r);
        writer.GetTableManager()->FlushBuffers(true, true, true, false, false);
        writer.GetTableManager()->WriteUnlockTable();
    };
    insertRange(1, 5);

    table_manager_test::TTestSession second(Dir());
    auto* reader = new TVORKELCursor(&second.Database(), false);
    cursors_.push_back(reader);
    reader->SetTableName("Search");
    reader->OpenCursor(false, false);
    reader->SelectIndexPosition(1);

    insertRange(6, 100);
    EXPECT_TRUE(reader->FindKey(MakeKey(*reader, 770).data(), false, false));
    EXPECT_EQ(reader->GetSequenceNumber(), 77);
    EXPECT_EQ(CurrentKey(*reader), MakeKey(*reader, 770));
    reader->ReadUnlockTable();
    Free(*reader);
}

}  // namespace
}  // namespace btree_test
