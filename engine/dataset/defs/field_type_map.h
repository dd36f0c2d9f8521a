// The mirror between the engine's field type codes (one type byte and one
// subtype byte) and the platform's field types, the default size a field
// definition takes with its type, and the size rule of each type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/fields/field_types.h"

namespace vorkeltb {

// The platform type of an engine field: by the type byte, corrected by the
// subtype (fixed-length and GUID strings, auto-increment, money, the BLOB
// kinds). Unknown type bytes give ftUnknown.
platform::TFieldType EngineTypeToFieldType(uint8_t DataType, uint8_t SubType);

// The engine type and subtype that store a platform type; (0, 0) for types
// the engine has no column for.
void FieldTypeToEngineType(platform::TFieldType FieldType, uint8_t& DataType, uint8_t& SubType);

// The size a definition takes when its type is set: 20 for the strings, 16
// for the byte types, 4 decimals for BCD, 38 for a GUID, 10 for an array and
// 0 otherwise.
int DefaultFieldSize(platform::TFieldType FieldType);

// Strings, byte types and GUIDs need 1 to 512, BCD 0 to 32 decimals, every
// other type 0; otherwise raises "項目の大きさが不正です".
void CheckFieldSize(platform::TFieldType FieldType, int Size);

// Text cut to at most MaxBytes bytes of CP932 without splitting a
// double-byte character.
std::string CutAnsiText(std::string_view Text, std::size_t MaxBytes);

}  // namespace vorkeltb
