/*
 * Carries out file operations for one engine user by passing them on to the engine manager's file
 * registry, the copy functions and the shared file object. Opening or creating yields a file
 * object and a handle, which the transfers, seeks and locks then use until the close; deleting,
 * renaming and the existence check go by name alone. Negative registry and copy results become
 * raised errors, as do short transfers unless the caller allows them. When a journal is set on a
 * disk file, writes report to it before they change anything, and reads pass it what they fetched
 * while its windows are open. Because the position belongs to the file object, those paths hold
 * its section from finding the position to the end of the transfer.
 */
#include "engine/storage/files/engine_file.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/writes/journal_plan.h"
#include "engine/storage/files/writes/write_journal.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

// The call names the class because a virtual call from a destructor could not reach a derived
// override: what a derived class does in its own CloseFile has to be done before this point. An
// exception leaving here would end the process, hence the catch.
TVORKELEngineFile::~TVORKELEngineFile() {
    if (!FIsOpen) return;
    try {
        TVORKELEngineFile::CloseFile();
    } catch (...) {
        // A destructor cannot report; the registry frees what is left on reset.
    }
}

std::string TVORKELEngineFile::GetProperFileName() { return FFileName; }

// Zero and positive results pass, so a new handle can be checked directly. A result of -11010
// raises 11010. The value is widened to 64 bits before the sign is changed, since the lowest
// 32-bit number has no positive counterpart in 32 bits.
void TVORKELEngineFile::CheckResult(int32_t Result, const std::string& Name) {
    if (Result < 0) {
        GetEngineManager().RaiseError(static_cast<uint16_t>(-static_cast<int64_t>(Result)), {.TableName = Name});
    }
}

void TVORKELEngineFile::OpenFile() {
    // A disk file is not looked up before its open: a failed open asks
    // whether it is there, and a file that is not answers 11010.
    if (FInMemory && !Exists()) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_OSENOENT, {.TableName = GetProperFileName()});
    }
    // Cleared before each open, so that a mark left by an earlier open does not carry over.
    FMarkedReadOnly = false;
    TVORKELFile* file = nullptr;
    int32_t result = GetEngineManager().FileRegistry().OpenFile(FFileName, FInMemory, file, FMarkedReadOnly,
                                                                FReadOnly, FExclusive, FTemporary, FHidden);
    // A missing file answers 11010 whatever code the registry gave; a file that is there but
    // cannot be opened keeps the registry's own code through CheckResult.
    if (result < 0 && !FInMemory && !Exists()) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_OSENOENT, {.TableName = GetProperFileName()});
    }
    CheckResult(result, GetProperFileName());
    // The members are set only after the checks have passed, so a failed open does not leave a
    // half-set handle behind.
    FBaseFile = file;
    FHandle = result;
    FIsOpen = true;
}

// A second call finds no handle and does nothing more. The members are cleared after the registry
// call because that call needs both the file object and the handle.
void TVORKELEngineFile::CloseFile() {
    if (FHandle > 0 && FBaseFile != nullptr) {
        GetEngineManager().FileRegistry().CloseFile(FBaseFile, FInMemory, FHandle);
        FBaseFile = nullptr;
        FHandle = 0;
    }
    FIsOpen = false;
}

// Leaves the new file open with its handle, just as OpenFile would, so no separate open follows.
void TVORKELEngineFile::CreateFile() {
    TVORKELFile* file = nullptr;
    int32_t result = GetEngineManager().FileRegistry().CreateFile(FFileName, FInMemory, file, FTemporary, FHidden);
    CheckResult(result, GetProperFileName());
    FBaseFile = file;
    FHandle = result;
    FIsOpen = true;
}

void TVORKELEngineFile::DeleteFile() {
    CheckResult(GetEngineManager().FileRegistry().DeleteFile(FFileName, FInMemory), GetProperFileName());
}

void TVORKELEngineFile::RenameFile(const std::string& NewName) {
    CheckResult(GetEngineManager().FileRegistry().RenameFile(FFileName, FInMemory, NewName), GetProperFileName());
    // Reached only when the registry accepted the rename; after a failure the object still carries
    // the name the file really has.
    FFileName = NewName;
}

