// Reading and writing integers, doubles and fixed strings at an offset of a
// byte buffer. Every on-disk record, page, block and stream of the engine is
// built and parsed through these helpers: little-endian for file images,
// big-endian for index keys. Nothing here checks bounds; callers size their
// buffers from the record layouts they build.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

namespace detail {
template <std::size_t N> struct UnsignedOfSize;
template <> struct UnsignedOfSize<1> { using type = uint8_t; };
template <> struct UnsignedOfSize<2> { using type = uint16_t; };
template <> struct UnsignedOfSize<4> { using type = uint32_t; };
template <> struct UnsignedOfSize<8> { using type = uint64_t; };

template <typename U>
constexpr U ByteSwap(U v) {
    if constexpr (sizeof(U) == 1) return v;
    else if constexpr (sizeof(U) == 2) return static_cast<U>(__builtin_bswap16(v));
    else if constexpr (sizeof(U) == 4) return static_cast<U>(__builtin_bswap32(v));
    else return static_cast<U>(__builtin_bswap64(v));
}

template <typename T, bool BigEndian>
inline T Read(const void* buffer, std::size_t offset) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    using U = typename UnsignedOfSize<sizeof(T)>::type;
    U raw;
    std::memcpy(&raw, static_cast<const uint8_t*>(buffer) + offset, sizeof(U));
    if constexpr ((std::endian::native == std::endian::big) != BigEndian) raw = ByteSwap(raw);
    return std::bit_cast<T>(raw);
}

template <typename T, bool BigEndian>
inline void Write(void* buffer, std::size_t offset, T value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    using U = typename UnsignedOfSize<sizeof(T)>::type;
    U raw = std::bit_cast<U>(value);
    if constexpr ((std::endian::native == std::endian::big) != BigEndian) raw = ByteSwap(raw);
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, &raw, sizeof(U));
}
}  // namespace detail

// Little-endian: the byte order of every number inside table files and streams.
template <typename T>
inline T ReadLE(const void* buffer, std::size_t offset = 0) {
    return detail::Read<T, false>(buffer, offset);
}
template <typename T>
inline void WriteLE(void* buffer, std::size_t offset, T value) {
    detail::Write<T, false>(buffer, offset, value);
}

// Big-endian: the byte order of order-preserving index keys.
template <typename T>
inline T ReadBE(const void* buffer, std::size_t offset = 0) {
    return detail::Read<T, true>(buffer, offset);
}
template <typename T>
inline void WriteBE(void* buffer, std::size_t offset, T value) {
    detail::Write<T, true>(buffer, offset, value);
}

// A fixed-size, zero-terminated 8-bit text field of `size` bytes (terminator
// included). Reading stops at the first zero or at the field's end.
inline std::string ReadFixedString(const void* buffer, std::size_t offset, std::size_t size) {
    const char* p = static_cast<const char*>(buffer) + offset;
    return std::string(p, strnlen(p, size));
}

// Writes text into a field of `size` bytes, cut to size - 1 bytes and padded
// with zeros, so the field always ends in a terminator.
inline void WriteFixedString(void* buffer, std::size_t offset, std::size_t size, std::string_view text) {
    char* p = static_cast<char*>(buffer) + offset;
    std::size_t n = size == 0 ? 0 : std::min(text.size(), size - 1);
    std::memcpy(p, text.data(), n);
    std::memset(p + n, 0, size - n);
}

// A "short string": one length byte, then the text cut to maxLength bytes,
// in a field of maxLength + 1 bytes whose unused tail is zero.
inline void WriteShortString(void* buffer, std::size_t offset, std::size_t maxLength, std::string_view text) {
    uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
    const std::size_t n = std::min(text.size(), maxLength);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, text.data(), n);
    std::memset(p + 1 + n, 0, maxLength - n);
}

// The text of a short string; a length byte above maxLength reads maxLength bytes.
inline std::string ReadShortString(const void* buffer, std::size_t offset, std::size_t maxLength) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer) + offset;
    return std::string(reinterpret_cast<const char*>(p + 1), std::min<std::size_t>(p[0], maxLength));
}

}  // namespace platform
