/*
 * Builds a row of push buttons over a data link and turns each click into a call on the linked
 * dataset. A click runs BtnClick, which calls the before-handler, DoAction and the after-handler
 * in that order. State flows the other way: the link's notifications reach ActiveChanged,
 * DataChanged and EditingChanged, which recompute enabled flags from the dataset rather than
 * remember them. FVisibleButtons decides which buttons LayoutButtons places, and ButtonAt reads
 * the geometry set there.
 */
#include "platform/ui/data/db_navigator.h"

#include <QStyleOption>

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "platform/db/dataset/dataset.h"
#include "platform/ui/app/application.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/dialogs/ui_messages.h"
#include "platform/ui/graphics/glyphs.h"

namespace platform {
namespace {

// Indexed by TNavigateBtn, so the order must match the enum. The words also form the object names
// and the glyph resource names, so changing one changes both lookups.
constexpr const char* kWords[kNavigatorButtons] = {"FIRST", "PRIOR", "NEXT", "LAST", "INSERT",
                                                    "DELETE", "EDIT", "POST", "CANCEL", "REFRESH"};
// In the same order as kWords; the constructor reads both tables with one index.
constexpr const char16_t* kHints[kNavigatorButtons] = {
    u"最初のレコード", u"前のレコード", u"次のレコード", u"最後のレコード", u"レコードの挿入",
    u"レコードの削除", u"レコードの編集", u"編集結果の登録", u"編集のキャンセル", u"データの再表示"};
constexpr int kGlyphSpacing = 4;

}  // namespace

const char* NavigateButtonWord(TNavigateBtn Index) { return kWords[Index]; }

TNavButton::TNavButton(TNavigateBtn Index, QWidget* Parent) : QAbstractButton(Parent), FIndex(Index) {
    setMouseTracking(true);
    // Without a focus policy a click leaves the keyboard focus in the control being edited.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TNavButton::SetGlyph(const QPixmap& Glyph) {
    FGlyph = Glyph;
    update();
}

void TNavButton::SetLayout(TButtonLayout Layout) {
    FLayout = Layout;
    update();
}

void TNavButton::SetFlat(bool Flat) {
    FFlat = Flat;
    update();
}

QColor TNavButton::FontColor() const { return palette().color(QPalette::ButtonText); }

void TNavButton::SetFontColor(const QColor& Color) {
    QPalette p = palette();
    p.setColor(QPalette::ButtonText, Color);
    setPalette(p);
}

QSize TNavButton::sizeHint() const { return QSize(40, 25); }

void TNavButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Hot requires an enabled button, so a disabled flat button gets no frame under the mouse.
    bool hot = underMouse() && isEnabled();
    if (!FFlat || hot || isDown()) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
        if (FFlat && !isDown()) option.features |= QStyleOptionButton::Flat;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &p, this);
    }
    // Glyph and caption as one block, centred, in the order of the layout.
    QString caption = text();
    QFontMetrics metrics(font());
    QSize textSize = caption.isEmpty() ? QSize() : metrics.size(Qt::TextShowMnemonic, caption);
    // A pixmap's size is in device pixels; dividing by the ratio gives layout units, so a 32 by 32
    // glyph at ratio 2 takes 16 by 16.
    QSize glyphSize = FGlyph.isNull() ? QSize() : FGlyph.size() / FGlyph.devicePixelRatio();
    bool horizontal = FLayout == blGlyphLeft || FLayout == blGlyphRight;
    // The gap counts only when there are two parts to keep apart.
    int gap = (!caption.isEmpty() && !FGlyph.isNull()) ? kGlyphSpacing : 0;
    QSize block = horizontal ? QSize(glyphSize.width() + gap + textSize.width(),
                                     std::max(glyphSize.height(), textSize.height()))
                             : QSize(std::max(glyphSize.width(), textSize.width()),
                                     glyphSize.height() + gap + textSize.height());
    // For a button 100 wide with a 16 wide glyph, a 40 wide caption and the gap of 4, the block is
    // 60 wide and starts at x 20. Glyph left then puts the glyph at 20 and the caption at 40;
    // glyph right puts the caption at 20 and the glyph at 64.
    QPoint origin((width() - block.width()) / 2, (height() - block.height()) / 2);
    // Both rectangles are derived from origin, so this one shift moves glyph and caption together
    // while pressed.
    if (isDown()) origin += QPoint(1, 1);
    QRect glyphRect, textRect;
    switch (FLayout) {
        case blGlyphLeft:
            glyphRect = QRect(origin.x(), origin.y() + (block.height() - glyphSize.height()) / 2, glyphSize.width(), glyphSize.height());
            textRect = QRect(origin.x() + glyphSize.width() + gap, origin.y() + (block.height() - textSize.height()) / 2, textSize.width(), textSize.height());
            break;
        case blGlyphRight:
            textRect = QRect(origin.x(), origin.y() + (block.height() - textSize.height()) / 2, textSize.width(), textSize.height());
            glyphRect = QRect(origin.x() + textSize.width() + gap, origin.y() + (block.height() - glyphSize.height()) / 2, glyphSize.width(), glyphSize.height());
            break;
        case blGlyphTop:
            glyphRect = QRect(origin.x() + (block.width() - glyphSize.width()) / 2, origin.y(), glyphSize.width(), glyphSize.height());
            textRect = QRect(origin.x() + (block.width() - textSize.width()) / 2, origin.y() + glyphSize.height() + gap, textSize.width(), textSize.height());
            break;
        case blGlyphBottom:
            textRect = QRect(origin.x() + (block.width() - textSize.width()) / 2, origin.y(), textSize.width(), textSize.height());
            glyphRect = QRect(origin.x() + (block.width() - glyphSize.width()) / 2, origin.y() + textSize.height() + gap, glyphSize.width(), glyphSize.height());
            break;
    }
    if (!FGlyph.isNull()) {
        if (isEnabled()) p.drawPixmap(glyphRect.topLeft(), FGlyph);
        else {
            // The styles read the palette from the option: it must be given.
            QStyleOption option;
            option.initFrom(this);
            p.drawPixmap(glyphRect.topLeft(), style()->generatedIconPixmap(QIcon::Disabled, FGlyph, &option));
        }
    }
    if (!caption.isEmpty()) {
        style()->drawItemText(&p, textRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), caption,
                              QPalette::ButtonText);
    }
}

