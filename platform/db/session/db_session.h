// The platform's session interface and the dialog hooks that ask the user
// for table passwords and remote logins.
//
// The hooks are unset (empty) until the user-interface layer sets them; a
// caller treats an unset hook as a cancelled dialog. PasswordDialog is
// called with the session that needs a password; the dialog adds what the
// user typed through AddPassword and returns true for OK. RemoteLoginDialog
// may change the user name and password it is given and returns true for OK.
// Hooks are set at start-up, before any session asks; they are not locked.
#pragma once

#include <functional>

#include "platform/core/text.h"

namespace platform {

class IDBSession {
public:
    virtual ~IDBSession() = default;
    virtual void AddPassword(const UnicodeString& Password) = 0;
    virtual void RemovePassword(const UnicodeString& Password) = 0;
    virtual void RemoveAllPasswords() = 0;
};

using TPasswordDialogHook = std::function<bool(IDBSession& Session)>;
using TRemoteLoginDialogHook = std::function<bool(UnicodeString& UserName, UnicodeString& Password)>;

TPasswordDialogHook& PasswordDialog();
TRemoteLoginDialogHook& RemoteLoginDialog();

}  // namespace platform
