// The platform's colour value: 0x00BBGGRR for a plain colour, 0xFF0000nn for
// the system colour nn (button face, window text, ...), with the platform's
// colour names ("clBlue", "clBtnFace", ...). ColorToString gives the name or
// "$" and eight upper-case hexadecimal digits; StringToColor reads a name or
// an integer text (decimal, "$" or "0x" hexadecimal) and raises EConvertError
// for anything else. ToQColor resolves system colours through the
// application's palette.
#pragma once

#include <cstdint>

#include <QColor>

#include "platform/core/text.h"

namespace platform {

using TColor = int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor SystemColor(int Index) { return clSystemColor | Index; }

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                 clMoneyGreen = 0xC0DCC0, clSkyBlue = 0xF0CAA6, clCream = 0xF0FBFF, clMedGray = 0xA4A0A0,
                 clNone = 0x1FFFFFFF, clDefault = 0x20000000;
constexpr TColor clWindow = SystemColor(5), clWindowText = SystemColor(8), clHighlight = SystemColor(13),
                 clHighlightText = SystemColor(14), clBtnFace = SystemColor(15), clBtnShadow = SystemColor(16),
                 clGrayText = SystemColor(17), clBtnText = SystemColor(18), clBtnHighlight = SystemColor(20),
                 clInfoText = SystemColor(23), clInfoBk = SystemColor(24);

UnicodeString ColorToString(TColor Color);
TColor StringToColor(const UnicodeString& Text);
// The name of a colour, or false when it has none.
bool ColorToIdent(TColor Color, UnicodeString& Ident);
bool IdentToColor(const UnicodeString& Ident, TColor& Color);

QColor ToQColor(TColor Color);
// A plain colour from Qt's colour (system colours are not recovered).
TColor FromQColor(const QColor& Color);

}  // namespace platform
