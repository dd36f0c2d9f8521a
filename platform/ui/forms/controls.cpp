/*
 * Fits Qt's widgets to what the programs' forms expect: constructors apply the fixed settings, and
 * tick changes and typed characters go to the programs' handlers through CallProtected. The masked
 * edit offers characters to OnKeyPress before Qt inserts them. SetImeMode and ImeMode share a
 * dynamic property on the widget, so they work on plain QWidgets too.
 */
#include "platform/ui/forms/controls.h"

#include <QKeyEvent>
#include <QProxyStyle>

#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"

namespace platform {
namespace {

// Draws a password edit's hidden characters with the edit's own character.
class PasswordCharStyle : public QProxyStyle {
public:
    PasswordCharStyle(QStyle* Base, char16_t Char) : QProxyStyle(Base), FChar(Char) {}
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override {
        if (Hint == QStyle::SH_LineEdit_PasswordCharacter) return FChar;
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }

private:
    char16_t FChar;
};

}  // namespace

TCheckBox::TCheckBox(QWidget* Parent) : QCheckBox(Parent) {
    connect(this, &QCheckBox::toggled, this, [this] { CallProtected(OnClick); });
}

TCheckBox::TCheckBox(const UnicodeString& Caption, QWidget* Parent) : TCheckBox(Parent) {
    setText(ToQString(Caption));
}

TMaskEdit::TMaskEdit(QWidget* Parent) : QLineEdit(Parent) {}

void TMaskEdit::SetPasswordChar(char16_t Char) {
    FPasswordChar = Char;
    // Zero shows the text again. A style from an earlier call can stay, as its character matters
    // only while the echo mode hides the text.
    if (Char == 0) {
        setEchoMode(QLineEdit::Normal);
        return;
    }
    // QProxyStyle takes ownership of a base passed to it, so null is passed rather than the shared
    // application style. setStyle takes no ownership; the parent set next deletes the style with
    // the edit.
    auto* style = new PasswordCharStyle(nullptr, Char);
    style->setParent(this);
    setStyle(style);
    setEchoMode(QLineEdit::Password);
}

// ==== Key press event (tool/)
void TMaskEdit::keyPressEvent(QKeyEvent* Event) {
    const QString text = Event->text();
    const bool shortcut = Event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (OnKeyPress && !text.isEmpty() && !shortcut) {
        for (QChar c : text) {
            char16_t key = c.unicode();
            // The handler works on a copy, and just a zero is acted on: it drops the whole key
            // event, even if the key typed several characters.
            CallProtected([this, &key] { OnKeyPress(key); });
            if (key == 0) {
                Event->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(Event);
}
// ==== end Key press event

TSpinEdit::TSpinEdit(QWidget* Parent) : QSpinBox(Parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // QSpinBox stops at 99 by default; this raises the limit to the largest int.
    setRange(0, 2147483647);
}

TSpeedButton::TSpeedButton(QWidget* Parent) : QToolButton(Parent) {
    setAutoRaise(true);
    // Clicking the button leaves the focus in the control that had it.
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

TStaticText::TStaticText(QWidget* Parent) : QLabel(Parent) {
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
}

void SetHint(QWidget* Control, const UnicodeString& Hint) {
    Control->setToolTip(WithQtLineBreaks(ToQString(Hint)));
}

void SetImeMode(QWidget* Control, TImeMode Mode) {
    // Stored because imOpen and imHira lead to the same Qt settings and could not be told apart
    // afterwards.
    Control->setProperty("imeMode", static_cast<int>(Mode));
    switch (Mode) {
        case imClose:
            Control->setAttribute(Qt::WA_InputMethodEnabled, false);
            Control->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
            break;
        case imOpen:
        case imHira:
            Control->setAttribute(Qt::WA_InputMethodEnabled, true);
            Control->setInputMethodHints(Qt::ImhNone);
            break;
        case imDontCare:
            break;
    }
}

TImeMode ImeMode(const QWidget* Control) {
    QVariant v = Control->property("imeMode");
    return v.isValid() ? static_cast<TImeMode>(v.toInt()) : imDontCare;
}

}  // namespace platform
