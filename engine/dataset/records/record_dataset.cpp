/*
 * Presents one engine record, held in buffers owned elsewhere, as a dataset whose fields read and
 * write those bytes directly. Bind stores the borrowed cursor and buffers, then opens or
 * refreshes; opening builds the field definitions from the cursor and then the fields. Field and
 * BLOB access first asks GetActiveRecordBuffer which buffer the current state means, then lets the
 * cursor convert the value by physical or logical field number. Navigation moves FPosition over
 * three places, with the record in the middle.
 */
#include "engine/dataset/records/record_dataset.h"

#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/blobs/blob_stream.h"
#include "engine/dataset/defs/definition_conversion.h"
#include "engine/storage/crypto/md5.h"
#include "platform/db/defs/field_defs.h"

namespace vorkeltb {

using namespace platform;

TVORKELRecordDataSet::TVORKELRecordDataSet(TComponent* AOwner) : TVORKELBaseDataSet(AOwner) {}

TVORKELRecordDataSet::~TVORKELRecordDataSet() {
    Destroying();
    try {
        // Close must run here, while virtual calls still reach this class's InternalClose. An
        // exception leaving a destructor would end the program, so it is dropped.
        Close();
    } catch (...) {
    }
}

void TVORKELRecordDataSet::ClearFieldDefs() { FieldDefs().Clear(); }

void TVORKELRecordDataSet::Bind(vorkelen::TVORKELCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                                uint8_t* OldRecordBuffer, bool PhysicalFields) {
    // Fields made for another cursor or the other field kind do not fit.
    if (Active() && (Cursor != FHandle || PhysicalFields != FPhysicalFields)) Close();
    // Set after the close above, so that closing still works with the old cursor and buffers.
    FHandle = Cursor;
    FPhysicalFields = PhysicalFields;
    FRecordNumber = RecordNumber;
    FRecordBuffer = RecordBuffer;
    FOldRecordBuffer = OldRecordBuffer;
    if (Active()) {
        // GetRecord answers gmCurrent with grOK only at position 1, so a dataset left on a crack
        // returns to the record before the refresh.
        FPosition = 1;
        Refresh();
    } else {
        Open();
    }
}

// In the old-value state this is the ID stored in the old record; 0 is returned when there is no
// buffer.
int32_t TVORKELRecordDataSet::RecordID() {
    uint8_t* buffer = nullptr;
    if (!GetActiveRecordBuffer(buffer)) return 0;
    return vorkelen::TVORKELCursor::GetRecordID(buffer);
}

UnicodeString TVORKELRecordDataSet::RecordHash() {
    uint8_t* buffer = nullptr;
    if (!GetActiveRecordBuffer(buffer)) return {};
    return AnsiToUnicode(vorkellb::MD5DigestToHex(vorkelen::TVORKELCursor::GetRecordHash(buffer)));
}

// The results are reset first, so without a cursor or a definition GetIsIndexField finds no key
// field instead of matching the previous index.
void TVORKELRecordDataSet::GetIndexInfo() {
    FCaseInsIndex = false;
    FIndexFieldCount = 0;
    FKeySize = 0;
    FIndexFieldMap = {};
    if (FHandle == nullptr) return;
    uint8_t position = FHandle->GetIndexPos();
    if (position == vorkelen::PhysicalOrder) position = vorkelen::PrimaryIndexPosition;
    const vorkelcn::TVORKELIndexDefinition* definition = FHandle->GetIndexDefinition(position);
    if (definition == nullptr) return;
    FCaseInsIndex = definition->KeyCaseInsensitive;
    FIndexFieldCount = definition->KeyFieldCount;
    FIndexFieldMap = definition->KeyFields;
    FKeySize = definition->KeySize;
}

// On failure Buffer is null, so callers test the result before touching the record.
bool TVORKELRecordDataSet::GetActiveRecordBuffer(uint8_t*& Buffer) {
    Buffer = State() == dsOldValue ? FOldRecordBuffer : FRecordBuffer;
    return Buffer != nullptr;
}

std::unique_ptr<TStream> TVORKELRecordDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
    return std::make_unique<TVORKELBlobStream>(Field, Mode);
}

// Returns the BLOB's size, which is the length to use: Buffer grows when too small but never
// shrinks. A 10-byte BLOB read into a 64-byte vector returns 10 and leaves the vector at 64.
int TVORKELRecordDataSet::GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
    uint8_t* record = nullptr;
    if (FHandle == nullptr || !GetActiveRecordBuffer(record)) return 0;
    const auto fieldNum = static_cast<uint16_t>(FieldNo);
    int32_t size = 0;
    FHandle->OpenBlob(fieldNum, record, 1, FPhysicalFields, false, size, false);
    // Declared after OpenBlob, so it releases a BLOB whose opening did not throw, also when the
    // resize or GetBlob throws. Its own exceptions are dropped because it may run during
    // unwinding.
    struct TFree {
        vorkelen::TVORKELCursor* Cursor;
        uint16_t FieldNum;
        uint8_t* Record;
        bool Physical;
        ~TFree() {
            try {
                Cursor->FreeBlob(FieldNum, Record, Physical, false);
            } catch (...) {
            }
        }
    } release{FHandle, fieldNum, record, FPhysicalFields};
    if (size > 0) {
        if (Buffer.size() < static_cast<std::size_t>(size)) Buffer.resize(static_cast<std::size_t>(size));
        int32_t actual = 0;
        FHandle->GetBlob(fieldNum, record, 0, Buffer.data(), size, actual, FPhysicalFields);
    }
    return size;
}

