// Record buffers: the accessors of a record's system part, clearing, and
// reading and writing field values by logical or physical number with the
// engine's trimming, letter case and null rules; the expression fields
// recomputed after a write.
//
// Record layout: status byte, Int32 record number, Int32 record ID, 16-byte
// hash, then per field a null-flag byte (1 = value) and its data at the
// definition's Offset. The system fields (numbers 65535 and 65534) have no
// null flag: their data starts at the Offset.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/support/text/collation.h"
#include "engine/storage/support/text/cp932_chars.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

// Field access runs in two layers: the public getters and putters turn a field number into its
// definition, and ReadField and WriteField then do the byte work at that definition's Offset.
// PutField and PutPhysicalField drop writes to system fields, store the value and start
// CalculateFields. That method evaluates the token lists, which call back into EvaluateField to
// load columns from the same buffer, and stores the results through WriteField, so it does not
// start itself again. FCalculatingFields, raised while a column is loaded, stops a recalculation
// from starting inside another.
bool IsSystemField(const TVORKELFieldDefinition& Definition) {
    return Definition.FieldNum == vorkelcn::RecordIDStoredFieldNum ||
           Definition.FieldNum == vorkelcn::RecordHashStoredFieldNum;
}

// Bytes of a zero-terminated text to keep within MaxBytes, never ending
// inside a double-byte character.
std::size_t KeptTextLength(const char* Text, std::size_t MaxBytes) {
    // One byte past MaxBytes is looked at so that a character straddling the limit is seen whole.
    // With MaxBytes 3 and two single-byte letters followed by a double-byte character, the index
    // steps 1, 2, 4; 4 exceeds 3, so 2 bytes are kept.
    const std::size_t length = strnlen(Text, MaxBytes + 1);
    const std::string_view text(Text, std::min(length, MaxBytes + 1));
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = vorkellb::cp932::NextCharIndex(text, end);
        if (next > MaxBytes) break;
        end = next;
    }
    return end;
}

// Removes the trailing blanks of a zero-terminated text (a blank is never the
// second byte of a double-byte character).
void TrimTrailingBlanks(char* Text) {
    std::size_t length = std::strlen(Text);
    while (length > 0 && Text[length - 1] == ' ') Text[--length] = '\0';
}

}  // namespace

// ---- System part ----------------------------------------------------------------------

uint8_t TVORKELCursor::GetRecordStatus(const uint8_t* RecordBuffer) { return RecordBuffer[vorkelcn::RecordOffset::Status]; }
void TVORKELCursor::PutRecordStatus(uint8_t RecordStatus, uint8_t* RecordBuffer) {
    RecordBuffer[vorkelcn::RecordOffset::Status] = RecordStatus;
}
int32_t TVORKELCursor::GetRecordNo(const uint8_t* RecordBuffer) {
    // The number follows a one-byte status and so is not aligned to four bytes; it is read through
    // ReadLE, not through an int32_t pointer.
    return platform::ReadLE<int32_t>(RecordBuffer, vorkelcn::RecordOffset::Number);
}
void TVORKELCursor::PutRecordNo(int32_t Value, uint8_t* RecordBuffer) {
    platform::WriteLE<int32_t>(RecordBuffer, vorkelcn::RecordOffset::Number, Value);
}
int32_t TVORKELCursor::GetRecordID(const uint8_t* RecordBuffer) {
    return platform::ReadLE<int32_t>(RecordBuffer, vorkelcn::RecordOffset::ID);
}
void TVORKELCursor::PutRecordID(int32_t Value, uint8_t* RecordBuffer) {
    platform::WriteLE<int32_t>(RecordBuffer, vorkelcn::RecordOffset::ID, Value);
}
vorkellb::TMD5Digest TVORKELCursor::GetRecordHash(const uint8_t* RecordBuffer) {
    vorkellb::TMD5Digest digest{};
    std::memcpy(digest.Bytes.data(), RecordBuffer + vorkelcn::RecordOffset::Hash, digest.Bytes.size());
    return digest;
}
void TVORKELCursor::PutRecordHash(const vorkellb::TMD5Digest& Value, uint8_t* RecordBuffer) {
    std::memcpy(RecordBuffer + vorkelcn::RecordOffset::Hash, Value.Bytes.data(), Value.Bytes.size());
}

