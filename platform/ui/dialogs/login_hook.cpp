/*
 * Stores a hook that calls Dialogs() anew at each login and passes both strings on by reference.
 */
#include "platform/ui/dialogs/login_hook.h"

#include "platform/db/session/db_session.h"
#include "platform/ui/dialogs/dialog_service.h"

namespace platform {

void InstallRemoteLoginDialogHook() {
    RemoteLoginDialog() = [](UnicodeString& UserName, UnicodeString& Password) {
        return Dialogs().RemoteLoginDialog(UserName, Password);
    };
}

}  // namespace platform
