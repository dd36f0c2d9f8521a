// The operating-system layer's files: open, create, read, write, seek,
// truncate, flush, close, delete, rename, existence, attributes and the
// listing of a folder. Byte-range locks are in os_locks.h.
//
// Names are engine text (CP932) with "\" or "/" between the parts; letter
// case is ignored as on the engine's home platform: a name finds the file
// that exists in its folder in another letter case, and a create of such a
// name uses the existing spelling.
//
// Sharing: every open holds the file against others as the open asked. A
// shared open lets other shared opens in; an exclusive open or a create
// keeps every other open out, and a delete or rename fails while any open,
// in this process or another, holds the file. Refusals come back as "in use"
// (engine code 11013). Opens of one file through different handles of this
// process meet the same refusals.
//
// Handles: a handle returned by OSOpenFile or OSCreateFile (1 or greater)
// belongs to the caller until OSCloseFile, which clears the variable to 0;
// a failure returns the negated engine error code (-11010 not found, -11013
// in use or access refused, the others of OSErrorToEngineCode) and leaves
// errno set to the system's error, so OSErrorToEngineCode() and the engine
// manager's OSError() give the same code. Functions returning Boolean leave
// errno set the same way when they fail.
//
// Nothing here is serialised: reads, writes and seeks share the handle's one
// file position, so callers that seek and then transfer hold their own lock
// across both.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorkellb {

using TOSFileHandle = intptr_t;

// Opens an existing file for reading (ReadOnly) or reading and writing,
// shared with other shared opens or (Exclusive) with no other open at all.
// Temporary and Hidden are hints the system does not need.
TOSFileHandle OSOpenFile(std::string_view Name, bool ReadOnly, bool Exclusive, bool Temporary, bool Hidden);
// OSOpenFile that also gives, in MarkedReadOnly, what OSGetHandleReadOnly
// would give for the new handle, from the status the open takes anyway.
TOSFileHandle OSOpenFileMarked(std::string_view Name, bool ReadOnly, bool Exclusive, int32_t& MarkedReadOnly);
// Creates the file, or empties an existing one, for reading and writing with
// no sharing. While another open holds the file it fails and leaves the
// file's bytes as they were.
TOSFileHandle OSCreateFile(std::string_view Name, bool Temporary, bool Hidden);
// Creates a new file like OSCreateFile, but fails (-11013) when the name
// exists in any letter case, so that two processes choosing the same
// temporary name never share the file.
TOSFileHandle OSCreateNewFile(std::string_view Name, bool Temporary, bool Hidden);
// For a file the engine names itself after a file it has open (a table's
// journal, spelt as its data file is on disk): OSCreateNewFile and
// OSFileExists with the name taken as spelt, never searched for in another
// letter case, so that asking for a file that is not there costs one call.
TOSFileHandle OSCreateNewFileAsSpelt(std::string_view Name);
bool OSFileExistsAsSpelt(std::string_view Name);
// Removes the file an open handle holds, named Name as spelt, while the
// handle still keeps every other open off it, then closes the handle: no
// other user can open the file between its last write and its removal.
bool OSDeleteHeldFileAsSpelt(TOSFileHandle& Handle, std::string_view Name);
// Closes the handle (releasing its locks) and clears it to 0.
bool OSCloseFile(TOSFileHandle& Handle);

// One read or write of Count bytes at the current position: the bytes done
// (a short count is returned as it is), or -1 on failure.
int32_t OSReadFile(TOSFileHandle Handle, void* Buffer, int32_t Count);
int32_t OSWriteFile(TOSFileHandle Handle, const void* Buffer, int32_t Count);
// Moves the position by Offset from the start (Origin 0), the current
// position (1) or the end (2); the new position, or -1 on failure.
int64_t OSSeekFile(TOSFileHandle Handle, int32_t Origin, int64_t Offset);
// Sets the end of the file at the current position.
bool OSTruncateFile(TOSFileHandle Handle);

// Positioned transfers, for callers that keep their own file position: one
// read or write of Count bytes at Offset, in one system call, leaving the
// handle's position where it was. The bytes done (a short count is returned
// as it is, 0 at or past the end when reading), or -1 on failure.
int32_t OSReadFileAt(TOSFileHandle Handle, void* Buffer, int32_t Count, int64_t Offset);
int32_t OSWriteFileAt(TOSFileHandle Handle, const void* Buffer, int32_t Count, int64_t Offset);
// One read at Offset scattered over Count pieces (at most OSMaxIOPieces)
// that follow each other in the file: the bytes done, or -1.
inline constexpr int32_t OSMaxIOPieces = 1024;
int32_t OSReadFileVectorAt(TOSFileHandle Handle, const struct iovec* Pieces, int32_t Count, int64_t Offset);
// One write at Offset gathered from Count pieces (at most OSMaxIOPieces)
// that follow each other in the file: the bytes done, or -1.
int32_t OSWriteFileVectorAt(TOSFileHandle Handle, const struct iovec* Pieces, int32_t Count, int64_t Offset);
// The file's size in bytes, asked without moving the position; -1 on failure.
int64_t OSGetFileSize(TOSFileHandle Handle);
// Cuts the file off, or extends it with zeros, at Size bytes.
bool OSSetFileSize(TOSFileHandle Handle, int64_t Size);
// Writes the file's buffers through to the device.
bool OSFlushFile(TOSFileHandle Handle);

bool OSDeleteFile(std::string_view Name);
// Moves a file to a new name, never replacing an existing file; a move to
// another file system copies the file there and removes the old one.
bool OSRenameFile(std::string_view OldName, std::string_view NewName);

// True when the name is something that is not a folder, whatever its dates.
bool OSFileExists(std::string_view Name);
// The file's last write time in local time as a packed date and time (the
// date in the high 16 bits: years since 1980 << 9 | month << 5 | day; the
// time in the low 16 bits: hours << 11 | minutes << 5 | seconds / 2), or -1
// when the file is missing, is a folder or its date cannot be packed.
int32_t OSGetFileAge(std::string_view Name);
// 1 when the file allows no writing (no write permission bit at all), 0 when
// it does, -1 (errno ENOENT) when it cannot be examined.
int32_t OSGetFileReadOnly(std::string_view Name);
// The same for the file open on Handle, without looking its name up again.
int32_t OSGetHandleReadOnly(TOSFileHandle Handle);

// Clears List and adds the name of every plain file matching Mask (a folder
// and a file mask with "*" and "?", e.g. "/data/Table/*.dat"): no folders,
// no hidden (dot) entries, no devices. Names carry no folder, and no
// extension unless KeepExtensions. Sorted ignoring letter case.
void ListFiles(std::vector<std::string>& List, std::string_view Mask, bool KeepExtensions);

}  // namespace vorkellb
