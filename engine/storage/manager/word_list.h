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
#include "platform/core/text.h"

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

// The same splitting for callers that take each word where it lies: Finish
// is called with the word's bytes and length (in Buffer, which holds the
// word being built and is reused for the next) and its start offset.
template <typename TFinish>
void ForEachTextWord(const char* Text, int32_t TextSize, const vorkellb::TVORKELCharSet& SpaceChars,
                     const vorkellb::TVORKELCharSet& IncludeChars, bool PartialWords, int32_t MaxWordLength,
                     std::string& Buffer, const TFinish& Finish) {
    const std::size_t maxLength = MaxWordLength > 0 ? static_cast<std::size_t>(MaxWordLength) : 0;
    if (Buffer.size() < maxLength) Buffer.resize(maxLength);
    char* word = Buffer.data();
    std::size_t size = 0;
    int32_t start = -1;
    // Once a character did not fit, the word takes nothing more, so that what
    // is kept is always the word's beginning.
    bool full = false;

    auto finish = [&] {
        if (size != 0) Finish(static_cast<const char*>(word), size, start);
        size = 0;
        start = -1;
        full = false;
    };

    int32_t j = 0;
    while (j < TextSize) {
        const char c = Text[j];
        std::size_t length = 1;
        if (platform::IsCp932LeadByte(static_cast<unsigned char>(c)) && j + 1 < TextSize && Text[j + 1] != 0) {
            length = 2;
        }
        const bool partialStar = PartialWords && c == '*';
        if (SpaceChars.Contains(c) && !partialStar) {
            finish();
        } else if (IncludeChars.Contains(c) || partialStar) {
            if (!full && size + length <= maxLength) {
                if (start < 0) start = j;
                word[size] = c;
                if (length == 2) word[size + 1] = Text[j + 1];
                size += length;
            } else {
                full = true;
            }
        }
        j += static_cast<int32_t>(length);
    }
    finish();
}

}  // namespace vorkelen
