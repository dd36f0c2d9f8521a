#include "engine/storage/files/file_object.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/lists/list_comparers.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/locks/os_locks.h"

namespace vorkelen {

namespace {
constexpr std::size_t kInitialLockCapacity = 8192;
constexpr std::size_t kLockCapacityStep = 1024;
constexpr std::size_t kInitialHandleCapacity = 64;

// Blocks that memory files let go of are kept, up to this many, for the next
// memory file: a result made and freed by each statement would otherwise hand
// its blocks back to the system at every free (the heap shrinks past its trim
// threshold) and ask for them again at the next statement.
constexpr std::size_t kMaxSpareBlocks = 32;

struct TSpareBlocks {
    std::mutex Section;
    std::vector<std::unique_ptr<uint8_t[]>> Blocks;
};

// Never freed: memory files of static objects may go after every static.
TSpareBlocks& SpareBlocks() {
    static auto* spare = new TSpareBlocks;
    return *spare;
}

// A block of zeros: spare blocks are cleared as they are given back.
std::unique_ptr<uint8_t[]> TakeBlock(std::size_t Size) {
    {
        TSpareBlocks& spare = SpareBlocks();
        const std::lock_guard<std::mutex> guard(spare.Section);
        if (!spare.Blocks.empty()) {
            std::unique_ptr<uint8_t[]> block = std::move(spare.Blocks.back());
            spare.Blocks.pop_back();
            return block;
        }
    }
    return std::make_unique<uint8_t[]>(Size);
}

// Keeps the blocks for the next memory file, each made all zeros again. A
// memory file holds zeros past its size, so only its first UsedBytes can
// hold anything else: a small file given back clears a little, not whole
// blocks.
void GiveBackBlocks(std::vector<std::unique_ptr<uint8_t[]>>& Blocks, int64_t UsedBytes, int64_t BlockSize) {
    if (Blocks.empty()) return;
    {
        TSpareBlocks& spare = SpareBlocks();
        const std::lock_guard<std::mutex> guard(spare.Section);
        for (std::size_t i = 0; i < Blocks.size() && spare.Blocks.size() < kMaxSpareBlocks; ++i) {
            const int64_t start = static_cast<int64_t>(i) * BlockSize;
            const int64_t used = std::clamp<int64_t>(UsedBytes - start, 0, BlockSize);
            if (used > 0) std::memset(Blocks[i].get(), 0, static_cast<std::size_t>(used));
            spare.Blocks.push_back(std::move(Blocks[i]));
        }
    }
    Blocks.clear();
}
}  // namespace

// ---------------------------------------------------------------------------
// TVORKELFile: handle and lock bookkeeping; the complete behaviour of a file
// without contents.

// The lock list gets its first capacity with its first lock: physical files
// lock through the operating system and never use it, and every table open
// makes several of them.
TVORKELFile::TVORKELFile(TVORKELEngineManager* Owner) : FEngineManager(Owner) {
    FHandlesList.reserve(kInitialHandleCapacity);
}

TVORKELFile::~TVORKELFile() = default;

int64_t TVORKELFile::GetFileSize() { return FFileSize; }

int32_t TVORKELFile::Open() {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    ++FUseCount;
    ++FLastHandle;
    FHandlesList.push_back({FLastHandle, 0});
    return FLastHandle;
}

int32_t TVORKELFile::CreateNew() {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int32_t handle = TVORKELFile::Open();
    FFileSize = 0;
    return handle;
}

void TVORKELFile::Close(int32_t FileHandle) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int32_t index = FindHandle(FileHandle);
    if (index < 0) return;
    FHandlesList.erase(FHandlesList.begin() + index);
    --FUseCount;
}

int32_t TVORKELFile::FindHandle(int32_t FileHandle) const {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    if (FUseCount == 0) return -1;
    for (std::size_t i = 0; i < FHandlesList.size(); ++i) {
        if (FHandlesList[i].Handle == FileHandle) return static_cast<int32_t>(i);
    }
    return -1;
}

int64_t* TVORKELFile::HandlePosition(int32_t FileHandle) {
    int32_t index = FindHandle(FileHandle);
    return index < 0 ? nullptr : &FHandlesList[static_cast<std::size_t>(index)].Position;
}

int64_t* TVORKELFile::HeldHandlePosition(int32_t FileHandle) {
    if (FUseCount == 0) return nullptr;
    for (THandleItem& item : FHandlesList) {
        if (item.Handle == FileHandle) return &item.Position;
    }
    return nullptr;
}

