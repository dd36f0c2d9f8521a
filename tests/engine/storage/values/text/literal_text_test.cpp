// The engine's literal text of dates, times, timestamps, booleans, floats and
// currency values: written and read exactly, whatever the user's or the
// process's locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "platform/core/format_settings.h"

namespace {

using namespace vorkellb;

// The check is non-fatal because a fatal one can only be used in a function that returns void. A
// date that cannot be encoded gives a failure and, unless the call has written something else, day
// 0.
int32_t Day(int32_t y, int32_t m, int32_t d) {
    int32_t day = 0;
    EXPECT_TRUE(TryEncodeDayNumber(y, m, d, day));
    return day;
}

// Milliseconds since midnight. MSecs(13, 5, 7, 25) is 47107 seconds and 25 milliseconds, thus
// 47107025.
constexpr int32_t MSecs(int32_t h, int32_t n, int32_t s, int32_t z) { return ((h * 60 + n) * 60 + s) * 1000 + z; }

// Gives the message of a conversion error, or a fixed text when the action succeeds, so that one
// string comparison covers both the raising and the wording. Exceptions of other types pass
// through.
std::string ConvertMessage(auto&& action) {
    try {
        action();
    } catch (const platform::EConvertError& e) {
        return e.what();
    }
    return "(no error)";
}

// Changes the decimal separator for the length of a scope. The complete settings are kept by value
// before the change and put back by the destructor, also when a fatal check leaves the test early.
class DecimalSeparatorGuard {
public:
    explicit DecimalSeparatorGuard(char16_t separator) : saved_(platform::GetFormatSettings()) {
        platform::TFormatSettings s = saved_;
        s.DecimalSeparator = separator;
        platform::SetFormatSettings(s);
    }
    ~DecimalSeparatorGuard() { platform::SetFormatSettings(saved_); }

private:
    platform::TFormatSettings saved_;
};

// ---- writing ---------------------------------------------------------------

TEST(LiteralWriteTest, TimesIn24And12HourForms) {
    struct Case {
        int32_t msecs;
        bool military;
        const char* expected;
    };
    // In the 12-hour form hour 0 is written as 12 AM and hour 12 as 12 PM, and the hour keeps two
    // digits. Seconds appear only when the seconds or the milliseconds are not zero. The part
    // after the point is a plain count of milliseconds: .5 stands for 5 of them and .500 for half
    // a second.
    const Case cases[] = {
        {MSecs(13, 5, 0, 0), true, "13:05"},
        {MSecs(0, 0, 7, 25), false, "12:00:07.25 AM"},
        {MSecs(12, 30, 0, 0), false, "12:30 PM"},
        {MSecs(0, 0, 0, 0), false, "12:00 AM"},
        {MSecs(0, 0, 0, 0), true, "00:00"},
        {MSecs(23, 59, 59, 999), true, "23:59:59.999"},
        {MSecs(23, 59, 59, 999), false, "11:59:59.999 PM"},
        {MSecs(10, 30, 0, 5), true, "10:30:00.5"},    // seconds written when the milliseconds are not zero
        {MSecs(10, 30, 0, 50), true, "10:30:00.50"},  // milliseconds unpadded
        {MSecs(10, 30, 0, 500), true, "10:30:00.500"},
        {MSecs(10, 30, 15, 0), true, "10:30:15"},
        {MSecs(9, 0, 0, 0), false, "09:00 AM"},
    };
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(TryTimeOfDayToEngineStr(c.military, c.msecs, text));
        EXPECT_EQ(text, c.expected);
        // The same time goes through a date-time value on day DateDelta as well, so the direct
        // writer and the one taking a date-time must agree.
        EXPECT_EQ(EngineTimeToStr(c.military, DayTimeToDateTime(DateDelta, c.msecs)), c.expected);
    }
    std::string text;
    // The valid range runs from 0 to MSecsPerDay - 1; both neighbours of it are refused.
    EXPECT_FALSE(TryTimeOfDayToEngineStr(true, -1, text));
    EXPECT_FALSE(TryTimeOfDayToEngineStr(true, MSecsPerDay, text));
}

