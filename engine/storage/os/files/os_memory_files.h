// A test seam of the operating-system layer: files kept in memory in place
// of the disk, for tests and fuzzers that open, damage and read thousands of
// tables a second. The programs never switch it on.
//
// While it is on, every file call of this layer (os_files.h, os_locks.h and
// the name lookups of os_paths.h) works on the memory files and nothing
// touches the disk. Files behave as on disk: names are looked up ignoring
// letter case, every open holds the file against others as the open asked,
// byte-range locks of two handles conflict as open-file-description locks
// do (also two handles of this process), a removed file stays readable
// through the handles open on it, and the fault plan (os_fault_plan.h)
// makes the same calls fail. Folders are not kept: every folder exists and
// a file's folder is the part of its name before the last "/".
//
// The switch is process-wide; turn it on before any file is opened and off
// only when every memory file handle is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorkellb {

// Switches the layer's file calls to the memory files (true) or to the disk.
// Switching keeps the memory files; OSClearMemoryFiles removes them.
void OSUseMemoryFiles(bool On);
bool OSMemoryFilesInUse();
// Removes every memory file (their open handles keep reading them).
void OSClearMemoryFiles();

// Whole-file access for tests, by engine name as the file calls take it
// (found ignoring letter case). Read gives false when there is no such file.
// Write creates or replaces the file's bytes whatever opens hold it, as a
// damaging tool outside the engine would.
bool OSReadMemoryFile(std::string_view Name, std::string& Bytes);
void OSWriteMemoryFile(std::string_view Name, std::string_view Bytes);
// A number that changes with every change of the file's bytes, its making
// anew included, and that no other file has had; 0 when there is no such
// file. A caller that wrote a file knows its bytes are still the ones it
// wrote while the number stays the one it read after writing.
uint64_t OSMemoryFileVersion(std::string_view Name);
// Gives the file back the bytes of its last OSWriteMemoryFile, copying only
// the parts changed since (a fuzz target puts a table's files back after
// each input, most of whose bytes the input left alone). Bytes must be the
// very bytes that write was given, at the same address and unchanged; for
// other bytes, or a file made anew or missing since, the file is written
// whole as OSWriteMemoryFile writes it. The version is renewed only when a
// byte was put back.
void OSRestoreMemoryFile(std::string_view Name, std::string_view Bytes);
bool OSRemoveMemoryFile(std::string_view Name);
// The names (system form, with their folder) of every memory file, sorted.
std::vector<std::string> OSMemoryFileNames();
// Removes every memory file whose name (system form, as OSMemoryFileNames
// gives it) Which picks, matched as stored: a name given back to
// OSRemoveMemoryFile would be converted to system form a second time and,
// with bytes beyond ASCII, miss its file. Gives the number removed.
std::size_t OSRemoveMemoryFiles(const std::function<bool(std::string_view)>& Which);

namespace os_detail {

// The first handle number of a memory file; disk descriptors stay below it.
inline constexpr int kMemoryHandleBase = 0x20000000;
inline bool IsMemoryHandle(int64_t Handle) { return Handle >= kMemoryHandleBase; }
bool UsingMemoryFiles();

// The memory side of each file call of os_files.h, with the same contract.
namespace memory {
int64_t OpenFile(std::string_view Name, bool ReadOnly, bool Exclusive);
int64_t CreateFile(std::string_view Name, bool MustBeNew, bool AsSpelt);
bool CloseFile(int64_t Handle);
int32_t Read(int64_t Handle, void* Buffer, int32_t Count);
int32_t Write(int64_t Handle, const void* Buffer, int32_t Count);
int32_t ReadAt(int64_t Handle, void* Buffer, int32_t Count, int64_t Offset);
int32_t WriteAt(int64_t Handle, const void* Buffer, int32_t Count, int64_t Offset);
int64_t Seek(int64_t Handle, int Whence, int64_t Offset);
int64_t Position(int64_t Handle);
int64_t Size(int64_t Handle);
bool SetSize(int64_t Handle, int64_t Size);
bool Exists(std::string_view Name, bool AsSpelt);
bool DeleteFile(std::string_view Name);
bool DeleteHeldFileAsSpelt(int64_t Handle, std::string_view Name);
// A shared read-write open of the file named as spelt, made empty first
// with Create when it is not there.
int64_t OpenSharedFileAsSpelt(std::string_view Name, bool Create);
// The size of the file named as spelt; -1 (errno ENOENT) when it is not there.
int64_t SizeAsSpelt(std::string_view Name);
bool RenameFile(std::string_view OldName, std::string_view NewName);
// The modification time in seconds since 1970, or -1 when the file is missing.
int64_t ModifiedTime(std::string_view Name);
void ListFiles(std::vector<std::string>& Names, const std::string& Directory, std::string_view Pattern);
// A number that names the file while it exists (its identity for the lock
// file's checks); 0 when missing.
uint64_t FileNumber(std::string_view Name);

// Open-file-description locks between memory handles: type F_RDLCK,
// F_WRLCK or F_UNLCK. 0 or an errno (EAGAIN for a conflict), as fcntl.
int SetLock(int64_t Handle, short Type, int64_t Start, int64_t Length);
// 0 when no other handle holds a lock conflicting with one of Type on the
// range, EBUSY when one does.
int TestLock(int64_t Handle, short Type, int64_t Start, int64_t Length);

// For os_paths: whether a system path names a memory file, and the name of
// a memory file in Directory equal to Name ignoring case (first in byte
// order), or "" when none is.
bool PathExists(const std::string& Path);
std::string FindNameIgnoringCase(const std::string& Directory, std::string_view Name);
}  // namespace memory
}  // namespace os_detail
}  // namespace vorkellb
