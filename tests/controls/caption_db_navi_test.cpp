/*
 * Checks how the captioned navigator looks and reacts with no dataset behind it. A test makes its
 * own TCaptionDBNavi, changes it through the setters and reads the effect back from the buttons,
 * from pixels or from the mouse-move callback. OwnPaint supplies the pixels of the bare control
 * and MoveMouse the mouse input. Loops over the buttons cast an index to TNavigateBtn and so rely
 * on its values running from 0 without gaps.
 */
#include "controls/cap_navi/caption_db_navi.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/ui/graphics/glyphs.h"

namespace controls {
namespace {

using platform::TNavigateBtn;

TEST(CaptionDBNavi, CreatedWithItsDefaults) {
    TCaptionDBNavi navi;
    EXPECT_EQ(navi.size(), QSize(451, 40));
    EXPECT_EQ(navi.CaptionLayout(), cbBottom);
    EXPECT_EQ(navi.NaviBorders(), nbFrame);
    EXPECT_TRUE(navi.ShowCaption());
    EXPECT_TRUE(navi.ShowGlyph());
    EXPECT_EQ(navi.OnMoveColor(), platform::clBlue);
    EXPECT_TRUE(navi.BackBitmap().isNull());
    EXPECT_FALSE(navi.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(navi.BtnWidth(), 45);
    // Listed in TNavigateBtn order, because the index is cast to it below. The + 1 skips the
    // ampersand, so "&First" belongs to the button with the object name First.
    const char* texts[] = {"&First", "&Prior", "&Next", "&Last", "&Insert",
                           "&Delete", "&Edit", "&Post", "&Cancel", "&Refresh"};
    for (int i = 0; i < platform::kNavigatorButtons; ++i) {
        auto* b = navi.Button(static_cast<TNavigateBtn>(i));
        EXPECT_EQ(b->text(), texts[i]);
        EXPECT_EQ(b->objectName(), QString(texts[i] + 1));
        EXPECT_EQ(b->Layout(), platform::blGlyphBottom);
        EXPECT_EQ(b->Glyph().toImage(),
                  platform::LoadGlyphResource(u"DB_" + platform::Utf8ToUtf16(platform::NavigateButtonWord(
                                                          static_cast<TNavigateBtn>(i))))
                      .toImage());
    }
    navi.resize(200, 30);
    // The visible buttons are a bit mask with one bit per button. A single visible button gets the
    // whole area.
    navi.SetVisibleButtons(1 << platform::nbInsert);
    EXPECT_EQ(navi.Button(platform::nbInsert)->geometry(), QRect(0, 0, 200, 30));
}

TEST(CaptionDBNavi, CaptionsReplaceTheBuiltInOnesExceptEmptyLines) {
    TCaptionDBNavi navi;
    // Index 1 is an empty line and index 3 is past the end of the list; both buttons keep their
    // built-in caption.
    navi.SetCaptions({QString::fromUtf16(u" 最初"), QString(), QString::fromUtf16(u" 次の日")});
    EXPECT_EQ(navi.Button(platform::nbFirst)->text(), QString::fromUtf16(u" 最初"));
    EXPECT_EQ(navi.Button(platform::nbPrior)->text(), "&Prior");
    EXPECT_EQ(navi.Button(platform::nbNext)->text(), QString::fromUtf16(u" 次の日"));
    EXPECT_EQ(navi.Button(platform::nbLast)->text(), "&Last");
    // Hiding empties the button texts but keeps the caption list, which is why the custom caption
    // and not &First returns afterwards.
    navi.SetShowCaption(false);
    for (int i = 0; i < platform::kNavigatorButtons; ++i)
        EXPECT_TRUE(navi.Button(static_cast<TNavigateBtn>(i))->text().isEmpty());
    navi.SetShowCaption(true);
    EXPECT_EQ(navi.Button(platform::nbFirst)->text(), QString::fromUtf16(u" 最初"));
}

TEST(CaptionDBNavi, GlyphSettersAndShowGlyph) {
    TCaptionDBNavi navi;
    QPixmap custom(12, 12);
    custom.fill(Qt::red);
    navi.SetBMPPrior(custom);
    EXPECT_EQ(navi.Button(platform::nbPrior)->Glyph().toImage(), custom.toImage());
    navi.SetBMPPrior(QPixmap());
    EXPECT_EQ(navi.Button(platform::nbPrior)->Glyph().toImage(), platform::LoadGlyphResource(u"db_prior").toImage());
    navi.SetBMPNext(custom);
    // The custom pixmap has to survive in the navigator while the button shows none, so that it
    // can be put back.
    navi.SetShowGlyph(false);
    EXPECT_TRUE(navi.Button(platform::nbNext)->Glyph().isNull());
    navi.SetShowGlyph(true);
    EXPECT_EQ(navi.Button(platform::nbNext)->Glyph().toImage(), custom.toImage());
    EXPECT_EQ(navi.Button(platform::nbFirst)->Glyph().toImage(), platform::LoadGlyphResource(u"Db_First").toImage());
    navi.SetCaptionLayout(cbLeft);
    EXPECT_EQ(navi.Button(platform::nbEdit)->Layout(), platform::blGlyphLeft);
}

// The navigator's own painting, without its buttons.
QImage OwnPaint(TCaptionDBNavi& Navi) {
    QImage image(Navi.size(), QImage::Format_RGB32);
    // No expected colour is magenta, so a pixel the control leaves unpainted shows up as a
    // mismatch.
    image.fill(Qt::magenta);
    // Leaving out DrawChildren keeps the buttons from covering the borders and the background.
    Navi.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

TEST(CaptionDBNavi, BordersAreDrawnPerNaviBordersInFlatModeOnly) {
    TCaptionDBNavi navi;
    navi.resize(60, 20);
    const QRgb light = platform::ToQColor(platform::clBtnHighlight).rgb();
    const QRgb dark = platform::ToQColor(platform::clBtnShadow).rgb();
    const QRgb face = platform::ToQColor(platform::clBtnFace).rgb();
    // If two of these colours were equal, a missing or misplaced line could still pass.
    ASSERT_NE(light, dark);
    ASSERT_NE(face, dark);
    ASSERT_NE(face, light);
    struct Pixel { int X, Y; QRgb Colour; };
    struct Case { TNaviBorders Borders; std::vector<Pixel> Pixels; };
    const int w = 60, h = 20;
    // Each border is two pixels wide, dark then light going from left to right and from top to
    // bottom: at width 60 the right one is dark at x = 58 and light at x = 59. Pixels expected in
    // face colour prove that the sides not asked for stay bare.
    const Case cases[] = {
        {nbFrame, {{0, 0, dark}, {1, 1, light}, {w - 2, h - 2, dark}, {w - 1, h - 1, light}, {w - 2, 5, dark},
                   {w - 1, 5, light}, {5, h - 1, light}, {0, 5, dark}, {5, 5, face}}},
        {nbTopBottom, {{5, 0, dark}, {5, 1, light}, {5, h - 2, dark}, {5, h - 1, light}, {0, 5, face}, {w - 1, 5, face}}},
        {nbLeftRight, {{0, 5, dark}, {1, 5, light}, {w - 2, 5, dark}, {w - 1, 5, light}, {5, 0, face}, {5, h - 1, face}}},
        {nbNone, {{0, 0, face}, {1, 1, face}, {w - 1, h - 1, face}}},
    };
    for (const Case& c : cases) {
        navi.SetNaviBorders(c.Borders);
        navi.SetFlat(true);
        QImage flat = OwnPaint(navi);
        for (const Pixel& p : c.Pixels)
            EXPECT_EQ(flat.pixel(p.X, p.Y), p.Colour) << "borders " << c.Borders << " at " << p.X << "," << p.Y;
        navi.SetFlat(false);
        QImage plain = OwnPaint(navi);
        for (const Pixel& p : c.Pixels) EXPECT_EQ(plain.pixel(p.X, p.Y), face) << "non-flat at " << p.X << "," << p.Y;
    }
}

TEST(CaptionDBNavi, BackBitmapIsTiledInFlatModeOnly) {
    TCaptionDBNavi navi;
    navi.resize(50, 25);
    navi.SetNaviBorders(nbNone);
    navi.SetColor(platform::clWhite);
    QImage tile(20, 10, QImage::Format_RGB32);
    // Red encodes x and green y, so the 200 pixels all differ and a shifted tile is noticed.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) tile.setPixel(x, y, qRgb(x * 10, y * 20, 99));
    navi.SetBackBitmap(QPixmap::fromImage(tile));
    EXPECT_EQ(navi.Color(), platform::clBtnFace);
    navi.SetFlat(true);
    QImage flat = OwnPaint(navi);
    // Tiling starts at the top left corner: (47, 23) must show tile pixel (47 % 20, 23 % 10) = (7,
    // 3).
    for (QPoint at : {QPoint(0, 0), QPoint(25, 5), QPoint(47, 23), QPoint(13, 17), QPoint(39, 9)})
        EXPECT_EQ(flat.pixel(at), tile.pixel(at.x() % 20, at.y() % 10)) << at.x() << "," << at.y();
    navi.SetFlat(false);
    QImage plain = OwnPaint(navi);
    EXPECT_EQ(plain.pixel(25, 5), platform::ToQColor(platform::clBtnFace).rgb());
}

// Sends a move straight to Target, in its own coordinates and without the real pointer. Shift is
// held so that a handler can be checked for passing the modifiers on.
void MoveMouse(QWidget* Target, QPoint At) {
    QMouseEvent move(QEvent::MouseMove, QPointF(At), Target->mapToGlobal(QPointF(At)), Qt::NoButton, Qt::NoButton,
                     Qt::ShiftModifier);
    QApplication::sendEvent(Target, &move);
}

TEST(CaptionDBNavi, HoverColourFollowsTheMouseAndLeavingResetsIt) {
    TCaptionDBNavi navi;
    navi.SetOnMoveColor(platform::clRed);
    std::vector<std::tuple<int, int, TNavigateBtn, bool>> moves;
    navi.OnMouseMove = [&](QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y, TNavigateBtn Button) {
        EXPECT_EQ(Sender, &navi);
        moves.emplace_back(X, Y, Button, Shift & Qt::ShiftModifier);
    };
    // Without a data source the buttons are disabled and take no mouse moves.
    for (int i = 0; i < platform::kNavigatorButtons; ++i) navi.Button(static_cast<TNavigateBtn>(i))->setEnabled(true);
    navi.show();
    const QColor normal = navi.FontColor();
    auto* next = navi.Button(platform::nbNext);
    auto* prior = navi.Button(platform::nbPrior);
    MoveMouse(next, QPoint(3, 4));
    EXPECT_EQ(next->FontColor(), QColor(Qt::red));
    EXPECT_EQ(prior->FontColor(), normal);
    // No leave event is sent to next; the navigator itself must restore its colour when another
    // button is entered.
    MoveMouse(prior, QPoint(1, 2));
    EXPECT_EQ(prior->FontColor(), QColor(Qt::red));
    EXPECT_EQ(next->FontColor(), normal);
    ASSERT_EQ(moves.size(), 2u);
    // Positions arrive in navigator coordinates: the button's x is added to the 3, while y stays 4
    // because the buttons start at the top.
    EXPECT_EQ(moves[0], std::make_tuple(next->x() + 3, 4, platform::nbNext, true));
    EXPECT_EQ(moves[1], std::make_tuple(prior->x() + 1, 2, platform::nbPrior, true));

    // The control's own move reports the button at that place.
    navi.resize(455, 40);  // 5 spare pixels: 2 before the first button
    // The buttons cover x = 2 to 451 (10 * 45 pixels), so 1 and 454 lie in the margins. They count
    // as the nearest end button.
    MoveMouse(&navi, QPoint(1, 10));
    EXPECT_EQ(std::get<2>(moves.back()), platform::nbFirst);
    MoveMouse(&navi, QPoint(454, 10));
    EXPECT_EQ(std::get<2>(moves.back()), platform::nbRefresh);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&navi, &leave);
    EXPECT_EQ(prior->FontColor(), normal);
}

TEST(CaptionDBNavi, LoadedAppliesGlyphsAndCaptions) {
    TCaptionDBNavi navi;
    QPixmap custom(8, 8);
    custom.fill(Qt::green);
    navi.SetShowGlyph(false);
    navi.SetBMPPost(custom);
    navi.SetCaptions({"a"});
    // Set behind the navigator's back, so that it takes Loaded to bring "a" to the button.
    navi.Button(platform::nbFirst)->setText("changed");
    navi.Loaded();
    EXPECT_EQ(navi.Button(platform::nbFirst)->text(), "a");
    EXPECT_TRUE(navi.Button(platform::nbPost)->Glyph().isNull());
}

}  // namespace
}  // namespace controls
