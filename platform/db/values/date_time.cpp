/*
 * Converts date-times and currency amounts to and from calendar parts, engine record numbers and
 * text. Decoding goes through Split, which yields whole days and milliseconds of the day, and the
 * day count plus DateDelta goes to DayNumberToDate; encoding starts from DayNumberOf. Formatting
 * reads a pattern into tokens and then appends the decoded parts of a value. Parsing narrows text
 * to ASCII, trims it, reads runs of digits and hands them to the TryEncode functions, which check
 * the ranges. The process's shared format settings supply the default patterns and an extra date
 * separator.
 */
#include "platform/db/values/date_time.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/core/format_settings_shared.h"
#include "platform/db/errors/messages.h"

namespace platform {
namespace {

bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, since it indexes the table unchecked; TryEncodeDate tests the month before
// calling this.
int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Day number with 1 January of year 1 as day 1.
int64_t DayNumberOf(int y, int m, int d) {
    // p full years lie before year y, and the leap days among them are added. For 30 December
    // 1899, p is 1898: 692,770 + 474 - 18 + 4 = 693,230, then 334 days to the end of November and
    // 30 more give 693,594, which is DateDelta.
    const int64_t p = y - 1;
    int64_t days = p * 365 + p / 4 - p / 100 + p / 400;
    for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
    return days + d;
}

void DayNumberToDate(int64_t dayNumber, int& y, int& m, int& d) {
    // Walk down from 400-, 100-, 4- and 1-year cycles.
    int64_t n = dayNumber - 1;
    const int64_t y400 = n / 146097;
    n %= 146097;
    int64_t y100 = n / 36524;
    // The last day of a 400-year cycle divides out as a fifth century, because the cycle is a day
    // longer than four centuries of 36,524. For 31 December 2000, n is 146,096 and the quotient 4;
    // without the cap the result would be 1 January 2001.
    if (y100 == 4) y100 = 3;
    n -= y100 * 36524;
    const int64_t y4 = n / 1461;
    n %= 1461;
    int64_t y1 = n / 365;
    // The same happens on the last day of a four-year cycle that ends in a leap year: 1,460 / 365
    // is 4, and the cap keeps 31 December in its own year.
    if (y1 == 4) y1 = 3;
    n -= y1 * 365;
    y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    m = 1;
    while (n >= DaysInMonth(y, m)) {
        n -= DaysInMonth(y, m);
        ++m;
    }
    d = static_cast<int>(n + 1);
}

// Whole days and milliseconds of the day of a date-time.
void Split(TDateTime value, int64_t& days, int64_t& ms) {
    // trunc, not floor, keeps the day of a negative value: -1.25 gives day -1 and, from the
    // absolute fraction, 21,600,000 ms, which is 06:00.
    const double whole = std::trunc(value);
    days = static_cast<int64_t>(whole);
    ms = static_cast<int64_t>(std::llround(std::fabs(value - whole) * MSecsPerDay));
    // Rounding can fill a whole day, which no clock time can show: 1.9999999999 rounds to
    // 86,400,000 ms and becomes day 2 at 0 ms.
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        days += value < 0 ? -1 : 1;
    }
}

// Below day 0 the time is subtracted, so day -1 with 21,600,000 ms gives -1.25 rather than -0.75.
TDateTime Combine(int64_t days, int64_t ms) {
    const double fraction = static_cast<double>(ms) / MSecsPerDay;
    return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

UnicodeString Digits(int64_t value, int width) {
    UnicodeString s = IntToStrU(value);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), u'0');
    return s;
}

// One character outside ASCII empties the whole result, and the parsers then fail because they
// reject empty text.
std::string Narrow(const UnicodeString& text) {
    std::string s;
    for (char16_t c : text) {
        if (c > 0x7F) return std::string();
        s += static_cast<char>(c);
    }
    return s;
}

