/*
 * Keeps the process's file objects in two lists, one for memory files and one for operating-system
 * files, and carries out create, open, close, rename and delete by name. A list owns its objects
 * in a vector and points at them from a key index, so both must change together under that list's
 * write lock. An operation looks the name up, refuses while the object is in use, and otherwise
 * passes the work to the object. A new object is listed only after its create or open succeeded.
 * Unused memory files stay listed unless temporary, because their contents exist nowhere else;
 * operating-system files leave with their last close.
 */
#include "engine/storage/files/file_registry.h"

#include <cstdlib>
#include <string_view>

#include "engine/storage/files/cache/result_files.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/like_match.h"
#include "engine/storage/support/lists/list_comparers.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/support/path_utils.h"
#include "platform/core/text.h"

namespace vorkelen {

namespace {

constexpr int32_t kNotFound = -static_cast<int32_t>(vorkelcn::VORKEL_OSENOENT);
// Also the answer when a rename's new name is already listed, not only when a file is open.
constexpr int32_t kInUse = -static_cast<int32_t>(vorkelcn::VORKEL_OSEACCES);

// Where the file-name part of a full name begins: after the last path
// delimiter (a backslash or "/"), never inside a double-byte character.
std::size_t FileNameStart(std::string_view Name) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < Name.size(); ++i) {
        auto c = static_cast<unsigned char>(Name[i]);
        // The second byte of a double-byte character can be 0x5C, the code of the backslash. For
        // the bytes 0x95 0x5C 'x' the lead byte makes the loop skip index 1, so the result stays
        // 0. A lead byte at the very end has no partner and skips nothing.
        if (platform::IsCp932LeadByte(c) && i + 1 < Name.size()) {
            ++i;
        } else if (c == '\\' || c == '/') {
            start = i + 1;
        }
    }
    return start;
}

}  // namespace

// One list's read/write lock, held for a scope.
class TVORKELFileRegistry::TListGuard {
public:
    // Waits without limit for the lock of the chosen list. The mode is kept because the destructor
    // must leave the lock the way it was entered.
    TListGuard(TVORKELFileRegistry& Registry, bool IsMemory, bool Write)
        : FSection(IsMemory ? Registry.FMemoryFileListSection : Registry.FPhysicalFileListSection), FWrite(Write) {
        if (FWrite) {
            FSection.EnterWrite(vorkellb::WaitTimeoutInfinite);
        } else {
            FSection.EnterRead(vorkellb::WaitTimeoutInfinite);
        }
    }
    ~TListGuard() {
        if (FWrite) {
            FSection.LeaveWrite();
        } else {
            FSection.LeaveRead();
        }
    }
    // A copy would leave the same lock a second time.
    TListGuard(const TListGuard&) = delete;
    TListGuard& operator=(const TListGuard&) = delete;

private:
    vorkellb::TVORKELReadWriteLock& FSection;
    bool FWrite;
};

TVORKELFileRegistry::TVORKELFileRegistry(TVORKELEngineManager& Owner) : FEngineManager(Owner) {
    // InsertionIndex searches for a place only in a list with this mark and appends to one without
    // it.
    FMemoryFileList.Sorted = true;
}

// The engine manager sits below the registry: it has its registry made,
// reset and freed here, where the registry's class is known.
void TVORKELEnginePartDeleter::operator()(TVORKELFileRegistry* Value) const { delete Value; }

void TVORKELEngineManager::MakeFileRegistry() { FFileRegistry.reset(new TVORKELFileRegistry(*this)); }

// MakeFileRegistry must have run before, as the pointer is used unchecked.
void TVORKELEngineManager::ResetFileRegistry() { FFileRegistry->Reset(); }

TVORKELFileRegistry::~TVORKELFileRegistry() = default;

std::unique_ptr<TVORKELFile> TVORKELFileRegistry::NewFileObject(bool IsMemory, const std::string& Value) {
    std::unique_ptr<TVORKELFile> file;
    if (IsMemory) {
        // NewResultFile is asked first; null from it means the name gets an ordinary memory file.
        file = NewResultFile(&FEngineManager, Value);
        if (file == nullptr) file = std::make_unique<TVORKELMemoryFile>(&FEngineManager);
    } else {
        file = std::make_unique<TVORKELPhysicalFile>(&FEngineManager);
    }
    file->SetFileName(Value);
    return file;
}

