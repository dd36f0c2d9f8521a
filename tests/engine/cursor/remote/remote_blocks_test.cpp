// Record blocks through a remote cursor against the loopback server: the
// same blocks read and written remote and local, the items the server
// logged, and damaged replies that raise 15002 and write nothing.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "platform/core/byte_image.h"
#include "tests/engine/cursor/remote/remote_cursor_fixture.h"

namespace cursor_test {
namespace {

using Bytes = std::vector<uint8_t>;

// What one block operation gave: its status, count, the filled slots and
// where the cursor stands afterwards.
struct Outcome {
    int Status = 0;
    int32_t Count = 0;
    std::vector<Bytes> Records;
    std::vector<Bytes> Bookmarks;
    int32_t RecordNumber = 0;
    bool BOF = false;
    // The trailing underscore keeps the name clear of the EOF macro that the standard C headers
    // define.
    bool EOF_ = false;
    // Compares every member, so a differing status, record byte, bookmark byte or end flag makes
    // the whole step unequal.
    bool operator==(const Outcome&) const = default;
};

enum class Read { First, Next, Prior, Last, Absolute, Bookmark };

// Makes one block read of the chosen kind and packs everything visible to the caller into an
// Outcome. Offset matters only to Absolute and Bookmark, Mark and Reset only to Bookmark; the
// other kinds ignore them.
Outcome ReadBlock(TVORKELCursor& C, Read Kind, int32_t Wanted, int32_t Offset = 0, const Bytes& Mark = {},
                  bool Reset = false) {
    // Both buffers hold Wanted slots and start as 0xAB, so a slot that one cursor counts but
    // leaves unwritten differs from the other cursor's real data.
    Bytes records(static_cast<std::size_t>(Wanted) * C.GetRecordSize(), 0xAB);
    Bytes bookmarks(static_cast<std::size_t>(Wanted) * C.GetBookmarkSize(), 0xAB);
    // The count goes in as the number of slots wanted and comes back as the number filled, which
    // is why it is a separate variable from Wanted.
    int32_t count = Wanted;
    uint16_t status = 0;
    switch (Kind) {
        case Read::First:
            status = C.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
            break;
        case Read::Next:
            status = C.ReadNextRecordBlock(count, records.data(), bookmarks.data());
            break;
        case Read::Prior:
            status = C.ReadPriorRecordBlock(count, records.data(), bookmarks.data());
            break;
        case Read::Last:
            status = C.ReadLastRecordBlock(count, records.data(), bookmarks.data());
            break;
        case Read::Absolute:
            status = C.ReadAbsoluteRecordBlock(Offset, count, records.data(), bookmarks.data());
            break;
        case Read::Bookmark:
            status = C.ReadBookmarkRecordBlock(Offset, Mark.data(), Reset, count, records.data(), bookmarks.data());
            break;
    }
    // The position and end flags are read after the block call, so they show where that call left
    // the cursor.
    Outcome out{status, count, {}, {}, C.GetRecordNumber(), C.GetIsBOF(), C.GetIsEOF()};
    // Only the filled slots are copied; the rest of the buffers is not compared. Slot 1 with a
    // record size of 30 would be bytes 30 to 59. The iterators rely on the returned count not
    // exceeding Wanted.
    for (int32_t slot = 0; slot < count; ++slot) {
        out.Records.emplace_back(records.begin() + slot * C.GetRecordSize(),
                                 records.begin() + (slot + 1) * C.GetRecordSize());
        out.Bookmarks.emplace_back(bookmarks.begin() + slot * C.GetBookmarkSize(),
                                   bookmarks.begin() + (slot + 1) * C.GetBookmarkSize());
    }
    return out;
}

class RemoteBlocksTest : public RemoteCursorTest {
protected:
    // The field numbers count from 1 in the order of the list in NotesSpec, so a field inserted
    // there shifts these constants too.
    static constexpr uint16_t kId = 1;
    static constexpr uint16_t kTitle = 2;
    static constexpr uint16_t kBody = 3;

