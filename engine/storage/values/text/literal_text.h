// The engine's literal text: the locale-independent text forms of dates,
// times, timestamps, booleans, floats and currency values that SQL and filter
// literals, the minimum, maximum and default texts of field definitions and
// range and key texts use.
//   date       yyyy-mm-dd (1 March 2024 is 2024-03-01)
//   time       hh:mm, then :ss when the seconds or milliseconds are not zero,
//              then .<milliseconds unpadded> when they are not zero; in
//              12-hour form a blank and AM or PM
//   timestamp  the date, one blank, the time
//   boolean    "True" / "False", read as TRUE or FALSE in any letter case
//   numbers    a point as decimal separator, whatever the user's locale
// The readers raise platform::EConvertError: "'%s' is not a valid date",
// "'%s' is not a valid time", "'%s' is not a valid date and time",
// "'%s' is not a valid boolean" with the whole input text, and the number
// readers' own messages. The Try forms return false instead and work on the
// native parts directly.
//
// Also here: the locale float and currency readers and writers (the user's
// decimal separator of the platform's format settings) and the validity tests of texts.
// Nothing here depends on the process's C locale. Free of state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/values/engine_values.h"

namespace vorkellb {

// Writers on the calendar date-time. EngineDateToStr raises the conversion
// error for a date-time whose day number is 0 or below.
std::string EngineDateToStr(TDateTime Value);
std::string EngineTimeToStr(bool MilitaryTime, TDateTime Value);
std::string EngineDateTimeToStr(bool MilitaryTime, TDateTime Value);
std::string EngineBooleanToStr(bool Value);
std::string EngineFloatToStr(double Value);
std::string EngineCurrToStr(Currency Value);

// Readers to the calendar date-time.
TDateTime EngineStrToDate(std::string_view Text);
TDateTime EngineStrToTime(std::string_view Text);
TDateTime EngineStrToDateTime(std::string_view Text);
bool EngineStrToBoolean(std::string_view Text);
// A point or the user's decimal separator is read as the decimal separator.
double EngineStrToFloat(std::string_view Text);
Currency EngineStrToCurr(std::string_view Text);

// The same readers on native parts, without raising.
bool TryEngineStrToDate(std::string_view Text, int32_t& DayNumber);
bool TryEngineStrToTime(std::string_view Text, int32_t& MSecs);
// A text without a blank holding ":" is a time on 30 December 1899.
bool TryEngineStrToDateTime(std::string_view Text, TVORKELDayTime& DayTime);
bool TryEngineStrToBoolean(std::string_view Text, bool& Value);
bool TryEngineStrToFloat(std::string_view Text, double& Value);
bool TryEngineStrToCurr(std::string_view Text, Currency& Value);

// Writers on native parts. They return false for a day number of 0 or below
// or milliseconds outside the day, and leave Text alone then.
bool TryDayNumberToEngineStr(int32_t DayNumber, std::string& Text);
bool TryTimeOfDayToEngineStr(bool MilitaryTime, int32_t MSecs, std::string& Text);
bool TryDayTimeToEngineStr(bool MilitaryTime, const TVORKELDayTime& DayTime, std::string& Text);

// ConvertEngineLiteralInPlace: for DATE, TIME and TIMESTAMP the zero-terminated
// literal text in Buffer becomes the native day number (4 bytes), milliseconds
// (4 bytes) or timestamp (8 bytes). A text that does not read returns false
// and leaves the native form of the calendar date-time 0. Other types: true,
// Buffer untouched.
bool ConvertEngineLiteralInPlace(void* Buffer, uint8_t DataType);

// [[noreturn]] helpers raising the engine's own conversion messages.
[[noreturn]] void RaiseInvalidDate(std::string_view Text);
[[noreturn]] void RaiseInvalidTime(std::string_view Text);
[[noreturn]] void RaiseInvalidDateTime(std::string_view Text);

// The platform's locale number readers and writers, with the decimal
// separator given: optional blanks around, optional sign, digits with at most
// one separator, optional exponent. The currency reader rounds to four places
// (half to even) and fails outside the currency range.
bool TryLocaleTextToFloat(std::string_view Text, char DecimalSeparator, double& Value);
bool TryLocaleTextToCurrency(std::string_view Text, char DecimalSeparator, Currency& Value);
// General text of a double: the shortest form of at most 15 significant digits,
// in exponent form (E) for very large or small magnitudes.
std::string FloatToGeneralText(double Value, char DecimalSeparator);
// General text of a currency: up to four decimals, trailing zeros and a
// trailing separator dropped.
std::string CurrencyToGeneralText(Currency Value, char DecimalSeparator);
// Fixed text with exactly Decimals decimals (rounded half away from zero when
// fewer than four), no thousands separator.
std::string CurrencyToFixedText(Currency Value, uint8_t Decimals, char DecimalSeparator);
// The general text of a double in the user's locale.
std::string FloatToLocaleText(double Value);

// The user's decimal separator, from the platform's format settings.
char UserDecimalSeparator();
// A character of the platform's settings as one 8-bit (CP932) character.
char ToAnsiChar(char16_t Character);

// Whether Read (a Try... reader of a TValue) takes Text; the value read is
// dropped. The validity tests below and those of user-format text use it.
template <class TValue>
bool TextReadsAs(bool (*Read)(std::string_view, TValue&), std::string_view Text) {
    TValue value{};
    return Read(Text, value);
}

// Whether Text equals Upper, an upper-case ASCII word, ignoring the case of
// Text's ASCII letters.
bool EqualsAsciiUpper(std::string_view Text, std::string_view Upper);

// Validity tests: true when the conversion succeeds.
bool IsWordText(std::string_view Text);
bool IsSmallIntText(std::string_view Text);
bool IsIntegerText(std::string_view Text);
bool IsInt64Text(std::string_view Text);
bool IsBooleanText(std::string_view Text);
bool IsFloatText(std::string_view Text);
bool IsCurrencyText(std::string_view Text);
bool IsEngineDateText(std::string_view Text);
bool IsEngineTimeText(std::string_view Text);
bool IsEngineDateTimeText(std::string_view Text);

}  // namespace vorkellb
