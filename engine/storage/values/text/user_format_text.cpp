/*
 * Reads and writes dates, times, timestamps and numbers in formats a caller supplies, and reads
 * dates and times in the user's locale. The import readers first turn a format into an order of
 * slots and one separator, then cut the text along it; the export side walks the format letter by
 * letter in AppendFormatted. The buffer functions convert in place: text and native value share
 * one buffer, so the input is fully read before the result is written. Number conversion goes
 * through the user's decimal separator and swaps characters on the way in or out.
 */
#include "engine/storage/values/text/user_format_text.h"

#include <cstring>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "platform/core/format_settings.h"
#include "platform/core/format_settings_shared.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

// The longest text a conversion writes into its caller's work buffer.
constexpr std::size_t kMaxWorkText = 512;

// Folds A to Z alone and passes other bytes through, so the result does not depend on the C
// locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Returns a view into the same characters, so the result lives no longer than the text passed in.
// Tabs and other white space stay.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Takes the text before the first separator as the piece and keeps what
// follows it; without a separator the whole remainder is the piece.
std::string_view CutPiece(std::string_view& rest, char separator) {
    // A separator of 0 means the format named none, so the whole remainder becomes one piece and
    // rest ends empty. Cutting an empty rest again gives another empty piece, which lets callers
    // loop a fixed number of times.
    const std::size_t at = separator == 0 ? std::string_view::npos : rest.find(separator);
    std::string_view piece = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return piece;
}

// The platform's century window: two-digit years fall into the hundred years
// that start this many years before the current one.
constexpr int32_t kTwoDigitYearCenturyWindow = 50;

// Applies the two-digit-year rule.
int32_t WindowTwoDigitYear(int32_t year) {
    const int32_t window = kTwoDigitYearCenturyWindow;
    // With 2024 as the current year, base is 1974 and its century 1900. Year 74 becomes 1974 and
    // stays, while 73 becomes 1973, lies before base and moves on to 2073.
    const int32_t base = CurrentYear() - window;
    year += base / 100 * 100;
    if (window != 0 && year < base) year += 100;
    return year;
}

// Works in two passes: the format gives the order of day, month and year and the separator, then
// the text is cut at that separator and piece i goes to slot i. With dd.mm.yyyy the text
// 01.03.2024 gives day 1, month 3, year 2024. Returns false when a piece is not an integer or the
// parts make no date.
bool ReadImportDate(std::string_view text, std::string_view format, int32_t& dayNumber) {
    char slots[3];
    int slotCount = 0;
    char separator = 0;
    for (char c : format) {
        const char lower = LowerAscii(c);
        if (lower == 'd' || lower == 'm' || lower == 'y') {
            // A run of the same letter counts as one slot, so d and dd read alike.
            if (slotCount > 0 && slots[slotCount - 1] == lower) continue;
            if (slotCount < 3) slots[slotCount++] = lower;
        } else if (c != ' ' && separator == 0) {
            // The first character that is neither a blank nor a slot letter becomes the separator;
            // later ones are ignored.
            separator = c;
        }
    }
    int32_t day = 0, month = 0, year = 0;
    // Starts at 4 so that a format without a year does not trigger the two-digit rule below.
    std::size_t yearLength = 4;
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        std::string_view piece = CutPiece(rest, separator);
        if (i >= slotCount) continue;
        int32_t value;
        if (!TryTextToInteger(piece, value)) return false;
        switch (slots[i]) {
            case 'd': day = value; break;
            case 'm': month = value; break;
            default:
                year = value;
                yearLength = piece.size();
                break;
        }
    }
    // The length as written decides, not the value: 24 goes through the century window, while 0024
    // stays the year 24.
    if (yearLength <= 2) year = WindowTwoDigitYear(year);
    return TryEncodeDayNumber(year, month, day, dayNumber);
}

