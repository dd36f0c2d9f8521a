// The two kinds of text of the system and the conversion between them.
// Engine text is std::string holding CP932 (Windows-31J) bytes; platform text
// is std::u16string (UTF-16). Conversion happens only where the engine meets
// the platform, and goes through iconv's "CP932".
#pragma once

#include <string>
#include <string_view>

namespace platform {

using AnsiString = std::string;         // CP932 bytes
using UnicodeString = std::u16string;   // UTF-16 units

// CP932 lead bytes: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsCp932LeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Characters that CP932 cannot hold become '?'; invalid CP932 bytes become U+FFFD.
AnsiString UnicodeToAnsi(std::u16string_view text);
UnicodeString AnsiToUnicode(std::string_view text);

// UTF-8 conveniences for messages, file names and Qt.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
AnsiString Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);

}  // namespace platform
