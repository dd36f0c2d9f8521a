#include "engine/storage/support/text/collation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/storage/support/text/locale_string_list.h"
#include "platform/core/string_list.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

constexpr uint32_t kJapanese = 0x0411;
constexpr uint32_t kEnglish = 0x0409;
constexpr uint32_t kGerman = 0x0407;
constexpr uint32_t kGermanPhoneBook = 0x10407;
constexpr uint32_t kGreek = 0x0408;
constexpr uint32_t kRussian = 0x0419;

std::string Sjis(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

// A heap copy of exactly the text and its terminator, so that AddressSanitizer
// reports any read past the terminator.
struct ExactText {
    explicit ExactText(const std::string& text) : size(text.size() + 1), bytes(new char[text.size() + 1]) {
        std::memcpy(bytes.get(), text.c_str(), size);
    }
    char* get() { return bytes.get(); }
    std::string str() const { return std::string(bytes.get()); }
    std::size_t size;
    std::unique_ptr<char[]> bytes;
};

struct CompareCase {
    uint32_t locale;
    std::string s1, s2;
    bool caseInsensitive;
    uint16_t partialLength;
    int expected;
};

void ExpectCompares(const CompareCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const CompareCase& c = cases[i];
        ExactText a(c.s1), b(c.s2);
        EXPECT_EQ(CompareLocaleText(c.locale, a.get(), b.get(), c.caseInsensitive, c.partialLength), c.expected)
            << "case " << i << ": locale " << c.locale << " '" << c.s1 << "' vs '" << c.s2 << "'";
    }
}

TEST(CollationTest, LocaleZeroComparesUnsignedBytes) {
    const CompareCase cases[] = {
        {0, "abc", "abd", false, 0, -1},
        {0, "abd", "abc", false, 0, 1},
        {0, "abc", "abc", false, 0, 0},
        {0, "ab", "abc", false, 0, -1},
        {0, "abc", "ab", false, 0, 1},
        {0, "", "", false, 0, 0},
        {0, "B", "a", false, 0, -1},                // byte order, not dictionary order
        {0, Sjis("あ"), "z", false, 0, 1},          // 0x82 is above every ASCII byte
        {0, "co-op", "coop", false, 0, -1},
        {0, "abcd", "abcx", false, 3, 0},
        {0, "abc", "abc", false, 10, 0},           // equal texts end before the partial length
        {0, "ab", "abc", false, 10, -1},
        {0, "abc", "ABC", true, 0, 0},
        {0, "abc", "ABD", true, 0, -1},
        {0, "abcd", "ABCx", true, 3, 0},
        {0, "abc", "ABC", true, 10, 0},
        {0, "a[", "A{", true, 0, -1},              // only letters are folded
        // The second byte of a double-byte character is never folded: ア is
        // 83 41 and ヂ is 83 61, and they stay different.
        {0, Sjis("ア"), Sjis("ヂ"), true, 0, -1},
        {0, Sjis("表a"), Sjis("表A"), true, 0, 0},
        // Second bytes in the lead-byte range: 81 81 is one character, so
        // the "a" after it is a letter, but after 81 81 81 it is a second byte.
        {0, "\x81\x81" "a", "\x81\x81" "A", true, 0, 0},
        {0, "\x81\x81\x81" "a", "\x81\x81\x81" "A", true, 0, 1},
    };
    ExpectCompares(cases, std::size(cases));
}

