// Guards that hold a user-interface state for a scope and restore it on
// every exit path: the hourglass cursor, and a dataset's (or any object's)
// controls disabled through DisableControls / EnableControls.
#pragma once

#include <QApplication>
#include <QCursor>

namespace platform {

class TScreenCursorGuard {
public:
    TScreenCursorGuard() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~TScreenCursorGuard() { QApplication::restoreOverrideCursor(); }
    TScreenCursorGuard(const TScreenCursorGuard&) = delete;
    TScreenCursorGuard& operator=(const TScreenCursorGuard&) = delete;
};

template <class T>
class TDisabledControlsGuard {
public:
    explicit TDisabledControlsGuard(T& Target) : FTarget(Target) { FTarget.DisableControls(); }
    ~TDisabledControlsGuard() { FTarget.EnableControls(); }
    TDisabledControlsGuard(const TDisabledControlsGuard&) = delete;
    TDisabledControlsGuard& operator=(const TDisabledControlsGuard&) = delete;

private:
    T& FTarget;
};

}  // namespace platform
