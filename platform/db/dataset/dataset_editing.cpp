// TDataSet: editing, inserting, posting, cancelling and deleting records.
#include <algorithm>

#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

void TDataSet::CheckCanModify() {
    if (!GetCanModify()) DatabaseError(DbMessage(TDbMessage::DataSetReadOnly), this);
}

// Retry is a loop without a limit: the error event alone decides when it ends. Only EDatabaseError
// is caught, so any other exception, the EAbort raised for daAbort included, goes straight to the
// caller.
void TDataSet::CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent) {
    for (;;) {
        try {
            // Inside the loop, so each retry starts from the active record even if the failed
            // attempt or the error event moved the cursor; a database error raised here reaches
            // the event too.
            UpdateCursorPos();
            (this->*Operation)();
            return;
        } catch (EDatabaseError& e) {
            // Starts as daFail, so with no handler, or one that leaves Action alone, the original
            // exception is rethrown.
            TDataAction action = daFail;
            if (ErrorEvent) ErrorEvent(this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) Abort();
            // daRetry: run the operation again.
        }
    }
}

void TDataSet::Edit() {
    if (FState == dsEdit || FState == dsInsert) return;
    // With no record to edit, the call becomes an insert, and the insert events fire instead of
    // the edit ones.
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(ActiveBuffer());
    // Set only after InternalEdit succeeds; a failed edit leaves the state unchanged.
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
}

void TDataSet::EndInsertAppend() {
    // The state changes before OnNewRecord so that its handler can already fill in fields of the
    // new record.
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        FreeFieldBuffers();
        SetState(dsBrowse);
        // Back in browse state, the window is read again, which drops the half-made record before
        // the error goes on.
        Resync(0);
        throw;
    }
    // Cleared after OnNewRecord, so default values set there do not count as a modification.
    FModified = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // The new record goes in front of the active one; its buffer is the spare
    // one moved into place.
    std::vector<uint8_t> oldCurrent;
    if (FRecordCount > 0) {
        // Saved before the buffers move, because ActiveBuffer() then returns the new record's
        // buffer. The minimum of 1 keeps data() usable when the bookmark size is 0.
        oldCurrent.resize(static_cast<std::size_t>(std::max(FBookmarkSize, 1)));
        GetBookmarkData(ActiveBuffer(), oldCurrent.data());
    }
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    // Must follow InitRecord, which sets bfInserted. In an empty dataset bfBOF replaces that flag;
    // otherwise the flag stays and the neighbour's bookmark marks the place of insertion.
    if (FRecordCount == 0) {
        SetBookmarkFlag(buffer, bfBOF);
    } else {
        SetBookmarkData(buffer, oldCurrent.data());
    }
    // With BufferCount 3 and 2 records, the count becomes 3. With 3 records it stays 3, and the
    // last record's buffer, pushed to index 3, becomes the spare.
    if (FRecordCount < FBufferCount) ++FRecordCount;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    // The window holds just the new record at this point; this fills it with the records that come
    // before it.
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
    InternalInitRecord(Buffer);
    ClearCalcFields(Buffer);
    SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::UpdateRecord() {
    if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) {
        DatabaseError(DbMessage(TDbMessage::NotEditing), this);
    }
    DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckRequiredFields() {
    for (int i = 0; i < FFields.Count(); ++i) {
        TField* field = FFields[i];
        // Read-only fields are skipped, since the user could not fill them in. The first empty
        // required field raises, so one field is reported at a time.
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
            DatabaseError(FormatDbMessage(TDbMessage::FieldRequired, {field->DisplayName()}), this);
        }
    }
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::FreeFieldBuffers() {
    for (int i = 0; i < FFields.Count(); ++i) {
        TField* field = FFields[i];
        if (!field->IsBlob() || !field->Modified()) continue;
        CloseBlob(field);
        field->SetModified(false);
    }
}

void TDataSet::Post() {
    UpdateRecord();
    // Only the set-key state returns here, with its pending control input already collected;
    // states outside editing have raised in UpdateRecord.
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    // If this raises, the lines below are skipped and the dataset stays in edit or insert state
    // with its values, ready to be corrected and posted again.
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    DoAfterPost();
}

void TDataSet::Cancel() {
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeCancel();
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    DoAfterCancel();
}

void TDataSet::Delete() {
    CheckActive();
    // An unposted insert has no stored record to delete, so it is cancelled and no delete events
    // fire.
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) DatabaseError(DbMessage(TDbMessage::DataSetEmpty), this);
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::ClearFields() {
    if (FState != dsEdit && FState != dsInsert) DatabaseError(DbMessage(TDbMessage::NotEditing), this);
    DataEvent(deCheckBrowseMode, 0);
    TRecordBuffer buffer = ActiveBuffer();
    // Called directly rather than through InitRecord, which would also mark a record being edited
    // as bfInserted.
    InternalInitRecord(buffer);
    if (FState != dsEdit) GetCalcFields(buffer);
    DataEvent(deRecordChange, 0);
}

}  // namespace platform
