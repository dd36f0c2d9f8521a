// Emptying a table (every record gone, the full-text parameters kept) and
// its index file alone (for the index rebuild of a repair).
#include "engine/cursor/core/cursor.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

void TVORKELCursor::EmptyTable() {
    CheckNotReset();
    if (GetIsRemote()) return RemoteEmptyTable();
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    // Read before the index file is cleared, so that they are written again.
    GetTextIndexParams();
    FreeAllBlobs();
    Table().EmptyTable();
    FTextParamsDirty = true;
    // The emptied headers of files only this table reads (a private result
    // in memory, emptied at every execution) are written at its next forced
    // flush or its close; the stamps still rise.
    FlushBuffers(!Table().FilesPrivateInMemory(), true, true, true, GetBlobFieldCount() > 0);
    RefreshRangeAndFilters();
    SetToBegin();
}

void TVORKELCursor::EmptyIndex() {
    // Its pages, the full-text parameter store among them, are gone with it.
    Table().EmptyIndex();
}

}  // namespace vorkelen
