/*
 * Converts between the 34-byte packed decimal and a currency, which counts ten-thousandths in a
 * 64-bit integer. Reading goes through ReadBcd, which checks the image and reports the kind of
 * failure; one public wrapper turns that into false, the other into an exception. Writing
 * right-aligns the digits in a fixed 32-digit number. The legacy integer form is decoded through
 * decimal text instead.
 */
#include "engine/storage/values/numbers/bcd.h"

#include <cstring>
#include <limits>

#include "engine/storage/values/text/literal_text.h"
#include "platform/core/exceptions.h"

namespace vorkellb {
namespace {

enum class BcdReadResult { kOk, kInvalid, kOverflow };

inline unsigned DigitAt(const uint8_t* digits, unsigned index) {
    const uint8_t b = digits[index / 2];
    return index % 2 == 0 ? b >> 4 : b & 0x0F;
}

BcdReadResult ReadBcd(const void* bcd, Currency& value) {
    const auto* p = static_cast<const uint8_t*>(bcd);
    const unsigned precision = p[0];
    value = 0;
    // Precision 0 means zero whatever the other bytes hold, so it returns before they are checked.
    if (precision == 0) return BcdReadResult::kOk;
    const unsigned places = p[1] & 0x3F;
    const bool negative = (p[1] & 0x80) != 0;
    // These limits must hold before the digit loops run: they keep the digit indexes within 64 and
    // wholeCount from wrapping.
    if (precision > BcdMaxDigits || places > precision) return BcdReadResult::kInvalid;
    const uint8_t* digits = p + 2;
    for (unsigned i = 0; i < precision / 2; ++i) {
        if ((digits[i] & 0xF0) > 0x90 || (digits[i] & 0x0F) > 9) return BcdReadResult::kInvalid;
    }
    // An odd precision ends in a high nibble; the low nibble beside it is not part of the number
    // and is not checked.
    if (precision % 2 != 0 && (digits[precision / 2] >> 4) > 9) return BcdReadResult::kInvalid;

    // Whole digits, then up to four fraction digits, then the rounding digits.
    // More than 19 significant digits of value x 10,000 cannot fit.
    const unsigned wholeCount = precision - places;
    const unsigned keptPlaces = places < 4 ? places : 4;
    const unsigned keptCount = wholeCount + keptPlaces;
    unsigned i = 0;
    while (i < keptCount && DigitAt(digits, i) == 0) ++i;
    // Leading zeros are skipped first, so only significant digits count; 19 of them still fit the
    // 64-bit kept.
    if (keptCount - i > 19) return BcdReadResult::kOverflow;
    uint64_t kept = 0;
    for (; i < keptCount; ++i) kept = kept * 10 + DigitAt(digits, i);
    unsigned __int128 magnitude = kept;
    for (unsigned k = keptPlaces; k < 4; ++k) magnitude *= 10;
    if (places > 4) {
        const unsigned fifth = DigitAt(digits, wholeCount + 4);
        bool laterNonZero = false;
        for (unsigned k = wholeCount + 5; k < precision && !laterNonZero; ++k) laterNonZero = DigitAt(digits, k) != 0;
        // 1.23456 keeps 12345 and becomes 12346; 1.23455 stays at 12345, while 1.234551 rounds up.
        if (fifth > 5 || (fifth == 5 && laterNonZero)) magnitude += 1;
    }
    constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 63;
    // 2^63 is accepted only as a negative, being the magnitude of the lowest 64-bit value.
    if (magnitude > kLimit || (!negative && magnitude == kLimit)) return BcdReadResult::kOverflow;
    value = negative ? static_cast<Currency>(0 - static_cast<uint64_t>(magnitude))
                     : static_cast<Currency>(static_cast<uint64_t>(magnitude));
    return BcdReadResult::kOk;
}

}  // namespace

void CurrencyToBcd(uint8_t Decimals, void* Bcd, Currency Value) {
    auto* p = static_cast<uint8_t*>(Bcd);
    std::memset(p, 0, BcdSize);
    const unsigned places = Decimals > BcdWrittenPrecision ? BcdWrittenPrecision : Decimals;
    p[0] = BcdWrittenPrecision;
    p[1] = static_cast<uint8_t>(places);

    // The magnitude with exactly `places` fraction digits, right-aligned in the
    // 32 digits: the last digit is the low nibble of byte 17.
    uint64_t magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
    unsigned zeros = 0;  // fraction digits beyond the four a currency holds
    if (places < 4) {
        // Drops digits without rounding: 1.2399 is 12399 and with two places becomes 123.
        for (unsigned i = places; i < 4; ++i) magnitude /= 10;
    } else {
        zeros = places - 4;
    }
    // Returning before the sign is set keeps -0.0001 with two places from becoming a negative
    // zero.
    if (magnitude == 0) return;
    // Six places give two zeros, so the lowest digit goes to nibble 29 and nibbles 30 and 31 stay
    // zero.
    unsigned position = BcdWrittenPrecision - 1 - zeros;  // nibble index of the lowest digit
    while (magnitude != 0 && position < BcdWrittenPrecision) {
        const auto d = static_cast<uint8_t>(magnitude % 10);
        magnitude /= 10;
        uint8_t& b = p[2 + position / 2];
        b = static_cast<uint8_t>(position % 2 == 0 ? b | d << 4 : b | d);
        if (position-- == 0) break;
    }
    if (Value < 0) p[1] |= 0x80;
}

bool TryBcdToCurrency(const void* Bcd, Currency& Value) {
    Currency value = 0;
    if (ReadBcd(Bcd, value) != BcdReadResult::kOk) return false;
    Value = value;
    return true;
}

Currency BcdToCurrency(const void* Bcd) {
    Currency value = 0;
    switch (ReadBcd(Bcd, value)) {
        case BcdReadResult::kOk: return value;
        case BcdReadResult::kOverflow: throw platform::EConvertError("BCD overflow");
        case BcdReadResult::kInvalid: break;
    }
    throw platform::EConvertError("Invalid BCD value");
}

Currency DecodeLegacyBcdToCurrency(int64_t Value) {
    std::string text = Int64ToText(Value);
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    // The last digit is the number of decimals: 53 leaves 5 with three places, is padded to 005
    // and reads as 0.005.
    const std::size_t places = static_cast<std::size_t>(text.back() - '0');
    text.pop_back();
    if (text.size() < places) text.insert(0, places - text.size(), '0');
    text.insert(text.size() - places, 1, '.');
    if (text[0] == '.') text.insert(0, 1, '0');
    if (negative) text.insert(0, 1, '-');
    Currency result = 0;
    if (!TryLocaleTextToCurrency(text, '.', result)) RaiseConvertError("'%s' is not a valid floating point value", {text});
    return result;
}

}  // namespace vorkellb
