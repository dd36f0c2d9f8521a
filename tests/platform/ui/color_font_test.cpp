/*
 * Checks colours and their text forms, the conversion between point sizes and pixel heights, and
 * the replacement of Windows font names by installed Japanese fonts. The colour and size checks
 * are plain value comparisons. The font checks resolve families and compare images drawn by
 * Render, so their outcome depends on the fonts installed on the machine.
 */
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"
#include "platform/ui/graphics/color.h"
#include "platform/ui/graphics/font.h"
#include "platform/ui/text/qt_text.h"

namespace platform {
namespace {

TEST(Color, NamesAndHexadecimalTextRoundTrip) {
    EXPECT_EQ(ColorToString(clBlue), u"clBlue");
    EXPECT_EQ(ColorToString(clBtnFace), u"clBtnFace");
    EXPECT_EQ(ColorToString(0x00123456), u"$00123456");
    EXPECT_EQ(StringToColor(u"clred"), clRed);
    EXPECT_EQ(StringToColor(u"$00123456"), 0x00123456);
    EXPECT_EQ(StringToColor(u"255"), 255);
    EXPECT_EQ(StringToColor(u"clWindowText"), clWindowText);
    EXPECT_THROW(StringToColor(u"purple-ish"), EConvertError);
    EXPECT_EQ(ToQColor(clBlue), QColor(0, 0, 255));
    // Red sits in the lowest byte: 1, 2, 3 gives 3 * 65536 + 2 * 256 + 1, which is 0x030201.
    EXPECT_EQ(FromQColor(QColor(1, 2, 3)), 0x030201);
}

TEST(Font, SizeInPointsAndHeightInPixelsAt96Dpi) {
    TFont f;
    // A negative height is a size in pixels. 15 pixels are 15 * 72 / 96 = 11.25 points, read as
    // 11, and 9 points are 9 * 96 / 72 = 12 pixels.
    f.Height = -15;
    EXPECT_EQ(f.Size(), 11);
    f.SetSize(9);
    EXPECT_EQ(f.Height, -12);
    EXPECT_EQ(f.ToQFont().pixelSize(), 12);
}

// Renders a text in a font and returns the image.
QImage Render(const QString& Family, const QString& Text) {
    QImage image(64, 32, QImage::Format_RGB32);
    // A new QImage has undefined pixels; without the fill, comparing two images would compare
    // leftovers.
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(Family);
    font.setPixelSize(24);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, Text);
    return image;
}

TEST(JapaneseFonts, PlatformFontNamesResolveToAnInstalledJapaneseFont) {
    InstallJapaneseFontSubstitutions();
    QFont meiryo(QStringLiteral("Meiryo UI"));
    EXPECT_TRUE(QFontInfo(meiryo).family().contains(QStringLiteral("CJK JP"))) << QFontInfo(meiryo).family().toStdString();
    QFont gothic(QStringLiteral("MS UI Gothic"));
    EXPECT_TRUE(QFontInfo(gothic).family().contains(QStringLiteral("Sans CJK JP")));
    QFont mincho(QString::fromUtf16(u"ＭＳ 明朝"));
    EXPECT_TRUE(QFontInfo(mincho).family().contains(QStringLiteral("Serif CJK JP")))
        << QFontInfo(mincho).family().toStdString();

    // 日記 is drawn with real glyphs: two different kanji give different
    // pictures, and neither is the same as a character the font lacks.
    QImage nichi = Render(QStringLiteral("Meiryo UI"), QString::fromUtf16(u"日"));
    QImage ki = Render(QStringLiteral("Meiryo UI"), QString::fromUtf16(u"記"));
    // U+E000 is a private-use character, so it should yield the picture of a missing glyph.
    QImage missing = Render(QStringLiteral("Meiryo UI"), QString(QChar(0xE000)));
    EXPECT_NE(nichi, ki);
    EXPECT_NE(nichi, missing);
    EXPECT_NE(ki, missing);
    // Qt may borrow a glyph from another family when drawing, so the resolved font itself is asked
    // as well.
    EXPECT_TRUE(QFontMetrics(meiryo).inFontUcs4(U'日'));
    EXPECT_TRUE(QFontMetrics(meiryo).inFontUcs4(U'記'));
}

}  // namespace
}  // namespace platform
