/*
 * Checks the text helpers against fixed inputs and expected outputs; the searches count positions
 * from 1 and return 0 for not found. Japanese literals mostly pass through Sjis first, because the
 * helpers work on double-byte text whose second byte can equal an ASCII character such as a
 * backslash, and many cases check that such a byte is not matched, split or trimmed. Two name
 * tests instead take their expected answers from the ICU collation, run over all pairs of a list.
 * The last three tests cover helpers for zero-terminated text, which change a buffer in place or
 * write to one the caller supplies.
 */
#include "engine/storage/support/text/text_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/os/locale_table.h"
#include "engine/storage/support/text/icu_collation.h"
#include "platform/core/string_list.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

// Turns a UTF-8 literal into ANSI code page bytes. The byte values quoted below, such as 95 5C for
// 表, hold only when that code page is Shift-JIS.
std::string Sjis(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

std::vector<std::string> Items(const platform::TStringList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    return items;
}

TEST(TextUtilsTest, FreeingClearsTheVariableAndToleratesNull) {
    struct Counted {
        explicit Counted(int& d) : deleted(d) {}
        ~Counted() { ++deleted; }
        int& deleted;
    };
    int deleted = 0;
    Counted* object = new Counted(deleted);
    FreeObjectAndNil(object);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(deleted, 1);
    FreeObjectAndNil(object);
    EXPECT_EQ(deleted, 1);

    char* block = static_cast<char*>(std::malloc(16));
    FreeMemBlockAndNil(block);
    EXPECT_EQ(block, nullptr);
    void* memory = std::malloc(8);
    FreeMemAndNil(memory);
    EXPECT_EQ(memory, nullptr);
    FreeMemAndNil(memory);
}

TEST(TextUtilsTest, CopyingHelpersClampToTheText) {
    EXPECT_EQ(PadTextLeft("7", 3, '0'), "007");
    EXPECT_EQ(PadTextLeft("1234", 3, '0'), "1234");
    EXPECT_EQ(PadTextRight("ab", 4, '.'), "ab..");
    EXPECT_EQ(PadTextRight("ab", -1, '.'), "ab");
    EXPECT_EQ(RepeatText("ab", 3), "ababab");
    EXPECT_EQ(RepeatText("ab", 0), "");
    EXPECT_EQ(RepeatText("ab", -2), "");
    EXPECT_EQ(LeftOfText("abcdef", 2), "ab");
    EXPECT_EQ(LeftOfText("abc", 10), "abc");
    EXPECT_EQ(LeftOfText("abc", -1), "");
    EXPECT_EQ(RightOfText("abcdef", 2), "ef");
    EXPECT_EQ(RightOfText("abc", 10), "abc");
    EXPECT_EQ(MidOfText("abcdef", 2, 3), "bcd");
    EXPECT_EQ(MidOfText("abcdef", 5, 10), "ef");
    EXPECT_EQ(MidOfText("abcdef", 7, 1), "");
    // Position 0 counts as 1 and the length stays 2, so the result is "ab" and not "a".
    EXPECT_EQ(MidOfText("abcdef", 0, 2), "ab");
    EXPECT_EQ(MidOfText("abcdef", 3, 0), "");
}

TEST(TextUtilsTest, CutAtCharacterNeverSplitsADoubleByteCharacter) {
    // "a" then 表 (95 5C) then "b": a cut inside 表 drops the whole character.
    const std::string text = "a\x95\x5C" "b";
    // Lengths are in bytes: the text has 4, so 2 ends between the halves of 表 and 3 ends just
    // after it.
    EXPECT_EQ(CutTextAtChar(text, 0), "");
    EXPECT_EQ(CutTextAtChar(text, 1), "a");
    EXPECT_EQ(CutTextAtChar(text, 2), "a");
    EXPECT_EQ(CutTextAtChar(text, 3), "a\x95\x5C");
    EXPECT_EQ(CutTextAtChar(text, 60), text);
}

TEST(TextUtilsTest, SearchesFindWholeCharactersOnly) {
    EXPECT_EQ(PosOfText("cd", "abcdcd"), 3);
    EXPECT_EQ(LastPosOfText("cd", "abcdcd"), 5);
    EXPECT_EQ(PosOfText("x", "abc"), 0);
    EXPECT_EQ(LastPosOfText("x", "abc"), 0);
    EXPECT_EQ(PosOfText("", "abc"), 0);
    // Matches may overlap here: in "aaaa" the last "aa" starts at 3.
    EXPECT_EQ(LastPosOfText("aa", "aaaa"), 3);
    // 表 is 95 5C and ポ is 83 7C: their second bytes are no "\" and no "|".
    const std::string text = Sjis("表ポ\\|");
    // The bytes are 95 5C 83 7C 5C 7C, so a plain byte search would find the backslash at 2 and
    // the bar at 4.
    EXPECT_EQ(PosOfText("\\", text), 5);
    EXPECT_EQ(PosOfText("|", text), 6);
    EXPECT_EQ(LastPosOfText("\\", Sjis("a\\表")), 2);
    EXPECT_EQ(PosOfText(Sjis("ポ"), text), 3);
}

TEST(TextUtilsTest, CutAndSplitAtDelimiters) {
    std::string text = "a;b;c", piece;
    CutFirstPiece(text, ";", piece);
    EXPECT_EQ(piece, "a");
    EXPECT_EQ(text, "b;c");
    // Without a delimiter the whole text becomes the piece and nothing remains, so a caller can go
    // on cutting until the text is empty.
    text = "abc";
    CutFirstPiece(text, ";", piece);
    EXPECT_EQ(piece, "abc");
    EXPECT_EQ(text, "");
    text = "a::b";
    CutFirstPiece(text, "::", piece);
    EXPECT_EQ(piece, "a");
    EXPECT_EQ(text, "b");

    platform::TStringList list;
    list.Add("old");
    // The old item must go. A delimiter at the end adds no empty item, while one at the start or
    // two in a row do.
    SplitTextToStrings("a;b;", ";", list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b"}));
    SplitTextToStrings(";a", ";", list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"", "a"}));
    SplitTextToStrings("a;;b", ";", list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "", "b"}));
    SplitTextToStrings("", ";", list);
    EXPECT_EQ(list.Count(), 0);
    // A delimiter that is the second byte of a character does not split.
    SplitTextToStrings(Sjis("表|ポ|x"), "|", list);
    // The text is 95 5C 7C 83 7C 7C 78. Only the bytes at 3 and 6 split it, the 7C at 5 being half
    // of ポ.
    EXPECT_EQ(Items(list), (std::vector<std::string>{Sjis("表"), Sjis("ポ"), "x"}));
    SplitTextToStrings(Sjis("表\\ソ"), "\\", list);  // ソ is 83 5C
    EXPECT_EQ(Items(list), (std::vector<std::string>{Sjis("表"), Sjis("ソ")}));
}