// Looks for first followed by m in either letter case. at is set when the marker is found and is
// left alone otherwise, so a caller can try a and then p with the same variable.
bool ContainsMarker(std::string_view part, char first, std::size_t& at) {
    for (std::size_t i = 0; i + 1 < part.size(); ++i) {
        if (LowerAscii(part[i]) == first && LowerAscii(part[i + 1]) == 'm') {
            at = i;
            return true;
        }
    }
    return false;
}

// Same two passes as ReadImportDate, with up to four slots and an optional AM or PM marker. Slots
// without text stay 0, so 14:05 read with hh:mm:ss gives 14:05:00.
bool ReadImportTime(std::string_view text, std::string_view format, int32_t& msecs) {
    char slots[4];
    int slotCount = 0;
    char separator = 0;
    bool twelveHour = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        const char lower = LowerAscii(c);
        if (lower == 'a' || lower == 'p') {
            if (i + 1 < format.size() && LowerAscii(format[i + 1]) == 'm') {
                twelveHour = true;
                // Steps over the m of am or pm, which would otherwise be taken for a minutes slot.
                ++i;
            }
        } else if (lower == 'h' || lower == 'm' || lower == 's' || lower == 'z') {
            if (slotCount > 0 && slots[slotCount - 1] == lower) continue;
            if (slotCount < 4) slots[slotCount++] = lower;
        } else if (c != ' ' && separator == 0) {
            separator = c;
        }
    }
    int32_t parts[4] = {0, 0, 0, 0};  // hour, minutes, seconds, milliseconds
    int32_t offset = 0;
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        // Once the separator no longer occurs in the remainder, the cut falls back to a point,
        // which splits off the milliseconds. For 14:05:09.250 with hh:mm:ss.zzz the pieces are 14,
        // 05, 09 and 250; the last is read as a plain count, so .5 means 5 milliseconds.
        const char cutAt = (separator != 0 && rest.find(separator) != std::string_view::npos) ? separator : '.';
        std::string_view piece = CutPiece(rest, cutAt);
        // Backs the piece after a marker is cut out. It is declared outside the if because piece
        // still views it when the number is read further down.
        std::string withoutMarker;
        if (twelveHour) {
            std::size_t at;
            // The marker can stand in whichever piece holds it. In 2:30 PM the second piece is 30
            // PM; removing the marker leaves 30 and a blank, which the trimming below takes off
            // before the integer is read.
            if (ContainsMarker(piece, 'a', at) || ContainsMarker(piece, 'p', at)) {
                offset = LowerAscii(piece[at]) == 'p' ? 12 : 0;
                withoutMarker.assign(piece.substr(0, at));
                withoutMarker.append(piece.substr(at + 2));
                piece = withoutMarker;
            }
            piece = TrimBlanks(piece);
        }
        if (i >= slotCount || piece.empty()) continue;
        int32_t value;
        if (!TryTextToInteger(piece, value)) return false;
        const char slot = slots[i];
        parts[slot == 'h' ? 0 : slot == 'm' ? 1 : slot == 's' ? 2 : 3] = value;
    }
    if (twelveHour) {
        // Hour 12 is the exception on the 12-hour clock: 12 AM becomes 0 and 12 PM stays 12, while
        // 2 PM becomes 14. Without a marker in the text offset is 0, so 12 is read as midnight.
        if (parts[0] == 12) {
            if (offset == 0) parts[0] = 0;
        } else {
            parts[0] += offset;
        }
    }
    return TryEncodeTimeOfDay(parts[0], parts[1], parts[2], parts[3], msecs);
}

// ---- formatting ------------------------------------------------------------

void AppendNumber(std::string& out, int32_t value, int width) {
    // Widened to 64 bits before negating, because the smallest int32_t has no positive
    // counterpart. The sign goes ahead of the padding: -5 in width 2 gives -05, and 7 gives 07.
    std::string digits = std::to_string(value < 0 ? -static_cast<int64_t>(value) : value);
    if (value < 0) out += '-';
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// Only text is folded, so prefix must already be lower case. at must not exceed the length of
// text, or the unsigned subtraction wraps around and the length test passes wrongly.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[at + i]) != prefix[i]) return false;
    }
    return true;
}

