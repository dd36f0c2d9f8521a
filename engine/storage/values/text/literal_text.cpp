/*
 * Converts dates, times, booleans, floats and currency amounts between native values and text. A
 * number is read in two steps: ScanNumber checks the form and fills a NumberText with digits and a
 * decimal scale, then NumberToDouble or NumberToCurrency computes the value, so both types accept
 * the same notation. Dates and times are read by ReadDate, ReadTime and ReadDateTime and written
 * by WriteDate and WriteTime into stack buffers. The Try forms report failure as false, the
 * EngineStrTo forms raise a convert error naming the text, and the validity tests run the same
 * readers and drop the value.
 */
#include "engine/storage/values/text/literal_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/storage/values/data_types.h"
#include "platform/core/format_settings.h"
#include "platform/core/format_settings_shared.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";
constexpr std::string_view kInvalidBoolean = "'%s' is not a valid boolean";
// Also raised for currency texts, by EngineStrToCurr.
constexpr std::string_view kInvalidFloat = "'%s' is not a valid floating point value";

// ---- writing ---------------------------------------------------------------

char* WritePadded(char* out, uint32_t value, int width) {
    // Digits come out lowest first and are copied back in reverse. The do loop runs at least once,
    // so 0 gives one digit; 12 places are enough for the 10 digits of the largest uint32_t.
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

// The value must be below 100; a larger one would give a first character beyond '9'.
char* WriteTwoDigits(char* out, uint32_t value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// "yyyy-mm-dd"; DayNumber must be 1 or more.
char* WriteDate(char* out, int32_t dayNumber) {
    int32_t year, month, day;
    DecodeDayNumber(dayNumber, year, month, day);
    // Each half of a four-digit year fits WriteTwoDigits: 2024 is written as 20 and 24. A year
    // above 9999 takes as many digits as it needs.
    if (year <= 9999) {
        out = WriteTwoDigits(out, static_cast<uint32_t>(year / 100));
        out = WriteTwoDigits(out, static_cast<uint32_t>(year % 100));
    } else {
        out = WritePadded(out, static_cast<uint32_t>(year), 4);
    }
    *out++ = '-';
    out = WriteTwoDigits(out, static_cast<uint32_t>(month));
    *out++ = '-';
    return WriteTwoDigits(out, static_cast<uint32_t>(day));
}

// MSecs must lie within the day.
char* WriteTime(char* out, bool military, int32_t msecs) {
    int32_t hour, minute, second, msecond;
    DecodeTimeOfDay(msecs, hour, minute, second, msecond);
    bool pm = false;
    if (!military) {
        // Hour 0 becomes 12 AM, hour 12 stays 12 PM and hour 13 becomes 01 PM. The half of the day
        // must be noted before the hour is reduced.
        pm = hour >= 12;
        if (pm) hour -= 12;
        if (hour == 0) hour = 12;
    }
    out = WriteTwoDigits(out, static_cast<uint32_t>(hour));
    *out++ = ':';
    out = WriteTwoDigits(out, static_cast<uint32_t>(minute));
    // Seconds are also written when only milliseconds are set, because the reader looks for a
    // point only after a second colon: 10:20 and 5 ms gives 10:20:00.5.
    if (second != 0 || msecond != 0) {
        *out++ = ':';
        out = WriteTwoDigits(out, static_cast<uint32_t>(second));
    }
    if (msecond != 0) {
        *out++ = '.';
        // Written as a plain count without leading zeros, so .5 means 5 ms and not half a second.
        // ReadTime reads it the same way; padding or scaling on one side only would break the
        // round trip.
        out = WritePadded(out, static_cast<uint32_t>(msecond), 1);
    }
    if (!military) {
        std::memcpy(out, pm ? " PM" : " AM", 3);
        out += 3;
    }
    return out;
}

// ---- reading ---------------------------------------------------------------

bool IsBlank(char c) { return c == ' '; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Position of a two-letter ASCII marker ("AM", "PM") in any letter case,
// found only at character starts of CP932 text; npos when absent.
std::size_t FindMarker(std::string_view text, char first) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (platform::IsCp932LeadByte(c)) {
            // Steps over the second byte as well, which may equal a letter such as A or P.
            ++i;
            continue;
        }
        // Adding 32 turns an ASCII capital into its small letter.
        if ((c == static_cast<unsigned char>(first) || c == static_cast<unsigned char>(first + 32)) &&
            i + 1 < text.size() && (text[i + 1] == 'M' || text[i + 1] == 'm')) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The parts of a decimal number text, separators already checked.
struct NumberText {
    // The value is 0.d1d2d3... times 10 to the power pointPosition + exponent. 12.5 is held as
    // digits 125 with pointPosition 2, and 0.05 as digit 5 with pointPosition -1.
    bool negative = false;
    char digits[64];           // mantissa digits, leading zeros dropped, at most 64 kept
    int digitCount = 0;        // digits kept
    // Lets NumberToCurrency tell an exact half from slightly more than a half.
    bool droppedNonZero = false;  // a nonzero digit past the 64 kept
    int64_t pointPosition = 0;    // kept digits (and dropped ones) before the point, as a decimal exponent
    int64_t exponent = 0;
};

// Reads [blanks][sign]digits[sep digits][(E|e)[sign]digits][blanks] where sep
// is either of the two separator characters (they may be equal).
bool ScanNumber(std::string_view text, char sep1, char sep2, NumberText& n) {
    // Only outer blanks are removed; a blank between sign and digits or inside the number stops
    // the scan and fails the final length test.
    text = TrimBlanks(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        n.negative = text[i] == '-';
        ++i;
    }
    bool anyDigit = false, seenPoint = false, leading = true;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (leading && c == '0') {
                // A zero between the point and the first nonzero digit is not stored but moves the
                // scale down by one. Zeros at the front of the whole part change nothing, so 007
                // reads as 7.
                if (seenPoint) --n.pointPosition;
                continue;
            }
            leading = false;
            if (n.digitCount < static_cast<int>(sizeof n.digits)) n.digits[n.digitCount++] = c;
            else n.droppedNonZero |= c != '0';
            // Counts digits past the 64 kept as well, so a very long whole part keeps its
            // magnitude.
            if (!seenPoint) ++n.pointPosition;
        } else if ((c == sep1 || c == sep2) && !seenPoint) {
            seenPoint = true;
        } else {
            // A second separator ends up here too, so 1.234,5 is refused even when both characters
            // are allowed as separators.
            break;
        }
    }
    // Refuses a lone sign or point, while 5. and .5 both pass.
    if (!anyDigit) return false;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        bool exponentDigit = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            exponentDigit = true;
            // Stops growing once it reaches 1000000, so a long run of exponent digits cannot
            // overflow; the digits are still consumed.
            if (n.exponent < 1000000) n.exponent = n.exponent * 10 + (text[i] - '0');
        }
        // An E must be followed by at least one digit, so 1E and 1E+ fail.
        if (!exponentDigit) return false;
        if (negativeExponent) n.exponent = -n.exponent;
    }
    // Anything left over after the number makes the whole text invalid.
    return i == text.size();
}