// Splits "a<sep>b<sep>c" into numbers; false when something else is there.
bool ReadNumbers(const std::string& text, const std::string& separators, int maxCount, int64_t* numbers, int& count) {
    count = 0;
    std::size_t p = 0;
    // The loop also runs at the end of the text so that a trailing separator fails: "1/2/" reaches
    // an empty run of digits and returns false.
    while (p <= text.size()) {
        if (count == maxCount) return false;
        const std::size_t start = p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
        if (p == start) return false;
        std::from_chars(text.data() + start, text.data() + p, numbers[count++]);
        if (p == text.size()) return true;
        if (separators.find(text[p]) == std::string::npos) return false;
        ++p;
    }
    return false;
}

std::string Trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return s.substr(a, b - a);
}

}  // namespace

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
    // The month is tested before DaysInMonth uses it as an index. Date keeps its old value on
    // failure.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
    Date = static_cast<double>(DayNumberOf(Year, Month, Day) - DateDelta);
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime result = 0;
    if (!TryEncodeDate(Year, Month, Day, result)) {
        throw EConvertError(Utf16ToUtf8(FormatDbMessage(
            TDbMessage::InvalidDate, {IntToStrU(Year) + u"/" + IntToStrU(Month) + u"/" + IntToStrU(Day)})));
    }
    return result;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time) {
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) return false;
    Time = static_cast<double>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
    TDateTime result = 0;
    if (!TryEncodeTime(Hour, Min, Sec, MSec, result)) {
        throw EConvertError(Utf16ToUtf8(FormatDbMessage(
            TDbMessage::InvalidTime, {IntToStrU(Hour) + u":" + IntToStrU(Min) + u":" + IntToStrU(Sec)})));
    }
    return result;
}

void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day) {
    int64_t days = 0, ms = 0;
    Split(Date, days, ms);
    const int64_t number = days + DateDelta;
    // Day numbers below 1 lie before 1 January of year 1, where DayNumberToDate does not apply, so
    // all three parts become 0.
    if (number < 1) {
        Year = Month = Day = 0;
        return;
    }
    DayNumberToDate(number, Year, Month, Day);
}

void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec) {
    int64_t days = 0, ms = 0;
    Split(Time, days, ms);
    Hour = static_cast<int>(ms / 3600000);
    Min = static_cast<int>(ms / 60000 % 60);
    Sec = static_cast<int>(ms / 1000 % 60);
    MSec = static_cast<int>(ms % 1000);
}

int32_t DateTimeToDayNumber(TDateTime Value) {
    int64_t days = 0, ms = 0;
    Split(Value, days, ms);
    return static_cast<int32_t>(days + DateDelta);
}

TDateTime DayNumberToDateTime(int32_t Day) { return static_cast<double>(static_cast<int64_t>(Day) - DateDelta); }

int32_t DateTimeToTimeMs(TDateTime Value) {
    int64_t days = 0, ms = 0;
    Split(Value, days, ms);
    return static_cast<int32_t>(ms);
}

TDateTime TimeMsToDateTime(int32_t Ms) { return static_cast<double>(Ms) / MSecsPerDay; }

double DateTimeToTimeStampMs(TDateTime Value) {
    int64_t days = 0, ms = 0;
    Split(Value, days, ms);
    return static_cast<double>((days + DateDelta) * MSecsPerDay + ms);
}

TDateTime TimeStampMsToDateTime(double Ms) {
    const auto total = static_cast<int64_t>(std::llround(Ms));
    int64_t days = total / MSecsPerDay;
    int64_t ms = total % MSecsPerDay;
    // Integer division truncates toward zero, so a negative total leaves a negative remainder;
    // borrowing a day brings it back into range. A total of -1 becomes day -1 with 86,399,999 ms.
    if (ms < 0) {
        ms += MSecsPerDay;
        --days;
    }
    return Combine(days - DateDelta, ms);
}

namespace {

// Appends a non-negative number with at least Width digits.
void AppendDigits(UnicodeString& out, int64_t value, int width) {
    char16_t digits[24];
    int n = 0;
    const bool minus = value < 0;
    // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit the
    // signed type.
    uint64_t v = minus ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    // IntToStrU's sign comes first and the zeros go before it, as Digits pads.
    int length = n + (minus ? 1 : 0);
    // The sign counts toward the width, so -5 with width 4 gives 00-5. A width of 0 adds no
    // padding.
    for (; length < width; ++length) out += u'0';
    if (minus) out += u'-';
    while (n > 0) out += digits[--n];
}

}  // namespace

