/*
 * Gives a QDialog the form behaviour of the programs: window flags built from border settings,
 * placement at the first show, and closing that handlers can refuse. The border setters store
 * their value and rebuild all flags in UpdateWindowFlags. A modal show ends through done, reached
 * from SetModalResult or from Qt's own close handling, while closeEvent handles the title bar and
 * close(). Both ask OnClose and then FormClose, and FInCloseEvent keeps one close from asking
 * twice.
 */
#include "platform/ui/forms/form.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>

#include "platform/ui/app/focus.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/graphics/font.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

TForm::TForm(QWidget* Owner) : QDialog(Owner) {
    setSizeGripEnabled(false);
    UpdateWindowFlags();
}

UnicodeString TForm::Caption() const { return FromQString(windowTitle()); }

void TForm::SetCaption(const UnicodeString& Caption) { setWindowTitle(ToQString(Caption)); }

void TForm::SetClientSize(int Width, int Height) { resize(Width, Height); }

void TForm::SetMinimumWindowSize(int Width, int Height) { setMinimumSize(Width, Height); }

void TForm::SetBorderStyle(TFormBorderStyle Style) {
    FBorderStyle = Style;
    UpdateWindowFlags();
}

void TForm::SetBorderIcons(int Icons) {
    FBorderIcons = Icons;
    UpdateWindowFlags();
}

void TForm::SetStaysOnTop(bool OnTop) {
    FStaysOnTop = OnTop;
    UpdateWindowFlags();
}

void TForm::UpdateWindowFlags() {
    // CustomizeWindowHint turns off Qt's default title-bar set, so the buttons shown are those
    // added below.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (FBorderStyle == bsNone) {
        flags = Qt::Window | Qt::FramelessWindowHint;
    } else {
        flags |= Qt::WindowTitleHint;
        bool dialog = FBorderStyle == bsDialog || FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin;
        // Without biSystemMenu the other icons have no effect. With the default icons, bsSizeable
        // gets minimize and maximize, bsSingle just minimize, and bsDialog neither.
        if (FBorderIcons & biSystemMenu) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (!dialog && (FBorderIcons & biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
            if (!dialog && (FBorderIcons & biMaximize) && FBorderStyle != bsSingle)
                flags |= Qt::WindowMaximizeButtonHint;
            if (dialog && (FBorderIcons & biHelp)) flags |= Qt::WindowContextHelpButtonHint;
        }
        if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin) flags |= Qt::Tool;
    }
    if (FStaysOnTop) flags |= Qt::WindowStaysOnTopHint;
    // setWindowFlags hides a visible window, so its state is read first and the window shown again
    // at the end. That show runs showEvent again, but FPlaced keeps the window where it is.
    bool visible = isVisible();
    setWindowFlags(flags);
    bool fixed = FBorderStyle == bsSingle || FBorderStyle == bsDialog || FBorderStyle == bsToolWindow ||
                 FBorderStyle == bsNone;
    // Only noted here: PlaceOnShow fixes the size at the first show, when the form's size has been
    // set.
    FFixedSize = fixed;
    if (visible) show();
}

void TForm::SetColor(TColor Color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(Color));
    setPalette(palette);
    setAutoFillBackground(true);
}

void TForm::SetFontNameHeight(const UnicodeString& Name, int PixelHeight) {
    QFont font(ToQString(Name));
    font.setPixelSize(PixelHeight);
    setFont(font);
}

int TForm::ShowModal() {
    // Cleared so that a result from an earlier show is not returned.
    FModalResult = 0;
    exec();
    return FModalResult;
}

void TForm::SetModalResult(int Result) {
    FModalResult = Result;
    // Zero, or a form not shown modally, just stores the value.
    if (Result != 0 && isModal()) done(Result);
}

void TForm::done(int Result) {
    // Within closeEvent the handlers have already been asked, and asking again would run them
    // twice for one close.
    if (isModal() && !FInCloseEvent) {
        TCloseAction action = caHide;
        CallProtected([this, &action] {
            if (OnClose) OnClose(action);
            FormClose(action);
        });
        if (action == caNone) {
            // SetModalResult has already stored the result. It is taken back because the form
            // stays open and its modal loop goes on.
            FModalResult = 0;
            return;
        }
    }
    FModalResult = Result;
    QDialog::done(Result);
}

void TForm::SetButtonModalResult(QAbstractButton* Button, int Result) {
    connect(Button, &QAbstractButton::clicked, this, [this, Result] {
        // Decided at the click, so the same button works in a form shown modally or not.
        if (isModal()) SetModalResult(Result);
        else close();
    });
}

void TForm::SetCancelButton(QAbstractButton* Button) {
    FCancelButton = Button;
    SetButtonModalResult(Button, mrCancel);
}

void TForm::SetTabOrder(std::initializer_list<QWidget*> Controls) {
    QWidget* previous = nullptr;
    for (QWidget* w : Controls) {
        // Qt links two widgets at a time: A, B, C becomes A-B, then B-C.
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void TForm::DoCreate() {
    if (OnCreate) OnCreate();
    // FormCreate is virtual; called from the constructor, it would not reach a derived form's
    // override.
    FormCreate();
}

void TForm::PlaceOnShow() {
    // Later shows keep the position the user has moved the window to.
    if (FPlaced) return;
    FPlaced = true;
    if (FFixedSize) setFixedSize(size());
    QRect area;
    if (FPosition == poScreenCenter) {
        area = WorkArea();
    } else if (FPosition == poOwnerFormCenter || FPosition == poMainFormCenter) {
        // An owner-centred form without a parent falls back on the main form, and without that on
        // the work area. poDesigned leaves the area invalid, so the form is not moved.
        QWidget* owner = FPosition == poOwnerFormCenter && parentWidget() ? parentWidget()->window()
                         : Application ? Application->MainForm() : nullptr;
        if (owner && owner != this) area = owner->frameGeometry();
        else area = WorkArea();
    }
    if (area.isValid()) {
        // Centres the frame, title bar included: an area from 100, 800 wide, and a frame 300 wide
        // give 100 + 500 / 2 = 350.
        move(area.left() + (area.width() - frameGeometry().width()) / 2,
             area.top() + (area.height() - frameGeometry().height()) / 2);
    }
}

void TForm::showEvent(QShowEvent* Event) {
    // Comes before the handlers, so OnShow and FormShow see the final size and place.
    PlaceOnShow();
    QDialog::showEvent(Event);
    CallProtected([this] {
        if (OnShow) OnShow();
        FormShow();
    });
}

void TForm::closeEvent(QCloseEvent* Event) {
    TCloseAction action = caHide;
    CallProtected([this, &action] {
        if (OnClose) OnClose(action);
        FormClose(action);
    });
    if (action == caNone) {
        Event->ignore();
        return;
    }
    // QDialog::closeEvent rejects the dialog, which calls done; the flag tells done that the close
    // has been agreed.
    FInCloseEvent = true;
    QDialog::closeEvent(Event);
    FInCloseEvent = false;
}

void TForm::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        if (FCancelButton && FCancelButton->isEnabled()) FCancelButton->click();
        // Accepted even without a cancel button, since QDialog's own Escape handling would reject
        // the dialog.
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

}  // namespace platform
