/*
 * Carries dataset state and events through a data source to its links, and edit requests back the
 * other way. A source derives its state from the dataset, and each link derives its active and
 * editing flags from the source, so state changes travel down through the UpdateState methods.
 * Other events reach a link only while it is active; it first moves its part of the record window,
 * then calls a virtual method that master and field links override. Source and link point at each
 * other, and AddDataLink and RemoveDataLink keep both sides in step.
 */
#include "platform/db/links/data_link.h"

#include <algorithm>

#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

// --- TDataSource ---

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
    Destroying();
    // Dropping the dataset first turns the links inactive while they are still attached. The loop
    // below ends because SetDataSource(nullptr) makes each link erase itself from FDataLinks.
    SetDataSet(nullptr);
    while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
}

bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
    // Climbs from a dataset to its master source and on to that source's dataset. A null DataSet
    // gives false, which lets SetDataSet(nullptr) pass the circular check.
    while (DataSet != nullptr) {
        const TDataSource* source = DataSet->GetDataSource();
        if (source == nullptr) break;
        if (source == this) return true;
        DataSet = source->DataSet();
    }
    return false;
}

void TDataSource::SetDataSet(TDataSet* Value) {
    if (FDataSet == Value) return;
    // Checked before anything is changed, so a refused dataset leaves the present connection
    // intact.
    if (IsLinkedTo(Value)) DatabaseError(DbMessage(TDbMessage::CircularDataLink), this);
    if (FDataSet != nullptr) {
        FDataSet->RemoveDataSource(this);
        RemoveFreeNotification(FDataSet);
    }
    FDataSet = Value;
    if (Value != nullptr) {
        FreeNotification(Value);
        Value->AddDataSource(this);
    }
    UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
    FEnabled = Value;
    UpdateState();
}

void TDataSource::Edit() {
    if (FAutoEdit && FState == dsBrowse && FDataSet != nullptr) FDataSet->Edit();
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::UpdateState() {
    SetState(FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState Value) {
    if (FState == Value) return;
    // Stored before the links are told, because TDataLink::UpdateState reads it back through
    // State().
    FState = Value;
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links) link->UpdateState();
    if (OnStateChange) OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
    // Handled ahead of the inactive test below; otherwise an inactive source could not become
    // active through this event.
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    if (FState == dsInactive) return;
    // A handler may attach or detach links, so the loop runs over a copy and skips links that have
    // left the live list in the meantime.
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links) {
        if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end()) link->DataEvent(Event, Info);
    }
    switch (Event) {
        case deFieldChange:
            if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
            break;
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            if (OnDataChange) OnDataChange(this, nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(this);
            break;
        default: break;
    }
}

void TDataSource::AddDataLink(TDataLink* Link) {
    FDataLinks.push_back(Link);
    Link->FDataSource = this;
    // The dataset's window is resized before the link turns active, since activation computes the
    // link's range from the dataset's buffer count.
    if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
    Link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
    const auto it = std::find(FDataLinks.begin(), FDataLinks.end(), Link);
    if (it == FDataLinks.end()) return;
    FDataLinks.erase(it);
    // With the source cleared, UpdateState sees dsInactive and DataSet() is already null when
    // ActiveChanged runs.
    Link->FDataSource = nullptr;
    Link->UpdateState();
    if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

// --- TDataLink ---

TDataLink::~TDataLink() {
    // Derived parts are gone by now, so the notifications this causes reach only the empty base
    // methods, not the overrides.
    if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
    if (FDataSource == Value) return;
    if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
    if (Value != nullptr) Value->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool Value) {
    if (FReadOnly == Value) return;
    FReadOnly = Value;
    UpdateState();
}

void TDataLink::SetBufferCount(int Value) {
    if (Value < 1) Value = 1;
    if (FBufferCount == Value) return;
    FBufferCount = Value;
    if (TDataSet* dataSet = DataSet()) {
        dataSet->UpdateBufferCount();
        if (FActive) UpdateRange();
    }
}

int TDataLink::ActiveRecord() const {
    const TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || !FActive) return 0;
    // Translates from the dataset's window to the link's rows: dataset record 7 with first record
    // 5 is row 2. SetActiveRecord does the reverse.
    return dataSet->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int Value) {
    TDataSet* dataSet = DataSet();
    if (dataSet != nullptr && FActive) dataSet->FActiveRecord = Value + FFirstRecord;
}

int TDataLink::RecordCount() const {
    const TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || !FActive) return 0;
    return std::min(dataSet->FRecordCount, FBufferCount);
}

bool TDataLink::Edit() {
    if (!FReadOnly && !FEditing && FDataSource != nullptr) FDataSource->Edit();
    // Read after the request, because the flag changes only when the dataset's new state comes
    // back through SetEditing.
    return FEditing;
}

