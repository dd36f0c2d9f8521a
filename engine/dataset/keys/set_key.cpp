// TVORKELDataSet: the set-key state (key values written through the fields
// into a key buffer) and the key values given as lists.
#include <cstring>

#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/keys/key_buffer_header.h"
#include "engine/dataset/keys/on_exit.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

// Fills numbered key buffers, each holding a record image plus a header with a field count and a
// modified mark. An interactive edit starts in SetKeyBuffer, which points FKeyBuffer at the chosen
// buffer and enters dsSetKey; Post or Cancel then ends it through PostKeyBuffer. SetKeyFields and
// SetLinkRanges fill buffers in one call instead, under a temporary dsSetKey state that is
// restored on every exit.
void TVORKELDataSet::SetKeyBuffer(int KeyIndex, bool Clear) {
    CheckBrowseMode();
    FKeyBuffer = KeyBuffer(KeyIndex);
    // Buffer 5 keeps the image from before the edit, so this copy must come before InitKeyBuffer;
    // PostKeyBuffer(false) copies it back.
    std::memcpy(KeyBuffer(5), FKeyBuffer, FRecordSize + KeyBufferHeaderSize);
    if (Clear) InitKeyBuffer(FKeyBuffer);
    SetState(dsSetKey);
    SetModified(keyheader::Modified(FKeyBuffer));
    DataEvent(deDataSetChange, 0);
}

// Committing leaves the values where the fields wrote them and stores the mark in the header;
// cancelling restores header and record together from buffer 5.
void TVORKELDataSet::PostKeyBuffer(bool Commit) {
    DataEvent(deCheckBrowseMode, 0);
    if (Commit) {
        keyheader::SetModified(FKeyBuffer, Modified());
    } else {
        std::memcpy(FKeyBuffer, KeyBuffer(5), FRecordSize + KeyBufferHeaderSize);
    }
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
}

void TVORKELDataSet::Post() {
    TDataSet::Post();
    if (State() == dsSetKey) PostKeyBuffer(true);
}

void TVORKELDataSet::Cancel() {
    TDataSet::Cancel();
    if (State() == dsSetKey) PostKeyBuffer(false);
}

void TVORKELDataSet::CheckSetKeyMode() {
    if (State() != dsSetKey) DatabaseError(u"Dataset is not in edit or insert mode", this);
}

int TVORKELDataSet::KeyFieldCount() {
    CheckSetKeyMode();
    return keyheader::FieldCount(FKeyBuffer);
}

void TVORKELDataSet::SetKeyFieldCount(int Value) {
    CheckSetKeyMode();
    keyheader::SetFieldCount(FKeyBuffer, Value);
}

// Value i goes to index field i, and the header's count is the size of the list: two values on a
// three-field index give a count of 2.
void TVORKELDataSet::SetKeyFields(int KeyIndex, const std::vector<Variant>& Values) {
    if (FIndexFieldCount == 0) DatabaseError(u"No fields defined for the current index", this);
    // The mark counts only this key's values, so that a key without values
    // stays unmodified (an open range end) after an earlier key's.
    const bool savedModified = Modified();
    const TDataSetState saved = SetTempState(dsSetKey);
    TOnExit restore([&] {
        RestoreState(saved);
        SetModified(savedModified);
    });
    SetModified(false);
    FKeyBuffer = InitKeyBuffer(KeyBuffer(KeyIndex));
    for (std::size_t i = 0; i < Values.size(); ++i) {
        TField* field = GetIndexField(static_cast<int>(i));
        const Variant& value = Values[i];
        if (value.VarType() == varInt64 && field->DataType() == ftLargeint) {
            field->SetAsLargeInt(value.AsInt64());
        } else {
            field->SetValue(value);
        }
    }
    keyheader::SetFieldCount(FKeyBuffer, static_cast<int32_t>(Values.size()));
    keyheader::SetModified(FKeyBuffer, Modified());
}

// Unlike SetKeyFields, this sets the modified mark outright, whatever the master fields hold.
void TVORKELDataSet::SetLinkRanges(const std::vector<TField*>& MasterFields) {
    const TDataSetState saved = SetTempState(dsSetKey);
    TOnExit restore([&] { RestoreState(saved); });
    FKeyBuffer = InitKeyBuffer(KeyBuffer(1));
    keyheader::SetModified(FKeyBuffer, true);
    for (std::size_t i = 0; i < MasterFields.size(); ++i) SetIndexField(static_cast<int>(i), MasterFields[i]);
    keyheader::SetFieldCount(FKeyBuffer, static_cast<int32_t>(MasterFields.size()));
    // Buffers 1 and 2 become identical, header included, so this copy has to follow the count and
    // the mark.
    std::memcpy(KeyBuffer(2), KeyBuffer(1), FRecordSize + KeyBufferHeaderSize);
}

}  // namespace vorkeltb