void TVORKELEngineFile::CopyToFile(const std::string& NewName, uint8_t Compression,
                                   const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent) {
    // The namespace is needed: inside the class the plain name would find this member function,
    // not the free function that does the copying.
    CheckResult(vorkelen::CopyToFile(FBaseFile, FHandle, FInMemory, NewName, Compression, OnCopyFile, ProgressPercent),
                GetProperFileName());
}

void TVORKELEngineFile::CopyFromFile(const std::string& FromName, const TVORKELCopyFileEvent& OnCopyFile,
                                     uint16_t ProgressPercent) {
    CheckResult(vorkelen::CopyFromFile(FBaseFile, FHandle, FInMemory, FromName, OnCopyFile, ProgressPercent),
                FFileName);
}

void TVORKELEngineFile::CopyTo(TVORKELEngineFile& EngineFile, uint8_t Compression,
                               const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent) {
    CheckResult(vorkelen::CopyToHandle(FBaseFile, FHandle, EngineFile.FBaseFile, EngineFile.FHandle, Compression,
                                       OnCopyFile, ProgressPercent),
                GetProperFileName());
}

void TVORKELEngineFile::CopyFrom(TVORKELEngineFile& EngineFile, int64_t TotalBytes,
                                 const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent) {
    CheckResult(vorkelen::CopyFromHandle(FBaseFile, FHandle, EngineFile.FBaseFile, EngineFile.FHandle, TotalBytes,
                                         OnCopyFile, ProgressPercent),
                GetProperFileName());
}

// Only EngineFile's position moves. This object lends nothing but its name for an error, and need
// not be open.
void TVORKELEngineFile::SkipFrom(TVORKELEngineFile& EngineFile, int64_t TotalBytes) {
    CheckResult(vorkelen::SkipFromHandle(EngineFile.FBaseFile, EngineFile.FHandle, TotalBytes), GetProperFileName());
}

int32_t TVORKELEngineFile::Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) {
    if (FBaseFile == nullptr) GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
    // Within a write's window the journal keeps what is read: the old bytes
    // of a block the write then changes need no second read.
    if (FJournal != nullptr && !FInMemory && JournalWindowsOpen()) {
        // Without the lock another handle of the same file object could move the shared position
        // between the query and the read, and the journal would file the bytes under a wrong
        // offset.
        TVORKELEngineFileLock lock(*this);
        const int64_t position = FBaseFile->Seek(FHandle, 0, 1);
        const int32_t count = FBaseFile->Read(FHandle, Buffer, NumBytes);
        // Noted before the count is judged: bytes from a short read are still true contents of the
        // file, even if the read then raises.
        if (count > 0) NoteJournalRead(*FJournal, FJournalSlot, position, Buffer, count);
        if (count < 0 || (count < NumBytes && !IgnoreLessBytes)) {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
        }
        return count;
    }
    int32_t count = FBaseFile->Read(FHandle, Buffer, NumBytes);
    // A failed read (a negative count) is an error even where a short one is not.
    if (count < 0 || (count < NumBytes && !IgnoreLessBytes)) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
    }
    return count;
}

// NumBytes must equal the sum of the piece lengths, since any other count raises; unlike Read
// there is no way to accept a short result.
void TVORKELEngineFile::ReadVector(const struct iovec* Pieces, int32_t Count, int32_t NumBytes) {
    if (FBaseFile == nullptr) GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
    if (FJournal != nullptr && !FInMemory && JournalWindowsOpen()) {
        TVORKELEngineFileLock lock(*this);
        const int64_t position = FBaseFile->Seek(FHandle, 0, 1);
        const int32_t count = FBaseFile->ReadVector(FHandle, Pieces, Count);
        if (count > 0) NoteJournalReadVector(*FJournal, FJournalSlot, position, Pieces, Count, count);
        if (count != NumBytes) {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
        }
        return;
    }
    if (FBaseFile->ReadVector(FHandle, Pieces, Count) != NumBytes) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
    }
}

int32_t TVORKELEngineFile::ReadFrom(int64_t Position, void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) {
    if (FBaseFile == nullptr) GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
    if (FJournal != nullptr && !FInMemory && JournalWindowsOpen()) {
        TVORKELEngineFileLock lock(*this);
        FBaseFile->Seek(FHandle, Position, 0);
        // Names the class so that a derived Read is not entered. Read takes the lock again, which
        // works because the section is re-entrant.
        return TVORKELEngineFile::Read(Buffer, NumBytes, IgnoreLessBytes);
    }
    // With no journal window open, the file object does the seek and the read under one hold of
    // its own section, so no outer lock is needed.
    const int32_t count = FBaseFile->ReadFrom(FHandle, Position, Buffer, NumBytes);
    if (count < 0 || (count < NumBytes && !IgnoreLessBytes)) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
    }
    return count;
}

