// The process-wide file registry: one shared TVORKELFile per file name, one
// list for operating-system files and one for in-memory files (in name
// order, as they are listed). Every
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
#include <unordered_map>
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

    // Looks a name up (trimmed, letter case ignored) in one list; the caller
    // holds the list's lock. True with IndexPos at the entry, else false with
    // IndexPos where a new entry goes.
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
    // A name's look-up key (FileNameKey) finds its entry without comparing
    // whole names through the collation; only names that are not plain ASCII
    // still have a found entry compared.
    struct TKeyedFile {
        TVORKELFile* File;
        bool Exact;  // the name is plain ASCII
    };
    struct TFileList {
        std::vector<std::unique_ptr<TVORKELFile>> Files;
        std::unordered_multimap<std::string, TKeyedFile> ByKey;
        bool Sorted = false;  // Files in name order
    };
    class TListGuard;

    TFileList& List(bool IsMemory) { return IsMemory ? FMemoryFileList : FPhysicalFileList; }
    std::unique_ptr<TVORKELFile> NewFileObject(bool IsMemory, const std::string& Value);
    // The entry of the name in the list, or null.
    TVORKELFile* Find(const TFileList& List, const std::string& Value) const;
    // As Find, with Value's name key already made (FileNameKey).
    TVORKELFile* FindKeyed(const TFileList& List, const std::string& Value, const std::string& Key, bool Exact) const;
    int32_t IndexOf(const TFileList& List, const TVORKELFile* File) const;
    // Where a new entry of the name goes in Files.
    int32_t InsertionIndex(const TFileList& List, const std::string& Value) const;
    void Insert(TFileList& List, std::unique_ptr<TVORKELFile> File);
    // As Insert, with the key of File's name already made.
    void InsertKeyed(TFileList& List, std::unique_ptr<TVORKELFile> File, std::string Key, bool Exact);
    // Takes the entry out, its key that of Name; the object is handed back.
    std::unique_ptr<TVORKELFile> Remove(TFileList& List, TVORKELFile* File, const std::string& Name);
    // As Remove, with the key of the file's name already made.
    std::unique_ptr<TVORKELFile> RemoveKeyed(TFileList& List, TVORKELFile* File, const std::string& Key);

    TVORKELEngineManager& FEngineManager;
    TFileList FPhysicalFileList;
    vorkellb::TVORKELReadWriteLock FPhysicalFileListSection;
    TFileList FMemoryFileList;
    vorkellb::TVORKELReadWriteLock FMemoryFileListSection;
};

}  // namespace vorkelen