    static TTableSpec NotesSpec() {
        return Spec({Field("ID", vorkelcn::dtInteger), Field("Title", vorkelcn::dtString, 0, 20),
                     Field("Body", vorkelcn::dtBlob, vorkelcn::stMemo)});
    }
    // Makes the same empty table in the server's folder and in the local session. The tests call
    // it before StartServer, and the session on the server's folder lasts only for this call.
    void CreateNotes() {
        TTestSession serverSide(serverDir_);
        serverSide.Create("Notes", NotesSpec());
        S().Create("Notes", NotesSpec());
    }
    // Needs the database that StartServer opens. The cursor is kept in cursor_ for TearDown to
    // delete, so a second call in one test would lose the first pointer.
    TVORKELCursor& OpenRemoteNotes() {
        cursor_ = new TVORKELCursor(database_, false);
        cursor_->SetTableName("Notes");
        cursor_->OpenCursor(false, false);
        return *cursor_;
    }
    // Twelve records whose names sort in the opposite order of their IDs.
    static void Fill(TVORKELCursor& C) {
        // ID 1 gets "n99" and ID 12 gets "n88". Both ends have two digits, so comparing the names
        // as text gives the same order as comparing their numbers.
        for (int i = 1; i <= 12; ++i) {
            Bytes record = Record(C, i, "n" + std::to_string(100 - i));
            C.AppendRecord(record.data(), true, true, false, false, false);
        }
    }
    // The read blocks of one order on either cursor, in sequence.
    static std::vector<Outcome> ReadScenario(TVORKELCursor& C) {
        // Callers address the outcomes by index: 0 is the first block, 4 the read into the
        // beginning and 5 the read into the end. A step inserted before these shifts the checks in
        // the test.
        std::vector<Outcome> out;
        out.push_back(ReadBlock(C, Read::First, 3));
        out.push_back(ReadBlock(C, Read::Next, 3));
        out.push_back(ReadBlock(C, Read::Prior, 2));
        out.push_back(ReadBlock(C, Read::Last, 4));
        out.push_back(ReadBlock(C, Read::Prior, 10));  // runs into the beginning
        out.push_back(ReadBlock(C, Read::Next, 20));   // runs into the end
        out.push_back(ReadBlock(C, Read::Absolute, 3, 5));
        // The bookmark steps need a second slot, and at(1) would throw without one. ADD_FAILURE is
        // used because the ASSERT macros return without a value and so can't stand in a function
        // that returns a vector.
        if (out.front().Count < 2) {
            ADD_FAILURE() << "first block: status " << out.front().Status << ", count " << out.front().Count
                          << ", remote " << C.GetIsRemote() << ", records " << C.GetCursorRecordCount();
            return out;
        }
        // Each cursor goes on with a bookmark from its own first block, taken anew on each run
        // because the order may have changed.
        const Bytes mark = out.front().Bookmarks.at(1);
        // The same bookmark and offset are read with the reset flag on and then off, so the
        // position left behind is compared for both settings.
        out.push_back(ReadBlock(C, Read::Bookmark, 3, 2, mark, true));
        out.push_back(ReadBlock(C, Read::Bookmark, 3, 2, mark, false));
        // A bookmark filled with 0x7F comes from no earlier read; the two cursors have to answer
        // it alike.
        out.push_back(ReadBlock(C, Read::Bookmark, 3, 1, Bytes(C.GetBookmarkSize(), 0x7F), false));
        // After reads served from a read-ahead copy the block goes on from
        // the cursor's own record, not from where the server read to.
        C.SetRecordsToRead(6);
        Bytes record(C.GetRecordSize());
        // Two single reads put the cursor on the second record, while up to six may already have
        // been fetched for it. The block that follows has to continue after the second, not after
        // the sixth.
        C.SetToBegin();
        C.GetNextRecord(record.data());
        C.GetNextRecord(record.data());
        out.push_back(ReadBlock(C, Read::Next, 3));
        // Steps back by a single read first, so the backward block also starts from a position
        // reached within the read-ahead.
        C.GetPriorRecord(record.data());
        out.push_back(ReadBlock(C, Read::Prior, 2));
        // The same cursor runs the scenario again under another index, so the read-ahead is put
        // back to one record for its first steps.
        C.SetRecordsToRead(1);
        return out;
    }

