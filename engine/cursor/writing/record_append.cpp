// AppendRecord: a new record into the head of the free-record chain, with
// its AUTOINC values, record ID, hash, index keys, full-text keys and BLOB
// chains, under the table's write lock and the new slot's record lock.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "engine/cursor/writing/append_keys.h"
#include "engine/cursor/writing/keys_at_end.h"
#include "engine/cursor/writing/write_scopes.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/tables/data_file.h"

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

namespace {

// Keeps the cursor's position aside for a write that moves it.
template <typename TScope>
void HoldPositionOf(TVORKELCursor& Cursor, std::optional<TScope>& Position) {
    Position.emplace(Cursor);
    Position->HoldPage();
}

}  // namespace

bool TVORKELCursor::AppendsPrivately() const {
    if (!FIsOpen || FRemoteTable != nullptr || FTableManager == nullptr || !FExclusive || FReadOnly) return false;
    if (FCachedUpdates || FHasValidityChecks || GetBlobFieldCount() > 0 || GetFilterCount() != 0 || FRangeInEffect) {
        return false;
    }
    if (Table().GetInTransaction()) return false;
    // Full-text keys take the text index's own writes.
    const vorkelcn::TVORKELIndexDefinition* text = Table().GetIndexDefinition(TextIndexPosition);
    if (text != nullptr && text->KeyFieldCount != 0) return false;
    // Hooks that watch the writes see each one as AppendRecord makes it.
    if (FSuppressTriggers) return true;
    const TVORKELEngineHooks& hooks = GetEngineManager().Hooks();
    return !hooks.OnTrigger && !hooks.OnError && !hooks.OnRecordLockTrigger;
}

void TVORKELCursor::AppendPrivateRecord(uint8_t* RecordBuffer, bool SetRecordHash) {
    if (!AppendsPrivately()) return AppendRecord(RecordBuffer, false, SetRecordHash, true, true, false);
    // Nobody else locks the table: this only puts back a failed write of
    // its own, as AppendRecord's lock does.
    WriteLockTable();
    TVORKELTableManager& table = Table();
    const uint16_t size = GetPhysicalRecordSize();
    const int32_t number = table.GetNextFreeRecordNumber();
    std::optional<TWritePositionScope> position;
    // A fill that builds the keys at its end takes the record into its run
    // of records at the file's end; otherwise it goes into its slot's
    // cache buffer.
    TKeysAtEnd* fill = TKeysAtEnd::Of(*this);
    uint8_t* stored = nullptr;
    if (fill != nullptr) {
        TVORKELDataFile& file = table.GetDataFile();
        file.CheckRoomToGrow();
        stored = fill->StageRecord(number);
        if (stored != nullptr) file.AddEndingBlock();
    }
    TVORKELRecord* record = nullptr;
    if (stored == nullptr) {
        NewRecord(record);
        stored = record->Buffer();
    }
    try {
        // The record as it is stored, made in its place at once: nothing
        // can refuse it once the slot is taken.
        std::memset(stored, 0, size);
        std::memcpy(stored, RecordBuffer, std::min(size, FRecordSize));
        PutRecordNo(0, stored);
        PutRecordStatus(vorkelcn::rsActive, stored);
        SetRecordID(stored, false);
        if (SetRecordHash) PutRecordHash(CalcRecordHash(stored), stored);
        if (record != nullptr) record->SetIsDirty(true);
        table.IncRecordCount();
        if (FHasAutoIncFields) SetAutoIncFields(stored, true);
        SetRecordID(stored, true);

        // The position is kept aside, and put back after the write, only
        // once the keys switch index or write to one: a fill whose keys all
        // wait for its end, on the index the cursor is on, moves nothing.
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
        const auto count = static_cast<uint8_t>(AppendsWithoutKeys(*this) ? 0 : GetIndexCount() + 1);
        TKeysAtEnd* keysAtEnd = count != 0 ? fill : nullptr;
        TKeyPlaces places;
        for (uint8_t index = 0; index < count; ++index) {
            if (!position && index != FIndexPos) HoldPositionOf(*this, position);
            if (position) position->SwitchIndex(index);
            GetKeyValues(stored, key.data());
            if (keysAtEnd == nullptr || !keysAtEnd->Keep(key.data(), number)) {
                if (!position) HoldPositionOf(*this, position);
                InsertKey(key.data(), number, places.For(index));
            }
        }
        if (position) position->EndKeyWrites();

        // As a read of the record shows it.
        if (record != nullptr) {
            FCurrentRecord->Copy(*record);
        } else {
            FCurrentRecord->SetNumber(number);
            std::memcpy(FCurrentRecord->Buffer(), stored,
                        static_cast<std::size_t>(std::min<int32_t>(FCurrentRecord->Size(), size)));
        }
        FCurrentRecord->SetIsDirty(false);
        FCurrentRecord->SetOriginalNumber(number);
        // The position stays the one before the write (AppendRecord puts
        // it back without a refresh), the record number included.
        PutRecordNo(number, RecordBuffer);
    } catch (...) {
        if (record != nullptr) PutRecord(record);
        throw;
    }
    if (record != nullptr) PutRecord(record);
    FlushBuffers(false, false, true, true, false);
    if (position) position->Restore(true);
    ClearLastRecord();
}

}  // namespace vorkelen
