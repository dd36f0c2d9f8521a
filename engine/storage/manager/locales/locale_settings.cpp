// The format defaults of a locale, taken from ICU's locale data, and the copy
// between TVORKELLocaleSettings and the platform's process-wide format
// settings, with the guard that swaps them for a while.
#include <memory>
#include <string_view>

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/locale_table.h"
#include "platform/core/format_settings.h"
#include "platform/core/text.h"

namespace vorkelen {
namespace {

// Index 0 is January. Locale 0 takes these English names as they stand; for other locales they are
// fallbacks that the locale data overwrites name by name.
const std::array<std::string, 12> kShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 12> kLongMonthNames = {"January", "February", "March",     "April",
                                                     "May",     "June",     "July",      "August",
                                                     "September", "October", "November", "December"};
// Index 0 is Sunday, while ICU's weekday arrays hold Sunday at index 1, so SetDateTimeDefaults
// shifts by one when it copies.
const std::array<std::string, 7> kShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<std::string, 7> kLongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Borrows the string's buffer without copying, so the view is valid only while the UnicodeString
// lives unchanged.
std::u16string_view View(const icu::UnicodeString& text) { return {text.getBuffer(), size_t(text.length())}; }

std::string ToAnsi(const icu::UnicodeString& text) { return platform::UnicodeToAnsi(View(text)); }

// The value, or the fallback when the locale data gives none.
std::string TextOr(const icu::UnicodeString& text, const std::string& fallback) {
    // The result is returned by value, so a caller can pass a field as the fallback and assign the
    // result to that same field.
    return text.isEmpty() ? fallback : ToAnsi(text);
}

// The settings hold a separator as one 8-bit character, so only the first byte of the converted
// text counts. The test follows the conversion, so a text that converts to nothing also gives the
// fallback.
char FirstCharOr(const icu::UnicodeString& text, char fallback) {
    const std::string ansi = ToAnsi(text);
    return ansi.empty() ? fallback : ansi[0];
}

// ICU reserves unquoted ASCII letters for pattern fields, so an unquoted character that fails this
// test is literal text.
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// Locale data also uses the no-break space (0x00A0) and the narrow no-break space (0x202F) as
// blanks, so all three count alike.
bool IsBlank(char16_t c) { return c == u' ' || c == 0x00A0 || c == 0x202F; }

// An ICU date pattern in the platform's date format letters: y, M, d, ddd,
// dddd and gg; quoted literals and other characters are kept.
icu::UnicodeString ToPlatformDateFormat(const icu::UnicodeString& pattern) {
    // Translates run by run: "EEEE, MMMM d, y" becomes "dddd, MMMM d, yyyy", since four E ask for
    // the full weekday name and a run of y of any length but two gives the four-digit year.
    icu::UnicodeString out;
    const int32_t n = pattern.length();
    for (int32_t i = 0; i < n;) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') {  // a quoted literal, copied with its quotes
            // A literal is taken as one block, or the letters inside it would be read as fields.
            // Without a closing quote end stops at n: min keeps the copy inside the pattern, and i
            // = n + 1 ends the loop.
            int32_t end = i + 1;
            while (end < n && pattern.charAt(end) != u'\'') ++end;
            out.append(pattern, i, std::min(end + 1, n) - i);
            i = end + 1;
            continue;
        }
        if (!IsAsciiLetter(c)) {
            out.append(c);
            ++i;
            continue;
        }
        int32_t run = 1;
        while (i + run < n && pattern.charAt(i + run) == c) ++run;
        // The run is consumed before the switch, so a field dropped by the default case cannot
        // stall the loop. Blanks and punctuation around a dropped field still reach the result.
        i += run;
        switch (c) {
            case u'y': out.append(run == 2 ? u"yy" : u"yyyy"); break;
            case u'M':
            // L is ICU's stand-alone form of the month and is treated like M. Runs longer than
            // four also give the full name.
            case u'L': out.append(run >= 4 ? u"MMMM" : run == 3 ? u"MMM" : run == 2 ? u"MM" : u"M"); break;
            case u'd': out.append(run >= 2 ? u"dd" : u"d"); break;
            case u'E':
            case u'c':
            // ICU's three weekday letters share one mapping: fewer than four letters give the
            // short name, four or more the long one.
            case u'e': out.append(run >= 4 ? u"dddd" : u"ddd"); break;
            case u'G': out.append(u"gg"); break;
            default: break;  // fields the platform's date formats do not have
        }
    }
    return out;
}

