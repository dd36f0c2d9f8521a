// The process-wide file registry: one shared TVORKELFile per file name, one
// sorted list for operating-system files and one for in-memory files. Every
// create, open, close, rename and delete by name goes through it, so that a
// file already open in the process is shared (or refused when exclusive) and
// an in-memory file outlives its last close unless it is temporary.
//
// The engine manager holds the registry; engine files reach it through
// GetEngineManager(). The registry owns its file objects: a pointer handed
// out by CreateFile or OpenFile stays valid until the matching CloseFile
// brings the object's use count to 0 (or, for a non-temporary in-memory
// file, until DeleteFile or Reset). Each list has its own read/write lock,
// held for the whole operation including the file object's own work; the two
// lists are never locked together.
//
// File operations return a handle (1 or greater) or a negated engine error
// code: -11010 not there, -11013 in use or access refused, or the mapped
// operating-system failure. The caller raises the code with its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/files/file_object.h"
#include "engine/storage/support/sync_objects.h"

namespace vorkelen {

class TVORKELEngineManager;

class TVORKELFileRegistry {
public:
    explicit TVORKELFileRegistry(TVORKELEngineManager& Owner);
    // Frees every registered file object.
    ~TVORKELFileRegistry();

    TVORKELFileRegistry(const TVORKELFileRegistry&) = delete;
    TVORKELFileRegistry& operator=(const TVORKELFileRegistry&) = delete;

    // The operating-system list is only ever write-locked. Each waits
    // without a time limit.
    void WriteLockPhysicalFileList() { FPhysicalFileListSection.EnterWrite(vorkellb::WaitTimeoutInfinite); }
    void WriteUnlockPhysicalFileList() { FPhysicalFileListSection.LeaveWrite(); }
    void ReadLockMemoryFileList() { FMemoryFileListSection.EnterRead(vorkellb::WaitTimeoutInfinite); }
    void ReadUnlockMemoryFileList() { FMemoryFileListSection.LeaveRead(); }
    void WriteLockMemoryFileList() { FMemoryFileListSection.EnterWrite(vorkellb::WaitTimeoutInfinite); }
    void WriteUnlockMemoryFileList() { FMemoryFileListSection.LeaveWrite(); }

    // Binary search of one list by name (trimmed, letter case ignored); the
    // caller holds the list's lock. True with IndexPos at the entry, else
    // false with IndexPos at the insertion position.
    bool FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos);

    // Operating-system files: asks the system (the registry is not
    // consulted). In-memory files: registered under that name.
    bool FileExists(const std::string& Value, bool IsMemory, bool IsHidden);

    // Clears List and fills it with the names of the files matching DirMask.
    void GetFileNames(bool IsMemory, const std::string& DirMask, bool IncludePath, bool IncludeExtensions,
                      std::vector<std::string>& List);

    // A file name in TempDirectory, ending in Extension, that does not exist yet.
    std::string GetTempFileName(const std::string& TempDirectory, const std::string& Extension, bool IsMemory,
                                bool IsHidden);

    // Creates the file anew (emptied when it exists) and opens it exclusively.
    int32_t CreateFile(const std::string& Value, bool IsMemory, TVORKELFile*& NewFile, bool IsTemporary,
                       bool IsHidden);
    // Opens the file; IsReadOnly goes in as the request and comes back as the
    // state the file really has.
    int32_t OpenFile(const std::string& Value, bool IsMemory, TVORKELFile*& NewFile, bool& IsMarkedReadOnly,
                     bool& IsReadOnly, bool IsExclusive, bool IsTemporary, bool IsHidden);
    // 0, or -11010 when the file is not registered or not open.
    int32_t CloseFile(TVORKELFile* ExistingFile, bool IsMemory, int32_t FileHandle);
    int32_t RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName);
    int32_t DeleteFile(const std::string& Value, bool IsMemory);

    // Frees every entry of both lists (engine deactivation).
    void Reset();

private:
    using TFileList = std::vector<std::unique_ptr<TVORKELFile>>;
    class TListGuard;

    TFileList& List(bool IsMemory) { return IsMemory ? FMemoryFileList : FPhysicalFileList; }
    std::unique_ptr<TVORKELFile> NewFileObject(bool IsMemory, const std::string& Value);

    TVORKELEngineManager& FEngineManager;
    TFileList FPhysicalFileList;
    vorkellb::TVORKELReadWriteLock FPhysicalFileListSection;
    TFileList FMemoryFileList;
    vorkellb::TVORKELReadWriteLock FMemoryFileListSection;
};

}  // namespace vorkelen
