/*
 * Puts captions and glyphs on the buttons of a database navigator and, when it is flat, paints a
 * tiled background and border lines on it. The setters store a choice and pass it on to the
 * buttons or ask for a repaint, and Loaded applies captions and glyphs again once the base class
 * has loaded. Built-in captions and resource glyphs are the fallback for buttons without their
 * own. Mouse moves come in two ways, from a button through the callback UpdateCaptions installs
 * and from the bare area through mouseMoveEvent; both end in the OnMouseMove handler.
 */
#include "controls/cap_navi/caption_db_navi.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/app/application.h"
#include "platform/ui/graphics/glyphs.h"
#include "platform/ui/text/qt_text.h"

namespace controls {

using platform::TNavButton;

namespace {

// Indexed by TNavigateBtn, so the order must follow that enum. The leading & marks the Alt key
// letter in Qt, and UpdateCaptions skips exactly one character to get the object name ("&First"
// gives "First"), so a new entry must start with it too.
constexpr const char16_t* kCaptions[platform::kNavigatorButtons] = {
    u"&First", u"&Prior", u"&Next", u"&Last", u"&Insert", u"&Delete", u"&Edit", u"&Post", u"&Cancel", u"&Refresh"};

// The layout names the side the glyph is on. cbBottom and any unlisted value take the default.
platform::TButtonLayout GlyphLayout(TCaptionLayout Layout) {
    switch (Layout) {
        case cbLeft: return platform::blGlyphLeft;
        case cbRight: return platform::blGlyphRight;
        case cbTop: return platform::blGlyphTop;
        default: return platform::blGlyphBottom;
    }
}

QPixmap ResourceGlyph(TNavigateBtn Button) {
    return platform::LoadGlyphResource(u"db_" + platform::Utf8ToUtf16(platform::NavigateButtonWord(Button)));
}

}  // namespace

const char16_t* TCaptionDBNavi::BuiltInCaption(TNavigateBtn Button) { return kCaptions[Button]; }

TCaptionDBNavi::TCaptionDBNavi(QWidget* Owner) : TDBNavigator(Owner) {
    resize(451, 40);
    LayoutButtons();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Without tracking, Qt sends move events only while a mouse button is held down.
    setMouseTracking(true);
    UpdateCaptions();
    SetCaptionLayout(cbBottom);
    // SetCaptionLayout returns at once when the field already holds the value, so the buttons are
    // given their layout here in either case.
    for (int i = 0; i < platform::kNavigatorButtons; ++i)
        Button(static_cast<TNavigateBtn>(i))->SetLayout(GlyphLayout(FCaptionLayout));
}

void TCaptionDBNavi::Loaded() {
    TDBNavigator::Loaded();
    SetShowGlyph(FShowGlyph);
    UpdateCaptions();
    UpdateGlyphs();
}

// Works in two passes: first the built-in captions, then the non-empty entries of FCaptions over
// them. With FCaptions holding "" and "Back", the first button keeps "&First" and the second shows
// "Back"; missing entries keep the built-in text and surplus ones are ignored.
void TCaptionDBNavi::UpdateCaptions() {
    for (int i = 0; i < platform::kNavigatorButtons; ++i) {
        auto kind = static_cast<TNavigateBtn>(i);
        TNavButton* button = Button(kind);
        button->setText(FShowCaption ? QString::fromUtf16(kCaptions[i]) : QString());
        // The object name comes from the built-in caption even when another text is shown, so
        // lookups by name do not depend on the captions.
        button->setObjectName(QString::fromUtf16(kCaptions[i] + 1));
        button->OnMouseMove = [this](TNavButton* b, QMouseEvent* e) { ButtonMouseMove(b, e); };
    }
    // The first pass has already emptied the texts; going on would bring the custom captions back.
    if (!FShowCaption) return;
    for (int i = 0; i < std::min<int>(FCaptions.size(), platform::kNavigatorButtons); ++i) {
        if (!FCaptions[i].isEmpty()) Button(static_cast<TNavigateBtn>(i))->setText(FCaptions[i]);
    }
}

// Touches only buttons with a bitmap of their own. The others keep their present glyph, which is
// why SetShowGlyph sets the resource glyphs before calling this.
void TCaptionDBNavi::UpdateGlyphs() {
    if (!FShowGlyph) return;
    for (int i = 0; i < platform::kNavigatorButtons; ++i)
        if (!FGlyphs[i].isNull() && FGlyphs[i].height() > 0) Button(static_cast<TNavigateBtn>(i))->SetGlyph(FGlyphs[i]);
}

void TCaptionDBNavi::SetCaptions(const QStringList& Captions) {
    FCaptions = Captions;
    UpdateCaptions();
}

void TCaptionDBNavi::SetCaptionLayout(TCaptionLayout Layout) {
    if (Layout == FCaptionLayout) return;
    FCaptionLayout = Layout;
    for (int i = 0; i < platform::kNavigatorButtons; ++i)
        Button(static_cast<TNavigateBtn>(i))->SetLayout(GlyphLayout(Layout));
    update();
}

void TCaptionDBNavi::SetNaviBorders(TNaviBorders Borders) {
    if (Borders == FNaviBorders) return;
    FNaviBorders = Borders;
    update();
}

void TCaptionDBNavi::SetShowCaption(bool Show) {
    FShowCaption = Show;
    UpdateCaptions();
    update();
}

// An unchanged value is not skipped, because Loaded passes the stored one to have the glyphs set
// again. Hiding leaves FGlyphs as it is, so showing them later brings the custom bitmaps back.
void TCaptionDBNavi::SetShowGlyph(bool Show) {
    FShowGlyph = Show;
    for (int i = 0; i < platform::kNavigatorButtons; ++i) {
        auto kind = static_cast<TNavigateBtn>(i);
        TNavButton* button = Button(kind);
        if (Show) {
            button->SetGlyph(ResourceGlyph(kind));
        } else {
            button->SetGlyph(QPixmap());
            button->update();
        }
    }
    UpdateGlyphs();
}

void TCaptionDBNavi::SetBackBitmap(const QPixmap& Bitmap) {
    FBackBitmap = Bitmap;
    if (!Bitmap.isNull()) SetColor(platform::clBtnFace);
    update();
}

// The bitmap is kept even while glyphs are hidden, for SetShowGlyph to use later. An empty one
// returns the button to its resource glyph. The parameter hides the method of the same name, hence
// this->Button.
void TCaptionDBNavi::SetBMP(TNavigateBtn Button, const QPixmap& Bitmap) {
    FGlyphs[Button] = Bitmap;
    if (!FShowGlyph) return;
    if (Bitmap.isNull() || Bitmap.height() == 0) this->Button(Button)->SetGlyph(ResourceGlyph(Button));
    else this->Button(Button)->SetGlyph(Bitmap);
}

void TCaptionDBNavi::paintEvent(QPaintEvent* Event) {
    TDBNavigator::paintEvent(Event);
    if (!Flat()) return;
    QPainter p(this);
    const int w = width(), h = height();
    // The size check also keeps the divisions below from dividing by zero.
    if (!FBackBitmap.isNull() && FBackBitmap.width() > 0 && FBackBitmap.height() > 0) {
        const int bw = FBackBitmap.width(), bh = FBackBitmap.height();
        // The bounds include the quotient so that a partial tile is covered: for w = 451 and bw =
        // 100, i runs from 0 to 4 and the tiles reach 500. Whatever lies beyond the widget is
        // clipped.
        for (int i = 0; i <= w / bw; ++i)
            for (int j = 0; j <= h / bh; ++j) p.drawPixmap(QRect(i * bw, j * bh, bw, bh), FBackBitmap);
    }
    const QColor highlight = platform::ToQColor(platform::clBtnHighlight);
    const QColor shadow = platform::ToQColor(platform::clBtnShadow);
    auto line = [&p](const QColor& c, QPoint a, QPoint b) {
        p.setPen(QPen(c, 1));
        p.drawLine(a, b);
    };
    switch (FNaviBorders) {
        // Two rectangles one pixel apart look like an engraved frame. At 451 x 40 the highlight
        // runs from (1, 1) to (450, 39) and the shadow from (0, 0) to (449, 38); the shadow is
        // drawn second and wins where they cross.
        case nbFrame:
            p.setPen(QPen(highlight, 1));
            p.drawPolyline(QPolygon({QPoint(1, h - 1), QPoint(1, 1), QPoint(w - 1, 1)}));
            p.drawPolyline(QPolygon({QPoint(w - 1, 1), QPoint(w - 1, h - 1), QPoint(1, h - 1)}));
            p.setPen(QPen(shadow, 1));
            p.drawPolyline(QPolygon({QPoint(0, h - 2), QPoint(0, 0), QPoint(w - 2, 0)}));
            p.drawPolyline(QPolygon({QPoint(w - 2, 0), QPoint(w - 2, h - 2), QPoint(0, h - 2)}));
            break;
        case nbTopBottom:
            line(shadow, QPoint(0, 0), QPoint(w - 1, 0));
            line(highlight, QPoint(0, 1), QPoint(w - 1, 1));
            line(shadow, QPoint(0, h - 2), QPoint(w - 1, h - 2));
            line(highlight, QPoint(0, h - 1), QPoint(w - 1, h - 1));
            break;
        case nbLeftRight:
            line(shadow, QPoint(0, 0), QPoint(0, h - 1));
            line(highlight, QPoint(1, 0), QPoint(1, h - 1));
            line(shadow, QPoint(w - 2, 0), QPoint(w - 2, h - 1));
            line(highlight, QPoint(w - 1, 0), QPoint(w - 1, h - 1));
            break;
        case nbNone:
            break;
    }
}

// The comparison means that repeated moves over the same button set no colour again.
void TCaptionDBNavi::SetButtonFontColor(TNavButton* Button, const QColor& Color) {
    if (Button->FontColor() != Color) Button->SetFontColor(Color);
}

// Goes through the whole row, so the button the pointer came from returns to the normal colour in
// the same step.
void TCaptionDBNavi::ButtonMouseMove(TNavButton* Hovered, QMouseEvent* Event) {
    const QColor hover = platform::ToQColor(FOnMoveColor);
    const QColor normal = FontColor();
    for (int i = 0; i < platform::kNavigatorButtons; ++i) {
        TNavButton* b = Button(static_cast<TNavigateBtn>(i));
        SetButtonFontColor(b, b == Hovered ? hover : normal);
    }
    if (OnMouseMove) {
        // The event's position is relative to the button: a pointer 5 pixels into a button at x =
        // 90 is reported as 95.
        QPoint at = Hovered->mapToParent(Event->position().toPoint());
        OnMouseMove(this, Event->modifiers(), at.x(), at.y(), Hovered->Index());
    }
}

void TCaptionDBNavi::mouseMoveEvent(QMouseEvent* Event) {
    TDBNavigator::mouseMoveEvent(Event);
    if (!OnMouseMove) return;
    QPoint at = Event->position().toPoint();
    platform::CallProtected([&] { OnMouseMove(this, Event->modifiers(), at.x(), at.y(), ButtonAt(at.x())); });
}

// Once the pointer has left, no further move would reset the last hovered button, so the normal
// colour is restored here.
void TCaptionDBNavi::leaveEvent(QEvent* Event) {
    TDBNavigator::leaveEvent(Event);
    const QColor normal = FontColor();
    for (int i = 0; i < platform::kNavigatorButtons; ++i) SetButtonFontColor(Button(static_cast<TNavigateBtn>(i)), normal);
}

}  // namespace controls