bool NumberToDouble(const NumberText& n, double& value) {
    // No digits kept means that every digit was zero, whatever the exponent says; the sign
    // survives as negative zero.
    if (n.digitCount == 0) {
        value = n.negative ? -0.0 : 0.0;
        return true;
    }
    // digits as 0.ddd x 10^(pointPosition + exponent)
    char buffer[96];
    char* p = buffer;
    // A plus sign is never written because std::from_chars does not accept one in front of a
    // number. The buffer has room for the sign, the point, 64 digits, the e and a scale of at most
    // seven characters.
    if (n.negative) *p++ = '-';
    *p++ = '.';
    std::memcpy(p, n.digits, static_cast<std::size_t>(n.digitCount));
    p += n.digitCount;
    *p++ = 'e';
    const int64_t scale = n.pointPosition + n.exponent;
    // Scales this far out are settled without parsing: too large fails, too small reads as zero.
    if (scale > 100000) return false;
    if (scale < -100000) {
        value = n.negative ? -0.0 : 0.0;
        return true;
    }
    p = std::to_chars(p, buffer + sizeof buffer, scale).ptr;
    double result = 0;
    auto [end, ec] = std::from_chars(buffer, p, result, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // std::from_chars reports overflow and underflow with the same code. The first kept digit
        // is never 0, so the sign of the scale tells which it was.
        if (scale > 0) return false;  // too large
        value = n.negative ? -0.0 : 0.0;
        return true;
    }
    if (ec != std::errc() || end != p || !std::isfinite(result)) return false;
    value = result;
    return true;
}

