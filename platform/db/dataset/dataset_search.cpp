// TDataSet: calculated and lookup fields, filter properties, record search
// and the provider-support defaults.
#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

// Recalculates one buffer under the temporary state dsCalcFields. The saved state comes back on
// both paths, so a failing calculation does not leave the dataset in it.
void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
    if (FCalcFieldsSize <= 0 && !FInternalCalcFields) return;
    const TDataSetState saved = SetTempState(dsCalcFields);
    try {
        FCalcBuffer = Buffer;
        ClearCalcFields(FCalcBuffer);
        CalculateFields(Buffer);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
    FCalcBuffer = Buffer;
    // In dsInternalCalc the clearing and the lookups are skipped and only the event runs.
    // Otherwise the lookups come first, so the OnCalcFields handler can read their values.
    if (FState != dsInternalCalc) {
        ClearCalcFields(FCalcBuffer);
        for (int i = 0; i < FFields.Count(); ++i) {
            if (FFields[i]->FieldKind() == fkLookup) CalcLookupValue(FFields[i]);
        }
    }
    DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField* Field) {
    TDataSet* lookup = Field->LookupDataSet();
    if (lookup == nullptr || Field->KeyFields().empty() || Field->LookupKeyFields().empty() ||
        Field->LookupResultField().empty()) {
        DatabaseError(FormatDbMessage(TDbMessage::LookupInfoError, {Field->DisplayName()}), this);
    }
    // The field keeps the cleared value CalculateFields gave it when the lookup dataset is closed;
    // incomplete lookup settings, in contrast, raise an error.
    if (!lookup->Active()) return;
    const Variant keys = GetFieldValues(Field->KeyFields());
    Field->SetValue(lookup->Lookup(Field->LookupKeyFields(), keys, Field->LookupResultField()));
}

// Takes effect only in dsEdit or dsInsert with AutoCalcFields on, and works on the active record's
// buffer.
void TDataSet::UpdateCalcFields() {
    if (FState != dsSetKey && FState != dsCalcFields && FState != dsFilter && FState != dsNewValue && AutoCalcFields &&
        (FState == dsEdit || FState == dsInsert)) {
        GetCalcFields(ActiveBuffer());
    }
}

void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }

void TDataSet::SetFilterText(const UnicodeString& Value) { FFilterText = Value; }

void TDataSet::SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }

void TDataSet::SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

// A positive size needs an open dataset and starts block reading. Zero or less ends it, going back
// to dsBrowse only from dsBlockRead, so that an edit in progress, for example, keeps its state.
void TDataSet::SetBlockReadSize(int Value) {
    if (Value > 0) {
        CheckActive();
        FBlockReadSize = Value;
        SetState(dsBlockRead);
    } else {
        FBlockReadSize = 0;
        if (FState == dsBlockRead) SetState(dsBrowse);
    }
}

// The four Find methods below differ only in the flags they pass here: Restart starts over from an
// end, GoForward gives the direction. This default finds nothing.
bool TDataSet::FindRecord(bool Restart, bool GoForward) {
    (void)Restart;
    (void)GoForward;
    return false;
}

bool TDataSet::FindFirst() { return FindRecord(true, true); }
bool TDataSet::FindLast() { return FindRecord(true, false); }
bool TDataSet::FindNext() { return FindRecord(false, true); }
bool TDataSet::FindPrior() { return FindRecord(false, false); }

bool TDataSet::Locate(const UnicodeString& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
    (void)KeyFields;
    (void)KeyValues;
    (void)Options;
    return false;
}

Variant TDataSet::Lookup(const UnicodeString& KeyFields, const Variant& KeyValues, const UnicodeString& ResultFields) {
    (void)KeyFields;
    (void)KeyValues;
    (void)ResultFields;
    return Variant::Null();
}

int TDataSet::PSExecuteStatement(const UnicodeString& SQL, TParams* Params, TDataSet** ResultSet) {
    (void)SQL;
    (void)Params;
    // Clears the caller's pointer so that it does not keep an old or unset value when no result
    // set is made.
    if (ResultSet != nullptr) *ResultSet = nullptr;
    return 0;
}

// Joins the names of the data fields marked as index fields in field order, for example "ID;LINE".
// The result is empty when there are none.
UnicodeString TDataSet::PSGetKeyFields() {
    UnicodeString keys;
    for (int i = 0; i < FFields.Count(); ++i) {
        if (FFields[i]->FieldKind() == fkData && FFields[i]->IsIndexField()) {
            if (!keys.empty()) keys += u";";
            keys += FFields[i]->FieldName();
        }
    }
    return keys;
}

bool TDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
    (void)UpdateKind;
    (void)Delta;
    return false;
}

// Rethrows E to learn its type, so E must not be null. A database error is wrapped in an
// EUpdateError that carries E itself and the code of Prev, or 0 without one. Any other exception
// yields a null pointer, which the caller must check for.
std::exception_ptr TDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
    try {
        std::rethrow_exception(E);
    } catch (const EDatabaseError& e) {
        return std::make_exception_ptr(
            EUpdateError(e.what(), std::string(), 0, Prev != nullptr ? Prev->ErrorCode() : 0, E));
    } catch (...) {
    }
    return nullptr;
}

}  // namespace platform
