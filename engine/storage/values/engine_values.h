// Native value forms of the engine and the numeric helpers around them.
//
// Every engine value lives in a fixed native form chosen by its data type
// (data_types.h): DATE a signed 32-bit day number (day 1 = 1 January of year
// 1, proleptic Gregorian), TIME signed 32-bit milliseconds since midnight,
// TIMESTAMP a double holding day number x 86,400,000 + milliseconds, BOOLEAN
// 16 bits (nonzero is true), the integers, FLOAT a double, BCD 34 bytes
// (bcd.h). Two intermediate forms sit between them and text:
//   - Currency: a signed 64-bit integer of the value x 10,000;
//   - the calendar date-time (TDateTime): a double counting days since
//     30 December 1899, its fraction the time of day.
// All routines are free of state and may run on any thread; only CurrentYear
// and DayNumberOfToday read the clock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorkellb {

// A value x 10,000 (four decimal places).
using Currency = int64_t;
// Days since 30 December 1899; the fraction is the time of day. For days
// before that date the whole part is negative and the time is its absolute
// fraction (so -1.25 is 29 December 1899, 06:00).
using TDateTime = double;

inline constexpr int32_t DateDelta = 693594;   // day number of 30 December 1899
inline constexpr int32_t MSecsPerDay = 86400000;
inline constexpr Currency CurrencyScale = 10000;
inline constexpr int32_t MaxDayNumber = 3652059;  // 31 December 9999

// A calendar point split into its native parts.
struct TVORKELDayTime {
    int32_t Date = 0;  // day number
    int32_t Time = 0;  // milliseconds of the day, 0 to 86,399,999
};

// Calendar arithmetic on day numbers (proleptic Gregorian, years 1 to 9999).
bool IsLeapYear(int32_t Year);
int32_t DaysInMonth(int32_t Year, int32_t Month);
bool IsValidDate(int32_t Year, int32_t Month, int32_t Day);
// False when the date does not exist.
bool TryEncodeDayNumber(int32_t Year, int32_t Month, int32_t Day, int32_t& DayNumber);
// DayNumber must be 1 or more.
void DecodeDayNumber(int32_t DayNumber, int32_t& Year, int32_t& Month, int32_t& Day);
// Day of the week of a day number, 1 = Sunday to 7 = Saturday.
int32_t DayOfWeekOfDayNumber(int32_t DayNumber);
// False when the parts do not form a time of day.
bool TryEncodeTimeOfDay(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond, int32_t& MSecs);
void DecodeTimeOfDay(int32_t MSecs, int32_t& Hour, int32_t& Minute, int32_t& Second, int32_t& MSecond);

// Calendar date-time <-> day number and milliseconds. The milliseconds are
// the fraction's absolute value x 86,400,000, rounded; a fraction that rounds
// to a whole day moves to the next day. False for a value that is not finite
// or lies outside the 32-bit day range.
bool TryDateTimeToDayTime(TDateTime Value, TVORKELDayTime& DayTime);
TDateTime DayTimeToDateTime(int32_t Date, int32_t Time);

// TIMESTAMP native form of a day number and milliseconds.
inline double DayTimeToTimestamp(int32_t Date, int32_t Time) {
    return static_cast<double>(Date) * MSecsPerDay + Time;
}
// The TIMESTAMP rounded to whole milliseconds and split by truncating
// division (so a negative value gives a negative day and time); false when it
// is not finite or its day does not fit 32 bits.
bool TryTimestampToDayTime(double Timestamp, TVORKELDayTime& DayTime);

// The native forms of the calendar date-time 0, written where a conversion fails.
inline constexpr int32_t ZeroDateTimeDate = DateDelta;
inline constexpr int32_t ZeroDateTimeTime = 0;
inline constexpr double ZeroDateTimeTimestamp = static_cast<double>(DateDelta) * MSecsPerDay;

// The local clock.
int32_t CurrentYear();
int32_t DayNumberOfToday();
// The local date as a day number and the milliseconds since local midnight
// (a leap second counts as second 59).
TVORKELDayTime LocalDayTimeNow();

// 0 and 1 stay, every other value becomes 1.
inline uint16_t NormalizeBooleanValue(uint16_t Value) { return Value == 0 ? 0 : 1; }

// Truncation and rounding to N decimals (N capped at 20 for doubles, 4 for
// currency); rounding is half away from zero.
double TruncateFloatDecimals(uint8_t Decimals, double Value);
double RoundFloatDecimals(uint8_t Decimals, double Value);
Currency TruncateCurrencyDecimals(uint8_t Decimals, Currency Value);
Currency RoundCurrencyDecimals(uint8_t Decimals, Currency Value);

// Raises platform::EConvertError with each "%s" of Format replaced in turn.
[[noreturn]] void RaiseConvertError(std::string_view Format, std::initializer_list<std::string_view> Args);

// Decimal text of integers.
std::string IntegerToText(int32_t Value);
std::string Int64ToText(int64_t Value);

// The platform's integer readers: optional leading blanks, an optional sign,
// then decimal digits, or hexadecimal digits after "$" or "0x" (the digits
// then give the value's bits). Nothing may follow. TextToInteger and
// TextToInt64 raise the conversion error for anything else or a value
// outside the range; the Try forms return false instead.
bool TryTextToInteger(std::string_view Text, int32_t& Value);
bool TryTextToInt64(std::string_view Text, int64_t& Value);
int32_t TextToInteger(std::string_view Text);
int64_t TextToInt64(std::string_view Text);

// The larger and the smaller of two values.
inline int32_t GreaterInteger(int32_t A, int32_t B) { return A > B ? A : B; }
inline int32_t LesserInteger(int32_t A, int32_t B) { return A < B ? A : B; }
inline int64_t GreaterInt64(int64_t A, int64_t B) { return A > B ? A : B; }
inline int64_t LesserInt64(int64_t A, int64_t B) { return A < B ? A : B; }
inline uint16_t GreaterWord(uint16_t A, uint16_t B) { return A > B ? A : B; }
inline uint16_t LesserWord(uint16_t A, uint16_t B) { return A < B ? A : B; }
inline int16_t GreaterSmallInt(int16_t A, int16_t B) { return A > B ? A : B; }
inline int16_t LesserSmallInt(int16_t A, int16_t B) { return A < B ? A : B; }
inline Currency GreaterCurrency(Currency A, Currency B) { return A > B ? A : B; }
inline Currency LesserCurrency(Currency A, Currency B) { return A < B ? A : B; }
inline double GreaterFloat(double A, double B) { return A > B ? A : B; }
inline double LesserFloat(double A, double B) { return A < B ? A : B; }
inline uint8_t GreaterByte(uint8_t A, uint8_t B) { return A > B ? A : B; }
inline uint8_t LesserByte(uint8_t A, uint8_t B) { return A < B ? A : B; }

}  // namespace vorkellb
