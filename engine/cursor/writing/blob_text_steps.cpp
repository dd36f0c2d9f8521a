// The BLOB and full-text steps of a record write, gathered in one place:
// the chains a free slot still owns, the changed BLOB values of a post, the
// emptied values of a delete, the full-text keys, and the BLOB handles that
// trigger handlers opened on the old record.
//
// Until the cursor keeps BLOB values and the full-text index itself, a
// table's BLOB fields keep the block numbers the record holds and no
// full-text key is written; each step below is where those operations are
// called.
#include "engine/cursor/core/cursor.h"

namespace vorkelen {

void TVORKELCursor::ReuseSlotBlobBlocks(const uint8_t* SlotRecord, uint8_t* Record) {
    static_cast<void>(SlotRecord);
    static_cast<void>(Record);
}

bool TVORKELCursor::WritePostBlobs(uint8_t* Record, bool ReuseBlockNumbers) {
    static_cast<void>(Record);
    static_cast<void>(ReuseBlockNumbers);
    return false;
}

bool TVORKELCursor::DeletePostBlobsAndTextKeys(uint8_t* Record) {
    static_cast<void>(Record);
    return false;
}

void TVORKELCursor::AddPostTextKeys(const uint8_t* Record, int32_t RecordNumber) {
    static_cast<void>(Record);
    static_cast<void>(RecordNumber);
}

bool TVORKELCursor::UpdatePostTextKeys(const uint8_t* NewRecord, const uint8_t* OldRecord, int32_t RecordNumber) {
    static_cast<void>(NewRecord);
    static_cast<void>(OldRecord);
    static_cast<void>(RecordNumber);
    return false;
}

void TVORKELCursor::ReleaseTriggerBlobHandles() {
    if (FSuppressTriggers || GetBlobFieldCount() == 0) return;
}

}  // namespace vorkelen
