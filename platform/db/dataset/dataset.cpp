// TDataSet: state, opening and closing, fields and field data, data events.
#include "platform/db/dataset/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/db/defs/field_defs.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/links/data_link.h"
#include "platform/db/values/bcd.h"

namespace platform {

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner), FFields(this), FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
    // The mark makes UpdateBufferCount return at once, so sources that leave below cannot cause
    // buffers to be resized.
    Destroying();
    // The hooks went with the concrete dataset, which closed itself in its
    // own destructor; nothing here may call them.
    FState = dsInactive;
    // Links let go of the dataset; fields owned by it go with it now, the
    // others are only unlisted.
    const std::vector<TDataSource*> sources = FDataSources;
    // Walks a copy because RemoveDataSource erases from FDataSources.
    for (TDataSource* source : sources) source->SetDataSet(nullptr);
    DestroyComponents();
    while (FFields.Count() > 0) FFields[FFields.Count() - 1]->SetDataSet(nullptr);
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    if (FStreamedActive) {
        // Cleared first, so a failed opening is not repeated by a later Loaded.
        FStreamedActive = false;
        SetActive(true);
    }
}

// Opening goes from dsInactive through dsOpening to dsBrowse, closing goes straight back to
// dsInactive. While the component is loading, the value is only stored for Loaded to apply.
// Setting the present value again does nothing.
void TDataSet::SetActive(bool Value) {
    if (HasState(csLoading) || HasState(csReading)) {
        FStreamedActive = Value;
        return;
    }
    if (Active() == Value) return;
    if (Value) {
        DoBeforeOpen();
        // Links hear of the dataset only once it is open.
        FState = dsOpening;
        try {
            OpenCursor(false);
            DoInternalOpen();
        } catch (...) {
            // The flag is true only once InternalOpen has returned. If InternalOpen itself failed,
            // CloseCursor and with it InternalClose are not called; if a later step failed, they
            // are. An error from this cleanup is swallowed so that the caller gets the original
            // one.
            if (FInternalOpenComplete) {
                try {
                    CloseCursor();
                } catch (...) {
                }
            }
            FInternalOpenComplete = false;
            // Set directly rather than through SetState: the links were never told of dsOpening,
            // so they have nothing to take back.
            FState = dsInactive;
            throw;
        }
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty()) DoAfterScroll();
    } else {
        if (!HasState(csDestroying)) DoBeforeClose();
        // Links learn that the dataset is inactive before CloseCursor takes the buffers away.
        SetState(dsInactive);
        CloseCursor();
        if (!HasState(csDestroying)) DoAfterClose();
    }
}

void TDataSet::OpenCursor(bool InfoQuery) {
    // Only the definitions query does work here; a normal opening does its work in DoInternalOpen,
    // which SetActive calls next.
    if (InfoQuery) InternalInitFieldDefs();
}

void TDataSet::DoInternalOpen() {
    // Must be read before InternalOpen, which may create fields; it records whether any existed
    // beforehand.
    FDefaultFields = FFields.Count() == 0;
    InternalOpen();
    // Has to be set before UpdateBufferCount, which returns without allocating while it is false.
    FInternalOpenComplete = true;
    ClearBuffers();
    UpdateBufferCount();
    FBOF = true;
}

void TDataSet::CloseCursor() {
    FBlockReadSize = 0;
    // Cleared first, so that a call to UpdateBufferCount during the closing changes nothing. The
    // buffer list is then emptied before InternalClose runs.
    FInternalOpenComplete = false;
    ClearBuffers();
    SetBufListSize(0);
    FBufferCount = 0;
    InternalClose();
    FDefaultFields = false;
}

void TDataSet::CheckActive() const {
    if (FState == dsInactive) DatabaseError(DbMessage(TDbMessage::DataSetClosed), this);
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError(DbMessage(TDbMessage::DataSetOpen), this);
}

// Leaves an edit, insert or key-setting state by posting or cancelling. FModified is looked at
// only after the event and UpdateRecord, because either may store field values and so turn an
// untouched record, which would be cancelled, into one to be posted.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (FState) {
        case dsEdit:
        case dsInsert:
            UpdateRecord();
            if (FModified) {
                Post();
            } else {
                Cancel();
            }
            break;
        case dsSetKey: Post(); break;
        default: break;
    }
}

