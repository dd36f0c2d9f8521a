// The table lock, the table's read and write locks and the application
// semaphores of a cursor, forwarded to the table manager; a lock that finds
// the table changed brings the cursor up to date.
#include "engine/cursor/core/cursor.h"

namespace vorkelen {

void TVORKELCursor::LockTable() {
    if (IsLockExempt()) return;
    if (GetIsRemote()) return RemoteLockTable();
    TReadScope scope(*this, false);
    if (Table().LockTable() || PerformChangeDetection()) Resynchronize();
}

void TVORKELCursor::UnlockTable() {
    if (IsLockExempt()) return;
    if (GetIsRemote()) return RemoteUnlockTable();
    Table().UnlockTable();
}

bool TVORKELCursor::TableIsLocked() const {
    if (FRemoteTable) return FRemoteTableLocked;
    if (FTableManager == nullptr) return false;
    return FTableManager->TableIsLocked();
}

bool TVORKELCursor::ReadLockTable() {
    if (IsLockExempt()) {
        // No lock to take; the table only puts back a failed write of its
        // own that it could not put back at once, or refuses the read.
        if (FTableManager == nullptr || !FTableManager->ReadLockTable()) return false;
        Resynchronize();
        return true;
    }
    const bool changed = Table().ReadLockTable();
    if (changed || PerformChangeDetection() || HasActiveCallbackFilter()) Resynchronize();
    return changed;
}

void TVORKELCursor::ReadUnlockTable() {
    if (IsLockExempt() || FTableManager == nullptr) return;
    // Another cursor of the table reading under the same lock keeps it.
    if (FTableManager->ReadScopes() > (FReadScopeTable == FTableManager ? 1 : 0)) return;
    FTableManager->ReadUnlockTable();
}

bool TVORKELCursor::WriteLockTable() {
    if (IsLockExempt()) {
        // As for reading: a failed write not yet put back is put back first.
        if (FTableManager == nullptr || !FTableManager->WriteLockTable()) return false;
        Resynchronize();
        return true;
    }
    const bool changed = Table().WriteLockTable();
    try {
        if (changed || PerformChangeDetection()) Resynchronize();
    } catch (...) {
        Table().WriteUnlockTable();
        throw;
    }
    return changed;
}

void TVORKELCursor::WriteUnlockTable() {
    if (IsLockExempt()) return;
    Table().WriteUnlockTable();
}

bool TVORKELCursor::ReadLockTableCheckChanges() {
    if (IsLockExempt()) return FTableManager != nullptr && FTableManager->ReadLockTable();
    return Table().ReadLockTable();
}

bool TVORKELCursor::LockSemaphore(int32_t SemaphoreToLock) {
    if (GetIsRemote()) return RemoteSemaphore(vorkelcn::REQUEST_LOCKSEMAPHORE, SemaphoreToLock);
    return Table().LockSemaphore(SemaphoreToLock);
}

bool TVORKELCursor::UnlockSemaphore(int32_t SemaphoreToUnlock) {
    if (GetIsRemote()) return RemoteSemaphore(vorkelcn::REQUEST_UNLOCKSEMAPHORE, SemaphoreToUnlock);
    return Table().UnlockSemaphore(SemaphoreToUnlock);
}

}  // namespace vorkelen
