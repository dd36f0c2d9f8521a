// Find, ExactFind, CompareFind and the current record: exact, nearest,
// leading-fields and leading-characters searches, empty tables and ranges,
// the end of the index, and the record copied for the caller.
#include <gtest/gtest.h>

#include "tests/engine/cursor/search/search_test_support.h"

namespace {

using namespace search_test;

// Covers two ways of having nothing to find: a table with no records, then a range that excludes
// all the records of a filled one. In both, BOF and EOF hold at the same time.
TEST_F(SearchTest, FindWithoutRecordsLeavesNoCurrentRecord) {
    TVORKELCursor& cursor = OpenPeople();
    cursor.SelectIndexPosition(ByName);
    std::vector<uint8_t> buffer = Buffer(cursor, {1, "Carol", 2, "Osaka"});
    // The non-zero fill makes the later comparison with zeros meaningful: it shows that a failed
    // Find clears the caller's buffer instead of leaving it untouched.
    std::vector<uint8_t> found(cursor.GetRecordSize(), 0xAA);
    for (bool soft : {false, true}) {
        EXPECT_FALSE(cursor.Find(false, buffer.data(), 0, soft, 0, found.data()));
        EXPECT_TRUE(cursor.GetIsBOF());
        EXPECT_TRUE(cursor.GetIsEOF());
        EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 0);
        EXPECT_EQ(found, std::vector<uint8_t>(cursor.GetRecordSize(), 0));
    }
    // The buffer for the found record is optional, and on an empty table a null search buffer must
    // also simply give false.
    EXPECT_FALSE(cursor.Find(false, nullptr, 0, false, 0, nullptr));

