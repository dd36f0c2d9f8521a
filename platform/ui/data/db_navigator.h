// TDBNavigator: the platform's navigator, ten buttons that act on a data
// source (first, prior, next, last, insert, delete, edit, post, cancel,
// refresh). Any subset of the buttons is shown; the shown buttons share the
// control's width equally, the spare pixels split at both ends. In flat mode
// the buttons draw no frame until the mouse is over them, so what the
// control paints shows through.
//
// The buttons follow the dataset: first and prior are enabled unless at the
// beginning, next and last unless at the end, delete when the dataset can
// be changed and is not empty, insert when it can be changed, edit when it
// can be changed and is not being edited, post and cancel while it is being
// edited, refresh while it is open; all are disabled without an open
// dataset. Delete asks first (the platform's question) when ConfirmDelete
// is set.
//
// TNavButton is one button: glyph and caption, placed by the glyph layout
// (glyph left, right, above or below the caption), with mouse tracking so
// that moves over it are reported without a button held.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <functional>

#include "platform/core/text.h"
#include "platform/db/links/data_link.h"
#include "platform/ui/graphics/color.h"

namespace platform {

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int kNavigatorButtons = 10;
using TNavButtonSet = int;  // bit (1 << button)
constexpr TNavButtonSet AllNavButtons = (1 << kNavigatorButtons) - 1;

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

class TNavButton : public QAbstractButton {
    Q_OBJECT
public:
    TNavButton(TNavigateBtn Index, QWidget* Parent);
    TNavigateBtn Index() const { return FIndex; }

    const QPixmap& Glyph() const { return FGlyph; }
    void SetGlyph(const QPixmap& Glyph);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout Layout);
    void SetFlat(bool Flat);
    QColor FontColor() const;
    void SetFontColor(const QColor& Color);

    std::function<void(TNavButton* Button, QMouseEvent* Event)> OnMouseMove;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    TNavigateBtn FIndex;
    QPixmap FGlyph;
    TButtonLayout FLayout = blGlyphLeft;
    bool FFlat = false;
};

class TDBNavigator;

// The navigator's link to its data source.
class TNavDataLink : public TDataLink {
public:
    explicit TNavDataLink(TDBNavigator* Navigator) : FNavigator(Navigator) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void EditingChanged() override;

private:
    TDBNavigator* FNavigator;
};

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget* Parent = nullptr);
    ~TDBNavigator() override;

    TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(TDataSource* Source);
    // Brings the buttons' enabled states up to the dataset's state.
    void ActiveChanged();
    void DataChanged();
    void EditingChanged();

    TNavButton* Button(TNavigateBtn Index) const { return FButtons[Index]; }
    TNavButtonSet VisibleButtons() const { return FVisibleButtons; }
    void SetVisibleButtons(TNavButtonSet Buttons);
    bool Flat() const { return FFlat; }
    void SetFlat(bool Flat);
    TColor Color() const { return FColor; }
    void SetColor(TColor Color);
    // The button at a point of the control: the shown button whose column
    // holds X (the nearest one in the spare pixels at the ends).
    TNavigateBtn ButtonAt(int X) const;

    bool ConfirmDelete = true;
    // Before the button's own action; OnClick after it.
    std::function<void(TNavigateBtn)> BeforeAction;
    std::function<void(TNavigateBtn)> OnClick;

    // Ends loading from a form: the derived controls apply their settings.
    virtual void Loaded() {}
    // Presses a button as a click does.
    void BtnClick(TNavigateBtn Index);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void LayoutButtons();
    // The data action of a button; the data-aware part of the navigator.
    virtual void DoAction(TNavigateBtn Index);

private:
    void changeEvent(QEvent* Event) override;

    TNavDataLink FDataLink{this};
    std::array<TNavButton*, kNavigatorButtons> FButtons{};
    TNavButtonSet FVisibleButtons = AllNavButtons;
    bool FFlat = false;
    TColor FColor = clBtnFace;
};

// The button words of the glyph resources ("FIRST" ... "REFRESH").
const char* NavigateButtonWord(TNavigateBtn Index);

}  // namespace platform