// The first literal character between the fields of a pattern, or 0.
char16_t FirstSeparator(const icu::UnicodeString& pattern) {
    // "M/d/yy" gives '/', while "HH 'h' mm" gives 0, because blanks and commas are passed over and
    // quoted text is ignored. A doubled quote toggles twice and so leaves the state as it was.
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') quoted = !quoted;
        else if (!quoted && !IsAsciiLetter(c) && !IsBlank(c) && c != u',') return c;
    }
    return 0;
}

icu::UnicodeString PatternOf(icu::DateFormat* format) {
    icu::UnicodeString pattern;
    // The cast gives null for a null format as well as for one of another class. Either way the
    // pattern stays empty, and the settings taken from it keep their fallbacks.
    if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format)) simple->toPattern(pattern);
    return pattern;
}

// Where the currency sign stands in a currency pattern, as the platform's
// currency format numbers it: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
int32_t PositiveCurrencyFormat(const icu::UnicodeString& positive) {
    // In "#,##0.00 ¤" the digits span positions 0 to 7 and the sign stands at 9, so it is a
    // suffix; the blank at 8 adds 2 to the 1 for a suffix and the result is 3. "¤#,##0.00" has no
    // gap and gives 0.
    const int32_t sign = positive.indexOf(char16_t(0x00A4));
    int32_t first_digit = -1;
    int32_t last_digit = -1;
    for (int32_t i = 0; i < positive.length(); ++i) {
        const char16_t c = positive.charAt(i);
        if (c == u'#' || (c >= u'0' && c <= u'9')) {
            if (first_digit < 0) first_digit = i;
            last_digit = i;
        }
    }
    // A pattern without a currency sign or without a digit position has no order to measure and
    // counts as format 0.
    if (sign < 0 || first_digit < 0) return 0;
    const bool prefix = sign < first_digit;
    // Only the gap between sign and number is searched, so a blank elsewhere in the pattern does
    // not count as spacing.
    const int32_t from = prefix ? sign + 1 : last_digit + 1;
    const int32_t to = prefix ? first_digit : sign;
    bool spaced = false;
    for (int32_t i = from; i < to; ++i) spaced = spaced || IsBlank(positive.charAt(i));
    return (prefix ? 0 : 1) + (spaced ? 2 : 0);
}

// The platform's negative currency format of a negative currency pattern:
// the order of sign, minus, number, blanks and parentheses.
int32_t NegativeCurrencyFormat(const icu::UnicodeString& negative) {
    // Reduces the pattern to a shape of single marks, S for the currency sign, N for the whole
    // number and _ for a blank, which is then looked up. "-#,##0.00 ¤" becomes "-N_S", entry 8 of
    // the table.
    std::u16string shape;
    bool in_number = false;
    for (int32_t i = 0; i < negative.length(); ++i) {
        const char16_t c = negative.charAt(i);
        const bool digit = c == u'#' || (c >= u'0' && c <= u'9') || c == u',' || c == u'.';
        if (digit) {
            // Only the first character of a number adds an N; grouping commas and the decimal
            // point belong to the number and do not split it.
            if (!in_number) shape += u'N';
            in_number = true;
            continue;
        }
        in_number = false;
        // Both the ASCII hyphen and the minus sign 0x2212 count as minus. Characters outside these
        // cases leave no mark in the shape.
        if (c == 0x00A4) shape += u'S';
        else if (c == u'-' || c == 0x2212) shape += u'-';
        else if (c == u'(' || c == u')') shape += c;
        else if (IsBlank(c)) shape += u'_';
    }
    // The position in this table is the returned format number, so entries must not be reordered.
    // A shape that is not listed, such as one with two blanks in a row, gives 0.
    static const std::u16string_view kShapes[16] = {u"(SN)",  u"-SN",   u"S-N",   u"SN-",  u"(NS)",  u"-NS",
                                                   u"N-S",   u"NS-",   u"-N_S",  u"-S_N", u"N_S-",  u"S_N-",
                                                   u"S_-N",  u"N-_S",  u"(S_N)", u"(N_S)"};
    for (int32_t i = 0; i < 16; ++i) {
        if (shape == kShapes[i]) return i;
    }
    return 0;
}

