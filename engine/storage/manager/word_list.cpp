#include "engine/storage/manager/word_list.h"

#include <algorithm>
#include <cstdint>

#include "engine/storage/manager/engine_hooks.h"
#include "engine/storage/support/text/locale_string_list.h"
#include "platform/core/text.h"

namespace vorkelen {

void SplitTextIntoWords(const char* Text, int32_t TextSize, const vorkellb::TVORKELCharSet& SpaceChars,
                        const vorkellb::TVORKELCharSet& IncludeChars, bool PartialWords,
                        const TVORKELWordEvent& FinishWord, int32_t MaxWordLength) {
    const std::size_t maxLength = MaxWordLength > 0 ? static_cast<std::size_t>(MaxWordLength) : 0;
    std::string word;
    word.reserve(maxLength);
    int32_t start = -1;
    // Once a character did not fit, the word takes nothing more, so that what
    // is kept is always the word's beginning.
    bool full = false;

    auto finish = [&] {
        if (!word.empty()) FinishWord(word, start);
        word.clear();
        start = -1;
        full = false;
    };

    int32_t j = 0;
    while (j < TextSize) {
        const char c = Text[j];
        int32_t length = 1;
        if (platform::IsCp932LeadByte(static_cast<unsigned char>(c)) && j + 1 < TextSize && Text[j + 1] != 0) {
            length = 2;
        }
        const bool partialStar = PartialWords && c == '*';
        if (SpaceChars.Contains(c) && !partialStar) {
            finish();
        } else if (IncludeChars.Contains(c) || partialStar) {
            if (!full && word.size() + static_cast<std::size_t>(length) <= maxLength) {
                if (start < 0) start = j;
                word.append(Text + j, static_cast<std::size_t>(length));
            } else {
                full = true;
            }
        }
        j += length;
    }
    finish();
}

void TVORKELEngineHooks::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                       const char* WordBuffer, int32_t WordBufferSize,
                                       vorkellb::TVORKELLocaleStringList& WordList,
                                       const vorkellb::TVORKELCharSet& SpaceChars,
                                       const vorkellb::TVORKELCharSet& IncludeChars, bool Occurrences,
                                       bool PartialWords, int32_t WordLengthLimit) {
    WordList.Clear();
    SplitTextIntoWords(WordBuffer, WordBufferSize, SpaceChars, IncludeChars, PartialWords,
                       [&](const std::string& word, int32_t start) {
                           bool include = true;
                           TextIndexTokenFilter(TableName, FieldName, word, include);
                           if (!include) return;
                           int index = 0;
                           if (WordList.Find(word, index)) {
                               // A word met again: count it, or keep its first position.
                               if (Occurrences) {
                                   const auto count = reinterpret_cast<intptr_t>(WordList.GetObject(index));
                                   WordList.PutObject(index, reinterpret_cast<void*>(
                                                                 std::min<intptr_t>(65535, count + 1)));
                               }
                               return;
                           }
                           const intptr_t value = Occurrences ? 1 : start;
                           WordList.AddObject(word, reinterpret_cast<void*>(value));
                       },
                       WordLengthLimit);
}

}  // namespace vorkelen
