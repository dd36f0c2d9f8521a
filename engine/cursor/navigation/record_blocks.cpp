// Record blocks: consecutive records and their bookmarks read into one
// buffer for a database server. The outcome of each slot is written into
// its record's status byte and record-number field; the engine error of a
// single record is recorded there and never escapes.
#include <cstring>
#include <exception>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// The status byte of a slot whose operation failed.
constexpr uint8_t BlockSlotFailed = 2;

// Slots count from 0, and Slot is widened to size_t before the product, so the offset of a late
// slot in a large block is not held to the range of an int.
uint8_t* SlotOf(uint8_t* Buffer, int32_t Slot, uint16_t Size) {
    return Buffer + static_cast<std::size_t>(Slot) * Size;
}

}  // namespace

// Expects the cursor on the record before the first one wanted, or with FBOF set. NumRecords comes
// in as the number of slots and goes out as the number filled. A full block returns 0 even if it
// ends on the last record. The end shows up only when a step runs off it: 20 records read in
// blocks of 10 give 10, 10, and then 0 with VORKEL_EOF.
uint16_t TVORKELCursor::FillBlockForward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    const uint16_t bookmarkSize = GetBookmarkSize();
    uint16_t result = 0;
    int32_t filled = 0;
    for (int32_t slot = 0; slot < NumRecords; ++slot) {
        // A move off the start sets FBOF but can leave the position on the first record, so
        // MoveBy(1) from there would skip that record. With FEOF already set no move is made and
        // the test below ends the block.
        if (FBOF) {
            MoveToFirst();
        } else if (!FEOF) {
            MoveBy(1);
        }
        SettleCurrentRecord(1);
        uint8_t* record = SlotOf(RecordsBuffer, slot, FRecordSize);
        uint8_t* bookmark = SlotOf(BookmarksBuffer, slot, bookmarkSize);
        // Tested after the settling, as in GetNextRecord. Only the slot that ran off the end is
        // cleared; the slots after it keep whatever the buffer held.
        if (FEOF) {
            std::memset(record, 0, FRecordSize);
            std::memset(bookmark, 0, bookmarkSize);
            result = vorkelcn::VORKEL_EOF;
            break;
        }
        std::memcpy(record, FCurrentRecord->Buffer(), FRecordSize);
        GetBookmark(bookmark);
        filled = slot + 1;
    }
    NumRecords = filled;
    return result;
}

// Fills from the last slot down, so that records met in descending order still lie in ascending
// order in the buffer. With the cursor on record 10 and 5 slots, records 9 down to 5 go into slots
// 4 down to 0.
uint16_t TVORKELCursor::FillBlockBackward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    const uint16_t bookmarkSize = GetBookmarkSize();
    uint16_t result = 0;
    int32_t filled = 0;
    for (int32_t slot = NumRecords - 1; slot >= 0; --slot) {
        if (FEOF) {
            MoveToLast();
        } else if (!FBOF) {
            MoveBy(-1);
        }
        SettleCurrentRecord(2);
        uint8_t* record = SlotOf(RecordsBuffer, slot, FRecordSize);
        uint8_t* bookmark = SlotOf(BookmarksBuffer, slot, bookmarkSize);
        if (FBOF) {
            std::memset(record, 0, FRecordSize);
            std::memset(bookmark, 0, bookmarkSize);
            result = vorkelcn::VORKEL_BOF;
            break;
        }
        std::memcpy(record, FCurrentRecord->Buffer(), FRecordSize);
        GetBookmark(bookmark);
        ++filled;
    }
    // The start was reached early, so the filled slots sit at the buffer's end and are moved to
    // slot 0, where the caller expects the first record. With 7 of 10 filled, slots 3 to 9 move to
    // 0 to 6. The two areas overlap, hence memmove, and slots 7 to 9 keep stale copies that the
    // returned count leaves out.
    if (filled < NumRecords && filled > 0) {
        const int32_t first = NumRecords - filled;
        std::memmove(RecordsBuffer, SlotOf(RecordsBuffer, first, FRecordSize),
                     static_cast<std::size_t>(filled) * FRecordSize);
        std::memmove(BookmarksBuffer, SlotOf(BookmarksBuffer, first, bookmarkSize),
                     static_cast<std::size_t>(filled) * bookmarkSize);
    }
    NumRecords = filled;
    return result;
}

uint16_t TVORKELCursor::ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    if (GetIsRemote())
        return RemoteReadRecordBlock(vorkelcn::REQUEST_READFIRSTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer,
                                     BookmarksBuffer);
    TReadScope scope(*this);
    MoveToFirst();
    // Stepping back off the first record sets FBOF, which makes the fill begin with MoveToFirst;
    // without this step the block would start at the second record.
    MoveBy(-1);
    return FillBlockForward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

// Goes on from where the cursor stands. A block that filled leaves it on its last record, so
// repeated calls deliver adjoining blocks without overlap.
uint16_t TVORKELCursor::ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    if (GetIsRemote())
        return RemoteReadRecordBlock(vorkelcn::REQUEST_READNEXTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer,
                                     BookmarksBuffer);
    TReadScope scope(*this);
    return FillBlockForward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