// Sets each field except the two time formats, which SetTimeFormats must fill afterwards.
void SetFallbacks(TVORKELLocaleSettings& s) {
    s.CurrencyString = '$';
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.ThousandSeparator = ',';
    s.DecimalSeparator = '.';
    s.CurrencyDecimals = 0;
    s.DateSeparator = '/';
    s.ShortDateFormat = "M/d/yyyy";
    s.LongDateFormat = "dddd, MMMM dd, yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortMonthNames = kShortMonthNames;
    s.LongMonthNames = kLongMonthNames;
    s.ShortDayNames = kShortDayNames;
    s.LongDayNames = kLongDayNames;
}

// The hour part and the suffix of the time formats from the leading-zero and
// the 12-hour clock switches (a missing value counts as 0).
void SetTimeFormats(TVORKELLocaleSettings& s, bool hour_leading_zero, bool twenty_four_hours) {
    const std::string hour = hour_leading_zero ? "hh" : "h";
    const std::string suffix = twenty_four_hours ? "" : " AMPM";
    // With both switches off the formats are "h:mm AMPM" and "h:mm:ss AMPM"; with both on they are
    // "hh:mm" and "hh:mm:ss".
    s.ShortTimeFormat = hour + ":mm" + suffix;
    s.LongTimeFormat = hour + ":mm:ss" + suffix;
}

// Expects the fallbacks to be in s already: whatever ICU cannot supply is simply left as it was.
// Symbols and currency pattern are read independently, so failing to get the first does not
// prevent the second.
void SetNumberDefaults(const icu::Locale& locale, TVORKELLocaleSettings& s) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(locale, status);
    if (U_SUCCESS(status)) {
        s.CurrencyString = TextOr(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol), s.CurrencyString);
        s.ThousandSeparator = FirstCharOr(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol),
                                          s.ThousandSeparator);
        s.DecimalSeparator = FirstCharOr(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol),
                                         s.DecimalSeparator);
    }
    // ICU calls do nothing when handed a status that already holds a failure, so it is reset
    // before the next independent request.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> currency(icu::NumberFormat::createCurrencyInstance(locale, status));
    // The cast pointer is only borrowed; currency keeps ownership. A null format and one that is
    // not a DecimalFormat both end at the return below, leaving the currency layout and decimals
    // at their fallbacks.
    auto* decimal = dynamic_cast<icu::DecimalFormat*>(currency.get());
    if (U_FAILURE(status) || decimal == nullptr) return;
    s.CurrencyDecimals = decimal->getMaximumFractionDigits();
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    // ICU separates an explicit negative pattern with a semicolon: "¤#,##0.00;(¤#,##0.00)" splits
    // into a positive part of format 0 and a negative part of shape "(SN)", also 0. Without a
    // semicolon "¤#,##0.00" is read as "-¤#,##0.00", which is format 1.
    const int32_t split = pattern.indexOf(u';');
    const icu::UnicodeString positive = split < 0 ? pattern : icu::UnicodeString(pattern, 0, split);
    s.CurrencyFormat = PositiveCurrencyFormat(positive);
    // Without a negative pattern of its own a negative amount is the positive
    // pattern with a minus in front.
    const icu::UnicodeString negative = split < 0 ? icu::UnicodeString(u"-") + positive
                                                  : icu::UnicodeString(pattern, split + 1);
    s.NegCurrFormat = NegativeCurrencyFormat(negative);
}

