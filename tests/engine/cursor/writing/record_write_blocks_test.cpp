// Record blocks that write, on a table with BLOB, MEMO and compressed MEMO
// fields: the outcome in each record's status byte and record-number field,
// the values of the parameter record (BLOB bytes through its pointers), the
// BLOB values the block opened closed again on every path, and the clone of
// a current record whose BLOB values become values of the clone's own.
#include <optional>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "tests/engine/cursor/blobs/blob_test_support.h"

namespace blob_test {
namespace {

// The values for one parameter record, in the order Param writes them. An empty optional stands
// for null, which differs from an empty string.
struct TNote {
    std::optional<int32_t> ID;
    std::optional<std::string> Title;
    std::optional<std::string> Body;
    std::optional<std::string> Pic;
    std::optional<std::string> Packed;
};

class RecordWriteBlocksTest : public BlobTest {
protected:
    // The hook belongs to the engine manager and not to a cursor. Clearing it here covers a test
    // that stops at a failed assertion, and doing so first keeps it out of the base class's
    // cleanup.
    void TearDown() override {
        GetEngineManager().Hooks().OnTrigger = nullptr;
        BlobTest::TearDown();
    }

    // The parameter record of a note; BLOB entries point into Note's strings.
    static std::vector<uint8_t> Param(TVORKELCursor& C, const TNote& Note) {
        std::vector<uint8_t> param;
        auto blob = [&](const std::optional<std::string>& Value) {
            std::vector<uint8_t> entry(TVORKELCursor::ParamBlobEntrySize, 0);
            if (Value) {
                entry[0] = 1;
                platform::WriteLE<int32_t>(entry.data(), 1, static_cast<int32_t>(Value->size()));
                const char* bytes = Value->data();
                // Copies the pointer itself, not the text. Offset 5 is not aligned for a pointer,
                // hence memcpy.
                std::memcpy(entry.data() + 5, &bytes, sizeof bytes);
            }
            param.insert(param.end(), entry.begin(), entry.end());
        };
        auto plain = [&](uint16_t Field, const void* Value, std::size_t Size) {
            // A null value takes its full width too, so the entries behind it keep their offsets.
            // The zero fill also ends a title shorter than the field. Size must not exceed
            // DataSize.
            std::vector<uint8_t> entry(1u + C.GetFieldDefinition(Field)->DataSize, 0);
            if (Value != nullptr) {
                entry[0] = 1;
                std::memcpy(entry.data() + 1, Value, Size);
            }
            param.insert(param.end(), entry.begin(), entry.end());
        };
        // The entries must follow the table's field order, since they carry no field number.
        plain(kId, Note.ID ? &*Note.ID : nullptr, 4);
        plain(kTitle, Note.Title ? Note.Title->c_str() : nullptr, Note.Title ? Note.Title->size() : 0);
        blob(Note.Body);
        blob(Note.Pic);
        blob(Note.Packed);
        return param;
    }

    // The stored note of a bookmark: ID, title and the three values
    // ("NULL" for a null one).
    static std::vector<std::string> Stored(TVORKELCursor& C, const std::vector<uint8_t>& Bookmark) {
        EXPECT_TRUE(C.SetToBookmark(Bookmark.data(), false, false));
        std::vector<uint8_t> buffer(C.GetRecordSize());
        EXPECT_EQ(C.GetCurrentRecord(buffer.data(), false), 0);
        int32_t id = 0;
        std::array<char, 41> title{};
        bool blank = false;
        C.GetField(kId, buffer.data(), &id, blank);
        C.GetField(kTitle, buffer.data(), title.data(), blank);
        std::vector<std::string> values{std::to_string(id), title.data()};
        for (uint16_t field : {kBody, kPic, kPacked}) {
            values.push_back(FieldIsNull(C, buffer, field) ? "NULL" : ReadBlob(C, buffer, field));
        }
        return values;
    }

