// The engine's 34-byte packed decimal (BCD) and its conversions to and from
// currency, the intermediate of every BCD value.
//
// Layout (the same in records and value buffers):
//   byte 0       precision: number of digits held (32 in every value written;
//                0 stands for the value 0)
//   byte 1       bit 7 set for a negative value, bits 0-5 the decimal places
//   bytes 2-33   64 decimal digits, two per byte, high nibble first; the
//                first `precision` digits form the number, the last `places`
//                of them after the decimal point
// Plain functions without state; the caller owns the 34-byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage/values/engine_values.h"

namespace vorkellb {

inline constexpr std::size_t BcdSize = 34;
inline constexpr uint8_t BcdWrittenPrecision = 32;
inline constexpr uint8_t BcdMaxDigits = 64;

// Writes Value with Decimals places (fraction digits beyond them dropped).
// The engine's BCD fields have 0 to 4 places; more than 32 are not kept.
void CurrencyToBcd(uint8_t Decimals, void* Bcd, Currency Value);

// The BCD's value as currency; more than four places are rounded to four (a
// fifth digit above 5 rounds up, a 5 only when a later digit is not zero).
// False when the image breaks the format's limits (precision above 64,
// places above precision, a nibble above 9) or the value does not fit a
// currency.
bool TryBcdToCurrency(const void* Bcd, Currency& Value);
// As TryBcdToCurrency; a failure raises platform::EConvertError.
Currency BcdToCurrency(const void* Bcd);

// Reads the BCD form of the oldest table versions: a signed 64-bit integer
// whose decimal digits are the value's digits followed by one digit giving
// the number of decimals (12342 is 12.34). Read through the integer's exact
// decimal text, so values of any digit count keep every digit.
Currency DecodeLegacyBcdToCurrency(int64_t Value);

}  // namespace vorkellb