TEST(CollationTest, LocaleComparesLinguisticallyWithMarksIgnoredAndCaseOnlyWhenAsked) {
    const CompareCase cases[] = {
        {kEnglish, "abc", "ABC", true, 0, 0},
        {kEnglish, "abc", "ABC", false, 0, -1},     // lower case first
        {kEnglish, "a", "B", false, 0, -1},         // dictionary order, not byte order
        {kEnglish, "abcd", "ABCx", true, 3, 0},
        {kEnglish, "abcd", "ABCx", false, 3, -1},
        {kEnglish, "abcd", "abcx", false, 0, -1},
        {kEnglish, "co-op", "coop", false, 0, -1},  // string sort: the hyphen counts as a symbol
        {kEnglish, "coop", "co-op", true, 0, 1},
        {kEnglish, "ab", "abc", false, 0, -1},
        {kJapanese, Sjis("あい"), Sjis("あう"), false, 0, -1},
        {kJapanese, Sjis("カ"), Sjis("ガ"), false, 0, 0},     // the voiced mark is a non-spacing mark
        {kJapanese, Sjis("ハ"), Sjis("パ"), false, 0, 0},
        {kJapanese, Sjis("あ"), Sjis("ア"), true, 0, -1},     // kana type still counts
        {kJapanese, Sjis("ア"), Sjis("ｱ"), true, 0, -1},      // so does the width
        {kJapanese, Sjis("ＡＢＣ"), Sjis("ａｂｃ"), true, 0, 0},
        {kJapanese, Sjis("ａｂｃ"), Sjis("ＡＢＣ"), false, 0, -1},
        {kJapanese, Sjis("日記"), Sjis("日記帳"), false, 0, -1},
        {kJapanese, Sjis("日記帳"), Sjis("日記簿"), false, 4, 0},  // first two characters only
        {kRussian, Sjis("ёлка"), Sjis("елка"), false, 0, 0},  // the diaeresis is a mark
        {kRussian, Sjis("ЁЛКА"), Sjis("ёлка"), true, 0, 0},
        {kGermanPhoneBook, "a", "b", false, 0, -1},
    };
    ExpectCompares(cases, std::size(cases));
}

TEST(CollationTest, AnIdTheLocaleTableDoesNotHoldFailsWithMinusTwo) {
    EXPECT_EQ(CompareLocaleText(0x7FFF, "a", "a", false, 0), -2);
    EXPECT_EQ(CompareLocaleText(0x50407, "a", "b", false, 0), -2);  // German with an unknown sort
    EXPECT_EQ(CompareLocaleChars(0x7FFF, 'a', 'b'), -2);
}

TEST(CollationTest, InvalidCp932IsComparedWithoutReadingPastTheText) {
    // A lead byte at the end, unassigned pairs and bytes that are no character
    // each compare as something of their own.
    const CompareCase cases[] = {
        {kJapanese, "a\x83", "a\x83", false, 0, 0},
        {kJapanese, "a\x83", "a\x84", false, 0, -1},
        {kJapanese, "\x85\x40", "\x85\x40", true, 0, 0},
        {kJapanese, "\x85\x40", "\x86\x40", false, 0, -1},
        {kJapanese, "\x80", "\xA0", false, 0, -1},
        {kJapanese, "\xFD", "\xFE", true, 0, -1},
        {kJapanese, "\x83", "", false, 0, 1},
        {kJapanese, "ab\x83", "ab\x83\x41", false, 3, 0},  // cut inside the character
        {0, "a\x83", "A\x83", true, 0, 0},
        {0, "\x83", "\x83", true, 5, 0},
    };
    ExpectCompares(cases, std::size(cases));
    for (int b = 0x80; b <= 0xFF; ++b) {
        ExactText lone(std::string(1, static_cast<char>(b)));
        ExactText other(std::string(1, static_cast<char>(b == 0xFF ? 0x80 : b + 1)));
        EXPECT_EQ(CompareLocaleText(kJapanese, lone.get(), lone.get(), true, 0), 0) << b;
        EXPECT_NE(CompareLocaleText(kJapanese, lone.get(), other.get(), false, 0), 0) << b;
    }
}

TEST(CollationTest, NullTextsCountAsEmpty) {
    EXPECT_EQ(CompareLocaleText(0, nullptr, "", false, 0), 0);
    EXPECT_EQ(CompareLocaleText(kEnglish, "a", nullptr, true, 0), 1);
    UpperCaseWithLocale(0, nullptr);
    LowerCaseWithLocale(kJapanese, nullptr);
}

