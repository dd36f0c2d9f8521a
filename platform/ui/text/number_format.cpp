#include "platform/ui/text/number_format.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/format_settings_shared.h"

namespace platform {
namespace {

// One section of a format, split into its literal prefix, its digit pattern
// and its literal suffix.
struct Section {
    UnicodeString Prefix;
    UnicodeString Suffix;
    int MinIntegerDigits = 0;
    int MinDecimals = 0;
    int MaxDecimals = 0;
    bool Grouping = false;
    bool HasDigits = false;
};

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

UnicodeString Render(const Section& s, double Magnitude, bool Minus) {
    UnicodeString out = s.Prefix;
    if (Minus) out = u"-" + out;
    if (!s.HasDigits) return out + s.Suffix;
    char buffer[512];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, Magnitude, std::chars_format::fixed, s.MaxDecimals);
    std::string digits(buffer, result.ptr);
    std::string integer = digits, decimals;
    if (auto dot = digits.find('.'); dot != std::string::npos) {
        integer = digits.substr(0, dot);
        decimals = digits.substr(dot + 1);
    }
    while (static_cast<int>(decimals.size()) > s.MinDecimals && decimals.back() == '0') decimals.pop_back();
    std::size_t firstSignificant = integer.find_first_not_of('0');
    integer = firstSignificant == std::string::npos ? std::string() : integer.substr(firstSignificant);
    while (static_cast<int>(integer.size()) < s.MinIntegerDigits) integer.insert(integer.begin(), '0');

    const std::shared_ptr<const TFormatSettings> shared = SharedFormatSettings();
    const TFormatSettings& settings = *shared;
    for (std::size_t i = 0; i < integer.size(); ++i) {
        if (s.Grouping && i > 0 && (integer.size() - i) % 3 == 0) out += settings.ThousandSeparator;
        out += static_cast<char16_t>(integer[i]);
    }
    if (!decimals.empty()) {
        out += settings.DecimalSeparator;
        for (char d : decimals) out += static_cast<char16_t>(d);
    }
    return out + s.Suffix;
}

// The magnitude rounded as the section shows it, halves away from zero.
double RoundedMagnitude(const Section& s, double Value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10,
                                         1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    double scale = s.MaxDecimals < 19 ? kPowers[s.MaxDecimals] : std::pow(10.0, s.MaxDecimals);
    return std::round(std::fabs(Value) * scale) / scale;
}

}  // namespace

UnicodeString FormatFloat(const UnicodeString& Format, double Value) {
    std::vector<UnicodeString> texts = SplitSections(Format);
    Section positive = ParseSection(texts[0]);
    if (!positive.HasDigits && texts.size() == 1 && texts[0].empty()) {
        positive = ParseSection(u"0.###############");
    }
    double magnitude = RoundedMagnitude(positive, Value);
    if (magnitude == 0.0) {
        if (texts.size() >= 3 && !texts[2].empty()) return Render(ParseSection(texts[2]), 0.0, false);
        return Render(positive, 0.0, false);
    }
    if (Value < 0 && texts.size() >= 2 && !texts[1].empty()) {
        Section negative = ParseSection(texts[1]);
        return Render(negative, RoundedMagnitude(negative, Value), false);
    }
    return Render(positive, magnitude, Value < 0);
}

}  // namespace platform