// Works on the decimal digits without passing through a double, so amounts with up to four
// decimals are read exactly. The result counts ten-thousandths: 12.5 becomes 125000.
bool NumberToCurrency(const NumberText& n, Currency& value) {
    // Digits before the point of value x 10,000.
    const int64_t whole = n.pointPosition + n.exponent + 4;
    unsigned __int128 magnitude = 0;
    constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 63;
    if (n.digitCount > 0 && whole > 0) {
        // The first digit is nonzero, so 20 digits or more are beyond 2^63, which has 19.
        if (whole > 19) return false;
        for (int64_t i = 0; i < whole; ++i) {
            // Past the kept digits zeros are filled in: 12 has two digits but needs six, giving
            // 120000.
            magnitude = magnitude * 10 + (i < n.digitCount ? n.digits[i] - '0' : 0);
        }
    }
    // Rounding half to even on the first dropped digit and everything after it.
    if (n.digitCount > 0 && whole >= 0 && whole < n.digitCount) {
        const int first = n.digits[whole] - '0';
        bool later = n.droppedNonZero;
        for (int64_t i = whole + 1; i < n.digitCount; ++i) later |= n.digits[i] != '0';
        // 12.34565 has the digits 123456 and then 5 with nothing after it; 123456 is even, so it
        // stays 12.3456. 12.34575 has an odd 123457 before the 5 and becomes 12.3458. Any nonzero
        // digit after the 5 rounds up.
        if (first > 5 || (first == 5 && (later || (magnitude & 1) != 0))) magnitude += 1;
    }
    // The negative side reaches one unit further than the positive, as in any signed 64-bit value.
    // The sum may pass the limit through rounding, so this test comes after it.
    if (magnitude > kLimit || (!n.negative && magnitude == kLimit)) return false;
    // Negated as unsigned, since 2^63 has no positive signed form to negate.
    value = n.negative ? static_cast<Currency>(0 - static_cast<uint64_t>(magnitude))
                       : static_cast<Currency>(static_cast<uint64_t>(magnitude));
    return true;
}

// "yyyy-mm-dd" parts read with the integer reader.
bool ReadDate(std::string_view text, int32_t& dayNumber) {
    const std::size_t first = text.find('-');
    if (first == std::string_view::npos) return false;
    const std::size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    int32_t year, month, day;
    // The number of digits in each part is not checked here; whether the parts form a real date is
    // left to TryEncodeDayNumber.
    return TryTextToInteger(text.substr(0, first), year) &&
           TryTextToInteger(text.substr(first + 1, second - first - 1), month) &&
           TryTextToInteger(text.substr(second + 1), day) && TryEncodeDayNumber(year, month, day, dayNumber);
}

