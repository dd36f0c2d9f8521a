/*
 * Runs FormatFloat over a table of format strings, values and expected texts, then over formats
 * that alternate while the separators change. The results depend on the process-wide format
 * settings: the expected texts assume a comma between thousands and a point before decimals. The
 * second test replaces those settings and puts the saved copy back, so tests that run after it see
 * the usual ones.
 */
#include "platform/ui/text/number_format.h"

#include <gtest/gtest.h>

#include "platform/core/format_settings.h"

namespace platform {
namespace {

struct Case {
    const char16_t* Format;
    double Value;
    const char16_t* Expected;
};

TEST(FormatFloat, FormatsAsThePlatformDoes) {
    // Halves round away from zero, so 999.5 gives 1,000 and -1234567.5 gives -1,234,568. A value
    // that rounds to zero loses its sign and follows the rules for zero: -0.2 under "#,###" is
    // empty. The double written as 1.005 lies just below it, so it rounds to 1.00 and the optional
    // last digit drops. An empty negative section falls back to the first section with a minus
    // sign.
    const Case cases[] = {
        {u"#,###", 1234567, u"1,234,567"},
        {u"#,###", 0, u""},
        {u"#,###", -1500, u"-1,500"},
        {u"#,###", 999.5, u"1,000"},
        {u"#,###", 12.4, u"12"},
        {u"#,###", -0.2, u""},
        {u"#,##0", 0, u"0"},
        {u"0.00", 3.14159, u"3.14"},
        {u"#.##", 2.5, u"2.5"},
        {u"#,##0.00;(#,##0.00)", -1234.5, u"(1,234.50)"},
        {u"#,###;-#,###;ゼロ", 0, u"ゼロ"},
        {u"\"¥\"#,###", 5000, u"¥5,000"},
        {u"#,### 円", 1200, u"1,200 円"},
        {u"#,###", -1234567.5, u"-1,234,568"},
        {u"#,###", 100, u"100"},
        {u"#,###", 1000, u"1,000"},
        {u"#,###", 0.5, u"1"},
        {u"#,###", 1e15, u"1,000,000,000,000,000"},
        {u"000", 7, u"007"},
        {u"#,##0000", 12, u"0,012"},
        {u"0.0#", 1.005, u"1.0"},
        {u"0.0#", -1.25, u"-1.25"},
        {u"#,##0.00", 0.004, u"0.00"},
        {u"", 1.5, u"1.5"},
        {u"", -0.125, u"-0.125"},
        {u"", 0, u"0"},
        {u"0;-0;", 0, u"0"},
        {u"0;;ゼロ", -3, u"-3"},
        {u"0;'neg'0", -3, u"neg3"},
        {u"合計 #,### 円", -2500, u"-合計 2,500 円"},
        {u"'#'0", 5, u"#5"},
        {u"没有", 5, u"没有"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFloat(c.Format, c.Value), UnicodeString(c.Expected))
            << Utf16ToUtf8(c.Format) << " " << c.Value;
    }
}

// A format is parsed once and kept: values formatted with formats taken in
// turn, and after the separators change, still give the texts each format
// gives on its own.
TEST(FormatFloat, FormatsTakenInTurnAndNewSeparatorsGiveTheSameTexts) {
    const Case cases[] = {
        {u"#,###", 1234.4, u"1,234"},       {u"0.00", 1234.4, u"1234.40"}, {u"#,###", 0, u""},
        {u"#,##0.00;(#,##0.00)", -5, u"(5.00)"}, {u"#,###", -98765, u"-98,765"}, {u"#,###", 98765, u"98,765"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(FormatFloat(c.Format, c.Value), UnicodeString(c.Expected)) << Utf16ToUtf8(c.Format);
        }
    }
    // EXPECT_EQ carries on after a failure, so the copy taken here is put back even when a check
    // under the other separators fails.
    const TFormatSettings saved = GetFormatSettings();
    TFormatSettings german = saved;
    german.ThousandSeparator = u'.';
    german.DecimalSeparator = u',';
    SetFormatSettings(german);
    // Inside the format the comma and point keep their meaning as grouping and decimal marks, and
    // just the printed characters follow the settings.
    EXPECT_EQ(FormatFloat(u"#,##0.00", 1234567.891), u"1.234.567,89");
    EXPECT_EQ(FormatFloat(u"#,##0.00", -0.5), u"-0,50");
    SetFormatSettings(saved);
    EXPECT_EQ(FormatFloat(u"#,##0.00", 1234567.891), u"1,234,567.89");
}

}  // namespace
}  // namespace platform