// Scans the whole format ahead of formatting, because the hour usually comes before the marker
// that puts it on the 12-hour clock. Markers inside quotes are literal text and do not count.
bool HasAmPm(std::string_view format) {
    char quote = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
                   StartsWithNoCase(format, i, "ampm")) {
            return true;
        }
    }
    return false;
}

// Appends dt to out as format describes. Each turn of the loop takes a run of one letter, ignoring
// case, and the run length selects the form; branches that consume another length move i
// themselves and continue. depth counts nested expansions of the locale's own date formats.
void AppendFormatted(std::string& out, std::string_view format, const TVORKELDayTime& dt,
                     const platform::TFormatSettings& fs, int depth) {
    using platform::UnicodeToAnsi;
    int32_t year, month, day, hour, minute, second, msecond;
    DecodeDayNumber(dt.Date, year, month, day);
    DecodeTimeOfDay(dt.Time, hour, minute, second, msecond);
    const bool twelveHour = HasAmPm(format);
    // Tells minutes from months for the letter m. It is set by h and cleared by the other value
    // letters, but separators and literals leave it alone, so in hh:mm the m means minutes and in
    // yyyy-mm it means the month.
    bool afterHour = false;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char lower = LowerAscii(c);
        std::size_t run = 1;
        while (i + run < format.size() && LowerAscii(format[i + run]) == lower) ++run;
        switch (lower) {
            case '"':
            case '\'': {
                // Quoted text is copied without its quotes and closes at the same quote character.
                // An unclosed quote takes the rest of the format.
                const std::size_t end = format.find(c, i + 1);
                const std::size_t stop = end == std::string_view::npos ? format.size() : end;
                out.append(format.substr(i + 1, stop - i - 1));
                i = end == std::string_view::npos ? format.size() : end + 1;
                continue;
            }
            case 'd':
                // One or two letters give the day as a number, three the short name, four the long
                // name, five the locale's short date and more its long date. The day of the week
                // counts from 1, the name arrays from 0.
                if (run == 1 || run == 2) AppendNumber(out, day, static_cast<int>(run));
                else if (run == 3) out += UnicodeToAnsi(fs.ShortDayNames[DayOfWeekOfDayNumber(dt.Date) - 1]);
                else if (run == 4) out += UnicodeToAnsi(fs.LongDayNames[DayOfWeekOfDayNumber(dt.Date) - 1]);
                else if (depth < 2) {
                    // The locale's format may itself hold ddddd. Expansion stops once depth
                    // reaches 2, so such a format cannot recurse without end.
                    AppendFormatted(out, UnicodeToAnsi(run == 5 ? fs.ShortDateFormat : fs.LongDateFormat), dt, fs,
                                    depth + 1);
                }
                afterHour = false;
                break;
            case 'm':
                if (afterHour) {
                    AppendNumber(out, minute, run >= 2 ? 2 : 1);
                    afterHour = false;
                } else if (run <= 2) {
                    AppendNumber(out, month, static_cast<int>(run));
                } else {
                    out += UnicodeToAnsi(run == 3 ? fs.ShortMonthNames[month - 1] : fs.LongMonthNames[month - 1]);
                }
                break;
            case 'y':
                // One or two letters give the last two digits, so 2005 becomes 05; longer runs
                // give four digits.
                if (run <= 2) AppendNumber(out, year % 100, 2);
                else AppendNumber(out, year, 4);
                afterHour = false;
                break;
            case 'h': {
                int32_t h = hour;
                if (twelveHour) {
                    // Hour 0 becomes 12 and hour 13 becomes 1, while 12 stays 12 by way of 0.
                    h %= 12;
                    if (h == 0) h = 12;
                }
                AppendNumber(out, h, run >= 2 ? 2 : 1);
                afterHour = true;
                break;
            }
            case 'n':
                AppendNumber(out, minute, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 's':
                AppendNumber(out, second, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 'z':
                // Seven milliseconds become 007 for zzz but 7 for a shorter run.
                AppendNumber(out, msecond, run >= 3 ? 3 : 1);
                afterHour = false;
                break;
            case 'a':
                if (StartsWithNoCase(format, i, "am/pm")) {
                    // Copies the letters from the format itself, so the marker keeps its case
                    // there: AM/PM gives PM and am/pm gives pm. The ampm form below uses the
                    // locale's strings instead.
                    const std::string_view marker = format.substr(hour >= 12 ? i + 3 : i, 2);
                    out.append(marker);
                    i += 5;
                    continue;
                }
                if (StartsWithNoCase(format, i, "a/p")) {
                    out += format[hour >= 12 ? i + 2 : i];
                    i += 3;
                    continue;
                }
                if (StartsWithNoCase(format, i, "ampm")) {
                    out += UnicodeToAnsi(hour >= 12 ? fs.TimePMString : fs.TimeAMString);
                    i += 4;
                    continue;
                }
                // An a that starts no marker is plain text.
                out.append(format.substr(i, run));
                break;
            case '/':
                // In a format, / and : stand for the user's date and time separators. Quoting them
                // keeps the characters themselves.
                out.append(run, ToAnsiChar(fs.DateSeparator));
                break;
            case ':':
                out.append(run, ToAnsiChar(fs.TimeSeparator));
                break;
            default:
                out.append(format.substr(i, run));
                break;
        }
        i += run;
    }
}

// Needs room for the text and its terminator. Returns true so that a caller can end with it, as
// the counterpart of Fail.
bool WriteText(void* buffer, std::string_view text) {
    auto* p = static_cast<char*>(buffer);
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return true;
}

// A text formatted with a user's format can be of any length; the caller's
// work buffer holds 512 characters and the terminator, so a longer text is
// cut there, never inside a double-byte character.
std::string_view FitWorkBuffer(std::string_view text) {
    // Longer texts are walked from the start, because a trailing byte of a double-byte character
    // can look like a single character or a lead byte when seen alone. A two-byte character
    // starting at offset 511 would end at 513, so the cut falls at 511.
    if (text.size() <= kMaxWorkText) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t step =
            platform::IsCp932LeadByte(static_cast<unsigned char>(text[end])) && end + 1 < text.size() ? 2 : 1;
        if (end + step > kMaxWorkText) break;
        end += step;
    }
    return text.substr(0, end);
}

