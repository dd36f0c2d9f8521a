// Focus movement between the controls of a form in tab order, as a form's
// "next dialog control" request does it, and the desktop's work area.
#pragma once

#include <QRect>

class QWidget;

namespace platform {

// Moves the focus from the control that has it in From's window to the next
// (or previous) control in tab order that can take it. True when it moved.
bool MoveFocus(QWidget* From, bool Previous);

// The screen without the task bar and panels.
QRect WorkArea();

}  // namespace platform