TEST(TextUtilsTest, LineBreaksAndQuotes) {
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\rd"), "abcd");
    // Quotes are taken in pairs from the left: four give two, and the three further down give one
    // for the pair plus the odd one, again two.
    EXPECT_EQ(CollapseDoubledQuotes('\'', "''''"), "''");
    EXPECT_EQ(CollapseDoubledQuotes('\'', "It''s"), "It's");
    EXPECT_EQ(CollapseDoubledQuotes('\'', "say \"\"hi\"\""), "say \"\"hi\"\"");
    EXPECT_EQ(CollapseDoubledQuotes('"', "say \"\"hi\"\" it''s"), "say \"hi\" it''s");
    // An argument that is neither quote character collapses both kinds.
    EXPECT_EQ(CollapseDoubledQuotes('x', "a''b\"\"c"), "a'b\"c");
    EXPECT_EQ(CollapseDoubledQuotes('\'', "'''"), "''");
    EXPECT_EQ(CollapseDoubledQuotes('\'', ""), "");

    EXPECT_EQ(QuoteSQLStringLiteral("It's"), "'It''s'");
    EXPECT_EQ(QuoteSQLStringLiteral(""), "''");
    // A control character closes the literal and is joined on as # and its decimal code. When the
    // text ends with such characters, no empty '' follows.
    EXPECT_EQ(QuoteSQLStringLiteral("a\tb"), "'a'+#9+'b'");
    EXPECT_EQ(QuoteSQLStringLiteral("a\r\n"), "'a'+#13+#10");
    EXPECT_EQ(QuoteSQLStringLiteral("a\r\nb"), "'a'+#13+#10+'b'");
    EXPECT_EQ(QuoteSQLStringLiteral(Sjis("日記")), "'" + Sjis("日記") + "'");
}