void TNavButton::mouseMoveEvent(QMouseEvent* Event) {
    if (OnMouseMove) CallProtected([&] { OnMouseMove(this, Event); });
    // The base class ignores a move made without the left button held, so accepting the event has
    // to come after this call.
    QAbstractButton::mouseMoveEvent(Event);
    // A move over a button is the button's own; the navigator never sees it.
    Event->accept();
}

void TNavButton::enterEvent(QEnterEvent* Event) {
    QAbstractButton::enterEvent(Event);
    // The frame of a flat button depends on underMouse, so entering and leaving must each repaint.
    update();
}

void TNavButton::leaveEvent(QEvent* Event) {
    QAbstractButton::leaveEvent(Event);
    update();
}

TDBNavigator::TDBNavigator(QWidget* Parent) : QWidget(Parent) {
    for (int i = 0; i < kNavigatorButtons; ++i) {
        auto index = static_cast<TNavigateBtn>(i);
        auto* button = new TNavButton(index, this);
        // Gives names such as "First": the word is lowered and its first letter put back as a
        // capital.
        button->setObjectName(QString::fromLatin1(kWords[i]).toLower().replace(0, 1, QString(QChar(kWords[i][0]))));
        button->setToolTip(QString::fromUtf16(kHints[i]));
        button->SetGlyph(LoadGlyphResource(u"db_" + Utf8ToUtf16(kWords[i])));
        // The index is captured by value because the loop variable is gone when a click arrives.
        connect(button, &QAbstractButton::clicked, this, [this, index] { BtnClick(index); });
        FButtons[i] = button;
    }
    resize(241, 25);
    // Qt holds back the resize event of a hidden widget until it is shown, so the buttons are
    // placed here explicitly to have a valid geometry from the start.
    LayoutButtons();
    ActiveChanged();
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet Buttons) {
    // Bits beyond the ten buttons are dropped, so VisibleButtons can return less than was passed
    // in.
    FVisibleButtons = Buttons & AllNavButtons;
    for (int i = 0; i < kNavigatorButtons; ++i) FButtons[i]->setVisible(FVisibleButtons & (1 << i));
    LayoutButtons();
}

void TDBNavigator::SetFlat(bool Flat) {
    if (FFlat == Flat) return;
    FFlat = Flat;
    for (TNavButton* b : FButtons) b->SetFlat(Flat);
    update();
}

void TDBNavigator::SetColor(TColor Color) {
    FColor = Color;
    update();
}

void TDBNavigator::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    LayoutButtons();
}

void TDBNavigator::LayoutButtons() {
    int count = 0;
    for (int i = 0; i < kNavigatorButtons; ++i)
        if (FVisibleButtons & (1 << i)) ++count;
    // Guards the division below; with no button shown there is nothing to place.
    if (count == 0) return;
    int buttonWidth = width() / count;
    // At width 245 with ten buttons each is 24 wide, 5 pixels remain and the first starts at x 2,
    // leaving 3 at the right end.
    int x = (width() - buttonWidth * count) / 2;
    for (int i = 0; i < kNavigatorButtons; ++i) {
        if (!(FVisibleButtons & (1 << i))) continue;
        FButtons[i]->setGeometry(x, 0, buttonWidth, height());
        x += buttonWidth;
    }
}

