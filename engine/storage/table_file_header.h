// What the three table files (data, index, BLOB) share at the start of their
// 512-byte headers: the update stamp, four reserved bytes, the format version
// byte and the digest of the engine signature; and the open-time tests of the
// version and the signature, which raise the same errors for all three.
// Also the limits of the sizes the data header gives the other two files,
// checked before any arithmetic with them.
// Free of state; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/md5.h"

namespace vorkelen {

inline constexpr std::size_t TableFileHeaderSize = 512;
inline constexpr uint8_t TableFileVersion = 6;

// Offsets of the common prefix.
namespace TableFileHeaderOffset {
inline constexpr std::size_t UpdateStamp = 0;
inline constexpr std::size_t EmptySpace1 = 4;
inline constexpr std::size_t VersionNum = 8;
inline constexpr std::size_t FileSignature = 9;
inline constexpr std::size_t End = 25;
}  // namespace TableFileHeaderOffset

// Limits of the data header's page and block sizes.
inline constexpr int32_t MinIndexPageSize = 1024;
inline constexpr int32_t MaxIndexPageSize = 16384;
inline constexpr int32_t MinBlobBlockSize = 64;
inline constexpr int32_t MaxBlobBlockSize = 65536;

constexpr bool IsValidIndexPageSize(int64_t Value) { return Value >= MinIndexPageSize && Value <= MaxIndexPageSize; }
constexpr bool IsValidBlobBlockSize(int64_t Value) { return Value >= MinBlobBlockSize && Value <= MaxBlobBlockSize; }

// The common prefix of a header as it stands in memory.
struct TVORKELTableFileHeaderPrefix {
    int32_t UpdateStamp = 0;
    uint8_t VersionNum = 0;
    vorkellb::TMD5Digest FileSignature{};

    void WriteImage(uint8_t* Image) const;
    void ReadImage(const uint8_t* Image);
};

// The names an error of a table file carries.
struct TVORKELTableFileNames {
    std::string TableName;
    std::string DatabaseName;
};

// Version byte other than 6: 12035 when the engine knows the version, 12036
// otherwise. A signature digest that is neither the current nor the built-in
// one: 12036.
void CheckTableFileVersion(uint8_t VersionNum, const TVORKELTableFileNames& Names);
void CheckTableFileSignature(const vorkellb::TMD5Digest& FileSignature, const TVORKELTableFileNames& Names);

// Raises 8961 "Header information corrupt" for the table.
[[noreturn]] void RaiseHeaderCorrupt(const TVORKELTableFileNames& Names);

// Leading and trailing blanks and control characters removed (no CP932
// trail byte is that small).
std::string TrimBlanks(const std::string& Text);

}  // namespace vorkelen