bool TVORKELRecordDataSet::GetFieldData(int FieldNo, void* Buffer) {
    uint8_t* record = nullptr;
    if (FHandle == nullptr || FieldNo < 1 || !GetActiveRecordBuffer(record)) return false;
    bool isBlank = true;
    if (FPhysicalFields) {
        FHandle->GetPhysicalField(static_cast<uint16_t>(FieldNo), record, Buffer, isBlank);
    } else {
        FHandle->GetField(static_cast<uint16_t>(FieldNo), record, Buffer, isBlank);
    }
    return !isBlank;
}

bool TVORKELRecordDataSet::GetFieldData(TField* Field, void* Buffer) {
    return GetFieldData(Field->FieldNo(), Buffer);
}

const vorkelcn::TVORKELFieldDefinition* TVORKELRecordDataSet::Definition(int FieldNo) const {
    if (FHandle == nullptr || FieldNo < 1) return nullptr;
    const auto number = static_cast<uint16_t>(FieldNo);
    return FPhysicalFields ? FHandle->GetPhysicalFieldDefinition(number) : FHandle->GetFieldDefinition(number);
}

int TVORKELRecordDataSet::GetFieldBufferSize(const TField* Field) const {
    const vorkelcn::TVORKELFieldDefinition* definition = Definition(Field->FieldNo());
    // With a definition size of 10 and a field size of 8 the result is 11: the larger size plus
    // one.
    if (definition != nullptr) return std::max<int>(definition->DataSize, Field->DataSize()) + 1;
    return Field->DataSize();
}

void TVORKELRecordDataSet::SetFieldData(TField* Field, const void* Buffer) {
    switch (State()) {
        case dsEdit:
        case dsInsert:
        case dsSetKey: break;
        default: return;
    }
    // Fields numbered 0 or below have no place in the record, but their change is still announced
    // below.
    if (Field->FieldNo() > 0 && FHandle != nullptr) {
        uint8_t* record = nullptr;
        if (!GetActiveRecordBuffer(record)) return;
        const auto number = static_cast<uint16_t>(Field->FieldNo());
        if (FPhysicalFields) {
            FHandle->PutPhysicalField(number, record, Buffer, false);
        } else {
            FHandle->PutField(number, record, Buffer, false, false);
        }
    }
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TVORKELRecordDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
    if (State == dsOldValue) return;
    TDataSet::SetStateFieldValue(State, Field, Value);
}

// Only the first FIndexFieldCount entries count. With a map starting 1, 3, field 3 is a key field
// at count 2 but not at count 1.
bool TVORKELRecordDataSet::GetIsIndexField(const TField* Field) const {
    if (Field->FieldNo() <= 0) return false;
    const int count = std::min<int>(FIndexFieldCount, static_cast<int>(FIndexFieldMap.size()));
    for (int i = 0; i < count; ++i) {
        if (FIndexFieldMap[static_cast<std::size_t>(i)] == Field->FieldNo()) return true;
    }
    return false;
}

void TVORKELRecordDataSet::CloseBlob(TField* Field) {
    uint8_t* record = nullptr;
    if (FHandle == nullptr || !GetActiveRecordBuffer(record)) return;
    const auto number = static_cast<uint16_t>(Field->FieldNo());
    // A value the engine already took back (or never opened) has no handle.
    if (!FHandle->ValidBlobHandle(number, record, FPhysicalFields)) return;
    FHandle->FreeBlob(number, record, FPhysicalFields, false);
}

int TVORKELRecordDataSet::GetRecordSize() const { return FHandle == nullptr ? 0 : FHandle->GetRecordSize(); }

// From 0, gmNext gives 1 and grOK, another gives 2 and grEOF, and a third stays at 2; gmPrior then
// returns to 1. Buffer needs no filling, since AllocRecordBuffer hands out the record itself.
TGetResult TVORKELRecordDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
    (void)Buffer;
    (void)DoCheck;
    if (FHandle == nullptr) return grError;
    switch (GetMode) {
        case gmCurrent: break;
        case gmNext: FPosition = std::min(FPosition + 1, 2); break;
        case gmPrior: FPosition = std::max(FPosition - 1, 0); break;
    }
    if (FPosition == 1) return grOK;
    return FPosition > 1 ? grEOF : grBOF;
}

void TVORKELRecordDataSet::InternalClose() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    // A zero count also retires FIndexFieldMap, which GetIsIndexField then no longer reads.
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCaseInsIndex = false;
}

void TVORKELRecordDataSet::InternalInitFieldDefs() {
    ClearFieldDefs();
    if (FHandle == nullptr) return;
    const uint16_t count = FPhysicalFields ? FHandle->GetPhysicalFieldCount() : FHandle->GetFieldCount();
    for (uint16_t fieldNum = 1; fieldNum <= count; ++fieldNum) {
        const vorkelcn::TVORKELFieldDefinition* definition = Definition(fieldNum);
        if (definition == nullptr || definition->Hidden) continue;
        AddFieldDesc(EngineFieldToValues(*definition));
    }
}

void TVORKELRecordDataSet::InternalOpen() {
    if (FHandle == nullptr) return;
    // Marks the definitions stale so that Update rebuilds them for this cursor. CreateFields and
    // BindFields depend on them and must come later.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    GetIndexInfo();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    FPosition = 0;
}

}  // namespace vorkeltb
