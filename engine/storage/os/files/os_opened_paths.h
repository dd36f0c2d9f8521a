#pragma once

#include <string>
#include <string_view>

namespace vorkellb {

// The system path a file open by this process was opened by, for a name
// exactly as it was given to OSOpenFile or OSCreateFile: the spelling that
// was on disk when the open confirmed, under its sharing lock, that the name
// was still the file's. Empty when no open handle of that name is known (the
// name was never opened, or its handle is closed); the caller then looks the
// name up on disk.
std::string OSOpenedSystemPath(std::string_view Name);

}  // namespace vorkellb
