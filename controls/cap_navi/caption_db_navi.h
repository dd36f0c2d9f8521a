// TCaptionDBNavi: the programs' navigator. The platform navigator with text
// captions on the buttons (built-in "&First" ... "&Refresh", or the lines of
// Captions), glyphs of its own (the DB_... resources, or custom bitmaps), the
// glyph placed left, right, above or below the caption, a hover colour for
// the caption under the mouse, and, in flat mode only, a tiled background
// bitmap and a border. It is 451 x 40 when created and not opaque.
//
// OnMouseMove reports moves over a button, in the control's coordinates,
// with the button's kind; over the control outside any button it reports the
// nearest shown button.
#pragma once

#include <QPixmap>
#include <QStringList>

#include <array>
#include <functional>

#include "platform/ui/data/db_navigator.h"

namespace controls {

using platform::TColor;
using platform::TNavigateBtn;

enum TCaptionLayout { cbLeft, cbRight, cbTop, cbBottom };
enum TNaviBorders { nbNone, nbFrame, nbTopBottom, nbLeftRight };

using ENavMouseMove =
    std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y, TNavigateBtn Button)>;

class TCaptionDBNavi : public platform::TDBNavigator {
    Q_OBJECT
public:
    explicit TCaptionDBNavi(QWidget* Owner = nullptr);

    const QStringList& Captions() const { return FCaptions; }
    void SetCaptions(const QStringList& Captions);
    TCaptionLayout CaptionLayout() const { return FCaptionLayout; }
    void SetCaptionLayout(TCaptionLayout Layout);
    TNaviBorders NaviBorders() const { return FNaviBorders; }
    void SetNaviBorders(TNaviBorders Borders);
    bool ShowCaption() const { return FShowCaption; }
    void SetShowCaption(bool Show);
    bool ShowGlyph() const { return FShowGlyph; }
    void SetShowGlyph(bool Show);
    TColor OnMoveColor() const { return FOnMoveColor; }
    void SetOnMoveColor(TColor Color) { FOnMoveColor = Color; }
    const QPixmap& BackBitmap() const { return FBackBitmap; }
    void SetBackBitmap(const QPixmap& Bitmap);

    // The custom glyph bitmaps BMPFirst ... BMPRefresh.
    const QPixmap& BMP(TNavigateBtn Button) const { return FGlyphs[Button]; }
    void SetBMP(TNavigateBtn Button, const QPixmap& Bitmap);
    void SetBMPFirst(const QPixmap& B) { SetBMP(platform::nbFirst, B); }
    void SetBMPPrior(const QPixmap& B) { SetBMP(platform::nbPrior, B); }
    void SetBMPNext(const QPixmap& B) { SetBMP(platform::nbNext, B); }
    void SetBMPLast(const QPixmap& B) { SetBMP(platform::nbLast, B); }
    void SetBMPInsert(const QPixmap& B) { SetBMP(platform::nbInsert, B); }
    void SetBMPDelete(const QPixmap& B) { SetBMP(platform::nbDelete, B); }
    void SetBMPEdit(const QPixmap& B) { SetBMP(platform::nbEdit, B); }
    void SetBMPPost(const QPixmap& B) { SetBMP(platform::nbPost, B); }
    void SetBMPCancel(const QPixmap& B) { SetBMP(platform::nbCancel, B); }
    void SetBMPRefresh(const QPixmap& B) { SetBMP(platform::nbRefresh, B); }

    // Width of the first button, kept on every resize.
    int32_t BtnWidth() const { return Button(platform::nbFirst)->width(); }
    // The control's font colour, given back to the buttons the mouse leaves.
    QColor FontColor() const { return palette().color(QPalette::ButtonText); }

    ENavMouseMove OnMouseMove;

    void Loaded() override;
    void UpdateCaptions();
    void UpdateGlyphs();

    static const char16_t* BuiltInCaption(TNavigateBtn Button);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    void ButtonMouseMove(platform::TNavButton* Button, QMouseEvent* Event);
    void SetButtonFontColor(platform::TNavButton* Button, const QColor& Color);

    QStringList FCaptions;
    TCaptionLayout FCaptionLayout = cbBottom;
    TNaviBorders FNaviBorders = nbFrame;
    bool FShowCaption = true;
    bool FShowGlyph = true;
    TColor FOnMoveColor = platform::clBlue;
    QPixmap FBackBitmap;
    std::array<QPixmap, platform::kNavigatorButtons> FGlyphs;
};

}  // namespace controls