// Takes hh:mm, hh:mm:ss or hh:mm:ss.msec, with an optional AM or PM. The marker is cut out first,
// wherever it stands, so that the integer reader sees digits only.
bool ReadTime(std::string_view text, int32_t& msecs) {
    std::string withoutMarker;
    bool twelveHour = false;
    int32_t offset = 0;
    // AM is looked for first, and PM only when there is none.
    std::size_t marker = FindMarker(text, 'A');
    if (marker == std::string_view::npos) {
        marker = FindMarker(text, 'P');
        if (marker != std::string_view::npos) offset = 12;
    }
    if (marker != std::string_view::npos) {
        twelveHour = true;
        // The text view is pointed at this string afterwards, so the string is declared at
        // function level to outlive the parsing.
        withoutMarker.assign(text.substr(0, marker));
        withoutMarker.append(text.substr(marker + 2));
        text = withoutMarker;
    }
    // Must follow the removal of the marker: 10:20 PM leaves a blank at the end.
    text = TrimBlanks(text);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    int32_t hour, minute, second = 0, msecond = 0;
    if (!TryTextToInteger(text.substr(0, colon), hour)) return false;
    std::string_view rest = text.substr(colon + 1);
    const std::size_t colon2 = rest.find(':');
    if (colon2 != std::string_view::npos) {
        if (!TryTextToInteger(rest.substr(0, colon2), minute)) return false;
        std::string_view seconds = rest.substr(colon2 + 1);
        const std::size_t point = seconds.find('.');
        if (point != std::string_view::npos) {
            if (!TryTextToInteger(seconds.substr(0, point), second)) return false;
            // Read as a count of milliseconds, as WriteTime writes it: .5 is 5 ms and .500 is 500
            // ms.
            if (!TryTextToInteger(seconds.substr(point + 1), msecond)) return false;
        } else if (!TryTextToInteger(seconds, second)) {
            return false;
        }
    } else if (!TryTextToInteger(rest, minute)) {
        return false;
    }
    if (twelveHour) {
        // 12 AM is hour 0 and 12 PM is hour 12; otherwise PM adds 12, so 1 PM becomes 13. The
        // range of the result is left to TryEncodeTimeOfDay.
        if (hour == 12) hour = offset == 0 ? 0 : 12;
        else hour += offset;
    }
    return TryEncodeTimeOfDay(hour, minute, second, msecond, msecs);
}

bool ReadDateTime(std::string_view text, TVORKELDayTime& dayTime) {
    // Split at the first blank only, so a blank before AM or PM stays with the time part.
    const std::size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
        return ReadDate(text.substr(0, blank), dayTime.Date) && ReadTime(text.substr(blank + 1), dayTime.Time);
    }
    // A text without a blank is a time when it has a colon, on the day DateDelta, and otherwise a
    // date at midnight.
    if (text.find(':') != std::string_view::npos) {
        dayTime.Date = DateDelta;
        return ReadTime(text, dayTime.Time);
    }
    dayTime.Time = 0;
    return ReadDate(text, dayTime.Date);
}

}  // namespace

// ---- engine literal text: writing ------------------------------------------

bool TryDayNumberToEngineStr(int32_t DayNumber, std::string& Text) {
    // WriteDate needs a day of 1 or more. Text is left as it was when the test fails.
    if (DayNumber < 1) return false;
    char buffer[32];
    Text.assign(buffer, WriteDate(buffer, DayNumber));
    return true;
}

bool TryTimeOfDayToEngineStr(bool MilitaryTime, int32_t MSecs, std::string& Text) {
    // The upper bound is exclusive: MSecsPerDay itself already belongs to the next day.
    if (MSecs < 0 || MSecs >= MSecsPerDay) return false;
    char buffer[32];
    Text.assign(buffer, WriteTime(buffer, MilitaryTime, MSecs));
    return true;
}

bool TryDayTimeToEngineStr(bool MilitaryTime, const TVORKELDayTime& DayTime, std::string& Text) {
    // Both parts are tested before anything is written, so Text is either complete or untouched.
    if (DayTime.Date < 1 || DayTime.Time < 0 || DayTime.Time >= MSecsPerDay) return false;
    char buffer[64];
    char* p = WriteDate(buffer, DayTime.Date);
    *p++ = ' ';
    Text.assign(buffer, WriteTime(p, MilitaryTime, DayTime.Time));
    return true;
}

std::string EngineDateToStr(TDateTime Value) {
    TVORKELDayTime parts;
    std::string text;
    // The split into day and time must succeed before parts is read, which the order of the ||
    // operands ensures. The error names the raw number, always with a point.
    if (!TryDateTimeToDayTime(Value, parts) || !TryDayNumberToEngineStr(parts.Date, text)) {
        RaiseInvalidDate(FloatToGeneralText(Value, '.'));
    }
    return text;
}

std::string EngineTimeToStr(bool MilitaryTime, TDateTime Value) {
    TVORKELDayTime parts;
    std::string text;
    if (!TryDateTimeToDayTime(Value, parts) || !TryTimeOfDayToEngineStr(MilitaryTime, parts.Time, text)) {
        RaiseInvalidTime(FloatToGeneralText(Value, '.'));
    }
    return text;
}

