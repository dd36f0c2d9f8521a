// The standard controls as the programs' form tables use them, where Qt's
// widgets differ from the platform's in behaviour or need a setting:
// - TCheckBox: OnClick fires on every change of the tick, also one made by
//   the program, and never when the tick stays as it was.
// - TMaskEdit: maximum length and a password character ("*") shown per
//   typed character.
// - TSpinEdit: minimum, right-aligned number.
// - TSpeedButton: a flat glyph button; TStaticText: framed text.
// - SetHint: hints with the platform's "\r\n" line breaks.
// - SetImeMode: input method on, off or hiragana, as Qt input-method hints
//   (best effort: Qt has no hiragana mode of its own).
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

#include <functional>

#include "platform/core/text.h"

namespace platform {

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget* Parent = nullptr);
    TCheckBox(const UnicodeString& Caption, QWidget* Parent);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool Checked) { setChecked(Checked); }
    std::function<void()> OnClick;
};

class TMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget* Parent = nullptr);
    void SetMaxLength(int Length) { setMaxLength(Length > 0 ? Length : 32767); }
    // A non-zero character hides the text behind that character.
    void SetPasswordChar(char16_t Char);
    char16_t PasswordChar() const { return FPasswordChar; }

    // ==== Key press event (tool/)
    // OnKeyPress gets each character a key types before the edit inserts
    // it; setting Key to 0 drops the key. Keys that type nothing (arrows,
    // function keys) and control shortcuts (Ctrl+C, Ctrl+V, ...) do not
    // come here.
    std::function<void(char16_t& Key)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    // ==== end Key press event

private:
    char16_t FPasswordChar = 0;
};

class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* Parent = nullptr);
};

class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* Parent = nullptr);
};

class TStaticText : public QLabel {
    Q_OBJECT
public:
    explicit TStaticText(QWidget* Parent = nullptr);
};

void SetHint(QWidget* Control, const UnicodeString& Hint);

enum TImeMode { imDontCare, imOpen, imClose, imHira };
void SetImeMode(QWidget* Control, TImeMode Mode);
TImeMode ImeMode(const QWidget* Control);

}  // namespace platform