TNavigateBtn TDBNavigator::ButtonAt(int X) const {
    TNavigateBtn nearest = nbFirst;
    int best = 1 << 30;
    for (int i = 0; i < kNavigatorButtons; ++i) {
        if (!(FVisibleButtons & (1 << i))) continue;
        QRect r = FButtons[i]->geometry();
        // QRect's right is the last pixel inside, so a button at 24 with width 24 covers 24 to 47
        // and X 48 belongs to the next one. Distance 0 means X lies in the column.
        int distance = X < r.left() ? r.left() - X : X > r.right() ? X - r.right() : 0;
        // The strict comparison keeps the lower index on a tie. With no button shown the result
        // stays nbFirst.
        if (distance < best) {
            best = distance;
            nearest = static_cast<TNavigateBtn>(i);
        }
    }
    return nearest;
}

void TDBNavigator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(FColor));
}

void TDBNavigator::BtnClick(TNavigateBtn Index) {
    // An exception from BeforeAction skips both the data action and OnClick, so a handler can stop
    // the action by throwing. The enabled state is not checked here, which matters to callers that
    // press a button from code.
    CallProtected([this, Index] {
        if (BeforeAction) BeforeAction(Index);
        DoAction(Index);
        if (OnClick) OnClick(Index);
    });
}

void TNavDataLink::ActiveChanged() { FNavigator->ActiveChanged(); }

void TNavDataLink::DataSetChanged() { FNavigator->DataChanged(); }

void TNavDataLink::EditingChanged() { FNavigator->EditingChanged(); }

// Detaching in the destructor's body means a notification caused by it still finds live buttons:
// members go after the body, and child widgets later, in QWidget's destructor.
TDBNavigator::~TDBNavigator() { FDataLink.SetDataSource(nullptr); }

void TDBNavigator::SetDataSource(TDataSource* Source) {
    FDataLink.SetDataSource(Source);
    ActiveChanged();
}

void TDBNavigator::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    // While the navigator is disabled its buttons stay disabled whatever is set on them, so their
    // states are worked out afresh when it changes.
    if (Event->type() == QEvent::EnabledChange) ActiveChanged();
}

void TDBNavigator::ActiveChanged() {
    if (!FDataLink.Active()) {
        for (TNavButton* b : FButtons) b->setEnabled(false);
        return;
    }
    // Both calls are needed: DataChanged covers moving, delete and refresh, EditingChanged covers
    // insert, edit, post, cancel and again refresh.
    DataChanged();
    EditingChanged();
}

void TDBNavigator::DataChanged() {
    TDataSet* data = FDataLink.DataSet();
    bool active = FDataLink.Active() && data;
    // The active flag includes the null check on data, so the tests that follow may dereference it
    // only behind that flag.
    bool up = active && !data->Bof();
    bool down = active && !data->Eof();
    bool canModify = active && data->CanModify();
    FButtons[nbFirst]->setEnabled(up);
    FButtons[nbPrior]->setEnabled(up);
    FButtons[nbNext]->setEnabled(down);
    FButtons[nbLast]->setEnabled(down);
    // A dataset that is at its beginning and its end at once is taken as empty, so there is no
    // record to delete.
    FButtons[nbDelete]->setEnabled(canModify && !(data->Bof() && data->Eof()));
    FButtons[nbRefresh]->setEnabled(active);
}

void TDBNavigator::EditingChanged() {
    TDataSet* data = FDataLink.DataSet();
    bool active = FDataLink.Active() && data;
    bool canModify = active && data->CanModify();
    FButtons[nbInsert]->setEnabled(canModify);
    FButtons[nbEdit]->setEnabled(canModify && !FDataLink.Editing());
    FButtons[nbPost]->setEnabled(canModify && FDataLink.Editing());
    FButtons[nbCancel]->setEnabled(canModify && FDataLink.Editing());
    FButtons[nbRefresh]->setEnabled(active);
}

void TDBNavigator::DoAction(TNavigateBtn Index) {
    TDataSet* data = FDataLink.DataSet();
    // Checked again at the time of the action, since BeforeAction may have changed the dataset's
    // state. BtnClick still calls OnClick after this return.
    if (!data || !FDataLink.Active()) return;
    switch (Index) {
        case nbFirst: data->First(); break;
        case nbPrior: data->Prior(); break;
        case nbNext: data->Next(); break;
        case nbLast: data->Last(); break;
        case nbInsert: data->Insert(); break;
        case nbEdit: data->Edit(); break;
        case nbPost: data->Post(); break;
        case nbCancel: data->Cancel(); break;
        case nbRefresh: data->Refresh(); break;
        case nbDelete:
            // With ConfirmDelete off the question is never asked. Otherwise only mrCancel keeps
            // the record, so a replacement dialog service has to return exactly that value to
            // refuse.
            if (!ConfirmDelete ||
                MessageDlg(UiMessage(TUiMessage::DeleteRecordQuestion), mtConfirmation, mbOKCancel) != mrCancel)
                data->Delete();
            break;
    }
}

}  // namespace platform
