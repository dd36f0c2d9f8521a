/*
 * Cuts a text into words and gathers the distinct ones in a list, each with its count or the byte
 * offset where it first appeared. SplitTextIntoWords hands the words found by ForEachTextWord on
 * as strings, and BuildWordList filters them and merges repeats.
 */
#include "engine/storage/manager/word_list.h"

#include <algorithm>
#include <cstdint>

#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/support/text/locale_string_list.h"
#include "platform/core/text.h"

namespace vorkelen {

void SplitTextIntoWords(const char* Text, int32_t TextSize, const vorkellb::TVORKELCharSet& SpaceChars,
                        const vorkellb::TVORKELCharSet& IncludeChars, bool PartialWords,
                        const TVORKELWordEvent& FinishWord, int32_t MaxWordLength) {
    std::string buffer;
    std::string word;
    // A negative limit would turn into a huge size_t, so it becomes 0; with a limit of 0 no
    // character fits and no word is reported.
    word.reserve(MaxWordLength > 0 ? static_cast<std::size_t>(MaxWordLength) : 0);
    ForEachTextWord(Text, TextSize, SpaceChars, IncludeChars, PartialWords, MaxWordLength, buffer,
                    [&](const char* Word, std::size_t Length, int32_t Start) {
                        // The next word overwrites this string, so a callback that keeps a word
                        // must copy it.
                        word.assign(Word, Length);
                        FinishWord(word, Start);
                    });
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
                                   // The object slot holds a plain number, not an address to
                                   // follow or free; the count stops at 65535.
                                   WordList.PutObject(index, reinterpret_cast<void*>(
                                                                 std::min<intptr_t>(65535, count + 1)));
                               }
                               return;
                           }
                           // With a space as separator, "to be to" gives to=2 and be=1 when
                           // counting, otherwise to=0 and be=3, so a null object can be a real
                           // offset.
                           const intptr_t value = Occurrences ? 1 : start;
                           WordList.AddObject(word, reinterpret_cast<void*>(value));
                       },
                       WordLengthLimit);
}

}  // namespace vorkelen
