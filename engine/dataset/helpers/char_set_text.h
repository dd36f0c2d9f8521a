// Character-set texts at the platform boundary. A character set of the full
// text index (space and include characters) is a set of bytes; its text lists
// the member bytes 1 to 255 in ascending order. Many of them (lone CP932 lead
// bytes, 0x80, 0xA0, 0xFD to 0xFF) are no character of the code page, so an
// ordinary conversion would lose them. These conversions keep every byte: a
// byte that is a character on its own becomes that character, any other byte
// the private-use stand-in U+F700 + byte, and back.
#pragma once

#include <string>
#include <string_view>

#include "engine/storage/support/text/text_utils.h"
#include "platform/core/text.h"

namespace vorkeltb {

// The set's text (CharSetToText) in UTF-16, one unit per member byte.
platform::UnicodeString CharSetToUnicodeText(const vorkellb::TVORKELCharSet& CharSet);
// The set of the bytes a UTF-16 text stands for: a stand-in gives its byte,
// any other character the bytes of its CP932 form (nothing when the code page
// has no such character).
vorkellb::TVORKELCharSet UnicodeTextToCharSet(std::u16string_view Text);

}  // namespace vorkeltb
