#include "engine/storage/files/cache/result_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "engine/storage/files/file_object.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/files/os_files.h"

namespace vorkelen {

namespace {

std::atomic<int64_t> gResultMemoryLimit{DefaultResultMemoryLimit};

std::mutex gFoldersLock;
std::set<std::string> gResultFolders;

// Bytes held in memory by the files of each result, by the result's name
// (the file name without its extension).
std::mutex gBudgetLock;
std::map<std::string, int64_t> gMemoryHeld;

std::string FolderOf(const std::string& Name) {
    const std::size_t delimiter = Name.find_last_of("\\/");
    return delimiter == std::string::npos ? std::string() : Name.substr(0, delimiter + 1);
}

std::string ResultOf(const std::string& Name) {
    const std::size_t delimiter = Name.find_last_of("\\/");
    const std::size_t point = Name.find('.', delimiter == std::string::npos ? 0 : delimiter + 1);
    return point == std::string::npos ? Name : Name.substr(0, point);
}

// Adds Delta to the result's bytes in memory; the new total.
int64_t ChangeMemoryHeld(const std::string& Result, int64_t Delta) {
    const std::lock_guard<std::mutex> guard(gBudgetLock);
    int64_t& held = gMemoryHeld[Result];
    held += Delta;
    const int64_t total = held;
    if (total <= 0) gMemoryHeld.erase(Result);
    return total;
}

// A temporary in-memory file of a result: TVORKELMemoryFile until the
// result outgrows the limit, then an operating-system file in its folder.
// The base keeps the size and the handles' positions in both states.
class TVORKELResultFile : public TVORKELMemoryFile {
public:
    using TVORKELMemoryFile::TVORKELMemoryFile;
    ~TVORKELResultFile() override {
        DropDiskFile();
        if (FCounted != 0) ChangeMemoryHeld(FResult, -FCounted);
    }

    int32_t CreateNew() override {
        vorkellb::TVORKELSectionGuard guard(FFileSection);
        DropDiskFile();
        const int32_t handle = TVORKELMemoryFile::CreateNew();
        Account();
        return handle;
    }

    int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override {
        vorkellb::TVORKELSectionGuard guard(FFileSection);
        if (FDiskHandle <= 0) return TVORKELMemoryFile::Read(FileHandle, Buffer, NumBytes);
        const int32_t count = TVORKELFile::Read(FileHandle, Buffer, NumBytes);
        if (count <= 0) return count;
        int64_t* position = HandlePosition(FileHandle);
        const int64_t from = *position - count;
        const int32_t done = vorkellb::OSReadFileAt(FDiskHandle, Buffer, count, from);
        if (done == count) return count;
        *position = from + std::max(done, 0);
        return done < 0 ? -FEngineManager->OSError() : done;
    }

    int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override {
        vorkellb::TVORKELSectionGuard guard(FFileSection);
        if (FDiskHandle <= 0) {
            const int32_t count = TVORKELMemoryFile::Write(FileHandle, Buffer, NumBytes);
            // The total can pass the limit only when this file gains a block.
            if (FileBufferSize() != FCounted && Account() > ResultMemoryLimit()) Spill(FileHandle);
            return count;
        }
        const int32_t count = TVORKELFile::Write(FileHandle, Buffer, NumBytes);
        int64_t* position = HandlePosition(FileHandle);
        if (position == nullptr) return count;
        if (NumBytes == 0) {
            // A write of nothing sets the end of the file at the position.
            return vorkellb::OSSetFileSize(FDiskHandle, *position) ? count : -FEngineManager->OSError();
        }
        if (count <= 0) return count;
        const int64_t to = *position - count;
        const int32_t done = vorkellb::OSWriteFileAt(FDiskHandle, Buffer, count, to);
        if (done == count) return count;
        *position = to + std::max(done, 0);
        return done < 0 ? -FEngineManager->OSError() : done;
    }

private:
    // Brings the result's count up to this file's blocks in memory; the
    // result's new total.
    int64_t Account() {
        const int64_t held = FDiskHandle > 0 ? 0 : FileBufferSize();
        const int64_t delta = held - FCounted;
        FCounted = held;
        if (FResult.empty()) FResult = ResultOf(FileName());
        return ChangeMemoryHeld(FResult, delta);
    }

    // Moves the bytes to a new file in the result's folder and frees the
    // blocks. A file that cannot be made or written stays in memory: its
    // bytes are whole there, and only the limit is passed.
    void Spill(int32_t FileHandle) {
        if (FSpillFailed || HandlePosition(FileHandle) == nullptr) return;
        const std::string name = FileName();
        const std::size_t point = name.find('.', FolderOf(name).size());
        const std::string stem = point == std::string::npos ? name : name.substr(0, point);
        const std::string extension = point == std::string::npos ? std::string() : name.substr(point);
        vorkellb::TOSFileHandle disk = 0;
        std::string diskName;
        for (int32_t attempt = 0; attempt < 100 && disk <= 0; ++attempt) {
            diskName = attempt == 0 ? name : stem + std::to_string(attempt) + extension;
            disk = vorkellb::OSCreateNewFile(diskName, true, false);
        }
        if (disk <= 0) {
            FSpillFailed = true;
            return;
        }
        int64_t* position = HandlePosition(FileHandle);
        const int64_t kept = *position;
        *position = 0;
        std::vector<uint8_t> piece(static_cast<std::size_t>(BlockSize));
        bool written = true;
        for (int64_t at = 0; written && at < FFileSize; at += BlockSize) {
            const int32_t count = TVORKELMemoryFile::Read(FileHandle, piece.data(), static_cast<int32_t>(BlockSize));
            written = count >= 0 && vorkellb::OSWriteFileAt(disk, piece.data(), count, at) == count;
        }
        *position = kept;
        if (!written) {
            vorkellb::OSCloseFile(disk);
            vorkellb::OSDeleteFile(diskName);
            FSpillFailed = true;
            return;
        }
        FDiskHandle = disk;
        FDiskName = diskName;
        ResizeFileBuffer(0);
        Account();
    }

    void DropDiskFile() {
        FSpillFailed = false;
        if (FDiskHandle <= 0) return;
        vorkellb::OSCloseFile(FDiskHandle);
        vorkellb::OSDeleteFile(FDiskName);
        FDiskName.clear();
    }

    vorkellb::TOSFileHandle FDiskHandle = 0;
    std::string FDiskName;
    std::string FResult;
    int64_t FCounted = 0;
    bool FSpillFailed = false;
};

}  // namespace

int64_t ResultMemoryLimit() { return gResultMemoryLimit.load(std::memory_order_relaxed); }

void SetResultMemoryLimit(int64_t Bytes) { gResultMemoryLimit.store(std::max<int64_t>(Bytes, 0)); }

void RegisterResultFolder(const std::string& Folder) {
    const std::lock_guard<std::mutex> guard(gFoldersLock);
    gResultFolders.insert(Folder);
}

std::unique_ptr<TVORKELFile> NewResultFile(TVORKELEngineManager* Owner, const std::string& Name) {
    {
        const std::lock_guard<std::mutex> guard(gFoldersLock);
        if (gResultFolders.empty() || gResultFolders.count(FolderOf(Name)) == 0) return nullptr;
    }
    return std::make_unique<TVORKELResultFile>(Owner);
}

}  // namespace vorkelen
