#include "platform/ui/text/number_format.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Case {
    const char16_t* Format;
    double Value;
    const char16_t* Expected;
};

TEST(FormatFloat, FormatsAsThePlatformDoes) {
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFloat(c.Format, c.Value), UnicodeString(c.Expected))
            << Utf16ToUtf8(c.Format) << " " << c.Value;
    }
}

}  // namespace
}  // namespace platform
