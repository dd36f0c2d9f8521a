// The operating-system layer's calls for a file the engine names itself
// after a file it has open and that several users keep open at once (a
// table's journal, spelt as its data file is on disk). The name is taken as
// spelt, never searched for in another letter case, so that asking for a
// file that is not there costs one call. Sharing and handles are as in
// os_files.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/os/files/os_files.h"

namespace vorkellb {

// Opens the file for reading and writing, shared with the other shared
// opens, creating it empty with Create. Fails (-11010) when it is not there
// and may not be created, and (-11013) while a removal or an exclusive open
// holds it.
TOSFileHandle OSOpenSharedFileAsSpelt(std::string_view Name, bool Create);
// The file's size in bytes; -1 (errno ENOENT) when it is not there.
int64_t OSFileSizeAsSpelt(std::string_view Name);
// The system's spelling of Name, made once by a caller that asks about the
// same file again and again, and the size asked with it (Name is used where
// the files are kept in memory).
std::string OSSystemNameAsSpelt(std::string_view Name);
int64_t OSFileSizeAsSpelt(std::string_view Name, const std::string& SystemName);
// Closes the handle and, when the file is empty and no other open holds it,
// removes it first, while the handle still keeps every other open off it:
// a file another user still holds, or one that holds bytes, stays. False
// only when the removal was tried and failed.
bool OSCloseAndRemoveIfUnusedAsSpelt(TOSFileHandle& Handle, std::string_view Name);
// As above, with Removable deciding from the file's bytes, in place of its
// size, whether it may go. It is asked through Handle only while no other
// open holds the file and none can come, so that what it reads stays as it
// read it until the file is gone.
bool OSCloseAndRemoveIfUnusedAsSpelt(TOSFileHandle& Handle, std::string_view Name,
                                     bool (*Removable)(TOSFileHandle Handle));

}  // namespace vorkellb
