// TVORKELDataSet: cached updates (the switch between the table's cursor and
// its cache cursor, with the filter state set aside) and the cache-error
// callback with its record wrapper.
#include <memory>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/errors/engine_error.h"
#include "engine/dataset/records/vorkel_record.h"
#include "engine/storage/database/database_manager.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {

using namespace platform;

// ---- Beginning, applying, cancelling ----------------------------------------------------------

void TVORKELDataSet::BeginCachedUpdates() {
    CheckActive();
    // A second call must not get past here: it would store the cache cursor as the table's and
    // overwrite the saved filter state.
    if (FCachingUpdates) return;
    // Kept before the switch, because the catch block and EndCachedUpdates() take the table's
    // cursor back from here.
    FCachedHandle = FHandle;
    try {
        FHandle = FCachedHandle->GetCachedUpdatesCursor();
        FCachingUpdates = true;
        FCachedUpdatesModified = false;
        SaveFilterState();
        // The known position belonged to the table's cursor, so it is dropped and the records are
        // fetched again through the cache cursor.
        CursorPosChanged();
        UpdateCursorPos();
        Resync(0);
    } catch (...) {
        FHandle = FCachedHandle;
        FCachedHandle = nullptr;
        FCachingUpdates = false;
        FCachedUpdatesModified = false;
        throw;
    }
}

// Switches the handles and flags back and nothing more; the caller handles filters and position.
// The null test keeps FHandle intact when no cached cursor is set.
void TVORKELDataSet::EndCachedUpdates() {
    if (FCachedHandle != nullptr) FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    FCachedUpdatesModified = false;
}

namespace {

// Clears the table cursor's cache-error callback however the apply ends.
struct TCacheErrorScope {
    vorkelen::TVORKELCursor& Cursor;
    ~TCacheErrorScope() { Cursor.OnCacheError = nullptr; }
};

}  // namespace

// Writes the cached changes into the table cursor, then leaves cached mode through
// CancelCachedUpdates(). Does nothing when caching is off. A failure is rethrown to the caller
// after cleaning up.
void TVORKELDataSet::ApplyCachedUpdates() {
    if (!FCachingUpdates || FCachedHandle == nullptr) return;
    CheckBrowseMode();
    vorkelen::TVORKELCursor& table = *FCachedHandle;
    vorkelen::TVORKELCursor& cache = *FHandle;
    vorkelen::TVORKELDatabaseManager* database = table.GetDatabaseManager();
    // All or nothing: a failure must not leave the changes half written
    // while the cache still holds all of them. Inside the application's own
    // transaction that is the application's to decide.
    const bool ownTransaction = database != nullptr && !database->InTransaction();
    {
        TCacheErrorScope errorScope{table};
        // Hooked to the table's cursor, not the cache's; the lambda holds this, so the scope
        // object above removes it before the block is left.
        if (OnCachedUpdateError) {
            table.OnCacheError = [this](int32_t RecordNumber, uint16_t RecordSize, uint8_t* RecordBuffer,
                                        uint8_t* OldRecordBuffer, const std::exception& E, uint8_t OperationType,
                                        bool Retrying, uint8_t& Response) {
                CachedUpdateError(RecordNumber, RecordSize, RecordBuffer, OldRecordBuffer, E, OperationType, Retrying,
                                  Response);
            };
        }
        if (ownTransaction) {
            TStringList tables;
            tables.Add(table.GetTableName());
            database->StartTransaction(false, &tables);
        }
        try {
            cache.ApplyCachedUpdatesToCursor(table, false);
            // Inside the try, so that a failing commit is rolled back like a failing write.
            if (ownTransaction) database->CommitTransaction(false, true, false);
        } catch (...) {
            // After a rollback of our own, caching stays on with FHandle still the cache cursor,
            // so the application can correct the changes and apply again. Without a transaction of
            // our own, cached mode is ended instead, and whatever was already written is left to
            // the surrounding transaction.
            if (ownTransaction) {
                try {
                    database->RollbackTransaction(false);
                    table.Refresh();
                } catch (...) {
                    // The apply's own failure is the one to report.
                }
            } else {
                try {
                    CancelCachedUpdates();
                } catch (...) {
                }
            }
            throw;
        }
    }
    // The changes are in the table by now, so cancelling merely drops the cache and returns to the
    // table's cursor.
    CancelCachedUpdates();
}

void TVORKELDataSet::CancelCachedUpdates() {
    if (!FCachingUpdates) return;
    // An open edit has to end while FHandle is still the cursor it was started on.
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
    // The order matters: filters set during caching are cleared while the cache cursor is current,
    // then the handles are switched, and then the table's saved filters and range return.
    ClearFilterState();
    EndCachedUpdates();
    RestoreFilterState();
    FHandle->Refresh();
    CursorPosChanged();
    UpdateCursorPos();
    Resync(0);
}

