// Keyboard focus movement in the manner of a form, for any single-line edit:
// Enter moves to the next control and Shift+Enter to the previous one (when
// ReturnNext is set), Shift+Down and Shift+Up always do the same, and with
// CarretEnd set, entering the edit puts the caret after the text instead of
// selecting it. A key that moves the focus is swallowed: it presses no
// default button of the form and makes no sound.
//
// TReturnKeyEdit<Base> adds this to an edit class; TDBReturnEdit and
// TReturnMaskEdit are its two uses.
#pragma once

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include "platform/ui/app/focus.h"

namespace controls {

template <class Base>
class TReturnKeyEdit : public Base {
public:
    using Base::Base;

    bool ReturnNext = true;
    bool CarretEnd = false;

protected:
    // The key tests in their fixed order; true when the key was taken.
    bool KeyDown(QKeyEvent* Event) {
        int key = Event->key();
        bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        bool shift = Event->modifiers() & Qt::ShiftModifier;
        bool previous;
        if (ReturnNext && enter && shift) previous = true;
        else if (ReturnNext && enter) previous = false;
        else if (key == Qt::Key_Up && shift) previous = true;
        else if (key == Qt::Key_Down && shift) previous = false;
        else return false;
        platform::MoveFocus(this, previous);
        return true;
    }

    void keyPressEvent(QKeyEvent* Event) override {
        if (KeyDown(Event)) {
            Event->accept();
            return;
        }
        Base::keyPressEvent(Event);
    }

    void focusInEvent(QFocusEvent* Event) override {
        Base::focusInEvent(Event);
        if (CarretEnd) {
            QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
            QCoreApplication::sendEvent(this, &end);
        }
    }
};

}  // namespace controls
