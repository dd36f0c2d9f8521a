/*
 * Translates colour values to and from text and to and from Qt colours. One table of names serves
 * both directions and is scanned from the top. Text is tried as a name first and only then as a
 * number, while a value without a name is written as hexadecimal that the number reader accepts
 * again, so writing and reading back gives the same value. System colours stay symbolic until
 * ToQColor looks them up in the current application palette, which needs a running QApplication.
 */
#include "platform/ui/graphics/color.h"

#include <QApplication>
#include <QPalette>

#include <charconv>
#include <string>

#include "platform/core/exceptions.h"

namespace platform {
namespace {

struct NamedColor {
    TColor Color;
    const char16_t* Name;
};

// Values and names are both unique here, so the order of the entries does not affect a lookup. A
// system index without an entry, such as 25, has no name and is written as "$FF000019".
constexpr NamedColor kColors[] = {
    {clBlack, u"clBlack"}, {clMaroon, u"clMaroon"}, {clGreen, u"clGreen"}, {clOlive, u"clOlive"},
    {clNavy, u"clNavy"}, {clPurple, u"clPurple"}, {clTeal, u"clTeal"}, {clGray, u"clGray"},
    {clSilver, u"clSilver"}, {clRed, u"clRed"}, {clLime, u"clLime"}, {clYellow, u"clYellow"},
    {clBlue, u"clBlue"}, {clFuchsia, u"clFuchsia"}, {clAqua, u"clAqua"}, {clWhite, u"clWhite"},
    {clMoneyGreen, u"clMoneyGreen"}, {clSkyBlue, u"clSkyBlue"}, {clCream, u"clCream"},
    {clMedGray, u"clMedGray"}, {clNone, u"clNone"}, {clDefault, u"clDefault"},
    {SystemColor(0), u"clScrollBar"}, {SystemColor(1), u"clBackground"},
    {SystemColor(2), u"clActiveCaption"}, {SystemColor(3), u"clInactiveCaption"},
    {SystemColor(4), u"clMenu"}, {clWindow, u"clWindow"}, {SystemColor(6), u"clWindowFrame"},
    {SystemColor(7), u"clMenuText"}, {clWindowText, u"clWindowText"}, {SystemColor(9), u"clCaptionText"},
    {SystemColor(10), u"clActiveBorder"}, {SystemColor(11), u"clInactiveBorder"},
    {SystemColor(12), u"clAppWorkSpace"}, {clHighlight, u"clHighlight"},
    {clHighlightText, u"clHighlightText"}, {clBtnFace, u"clBtnFace"}, {clBtnShadow, u"clBtnShadow"},
    {clGrayText, u"clGrayText"}, {clBtnText, u"clBtnText"}, {SystemColor(19), u"clInactiveCaptionText"},
    {clBtnHighlight, u"clBtnHighlight"}, {SystemColor(21), u"cl3DDkShadow"}, {SystemColor(22), u"cl3DLight"},
    {clInfoText, u"clInfoText"}, {clInfoBk, u"clInfoBk"}, {SystemColor(26), u"clHotLight"},
    {SystemColor(27), u"clGradientActiveCaption"}, {SystemColor(28), u"clGradientInactiveCaption"},
    {SystemColor(29), u"clMenuHighlight"}, {SystemColor(30), u"clMenuBar"},
};

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Comparing the lengths first keeps the loop's index inside both texts. Only A to Z are folded, so
// the result does not depend on the locale.
bool SameAsciiText(const UnicodeString& a, const char16_t* b) {
    std::u16string_view bv(b);
    if (a.size() != bv.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(bv[i])) return false;
    return true;
}

// The platform's integer text: optional sign, then decimal, "$" or "0x" hexadecimal.
bool ParseInteger(const UnicodeString& Text, int64_t& Value) {
    std::string s;
    for (char16_t c : Text) {
        // Refusing everything above 0x7F makes the narrowing to char below lossless; full-width
        // digits are therefore no number.
        if (c > 0x7F) return false;
        s += static_cast<char>(c);
    }
    std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    // Empty or all-space text ends here, so s[i] below has a character to read. Only spaces are
    // trimmed, not tabs.
    if (a == std::string::npos) return false;
    s = s.substr(a, b - a + 1);
    bool negative = false;
    std::size_t i = 0;
    // The sign comes before the base prefix: "-$10" gives -16, while "$-10" fails because
    // from_chars takes no sign for an unsigned value.
    if (s[i] == '-' || s[i] == '+') negative = s[i++] == '-';
    int base = 10;
    // The prefix is skipped by hand because from_chars does not accept "0x" or "$" itself.
    if (i < s.size() && s[i] == '$') { base = 16; ++i; }
    else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
    uint64_t magnitude = 0;
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
    // Parsing must consume the whole text: "12a" stops at the "a" and is refused, and so is a sign
    // or prefix with no digits after it.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || i == s.size()) return false;
    if (base == 10 && magnitude > 0x80000000ull) return false;
    // Hexadecimal may use all 32 bits, which system colours need: "$FF00000F" is clBtnFace.
    if (base == 16 && magnitude > 0xFFFFFFFFull) return false;
    Value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// Several system colours share a palette role, since Qt has fewer roles than there are indices.
// Indices not listed, among them 15 (clBtnFace) and 4 (clMenu), take the Button role.
QPalette::ColorRole RoleOf(int Index) {
    switch (Index) {
        case 5: return QPalette::Base;
        case 8: case 7: case 9: return QPalette::WindowText;
        case 13: return QPalette::Highlight;
        case 14: return QPalette::HighlightedText;
        case 16: return QPalette::Dark;
        case 17: return QPalette::PlaceholderText;
        case 18: return QPalette::ButtonText;
        case 20: return QPalette::Light;
        case 21: return QPalette::Shadow;
        case 22: return QPalette::Midlight;
        case 23: return QPalette::ToolTipText;
        case 24: return QPalette::ToolTipBase;
        case 26: return QPalette::Link;
        default: return QPalette::Button;
    }
}

}  // namespace

// Ident is left untouched when no entry matches.
bool ColorToIdent(TColor Color, UnicodeString& Ident) {
    for (const NamedColor& c : kColors) {
        if (c.Color == Color) {
            Ident = c.Name;
            return true;
        }
    }
    return false;
}

bool IdentToColor(const UnicodeString& Ident, TColor& Color) {
    for (const NamedColor& c : kColors) {
        if (SameAsciiText(Ident, c.Name)) {
            Color = c.Color;
            return true;
        }
    }
    return false;
}

UnicodeString ColorToString(TColor Color) {
    UnicodeString name;
    if (ColorToIdent(Color, name)) return name;
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    UnicodeString text = u"$";
    uint32_t v = static_cast<uint32_t>(Color);
    // Goes from the top four bits down to the lowest, so leading zeros are kept: 0x00123456
    // becomes "$00123456".
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(v >> shift) & 0xF];
    return text;
}

TColor StringToColor(const UnicodeString& Text) {
    TColor color;
    if (IdentToColor(Text, color)) return color;
    int64_t value;
    if (!ParseInteger(Text, value)) {
        throw EConvertError("'" + Utf16ToUtf8(Text) + "' は整数として不正な値です");
    }
    // Going through uint32_t keeps the low 32 bits, so "$FF00000F", read as 4278190095, becomes
    // the negative TColor that clBtnFace is.
    return static_cast<TColor>(static_cast<uint32_t>(value));
}

QColor ToQColor(TColor Color) {
    // The whole top byte must be 0xFF. clNone (0x1FFFFFFF) and clDefault (0x20000000) therefore
    // count as plain colours, and their low three bytes give white and black.
    if ((static_cast<uint32_t>(Color) & 0xFF000000u) == 0xFF000000u) {
        QPalette palette = QApplication::palette();
        return palette.color(QPalette::Active, RoleOf(Color & 0xFF));
    }
    uint32_t v = static_cast<uint32_t>(Color);
    // Red is the lowest byte: clNavy, 0x800000, gives red 0, green 0, blue 128.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

TColor FromQColor(const QColor& Color) {
    // Alpha is dropped and the top byte stays 0, so the result cannot be mistaken for a system
    // colour.
    return static_cast<TColor>(Color.red() | (Color.green() << 8) | (Color.blue() << 16));
}

}  // namespace platform