std::string EngineDateTimeToStr(bool MilitaryTime, TDateTime Value) {
    TVORKELDayTime parts;
    std::string text;
    if (!TryDateTimeToDayTime(Value, parts) || !TryDayTimeToEngineStr(MilitaryTime, parts, text)) {
        RaiseInvalidDateTime(FloatToGeneralText(Value, '.'));
    }
    return text;
}

std::string EngineBooleanToStr(bool Value) { return Value ? "True" : "False"; }

std::string EngineFloatToStr(double Value) { return FloatToGeneralText(Value, '.'); }

std::string EngineCurrToStr(Currency Value) { return CurrencyToGeneralText(Value, '.'); }

// ---- engine literal text: reading ------------------------------------------

bool TryEngineStrToDate(std::string_view Text, int32_t& DayNumber) { return ReadDate(Text, DayNumber); }

bool TryEngineStrToTime(std::string_view Text, int32_t& MSecs) { return ReadTime(Text, MSecs); }

bool TryEngineStrToDateTime(std::string_view Text, TVORKELDayTime& DayTime) { return ReadDateTime(Text, DayTime); }

// The whole text must match, in any letter case; surrounding blanks are not trimmed. Value is left
// alone on failure.
bool TryEngineStrToBoolean(std::string_view Text, bool& Value) {
    if (EqualsAsciiUpper(Text, "TRUE")) {
        Value = true;
        return true;
    }
    if (EqualsAsciiUpper(Text, "FALSE")) {
        Value = false;
        return true;
    }
    return false;
}

// A point or the user's decimal separator. The separator is looked up only
// when the text does not read with a point alone.
bool TryEngineStrToFloat(std::string_view Text, double& Value) {
    NumberText n;
    if (!ScanNumber(Text, '.', '.', n)) {
        // The failed scan has already stored digits. Without the reset, 3,5 would keep the 3 from
        // the first pass and come out with the digits 335.
        n = NumberText();
        if (!ScanNumber(Text, '.', UserDecimalSeparator(), n)) return false;
    }
    return NumberToDouble(n, Value);
}

bool TryEngineStrToCurr(std::string_view Text, Currency& Value) {
    NumberText n;
    if (!ScanNumber(Text, '.', '.', n)) {
        // Cleared for the same reason as in TryEngineStrToFloat: ScanNumber adds to what it finds
        // in n.
        n = NumberText();
        if (!ScanNumber(Text, '.', UserDecimalSeparator(), n)) return false;
    }
    return NumberToCurrency(n, Value);
}

TDateTime EngineStrToDate(std::string_view Text) {
    int32_t day;
    if (!ReadDate(Text, day)) RaiseInvalidDate(Text);
    return DayTimeToDateTime(day, 0);
}

TDateTime EngineStrToTime(std::string_view Text) {
    int32_t msecs;
    if (!ReadTime(Text, msecs)) RaiseInvalidTime(Text);
    // The time is set on the day DateDelta, the same one ReadDateTime uses for a time without a
    // date.
    return DayTimeToDateTime(DateDelta, msecs);
}

TDateTime EngineStrToDateTime(std::string_view Text) {
    TVORKELDayTime parts;
    if (!ReadDateTime(Text, parts)) RaiseInvalidDateTime(Text);
    return DayTimeToDateTime(parts.Date, parts.Time);
}

bool EngineStrToBoolean(std::string_view Text) {
    bool value = false;
    if (!TryEngineStrToBoolean(Text, value)) RaiseConvertError(kInvalidBoolean, {Text});
    return value;
}

double EngineStrToFloat(std::string_view Text) {
    double value = 0;
    if (!TryEngineStrToFloat(Text, value)) RaiseConvertError(kInvalidFloat, {Text});
    return value;
}

Currency EngineStrToCurr(std::string_view Text) {
    Currency value = 0;
    if (!TryEngineStrToCurr(Text, value)) RaiseConvertError(kInvalidFloat, {Text});
    return value;
}