TEST(TextUtilsTest, CharacterSetsAsText) {
    TVORKELCharSet set = TextToCharSet("cab\x01\xFF" "a");
    EXPECT_TRUE(set.Contains('a'));
    EXPECT_FALSE(set.Contains('d'));
    // Bytes come out once each in ascending order, so "cab" becomes "abc" and the repeated a
    // vanishes. The literal is split because \x would take the following letters as hex digits.
    EXPECT_EQ(CharSetToText(set), "\x01" "abc\xFF");
    // 'a' is 97, so all three letters fall in byte 12 at bits 1, 2 and 3, which makes 2 + 4 + 8 =
    // 14.
    EXPECT_EQ(set.Bytes['a' / 8], (1 << ('a' % 8)) | (1 << ('b' % 8)) | (1 << ('c' % 8)));
    TVORKELCharSet withZero;
    withZero.Include('\0');
    withZero.Include('z');
    EXPECT_EQ(CharSetToText(withZero), "z");  // character 0 is never written
    EXPECT_EQ(TextToCharSet(""), TVORKELCharSet{});
}

TEST(TextUtilsTest, PlanTextsAndSqlTypeNames) {
    EXPECT_EQ(OptimizeLevelToText(0), "UN-OPTIMIZED");
    EXPECT_EQ(OptimizeLevelToText(1), "PARTIALLY-OPTIMIZED");
    EXPECT_EQ(OptimizeLevelToText(2), "OPTIMIZED");
    EXPECT_EQ(OptimizeLevelToText(3), "");
    EXPECT_EQ(JoinTypeToText(0), "CARTESIAN JOIN");
    EXPECT_EQ(JoinTypeToText(1), "INNER JOIN");
    EXPECT_EQ(JoinTypeToText(2), "LEFT OUTER JOIN");
    EXPECT_EQ(JoinTypeToText(9), "");
    const char* merges[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL", ""};
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(MergeTypeToText(i), merges[i]);

    struct Case {
        uint16_t type, subType;
        int32_t size, decimals;
        const char* text;
    };
    // For CHAR, WIDECHAR and VARCHAR the size is one more than the length shown, as 21 gives
    // VARCHAR(20), while BYTES and VARBYTES show it unchanged. A subtype can pick a special name,
    // such as 22 for MEMO where 0 gives BLOB. DECIMAL does not show its size of 34.
    const Case cases[] = {
        {1, 31, 5, 0, "CHAR(4)"},        {1, 32, 11, 0, "WIDECHAR(10)"}, {1, 50, 39, 0, "GUID"},
        {1, 0, 21, 0, "VARCHAR(20)"},    {2, 0, 4, 0, "DATE"},           {3, 22, 0, 0, "MEMO"},
        {3, 26, 0, 0, "GRAPHIC"},        {3, 0, 0, 0, "BLOB"},           {4, 0, 2, 0, "BOOLEAN"},
        {5, 0, 2, 0, "SMALLINT"},        {6, 29, 4, 0, "AUTOINC"},       {6, 0, 4, 0, "INTEGER"},
        {7, 21, 8, 0, "MONEY"},          {7, 0, 8, 0, "FLOAT"},          {8, 0, 34, 2, "DECIMAL(0,2)"},
        {9, 0, 16, 0, "BYTES(16)"},      {10, 0, 4, 0, "TIME"},          {11, 0, 8, 0, "TIMESTAMP"},
        {12, 0, 2, 0, "WORD"},           {15, 0, 100, 0, "VARBYTES(100)"}, {18, 0, 8, 0, "LARGEINT"},
        {13, 0, 0, 0, ""},               {0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetSQLDataTypeName(c.type, c.subType, c.size, c.decimals), c.text);
}

TEST(TextUtilsTest, FlagsSignsAndWrappingIncrement) {
    uint32_t flags = 0;
    ChangeFlagBit(flags, 3, true);
    EXPECT_EQ(flags, 8u);
    EXPECT_TRUE(IsFlagBitSet(flags, 3));
    EXPECT_TRUE(IsFlagBitSet(flags, 35));  // taken mod 32
    ChangeFlagBit(flags, 31 + 32, true);
    EXPECT_EQ(flags, 0x80000008u);
    ChangeFlagBit(flags, 3, false);
    EXPECT_EQ(flags, 0x80000000u);
    EXPECT_FALSE(IsFlagBitSet(flags, 3));

    EXPECT_EQ(SignOfInteger(-7), -1);
    EXPECT_EQ(SignOfInteger(0), 0);
    EXPECT_EQ(SignOfInteger(INT32_MAX), 1);
    // The largest int goes to 1, not to 0 or a negative number.
    EXPECT_EQ(IncrementWithWrap(2147483647), 1);
    EXPECT_EQ(IncrementWithWrap(0), 1);
    EXPECT_EQ(IncrementWithWrap(41), 42);
}

TEST(TextUtilsTest, UserLocaleComparisonOfNames) {
    EXPECT_EQ(CompareAnsiTextNoCase("table", "TABLE"), 0);
    EXPECT_EQ(CompareAnsiTextNoCase("JPDiary", "jpdiary"), 0);
    EXPECT_EQ(CompareAnsiTextNoCase("a", "B"), -1);
    EXPECT_EQ(CompareAnsiTextNoCase("b", "A"), 1);
    EXPECT_EQ(CompareAnsiTextNoCase(Sjis("金銭"), Sjis("金銭")), 0);
    EXPECT_NE(CompareAnsiTextNoCase(Sjis("カ"), Sjis("ガ")), 0);  // marks count in names
    EXPECT_EQ(CompareAnsiTextNoCase(Sjis("ＫＩＮ"), Sjis("ｋｉｎ")), 0);
    // The word sort gives the hyphen little weight but does not drop it, so these names must still
    // differ.
    EXPECT_NE(CompareAnsiTextNoCase("table1", "table-1"), 0);
    EXPECT_EQ(CompareAnsiText("abc", "abc"), 0);
    EXPECT_NE(CompareAnsiText("abc", "ABC"), 0);
    EXPECT_EQ(CompareAnsiText("", ""), 0);
    EXPECT_EQ(CompareAnsiText("", "a"), -1);
}

// Names of letters and digits are compared without the collation: every
// answer must still be the collation's, for names that differ in case, in
// length, in one character, or only in punctuation the word sort passes over.
TEST(TextUtilsTest, NameComparisonGivesTheCollationsAnswer) {
    std::vector<std::string> names = {"", "a", "A", "b", "z", "Z", "0", "9", "a0", "A0", "a9", "aa", "aA", "ab",
                                      "aB", "ba", "T", "t", "U", "Sys", "SYS", "sys1", "Sys10", "sys2", "K", "k",
                                      "ID", "id", "Id", "Name", "name", "names", "a_b", "ab_", "_ab", "a_c", "a-b",
                                      "a b", "a.b", "a_0", "a'b", "abc", "ABC", "ab1", "ab9", "abz", "zz", "z0"};
    // Every name of one or two characters over a small alphabet.
    const std::string alphabet = "09AZaz_-";
    for (char c : alphabet) {
        names.push_back(std::string(1, c));
        for (char d : alphabet) names.push_back(std::string{c, d});
    }
    const icu_collation::CompareOptions options{.IgnoreNonSpace = false, .IgnoreCase = true, .WordSort = true};
    for (const std::string& a : names) {
        // Each pair is compared in both orders and each name with itself, so a wrong sign shows as
        // well as a wrong equality.
        for (const std::string& b : names) {
            const int collated = icu_collation::CompareText(UserDefaultLocaleID, options, a.data(), a.size(),
                                                            b.data(), b.size());
            ASSERT_NE(collated, -2);
            ASSERT_EQ(CompareAnsiTextNoCase(a, b), collated) << "\"" << a << "\" against \"" << b << "\"";
        }
    }
}

// The equality test of names answers as the collation does: texts of ASCII
// bytes are decided without it, whatever punctuation, spaces or control bytes
// they hold, and any other text is left to it.
TEST(TextUtilsTest, NameEqualityGivesTheCollationsAnswer) {
    // Pairs such as a~b and a^b, or a@b and a`b, differ only in bit 0x20, as the two cases of a
    // letter do, yet they are different names. Folding case by that bit alone would fail here.
    std::vector<std::string> names = {"", "Name", "NAME", "name", "Name_1", "NAME_1", "Name_2", "Name1", "Name 1",
                                      "Name-1", "RecordID", "RECORDID", "Record_ID", "Record ID", "RecordID ",
                                      "_RecordID", "RecordHash", "Memory", "MEMORY", "\\Memory", "/tmp/x/",
                                      "/TMP/X/", "/tmp/x", "a\tb", "a\x01b", "ab", "a~b", "A~B", "a^b", "A^B",
                                      "a`b", "A`B", "a@b", "A@B", "a[b", "A{B", "a\\b", "a|b", "a\x7F",
                                      Sjis("ＭＥＭＯＲＹ"), Sjis("ｍｅｍｏｒｙ"), "A", Sjis("カ"), Sjis("ガ"),
                                      Sjis("金銭_1"), Sjis("金銭_1"), Sjis("ｶ"), Sjis("ｱ_1")};
    // Every ASCII byte alone and beside a letter of either case.
    for (int c = 1; c < 0x80; ++c) {
        // The forms with x and X check that the letter still folds whatever byte stands beside it.
        names.push_back(std::string(1, static_cast<char>(c)));
        names.push_back(std::string{'x', static_cast<char>(c)});
        names.push_back(std::string{'X', static_cast<char>(c)});
    }
    const icu_collation::CompareOptions options{.IgnoreNonSpace = false, .IgnoreCase = true, .WordSort = true};
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            const int collated = icu_collation::CompareText(UserDefaultLocaleID, options, a.data(), a.size(),
                                                            b.data(), b.size());
            // Without this check a -2 would count as "not equal" and set a false expectation.
            ASSERT_NE(collated, -2);
            ASSERT_EQ(SameAnsiTextNoCase(a, b), collated == 0) << "\"" << a << "\" against \"" << b << "\"";
        }
    }
}

