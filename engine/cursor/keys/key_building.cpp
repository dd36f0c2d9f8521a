// Keys of the active index built from a record buffer: per key field a flag
// byte (1 with a value, 0 for null) and the field's sortable bytes, then the
// record ID for an index that is not unique; the full-text key of one word;
// the key layout the comparison and the key arithmetic walk.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/key_builder.h"
#include "engine/storage/values/text/literal_text.h"

namespace vorkelen {

namespace {

// The full-text key: flag, 16-bit field number, the word, the record ID.
constexpr std::size_t TextKeyWordOffset = 3;
// The word slot takes bytes 3 to 63, so the record ID starts at 3 + 61 = 64 and the key ends at
// 68; the assertion below ties this layout to the shared key size.
constexpr std::size_t TextKeyWordSize = 61;
constexpr std::size_t TextKeyIDOffset = TextKeyWordOffset + TextKeyWordSize;
static_assert(TextKeyIDOffset + 4 == vorkelcn::TextIndexKeySize);

// The sortable integers and doubles back to their values.
int32_t SortableToInteger(uint32_t Bits) { return static_cast<int32_t>(Bits ^ 0x80000000u); }
// Keys store signed numbers with the sign bit flipped so that unsigned byte order matches numeric
// order; flipping it again restores the value: 0x8005 gives 5 and 0x7FFF gives -1.
int16_t SortableToSmallInt(uint16_t Bits) { return static_cast<int16_t>(Bits ^ 0x8000u); }
int64_t SortableToInt64(uint64_t Bits) { return static_cast<int64_t>(Bits ^ 0x8000000000000000ull); }
// A set top bit marks a value stored with only its sign bit flipped; a clear one marks a negative
// value stored with all bits inverted. So 0xBFF0000000000000 becomes 1.0 and 0x400FFFFFFFFFFFFF
// becomes -1.0.
double SortableToDouble(uint64_t Bits) {
    return std::bit_cast<double>((Bits & 0x8000000000000000ull) != 0 ? Bits & ~0x8000000000000000ull : ~Bits);
}

// One key field's bytes (after the flag byte) as literal text.
std::string KeyPartText(uint8_t DataType, const uint8_t* Part, uint16_t Size) {
    using platform::ReadBE;
    // Stays empty when the part is too short for its type, so no read goes past the field's bytes.
    std::string text;
    switch (DataType) {
        case vorkelcn::dtString:
            // A string that fills its part has no terminating zero, so the length is bounded by
            // Size.
            return std::string(reinterpret_cast<const char*>(Part), strnlen(reinterpret_cast<const char*>(Part), Size));
        case vorkelcn::dtDate:
            if (Size >= 4) vorkellb::TryDayNumberToEngineStr(SortableToInteger(ReadBE<uint32_t>(Part)), text);
            return text;
        case vorkelcn::dtTime:
            if (Size >= 4) vorkellb::TryTimeOfDayToEngineStr(true, SortableToInteger(ReadBE<uint32_t>(Part)), text);
            return text;
        case vorkelcn::dtInteger:
            return Size >= 4 ? std::to_string(SortableToInteger(ReadBE<uint32_t>(Part))) : text;
        case vorkelcn::dtSmallInt:
            return Size >= 2 ? std::to_string(SortableToSmallInt(ReadBE<uint16_t>(Part))) : text;
        case vorkelcn::dtWord: return Size >= 2 ? std::to_string(ReadBE<uint16_t>(Part)) : text;
        case vorkelcn::dtBoolean: return Size >= 2 ? vorkellb::EngineBooleanToStr(ReadBE<uint16_t>(Part) != 0) : text;
        case vorkelcn::dtLargeInt:
            return Size >= 8 ? std::to_string(SortableToInt64(ReadBE<uint64_t>(Part))) : text;
        case vorkelcn::dtBcd:
            return Size >= 8 ? vorkellb::EngineCurrToStr(SortableToInt64(ReadBE<uint64_t>(Part)))
                             : text;
        case vorkelcn::dtFloat: return Size >= 8 ? vorkellb::EngineFloatToStr(SortableToDouble(ReadBE<uint64_t>(Part))) : text;
        case vorkelcn::dtTimestamp: {
            vorkellb::TVORKELDayTime dayTime{};
            if (Size >= 8 && vorkellb::TryTimestampToDayTime(SortableToDouble(ReadBE<uint64_t>(Part)), dayTime)) {
                vorkellb::TryDayTimeToEngineStr(true, dayTime, text);
            }
            return text;
        }
        default: return text;
    }
}

}  // namespace

// Refills the cursor's one FKeyLayout in place and returns a reference to it, so a reference taken
// earlier sees the new contents. The index position, key size, field count and locale it was built
// for are stored with it.
const TVORKELCursor::TKeyLayout& TVORKELCursor::BuildKeyLayout() {
    TKeyLayout& layout = FKeyLayout;
    // Only the entries of the key's fields are read: the rest keep what
    // they held.
    layout.PlainBytes = true;
    layout.IndexPos = FIndexPos;
    layout.KeySize = FKeySize;
    layout.FieldCount = FKeyFieldCount;
    layout.LocaleID = FLocaleID;
    uint16_t offset = 0;
    const uint8_t count = std::min<uint8_t>(FKeyFieldCount, static_cast<uint8_t>(vorkelcn::MaxKeyFields));
    for (uint8_t i = 0; i < count; ++i) {
        const vorkelcn::TVORKELFieldDefinition* definition = FKeyFieldDefinitions[i];
        // A field without a definition gets size 0 but still takes one flag byte in the offsets.
        const uint16_t size = definition != nullptr ? GetFieldKeySize(*definition) : 0;
        const uint8_t type = definition != nullptr ? definition->DataType : 0;
        layout.Offset[i] = offset;
        layout.Size[i] = size;
        layout.DataType[i] = type;
        // One descending or collated field is enough to make CompareKeys walk the key field by
        // field instead of comparing it as one run of bytes.
        if (FKeyDescendingFields[i] || IsCollatedString(type)) layout.PlainBytes = false;
        // The extra byte is the flag: fields of sizes 4 and 20 start at 0 and 5, and the fields
        // end at 26.
        offset = static_cast<uint16_t>(offset + size + 1);
    }
    layout.FieldsEnd = std::min(offset, FKeySize);
    return layout;
}

// The flag byte counts as part of its field. With sizes 4 and 20, positions 0 to 4 give field 0, 5
// to 25 give field 1, and 26 gives the field count, which callers must test before indexing the
// layout.
int32_t TVORKELCursor::KeyFieldAt(int32_t Pos) {
    const TKeyLayout& layout = KeyLayout();
    for (int32_t i = 0; i < layout.FieldCount; ++i) {
        if (Pos < layout.Offset[i] + layout.Size[i] + 1) return i;
    }
    return layout.FieldCount;
}

void TVORKELCursor::GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) {
    // Clearing first gives bytes that no field writes a fixed value, so they can't make two keys
    // differ.
    std::memset(KeyBuffer, 0, FKeySize);
    if (FIndexPos == TextIndexPosition) return;
    const TKeyLayout& layout = KeyLayout();
    for (uint8_t i = 0; i < layout.FieldCount; ++i) {
        const vorkelcn::TVORKELFieldDefinition* definition = FKeyFieldDefinitions[i];
        if (definition == nullptr) continue;
        uint8_t* part = KeyBuffer + layout.Offset[i];
        if (part + 1 + layout.Size[i] > KeyBuffer + FKeySize) break;
        if (definition->FieldNum == vorkelcn::RecordIDStoredFieldNum ||
            definition->FieldNum == vorkelcn::RecordHashStoredFieldNum) {
            // The record ID and the record hash are always present.
            part[0] = 1;
            if (definition->FieldNum == vorkelcn::RecordIDStoredFieldNum) {
                vorkellb::EncodeSortableInteger(GetRecordID(RecordBuffer), part + 1);
            } else {
                // The hash is copied from the field's offset itself, while ordinary fields have
                // their null flag there and their value one byte later.
                std::memcpy(part + 1, RecordBuffer + definition->Offset, layout.Size[i]);
            }
            continue;
        }
        // A null field keeps the bytes the record holds for it; only the flag marks it.
        part[0] = RecordBuffer[definition->Offset] == 0 ? 0 : 1;
        EncodeFieldKeyValue(*definition, RecordBuffer + definition->Offset + 1, part + 1,
                            static_cast<uint32_t>(FLocaleID), FKeyCaseInsensitive);
    }
    // The ID takes the last four bytes of the key whatever the fields' lengths, so records with
    // equal field values still get distinct keys, ordered by record ID.
    if (!FKeyUnique && FKeySize >= 4) vorkellb::EncodeSortableInteger(GetRecordID(RecordBuffer), KeyBuffer + FKeySize - 4);
}

