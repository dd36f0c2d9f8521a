/*
 * Builds menu actions whose click handlers run through CallProtected, the check item being an
 * ordinary item made checkable afterwards.
 */
#include "platform/ui/forms/menus.h"

#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

QAction* AddMenuItem(QMenu* Menu, const UnicodeString& Caption, const char* Name, std::function<void()> OnClick) {
    QAction* action = Menu->addAction(ToQString(Caption));
    action->setObjectName(QString::fromLatin1(Name));
    // The action is also the connection's context object, so deleting it drops the connection
    // together with the stored handler.
    QObject::connect(action, &QAction::triggered, action, [OnClick = std::move(OnClick)] { CallProtected(OnClick); });
    return action;
}

QAction* AddCheckItem(QMenu* Menu, const UnicodeString& Caption, const char* Name, std::function<void()> OnClick) {
    QAction* action = AddMenuItem(Menu, Caption, Name, std::move(OnClick));
    action->setCheckable(true);
    return action;
}

}  // namespace platform
