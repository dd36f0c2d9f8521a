// The platform's font description: name, size in points (or height in
// pixels, negative by the platform's convention), colour, style bits and
// character set, as the settings manager stores them and the font dialog
// edits them. Sizes convert at 96 pixels per inch, the screen the programs'
// layouts were made for.
//
// Font names the programs request ("Meiryo UI", "MS UI Gothic", "ＭＳ 明朝")
// are kept as given; InstallJapaneseFontSubstitutions makes Qt draw them with
// an installed Japanese font (Noto Sans CJK JP, Noto Serif CJK JP for the
// Mincho faces). The application object installs the substitutions.
#pragma once

#include <cstdint>

#include <QFont>

#include "platform/core/text.h"
#include "platform/ui/graphics/color.h"

class QWidget;

namespace platform {

enum TFontStyle : int32_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
constexpr int32_t SHIFTJIS_CHARSET = 128;
constexpr int32_t DEFAULT_CHARSET = 1;

class TFont {
public:
    UnicodeString Name = u"MS UI Gothic";
    int32_t Height = -12;              // pixels; negative: the character height without leading
    TColor Color = clWindowText;
    int32_t Style = 0;                 // TFontStyle bits
    int32_t Charset = DEFAULT_CHARSET;

    int32_t Size() const;              // points
    void SetSize(int32_t Points);

    QFont ToQFont() const;
    // Name, size and style from Qt's font; colour and character set stay.
    void AssignQFont(const QFont& Font);

    bool operator==(const TFont&) const = default;
};

// The font and text colour of a widget, and giving a widget a font.
TFont FontOf(const QWidget* Widget);
void ApplyFont(QWidget* Widget, const TFont& Font);

void InstallJapaneseFontSubstitutions();

}  // namespace platform