    // The parameter record of a note; the BLOB entry points into Body.
    static Bytes Param(TVORKELCursor& C, int32_t ID, const std::string& Title, const std::optional<std::string>& Body) {
        Bytes param;
        // Appends one non-BLOB entry: a flag byte of 1, then the value in a zero-filled area of
        // the field's full DataSize. Size must not exceed DataSize, or the copy would run past the
        // entry.
        auto plain = [&](uint16_t FieldNum, const void* Value, std::size_t Size) {
            Bytes entry(1u + C.GetFieldDefinition(FieldNum)->DataSize, 0);
            entry[0] = 1;
            std::memcpy(entry.data() + 1, Value, Size);
            param.insert(param.end(), entry.begin(), entry.end());
        };
        plain(kId, &ID, 4);
        // The title is copied without its terminator; the zero fill behind it ends the text. "t1"
        // becomes 1, 't', '1' and then zeros.
        plain(kTitle, Title.c_str(), Title.size());
        // Without a body the whole entry stays zero, its flag byte included, but it still takes
        // its place in the record.
        Bytes blob(TVORKELCursor::ParamBlobEntrySize, 0);
        if (Body) {
            blob[0] = 1;
            // The length sits at offset 1, right behind the flag, and the address of the bytes at
            // offset 5. A body of 700 bytes stores 700 as a little-endian 32-bit number.
            platform::WriteLE<int32_t>(blob.data(), 1, static_cast<int32_t>(Body->size()));
            const char* bytes = Body->data();
            // The pointer itself is copied, not the text, so the caller's Body must stay alive
            // until the block call has returned. Add and Update hold it by reference across their
            // calls.
            std::memcpy(blob.data() + 5, &bytes, sizeof bytes);
        }
        param.insert(param.end(), blob.begin(), blob.end());
        return param;
    }

