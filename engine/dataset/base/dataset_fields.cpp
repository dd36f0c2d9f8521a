// TVORKELDataSet: field data of the record buffers, BLOB values, the record
// ID and hash, and flushing.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/storage/crypto/md5.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

// The state decides which buffer field access works on, so reads and writes in this unit go
// through here first. A false return comes with a null Buffer and means there is no record to work
// on: an empty dataset while browsing, a key or filter buffer that is not set, or a state not
// listed.
bool TVORKELDataSet::GetActiveRecordBuffer(uint8_t*& Buffer) {
    Buffer = nullptr;
    switch (State()) {
        case dsBrowse:
        case dsInactive:
        case dsBlockRead:
            if (!IsEmpty()) Buffer = ActiveBuffer();
            break;
        case dsEdit:
        case dsInsert:
        case dsNewValue: Buffer = ActiveBuffer(); break;
        case dsSetKey:
            // The key buffer starts with a header; the record image that the field offsets refer
            // to lies behind it.
            if (FKeyBuffer != nullptr) Buffer = FKeyBuffer + KeyBufferHeaderSize;
            break;
        case dsCalcFields: Buffer = CalcBuffer(); break;
        case dsFilter: Buffer = FFilterBuffer; break;
        case dsOldValue:
            // FOldRecordBuffer has no bytes until OpenSteps sizes it and again after
            // InternalClose, so old values exist only while the dataset is open.
            if (!FOldRecordBuffer.empty()) Buffer = FOldRecordBuffer.data();
            break;
        default: break;
    }
    return Buffer != nullptr;
}

// Only the buffers of the platform's window and the calculation buffer have
// a calculated-fields region.
bool TVORKELDataSet::HasCalcRegion() const {
    switch (State()) {
        case dsBrowse:
        case dsEdit:
        case dsInsert:
        case dsCalcFields:
        case dsBlockRead: return true;
        default: return false;
    }
}

bool TVORKELDataSet::GetFieldData(int FieldNo, void* Buffer) {
    uint8_t* record = nullptr;
    if (FHandle == nullptr || !GetActiveRecordBuffer(record)) return false;
    // Starting as blank means the field counts as having no value unless GetField says otherwise.
    bool isBlank = true;
    FHandle->GetField(static_cast<uint16_t>(FieldNo), record, Buffer, isBlank);
    return !isBlank;
}

// Fields with a positive number are stored in the record and are read by the cursor. The rest live
// in the calculated region behind the record: a flag byte, then the value. With a record size of
// 100 and an Offset of 10, the flag is byte 110 and the value starts at byte 111.
bool TVORKELDataSet::GetFieldData(TField* Field, void* Buffer) {
    if (Field->FieldNo() > 0) return GetFieldData(Field->FieldNo(), Buffer);
    uint8_t* record = nullptr;
    if (!GetActiveRecordBuffer(record)) return false;
    // A buffer without a calculated region holds no value for the field.
    if (!HasCalcRegion()) return false;
    const uint8_t* slot = record + FLayout.RecordSize() + Field->Offset();
    if (slot[0] == 0) return false;
    // A null Buffer only asks whether the field has a value.
    if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<std::size_t>(Field->DataSize()));
    return true;
}

int TVORKELDataSet::GetFieldBufferSize(const TField* Field) const {
    if (FHandle != nullptr && Field->FieldNo() > 0) {
        const vorkelcn::TVORKELFieldDefinition* definition =
            FHandle->GetFieldDefinition(static_cast<uint16_t>(Field->FieldNo()));
        // The larger of the engine's and the field's size is taken, plus one byte: sizes 20 and 21
        // give 22.
        if (definition != nullptr) return std::max<int>(definition->DataSize, Field->DataSize()) + 1;
    }
    return Field->DataSize();
}

// Checks run before any byte changes: state, key field, buffer, then read-only and validation. A
// null Buffer for a calculated field makes it blank. Change events follow the write, so listeners
// read the new value.
void TVORKELDataSet::SetFieldData(TField* Field, const void* Buffer) {
    const TDataSetState state = State();
    switch (state) {
        case dsEdit:
        case dsInsert:
        case dsSetKey:
        case dsCalcFields:
        case dsFilter:
        case dsNewValue:
        case dsInternalCalc: break;
        default: DatabaseError(u"Dataset is not in edit or insert mode", this);
    }
    // In key entry a field must belong to the active index. With FIndexFieldCount at 0, as
    // GetIndexInfo leaves it for result sets, that test is skipped and only negative field numbers
    // are refused.
    if (state == dsSetKey &&
        (Field->FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(Field)))) {
        DatabaseError(FormatText(u"Field '%s' is not in the current index", {Field->DisplayName()}), this);
    }
    uint8_t* record = nullptr;
    if (!GetActiveRecordBuffer(record)) return;
    if (Field->FieldNo() < 1) {
        // The key, filter and new-value buffers end without this region, so writing the slot there
        // would run outside the record; the value is dropped instead.
        if (HasCalcRegion()) {
            uint8_t* slot = record + FLayout.RecordSize() + Field->Offset();
            // Clearing the flag is enough for a blank: GetFieldData stops at a zero flag and never
            // looks at the old bytes behind it.
            slot[0] = Buffer != nullptr ? 1 : 0;
            if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<std::size_t>(Field->DataSize()));
        }
    } else {
        if (state == dsCalcFields) DatabaseError(u"Dataset is not in edit or insert mode", this);
        // Key and filter buffers hold search values and not a stored record, so a read-only field
        // may be filled there.
        if (Field->ReadOnly() && state != dsSetKey && state != dsFilter) {
            DatabaseError(FormatText(u"Field '%s' cannot be modified", {Field->DisplayName()}), this);
        }
        // Validation comes before PutField, so a value refused with an exception never reaches the
        // record buffer.
        Field->Validate(Buffer);
        if (Field->FieldKind() != fkInternalCalc && FHandle != nullptr) {
            FHandle->PutField(static_cast<uint16_t>(Field->FieldNo()), record, Buffer, false, false);
        }
    }
    // Calculation, filter tests and new-value access must not announce changes; the remaining
    // writable states do.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
        if (Field->FieldKind() == fkData && FHandle != nullptr && FHandle->GetHasExpressionFields()) {
            NotifyExpressionFields();
        }
    }
}

