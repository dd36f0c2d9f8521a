// AppendRecord: a new record into the head of the free-record chain, with
// its AUTOINC values, record ID, hash, index keys, full-text keys and BLOB
// chains, under the table's write lock and the new slot's record lock.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/writing/append_keys.h"
#include "engine/cursor/writing/keys_at_end.h"
#include "engine/cursor/writing/write_scopes.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// The cursor whose appends leave the indexes alone, on this thread.
thread_local const TVORKELCursor* AppendingWithoutKeys = nullptr;

}  // namespace

TAppendWithoutKeys::TAppendWithoutKeys(const TVORKELCursor& Cursor) : FPrevious(AppendingWithoutKeys) {
    AppendingWithoutKeys = &Cursor;
}

TAppendWithoutKeys::~TAppendWithoutKeys() { AppendingWithoutKeys = FPrevious; }

bool AppendsWithoutKeys(const TVORKELCursor& Cursor) { return AppendingWithoutKeys == &Cursor; }

void TVORKELCursor::AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                                 bool SkipAutoInc, bool CopyRecordNo) {
    CheckNotReadOnly();
    if (GetIsRemote()) return RemoteAppendRecord(RecordBuffer, RefreshFilter);
    for (;;) {
        ClearLastRecord();
        // A failing before trigger ends the append without the error hook.
        FireRecordTrigger(0, -1, RecordBuffer, FLastRecord->Buffer());
        bool written = false;
        try {
            TWriteLockScope writeLock(*this);
            const int32_t number = Table().GetNextFreeRecordNumber();
            FLastRecord->SetNumber(number);
            TWriteRecordLock recordLock(*this, number);
            TWritePositionScope position(*this);

            // The record as it will be stored.
            TVORKELRecord& scratch = *FScratchRecord;
            const uint16_t size = GetPhysicalRecordSize();
            scratch.SetSize(size);
            std::memset(scratch.Buffer(), 0, size);
            scratch.SetNumber(number);
            std::memcpy(scratch.Buffer(), RecordBuffer, std::min(size, FRecordSize));
            if (!CopyRecordNo) PutRecordNo(0, scratch.Buffer());
            PutRecordStatus(vorkelcn::rsActive, scratch.Buffer());
            if (!SkipAutoInc && FHasAutoIncFields) SetAutoIncFields(scratch.Buffer(), false);
            if (FHasValidityChecks) CheckRecordValidity(scratch.Buffer());
            SetRecordID(scratch.Buffer(), false);
            if (SetRecordHash) PutRecordHash(CalcRecordHash(scratch.Buffer()), scratch.Buffer());
            position.HoldPage();
            // The unique indexes' searches leave where each key goes: the
            // insertion below takes those slots the pages still confirm.
            TKeyPlaces places;
            if (!SkipKeyChecks) CheckUniqueKeys(position, scratch.Buffer(), nullptr, &places);

            // From here on the table changes.
            written = true;
            writeLock.MarkChanging();
            TVORKELRecord* record = nullptr;
            NewRecord(record);
            bool blobHeader = false;
            try {
                ReuseSlotBlobBlocks(record->Buffer(), scratch.Buffer());
                std::memset(record->Buffer(), 0, size);
                std::memcpy(record->Buffer(), scratch.Buffer(), size);
                if (FCachedUpdates) {
                    record->SetStatus(CachedRecordStatus);
                    Table().MarkSlot(number);
                }
                record->SetIsDirty(true);
                TVORKELTableManager& table = Table();
                table.IncRecordCount();
                if (FHasAutoIncFields) SetAutoIncFields(record->Buffer(), true);
                SetRecordID(record->Buffer(), true);

                // GetKeyValues sets the key's size bytes, the only ones read.
                std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
                const auto count = static_cast<uint8_t>(AppendsWithoutKeys(*this) ? 0 : GetIndexCount() + 1);
                TKeysAtEnd* keysAtEnd = count != 0 ? TKeysAtEnd::Of(*this) : nullptr;
                for (uint8_t index = 0; index < count; ++index) {
                    position.SwitchIndex(index);
                    GetKeyValues(record->Buffer(), key.data());
                    if (keysAtEnd == nullptr || !keysAtEnd->Keep(key.data(), number)) {
                        InsertKey(key.data(), number, places.For(index));
                    }
                }
                position.EndKeyWrites();
                AddPostTextKeys(record->Buffer(), number);
                if (GetBlobFieldCount() > 0) blobHeader = WritePostBlobs(record->Buffer(), true);

                FCurrentRecord->Copy(*record);
                FCurrentRecord->SetIsDirty(false);
                // As a read of the record shows it.
                FCurrentRecord->SetOriginalNumber(number);
                FCurRecordNumber = number;
                PutRecordNo(number, RecordBuffer);
            } catch (...) {
                PutRecord(record);
                throw;
            }
            PutRecord(record);
            FlushBuffers(false, false, true, true, blobHeader);
            // Both locks are still held: the handler sees the table as written.
            FireRecordTrigger(1, number, FCurrentRecord->Buffer(), FLastRecord->Buffer());

            position.Restore(!RefreshFilter);
            if (RefreshFilter) {
                RefreshRangeAndFilterUpdate(number, FCurrentRecord->Buffer(), FLastRecord->Buffer());
                RepositionCurrentRecord();
            }
            recordLock.Release();
            writeLock.Release();
        } catch (const std::exception& E) {
            if (AnswerWriteError(0, -1, RecordBuffer, written, E)) continue;
            throw;
        }
        ClearLastRecord();
        return;
    }
}

}  // namespace vorkelen
