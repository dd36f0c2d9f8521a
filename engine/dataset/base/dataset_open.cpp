// TVORKELDataSet: construction, opening and closing, field definitions, the
// record buffer layout and the index information.
#include <algorithm>
#include <stdexcept>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/defs/definition_conversion.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

TVORKELDataSet::TVORKELDataSet(TComponent* AOwner) : TVORKELBaseDataSet(AOwner) {}

// Destroying comes first because InternalCancel looks at csDestroying to decide whether a failure
// may be dropped. Nothing may leave a destructor, so errors of Close end here.
TVORKELDataSet::~TVORKELDataSet() {
    Destroying();
    try {
        Close();
    } catch (...) {
    }
}

namespace {

// The four table operations below have no implementation at this level and end in the platform's
// abstract error.
[[noreturn]] void AbstractCall() { throw Exception(Utf16ToUtf8(DbMessage(TDbMessage::AbstractError))); }

}  // namespace

void TVORKELDataSet::ImportTable() { AbstractCall(); }
void TVORKELDataSet::ExportTable() { AbstractCall(); }
void TVORKELDataSet::LoadFromStream() { AbstractCall(); }
void TVORKELDataSet::SaveToStream() { AbstractCall(); }

void TVORKELDataSet::OpenCursor(bool InfoQuery) {
    // The handle has to exist before the inherited part runs: InternalOpen and
    // InternalInitFieldDefs find nothing to work with while it is null.
    FHandle = CreateHandle();
    if (FHandle == nullptr) DatabaseError(u"Error creating table handle", this);
    TDataSet::OpenCursor(InfoQuery);
}

void TVORKELDataSet::InternalOpen() {
    if (FHandle == nullptr) return;
    try {
        OpenSteps();
    } catch (...) {
        // The platform closes only a dataset that finished opening: what was
        // made so far goes here.
        try {
            // InternalClose undoes the bindings and buffers first, then the cursor goes. A second
            // failure is swallowed so that the caller sees the one that stopped the opening.
            InternalClose();
            DestroyHandle();
        } catch (...) {
        }
        // DestroyHandle leaves a result set cursor in place and may not be reached at all, so the
        // pointer is cleared here in any case.
        FHandle = nullptr;
        throw;
    }
}

// The order matters. Sizes come from the cursor first, fields are created and bound next, then the
// layout is built from the sizes and CalcFieldsSize, and only then can buffers be allocated by it.
// Range and filters are set before the cursor goes to the beginning, so the first read already
// respects them.
void TVORKELDataSet::OpenSteps() {
    FRecordSize = FHandle->GetRecordSize();
    FBookmarkSize = FHandle->GetBookmarkSize();
    SetBookmarkSize(static_cast<int>(FBookmarkSize));
    FCanModify = !FHandle->GetReadOnly();
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    GetIndexInfo();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetDisplayLabels();
    SetFieldOrigins();
    // The sizes were taken from the cursor above, so only the layout is rebuilt.
    InitBufferPointers(false);
    FOldRecordBuffer.assign(FLayout.RecBufSize(), 0);
    AllocKeyBuffers();
    FHandle->SetRecordsToRead(FRemoteReadSize);
    FHandle->SetReadAheadRecords(FLocalReadSize);
    ApplyMasterRange();
    if (Filtered()) ActivateFilters();
    FHandle->SetToBegin();
}

// Engine field numbers start at 1. Hidden fields get no definition, so a table of five fields with
// the third hidden yields four.
void TVORKELDataSet::InternalInitFieldDefs() {
    ClearFieldDefs();
    if (FHandle == nullptr) return;
    for (uint16_t fieldNum = 1; fieldNum <= FHandle->GetFieldCount(); ++fieldNum) {
        const vorkelcn::TVORKELFieldDefinition* definition = FHandle->GetFieldDefinition(fieldNum);
        if (definition == nullptr || definition->Hidden) continue;
        AddFieldDesc(EngineFieldToValues(*definition));
    }
}

void TVORKELDataSet::ClearFieldDefs() { FieldDefs().Clear(); }

namespace {

// Leaves out field kinds whose label and origin the engine cannot supply, such as lookup fields.
bool DescribedKind(const TField* Field) {
    const TFieldKind kind = Field->FieldKind();
    return kind == fkData || kind == fkInternalCalc || kind == fkAggregate;
}

}  // namespace

void TVORKELDataSet::SetDisplayLabels() {
    if (FHandle == nullptr || !FAutoDisplayLabels) return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields()[i];
        if (!DescribedKind(field) || field->FieldNo() < 1) continue;
        const vorkelcn::TVORKELFieldDefinition* definition =
            FHandle->GetFieldDefinition(static_cast<uint16_t>(field->FieldNo()));
        // An empty description keeps the label the field already has.
        if (definition != nullptr && !definition->Description.empty()) {
            field->SetDisplayLabel(AnsiToUnicode(definition->Description));
        }
    }
}

void TVORKELDataSet::SetFieldOrigins() {
    if (FHandle == nullptr) return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields()[i];
        if (!DescribedKind(field) || field->FieldNo() < 1) continue;
        const vorkelcn::TVORKELFieldDefinition* definition =
            FHandle->GetFieldDefinition(static_cast<uint16_t>(field->FieldNo()));
        if (definition != nullptr) field->SetOrigin(AnsiToUnicode(definition->FieldOrigin));
    }
}

void TVORKELDataSet::SetAutoDisplayLabels(bool Value) {
    if (FAutoDisplayLabels == Value) return;
    FAutoDisplayLabels = Value;
    // Switching on labels the existing fields at once. Switching off changes nothing already set,
    // since SetDisplayLabels returns early then.
    SetDisplayLabels();
}

