// Record locks of a cursor and the edit test that starts an edit: the table
// manager keeps the locks (shared by every cursor of the table in its
// database manager); the cursor adds the record-lock triggers and brings its
// state up to date when taking a lock shows that the table changed.
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

void TVORKELCursor::FireRecordLockTrigger(uint8_t TriggerType, int32_t RecordNumber) {
    if (FSuppressTriggers) return;
    GetEngineManager().Hooks().RecordLockTrigger(TriggerType, GetSessionManager(), FDatabaseManager, this,
                                                 RecordNumber);
}

void TVORKELCursor::LockRecord(int32_t RecordToLock) {
    if (IsLockExempt()) return;
    if (RecordToLock == 0) RecordToLock = GetPhysicalRecordNumber();
    // The table manager leaves the read lock of its change check held; a
    // lock taken outside a reading operation gives it back here.
    TReadScope scope(*this, false);
    const bool changed = Table().LockRecord(RecordToLock);
    try {
        FireRecordLockTrigger(0, RecordToLock);
    } catch (...) {
        // Nobody would unlock a record whose lock trigger failed.
        try {
            Table().UnlockRecord(RecordToLock);
        } catch (...) {
            // The trigger's failure is the one to report.
        }
        throw;
    }
    if (changed || PerformChangeDetection()) Resynchronize();
}

void TVORKELCursor::UnlockRecord(int32_t RecordToUnlock, bool NoRemoteCall) {
    if (IsLockExempt()) return;
    if (GetIsRemote()) return RemoteUnlockRecord(RecordToUnlock, NoRemoteCall);
    if (RecordToUnlock == 0) RecordToUnlock = GetPhysicalRecordNumber();
    Table().UnlockRecord(RecordToUnlock);
    FireRecordLockTrigger(1, RecordToUnlock);
}

bool TVORKELCursor::RecordIsLocked() const {
    if (FRemoteTable) return FRemoteRecordLocked;
    if (IsLockExempt() || FTableManager == nullptr) return false;
    return FTableManager->RecordIsLocked(GetPhysicalRecordNumber());
}

// ---- The edit test -------------------------------------------------------------------------

void TVORKELCursor::StartEditTest(const uint8_t* RecordBuffer) {
    FLastRecord->Copy(*FCurrentRecord);
    const int32_t record = GetPhysicalRecordNumber();
    const bool pessimistic = GetSessionManager()->LockProtocol() == lpPessimistic;
    if (pessimistic) LockRecord(record);
    if (FExclusive || RecordBuffer == nullptr) return;
    bool changed = false;
    TVORKELRecord* stored = nullptr;
    while (!GetRecord(record, false, true, stored, 0)) {
    }
    changed = stored->Status() == vorkelcn::rsFree || stored->Hash() != GetRecordHash(RecordBuffer);
    PutRecord(stored);
    if (!changed) return;
    if (pessimistic) UnlockRecord(record);
    RaiseCursorError(vorkelcn::VORKEL_KEYORRECDELETED);
}

}  // namespace vorkelen