int32_t TVORKELCursor::GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
    const TVORKELFieldDefinition* definition =
        UsePhysicalFields ? GetPhysicalFieldDefinition(FieldNum) : GetFieldDefinition(FieldNum);
    // A BLOB field holds its null flag at Offset, a 4-byte value at Offset + 1 and the signature
    // at Offset + 5. FieldNum must name a BLOB field, since the type is not checked here.
    return platform::ReadLE<int32_t>(RecordBuffer, static_cast<std::size_t>(definition->Offset) + 5);
}

void TVORKELCursor::PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t BlobSignature,
                                     bool UsePhysicalFields) {
    const TVORKELFieldDefinition* definition =
        UsePhysicalFields ? GetPhysicalFieldDefinition(FieldNum) : GetFieldDefinition(FieldNum);
    platform::WriteLE<int32_t>(RecordBuffer, static_cast<std::size_t>(definition->Offset) + 5, BlobSignature);
}

// Marks the BLOB as holding a value, flag 1 meaning not null. Its 4-byte value and its signature
// stay as they are.
void TVORKELCursor::ResetBlobNull(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields) {
    const TVORKELFieldDefinition* definition =
        UsePhysicalFields ? GetPhysicalFieldDefinition(FieldNum) : GetFieldDefinition(FieldNum);
    RecordBuffer[definition->Offset] = 1;
}

// Zeroing makes each ordinary field null, as a flag of 0 means no value, and also clears the
// status, number, ID and hash. RecordBuffer must have room for FRecordSize bytes.
void TVORKELCursor::ClearRecord(uint8_t* RecordBuffer) const { std::memset(RecordBuffer, 0, FRecordSize); }

// ---- Reading fields -------------------------------------------------------------------------

void TVORKELCursor::ReadField(const TVORKELFieldDefinition& Definition, const uint8_t* RecordBuffer,
                              void* FieldBuffer, bool& IsBlank) const {
    // Without a null flag a system field is never blank, and its data is copied from Offset
    // itself, not from the byte after it.
    if (IsSystemField(Definition)) {
        IsBlank = false;
        if (FieldBuffer != nullptr) std::memcpy(FieldBuffer, RecordBuffer + Definition.Offset, Definition.DataSize);
        return;
    }
    // IsBlank is set before the buffer is tested, so a caller can pass a null FieldBuffer to ask
    // only whether the field is null, as EvaluateField does.
    IsBlank = RecordBuffer[Definition.Offset] == 0;
    if (FieldBuffer == nullptr) return;
    // For a BLOB only the 4-byte value is handed out, not the signature behind it. For other types
    // FieldBuffer must have room for DataSize bytes, which are copied even when the field is null.
    const std::size_t count = Definition.DataType == vorkelcn::dtBlob ? 4 : Definition.DataSize;
    std::memcpy(FieldBuffer, RecordBuffer + Definition.Offset + 1, count);
}

void TVORKELCursor::GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer, bool& IsBlank) {
    ReadField(*GetFieldDefinition(FieldNum), RecordBuffer, FieldBuffer, IsBlank);
}

void TVORKELCursor::GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer,
                                     bool& IsBlank) {
    ReadField(*GetPhysicalFieldDefinition(FieldNum), RecordBuffer, FieldBuffer, IsBlank);
}

// ---- Writing fields -------------------------------------------------------------------------