void TDataSet::SetState(TDataSetState Value) {
    if (FState == Value) return;
    FState = Value;
    // Each real change of state starts unmodified; setting the same state again returns above and
    // keeps the flag.
    FModified = false;
    DataEvent(deUpdateState, 0);
}

// Switches state without SetState, so FModified survives and no event goes out. The raised
// FDisableCount also holds back events caused while the state lasts. Each call needs a
// RestoreState with the returned value, also when an exception passes.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
    const TDataSetState previous = FState;
    FState = Value;
    ++FDisableCount;
    return previous;
}

void TDataSet::RestoreState(TDataSetState Value) {
    // Lowers the count directly instead of through EnableControls, so leaving a temporary state
    // sends no catch-up event.
    if (FDisableCount > 0) --FDisableCount;
    FState = Value;
}

void TDataSet::DisableControls() {
    // Only the outermost call records the state; nested calls just count.
    if (FDisableCount == 0) {
        FDisableState = FState;
        FEnableEvent = deDataSetChange;
    }
    ++FDisableCount;
}

void TDataSet::EnableControls() {
    if (FDisableCount == 0) return;
    if (--FDisableCount != 0) return;
    // Sends what the links missed. If the dataset was closed and reopened meanwhile, both states
    // are dsBrowse and no deUpdateState goes out, but the closing left deLayoutChange in
    // FEnableEvent, so the links still rebuild. If it stayed closed, only deUpdateState is sent.
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

// First handles the dataset's own part of an event, then passes it to the sources, or, while
// controls are disabled or a block read runs, reduces it to the single FEnableEvent.
void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
    switch (Event) {
        case deFieldChange: {
            // For deFieldChange, Info carries the field's address; passing anything else with this
            // event is undefined behaviour.
            auto* field = reinterpret_cast<TField*>(Info);
            // Fields of other kinds leave FModified alone, so changing them alone does not make
            // CheckBrowseMode post.
            if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
            UpdateCalcFields();
            field->Change();
            break;
        }
        case dePropertyChange: FFieldDefs->SetUpdated(false); break;
        default: break;
    }
    if (FDisableCount == 0 && FState != dsBlockRead) {
        const std::vector<TDataSource*> sources = FDataSources;
        for (TDataSource* source : sources) source->DataEvent(Event, Info);
    } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
        // A layout change outranks a plain data change: once noted here, the branch below does not
        // overwrite it until the next outermost DisableControls.
        FEnableEvent = deLayoutChange;
    } else if (Event != deUpdateState && FEnableEvent != deLayoutChange) {
        FEnableEvent = deDataSetChange;
    }
}

void TDataSet::AddDataSource(TDataSource* DataSource) {
    FDataSources.push_back(DataSource);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource) {
    const auto it = std::find(FDataSources.begin(), FDataSources.end(), DataSource);
    if (it != FDataSources.end()) FDataSources.erase(it);
    UpdateBufferCount();
}

// Follows the chain of master datasets upwards, which reveals circular links. If DataSource shows
// dataset B and B's own source shows this dataset, the second step returns true. The walk ends at
// a missing source or dataset.
bool TDataSet::IsLinkedTo(TDataSource* DataSource) const {
    while (DataSource != nullptr) {
        const TDataSet* dataSet = DataSource->DataSet();
        if (dataSet == nullptr) break;
        if (dataSet == this) return true;
        DataSource = dataSet->GetDataSource();
    }
    return false;
}

void TDataSet::UpdateBufferCount() {
    if (HasState(csDestroying) || !FInternalOpenComplete || !IsCursorOpen()) return;
    // One buffer is the minimum even without links; otherwise the most demanding link decides, so
    // links asking for 1, 10 and 5 give 10.
    int count = 1;
    for (TDataSource* source : FDataSources) {
        for (TDataLink* link : source->DataLinks()) count = std::max(count, link->BufferCount());
    }
    SetBufferCount(count);
}

// --- Fields ---

void TDataSet::AddField(TField* Field) { FFields.Add(Field); }

void TDataSet::RemoveField(TField* Field) { FFields.Remove(Field); }

void TDataSet::CreateFields() {
    for (int i = 0; i < FFieldDefs->Count(); ++i) {
        TFieldDef* def = FFieldDefs->Items(i);
        // Skipping names that already have a field keeps existing fields and makes a repeated call
        // harmless.
        if (def->DataType() != ftUnknown && FindField(def->Name()) == nullptr) def->CreateField(this);
    }
}