// TakeSizes rereads the record and bookmark sizes, which is needed after an index change because
// the bookmark size depends on the index. Buffers allocated under the old layout must be gone
// before it is replaced.
void TVORKELDataSet::InitBufferPointers(bool TakeSizes) {
    if (FHandle == nullptr) return;
    if (TakeSizes) {
        FRecordSize = FHandle->GetRecordSize();
        FBookmarkSize = FHandle->GetBookmarkSize();
        SetBookmarkSize(static_cast<int>(FBookmarkSize));
    }
    FLayout = TVORKELRecordLayout(FRecordSize, static_cast<uint32_t>(CalcFieldsSize()), FBookmarkSize);
}

void TVORKELDataSet::GetIndexInfo() {
    // A result set reports no index: a field count of 0 lifts the index check in SetFieldData and
    // makes GetIsIndexField false throughout.
    if (FHandle == nullptr || FHandle->GetResultSet()) {
        FCaseInsIndex = false;
        FIndexFieldCount = 0;
        FKeySize = 0;
        return;
    }
    const vorkelcn::TVORKELIndexDefinition* definition = FHandle->GetIndexDefinition(FHandle->GetIndexPos());
    if (definition == nullptr) {
        FCaseInsIndex = false;
        FIndexFieldCount = 0;
        FKeySize = 0;
        return;
    }
    FCaseInsIndex = definition->KeyCaseInsensitive;
    FIndexFieldCount = definition->KeyFieldCount;
    FIndexFieldMap = definition->KeyFields;
    FKeySize = definition->KeySize;
}

// Record buffers are sized by the layout, so they are released before the new sizes are taken and
// allocated again afterwards. The index facts stay zeroed until GetIndexInfo reads them for the
// new index.
void TVORKELDataSet::SwitchToIndex(const UnicodeString& IndexName) {
    ResetCursorRange();
    UpdateCursorPos();
    FHandle->SetIndexName(UnicodeToAnsi(IndexName));
    FKeySize = 0;
    FCaseInsIndex = false;
    FIndexFieldCount = 0;
    SetBufListSize(0);
    InitBufferPointers(true);
    try {
        SetBufListSize(BufferCount() + 1);
    } catch (...) {
        // Without record buffers the dataset cannot stay open, so it is closed before the error
        // goes on.
        SetState(dsInactive);
        CloseCursor();
        throw;
    }
    GetIndexInfo();
}

// Undoes OpenSteps but leaves FHandle alone; the cursor is released by DestroyHandle, which has to
// come later.
void TVORKELDataSet::InternalClose() {
    FExprFilter = 0;
    FFuncFilter = 0;
    FreeKeyBuffers();
    FOldRecordBuffer = {};
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCanModify = false;
    FCaseInsIndex = false;
}

void TVORKELDataSet::DestroyHandle() {
    if (FHandle == nullptr) return;
    if (FHandle->GetResultSet()) return;
    // FHandle is an owning raw pointer. Ownership moves to the local and the member is cleared
    // before closing, so the cursor is freed and no stale pointer stays behind even if CloseCursor
    // throws.
    std::unique_ptr<vorkelen::TVORKELCursor> cursor(FHandle);
    FHandle = nullptr;
    cursor->CloseCursor(true);
}

void TVORKELDataSet::CloseCursor() {
    // Cached updates end unapplied: the saved table cursor is the handle
    // again. The cache cursor is the table cursor's, which frees it.
    if (FCachingUpdates) EndCachedUpdates();
    // The inherited closing runs while the cursor still exists; the handle is destroyed after it.
    TDataSet::CloseCursor();
    if (FHandle != nullptr) {
        DestroyHandle();
        FHandle = nullptr;
    }
}

void TVORKELDataSet::DoBeforeClose() {
    TDataSet::DoBeforeClose();
    // An edit, insert or key entry still open once the inherited step is done is discarded, not
    // posted.
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
}

// An index out of range throws from at(); a buffer not allocated gives null, which
// GetActiveRecordBuffer reads as no key record.
uint8_t* TVORKELDataSet::KeyBuffer(int Index) {
    auto& buffer = FKeyBuffers.at(static_cast<std::size_t>(Index));
    return buffer.empty() ? nullptr : buffer.data();
}

uint8_t* TVORKELDataSet::SaveKeyBuffer(int Index) {
    auto& buffer = FSaveKeyBuffers.at(static_cast<std::size_t>(Index));
    return buffer.empty() ? nullptr : buffer.data();
}

void TVORKELDataSet::SetBlockReadSize(int Value) {
    TDataSet::SetBlockReadSize(Value);
    // A block size of 0 is ignored by SetRemoteReadSize, so setting 50 and then 0 leaves the
    // remote read size at 50.
    SetRemoteReadSize(Value);
}

void TVORKELDataSet::SetRemoteReadSize(int32_t Value) {
    if (Value <= 0 || Value == FRemoteReadSize) return;
    // A value set while closed is kept and handed to the cursor by OpenSteps.
    FRemoteReadSize = Value;
    if (Active() && FHandle != nullptr) FHandle->SetRecordsToRead(Value);
}

void TVORKELDataSet::SetLocalReadSize(int32_t Value) {
    if (Value <= 0 || Value == FLocalReadSize) return;
    FLocalReadSize = Value;
    if (Active() && FHandle != nullptr) FHandle->SetReadAheadRecords(Value);
}

}  // namespace vorkeltb
