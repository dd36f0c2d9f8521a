/*
 * Turns field and index definitions into byte images at fixed offsets and back, and derives or
 * checks some attributes of a field. Writer and reader of a definition use the same offset
 * constants and text limits, so a change to one must be made in the other. A field has two nested
 * forms: the full image is the stored image plus expression and origin members. SetFieldDataSize
 * and SetFieldDataDecimals fill members that the writers copy without computing, so they belong
 * before the writing whenever type, length or decimals change.
 */
#include "engine/storage/values/field_definition.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"

namespace vorkelcn {
namespace {

using platform::ReadLE;
using platform::WriteLE;

using platform::ReadShortString;
using platform::WriteShortString;

// True is written as exactly 1, while ReadBool takes any nonzero byte as true; a flag byte of 255
// that is read and written again therefore becomes 1.
void WriteBool(uint8_t* image, std::size_t offset, bool value) { image[offset] = value ? 1 : 0; }
bool ReadBool(const uint8_t* image, std::size_t offset) { return image[offset] != 0; }

}  // namespace

namespace F = FieldDefinitionOffset;
namespace I = IndexDefinitionOffset;

void TVORKELFieldDefinition::WriteStoredImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    // Image must have room for FieldDefinitionSize bytes. Clearing them first gives equal
    // definitions equal images, with no leftover bytes in places that no write below reaches.
    std::memset(p, 0, FieldDefinitionSize);
    WriteLE<uint16_t>(p, F::FieldNum, FieldNum);
    WriteShortString(p, F::FieldName, MaxFieldNameLength, FieldName);
    WriteShortString(p, F::Description, MaxDescriptionLength, Description);
    p[F::DataType] = DataType;
    p[F::SubType] = SubType;
    WriteLE<uint16_t>(p, F::Length, Length);
    p[F::Decimals] = Decimals;
    // Copied as it stands, not worked out from Length, so a stale DataSize or Offset would go into
    // the image unchanged.
    WriteLE<uint16_t>(p, F::DataSize, DataSize);
    p[F::DataDecimals] = DataDecimals;
    WriteLE<uint16_t>(p, F::Offset, Offset);
    WriteBool(p, F::Required, Required);
    p[F::CharCase] = CharCase;
    WriteShortString(p, F::Minimum, MaxFieldValueTextLength, Minimum);
    WriteShortString(p, F::Maximum, MaxFieldValueTextLength, Maximum);
    WriteShortString(p, F::Default, MaxFieldValueTextLength, Default);
    p[F::Compression] = Compression;
    WriteBool(p, F::Hidden, Hidden);
}

void TVORKELFieldDefinition::WriteImage(void* Image) const {
    // Must come first: it clears the image, and would wipe the members written below if it ran
    // after them.
    WriteStoredImage(Image);
    auto* p = static_cast<uint8_t*>(Image);
    WriteBool(p, F::ExpressionField, ExpressionField);
    // F::ExpressionTokens stays zero: the token tree lives in the object only.
    WriteShortString(p, F::FieldOrigin, 100, FieldOrigin);
    WriteLE<uint16_t>(p, F::OriginFieldNum, OriginFieldNum);
    WriteLE<uint16_t>(p, F::FieldPos, FieldPos);
    WriteShortString(p, F::FieldDatabaseOrigin, 100, FieldDatabaseOrigin);
}

// Sets only the members of the stored form; the expression and origin members of the object keep
// the values they had before the call.
void TVORKELFieldDefinition::ReadStoredImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    FieldNum = ReadLE<uint16_t>(p, F::FieldNum);
    FieldName = ReadShortString(p, F::FieldName, MaxFieldNameLength);
    Description = ReadShortString(p, F::Description, MaxDescriptionLength);
    DataType = p[F::DataType];
    SubType = p[F::SubType];
    Length = ReadLE<uint16_t>(p, F::Length);
    Decimals = p[F::Decimals];
    DataSize = ReadLE<uint16_t>(p, F::DataSize);
    DataDecimals = p[F::DataDecimals];
    Offset = ReadLE<uint16_t>(p, F::Offset);
    Required = ReadBool(p, F::Required);
    // The enum is based on uint8_t, so the byte converts as it is, without a check against the
    // listed values.
    CharCase = static_cast<TFieldCharCase>(p[F::CharCase]);
    Minimum = ReadShortString(p, F::Minimum, MaxFieldValueTextLength);
    Maximum = ReadShortString(p, F::Maximum, MaxFieldValueTextLength);
    Default = ReadShortString(p, F::Default, MaxFieldValueTextLength);
    Compression = p[F::Compression];
    Hidden = ReadBool(p, F::Hidden);
}

void TVORKELFieldDefinition::ReadImage(const void* Image) {
    // Reads the shared members, then the lines below add the ones that only the full image fills.
    // The expression tokens are not restored, since the image carries none.
    ReadStoredImage(Image);
    const auto* p = static_cast<const uint8_t*>(Image);
    ExpressionField = ReadBool(p, F::ExpressionField);
    FieldOrigin = ReadShortString(p, F::FieldOrigin, 100);
    OriginFieldNum = ReadLE<uint16_t>(p, F::OriginFieldNum);
    FieldPos = ReadLE<uint16_t>(p, F::FieldPos);
    FieldDatabaseOrigin = ReadShortString(p, F::FieldDatabaseOrigin, 100);
}