    static std::vector<uint8_t> Add(TVORKELCursor& C, const TNote& Note, std::vector<uint8_t>& Bookmark,
                                    int32_t& Added) {
        // The 0xEE fill stands for a buffer with old content. A null Pic is expected as NULL
        // later, so the block cannot rely on the buffer having been cleared.
        std::vector<uint8_t> record(C.GetRecordSize(), 0xEE);
        Bookmark.assign(C.GetBookmarkSize(), 0);
        Added = 0;
        C.AddRecordBlock(Added, Param(C, Note).data(), record.data(), Bookmark.data());
        return record;
    }
};

TEST_F(RecordWriteBlocksTest, AddAndUpdateWriteTheParameterRecordAndCloseTheirBlobValues) {
    TVORKELCursor& c = Open("Notes");
    // Seven bytes past three buffers, so the value takes several full pieces and a short last one.
    const std::string longBody(3 * kBlockBuffer + 7, 'b');
    const std::string packed(5000, 'z');
    std::vector<uint8_t> bookmark;
    int32_t added = 0;
    std::vector<uint8_t> record = Add(c, {7, "first", longBody, std::nullopt, packed}, bookmark, added);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(TVORKELCursor::GetRecordStatus(record.data()), 0);
    // After a success this field holds the record's number; after a failure it holds the error
    // code instead.
    EXPECT_EQ(TVORKELCursor::GetRecordNo(record.data()), 1);
    EXPECT_EQ(OpenCount(c), 0);
    // The record buffer holds chains again, not handles.
    EXPECT_GT(FieldValue(c, record, kBody), 0);
    EXPECT_EQ(Stored(c, bookmark), (std::vector<std::string>{"7", "first", longBody, "NULL", packed}));

    // The edit: the values of the parameter record replace the old ones; a
    // BLOB entry without a value makes the field null.
    std::vector<uint8_t> copy = ReadRecord(c, 1);
    int32_t updated = 0;
    // The block gets the copy read just before, since a copy that no longer matches the stored
    // record is refused, as the next test shows.
    c.UpdateRecordBlock(updated, Param(c, {8, "second", std::nullopt, "pic", "short"}).data(), copy.data(),
                        bookmark.data());
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(TVORKELCursor::GetRecordStatus(copy.data()), 0);
    EXPECT_EQ(OpenCount(c), 0);
    EXPECT_FALSE(c.RecordIsLocked());
    EXPECT_EQ(Stored(c, bookmark), (std::vector<std::string>{"8", "second", "NULL", "pic", "short"}));
    // The edit replaced the record in place and added none.
    EXPECT_EQ(c.GetTotalRecordCount(), 1);
}

TEST_F(RecordWriteBlocksTest, FailuresAreRecordedInTheRecordAndLeaveNothingOpenOrLocked) {
    TVORKELCursor& c = Open("Notes");
    std::vector<uint8_t> bookmark;
    int32_t added = 0;
    Add(c, {1, "one", "body", "pic", std::nullopt}, bookmark, added);
    // Kept const and copied before each use, because the block writes its outcome into the record
    // it is given.
    const std::vector<uint8_t> stale = ReadRecord(c, 1);

    // A stale copy fails the edit test: status 2 and 8708, no lock kept.
    std::vector<uint8_t> copy = stale;
    int32_t updated = 0;
    c.UpdateRecordBlock(updated, Param(c, {1, "newer", "changed", std::nullopt, std::nullopt}).data(), copy.data(),
                        bookmark.data());
    // This first update has to succeed, as it is what makes the kept copy out of date.
    ASSERT_EQ(updated, 1);
    copy = stale;
    c.UpdateRecordBlock(updated, Param(c, {1, "lost", "lost", std::nullopt, std::nullopt}).data(), copy.data(),
                        bookmark.data());
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(TVORKELCursor::GetRecordStatus(copy.data()), 2);
    EXPECT_EQ(TVORKELCursor::GetRecordNo(copy.data()), vorkelcn::VORKEL_KEYORRECDELETED);
    EXPECT_FALSE(c.RecordIsLocked());
    EXPECT_EQ(OpenCount(c), 0);
    // The values of the first update are still there, so the refused one wrote nothing, BLOB
    // values included.
    EXPECT_EQ(Stored(c, bookmark), (std::vector<std::string>{"1", "newer", "changed", "NULL", "NULL"}));

    // A failing append (its before trigger raises) with BLOB values: the
    // code in the record, nothing added, no value left open.
    GetEngineManager().Hooks().OnTrigger = [](uint8_t Type, TVORKELHookSession*, TVORKELDatabaseManager*,
                                              TVORKELCursorServices*, int32_t, uint8_t*, uint8_t*) {
        if (Type == 0) GetEngineManager().RaiseError(vorkelcn::VORKEL_RECNOTFOUND);
    };
    // A bookmark of its own, so that the failed append cannot disturb the one that still marks
    // record 1.
    std::vector<uint8_t> other;
    const std::vector<uint8_t> failed = Add(c, {2, "two", "body two", "pic two", "x"}, other, added);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(TVORKELCursor::GetRecordStatus(failed.data()), 2);
    EXPECT_EQ(TVORKELCursor::GetRecordNo(failed.data()), vorkelcn::VORKEL_RECNOTFOUND);
    EXPECT_EQ(OpenCount(c), 0);
    EXPECT_EQ(c.GetTotalRecordCount(), 1);
    GetEngineManager().Hooks().OnTrigger = nullptr;

    // The bookmark of a record that is gone: status 1 and 8708.
    std::vector<uint8_t> current = ReadRecord(c, 1);
    c.SetToBookmark(bookmark.data(), false, false);
    c.DeleteRecord(current.data(), true);
    copy = stale;
    c.UpdateRecordBlock(updated, Param(c, {1, "gone", std::nullopt, std::nullopt, std::nullopt}).data(), copy.data(),
                        bookmark.data());
    EXPECT_EQ(updated, 0);
    // The code is the same as for a changed record. The status tells them apart: 1 when the record
    // is gone, 2 when it differs from the copy.
    EXPECT_EQ(TVORKELCursor::GetRecordStatus(copy.data()), 1);
    EXPECT_EQ(TVORKELCursor::GetRecordNo(copy.data()), vorkelcn::VORKEL_KEYORRECDELETED);
}

TEST_F(RecordWriteBlocksTest, DeleteBlockGivesEachRecordItsOutcomeAndKeepsTheChains) {
    TVORKELCursor& c = Open("Notes");
    const uint16_t size = c.GetRecordSize();
    const uint16_t markSize = c.GetBookmarkSize();
    std::vector<uint8_t> records;
    std::vector<uint8_t> marks;
    for (int32_t id = 1; id <= 4; ++id) {
        std::vector<uint8_t> bookmark;
        int32_t added = 0;
        Add(c, {id, "t" + std::to_string(id), std::string(600, 'a'), std::nullopt, std::nullopt}, bookmark, added);
        // The IDs count up from 1 in an empty table, so the ID is also the record number here.
        const std::vector<uint8_t> copy = ReadRecord(c, id);
        // The block takes its records and bookmarks as two arrays without gaps, so entry n starts
        // at n * size and n * markSize.
        records.insert(records.end(), copy.begin(), copy.end());
        marks.insert(marks.end(), bookmark.begin(), bookmark.end());
    }
    const int32_t blocks = c.GetPhysicalBlocksUsed();
    // Record 2 is gone already; record 3 changed after its copy was taken.
    std::vector<uint8_t> second = ReadRecord(c, 2);
    // Bookmark entries count from 0, so one step of markSize reaches record 2, and two steps below
    // reach record 3.
    c.SetToBookmark(marks.data() + markSize, false, false);
    c.DeleteRecord(second.data(), true);
    int32_t updated = 0;
    std::vector<uint8_t> third = ReadRecord(c, 3);
    // Works on a fresh copy of record 3, which leaves the older copy in records out of date for
    // the delete.
    c.UpdateRecordBlock(updated, Param(c, {3, "changed", std::nullopt, std::nullopt, std::nullopt}).data(),
                        third.data(), marks.data() + 2 * markSize);
    ASSERT_EQ(updated, 1);

    int32_t deleted = 0;
    c.DeleteRecordBlock(4, deleted, records.data(), marks.data());
    EXPECT_EQ(deleted, 2);
    struct TOutcome {
        uint8_t Status;
        int32_t Number;
    };
    // Status 1 stands for both a deleted record and one already gone; the number field separates
    // them, holding the record's own number in the first case and the error code in the second.
    // Records 1 and 4 show that a failure in between does not stop the block.
    const TOutcome expected[] = {{1, 1}, {1, vorkelcn::VORKEL_KEYORRECDELETED}, {2, vorkelcn::VORKEL_KEYORRECDELETED},
                                 {1, 4}};
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(TVORKELCursor::GetRecordStatus(records.data() + slot * size), expected[slot].Status);
        EXPECT_EQ(TVORKELCursor::GetRecordNo(records.data() + slot * size), expected[slot].Number);
    }
    EXPECT_EQ(c.GetTotalRecordCount(), 1);
    // The count was taken before the deletes, so none of them gave blocks back.
    EXPECT_EQ(c.GetPhysicalBlocksUsed(), blocks);
    EXPECT_FALSE(c.RecordIsLocked());
}

TEST_F(RecordWriteBlocksTest, CloneCopiesBlobValuesIntoValuesOfItsOwn) {
    TVORKELCursor& c = Open("Notes");
    const std::string body(2 * kBlockBuffer, 'q');
    const std::string packed(4000, 'k');
    std::vector<uint8_t> bookmark;
    int32_t added = 0;
    Add(c, {5, "source", body, std::nullopt, packed}, bookmark, added);
    // The clone is made from the cursor's current record, so the cursor has to stand on the source
    // first.
    ASSERT_TRUE(c.SetToBookmark(bookmark.data(), false, false));
    const std::vector<uint8_t> source = ReadRecord(c, 1);

    std::vector<uint8_t> clone(c.GetRecordSize(), 0xEE);
    ASSERT_EQ(c.CloneCurrentRecord(clone.data()), 0);
    // The clone holds its own open values; the source's are closed again.
    EXPECT_EQ(OpenCount(c), 2);
    // An open value shows as a negative number in the record buffer and a stored chain as a
    // positive one.
    EXPECT_LT(FieldValue(c, clone, kBody), 0);
    EXPECT_LT(FieldValue(c, clone, kPacked), 0);
    EXPECT_TRUE(FieldIsNull(c, clone, kPic));
    EXPECT_GT(FieldValue(c, std::vector<uint8_t>(c.GetCurrentRecordBuffer(),
                                                 c.GetCurrentRecordBuffer() + c.GetRecordSize()),
                         kBody),
              0);

    c.AppendRecord(clone.data(), true, true, false, false, false);
    // The clone's values were opened for the caller's buffer, so the caller releases them once the
    // record has been appended.
    c.ReleaseBlobHandles(clone.data(), false);
    EXPECT_EQ(OpenCount(c), 0);
    const std::vector<uint8_t> copy = ReadRecord(c, 2);
    for (uint16_t field : {kBody, kPacked}) {
        EXPECT_GT(FieldValue(c, copy, field), 0);
        // A different chain number means the new record does not share storage with its source, so
        // changing one cannot reach the other.
        EXPECT_NE(FieldValue(c, copy, field), FieldValue(c, source, field));
    }
    std::vector<uint8_t> readable = copy;
    EXPECT_EQ(ReadBlob(c, readable, kBody), body);
    EXPECT_EQ(ReadBlob(c, readable, kPacked), packed);
    // Reads the source again to show that cloning and appending left its values whole.
    readable = source;
    EXPECT_EQ(ReadBlob(c, readable, kBody), body);
}

}  // namespace
}  // namespace blob_test