TEST(TextUtilsTest, ZeroTerminatedTrimmingKeepsSecondBytes) {
    char text[32];
    std::strcpy(text, "xxabcxx");
    TrimZStringLeft(text, 'x');
    EXPECT_STREQ(text, "abcxx");
    TrimZStringRight(text, 'x');
    EXPECT_STREQ(text, "abc");
    std::strcpy(text, "  a b  ");
    TrimZStringBothEnds(text, ' ');
    EXPECT_STREQ(text, "a b");
    std::strcpy(text, "xxxx");
    TrimZStringBothEnds(text, 'x');
    EXPECT_STREQ(text, "");
    // 表 is 95 5C: trimming "\" must not cut its second byte.
    std::strcpy(text, Sjis("a表\\\\").c_str());
    // The bytes are 61 95 5C 5C 5C. The last two go, but the 5C before them belongs to the lead
    // byte 95, which a scan from the right cannot tell from the 5C alone.
    TrimZStringRight(text, '\\');
    EXPECT_EQ(std::string(text), Sjis("a表"));
    std::strcpy(text, Sjis("表").c_str());
    TrimZStringRight(text, '\\');
    EXPECT_EQ(std::string(text), Sjis("表"));
}

TEST(TextUtilsTest, ZeroTerminatedCopies) {
    char out[64];
    LeftOfZString("abc", 5, out);
    EXPECT_STREQ(out, "abc");
    LeftOfZString("abcdef", 2, out);
    EXPECT_STREQ(out, "ab");
    LeftOfZString("abc", 0, out);
    EXPECT_STREQ(out, "");
    // Unlike RightOfText, a count above the length gives an empty text here, while LeftOfZString
    // gives the whole. A count equal to the length is still accepted.
    RightOfZString("abc", 5, out);
    EXPECT_STREQ(out, "");
    RightOfZString("abcdef", 2, out);
    EXPECT_STREQ(out, "ef");
    RightOfZString("abc", 3, out);
    EXPECT_STREQ(out, "abc");
    RepeatZString("ab", 3, out);
    EXPECT_STREQ(out, "ababab");
    RepeatZString("ab", 1, out);
    EXPECT_STREQ(out, "ab");
}

