// The record triggers and the record-error handlers: the engine's record
// becomes the cursor's callback record, bound to the record being written.
// A before trigger leaves the record in the edit state so that the
// handler's field writes go into the record the engine writes; the matching
// after trigger (or a handler's exception) ends that state. An error handler
// that answers retry leaves its corrections in the edit state for the
// retried write.
#include "engine/cursor/core/cursor.h"
#include "engine/dataset/adapters/adapter_errors.h"
#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/records/vorkel_record.h"
#include "engine/storage/os/error_codes.h"

namespace vorkeltb {
namespace {

// The cursor's callback record, made on first use and kept on the cursor.
TVORKELRecord* CallbackRecord(vorkelen::TVORKELCursor* Cursor) {
    // Both callers cast the engine's cursor first, so null arrives here for a missing cursor and
    // for one of another class.
    if (Cursor == nullptr) return nullptr;
    if (auto* record = dynamic_cast<TVORKELRecord*>(Cursor->GetCallbackRecordObject())) return record;
    auto record = std::make_unique<TVORKELRecord>();
    // Taken before the move, after which the local pointer is empty. The cursor owns the record,
    // so callers must not delete it.
    TVORKELRecord* result = record.get();
    Cursor->SetCallbackRecordObject(std::move(record));
    return result;
}

// Does nothing for a null record or one not being edited, so every exit path can call it without a
// test of its own.
void FinishEditing(TVORKELRecord* Record) {
    if (Record != nullptr && Record->IsEditing()) Record->FinishEdit();
}

}  // namespace

// An even type is a before trigger and the odd type after it is its after trigger: 0 and 1 for
// insert, 2 and 3 for update, 4 and 5 for delete.
void TVORKELEngineInstance::DoTrigger(uint8_t TriggerType, vorkelen::TVORKELHookSession* SessionManager,
                                      vorkelen::TVORKELDatabaseManager* DatabaseManager,
                                      vorkelen::TVORKELCursorServices* CursorServices, int32_t RecordNumber,
                                      uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
    // 1.
    if (!Events.BeforeInsertTrigger && !Events.AfterInsertTrigger && !Events.BeforeUpdateTrigger &&
        !Events.AfterUpdateTrigger && !Events.BeforeDeleteTrigger && !Events.AfterDeleteTrigger) {
        return;
    }
    auto* cursor = dynamic_cast<vorkelen::TVORKELCursor*>(CursorServices);
    RunReplacingErrors(vorkelcn::VORKEL_TRIGGERERROR, [&] { return ProperTableNameOf(CursorServices); }, true, [&] {
        // 2.
        TVORKELSession* session = CallbackSession(SessionManager);
        TVORKELDatabase* database = CallbackDatabase(SessionManager, DatabaseManager);
        TVORKELRecord* record = CallbackRecord(cursor);
        const platform::UnicodeString tableName = platform::AnsiToUnicode(ProperTableNameOf(CursorServices));
        // 3.
        const TTriggerEvent* before = nullptr;
        // Both events of the pair are looked up, though one call fires only one of them, because
        // the BLOB copies below depend on either being assigned.
        const TTriggerEvent* after = nullptr;
        switch (TriggerType) {
            case 0: case 1: before = &Events.BeforeInsertTrigger; after = &Events.AfterInsertTrigger; break;
            case 2: case 3: before = &Events.BeforeUpdateTrigger; after = &Events.AfterUpdateTrigger; break;
            case 4: case 5: before = &Events.BeforeDeleteTrigger; after = &Events.AfterDeleteTrigger; break;
            default: return;
        }
        if (TriggerType % 2 == 0) {
            // The copies are made in the before phase even when only the after event is assigned.
            // Inserts (type 0) are left out.
            if ((TriggerType == 2 || TriggerType == 4) && (*before || *after) && cursor != nullptr &&
                cursor->GetBlobFieldCount() > 0) {
                cursor->CreateBlobCopies(OldRecordBuffer, true);
            }
            if (!*before || record == nullptr) return;
            // A record still being edited, as after an error handler answered retry, is not bound
            // again, so its corrections stay in place for this handler.
            if (!record->IsEditing()) {
                record->Bind(cursor, RecordNumber, RecordBuffer, OldRecordBuffer, true);
                record->BeginEdit();
            }
            try {
                (*before)(this, session, database, tableName, record);
            } catch (...) {
                // Without this the failed handler's edit state would stay on the cursor's record,
                // and the next before trigger would skip Bind and work on the old binding.
                FinishEditing(record);
                throw;
            }
            // The record stays in the edit state until the after trigger.
        } else {
            // Comes before the test for a handler, because the before trigger may have left the
            // record in the edit state with no after event assigned.
            FinishEditing(record);
            if (!*after || record == nullptr) return;
            // Bound again without BeginEdit, so the after handler gets the record outside the edit
            // state.
            record->Bind(cursor, RecordNumber, RecordBuffer, OldRecordBuffer, true);
            (*after)(this, session, database, tableName, record);
        }
    });
}

void TVORKELEngineInstance::DoError(uint8_t ErrorType, vorkelen::TVORKELHookSession* SessionManager,
                                    vorkelen::TVORKELDatabaseManager* DatabaseManager,
                                    vorkelen::TVORKELCursorServices* CursorServices, int32_t RecordNumber,
                                    uint8_t* RecordBuffer, const std::exception& E, uint8_t& Response) {
    auto* cursor = dynamic_cast<vorkelen::TVORKELCursor*>(CursorServices);
    // Set first, so the early return and an exception from the handler both leave the answer at
    // fail.
    Response = platform::daFail;
    // 4.
    if (!Events.OnInsertError && !Events.OnUpdateError && !Events.OnDeleteError) {
        // Looks up the existing record and does not call CallbackRecord, which would create one
        // just to find nothing to finish.
        if (cursor != nullptr) FinishEditing(dynamic_cast<TVORKELRecord*>(cursor->GetCallbackRecordObject()));
        return;
    }
    // 1.
    TVORKELSession* session = CallbackSession(SessionManager);
    TVORKELDatabase* database = CallbackDatabase(SessionManager, DatabaseManager);
    TVORKELRecord* record = CallbackRecord(cursor);
    platform::TDataAction action = platform::daFail;
    // 2.
    const TErrorEvent* event = nullptr;
    // Type 2 and types above 3 have no event, so they keep daFail.
    switch (ErrorType) {
        case 0: event = &Events.OnInsertError; break;
        case 1: event = &Events.OnUpdateError; break;
        case 3: event = &Events.OnDeleteError; break;
        default: break;
    }
    if (event != nullptr && *event && record != nullptr) {
        // A record left open by the before trigger keeps its binding and field values. Otherwise
        // RecordBuffer serves as both the current and the old record, as no old buffer is passed
        // in.
        if (!record->IsEditing()) {
            record->Bind(cursor, RecordNumber, RecordBuffer, RecordBuffer, true);
            record->BeginEdit();
        }
        try {
            (*event)(this, session, database, platform::AnsiToUnicode(ProperTableNameOf(CursorServices)), record, E,
                     action);
        } catch (...) {
            FinishEditing(record);
            throw;
        }
    }
    // 3.
    Response = static_cast<uint8_t>(action);
    // On retry the edit state stays open, so DoTrigger finds the record editing and does not bind
    // it again.
    if (action != platform::daRetry) FinishEditing(record);
}

}  // namespace vorkeltb
