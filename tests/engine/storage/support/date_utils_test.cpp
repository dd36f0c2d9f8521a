/*
 * Checks the calendar helpers with plain double date-times, in which the whole part counts days
 * and the fraction is the time of day. The expected values sit on edges where such arithmetic
 * tends to slip: the turn of a year, times late in a day, reversed arguments and very long spans.
 * The functions are called directly and the tests share only constants, so each test stands alone.
 */
#include "engine/storage/support/date_utils.h"

#include <gtest/gtest.h>

namespace vorkellb {
namespace {

// Calendar date-times of a few days (days since 30 December 1899).
constexpr double k2021_01_01 = 44197.0;  // a Friday
constexpr double k2021_01_04 = 44200.0;  // a Monday
constexpr double k2020_12_31 = 44196.0;
constexpr double k2024_03_01 = 45352.0;

TEST(DateUtilsTest, IsoWeeksAndDayOfYear) {
    EXPECT_EQ(GetISOWeekNumber(k2021_01_01), 53);
    EXPECT_EQ(GetISOWeekNumber(k2021_01_04), 1);
    EXPECT_EQ(GetISOWeekNumber(k2021_01_04 + 6.75), 1);   // the Sunday, with a time of day
    EXPECT_EQ(GetISOWeekNumber(k2021_01_04 + 7), 2);
    // Week 1 of 2021 starts on Monday 4 January, so 31 December and 1 January both fall in week 53
    // of 2020.
    EXPECT_EQ(GetISOWeekNumber(k2020_12_31), 53);
    EXPECT_EQ(GetISOWeekNumber(45656.0), 1);              // 30 December 2024 belongs to 2025
    EXPECT_EQ(ISOWeekOneStart(2021), k2021_01_04);
    EXPECT_EQ(ISOWeekOneStart(2020), 43829.0);            // Monday 30 December 2019
    EXPECT_EQ(ISOWeekOneStart(2026), 46020.0);            // Monday 29 December 2025
    EXPECT_EQ(GetISOWeekday(k2021_01_01), 5);
    EXPECT_EQ(GetISOWeekday(k2021_01_04), 1);
    EXPECT_EQ(GetISOWeekday(0.0), 6);                     // 30 December 1899, a Saturday
    EXPECT_EQ(GetISOWeekday(k2021_01_04 - 1), 7);
    EXPECT_EQ(GetDayOfYear(k2021_01_01), 1);
    EXPECT_EQ(GetDayOfYear(k2020_12_31), 366);
    // 2024 is a leap year: 31 days of January, 29 of February and 1 of March make 61.
    EXPECT_EQ(GetDayOfYear(k2024_03_01), 61);
    EXPECT_EQ(GetDayOfYear(k2024_03_01 + 0.9), 61);
}

TEST(DateUtilsTest, DifferencesInWholeUnitsTruncateTowardZero) {
    const double start = k2021_01_01 + 0.5;                  // noon
    EXPECT_EQ(SecondsBetween(start, start + 1.0), 86400);
    EXPECT_EQ(SecondsBetween(start + 1.0, start), -86400);
    EXPECT_EQ(MinutesBetween(start, start + 1.0 - 0.5 / 1440), 1439);  // 23:59:30 later
    EXPECT_EQ(HoursBetween(start, start + 0.99), 23);
    EXPECT_EQ(HoursBetween(start + 0.99, start), -23);
    EXPECT_EQ(DaysBetween(start, start + 2.9), 2);
    // The difference is -0.75 days, which truncates to 0; rounding down would give -1.
    EXPECT_EQ(DaysBetween(k2021_01_01, k2020_12_31 + 0.25), 0);
    EXPECT_EQ(WeeksBetween(k2021_01_01, k2021_01_01 + 13.9), 1);
    EXPECT_EQ(WeeksBetween(k2021_01_01, k2021_01_01 + 14), 2);
    EXPECT_EQ(WeeksBetween(k2021_01_01 + 14, k2021_01_01), -2);
    EXPECT_EQ(SecondsBetween(0.0, 24855.0), 24855LL * 86400);
    // Beyond 24,855 days a 32-bit day term would wrap to a negative count.
    EXPECT_EQ(SecondsBetween(0.0, 24856.0), 24856LL * 86400);
    // The product is about 315 billion seconds, so both the result and the multiplication need 64
    // bits.
    EXPECT_EQ(SecondsBetween(-693593.0, 2958465.0), 3652058LL * 86400);  // 1 January 1 to 31 December 9999
    EXPECT_EQ(SecondsBetween(2958465.0, -693593.0), -3652058LL * 86400);
    // The quarter day adds 6 hours, or 360 minutes, to the whole days.
    EXPECT_EQ(MinutesBetween(0.0, 1500000.25), 1500000LL * 1440 + 360);
}

TEST(DateUtilsTest, WeekdayOccurrencesInAMonth) {
    // Every month holds a first to fourth and a last occurrence of each weekday.
    for (int code = 32; code <= 36; ++code) {
        for (int weekday = 1; weekday <= 7; ++weekday) {
            EXPECT_TRUE(IsWeekdayOccurrenceInMonth(code, weekday, k2024_03_01)) << code << " " << weekday;
        }
    }
    EXPECT_FALSE(IsWeekdayOccurrenceInMonth(31, 1, k2024_03_01));
    EXPECT_FALSE(IsWeekdayOccurrenceInMonth(37, 1, k2024_03_01));
    EXPECT_FALSE(IsWeekdayOccurrenceInMonth(32, 0, k2024_03_01));
    EXPECT_FALSE(IsWeekdayOccurrenceInMonth(32, 8, k2024_03_01));
}

TEST(DateUtilsTest, MillisecondCountsSplitIntoUnits) {
    // A year here is a fixed 365 days: 365 * 86400000 ms is exactly 31536000000, which leaves 0
    // days over.
    EXPECT_EQ(YearsFromMSecs(31536000000LL), 1);
    EXPECT_EQ(DaysFromMSecs(31536000000LL), 0);
    const int64_t m = 2 * 31536000000LL + 3 * 86400000LL + 4 * 3600000LL + 5 * 60000LL + 6 * 1000LL + 7;
    EXPECT_EQ(YearsFromMSecs(m), 2);
    EXPECT_EQ(DaysFromMSecs(m), 3);
    EXPECT_EQ(HoursFromMSecs(m), 4);
    EXPECT_EQ(MinsFromMSecs(m), 5);
    EXPECT_EQ(SecsFromMSecs(m), 6);
    EXPECT_EQ(MSecsFromMSecs(m), 7);
    // Each unit of a negative count carries the minus sign, as C++ division and remainder do.
    EXPECT_EQ(HoursFromMSecs(-m), -4);
    EXPECT_EQ(MSecsFromMSecs(-m), -7);
}

}  // namespace
}  // namespace vorkellb