int32_t TVORKELFile::CutTo(int32_t FileHandle, int64_t Size) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    Seek(FileHandle, Size, 0);
    const int32_t count = Write(FileHandle, nullptr, 0);
    return count < 0 ? count : 0;
}

int32_t TVORKELFile::Rename(const std::string& NewName) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    FFileName = NewName;
    return 0;
}

int32_t TVORKELFile::Delete() { return 0; }

int32_t TVORKELFile::ReadVector(int32_t FileHandle, const struct iovec* Pieces, int32_t Count) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int32_t total = 0;
    for (int32_t i = 0; i < Count; ++i) {
        const auto size = static_cast<int32_t>(Pieces[i].iov_len);
        const int32_t count = Read(FileHandle, Pieces[i].iov_base, size);
        if (count < 0) return count;
        total += count;
        if (count < size) break;
    }
    return total;
}

int32_t TVORKELFile::WriteVector(int32_t FileHandle, const struct iovec* Pieces, int32_t Count) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int32_t total = 0;
    for (int32_t i = 0; i < Count; ++i) {
        const auto size = static_cast<int32_t>(Pieces[i].iov_len);
        if (size == 0) continue;  // a write of nothing would cut the file
        const int32_t count = Write(FileHandle, Pieces[i].iov_base, size);
        if (count < 0) return total > 0 ? total : count;
        total += count;
        if (count < size) break;
    }
    return total;
}

int32_t TVORKELFile::ReadFrom(int32_t FileHandle, int64_t Position, void* Buffer, int32_t NumBytes) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    Seek(FileHandle, Position, 0);
    return Read(FileHandle, Buffer, NumBytes);
}

int32_t TVORKELFile::ReadVectorFrom(int32_t FileHandle, int64_t Position, const struct iovec* Pieces, int32_t Count) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    Seek(FileHandle, Position, 0);
    return ReadVector(FileHandle, Pieces, Count);
}

bool TVORKELFile::Flush(int32_t) { return true; }

int32_t TVORKELFile::Read(int32_t FileHandle, void*, int32_t NumBytes) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int64_t* position = HandlePosition(FileHandle);
    if (position == nullptr || NumBytes < 0) return 0;
    int64_t size = FFileSize;
    int64_t p = *position;
    if (p < 0 || p > size) return 0;
    if (p + NumBytes > size) {
        *position = size;
        return static_cast<int32_t>(size - p);
    }
    *position = p + NumBytes;
    return NumBytes;
}

int32_t TVORKELFile::Write(int32_t FileHandle, const void*, int32_t NumBytes) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int64_t* position = HandlePosition(FileHandle);
    // A position before the start of the file holds nothing to write to, nor
    // does one whose end cannot be counted.
    int64_t end = 0;
    if (position == nullptr || NumBytes < 0 || *position < 0 || __builtin_add_overflow(*position, NumBytes, &end)) {
        return 0;
    }
    if (NumBytes == 0) {
        FFileSize = *position;
        return 0;
    }
    *position = end;
    FFileSize = std::max(FFileSize, *position);
    return NumBytes;
}

int64_t TVORKELFile::Seek(int32_t FileHandle, int64_t Position, uint16_t From) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int64_t* position = HandlePosition(FileHandle);
    if (position == nullptr) return 0;
    // A position that cannot be counted leaves the position where it was.
    int64_t target = *position;
    switch (From) {
        case 0: target = Position; break;
        case 1: if (__builtin_add_overflow(*position, Position, &target)) target = *position; break;
        case 2: if (__builtin_add_overflow(GetFileSize(), Position, &target)) target = *position; break;
        default: break;
    }
    *position = target;
    return *position;
}

bool TVORKELFile::FindLock(int64_t Offset, int32_t& Index) const {
    return FindSortedItem(
        FLocksList, [Offset](const TLockItem& Item) { return CompareLockOffsetItem(Item.FirstByte, Offset); }, Index);
}

