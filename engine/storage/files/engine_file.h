// TVORKELEngineFile: one engine user's open of a table, lock or backup file.
// It names the file, has the engine manager's file registry create, open,
// close, rename or delete it, and holds a handle into the process-wide
// TVORKELFile of that name (not owned: the registry owns it). Every read or
// write that comes back short raises 9217 or 9218 with the proper name.
//
// All handles of one file object share its file position: a caller that
// seeks and then reads or writes holds LockFile / UnlockFile (the file
// object's re-entrant I/O section) across both. The object itself is not
// locked; one engine user drives it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/files/copy_stream.h"
#include "engine/storage/files/file_object.h"

namespace vorkelen {

class TVORKELWriteJournal;

class TVORKELEngineFile : public vorkellb::TVORKELBaseObject {
public:
    TVORKELEngineFile() = default;
    // Closes the file when it is open.
    ~TVORKELEngineFile() override;

    virtual std::string GetProperFileName();
    // Raises 11010 when the file is not there, or the registry's code.
    virtual void OpenFile();
    virtual void CloseFile();
    virtual void CreateFile();
    virtual void DeleteFile();
    virtual void RenameFile(const std::string& NewName);
    // Copies the whole file into a new file NewName (in memory when this file is).
    virtual void CopyToFile(const std::string& NewName, uint8_t Compression, const TVORKELCopyFileEvent& OnCopyFile,
                            uint16_t ProgressPercent);
    // Restores the copy held in file FromName into this file.
    virtual void CopyFromFile(const std::string& FromName, const TVORKELCopyFileEvent& OnCopyFile,
                              uint16_t ProgressPercent);
    // Writes a copy of this file at EngineFile's current position.
    virtual void CopyTo(TVORKELEngineFile& EngineFile, uint8_t Compression, const TVORKELCopyFileEvent& OnCopyFile,
                        uint16_t ProgressPercent);
    // Restores TotalBytes from the copy at EngineFile's current position.
    virtual void CopyFrom(TVORKELEngineFile& EngineFile, int64_t TotalBytes, const TVORKELCopyFileEvent& OnCopyFile,
                          uint16_t ProgressPercent);
    // Moves EngineFile's position past the copy that starts there.
    virtual void SkipFrom(TVORKELEngineFile& EngineFile, int64_t TotalBytes);
    // Returns the count read; fewer than NumBytes raises 9217 unless IgnoreLessBytes.
    virtual int32_t Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes);
    // One length byte, then that many bytes.
    virtual int32_t ReadString(std::string& Buffer, bool IgnoreLessBytes);
    // One read of NumBytes at the position scattered over Count pieces (at
    // most vorkellb::OSMaxIOPieces); fewer bytes raise 9217 as Read does.
    virtual void ReadVector(const struct iovec* Pieces, int32_t Count, int32_t NumBytes);
    // Read and ReadVector from Position (a seek from the start first) as one
    // step of the shared file object: what a seek and a transfer under
    // LockFile would do, errors and journal included.
    virtual int32_t ReadFrom(int64_t Position, void* Buffer, int32_t NumBytes, bool IgnoreLessBytes);
    virtual void ReadVectorFrom(int64_t Position, const struct iovec* Pieces, int32_t Count, int32_t NumBytes);
    // Fewer bytes written than NumBytes raises 9218.
    virtual void Write(const void* Buffer, int32_t NumBytes);
    // One Write of NumBytes at the position gathered from Count pieces (at
    // most vorkellb::OSMaxIOPieces), journal included; fewer bytes raise 9218.
    void WriteVector(const struct iovec* Pieces, int32_t Count, int32_t NumBytes);
    virtual void Flush();

    // The journal every Write reports to first (null: none), under Slot.
    void SetJournal(TVORKELWriteJournal* Journal, uint8_t Slot) {
        FJournal = Journal;
        FJournalSlot = Slot;
    }
    // Transfers at an offset that leave the shared position where it was
    // and bypass the journal: the journal's own reads and restores. ReadAt
    // returns the count read (short at the end), -1 on failure; WriteAt and
    // CutAt (the file's end set at Size) return false on failure.
    int32_t ReadAt(int64_t Offset, void* Buffer, int32_t NumBytes);
    bool WriteAt(int64_t Offset, const void* Buffer, int32_t NumBytes);
    bool CutAt(int64_t Size);
    // The shared position and the file's end set at Size: a seek there and a
    // write of no bytes under LockFile, journal included; a file in memory
    // (no journal) in one step of its file object.
    void CutHere(int64_t Size);

    // One length byte (the text cut to 255 bytes), then the text.
    void WriteString(const std::string& Buffer);
    // From: 0 start, 1 current position, 2 end. 0 without a file.
    int64_t Seek(int64_t Position, uint16_t From);
    int64_t GetPos();
    int64_t GetSize();
    // One attempt to lock or unlock the range; false without a file.
    bool LockRegion(int64_t Offset, int64_t LockLength, bool LockIt);
    // TVORKELFile::UnlockRun of the file; false without a file.
    bool UnlockRun(int64_t Offset, int64_t Length);
    bool Exists();
    void LockFile();
    void UnlockFile();

    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    TVORKELFile* BaseFile() const { return FBaseFile; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }
    int32_t Handle() const { return FHandle; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    std::string ProperFileName() { return GetProperFileName(); }
    bool IsOpen() const { return FIsOpen; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool Value) { FHidden = Value; }

protected:
    // Raises the absolute value of a negative registry or copy result with the name.
    void CheckResult(int32_t Result, const std::string& Name);

    bool FInMemory = false;
    TVORKELFile* FBaseFile = nullptr;
    std::string FFileName;
    int32_t FHandle = 0;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FIsOpen = false;
    bool FTemporary = false;
    bool FHidden = false;
    TVORKELWriteJournal* FJournal = nullptr;
    uint8_t FJournalSlot = 0;
    // Set by a block file around the write of blocks it packed and announced
    // to the journal with their bytes (journal_plan.h): the journal then
    // holds already what that write changes.
    bool FWritingAnnouncedBytes = false;
};

// Holds an engine file's I/O section for a scope (seek and transfer as one step).
class TVORKELEngineFileLock {
public:
    explicit TVORKELEngineFileLock(TVORKELEngineFile& File) : FFile(File) { FFile.LockFile(); }
    ~TVORKELEngineFileLock() { FFile.UnlockFile(); }
    TVORKELEngineFileLock(const TVORKELEngineFileLock&) = delete;
    TVORKELEngineFileLock& operator=(const TVORKELEngineFileLock&) = delete;

private:
    TVORKELEngineFile& FFile;
};

}  // namespace vorkelen