void TDataSet::DestroyFields() {
    // The loop ends only because both branches take the field off the list. Fields with another
    // owner are detached, not freed, since that owner will free them.
    while (FFields.Count() > 0) {
        TField* field = FFields[FFields.Count() - 1];
        if (field->Owner() == this) {
            delete field;
        } else {
            field->SetDataSet(nullptr);
        }
    }
}

// Connects each field with its definition, or undoes that when Binding is false. Data and
// internally calculated fields take their number from the definition of the same name and fail if
// it is missing or of another type family. The remaining kinds get a place in the calculated area.
void TDataSet::BindFields(bool Binding) {
    FCalcFieldsSize = 0;
    FInternalCalcFields = false;
    for (int i = 0; i < FFields.Count(); ++i) {
        TField* field = FFields[i];
        if (!Binding) {
            field->FFieldNo = 0;
            field->FOffset = 0;
            continue;
        }
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
            if (field->FieldKind() == fkInternalCalc) FInternalCalcFields = true;
            const int defIndex = FFieldDefs->IndexOf(field->FieldName());
            TFieldDef* def = defIndex < 0 ? nullptr : FFieldDefs->Items(defIndex);
            if (def == nullptr) {
                DatabaseError(FormatDbMessage(TDbMessage::FieldNotFound, {field->DisplayName()}), this);
            }
            if (!SameFieldFamily(def->DataType(), field->DataType())) {
                DatabaseError(FormatDbMessage(TDbMessage::FieldTypeMismatch,
                                              {field->DisplayName(), FieldTypeName(field->DataType()),
                                               FieldTypeName(def->DataType())}),
                              this);
            }
            field->FFieldNo = def->FieldNo();
        } else {
            field->FFieldNo = -1;
            field->FOffset = FCalcFieldsSize;
            // Each field takes its data size plus one byte. Sizes 4 and 8 give offsets 0 and 5 and
            // a total of 14; a negative size counts as 0.
            FCalcFieldsSize += std::max(field->DataSize(), 0) + 1;
        }
    }
}

void TDataSet::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    OpenCursor(true);
}

void TDataSet::GetFieldList(std::vector<TField*>& List, const UnicodeString& FieldNames) const {
    List.clear();
    std::size_t p = 0;
    // The test includes the end position, where substr yields an empty name that is skipped. In
    // "A; B;" the passes start at 0, 2 and 5 and give A, B and nothing.
    while (p <= FieldNames.size()) {
        std::size_t end = FieldNames.find(u';', p);
        if (end == UnicodeString::npos) end = FieldNames.size();
        UnicodeString name = FieldNames.substr(p, end - p);
        while (!name.empty() && name.front() == u' ') name.erase(name.begin());
        while (!name.empty() && name.back() == u' ') name.pop_back();
        if (!name.empty()) List.push_back(FieldByName(name));
        p = end + 1;
    }
}

void TDataSet::GetFieldNames(std::vector<UnicodeString>& List) {
    List.clear();
    if (FFields.Count() > 0) {
        for (int i = 0; i < FFields.Count(); ++i) List.push_back(FFields[i]->FieldName());
        return;
    }
    // Without fields the names come from the definitions, which are brought up to date first.
    FFieldDefs->Update();
    for (int i = 0; i < FFieldDefs->Count(); ++i) List.push_back(FFieldDefs->Items(i)->Name());
}

Variant TDataSet::GetFieldValues(const UnicodeString& FieldNames) const {
    std::vector<TField*> fields;
    GetFieldList(fields, FieldNames);
    // A single name gives the plain value; several give an array in the order of the names.
    if (fields.size() == 1) return fields[0]->Value();
    std::vector<Variant> values;
    for (TField* field : fields) values.push_back(field->Value());
    return Variant::FromArray(std::move(values));
}

void TDataSet::SetFieldValues(const UnicodeString& FieldNames, const Variant& Value) {
    std::vector<TField*> fields;
    GetFieldList(fields, FieldNames);
    // An array given for a single field goes to the loop below, which takes its element 0.
    if (fields.size() == 1 && !Value.IsVariantArray()) {
        fields[0]->SetValue(Value);
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(Value[static_cast<int>(i)]);
}

bool TDataSet::GetFieldData(TField* Field, void* Buffer) {
    (void)Field;
    (void)Buffer;
    // False means that the field has no value; Buffer is left untouched.
    return false;
}

bool TDataSet::GetFieldData(int FieldNo, void* Buffer) {
    (void)FieldNo;
    (void)Buffer;
    return false;
}

bool TDataSet::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
    if (NativeFormat) return GetFieldData(Field, Buffer);
    // Sized for the larger of the native and the converted form plus one byte: 20 and 24 give 25.
    std::vector<uint8_t> native(static_cast<std::size_t>(std::max(GetFieldBufferSize(Field), Field->DataSize())) + 1);
    const bool present = GetFieldData(Field, native.data());
    // A null Buffer only asks whether a value is present, so nothing is converted.
    if (present && Buffer != nullptr) DataConvert(Field, native.data(), Buffer, false);
    return present;
}

