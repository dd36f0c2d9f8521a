// The engine's own word splitting for the full-text index: a text is cut
// into words at space characters, each word keeps its include characters and
// drops any other character without ending, and a word keeps at most 60
// bytes unless the caller asks for another length (the full-text index keeps
// 61). Texts are CP932: a double-byte character is taken whole (its lead
// byte decides which class it belongs to), so a word never ends or is cut
// inside a character. The engine manager's BuildWordList (engine_hooks.h)
// runs the words through the token filter into a word list.
//
// Free of state; any thread may call it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {

// Receives each finished, non-empty word with the byte offset of its first
// character in the text.
using TVORKELWordEvent = std::function<void(const std::string& Word, int32_t StartPosition)>;

// Splits TextSize bytes of Text. A character of SpaceChars ends the current
// word, except "*" when PartialWords is set; a character of IncludeChars, or
// "*" with PartialWords, is appended while the word has room (MaxWordLength
// bytes, never half a character); any other character is dropped and the
// word goes on.
void SplitTextIntoWords(const char* Text, int32_t TextSize, const vorkellb::TVORKELCharSet& SpaceChars,
                        const vorkellb::TVORKELCharSet& IncludeChars, bool PartialWords,
                        const TVORKELWordEvent& FinishWord, int32_t MaxWordLength = 60);

}  // namespace vorkelen
