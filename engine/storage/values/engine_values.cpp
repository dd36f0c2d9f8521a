/*
 * Converts dates, times, timestamps, currency amounts and integers between their separate parts,
 * their native numbers and text. Dates pass through a day number: TryEncodeDayNumber checks the
 * parts and builds it from a cumulative month table, DecodeDayNumber takes it apart again, and the
 * date-time and timestamp routines pair it with the milliseconds of the day. Integer text goes
 * through one reader, ReadIntegerText, whose callers then apply the sign and range of their type.
 * The Try functions report bad input by returning false, which TextToInteger and TextToInt64 turn
 * into an exception through RaiseConvertError.
 */
#include "engine/storage/values/engine_values.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/core/exceptions.h"

namespace vorkellb {
namespace {

// Row 1 is for leap years. Entry m - 1 counts the days before month m; the thirteenth entry, the
// whole year, lets DaysInMonth subtract neighbours for December too: 365 - 334 = 31.
constexpr int32_t kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

std::tm LocalNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    localtime_r(&now.tv_sec, &parts);
    return parts;
}

// Reads the magnitude of an integer text into an unsigned 64-bit value.
// Hexadecimal magnitudes may use all 64 bits (the caller decides how many of
// them the type has); decimal ones stop at Limit.
bool ReadIntegerText(std::string_view text, uint64_t decimalLimit, int hexDigitsAllowed, bool& negative,
                     bool& hex, uint64_t& magnitude) {
    // Blanks are skipped only here, before the sign; a blank after the sign fails later as a
    // non-digit.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // At least one digit is required, so empty text, a lone sign and a bare "$" or "0x" are
    // refused here.
    if (i >= text.size()) return false;
    magnitude = 0;
    if (hex) {
        // Shifting a 64-bit value by 64 is undefined, so sixteen digits take the maximum directly;
        // eight digits give 2^32 - 1.
        const uint64_t limit = hexDigitsAllowed >= 16 ? std::numeric_limits<uint64_t>::max()
                                                      : (uint64_t{1} << (4 * hexDigitsAllowed)) - 1;
        for (; i < text.size(); ++i) {
            char c = text[i];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else return false;
            // Tested before the shift so that no high bits are lost. It bounds the value, not the
            // digit count: with eight digits allowed, $000000001 passes and $100000000 fails.
            if (magnitude > (limit >> 4)) return false;
            magnitude = magnitude << 4 | digit;
        }
        return true;
    }
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Dividing the limit keeps the multiplication below from overflowing. With limit
        // 2147483648 and 214748364 read so far, a digit 8 compares against 214748364 and passes, a
        // 9 against 214748363 and fails.
        if (magnitude > (decimalLimit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

// Repeated multiplication stays exact for the exponents used here, at most 20, because 5^20 fits
// in 47 bits of significand.
long double PowerOfTen(int n) {
    long double result = 1.0L;
    for (int i = 0; i < n; ++i) result *= 10.0L;
    return result;
}

}  // namespace

bool IsLeapYear(int32_t Year) { return (Year % 4 == 0) && (Year % 100 != 0 || Year % 400 == 0); }

int32_t DaysInMonth(int32_t Year, int32_t Month) {
    const auto& table = kDaysBeforeMonth[IsLeapYear(Year) ? 1 : 0];
    return table[Month] - table[Month - 1];
}

bool IsValidDate(int32_t Year, int32_t Month, int32_t Day) {
    // The month is tested before DaysInMonth uses it as a table index, so the order of these
    // conditions matters.
    return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 && Day <= DaysInMonth(Year, Month);
}

bool TryEncodeDayNumber(int32_t Year, int32_t Month, int32_t Day, int32_t& DayNumber) {
    if (!IsValidDate(Year, Month, Day)) return false;
    const int32_t y = Year - 1;
    // Full years before this one give 365 days each plus their leap days, then come the earlier
    // months and the day. For 30 December 1899, y is 1898: 692770 + 474 - 18 + 4 + 334 + 30 =
    // 693594, which is DateDelta.
    DayNumber = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[IsLeapYear(Year) ? 1 : 0][Month - 1] + Day;
    return true;
}

void DecodeDayNumber(int32_t DayNumber, int32_t& Year, int32_t& Month, int32_t& Day) {
    // Counted in 400-year eras from 1 March of year 0, so that the leap day
    // ends each counted year; day 1 is 306 days after 0000-03-01.
    const uint32_t z = static_cast<uint32_t>(DayNumber) + 305;
    const uint32_t era = z / 146097;
    const uint32_t dayOfEra = z - era * 146097;
    // The corrections take the leap days out before the division by 365. The last one keeps the
    // era's final day, a 29 February, in year 399: without it 146000 / 365 would give 400.
    const uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Counted from March, month lengths repeat every 153 days, so integer division replaces a
    // table. Day number 1 gives z = 306 and shiftedMonth 1532 / 153 = 10, hence day 306 - 306 + 1
    // = 1 and month 1.
    const uint32_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
    Day = static_cast<int32_t>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    Month = static_cast<int32_t>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February close the counted year that began the March before, so their calendar
    // year is one higher.
    Year = static_cast<int32_t>(yearOfEra + era * 400 + (Month <= 2 ? 1 : 0));
}

int32_t DayOfWeekOfDayNumber(int32_t DayNumber) { return DayNumber % 7 + 1; }

bool TryEncodeTimeOfDay(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond, int32_t& MSecs) {
    if (Hour < 0 || Hour >= 24 || Minute < 0 || Minute >= 60 || Second < 0 || Second >= 60 || MSecond < 0 ||
        MSecond >= 1000) {
        return false;
    }
    MSecs = ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSecond;
    return true;
}

void DecodeTimeOfDay(int32_t MSecs, int32_t& Hour, int32_t& Minute, int32_t& Second, int32_t& MSecond) {
    // Units are peeled off from the smallest up, and the hour is whatever remains, not reduced by
    // 24. 45296789 gives 789 ms, 56 s, 34 min and 12 h.
    MSecond = MSecs % 1000;
    int32_t seconds = MSecs / 1000;
    Second = seconds % 60;
    int32_t minutes = seconds / 60;
    Minute = minutes % 60;
    Hour = minutes / 60;
}

bool TryDateTimeToDayTime(TDateTime Value, TVORKELDayTime& DayTime) {
    if (!std::isfinite(Value)) return false;
    const double whole = std::trunc(Value);
    // Checked as doubles before the casts below. The upper bound is one day short of the maximum
    // to leave room for the carry into the next day.
    if (whole < static_cast<double>(std::numeric_limits<int32_t>::min()) - DateDelta ||
        whole > static_cast<double>(std::numeric_limits<int32_t>::max()) - DateDelta - 1) {
        return false;
    }
    // The time is the distance from the whole part, whatever the sign: -1.25 gives day 693593 and
    // 21600000 ms, which is 06:00.
    int64_t msecs = std::llround(std::fabs(Value - whole) * MSecsPerDay);
    int64_t day = static_cast<int64_t>(whole) + DateDelta;
    if (msecs >= MSecsPerDay) {
        msecs -= MSecsPerDay;
        ++day;
    }
    DayTime.Date = static_cast<int32_t>(day);
    DayTime.Time = static_cast<int32_t>(msecs);
    return true;
}

TDateTime DayTimeToDateTime(int32_t Date, int32_t Time) {
    const double days = static_cast<double>(Date) - DateDelta;
    const double fraction = static_cast<double>(Time) / MSecsPerDay;
    // Before the base date the fraction is subtracted, mirroring TryDateTimeToDayTime: day -1 at
    // 06:00 becomes -1.25, not -0.75.
    return days >= 0 ? days + fraction : days - fraction;
}

bool TryTimestampToDayTime(double Timestamp, TVORKELDayTime& DayTime) {
    if (!std::isfinite(Timestamp)) return false;
    const double rounded = std::nearbyint(Timestamp);
    // Staying strictly inside this limit keeps both the cast to 64 bits and the 32-bit day in
    // range.
    constexpr double kLimit = static_cast<double>(std::numeric_limits<int32_t>::max()) * MSecsPerDay;
    if (rounded >= kLimit || rounded <= -kLimit) return false;
    const int64_t msecs = static_cast<int64_t>(rounded);
    DayTime.Date = static_cast<int32_t>(msecs / MSecsPerDay);
    DayTime.Time = static_cast<int32_t>(msecs % MSecsPerDay);
    return true;
}

int32_t CurrentYear() { return LocalNow().tm_year + 1900; }

int32_t DayNumberOfToday() { return LocalDayTimeNow().Date; }

TVORKELDayTime LocalDayTimeNow() {
    // Date and milliseconds come from one clock reading, so midnight passing during the call
    // cannot pair the old date with the new time.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    localtime_r(&now.tv_sec, &parts);
    TVORKELDayTime dayTime;
    TryEncodeDayNumber(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, dayTime.Date);
    dayTime.Time = ((parts.tm_hour * 60 + parts.tm_min) * 60 + std::min(parts.tm_sec, 59)) * 1000 +
                   static_cast<int32_t>(now.tv_nsec / 1000000);
    return dayTime;
}

double TruncateFloatDecimals(uint8_t Decimals, double Value) {
    if (Value == 0) return 0;
    const int n = Decimals > 20 ? 20 : Decimals;
    if (n == 0) return std::trunc(Value);
    const long double scale = PowerOfTen(n);
    return static_cast<double>(std::trunc(static_cast<long double>(Value) * scale) / scale);
}

double RoundFloatDecimals(uint8_t Decimals, double Value) {
    if (Value == 0) return 0;
    const int n = Decimals > 20 ? 20 : Decimals;
    const long double scale = PowerOfTen(n);
    const long double scaled = static_cast<long double>(Value) * scale;
    // Half a unit is added in the direction of the sign before truncating, so with 0 decimals 2.5
    // becomes 3 and -2.5 becomes -3.
    const long double whole = Value > 0 ? std::trunc(scaled + 0.5L) : std::trunc(scaled - 0.5L);
    return static_cast<double>(whole / scale);
}

Currency TruncateCurrencyDecimals(uint8_t Decimals, Currency Value) {
    if (Value == 0) return 0;
    const int n = Decimals > 4 ? 4 : Decimals;
    int64_t unit = 1;
    for (int i = n; i < 4; ++i) unit *= 10;
    // Integer division drops the digits below the unit, toward zero. With 2 decimals the unit is
    // 100, so 12399 (1.2399) becomes 12300 and -12399 becomes -12300.
    return Value / unit * unit;
}

Currency RoundCurrencyDecimals(uint8_t Decimals, Currency Value) {
    if (Value == 0) return 0;
    const int n = Decimals > 4 ? 4 : Decimals;
    int64_t unit = 1;
    for (int i = n; i < 4; ++i) unit *= 10;
    __int128 quotient = Value / unit;
    const int64_t remainder = Value % unit;
    // Doubling the remainder compares it with half a unit without fractions: for 12350 and unit
    // 100, 2 * 50 reaches 100 and the quotient 123 becomes 124. With 4 decimals the unit is 1, the
    // remainder 0, and the value stays.
    if (2 * (remainder < 0 ? -static_cast<__int128>(remainder) : remainder) >= unit) quotient += Value < 0 ? -1 : 1;
    const __int128 result = quotient * unit;
    // At the ends of the range rounding away from zero would overflow: truncate there.
    if (result > std::numeric_limits<int64_t>::max() || result < std::numeric_limits<int64_t>::min()) {
        return Value / unit * unit;
    }
    return static_cast<Currency>(result);
}

void RaiseConvertError(std::string_view Format, std::initializer_list<std::string_view> Args) {
    std::string message;
    auto arg = Args.begin();
    for (std::size_t i = 0; i < Format.size(); ++i) {
        // Once the arguments run out, a further "%s" is copied as it stands. Inserted text is not
        // searched for placeholders, since only Format is scanned.
        if (Format[i] == '%' && i + 1 < Format.size() && Format[i + 1] == 's' && arg != Args.end()) {
            message += *arg++;
            ++i;
        } else {
            message += Format[i];
        }
    }
    throw platform::EConvertError(message);
}

std::string IntegerToText(int32_t Value) { return Int64ToText(Value); }

std::string Int64ToText(int64_t Value) {
    // The longest text, the 64-bit minimum, has 20 characters. to_chars writes no terminator, so
    // the string is built from the end pointer.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return std::string(buffer, result.ptr);
}

bool TryTextToInteger(std::string_view Text, int32_t& Value) {
    // Up to nine plain digits cannot overflow: the common case, read directly.
    if (!Text.empty() && Text.size() <= 9) {
        int32_t v = 0;
        std::size_t i = 0;
        for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i) v = v * 10 + (Text[i] - '0');
        // A sign, blank, prefix or stray character leaves the loop early, and the full reader
        // below starts again from the beginning.
        if (i == Text.size()) {
            Value = v;
            return true;
        }
    }
    bool negative, hex;
    uint64_t magnitude;
    // The limit is one above the largest positive value so that -2147483648 can be read; the
    // unsigned case is refused further down.
    if (!ReadIntegerText(Text, uint64_t{1} << 31, 8, negative, hex, magnitude)) return false;
    if (hex) {
        const auto bits = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
        // Hexadecimal digits are the bits themselves, so $FFFFFFFF is -1. Negating in unsigned
        // arithmetic wraps instead of overflowing for $80000000.
        Value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
        return true;
    }
    if (!negative && magnitude > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    Value = negative ? static_cast<int32_t>(0 - static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

bool TryTextToInt64(std::string_view Text, int64_t& Value) {
    bool negative, hex;
    uint64_t magnitude;
    if (!ReadIntegerText(Text, uint64_t{1} << 63, 16, negative, hex, magnitude)) return false;
    if (!hex && !negative && magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    // Unsigned negation wraps, so a magnitude of 2^63 with a minus sign becomes the 64-bit minimum
    // without signed overflow.
    const uint64_t bits = negative ? 0 - magnitude : magnitude;
    Value = static_cast<int64_t>(bits);
    return true;
}

int32_t TextToInteger(std::string_view Text) {
    int32_t value = 0;
    if (!TryTextToInteger(Text, value)) RaiseConvertError("'%s' is not a valid integer value", {Text});
    return value;
}

int64_t TextToInt64(std::string_view Text) {
    int64_t value = 0;
    if (!TryTextToInt64(Text, value)) RaiseConvertError("'%s' is not a valid integer value", {Text});
    return value;
}

}  // namespace vorkellb
