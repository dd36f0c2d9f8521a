/*
 * Checks two text matchers against tables of cases: MatchLikePattern, which works on C strings
 * with a locale, and MatchWildcard, which takes strings and flags for mask style and case. The
 * LIKE tables run through a helper that repeats them for several locales, expecting the same
 * answer in each. Many cases concern double-byte characters, whose second byte can equal an ASCII
 * character and must not be taken for one.
 */
#include "engine/storage/support/text/like_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/core/text.h"

namespace vorkellb {
namespace {

// The double-byte cases count on Shift-JIS bytes coming out of this conversion, for example 83 7C
// for ポ.
std::string Sjis(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

// Cases that use no escape character pass 0 for it.
struct LikeCase {
    std::string value;
    std::string pattern;
    char escape;
    bool expected;
};

// Runs each case under locale 0 and under a locale, on exact-size copies so
// that a read past a terminator is caught.
void ExpectLike(const LikeCase* cases, std::size_t count, std::initializer_list<uint32_t> locales) {
    for (uint32_t locale : locales) {
        for (std::size_t i = 0; i < count; ++i) {
            const LikeCase& c = cases[i];
            // A std::string may have spare room behind its terminator where an overrun goes
            // unnoticed. A heap block of size() + 1 ends right at the terminator, so a memory
            // checker can report the first byte read beyond it.
            auto value = std::make_unique<char[]>(c.value.size() + 1);
            auto pattern = std::make_unique<char[]>(c.pattern.size() + 1);
            std::memcpy(value.get(), c.value.c_str(), c.value.size() + 1);
            std::memcpy(pattern.get(), c.pattern.c_str(), c.pattern.size() + 1);
            EXPECT_EQ(MatchLikePattern(locale, value.get(), pattern.get(), c.escape), c.expected)
                << "locale " << locale << ": '" << platform::AnsiToUtf8(c.value) << "' LIKE '"
                << platform::AnsiToUtf8(c.pattern) << "'";
        }
    }
}

TEST(LikeMatchTest, PatternsMatchAsSqlLikeUnderEveryLocale) {
    // Several cases need the matcher to go back to an earlier "%". For "aaa" against "%aa" the
    // first "aa" leaves one "a" over, so the match has to be tried again from the second
    // character. For "abcabd" against "%abd" the try at 0 fails on "c" and the one at 3 succeeds.
    // An escape makes the next pattern character literal, so "100!%" matches "100%" but not
    // "1000"; an escape with nothing behind it, as in "abc!", does not match "abc".
    const LikeCase cases[] = {
        {"abc", "a%c", 0, true},
        {"ac", "a%c", 0, true},
        {"abbbc", "a%c", 0, true},
        {"abcd", "a%c", 0, false},
        {"abc", "a%%c", 0, true},
        {"ac", "a%%c", 0, true},
        {"abcd", "a%%c", 0, false},
        {"abc", "_b%", 0, true},
        {"bc", "_b%", 0, false},
        {"abc", "___", 0, true},
        {"abc", "__", 0, false},
        {"abc", "____", 0, false},
        {"100%", "100!%", '!', true},
        {"1000", "100!%", '!', false},
        {"100", "100!%", '!', false},
        {"a_c", "a!_c", '!', true},
        {"abc", "a!_c", '!', false},
        {"a!c", "a!!c", '!', true},
        {"abc", "abc!", '!', false},
        {"", "", 0, true},
        {"a", "", 0, false},
        {"", "%", 0, true},
        {"abc", "%", 0, true},
        {"", "_", 0, false},
        {"abc", "abc", 0, true},
        {"abc", "ABC", 0, false},     // case is kept
        {"abc", "ab", 0, false},
        {"ab", "abc", 0, false},
        {"mississippi", "%iss%pi", 0, true},
        {"mississippi", "%iss%ppp", 0, false},
        {"xaxb", "%a%b", 0, true},
        {"aaa", "%aa", 0, true},
        {"abcabd", "%abd", 0, true},
        {"abab", "%ab%ab", 0, true},
        {"ba", "%a%b", 0, false},
        // A rest of the pattern made only of "%" matches what is left, also nothing.
        {"abc", "abc%%", 0, true},
        {"", "%%", 0, true},
        {"", "%%%", 0, true},
        {"abc", "abc%", 0, true},
        {"abcx", "abc%%", 0, true},
        {"ab", "abc%%", 0, false},
        {"", "%a", 0, false},
        {"", "%%a", 0, false},
        // Double-byte characters are whole characters.
        {Sjis("日記"), "__", 0, true},
        {Sjis("日記"), "_", 0, false},
        {Sjis("日記帳"), Sjis("日%"), 0, true},
        {Sjis("日記帳"), Sjis("%帳"), 0, true},
        {Sjis("日記帳"), Sjis("%記_"), 0, true},
        {Sjis("ポ"), "%|%", 0, false},      // ポ is 83 7C: its second byte is no "|"
        {Sjis("表"), "%\\", 0, false},      // 表 is 95 5C
        {Sjis("ヂ"), "%a", 0, false},       // ヂ is 83 61
        {Sjis("表\\"), "%\\", 0, true},
        {Sjis("ア"), Sjis("イ"), 0, false},
        {"a\x83", "a_", 0, true},          // a lead byte at the end is one character
        {"a\x83", "a%", 0, true},
        {"a\x83", "a\x83", 0, true},
        {"a\x83", "a\x83\x41", 0, false},
        {"a\x83\x41", "a\x83", 0, false},
    };
    // Results must not depend on the locale, so case counts even under the non-zero ones.
    ExpectLike(cases, std::size(cases), {0u, 0x0409u, 0x0411u});
}

TEST(LikeMatchTest, UnderALocaleCharactersCompareByteByByteWithCaseKept) {
    // The first and second bytes of a double-byte character are compared as
    // one-character texts of their own, so marks are not ignored here.
    const LikeCase cases[] = {
        {Sjis("ガ"), Sjis("カ"), 0, false},
        {Sjis("ガギグ"), Sjis("ガ%グ"), 0, true},
        {"abc", "ABC", 0, false},
        {"abc", "a_C", 0, false},
    };
    // ガ and カ share the lead byte 83 and differ in the second, 4B against 4A, which is enough to
    // keep them apart. 0x10407 needs more than 16 bits, so the locale must not be cut to a 16-bit
    // value on its way in.
    ExpectLike(cases, std::size(cases), {0x0411u, 0x10407u});
}

TEST(LikeMatchTest, NullTextsCountAsEmpty) {
    // Null against null is empty against empty, which matches; a null pattern is not a wildcard,
    // so it rejects "a".
    EXPECT_TRUE(MatchLikePattern(0, nullptr, nullptr, 0));
    EXPECT_TRUE(MatchLikePattern(0, nullptr, "%", 0));
    EXPECT_FALSE(MatchLikePattern(0, "a", nullptr, 0));
}

// The sqlStyle flag chooses the wildcard set: "%" and "_" when true, "*" when false. Characters of
// the other set are then literal.
struct WildcardCase {
    std::string value;
    std::string mask;
    bool sqlStyle;
    bool caseSensitive;
    char escape;
    bool expected;
};

TEST(WildcardMatchTest, NamesMatchMasks) {
    // "Customer" against "C*r" fails in SQL style because "*" has to match itself there. "_" takes
    // a whole double-byte character, so 金銭 fits 金_ but not 金__. Without case sensitivity
    // full-width letters are folded as well, which lets ＡＢＣ match ａ*.
    const WildcardCase cases[] = {
        {"Customer", "C*er", false, true, 0, true},
        {"Customer", "c*", false, false, 0, true},
        {"Customer", "c*", false, true, 0, false},
        {"Customer", "*", false, true, 0, true},
        {"", "*", false, true, 0, true},
        {"", "**", false, true, 0, true},
        {"Customer", "Customer**", false, true, 0, true},
        {"Customer", "*tom*", false, true, 0, true},
        {"Customer", "*tom", false, true, 0, false},
        {"Customer", "C_stomer", false, true, 0, false},  // "_" is literal outside SQL style
        {"C_stomer", "C_stomer", false, true, 0, true},
        {"Customer", "C_stomer", true, true, 0, true},
        {"Customer", "C%r", true, true, 0, true},
        {"Customer", "C*r", true, true, 0, false},
        {"", "%%", true, true, 0, true},
        {"", "", false, true, 0, true},
        {"a", "", false, true, 0, false},
        {"", "a", false, true, 0, false},
        {"50%", "50!%", true, true, '!', true},
        {"500", "50!%", true, true, '!', false},
        {"a*b", "a\\*b", false, true, '\\', true},
        {"axb", "a\\*b", false, true, '\\', false},
        {"KINSEN", "kin*", false, false, 0, true},
        {Sjis("金銭出納"), Sjis("金*"), false, true, 0, true},
        {Sjis("金銭"), Sjis("金_"), true, true, 0, true},
        {Sjis("金銭"), Sjis("金__"), true, true, 0, false},
        {Sjis("ポ"), "*|*", false, true, 0, false},
        {Sjis("ＡＢＣ"), Sjis("ａ*"), false, false, 0, true},
    };
    for (const WildcardCase& c : cases) {
        // The texts go back to UTF-8 for the failure message, since their raw double-byte form may
        // not be readable there.
        EXPECT_EQ(MatchWildcard(c.value, c.mask, c.sqlStyle, c.caseSensitive, c.escape), c.expected)
            << "'" << platform::AnsiToUtf8(c.value) << "' against '" << platform::AnsiToUtf8(c.mask) << "'";
    }
}

}  // namespace
}  // namespace vorkellb
