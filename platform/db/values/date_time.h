// The platform's date-time value and currency, and their text forms.
//
// TDateTime counts days since 30 December 1899; the fraction is the time of
// day (for a negative value the fraction still counts forward from midnight
// of the day before zero, so -1.25 is 29 December 1899 06:00). Currency is a
// 64-bit integer of the value times 10,000.
//
// Alongside are the conversions to the engine's record forms: a date as a
// day number with 1 January of year 1 as day 1 (30 December 1899 is day
// 693,594), a time as milliseconds since midnight, a timestamp as day number
// x 86,400,000 + milliseconds.
//
// Text forms follow the process's format settings; number text never depends
// on the process locale.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/text.h"

namespace platform {

using TDateTime = double;
using Currency = int64_t;

inline constexpr int64_t CurrencyScale = 10000;
inline constexpr int32_t DateDelta = 693594;
inline constexpr int64_t MSecsPerDay = 86400000;

// False for a date outside 1 January 1 ... 31 December 9999.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
TDateTime EncodeDate(int Year, int Month, int Day);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec);

// Engine record forms.
int32_t DateTimeToDayNumber(TDateTime Value);
TDateTime DayNumberToDateTime(int32_t Day);
int32_t DateTimeToTimeMs(TDateTime Value);
TDateTime TimeMsToDateTime(int32_t Ms);
double DateTimeToTimeStampMs(TDateTime Value);
TDateTime TimeStampMsToDateTime(double Ms);

// Formats with the tokens yyyy yy MM M dd d HH H hh h mm m ss s zzz, the
// short and long weekday names aaa (日 ... 土) and aaaa (日曜日 ...), and text
// in single or double quotes; every other character stands for itself.
// "mm" and "m" are the minute after an hour token or before ":" or a
// seconds token, and the month otherwise, as in the platform's formats.
UnicodeString FormatDateTimeText(const UnicodeString& Format, TDateTime Value);
// The same format read once into its tokens, for code that formats many
// values with it (a grid column): each value is appended to a caller's buffer.
class TDateTimeFormat {
public:
    explicit TDateTimeFormat(const UnicodeString& Format);
    const UnicodeString& Format() const { return FFormat; }
    // Appends what FormatDateTimeText(Format, Value) gives.
    void AppendTo(UnicodeString& Out, TDateTime Value) const;

private:
    enum TokenKind {
        Literal, Year4, Year2, Month2, Month1, Day2, Day1, Hour2, Hour1,
        Minute2, Minute1, Second2, Second1, Millisecond3, ShortDay, LongDay
    };
    struct Token {
        TokenKind Kind;
        UnicodeString Text;  // Literal only
    };
    UnicodeString FFormat;
    std::vector<Token> FTokens;
};
UnicodeString DateToStr(TDateTime Value);
UnicodeString TimeToStr(TDateTime Value);
UnicodeString DateTimeToStr(TDateTime Value);
// Dates as year, month and day with the date separator (or '-' or '/'),
// times as hours:minutes[:seconds[.milliseconds]].
bool TryStrToDate(const UnicodeString& Text, TDateTime& Value);
bool TryStrToTime(const UnicodeString& Text, TDateTime& Value);
bool TryStrToDateTime(const UnicodeString& Text, TDateTime& Value);

// Number text, locale-independent.
UnicodeString FloatToStrU(double Value);
UnicodeString CurrToStrU(Currency Value);
bool TryStrToInt64U(const UnicodeString& Text, int64_t& Value);
bool TryStrToFloatU(const UnicodeString& Text, double& Value);
bool TryStrToCurrU(const UnicodeString& Text, Currency& Value);

}  // namespace platform
