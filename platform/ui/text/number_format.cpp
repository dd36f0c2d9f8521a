/*
 * Turns a number into display text by a pattern. The pattern is cut at its semicolons, each piece
 * is parsed into a Section, and the results are kept in a TParsed that formatting only reads.
 * AppendTo rounds the value, picks the section by the rounded result and the sign, and lets Render
 * write the characters. FormatFloat wraps this for single calls by keeping one parsed format per
 * thread and fetching the current separators.
 */
#include "platform/ui/text/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/format_settings_shared.h"

namespace platform {
namespace {

// One section of a format, split into its literal prefix, its digit pattern
// and its literal suffix.
struct Section {
    UnicodeString Prefix;
    UnicodeString Suffix;
    // The number of '0' places before the decimal point.
    int MinIntegerDigits = 0;
    // The position of the last '0' after the point, so in "0.#0" both decimals are always shown.
    int MinDecimals = 0;
    int MaxDecimals = 0;
    bool Grouping = false;
    // False for a section of literal text alone, which shows no number.
    bool HasDigits = false;
};

// A semicolon inside quotes does not split. The quotes stay in the pieces because ParseSection
// needs them to tell literal text from pattern characters. The result has at least one element,
// even for an empty format.
std::vector<UnicodeString> SplitSections(const UnicodeString& Format) {
    std::vector<UnicodeString> sections(1);
    char16_t quote = 0;
    for (char16_t c : Format) {
        if (quote) {
            if (c == quote) quote = 0;
            sections.back() += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            sections.back() += c;
        } else if (c == u';') {
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    return sections;
}

// Walks from prefix to digits to suffix and never back: the first literal after the digits ends
// the pattern, and later '0', '#', ',' and '.' are plain text. "0-0" is thus one digit place with
// the suffix "-0". Within quotes the other kind of quote is an ordinary character.
Section ParseSection(const UnicodeString& Text) {
    Section s;
    bool inDigits = false, afterDigits = false, inDecimals = false;
    char16_t quote = 0;
    for (char16_t c : Text) {
        if (quote) {
            if (c == quote) quote = 0;
            else (afterDigits ? s.Suffix : s.Prefix) += c;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            // Quoted text after digits belongs to the suffix, so the pattern has to be closed
            // before the quote is read.
            if (inDigits) { afterDigits = true; inDigits = false; }
            quote = c;
            continue;
        }
        bool placeholder = c == u'0' || c == u'#';
        bool patternChar = placeholder || ((c == u',' || c == u'.') && (inDigits || !afterDigits));
        if (patternChar && !afterDigits) {
            inDigits = true;
            if (placeholder) s.HasDigits = true;
            if (c == u'.') inDecimals = true;
            else if (c == u',') { if (!inDecimals) s.Grouping = true; }
            else if (inDecimals) { ++s.MaxDecimals; if (c == u'0') s.MinDecimals = s.MaxDecimals; }
            else if (c == u'0') ++s.MinIntegerDigits;
            continue;
        }
        if (inDigits) { afterDigits = true; inDigits = false; }
        (afterDigits ? s.Suffix : s.Prefix) += c;
    }
    return s;
}

// Appends one section's text of a magnitude: the digits straight from
// to_chars, grouped with the given separators.
void Render(const Section& s, double Magnitude, bool Minus, char16_t Thousand, char16_t Decimal,
            UnicodeString& out) {
    // The minus precedes the prefix: -5 in "¥0" gives "-¥5".
    if (Minus) out += u'-';
    out += s.Prefix;
    if (!s.HasDigits) {
        out += s.Suffix;
        return;
    }
    char buffer[512];
    std::to_chars_result result;
    if (s.MaxDecimals == 0 && Magnitude < 9007199254740992.0) {
        // A whole magnitude below 2^53 is exactly its integer: its digits
        // come cheaper from the integer than from the floating-point form.
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint64_t>(Magnitude));
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, Magnitude, std::chars_format::fixed, s.MaxDecimals);
    }
    const std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // Trailing zeros beyond MinDecimals are cut from the decimals: 1.5 in "0.0##" comes as "1.500"
    // and keeps "5". If none remain, the decimal separator is left out as well.
    std::string_view integer = digits, decimals;
    if (auto dot = digits.find('.'); dot != std::string_view::npos) {
        integer = digits.substr(0, dot);
        decimals = digits.substr(dot + 1);
    }
    while (static_cast<int>(decimals.size()) > s.MinDecimals && decimals.back() == '0') decimals.remove_suffix(1);
    // Leading zeros are removed, so a lone "0" becomes empty and only '0' places bring it back:
    // 0.5 gives ".5" in "#.0" and "0.5" in "0.0".
    const std::size_t firstSignificant = integer.find_first_not_of('0');
    integer = firstSignificant == std::string_view::npos ? std::string_view() : integer.substr(firstSignificant);
    // Leading zeros up to the pattern's '0' places, grouped with the digits.
    const std::size_t wanted = static_cast<std::size_t>(std::max(s.MinIntegerDigits, 0));
    // 7 in "000" has one digit of three wanted, so two zeros are padded.
    const std::size_t padding = integer.size() < wanted ? wanted - integer.size() : 0;
    const std::size_t length = padding + integer.size();

    // The digits, separators and decimals are put together here and joined
    // to the text in one step.
    const std::size_t groups = s.Grouping && length > 0 ? (length - 1) / 3 : 0;
    // Must match exactly what the loops below write, since they store through a bare pointer.
    // "1,234.5" counts 4 digits, 1 separator and 2 for the decimals: 7.
    const std::size_t size = length + groups + (decimals.empty() ? 0 : 1 + decimals.size());
    const std::size_t at = out.size();
    out.resize(at + size);
    char16_t* p = out.data() + at;
    for (std::size_t i = 0; i < length; ++i) {
        // A separator goes wherever a multiple of three digits is left: with seven digits, before
        // the second and the fifth.
        if (s.Grouping && i > 0 && (length - i) % 3 == 0) *p++ = Thousand;
        *p++ = static_cast<char16_t>(i < padding ? '0' : integer[i - padding]);
    }
    if (!decimals.empty()) {
        *p++ = Decimal;
        for (char d : decimals) *p++ = static_cast<char16_t>(d);
    }
    out += s.Suffix;
}

// The magnitude rounded as the section shows it, halves away from zero.
double RoundedMagnitude(const Section& s, double Value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10,
                                         1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    double scale = s.MaxDecimals < 19 ? kPowers[s.MaxDecimals] : std::pow(10.0, s.MaxDecimals);
    return std::round(std::fabs(Value) * scale) / scale;
}

}  // namespace

// HasNegative and HasZero are set only for sections that are not empty; otherwise the positive
// section serves in their place.
struct TNumberFormat::TParsed {
    Section Positive, Negative, Zero;
    bool HasNegative = false;
    bool HasZero = false;
};

TNumberFormat::TNumberFormat(const UnicodeString& Format) : FFormat(Format) {
    auto parsed = std::make_shared<TParsed>();
    const std::vector<UnicodeString> texts = SplitSections(Format);
    parsed->Positive = ParseSection(texts[0]);
    // An entirely empty format shows the plain number with its significant decimals only. Format()
    // still returns the empty text, so FormatFloat recognises it again.
    if (!parsed->Positive.HasDigits && texts.size() == 1 && texts[0].empty()) {
        parsed->Positive = ParseSection(u"0.###############");
    }
    parsed->HasNegative = texts.size() >= 2 && !texts[1].empty();
    if (parsed->HasNegative) parsed->Negative = ParseSection(texts[1]);
    parsed->HasZero = texts.size() >= 3 && !texts[2].empty();
    if (parsed->HasZero) parsed->Zero = ParseSection(texts[2]);
    // The sections are constant from here on, so copies of a TNumberFormat can share them.
    FParsed = std::move(parsed);
}

void TNumberFormat::AppendTo(UnicodeString& Out, double Value, char16_t ThousandSeparator,
                             char16_t DecimalSeparator) const {
    const TParsed& p = *FParsed;
    const double magnitude = RoundedMagnitude(p.Positive, Value);
    // Zero is judged after rounding: -0.004 in "0.00" gives "0.00" without a minus.
    if (magnitude == 0.0) {
        Render(p.HasZero ? p.Zero : p.Positive, 0.0, false, ThousandSeparator, DecimalSeparator, Out);
    } else if (Value < 0 && p.HasNegative) {
        // No minus is added, as the negative section brings its own marks: -5 in "0;(0)" gives
        // "(5)". The value is rounded anew because this section may have other decimals.
        Render(p.Negative, RoundedMagnitude(p.Negative, Value), false, ThousandSeparator, DecimalSeparator, Out);
    } else {
        Render(p.Positive, magnitude, Value < 0, ThousandSeparator, DecimalSeparator, Out);
    }
}

UnicodeString FormatFloat(const UnicodeString& Format, double Value) {
    // The last format used on this thread stays parsed: callers format runs
    // of values with one format.
    thread_local std::unique_ptr<TNumberFormat> last;
    if (!last || last->Format() != Format) last = std::make_unique<TNumberFormat>(Format);
    // Holding the pointer keeps one settings object alive while both separators are read from it.
    const std::shared_ptr<const TFormatSettings> settings = SharedFormatSettings();
    UnicodeString out;
    last->AppendTo(out, Value, settings->ThousandSeparator, settings->DecimalSeparator);
    return out;
}

}  // namespace platform
