// Sets the dataset layer's password-dialog hook to the dialog service's
// password dialog: each password typed goes to the session through
// AddPassword; OK answers true, Cancel false. The application object
// installs it when it is made.
#pragma once

namespace platform {

void InstallPasswordDialogHook();

}  // namespace platform
