// Record blocks that write: the append, edit and delete of records a
// database server received, through the same record writing every other
// caller uses. The engine error of a single record is written into that
// record's buffer (status byte 2 and the code in the record-number field)
// and never escapes.
#include <cstring>
#include <exception>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

constexpr uint8_t BlockSlotFailed = 2;

void PutSlotOutcome(uint8_t Status, int32_t Code, uint8_t* RecordBuffer) {
    TVORKELCursor::PutRecordStatus(Status, RecordBuffer);
    TVORKELCursor::PutRecordNo(Code, RecordBuffer);
}

void PutSlotFailure(const std::exception& E, uint8_t* RecordBuffer) {
    PutSlotOutcome(BlockSlotFailed, TVORKELEngineManager::ConvertExceptionToCode(E), RecordBuffer);
}

// The BLOB values a block operation opened in a record have no other owner:
// whatever becomes of the write, they are closed again and the fields get
// their block numbers back.
class TBlobHandleRelease {
public:
    TBlobHandleRelease(TVORKELCursor& Cursor, uint8_t* RecordBuffer) : FCursor(Cursor), FRecordBuffer(RecordBuffer) {}
    ~TBlobHandleRelease() {
        try {
            FCursor.ReleaseBlobHandles(FRecordBuffer, false);
        } catch (...) {
            // The record's outcome is already in its buffer.
        }
    }
    TBlobHandleRelease(const TBlobHandleRelease&) = delete;
    TBlobHandleRelease& operator=(const TBlobHandleRelease&) = delete;

private:
    TVORKELCursor& FCursor;
    uint8_t* FRecordBuffer;
};

}  // namespace

void TVORKELCursor::FillFromParamRecord(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer) {
    const uint8_t* entry = ParamRecordBuffer;
    for (uint16_t field = 1; field <= FFieldCount; ++field) {
        const vorkelcn::TVORKELFieldDefinition& definition = *GetFieldDefinition(field);
        if (definition.DataType == vorkelcn::dtBlob) {
            const int32_t length = platform::ReadLE<int32_t>(entry, 1);
            const uint8_t* bytes = nullptr;
            std::memcpy(&bytes, entry + 5, sizeof bytes);
            // A value of its own in the record, replaced whole; an empty one
            // leaves the field null.
            int32_t size = 0;
            OpenBlob(field, RecordBuffer, 2, false, false, size);
            TruncateBlob(field, RecordBuffer, 0, false);
            if (entry[0] != 0 && length > 0 && bytes != nullptr) PutBlob(field, RecordBuffer, 0, bytes, length, false);
            entry += ParamBlobEntrySize;
            continue;
        }
        PutField(field, RecordBuffer, entry[0] != 0 ? entry + 1 : nullptr, false, false);
        entry += 1 + definition.DataSize;
    }
}

void TVORKELCursor::AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer,
                                   uint8_t* BookmarkBuffer) {
    if (GetIsRemote())
        return RemoteWriteRecordBlock(vorkelcn::REQUEST_ADDRECORDBLOCK, RecordsAdded, ParamRecordBuffer, RecordBuffer,
                                      BookmarkBuffer);
    const TBlobHandleRelease release(*this, RecordBuffer);
    try {
        ClearRecord(RecordBuffer);
        FillFromParamRecord(ParamRecordBuffer, RecordBuffer);
        AppendRecord(RecordBuffer, true, true, false, false, false);
        PutRecordStatus(0, RecordBuffer);
        GetBookmark(BookmarkBuffer);
        RecordsAdded = 1;
    } catch (const std::exception& E) {
        try {
            CancelRecord();
        } catch (...) {
            // An append holds no edit lock to give back.
        }
        PutSlotFailure(E, RecordBuffer);
        RecordsAdded = 0;
    }
}

void TVORKELCursor::UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer,
                                      uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
    if (GetIsRemote())
        return RemoteWriteRecordBlock(vorkelcn::REQUEST_UPDATERECORDBLOCK, RecordsUpdated, ParamRecordBuffer, RecordBuffer,
                                      BookmarkBuffer);
    const TBlobHandleRelease release(*this, RecordBuffer);
    bool editing = false;
    try {
        if (!SetToBookmark(BookmarkBuffer, false, false)) {
            PutSlotOutcome(vorkelcn::rsFree, vorkelcn::VORKEL_KEYORRECDELETED, RecordBuffer);
            RecordsUpdated = 0;
            return;
        }
        // The edit test runs against the hash of the caller's copy.
        editing = true;
        CheckError(GetCurrentRecord(RecordBuffer, true));
        FillFromParamRecord(ParamRecordBuffer, RecordBuffer);
        ModifyRecord(RecordBuffer, true, true, false);
        editing = false;
        PutRecordStatus(0, RecordBuffer);
        GetBookmark(BookmarkBuffer);
        RecordsUpdated = 1;
    } catch (const std::exception& E) {
        if (editing) {
            try {
                CancelRecord();
            } catch (...) {
                // A failed edit test holds no lock to give back.
            }
        }
        PutSlotFailure(E, RecordBuffer);
        RecordsUpdated = 0;
    }
}

void TVORKELCursor::DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                                      uint8_t* BookmarksBuffer) {
    if (GetIsRemote()) return RemoteDeleteRecordBlock(NumRecords, RecordsDeleted, RecordsBuffer, BookmarksBuffer);
    const uint16_t bookmarkSize = GetBookmarkSize();
    for (int32_t slot = 0; slot < NumRecords; ++slot) {
        uint8_t* record = RecordsBuffer + static_cast<std::size_t>(slot) * FRecordSize;
        const uint8_t* bookmark = BookmarksBuffer + static_cast<std::size_t>(slot) * bookmarkSize;
        try {
            if (!SetToBookmark(bookmark, false, false)) {
                PutSlotOutcome(vorkelcn::rsFree, vorkelcn::VORKEL_KEYORRECDELETED, record);
                continue;
            }
            DeleteRecord(record, true);
            {
                TReadScope scope(*this);
                MoveBy(-1);
            }
            PutRecordStatus(vorkelcn::rsFree, record);
            ++RecordsDeleted;
        } catch (const std::exception& E) {
            PutSlotFailure(E, record);
        }
    }
}

}  // namespace vorkelen
