// Field and index definitions: the two fixed-size records with which every
// table, result set and parameter list describes its columns and indexes.
// Both are 768-byte little-endian images stored byte for byte in the table
// files (field definitions after the data-file header, index definitions in
// the index-file header area), so their layout is a file format.
//
// The classes hold the fields as members; WriteImage / ReadImage build and
// parse the 768-byte image field by field at the record's offsets. No
// pointer ever enters an image: the computed-field token tree of a field
// definition stays in the object and its 4-byte slot is written as zero.
// A definition belongs to whoever made it (the table manager for a table's
// definitions, a statement or cursor for result columns); nothing here locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/values/data_types.h"

namespace vorkellb {
class TVORKELExprToken;
}

namespace vorkelcn {

inline constexpr std::size_t FieldDefinitionSize = 768;
inline constexpr std::size_t IndexDefinitionSize = 768;

// Limits of the length-prefixed texts.
inline constexpr std::size_t MaxFieldNameLength = 60;
inline constexpr std::size_t MaxDescriptionLength = 100;
inline constexpr std::size_t MaxFieldValueTextLength = 100;  // Minimum, Maximum, Default
inline constexpr std::size_t MaxIndexNameLength = 60;
inline constexpr std::size_t MaxKeyFields = 128;

// Field numbers of the pseudo-fields as stored in FieldNum.
inline constexpr uint16_t RecordIDStoredFieldNum = 0xFFFF;
inline constexpr uint16_t RecordHashStoredFieldNum = 0xFFFE;

// Byte offsets inside a field definition image.
namespace FieldDefinitionOffset {
inline constexpr std::size_t FieldNum = 0;
inline constexpr std::size_t FieldName = 2;
inline constexpr std::size_t Description = 63;
inline constexpr std::size_t DataType = 164;
inline constexpr std::size_t SubType = 165;
inline constexpr std::size_t Length = 166;
inline constexpr std::size_t Decimals = 168;
inline constexpr std::size_t DataSize = 169;
inline constexpr std::size_t DataDecimals = 171;
inline constexpr std::size_t Offset = 172;
inline constexpr std::size_t Required = 174;
inline constexpr std::size_t CharCase = 175;
inline constexpr std::size_t Minimum = 176;
inline constexpr std::size_t Maximum = 277;
inline constexpr std::size_t Default = 378;
inline constexpr std::size_t Compression = 479;
inline constexpr std::size_t ExpressionField = 480;
inline constexpr std::size_t ExpressionTokens = 481;
inline constexpr std::size_t Hidden = 485;
inline constexpr std::size_t FieldOrigin = 486;
inline constexpr std::size_t OriginFieldNum = 587;
inline constexpr std::size_t FieldPos = 589;
inline constexpr std::size_t FieldDatabaseOrigin = 591;
inline constexpr std::size_t EmptySpace = 692;
}  // namespace FieldDefinitionOffset

// Byte offsets inside an index definition image.
namespace IndexDefinitionOffset {
inline constexpr std::size_t IndexName = 0;
inline constexpr std::size_t KeySize = 61;
inline constexpr std::size_t KeyForeign = 63;
inline constexpr std::size_t KeyForeignRule = 64;
inline constexpr std::size_t KeyForeignTable = 65;
inline constexpr std::size_t KeyDescending = 126;
inline constexpr std::size_t KeyCaseInsensitive = 127;
inline constexpr std::size_t KeyUnique = 128;
inline constexpr std::size_t KeyCompressionType = 129;
inline constexpr std::size_t KeyFieldCount = 130;
inline constexpr std::size_t KeyDescendingFields = 131;
inline constexpr std::size_t KeyFields = 259;
inline constexpr std::size_t NoKeyStatistics = 515;
inline constexpr std::size_t IndexChanged = 516;
inline constexpr std::size_t RemoveIndex = 517;
inline constexpr std::size_t EmptySpace = 518;
}  // namespace IndexDefinitionOffset

static_assert(FieldDefinitionOffset::EmptySpace + 76 == FieldDefinitionSize);
static_assert(IndexDefinitionOffset::EmptySpace + 250 == IndexDefinitionSize);
static_assert(IndexDefinitionOffset::KeyFields + 2 * MaxKeyFields == IndexDefinitionOffset::NoKeyStatistics);

// One field of a table, result set or parameter list.
class TVORKELFieldDefinition {
public:
    uint16_t FieldNum = 0;           // 1-based position; 0xFFFF / 0xFFFE for the pseudo-fields
    std::string FieldName;           // at most 60 characters
    std::string Description;         // at most 100 characters
    uint8_t DataType = dtUnknown;
    uint8_t SubType = stNone;
    uint16_t Length = 0;             // string, BYTES and VARBYTES only
    uint8_t Decimals = 0;            // BCD only
    uint16_t DataSize = 0;           // always derived (SetFieldDataSize)
    uint8_t DataDecimals = 0;        // copy of Decimals (SetFieldDataDecimals)
    uint16_t Offset = 0;             // position of the null-flag byte in the record
    bool Required = false;
    TFieldCharCase CharCase = fcNoChange;
    std::string Minimum;             // literal texts, at most 100 characters, empty for none
    std::string Maximum;
    std::string Default;
    uint8_t Compression = 0;         // 0 none, 1 to 9 level of a BLOB field's values
    bool Hidden = false;