    // A range that holds no records.
    AddAll(cursor, SamplePeople());
    cursor.SelectIndexPosition(ByGrp);
    // Group 9 lies above the groups of the sample rows. Used as both the low and the high bound,
    // it leaves a range of that single key, which no record has.
    std::vector<uint8_t> bound = Buffer(cursor, {0, "", 9, nullptr});
    cursor.SetRange(false, bound.data(), 0, bound.data(), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    // Even a soft search has no nearest record to settle on here, so the cursor stays at both
    // ends.
    EXPECT_FALSE(cursor.Find(false, bound.data(), 0, true, 0, nullptr));
    EXPECT_TRUE(cursor.GetIsBOF());
    EXPECT_TRUE(cursor.GetIsEOF());
}

TEST_F(SearchTest, FindCases) {
    TVORKELCursor& cursor = OpenPeople();
    AddAll(cursor, SamplePeople());
    struct TFindCase {
        const char* Name;
        uint8_t Index;
        TPerson Searched;
        // 0 searches on every field of the index, 1 on the leading one only. That is why ID 999
        // does not matter in "first field of two": group 2 alone leads to Carol.
        int32_t SearchFieldCount;
        // A soft search still returns true only for an equal key. "Dan" returns false but lands on
        // the next higher name, Dana; "Zed" has none above it and lands on the last, Frank.
        bool Soft;
        // With 2, "Daxxx" is compared as "Da" and matches Daisuke, the first such name in index
        // order. 0 compares the whole value.
        uint16_t Partial;
        bool Found;
        // Null skips the checks of position and copy, so such a case pins down only the return
        // value.
        const char* Current;
    };
    const std::vector<TFindCase> cases = {
        {"exact", ByName, {0, "Dana", 0, nullptr}, 0, false, 0, true, "Dana"},
        {"exact missing", ByName, {0, "Dan", 0, nullptr}, 0, false, 0, false, nullptr},
        {"nearest", ByName, {0, "Dan", 0, nullptr}, 0, true, 0, false, "Dana"},
        {"nearest equal", ByName, {0, "Eve", 0, nullptr}, 0, true, 0, true, "Eve"},
        {"beyond the last", ByName, {0, "Zed", 0, nullptr}, 0, true, 0, false, "Frank"},
        {"beyond the last exact", ByName, {0, "Zed", 0, nullptr}, 0, false, 0, false, "Frank"},
        {"first field of two", ByGrpID, {999, "", 2, nullptr}, 1, false, 0, true, "Carol"},
        {"first field missing", ByGrpID, {0, "", 5, nullptr}, 1, false, 0, false, "Frank"},
        {"both fields", ByGrpID, {3, "", 2, nullptr}, 0, false, 0, true, "Dana"},
        {"leading characters", ByName, {0, "Daxxx", 0, nullptr}, 0, false, 2, true, "Daisuke"},
        {"leading characters none", ByName, {0, "Cx", 0, nullptr}, 0, false, 2, false, "Daisuke"},
        {"non-unique", ByGrp, {0, "", 1, nullptr}, 0, false, 0, true, "Alice"},
        {"case-insensitive index", ByCity, {0, "", 0, "TOKYO"}, 0, false, 0, true, "Alice"},
    };
    for (const TFindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        cursor.SelectIndexPosition(c.Index);
        std::vector<uint8_t> searched = Buffer(cursor, c.Searched);
        std::vector<uint8_t> copy(cursor.GetRecordSize());
        EXPECT_EQ(cursor.Find(false, searched.data(), c.SearchFieldCount, c.Soft, c.Partial, copy.data()), c.Found);
        if (c.Current != nullptr) {
            EXPECT_EQ(CurrentName(cursor), c.Current);
            // The copy must match the cursor's record even where Find returned false.
            EXPECT_EQ(Name(cursor, copy.data()), c.Current);
            EXPECT_FALSE(cursor.GetIsEOF());
        }
    }
}

TEST_F(SearchTest, FindByKeyAndExactAndCompareFind) {
    TVORKELCursor& cursor = OpenPeople();
    AddAll(cursor, SamplePeople());
    cursor.SelectIndexPosition(ByName);
    std::vector<uint8_t> bob = Buffer(cursor, {0, "Bob", 0, nullptr});
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    // The key is built for the selected index, so ByName has to be selected first. Passing true to
    // Find then says that the buffer holds such a key, not a record.
    cursor.GetKeyValues(bob.data(), key.data());
    EXPECT_TRUE(cursor.Find(true, key.data(), 0, false, 0, nullptr));
    EXPECT_EQ(CurrentName(cursor), "Bob");

    // ExactFind on a non-unique index ignores the record-ID suffix.
    cursor.SelectIndexPosition(ByGrp);
    std::vector<uint8_t> record(cursor.GetRecordSize());
    // The temporary buffer lives until the end of the full expression, so its pointer stays valid
    // throughout the call.
    EXPECT_TRUE(cursor.ExactFind(Buffer(cursor, {0, "", 3, nullptr}).data(), record.data()));
    EXPECT_EQ(Name(cursor, record.data()), "Bob");
    EXPECT_FALSE(cursor.ExactFind(Buffer(cursor, {0, "", 8, nullptr}).data(), record.data()));

    // CompareFind: true when the key reached is not above the searched one.
    cursor.SelectIndexPosition(ByGrpID);
    EXPECT_TRUE(cursor.CompareFind(Buffer(cursor, {0, "", 2, nullptr}).data(), 1));
    EXPECT_EQ(CurrentName(cursor), "Carol");
    // No record has group 2 with ID 2, so the search reaches the next key, group 2 with ID 3. That
    // is above the searched one, hence false, yet the cursor stays on Dana.
    EXPECT_FALSE(cursor.CompareFind(Buffer(cursor, {2, "", 2, nullptr}).data(), 0));
    EXPECT_EQ(CurrentName(cursor), "Dana");
    EXPECT_TRUE(cursor.CompareFind(Buffer(cursor, {3, "", 2, nullptr}).data(), 0));
    // Beyond the last key: the last key reached lies below, and the cursor
    // ends on the last record.
    EXPECT_TRUE(cursor.CompareFind(Buffer(cursor, {0, "", 9, nullptr}).data(), 1));
    EXPECT_EQ(CurrentName(cursor), "Frank");
}

TEST_F(SearchTest, CurrentRecordByNumber) {
    TVORKELCursor& cursor = OpenPeople();
    AddAll(cursor, SamplePeople());
    cursor.SetCurrentRecord(4);
    EXPECT_EQ(CurrentName(cursor), "Bob");
    EXPECT_EQ(cursor.GetCurrentRecord()->Number(), 4);
    EXPECT_FALSE(cursor.GetIsBOF());
    // The first pass follows a valid record, so Bob's data must be cleared, not kept.
    for (int32_t outside : {0, 8, -1}) {
        cursor.SetCurrentRecord(outside);
        EXPECT_EQ(cursor.GetCurrentRecord()->Number(), 0);
        EXPECT_EQ(CurrentName(cursor), "");
    }
    // No current record: an empty buffer numbered 0.
    cursor.SelectIndexPosition(ByName);
    cursor.Find(false, Buffer(cursor, {0, "Zed", 0, nullptr}).data(), 0, false, 0, nullptr);
    cursor.ResetRange();
    // Frank is the last name, so a low bound of "X" with no high bound leaves the range empty.
    cursor.SetRange(false, Buffer(cursor, {0, "X", 0, nullptr}).data(), 0, nullptr, 0);
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    cursor.RefreshCurrentRecord(0);
    EXPECT_EQ(cursor.GetCurrentRecord()->Number(), 0);
}

}  // namespace