void TVORKELEngineFile::ReadVectorFrom(int64_t Position, const struct iovec* Pieces, int32_t Count, int32_t NumBytes) {
    if (FBaseFile == nullptr) GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
    if (FJournal != nullptr && !FInMemory && JournalWindowsOpen()) {
        TVORKELEngineFileLock lock(*this);
        FBaseFile->Seek(FHandle, Position, 0);
        TVORKELEngineFile::ReadVector(Pieces, Count, NumBytes);
        return;
    }
    if (FBaseFile->ReadVectorFrom(FHandle, Position, Pieces, Count) != NumBytes) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = GetProperFileName()});
    }
}

// The length byte must be there even when IgnoreLessBytes is set; only the text may come up short.
// With a length of 5 and 3 bytes left, Buffer is cut back to 3 characters and 3 is returned. These
// are two separate reads, so a caller sharing the file holds LockFile around the call.
int32_t TVORKELEngineFile::ReadString(std::string& Buffer, bool IgnoreLessBytes) {
    uint8_t length = 0;
    Read(&length, 1, false);
    Buffer.assign(length, '\0');
    int32_t count = Read(Buffer.data(), length, IgnoreLessBytes);
    Buffer.resize(static_cast<std::size_t>(std::max(count, 0)));
    return count;
}

void TVORKELEngineFile::Write(const void* Buffer, int32_t NumBytes) {
    if (FBaseFile == nullptr) GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = GetProperFileName()});
    // The bytes about to be replaced go to the journal first; the file lock
    // keeps the position between the two.
    std::optional<TVORKELEngineFileLock> lock;
    int64_t position = -1;
    if (FJournal != nullptr && !FInMemory) {
        lock.emplace(*this);
        position = FBaseFile->Seek(FHandle, 0, 1);
        // Must come before the write, after which the old bytes are gone. The lock stays held to
        // the end of the method, so the position still fits when the new bytes are noted.
        FJournal->BeforeWrite(FJournalSlot, *this, position, NumBytes, FWritingAnnouncedBytes);
    }
    int32_t count = FBaseFile->Write(FHandle, Buffer, NumBytes);
    // Also catches a failed cut: a write of no bytes returns 0 on success and a negative count on
    // failure, which is less than 0.
    if (count < NumBytes) GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = GetProperFileName()});
    // What the file holds now, for the journal's copies of it.
    if (lock && JournalNotesWrites()) NoteJournalWrite(*FJournal, FJournalSlot, position, Buffer, NumBytes);
}

void TVORKELEngineFile::WriteVector(const struct iovec* Pieces, int32_t Count, int32_t NumBytes) {
    if (FBaseFile == nullptr) GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = GetProperFileName()});
    // As Write: the journal takes the bytes about to be replaced first.
    std::optional<TVORKELEngineFileLock> lock;
    int64_t position = -1;
    if (FJournal != nullptr && !FInMemory) {
        lock.emplace(*this);
        position = FBaseFile->Seek(FHandle, 0, 1);
        FJournal->BeforeWrite(FJournalSlot, *this, position, NumBytes);
    }
    const int32_t count = FBaseFile->WriteVector(FHandle, Pieces, Count);
    if (count < NumBytes) GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = GetProperFileName()});
    if (lock && JournalNotesWrites()) {
        // The journal takes one run at a time, so the pieces are walked with a running offset.
        // From position 100, sizes 10, 0 and 20 are noted as 10 bytes at 100 and 20 bytes at 110;
        // the empty piece is passed over.
        int64_t at = position;
        for (int32_t i = 0; i < Count; ++i) {
            const auto size = static_cast<int32_t>(Pieces[i].iov_len);
            if (size > 0) NoteJournalWrite(*FJournal, FJournalSlot, at, Pieces[i].iov_base, size);
            at += size;
        }
    }
}

