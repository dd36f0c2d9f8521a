// Date helpers of the support library: differences in whole units, ISO weeks,
// the day of the year, and the splitting of millisecond counts.
//
// Date-time arguments are calendar date-times: a double counting days since
// 30 December 1899 whose fraction is the time of day; its day number is the
// whole part + 693,594 (day 1 = 1 January of year 1) and its milliseconds the
// fraction's absolute value x 86,400,000, rounded. Results that are dates are
// calendar date-times too.
//
// Free of state; any thread may call these. Nothing here raises.
#pragma once

#include <cstdint>

namespace vorkellb {

// (Second - First) in whole units, truncated toward zero; negative when Second
// is earlier. Exact over the whole range of dates (64-bit counts).
int64_t SecondsBetween(double First, double Second);
int64_t MinutesBetween(double First, double Second);
int64_t HoursBetween(double First, double Second);
int64_t DaysBetween(double First, double Second);
int64_t WeeksBetween(double First, double Second);

// Whether the month of Date holds the occurrence Code of Weekday: Code 32 to
// 35 the first to fourth, 36 the last; Weekday 1 = Sunday to 7 = Saturday.
// Date's own day is not looked at.
bool IsWeekdayOccurrenceInMonth(int Code, int Weekday, double Date);

int GetISOWeekday(double Date);  // Monday 1 to Sunday 7
int GetDayOfYear(double Date);   // 1 January is 1
// The Monday that starts ISO week 1 of Year.
double ISOWeekOneStart(int Year);
int GetISOWeekNumber(double Date);

// A millisecond count split into years of 365 days, days, hours, minutes,
// seconds and milliseconds, each what is left after the larger units.
int64_t YearsFromMSecs(int64_t MSecs);
int64_t DaysFromMSecs(int64_t MSecs);
int64_t HoursFromMSecs(int64_t MSecs);
int64_t MinsFromMSecs(int64_t MSecs);
int64_t SecsFromMSecs(int64_t MSecs);
int64_t MSecsFromMSecs(int64_t MSecs);

}  // namespace vorkellb