bool TVORKELFile::Lock(int64_t Offset, int64_t LockLength) {
    vorkellb::TVORKELSectionGuard guard(FLockSection);
    int64_t last = Offset + (LockLength - 1);
    int32_t index = 0;
    if (FindLock(Offset, index)) return false;
    auto at = static_cast<std::size_t>(index);
    if (index > 0 && FLocksList[at - 1].LastByte >= Offset) return false;
    if (at < FLocksList.size() && FLocksList[at].FirstByte <= last) return false;
    if (FLocksList.capacity() == 0) {
        FLocksList.reserve(kInitialLockCapacity);
    } else if (FLocksList.size() == FLocksList.capacity()) {
        FLocksList.reserve(FLocksList.capacity() + kLockCapacityStep);
    }
    FLocksList.insert(FLocksList.begin() + index, TLockItem{Offset, last, LockLength});
    return true;
}

bool TVORKELFile::Unlock(int64_t Offset, int64_t) {
    vorkellb::TVORKELSectionGuard guard(FLockSection);
    int32_t index = 0;
    if (!FindLock(Offset, index)) return false;
    FLocksList.erase(FLocksList.begin() + index);
    return true;
}

bool TVORKELFile::UnlockRun(int64_t Offset, int64_t Length) {
    vorkellb::TVORKELSectionGuard guard(FLockSection);
    int32_t index = 0;
    if (Length < 1 || !FindLock(Offset, index)) return false;
    const int64_t last = Offset + (Length - 1);
    const auto first = FLocksList.begin() + index;
    auto after = first;
    int64_t next = Offset;
    while (after != FLocksList.end() && after->FirstByte == next && after->LastByte <= last) {
        next = after->LastByte + 1;
        ++after;
    }
    if (next != last + 1) return false;
    FLocksList.erase(first, after);
    return true;
}

// ---------------------------------------------------------------------------
// TVORKELMemoryFile. Bytes beyond the file size are kept zero, so a file that
// grows again (by a write past its end or a cut at a later position) reads
// zeros there, as an operating-system file does.

TVORKELMemoryFile::TVORKELMemoryFile(TVORKELEngineManager* Owner) : TVORKELFile(Owner) {}

TVORKELMemoryFile::~TVORKELMemoryFile() { GiveBackBlocks(FFileBuffers, FFileSize, BlockSize); }

void TVORKELMemoryFile::ResizeFileBuffer(int64_t NewSize) {
    if (NewSize <= 0) {
        GiveBackBlocks(FFileBuffers, FFileSize, BlockSize);
        FFileBufferSize = 0;
        return;
    }
    int64_t rounded = (NewSize + BlockSize - 1) / BlockSize * BlockSize;
    if (rounded <= FFileBufferSize) return;
    while (FFileBufferSize < rounded) {
        FFileBuffers.push_back(TakeBlock(static_cast<std::size_t>(BlockSize)));
        FFileBufferSize += BlockSize;
    }
}

int32_t TVORKELMemoryFile::CreateNew() {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    ResizeFileBuffer(0);
    return TVORKELFile::CreateNew();
}

int32_t TVORKELMemoryFile::Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int32_t count = TVORKELFile::Read(FileHandle, Buffer, NumBytes);
    if (count <= 0) return count;
    int64_t from = *HandlePosition(FileHandle) - count;
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t left = count;
    while (left > 0) {
        auto block = static_cast<std::size_t>(from / BlockSize);
        int64_t offset = from % BlockSize;
        int64_t piece = std::min(left, BlockSize - offset);
        std::memcpy(out, FFileBuffers[block].get() + offset, static_cast<std::size_t>(piece));
        out += piece;
        from += piece;
        left -= piece;
    }
    return count;
}

int32_t TVORKELMemoryFile::Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int64_t sizeBefore = FFileSize;
    int32_t count = TVORKELFile::Write(FileHandle, Buffer, NumBytes);
    int64_t* position = HandlePosition(FileHandle);
    if (position == nullptr) return count;
    int64_t q = *position;
    if (NumBytes == 0) {
        if (q < 0) return count;
        // Zero what is cut off, so that a later growth reads zeros there;
        // first, so that blocks given back by a cut to nothing hold zeros.
        for (int64_t at = q; at < std::min(sizeBefore, FFileBufferSize);) {
            auto block = static_cast<std::size_t>(at / BlockSize);
            int64_t offset = at % BlockSize;
            int64_t piece = std::min(std::min(sizeBefore, FFileBufferSize) - at, BlockSize - offset);
            std::memset(FFileBuffers[block].get() + offset, 0, static_cast<std::size_t>(piece));
            at += piece;
        }
        ResizeFileBuffer(q);
        return count;
    }
    if (count <= 0) return count;
    if (q > sizeBefore) ResizeFileBuffer(q);
    int64_t to = q - count;
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int64_t left = count;
    while (left > 0) {
        auto block = static_cast<std::size_t>(to / BlockSize);
        int64_t offset = to % BlockSize;
        int64_t piece = std::min(left, BlockSize - offset);
        std::memcpy(FFileBuffers[block].get() + offset, in, static_cast<std::size_t>(piece));
        in += piece;
        to += piece;
        left -= piece;
    }
    return count;
}