    // One slot's outcome in a write block: the status byte, the
    // record-number field, the count and the bookmark.
    struct Written {
        // Code is read from the record-number field, which carries an error code such as 8708 when
        // the slot fails.
        int Status = 0;
        int32_t Code = 0;
        int32_t Count = 0;
        Bytes Bookmark;
        bool operator==(const Written&) const = default;
    };
    // Adds a block of one record and reports what came back in the caller's buffers. Failure shows
    // in the status and code of the slot.
    static Written Add(TVORKELCursor& C, int32_t ID, const std::string& Title, const std::optional<std::string>& Body) {
        const Bytes param = Param(C, ID, Title, Body);
        // The 0xEE fill keeps an untouched record buffer from passing for one with status 0.
        Bytes record(C.GetRecordSize(), 0xEE);
        Bytes bookmark(C.GetBookmarkSize(), 0);
        int32_t added = 0;
        C.AddRecordBlock(added, param.data(), record.data(), bookmark.data());
        return {TVORKELCursor::GetRecordStatus(record.data()), TVORKELCursor::GetRecordNo(record.data()), added,
                bookmark};
    }
    // The stored record of a bookmark (the caller's copy for the change test).
    static Bytes StoredAt(TVORKELCursor& C, const Bytes& Bookmark) {
        Bytes record(C.GetRecordSize(), 0);
        // Moves the cursor as a side effect. If the bookmark names nothing the record stays all
        // zero, and the caller passes it on so that the block call itself has to report the miss.
        if (C.SetToBookmark(Bookmark.data(), false, false)) C.GetCurrentRecord(record.data(), false);
        return record;
    }
    // Updates a block of one record. The stored record is fetched first, as the call takes it for
    // its change test and then returns the slot's status in the same buffer.
    static Written Update(TVORKELCursor& C, const Bytes& Bookmark, int32_t ID, const std::string& Title,
                          const std::optional<std::string>& Body) {
        const Bytes param = Param(C, ID, Title, Body);
        Bytes record = StoredAt(C, Bookmark);
        // Works on a copy because the call gets a writable bookmark; the result carries the
        // bookmark as it stands afterwards.
        Bytes bookmark = Bookmark;
        int32_t updated = 0;
        C.UpdateRecordBlock(updated, param.data(), record.data(), bookmark.data());
        return {TVORKELCursor::GetRecordStatus(record.data()), TVORKELCursor::GetRecordNo(record.data()), updated,
                bookmark};
    }
    // The IDs and titles of the table in physical order.
    static std::vector<std::string> Rows(TVORKELCursor& C) {
        std::vector<std::string> rows;
        Bytes record(C.GetRecordSize());
        C.SetToBegin();
        // Any status other than 0 ends the walk, so an error and the end of the table both stop
        // it.
        while (C.GetNextRecord(record.data()) == 0) {
            int32_t id = 0;
            // Room for the 20 characters of the field and a terminator, cleared for each row so
            // nothing is left over from a longer title.
            char title[21] = {};
            bool blank = false;
            C.GetField(kId, record.data(), &id, blank);
            C.GetField(kTitle, record.data(), title, blank);
            rows.push_back(std::to_string(id) + " " + title);
        }
        return rows;
    }
    // The write blocks on either cursor: the outcome of each step in order.
    static std::vector<std::string> WriteScenario(TVORKELCursor& C) {
        std::vector<std::string> out;
        // Turns a result into text, so the scenarios compare as plain strings and a mismatch
        // prints readably. Status 1, code 8708 and count 0 begin the line as "1/8708/0", followed
        // by each bookmark byte.
        auto note = [&](const Written& W) {
            std::string line = std::to_string(W.Status) + "/" + std::to_string(W.Code) + "/" + std::to_string(W.Count);
            for (uint8_t b : W.Bookmark) line += "," + std::to_string(b);
            out.push_back(line);
        };
        // The bookmark of ID i is kept at index i - 1 for the update, delete and refresh steps
        // below.
        std::vector<Bytes> marks;
        for (int i = 1; i <= 4; ++i) {
            // The third record has no body. The others get 700 * i copies of one letter, so ID 1
            // has 700 times 'b' and ID 4 has 2800 times 'e'; length and content both tell a
            // mixed-up BLOB.
            const Written added = Add(C, i, "t" + std::to_string(i),
                                      i == 3 ? std::nullopt : std::optional<std::string>(std::string(700 * i, 'a' + i)));
            note(added);
            marks.push_back(added.Bookmark);
        }
        // The second gets a new ID, title and body; a bookmark that names
        // nothing is status 1 and 8708.
        const Written updated = Update(C, marks[1], 22, "changed", std::string("new body"));
        note(updated);
        Bytes gone(C.GetBookmarkSize(), 0);
        // Only four records were added, so 99 in the first four bytes of the bookmark matches none
        // of them.
        platform::WriteLE<int32_t>(gone.data(), 0, 99);
        note(Update(C, gone, 5, "none", std::nullopt));
        // Delete the first and third and a bookmark that names nothing.
        const int32_t slots = 3;
        Bytes records;
        Bytes bookmarks;
        // Records and bookmarks are packed in the same order, since slot n of one buffer belongs
        // to slot n of the other. The last slot pairs an all-zero record with the unknown
        // bookmark.
        for (const Bytes* mark : {&marks[0], &marks[2], &gone}) {
            const Bytes stored = StoredAt(C, *mark);
            records.insert(records.end(), stored.begin(), stored.end());
            bookmarks.insert(bookmarks.end(), mark->begin(), mark->end());
        }
        // Starts at 10 so the reported number shows what the call does with an incoming value: two
        // deletions give 2 if it overwrites and 12 if it adds. Both cursors must do the same.
        int32_t deleted = 10;
        C.DeleteRecordBlock(slots, deleted, records.data(), bookmarks.data());
        out.push_back("deleted " + std::to_string(deleted));
        for (int32_t slot = 0; slot < slots; ++slot) {
            const uint8_t* record = records.data() + slot * C.GetRecordSize();
            out.push_back(std::to_string(TVORKELCursor::GetRecordStatus(record)) + "/" +
                          std::to_string(TVORKELCursor::GetRecordNo(record)));
        }
        // Refresh: a deleted record, then the updated one.
        Bytes refreshed(2 * static_cast<std::size_t>(C.GetRecordSize()), 0);
        // The second slot uses the bookmark the update returned rather than the one from the add,
        // in case the update changed it.
        Bytes refreshMarks = marks[0];
        refreshMarks.insert(refreshMarks.end(), updated.Bookmark.begin(), updated.Bookmark.end());
        C.RefreshRecordBlock(2, refreshed.data(), refreshMarks.data());
        for (int32_t slot = 0; slot < 2; ++slot) {
            const uint8_t* record = refreshed.data() + slot * C.GetRecordSize();
            int32_t id = 0;
            bool blank = false;
            // The ID is decoded only from a slot with status 0; for a failed slot the text shows 0
            // instead of bytes that may not be a record.
            if (TVORKELCursor::GetRecordStatus(record) == 0) C.GetField(kId, record, &id, blank);
            out.push_back(std::to_string(TVORKELCursor::GetRecordStatus(record)) + "/" +
                          std::to_string(TVORKELCursor::GetRecordNo(record)) + "/" + std::to_string(id));
        }
        // The final rows show what the table really holds, beyond what each call reported. With
        // the first and third records deleted, "22 changed" and "4 t4" are the expected survivors.
        for (const std::string& row : Rows(C)) out.push_back(row);
        return out;
    }
};

TEST_F(RemoteBlocksTest, ReadBlocksGiveTheSameRecordsBookmarksAndPositionsAsLocal) {
    StartServer();
    TVORKELCursor& remote = OpenRemote();
    // The local cursor works on the session's own copy of the table and serves as the reference.
    // Both are filled through the same calls in the same order, so that bookmarks and record
    // numbers can be compared byte for byte.
    TVORKELCursor& local = Open("Items");
    Fill(remote);
    Fill(local);
    for (const std::string index : {"", "ByName"}) {
        remote.SetIndexName(index);
        local.SetIndexName(index);
        const std::vector<Outcome> expected = ReadScenario(local);
        const std::vector<Outcome> got = ReadScenario(remote);
        // Has to stop the test on a mismatch, because the loop indexes both lists by the same step
        // and a scenario can end early.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t step = 0; step < got.size(); ++step)
            EXPECT_TRUE(got[step] == expected[step]) << "index '" << index << "', step " << step;
        // The scenario reached both ends and filled whole blocks.
        EXPECT_EQ(expected[4].Status, vorkelcn::VORKEL_BOF);
        EXPECT_EQ(expected[5].Status, vorkelcn::VORKEL_EOF);
        // These checks look at the local outcomes only, since the remote ones were just compared
        // with them. They keep two equally empty runs from counting as success.
        EXPECT_EQ(expected[0].Count, 3);
    }
}

TEST_F(RemoteBlocksTest, WriteBlocksGiveTheSameOutcomesAndRowsAsLocal) {
    CreateNotes();
    StartServer();
    TVORKELCursor& remote = OpenRemoteNotes();
    TVORKELCursor& local = Open("Notes");
    // The local run sets the expected lines; no bookmark or code is written out in the test.
    const std::vector<std::string> expected = WriteScenario(local);
    EXPECT_EQ(WriteScenario(remote), expected);
    // The BLOB bytes that travelled after their entries reached the
    // server's table.
    remote.FlushBuffers(true, false, true, true, true);
    // The server is stopped after the flush and before its folder is opened by a local session, so
    // the table is read from what reached the files.
    server_->Stop();
    TTestSession serverSide(serverDir_);
    auto* stored = new TVORKELCursor(&serverSide.Database(), false);
    stored->SetTableName("Notes");
    stored->OpenCursor(false, false);
    // Collects the body of each record from the beginning of the table. Each BLOB is opened to
    // learn its size, read in one call and freed before the next record is fetched.
    auto bodies = [](TVORKELCursor& C) {
        std::vector<std::string> values;
        Bytes record(C.GetRecordSize());
        C.SetToBegin();
        while (C.GetNextRecord(record.data()) == 0) {
            int32_t size = 0;
            C.OpenBlob(kBody, record.data(), 1, false, false, size);
            std::string value(static_cast<std::size_t>(size), '\0');
            int32_t read = 0;
            C.GetBlob(kBody, record.data(), 0, value.data(), size, read, false);
            C.FreeBlob(kBody, record.data(), false, false);
            // Cut to the bytes actually read, so a short read shows as a shorter string instead of
            // trailing zeros.
            value.resize(static_cast<std::size_t>(read));
            values.push_back(value);
        }
        return values;
    };
    const std::vector<std::string> want = bodies(local);
    EXPECT_EQ(bodies(*stored), want);
    // Four added and two deleted leave two bodies: "new body" and the 2800 bytes of ID 4. Without
    // this check two empty lists would also compare equal.
    EXPECT_EQ(want.size(), 2u);
    // The cursor uses serverSide's database, so it is deleted before that session goes out of
    // scope.
    delete stored;
}

TEST_F(RemoteBlocksTest, RequestsCarryTheParametersInDeclarationOrder) {
    CreateNotes();
    StartServer();
    TVORKELCursor& notes = OpenRemoteNotes();
    const Written added = Add(notes, 1, "t1", std::string(300, 'x'));
    ASSERT_EQ(added.Count, 1);
    Bytes records(3 * static_cast<std::size_t>(notes.GetRecordSize()));
    Bytes bookmarks(3 * static_cast<std::size_t>(notes.GetBookmarkSize()));
    int32_t count = 3;
    notes.ReadBookmarkRecordBlock(1, added.Bookmark.data(), true, count, records.data(), bookmarks.data());
    // The count is set again because the previous call overwrote it with the number of records it
    // delivered.
    count = 3;
    notes.ReadNextRecordBlock(count, records.data(), bookmarks.data());
    const int bookmarkSize = notes.GetBookmarkSize();
    const int recordSize = notes.GetRecordSize();
    // The flag and value of ID take 5 bytes, the title one flag byte plus its DataSize, the BLOB
    // entry 9, and the 300 body bytes follow.
    const int paramSize = (1 + 4) + (1 + notes.GetFieldDefinition(kTitle)->DataSize) + 9 + 300;
    // Returns the item sizes of the first logged request with this code. If none was logged the
    // list is empty, and the comparison fails.
    auto find = [&](uint16_t Code) {
        for (const auto& r : Logged())
            if (r.Code == Code) return r.Sizes;
        return std::vector<int>{};
    };
    // Add: ID, RecordsAdded, record buffer, bookmark, the parameter record
    // with the BLOB's bytes after its 9-byte entry.
    EXPECT_EQ(find(vorkelcn::REQUEST_ADDRECORDBLOCK), (std::vector<int>{4, 4, recordSize, bookmarkSize, paramSize}));
    // Bookmark block: ID, read offset, bookmark, ResetPosition, NumRecords,
    // and the two buffers the server fills (their contents stay here).
    EXPECT_EQ(find(vorkelcn::REQUEST_READBOOKMARKRECORDBLOCK), (std::vector<int>{4, 4, bookmarkSize, 1, 4, 0, 0}));
    // Next block: ID, the cursor's position, NumRecords and the buffers.
    EXPECT_EQ(find(vorkelcn::REQUEST_READNEXTRECORDBLOCK),
              (std::vector<int>{4, bookmarkSize, 1, 1, 4, 0, 0}));
}

// Names a server option and the request whose reply it damages; StartServer receives the two as
// consecutive arguments, the code as decimal text.
struct DamageCase {
    const char* Option;
    uint16_t Code;
};

class RemoteBlockDamageTest : public RemoteBlocksTest, public ::testing::WithParamInterface<DamageCase> {};

// A reply announcing more records than asked for or carried, or an item cut
// short: 15002, and the caller's buffers, count and position stay as they were.
TEST_P(RemoteBlockDamageTest, DamagedReplyRaisesUncompressAndWritesNothing) {
    const DamageCase c = GetParam();
    StartServer({c.Option, std::to_string(c.Code)});
    TVORKELCursor& cursor = OpenRemote();
    Fill(cursor);
    // The cursor is put on the first record beforehand, so that a known position and a real
    // bookmark exist to compare with after the failure.
    cursor.SetToBegin();
    Bytes record(cursor.GetRecordSize());
    cursor.GetNextRecord(record.data());
    const int32_t position = cursor.GetRecordNumber();
    Bytes bookmark(cursor.GetBookmarkSize());
    cursor.GetBookmark(bookmark.data());
    const int32_t slots = 4;
    // The 0xAB fill makes a stray write into any of the four slots visible.
    Bytes records(slots * static_cast<std::size_t>(cursor.GetRecordSize()), 0xAB);
    Bytes bookmarks(slots * static_cast<std::size_t>(cursor.GetBookmarkSize()), 0xAB);
    // The refresh and delete requests need a real bookmark in their first slot. It goes in before
    // the snapshots are taken, so it counts as part of the expected content.
    std::memcpy(bookmarks.data(), bookmark.data(), bookmark.size());
    const Bytes recordsBefore = records;
    const Bytes bookmarksBefore = bookmarks;
    int32_t count = slots;
    try {
        switch (c.Code) {
            case vorkelcn::REQUEST_READFIRSTRECORDBLOCK:
                cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
                break;
            case vorkelcn::REQUEST_REFRESHRECORDBLOCK:
                cursor.RefreshRecordBlock(1, records.data(), bookmarks.data());
                break;
            case vorkelcn::REQUEST_DELETERECORDBLOCK: {
                count = 0;
                // The delete takes the stored record as input, so the buffer no longer equals
                // recordsBefore; the check below compares the first slot with the record instead.
                std::memcpy(records.data(), record.data(), record.size());
                cursor.DeleteRecordBlock(1, count, records.data(), bookmarks.data());
                break;
            }
            default: {
                // A new record with ID 99 and an empty name: the server adds it.
                Bytes param(1 + 4 + 1 + cursor.GetFieldDefinition(2)->DataSize, 0);
                param[0] = 1;
                platform::WriteLE<int32_t>(param.data(), 1, 99);
                // Offset 5 is the flag of the name, behind the flag and the four bytes of the ID.
                // The name's own bytes stay zero.
                param[5] = 1;
                // Adding one record would not give 7, so finding 7 afterwards shows that the count
                // was left alone.
                count = 7;
                cursor.AddRecordBlock(count, param.data(), records.data(), bookmarks.data());
                break;
            }
        }
        // Reached only if the call returned normally. FAIL ends the test here, so the buffer
        // checks below run only after the expected exception.
        FAIL() << "a damaged reply was taken";
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, vorkelcn::VORKEL_UNCOMPRESS);
    }
    if (c.Code == vorkelcn::REQUEST_DELETERECORDBLOCK) {
        EXPECT_EQ(count, 0);
        EXPECT_EQ(Bytes(records.begin(), records.begin() + cursor.GetRecordSize()), record);
    } else {
        EXPECT_EQ(count, c.Code == vorkelcn::REQUEST_ADDRECORDBLOCK ? 7 : slots);
        EXPECT_EQ(records, recordsBefore);
    }
    EXPECT_EQ(bookmarks, bookmarksBefore);
    // The cursor must still stand on the first record, although the server carried out the request
    // before its reply was damaged.
    EXPECT_EQ(cursor.GetRecordNumber(), position);
}

// Each code listed here needs its own case in the test's switch, except the add, which is the
// default branch. A new code without a case would send an add request, and its reply would not be
// the damaged one.
INSTANTIATE_TEST_SUITE_P(Replies, RemoteBlockDamageTest,
                         ::testing::Values(DamageCase{"--overstate", vorkelcn::REQUEST_READFIRSTRECORDBLOCK},
                                           DamageCase{"--cut", vorkelcn::REQUEST_READFIRSTRECORDBLOCK},
                                           DamageCase{"--overstate", vorkelcn::REQUEST_REFRESHRECORDBLOCK},
                                           DamageCase{"--overstate", vorkelcn::REQUEST_ADDRECORDBLOCK},
                                           DamageCase{"--overstate", vorkelcn::REQUEST_DELETERECORDBLOCK}));

}  // namespace
}  // namespace cursor_test
