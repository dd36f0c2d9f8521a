// TVORKELDataSet: the twelve key buffers (made at open, set aside while
// cached updates run) and the fields of the current index's key positions.
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/keys/key_buffer_header.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

uint8_t* TVORKELDataSet::InitKeyBuffer(uint8_t* Buffer) {
    // Clears the header too: Modified becomes false and the field count 0, which stands for all
    // key fields.
    std::memset(Buffer, 0, FRecordSize + KeyBufferHeaderSize);
    // Gives the record image the cursor's own cleared form; without a handle it stays all zeros.
    if (FHandle != nullptr) FHandle->ClearRecord(Buffer + KeyBufferHeaderSize);
    return Buffer;
}

void TVORKELDataSet::AllocKeyBuffers() {
    try {
        for (std::size_t i = 0; i < KeyBufferCount; ++i) {
            // Sized before InitKeyBuffer, which writes the full record and header length without a
            // check.
            FKeyBuffers[i].assign(FRecordSize + KeyBufferHeaderSize, 0);
            InitKeyBuffer(FKeyBuffers[i].data());
            FSaveKeyBuffers[i].assign(FRecordSize + KeyBufferHeaderSize, 0);
            InitKeyBuffer(FSaveKeyBuffers[i].data());
        }
    } catch (...) {
        FreeKeyBuffers();
        throw;
    }
    // A bare pointer into buffer 0, valid only while that vector keeps its storage; FreeKeyBuffers
    // therefore sets it to null.
    FKeyBuffer = FKeyBuffers[0].data();
}

void TVORKELDataSet::FreeKeyBuffers() {
    for (std::size_t i = 0; i < KeyBufferCount; ++i) {
        // Left empty rather than zeroed, since emptiness is how saving, restoring and
        // SetCursorRange recognise buffers that were not made.
        FKeyBuffers[i] = {};
        FSaveKeyBuffers[i] = {};
    }
    FKeyBuffer = nullptr;
}

void TVORKELDataSet::SaveKeyBuffers() {
    for (std::size_t i = 0; i < KeyBufferCount; ++i) {
        if (FKeyBuffers[i].empty()) continue;
        FSaveKeyBuffers[i] = FKeyBuffers[i];
        // Zeroed in place after the copy, so the size stays and the headers read as unmodified.
        std::fill(FKeyBuffers[i].begin(), FKeyBuffers[i].end(), 0);
    }
}

void TVORKELDataSet::RestoreKeyBuffers() {
    for (std::size_t i = 0; i < KeyBufferCount; ++i) {
        if (FSaveKeyBuffers[i].empty()) continue;
        FKeyBuffers[i] = FSaveKeyBuffers[i];
    }
    // No longer equal to 1 and 2: the next SetCursorRange sends the range again.
    for (std::size_t i = 3; i <= 4; ++i) std::fill(FKeyBuffers[i].begin(), FKeyBuffers[i].end(), 0);
}

TField* TVORKELDataSet::GetIndexField(int Index) {
    if (Index < 0 || Index >= FIndexFieldCount || Index >= static_cast<int>(FIndexFieldMap.size())) {
        DatabaseError(u"Field index out of range", this);
    }
    // The map holds field numbers, not positions.
    const uint16_t fieldNum = FIndexFieldMap[static_cast<std::size_t>(Index)];
    TField* field = Fields().FieldByNumber(fieldNum);
    if (field != nullptr) return field;
    UnicodeString name;
    if (fieldNum == 65535) {
        name = u"RecordID";
    } else if (fieldNum == 65534) {
        name = u"RecordHash";
    } else if (fieldNum >= 1 && fieldNum <= FieldDefs().Count()) {
        // Field numbers start at 1 and definitions at 0, so field 3 is named by item 2. A number
        // outside the list leaves the name empty in the message.
        name = FieldDefs().Items(fieldNum - 1)->Name();
    }
    DatabaseError(FormatText(u"Cannot access index field '%s'", {name}), this);
}

// GetIndexField raises on a bad index or missing field, so its result needs no null check.
void TVORKELDataSet::SetIndexField(int Index, TField* Value) { GetIndexField(Index)->Assign(Value); }

}  // namespace vorkeltb
