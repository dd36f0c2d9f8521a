// File objects: the one object through which the whole process reads,
// writes, sizes and locks one file, however many engine users have it open.
//
// The file registry creates and frees these objects (one per file name);
// engine files only hold a handle into one. TVORKELFile is the base and the
// complete bookkeeping of a file that lives in memory (size, handles with
// their positions, the sorted in-process byte-range lock list);
// TVORKELMemoryFile adds the contents in 65,536-byte blocks;
// TVORKELPhysicalFile puts an operating-system file underneath.
//
// Locks: every size, position and transfer operation takes the object's
// re-entrant file section; a caller that seeks and then reads or writes
// holds it across both (LockFileSection / UnlockFileSection), because all
// handles share one file position on a physical file. The lock list has a
// section of its own. Results follow the file layer's convention: handles
// are 1 or greater, failures are negated engine error codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/support/sync_objects.h"

namespace vorkelen {

class TVORKELEngineManager;

class TVORKELFile : public vorkellb::TVORKELBaseObject {
public:
    // Create (Owner): the owner is the engine manager whose registry keeps
    // this object; it is not owned.
    explicit TVORKELFile(TVORKELEngineManager* Owner);
    ~TVORKELFile() override;

    virtual int64_t GetFileSize();
    virtual int32_t CreateNew();
    virtual int32_t Open();
    virtual void Close(int32_t FileHandle);
    virtual int32_t Rename(const std::string& NewName);
    virtual int32_t Delete();
    virtual int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes);
    virtual int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes);
    // One Read whose bytes are scattered over Count pieces (at most
    // vorkellb::OSMaxIOPieces) in turn: the count read, as Read.
    virtual int32_t ReadVector(int32_t FileHandle, const struct iovec* Pieces, int32_t Count);
    // One Write whose bytes are gathered from Count pieces (at most
    // vorkellb::OSMaxIOPieces) in turn: the count written, as Write.
    virtual int32_t WriteVector(int32_t FileHandle, const struct iovec* Pieces, int32_t Count);
    // A seek to Position (from the start) and a Read or ReadVector as one
    // step under one hold of the I/O section: the position afterwards is
    // the one the seek and the transfer leave.
    virtual int32_t ReadFrom(int32_t FileHandle, int64_t Position, void* Buffer, int32_t NumBytes);
    virtual int32_t ReadVectorFrom(int32_t FileHandle, int64_t Position, const struct iovec* Pieces, int32_t Count);
    virtual bool Flush(int32_t FileHandle);
    // From: 0 start, 1 current position, 2 end.
    virtual int64_t Seek(int32_t FileHandle, int64_t Position, uint16_t From);
    virtual bool Lock(int64_t Offset, int64_t LockLength);
    virtual bool Unlock(int64_t Offset, int64_t LockLength);
    // Unlocks Length bytes from Offset that consecutive locks of this file
    // cover exactly, all at once; false, nothing unlocked, otherwise.
    virtual bool UnlockRun(int64_t Offset, int64_t Length);
    // The handle's position and the file's end set at Size, as a seek from
    // the start and a write of no bytes do, under one hold of the I/O
    // section. 0, or a negated engine error code.
    virtual int32_t CutTo(int32_t FileHandle, int64_t Size);

    void LockFileSection() { FFileSection.Enter(); }
    void UnlockFileSection() { FFileSection.Leave(); }
    void LockLockSection() { FLockSection.Enter(); }
    void UnlockLockSection() { FLockSection.Leave(); }

    // Index of the handle's item, -1 when unknown or nothing is open.
    int32_t FindHandle(int32_t FileHandle) const;
    // Binary search of the lock list on the first byte: true with Index at
    // the item starting at Offset, else false with the insertion position.
    bool FindLock(int64_t Offset, int32_t& Index) const;

    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool Value) { FHidden = Value; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }
    uint16_t UseCount() const { return FUseCount; }

    // Number of locked ranges in the in-process list.
    int32_t LockCount() const { return static_cast<int32_t>(FLocksList.size()); }

protected:
    struct THandleItem {
        int32_t Handle;
        int64_t Position;
    };
    struct TLockItem {
        int64_t FirstByte;
        int64_t LastByte;
        int64_t Length;
    };

    // The handle's position, or null for an unknown handle.
    int64_t* HandlePosition(int32_t FileHandle);
    // HandlePosition for a caller that holds the I/O section already.
    int64_t* HeldHandlePosition(int32_t FileHandle);

    TVORKELEngineManager* FEngineManager;
    vorkellb::TVORKELCriticalSection FLockSection;
    mutable vorkellb::TVORKELCriticalSection FFileSection;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FHidden = false;
    std::string FFileName;
    int64_t FFileSize = 0;
    std::vector<TLockItem> FLocksList;
    uint16_t FUseCount = 0;
    std::vector<THandleItem> FHandlesList;
    int32_t FLastHandle = 0;
};

// A file that exists only in this process, held in zero-filled blocks of
// 65,536 bytes that are appended as it grows and freed only all at once.
class TVORKELMemoryFile : public TVORKELFile {
public:
    static constexpr int64_t BlockSize = 65536;

    explicit TVORKELMemoryFile(TVORKELEngineManager* Owner);
    ~TVORKELMemoryFile() override;

    int32_t CreateNew() override;
    int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
    int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;
    // Directly on the size and the blocks: no nested section holds.
    int32_t CutTo(int32_t FileHandle, int64_t Size) override;

    // NewSize <= 0 frees every block; otherwise blocks are appended (never
    // removed) until they cover NewSize rounded up to a whole block.
    void ResizeFileBuffer(int64_t NewSize);
    int64_t FileBufferSize() const { return FFileBufferSize; }

private:
    std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
    int64_t FFileBufferSize = 0;
};

// An operating-system file shared by every handle of this object: one
// operating-system handle, one file position (kept here; every transfer is
// one positioned read or write), the system's byte-range locks.
class TVORKELPhysicalFile : public TVORKELFile {
public:
    explicit TVORKELPhysicalFile(TVORKELEngineManager* Owner);
    ~TVORKELPhysicalFile() override;

    int64_t GetFileSize() override;
    int32_t CreateNew() override;
    int32_t Open() override;
    void Close(int32_t FileHandle) override;
    int32_t Rename(const std::string& NewName) override;
    int32_t Delete() override;
    int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
    int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;
    int32_t ReadVector(int32_t FileHandle, const struct iovec* Pieces, int32_t Count) override;
    int32_t WriteVector(int32_t FileHandle, const struct iovec* Pieces, int32_t Count) override;
    int32_t ReadFrom(int32_t FileHandle, int64_t Position, void* Buffer, int32_t NumBytes) override;
    int32_t ReadVectorFrom(int32_t FileHandle, int64_t Position, const struct iovec* Pieces, int32_t Count) override;
    bool Flush(int32_t FileHandle) override;
    int64_t Seek(int32_t FileHandle, int64_t Position, uint16_t From) override;
    bool Lock(int64_t Offset, int64_t LockLength) override;
    bool Unlock(int64_t Offset, int64_t LockLength) override;
    bool UnlockRun(int64_t Offset, int64_t Length) override;

private:
    // The negated engine code of the last operating-system error.
    int32_t Failure();

    vorkellb::TOSFileHandle FPhysicalHandle = 0;
    // The one file position all handles share (the descriptor's own
    // position is never used: transfers are positioned).
    int64_t FPosition = 0;
};

}  // namespace vorkelen
