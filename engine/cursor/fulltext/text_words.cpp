// Words of the full-text index: splitting a field's text with the table's
// parameters (words of at most 61 characters, the word slot of a key), and
// the two text searches the evaluator asks for, TEXTSEARCH and TEXTOCCURS.
// A search word ending in "*" is a prefix: it matches every value word that
// begins with it, and is never compared with the stop words. Any other stop
// word of a search is passed over.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/fulltext/text_words.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/text/collation.h"

namespace vorkelen {

namespace {

// The object slot of a list entry holds a plain number, not a pointer: it is read back through
// intptr_t and narrowed to 32 bits, and nothing is dereferenced. TextOccurs reads it from a list
// built with Occurrences set; TextSearch builds its lists without and does not call this.
int32_t WordCount(const vorkellb::TVORKELLocaleStringList& List, int Index) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(List.GetObject(Index)));
}

// back() on an empty string is undefined, hence the test before it. A lone "*" also counts as a
// prefix word and leaves an empty prefix.
bool IsPrefixWord(const std::string& Word) { return !Word.empty() && Word.back() == '*'; }

// Whether Word begins with Prefix (engine collation, letter case ignored,
// over the prefix's length).
bool BeginsWith(uint32_t LocaleID, const std::string& Word, const std::string& Prefix) {
    // The empty prefix comes from a lone "*" and fits whatever word it is held against.
    if (Prefix.empty()) return true;
    // The length limit is 16 bits wide, so a prefix has to stay below 65536 bytes. For the search
    // word "data*" the limit is 4.
    return vorkellb::CompareLocaleText(LocaleID, Word.c_str(), Prefix.c_str(), true,
                                       static_cast<uint16_t>(Prefix.size())) == 0;
}

}  // namespace

// Search words and value words both come through here, so they are split with the same space and
// include characters and the same longest word. The searches set PartialWords for the search side
// and leave it off for the value side.
void TVORKELCursor::BuildFieldWordList(const std::string& FieldName, const char* Text, int32_t TextSize,
                                       vorkellb::TVORKELLocaleStringList& WordList, bool Occurrences,
                                       bool PartialWords) {
    const vorkellb::TVORKELCharSet& space = GetTextSpaceChars();
    const vorkellb::TVORKELCharSet& include = GetTextIncludeChars();
    // Set before the hook fills the list, so the list already has the table's locale when the
    // first word arrives.
    WordList.SetLocaleID(static_cast<uint32_t>(FLocaleID));
    GetEngineManager().Hooks().BuildWordList(FTableName, FieldName, Text, TextSize, WordList, space, include,
                                             Occurrences, PartialWords, fulltext::MaxTextWordLength);
}

bool TVORKELCursor::IsTextIndexField(uint16_t FieldNum) {
    const vorkelcn::TVORKELIndexDefinition* definition = Table().GetIndexDefinition(TextIndexPosition);
    if (definition == nullptr) return false;
    // The second bound keeps a KeyFieldCount larger than the array from reading past its end.
    for (uint8_t i = 0; i < definition->KeyFieldCount && i < vorkelcn::MaxKeyFields; ++i) {
        if (static_cast<uint16_t>(definition->KeyFields[i]) == FieldNum) return true;
    }
    return false;
}

// All search words have to be met: the loop leaves with false at the first one that is not. A
// search made up of stop words alone therefore returns true.
bool TVORKELCursor::TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                               int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                               int32_t ValueWordBufferSize) {
    static_cast<void>(FieldNum);
    vorkellb::TVORKELLocaleStringList searchWords;
    BuildFieldWordList(FieldName, SearchWordBuffer, SearchWordBufferSize, searchWords, false, true);
    // A search without words restricts nothing, so the value passes; TextOccurs answers 0 in the
    // same case.
    if (searchWords.Count() == 0) return true;
    std::string filtered;
    // The returned view may refer to filtered, which therefore has to live until the value words
    // are built. A null value buffer is passed as an empty text, whatever size came with it.
    const std::string_view text = GetEngineManager().Hooks().TextIndexFilter(
        FTableName, FieldName, std::string_view(ValueWordBuffer, ValueWordBuffer != nullptr ? ValueWordBufferSize : 0),
        filtered);
    vorkellb::TVORKELLocaleStringList valueWords;
    BuildFieldWordList(FieldName, text.data(), static_cast<int32_t>(text.size()), valueWords, false, false);
    vorkellb::TVORKELLocaleStringList& stopWords = GetTextStopWords();
    const auto locale = static_cast<uint32_t>(FLocaleID);
    for (int i = 0; i < searchWords.Count(); ++i) {
        const std::string& word = searchWords[i];
        int index = 0;
        if (IsPrefixWord(word)) {
            const std::string prefix = word.substr(0, word.size() - 1);
            bool found = false;
            for (int j = 0; j < valueWords.Count() && !found; ++j) found = BeginsWith(locale, valueWords[j], prefix);
            // With no value words the loop above does not run, so even a lone "*" fails here.
            if (!found) return false;
        } else if (!stopWords.Find(word, index) && !valueWords.Find(word, index)) {
            return false;
        }
    }
    return true;
}

// Adds up counts and, unlike TextSearch, does not need each word to be present. If the value list
// counts red 1, car 2 and cars 1, the search "red car*" gives 1 + 2 + 1 = 4.
int32_t TVORKELCursor::TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                                  int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                                  int32_t ValueWordBufferSize) {
    static_cast<void>(FieldNum);
    vorkellb::TVORKELLocaleStringList searchWords;
    BuildFieldWordList(FieldName, SearchWordBuffer, SearchWordBufferSize, searchWords, false, true);
    if (searchWords.Count() == 0) return 0;
    std::string filtered;
    const std::string_view text = GetEngineManager().Hooks().TextIndexFilter(
        FTableName, FieldName, std::string_view(ValueWordBuffer, ValueWordBuffer != nullptr ? ValueWordBufferSize : 0),
        filtered);
    vorkellb::TVORKELLocaleStringList valueWords;
    BuildFieldWordList(FieldName, text.data(), static_cast<int32_t>(text.size()), valueWords, true, false);
    vorkellb::TVORKELLocaleStringList& stopWords = GetTextStopWords();
    const auto locale = static_cast<uint32_t>(FLocaleID);
    int64_t result = 0;
    for (int i = 0; i < searchWords.Count(); ++i) {
        const std::string& word = searchWords[i];
        int index = 0;
        if (IsPrefixWord(word)) {
            const std::string prefix = word.substr(0, word.size() - 1);
            for (int j = 0; j < valueWords.Count(); ++j) {
                // The scan goes on after a match, since several value words can share the prefix
                // and each adds its own count.
                if (BeginsWith(locale, valueWords[j], prefix)) result += WordCount(valueWords, j);
            }
        } else if (!stopWords.Find(word, index) && valueWords.Find(word, index)) {
            // index belongs to valueWords here because that Find runs last; with the two tests
            // swapped, the stop word lookup could overwrite it.
            result += WordCount(valueWords, index);
        }
    }
    // The sum is kept in 64 bits and cut to INT32_MAX, so a huge total does not wrap to a negative
    // count.
    return static_cast<int32_t>(std::min<int64_t>(result, INT32_MAX));
}

}  // namespace vorkelen
