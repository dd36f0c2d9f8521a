// Native value forms: day numbers, times and timestamps, the numeric helpers,
// integer text, and the import and export text of user formats.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "engine/storage/values/text/user_format_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "platform/core/format_settings.h"

namespace {

using namespace vorkellb;
using vorkelcn::dtBcd;
using vorkelcn::dtDate;
using vorkelcn::dtFloat;
using vorkelcn::dtInteger;
using vorkelcn::dtTime;
using vorkelcn::dtTimestamp;

// Sets the platform's format settings for one test and restores them after.
class FormatSettingsGuard {
public:
    // The settings are copied by value when the guard is built, and the destructor writes that
    // copy back. A fatal assertion leaves the test body early but still runs the destructor, so
    // changed separators do not leak into later tests.
    FormatSettingsGuard() : saved_(platform::GetFormatSettings()) {}
    ~FormatSettingsGuard() { platform::SetFormatSettings(saved_); }
    // Edits a copy and then installs it whole. The parameter is a plain function pointer, so a
    // lambda passed here must not capture. Repeated calls build on each other, while saved_ keeps
    // the settings from construction.
    void Change(void (*edit)(platform::TFormatSettings&)) {
        platform::TFormatSettings s = platform::GetFormatSettings();
        edit(s);
        platform::SetFormatSettings(s);
    }

private:
    platform::TFormatSettings saved_;
};

// Builds expected values from calendar dates. The failed expectation is not fatal, so a refused
// date is reported and the caller goes on with whatever day holds. It relies on the encoder, which
// is checked separately against literal numbers.
int32_t Day(int32_t y, int32_t m, int32_t d) {
    int32_t day = 0;
    EXPECT_TRUE(TryEncodeDayNumber(y, m, d, day)) << y << "-" << m << "-" << d;
    return day;
}

// Does no range check. For 13:05:07.025 the steps are 13 * 60 + 5 = 785 minutes, 785 * 60 + 7 =
// 47107 seconds, then 47107025 milliseconds. A whole day of 86400000 still fits in 32 bits.
constexpr int32_t MSecs(int32_t h, int32_t n, int32_t s, int32_t z) { return ((h * 60 + n) * 60 + s) * 1000 + z; }

// Turns a conversion error into its message so that tests can compare exact text. An action that
// does not throw gives "(no error)", which then shows up as a mismatch. Exceptions of other types
// pass through and fail the test.
std::string ConvertMessage(auto&& action) {
    try {
        action();
    } catch (const platform::EConvertError& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- day numbers and times -----------------------------------------------

TEST(DayNumberTest, CalendarDatesHaveTheirDayNumbers) {
    struct Case {
        int32_t year, month, day, dayNumber;
    };
    // Day 1 is 1 January of year 1. The rows sit around leap-year rules: 1 March 1900 is 693596 +
    // 31 + 28 = 693655, so 1900 has no 29 February, whereas 1600 and 2000 do.
    const Case cases[] = {
        {1, 1, 1, 1},           {1899, 12, 30, 693594}, {1900, 1, 1, 693596},     {1900, 3, 1, 693655},
        {1600, 2, 29, 584082},  {2000, 2, 29, 730179},  {1970, 1, 1, 719163},     {2024, 3, 1, 738946},
        {9999, 12, 31, 3652059},
    };
    for (const Case& c : cases) {
        int32_t dayNumber = 0;
        ASSERT_TRUE(TryEncodeDayNumber(c.year, c.month, c.day, dayNumber));
        EXPECT_EQ(dayNumber, c.dayNumber) << c.year << "-" << c.month << "-" << c.day;
        int32_t y, m, d;
        // Decodes the literal from the table rather than the number just encoded, so that matching
        // errors in the two directions cannot cancel out.
        DecodeDayNumber(c.dayNumber, y, m, d);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
    }
    EXPECT_EQ(DateDelta, 693594);
}

TEST(DayNumberTest, EveryDayDecodesToTheDateThatEncodesIt) {
    // Samples one day in thirteen to keep the loop short. No month length is a multiple of 13, so
    // the samples drift through the days of the month. The assertions inside are fatal, which
    // stops a systematic error from printing thousands of failures.
    for (int32_t dayNumber = 1; dayNumber <= MaxDayNumber; dayNumber += 13) {
        int32_t y, m, d, back = 0;
        DecodeDayNumber(dayNumber, y, m, d);
        ASSERT_TRUE(TryEncodeDayNumber(y, m, d, back)) << dayNumber;
        ASSERT_EQ(back, dayNumber);
    }
}

TEST(DayNumberTest, DatesThatDoNotExistAreRefused) {
    struct Case {
        int32_t year, month, day;
    };
    // Covers the edges of each part: years 0 and 10000 lie just outside the range, months 0 and 13
    // and day 0 do not exist, and 1900 is no leap year because it divides by 100 but not by 400.
    const Case cases[] = {{2024, 2, 30}, {2023, 2, 29}, {1900, 2, 29}, {0, 1, 1},  {10000, 1, 1},
                          {2024, 13, 1}, {2024, 0, 1},  {2024, 4, 31}, {2024, 1, 0}, {-5, 1, 1}};
    for (const Case& c : cases) {
        int32_t dayNumber = 0;
        EXPECT_FALSE(TryEncodeDayNumber(c.year, c.month, c.day, dayNumber)) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(DayNumberTest, DayOfWeekCountsFromSunday) {
    // The three results agree with the day number modulo 7, plus one: 693594 leaves 6 and gives 7,
    // 738948 leaves 0 and gives 1, and day 1 gives 2.
    EXPECT_EQ(DayOfWeekOfDayNumber(DateDelta), 7);         // 30 December 1899 was a Saturday
    EXPECT_EQ(DayOfWeekOfDayNumber(Day(2024, 3, 3)), 1);   // a Sunday
    EXPECT_EQ(DayOfWeekOfDayNumber(1), 2);                 // 1 January of year 1 was a Monday
}

TEST(TimeOfDayTest, PartsFormAValidTimeOnlyWithinTheDay) {
    int32_t msecs = 0;
    EXPECT_TRUE(TryEncodeTimeOfDay(23, 59, 59, 999, msecs));
    EXPECT_EQ(msecs, MSecsPerDay - 1);
    // From here each part in turn goes one past its limit while the others stay at zero, so a
    // refusal can come only from that part. The hour 24 is refused even as exact midnight.
    EXPECT_FALSE(TryEncodeTimeOfDay(24, 0, 0, 0, msecs));
    EXPECT_FALSE(TryEncodeTimeOfDay(0, 60, 0, 0, msecs));
    EXPECT_FALSE(TryEncodeTimeOfDay(0, 0, 60, 0, msecs));
    EXPECT_FALSE(TryEncodeTimeOfDay(0, 0, 0, 1000, msecs));
    EXPECT_FALSE(TryEncodeTimeOfDay(-1, 0, 0, 0, msecs));
    int32_t h, n, s, z;
    DecodeTimeOfDay(MSecs(13, 5, 7, 25), h, n, s, z);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(z, 25);
}

TEST(TimestampTest, TimestampIsDayNumberTimesMillisecondsPerDayPlusTime) {
    // The factor 693594.0 makes the product a double; as 32-bit integers it would overflow. Whole
    // milliseconds of this size are held exactly by a double, so an exact comparison is sound.
    EXPECT_EQ(DayTimeToTimestamp(DateDelta, MSecs(10, 0, 0, 0)), 693594.0 * 86400000 + 36000000);
    EXPECT_EQ(DayTimeToTimestamp(1, 0), 86400000.0);
    EXPECT_EQ(ZeroDateTimeTimestamp, 59926521600000.0);

    struct Case {
        double timestamp;
        int32_t date, time;
    };
    // The first row splits as 738950 * 86400000 = 63845280000000, leaving 47100000, which is
    // 13:05. The third rounds up to six full days, so the carry has to reach the date. Timestamp 0
    // gives day 0, which shows that the split itself does not insist on a calendar date.
    const Case cases[] = {
        {63845327100000.0, 738950, MSecs(13, 5, 0, 0)},
        {63845327100000.4, 738950, MSecs(13, 5, 0, 0)},  // rounded to whole milliseconds
        {86400000.0 * 5 + 86399999.6, 6, 0},             // rounds into the next day
        {0.0, 0, 0},
    };
    for (const Case& c : cases) {
        TVORKELDayTime dt;
        ASSERT_TRUE(TryTimestampToDayTime(c.timestamp, dt)) << c.timestamp;
        EXPECT_EQ(dt.Date, c.date) << c.timestamp;
        EXPECT_EQ(dt.Time, c.time) << c.timestamp;
    }
    TVORKELDayTime dt;
    // NaN and values too large for a day number must be refused before they are turned into an
    // integer, since converting an out-of-range double to an integer is undefined in C++.
    EXPECT_FALSE(TryTimestampToDayTime(std::numeric_limits<double>::quiet_NaN(), dt));
    EXPECT_FALSE(TryTimestampToDayTime(1e300, dt));
}

TEST(CalendarDateTimeTest, WholePartIsTheDayAndTheFractionTheTime) {
    struct Case {
        double dateTime;
        int32_t date, time;
    };
    // The time is the size of the fraction and runs forward even for negative values: -1.25 is one
    // day before the base date plus a quarter day, 06:00. So -0.25 and 0.25 mean the same moment.
    // In 0.99999999999 the time rounds to 86400000 and must carry into the next day.
    const Case cases[] = {
        {0.0, 693594, 0},
        {1.5, 693595, 43200000},
        {-1.25, 693593, 21600000},        // 29 December 1899, 06:00
        {-0.25, 693594, 21600000},        // 30 December 1899, 06:00
        {0.99999999999, 693595, 0},       // a fraction that rounds to a whole day
        {45356.0 + 0.5, 738950, 43200000},
    };
    for (const Case& c : cases) {
        TVORKELDayTime dt;
        ASSERT_TRUE(TryDateTimeToDayTime(c.dateTime, dt)) << c.dateTime;
        EXPECT_EQ(dt.Date, c.date) << c.dateTime;
        EXPECT_EQ(dt.Time, c.time) << c.dateTime;
    }
    // The way back has to subtract the fraction for days before the base date: -1 for the day and
    // 0.25 for 06:00 give -1.25, not -0.75.
    EXPECT_EQ(DayTimeToDateTime(693593, 21600000), -1.25);
    EXPECT_EQ(DayTimeToDateTime(693595, 43200000), 1.5);
    TVORKELDayTime dt;
    EXPECT_FALSE(TryDateTimeToDayTime(std::numeric_limits<double>::infinity(), dt));
}

TEST(ClockTest, TodayLiesInTheCurrentYear) {
    int32_t y, m, d;
    DecodeDayNumber(DayNumberOfToday(), y, m, d);
    const int32_t year = CurrentYear();
    EXPECT_TRUE(y == year || y == year + 1);  // allows for midnight on New Year's Eve
}

// ---- numeric helpers -----------------------------------------------------

TEST(NumericHelpersTest, FloatTruncationAndRounding) {
    struct Case {
        bool round;
        uint8_t decimals;
        double value, expected;
    };
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, and truncation goes towards
    // zero. Values such as 0.25 are exact in binary and therefore true halves. Counts of 25 and 30
    // decimals leave the value as it is.
    const Case cases[] = {
        {false, 2, 2.567, 2.56}, {false, 2, -2.567, -2.56}, {false, 0, 2.9, 2.0},  {false, 0, -2.9, -2.0},
        {false, 3, 0.0, 0.0},    {false, 25, 1.5, 1.5},     {true, 0, 2.5, 3.0},   {true, 0, -2.5, -3.0},
        {true, 1, 0.25, 0.3},    {true, 2, 2.567, 2.57},    {true, 0, 2.4, 2.0},   {true, 0, 0.0, 0.0},
        {true, 30, 1.5, 1.5},
    };
    for (const Case& c : cases) {
        const double result = c.round ? RoundFloatDecimals(c.decimals, c.value) : TruncateFloatDecimals(c.decimals, c.value);
        // The comparison tolerates a few units in the last place because results such as 2.56 have
        // no exact binary form. The cast to int makes the decimals print as a number, since
        // uint8_t would print as a character.
        EXPECT_DOUBLE_EQ(result, c.expected) << (c.round ? "round " : "truncate ") << int(c.decimals) << " " << c.value;
    }
}

TEST(NumericHelpersTest, CurrencyTruncationAndRounding) {
    struct Case {
        bool round;
        uint8_t decimals;
        Currency value, expected;
    };
    constexpr Currency kMax = std::numeric_limits<Currency>::max();
    // Amounts are integers in ten-thousandths, so 2500 is 0.25 and rounds at one decimal to 3000.
    // Four or more decimals change nothing. Rounding kMax up to whole units would need
    // 9223372036854780000, which exceeds 64 bits, so the expected result is the lower whole unit.
    const Case cases[] = {
        {true, 1, 2500, 3000},    {true, 1, -2500, -3000}, {true, 0, 15000, 20000},  {true, 0, 14999, 10000},
        {true, 2, 12345, 12300},  {true, 2, 12350, 12400}, {true, 4, 12345, 12345},  {true, 9, 12345, 12345},
        {true, 0, 0, 0},          {true, 0, kMax, 922337203685477 * Currency{10000}},
        {false, 2, 12399, 12300}, {false, 0, -15000, -10000}, {false, 1, -2599, -2000}, {false, 7, 77, 77},
    };
    for (const Case& c : cases) {
        const Currency result =
            c.round ? RoundCurrencyDecimals(c.decimals, c.value) : TruncateCurrencyDecimals(c.decimals, c.value);
        EXPECT_EQ(result, c.expected) << (c.round ? "round " : "truncate ") << int(c.decimals) << " " << c.value;
    }
}

TEST(NumericHelpersTest, BooleansNormaliseToZeroOrOne) {
    EXPECT_EQ(NormalizeBooleanValue(0), 0);
    EXPECT_EQ(NormalizeBooleanValue(1), 1);
    // A nonzero value counts as true whatever its bits, so 0xFFFF and 2 both become 1.
    EXPECT_EQ(NormalizeBooleanValue(0xFFFF), 1);
    EXPECT_EQ(NormalizeBooleanValue(2), 1);
}

TEST(NumericHelpersTest, GreaterAndLesserPickTheRightValue) {
    EXPECT_EQ(GreaterInteger(-3, 2), 2);
    EXPECT_EQ(LesserInteger(-3, 2), -3);
    EXPECT_EQ(GreaterInt64(INT64_MIN, -1), -1);
    EXPECT_EQ(LesserInt64(INT64_MIN, -1), INT64_MIN);
    // Guards the unsigned comparison: read as signed 16 bits, 65535 would be -1 and lose to 1. The
    // byte pair below does the same, as 200 would become -56.
    EXPECT_EQ(GreaterWord(65535, 1), 65535);
    EXPECT_EQ(LesserWord(65535, 1), 1);
    EXPECT_EQ(GreaterSmallInt(-32768, 5), 5);
    EXPECT_EQ(LesserSmallInt(-32768, 5), -32768);
    EXPECT_EQ(GreaterCurrency(-10000, 5), 5);
    EXPECT_EQ(LesserCurrency(-10000, 5), -10000);
    EXPECT_EQ(GreaterFloat(-1.5, 0.5), 0.5);
    EXPECT_EQ(LesserFloat(-1.5, 0.5), -1.5);
    EXPECT_EQ(GreaterByte(200, 7), 200);
    EXPECT_EQ(LesserByte(200, 7), 7);
}

// ---- integer text ----------------------------------------------------------

TEST(IntegerTextTest, ReadsDecimalAndHexadecimalText) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading blanks are skipped, and a sign comes before the hexadecimal prefix. Hexadecimal
    // digits may fill all 32 bits, so $FFFFFFFF reads as -1, whereas decimal text must lie in the
    // signed range.
    const Case cases[] = {
        {"123", 123},       {"  -42", -42},   {"+7", 7},  {"0", 0},     {"000012", 12},
        {"$FF", 255},       {"0x10", 16},     {"0X1f", 31}, {"-$10", -16}, {"$FFFFFFFF", -1},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(TextToInteger(c.text), c.value) << c.text;
}

TEST(IntegerTextTest, RefusesTextThatIsNoIntegerWithThePlatformMessage) {
    // Unlike a leading blank, a trailing one is refused. A prefix needs at least one digit,
    // $1FFFFFFFF needs 33 bits, and the two long decimals lie one past either end of the range.
    const char* cases[] = {"", " ", "12a", "12 ", "1.5", "$", "0x", "$1FFFFFFFF", "2147483648", "-2147483649",
                           "--1", "1e3", "\xEF\xBC\x91"};
    for (const char* text : cases) {
        int32_t value;
        EXPECT_FALSE(TryTextToInteger(text, value)) << text;
        // The message quotes the input unchanged, blanks included, so the empty text appears as
        // two adjacent quotes.
        EXPECT_EQ(ConvertMessage([&] { TextToInteger(text); }),
                  std::string("'") + text + "' is not a valid integer value");
    }
}

TEST(IntegerTextTest, SixtyFourBitReaderAndWriters) {
    EXPECT_EQ(TextToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(TextToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(TextToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(TextToInt64(" 0x7fffffffffffffff"), INT64_MAX);
    EXPECT_THROW(TextToInt64("9223372036854775808"), platform::EConvertError);
    EXPECT_THROW(TextToInt64("1 2"), platform::EConvertError);
    // The smallest integer has no positive counterpart in the same type, so a writer that simply
    // negates first would overflow here. The 64-bit case below checks the same edge.
    EXPECT_EQ(IntegerToText(INT32_MIN), "-2147483648");
    EXPECT_EQ(IntegerToText(0), "0");
    EXPECT_EQ(Int64ToText(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(Int64ToText(1234567890123), "1234567890123");
}

// ---- import and export text ---------------------------------------------

// The year of the hundred-year window around now that ends in these two digits.
bool InCenturyWindow(int32_t year, int32_t twoDigits) {
    // The window runs from 50 years back to 49 years ahead. With 2026 as the current year it spans
    // 1976 to 2075, so 80 means 1980 while 75 means 2075.
    const int32_t base = CurrentYear() - 50;
    return year % 100 == twoDigits && year >= base && year < base + 100;
}

TEST(ImportTextTest, DatesFollowTheFormatsOrderAndSeparator) {
    struct Case {
        const char* text;
        const char* format;
        int32_t year, month, day;
    };
    // The order of the letters in the format decides which part is which: 03.05.2024 under
    // mm.dd.yyyy is 5 March. Letter case and blanks around the parts do not matter.
    const Case cases[] = {
        {"5/3/0024", "d/m/yy", 24, 3, 5},  // a four-character year is never windowed
        {"2024-03-05", "yyyy-mm-dd", 2024, 3, 5},
        {"03.05.2024", "mm.dd.yyyy", 2024, 3, 5},
        {"2024/ 3/ 5", "YYYY / M / D", 2024, 3, 5},
        {"05032024x", "ddmmyyyy", 0, 0, 0},  // no separator: the whole text is one part
    };
    for (const Case& c : cases) {
        // A year of 0 marks a row whose text must be refused.
        if (c.year == 0) {
            EXPECT_THROW(ParseImportDate(c.text, c.format), platform::EConvertError) << c.text;
            continue;
        }
        TVORKELDayTime dt;
        ASSERT_TRUE(TryDateTimeToDayTime(ParseImportDate(c.text, c.format), dt)) << c.text;
        EXPECT_EQ(dt.Date, Day(c.year, c.month, c.day)) << c.text;
    }
}

TEST(ImportTextTest, TwoDigitYearsFallIntoTheCenturyWindow) {
    for (int32_t yy : {0, 24, 49, 50, 75, 80, 99}) {
        // The number is not padded, so 0 yields the text 5/3/0. A one-digit year must therefore go
        // through the window as well.
        const std::string text = "5/3/" + std::to_string(yy);
        TVORKELDayTime dt;
        ASSERT_TRUE(TryDateTimeToDayTime(ParseImportDate(text, "d/m/yy"), dt));
        int32_t y, m, d;
        DecodeDayNumber(dt.Date, y, m, d);
        EXPECT_TRUE(InCenturyWindow(y, yy)) << text << " gave year " << y;
        EXPECT_EQ(m, 3);
        EXPECT_EQ(d, 5);
    }
    // During 2026 this is 5 March 2024 and 5 March 1980.
    if (CurrentYear() == 2026) {
        EXPECT_EQ(ParseImportDate("5/3/24", "d/m/yy"), DayTimeToDateTime(Day(2024, 3, 5), 0));
        EXPECT_EQ(ParseImportDate("5/3/80", "d/m/yy"), DayTimeToDateTime(Day(1980, 3, 5), 0));
    }
}

TEST(ImportTextTest, BadDatesRaiseTheEngineMessageWithTheWholeText) {
    EXPECT_EQ(ConvertMessage([] { ParseImportDate("31/2/2024", "d/m/yyyy"); }), "'31/2/2024' is not a valid date");
    // A missing part is refused rather than filled in from the current date.
    EXPECT_EQ(ConvertMessage([] { ParseImportDate("5/3", "d/m/yy"); }), "'5/3' is not a valid date");
    EXPECT_EQ(ConvertMessage([] { ParseImportDate("a/3/2024", "d/m/yyyy"); }), "'a/3/2024' is not a valid date");
}

TEST(ImportTextTest, TimesIn24And12HourFormats) {
    struct Case {
        const char* text;
        const char* format;
        int32_t msecs;
    };
    // Hour 12 is the special case of the 12-hour clock: 12:00 am is 0, and 12:30 PM stays 12:30
    // instead of gaining twelve hours. Parts that the text leaves out count as zero, as the
    // seconds do in 10:30 under hh:mm:ss.
    const Case cases[] = {
        {"1:05:07 pm", "h:mm:ss am/pm", MSecs(13, 5, 7, 0)},
        {"1:05:07 AM", "h:mm:ss am/pm", MSecs(1, 5, 7, 0)},
        {"12:00 am", "h:mm am/pm", 0},
        {"12:30 PM", "hh:mm AM/PM", MSecs(12, 30, 0, 0)},
        {"10:30:15.500", "hh:mm:ss.zzz", MSecs(10, 30, 15, 500)},
        {"10:30", "hh:mm:ss", MSecs(10, 30, 0, 0)},
        {"10.30", "hh.nn", MSecs(10, 0, 0, 0)},  // n is no slot letter: only the hour is read
        {"07:45", "hh:mm", MSecs(7, 45, 0, 0)},
    };
    for (const Case& c : cases) {
        TVORKELDayTime dt;
        ASSERT_TRUE(TryDateTimeToDayTime(ParseImportTime(c.text, c.format), dt)) << c.text;
        // A time alone is a fraction with whole part 0, which decodes to the base date.
        EXPECT_EQ(dt.Date, DateDelta) << c.text;
        EXPECT_EQ(dt.Time, c.msecs) << c.text;
    }
    EXPECT_EQ(ConvertMessage([] { ParseImportTime("25:00", "hh:mm"); }), "'25:00' is not a valid time");
    EXPECT_EQ(ConvertMessage([] { ParseImportTime("10:x", "hh:mm"); }), "'10:x' is not a valid time");
}

TEST(ImportTextTest, TimestampsJoinTheTwoFormatsAtTheFirstBlank) {
    TVORKELDayTime dt;
    // Only the first blank divides date from time, so the one before pm stays in the time part,
    // where the am/pm format needs it.
    ASSERT_TRUE(TryDateTimeToDayTime(ParseImportTimestamp("5/3/2024 1:05 pm", "d/m/yyyy", "h:mm am/pm"), dt));
    EXPECT_EQ(dt.Date, Day(2024, 3, 5));
    EXPECT_EQ(dt.Time, MSecs(13, 5, 0, 0));
    EXPECT_EQ(ConvertMessage([] { ParseImportTimestamp("5/3/2024", "d/m/yyyy", "h:mm"); }),
              "'5/3/2024' is not a valid date and time");
    // An empty date format fails under the joint message although the text itself has both parts.
    EXPECT_EQ(ConvertMessage([] { ParseImportTimestamp("5/3/2024 1:05", "", "h:mm"); }),
              "'5/3/2024 1:05' is not a valid date and time");
    // The parts keep their own messages.
    EXPECT_EQ(ConvertMessage([] { ParseImportTimestamp("31/2/2024 1:05", "d/m/yyyy", "h:mm"); }),
              "'31/2/2024' is not a valid date");
    EXPECT_EQ(ConvertMessage([] { ParseImportTimestamp("5/3/2024 99:05", "d/m/yyyy", "h:mm"); }),
              "'99:05' is not a valid time");
}

TEST(ImportTextTest, InPlaceConversionsWriteNativeFormsOrTheZeroDateTime) {
    struct Case {
        uint8_t type;
        const char* text;
        bool ok;
        double expected;  // the native value, read as its type
    };
    // The expected values of the failing rows are one zero moment in three forms: day 693594, time
    // 0, and a timestamp of 693594 * 86400000. A caller that ignores the result still finds a
    // well-formed native value in the buffer.
    const Case cases[] = {
        {dtDate, "5/3/2024", true, 738950},
        {dtDate, "31/2/2024", false, 693594},
        {dtTime, "1:05:07 pm", true, MSecs(13, 5, 7, 0)},
        {dtTime, "1:65 pm", false, 0},
        {dtTimestamp, "5/3/2024 1:05 pm", true, 63845327100000.0},
        {dtTimestamp, "5/3/2024", false, 59926521600000.0},
    };
    for (const Case& c : cases) {
        // One buffer carries the text in and the native value out, so the text is gone after the
        // call.
        char buffer[513] = {};
        std::strcpy(buffer, c.text);
        EXPECT_EQ(ParseImportDateTime(buffer, c.type, "d/m/yyyy", "h:mm:ss am/pm"), c.ok) << c.text;
        // Dates and times are stored as four-byte integers and timestamps as eight-byte doubles. A
        // double holds a 32-bit integer exactly, which lets one column serve the three types.
        const double native = c.type == dtTimestamp ? platform::ReadLE<double>(buffer)
                                                    : static_cast<double>(platform::ReadLE<int32_t>(buffer));
        EXPECT_EQ(native, c.expected) << c.text;
    }
    char untouched[16] = "not a date";
    // A type other than date, time or timestamp is no failure: the call reports success and leaves
    // the text alone.
    EXPECT_TRUE(ParseImportDateTime(untouched, dtInteger, "d/m/yyyy", "h:mm"));
    EXPECT_STREQ(untouched, "not a date");
}

TEST(ImportTextTest, NumbersReadTheGivenSeparator) {
    char buffer[513] = {};
    std::strcpy(buffer, "1,5");
    EXPECT_TRUE(ParseImportNumber(buffer, dtFloat, 0, ','));
    EXPECT_EQ(platform::ReadLE<double>(buffer), 1.5);

    std::strcpy(buffer, "-12,345");
    // With two places, -12.345 is cut to -12.34, which is -123400 in ten-thousandths. Byte 1 then
    // combines the sign bit 0x80 with the 2 places, giving 0x82.
    EXPECT_TRUE(ParseImportNumber(buffer, dtBcd, 2, ','));
    EXPECT_EQ(BcdToCurrency(buffer), -123400);  // places beyond the field's are dropped
    EXPECT_EQ(buffer[1], static_cast<char>(0x82));

    std::strcpy(buffer, "abc");
    EXPECT_FALSE(ParseImportNumber(buffer, dtFloat, 0, ','));
    EXPECT_EQ(platform::ReadLE<double>(buffer), 0.0);

    std::strcpy(buffer, "1.2.3");
    // Failed text still leaves a complete BCD zero, with precision 32 in byte 0 and the field's 3
    // places in byte 1, not just cleared bytes.
    EXPECT_FALSE(ParseImportNumber(buffer, dtBcd, 3, '.'));
    EXPECT_EQ(BcdToCurrency(buffer), 0);
    EXPECT_EQ(buffer[0], 32);
    EXPECT_EQ(buffer[1], 3);

    std::strcpy(buffer, "42");
    EXPECT_TRUE(ParseImportNumber(buffer, dtInteger, 0, ','));
    EXPECT_STREQ(buffer, "42");
    EXPECT_EQ(ImportTextToCurrency("7;25", ';'), 72500);
    EXPECT_THROW(ImportTextToFloat("7;25", ','), platform::EConvertError);
}

// The guard is a member, so it saves the settings before SetUp changes them and restores them when
// the fixture is destroyed. Fixing separators and names here keeps the expected texts independent
// of the machine's locale.
class ExportTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        guard_.Change([](platform::TFormatSettings& s) {
            s.DateSeparator = u'/';
            s.TimeSeparator = u':';
            s.DecimalSeparator = u'.';
            s.TimeAMString = u"AM";
            s.TimePMString = u"PM";
            s.ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
            s.LongMonthNames = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                u"July",    u"August",   u"September", u"October", u"November", u"December"};
        });
    }
    FormatSettingsGuard guard_;
};

TEST_F(ExportTextTest, DatesTimesAndTimestampsFollowTheFormats) {
    struct Case {
        uint8_t type;
        double native;
        const char* dateFormat;
        const char* timeFormat;
        const char* expected;
    };
    // After an hour, mm means minutes, as nn does. The form am/pm writes its own lower-case
    // letters, whereas AMPM takes the strings from the settings. Either one switches to the
    // 12-hour clock, so 00:05 becomes 12:05. Quoted text is copied as it stands.
    const Case cases[] = {
        {dtDate, 738950, "dd/mm/yyyy", "", "05/03/2024"},
        {dtDate, 738950, "d/m/yy", "", "5/3/24"},
        {dtDate, 738950, "ddd d mmmm yyyy", "", "Tue 5 March 2024"},
        {dtDate, 1, "yyyy-mm-dd", "", "0001-01-01"},
        {dtTime, MSecs(13, 5, 7, 25), "", "hh:nn:ss.zzz", "13:05:07.025"},
        {dtTime, MSecs(13, 5, 7, 25), "", "h:mm am/pm", "1:05 pm"},
        {dtTime, MSecs(0, 5, 0, 0), "", "hh:mm AMPM", "12:05 AM"},
        {dtTime, MSecs(23, 0, 0, 0), "", "h:mm a/p", "11:00 p"},
        {dtTime, MSecs(9, 3, 0, 0), "", "'at' h:mm", "at 9:03"},
        {dtTimestamp, 63845327100000.0, "yyyy-mm-dd", "hh:mm:ss", "2024-03-05 13:05:00"},
    };
    for (const Case& c : cases) {
        char buffer[513] = {};
        if (c.type == dtTimestamp) platform::WriteLE<double>(buffer, 0, c.native);
        else platform::WriteLE<int32_t>(buffer, 0, static_cast<int32_t>(c.native));
        EXPECT_TRUE(FormatExportDateTime(buffer, c.type, c.dateFormat, c.timeFormat)) << c.expected;
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST_F(ExportTextTest, ValuesOutsideTheCalendarGiveAnEmptyText) {
    char buffer[513] = {};
    // Day numbers start at 1, so 0 has no date to write. Each refusal here must also empty the
    // buffer, or the caller would export the raw native bytes as text.
    platform::WriteLE<int32_t>(buffer, 0, 0);
    EXPECT_FALSE(FormatExportDateTime(buffer, dtDate, "yyyy", "hh"));
    EXPECT_STREQ(buffer, "");
    platform::WriteLE<int32_t>(buffer, 0, -1);
    EXPECT_FALSE(FormatExportDateTime(buffer, dtTime, "yyyy", "hh"));
    EXPECT_STREQ(buffer, "");
    platform::WriteLE<double>(buffer, 0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(FormatExportDateTime(buffer, dtTimestamp, "yyyy", "hh"));
    EXPECT_STREQ(buffer, "");
}

// A user's format can ask for more text than the 513-byte work buffer holds:
// the text stops at 512 bytes and never ends inside a double-byte character.
TEST_F(ExportTextTest, LongFormatsStopAtTheWorkBuffer) {
    struct Case {
        const char* name;
        std::string timeFormat;
        std::string expected;
    };
    // The second byte is also the ASCII backslash, so a byte on its own does not tell whether it
    // is half of a character.
    const std::string kana = "\x83\x5C";  // one double-byte character
    // The first text has 509 + 1 + 2 = 512 bytes and survives whole. In the last, the leading x
    // puts the pairs at odd offsets: 512 bytes would split a pair, so the text ends after 1 + 255
    // * 2 = 511.
    const Case cases[] = {
        {"fits exactly", "'" + std::string(509, 'x') + "' hh", std::string(509, 'x') + " 13"},
        {"cut at 512", "'" + std::string(600, 'x') + "' hh", std::string(512, 'x')},
        {"cut before a character", "'x" + [&] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += kana;
             return s;
         }() + "'",
         "x" + [&] {
             std::string s;
             for (int i = 0; i < 255; ++i) s += kana;
             return s;
         }()},
    };
    for (const Case& c : cases) {
        // The 64 bytes behind the work buffer keep the filler 0x7F, so a write past byte 512,
        // where the terminating zero of a full text sits, is detected below.
        std::vector<char> buffer(513 + 64, '\x7F');
        platform::WriteLE<int32_t>(buffer.data(), 0, MSecs(13, 5, 0, 0));
        EXPECT_TRUE(FormatExportDateTime(buffer.data(), dtTime, "", c.timeFormat)) << c.name;
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.name;
        for (std::size_t i = 513; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\x7F') << c.name << " byte " << i;
    }
}

TEST_F(ExportTextTest, NumbersUseTheGivenSeparator) {
    char buffer[513] = {};
    platform::WriteLE<double>(buffer, 0, -1.5);
    // The settings hold a point as decimal separator, so the comma in the result proves that the
    // argument takes precedence.
    EXPECT_TRUE(FormatExportNumber(buffer, dtFloat, ','));
    EXPECT_STREQ(buffer, "-1,5");
    // The field has two places, but the text of 12.50 drops the trailing zero.
    CurrencyToBcd(2, buffer, 125000);
    EXPECT_TRUE(FormatExportNumber(buffer, dtBcd, ','));
    EXPECT_STREQ(buffer, "12,5");
    std::memset(buffer, 0, sizeof buffer);
    buffer[0] = 99;  // a precision beyond the format
    EXPECT_FALSE(FormatExportNumber(buffer, dtBcd, ','));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(FloatToExportText(1e20, ';'), "1E20");
    // Five negative ten-thousandths are -0.0005, so the zeros after the separator and the sign
    // before the zero must both be kept.
    EXPECT_EQ(CurrencyToExportText(-5, ';'), "-0;0005");
}

TEST(LocaleTextTest, LocaleReadersFollowTheShortDateFormatAndSeparators) {
    FormatSettingsGuard guard;
    guard.Change([](platform::TFormatSettings& s) {
        s.ShortDateFormat = u"dd.MM.yyyy";
        s.DateSeparator = u'.';
        s.TimeSeparator = u':';
        s.DecimalSeparator = u',';
        s.TimeAMString = u"vorm.";
        s.TimePMString = u"nachm.";
    });
    int32_t day = 0, msecs = 0;
    EXPECT_TRUE(TryLocaleTextToDate("05.03.2024", day));
    EXPECT_EQ(day, Day(2024, 3, 5));
    EXPECT_FALSE(IsLocaleDateText("2024-03-05"));
    EXPECT_FALSE(IsLocaleDateText("31.02.2024"));
    // The digits after the decimal separator count milliseconds and are not a decimal fraction:
    // ,25 means 25 ms, not 250.
    EXPECT_TRUE(TryLocaleTextToTime("13:05:07,25", msecs));
    EXPECT_EQ(msecs, MSecs(13, 5, 7, 25));
    EXPECT_TRUE(TryLocaleTextToTime("1:05 nachm.", msecs));
    EXPECT_EQ(msecs, MSecs(13, 5, 0, 0));
    EXPECT_FALSE(IsLocaleTimeText("25:00"));
    TVORKELDayTime dt;
    EXPECT_TRUE(TryLocaleTextToDateTime("05.03.2024 13:05", dt));
    EXPECT_EQ(dt.Date, Day(2024, 3, 5));
    EXPECT_EQ(dt.Time, MSecs(13, 5, 0, 0));
    // Either part alone is accepted as date and time text, unlike the import reader, which demands
    // both.
    EXPECT_TRUE(IsLocaleDateTimeText("05.03.2024"));
    EXPECT_TRUE(IsLocaleDateTimeText("13:05"));
    EXPECT_FALSE(IsLocaleDateTimeText("morgen"));
}

TEST(LocaleTextTest, JapaneseDesktopDatesReadInYearMonthDayOrder) {
    FormatSettingsGuard guard;
    guard.Change([](platform::TFormatSettings& s) {
        s.ShortDateFormat = u"yyyy/MM/dd";
        s.DateSeparator = u'/';
    });
    int32_t day = 0;
    EXPECT_TRUE(TryLocaleTextToDate("2024/03/05", day));
    EXPECT_EQ(day, Day(2024, 3, 5));
    // Read in year, month, day order, the last part would make 2024 the day, so the text is
    // refused instead of being tried in another order.
    EXPECT_FALSE(IsLocaleDateText("05/03/2024"));
}

}  // namespace
