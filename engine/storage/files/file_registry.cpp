#include "engine/storage/files/file_registry.h"

#include <cstdlib>
#include <string_view>

#include "engine/storage/files/cache/result_files.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/like_match.h"
#include "engine/storage/support/lists/list_comparers.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/os_files.h"
#include "engine/storage/support/path_utils.h"
#include "platform/core/text.h"

namespace vorkelen {

namespace {

constexpr int32_t kNotFound = -static_cast<int32_t>(vorkelcn::VORKEL_OSENOENT);
constexpr int32_t kInUse = -static_cast<int32_t>(vorkelcn::VORKEL_OSEACCES);

// Where the file-name part of a full name begins: after the last path
// delimiter (a backslash or "/"), never inside a double-byte character.
std::size_t FileNameStart(std::string_view Name) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < Name.size(); ++i) {
        auto c = static_cast<unsigned char>(Name[i]);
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
    TListGuard(const TListGuard&) = delete;
    TListGuard& operator=(const TListGuard&) = delete;

private:
    vorkellb::TVORKELReadWriteLock& FSection;
    bool FWrite;
};

TVORKELFileRegistry::TVORKELFileRegistry(TVORKELEngineManager& Owner) : FEngineManager(Owner) {}

// The engine manager sits below the registry: it has its registry made,
// reset and freed here, where the registry's class is known.
void TVORKELEnginePartDeleter::operator()(TVORKELFileRegistry* Value) const { delete Value; }

void TVORKELEngineManager::MakeFileRegistry() { FFileRegistry.reset(new TVORKELFileRegistry(*this)); }

void TVORKELEngineManager::ResetFileRegistry() { FFileRegistry->Reset(); }

TVORKELFileRegistry::~TVORKELFileRegistry() = default;

std::unique_ptr<TVORKELFile> TVORKELFileRegistry::NewFileObject(bool IsMemory, const std::string& Value) {
    std::unique_ptr<TVORKELFile> file;
    if (IsMemory) {
        file = NewResultFile(&FEngineManager, Value);
        if (file == nullptr) file = std::make_unique<TVORKELMemoryFile>(&FEngineManager);
    } else {
        file = std::make_unique<TVORKELPhysicalFile>(&FEngineManager);
    }
    file->SetFileName(Value);
    return file;
}

bool TVORKELFileRegistry::FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos) {
    const TFileList& list = List(IsMemory);
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(list.size()) - 1;
    int32_t middle = 0;
    int compare = 1;
    while (low <= high) {
        middle = (low + high) / 2;
        compare = CompareFileNameItem(list[static_cast<std::size_t>(middle)]->FileName(), Value);
        if (compare < 0) {
            low = middle + 1;
        } else if (compare > 0) {
            high = middle - 1;
        } else {
            IndexPos = middle;
            return true;
        }
    }
    IndexPos = list.empty() ? 0 : (compare < 0 ? middle + 1 : middle);
    return false;
}

bool TVORKELFileRegistry::FileExists(const std::string& Value, bool IsMemory, bool) {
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
    for (const auto& file : FMemoryFileList) {
        const std::string& fullName = file->FileName();
        if (!vorkellb::MatchWildcard(fullName, DirMask, false, false, 0)) continue;
        std::size_t start = FileNameStart(fullName);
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
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    int32_t index = 0;
    if (FindFile(Value, IsMemory, index)) {
        TVORKELFile* entry = list[static_cast<std::size_t>(index)].get();
        NewFile = entry;
        if (entry->UseCount() > 0) return kInUse;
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
    list.insert(list.begin() + index, std::move(file));
    return result;
}

int32_t TVORKELFileRegistry::OpenFile(const std::string& Value, bool IsMemory, TVORKELFile*& NewFile,
                                      bool& IsMarkedReadOnly, bool& IsReadOnly, bool IsExclusive, bool IsTemporary,
                                      bool IsHidden) {
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    int32_t index = 0;
    if (FindFile(Value, IsMemory, index)) {
        TVORKELFile* entry = list[static_cast<std::size_t>(index)].get();
        NewFile = entry;
        if (entry->UseCount() > 0) {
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
    if (IsMemory) return kNotFound;
    std::unique_ptr<TVORKELFile> file = NewFileObject(false, Value);
    file->SetExclusive(IsExclusive);
    file->SetTemporary(IsTemporary);
    file->SetHidden(IsHidden);
    file->SetReadOnly(IsReadOnly);
    NewFile = nullptr;
    int32_t result = file->Open();
    if (result < 0) return result;
    NewFile = file.get();
    IsMarkedReadOnly = file->MarkedReadOnly();
    IsReadOnly = file->ReadOnly();
    list.insert(list.begin() + index, std::move(file));
    return result;
}

int32_t TVORKELFileRegistry::CloseFile(TVORKELFile* ExistingFile, bool IsMemory, int32_t FileHandle) {
    if (ExistingFile == nullptr) return kNotFound;
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    int32_t index = 0;
    if (!FindFile(ExistingFile->FileName(), IsMemory, index)) return kNotFound;
    TVORKELFile* entry = list[static_cast<std::size_t>(index)].get();
    if (entry->UseCount() == 0) return kNotFound;
    entry->Close(FileHandle);
    if (entry->UseCount() == 0) {
        if (IsMemory) {
            if (entry->Temporary()) {
                entry->Delete();
                list.erase(list.begin() + index);
            }
        } else {
            if (entry->Temporary()) entry->Delete();
            list.erase(list.begin() + index);
        }
    }
    return 0;
}

int32_t TVORKELFileRegistry::RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName) {
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    int32_t index = 0;
    if (FindFile(NewName, IsMemory, index)) return kInUse;
    if (FindFile(Value, IsMemory, index)) {
        TVORKELFile* entry = list[static_cast<std::size_t>(index)].get();
        if (entry->UseCount() > 0) return kInUse;
        int32_t result = entry->Rename(NewName);
        if (result == 0) {
            std::unique_ptr<TVORKELFile> moved = std::move(list[static_cast<std::size_t>(index)]);
            list.erase(list.begin() + index);
            int32_t newIndex = 0;
            FindFile(NewName, IsMemory, newIndex);
            list.insert(list.begin() + newIndex, std::move(moved));
        }
        return result;
    }
    if (IsMemory) return kNotFound;
    std::unique_ptr<TVORKELFile> file = NewFileObject(false, Value);
    return file->Rename(NewName);
}

int32_t TVORKELFileRegistry::DeleteFile(const std::string& Value, bool IsMemory) {
    TListGuard guard(*this, IsMemory, true);
    TFileList& list = List(IsMemory);
    int32_t index = 0;
    if (FindFile(Value, IsMemory, index)) {
        TVORKELFile* entry = list[static_cast<std::size_t>(index)].get();
        if (entry->UseCount() > 0) return kInUse;
        int32_t result = entry->Delete();
        list.erase(list.begin() + index);
        return result;
    }
    if (IsMemory) return kNotFound;
    std::unique_ptr<TVORKELFile> file = NewFileObject(false, Value);
    return file->Delete();
}

void TVORKELFileRegistry::Reset() {
    {
        TListGuard guard(*this, false, true);
        FPhysicalFileList.clear();
    }
    {
        TListGuard guard(*this, true, true);
        FMemoryFileList.clear();
    }
}

}  // namespace vorkelen
