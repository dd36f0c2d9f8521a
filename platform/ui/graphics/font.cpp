/*
 * Carries a font between the platform's description, Qt's QFont and a widget. Height in pixels is
 * the stored measure, and points are computed from it on demand. A QFont has no place for colour
 * and character set, so ApplyFont leaves them on the widget as dynamic properties, where FontOf
 * finds them again.
 */
#include "platform/ui/graphics/font.h"

#include <QPalette>
#include <QWidget>

#include <cstdlib>

#include "platform/ui/text/qt_text.h"

namespace platform {
namespace {

// Rounds a * b / c to the nearest integer, halves away from zero.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    int64_t p = static_cast<int64_t>(a) * b;
    // Doubling both sides adds half a divisor without fractions; c must be positive. For 8 points,
    // 8 * 96 / 72 gives (1536 + 72) / 144 = 11 pixels.
    int64_t q = (std::llabs(p) * 2 + c) / (2 * c);
    return static_cast<int32_t>(p < 0 ? -q : q);
}

}  // namespace

// The minus sign turns the negative height into positive points: -12 gives 9.
int32_t TFont::Size() const { return -MulDiv(Height, 72, 96); }

void TFont::SetSize(int32_t Points) { Height = -MulDiv(Points, 96, 72); }

QFont TFont::ToQFont() const {
    QFont font(ToQString(Name));
    // Qt refuses pixel sizes of zero or less, so the sign is dropped and a height of 0 becomes 1.
    font.setPixelSize(std::max(1, std::abs(Height)));
    font.setBold(Style & fsBold);
    font.setItalic(Style & fsItalic);
    font.setUnderline(Style & fsUnderline);
    font.setStrikeOut(Style & fsStrikeOut);
    return font;
}

void TFont::AssignQFont(const QFont& Font) {
    Name = FromQString(Font.family());
    // pixelSize() is -1 for a font that was set in points; its point size is then rounded and
    // converted.
    if (Font.pixelSize() > 0) Height = -Font.pixelSize();
    else SetSize(static_cast<int32_t>(Font.pointSizeF() + 0.5));
    Style = (Font.bold() ? fsBold : 0) | (Font.italic() ? fsItalic : 0) | (Font.underline() ? fsUnderline : 0) |
            (Font.strikeOut() ? fsStrikeOut : 0);
}

TFont FontOf(const QWidget* Widget) {
    TFont font;
    font.AssignQFont(Widget->font());
    QVariant stored = Widget->property("platformFontColor");
    font.Color = stored.isValid() ? stored.toInt() : clWindowText;
    QVariant charset = Widget->property("platformFontCharset");
    // Without a stored property the character set keeps the default of TFont.
    if (charset.isValid()) font.Charset = charset.toInt();
    return font;
}

void ApplyFont(QWidget* Widget, const TFont& Font) {
    Widget->setFont(Font.ToQFont());
    // The unresolved TColor is stored because the palette below only receives the final RGB, from
    // which a system colour could not be told again.
    Widget->setProperty("platformFontColor", Font.Color);
    Widget->setProperty("platformFontCharset", Font.Charset);
    QPalette palette = Widget->palette();
    QColor color = ToQColor(Font.Color);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    Widget->setPalette(palette);
}

void InstallJapaneseFontSubstitutions() {
    const QStringList sans = {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"),
                              QStringLiteral("IPAGothic"), QStringLiteral("TakaoGothic")};
    // Qt tries the substitutes in list order; the serif list ends with a sans face as a last
    // resort.
    const QStringList serif = {QStringLiteral("Noto Serif CJK JP"), QStringLiteral("Noto Serif JP"),
                               QStringLiteral("IPAMincho"), QStringLiteral("Noto Sans CJK JP")};
    for (const char16_t* name : {u"Meiryo UI", u"Meiryo", u"メイリオ", u"MS UI Gothic", u"MS Gothic",
                                 u"ＭＳ ゴシック", u"MS PGothic", u"ＭＳ Ｐゴシック"}) {
        QFont::insertSubstitutions(QString::fromUtf16(name), sans);
    }
    for (const char16_t* name : {u"ＭＳ 明朝", u"MS Mincho", u"ＭＳ Ｐ明朝", u"MS PMincho"}) {
        QFont::insertSubstitutions(QString::fromUtf16(name), serif);
    }
}

}  // namespace platform