// Like SetNumberDefaults it overwrites fallbacks already in s. The patterns supply formats,
// separators and clock style; the names come from a separate symbols object, whose failure leaves
// the formats set here in place.
void SetDateTimeDefaults(const icu::Locale& locale, TVORKELLocaleSettings& s) {
    std::unique_ptr<icu::DateFormat> short_date(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    std::unique_ptr<icu::DateFormat> long_date(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
    std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
    const icu::UnicodeString short_pattern = PatternOf(short_date.get());
    const icu::UnicodeString long_pattern = PatternOf(long_date.get());
    const icu::UnicodeString time_pattern = PatternOf(time.get());

    s.ShortDateFormat = TextOr(ToPlatformDateFormat(short_pattern), s.ShortDateFormat);
    s.LongDateFormat = TextOr(ToPlatformDateFormat(long_pattern), s.LongDateFormat);
    // The separators are sought in ICU's own patterns; when none is found the field keeps its
    // earlier value. The literal fallback applies only if the found character converts to nothing.
    if (char16_t c = FirstSeparator(short_pattern)) s.DateSeparator = FirstCharOr(icu::UnicodeString(c), '/');
    if (char16_t c = FirstSeparator(time_pattern)) s.TimeSeparator = FirstCharOr(icu::UnicodeString(c), ':');

    bool leading_zero = false;
    bool twenty_four_hours = false;
    // H and k are ICU's 24-hour letters, h and K its 12-hour ones, and the first one found
    // decides. In "HH 'h' mm" H is tried before h, so the quoted h does no harm: the result is a
    // leading zero and a 24-hour clock. "h:mm:ss a" gives neither.
    for (const char16_t hour : {u'H', u'k', u'h', u'K'}) {
        const int32_t at = time_pattern.indexOf(hour);
        if (at < 0) continue;
        leading_zero = at + 1 < time_pattern.length() && time_pattern.charAt(at + 1) == hour;
        twenty_four_hours = hour == u'H' || hour == u'k';
        break;
    }
    // If no hour letter was found, both switches are still false and the 12-hour form without a
    // leading zero is used.
    SetTimeFormats(s, leading_zero, twenty_four_hours);

    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(locale, status);
    if (U_FAILURE(status)) return;
    int32_t count = 0;
    const icu::UnicodeString* am_pm = symbols.getAmPmStrings(count);
    if (count >= 2) {
        s.TimeAMString = TextOr(am_pm[0], s.TimeAMString);
        s.TimePMString = TextOr(am_pm[1], s.TimePMString);
    }
    // The arrays belong to symbols and must not be freed or used after it is gone. Both bounds are
    // needed: count guards ICU's array, and 12 guards the settings when a calendar has more
    // months.
    const icu::UnicodeString* months = symbols.getShortMonths(count);
    for (int32_t i = 0; i < 12 && i < count; ++i) s.ShortMonthNames[i] = TextOr(months[i], s.ShortMonthNames[i]);
    months = symbols.getMonths(count);
    for (int32_t i = 0; i < 12 && i < count; ++i) s.LongMonthNames[i] = TextOr(months[i], s.LongMonthNames[i]);
    // Weekday arrays run from index 1 (Sunday) to 7 (Saturday).
    const icu::UnicodeString* days = symbols.getShortWeekdays(count);
    for (int32_t i = 0; i < 7 && i + 1 < count; ++i) s.ShortDayNames[i] = TextOr(days[i + 1], s.ShortDayNames[i]);
    days = symbols.getWeekdays(count);
    for (int32_t i = 0; i < 7 && i + 1 < count; ++i) s.LongDayNames[i] = TextOr(days[i + 1], s.LongDayNames[i]);
}

// One 8-bit character as platform text and back.
char16_t ToPlatformChar(char c) {
    const std::u16string text = platform::AnsiToUnicode(std::string(1, c));
    // A setting has room for exactly one character, so a conversion that yields none or several is
    // replaced by a question mark.
    return text.size() == 1 ? text[0] : u'?';
}

char ToAnsiChar(char16_t c) {
    const std::string text = platform::UnicodeToAnsi(std::u16string(1, c));
    return text.size() == 1 ? text[0] : '?';
}

// N is deduced from both arrays, so lists of different lengths do not compile.
template <std::size_t N>
void ToPlatformNames(const std::array<std::string, N>& from, std::array<platform::UnicodeString, N>& to) {
    for (std::size_t i = 0; i < N; ++i) to[i] = platform::AnsiToUnicode(from[i]);
}

template <std::size_t N>
void ToAnsiNames(const std::array<platform::UnicodeString, N>& from, std::array<std::string, N>& to) {
    for (std::size_t i = 0; i < N; ++i) to[i] = platform::UnicodeToAnsi(from[i]);
}

}  // namespace

void TVORKELEngineManager::GetDefaultLocaleSettings(int32_t LocaleID, TVORKELLocaleSettings& LocaleSettings) const {
    TVORKELLocaleSettings& s = LocaleSettings;
    // Locale 0 has fixed settings and needs no locale data. Every field is assigned, so nothing of
    // the caller's earlier content survives.
    if (LocaleID == 0) {
        s.CurrencyString.clear();
        s.CurrencyFormat = 0;
        s.NegCurrFormat = 0;
        s.ThousandSeparator = ',';
        s.DecimalSeparator = '.';
        s.CurrencyDecimals = 2;
        s.DateSeparator = '-';
        s.ShortDateFormat = "yyyy-mm-dd";
        s.LongDateFormat = "dddd, mmmm dd, yyyy";
        s.TimeSeparator = ':';
        s.TimeAMString = "AM";
        s.TimePMString = "PM";
        s.ShortTimeFormat = "hh:mm";
        s.LongTimeFormat = "hh:mm:ss";
        s.ShortMonthNames = kShortMonthNames;
        s.LongMonthNames = kLongMonthNames;
        s.ShortDayNames = kShortDayNames;
        s.LongDayNames = kLongDayNames;
        return;
    }
    // These two calls fill the whole record before any lookup, so an ID missing from the table, or
    // one for which ICU supplies only part of the data, still gets complete settings.
    SetFallbacks(s);
    SetTimeFormats(s, false, false);
    const vorkellb::TVORKELLocaleTableEntry* entry = vorkellb::FindLocaleTableEntry(static_cast<uint32_t>(LocaleID));
    if (entry == nullptr) return;
    const icu::Locale locale(entry->ICULocale);
    SetNumberDefaults(locale, s);
    SetDateTimeDefaults(locale, s);
}

void TVORKELEngineManager::GetLocaleSettings(TVORKELLocaleSettings& LocaleSettings) const {
    // All fields are read from this one local copy. No lock is taken here;
    // TVORKELLocaleSettingsSwap calls this method with the locale section held.
    const platform::TFormatSettings f = platform::GetFormatSettings();
    TVORKELLocaleSettings& s = LocaleSettings;
    s.CurrencyString = platform::UnicodeToAnsi(f.CurrencyString);
    s.CurrencyFormat = f.CurrencyFormat;
    s.NegCurrFormat = f.NegCurrFormat;
    s.ThousandSeparator = ToAnsiChar(f.ThousandSeparator);
    s.DecimalSeparator = ToAnsiChar(f.DecimalSeparator);
    s.CurrencyDecimals = f.CurrencyDecimals;
    s.DateSeparator = ToAnsiChar(f.DateSeparator);
    s.ShortDateFormat = platform::UnicodeToAnsi(f.ShortDateFormat);
    s.LongDateFormat = platform::UnicodeToAnsi(f.LongDateFormat);
    s.TimeSeparator = ToAnsiChar(f.TimeSeparator);
    s.TimeAMString = platform::UnicodeToAnsi(f.TimeAMString);
    s.TimePMString = platform::UnicodeToAnsi(f.TimePMString);
    s.ShortTimeFormat = platform::UnicodeToAnsi(f.ShortTimeFormat);
    s.LongTimeFormat = platform::UnicodeToAnsi(f.LongTimeFormat);
    ToAnsiNames(f.ShortMonthNames, s.ShortMonthNames);
    ToAnsiNames(f.LongMonthNames, s.LongMonthNames);
    ToAnsiNames(f.ShortDayNames, s.ShortDayNames);
    ToAnsiNames(f.LongDayNames, s.LongDayNames);
}

void TVORKELEngineManager::SetLocaleSettings(const TVORKELLocaleSettings& NewLocaleSettings) {
    const TVORKELLocaleSettings& s = NewLocaleSettings;
    // The new settings are assembled in a local record and installed by the single call at the
    // end, so an exception during a conversion leaves the process-wide settings untouched.
    platform::TFormatSettings f;
    f.CurrencyString = platform::AnsiToUnicode(s.CurrencyString);
    f.CurrencyFormat = s.CurrencyFormat;
    f.NegCurrFormat = s.NegCurrFormat;
    f.ThousandSeparator = ToPlatformChar(s.ThousandSeparator);
    f.DecimalSeparator = ToPlatformChar(s.DecimalSeparator);
    f.CurrencyDecimals = s.CurrencyDecimals;
    f.DateSeparator = ToPlatformChar(s.DateSeparator);
    f.ShortDateFormat = platform::AnsiToUnicode(s.ShortDateFormat);
    f.LongDateFormat = platform::AnsiToUnicode(s.LongDateFormat);
    f.TimeSeparator = ToPlatformChar(s.TimeSeparator);
    f.TimeAMString = platform::AnsiToUnicode(s.TimeAMString);
    f.TimePMString = platform::AnsiToUnicode(s.TimePMString);
    f.ShortTimeFormat = platform::AnsiToUnicode(s.ShortTimeFormat);
    f.LongTimeFormat = platform::AnsiToUnicode(s.LongTimeFormat);
    ToPlatformNames(s.ShortMonthNames, f.ShortMonthNames);
    ToPlatformNames(s.LongMonthNames, f.LongMonthNames);
    ToPlatformNames(s.ShortDayNames, f.ShortDayNames);
    ToPlatformNames(s.LongDayNames, f.LongDayNames);
    platform::SetFormatSettings(f);
}

// ---- TVORKELLocaleSettingsSwap ------------------------------------------------------

TVORKELLocaleSettingsSwap::TVORKELLocaleSettingsSwap(TVORKELEngineManager& EngineManager, int32_t LocaleID)
    : FEngineManager(EngineManager) {
    // The section is entered before the settings are read, so that another guard's temporary
    // defaults are not saved as the originals. A constructor that throws gets no destructor call,
    // hence the handlers below that undo the work themselves.
    FEngineManager.LockLocaleSettings();
    try {
        FEngineManager.GetLocaleSettings(FSaved);
    } catch (...) {
        FEngineManager.UnlockLocaleSettings();
        throw;
    }
    try {
        // FSaved is complete from here on, which is what allows the handler to put it back before
        // the section is left.
        TVORKELLocaleSettings defaults;
        FEngineManager.GetDefaultLocaleSettings(LocaleID, defaults);
        FEngineManager.SetLocaleSettings(defaults);
    } catch (...) {
        FEngineManager.SetLocaleSettings(FSaved);
        FEngineManager.UnlockLocaleSettings();
        throw;
    }
}

TVORKELLocaleSettingsSwap::~TVORKELLocaleSettingsSwap() {
    // An exception leaving a destructor would end the program, so it is caught here.
    try {
        FEngineManager.SetLocaleSettings(FSaved);
    } catch (...) {  // out of memory: the section must still be left
    }
    // Left only after the restore: a guard waiting on another thread would otherwise save this
    // guard's defaults as its own originals.
    FEngineManager.UnlockLocaleSettings();
}

}  // namespace vorkelen