TEST(CollationTest, CompareLocaleCharsKeepsCaseAndUsesByteOrderForLocaleZero) {
    EXPECT_EQ(CompareLocaleChars(0, 'a', 'B'), 1);
    EXPECT_EQ(CompareLocaleChars(0, 'B', 'a'), -1);
    EXPECT_EQ(CompareLocaleChars(0, '\x82', 'a'), 1);
    EXPECT_EQ(CompareLocaleChars(0, 'x', 'x'), 0);
    EXPECT_EQ(CompareLocaleChars(kEnglish, 'a', 'B'), -1);
    EXPECT_EQ(CompareLocaleChars(kEnglish, 'B', 'a'), 1);
    EXPECT_NE(CompareLocaleChars(kEnglish, 'a', 'A'), 0);
    EXPECT_EQ(CompareLocaleChars(kEnglish, 'q', 'q'), 0);
    EXPECT_EQ(CompareLocaleChars(kJapanese, '\x82', '\x82'), 0);
    EXPECT_NE(CompareLocaleChars(kJapanese, '\x82', '\x83'), 0);
}

TEST(CollationTest, CompareLocaleCharAtUsesTheLanguageWithItsDefaultSort) {
    // Every character pair gives the same answer with the sort id as without.
    const char* texts[] = {"a", "B", "-", "z", "\xB1", "\x83\x41", "\x83\x43"};
    for (const char* p : texts) {
        for (const char* q : texts) {
            EXPECT_EQ(CompareLocaleCharAt(kGermanPhoneBook, p, q), CompareLocaleCharAt(kGerman, p, q));
            // A sort id the table does not hold still compares by the language.
            EXPECT_EQ(CompareLocaleCharAt(0x50407, p, q), CompareLocaleCharAt(kGerman, p, q));
        }
    }
    EXPECT_EQ(CompareLocaleText(0x50407, "a", "b", false, 0), -2);  // the whole id fails here
}

TEST(CollationTest, CompareLocaleCharAtComparesSecondBytesOfDoubleByteCharacters) {
    const std::string a = Sjis("ア"), i = Sjis("イ");
    EXPECT_EQ(CompareLocaleCharAt(kJapanese, a.c_str(), a.c_str()), 0);
    EXPECT_NE(CompareLocaleCharAt(kJapanese, a.c_str(), i.c_str()), 0);
    ExactText lone("\x83"), pair("\x83\x41");
    EXPECT_EQ(CompareLocaleCharAt(kJapanese, lone.get(), lone.get()), 0);
    EXPECT_EQ(CompareLocaleCharAt(kJapanese, lone.get(), pair.get()), -1);
    EXPECT_EQ(CompareLocaleCharAt(kJapanese, pair.get(), lone.get()), 1);
    // Locale 0 compares the first bytes only.
    EXPECT_EQ(CompareLocaleCharAt(0, a.c_str(), i.c_str()), 0);
    EXPECT_EQ(CompareLocaleCharAt(0, "a", "b"), -1);
}

TEST(CollationTest, NextCharPtrStepsWholeCharactersAndNeverPassesTheTerminator) {
    ExactText text("\x83\x41x\x83");
    const char* p = text.get();
    NextCharPtr(1, p);
    EXPECT_EQ(p, text.get() + 2);
    NextCharPtr(1, p);
    EXPECT_EQ(p, text.get() + 3);
    NextCharPtr(1, p);  // a lead byte before the terminator
    EXPECT_EQ(p, text.get() + 4);
    NextCharPtr(1, p);  // on the terminator
    EXPECT_EQ(p, text.get() + 4);
    char* q = text.get();
    NextCharPtr(0, q);
    EXPECT_EQ(q, text.get() + 1);
    NextCharPtr(kJapanese, q);  // a nonzero locale id switches double-byte stepping on
    EXPECT_EQ(q, text.get() + 2);
}

struct CaseMapCase {
    uint32_t locale;
    bool upper;
    std::string text;
    std::string expected;
};

