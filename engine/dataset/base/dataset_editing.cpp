// TVORKELDataSet: editing, posting, cancelling, deleting, new records and
// refreshing through the cursor.
#include <cstring>
#include <exception>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"

namespace vorkeltb {

using namespace platform;

void TVORKELDataSet::InternalEdit() {
    if (FHandle == nullptr) return;
    uint8_t* buffer = ActiveBuffer();
    uint16_t status = 0;
    std::exception_ptr failure;
    try {
        status = FHandle->GetCurrentRecord(buffer, true);
    } catch (const vorkelen::EVORKELEngineError& e) {
        failure = std::current_exception();
        // The record was changed or deleted elsewhere: the buffer takes the
        // record as it is stored now, so the old record is the one found and
        // the next edit starts from it. The edit itself still fails.
        if (e.ErrorCode == vorkelcn::VORKEL_KEYORRECDELETED) {
            try {
                std::vector<uint8_t> stored(FLayout.RecordSize());
                FHandle->Refresh();
                // A deleted record leaves the buffer as it was: the cursor
                // stands on another record then.
                if (FHandle->GetCurrentRecord(stored.data(), false) == 0 &&
                    vorkelen::TVORKELCursor::GetRecordID(stored.data()) == vorkelen::TVORKELCursor::GetRecordID(buffer))
                    std::memcpy(buffer, stored.data(), stored.size());
            } catch (...) {
            }
        }
    } catch (...) {
        // The cursor raises a failed edit test; the old record is kept first.
        failure = std::current_exception();
    }
    std::memcpy(FOldRecordBuffer.data(), buffer, FLayout.RecordSize());
    if (failure) std::rethrow_exception(failure);
    FHandle->CheckError(status);
}

void TVORKELDataSet::InternalPost() {
    TDataSet::InternalPost();
    if (FHandle == nullptr) return;
    if (State() == dsEdit) {
        FHandle->ModifyRecord(ActiveBuffer(), true, true, false);
    } else if (State() == dsInsert) {
        FHandle->AppendRecord(ActiveBuffer(), true, true, false, false, false);
    }
    if (FCachingUpdates) FCachedUpdatesModified = true;
}

void TVORKELDataSet::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
    (void)Append;
    if (FHandle != nullptr) FHandle->AppendRecord(Buffer, true, true, false, false, false);
}

void TVORKELDataSet::InternalCancel() {
    if (FHandle == nullptr) return;
    try {
        if (State() == dsEdit) FHandle->CancelRecord();
        FHandle->CancelAllBlobs(ActiveBuffer());
    } catch (...) {
        if (!HasState(csDestroying)) throw;
    }
}

void TVORKELDataSet::InternalDelete() {
    if (FHandle == nullptr) return;
    InternalCancel();
    FHandle->DeleteRecord(ActiveBuffer(), true);
    if (FCachingUpdates) FCachedUpdatesModified = true;
}

void TVORKELDataSet::DoBeforeDelete() {
    uint8_t* buffer = nullptr;
    if (GetActiveRecordBuffer(buffer) && !FOldRecordBuffer.empty()) {
        std::memcpy(FOldRecordBuffer.data(), buffer, FLayout.RecordSize());
    }
    TDataSet::DoBeforeDelete();
}

void TVORKELDataSet::DoOnNewRecord() {
    if (FHandle != nullptr && !FOldRecordBuffer.empty()) {
        uint8_t* buffer = nullptr;
        if (FCopyOnAppend && GetActiveRecordBuffer(buffer)) {
            UpdateCursorPos();
            FHandle->CloneCurrentRecord(buffer);
            std::memcpy(FOldRecordBuffer.data(), buffer, FLayout.RecordSize());
        } else {
            FHandle->ClearRecord(FOldRecordBuffer.data());
        }
    }
    TDataSet::DoOnNewRecord();
}

void TVORKELDataSet::InitRecord(TRecordBuffer Buffer) {
    TDataSet::InitRecord(Buffer);
    FLayout.SetBookmarkFlag(Buffer, bfInserted);
    FLayout.SetRecordNumber(Buffer, 0);
}

void TVORKELDataSet::InternalInitRecord(TRecordBuffer Buffer) {
    if (FHandle != nullptr) FHandle->InitRecord(Buffer);
}

void TVORKELDataSet::InternalRefresh() {
    if (FHandle == nullptr) return;
    if (FCachingUpdates && FCachedHandle != nullptr) {
        FCachedUpdatesModified = false;
        // The cache is reloaded from the refreshed table; cached changes go.
        FCachedHandle->Refresh();
        FCachedHandle->PopulateCachedUpdates();
        CursorPosChanged();
        UpdateCursorPos();
        return;
    }
    FHandle->Refresh();
}

}  // namespace vorkeltb