void TVORKELCursor::WriteField(const TVORKELFieldDefinition& Definition, uint8_t* RecordBuffer,
                               const void* FieldBuffer, bool BlobEmpty) {
    uint8_t* flag = RecordBuffer + Definition.Offset;
    uint8_t* data = flag + 1;
    if (FieldBuffer == nullptr) {
        // The data of a null field is zeroed because CalcRecordHash digests raw bytes, and
        // leftovers would make equal records hash differently. A BLOB keeps its value and
        // signature; only its flag is cleared.
        if (Definition.DataType != vorkelcn::dtBlob) std::memset(data, 0, Definition.DataSize);
        *flag = 0;
        return;
    }
    switch (Definition.DataType) {
        case vorkelcn::dtString: {
            // Clearing the whole field first supplies the terminator and leaves no remains of a
            // longer earlier text behind it.
            std::memset(data, 0, Definition.DataSize);
            // Must come before the subtraction below: 0 - 1 in size_t would wrap to a huge limit.
            if (Definition.DataSize == 0) {
                *flag = 0;
                return;
            }
            const auto* text = static_cast<const char*>(FieldBuffer);
            // DataSize counts the terminator, so a field of DataSize 21 keeps at most 20 bytes of
            // text.
            std::memcpy(data, text, KeptTextLength(text, static_cast<std::size_t>(Definition.DataSize) - 1));
            char* stored = reinterpret_cast<char*>(data);
            // Trimming comes before the null flag is set, so a text of blanks alone ends up empty
            // and is stored as null. An stChar field keeps its blanks and then counts as a value.
            if (Definition.SubType != vorkelcn::stChar && !FSuppressFieldTrimming) TrimTrailingBlanks(stored);
            if (Definition.CharCase == vorkelcn::fcLowerCase) {
                vorkellb::LowerCaseWithLocale(static_cast<uint32_t>(FLocaleID), stored);
            } else if (Definition.CharCase == vorkelcn::fcUpperCase) {
                vorkellb::UpperCaseWithLocale(static_cast<uint32_t>(FLocaleID), stored);
            }
            *flag = stored[0] != '\0' ? 1 : 0;
            return;
        }
        case vorkelcn::dtBlob: {
            std::memcpy(data, FieldBuffer, 4);
            // A negative value is the negated handle of an open BLOB buffer, and BlobEmpty then
            // decides the flag. For zero or a positive value the flag keeps its earlier state.
            if (platform::ReadLE<int32_t>(data, 0) < 0) *flag = BlobEmpty ? 0 : 1;
            return;
        }
        case vorkelcn::dtBoolean: {
            // Any nonzero 16-bit value is stored as 1, for example 65535, so that equal booleans
            // have equal bytes in the record.
            const uint16_t value = platform::ReadLE<uint16_t>(FieldBuffer, 0);
            platform::WriteLE<uint16_t>(data, 0, value == 0 ? 0 : 1);
            *flag = 1;
            return;
        }
        default:
            std::memcpy(data, FieldBuffer, Definition.DataSize);
            *flag = 1;
            return;
    }
}

void TVORKELCursor::PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                             bool WriteToExpressions, bool BlobEmpty) {
    const TVORKELFieldDefinition& definition = *GetFieldDefinition(FieldNum);
    // A direct write to an expression field is silently ignored unless the caller asks for it.
    if (definition.ExpressionField && !WriteToExpressions) return;
    // WriteField would put a null flag over the first data byte of a system field and shift its
    // data by one.
    if (IsSystemField(definition)) return;
    WriteField(definition, RecordBuffer, FieldBuffer, BlobEmpty);
    // Writing an expression field starts no recalculation, which would replace the value just
    // stored.
    if (!definition.ExpressionField) CalculateFields(RecordBuffer);
}

void TVORKELCursor::PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                                     bool BlobEmpty) {
    const TVORKELFieldDefinition& definition = *GetPhysicalFieldDefinition(FieldNum);
    // Unlike PutField, there is no way here to write an expression field directly.
    if (definition.ExpressionField || IsSystemField(definition)) return;
    WriteField(definition, RecordBuffer, FieldBuffer, BlobEmpty);
    CalculateFields(RecordBuffer);
}

// ---- Expression fields ----------------------------------------------------------------------