int32_t TVORKELMemoryFile::CutTo(int32_t FileHandle, int64_t Size) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int64_t* position = HeldHandlePosition(FileHandle);
    if (position == nullptr) return 0;
    *position = Size;
    // A position before the start holds nothing to cut at (as Write).
    if (Size < 0) return 0;
    const int64_t sizeBefore = FFileSize;
    FFileSize = Size;
    // As Write of no bytes: what is cut off is zeroed first.
    const int64_t end = std::min(sizeBefore, FFileBufferSize);
    for (int64_t at = Size; at < end;) {
        auto block = static_cast<std::size_t>(at / BlockSize);
        int64_t offset = at % BlockSize;
        int64_t piece = std::min(end - at, BlockSize - offset);
        std::memset(FFileBuffers[block].get() + offset, 0, static_cast<std::size_t>(piece));
        at += piece;
    }
    ResizeFileBuffer(Size);
    return 0;
}

// ---------------------------------------------------------------------------
// TVORKELPhysicalFile: one operating-system handle and file position shared
// by every handle of the object; the base keeps only the handle bookkeeping.

TVORKELPhysicalFile::TVORKELPhysicalFile(TVORKELEngineManager* Owner) : TVORKELFile(Owner) {}

TVORKELPhysicalFile::~TVORKELPhysicalFile() {
    if (FPhysicalHandle != 0) vorkellb::OSCloseFile(FPhysicalHandle);
}

int32_t TVORKELPhysicalFile::Failure() { return -FEngineManager->OSError(); }

int32_t TVORKELPhysicalFile::Open() {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    if (FUseCount == 0) {
        FMarkedReadOnly = false;
        // The file's read-only attribute comes with the open, from the file
        // it opened, so that its name is looked up once.
        int32_t readOnly = -1;
        vorkellb::TOSFileHandle handle = vorkellb::OSOpenFileMarked(FFileName, FReadOnly, FExclusive, readOnly);
        if (handle <= 0) {
            // Only a refusal to write falls back to reading: a file another
            // open holds at this moment is busy, not read-only.
            if (FReadOnly || vorkellb::OSGetLastError() == EBUSY) return Failure();
            handle = vorkellb::OSOpenFileMarked(FFileName, true, FExclusive, readOnly);
            if (handle <= 0) return Failure();
            FReadOnly = true;
        }
        if (readOnly < 0) {
            const int32_t failure = Failure();
            vorkellb::OSCloseFile(handle);
            return failure;
        }
        if (readOnly == 1) {
            FMarkedReadOnly = true;
            if (!FReadOnly) {
                // Opened for writing although marked read-only (a user the
                // system lets write anyway): it is opened for reading instead,
                // as a file marked read-only always is.
                FReadOnly = true;
                vorkellb::OSCloseFile(handle);
                handle = vorkellb::OSOpenFile(FFileName, true, FExclusive, FTemporary, FHidden);
                if (handle <= 0) return Failure();
            }
        }
        FPhysicalHandle = handle;
        FPosition = 0;
    }
    return TVORKELFile::Open();
}

int32_t TVORKELPhysicalFile::CreateNew() {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    vorkellb::TOSFileHandle handle = vorkellb::OSCreateFile(FFileName, FTemporary, FHidden);
    if (handle <= 0) return Failure();
    if (FPhysicalHandle != 0) vorkellb::OSCloseFile(FPhysicalHandle);
    FPhysicalHandle = handle;
    FPosition = 0;
    return TVORKELFile::CreateNew();
}

void TVORKELPhysicalFile::Close(int32_t FileHandle) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    TVORKELFile::Close(FileHandle);
    if (FUseCount == 0 && FPhysicalHandle != 0) vorkellb::OSCloseFile(FPhysicalHandle);
}