// Walks the pattern one run of equal characters at a time, turning each run into a token and
// merging neighbouring literals. Lengths in between are accepted: yyy is read as yy, and mmm as
// mm.
TDateTimeFormat::TDateTimeFormat(const UnicodeString& Format) : FFormat(Format) {
    std::size_t i = 0;
    bool afterHour = false;  // "m" right after an hour token is the minute
    auto run = [&](char16_t c) {
        std::size_t n = 0;
        while (i + n < Format.size() && Format[i + n] == c) ++n;
        return n;
    };
    auto literal = [&](const UnicodeString& text) {
        if (!FTokens.empty() && FTokens.back().Kind == Literal) FTokens.back().Text += text;
        else FTokens.push_back({Literal, text});
    };
    while (i < Format.size()) {
        const char16_t c = Format[i];
        if (c == u'\'' || c == u'"') {
            const std::size_t end = Format.find(c, i + 1);
            const std::size_t stop = end == UnicodeString::npos ? Format.size() : end;
            literal(Format.substr(i + 1, stop - i - 1));
            i = stop + 1;
            // Skipping the afterHour update below lets quoted text stand between hour and minute:
            // in h'x'm the m is still the minute.
            continue;
        }
        const std::size_t n = run(c);
        bool hourToken = false;
        switch (c) {
            case u'y': FTokens.push_back({n >= 4 ? Year4 : Year2, {}}); break;
            case u'M': FTokens.push_back({n >= 2 ? Month2 : Month1, {}}); break;
            case u'd': FTokens.push_back({n >= 2 ? Day2 : Day1, {}}); break;
            case u'H':
            case u'h':
                FTokens.push_back({n >= 2 ? Hour2 : Hour1, {}});
                hourToken = true;
                break;
            case u'm':
                // In yyyy/mm/dd hh:mm the first mm has a slash on both sides, so it is the month,
                // while the second follows an hour. In mm:ss the colon after the run makes it the
                // minute.
                if (afterHour || (i + n < Format.size() && (Format[i + n] == u':' || Format[i + n] == u's'))) {
                    FTokens.push_back({n >= 2 ? Minute2 : Minute1, {}});
                } else {
                    FTokens.push_back({n >= 2 ? Month2 : Month1, {}});
                }
                break;
            case u's': FTokens.push_back({n >= 2 ? Second2 : Second1, {}}); break;
            case u'z': FTokens.push_back({Millisecond3, {}}); break;
            case u'a':
                if (n == 3) FTokens.push_back({ShortDay, {}});
                else if (n == 4) FTokens.push_back({LongDay, {}});
                else literal(UnicodeString(n, c));
                break;
            default: literal(UnicodeString(n, c)); break;
        }
        // A colon or space leaves the hour in force, so hh : mm still finds its minute; another
        // token or unquoted character ends it.
        if (hourToken) afterHour = true;
        else if (c != u':' && c != u' ') afterHour = false;
        i += n;
    }
}