// ---- Filter state ----------------------------------------------------------------------------------

void TVORKELDataSet::SaveFilterState() {
    FSaveFiltered = Filtered();
    FSaveInternalFiltered = FInternalFiltered;
    FSaveFilterText = Filter();
    FSaveFilterOptions = FilterOptions();
    FSaveOnFilterRecord = OnFilterRecord();
    FSaveExprFilter = FExprFilter;
    FSaveFuncFilter = FFuncFilter;
    FSaveFilterExecutionTime = FFilterExecutionTime;
    // Zeroed once saved, so that filters made during caching are not confused with the table's
    // own, which RestoreFilterState() puts back.
    FExprFilter = 0;
    FFuncFilter = 0;
    FFilterExecutionTime = 0;
    // The platform's values only: the table cursor keeps its filters.
    TDataSet::SetFiltered(false);
    TDataSet::SetFilterText({});
    TDataSet::SetFilterOptions(0);
    SaveKeyBuffers();
}

// Uses the dataset's own setters, whereas saving and restoring call the TDataSet versions
// directly. Must run before EndCachedUpdates() changes FHandle.
void TVORKELDataSet::ClearFilterState() {
    SetFilteredProperty(false);
    SetInternalFiltered(false);
    SetOnFilterRecordProperty(nullptr);
    SetFilter({});
    SetFilterOptionsProperty(0);
    ResetCursorRange();
}

void TVORKELDataSet::RestoreFilterState() {
    FExprFilter = FSaveExprFilter;
    FFuncFilter = FSaveFuncFilter;
    FInternalFiltered = FSaveInternalFiltered;
    FFilterExecutionTime = FSaveFilterExecutionTime;
    TDataSet::SetFilterText(FSaveFilterText);
    TDataSet::SetFilterOptions(FSaveFilterOptions);
    // The record filter's handler comes back with its filter.
    TDataSet::SetOnFilterRecord(FSaveOnFilterRecord);
    // Switched on last, when text, options and handler are already in place.
    TDataSet::SetFiltered(FSaveFiltered);
    FSaveOnFilterRecord = nullptr;
    // The key buffers come back before the range is set again.
    RestoreKeyBuffers();
    SetCursorRange();
}

// ---- The cache-error callback --------------------------------------------------------------------------

void TVORKELDataSet::CachedUpdateError(int32_t RecordNumber, uint16_t RecordSize, uint8_t* RecordBuffer,
                                       uint8_t* OldRecordBuffer, const std::exception& E, uint8_t OperationType,
                                       bool Retrying, uint8_t& Response) {
    (void)RecordSize;
    // The default answer: with no handler, or one that leaves the action alone, the result is
    // Response 0.
    TUpdateAction action = uaFail;
    if (OnCachedUpdateError && FHandle != nullptr && FCachedHandle != nullptr) {
        vorkelen::TVORKELCursor& cache = *FHandle;
        auto* record = dynamic_cast<TVORKELRecord*>(cache.GetCacheCallbackRecordObject());
        // Created at the first error and handed to the cache cursor, which owns it; later errors
        // reuse the same wrapper.
        if (record == nullptr) {
            cache.SetCacheCallbackRecordObject(std::make_unique<TVORKELRecord>());
            record = static_cast<TVORKELRecord*>(cache.GetCacheCallbackRecordObject());
        }
        // On a retry the wrapper keeps its binding and open edit from the previous call. For a
        // newly reported record, an edit left over from the last one is finished before the
        // wrapper is bound to other buffers.
        if (!Retrying) {
            if (record->IsEditing()) record->FinishEdit();
            if (FCachedHandle->GetBlobFieldCount() > 0) FCachedHandle->CreateBlobCopies(OldRecordBuffer, false);
            // The buffers (and their BLOB values) are the table cursor's:
            // it is the cursor writing them back.
            record->Bind(FCachedHandle, RecordNumber, RecordBuffer, OldRecordBuffer, false);
            record->BeginEdit();
        }
        // The operation type casts directly because the enumerators have the cursor's numbers: 2
        // becomes utDelete.
        OnCachedUpdateError(this, record, E, static_cast<TUpdateType>(OperationType), action);
    }
    // Translates the action into the cursor's response number; uaSkip and uaApplied both give 3,
    // so the cursor cannot tell them apart.
    switch (action) {
        case uaFail: Response = 0; break;
        case uaAbort: Response = 1; break;
        case uaRetry: Response = 2; break;
        case uaSkip:
        case uaApplied: Response = 3; break;
    }
}

}  // namespace vorkeltb
