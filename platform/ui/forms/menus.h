// Menu items as the form tables give them: a caption with its accelerator
// ("印刷(&P)"), an object name, and a click handler run under the default
// exception handling. A check item toggles its own tick when chosen
// (AutoCheck) before its handler runs.
#pragma once

#include <QAction>
#include <QMenu>

#include <functional>

#include "platform/core/text.h"

namespace platform {

QAction* AddMenuItem(QMenu* Menu, const UnicodeString& Caption, const char* Name,
                     std::function<void()> OnClick = {});
QAction* AddCheckItem(QMenu* Menu, const UnicodeString& Caption, const char* Name,
                      std::function<void()> OnClick = {});

}  // namespace platform
