// DeleteRecord: the current record leaves every index and the full-text
// index, its BLOB values are emptied (the chains stay with the slot for the
// next append), and its slot joins the free-record chain.
#include <array>
#include <cstring>

#include "engine/cursor/navigation/key_check.h"
#include "engine/cursor/search/search_support.h"
#include "engine/cursor/writing/write_scopes.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

void TVORKELCursor::DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
    CheckNotReadOnly();
    if (GetIsRemote()) return RemoteDeleteRecord(RecordBuffer, RefreshFilter);
    for (;;) {
        FLastRecord->Copy(*FCurrentRecord);
        FLastRecord->SetIsDirty(false);
        // A failing before trigger ends the delete without the error hook.
        FireRecordTrigger(4, GetPhysicalRecordNumber(), FCurrentRecord->Buffer(), FLastRecord->Buffer());
        bool written = false;
        try {
            try {
                TWriteLockScope writeLock(*this);
                const int32_t number = GetPhysicalRecordNumber();
                // Either protocol; without a current record a shared cursor
                // fails here (record 0 cannot be locked).
                TWriteRecordLock recordLock(*this, number);
                if (!FExclusive && number != 0 && RecordBuffer != nullptr) {
                    TVORKELRecord* stored = GetStoredRecord(number);
                    const bool changed =
                        stored->Status() == vorkelcn::rsFree || stored->Hash() != GetRecordHash(RecordBuffer);
                    PutRecord(stored);
                    if (changed) {
                        recordLock.Release();
                        RaiseCursorError(vorkelcn::VORKEL_KEYORRECDELETED);
                    }
                }
                if ((FBOF && FEOF) || number == 0) {
                    if (RecordBuffer != nullptr) std::memset(RecordBuffer, 0, FRecordSize);
                    CheckError(vorkelcn::VORKEL_NOCURRREC);
                }
                // Never delete another record than the index key leads to.
                {
                    TVORKELRecord* stored = GetStoredRecord(number);
                    THeldRecord held(*this, stored);
                    CheckRecordCarriesCurrentKey(*this, stored->Buffer());
                    CheckRecordInFilterSets(*this, number, stored->Buffer());
                }
                TWritePositionScope position(*this);

                // From here on the table changes.
                written = true;
                writeLock.MarkChanging();
                TVORKELRecord* record = GetStoredRecord(number);
                bool blobHeader = false;
                try {
                    // GetKeyValues sets the key's size bytes, the only ones read.
                    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
                    const uint8_t count = GetIndexCount();
                    position.HoldPage();
                    for (uint8_t index = 0; index <= count; ++index) {
                        position.SwitchIndex(index);
                        GetKeyValues(record->Buffer(), key.data());
                        DeleteKey(key.data());
                    }
                    position.EndKeyWrites();
                    Table().DecRecordCount();
                    blobHeader = DeletePostBlobsAndTextKeys(record->Buffer());
                    FreeRecordSlot(record);
                    FCurrentRecord->Copy(*record);
                    FCurrentRecord->SetIsDirty(false);
                } catch (...) {
                    PutRecord(record);
                    throw;
                }
                PutRecord(record);
                FlushBuffers(false, false, true, true, blobHeader);
                TVORKELRecord& scratch = *FScratchRecord;
                std::memset(scratch.Buffer(), 0, static_cast<std::size_t>(scratch.Size()));
                scratch.SetNumber(number);
                FireRecordTrigger(5, number, scratch.Buffer(), FLastRecord->Buffer());

                position.Restore(!RefreshFilter);
                if (RefreshFilter) {
                    RefreshRangeAndFilterDelete(number, RecordBuffer);
                    RepositionCurrentRecord();
                }
                recordLock.Release();
                writeLock.Release();
            } catch (...) {
                try {
                    ReleaseTriggerBlobHandles();
                } catch (...) {
                    // The delete's own failure is the one to report.
                }
                throw;
            }
            ReleaseTriggerBlobHandles();
        } catch (const std::exception& E) {
            if (AnswerWriteError(3, FLastRecord->Number(), RecordBuffer, written, E)) continue;
            throw;
        }
        ClearLastRecord();
        return;
    }
}

}  // namespace vorkelen
