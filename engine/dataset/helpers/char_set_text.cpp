/*
 * Converts between byte sets and UTF-16 texts one member at a time, so that bytes without a
 * character of their own survive the round trip.
 */
#include "engine/dataset/helpers/char_set_text.h"

#include "engine/storage/support/text/cp932_chars.h"

namespace vorkeltb {

platform::UnicodeString CharSetToUnicodeText(const vorkellb::TVORKELCharSet& CharSet) {
    const std::string bytes = vorkellb::CharSetToText(CharSet);
    platform::UnicodeString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const char16_t unit = vorkellb::cp932::DecodeSingle(byte);
        // A zero from DecodeSingle means no character: 0x80 becomes U+F780.
        text += unit != 0 ? unit : vorkellb::cp932::StandInOf(byte);
    }
    return text;
}

vorkellb::TVORKELCharSet UnicodeTextToCharSet(std::u16string_view Text) {
    std::string bytes;
    for (const char16_t unit : Text) {
        // Tested before Encode, so U+F780 gives back 0x80. Other units may add two bytes, each a
        // separate member of the set.
        if (unit >= vorkellb::cp932::StandInOf(0) && unit <= vorkellb::cp932::StandInOf(0xFF)) {
            bytes += static_cast<char>(unit - vorkellb::cp932::StandInOf(0));
            continue;
        }
        char encoded[2] = {};
        const std::size_t length = vorkellb::cp932::Encode(unit, encoded);
        bytes.append(encoded, length);
    }
    return vorkellb::TextToCharSet(bytes);
}

}  // namespace vorkeltb
