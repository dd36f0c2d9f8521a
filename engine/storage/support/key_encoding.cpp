/*
 * Counts and transforms runs of raw bytes for key compression, and holds two small value
 * transforms. The counting functions come in pairs with equal results: one compares byte by byte,
 * the other in eight-byte words with a byte loop for the rest. No function keeps state between
 * calls.
 */
#include "engine/storage/support/key_encoding.h"

#include <cstring>

namespace vorkellb {

uint16_t CountLeadingEqualBytes(const void* A, const void* B, uint16_t Count) {
    const auto* a = static_cast<const uint8_t*>(A);
    const auto* b = static_cast<const uint8_t*>(B);
    const uint16_t limit = Count < 254 ? Count : 254;
    uint16_t n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

uint16_t CountTrailingZeroBytes(const void* Last, uint16_t Count) {
    const auto* p = static_cast<const uint8_t*>(Last);
    const uint16_t limit = Count < 254 ? Count : 254;
    uint16_t n = 0;
    while (n < limit && *(p - n) == 0) ++n;
    return n;
}

// Eight bytes a step, the last few one at a time; no byte outside the
// (at most 254) counted ones is read.
uint16_t CountLeadingEqualBytesWithin(const void* A, const void* B, uint16_t Count) {
    // With Count 300 the limit is 254: at most 31 word steps cover 248 bytes and the byte loop
    // takes the last 6. A differing word ends the word loop early, and the byte loop then finds
    // the exact position inside it.
    const auto* a = static_cast<const uint8_t*>(A);
    const auto* b = static_cast<const uint8_t*>(B);
    const uint16_t limit = Count < 254 ? Count : 254;
    uint16_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) break;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

uint16_t CountTrailingZeroBytesWithin(const void* Last, uint16_t Count) {
    const auto* p = static_cast<const uint8_t*>(Last);
    const uint16_t limit = Count < 254 ? Count : 254;
    uint16_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x = 0;
        // Loads the eight bytes that end at p - n, so the first step covers Last - 7 through Last.
        std::memcpy(&x, p - n - 7, 8);
        if (x != 0) break;
    }
    while (n < limit && *(p - n) == 0) ++n;
    return n;
}

void ZeroFillBytes(void* P, uint8_t Count) { std::memset(P, 0, Count); }

int32_t NegateInteger(int32_t Value) {
    // Subtracting as unsigned wraps, where negating the smallest signed value would be undefined.
    return static_cast<int32_t>(0u - static_cast<uint32_t>(Value));
}

void ScrambleBytes(void* Buffer, uint16_t Count, uint8_t SeedLow, uint8_t SeedHigh) {
    auto* p = static_cast<uint8_t*>(Buffer);
    uint8_t low = SeedLow;
    uint8_t high = SeedHigh;
    for (uint16_t i = 0; i < Count; ++i) {
        // The mask depends on the seeds and position, not on the data, so a second pass cancels
        // the first. Seeds 1 and 2 give masks 3, 3, 3, then 4 ^ 255 = 251.
        p[i] = static_cast<uint8_t>(p[i] ^ low ^ high);
        ++low;
        --high;
    }
}

}  // namespace vorkellb