void TVORKELEngineFile::WriteString(const std::string& Buffer) {
    // The limit is applied before narrowing: a text of 256 bytes would otherwise get a length byte
    // of 0.
    auto length = static_cast<uint8_t>(std::min<std::size_t>(Buffer.size(), 255));
    Write(&length, 1);
    Write(Buffer.data(), length);
}

// Talks to the file object directly, since Read would report to the journal that is itself asking.
// The old position is put back before the lock is released, so other users of the file do not see
// it move.
int32_t TVORKELEngineFile::ReadAt(int64_t Offset, void* Buffer, int32_t NumBytes) {
    if (FBaseFile == nullptr) return -1;
    TVORKELEngineFileLock lock(*this);
    const int64_t position = FBaseFile->Seek(FHandle, 0, 1);
    int32_t count = -1;
    if (FBaseFile->Seek(FHandle, Offset, 0) == Offset) count = FBaseFile->Read(FHandle, Buffer, NumBytes);
    FBaseFile->Seek(FHandle, position, 0);
    return count;
}

bool TVORKELEngineFile::WriteAt(int64_t Offset, const void* Buffer, int32_t NumBytes) {
    if (FBaseFile == nullptr) return false;
    TVORKELEngineFileLock lock(*this);
    const int64_t position = FBaseFile->Seek(FHandle, 0, 1);
    bool done = false;
    // Success means the exact count was written. For CutAt that count is 0, which matches the 0 a
    // successful cut returns.
    if (FBaseFile->Seek(FHandle, Offset, 0) == Offset) done = FBaseFile->Write(FHandle, Buffer, NumBytes) == NumBytes;
    FBaseFile->Seek(FHandle, position, 0);
    return done;
}

bool TVORKELEngineFile::CutAt(int64_t Size) {
    // A write of no bytes sets the file's end at the position.
    return WriteAt(Size, nullptr, 0);
}

void TVORKELEngineFile::CutHere(int64_t Size) {
    // An object in memory but without a file object falls through to Write, which raises 9218.
    if (FInMemory && FBaseFile != nullptr) {
        if (FBaseFile->CutTo(FHandle, Size) < 0) {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = GetProperFileName()});
        }
        return;
    }
    // Held across the seek and the cut, because the cut falls wherever the shared position stands;
    // Write locks again inside it.
    TVORKELEngineFileLock lock(*this);
    Seek(Size, 0);
    Write(nullptr, 0);
}

void TVORKELEngineFile::Flush() {
    if (FBaseFile != nullptr) FBaseFile->Flush(FHandle);
}

int64_t TVORKELEngineFile::Seek(int64_t Position, uint16_t From) {
    return FBaseFile == nullptr ? 0 : FBaseFile->Seek(FHandle, Position, From);
}

int64_t TVORKELEngineFile::GetPos() { return Seek(0, 1); }

int64_t TVORKELEngineFile::GetSize() {
    if (FBaseFile == nullptr) return 0;
    TVORKELEngineFileLock lock(*this);
    int64_t position = GetPos();
    // Puts the position back once the size has been taken, also when an exception passes. It is
    // declared after the lock and so destroyed before it, which keeps the restore inside the
    // locked section.
    struct TRestore {
        TVORKELEngineFile& File;
        int64_t Position;
        ~TRestore() { File.Seek(Position, 0); }
    } restore{*this, position};
    return Seek(0, 2);
}

bool TVORKELEngineFile::LockRegion(int64_t Offset, int64_t LockLength, bool LockIt) {
    if (FBaseFile == nullptr) return false;
    return LockIt ? FBaseFile->Lock(Offset, LockLength) : FBaseFile->Unlock(Offset, LockLength);
}

bool TVORKELEngineFile::UnlockRun(int64_t Offset, int64_t Length) {
    return FBaseFile != nullptr && FBaseFile->UnlockRun(Offset, Length);
}

bool TVORKELEngineFile::Exists() { return GetEngineManager().FileRegistry().FileExists(FFileName, FInMemory, FHidden); }

// The file must stay open until the matching UnlockFile, which reaches the section through the
// same file object.
void TVORKELEngineFile::LockFile() {
    if (FBaseFile != nullptr) FBaseFile->LockFileSection();
}

void TVORKELEngineFile::UnlockFile() {
    if (FBaseFile != nullptr) FBaseFile->UnlockFileSection();
}

}  // namespace vorkelen
