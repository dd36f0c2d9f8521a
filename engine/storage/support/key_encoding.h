// Order-preserving index keys and the byte helpers around them.
//
// The key encoders turn a native value into bytes whose plain unsigned byte
// order equals the value order, so that every index key compares with one
// byte comparison: integers big-endian with the sign bit inverted, words
// big-endian, doubles big-endian with the sign bit set (non-negative) or all
// bits inverted (negative). Each encoder writes exactly the native size of its
// type at the destination the caller gives.
//
// Also here: the byte helpers of key compression and key comparison, the
// character classes of identifiers and of the default full-text separators,
// NegateInteger (the open-BLOB-handle marker) and ScrambleBytes.
//
// Everything is free of state, takes no lock, allocates nothing and touches
// only the bytes it is given; callers size their buffers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/core/byte_image.h"

namespace vorkellb {

// Key encoders, inline: they run for every key built.
inline void EncodeSortableInteger(int32_t Value, void* Destination) {  // 4 bytes
    platform::WriteBE<uint32_t>(Destination, 0, static_cast<uint32_t>(Value) ^ 0x80000000u);
}
inline void EncodeSortableSmallInt(int16_t Value, void* Destination) {  // 2 bytes
    platform::WriteBE<uint16_t>(Destination, 0, static_cast<uint16_t>(static_cast<uint16_t>(Value) ^ 0x8000u));
}
inline void EncodeBigEndianWord(uint16_t Value, void* Destination) {  // 2 bytes
    platform::WriteBE<uint16_t>(Destination, 0, Value);
}
inline void EncodeSortableInt64(int64_t Value, void* Destination) {  // 8 bytes
    platform::WriteBE<uint64_t>(Destination, 0, static_cast<uint64_t>(Value) ^ 0x8000000000000000ull);
}
// The currency as its 64-bit integer of the value x 10,000.
inline void EncodeSortableCurrency(int64_t Value, void* Destination) {  // 8 bytes
    EncodeSortableInt64(Value, Destination);
}
// +0.0 and -0.0 give the same key; a NaN is encoded like a negative value
// (all bits inverted).
inline void EncodeSortableDouble(double Value, void* Destination) {  // 8 bytes
    const uint64_t bits = Value >= 0.0
        ? std::bit_cast<uint64_t>(Value == 0.0 ? 0.0 : Value) | 0x8000000000000000ull  // -0.0 takes 0.0's key
        : ~std::bit_cast<uint64_t>(Value);
    platform::WriteBE<uint64_t>(Destination, 0, bits);
}

// Compares Count bytes unsigned: -1, 0 or 1 (negated when Descending). A null
// Left gives 1 whatever Right holds.
inline int CompareByteRange(const void* Left, const void* Right, uint16_t Count, bool Descending) {
    if (Left == nullptr) return 1;
    const int c = std::memcmp(Left, Right, Count);
    const int result = (c > 0) - (c < 0);
    return Descending ? -result : result;
}
// Leading positions at which A and B hold the same byte, at most Count and at
// most 254.
uint16_t CountLeadingEqualBytes(const void* A, const void* B, uint16_t Count);
// Consecutive zero bytes going backwards from Last (inclusive), at most Count
// and at most 254.
uint16_t CountTrailingZeroBytes(const void* Last, uint16_t Count);
// The same two counts over buffers that hold all Count bytes (the key
// bytes of an index page's slots), faster: they read every byte counted
// over, where the two above stop reading at the first byte that ends the
// count.
uint16_t CountLeadingEqualBytesWithin(const void* A, const void* B, uint16_t Count);
uint16_t CountTrailingZeroBytesWithin(const void* Last, uint16_t Count);
void ZeroFillBytes(void* P, uint8_t Count);

// Character classes of single bytes.
constexpr bool IsIdentifierStartChar(char C) {
    const auto c = static_cast<unsigned char>(C);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
constexpr bool IsDecimalDigitChar(char C) { return C >= '0' && C <= '9'; }
constexpr bool IsIdentifierChar(char C) { return IsIdentifierStartChar(C) || IsDecimalDigitChar(C); }
// "!", "$" and "@": allowed inside identifiers by the expression lexer.
constexpr bool IsIdentifierExtraChar(char C) { return C == '!' || C == '$' || C == '@'; }
// * + , - . / : ; < = > \ and the grave accent.
constexpr bool IsTextIndexSeparatorChar(char C) {
    const auto c = static_cast<unsigned char>(C);
    return (c >= 42 && c <= 47) || (c >= 58 && c <= 62) || c == 92 || c == 96;
}

// -Value. A BLOB field of a record buffer holds the first block number of its
// BLOB or the negated handle of an open BLOB buffer; this converts between the
// two. The smallest 32-bit value stays itself.
int32_t NegateInteger(int32_t Value);

// XORs each byte with a running pair of bytes that starts as (SeedLow,
// SeedHigh); after each byte the low one goes up by 1 and the high one down
// by 1, modulo 256. Applying it twice with the same seeds restores the bytes.
// A Count of 0 leaves the buffer alone.
void ScrambleBytes(void* Buffer, uint16_t Count, uint8_t SeedLow, uint8_t SeedHigh);

}  // namespace vorkellb
