// Sets the dataset layer's remote-login hook to the dialog service's login
// dialog: OK answers true with the names typed, Cancel false with the names
// unchanged. The application object installs it when it is made.
#pragma once

namespace platform {

void InstallRemoteLoginDialogHook();

}  // namespace platform