    // Memory only: never stored in a table file.
    bool ExpressionField = false;                           // computed column of a result set
    vorkellb::TVORKELExprToken* ExpressionTokens = nullptr;  // its token tree, not owned; never in an image
    std::string FieldOrigin;                                // where a result column comes from
    uint16_t OriginFieldNum = 0;
    uint16_t FieldPos = 0;                                  // set by the data file's look-ups
    std::string FieldDatabaseOrigin;

    // The whole 768-byte image, the memory-only fields included (the token
    // tree's slot and the reserved bytes zero). Texts longer than their field
    // are cut.
    void WriteImage(void* Image) const;
    // Takes over every field of an image except the token tree.
    void ReadImage(const void* Image);

    // The stored image: only FieldNum to Compression and Hidden; every other
    // byte zero.
    void WriteStoredImage(void* Image) const;
    // Takes over only the stored fields; the memory-only ones keep their values.
    void ReadStoredImage(const void* Image);
};
using pVORKELFieldDefinition = TVORKELFieldDefinition*;

using TVORKELDescendingKeyFields = std::array<bool, MaxKeyFields>;
using TVORKELKeyFields = std::array<int16_t, MaxKeyFields>;

// One index of a table.
class TVORKELIndexDefinition {
public:
    std::string IndexName;                 // at most 60 characters; empty for the primary index
    uint16_t KeySize = 0;                  // sum of (key size + 1) over the key fields, + 4 when not unique
    bool KeyForeign = false;               // reserved foreign-key data, stored and read only
    uint8_t KeyForeignRule = 0;
    std::string KeyForeignTable;           // at most 60 characters
    bool KeyDescending = false;
    bool KeyCaseInsensitive = false;
    bool KeyUnique = false;
    TIndexCompression KeyCompressionType = icNone;
    uint8_t KeyFieldCount = 0;             // 1 to 128
    TVORKELDescendingKeyFields KeyDescendingFields{};
    TVORKELKeyFields KeyFields{};          // field numbers in key order (-1 RecordID, -2 RecordHash); unused 0
    bool NoKeyStatistics = false;
    bool IndexChanged = false;             // work flag of table alteration
    bool RemoveIndex = false;              // work flag of the index header repair

    // The 768-byte image, the reserved bytes zero.
    void WriteImage(void* Image) const;
    void ReadImage(const void* Image);
};
using pVORKELIndexDefinition = TVORKELIndexDefinition*;

}  // namespace vorkelcn

namespace vorkelen {

// DataSize from DataType, SubType and Length, as the type table gives it.
void SetFieldDataSize(vorkelcn::TVORKELFieldDefinition& FieldDefinition);
// DataDecimals := Decimals.
void SetFieldDataDecimals(vorkelcn::TVORKELFieldDefinition& FieldDefinition);

// Whether a Default, Minimum or Maximum text suits the data type: any text for
// strings, BYTES and VARBYTES, the empty text for every type, none for BLOB;
// otherwise the engine literal of the type, or CURRENT_DATE, CURRENT_TIME or
// CURRENT_TIMESTAMP where the type takes them.
bool IsValidDefaultValue(std::string_view Text, uint8_t DataType);

}  // namespace vorkelen
