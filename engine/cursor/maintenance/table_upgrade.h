// The byte scrambling of old tables: the seed pairs with which the old
// writer scrambled an encrypted table's header texts (description and
// password) and everything else it scrambled (field definitions, records,
// index header, BLOB header and blocks). Reading is the same scrambling
// applied again (vorkellb::ScrambleBytes).
#pragma once

#include <cstdint>

namespace vorkelen {

inline constexpr uint8_t OldHeaderSeedLow = 0x5A;
inline constexpr uint8_t OldHeaderSeedHigh = 0xC3;
inline constexpr uint8_t OldBodySeedLow = 0x3E;
inline constexpr uint8_t OldBodySeedHigh = 0x91;

}  // namespace vorkelen
