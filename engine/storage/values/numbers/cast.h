// CAST: the conversion of a native value from one data type to another in
// its own buffer, used by the evaluator's CAST, the SQL processor's result and
// parameter columns, the dataset components and table import.
//
// The buffer holds the source value and receives the result, so it must hold
// the larger of the two forms; a text result is written whole with its
// terminator, so callers converting to text pass a work buffer of at least
// 513 bytes and cut the text to the destination size themselves. Literal text
// is read and written as literal_text.h gives it (times in 24-hour form).
// Never raises: a conversion that fails, or a pair of types that does not
// convert, returns false and leaves a defined zero value. Free of state;
// reads the format settings and, for TIME to TIMESTAMP, today's date.
#pragma once

#include <cstdint>

namespace vorkellb {

bool CastNativeValue(uint8_t SourceType, uint16_t SourceSize, uint8_t SourceDecimals, void* Buffer,
                     uint8_t DestDecimals, uint16_t DestSize, uint8_t DestType);

// Whether the value in Buffer lies within what DestType can hold once
// CastNativeValue has converted it: SMALLINT, WORD, INTEGER and LARGEINT take
// their own ranges (a FLOAT or BCD truncated toward zero first, a text read as
// an integer), FLOAT only finite values. Other pairs, and values that do not
// convert at all, are left to CastNativeValue and count as fitting here.
bool NativeValueFits(uint8_t SourceType, uint16_t SourceSize, const void* Buffer, uint8_t DestType);

}  // namespace vorkellb