// The event is sent directly and not through SetFieldData, so refreshing one expression field does
// not start another round of notifications.
void TVORKELDataSet::NotifyExpressionFields() {
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields()[i];
        // Numbers below 1 have no engine definition, and the cast would turn -1 into 65535.
        if (field->FieldNo() < 1) continue;
        const vorkelcn::TVORKELFieldDefinition* definition =
            FHandle->GetFieldDefinition(static_cast<uint16_t>(field->FieldNo()));
        if (definition != nullptr && definition->ExpressionField) {
            DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
        }
    }
}

void TVORKELDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
    // Old values are a record of what was stored and cannot be assigned.
    if (State == dsOldValue) {
        DatabaseError(FormatText(u"Field '%s' cannot be modified", {Field->DisplayName()}), this);
    }
    TDataSet::SetStateFieldValue(State, Field, Value);
}

bool TVORKELDataSet::GetIsIndexField(const TField* Field) const {
    if (Field->FieldNo() <= 0) return false;
    // FIndexFieldCount decides how much of the map counts, because GetIndexInfo resets the count
    // but leaves the map filled. With a count of 2 and a map of 3, 1, 0, only fields 3 and 1
    // match.
    const int count = std::min<int>(FIndexFieldCount, static_cast<int>(FIndexFieldMap.size()));
    for (int i = 0; i < count; ++i) {
        if (FIndexFieldMap[static_cast<std::size_t>(i)] == Field->FieldNo()) return true;
    }
    return false;
}

void TVORKELDataSet::CloseBlob(TField* Field) {
    uint8_t* record = nullptr;
    if (FHandle == nullptr || !GetActiveRecordBuffer(record)) return;
    // A value the engine already took back (or never opened) has no handle.
    if (!FHandle->ValidBlobHandle(static_cast<uint16_t>(Field->FieldNo()), record, false)) return;
    FHandle->FreeBlob(static_cast<uint16_t>(Field->FieldNo()), record, false, false);
}

// Returns the size of the value. Buffer grows when needed but never shrinks: 40 bytes read into a
// vector of 100 leave it at 100, so callers must go by the result and not by Buffer.size().
int TVORKELDataSet::GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
    uint8_t* record = nullptr;
    if (FHandle == nullptr || !GetActiveRecordBuffer(record)) return 0;
    const auto fieldNum = static_cast<uint16_t>(FieldNo);
    int32_t size = 0;
    FHandle->OpenBlob(fieldNum, record, 1, false, false, size, false);
    // The guard is set up after OpenBlob succeeded, so the BLOB is given back on return and when
    // GetBlob throws. Its destructor swallows errors because it may run while another exception is
    // under way.
    struct TFree {
        vorkelen::TVORKELCursor* Cursor;
        uint16_t FieldNum;
        uint8_t* Record;
        ~TFree() {
            try {
                Cursor->FreeBlob(FieldNum, Record, false, false);
            } catch (...) {
            }
        }
    } release{FHandle, fieldNum, record};
    if (size > 0) {
        if (Buffer.size() < static_cast<std::size_t>(size)) Buffer.resize(static_cast<std::size_t>(size));
        int32_t actual = 0;
        FHandle->GetBlob(fieldNum, record, 0, Buffer.data(), size, actual, false);
    }
    return size;
}

int32_t TVORKELDataSet::RecordID() {
    CheckActive();
    const uint8_t* buffer = InfoBuffer();
    return buffer == nullptr ? 0 : vorkelen::TVORKELCursor::GetRecordID(buffer);
}

void TVORKELDataSet::SetRecordID(int32_t Value) {
    CheckActive();
    uint8_t* buffer = InfoBuffer();
    if (buffer != nullptr) vorkelen::TVORKELCursor::PutRecordID(Value, buffer);
}

UnicodeString TVORKELDataSet::RecordHash() {
    CheckActive();
    const uint8_t* buffer = InfoBuffer();
    if (buffer == nullptr) return {};
    return AnsiToUnicode(vorkellb::MD5DigestToHex(vorkelen::TVORKELCursor::GetRecordHash(buffer)));
}

void TVORKELDataSet::FlushBuffers() {
    CheckActive();
    if (FHandle == nullptr) return;
    // The engine's own buffers are flushed here only for an exclusively opened table outside a
    // transaction; the operating system flush below happens in either case.
    if (FHandle->GetExclusive() && !FHandle->GetInTransaction()) FHandle->FlushBuffers(true, false, false, false, false);
    FHandle->FlushOSBuffers();
}

}  // namespace vorkeltb