void TDateTimeFormat::AppendTo(UnicodeString& Out, TDateTime Value) const {
    static constexpr char16_t kShortDayNames[] = {u'日', u'月', u'火', u'水', u'木', u'金', u'土'};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDate(Value, y, mo, d);
    DecodeTime(Value, h, mi, s, ms);
    // Day 1 (31 December 1899) was a Sunday.
    const int64_t days = static_cast<int64_t>(std::floor(Value));
    // Adding 6 maps day 1 to index 0, the Sunday entry, and the modulo keeps the index within 0 to
    // 6. Day 36,526, 1 January 2000, gives 6, Saturday.
    const int weekday = static_cast<int>(((days % 7) + 7 + 6) % 7);
    for (const Token& t : FTokens) {
        switch (t.Kind) {
            case Literal: Out += t.Text; break;
            case Year4: AppendDigits(Out, y, 4); break;
            case Year2: AppendDigits(Out, y % 100, 2); break;
            case Month2: AppendDigits(Out, mo, 2); break;
            case Month1: AppendDigits(Out, mo, 0); break;
            case Day2: AppendDigits(Out, d, 2); break;
            case Day1: AppendDigits(Out, d, 0); break;
            case Hour2: AppendDigits(Out, h, 2); break;
            case Hour1: AppendDigits(Out, h, 0); break;
            case Minute2: AppendDigits(Out, mi, 2); break;
            case Minute1: AppendDigits(Out, mi, 0); break;
            case Second2: AppendDigits(Out, s, 2); break;
            case Second1: AppendDigits(Out, s, 0); break;
            case Millisecond3: AppendDigits(Out, ms, 3); break;
            case ShortDay: Out += kShortDayNames[weekday]; break;
            case LongDay:
                Out += kShortDayNames[weekday];
                Out += u"曜日";
                break;
        }
    }
}

UnicodeString FormatDateTimeText(const UnicodeString& Format, TDateTime Value) {
    UnicodeString out;
    TDateTimeFormat(Format).AppendTo(out, Value);
    return out;
}

UnicodeString DateToStr(TDateTime Value) { return FormatDateTimeText(SharedFormatSettings()->ShortDateFormat, Value); }

UnicodeString TimeToStr(TDateTime Value) { return FormatDateTimeText(SharedFormatSettings()->LongTimeFormat, Value); }

UnicodeString DateTimeToStr(TDateTime Value) {
    int h = 0, mi = 0, s = 0, ms = 0;
    DecodeTime(Value, h, mi, s, ms);
    UnicodeString text = DateToStr(Value);
    // At exactly midnight the time is left out; one millisecond past it is enough to bring the
    // time text in.
    if (h != 0 || mi != 0 || s != 0 || ms != 0) {
        text += u' ';
        text += TimeToStr(Value);
    }
    return text;
}

bool TryStrToDate(const UnicodeString& Text, TDateTime& Value) {
    const std::string text = Trim(Narrow(Text));
    int64_t n[3];
    int count = 0;
    std::string separators = "/-.";
    const char16_t sep = SharedFormatSettings()->DateSeparator;
    if (sep < 0x80) separators += static_cast<char>(sep);
    if (!ReadNumbers(text, separators, 3, n, count) || count != 3) return false;
    // These bounds come before the casts to int, where a number such as 4,294,967,297 would shrink
    // to 1. TryEncodeDate then rejects zeros and days past the month's end. A year is taken as
    // written, so 24 is year 24.
    if (n[0] > 9999 || n[1] > 12 || n[2] > 31) return false;
    return TryEncodeDate(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), Value);
}

bool TryStrToTime(const UnicodeString& Text, TDateTime& Value) {
    std::string text = Trim(Narrow(Text));
    int64_t ms = 0;
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos) {
        const std::string fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 3) return false;
        for (char c : fraction) {
            if (c < '0' || c > '9') return false;
        }
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), ms);
        // Scales the fraction by its number of digits: .5 becomes 500 ms and .05 becomes 50 ms.
        for (std::size_t k = fraction.size(); k < 3; ++k) ms *= 10;
        text.resize(dot);
    }
    int64_t n[3] = {0, 0, 0};
    int count = 0;
    if (!ReadNumbers(text, ":", 3, n, count) || count < 2) return false;
    if (n[0] > 23 || n[1] > 59 || n[2] > 59) return false;
    return TryEncodeTime(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), static_cast<int>(ms),
                         Value);
}