// True with the item's index, or false with the index at which the name would be inserted. The
// index holds only while the caller keeps the list's lock.
bool TVORKELFileRegistry::FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos) {
    const TFileList& list = List(IsMemory);
    if (const TVORKELFile* file = Find(list, Value)) {
        IndexPos = IndexOf(list, file);
        return true;
    }
    IndexPos = InsertionIndex(list, Value);
    return false;
}

TVORKELFile* TVORKELFileRegistry::Find(const TFileList& List, const std::string& Value) const {
    std::string key;
    const bool exact = FileNameKey(Value, key);
    return FindKeyed(List, Value, key, exact);
}

// Looks only at entries sharing Key. Equal keys settle the match when both are exact; otherwise
// different names may share a key and the full names are compared. This relies on names that
// compare equal having equal keys.
TVORKELFile* TVORKELFileRegistry::FindKeyed(const TFileList& List, const std::string& Value, const std::string& Key,
                                            bool Exact) const {
    const auto [first, last] = List.ByKey.equal_range(Key);
    for (auto it = first; it != last; ++it) {
        const TKeyedFile& entry = it->second;
        if ((Exact && entry.Exact) || CompareFileNameItem(entry.File->FileName(), Value) == 0) return entry.File;
    }
    return nullptr;
}

// Compares addresses, not names, so it works while an object's name is changing; -1 when the
// object is not in the list.
int32_t TVORKELFileRegistry::IndexOf(const TFileList& List, const TVORKELFile* File) const {
    for (std::size_t i = 0; i < List.Files.size(); ++i) {
        if (List.Files[i].get() == File) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t TVORKELFileRegistry::InsertionIndex(const TFileList& List, const std::string& Value) const {
    if (!List.Sorted) return static_cast<int32_t>(List.Files.size());
    int32_t index = 0;
    const auto compare = [&Value](const std::unique_ptr<TVORKELFile>& Item) {
        return CompareFileNameItem(Item->FileName(), Value);
    };
    FindSortedItem(List.Files, compare, index);
    return index;
}

void TVORKELFileRegistry::Insert(TFileList& List, std::unique_ptr<TVORKELFile> File) {
    std::string key;
    const bool exact = FileNameKey(File->FileName(), key);
    InsertKeyed(List, std::move(File), std::move(key), exact);
}

void TVORKELFileRegistry::InsertKeyed(TFileList& List, std::unique_ptr<TVORKELFile> File, std::string Key,
                                      bool Exact) {
    // The index entry takes the raw pointer first, and the insertion position is read from the
    // name next, because File is null once it has been moved into the vector.
    List.ByKey.emplace(std::move(Key), TKeyedFile{File.get(), Exact});
    const int32_t index = InsertionIndex(List, File->FileName());
    List.Files.insert(List.Files.begin() + index, std::move(File));
}

// Name must be the one the object was filed under, which after a rename is no longer the object's
// own name.
std::unique_ptr<TVORKELFile> TVORKELFileRegistry::Remove(TFileList& List, TVORKELFile* File, const std::string& Name) {
    std::string key;
    FileNameKey(Name, key);
    return RemoveKeyed(List, File, key);
}

// File must be in List, since the index from IndexOf is used unchecked. Ownership passes to the
// caller; one that ignores the result frees the object at the end of that statement, and its raw
// pointer is then dead.
std::unique_ptr<TVORKELFile> TVORKELFileRegistry::RemoveKeyed(TFileList& List, TVORKELFile* File,
                                                              const std::string& Key) {
    const auto [first, last] = List.ByKey.equal_range(Key);
    for (auto it = first; it != last; ++it) {
        // Several entries may share the key, so the pointer picks the right one. The loop has to
        // stop here because erasing invalidates the iterator.
        if (it->second.File == File) {
            List.ByKey.erase(it);
            break;
        }
    }
    const int32_t index = IndexOf(List, File);
    std::unique_ptr<TVORKELFile> owned = std::move(List.Files[static_cast<std::size_t>(index)]);
    List.Files.erase(List.Files.begin() + index);
    return owned;
}

bool TVORKELFileRegistry::FileExists(const std::string& Value, bool IsMemory, bool) {
    // Asks the operating system without taking a lock, so the answer can be out of date by the
    // time the caller acts on it.
    if (!IsMemory) return vorkellb::OSFileExists(Value);
    TListGuard guard(*this, true, false);
    int32_t index = 0;
    return FindFile(Value, true, index);
}

void TVORKELFileRegistry::GetFileNames(bool IsMemory, const std::string& DirMask, bool IncludePath,
                                       bool IncludeExtensions, std::vector<std::string>& List) {
    List.clear();
    if (!IsMemory) {
        vorkellb::ListFiles(List, DirMask, IncludeExtensions);
        return;
    }
    TListGuard guard(*this, true, false);
    for (const auto& file : FMemoryFileList.Files) {
        const std::string& fullName = file->FileName();
        // The mask is matched against the full name, directory included.
        if (!vorkellb::MatchWildcard(fullName, DirMask, false, false, 0)) continue;
        std::size_t start = FileNameStart(fullName);
        // Leaves out the delimiter itself: for C:\data\orders.dat the start is 8, the directory
        // C:\data and the name orders.dat. A name without a delimiter gives an empty directory.
        std::string directory = fullName.substr(0, start > 0 ? start - 1 : 0);
        std::string name = fullName.substr(start);
        if (!IncludeExtensions) name = vorkellb::RemoveFileExtension(name, {});
        List.push_back(IncludePath ? vorkellb::EnsureTrailingBackslash(directory) + name : name);
    }
}

std::string TVORKELFileRegistry::GetTempFileName(const std::string& TempDirectory, const std::string& Extension,
                                                 bool IsMemory, bool IsHidden) {
    // The thread's id keeps threads apart; the process id keeps processes
    // apart, whose thread ids may share their first digits.
    std::string prefix = std::to_string(std::llabs(static_cast<long long>(vorkellb::OSGetThreadID()))).substr(0, 5) +
                         std::to_string(vorkellb::OSGetProcessID()) + "_";
    // With thread id 1234567, process id 890 and extension .tmp, the first candidate is the
    // directory followed by 12345890_0.tmp, then 12345890_1.tmp.
    std::string directory = vorkellb::EnsureTrailingBackslash(TempDirectory);
    std::string candidate;
    for (uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
        candidate = directory + prefix + std::to_string(counter) + Extension;
        if (!FileExists(candidate, IsMemory, IsHidden)) return candidate;
    }
    // Every counter value is taken: the last candidate is returned, and the
    // create that follows reports the name as in use.
    return candidate;
}

int32_t TVORKELFileRegistry::CreateFile(const std::string& Value, bool IsMemory, TVORKELFile*& NewFile,
                                        bool IsTemporary, bool IsHidden) {
    // The write lock spans look-up, create and insertion; otherwise two threads could each make an
    // object for the same name.
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    if (TVORKELFile* entry = Find(list, Value)) {
        // Set even when the call then fails with kInUse, whereas a failed create of a new object
        // leaves null.
        NewFile = entry;
        if (entry->UseCount() > 0) return kInUse;
        // An unused entry still carries the flags of its earlier use, so the new caller's replace
        // them before the create.
        entry->SetExclusive(true);
        entry->SetTemporary(IsTemporary);
        entry->SetHidden(IsHidden);
        return entry->CreateNew();
    }
    std::unique_ptr<TVORKELFile> file = NewFileObject(IsMemory, Value);
    file->SetExclusive(true);
    file->SetTemporary(IsTemporary);
    file->SetHidden(IsHidden);
    NewFile = nullptr;
    int32_t result = file->CreateNew();
    if (result < 0) return result;
    NewFile = file.get();
    Insert(list, std::move(file));
    return result;
}

// IsReadOnly carries the request in and the file's actual state out. For a file not yet listed,
// both read-only results are written only when the open succeeds.
int32_t TVORKELFileRegistry::OpenFile(const std::string& Value, bool IsMemory, TVORKELFile*& NewFile,
                                      bool& IsMarkedReadOnly, bool& IsReadOnly, bool IsExclusive, bool IsTemporary,
                                      bool IsHidden) {
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    // The name's key serves the look-up and, for a new entry, its insertion.
    std::string key;
    const bool exact = FileNameKey(Value, key);
    if (TVORKELFile* entry = FindKeyed(list, Value, key, exact)) {
        NewFile = entry;
        if (entry->UseCount() > 0) {
            // Exclusive use on either side rules out sharing: the present user's or the one now
            // asked for.
            if (entry->Exclusive() || IsExclusive) return kInUse;
            // The open shares the state the file already has (for an
            // operating-system file, its one handle): the caller's request
            // does not change it, and the caller learns it.
            int32_t result = entry->Open();
            IsMarkedReadOnly = entry->MarkedReadOnly();
            IsReadOnly = entry->ReadOnly();
            return result;
        }
        entry->SetExclusive(IsExclusive);
        entry->SetTemporary(IsTemporary);
        entry->SetHidden(IsHidden);
        entry->SetReadOnly(IsReadOnly);
        int32_t result = entry->Open();
        IsMarkedReadOnly = entry->MarkedReadOnly();
        IsReadOnly = entry->ReadOnly();
        return result;
    }
    // A memory file has no contents outside its listed object, so there is nothing to open.
    if (IsMemory) return kNotFound;
    std::unique_ptr<TVORKELFile> file = NewFileObject(false, Value);
    file->SetExclusive(IsExclusive);
    file->SetTemporary(IsTemporary);
    file->SetHidden(IsHidden);
    file->SetReadOnly(IsReadOnly);
    NewFile = nullptr;
    int32_t result = file->Open();
    if (result < 0) return result;
    // The pointer and both flags are taken before the move below empties the local owner.
    NewFile = file.get();
    IsMarkedReadOnly = file->MarkedReadOnly();
    IsReadOnly = file->ReadOnly();
    InsertKeyed(list, std::move(file), std::move(key), exact);
    return result;
}

// ExistingFile must still be alive, because its name is read to find the entry. Success is 0
// whether or not this was the last user.
int32_t TVORKELFileRegistry::CloseFile(TVORKELFile* ExistingFile, bool IsMemory, int32_t FileHandle) {
    if (ExistingFile == nullptr) return kNotFound;
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    // The entry found has a name equal to this one, so the same key.
    std::string key;
    const bool exact = FileNameKey(ExistingFile->FileName(), key);
    TVORKELFile* entry = FindKeyed(list, ExistingFile->FileName(), key, exact);
    if (entry == nullptr) return kNotFound;
    if (entry->UseCount() == 0) return kNotFound;
    entry->Close(FileHandle);
    if (entry->UseCount() == 0) {
        if (IsMemory) {
            // A memory file that is not temporary stays listed with a use count of 0, so a later
            // open finds its contents again.
            if (entry->Temporary()) {
                entry->Delete();
                RemoveKeyed(list, entry, key);
            }
        } else {
            // Delete has to come first, as RemoveKeyed frees the object here.
            if (entry->Temporary()) entry->Delete();
            RemoveKeyed(list, entry, key);
        }
    }
    return 0;
}

int32_t TVORKELFileRegistry::RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName) {
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    // A new name that compares equal to the listed file's own name is refused here too.
    if (Find(list, NewName) != nullptr) return kInUse;
    if (TVORKELFile* entry = Find(list, Value)) {
        if (entry->UseCount() > 0) return kInUse;
        // A copy, because FileName returns a reference that would follow a change of name, and
        // Remove needs the old key.
        const std::string oldName = entry->FileName();
        int32_t result = entry->Rename(NewName);
        // Remove finishes before Insert starts, which files the object again under its new key and
        // position.
        if (result == 0) Insert(list, Remove(list, entry, oldName));
        return result;
    }
    if (IsMemory) return kNotFound;
    // An unlisted file needs an object only for this one call; it never enters the list.
    std::unique_ptr<TVORKELFile> file = NewFileObject(false, Value);
    return file->Rename(NewName);
}

int32_t TVORKELFileRegistry::DeleteFile(const std::string& Value, bool IsMemory) {
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    if (TVORKELFile* entry = Find(list, Value)) {
        if (entry->UseCount() > 0) return kInUse;
        int32_t result = entry->Delete();
        // The entry goes whatever Delete returned. The result is kept in a local because the
        // object is freed here.
        Remove(list, entry, entry->FileName());
        return result;
    }
    if (IsMemory) return kNotFound;
    std::unique_ptr<TVORKELFile> file = NewFileObject(false, Value);
    return file->Delete();
}

// Frees every object regardless of its use count, so file pointers handed out earlier are invalid
// afterwards. The two scopes keep the locks from being held together.
void TVORKELFileRegistry::Reset() {
    {
        TListGuard guard(*this, false, true);
        FPhysicalFileList.ByKey.clear();
        FPhysicalFileList.Files.clear();
    }
    {
        TListGuard guard(*this, true, true);
        FMemoryFileList.ByKey.clear();
        FMemoryFileList.Files.clear();
    }
}

}  // namespace vorkelen
