// Text in user-given and user-locale formats: the date, time and number text
// of table import and export (the cursor's delimited text), and the platform's
// locale readers and date-time formatting behind them.
//
// Import and export formats:
//   dates   letters d, m, y (either case) give the order of the parts; the
//           first other character is the separator ("d/m/yy", "yyyy-mm-dd");
//           a year part of at most two characters falls into the hundred
//           years that start 50 years before the current year
//   times   letters h, m, s, z give the order of hours, minutes, seconds and
//           milliseconds; "am"/"pm" in the format turns 12-hour reading on
// Export formatting letters: d dd ddd dddd, m mm mmm mmmm, yy yyyy, h hh,
// n nn (or m mm after h), s ss, z zzz, am/pm, a/p, ampm; "/" and ":" stand for
// the date and time separators; text in quotes is copied.
//
// The value-buffer conversions work in place and never raise: a failure
// writes the named zero value and returns false. The readers ParseImport*
// raise platform::EConvertError with the engine's messages. All routines read
// the platform's process-wide format settings and the clock; they
// keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/values/engine_values.h"

namespace vorkellb {

// Readers of import text; they raise "'%s' is not a valid date", "... time"
// or "... date and time" with the whole text.
TDateTime ParseImportDate(std::string_view Text, std::string_view DateFormat);
TDateTime ParseImportTime(std::string_view Text, std::string_view TimeFormat);
TDateTime ParseImportTimestamp(std::string_view Text, std::string_view DateFormat, std::string_view TimeFormat);

// In place: the zero-terminated DATE, TIME or TIMESTAMP text in Buffer becomes
// the native form; on failure the form of the calendar date-time 0. Other
// types: true, untouched.
bool ParseImportDateTime(void* Buffer, uint8_t DataType, std::string_view DateFormat, std::string_view TimeFormat);
// In place: a native DATE, TIME or TIMESTAMP becomes its text in the formats,
// written with its terminator (the buffer holds at least 513 bytes; a text
// beyond 512 bytes is cut there, whole characters only); on failure an empty
// text. Other types: true, untouched.
bool FormatExportDateTime(void* Buffer, uint8_t DataType, std::string_view DateFormat, std::string_view TimeFormat);
// In place: FLOAT text becomes a double, BCD text a BCD with Decimals places,
// reading DecimalSeparator as the separator; on failure 0 (a zero double or the
// BCD of 0). Other types: true, untouched.
bool ParseImportNumber(void* Buffer, uint8_t DataType, uint8_t Decimals, char DecimalSeparator);
// In place: a FLOAT or BCD becomes its general text with DecimalSeparator; on
// failure an empty text. Other types: true, untouched.
bool FormatExportNumber(void* Buffer, uint8_t DataType, char DecimalSeparator);

// Number text with a given separator: the separator is read in place of the
// user's, and written in its place. The readers raise the conversion error.
double ImportTextToFloat(std::string_view Text, char DecimalSeparator);
Currency ImportTextToCurrency(std::string_view Text, char DecimalSeparator);
std::string FloatToExportText(double Value, char DecimalSeparator);
std::string CurrencyToExportText(Currency Value, char DecimalSeparator);

// The platform's date-time formatting in the user's locale.
std::string FormatDateTimeText(std::string_view Format, const TVORKELDayTime& DayTime);

// The platform's date, time and date-time readers in the user's locale
// (short date format order, date and time separators, AM/PM strings).
bool TryLocaleTextToDate(std::string_view Text, int32_t& DayNumber);
bool TryLocaleTextToTime(std::string_view Text, int32_t& MSecs);
bool TryLocaleTextToDateTime(std::string_view Text, TVORKELDayTime& DayTime);
bool IsLocaleDateText(std::string_view Text);
bool IsLocaleTimeText(std::string_view Text);
bool IsLocaleDateTimeText(std::string_view Text);

}  // namespace vorkellb