void TVORKELCursor::CalculateFields(uint8_t* RecordBuffer) {
    if (!FHasExpressionFields || FCalculatingFields) return;
    const auto loader = [this](const uint8_t* RecordData, vorkellb::TVORKELExprToken& FieldToken) {
        EvaluateField(RecordData, FieldToken);
    };
    // Fields are computed in position order from the buffer being filled, so an expression that
    // reads another computed field sees the new result only if that field stands earlier.
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        TVORKELFieldDefinition& definition = *FFieldDefinitions[position - 1];
        if (!definition.ExpressionField || definition.ExpressionTokens == nullptr) continue;
        vorkellb::EvaluateExpression(definition.ExpressionTokens, RecordBuffer, static_cast<uint32_t>(FLocaleID),
                                     loader);
        // The evaluation leaves its result in the first token of the list.
        const vorkellb::TVORKELExprToken& result = *definition.ExpressionTokens;
        // A null result goes in as a null pointer, which clears the field. Other results get the
        // same cutting, trimming and letter case as a value written by a caller.
        WriteField(definition, RecordBuffer, result.IsNull ? nullptr : result.Value(), false);
    }
}

// What the physical look-ups take for a field: its position, or its number
// while the structure is being altered.
uint16_t TVORKELCursor::PhysicalFieldKey(const TVORKELFieldDefinition& Definition) {
    if (FAlteringStructure && !GetIsRemote()) return Definition.FieldNum;
    const uint16_t count = GetPhysicalFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        // Compares addresses, not numbers, so Definition must be the cursor's own object; a copy
        // would not be found and would fall through to its FieldNum.
        if (GetPhysicalFieldDefinitionByPos(position) == &Definition) return position;
    }
    return Definition.FieldNum;
}

void TVORKELCursor::EvaluateField(const uint8_t* RecordData, vorkellb::TVORKELExprToken& FieldToken) {
    // The destructor puts back the earlier flag on each way out, exceptions included, so a nested
    // call does not clear the flag for the outer one.
    struct TComputing {
        bool& Flag;
        bool Saved;
        explicit TComputing(bool& Value) : Flag(Value), Saved(Value) { Flag = true; }
        ~TComputing() { Flag = Saved; }
    } computing(FCalculatingFields);
    // A column of a computed field's expression names a field of the stored
    // record by its number: the logical fields of a result set are its select
    // list, in which that number may stand for another column or for the
    // computed field itself.
    const TVORKELFieldDefinition& definition = *GetPhysicalFieldDefinitionByNumber(FieldToken.FieldNumber);
    bool blank = false;
    if (definition.DataType == vorkelcn::dtBlob) {
        ReadField(definition, RecordData, nullptr, blank);
        ReadBlobIntoToken(PhysicalFieldKey(definition), RecordData, true, definition.SubType == vorkelcn::stMemo,
                          FieldToken);
        // Set after the load, so the record's own null flag has the last word.
        FieldToken.IsNull = blank;
        return;
    }
    if (definition.DataType == vorkelcn::dtString) {
        ReadField(definition, RecordData, nullptr, blank);
        const char* text = reinterpret_cast<const char*>(RecordData + definition.Offset + 1);
        // Bounded by DataSize in case the stored bytes have no terminator. The token is sized to
        // the text, not the field: "abc" in a field of DataSize 21 takes 4 bytes.
        const std::size_t length = strnlen(text, definition.DataSize);
        FieldToken.ChangeDataSize(static_cast<int32_t>(length + 1));
        std::memcpy(FieldToken.Value(), text, length);
        FieldToken.Value()[length] = 0;
        FieldToken.IsNull = blank;
        return;
    }
    // ReadField copies DataSize bytes without knowing the room in the token, so the buffer must be
    // large enough first; it is only grown here.
    if (FieldToken.ValueBufferSize() < definition.DataSize) FieldToken.ResizeValueBuffer(definition.DataSize);
    ReadField(definition, RecordData, FieldToken.Value(), blank);
    FieldToken.IsNull = blank;
}

}  // namespace vorkelen
