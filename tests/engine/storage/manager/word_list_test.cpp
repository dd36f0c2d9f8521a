/*
 * Checks how BuildWordList splits a text into words and which number it stores with them.
 * BuildWords makes one call and copies the list into pairs; Counts and Positions wrap it for the
 * two meanings of the number, occurrences or the byte offset of the first one. The tests go from
 * plain splitting through the limits on counts and word length to double-byte text, a token filter
 * and custom character sets. Expected pairs stand in the sorted order of the list, not in that of
 * the text.
 */
#include "engine/storage/manager/word_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/support/text/locale_string_list.h"

namespace {

using vorkelen::TVORKELEngineHooks;
using WordEntries = std::vector<std::pair<std::string, intptr_t>>;

WordEntries BuildWords(TVORKELEngineHooks& hooks, const std::string& text, bool occurrences, bool partial) {
    vorkellb::TVORKELLocaleStringList list;
    list.AddObject("stale", nullptr);  // the list is cleared first
    // The length is passed beside the pointer, so a zero byte inside the text reaches the splitter
    // instead of ending it.
    hooks.BuildWordList("Table", "Field", text.data(), static_cast<int32_t>(text.size()), list,
                        TVORKELEngineHooks::GetDefaultTextIndexSpaceChars(),
                        TVORKELEngineHooks::GetDefaultTextIndexIncludeChars(), occurrences, partial);
    WordEntries out;
    // The object slot holds a plain number, not an address, so it is cast back to an integer and
    // must not be dereferenced.
    for (int i = 0; i < list.Count(); ++i) out.emplace_back(list[i], reinterpret_cast<intptr_t>(list.GetObject(i)));
    return out;
}

WordEntries Counts(const std::string& text, bool partial = false) {
    TVORKELEngineHooks hooks;
    return BuildWords(hooks, text, true, partial);
}

WordEntries Positions(const std::string& text, bool partial = false) {
    TVORKELEngineHooks hooks;
    return BuildWords(hooks, text, false, partial);
}

TEST(WordList, CountsWithOccurrencesAndFirstPositionsWithout) {
    EXPECT_EQ(Counts("cat hat cat"), (WordEntries{{"cat", 2}, {"hat", 1}}));
    EXPECT_EQ(Positions("cat hat cat"), (WordEntries{{"cat", 0}, {"hat", 4}}));
    // Words equal but for letter case are one entry; the first spelling stays.
    EXPECT_EQ(Counts("Cat cat CAT"), (WordEntries{{"Cat", 3}}));
    // Separators count towards the offset: two spaces put "tab" at 2, the tab character at 5 puts
    // "and" at 6, and the line break at 9 and 10 puts "line" at 11.
    EXPECT_EQ(Positions("  tab\tand\r\nline"), (WordEntries{{"and", 6}, {"line", 11}, {"tab", 2}}));
    EXPECT_TRUE(Counts("").empty());
    EXPECT_TRUE(Counts(" ,.;- ").empty());
}

TEST(WordList, OccurrenceCountStopsAt65535) {
    // 70000 is more than 16 bits can hold. The count has to stay at 65535 rather than wrap round
    // to 70000 - 65536 = 4464.
    std::string text;
    for (int i = 0; i < 70000; ++i) text += "a ";
    EXPECT_EQ(Counts(text), (WordEntries{{"a", 65535}}));
}

struct SplitCase {
    const char* name;
    // A std::string and not a character pointer, because one case has a zero byte in the middle.
    std::string text;
    bool partial;
    std::vector<std::string> words;  // in list order
};

TEST(WordList, SplitsAsTheWordRulesSay) {
    const std::string seventy(70, 'x');
    // A separator ends a word, whereas a character in neither set is skipped and its neighbours
    // join, so "wo!rd" gives "word". Of the 70 letters the first 60 stay, and the other 10 do not
    // become a second word.
    const std::vector<SplitCase> cases = {
        {"an apostrophe is dropped inside the word", "don't", false, {"dont"}},
        {"a character in neither set disappears", "wo!rd a#b", false, {"ab", "word"}},
        {"a zero byte is in neither set", std::string("ab\0cd", 5), false, {"abcd"}},
        {"separators split", "a-b+c/d:e`f\\g", false, {"a", "b", "c", "d", "e", "f", "g"}},
        {"the asterisk separates", "data*base", false, {"base", "data"}},
        {"the asterisk is kept for partial words", "data* ba*se", true, {"ba*se", "data*"}},
        {"a long word is cut, not split", seventy + " y", false, {std::string(60, 'x'), "y"}},
        {"digits and the underscore are word characters", "x_1 2024", false, {"2024", "x_1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        for (const auto& entry : Counts(c.text, c.partial)) words.push_back(entry.first);
        EXPECT_EQ(words, c.words) << c.name;
    }
}

TEST(WordList, LongWordKeepsItsFirst60LettersAndPosition) {
    std::string letters;
    // The letters run through the alphabet, so keeping the wrong 60 of them would show, which it
    // would not with 70 equal ones.
    for (int i = 0; i < 70; ++i) letters += static_cast<char>('a' + i % 26);
    EXPECT_EQ(Positions("ab " + letters), (WordEntries{{"ab", 0}, {letters.substr(0, 60), 3}}));
}

TEST(WordList, DoubleByteCharactersAreNeverSplit) {
    // ソフト (83 5C 83 74 83 67): the second byte of ソ is a backslash, a
    // separator on its own. 表示 (95 5C 8E A6) likewise.
    const std::string software = "\x83\x5C\x83\x74\x83\x67";
    const std::string display = "\x95\x5C\x8E\xA6";
    // The first word takes bytes 0 to 5 and the space byte 6, so the second starts at 7.
    EXPECT_EQ(Positions(software + " " + display), (WordEntries{{software, 0}, {display, 7}}));
    // A double-byte character followed by a real backslash still splits there.
    EXPECT_EQ(Counts(software + "\\" + display).size(), 2u);
    // A lead byte at the very end is a byte of its own.
    EXPECT_EQ(Counts("ab\x83"), (WordEntries{{"ab\x83", 1}}));
}

TEST(WordList, CapNeverCutsADoubleByteCharacter) {
    // 31 double-byte characters are 62 bytes: 30 of them fit.
    std::string kana;
    for (int i = 0; i < 31; ++i) kana += "\x83\x5C";
    EXPECT_EQ(Counts(kana), (WordEntries{{kana.substr(0, 60), 1}}));

    // 59 letters leave one byte: the character that does not fit ends what
    // the word keeps, and the letters after it are dropped too.
    const std::string letters(59, 'q');
    // The double-byte character would need bytes 60 and 61, one too many. A single z would fit
    // into the byte left over, but it would make a word that the text does not contain.
    EXPECT_EQ(Counts(letters + "\x83\x5C" + "zz"), (WordEntries{{letters, 1}}));
}

TEST(WordList, TokenFilterDecidesWhichWordsAreKept) {
    TVORKELEngineHooks hooks;
    std::vector<std::string> offered;
    // The filter runs for each occurrence in text order, before equal words are merged, so "the"
    // is offered twice. It answers through the Include reference.
    hooks.OnTextIndexTokenFilter = [&](const std::string& Table, const std::string& Field, const std::string& Word,
                                       bool& Include) {
        EXPECT_EQ(Table, "Table");
        EXPECT_EQ(Field, "Field");
        offered.push_back(Word);
        Include = Word != "the";
    };
    EXPECT_EQ(BuildWords(hooks, "the cat the hat", true, false), (WordEntries{{"cat", 1}, {"hat", 1}}));
    EXPECT_EQ(offered, (std::vector<std::string>{"the", "cat", "the", "hat"}));
}

TEST(WordList, CustomSetsReplaceTheDefaults) {
    TVORKELEngineHooks hooks;
    vorkellb::TVORKELLocaleStringList list;
    const std::string text = "a1b2;c3";
    // The separators are 1 and 2, the word characters a, b, c and the semicolon. The text
    // therefore splits into "a", "b" and ";c"; the 3 is in neither set and disappears.
    hooks.BuildWordList("T", "F", text.data(), static_cast<int32_t>(text.size()), list,
                        vorkellb::TextToCharSet("12"), vorkellb::TextToCharSet("abc;"), true, false);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], ";c");
    EXPECT_EQ(list[1], "a");
    EXPECT_EQ(list[2], "b");
}

}  // namespace
