// The engine component's literal, text and type helpers: the engine's text
// forms of values both ways with their conversion errors, SQL quoting, and
// the word splitting with its defaults, whose character-set texts keep every
// byte across the UTF-16 boundary.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/helpers/char_set_text.h"
#include "engine/dataset/helpers/string_list.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/db/values/date_time.h"
#include "tests/engine/dataset/dataset_test_support.h"

namespace dataset_test {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;

// The message of the conversion error Action raises; empty when none.
std::string ConvertMessageOf(const std::function<void()>& Action) {
    // Only the conversion error is caught. An exception of another type leaves the helper and
    // fails the test.
    try {
        Action();
    } catch (const platform::EConvertError& e) {
        return e.what();
    }
    return "";
}

// "word count" or "word offset" per entry, in the list's order.
std::vector<std::string> Entries(const platform::TStringList& List) {
    std::vector<std::string> entries;
    for (int i = 0; i < List.Count(); ++i) {
        // The object slot of an entry holds a plain number and no pointer to an object, so it is
        // cast back and must not be dereferenced.
        entries.push_back(List.Get(i) + " " +
                          std::to_string(reinterpret_cast<std::uintptr_t>(List.GetObject(i))));
    }
    return entries;
}

using EngineHelpersTest = DatasetTest;

TEST_F(EngineHelpersTest, ValuesBecomeTheEngineTextForms) {
    const platform::TDateTime day = EncodeDate(2024, 3, 5);
    struct TCase {
        platform::UnicodeString Actual;
        std::string Expected;
    };
    // A quote inside the text is doubled, and line breaks leave the quotes as #13 and #10. For
    // times the flag selects between 24-hour and AM/PM text. The part after the point is a count
    // of milliseconds and not a decimal fraction: 5 ms is written as ".5" and 120 ms as ".120".
    // Currency values come in as integers scaled by 10000, so 12345 reads 1.2345 and -20000 reads
    // -2.
    const std::vector<TCase> cases = {
        {Engine().QuotedSQLStr(u"O'Neil"), "'O''Neil'"},
        {Engine().QuotedSQLStr(u"one\r\ntwo"), "'one'+#13+#10+'two'"},
        {Engine().QuotedSQLStr(u"日記"), "'日記'"},
        {Engine().QuotedSQLStr(u""), "''"},
        {Engine().DateToAnsiStr(day), "2024-03-05"},
        {Engine().TimeToAnsiStr(EncodeTime(13, 5, 0, 0), false), "01:05 PM"},
        {Engine().TimeToAnsiStr(EncodeTime(13, 5, 7, 5), true), "13:05:07.5"},
        {Engine().TimeToAnsiStr(EncodeTime(0, 0, 0, 0), false), "12:00 AM"},
        {Engine().DateTimeToAnsiStr(day + EncodeTime(9, 30, 0, 120), true), "2024-03-05 09:30:00.120"},
        {Engine().BooleanToAnsiStr(true), "True"},
        {Engine().BooleanToAnsiStr(false), "False"},
        {Engine().FloatToAnsiStr(-1234.5L), "-1234.5"},
        {Engine().CurrToAnsiStr(12345), "1.2345"},
        {Engine().CurrToAnsiStr(-20000), "-2"},
    };
    for (const TCase& test : cases) EXPECT_EQ(U8(test.Actual), test.Expected);
}

TEST_F(EngineHelpersTest, EngineTextFormsReadBackAndBadTextsRaiseTheConversionError) {
    const platform::TDateTime day = EncodeDate(2024, 3, 5);
    EXPECT_EQ(Engine().AnsiStrToDate(u"2024-03-05"), day);
    EXPECT_DOUBLE_EQ(Engine().AnsiStrToTime(u"01:05 PM"), EncodeTime(13, 5, 0, 0));
    // The reader has to follow the same rule as the writer: ".5" means 5 milliseconds, not half a
    // second.
    EXPECT_DOUBLE_EQ(Engine().AnsiStrToTime(u"13:05:07.5"), EncodeTime(13, 5, 7, 5));
    EXPECT_DOUBLE_EQ(Engine().AnsiStrToDateTime(u"2024-03-05 13:05"), day + EncodeTime(13, 5, 0, 0));
    EXPECT_TRUE(Engine().AnsiStrToBoolean(u"true"));
    EXPECT_TRUE(Engine().AnsiStrToBoolean(u"TRUE"));
    EXPECT_FALSE(Engine().AnsiStrToBoolean(u"False"));
    EXPECT_EQ(Engine().AnsiStrToFloat(u"-1234.5"), -1234.5L);
    // Gives the scaled integer, 2.5 * 10000 = 25000.
    EXPECT_EQ(Engine().AnsiStrToCurr(u"2.5"), 25000);
    // Every writer's text reads back to the same value.
    EXPECT_EQ(Engine().AnsiStrToDateTime(Engine().DateTimeToAnsiStr(day + EncodeTime(23, 59, 59, 999), false)),
              day + EncodeTime(23, 59, 59, 999));

    struct TCase {
        std::function<void()> Read;
        std::string Message;
    };
    // The two bad dates fail for different reasons: the first has the right form but names a day
    // that does not exist, the second has the wrong order and separators.
    const std::vector<TCase> cases = {
        {[&] { Engine().AnsiStrToDate(u"2024-02-30"); }, "'2024-02-30' is not a valid date"},
        {[&] { Engine().AnsiStrToDate(u"05.03.2024"); }, "'05.03.2024' is not a valid date"},
        {[&] { Engine().AnsiStrToTime(u"25:00"); }, "'25:00' is not a valid time"},
        {[&] { Engine().AnsiStrToDateTime(u"soon"); }, "'soon' is not a valid date and time"},
        {[&] { Engine().AnsiStrToBoolean(u"yes"); }, "'yes' is not a valid boolean"},
    };
    for (const TCase& test : cases) EXPECT_EQ(ConvertMessageOf(test.Read), test.Message);
    // Only checks that the conversion error is raised, without fixing its wording: a comma is not
    // accepted as the decimal separator.
    EXPECT_NE(ConvertMessageOf([&] { Engine().AnsiStrToFloat(u"1,5"); }), "");
}

TEST_F(EngineHelpersTest, DefaultTextIndexParamsComeBackWholeThroughBuildWordList) {
    platform::TStringList stopWords;
    // Filled beforehand, so the checks below show that the call replaces the content and does not
    // append to it.
    platform::UnicodeString space = u"abc";
    platform::UnicodeString include;
    Engine().GetDefaultTextIndexParams(stopWords, space, include);
    EXPECT_EQ(stopWords.Count(), 22);
    ASSERT_FALSE(space.empty());
    EXPECT_EQ(space[0], u'\x01');
    // The texts stand for exactly the default sets, lead bytes included.
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    // Compared as sets of bytes, because the texts only carry the characters across the UTF-16
    // interface.
    EXPECT_EQ(UnicodeTextToCharSet(space), hooks.GetDefaultTextIndexSpaceChars());
    EXPECT_EQ(UnicodeTextToCharSet(include), hooks.GetDefaultTextIndexIncludeChars());
    EXPECT_TRUE(hooks.GetDefaultTextIndexIncludeChars().Contains('\x88'));

    // Japanese text: the word lists with the returned texts and with the
    // engine's own default sets agree.
    const platform::UnicodeString text = u"表示の日記、ソフト　能力 表示 diary-note ポ|ポ";
    for (bool occurrences : {true, false}) {
        TVORKELStringList viaTexts;
        // The two calls order their arguments differently: here include comes before space and the
        // fixed false before occurrences, while the hook takes both pairs the other way round.
        // Swapping them would still compile.
        Engine().BuildWordList(u"T", u"F", false, occurrences, include, space, viaTexts, text);
        vorkellb::TVORKELLocaleStringList direct;
        // The hook works on the bytes of the ANSI text with an explicit length, so the UTF-16 text
        // is converted first.
        const std::string bytes = platform::UnicodeToAnsi(text);
        hooks.BuildWordList("T", "F", bytes.data(), static_cast<int32_t>(bytes.size()), direct,
                            hooks.GetDefaultTextIndexSpaceChars(), hooks.GetDefaultTextIndexIncludeChars(),
                            occurrences, false);
        EXPECT_EQ(Entries(viaTexts), Entries(direct));
        // Two empty lists would agree as well, so a minimum number of words is required.
        EXPECT_GE(viaTexts.Count(), 4);
    }
}

TEST_F(EngineHelpersTest, BuildWordListNeverSplitsInsideACp932Character) {
    platform::TStringList stopWords;
    platform::UnicodeString space;
    platform::UnicodeString include;
    Engine().GetDefaultTextIndexParams(stopWords, space, include);
    // 表 is 95 5C and ソ is 83 5C: their trail byte is "\", a space
    // character where it stands alone.
    TVORKELStringList words;
    // Each doubled backslash is one character in the text. It has to separate words where it
    // stands alone, but not where the same byte 5C is the second half of 表 or ソ.
    Engine().BuildWordList(u"T", u"F", false, true, include, space, words, u"表示\\表 ソ\\ソ");
    std::vector<std::string> found;
    // The list holds ANSI bytes and the literals below are UTF-8, so the words are converted
    // before comparing.
    for (int i = 0; i < words.Count(); ++i) found.push_back(platform::AnsiToUtf8(words.Get(i)));
    // Sorted by bytes, so the comparison does not depend on the order the list keeps.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"ソ", "表", "表示"}));
    int index = 0;
    ASSERT_TRUE(words.Find(platform::Utf8ToAnsi("ソ"), index));
    // With occurrences requested, the number is a count: ソ stands on both sides of the second
    // backslash, which makes 2.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(words.GetObject(index)), 2u);
}

TEST_F(EngineHelpersTest, CharacterSetTextsKeepEveryByte) {
    vorkellb::TVORKELCharSet all;
    // Starts at 1, so the zero byte is left out. The counter is an int because a char could not
    // count up to 255 where it is signed.
    for (int c = 1; c <= 255; ++c) all.Include(static_cast<char>(c));
    const platform::UnicodeString text = CharSetToUnicodeText(all);
    // One UTF-16 unit per byte: lead bytes must not be joined with the byte that follows them.
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(UnicodeTextToCharSet(text), all);
    // Ordinary characters stay themselves; a two-byte character gives both bytes.
    EXPECT_EQ(CharSetToUnicodeText(vorkellb::TextToCharSet("a-\xB1")), u"-aｱ");
    // The set knows bytes and not characters, so 表 adds 0x95 and 0x5C separately.
    EXPECT_EQ(UnicodeTextToCharSet(u"表"), vorkellb::TextToCharSet("\x95\x5C"));
    EXPECT_EQ(UnicodeTextToCharSet(u""), vorkellb::TVORKELCharSet{});
}

TEST_F(EngineHelpersTest, TheStringListFindsPartialsAsTheLocaleListDoes) {
    TVORKELStringList list;
    list.Add("apple*");
    list.Add("banana");
    int index = 0;
    // The asterisk belongs to the stored entry and not to the search text: "applesauce" begins
    // with "apple" and therefore matches.
    EXPECT_TRUE(list.FindUsingPartials("applesauce", index));
    EXPECT_EQ(list.Get(index), "apple*");
    index = 0;
    // Only the first 3 characters are compared, and case does not matter: "BAN" fits "banana",
    // although the whole word would not.
    EXPECT_TRUE(list.FindPartial("BANquet", index, 3));
    EXPECT_EQ(list.Get(index), "banana");
    EXPECT_FALSE(list.FindUsingPartials("cherry", index));
}

}  // namespace
}  // namespace dataset_test