TEST(LiteralWriteTest, DatesAndTimestamps) {
    struct Case {
        int32_t date, time;
        const char* dateText;
        const char* timestampText;
    };
    // Day numbers count from 1 for 0001-01-01 up to MaxDayNumber for 9999-12-31, so the first and
    // last rows are the two ends of the range.
    const Case cases[] = {
        {1, 0, "0001-01-01", "0001-01-01 00:00"},
        {Day(2024, 3, 1), MSecs(13, 5, 7, 25), "2024-03-01", "2024-03-01 13:05:07.25"},
        {DateDelta, MSecs(10, 0, 0, 0), "1899-12-30", "1899-12-30 10:00"},
        {MaxDayNumber, MSecs(23, 59, 59, 999), "9999-12-31", "9999-12-31 23:59:59.999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EngineDateToStr(DayTimeToDateTime(c.date, 0)), c.dateText);
        EXPECT_EQ(EngineDateTimeToStr(true, DayTimeToDateTime(c.date, c.time)), c.timestampText);
        std::string text;
        // This path takes the day and the milliseconds as integers, without a date-time value in
        // between, and must give the same text.
        ASSERT_TRUE(TryDayTimeToEngineStr(true, {c.date, c.time}, text));
        EXPECT_EQ(text, c.timestampText);
    }
    EXPECT_EQ(EngineDateTimeToStr(false, DayTimeToDateTime(Day(2024, 3, 1), MSecs(13, 5, 0, 0))), "2024-03-01 01:05 PM");
    std::string text;
    EXPECT_FALSE(TryDayNumberToEngineStr(0, text));
    EXPECT_FALSE(TryDayNumberToEngineStr(-5, text));
    // A date-time value counts days from 1899-12-30, which is day number 693594. The value -693594
    // is therefore day 0, one day before the first valid date.
    EXPECT_THROW(EngineDateToStr(-693594.0), platform::EConvertError);
}

TEST(LiteralWriteTest, BooleansFloatsAndCurrency) {
    EXPECT_EQ(EngineBooleanToStr(true), "True");
    EXPECT_EQ(EngineBooleanToStr(false), "False");

    struct FloatCase {
        double value;
        const char* expected;
    };
    // Floats are written with at most 15 significant digits, which hides the binary rest of 0.1 +
    // 0.2 and gives 0.3. Plain notation holds up to 15 digits before the point, so 1e15, which
    // needs 16, gets an exponent; on the small side 0.00001 is still plain and 0.000001 is not.
    // Negative zero loses its sign.
    const FloatCase floats[] = {
        {1.5, "1.5"},
        {0.0, "0"},
        {-0.0, "0"},
        {-2.25, "-2.25"},
        {100.0, "100"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {-1.5e-7, "-1.5E-7"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const FloatCase& c : floats) EXPECT_EQ(EngineFloatToStr(c.value), c.expected) << c.value;

    struct CurrencyCase {
        Currency value;
        const char* expected;
    };
    // A currency value is a whole number of ten-thousandths: 125000 is written as 12.5 and -1 as
    // -0.0001. The two limits show that all 19 digits come out exactly.
    const CurrencyCase currencies[] = {
        {125000, "12.5"},
        {10000, "1"},
        {-1, "-0.0001"},
        {0, "0"},
        {123456789, "12345.6789"},
        {std::numeric_limits<Currency>::max(), "922337203685477.5807"},
        {std::numeric_limits<Currency>::min(), "-922337203685477.5808"},
    };
    for (const CurrencyCase& c : currencies) EXPECT_EQ(EngineCurrToStr(c.value), c.expected) << c.value;
}

// ---- reading ---------------------------------------------------------------

TEST(LiteralReadTest, Dates) {
    struct Case {
        const char* text;
        int32_t day;  // 0: the text is not a date
    };
    // Month and day may have one digit, but there must be exactly three parts and a year from 1 to
    // 9999. A leading blank is accepted and a trailing one is not. Day 0 can mark the bad texts
    // because valid day numbers start at 1.
    const Case cases[] = {
        {"2024-03-01", Day(2024, 3, 1)},
        {"2024-3-5", Day(2024, 3, 5)},
        {"0001-01-01", 1},
        {"9999-12-31", MaxDayNumber},
        {"2000-02-29", Day(2000, 2, 29)},
        {" 2024-03-05", Day(2024, 3, 5)},  // the integer reader skips leading blanks
        {"2024-02-30", 0},
        {"2023-02-29", 0},
        {"2024/03/05", 0},
        {"2024-03", 0},
        {"10000-01-01", 0},
        {"0000-01-01", 0},
        {"2024-03-05 ", 0},
        {"2024-03-05-01", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        int32_t day = 0;
        // Each text goes through the reader that returns a flag, the validity test and the reader
        // that raises, and all three must agree on what is a date.
        EXPECT_EQ(TryEngineStrToDate(c.text, day), c.day != 0) << c.text;
        EXPECT_EQ(IsEngineDateText(c.text), c.day != 0) << c.text;
        if (c.day != 0) {
            EXPECT_EQ(day, c.day) << c.text;
            EXPECT_EQ(EngineStrToDate(c.text), DayTimeToDateTime(c.day, 0));
        } else {
            EXPECT_EQ(ConvertMessage([&] { EngineStrToDate(c.text); }),
                      std::string("'") + c.text + "' is not a valid date");
        }
    }
}

TEST(LiteralReadTest, Times) {
    struct Case {
        const char* text;
        // Zero cannot mark a bad text here, since it is midnight.
        int32_t msecs;  // -1: the text is not a time
    };
    // Digits after the seconds are a count of milliseconds, matching the writer: 10:30:15.5 means
    // 5 milliseconds, and .1000 is refused as more than 999. The AM or PM mark may stand before or
    // after the time, in any letter case and without a blank. With a mark, hour 12 AM becomes 0
    // and an hour above 12 is an error.
    const Case cases[] = {
        {"12:00 AM", 0},
        {"12:00 PM", MSecs(12, 0, 0, 0)},
        {"1:05 pm", MSecs(13, 5, 0, 0)},
        {"1:05am", MSecs(1, 5, 0, 0)},
        {"AM 9:00", MSecs(9, 0, 0, 0)},
        {"10:30:15.5", MSecs(10, 30, 15, 5)},
        {"10:30:15.500", MSecs(10, 30, 15, 500)},
        {"10:30:15", MSecs(10, 30, 15, 0)},
        {"  10:30  ", MSecs(10, 30, 0, 0)},
        {"12:5", MSecs(12, 5, 0, 0)},
        {"23:59:59.999", MSecs(23, 59, 59, 999)},
        {"10:30.5", -1},  // the minutes part is 30.5
        {"24:00", -1},
        {"13:00 PM", -1},
        {"10:60", -1},
        {"10:30:15.1000", -1},
        {"1030", -1},
        {"", -1},
        {"10:", -1},
    };
    for (const Case& c : cases) {
        int32_t msecs = 0;
        EXPECT_EQ(TryEngineStrToTime(c.text, msecs), c.msecs >= 0) << c.text;
        EXPECT_EQ(IsEngineTimeText(c.text), c.msecs >= 0) << c.text;
        if (c.msecs >= 0) {
            EXPECT_EQ(msecs, c.msecs) << c.text;
            EXPECT_EQ(EngineStrToTime(c.text), DayTimeToDateTime(DateDelta, c.msecs));
        } else {
            EXPECT_EQ(ConvertMessage([&] { EngineStrToTime(c.text); }),
                      std::string("'") + c.text + "' is not a valid time");
        }
    }
}

TEST(LiteralReadTest, TimestampsAndTimeOnlyText) {
    struct Case {
        const char* text;
        int32_t date, time;  // date 0: not a date and time
    };
    // A text with only a time gets the day DateDelta, and one with only a date gets midnight. A
    // blank after the date promises a time, so "2024-03-05 " is refused although the date alone is
    // accepted.
    const Case cases[] = {
        {"10:00", DateDelta, MSecs(10, 0, 0, 0)},
        {"2024-03-05 13:05:07.25", Day(2024, 3, 5), MSecs(13, 5, 7, 25)},
        {"2024-03-05 1:05 PM", Day(2024, 3, 5), MSecs(13, 5, 0, 0)},
        {"2024-03-05", Day(2024, 3, 5), 0},
        {"0001-01-01 00:00", 1, 0},
        {"2024-03-05 25:00", 0, 0},
        {"2024-02-30 10:00", 0, 0},
        {"2024-03-05 ", 0, 0},
        {"junk", 0, 0},
    };
    for (const Case& c : cases) {
        TVORKELDayTime dt;
        EXPECT_EQ(TryEngineStrToDateTime(c.text, dt), c.date != 0) << c.text;
        if (c.date != 0) {
            EXPECT_EQ(dt.Date, c.date) << c.text;
            EXPECT_EQ(dt.Time, c.time) << c.text;
            EXPECT_EQ(EngineStrToDateTime(c.text), DayTimeToDateTime(c.date, c.time));
        } else {
            EXPECT_EQ(ConvertMessage([&] { EngineStrToDateTime(c.text); }),
                      std::string("'") + c.text + "' is not a valid date and time");
        }
    }
    // As a TIMESTAMP a time alone lies on 30 December 1899.
    TVORKELDayTime dt;
    ASSERT_TRUE(TryEngineStrToDateTime("10:00", dt));
    // A timestamp is a single count of milliseconds: day 693594 times the 86400000 milliseconds of
    // a day, plus 36000000 for ten hours.
    EXPECT_EQ(DayTimeToTimestamp(dt.Date, dt.Time), 693594.0 * 86400000 + 36000000);
}

TEST(LiteralReadTest, BooleansInAnyLetterCaseAndNothingElse) {
    struct Case {
        const char* text;
        int expected;  // -1: not a boolean
    };
    // Blanks around the word are not skipped, unlike in the float and time readers, and neither
    // digits nor other words count as booleans.
    const Case cases[] = {{"TRUE", 1},  {"true", 1},  {"TrUe", 1}, {"False", 0}, {"FALSE", 0},
                          {" TRUE", -1}, {"TRUE ", -1}, {"yes", -1}, {"1", -1},    {"", -1}};
    for (const Case& c : cases) {
        bool value = false;
        EXPECT_EQ(TryEngineStrToBoolean(c.text, value), c.expected >= 0) << c.text;
        if (c.expected >= 0) {
            EXPECT_EQ(value, c.expected == 1) << c.text;
        } else {
            EXPECT_EQ(ConvertMessage([&] { EngineStrToBoolean(c.text); }),
                      std::string("'") + c.text + "' is not a valid boolean");
        }
    }
}

TEST(LiteralReadTest, Floats) {
    struct Case {
        const char* text;
        double value;
        bool ok;
    };
    // A number too small for a double is read as zero, while one too large is refused: 1E-400
    // passes and 1e400 does not. INF is refused as well, though the writer gives it for infinity,
    // so that text does not read back.
    const Case cases[] = {
        {"1.5", 1.5, true},     {" 1.5 ", 1.5, true},  {"-1.5e3", -1500, true},   {".5", 0.5, true},
        {"5.", 5.0, true},      {"+2", 2.0, true},     {"1E-400", 0.0, true},     {"0.1", 0.1, true},
        {"1e308", 1e308, true}, {"000123.4500", 123.45, true},
        {"1e400", 0, false},    {"abc", 0, false},     {"", 0, false},            {"1.5.2", 0, false},
        {"1,5", 0, false},      {"1e", 0, false},      {"--1", 0, false},         {".", 0, false},
        {"INF", 0, false},      {"1 000", 0, false},
    };
    for (const Case& c : cases) {
        double value = 0;
        EXPECT_EQ(TryEngineStrToFloat(c.text, value), c.ok) << c.text;
        EXPECT_EQ(IsFloatText(c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(ConvertMessage([] { EngineStrToFloat("abc"); }), "'abc' is not a valid floating point value");
}

// The double read back may differ from the first one in its last bits, because the text holds 15
// digits. What must be stable is the text: writing the value again gives the same characters.
TEST(LiteralReadTest, FloatTextRoundTripsAtFifteenDigits) {
    // The fixed seed gives the same sequence of raw random numbers in each run, so a failure can
    // be repeated.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 2000; ++i) {
        const double value = mantissa(random) * std::pow(10.0, exponent(random));
        const std::string text = EngineFloatToStr(value);
        const double back = EngineStrToFloat(text);
        EXPECT_EQ(EngineFloatToStr(back), text);
        // Rounding to 15 significant digits moves a value by at most 5e-15 of its size, so a
        // relative tolerance of 1e-14 leaves room for the rounding and the reading. The tolerance
        // scales with the value because the magnitudes span some sixty powers of ten.
        EXPECT_NEAR(back, value, std::fabs(value) * 1e-14) << text;
    }
}

TEST(LiteralReadTest, CurrencyReadsFourPlacesExactly) {
    struct Case {
        const char* text;
        Currency value;
        bool ok;
    };
    // Rounding happens at the fourth place, on the exact decimal text. 0.00015 is 1.5 units and
    // 0.00025 is 2.5, and both go to the even 2; 0.000250001 lies just above the half and gives 3.
    // The limits can be read to the last unit, one unit more is refused, and 1e15 is refused
    // because it would need 10^19 units.
    const Case cases[] = {
        {"12.5", 125000, true},
        {"-0.0001", -1, true},
        {"0.00005", 0, true},  // halves go to the even neighbour
        {"0.00015", 2, true},
        {"0.00025", 2, true},
        {"0.000250001", 3, true},
        {"1e3", 10000000, true},
        {"12345678901234.5678", 123456789012345678, true},
        {"922337203685477.5807", std::numeric_limits<Currency>::max(), true},
        {"-922337203685477.5808", std::numeric_limits<Currency>::min(), true},
        {"922337203685477.5808", 0, false},
        {"1e15", 0, false},
        {"abc", 0, false},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        Currency value = 0;
        EXPECT_EQ(TryEngineStrToCurr(c.text, value), c.ok) << c.text;
        EXPECT_EQ(IsCurrencyText(c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_THROW(EngineStrToCurr("x"), platform::EConvertError);
}

TEST(LiteralReadTest, IntegerValidityTestsCheckTheirRanges) {
    struct Case {
        // Holding the validity test as a function pointer lets one table cover them all, each with
        // values at or just past the limits of its type.
        bool (*test)(std::string_view);
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {IsWordText, "65535", true},        {IsWordText, "65536", false},     {IsWordText, "-1", false},
        {IsSmallIntText, "-32768", true},   {IsSmallIntText, "32768", false}, {IsSmallIntText, "x", false},
        {IsIntegerText, "-2147483648", true}, {IsIntegerText, "2147483648", false},
        {IsInt64Text, "2147483648", true},  {IsInt64Text, "1.0", false},
        {IsBooleanText, "false", true},     {IsBooleanText, "no", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << c.text;
}

// The conversion overwrites the characters with the binary value in the same memory. Dates and
// times become a 32-bit integer, the day number or the milliseconds since midnight, and timestamps
// a double. A bad text still writes a value: day 693594 for a date, 0 for a time, and 693594 *
// 86400000 = 59926521600000 for a timestamp.
TEST(LiteralInPlaceTest, LiteralsBecomeNativeFormsOrTheZeroDateTime) {
    struct Case {
        uint8_t type;
        const char* text;
        bool ok;
        double native;
    };
    const Case cases[] = {
        {vorkelcn::dtDate, "2024-03-05", true, 738950},
        {vorkelcn::dtDate, "2024-02-30", false, 693594},
        {vorkelcn::dtTime, "13:05", true, MSecs(13, 5, 0, 0)},
        {vorkelcn::dtTime, "24:00", false, 0},
        {vorkelcn::dtTimestamp, "2024-03-05 13:05", true, 63845327100000.0},
        {vorkelcn::dtTimestamp, "10:00", true, 693594.0 * 86400000 + 36000000},
        {vorkelcn::dtTimestamp, "nonsense", false, 59926521600000.0},
    };
    for (const Case& c : cases) {
        // The buffer has to hold the larger of the text and the result. "10:00" takes six bytes
        // with its terminator, but the timestamp replacing it takes eight.
        char buffer[32] = {};
        std::strcpy(buffer, c.text);
        EXPECT_EQ(ConvertEngineLiteralInPlace(buffer, c.type), c.ok) << c.text;
        // The bytes are read back in the width the type was written in; reading a date as a double
        // would take in characters left over from the text.
        const double native = c.type == vorkelcn::dtTimestamp ? platform::ReadLE<double>(buffer)
                                                               : static_cast<double>(platform::ReadLE<int32_t>(buffer));
        EXPECT_EQ(native, c.native) << c.text;
    }
    char text[16] = "2024-03-05";
    // String literals already have their native form, so the call reports success and leaves the
    // characters alone.
    EXPECT_TRUE(ConvertEngineLiteralInPlace(text, vorkelcn::dtString));
    EXPECT_STREQ(text, "2024-03-05");
}

// ---- locale independence -------------------------------------------------

// Every literal result that the conversions give, as text.
std::vector<std::string> LiteralResults() {
    // The order of the entries is fixed by kExpectedResults, and one test changes entry 7, the
    // result for "1,5", by its index.
    std::vector<std::string> out;
    out.push_back(EngineFloatToStr(1.5));
    out.push_back(EngineFloatToStr(-1234.5678e-9));
    out.push_back(EngineCurrToStr(125000));
    out.push_back(std::to_string(EngineStrToFloat("1.5") == 1.5));
    out.push_back(std::to_string(EngineStrToCurr("-12.25")));
    out.push_back(EngineDateTimeToStr(true, EngineStrToDateTime("2024-03-05 13:05:07.25")));
    out.push_back(EngineTimeToStr(false, EngineStrToTime("1:05 pm")));
    out.push_back(std::to_string(IsFloatText("1,5")));
    out.push_back(std::to_string(TextToInteger(" -42")));
    return out;
}

// Booleans appear as 1 and 0, and the currency -12.25 as its count of ten-thousandths, -122500.
const std::vector<std::string> kExpectedResults = {
    "1.5", "-1.2345678E-6", "12.5", "1", "-122500", "2024-03-05 13:05:07.25", "01:05 PM", "0", "-42",
};

TEST(LocaleIndependenceTest, UserDecimalCommaChangesNoLiteral) {
    // The first comparison runs before the separator changes, so a difference after it can only
    // come from the comma.
    EXPECT_EQ(LiteralResults(), kExpectedResults);
    DecimalSeparatorGuard comma(u',');
    std::vector<std::string> expected = kExpectedResults;
    expected[7] = "1";  // the user's own separator is read as well
    EXPECT_EQ(LiteralResults(), expected);
    // Shows that the comma really is in effect; without this, unchanged literals would prove
    // nothing.
    EXPECT_EQ(FloatToLocaleText(1.5), "1,5");
    EXPECT_EQ(EngineStrToFloat("2,25"), 2.25);
}

// Runs the literal conversions under a process locale and restores "C".
void ExpectSameResultsUnderProcessLocale(const char* name) {
    // The name is copied into a string because the buffer that setlocale returns may be
    // overwritten by the next call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr);
    const std::vector<std::string> results = LiteralResults();
    const std::string decimalPoint = std::localeconv()->decimal_point;
    // The results and the decimal point are collected first and checked only after the old locale
    // is back, so a failing check cannot leave the foreign locale in effect for later tests.
    std::setlocale(LC_ALL, saved.c_str());
    // Guards against an empty proof: in a locale with a decimal point, equal results would say
    // nothing about the comma.
    EXPECT_EQ(decimalPoint, ",") << name;
    EXPECT_EQ(results, kExpectedResults) << name;
}

// A machine without the German locale installed still has its source: it is
// compiled into a folder of this test's own and found through LOCPATH.
class CompiledLocaleFolder {
public:
    explicit CompiledLocaleFolder(const char* name) {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/vorkel-locale-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        // The locale is written into a subfolder called name, because glibc looks for a folder of
        // the locale's name below LOCPATH. The source and the character set are fixed, so name has
        // to be one that fits German in UTF-8.
        const std::string command = "localedef -i de_DE -f UTF-8 '" + folder_ + "/" + name + "' >/dev/null 2>&1";
        // LOCPATH is set only after a successful compilation. The constructor reports no failure;
        // the caller finds out by asking for the locale again.
        if (std::system(command.c_str()) == 0) setenv("LOCPATH", folder_.c_str(), 1);
    }
    ~CompiledLocaleFolder() {
        unsetenv("LOCPATH");
        // An empty name means that no folder was made. When only the compilation failed the name
        // is set, and whatever it left behind is removed too.
        if (folder_.empty()) return;
        const int removed = std::system(("rm -rf '" + folder_ + "'").c_str());
        static_cast<void>(removed);
    }
    // A copy would remove the folder and clear LOCPATH while the other object still needs them.
    CompiledLocaleFolder(const CompiledLocaleFolder&) = delete;
    CompiledLocaleFolder& operator=(const CompiledLocaleFolder&) = delete;

private:
    std::string folder_;
};

bool LocaleExists(const char* name) {
    // The only way used here to learn whether a locale exists is to switch to it, so the current
    // one is remembered first and restored afterwards.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool exists = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, saved.c_str());
    return exists;
}

TEST(LocaleIndependenceTest, GermanProcessLocaleGivesTheSameResultsAsC) {
    const char* name = "de_DE.UTF-8";
    // Declared outside the if so that the folder and LOCPATH last until the end of the test, past
    // the check that uses the locale.
    std::unique_ptr<CompiledLocaleFolder> compiled;
    if (!LocaleExists(name)) compiled = std::make_unique<CompiledLocaleFolder>(name);
    // Asked a second time because the compilation may have failed, for instance without localedef;
    // the test is then skipped, not failed.
    if (!LocaleExists(name)) GTEST_SKIP() << "the locale de_DE.UTF-8 is neither installed nor compilable here";
    ExpectSameResultsUnderProcessLocale(name);
}

TEST(LocaleIndependenceTest, AnyInstalledDecimalCommaLocaleGivesTheSameResultsAsC) {
    // Looks through the installed locales for one whose decimal point is a comma.
    std::string found;
    if (FILE* pipe = popen("locale -a 2>/dev/null", "r")) {
        char line[256];
        // Saved before the loop, which switches the process to each locale it tries; a single
        // restore after the loop undoes them all.
        const std::string saved = std::setlocale(LC_ALL, nullptr);
        while (found.empty() && std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string name(line);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            // The order of the two conditions matters: localeconv describes the locale in effect,
            // so it tells about this name only once setlocale has accepted it.
            if (std::setlocale(LC_ALL, name.c_str()) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                found = name;
            }
        }
        std::setlocale(LC_ALL, saved.c_str());
        pclose(pipe);
    }
    if (found.empty()) GTEST_SKIP() << "no installed locale has a decimal comma";
    ExpectSameResultsUnderProcessLocale(found.c_str());
}

}  // namespace
