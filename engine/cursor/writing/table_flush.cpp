// The flush of a cursor's writes and the table manager's buffer operations
// the maintenance operations use.
#include "engine/cursor/core/cursor.h"

namespace vorkelen {

void TVORKELCursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                 bool ForceBlobHeader) {
    CheckNotReadOnly();
    if (GetIsRemote()) return RemoteFlushBuffers(ForceFlush, AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    if (ForceFlush || !FExclusive) {
        Table().FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, false);
    } else {
        // An exclusive table is written at a forced flush or at its close.
        Table().UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    }
    SynchLastUpdateStamps();
}

void TVORKELCursor::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
    CheckNotReadOnly();
    Table().FreeBuffers(AdjustBuffers, ReadHeaders, ReadIndexes);
}

void TVORKELCursor::FlushOSBuffers() {
    CheckNotReadOnly();
    if (GetIsRemote()) return RemoteFlushOSBuffers();
    Table().FlushOSBuffers();
}

}  // namespace vorkelen