// Leaves an empty text behind, so the native bytes are not mistaken for a result text.
bool Fail(void* buffer) {
    static_cast<char*>(buffer)[0] = '\0';
    return false;
}

std::string WithSeparator(std::string_view text, char from, char to) {
    std::string out(text);
    if (from != to) {
        for (char& c : out) {
            if (c == from) c = to;
        }
    }
    return out;
}

// Swaps the import separator for the user's and then reads with the user's: with a comma given and
// a point in the settings, 3,5 is read as 3.5. The same swap turns 1.234,5 into 1.234.5, which the
// reader refuses for its second separator.
bool TryImportTextToFloat(std::string_view text, char separator, double& value) {
    const char user = UserDecimalSeparator();
    return TryLocaleTextToFloat(WithSeparator(text, separator, user), user, value);
}

bool TryImportTextToCurrency(std::string_view text, char separator, Currency& value) {
    const char user = UserDecimalSeparator();
    return TryLocaleTextToCurrency(WithSeparator(text, separator, user), user, value);
}

// ---- the platform's locale readers ----------------------------------------

bool ReadDigits(std::string_view text, int32_t& value) {
    text = TrimBlanks(text);
    // Nine digits are the most that fit int32_t whatever their value, so the loop cannot overflow.
    // Signs are refused along with other non-digits.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

TDateTime ParseImportDate(std::string_view Text, std::string_view DateFormat) {
    int32_t day;
    if (!ReadImportDate(Text, DateFormat, day)) RaiseInvalidDate(Text);
    return DayTimeToDateTime(day, 0);
}

// A time alone is placed on day DateDelta, the same day TryLocaleTextToDateTime gives a text
// without a date.
TDateTime ParseImportTime(std::string_view Text, std::string_view TimeFormat) {
    int32_t msecs;
    if (!ReadImportTime(Text, TimeFormat, msecs)) RaiseInvalidTime(Text);
    return DayTimeToDateTime(DateDelta, msecs);
}

namespace {

// Splits at the first blank, so the time part may hold further blanks, as in 01.03.2024 2:30 PM,
// but the date part may not. With raise set, a failure raises an error that quotes the failing
// part, or the whole text when a part or a format is empty. dt is meaningful only after true.
bool ReadImportTimestamp(std::string_view text, std::string_view dateFormat, std::string_view timeFormat,
                         TVORKELDayTime& dt, bool raise) {
    const std::size_t blank = text.find(' ');
    const std::string_view datePart = text.substr(0, blank);
    const std::string_view timePart = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    if (datePart.empty() || timePart.empty() || dateFormat.empty() || timeFormat.empty()) {
        if (raise) RaiseInvalidDateTime(text);
        return false;
    }
    if (!ReadImportDate(datePart, dateFormat, dt.Date)) {
        if (raise) RaiseInvalidDate(datePart);
        return false;
    }
    if (!ReadImportTime(timePart, timeFormat, dt.Time)) {
        if (raise) RaiseInvalidTime(timePart);
        return false;
    }
    return true;
}

}  // namespace

TDateTime ParseImportTimestamp(std::string_view Text, std::string_view DateFormat, std::string_view TimeFormat) {
    TVORKELDayTime dt;
    // The result can be ignored, because with raise set a failure leaves by exception.
    ReadImportTimestamp(Text, DateFormat, TimeFormat, dt, true);
    return DayTimeToDateTime(dt.Date, dt.Time);
}

// Replaces the zero-terminated text in Buffer with its native value. Buffer must hold 4 bytes for
// a date or time and 8 for a timestamp, even when the text is shorter. On failure the type's zero
// date-time value is written, so the buffer does not keep stale text. Other types return true with
// Buffer untouched.
bool ParseImportDateTime(void* Buffer, uint8_t DataType, std::string_view DateFormat, std::string_view TimeFormat) {
    // This view looks into the very bytes that the result overwrites, so parsing has to finish
    // before WriteLE runs.
    const std::string_view text(static_cast<const char*>(Buffer));
    switch (DataType) {
        case vorkelcn::dtDate: {
            int32_t day;
            const bool ok = ReadImportDate(text, DateFormat, day);
            platform::WriteLE<int32_t>(Buffer, 0, ok ? day : ZeroDateTimeDate);
            return ok;
        }
        case vorkelcn::dtTime: {
            int32_t msecs;
            const bool ok = ReadImportTime(text, TimeFormat, msecs);
            platform::WriteLE<int32_t>(Buffer, 0, ok ? msecs : ZeroDateTimeTime);
            return ok;
        }
        case vorkelcn::dtTimestamp: {
            TVORKELDayTime dt;
            const bool ok = ReadImportTimestamp(text, DateFormat, TimeFormat, dt, false);
            platform::WriteLE<double>(Buffer, 0, ok ? DayTimeToTimestamp(dt.Date, dt.Time) : ZeroDateTimeTimestamp);
            return ok;
        }
        default: return true;
    }
}

// The reverse of ParseImportDateTime: the native value is read first, the text is built apart and
// then written over it, cut to 512 characters. A value out of range leaves an empty text and
// returns false.
bool FormatExportDateTime(void* Buffer, uint8_t DataType, std::string_view DateFormat, std::string_view TimeFormat) {
    TVORKELDayTime dt;
    std::string text;
    switch (DataType) {
        case vorkelcn::dtDate:
            dt.Date = platform::ReadLE<int32_t>(Buffer);
            dt.Time = 0;
            if (dt.Date < 1) return Fail(Buffer);
            AppendFormatted(text, DateFormat, dt, *platform::SharedFormatSettings(), 0);
            break;
        case vorkelcn::dtTime:
            // AppendFormatted decodes a date whatever the format holds, so a time needs some valid
            // day beside it.
            dt.Date = DateDelta + 1;
            dt.Time = platform::ReadLE<int32_t>(Buffer);
            if (dt.Time < 0 || dt.Time >= MSecsPerDay) return Fail(Buffer);
            AppendFormatted(text, TimeFormat, dt, *platform::SharedFormatSettings(), 0);
            break;
        case vorkelcn::dtTimestamp: {
            if (!TryTimestampToDayTime(platform::ReadLE<double>(Buffer), dt) || dt.Date < 1 || dt.Time < 0) {
                return Fail(Buffer);
            }
            // Both formats are joined and formatted in one pass, with the blank at which
            // ReadImportTimestamp splits. An AM or PM marker therefore applies to hours in either
            // part.
            std::string format(DateFormat);
            format += ' ';
            format += TimeFormat;
            AppendFormatted(text, format, dt, *platform::SharedFormatSettings(), 0);
            break;
        }
        default: return true;
    }
    return WriteText(Buffer, FitWorkBuffer(text));
}

// Converts in place like ParseImportDateTime, writing 0 in the type's native form when the text
// does not read. Decimals matters for BCD alone.
bool ParseImportNumber(void* Buffer, uint8_t DataType, uint8_t Decimals, char DecimalSeparator) {
    const std::string_view text(static_cast<const char*>(Buffer));
    switch (DataType) {
        case vorkelcn::dtFloat: {
            double value = 0;
            const bool ok = TryImportTextToFloat(text, DecimalSeparator, value);
            platform::WriteLE<double>(Buffer, 0, ok ? value : 0.0);
            return ok;
        }
        case vorkelcn::dtBcd: {
            Currency value = 0;
            const bool ok = TryImportTextToCurrency(text, DecimalSeparator, value);
            CurrencyToBcd(Decimals, Buffer, ok ? value : 0);
            return ok;
        }
        default: return true;
    }
}

bool FormatExportNumber(void* Buffer, uint8_t DataType, char DecimalSeparator) {
    switch (DataType) {
        case vorkelcn::dtFloat:
            return WriteText(Buffer, FloatToExportText(platform::ReadLE<double>(Buffer), DecimalSeparator));
        case vorkelcn::dtBcd: {
            Currency value;
            // BCD is written by way of Currency, so a value that does not convert fails with an
            // empty text.
            if (!TryBcdToCurrency(Buffer, value)) return Fail(Buffer);
            return WriteText(Buffer, CurrencyToExportText(value, DecimalSeparator));
        }
        default: return true;
    }
}

double ImportTextToFloat(std::string_view Text, char DecimalSeparator) {
    double value = 0;
    if (!TryImportTextToFloat(Text, DecimalSeparator, value)) {
        // The message quotes the text as the caller gave it, not the copy with the separator
        // swapped.
        RaiseConvertError("'%s' is not a valid floating point value", {Text});
    }
    return value;
}

Currency ImportTextToCurrency(std::string_view Text, char DecimalSeparator) {
    Currency value = 0;
    if (!TryImportTextToCurrency(Text, DecimalSeparator, value)) {
        RaiseConvertError("'%s' is not a valid floating point value", {Text});
    }
    return value;
}

// Writes with the user's separator and then replaces it, mirroring TryImportTextToFloat, so the
// text reads back under the same DecimalSeparator.
std::string FloatToExportText(double Value, char DecimalSeparator) {
    const char user = UserDecimalSeparator();
    return WithSeparator(FloatToGeneralText(Value, user), user, DecimalSeparator);
}

std::string CurrencyToExportText(Currency Value, char DecimalSeparator) {
    const char user = UserDecimalSeparator();
    return WithSeparator(CurrencyToGeneralText(Value, user), user, DecimalSeparator);
}

// Formats without the range tests and the 512-character cut that FormatExportDateTime applies.
std::string FormatDateTimeText(std::string_view Format, const TVORKELDayTime& DayTime) {
    std::string out;
    AppendFormatted(out, Format, DayTime, *platform::SharedFormatSettings(), 0);
    return out;
}

// Takes day, month and year in the order of the user's short date format, or day and month alone
// for the current year. Pieces may have blanks around them but must otherwise be digits.
bool TryLocaleTextToDate(std::string_view Text, int32_t& DayNumber) {
    const auto shared = platform::SharedFormatSettings();
    const platform::TFormatSettings& fs = *shared;
    const char dateSeparator = ToAnsiChar(fs.DateSeparator);
    // The order of day, month and year follows the short date format.
    char order[3];
    int count = 0;
    for (char16_t wide : fs.ShortDateFormat) {
        // Characters beyond ASCII become 0 instead of being narrowed, because narrowing could
        // produce a slot letter: U+0164 would turn into d.
        const char c = wide < 0x80 ? static_cast<char>(wide) : '\0';
        const char lower = LowerAscii(c);
        if ((lower == 'd' || lower == 'm' || lower == 'y') && std::memchr(order, lower, count) == nullptr && count < 3) {
            order[count++] = lower;
        }
    }
    // A short date format that lacks one of the three letters falls back to year, month, day.
    if (count != 3) {
        order[0] = 'y';
        order[1] = 'm';
        order[2] = 'd';
    }
    std::string_view rest = Text;
    // The fourth place exists to detect surplus parts: 1/2/3/4 fills it and is refused by the
    // count below.
    std::string_view pieces[4];
    int pieceCount = 0;
    while (!rest.empty() && pieceCount < 4) pieces[pieceCount++] = CutPiece(rest, dateSeparator);
    if (pieceCount < 2 || pieceCount > 3) return false;
    int32_t day = 0, month = 0, year = CurrentYear();
    // Counts separately from i, because a skipped year uses up no piece. In the order year, month,
    // day the text 3/15 gives month 3 and day 15.
    int piece = 0;
    for (int i = 0; i < 3; ++i) {
        if (pieceCount == 2 && order[i] == 'y') continue;  // day and month only: this year
        int32_t value;
        if (!ReadDigits(pieces[piece], value)) return false;
        if (order[i] == 'd') day = value;
        else if (order[i] == 'm') month = value;
        else year = TrimBlanks(pieces[piece]).size() <= 2 ? WindowTwoDigitYear(value) : value;
        ++piece;
    }
    return TryEncodeDayNumber(year, month, day, DayNumber);
}

// Strips an AM or PM marker, then reads hour and minute, which are required, and optional seconds
// and milliseconds. A lone hour such as 14 is refused.
bool TryLocaleTextToTime(std::string_view Text, int32_t& MSecs) {
    const auto shared = platform::SharedFormatSettings();
    const platform::TFormatSettings& fs = *shared;
    const char timeSeparator = ToAnsiChar(fs.TimeSeparator);
    const char decimalSeparator = ToAnsiChar(fs.DecimalSeparator);
    const std::string amString = platform::UnicodeToAnsi(fs.TimeAMString);
    const std::string pmString = platform::UnicodeToAnsi(fs.TimePMString);
    std::string_view text = TrimBlanks(Text);
    int32_t offset = -1;  // -1: 24-hour text
    // An AM or PM marker (the locale's or the English one) before or after the time.
    auto takeMarker = [&](std::string_view localeMarker, std::string_view englishMarker, int32_t markerOffset) {
        for (std::string_view m : {localeMarker, englishMarker}) {
            // An empty marker would match every text and force the 12-hour clock. The length test
            // keeps the subtraction below from wrapping around.
            if (m.empty() || text.size() < m.size()) continue;
            // StartsWithNoCase expects a lower-case prefix, so the marker is folded first.
            std::string lower(m);
            for (char& c : lower) c = LowerAscii(c);
            if (StartsWithNoCase(text, text.size() - m.size(), lower)) {
                text = TrimBlanks(text.substr(0, text.size() - m.size()));
            } else if (StartsWithNoCase(text, 0, lower)) {
                text = TrimBlanks(text.substr(m.size()));
            } else {
                continue;
            }
            offset = markerOffset;
            return true;
        }
        return false;
    };
    // PM is tried only when no AM marker was found, so at most one marker is removed.
    if (!takeMarker(amString, "AM", 0)) takeMarker(pmString, "PM", 12);
    std::string_view rest = text;
    const std::string_view hourText = CutPiece(rest, timeSeparator);
    if (rest.empty()) return false;
    const std::string_view minuteText = CutPiece(rest, timeSeparator);
    std::string_view secondText = rest;
    std::string_view msecText;
    const std::size_t point = secondText.find(decimalSeparator);
    if (point != std::string_view::npos) {
        msecText = secondText.substr(point + 1);
        secondText = secondText.substr(0, point);
    }
    int32_t hour, minute, second = 0, msecond = 0;
    if (!ReadDigits(hourText, hour) || !ReadDigits(minuteText, minute)) return false;
    if (!secondText.empty() && !ReadDigits(secondText, second)) return false;
    // A decimal separator must be followed by digits, and they count whole milliseconds: 5 means
    // 5, not 500.
    if (point != std::string_view::npos && !ReadDigits(msecText, msecond)) return false;
    if (offset >= 0) {
        // With a marker, hour 12 first becomes 0, so 12 AM gives 0, 12 PM gives 12 and 2 PM gives
        // 14. Hours above 12 are refused.
        if (hour > 12) return false;
        if (hour == 12) hour = 0;
        hour += offset;
    }
    return TryEncodeTimeOfDay(hour, minute, second, msecond, MSecs);
}

// Tries the text as a date alone, then as date, blank and time, then as a time alone. DayTime may
// be partly overwritten when the result is false.
bool TryLocaleTextToDateTime(std::string_view Text, TVORKELDayTime& DayTime) {
    const std::string_view text = TrimBlanks(Text);
    if (TryLocaleTextToDate(text, DayTime.Date)) {
        DayTime.Time = 0;
        return true;
    }
    const std::size_t blank = text.find(' ');
    if (blank != std::string_view::npos && TryLocaleTextToDate(text.substr(0, blank), DayTime.Date) &&
        TryLocaleTextToTime(text.substr(blank + 1), DayTime.Time)) {
        return true;
    }
    // Replaces a date the attempt above may have stored before its time part failed. This last
    // attempt also catches 2:30 PM, whose blank does not separate a date from a time.
    DayTime.Date = DateDelta;
    return TryLocaleTextToTime(text, DayTime.Time);
}

// The three tests run the full readers, so they accept exactly the texts those readers accept
// under the current settings.
bool IsLocaleDateText(std::string_view Text) { return TextReadsAs<int32_t>(TryLocaleTextToDate, Text); }

bool IsLocaleTimeText(std::string_view Text) { return TextReadsAs<int32_t>(TryLocaleTextToTime, Text); }

bool IsLocaleDateTimeText(std::string_view Text) { return TextReadsAs<TVORKELDayTime>(TryLocaleTextToDateTime, Text); }

}  // namespace vorkellb
