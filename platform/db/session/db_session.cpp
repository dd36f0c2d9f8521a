/*
 * Keeps each dialog hook in a function-local static, created on first use.
 */
#include "platform/db/session/db_session.h"

namespace platform {

TPasswordDialogHook& PasswordDialog() {
    static TPasswordDialogHook hook;
    return hook;
}

TRemoteLoginDialogHook& RemoteLoginDialog() {
    static TRemoteLoginDialogHook hook;
    return hook;
}

}  // namespace platform
