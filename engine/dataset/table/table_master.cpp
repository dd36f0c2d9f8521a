// TVORKELTable: the master-detail link (a key range from the master's
// values on the detail's index fields), the link set aside during cached
// updates, and the provider's parameters as a range.
#include "engine/cursor/core/cursor.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {

using namespace platform;

void TVORKELTable::SetMasterSource(TDataSource* Value) {
    // Checked before the link is set: in a ring of links, each table's change would trigger the
    // next without end.
    if (IsLinkedTo(Value)) DatabaseError(u"Circular data links are not allowed", this);
    FMasterLink->SetDataSource(Value);
}

TDataSet* TVORKELTable::MasterDataSet() const {
    TDataSource* source = FMasterLink->DataSource();
    return source != nullptr ? source->DataSet() : nullptr;
}

// Settles a pending edit first, since moving the range changes which records the table shows.
void TVORKELTable::MasterChanged() {
    CheckBrowseMode();
    SetLinkRanges(FMasterLink->Fields());
    ApplyRange();
}

void TVORKELTable::MasterDisabled() { CancelRange(); }

// Sets the range on the cursor directly, without the browse-mode check and ApplyRange of
// MasterChanged. Without an active link or link fields, the cursor's range is left alone.
void TVORKELTable::CheckMasterRange() {
    if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return;
    SetLinkRanges(FMasterLink->Fields());
    SetCursorRange();
}

void TVORKELTable::ApplyMasterRange() { CheckMasterRange(); }

void TVORKELTable::DoOnNewRecord() {
    if (FMasterLink->Active()) {
        const std::vector<TField*>& fields = FMasterLink->Fields();
        // Fields pair by position: the master's first link field fills the first index field, and
        // so on. This precedes the base call, which therefore finds the link values in place.
        for (std::size_t i = 0; i < fields.size(); ++i) SetIndexField(static_cast<int>(i), fields[i]);
    }
    TVORKELDBDataSet::DoOnNewRecord();
}

void TVORKELTable::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
    MasterFields.clear();
    DetailFields.clear();
    TDataSet* master = MasterDataSet();
    // The parameter hides the method of the same name, hence the explicit this.
    if (master == nullptr || this->MasterFields().empty()) return;
    master->GetFieldList(MasterFields, this->MasterFields());
    UpdateIndexDefs();
    const TVORKELIndexDef* def = nullptr;
    // At most one of the two names is non-empty, as both read FIndexName. With neither, the
    // primary index carries the link; if no index is found, DetailFields stays empty.
    if (!IndexName().empty()) {
        def = FIndexDefs->Find(IndexName());
    } else if (!IndexFieldNames().empty()) {
        def = FIndexDefs->GetIndexForFields(IndexFieldNames(), false);
    } else {
        for (int i = 0; def == nullptr && i < FIndexDefs->Count(); ++i) {
            if ((FIndexDefs->Items(i)->Options() & ixPrimary) != 0) def = FIndexDefs->Items(i);
        }
    }
    if (def != nullptr) GetFieldList(DetailFields, def->Fields());
}

void TVORKELTable::SaveFilterState() {
    TVORKELDBDataSet::SaveFilterState();
    // Both values are read before the link is cleared. There is room for one state only, so saves
    // must not nest.
    FSaveMasterFields = MasterFields();
    FSaveMasterSource = MasterSource();
    SetMasterFields({});
    SetMasterSource(nullptr);
}

void TVORKELTable::RestoreFilterState() {
    TVORKELDBDataSet::RestoreFilterState();
    SetMasterFields(FSaveMasterFields);
    SetMasterSource(FSaveMasterSource);
    FSaveMasterFields.clear();
    FSaveMasterSource = nullptr;
}

void TVORKELTable::PSSetParams(TParams* Params) {
    if (Params != nullptr && Params->Count() > 0) {
        Open();
        // A named parameter goes to that field, an unnamed one to the index field at its position.
        // Running this for both ends gives an equality range: a value of 7 selects from 7 to 7.
        const auto assign = [&] {
            for (int i = 0; i < Params->Count(); ++i) {
                const TParam* param = Params->Items(i);
                TField* field = param->Name().empty() ? GetIndexField(i) : FieldByName(param->Name());
                field->SetValue(param->Value());
            }
        };
        SetRangeStart();
        assign();
        SetRangeEnd();
        assign();
        ApplyRange();
    } else if (Active()) {
        CancelRange();
    }
    PSReset();
}

}  // namespace vorkeltb
