// Change detection: the cursor's copies of the table's update stamps against
// the table manager's, the start of every reading operation (BeginRead) with
// and without strict change detection, and the resynchronisation that
// rebuilds the cursor's derived state after somebody else wrote the table.
#include "engine/cursor/filters/filter.h"

namespace vorkelen {

TVORKELCursor::TReadScope::TReadScope(TVORKELCursor& Cursor, bool Begin) : FCursor(Cursor) {
    if (++FCursor.FReadDepth == 1 && FCursor.FTableManager != nullptr) {
        FCursor.FReadScopeTable = FCursor.FTableManager;
        FCursor.FReadScopeTable->BeginReadScope();
    }
    try {
        // What a filter's activation put off is built before the operation
        // looks at the cursor's set or position, under the lock just taken;
        // a scope that begins no read leaves it to the caller's next step.
        if (Begin) {
            FCursor.BeginRead();
            TVORKELFilter::BuildPutOffSets(FCursor, true);
        }
    } catch (...) {
        // A lock taken before the failure goes back with it.
        if (--FCursor.FReadDepth == 0) {
            FCursor.EndReadScope();
            try {
                FCursor.ReadUnlockTable();
            } catch (...) {
                // The failure of the start is the one to report.
            }
        }
        throw;
    }
}

TVORKELCursor::TReadScope::~TReadScope() {
    if (--FCursor.FReadDepth > 0) return;
    FCursor.EndReadScope();
    try {
        FCursor.ReadUnlockTable();
    } catch (...) {
        // Releasing a lock-file lock fails only with the lock file gone.
    }
}

void TVORKELCursor::EndReadScope() noexcept {
    if (FReadScopeTable == nullptr) return;
    FReadScopeTable->EndReadScope();
    FReadScopeTable = nullptr;
}

bool TVORKELCursor::PerformChangeDetection() {
    if (IsLockExempt() || FTableManager == nullptr) return false;
    TVORKELTableManager& table = *FTableManager;
    return table.GetLastDataUpdateStamp() != FLastDataUpdateStamp ||
           table.GetLastIndexUpdateStamp() != FLastIndexUpdateStamp ||
           table.GetLastBlobUpdateStamp() != FLastBlobUpdateStamp;
}

void TVORKELCursor::SynchLastUpdateStamps() {
    FLastDataUpdateStamp = Table().GetLastDataUpdateStamp();
    FLastIndexUpdateStamp = Table().GetLastIndexUpdateStamp();
    FLastBlobUpdateStamp = Table().GetLastBlobUpdateStamp();
}

void TVORKELCursor::Resynchronize() {
    TVORKELTableManager& table = Table();
    const int32_t data = table.GetLastDataUpdateStamp();
    const int32_t index = table.GetLastIndexUpdateStamp();
    const int32_t blob = table.GetLastBlobUpdateStamp();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
    // Taken last: after a failure above the stamps still differ and the next
    // read tries again.
    FLastDataUpdateStamp = data;
    FLastIndexUpdateStamp = index;
    FLastBlobUpdateStamp = blob;
}

void TVORKELCursor::DetectChanges() {
    if (FNoCursorChangeDetection) return;
    if (PerformChangeDetection()) Resynchronize();
}

void TVORKELCursor::BeginRead() {
    // An exclusive table looks for no changes of others, but for a failed
    // write of its own not yet put back.
    if (GetSessionManager()->StrictChangeDetection() || IsLockExempt()) {
        ReadLockTable();
    } else {
        DetectChanges();
    }
}

void TVORKELCursor::Refresh() {
    if (GetIsRemote()) return RemoteRefresh();
    TReadScope scope(*this, false);
    ReadLockTable();
}

void TVORKELCursor::ForceRefresh() {
    TReadScope scope(*this, false);
    Resynchronize();
}

void TVORKELCursor::ForceRefreshUnpositioned() {
    TReadScope scope(*this, false);
    TVORKELTableManager& table = Table();
    const int32_t data = table.GetLastDataUpdateStamp();
    const int32_t index = table.GetLastIndexUpdateStamp();
    const int32_t blob = table.GetLastBlobUpdateStamp();
    RefreshRangeAndFilters();
    LeaveCurrentRecord();
    FLastDataUpdateStamp = data;
    FLastIndexUpdateStamp = index;
    FLastBlobUpdateStamp = blob;
}

}  // namespace vorkelen
