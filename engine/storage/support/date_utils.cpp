#include "engine/storage/support/date_utils.h"

#include <cmath>

namespace vorkellb {
namespace {

constexpr int32_t kDateDelta = 693594;  // day number of 30 December 1899
constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kMSecsPerYear = 365 * kMSecsPerDay;

struct DayTime {
    int32_t Day;
    int64_t MSecs;
};

DayTime Split(double dateTime) {
    const double whole = std::trunc(dateTime);
    return {static_cast<int32_t>(whole) + kDateDelta,
            static_cast<int64_t>(std::llround(std::fabs(dateTime - whole) * static_cast<double>(kMSecsPerDay)))};
}

int32_t DayNumberOf(double date) { return static_cast<int32_t>(std::trunc(date)) + kDateDelta; }

bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t DaysInMonth(int32_t y, int32_t m) {
    static constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Day number of a calendar date (1 January of year 1 is day 1).
int32_t EncodeDay(int32_t y, int32_t m, int32_t d) {
    const int32_t before = y - 1;
    int32_t n = before * 365 + before / 4 - before / 100 + before / 400;
    for (int32_t month = 1; month < m; ++month) n += DaysInMonth(y, month);
    return n + d;
}

void DecodeDay(int32_t n, int32_t& y, int32_t& m, int32_t& d) {
    // Whole 400-, 100-, 4- and 1-year cycles before the day.
    int32_t t = n - 1;
    y = 1;
    y += 400 * (t / 146097);
    t %= 146097;
    int32_t c = t / 36524;
    if (c == 4) c = 3;
    y += 100 * c;
    t -= c * 36524;
    y += 4 * (t / 1461);
    t %= 1461;
    int32_t r = t / 365;
    if (r == 4) r = 3;
    y += r;
    t -= r * 365;
    m = 1;
    while (t >= DaysInMonth(y, m)) {
        t -= DaysInMonth(y, m);
        ++m;
    }
    d = t + 1;
}

int32_t YearOf(int32_t dayNumber) {
    int32_t y, m, d;
    DecodeDay(dayNumber, y, m, d);
    return y;
}

// Monday 1 to Sunday 7; day 1 was a Monday.
int IsoWeekdayOfDay(int32_t n) {
    const int32_t r = (n - 1) % 7;
    return (r < 0 ? r + 7 : r) + 1;
}

int32_t WeekOneStartDay(int32_t year) {
    const int32_t january1 = EncodeDay(year, 1, 1);
    int32_t monday = january1 + (8 - IsoWeekdayOfDay(january1)) % 7;
    if (monday > january1 + 3) monday -= 7;
    return monday;
}

// Whole units from First to Second, truncated toward zero. The day term is
// formed in 64 bits: in 32 bits it would wrap for seconds beyond 24,855 days.
// Every unit divides a day, so one division of the whole milliseconds gives
// the day term plus the truncated remainder exactly.
int64_t UnitsBetween(double first, double second, int64_t msPerUnit) {
    const DayTime a = Split(first);
    const DayTime b = Split(second);
    const int64_t msecs = (static_cast<int64_t>(b.Day) - a.Day) * kMSecsPerDay + (b.MSecs - a.MSecs);
    return msecs / msPerUnit;
}

}  // namespace

int64_t SecondsBetween(double First, double Second) { return UnitsBetween(First, Second, 1000); }
int64_t MinutesBetween(double First, double Second) { return UnitsBetween(First, Second, 60000); }
int64_t HoursBetween(double First, double Second) { return UnitsBetween(First, Second, 3600000); }
int64_t DaysBetween(double First, double Second) { return UnitsBetween(First, Second, kMSecsPerDay); }
int64_t WeeksBetween(double First, double Second) { return UnitsBetween(First, Second, 7 * kMSecsPerDay); }

bool IsWeekdayOccurrenceInMonth(int Code, int Weekday, double Date) {
    if (Code < 32 || Code > 36 || Weekday < 1 || Weekday > 7) return false;
    if (Code == 36) return true;  // every month has a last one of each weekday
    int32_t y, m, d;
    DecodeDay(DayNumberOf(Date), y, m, d);
    const int32_t first = EncodeDay(y, m, 1);
    // Weekday counts from Sunday; ISO weekdays from Monday.
    const int wanted = Weekday == 1 ? 7 : Weekday - 1;
    const int32_t firstOccurrence = first + (wanted - IsoWeekdayOfDay(first) + 7) % 7;
    const int32_t occurrence = firstOccurrence + 7 * (Code - 32);
    return occurrence < first + DaysInMonth(y, m);
}

int GetISOWeekday(double Date) { return IsoWeekdayOfDay(DayNumberOf(Date)); }

int GetDayOfYear(double Date) {
    const int32_t n = DayNumberOf(Date);
    return n - EncodeDay(YearOf(n), 1, 1) + 1;
}

double ISOWeekOneStart(int Year) { return static_cast<double>(WeekOneStartDay(Year) - kDateDelta); }

int GetISOWeekNumber(double Date) {
    const int32_t x = DayNumberOf(Date);
    const int32_t year = YearOf(x);
    int32_t start = WeekOneStartDay(year + 1);
    if (x < start) {
        start = WeekOneStartDay(year);
        if (x < start) start = WeekOneStartDay(year - 1);
    }
    const int32_t d = x - start + 1;
    return d / 7 + (d % 7 != 0 ? 1 : 0);
}

int64_t YearsFromMSecs(int64_t MSecs) { return MSecs / kMSecsPerYear; }
int64_t DaysFromMSecs(int64_t MSecs) { return MSecs % kMSecsPerYear / kMSecsPerDay; }
int64_t HoursFromMSecs(int64_t MSecs) { return MSecs % kMSecsPerYear % kMSecsPerDay / 3600000; }
int64_t MinsFromMSecs(int64_t MSecs) { return MSecs % kMSecsPerYear % kMSecsPerDay % 3600000 / 60000; }
int64_t SecsFromMSecs(int64_t MSecs) { return MSecs % kMSecsPerYear % kMSecsPerDay % 3600000 % 60000 / 1000; }
int64_t MSecsFromMSecs(int64_t MSecs) { return MSecs % 1000; }

}  // namespace vorkellb
