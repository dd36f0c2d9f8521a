// Character-by-character view of the engine's 8-bit text (CP932) for the
// collation and the case mapping: decoding to UTF-16 and encoding back one
// character at a time, without allocation, from tables built once per
// process on first use (thread-safe).
//
// A character is one byte, or a lead byte with the byte after it when that is
// not the terminator or the end of the text. Bytes that do not form a
// character of the code page (a lone lead byte, an unassigned pair, the bytes
// 0x80, 0xA0, 0xFD to 0xFF) decode to private-use code points of their own,
// so that distinct bytes never decode alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/text.h"

namespace vorkellb::cp932 {

// Length in bytes of the character at P (1 or 2); P[0] must not be the end.
// `End` is one past the last byte that may be read.
inline std::size_t CharLength(const char* P, const char* End) {
    return platform::IsCp932LeadByte(static_cast<unsigned char>(P[0])) && P + 1 < End && P[1] != 0 ? 2 : 1;
}

// Byte index of the character after the one that starts at I.
inline std::size_t NextCharIndex(std::string_view Text, std::size_t I) {
    return I + CharLength(Text.data() + I, Text.data() + Text.size());
}

// The first occurrence of Sub in Text that starts on a character at or after
// From (itself the start of a character); npos when none or Sub is empty.
std::size_t FindAtChar(std::string_view Text, std::string_view Sub, std::size_t From = 0);

// The UTF-16 unit of a whole valid character, 0 when the bytes do not form
// one. Single is one byte; Pair is lead << 8 | trail.
char16_t DecodeSingle(unsigned char Byte);
char16_t DecodePair(unsigned char Lead, unsigned char Trail);

// The private-use stand-in of a byte that is not a character on its own.
constexpr char16_t StandInOf(unsigned char Byte) { return static_cast<char16_t>(0xF700 + Byte); }

// Decodes Length bytes of S into Out, which must hold Length units; returns
// the number of units written (never more than Length). A zero byte ends
// the text early.
std::size_t Decode(const char* S, std::size_t Length, char16_t* Out);

// The CP932 bytes of a UTF-16 unit: 1 or 2 bytes written to Out, 0 when the
// code page has no such character.
std::size_t Encode(char16_t Unit, char Out[2]);

}  // namespace vorkellb::cp932