void TDataLink::UpdateRecord() {
    // While set, field and record changes are not passed to RecordChanged, so values written by
    // UpdateData do not come back as a refresh. It is cleared on an exception too, or the link
    // would stay deaf to later changes.
    FUpdating = true;
    try {
        UpdateData();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

void TDataLink::UpdateState() {
    const TDataSetState state = FDataSource != nullptr ? FDataSource->State() : dsInactive;
    // Active goes first, so ActiveChanged has run before EditingChanged is called.
    SetActive(state != dsInactive);
    SetEditing((state == dsEdit || state == dsInsert || state == dsSetKey) && !FReadOnly);
}

void TDataLink::SetActive(bool Value) {
    if (FActive == Value) return;
    FActive = Value;
    if (Value) {
        UpdateRange();
    } else {
        FFirstRecord = 0;
    }
    ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
    if (FEditing == Value) return;
    FEditing = Value;
    EditingChanged();
}

void TDataLink::UpdateRange() {
    const TDataSet* dataSet = DataSet();
    if (dataSet == nullptr) return;
    // Keeps the active record among the link's rows with the least movement. With active record 7,
    // 5 link rows and a window of 10, low is 3 and high is 5: a first record of 0 moves to 3, and
    // 4 stays. The inner max on the last line is needed because std::clamp requires that low does
    // not exceed high.
    const int low = std::max(dataSet->FActiveRecord - FBufferCount + 1, 0);
    const int high = std::min(std::max(dataSet->FBufferCount - FBufferCount, 0), dataSet->FActiveRecord);
    FFirstRecord = std::clamp(FFirstRecord, low, std::max(low, high));
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!FActive) return;
    switch (Event) {
        case deFieldChange:
        case deRecordChange:
            if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
            break;
        case deDataSetChange:
            UpdateRange();
            DataSetChanged();
            break;
        case deDataSetScroll:
            // Info is the distance by which the first record shifts; UpdateRange then pulls it
            // back to where the active record is still covered.
            FFirstRecord += static_cast<int>(Info);
            UpdateRange();
            DataSetScrolled(static_cast<int>(Info));
            break;
        case deLayoutChange:
            UpdateRange();
            LayoutChanged();
            break;
        case deUpdateRecord:
            UpdateRecord();
            break;
        case deCheckBrowseMode:
            CheckBrowseMode();
            break;
        default: break;
    }
}

// --- TMasterDataLink ---

void TMasterDataLink::SetFieldNames(const UnicodeString& Value) {
    if (FFieldNames == Value) return;
    FFieldNames = Value;
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
    FFields.clear();
    if (Active()) {
        try {
            DataSet()->GetFieldList(FFields, FFieldNames);
        } catch (...) {
            // A failed lookup may leave part of the list filled; a partial set of link fields must
            // not be used.
            FFields.clear();
            throw;
        }
    }
    // FDataSet is the detail dataset and must not be null, while DataSet() is the master. A closed
    // or dying detail is not notified.
    if (FDataSet->Active() && !FDataSet->HasState(csDestroying)) {
        if (Active() && !FFields.empty()) {
            if (OnMasterChange) OnMasterChange(this);
        } else if (OnMasterDisable) {
            OnMasterDisable(this);
        }
    }
}

void TMasterDataLink::CheckBrowseMode() {
    if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
    // A null Field stands for the whole record. A change to a single field matters only if it is
    // one of the link fields.
    if (DataSource()->State() != dsSetKey && FDataSet->Active() && !FFields.empty() &&
        (Field == nullptr || std::find(FFields.begin(), FFields.end(), Field) != FFields.end()) && OnMasterChange) {
        OnMasterChange(this);
    }
}

// --- TFieldDataLink ---

void TFieldDataLink::SetFieldName(const UnicodeString& Value) {
    if (FFieldName == Value) return;
    FFieldName = Value;
    UpdateField();
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && FField != nullptr && FField->CanModify(); }

void TFieldDataLink::Modify() { FModified = true; }

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::UpdateField() {
    // Cleared before the lookup, so no stale pointer remains if FieldByName raises.
    FField = nullptr;
    if (Active() && !FFieldName.empty()) FField = DataSet()->FieldByName(FFieldName);
    // Refreshes the control even when no field was found, so that it can show itself empty.
    RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
    UpdateField();
    if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* Field) {
    if (Field != nullptr && Field != FField) return;
    FModified = false;
    if (OnDataChange) OnDataChange(this);
}

void TFieldDataLink::UpdateData() {
    if (!FModified) return;
    if (FField != nullptr && OnUpdateData) OnUpdateData(this);
    // Cleared only after the handler returns; if it raises, the value still counts as modified.
    FModified = false;
}

}  // namespace platform
