// The find dialog: the text to find, the direction (down or up), match case,
// whole word (hidden on request), "find next" and cancel. It is shown without
// a modal loop, at a point of the screen when one is given; each "find next"
// calls OnFind with the dialog's current text and options.
#pragma once

#include <QDialog>
#include <QPoint>

#include <functional>

#include "platform/core/text.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QPushButton;

namespace platform {

enum TFindOption : int { frDown = 1, frWholeWord = 2, frMatchCase = 4, frHideWholeWord = 8, frHideUpDown = 16 };
using TFindOptions = int;

class TFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFindDialog(QWidget* Parent = nullptr);

    UnicodeString FindText() const;
    void SetFindText(const UnicodeString& Text);
    TFindOptions Options() const;
    void SetOptions(TFindOptions Options);
    // Where the dialog opens (screen coordinates); unset: Qt's placement.
    void SetPosition(QPoint At) { FPosition = At; FHasPosition = true; }
    void Execute();
    void CloseDialog() { close(); }

    std::function<void()> OnFind;

private:
    QLineEdit* FText;
    QRadioButton* FDown;
    QRadioButton* FUp;
    QCheckBox* FWholeWord;
    QCheckBox* FMatchCase;
    QPushButton* FFindNext;
    QPoint FPosition;
    bool FHasPosition = false;
    TFindOptions FHidden = 0;
};

}  // namespace platform