void RaiseInvalidDate(std::string_view Text) { RaiseConvertError(kInvalidDate, {Text}); }
void RaiseInvalidTime(std::string_view Text) { RaiseConvertError(kInvalidTime, {Text}); }
void RaiseInvalidDateTime(std::string_view Text) { RaiseConvertError(kInvalidDateTime, {Text}); }

// Buffer holds zero-terminated text on entry and the native value on return, so it needs at least
// 4 bytes for a date or time and 8 for a timestamp, however short the text is. Each case finishes
// parsing into locals before it overwrites the text. A failed parse stores the type's zero value
// and returns false.
bool ConvertEngineLiteralInPlace(void* Buffer, uint8_t DataType) {
    const char* text = static_cast<const char*>(Buffer);
    switch (DataType) {
        case vorkelcn::dtDate: {
            int32_t day;
            const bool ok = ReadDate(std::string_view(text), day);
            platform::WriteLE<int32_t>(Buffer, 0, ok ? day : ZeroDateTimeDate);
            return ok;
        }
        case vorkelcn::dtTime: {
            int32_t msecs;
            const bool ok = ReadTime(std::string_view(text), msecs);
            platform::WriteLE<int32_t>(Buffer, 0, ok ? msecs : ZeroDateTimeTime);
            return ok;
        }
        case vorkelcn::dtTimestamp: {
            TVORKELDayTime parts;
            const bool ok = ReadDateTime(std::string_view(text), parts);
            platform::WriteLE<double>(Buffer, 0, ok ? DayTimeToTimestamp(parts.Date, parts.Time) : ZeroDateTimeTimestamp);
            return ok;
        }
        // Other types keep their text unchanged and count as success.
        default: return true;
    }
}

// ---- locale numbers --------------------------------------------------------

bool TryLocaleTextToFloat(std::string_view Text, char DecimalSeparator, double& Value) {
    NumberText n;
    // Passing the separator twice allows that character alone; a point is refused unless it is the
    // separator.
    return ScanNumber(Text, DecimalSeparator, DecimalSeparator, n) && NumberToDouble(n, Value);
}

bool TryLocaleTextToCurrency(std::string_view Text, char DecimalSeparator, Currency& Value) {
    NumberText n;
    return ScanNumber(Text, DecimalSeparator, DecimalSeparator, n) && NumberToCurrency(n, Value);
}

// Writes plain decimals for exponents from -5 to 14 and E notation outside that range. The texts
// for NaN and infinity hold no digits, so the number readers here refuse them.
std::string FloatToGeneralText(double Value, char DecimalSeparator) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    // Covers negative zero too, which is written without a sign.
    if (Value == 0) return "0";
    // 15 significant digits, correctly rounded: d.dddddddddddddde[+-]x
    char scientific[40];
    auto result = std::to_chars(scientific, scientific + sizeof scientific, Value, std::chars_format::scientific, 14);
    const char* p = scientific;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[16];
    int count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    int exponent = 0;
    // std::from_chars takes a minus but no plus, so a plus is stepped over.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
    while (count > 1 && digits[count - 1] == '0') --count;

    std::string out;
    if (negative) out += '-';
    // 1E15 would need 16 digits when written out, more than the 15 kept. At the small end 0.00001
    // is still plain, while 0.000001 becomes 1E-6.
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (count > 1) {
            out += DecimalSeparator;
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        const int whole = exponent + 1;
        // Zeros stripped from the end are put back up to the point: 1500 has the digits 15 and
        // exponent 3, so four places are written.
        for (int i = 0; i < whole; ++i) out += i < count ? digits[i] : '0';
        if (count > whole) {
            out += DecimalSeparator;
            out.append(digits + whole, static_cast<std::size_t>(count - whole));
        }
    } else {
        out += '0';
        out += DecimalSeparator;
        // 0.00125 has the digits 125 and exponent -3, so two zeros go between the separator and
        // the digits.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<std::size_t>(count));
    }
    return out;
}