TEST(TextUtilsTest, ZeroTerminatedSearchAndReplace) {
    EXPECT_EQ(PosInZString("cd", "abcd"), 3);
    EXPECT_EQ(PosInZString("x", "abcd"), 0);
    EXPECT_EQ(PosInZString("", "abcd"), 0);
    EXPECT_EQ(PosInZString("a", ""), 0);
    EXPECT_EQ(PosInZString("|", Sjis("ポ|").c_str()), 3);
    // Matches do not overlap: counting goes on behind each match, so "aaa" holds one "aa".
    EXPECT_EQ(CountInZString("aa", "aaaa"), 2);
    EXPECT_EQ(CountInZString("aa", "aaa"), 1);
    EXPECT_EQ(CountInZString("", "aaa"), 0);
    // Four of the six bytes 95 5C 5C 83 5C 5C are 5C, but two of them are halves of characters.
    EXPECT_EQ(CountInZString("\\", Sjis("表\\ソ\\").c_str()), 2);

    struct Case {
        const char* find;
        const char* replace;
        std::string source;
        std::string expected;
    };
    // The text put in is not searched again, so replacing "an" by "an" ends. With "xyz" for each
    // a, "banana" grows from 6 to 12 bytes. An empty search text copies the source unchanged.
    const Case cases[] = {
        {"aa", "b", "aaaa", "bb"},
        {"a", "xyz", "banana", "bxyznxyznxyz"},
        {"na", "", "banana", "ba"},
        {"q", "z", "banana", "banana"},
        {"an", "an", "banana", "banana"},
        {"", "z", "abc", "abc"},
        {"\\", "/", Sjis("表\\ソ\\"), Sjis("表/ソ/")},
        {"abc", "x", "", ""},
    };
    for (const Case& c : cases) {
        char out[128];
        // The length leaves out the terminating zero, so a buffer for the result needs one byte
        // more.
        EXPECT_EQ(ReplacedZStringLength(c.find, c.replace, c.source.c_str()), static_cast<int>(c.expected.size()))
            << c.source;
        ReplaceInZString(c.find, c.replace, c.source.c_str(), out);
        EXPECT_EQ(std::string(out), c.expected);
    }
}

}  // namespace
}  // namespace vorkellb