void TVORKELIndexDefinition::WriteImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    std::memset(p, 0, IndexDefinitionSize);
    WriteShortString(p, I::IndexName, MaxIndexNameLength, IndexName);
    WriteLE<uint16_t>(p, I::KeySize, KeySize);
    WriteBool(p, I::KeyForeign, KeyForeign);
    p[I::KeyForeignRule] = KeyForeignRule;
    // The limit of 60 must match the one in ReadImage, as must the literal 100 used for the origin
    // texts of a field.
    WriteShortString(p, I::KeyForeignTable, 60, KeyForeignTable);
    WriteBool(p, I::KeyDescending, KeyDescending);
    WriteBool(p, I::KeyCaseInsensitive, KeyCaseInsensitive);
    WriteBool(p, I::KeyUnique, KeyUnique);
    p[I::KeyCompressionType] = KeyCompressionType;
    p[I::KeyFieldCount] = KeyFieldCount;
    // All MaxKeyFields slots are written, whatever KeyFieldCount says, so the arrays have a fixed
    // size in the image. Flags take one byte and field numbers two: slot 3 lies at +3 in the first
    // array and at +6 in the second.
    for (std::size_t i = 0; i < MaxKeyFields; ++i) {
        WriteBool(p, I::KeyDescendingFields + i, KeyDescendingFields[i]);
        // Signed, because a key may name a pseudo-field by its negative number, such as -1 for
        // RecordIDFieldNum.
        WriteLE<int16_t>(p, I::KeyFields + 2 * i, KeyFields[i]);
    }
    WriteBool(p, I::NoKeyStatistics, NoKeyStatistics);
    WriteBool(p, I::IndexChanged, IndexChanged);
    WriteBool(p, I::RemoveIndex, RemoveIndex);
}

void TVORKELIndexDefinition::ReadImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    IndexName = ReadShortString(p, I::IndexName, MaxIndexNameLength);
    KeySize = ReadLE<uint16_t>(p, I::KeySize);
    KeyForeign = ReadBool(p, I::KeyForeign);
    KeyForeignRule = p[I::KeyForeignRule];
    KeyForeignTable = ReadShortString(p, I::KeyForeignTable, 60);
    KeyDescending = ReadBool(p, I::KeyDescending);
    KeyCaseInsensitive = ReadBool(p, I::KeyCaseInsensitive);
    KeyUnique = ReadBool(p, I::KeyUnique);
    KeyCompressionType = static_cast<TIndexCompression>(p[I::KeyCompressionType]);
    KeyFieldCount = p[I::KeyFieldCount];
    // Unused slots are read as well, so nothing from an earlier definition stays in the arrays of
    // a reused object.
    for (std::size_t i = 0; i < MaxKeyFields; ++i) {
        KeyDescendingFields[i] = ReadBool(p, I::KeyDescendingFields + i);
        KeyFields[i] = ReadLE<int16_t>(p, I::KeyFields + 2 * i);
    }
    NoKeyStatistics = ReadBool(p, I::NoKeyStatistics);
    IndexChanged = ReadBool(p, I::IndexChanged);
    RemoveIndex = ReadBool(p, I::RemoveIndex);
}

}  // namespace vorkelcn

namespace vorkelen {

using namespace vorkelcn;

void SetFieldDataSize(TVORKELFieldDefinition& FieldDefinition) {
    // Depends on type, subtype and length, so those must be set first. With length 20 a VARCHAR
    // gets 21, a WIDECHAR 2 * 20 + 1 = 41, and a GUID 39 whatever its length.
    FieldDefinition.DataSize = DataSizeOfType(FieldDefinition.DataType, FieldDefinition.SubType, FieldDefinition.Length);
}

void SetFieldDataDecimals(TVORKELFieldDefinition& FieldDefinition) {
    FieldDefinition.DataDecimals = FieldDefinition.Decimals;
}

bool IsValidDefaultValue(std::string_view Text, uint8_t DataType) {
    using namespace vorkellb;
    // Empty text passes for every type, BLOB included, because this test comes before the switch.
    // For string and byte types no content is refused, and length is not checked here.
    if (Text.empty() || DataType == dtString || DataType == dtBytes || DataType == dtVarBytes) return true;
    switch (DataType) {
        case dtDate: return vorkellb::EqualsAsciiUpper(Text, "CURRENT_DATE") || IsEngineDateText(Text);
        // Reached only with text that is not empty, so a BLOB can have no default value.
        case dtBlob: return false;
        case dtBoolean: return IsBooleanText(Text);
        case dtSmallInt: return IsSmallIntText(Text);
        case dtInteger: return IsIntegerText(Text);
        case dtFloat: return IsFloatText(Text);
        // A BCD default is held to the currency form of text, not to a decimal syntax of its own.
        case dtBcd: return IsCurrencyText(Text);
        case dtTime: return vorkellb::EqualsAsciiUpper(Text, "CURRENT_TIME") || IsEngineTimeText(Text);
        case dtTimestamp:
            // A timestamp accepts a date, a time or both together, and any of the three clock
            // keywords, where DATE and TIME fields each accept just their own.
            return vorkellb::EqualsAsciiUpper(Text, "CURRENT_TIMESTAMP") || vorkellb::EqualsAsciiUpper(Text, "CURRENT_DATE") ||
                   vorkellb::EqualsAsciiUpper(Text, "CURRENT_TIME") || IsEngineDateText(Text) || IsEngineDateTimeText(Text) ||
                   IsEngineTimeText(Text);
        case dtWord: return IsWordText(Text);
        case dtLargeInt: return IsInt64Text(Text);
        // A type code without a case above is accepted, so this function does not serve as a check
        // of the code itself.
        default: return true;
    }
}

}  // namespace vorkelen