std::string CurrencyToGeneralText(Currency Value, char DecimalSeparator) {
    // Taken as unsigned, because the lowest value has no positive signed counterpart.
    const uint64_t magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
    std::string out = Value < 0 ? "-" : "";
    out += std::to_string(magnitude / 10000);
    uint32_t fraction = static_cast<uint32_t>(magnitude % 10000);
    if (fraction != 0) {
        char digits[4];
        // All four places are filled, so zeros in front are kept: 120500 has the fraction 500,
        // which becomes 0500 and, once trimmed, 12.05. The trimming stops by itself because the
        // fraction is not zero.
        for (int i = 3; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        int count = 4;
        while (digits[count - 1] == '0') --count;
        out += DecimalSeparator;
        out.append(digits, static_cast<std::size_t>(count));
    }
    return out;
}

std::string CurrencyToFixedText(Currency Value, uint8_t Decimals, char DecimalSeparator) {
    // Four decimals are all that Currency holds, so rounding is needed only below that.
    const Currency rounded = Decimals < 4 ? RoundCurrencyDecimals(Decimals, Value) : Value;
    const uint64_t magnitude = rounded < 0 ? 0 - static_cast<uint64_t>(rounded) : static_cast<uint64_t>(rounded);
    // The sign comes from the rounded amount, so a small negative that rounds to zero gets no
    // minus.
    std::string out = rounded < 0 ? "-" : "";
    out += std::to_string(magnitude / 10000);
    if (Decimals > 0) {
        char digits[4];
        uint32_t fraction = static_cast<uint32_t>(magnitude % 10000);
        for (int i = 3; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += DecimalSeparator;
        out.append(digits, Decimals < 4 ? Decimals : 4);
        // Places beyond the fourth are always zero: 1.25 with 6 decimals gives 1.250000.
        if (Decimals > 4) out.append(Decimals - 4u, '0');
    }
    return out;
}

std::string FloatToLocaleText(double Value) { return FloatToGeneralText(Value, UserDecimalSeparator()); }

// Returns a single byte: ASCII passes straight through, and for other characters only the first
// byte of the converted text is used, or ? when the conversion gives nothing.
char ToAnsiChar(char16_t Character) {
    if (Character < 0x80) return static_cast<char>(Character);
    const std::string ansi = platform::UnicodeToAnsi(std::u16string_view(&Character, 1));
    return ansi.empty() ? '?' : ansi[0];
}

char UserDecimalSeparator() { return ToAnsiChar(platform::SharedFormatSettings()->DecimalSeparator); }

// ---- validity tests --------------------------------------------------------

bool EqualsAsciiUpper(std::string_view Text, std::string_view Upper) {
    if (Text.size() != Upper.size()) return false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        char c = Text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != Upper[i]) return false;
    }
    return true;
}

// Read as a 32-bit integer first, so that values just outside the 16-bit range are seen as such
// and refused.
bool IsWordText(std::string_view Text) {
    int32_t v;
    return TryTextToInteger(Text, v) && v >= 0 && v <= 65535;
}

bool IsSmallIntText(std::string_view Text) {
    int32_t v;
    return TryTextToInteger(Text, v) && v >= -32768 && v <= 32767;
}

bool IsIntegerText(std::string_view Text) { return TextReadsAs<int32_t>(TryTextToInteger, Text); }

bool IsInt64Text(std::string_view Text) { return TextReadsAs<int64_t>(TryTextToInt64, Text); }

bool IsBooleanText(std::string_view Text) { return TextReadsAs<bool>(TryEngineStrToBoolean, Text); }

bool IsFloatText(std::string_view Text) { return TextReadsAs<double>(TryEngineStrToFloat, Text); }

// Narrower than IsFloatText, since the amount must also fit: 1E20 is a valid float but not a valid
// currency text.
bool IsCurrencyText(std::string_view Text) { return TextReadsAs<Currency>(TryEngineStrToCurr, Text); }

bool IsEngineDateText(std::string_view Text) { return TextReadsAs<int32_t>(ReadDate, Text); }

bool IsEngineTimeText(std::string_view Text) { return TextReadsAs<int32_t>(ReadTime, Text); }

// Also true for a date alone or a time alone, as ReadDateTime fills in the other part.
bool IsEngineDateTimeText(std::string_view Text) { return TextReadsAs<TVORKELDayTime>(ReadDateTime, Text); }

}  // namespace vorkellb
