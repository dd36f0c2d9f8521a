// The platform's 34-byte BCD record and its conversions to and from
// currency.
//
// Layout: byte 0 the precision (number of digits held, 0 for the value 0);
// byte 1 bit 7 the sign, bits 0-5 the decimal places; bytes 2-33 up to 64
// digits, two per byte, high nibble first. The first `precision` digits form
// the number and the last `places` of them follow the decimal point. Values
// are written with a precision of 32, right-aligned, as the engine's record
// buffers hold them.
#pragma once

#include <array>
#include <cstdint>

#include "platform/db/values/date_time.h"

namespace platform {

inline constexpr std::size_t BcdRecordSize = 34;
using TBcd = std::array<uint8_t, BcdRecordSize>;

// Writes Value with Decimals places (0 to 32; places beyond four are zeros,
// fewer than four drop the digits after them).
void CurrToBCD(Currency Value, TBcd& Bcd, int Precision = 32, int Decimals = 4);
// The value rounded to four places; false when the record breaks the format
// or the value does not fit a currency.
bool BCDToCurr(const TBcd& Bcd, Currency& Value);

}  // namespace platform
