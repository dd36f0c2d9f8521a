/*
 * Stores a hook that wraps the session's AddPassword in a callback; Session is captured by
 * reference for that call.
 */
#include "platform/ui/dialogs/password_hook.h"

#include "platform/db/session/db_session.h"
#include "platform/ui/dialogs/dialog_service.h"

namespace platform {

void InstallPasswordDialogHook() {
    PasswordDialog() = [](IDBSession& Session) {
        return Dialogs().PasswordDialog([&Session](const UnicodeString& Password) { Session.AddPassword(Password); });
    };
}

}  // namespace platform
