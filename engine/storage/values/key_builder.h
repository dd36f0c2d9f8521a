// The key encoding of one field: the bytes a field's value takes inside an
// index key, built so that keys compare as plain unsigned bytes in value
// order. An index key is, for each key field in order, one flag byte (1 with
// a value, 0 for null) followed by the field's key bytes over its key size,
// then, for an index that is not unique, the record ID; the cursor assembles
// it from these parts. Descending order does not change the bytes: the key
// comparison negates the result of a descending field.
// Free of state; the caller owns and sizes every buffer.
#pragma once

#include <cstdint>

#include "engine/storage/values/field_definition.h"

namespace vorkelen {

// The size of the field's key bytes (without the flag byte): 8 for BCD,
// otherwise DataSize.
uint16_t GetFieldKeySize(const vorkelcn::TVORKELFieldDefinition& FieldDefinition);

// Writes the field's key bytes for the native Value at Destination (the byte
// after the key part's flag byte), exactly GetFieldKeySize bytes:
//   string              the text and its terminator, zero after it; upper-cased
//                       with the table's locale for a case-insensitive index
//   DATE, INTEGER, TIME 32-bit big-endian, sign bit inverted
//   BOOLEAN, WORD       16-bit big-endian
//   SMALLINT            16-bit big-endian, sign bit inverted
//   FLOAT, TIMESTAMP    the order-preserving double
//   BCD                 its currency, 64-bit big-endian, sign bit inverted
//   LARGEINT            64-bit big-endian, sign bit inverted
//   anything else       DataSize bytes as they are
// A BCD value that does not read raises platform::EConvertError.
void EncodeFieldKeyValue(const vorkelcn::TVORKELFieldDefinition& FieldDefinition, const void* Value,
                         void* Destination, uint32_t LocaleID, bool CaseInsensitive);

}  // namespace vorkelen
