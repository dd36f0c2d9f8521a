// The table manager's files and definitions: the life of the table's files,
// the password of an enciphered table, the headers, the forwarded definitions
// and header values, and the buffers handed to cursors. Locks, transactions
// and flushing are in table_manager_locks.cpp.
#include "engine/storage/database/table_manager/table_manager.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/crypto/blowfish_chains.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/writes/journal_plan.h"
#include "engine/storage/files/writes/write_cipher.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/os/files/os_opened_paths.h"
#include "engine/storage/os/files/os_paths.h"
#include "engine/storage/database/lock_file.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/database/sessions/session_manager.h"

namespace vorkelen {

namespace {

// Table as a table manager whose blocks go through the built-in cipher,
// whose chains the engine can run itself side by side; null otherwise.
TVORKELTableManager* BuiltInCipherTable(TVORKELTableManagerServices& Table) {
    auto* manager = dynamic_cast<TVORKELTableManager*>(&Table);
    const TVORKELEngineHooks& hooks = GetEngineManager().Hooks();
    if (manager == nullptr || hooks.OnEncryptBlock || hooks.OnCryptoInit) return nullptr;
    return manager->DataPassword().Data() != nullptr ? manager : nullptr;
}

// The blocks of a table enciphered together, several chains side by side;
// false for an application's own block cipher or another owner of the files.
bool EncryptTableBlocks(TVORKELTableManagerServices& Table, const TWrittenBlock* Blocks, int32_t Count) {
    TVORKELTableManager* manager = BuiltInCipherTable(Table);
    if (manager == nullptr) return false;
    thread_local std::vector<vorkellb::TBlowfishChainJob> jobs;
    jobs.clear();
    for (int32_t i = 0; i < Count; ++i) {
        jobs.push_back({Blocks[i].Data, 0, static_cast<std::size_t>(std::max(Blocks[i].Size, 0)) / 8 * 8});
    }
    vorkellb::BlowfishEncryptCBCChains(*static_cast<vorkellb::TBlowfishContext*>(manager->DataPassword().Data()),
                                       jobs.data(), jobs.size());
    return true;
}

// A table file moved to another name, and the name it had.
struct TMovedFile {
    TVORKELBufferedFile* File;
    std::string OldName;
};

// Puts the Moved files back under their old names, the last moved first,
// after a later move has failed (the delete's and the rename's all or none).
void MoveBack(const std::vector<TMovedFile>& Moved) {
    for (auto it = Moved.rbegin(); it != Moved.rend(); ++it) {
        try {
            it->File->RenameFile(it->OldName);
        } catch (...) {
            // The move's own failure is the one to report.
        }
    }
}

}  // namespace

// ---- Life of the object -----------------------------------------------------------

TVORKELTableManager::TVORKELTableManager(TVORKELDatabaseManager* Owner)
    : FDatabaseManager(Owner),
      FSemaphoreLocks(true, false),
      FDataFile(this),
      FIndexFile(this),
      FBlobFile(this),
      FDataPassword(Owner->SessionManager()) {
    FSemaphoreLocks.SetBitCount(static_cast<int32_t>(GetEngineManager().SemaphoreLockRange()));
    SetEncryptBlocksHandler(&EncryptTableBlocks);
}

TVORKELTableManager::~TVORKELTableManager() {
    try {
        CloseTable(true, false);
    } catch (...) {
        // A destructor cannot report; whatever stays open is closed below.
    }
    try {
        if (FIsOpen) CloseFiles();
    } catch (...) {
        // As above: the file objects release their handles when freed.
    }
}

void TVORKELTableManager::Reset() {}

void TVORKELTableManager::IncUseCount() { ++FUseCount; }

void TVORKELTableManager::DecUseCount() {
    if (FUseCount > 0) --FUseCount;
}

void TVORKELTableManager::IncClientUseCount() { ++FClientUseCount; }

void TVORKELTableManager::DecClientUseCount() {
    if (FClientUseCount > 0) --FClientUseCount;
}

// ---- Names, settings and errors -------------------------------------------------------

std::string TVORKELTableManager::GetProperTableName() const {
    return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

std::string TVORKELTableManager::GetProperDatabaseName() const { return FDatabaseManager->ProperDatabaseName(); }

bool TVORKELTableManager::GetIsRemote() const { return FDatabaseManager->IsRemote(); }

bool TVORKELTableManager::GetConnected() const { return FDatabaseManager->Connected(); }

bool TVORKELTableManager::GetStrictChangeDetection() const {
    return FDatabaseManager->SessionManager()->StrictChangeDetection();
}

bool TVORKELTableManager::GetForceBufferFlush() const {
    return FDatabaseManager->SessionManager()->ForceBufferFlush();
}

uint8_t TVORKELTableManager::GetLockRetries() const { return FDatabaseManager->SessionManager()->LockRetries(); }

uint16_t TVORKELTableManager::GetLockWait() const { return FDatabaseManager->SessionManager()->LockWait(); }

void TVORKELTableManager::RaiseTableError(uint16_t ErrorCode) const {
    GetEngineManager().RaiseError(ErrorCode,
                                  {.DatabaseName = GetProperDatabaseName(), .TableName = GetProperTableName()});
}

std::string TVORKELTableManager::TableFileName(const TVORKELDatabaseManager& Database,
                                               const std::string& Extension) const {
    return Database.Directory() +
           vorkellb::ForceFileExtension(FTableName, GetEngineManager().DataExtension(), Extension);
}

void TVORKELTableManager::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
    TVORKELEngineManager& manager = GetEngineManager();
    const bool temporary = FTemporary;
    const struct {
        TVORKELBufferedFile& File;
        const std::string& Extension;
    } files[] = {
        {FDataFile, temporary ? manager.DataTempExtension() : manager.DataExtension()},
        {FIndexFile, temporary ? manager.IndexTempExtension() : manager.IndexExtension()},
        {FBlobFile, temporary ? manager.BlobTempExtension() : manager.BlobExtension()},
    };
    for (const auto& file : files) {
        file.File.SetFileName(TableFileName(*FDatabaseManager, file.Extension));
        file.File.SetExclusive(FExclusive);
        file.File.SetReadOnly(FReadOnly);
        file.File.SetInMemory(FDatabaseManager->InMemory());
        file.File.SetTemporary(UseTemporaryFlag && FTemporary);
    }
    if (IsResultSet && !FIndexFile.InMemory()) FIndexFile.SetBufferAll(true);
}

// ---- Opening and closing -----------------------------------------------------------------

void TVORKELTableManager::OpenTable(bool SystemOpen, bool DoHeaderChecks) {
    if (!SystemOpen) IncUseCount();
    if (FIsOpen) return;
    try {
        if (GetIsRemote()) {
            FIsOpen = true;
            return;
        }
        FMissingIndex = false;
        FIsOpen = true;
        AssignTableParams(true, false);
        // The read lock taken below is let go on every exit.
        struct TReadLockGuard {
            TVORKELTableManager& Table;
            ~TReadLockGuard() { Table.ReleaseOpenReadLock(); }
        } readLock{*this};
        auto noteFileStates = [this] {
            const TVORKELBufferedFile* files[] = {&FDataFile, &FIndexFile, &FBlobFile};
            for (const TVORKELBufferedFile* file : files) {
                if (!file->IsOpen()) continue;
                if (file->ReadOnly()) FReadOnly = true;
                if (file->MarkedReadOnly()) FMarkedReadOnly = true;
            }
            if (FMarkedReadOnly) FReadOnly = true;
        };

        // The data and index files are opened first without reading
        // anything, which tells whether they are marked read-only; then the
        // table gets its entry in the lock file and its read lock, and the
        // headers and definitions are read once, under that lock, so that no
        // writer of another process is half-way through them.
        FDataFile.TVORKELBufferedFile::OpenFile();
        bool indexMissing = false;
        try {
            FIndexFile.TVORKELBufferedFile::OpenFile();
        } catch (const EVORKELEngineError& error) {
            // Only a file that is not there is replaced (once the data header,
            // which gives its page size, is read); one that cannot be read
            // whole holds indexes that must not be lost silently.
            if (error.ErrorCode != vorkelcn::VORKEL_OSENOENT) throw;
            indexMissing = true;
        }
        noteFileStates();

        FTableManagerLocks = nullptr;
        FWriteLockHolds = 0;
        FHeadersStale = false;
        if (!FExclusive && !FMarkedReadOnly) {
            // A file that is no table of this engine gets no lock-file entry:
            // its header is looked at before a name is registered. A name the
            // list already holds keeps its entry whatever the file is now,
            // and the header read under the read lock below refuses it then.
            FTableManagerLocks = FDatabaseManager->LockManager()->AddTable(
                FTableName, [this] { FDataFile.CheckVersionAndSignature(); });
        }
        // A writer that stopped half-way left its journal: the table is put
        // back as it was before anything reads it. Looked for under the read
        // lock, which keeps out every writer but one holding the table lock
        // (whose journal recovery leaves alone), so that the journal of a
        // writer at work sends nobody to wait for the write lock.
        StartJournal();
        if (FTableManagerLocks != nullptr && FTableManagerLocks->ReadLock()) FOpenReadLock = FTableManagerLocks;
        if (FJournal.IsHot()) {
            // The write lock taken for it gives the read lock back.
            RecoverHotJournal(FTableManagerLocks != nullptr);
            if (FOpenReadLock != nullptr) {
                FOpenReadLock = nullptr;
                if (FTableManagerLocks->ReadLock()) FOpenReadLock = FTableManagerLocks;
            }
        }

        FDataFile.OpenFile();
        if (indexMissing) RecreateIndexFile(); else FIndexFile.OpenFile();
        if (HasBlobs()) FBlobFile.OpenFile();
        noteFileStates();
        // A marked-read-only BLOB file makes the table one without a lock entry.
        if (FMarkedReadOnly && FTableManagerLocks != nullptr) {
            ReleaseOpenReadLock();
            FTableManagerLocks = nullptr;
        }
        // A password prompt during the open let go of the lock: what was read
        // before it may be old.
        if (FHeadersStale) ReadHeaders();
        if (DoHeaderChecks) CheckHeaders();
    } catch (...) {
        if (!SystemOpen) DecUseCount();
        try {
            ReleaseAllLocks();
        } catch (...) {
            // The open's failure is the one to report.
        }
        try {
            CloseFiles();
        } catch (...) {
            // As above.
        }
        throw;
    }
}

void TVORKELTableManager::StartJournal() {
    FDataFile.SetJournal(&FJournal, 0);
    FIndexFile.SetJournal(&FJournal, 1);
    FBlobFile.SetJournal(&FJournal, 2);
    FJournal.SetFile(0, &FDataFile);
    FJournal.SetFile(1, &FIndexFile);
    FJournal.SetFile(2, &FBlobFile);
#ifdef VORKEL_BENCH_NO_JOURNAL
    // A benchmark build measuring what the journal costs.
    const bool journaled = false;
#else
    const bool journaled = !FReadOnly && !FTemporary && !FDatabaseManager->InMemory() && !GetIsRemote();
#endif
    std::string journal;
    if (journaled) {
        // Spelt as the data file is on disk, whatever spelling opened it: as
        // its open found it, or else as the folder holds it now.
        std::string data = vorkellb::OSOpenedSystemPath(FDataFile.FileName());
        if (data.empty()) data = vorkellb::ResolveSystemPath(FDataFile.FileName());
        const std::size_t point = data.rfind('.');
        const std::size_t slash = data.rfind('/');
        const std::string stem = point != std::string::npos && (slash == std::string::npos || point > slash)
                                     ? data.substr(0, point)
                                     : data;
        journal = vorkellb::FromSystemName(stem + ".jnl");
    }
    FJournal.Start(journal);
    FJournal.SetSyncWrites(GetForceBufferFlush());
}

bool TVORKELTableManager::RecoverHotJournal(bool TakeWriteLock) {
    // Only a write lock taken here is let go here, and the transaction byte
    // only when this call took it: a transaction holding that byte keeps it.
    TVORKELTableLockManager* const entry =
        TakeWriteLock && FTableManagerLocks != nullptr && !FTableManagerLocks->LockStates().Contains(lsWriteLocked)
            ? FTableManagerLocks
            : nullptr;
    const bool transTaken = entry != nullptr && entry->WriteLock(true);
    // Put back here or by another process, the files are no longer what the
    // journal's copies of them hold.
    ForgetJournalCopies(FJournal);
    // The BLOB file is not open yet while the table opens.
    const bool openBlob = !FBlobFile.IsOpen() && FBlobFile.Exists();
    bool recovered = false;
    std::exception_ptr failure;
    try {
        // Another process may have put it back while this one waited.
        if (FJournal.IsHot()) {
            if (openBlob) FBlobFile.TVORKELBufferedFile::OpenFile();
            FJournal.RecoverHot();
            recovered = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (openBlob && FBlobFile.IsOpen()) FBlobFile.TVORKELBufferedFile::CloseFile();
        if (entry != nullptr) entry->WriteUnlock(transTaken);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    return recovered;
}

void TVORKELTableManager::ReleaseOpenReadLock() {
    TVORKELTableLockManager* entry = FOpenReadLock;
    FOpenReadLock = nullptr;
    if (entry == nullptr) return;
    try {
        entry->ReadUnlock();
    } catch (...) {
        // The open's own outcome is what the caller hears about.
    }
}

void TVORKELTableManager::RecreateIndexFile() {
    FMissingIndex = true;
    FIndexFile.CloseFile();
    FIndexFile.CreateFile();
    const vorkelcn::TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
    const vorkelcn::TVORKELIndexDefinition text = MakeTextIndexDefinition();
    FIndexFile.SetIndexDefinition(vorkelcn::PrimaryIndexPos, &primary);
    FIndexFile.SetIndexDefinition(vorkelcn::TextIndexPos, &text);
    FIndexFile.WriteHeader(true);
    FIndexFile.WriteIndexDefinitions(true);
    FIndexFile.CloseFile();
    FIndexFile.OpenFile();
}

void TVORKELTableManager::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
    if (!FIsOpen) return;
    if (!SystemOpen) DecUseCount();
    if (FInTransaction || FUseCount > 0) return;
    try {
        RollbackTransaction();
    } catch (...) {
        // Nothing of a transaction is left to keep.
    }
    if (GetIsRemote()) {
        UnlockAll(false);
        FIsOpen = false;
        return;
    }
    try {
        if (FExclusive && !FReadOnly) {
            if (FTemporary && FreeIfTemporary) {
                FreeBuffers(true, false, false);
            } else {
                FlushBuffers(true, false, false, false, false);
            }
        }
    } catch (...) {
        // The table is closed all the same; nothing it held stays held.
        try {
            ReleaseAllLocks();
            CloseFiles();
        } catch (...) {
            // The write's failure is the one to report.
        }
        throw;
    }
    try {
        // Whatever was written outside an operation's flush is final now.
        FJournal.Commit();
    } catch (...) {
        AbandonWrites();
        try {
            ReleaseAllLocks();
            CloseFiles();
        } catch (...) {
            // The write's failure is the one to report.
        }
        throw;
    }
    ReleaseAllLocks();
    if (FDatabaseManager->KeepTablesOpen() && !FExclusive && !SystemOpen) return;
    CloseFiles();
}

void TVORKELTableManager::ReleaseAllLocks() {
    std::exception_ptr failure;
    auto attempt = [&failure](const std::function<void()>& Step) {
        try {
            Step();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    attempt([this] { UnlockAll(false); });
    attempt([this] { UnlockAll(true); });
    attempt([this] { UnlockAllSemaphores(); });
    if (FTableManagerLocks != nullptr) {
        attempt([this] {
            if (FTableManagerLocks->LockStates().Contains(lsReadLocked)) FTableManagerLocks->ReadUnlock();
        });
        attempt([this] {
            FWriteLockHolds = 0;
            CloseJournalWindow(FJournal);
            if (FTableManagerLocks->LockStates().Contains(lsWriteLocked)) {
                FTableManagerLocks->WriteUnlock(!FInTransaction);
            }
        });
    }
    if (failure) std::rethrow_exception(failure);
}

void TVORKELTableManager::CloseFiles() {
    // All three are closed even when one of them fails.
    std::exception_ptr failure;
    for (TVORKELBufferedFile* file : {static_cast<TVORKELBufferedFile*>(&FIndexFile),
                                      static_cast<TVORKELBufferedFile*>(&FBlobFile),
                                      static_cast<TVORKELBufferedFile*>(&FDataFile)}) {
        try {
            if (file->IsOpen()) file->CloseFile();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    FJournal.Stop();
    // What reopens the files may have rewritten the slots unmarked.
    FSlotMarksKept = false;
    FSlotMarks.clear();
    FMissingIndex = false;
    FWrittenTo = false;
    FIsOpen = false;
    FTableManagerLocks = nullptr;
    if (failure) std::rethrow_exception(failure);
}

// ---- Creating, deleting, renaming ------------------------------------------------------

void TVORKELTableManager::CreateTable(const TVORKELTableCreateParams& Params) {
    IncUseCount();
    FIsOpen = true;
    if (GetIsRemote()) return;
    AssignTableParams(Params.UseTemporaryFlag, Params.IsResultSet);

    // Only the files this call made are removed again: a file of the same
    // name that was there before (or that another user holds) stays.
    std::vector<TVORKELBufferedFile*> created;
    try {
        FDataFile.CreateFile();
        created.push_back(&FDataFile);
        vorkellb::TMD5Digest digest{};
        if (Params.Encrypted) {
            FDatabaseManager->SessionManager()->AddPassword(Params.Password);
            digest = GetDigestForPassword(Params.Password);
        }
        FDataFile.UpdateHeader(Params.LocaleID, Params.UserMajorVersion, Params.UserMinorVersion, Params.Encrypted,
                               digest, Params.Description, Params.IndexPageSize, Params.BlobBlockSize,
                               Params.LastAutoIncID == -1 ? 0 : Params.LastAutoIncID);
        FDataFile.SetFieldDefinitions(static_cast<uint16_t>(Params.FieldDefinitions.size()),
                                      Params.FieldDefinitions.data());
        FDataFile.WriteHeader(true);
        FDataFile.WriteFieldDefinitions();
        FDataFile.InitializeBuffers();

        FIndexFile.CreateFile();
        created.push_back(&FIndexFile);
        const vorkelcn::TVORKELIndexDefinition autoPrimary = MakeAutoPrimaryIndexDefinition();
        const vorkelcn::TVORKELIndexDefinition* primary = Params.IndexDefinitions[vorkelcn::PrimaryIndexPos];
        FIndexFile.AddPrimaryIndex(primary != nullptr ? *primary : autoPrimary);
        for (uint8_t position = 1; position <= Params.IndexCount; ++position) {
            const vorkelcn::TVORKELIndexDefinition* secondary = Params.IndexDefinitions[position];
            if (secondary != nullptr) FIndexFile.AddSecondaryIndex(*secondary);
        }
        const vorkelcn::TVORKELIndexDefinition defaultText = MakeTextIndexDefinition();
        const vorkelcn::TVORKELIndexDefinition* text = Params.IndexDefinitions[vorkelcn::TextIndexPos];
        FIndexFile.SetIndexDefinition(vorkelcn::TextIndexPos, text != nullptr ? text : &defaultText);
        FIndexFile.WriteHeader(true);
        FIndexFile.WriteIndexDefinitions(true);
        FIndexFile.InitializeBuffers();

        if (HasBlobs()) {
            FBlobFile.CreateFile();
            created.push_back(&FBlobFile);
            FBlobFile.WriteHeader(true);
            FBlobFile.InitializeBuffers();
        }
        // A journal of an earlier table of this name holds nothing of this one.
        const std::string journal = TableFileName(*FDatabaseManager, ".jnl");
        if (!FDatabaseManager->InMemory() && vorkellb::OSFileExists(journal)) vorkellb::OSDeleteFile(journal);
    } catch (...) {
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            try {
                (*it)->CloseFile();
                (*it)->DeleteFile();
            } catch (...) {
                // The creation's failure is the one to report.
            }
        }
        throw;
    }
}

void TVORKELTableManager::DeleteTable() {
    if (GetIsRemote()) return;
    AssignTableParams(true, false);
    // All files go or none: each is first moved aside under a free temporary
    // name, a failed move takes back the moves before it, and only then are
    // the moved files removed.
    std::vector<TMovedFile> aside;
    TVORKELFileRegistry& registry = GetEngineManager().FileRegistry();
    try {
        for (TVORKELBufferedFile* file : {static_cast<TVORKELBufferedFile*>(&FDataFile),
                                          static_cast<TVORKELBufferedFile*>(&FIndexFile),
                                          static_cast<TVORKELBufferedFile*>(&FBlobFile)}) {
            // The data and index files must be there; the BLOB file only with BLOB fields.
            if (file == &FBlobFile && !file->Exists()) continue;
            const std::string ownName = file->FileName();
            file->RenameFile(registry.GetTempFileName(FDatabaseManager->Directory(), ".del",
                                                      FDatabaseManager->InMemory(), false));
            aside.push_back({file, ownName});
        }
    } catch (...) {
        MoveBack(aside);
        throw;
    }
    // The table is gone with the moves.
    for (const TMovedFile& moved : aside) {
        try {
            moved.File->DeleteFile();
        } catch (...) {
            // Left under its temporary name, which no table open looks for.
        }
        moved.File->SetFileName(moved.OldName);
    }
    // The journal goes with the table it was kept for.
    const std::string journal = TableFileName(*FDatabaseManager, ".jnl");
    if (!FDatabaseManager->InMemory() && vorkellb::OSFileExists(journal)) vorkellb::OSDeleteFile(journal);
}

void TVORKELTableManager::RenameTable(TVORKELDatabaseManager* NewDatabaseManager, const std::string& NewTableName,
                                      bool BackupExtensions) {
    if (GetIsRemote()) return;
    TVORKELEngineManager& manager = GetEngineManager();
    AssignTableParams(true, false);
    // A journal left by a writer that stopped half-way belongs to the files
    // under this name: moved away from it, the table would stay half-written
    // (and the journal would wait for a table of the old name). The table
    // keeps its name until an open has put the journal back. A journal
    // whose records no longer count (its last user was killed between
    // operations) holds nothing and goes.
    if (!FDatabaseManager->InMemory()) {
        const std::string journal =
            vorkellb::FromSystemName(vorkellb::ResolveSystemPath(TableFileName(*FDatabaseManager, ".jnl")));
        if (!RemoveJournalUnlessHot(journal)) {
            manager.RaiseError(vorkelcn::VORKEL_OSEACCES, {.DatabaseName = GetProperDatabaseName(), .TableName = journal});
        }
    }
    const std::string newName = vorkellb::ExtractNameWithoutExtension(NewTableName, manager.DataExtension());
    const bool newInMemory = NewDatabaseManager->InMemory();
    const struct {
        TVORKELBufferedFile& File;
        const std::string& Extension;
        const std::string& BackupExtension;
    } files[] = {
        {FDataFile, manager.DataExtension(), manager.DataBackupExtension()},
        {FIndexFile, manager.IndexExtension(), manager.IndexBackupExtension()},
        {FBlobFile, manager.BlobExtension(), manager.BlobBackupExtension()},
    };
    // All files move or none: a failed move takes back the moves before it,
    // so the table never ends up split between two names.
    std::vector<TMovedFile> moved;
    try {
        for (const auto& file : files) {
            const std::string target =
                NewDatabaseManager->Directory() + newName + (BackupExtensions ? file.BackupExtension : file.Extension);
            if (BackupExtensions && manager.FileRegistry().FileExists(target, newInMemory, false)) {
                const int32_t result = manager.FileRegistry().DeleteFile(target, newInMemory);
                if (result < 0) RaiseTableError(static_cast<uint16_t>(-result));
            }
            if (!file.File.Exists()) continue;
            const std::string oldName = file.File.FileName();
            file.File.RenameFile(target);
            moved.push_back({&file.File, oldName});
        }
    } catch (...) {
        MoveBack(moved);
        throw;
    }
}

void TVORKELTableManager::EmptyTable() {
    // With a journal the cut-off blocks could not be put back: the emptied
    // headers are written and committed first, and the next flush cuts the
    // files after that (CutEmptiedFiles).
    const bool journalled = FJournal.Active() && !FDataFile.InMemory();
    for (TVORKELBufferedFile* file : {static_cast<TVORKELBufferedFile*>(&FDataFile),
                                      static_cast<TVORKELBufferedFile*>(&FIndexFile),
                                      static_cast<TVORKELBufferedFile*>(&FBlobFile)}) {
        file->SetCutLeftToCaller(journalled);
    }
    try {
        ClearHeaders();
    } catch (...) {
        for (TVORKELBufferedFile* file : {static_cast<TVORKELBufferedFile*>(&FDataFile),
                                          static_cast<TVORKELBufferedFile*>(&FIndexFile),
                                          static_cast<TVORKELBufferedFile*>(&FBlobFile)}) {
            file->SetCutLeftToCaller(false);
        }
        throw;
    }
    for (TVORKELBufferedFile* file : {static_cast<TVORKELBufferedFile*>(&FDataFile),
                                      static_cast<TVORKELBufferedFile*>(&FIndexFile),
                                      static_cast<TVORKELBufferedFile*>(&FBlobFile)}) {
        file->SetCutLeftToCaller(false);
    }
    FCutsPending = journalled;
    FreeBuffers(true, false, false);
}

void TVORKELTableManager::StartSlotMarks() {
    FSlotMarks.clear();
    FSlotMarksKept = GetPhysicalRecordsUsed() == 0;
}

bool TVORKELTableManager::TakeMarkedSlots(std::vector<int32_t>& Numbers) {
    Numbers.clear();
    if (!FSlotMarksKept) return false;
    std::sort(FSlotMarks.begin(), FSlotMarks.end());
    FSlotMarks.erase(std::unique(FSlotMarks.begin(), FSlotMarks.end()), FSlotMarks.end());
    Numbers = FSlotMarks;
    return true;
}

void TVORKELTableManager::EmptyIndex() {
    FIndexFile.ClearHeader();
    FIndexFile.FreeBuffers();
}

void TVORKELTableManager::InternalBackupIndex(TVORKELDatabaseManager* TempDatabaseManager) {
    FlushBuffers(false, false, false, false, false);
    FIndexFile.CopyToFile(TableFileName(*TempDatabaseManager, GetEngineManager().IndexBackupExtension()), 0, {},
                          FDatabaseManager->ProgressPercent());
}

void TVORKELTableManager::InternalRestoreIndex(TVORKELDatabaseManager* TempDatabaseManager, bool RemoveOnly,
                                               bool RemoveBackup) {
    TVORKELEngineManager& manager = GetEngineManager();
    const std::string backupName = TableFileName(*TempDatabaseManager, manager.IndexBackupExtension());
    if (!RemoveOnly) FIndexFile.CopyFromFile(backupName, {}, FDatabaseManager->ProgressPercent());
    if (RemoveBackup) {
        if (manager.FileRegistry().FileExists(backupName, TempDatabaseManager->InMemory(), false)) {
            TVORKELEngineFile backup;
            backup.SetFileName(backupName);
            backup.SetInMemory(TempDatabaseManager->InMemory());
            backup.DeleteFile();
        }
        return;
    }
    if (TempDatabaseManager == FDatabaseManager) return;
    TVORKELEngineFile backup;
    backup.SetFileName(backupName);
    backup.SetInMemory(TempDatabaseManager->InMemory());
    backup.SetExclusive(true);
    if (!backup.Exists()) return;
    backup.OpenFile();
    try {
        backup.CopyToFile(TableFileName(*FDatabaseManager, manager.IndexBackupExtension()), 0, {},
                          FDatabaseManager->ProgressPercent());
    } catch (...) {
        backup.CloseFile();
        throw;
    }
    backup.CloseFile();
    backup.DeleteFile();
}

// ---- Field and index definitions ---------------------------------------------------------

vorkelcn::TVORKELFieldDefinition* TVORKELTableManager::GetFieldDefinitionByPos(uint16_t FieldIndex) {
    return FDataFile.GetFieldDefinitionByPos(FieldIndex);
}

void TVORKELTableManager::UpdateFieldDefinitionByPos(uint16_t FieldIndex,
                                                     const vorkelcn::TVORKELFieldDefinition* Buffer) {
    FDataFile.UpdateFieldDefinitionByPos(FieldIndex, Buffer);
}

vorkelcn::TVORKELFieldDefinition* TVORKELTableManager::GetFieldDefinitionByNumber(uint16_t FieldNum) {
    return FDataFile.GetFieldDefinitionByNumber(FieldNum);
}

vorkelcn::TVORKELFieldDefinition* TVORKELTableManager::GetFieldDefinitionByName(const std::string& NameOfField) {
    return FDataFile.GetFieldDefinitionByName(NameOfField);
}

uint16_t TVORKELTableManager::GetFieldNumber(const std::string& NameOfField) {
    return FDataFile.GetFieldNumber(NameOfField);
}

vorkelcn::TVORKELIndexDefinition* TVORKELTableManager::GetIndexDefinition(uint8_t CurIndexPos) {
    return FIndexFile.GetIndexDefinition(CurIndexPos);
}

void TVORKELTableManager::SetIndexDefinition(uint8_t CurIndexPos, const vorkelcn::TVORKELIndexDefinition* Buffer) {
    FIndexFile.SetIndexDefinition(CurIndexPos, Buffer);
}

void TVORKELTableManager::UpdateIndexDefinition(uint8_t CurIndexPos,
                                                const vorkelcn::TVORKELIndexDefinition* Buffer) {
    FIndexFile.UpdateIndexDefinition(CurIndexPos, Buffer);
}

bool TVORKELTableManager::IndexExists(const std::string& NewName) { return FIndexFile.IndexExists(NewName); }

void TVORKELTableManager::AddPrimaryIndex(const vorkelcn::TVORKELIndexDefinition& NewIndexDefinition) {
    FIndexFile.AddPrimaryIndex(NewIndexDefinition);
}

void TVORKELTableManager::AddSecondaryIndex(const vorkelcn::TVORKELIndexDefinition& NewIndexDefinition) {
    FIndexFile.AddSecondaryIndex(NewIndexDefinition);
}

void TVORKELTableManager::DeleteIndex(uint8_t CurIndexPos, bool AdjustIndexDefinitions) {
    FIndexFile.DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
}

int32_t TVORKELTableManager::GetRootPageNumber(uint8_t IndexPos) { return FIndexFile.GetRootPageNumber(IndexPos); }

void TVORKELTableManager::SetRootPageNumber(uint8_t IndexPos, int32_t Value) {
    FIndexFile.SetRootPageNumber(IndexPos, Value);
}

int32_t TVORKELTableManager::GetDataRootPageNumber(uint8_t IndexPos) {
    return FIndexFile.GetDataRootPageNumber(IndexPos);
}

void TVORKELTableManager::SetDataRootPageNumber(uint8_t IndexPos, int32_t Value) {
    FIndexFile.SetDataRootPageNumber(IndexPos, Value);
}

int32_t TVORKELTableManager::GetNextFreePageNumber() { return FIndexFile.GetNextFreePageNumber(); }

void TVORKELTableManager::SetNextFreePageNumber(int32_t Value) { FIndexFile.SetNextFreePageNumber(Value); }

// ---- Header values and counters ----------------------------------------------------------

int32_t TVORKELTableManager::GetLastRecordID() { return FDataFile.GetLastRecordID(); }
void TVORKELTableManager::SetLastRecordID(int32_t Value) { FDataFile.SetLastRecordID(Value); }
int32_t TVORKELTableManager::GetNextRecordID() { return FDataFile.GetNextRecordID(); }
int32_t TVORKELTableManager::GetLastAutoIncID() { return FDataFile.GetLastAutoIncID(); }
void TVORKELTableManager::SetLastAutoIncID(int32_t Value) { FDataFile.SetLastAutoIncID(Value); }
int32_t TVORKELTableManager::GetLastBlobSignature() { return FDataFile.GetLastBlobSignature(); }
void TVORKELTableManager::SetLastBlobSignature(int32_t Value) { FDataFile.SetLastBlobSignature(Value); }
int32_t TVORKELTableManager::GetNextBlobSignature() { return FDataFile.GetNextBlobSignature(); }
int32_t TVORKELTableManager::GetNextFreeRecordNumber() { return FDataFile.GetNextFreeRecordNumber(); }
void TVORKELTableManager::SetNextFreeRecordNumber(int32_t Value) { FDataFile.SetNextFreeRecordNumber(Value); }
void TVORKELTableManager::IncRecordCount() { FDataFile.IncRecordCount(); }
void TVORKELTableManager::DecRecordCount() { FDataFile.DecRecordCount(); }
int32_t TVORKELTableManager::GetNextFreeBlockNumber() { return FBlobFile.GetNextFreeBlockNumber(); }
void TVORKELTableManager::SetNextFreeBlockNumber(int32_t Value) { FBlobFile.SetNextFreeBlockNumber(Value); }

// ---- Headers ---------------------------------------------------------------------------

void TVORKELTableManager::ReadHeaders() {
    FDataFile.ReadHeader();
    FIndexFile.ReadHeader();
    if (HasBlobs()) FBlobFile.ReadHeader();
}

void TVORKELTableManager::CheckHeaders() {
    FDataFile.CheckHeader();
    if (!FMissingIndex) {
        FIndexFile.CheckHeader();
        FIndexFile.CheckTreesAgainstRecordCount(FDataFile.RecordCount());
    }
    if (HasBlobs()) FBlobFile.CheckHeader();
}

void TVORKELTableManager::RepairHeaders(TVORKELCursorServices* Cursor, bool VerifyOnly, bool& DataValid,
                                        bool& IndexValid, bool& BlobValid) {
    DataValid = FDataFile.RepairHeader(Cursor, VerifyOnly);
    IndexValid = FIndexFile.RepairHeader(Cursor, VerifyOnly);
    BlobValid = HasBlobs() ? FBlobFile.RepairHeader(Cursor, VerifyOnly) : true;
}

void TVORKELTableManager::ClearIndexHeader() { FIndexFile.ClearHeader(); }

void TVORKELTableManager::ClearHeaders() {
    if (FDataFile.IsOpen()) FDataFile.ClearHeader();
    if (FIndexFile.IsOpen()) FIndexFile.ClearHeader();
    if (HasBlobs() && FBlobFile.IsOpen()) FBlobFile.ClearHeader();
}

void TVORKELTableManager::UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                           uint16_t NewUserMinorVersion, bool NewEncrypted,
                                           const std::string& NewPassword, const std::string& NewDescription,
                                           int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                                           int32_t NewLastAutoIncID) {
    vorkellb::TMD5Digest digest{};
    if (NewEncrypted) digest = GetDigestForPassword(NewPassword);
    FDataFile.UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, digest,
                           NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID);
}

void TVORKELTableManager::GetDataHeader(vorkelcn::TVORKELDataHeader& Header) { Header = FDataFile.GetHeader(); }

void TVORKELTableManager::GetIndexHeader(vorkelcn::TVORKELIndexHeader& Header) { Header = FIndexFile.GetHeader(); }

void TVORKELTableManager::GetBlobHeader(vorkelcn::TVORKELBlobHeader& Header) {
    if (HasBlobs()) Header = FBlobFile.GetHeader();
}

// ---- Password and cipher ---------------------------------------------------------------

TVORKELPassword* TVORKELTableManager::CheckForDigest(const vorkellb::TMD5Digest& Value) {
    return FDatabaseManager->SessionManager()->FindPasswordByDigest(Value);
}

TVORKELPassword* TVORKELTableManager::GetDataPassword(const std::string& Value) {
    return FDatabaseManager->SessionManager()->GetDataPassword(Value);
}

bool TVORKELTableManager::AskForPassword() { return FDatabaseManager->SessionManager()->AskForPassword(); }

void TVORKELTableManager::VerifyDigest(const vorkellb::TMD5Digest& Value) {
    for (;;) {
        if (TVORKELPassword* password = CheckForDigest(Value)) {
            FDataPassword.Copy(*password);
            return;
        }
        // No other process waits on this table while the user is asked:
        // an open lets go of its read lock for the prompt and takes it again
        // afterwards, rereading the headers then.
        TVORKELTableLockManager* heldForOpen = FOpenReadLock;
        ReleaseOpenReadLock();
        const bool again = AskForPassword();
        if (heldForOpen != nullptr) {
            FHeadersStale = true;
            if (heldForOpen->ReadLock()) FOpenReadLock = heldForOpen;
        }
        // The handler may have added passwords to the session: look again.
        if (!again) RaiseTableError(vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    }
}

vorkellb::TMD5Digest TVORKELTableManager::GetDigestForPassword(const std::string& Value) {
    for (;;) {
        if (TVORKELPassword* password = GetDataPassword(Value)) {
            FDataPassword.Copy(*password);
            vorkellb::TMD5Digest digest = password->Digest();
            GetEngineManager().Hooks().Encrypt(FDataPassword.Data(), digest.data(),
                                               static_cast<int32_t>(digest.size()));
            return digest;
        }
        if (!AskForPassword()) RaiseTableError(vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    }
}

void TVORKELTableManager::Encrypt(void* Buffer, int32_t BufferSize) {
    GetEngineManager().Hooks().Encrypt(FDataPassword.Data(), Buffer, BufferSize);
}

void TVORKELTableManager::Decrypt(void* Buffer, int32_t BufferSize) {
    GetEngineManager().Hooks().Decrypt(FDataPassword.Data(), Buffer, BufferSize);
}

// ---- Records, pages and blocks -----------------------------------------------------------

bool TVORKELTableManager::GetRecord(TVORKELCursorServices* Cursor, int32_t RecordNum, bool ReadAhead,
                                    uint8_t Direction, TVORKELRecord*& RecordToGet) {
    TVORKELBuffer* buffer = nullptr;
    const bool result = FDataFile.GetBuffer(Cursor, 0, RecordNum, ReadAhead, Direction, buffer);
    RecordToGet = static_cast<TVORKELRecord*>(buffer);
    return result;
}

void TVORKELTableManager::PutRecord(TVORKELRecord* RecordToRelease) { FDataFile.PutBuffer(RecordToRelease); }

bool TVORKELTableManager::GetPage(TVORKELCursorServices* Cursor, uint8_t DefinitionPos, int32_t PageNum,
                                  TVORKELPage*& PageToGet) {
    TVORKELBuffer* buffer = nullptr;
    const bool result = FIndexFile.GetBuffer(Cursor, DefinitionPos, PageNum, false, 0, buffer);
    PageToGet = static_cast<TVORKELPage*>(buffer);
    return result;
}

void TVORKELTableManager::PutPage(TVORKELPage* PageToRelease) { FIndexFile.PutBuffer(PageToRelease); }

bool TVORKELTableManager::GetBlock(TVORKELCursorServices* Cursor, int32_t BlockNum, bool ReadAhead,
                                   uint8_t Direction, TVORKELBlock*& BlockToGet) {
    TVORKELBuffer* buffer = nullptr;
    const bool result = FBlobFile.GetBuffer(Cursor, 0, BlockNum, ReadAhead, Direction, buffer);
    BlockToGet = static_cast<TVORKELBlock*>(buffer);
    return result;
}

void TVORKELTableManager::PutBlock(TVORKELBlock* BlockToRelease) { FBlobFile.PutBuffer(BlockToRelease); }

std::unique_ptr<TVORKELPage> TVORKELTableManager::CreatePage(uint8_t IndexPos) {
    auto page = std::make_unique<TVORKELPage>(&FIndexFile);
    // Its memory comes cleared from the allocation: set up for the index
    // without clearing it a second time.
    page->InitializeForRead(IndexPos);
    return page;
}

void TVORKELTableManager::FreePage(std::unique_ptr<TVORKELPage>& ExistingPage) { ExistingPage.reset(); }

std::unique_ptr<TVORKELRecord> TVORKELTableManager::CreateRecord() {
    auto record = std::make_unique<TVORKELRecord>(&FDataFile);
    record->Initialize(0);
    return record;
}

void TVORKELTableManager::FreeRecord(std::unique_ptr<TVORKELRecord>& ExistingRecord) { ExistingRecord.reset(); }

// ---- Sizes and statistics ----------------------------------------------------------------

uint16_t TVORKELTableManager::GetRecordSize() { return static_cast<uint16_t>(FDataFile.IOBlockSize()); }
uint16_t TVORKELTableManager::GetRecordBufferSize() { return static_cast<uint16_t>(FDataFile.BufferSize()); }
int32_t TVORKELTableManager::GetIndexPageBufferSize() { return FIndexFile.BufferSize(); }
int32_t TVORKELTableManager::GetBlobBlockBufferSize() { return FBlobFile.BufferSize(); }
int32_t TVORKELTableManager::GetPhysicalRecordsUsed() { return FDataFile.IOBlocksUsed(); }
int32_t TVORKELTableManager::GetPhysicalPagesUsed() { return FIndexFile.IOBlocksUsed(); }
int32_t TVORKELTableManager::GetPhysicalBlocksUsed() { return HasBlobs() ? FBlobFile.IOBlocksUsed() : 0; }
int32_t TVORKELTableManager::GetLastDataUpdateStamp() { return FDataFile.LastUpdateStamp(); }
int32_t TVORKELTableManager::GetLastIndexUpdateStamp() { return FIndexFile.LastUpdateStamp(); }
int32_t TVORKELTableManager::GetLastBlobUpdateStamp() { return HasBlobs() ? FBlobFile.LastUpdateStamp() : 0; }
int64_t TVORKELTableManager::GetDataFileSize() { return FDataFile.FileSize(); }
int64_t TVORKELTableManager::GetIndexFileSize() { return FIndexFile.FileSize(); }
int64_t TVORKELTableManager::GetBlobFileSize() { return HasBlobs() ? FBlobFile.FileSize() : 0; }

}  // namespace vorkelen