int32_t TVORKELPhysicalFile::Rename(const std::string& NewName) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    if (!vorkellb::OSRenameFile(FFileName, NewName)) return Failure();
    return TVORKELFile::Rename(NewName);
}

int32_t TVORKELPhysicalFile::Delete() {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    return vorkellb::OSDeleteFile(FFileName) ? 0 : Failure();
}

// The shared position lives here rather than in the operating system, so
// that a seek costs no system call and each transfer is one pread or pwrite.
int32_t TVORKELPhysicalFile::Read(int32_t, void* Buffer, int32_t NumBytes) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int32_t count = vorkellb::OSReadFileAt(FPhysicalHandle, Buffer, NumBytes, FPosition);
    if (count > 0) FPosition += count;
    return count;
}

int32_t TVORKELPhysicalFile::Write(int32_t, const void* Buffer, int32_t NumBytes) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    if (NumBytes == 0) return vorkellb::OSSetFileSize(FPhysicalHandle, FPosition) ? 0 : -1;
    int32_t count = vorkellb::OSWriteFileAt(FPhysicalHandle, Buffer, NumBytes, FPosition);
    if (count > 0) FPosition += count;
    return count;
}

int32_t TVORKELPhysicalFile::ReadVector(int32_t, const struct iovec* Pieces, int32_t Count) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int32_t count = vorkellb::OSReadFileVectorAt(FPhysicalHandle, Pieces, Count, FPosition);
    if (count > 0) FPosition += count;
    return count;
}

int32_t TVORKELPhysicalFile::WriteVector(int32_t, const struct iovec* Pieces, int32_t Count) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    int32_t count = vorkellb::OSWriteFileVectorAt(FPhysicalHandle, Pieces, Count, FPosition);
    if (count > 0) FPosition += count;
    return count;
}

// As Seek (a closed file or a position before the start leaves the
// position) and then Read or ReadVector, with one hold of the section.
int32_t TVORKELPhysicalFile::ReadFrom(int32_t, int64_t Position, void* Buffer, int32_t NumBytes) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    if (FPhysicalHandle > 0 && Position >= 0) FPosition = Position;
    int32_t count = vorkellb::OSReadFileAt(FPhysicalHandle, Buffer, NumBytes, FPosition);
    if (count > 0) FPosition += count;
    return count;
}

int32_t TVORKELPhysicalFile::ReadVectorFrom(int32_t, int64_t Position, const struct iovec* Pieces, int32_t Count) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    if (FPhysicalHandle > 0 && Position >= 0) FPosition = Position;
    int32_t count = vorkellb::OSReadFileVectorAt(FPhysicalHandle, Pieces, Count, FPosition);
    if (count > 0) FPosition += count;
    return count;
}

bool TVORKELPhysicalFile::Flush(int32_t) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    return vorkellb::OSFlushFile(FPhysicalHandle);
}

int64_t TVORKELPhysicalFile::Seek(int32_t, int64_t Position, uint16_t From) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    // As the system's seek: a closed file, an unknown origin or a position
    // before the start fails with -1 and leaves the position.
    if (FPhysicalHandle <= 0) {
        errno = EBADF;
        return -1;
    }
    int64_t base = 0;
    switch (From) {
        case 0: break;
        case 1: base = FPosition; break;
        case 2:
            base = vorkellb::OSGetFileSize(FPhysicalHandle);
            if (base < 0) return -1;
            break;
        default: errno = EINVAL; return -1;
    }
    if (Position < 0 && base < -Position) {
        errno = EINVAL;
        return -1;
    }
    FPosition = base + Position;
    return FPosition;
}

int64_t TVORKELPhysicalFile::GetFileSize() {
    // Leaves the shared position at the end, as a seek to the end does.
    return Seek(0, 0, 2);
}

bool TVORKELPhysicalFile::Lock(int64_t Offset, int64_t LockLength) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    return vorkellb::OSLockFile(FPhysicalHandle, Offset, LockLength);
}

bool TVORKELPhysicalFile::Unlock(int64_t Offset, int64_t LockLength) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    return vorkellb::OSUnlockFile(FPhysicalHandle, Offset, LockLength);
}

bool TVORKELPhysicalFile::UnlockRun(int64_t Offset, int64_t Length) {
    vorkellb::TVORKELSectionGuard guard(FFileSection);
    return vorkellb::OSUnlockFileRun(FPhysicalHandle, Offset, Length);
}

}  // namespace vorkelen