bool TryStrToDateTime(const UnicodeString& Text, TDateTime& Value) {
    UnicodeString text = Text;
    while (!text.empty() && text.back() == u' ') text.pop_back();
    const std::size_t space = text.find(u' ');
    TDateTime date = 0, time = 0;
    // A time such as 12:30 lacks the three numbers a date needs and falls through to the second
    // try, which puts it on day 0.
    if (space == UnicodeString::npos) {
        if (TryStrToDate(text, date)) {
            Value = date;
            return true;
        }
        if (TryStrToTime(text, time)) {
            Value = time;
            return true;
        }
        return false;
    }
    if (!TryStrToDate(text.substr(0, space), date) || !TryStrToTime(text.substr(space + 1), time)) return false;
    // The same sign rule as in Combine: 1899-12-29 06:00 parses to -1 and 0.25 and is stored as
    // -1.25.
    Value = date < 0 ? date - time : date + time;
    return true;
}

UnicodeString FloatToStrU(double Value) {
    char buffer[64];
    // Without a format argument to_chars writes the shortest text that reads back as the same
    // double, so 0.1 stays 0.1; very large or small values may take exponent form.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return UnicodeString(buffer, r.ptr);
}

UnicodeString CurrToStrU(Currency Value) {
    const bool negative = Value < 0;
    // The sign is kept apart so that -5 prints as -0.0005, where the whole part alone is 0 and
    // would lose it. The unsigned form also holds the magnitude of the smallest value.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
    UnicodeString text = IntToStrU(static_cast<long long>(magnitude / CurrencyScale));
    uint64_t fraction = magnitude % CurrencyScale;
    if (fraction != 0) {
        UnicodeString digits = Digits(static_cast<int64_t>(fraction), 4);
        while (digits.back() == u'0') digits.pop_back();
        text += u"." + digits;
    }
    return negative ? u"-" + text : text;
}

bool TryStrToInt64U(const UnicodeString& Text, int64_t& Value) {
    const std::string text = Trim(Narrow(Text));
    if (text.empty()) return false;
    const char* first = text.data();
    // from_chars accepts a leading minus but no plus, so a plus is stepped over first.
    if (*first == '+') ++first;
    const auto r = std::from_chars(first, text.data() + text.size(), Value);
    // The number must reach the end of the text. For 12x, Value is already 12 when false is
    // returned, so use it only after true.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool TryStrToFloatU(const UnicodeString& Text, double& Value) {
    const std::string text = Trim(Narrow(Text));
    if (text.empty()) return false;
    const char* first = text.data();
    if (*first == '+') ++first;
    const auto r = std::from_chars(first, text.data() + text.size(), Value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Collects the digits in integers rather than a double, so large amounts keep their four places.
// For 1.23456 it gets whole 1, fraction 2345 and rounding digit 6, hence 12,346.
bool TryStrToCurrU(const UnicodeString& Text, Currency& Value) {
    std::string text = Trim(Narrow(Text));
    if (text.empty()) return false;
    bool negative = false;
    std::size_t p = 0;
    if (text[p] == '-' || text[p] == '+') negative = text[p++] == '-';
    __int128 whole = 0;
    bool any = false;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        whole = whole * 10 + (text[p] - '0');
        any = true;
        // Stopping here keeps the later multiplication by CurrencyScale inside 128 bits, however
        // long the text is.
        if (whole > static_cast<__int128>(INT64_MAX)) return false;
    }
    int64_t fraction = 0;
    int places = 0;
    int roundDigit = 0;
    if (p < text.size() && text[p] == '.') {
        for (++p; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
            any = true;
            if (places < 4) {
                fraction = fraction * 10 + (text[p] - '0');
                ++places;
            } else if (places == 4) {
                roundDigit = text[p] - '0';
                ++places;
            }
        }
    }
    // A lone sign or point has no digit and fails, while .5 and 5. pass.
    if (!any || p != text.size()) return false;
    for (int k = places; k < 4; ++k) fraction *= 10;
    __int128 total = whole * CurrencyScale + fraction + (roundDigit >= 5 ? 1 : 0);
    // The sign goes on after rounding, so halves move away from zero: -0.00005 becomes -1, that is
    // -0.0001. Negating in 128 bits also lets the smallest int64_t pass the range check.
    if (negative) total = -total;
    if (total > static_cast<__int128>(INT64_MAX) || total < static_cast<__int128>(INT64_MIN)) return false;
    Value = static_cast<Currency>(total);
    return true;
}

}  // namespace platform