uint16_t TVORKELCursor::ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    if (GetIsRemote())
        return RemoteReadRecordBlock(vorkelcn::REQUEST_READPRIORRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer,
                                     BookmarksBuffer);
    TReadScope scope(*this);
    return FillBlockBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

uint16_t TVORKELCursor::ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    if (GetIsRemote())
        return RemoteReadRecordBlock(vorkelcn::REQUEST_READLASTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer,
                                     BookmarksBuffer);
    TReadScope scope(*this);
    MoveToLast();
    // Sets FEOF, so the backward fill begins with MoveToLast and the last record is part of the
    // block.
    MoveBy(1);
    return FillBlockBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

uint16_t TVORKELCursor::ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                uint8_t* BookmarksBuffer) {
    if (GetIsRemote())
        return RemoteReadRecordBlock(vorkelcn::REQUEST_READABSOLUTERECORDBLOCK, ReadOffset, nullptr, false, NumRecords,
                                     RecordsBuffer, BookmarksBuffer);
    TReadScope scope(*this);
    if (FResultSet && FSourceTable) {
        // Stepped to record ReadOffset - 1 from the nearer end, so that the
        // block starts with record ReadOffset as for every other cursor.
        const int32_t count = GetCursorRecordCount();
        // Both branches end on record ReadOffset - 1. With 100 records, offset 80 steps -21 from
        // record 100 to 79, and offset 10 steps 8 from record 1 to 9. Offset 1 steps -1 off the
        // start, and FBOF then makes the fill begin with the first record.
        if (ReadOffset > count / 2) {
            MoveToLast();
            MoveBy(ReadOffset - 1 - count);
        } else {
            MoveToFirst();
            MoveBy(ReadOffset - 2);
        }
        SettleCurrentRecord(0);
    } else {
        // The answer is not needed, because the fill's own first step goes on to record
        // ReadOffset.
        SetToRecordNumber(ReadOffset - 1);
    }
    return FillBlockForward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

// ReadOffset counts from the bookmarked record: 0 starts the block with that record, 1 with the
// one after it, and -5 five records before it. A bookmark that is not found gives no records and
// VORKEL_EOF.
uint16_t TVORKELCursor::ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer, bool ResetPosition,
                                                int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                uint8_t* BookmarksBuffer) {
    if (GetIsRemote())
        return RemoteReadRecordBlock(vorkelcn::REQUEST_READBOOKMARKRECORDBLOCK, ReadOffset, BookmarkBuffer, ResetPosition,
                                     NumRecords, RecordsBuffer, BookmarksBuffer);
    TReadScope scope(*this);
    if (!SetToBookmark(BookmarkBuffer, false, true)) {
        NumRecords = 0;
        return vorkelcn::VORKEL_EOF;
    }
    uint16_t result = 0;
    try {
        MoveBy(ReadOffset - 1);
        // A jump past the last record sets FEOF, on which the fill would stop without moving. With
        // the flag cleared the fill takes a step of its own, and that step decides whether the end
        // is reached.
        FEOF = false;
        result = FillBlockForward(NumRecords, RecordsBuffer, BookmarksBuffer);
    } catch (...) {
        // The position is put back on failure too, before the error goes on to the caller.
        if (ResetPosition) SetToBookmark(BookmarkBuffer, true, true);
        throw;
    }
    if (ResetPosition) SetToBookmark(BookmarkBuffer, true, true);
    return result;
}

// BookmarksBuffer is input here: each slot's bookmark selects the record to read again, and is
// rewritten when the record is found. The cursor is not put back afterwards.
void TVORKELCursor::RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    if (GetIsRemote()) return RemoteRefreshRecordBlock(NumRecords, RecordsBuffer, BookmarksBuffer);
    TReadScope scope(*this, false);
    if (!GetSessionManager()->StrictChangeDetection()) Refresh();
    const uint16_t bookmarkSize = GetBookmarkSize();
    for (int32_t slot = 0; slot < NumRecords; ++slot) {
        uint8_t* record = SlotOf(RecordsBuffer, slot, FRecordSize);
        uint8_t* bookmark = SlotOf(BookmarksBuffer, slot, bookmarkSize);
        try {
            if (SetToBookmark(bookmark, false, true)) {
                GetCurrentRecord(record, false);
                // Must follow the copy, which brings the record's own status byte with it; 0 marks
                // the slot as read.
                PutRecordStatus(0, record);
                GetBookmark(bookmark);
            } else {
                // Cleared first, since the status and the error code are written into the same
                // record bytes.
                std::memset(record, 0, FRecordSize);
                PutRecordStatus(vorkelcn::rsFree, record);
                PutRecordNo(vorkelcn::VORKEL_KEYORRECDELETED, record);
            }
        } catch (const std::exception& e) {
            // The loop goes on with the next slot, so one failing record does not cost the rest of
            // the block. The other bytes of this record are not cleared.
            PutRecordStatus(BlockSlotFailed, record);
            PutRecordNo(TVORKELEngineManager::ConvertExceptionToCode(e), record);
        }
    }
}

}  // namespace vorkelen