void TVORKELCursor::BuildTextIndexKey(uint16_t FieldNum, const char* Word, int32_t RecordID, uint8_t* KeyBuffer) {
    std::memset(KeyBuffer, 0, vorkelcn::TextIndexKeySize);
    KeyBuffer[0] = 1;
    // Big-endian order lets the byte comparison of keys group words by ascending field number.
    vorkellb::EncodeBigEndianWord(FieldNum, KeyBuffer + 1);
    // A longer word is cut to 61 bytes and then has no terminator; a shorter one is followed by
    // the zeros set above, which end it when keys are compared.
    const std::size_t length = Word != nullptr ? strnlen(Word, TextKeyWordSize) : 0;
    if (length > 0) std::memcpy(KeyBuffer + TextKeyWordOffset, Word, length);
    vorkellb::EncodeSortableInteger(RecordID, KeyBuffer + TextKeyIDOffset);
}

// Overwrites FWorkKey with the current record's key, so KeyBuffer must be a different buffer. A
// CompareLength below the key size tests only a prefix.
bool TVORKELCursor::CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint16_t CompareLength) {
    GetKeyValues(FCurrentRecord->Buffer(), FWorkKey.data());
    return CompareKeys(KeyBuffer, FWorkKey.data(), CompareLength) == 0;
}

std::vector<std::string> TVORKELCursor::GetKeyValueTexts(const uint8_t* Key) {
    std::vector<std::string> texts;
    if (Key == nullptr || FIndexPos == TextIndexPosition) return texts;
    const TKeyLayout& layout = KeyLayout();
    for (uint8_t i = 0; i < layout.FieldCount; ++i) {
        const vorkelcn::TVORKELFieldDefinition* definition = FKeyFieldDefinitions[i];
        const uint8_t* part = Key + layout.Offset[i];
        std::string text;
        if (definition != nullptr && definition->FieldNum != vorkelcn::RecordHashStoredFieldNum &&
            layout.Offset[i] + 1 + layout.Size[i] <= FKeySize && part[0] != 0) {
            text = KeyPartText(layout.DataType[i], part + 1, layout.Size[i]);
        }
        // Null, hash and undefined fields add an empty text, so each entry's index stays its key
        // field's number.
        texts.push_back(std::move(text));
    }
    return texts;
}

const uint8_t* TVORKELCursor::GetCurrentKey() const {
    // Callers must be ready for null when the cursor has no current page.
    if (!FCurrentPage) return nullptr;
    return FCurrentPage->GetKey(FCurKeyCounter);
}

}  // namespace vorkelen
