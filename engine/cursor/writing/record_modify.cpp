// ModifyRecord and CancelRecord: the end of an edit begun with
// GetCurrentRecord and LockIt. A post rewrites the current record in place,
// keeping its record number, record ID and AUTOINC values, and changes only
// the index keys that changed.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/navigation/key_check.h"
#include "engine/cursor/writing/write_scopes.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

void TVORKELCursor::ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks) {
    CheckNotReadOnly();
    if (GetIsRemote()) return RemoteModifyRecord(RecordBuffer, UnlockIt, RefreshFilter);
    for (;;) {
        // A failing before trigger ends the post without the error hook.
        FireRecordTrigger(2, GetPhysicalRecordNumber(), RecordBuffer, FLastRecord->Buffer());
        bool written = false;
        try {
            try {
                TWriteLockScope writeLock(*this);
                const bool optimistic = GetSessionManager()->LockProtocol() == lpOptimistic;
                const int32_t number = GetPhysicalRecordNumber();
                if (number == 0) CheckError(vorkelcn::VORKEL_NOCURRREC);
                const uint16_t size = GetPhysicalRecordSize();
                if (optimistic && !FExclusive) {
                    // The change test of optimistic locking: the record must be
                    // stored as it was when the edit began.
                    TVORKELRecord* stored = GetStoredRecord(number);
                    const bool changed =
                        stored->Status() == vorkelcn::rsFree || stored->Hash() != GetRecordHash(FLastRecord->Buffer());
                    PutRecord(stored);
                    if (changed) RaiseCursorError(vorkelcn::VORKEL_KEYORRECDELETED);
                }
                TWriteRecordLock recordLock(*this, number, optimistic);
                TWritePositionScope position(*this);

                TVORKELRecord* stored = GetStoredRecord(number);
                FWriteOldRecord.assign(stored->Buffer(), stored->Buffer() + size);
                PutRecord(stored);
                const uint8_t* old = FWriteOldRecord.data();
                // Never rewrite another record than the index key leads to.
                CheckRecordCarriesCurrentKey(*this, old);
                CheckRecordInFilterSets(*this, number, old);

                TVORKELRecord& scratch = *FScratchRecord;
                scratch.SetSize(size);
                std::memset(scratch.Buffer(), 0, size);
                std::memcpy(scratch.Buffer(), RecordBuffer, std::min(size, FRecordSize));
                scratch.SetNumber(number);
                // A cache keeps the source record's number in its records.
                PutRecordNo(FCachedUpdates ? GetRecordNo(old) : number, scratch.Buffer());
                PutRecordStatus(vorkelcn::rsActive, scratch.Buffer());
                if (FHasValidityChecks) CheckRecordValidity(scratch.Buffer());
                if (!FSuppressRecordIDs) PutRecordID(GetRecordID(old), scratch.Buffer());
                // A cached-updates cursor keeps the hash of the source
                // table's record: it is the change test when the changes
                // are applied.
                if (!FCachedUpdates) PutRecordHash(CalcRecordHash(scratch.Buffer()), scratch.Buffer());
                position.HoldPage();
                if (!SkipKeyChecks) CheckUniqueKeys(position, scratch.Buffer(), old);

                // From here on the table changes.
                written = true;
                writeLock.MarkChanging();
                TVORKELRecord* record = GetStoredRecord(number);
                bool keysChanged = false;
                bool blobHeader = false;
                try {
                    std::memcpy(record->Buffer(), scratch.Buffer(), size);
                    if (FCachedUpdates) {
                        record->SetStatus(CachedRecordStatus);
                        Table().MarkSlot(number);
                    }
                    record->SetIsDirty(true);
                    SetRecordID(record->Buffer(), true);
                    // GetKeyValues sets the keys' size bytes, the only ones read.
                    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> oldKey;
                    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> newKey;
                    const uint8_t count = GetIndexCount();
                    for (uint8_t index = 0; index <= count; ++index) {
                        position.SwitchIndex(index);
                        GetKeyValues(old, oldKey.data());
                        GetKeyValues(record->Buffer(), newKey.data());
                        if (std::memcmp(oldKey.data(), newKey.data(), FKeySize) == 0) continue;
                        ModifyKey(oldKey.data(), newKey.data(), number);
                        keysChanged = true;
                    }
                    position.EndKeyWrites();
                    if (UpdatePostTextKeys(record->Buffer(), old, number)) keysChanged = true;
                    if (GetBlobFieldCount() > 0) blobHeader = WritePostBlobs(record->Buffer(), false);
                    FCurrentRecord->Copy(*record);
                    FCurrentRecord->SetIsDirty(false);
                    FScratchRecord->Copy(*record);
                    FScratchRecord->SetIsDirty(false);
                } catch (...) {
                    PutRecord(record);
                    throw;
                }
                PutRecord(record);
                // A post that changed no key leaves the index header alone.
                FlushBuffers(false, false, true, keysChanged, blobHeader);
                FireRecordTrigger(3, number, FCurrentRecord->Buffer(), FLastRecord->Buffer());
                // The edit lock is given back only when it is held: the
                // record is written, and a missing lock is no reason to
                // report the post as failed.
                if (UnlockIt && !optimistic && !IsLockExempt() && Table().RecordIsLocked(number)) {
                    UnlockRecord(number);
                }

                position.Restore(!RefreshFilter);
                if (RefreshFilter) {
                    RefreshRangeAndFilterUpdate(number, FCurrentRecord->Buffer(), FLastRecord->Buffer());
                    RepositionCurrentRecord();
                }
                recordLock.Release();
                writeLock.Release();
            } catch (...) {
                try {
                    ReleaseTriggerBlobHandles();
                } catch (...) {
                    // The post's own failure is the one to report.
                }
                throw;
            }
            ReleaseTriggerBlobHandles();
        } catch (const std::exception& E) {
            if (AnswerWriteError(1, FLastRecord->Number(), RecordBuffer, written, E)) continue;
            throw;
        }
        ClearLastRecord();
        return;
    }
}

void TVORKELCursor::CancelRecord() {
    if (GetIsRemote()) return RemoteCancelRecord();
    if (GetSessionManager()->LockProtocol() == lpPessimistic) UnlockRecord(0);
    ClearLastRecord();
}

}  // namespace vorkelen
