/*
 * Converts between Currency, a 64-bit integer counting ten-thousandths, and packed decimals. Byte
 * 0 holds the precision, byte 1 the decimal places in its low six bits and the sign in its top
 * bit, and the digits follow two to a byte, high half first. Both directions work on an unsigned
 * magnitude and treat the sign separately.
 */
#include "platform/db/values/bcd.h"

#include <algorithm>

namespace platform {
namespace {

unsigned Digit(const TBcd& bcd, unsigned index) {
    const uint8_t b = bcd[2 + index / 2];
    return index % 2 == 0 ? b >> 4 : b & 0x0F;
}

void PutDigit(TBcd& bcd, unsigned index, unsigned digit) {
    uint8_t& b = bcd[2 + index / 2];
    b = static_cast<uint8_t>(index % 2 == 0 ? (b & 0x0F) | (digit << 4) : (b & 0xF0) | digit);
}

}  // namespace

void CurrToBCD(Currency Value, TBcd& Bcd, int Precision, int Decimals) {
    Bcd.fill(0);
    const unsigned precision = static_cast<unsigned>(std::clamp(Precision, 1, 64));
    // Capped at 63 because the places share their byte with the sign and have six bits.
    const unsigned places = static_cast<unsigned>(std::clamp(Decimals, 0, static_cast<int>(std::min(precision, 63u))));
    Bcd[0] = static_cast<uint8_t>(precision);
    Bcd[1] = static_cast<uint8_t>(places);
    // Negating in unsigned arithmetic also works for the lowest Currency value, which has no
    // positive counterpart.
    uint64_t magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
    unsigned zeros = 0;
    if (places < 4) {
        // Surplus decimals are cut, not rounded: 1.2399 is held as 12399 and becomes 123 with two
        // places.
        for (unsigned i = places; i < 4; ++i) magnitude /= 10;
    } else {
        zeros = places - 4;
    }
    if (zeros >= precision) return;
    int position = static_cast<int>(precision) - 1 - static_cast<int>(zeros);
    while (magnitude != 0 && position >= 0) {
        PutDigit(Bcd, static_cast<unsigned>(position--), static_cast<unsigned>(magnitude % 10));
        magnitude /= 10;
    }
    if (Value < 0 && magnitude == 0) Bcd[1] |= 0x80;
}

bool BCDToCurr(const TBcd& Bcd, Currency& Value) {
    const unsigned precision = Bcd[0];
    Value = 0;
    if (precision == 0) return true;
    const unsigned places = Bcd[1] & 0x3F;
    const bool negative = (Bcd[1] & 0x80) != 0;
    if (precision > 64 || places > precision) return false;
    for (unsigned i = 0; i < precision; ++i) {
        if (Digit(Bcd, i) > 9) return false;
    }
    const unsigned whole = precision - places;
    const unsigned kept = whole + std::min(places, 4u);
    unsigned __int128 magnitude = 0;
    for (unsigned i = 0; i < kept; ++i) {
        magnitude = magnitude * 10 + Digit(Bcd, i);
        // Stopping here keeps up to 64 digits from overflowing the 128-bit sum, with room for the
        // scaling below.
        if (magnitude > (static_cast<unsigned __int128>(1) << 64)) return false;
    }
    for (unsigned k = std::min(places, 4u); k < 4; ++k) magnitude *= 10;
    // The fifth decimal rounds away from zero: 12.34567 keeps 123456, and the 7 makes it 123457.
    if (places > 4 && Digit(Bcd, whole + 4) >= 5) magnitude += 1;
    constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 63;
    // A magnitude of exactly 2^63 fits only as a negative value.
    if (magnitude > kLimit || (!negative && magnitude == kLimit)) return false;
    Value = negative ? static_cast<Currency>(0 - static_cast<uint64_t>(magnitude))
                     : static_cast<Currency>(static_cast<uint64_t>(magnitude));
    return true;
}

}  // namespace platform
