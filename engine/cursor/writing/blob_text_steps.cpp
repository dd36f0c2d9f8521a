// The BLOB and full-text steps of a record write, gathered in one place:
// the chains a free slot still owns, the changed BLOB values of a post, the
// emptied values of a delete, the full-text keys, and the BLOB handles that
// trigger handlers opened on the old record. The record buffers here are
// stored records, so BLOB fields are addressed by their physical positions.
#include "engine/cursor/core/cursor.h"

namespace vorkelen {

void TVORKELCursor::ReuseSlotBlobBlocks(const uint8_t* SlotRecord, uint8_t* Record) {
    if (GetBlobFieldCount() == 0) return;
    CopyBlobBlocks(SlotRecord, Record, true);
}

bool TVORKELCursor::WritePostBlobs(uint8_t* Record, bool ReuseBlockNumbers) {
    // An append's new values go into the chains the slot owned before.
    if (ReuseBlockNumbers) UpdateBlobBlocks(Record, true, true);
    UpdateBlobSignatures(Record, true);
    const bool written = WriteDirtyBlobs();
    UpdateBlobBlocks(Record, false, true);
    FreeAllBlobs(false, false);
    return written;
}

bool TVORKELCursor::DeletePostBlobsAndTextKeys(uint8_t* Record) {
    if (GetBlobFieldCount() == 0) {
        DeleteTextIndexKeys(Record);
        return false;
    }
    // The emptied chains stay with the free slot for the next append.
    DeleteAllBlobs(Record);
    DeleteTextIndexKeys(Record);
    UpdateBlobSignatures(Record, true);
    const bool written = WriteDirtyBlobs();
    UpdateBlobBlocks(Record, false, true);
    FreeAllBlobs(false, false);
    return written;
}

void TVORKELCursor::AddPostTextKeys(const uint8_t* Record, int32_t RecordNumber) {
    AddTextIndexKeys(Record, RecordNumber);
}

bool TVORKELCursor::UpdatePostTextKeys(const uint8_t* NewRecord, const uint8_t* OldRecord, int32_t RecordNumber) {
    return UpdateTextIndexKeys(NewRecord, OldRecord, RecordNumber);
}

void TVORKELCursor::ReleaseTriggerBlobHandles() {
    if (FSuppressTriggers || GetBlobFieldCount() == 0) return;
    ReleaseBlobHandles(FLastRecord->Buffer(), true);
}

}  // namespace vorkelen