void TDataSet::SetFieldData(TField* Field, const void* Buffer) {
    (void)Field;
    (void)Buffer;
    DatabaseError(DbMessage(TDbMessage::NotEditing), this);
}

void TDataSet::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) {
    // A null Buffer has nothing to convert and is handed on as it is.
    if (NativeFormat || Buffer == nullptr) {
        SetFieldData(Field, Buffer);
        return;
    }
    std::vector<uint8_t> native(static_cast<std::size_t>(std::max(GetFieldBufferSize(Field), Field->DataSize())) + 1);
    DataConvert(Field, Buffer, native.data(), true);
    SetFieldData(Field, native.data());
}

int TDataSet::GetFieldBufferSize(const TField* Field) const { return Field->DataSize(); }

// Only ftBCD differs between the two forms: TBcd on the native side, Currency on the other. The
// values go through local variables with memcpy, so the raw buffers need no particular alignment.
void TDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
    if (Field->DataType() == ftBCD) {
        if (ToNative) {
            Currency value = 0;
            std::memcpy(&value, Source, sizeof value);
            TBcd bcd{};
            CurrToBCD(value, bcd, 32, Field->Size());
            std::memcpy(Dest, bcd.data(), bcd.size());
        } else {
            TBcd bcd{};
            std::memcpy(bcd.data(), Source, bcd.size());
            Currency value = 0;
            // Checked before Dest is written, so a value that does not fit leaves the caller's
            // buffer unchanged.
            if (!BCDToCurr(bcd, value)) {
                throw EConvertError(Utf16ToUtf8(DbMessage(TDbMessage::BcdOverflow)));
            }
            std::memcpy(Dest, &value, sizeof value);
        }
        return;
    }
    std::memcpy(Dest, Source, static_cast<std::size_t>(Field->DataSize()));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
    (void)Field;
    (void)Mode;
    return nullptr;
}

int TDataSet::GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
    TField* field = FFields.FieldByNumber(FieldNo);
    if (field == nullptr) return 0;
    std::unique_ptr<TStream> stream = CreateBlobStream(field, bmRead);
    if (!stream) return 0;
    const auto size = static_cast<int32_t>(stream->Size());
    // Buffer grows but never shrinks, so the returned size, not Buffer.size(), is the length of
    // the data. A blob of 40 bytes read into a buffer of 100 leaves it at 100 and returns 40.
    if (static_cast<int32_t>(Buffer.size()) < size) Buffer.resize(static_cast<std::size_t>(size));
    stream->ReadBuffer(Buffer.data(), size);
    return size;
}

// Reads the field as it appears in another state. The real state is put back on both paths, since
// otherwise a failed read would leave the dataset in State with its events held back.
Variant TDataSet::GetStateFieldValue(TDataSetState State, TField* Field) {
    const TDataSetState saved = SetTempState(State);
    Variant result;
    try {
        result = Field->Value();
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    return result;
}

void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
    const TDataSetState saved = SetTempState(State);
    try {
        Field->SetValue(Value);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

bool TDataSet::GetIsIndexField(const TField* Field) const {
    (void)Field;
    return false;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
    if (FBuffers.empty()) return nullptr;
    return FBuffers[static_cast<std::size_t>(FActiveRecord)];
}

TRecordBuffer TDataSet::TempBuffer() const {
    if (FBuffers.empty()) return nullptr;
    // The slot right after the records in use: with three records in slots 0 to 2 this is slot 3.
    // The buffer list must therefore be longer than FRecordCount.
    return FBuffers[static_cast<std::size_t>(FRecordCount)];
}

// Call it only from within a catch block; elsewhere std::current_exception returns null.
void TDataSet::InternalHandleException() { HandleApplicationException(this, std::current_exception()); }

}  // namespace platform
