/*
 * Moves the focus along a window's tab order and reports the primary screen's usable area.
 */
#include "platform/ui/app/focus.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform {
namespace {

// Reaches QWidget's protected focusNextPrevChild.
struct FocusAccess : QWidget {
    using QWidget::focusNextPrevChild;
};

}  // namespace

bool MoveFocus(QWidget* From, bool Previous) {
    if (!From) return false;
    QWidget* window = From->window();
    // Qt's argument means forward, hence the negation; the using-declaration leaves a plain
    // QWidget member pointer.
    return (window->*(&FocusAccess::focusNextPrevChild))(!Previous);
}

QRect WorkArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace platform