TEST(CollationTest, CaseMappingNeverTouchesTheSecondByteOfACharacter) {
    const CaseMapCase cases[] = {
        // ヂ is 83 61: its second byte is an "a" that must stay.
        {0, true, Sjis("abcヂxyz"), Sjis("ABCヂXYZ")},
        {0, false, Sjis("ABCヂXYZ"), Sjis("abcヂxyz")},
        {kJapanese, true, Sjis("abcヂxyz"), Sjis("ABCヂXYZ")},
        {kJapanese, false, Sjis("ヂABC"), Sjis("ヂabc")},
        {0, true, Sjis("表a|z"), Sjis("表A|Z")},     // 表 is 95 5C
        {0, true, Sjis("ａｂｃ"), Sjis("ａｂｃ")},   // the default mapping leaves double-byte letters
        {kJapanese, true, Sjis("ａｂｃ"), Sjis("ＡＢＣ")},
        {kJapanese, false, Sjis("ＡＢＣ日記"), Sjis("ａｂｃ日記")},
        {kGreek, true, Sjis("αβγ"), Sjis("ΑΒΓ")},
        {kGreek, false, Sjis("ΣΑΣ"), Sjis("σασ")},   // no final sigma in the code page
        {kRussian, true, Sjis("ёлка"), Sjis("ЁЛКА")},
        {kEnglish, true, Sjis("ⅰⅱ"), Sjis("ⅠⅡ")},
        {0x041F, true, "istanbul", "ISTANBUL"},         // dotted capital I is not in the code page
        {0x041F, false, "ISTANBUL", "istanbul"},
        {0x7FFF, true, "abc", "abc"},                   // an unknown locale leaves the text alone
        {0, true, "a\x83", "A\x83"},                    // a lead byte at the end
        {kJapanese, true, Sjis("ア") + "a\x83", Sjis("ア") + "A\x83"},
        {kJapanese, true, "\x85\x61" "b", "\x85\x61" "B"},  // an unassigned pair stays whole
        {0, true, "\x85\x61" "b", "\x85\x61" "B"},
        {kJapanese, true, "\x80\xA0\xFD" "a", "\x80\xA0\xFD" "A"},
    };
    for (const CaseMapCase& c : cases) {
        ExactText text(c.text);
        if (c.upper) {
            UpperCaseWithLocale(c.locale, text.get());
        } else {
            LowerCaseWithLocale(c.locale, text.get());
        }
        EXPECT_EQ(text.str(), c.expected) << "locale " << c.locale << " '" << platform::AnsiToUtf8(c.text) << "'";
        EXPECT_EQ(text.get()[text.size - 1], '\0');
    }
}

TEST(CollationTest, CaseMappingOfLongTextsKeepsTheirLength) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += Sjis("aヂＺё");
    ExactText buffer(text);
    UpperCaseWithLocale(kJapanese, buffer.get());
    std::string expected;
    for (int i = 0; i < 400; ++i) expected += Sjis("AヂＺЁ");
    EXPECT_EQ(buffer.str(), expected);
}

TEST(CollationTest, SameLocaleStringListsComparesItemsInOrderIgnoringCase) {
    platform::TStringList first, second, third;
    first.Add("a");
    first.Add("B");
    second.Add("A");
    second.Add("b");
    third.Add("b");
    third.Add("A");
    for (uint32_t locale : {0u, kEnglish, kJapanese}) {
        EXPECT_TRUE(SameLocaleStringLists(locale, &first, &second)) << locale;
        EXPECT_FALSE(SameLocaleStringLists(locale, &first, &third)) << locale;
    }
    EXPECT_TRUE(SameLocaleStringLists(0, nullptr, nullptr));
    EXPECT_FALSE(SameLocaleStringLists(0, &first, nullptr));
    EXPECT_FALSE(SameLocaleStringLists(0, nullptr, &first));
    second.Add("c");
    EXPECT_FALSE(SameLocaleStringLists(0, &first, &second));

    TVORKELLocaleStringList words;
    words.Add("B");
    words.Add("a");
    EXPECT_TRUE(SameLocaleStringLists(0, &words, &first));
}

}  // namespace
}  // namespace vorkellb
