/*
 * Converts integers and floats to and from UTF-16 text. Input is first narrowed to ASCII by
 * ToAscii and then parsed by from_chars, which must consume all of it; output comes from to_chars
 * and is widened again. The float functions swap the user's decimal separator with the point that
 * the standard functions use.
 */
#include "platform/ui/text/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/core/format_settings_shared.h"

namespace platform {
namespace {

// Fails on any character beyond ASCII, full-width digits included. Only spaces are trimmed, and
// blank text succeeds with an empty Out, so callers test for that themselves.
bool ToAscii(const UnicodeString& Text, std::string& Out) {
    Out.clear();
    for (char16_t c : Text) {
        if (c > 0x7F) return false;
        Out += static_cast<char>(c);
    }
    std::size_t a = Out.find_first_not_of(' '), b = Out.find_last_not_of(' ');
    Out = a == std::string::npos ? std::string() : Out.substr(a, b - a + 1);
    return true;
}

}  // namespace

// Value is left alone on failure.
bool TryStrToInt(const UnicodeString& Text, int32_t& Value) {
    std::string s;
    if (!ToAscii(Text, s) || s.empty()) return false;
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '-' || s[0] == '+') negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') { base = 16; ++i; }
    else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
    if (i == s.size()) return false;
    uint64_t magnitude = 0;
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    if (base == 16) {
        // Hexadecimal is taken as a 32-bit pattern, so "$FFFFFFFF" gives -1. Negating it unsigned
        // wraps instead of overflowing.
        if (magnitude > 0xFFFFFFFFull) return false;
        uint32_t bits = static_cast<uint32_t>(magnitude);
        Value = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    // The negative range reaches one further: "-2147483648" passes, "2147483648" does not.
    if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    Value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
    return true;
}

int32_t StrToIntDef(const UnicodeString& Text, int32_t Default) {
    int32_t v;
    return TryStrToInt(Text, v) ? v : Default;
}

UnicodeString IntToStr(int64_t Value) {
    // The longest result, "-9223372036854775808", takes 20 characters.
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return UnicodeString(buffer, r.ptr);
}

UnicodeString FloatToStr(long double Value) {
    double v = static_cast<double>(Value);
    char buffer[64];
    // Fifteen digits hide binary noise, so 0.1 + 0.2 gives "0.3". From 1E15 upward this form uses
    // an exponent.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
    std::string s(buffer, r.ptr);
    // The platform writes exponents as "E+20" without leading zeros: 1E20, 1.5E-7.
    if (auto e = s.find('e'); e != std::string::npos) {
        std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
        bool negative = exponent[0] == '-';
        exponent = exponent.substr(exponent[0] == '-' || exponent[0] == '+' ? 1 : 0);
        // Keeps at least one digit, even if the exponent were all zeros.
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        s = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    char16_t separator = SharedFormatSettings()->DecimalSeparator;
    UnicodeString out;
    for (char c : s) out += c == '.' ? separator : static_cast<char16_t>(c);
    return out;
}

long double StrToFloat(const UnicodeString& Text) {
    char16_t separator = SharedFormatSettings()->DecimalSeparator;
    UnicodeString text = Text;
    // When the separator is a comma, "1,5" becomes "1.5", while a typed point becomes "?" and
    // makes the parse fail.
    for (char16_t& c : text) {
        if (c == separator) c = u'.';
        else if (c == u'.') c = u'?';
    }
    std::string s;
    double v = 0;
    bool ok = ToAscii(text, s) && !s.empty();
    if (ok) {
        // from_chars reads a minus but no plus.
        const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
        auto r = std::from_chars(begin, s.data() + s.size(), v);
        // from_chars also accepts "inf" and "nan", which isfinite refuses.
        ok = r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
    }
    if (!ok) throw EConvertError("'" + Utf16ToUtf8(Text) + "' は浮動小数点数として不正な値です");
    return v;
}

}  // namespace platform
