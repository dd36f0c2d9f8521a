// The table manager's locks, change detection, transactions and flushing:
// record, table and semaphore locks as byte locks on the data file, tried
// LockRetries + 1 times LockWait milliseconds apart; the table's read and
// write locks in the lock file; the update stamp that tells a reader that
// another user changed the table; and the order in which cached changes
// reach the files (nothing at all while the table is in a transaction).
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <vector>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/files/writes/journal_plan.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/database/lock_file.h"
#include "engine/storage/os/locks/os_sync.h"
#include "engine/storage/database/table_manager/table_manager.h"

namespace vorkelen {
namespace {

// Every number in a set, lowest first (the set may change while they are used).
std::vector<int32_t> NumbersIn(const vorkellb::TVORKELSparseBitmap& Set) {
    std::vector<int32_t> numbers;
    int32_t value = 0;
    while (Set.NextBitSet(value)) numbers.push_back(value);
    return numbers;
}

// The table managers of this process whose failed write could not be put
// back at once (a disk that stays full): their next read or write puts it
// back first. Readers look at the count alone while it is 0.
std::atomic<int32_t> leftHotCount{0};
std::mutex leftHotSection;
std::set<const TVORKELTableManager*> leftHot;

void NoteLeftHot(const TVORKELTableManager* Table, bool Hot) {
    std::lock_guard<std::mutex> guard(leftHotSection);
    if (Hot) leftHot.insert(Table);
    else leftHot.erase(Table);
    leftHotCount.store(static_cast<int32_t>(leftHot.size()), std::memory_order_relaxed);
}

bool IsLeftHot(const TVORKELTableManager* Table) {
    if (leftHotCount.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> guard(leftHotSection);
    return leftHot.contains(Table);
}

}  // namespace

// ---- Lock sets --------------------------------------------------------------------------

bool TVORKELTableManager::RecordIsLocked(int32_t RecordNum) const {
    return RecordNum != 0 && FRecordLocks.Contains(RecordNum);
}

bool TVORKELTableManager::CheckForRecordLock(int32_t RecordNum) const { return FRecordLocks.Contains(RecordNum); }

bool TVORKELTableManager::CheckForTransactionRecordLock(int32_t RecordNum) const {
    return FTransactionRecordLocks.Contains(RecordNum);
}

bool TVORKELTableManager::TryDataFileLock(const std::function<bool()>& TryLock) {
    const uint8_t retries = GetLockRetries();
    for (uint32_t tries = 0;; ++tries) {
        if (TryLock()) return true;
        if (tries >= retries) return false;
        vorkellb::OSSleep(GetLockWait());
    }
}

// ---- Record locks --------------------------------------------------------------------------

bool TVORKELTableManager::LockRecord(int32_t RecordToLock) {
    // The table lock covers every record.
    if (FTableLock || FTransactionTableLock) return false;
    if (RecordToLock < 1 || CheckForRecordLock(RecordToLock)) RaiseTableError(vorkelcn::VORKEL_RECLOCKFAILED);
    bool changed = false;
    // A record whose unlock came inside the transaction is still locked in
    // the data file.
    if (!CheckForTransactionRecordLock(RecordToLock) && !GetIsRemote()) {
        if (!GetStrictChangeDetection()) changed = ReadLockTable();
        const uint8_t retries = GetLockRetries();
        for (uint32_t tries = 0; !FDataFile.LockRecord(RecordToLock);) {
            // The read lock is not held while waiting, so that a writer
            // holding the record can finish.
            ReadUnlockTable();
            if (++tries > retries) RaiseTableError(vorkelcn::VORKEL_RECLOCKFAILED);
            vorkellb::OSSleep(GetLockWait());
            if (ReadLockTable()) changed = true;
        }
    }
    FRecordLocks.Add(RecordToLock);
    FTransactionRecordLocks.Remove(RecordToLock);
    return changed;
}

void TVORKELTableManager::UnlockRecord(int32_t RecordToUnlock) {
    if (FTableLock || FTransactionTableLock) return;
    if (RecordToUnlock < 1 ||
        (!CheckForRecordLock(RecordToUnlock) && !CheckForTransactionRecordLock(RecordToUnlock))) {
        RaiseTableError(vorkelcn::VORKEL_UNLOCKFAILED);
    }
    if (FInTransaction) {
        // Kept until the transaction ends.
        FTransactionRecordLocks.Add(RecordToUnlock);
    } else {
        if (!GetIsRemote() && !FDataFile.UnlockRecord(RecordToUnlock)) RaiseTableError(vorkelcn::VORKEL_UNLOCKFAILED);
        FTransactionRecordLocks.Remove(RecordToUnlock);
    }
    FRecordLocks.Remove(RecordToUnlock);
}

// ---- Table lock ------------------------------------------------------------------------------

bool TVORKELTableManager::LockTable() {
    if (FTableLock || !FRecordLocks.Empty() || !FTransactionRecordLocks.Empty()) {
        RaiseTableError(vorkelcn::VORKEL_LOCKED);
    }
    bool changed = false;
    if (!FTransactionTableLock && !GetIsRemote()) {
        if (!TryDataFileLock([this] { return FDataFile.LockTable(); })) RaiseTableError(vorkelcn::VORKEL_LOCKED);
        // Without a read, write or transaction lock of its own the table may
        // have changed since it was last looked at.
        if (FTableManagerLocks != nullptr && FTableManagerLocks->LockStates().Empty()) {
            changed = PerformChangeDetection();
        }
    }
    // A lock the transaction kept is the caller's again: the transaction's
    // end must not release it.
    FTransactionTableLock = false;
    FTableLock = true;
    return changed;
}

void TVORKELTableManager::UnlockTable() {
    if (!FTableLock && !FTransactionTableLock) RaiseTableError(vorkelcn::VORKEL_UNLOCKFAILED);
    if (FInTransaction) {
        FTransactionTableLock = true;
    } else {
        if (!GetIsRemote() && !FDataFile.UnlockTable()) RaiseTableError(vorkelcn::VORKEL_UNLOCKFAILED);
        FTransactionTableLock = false;
    }
    FTableLock = false;
}

bool TVORKELTableManager::KeepTableLockForTransaction() {
    if (!FInTransaction || FExclusive || FReadOnly || GetIsRemote() || FTableLock || FTransactionTableLock) {
        return false;
    }
    if (!FRecordLocks.Empty() || !FTransactionRecordLocks.Empty()) return false;
    if (!FDataFile.LockTable()) return false;
    // No change detection: the transaction holds the table's transaction
    // byte and looked for changes when it started.
    FTransactionTableLock = true;
    return true;
}

void TVORKELTableManager::UnlockAll(bool TransactionLocks) {
    if (TransactionLocks) {
        UnlockTransactionRecords();
        if (FTransactionTableLock) UnlockTable();
    } else {
        for (int32_t record : FRecordLocks.Numbers()) UnlockRecord(record);
        if (FTableLock) UnlockTable();
    }
}

void TVORKELTableManager::UnlockTransactionRecords() {
    // Where UnlockRecord would release nothing in the data file (the table
    // lock covers the records, or the transaction goes on), it does as ever.
    if (FTableLock || FTransactionTableLock || FInTransaction || GetIsRemote()) {
        for (int32_t record : FTransactionRecordLocks.Numbers()) UnlockRecord(record);
        return;
    }
    // A run of consecutive records (a transaction's appends fill consecutive
    // slots) is released in one unlock, as UnlockRecord releases each; each
    // released run leaves the sets as UnlockRecord takes its records out.
    for (const TVORKELRecordLockSet::TRun& run : FTransactionRecordLocks.Runs()) {
        if (!FDataFile.UnlockRecords(run.First, run.Last)) RaiseTableError(vorkelcn::VORKEL_UNLOCKFAILED);
        FTransactionRecordLocks.Remove(run.First, run.Last);
        FRecordLocks.Remove(run.First, run.Last);
    }
}

// ---- Semaphores ------------------------------------------------------------------------------

bool TVORKELTableManager::LockSemaphore(int32_t SemaphoreToLock) {
    if (SemaphoreToLock < 1 || SemaphoreToLock > FSemaphoreLocks.GetBitCount()) return false;
    if (!GetIsRemote() &&
        !TryDataFileLock([this, SemaphoreToLock] { return FDataFile.LockSemaphore(SemaphoreToLock); })) {
        return false;
    }
    FSemaphoreLocks.SetBit(SemaphoreToLock);
    return true;
}

bool TVORKELTableManager::UnlockSemaphore(int32_t SemaphoreToUnlock) {
    if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > FSemaphoreLocks.GetBitCount()) return false;
    if (!GetIsRemote() && !FDataFile.UnlockSemaphore(SemaphoreToUnlock)) return false;
    FSemaphoreLocks.ClearBit(SemaphoreToUnlock);
    return true;
}

void TVORKELTableManager::UnlockAllSemaphores() {
    for (int32_t semaphore : NumbersIn(FSemaphoreLocks)) UnlockSemaphore(semaphore);
}

// ---- Read and write locks of the lock file ------------------------------------------------

bool TVORKELTableManager::ReadLockTable() {
    bool recovered = false;
    if (IsLeftHot(this) && FIsOpen && !FReadOnly) {
        // A failed write of this process could not be put back at once (a
        // disk that stays full): nothing is read before it is. While that
        // still fails, the read raises and the journal stays for later. The
        // write lock is taken for it also under the table lock: a writer at
        // work under the write lock holds no writer byte.
        RecoverHotJournal(FTableManagerLocks != nullptr);
        // Put back here or by another process: what the cache and the
        // headers held came from the half-written files.
        FreeBuffers(false, true, true);
        NoteLeftHot(this, false);
        recovered = true;
    }
    if (FTableManagerLocks == nullptr || FTableLock) return recovered;
    // No lock is taken while one of the entry's locks covers reading already.
    if (!FTableManagerLocks->ReadLock()) return false;
    try {
        // The read lock keeps writers out, so a journal found now belongs to
        // a writer that stopped half-way: it is put back under the write lock
        // before anything is read, or the read is refused. A shared table's
        // writer writes the data header with its raised stamp before any
        // other byte of the table files, so a stamp unchanged since this
        // process last looked means that no writer has touched the files
        // since: what a journal left then holds is what they hold, and the
        // look for it is spared.
        const bool changed = PerformChangeDetection();
        if (changed && !FInTransaction && FJournal.IsHot()) {
            RecoverHotJournal(true);
            FreeBuffers(false, true, true);
            FTableManagerLocks->ReadLock();
            return true;
        }
        if (!FInTransaction) OpenJournalReads(FJournal);
        return changed || recovered;
    } catch (...) {
        // A header that cannot be read leaves no lock behind.
        try {
            FTableManagerLocks->ReadUnlock();
        } catch (...) {
            // The read's failure is the one to report.
        }
        throw;
    }
}

void TVORKELTableManager::ReadUnlockTable() {
    if (FTableManagerLocks == nullptr || FTableLock) return;
    EndJournalReads(FJournal);
    FTableManagerLocks->ReadUnlock();
}

bool TVORKELTableManager::WriteLockTable() {
    // Without a lock of its own (exclusive, or under the table lock) the
    // table still puts back a failed write of its own before the next one.
    if (FTableManagerLocks == nullptr || FTableLock) return IsLeftHot(this) && ReadLockTable();
    // A nested hold (a trigger writing the table through another cursor)
    // only counts while the lock is still there.
    if (FWriteLockHolds > 0 && FTableManagerLocks->LockStates().Contains(lsWriteLocked)) {
        ++FWriteLockHolds;
        return false;
    }
    // Outside a transaction the transaction byte comes first, so that a
    // writer waits for another user's transaction on the table. Inside one
    // the transaction holds that byte and looked for changes when it began.
    if (!FTableManagerLocks->WriteLock(!FInTransaction)) {
        ++FWriteLockHolds;
        return false;
    }
    try {
        FJournal.SetSyncWrites(GetForceBufferFlush());
        // A journal left by a writer that stopped half-way is put back
        // before anything is read or written; the cache may hold its blocks.
        bool changed = false;
        const bool leftHot = IsLeftHot(this);
        // Outside a transaction (whose headers in memory run ahead of the
        // files) the operation's journal may take what is read under this
        // lock, its own look for a left journal first, and the sizes the
        // headers read now tell. Anything put back ends the window.
        const bool window = !FInTransaction && !leftHot;
        // The write range held keeps every other user of the table from the
        // journal, unless the lock file could not be written (its locks then
        // keep nobody out).
        const bool keepsOut = !FTableManagerLocks->LockManager()->ReadOnly();
        if (window) OpenJournalWindow(FJournal, keepsOut);
        // A shared table's writer writes the data header, its stamp raised,
        // before any other table byte, and a put-back writes it back last:
        // with the stamp where it stood when this handle last knew the
        // journal idle, no writer has touched the files since, and the
        // journal is taken as it was then (see TakeJournalAsIdle).
        bool hot = leftHot;
        bool detected = false;
        bool spared = false;
        if (!hot && window && keepsOut && FJournalIdleStamp >= 0 && JournalIdleKnown(FJournal)) {
            changed = PerformChangeDetection();
            detected = true;
            spared = !changed && FDataFile.LastUpdateStamp() == FJournalIdleStamp;
        }
        if (spared) {
            TakeJournalAsIdle(FJournal);
        } else if (!hot) {
            hot = FJournal.IsHot() && RecoverHotJournal(false);
        }
        FJournalIdleStamp = -1;
        if (hot) {
            CloseJournalWindow(FJournal);
            if (leftHot) NoteLeftHot(this, false);
            FreeBuffers(false, true, true);
            changed = true;
        } else {
            if (!detected) changed = PerformChangeDetection();
            if (window && !changed) ConfirmJournalCopies(FJournal);
            if (window) {
                // At rest each file ends where its header's count of blocks
                // says (a header that does not is refused at the open and
                // mended by repair); a header changed in memory and not yet
                // written says nothing of the file.
                auto note = [this](uint8_t Slot, TVORKELBufferedFile& File, bool HeaderDirty) {
                    if (File.IsOpen() && !HeaderDirty) NoteJournalFileSize(FJournal, Slot, File.FileSize());
                };
                note(0, FDataFile, FDataFile.HeaderIsDirty());
                note(1, FIndexFile, FIndexFile.HeaderIsDirty());
                if (HasBlobs()) note(2, FBlobFile, FBlobFile.HeaderIsDirty());
            }
        }
        ++FWriteLockHolds;
        return changed;
    } catch (...) {
        CloseJournalWindow(FJournal);
        try {
            FTableManagerLocks->WriteUnlock(!FInTransaction);
        } catch (...) {
            // The read's failure is the one to report.
        }
        throw;
    }
}

void TVORKELTableManager::WriteUnlockTable() {
    if (FTableManagerLocks == nullptr || FTableLock) return;
    if (FWriteLockHolds > 1) {
        --FWriteLockHolds;
        return;
    }
    FWriteLockHolds = 0;
    // Copies of what the files hold stay only past a lock that ends cleanly.
    EndJournalWindow(FJournal, std::uncaught_exceptions() == 0);
    // What a write left in the journal ends with the write lock: kept when
    // the write went through, put back when it is failing.
    const bool clean = std::uncaught_exceptions() == 0;
    if (FJournal.Pending()) {
        if (!clean) {
            AbandonWrites();
        } else {
            try {
                FJournal.Commit();
            } catch (...) {
                AbandonWrites();
                FTableManagerLocks->WriteUnlock(!FInTransaction);
                throw;
            }
        }
    }
    // The stamp the files hold as the journal is left idle, for the next
    // write lock to spare its look while it stands.
    const bool known = clean && !FInTransaction && !FDataFile.HeaderIsDirty() && JournalIdleKnown(FJournal);
    FJournalIdleStamp = known ? FDataFile.LastUpdateStamp() : -1;
    FTableManagerLocks->WriteUnlock(!FInTransaction);
}

void TVORKELTableManager::AbandonWrites() {
    try {
        FJournal.Rollback();
        if (IsLeftHot(this)) NoteLeftHot(this, false);
    } catch (...) {
        // The journal file keeps the records; the next read or write puts them back.
        NoteLeftHot(this, true);
    }
    try {
        FreeBuffers(false, true, true);
    } catch (...) {
        // The headers are read again at the next change detection.
    }
}

bool TVORKELTableManager::PerformChangeDetection() {
    if (GetIsRemote() || !FDataFile.IsOpen()) return false;
    // Only the data header is compared: every write of the table raises its stamp.
    if (!FDataFile.CheckForChanges()) return false;
    // Another writer came in: the journal's copies of the files are stale.
    ForgetJournalCopies(FJournal);
    FDataFile.FreeBuffers();
    if (FIndexFile.IsOpen()) {
        FIndexFile.ReadHeader();
        FIndexFile.FreeBuffers();
    }
    if (HasBlobs() && FBlobFile.IsOpen()) {
        FBlobFile.ReadHeader();
        FBlobFile.FreeBuffers();
    }
    return true;
}

// ---- Transactions ------------------------------------------------------------------------------

void TVORKELTableManager::StartTransaction() {
    if (FReadOnly || FInTransaction) return;
    if (!GetIsRemote()) {
        // The transaction starts from the files.
        if (FExclusive) FlushBuffers(false, false, false, false, false);
        if (FDatabaseManager->RestrictedTransaction()) {
            if (FTableManagerLocks != nullptr && FTableManagerLocks->TransLock()) PerformChangeDetection();
        } else {
            // The database holds every table's transaction byte already.
            if (FTableManagerLocks != nullptr) {
                TVORKELLockStates states = FTableManagerLocks->LockStates();
                states.Include(lsTransLocked);
                FTableManagerLocks->SetLockStates(states);
            }
            PerformChangeDetection();
        }
    }
    FInTransaction = true;
}

void TVORKELTableManager::RollbackTransaction() {
    if (FReadOnly || !FInTransaction) return;
    FInTransaction = false;
    const bool local = !GetIsRemote();
    // The transaction's changes live only in the caches: dropping them and
    // rereading the headers gives the table as it was.
    if (local) FreeBuffers(true, true, false);
    UnlockAll(true);
    if (local && FDatabaseManager->RestrictedTransaction() && FTableManagerLocks != nullptr) {
        FTableManagerLocks->TransUnlock();
    }
}

void TVORKELTableManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
    if (FReadOnly || !FInTransaction) return;
    // Out of the transaction, so that the flush below writes.
    FInTransaction = false;
    const bool local = !GetIsRemote();
    const bool restricted = FDatabaseManager->RestrictedTransaction();
    TVORKELTableLockManager* const entry = restricted ? FTableManagerLocks : nullptr;

    // Writes the cached changes under the table's write range (a
    // transaction over all tables holds every range already).
    auto writeChanges = [&](bool AdjustBuffers) {
        if (!local) return;
        if (entry != nullptr) {
            try {
                entry->WriteLock(false);
            } catch (...) {
                FInTransaction = true;
                throw;
            }
        }
        std::exception_ptr failure;
        try {
            FlushBuffers(AdjustBuffers, false, false, false, ForceFlush);
        } catch (...) {
            failure = std::current_exception();
        }
        if (entry != nullptr) {
            try {
                entry->WriteUnlock(false);
                if (ReleaseLocks) entry->TransUnlock();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    };

    if (ReleaseLocks) {
        writeChanges(true);
    } else {
        // An intermediate commit: the transaction goes on, also after a failure.
        struct TStayInTransaction {
            bool& Flag;
            ~TStayInTransaction() { Flag = true; }
        } stay{FInTransaction};
        writeChanges(false);
    }
    // After a final commit this releases what the transaction kept; after an
    // intermediate one the table is in the transaction again and keeps it.
    UnlockAll(true);
}

// ---- Writing ----------------------------------------------------------------------------------

bool TVORKELTableManager::FlushFile(TVORKELBufferedFile& File, bool ForceHeader, bool ForceOSFlush, bool AdjustBuffers,
                                    bool HeaderWritten) {
    const bool blocksWritten = File.FlushBuffers();
    bool headerWritten = HeaderWritten;
    bool definitionsWritten = false;
    if (&File == &FDataFile) {
        if (!HeaderWritten && (ForceHeader || blocksWritten || FDataFile.HeaderIsDirty())) {
            headerWritten = File.WriteHeader(true);
        }
        definitionsWritten = FDataFile.WriteFieldDefinitions();
    } else if (&File == &FIndexFile) {
        if (ForceHeader || blocksWritten || FIndexFile.HeaderIsDirty()) headerWritten = File.WriteHeader(true);
        definitionsWritten = FIndexFile.WriteIndexDefinitions(false);
    } else {
        if (ForceHeader || blocksWritten || FBlobFile.HeaderIsDirty()) headerWritten = File.WriteHeader(true);
    }
    // One flush per file written, after all its writes of this flush: the
    // journal covers the files' order on the device, so they need no flush
    // between them. Definitions written under ForceBufferFlush were flushed
    // with the file's other writes of this operation before them.
    const bool flushed = definitionsWritten && GetForceBufferFlush();
    if ((blocksWritten || headerWritten || definitionsWritten) && (ForceOSFlush || GetForceBufferFlush()) &&
        !flushed) {
        File.Flush();
    }
    if (AdjustBuffers) File.AdjustBuffers();
    return headerWritten;
}

void TVORKELTableManager::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                       bool ForceBlobHeader, bool ForceOSFlush) {
    if (FReadOnly) return;
    // Nothing reaches the files before the commit; the stamps rise in memory
    // so that the table's cursors see the changes.
    if (FInTransaction) {
        UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
        return;
    }
    if (GetIsRemote()) return;
    FJournal.SetSyncWrites(GetForceBufferFlush());
    try {
        // The old bytes of everything the flush writes reach the journal
        // with its first write, before any table file is touched.
        AnnounceTableFlush(FJournal, static_cast<int32_t>(TableFileHeaderSize), FDataFile, FIndexFile,
                           HasBlobs() ? &FBlobFile : nullptr, ForceDataHeader || FDataFile.HeaderIsDirty(),
                           ForceIndexHeader || FIndexFile.HeaderIsDirty(), ForceBlobHeader || FBlobFile.HeaderIsDirty(),
                           true);
        WriteCachedChanges(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, ForceOSFlush);
        if (FCutsPending) CutEmptiedFiles();
        // Every change is in the files: the operation is complete.
        FJournal.Commit();
    } catch (...) {
        // A write that failed half-way leaves the files as they were and
        // the process reading them again.
        FCutsPending = false;
        AbandonWrites();
        throw;
    }
}

void TVORKELTableManager::CutEmptiedFiles() {
    std::array<int64_t, TVORKELWriteJournal::FileSlots> sizes{-1, -1, -1};
    std::array<TVORKELBufferedFile*, TVORKELWriteJournal::FileSlots> files{&FDataFile, &FIndexFile, &FBlobFile};
    for (uint8_t slot = 0; slot < files.size(); ++slot) {
        TVORKELBufferedFile& file = *files[slot];
        if (file.IsOpen() && (slot != 2 || HasBlobs())) sizes[slot] = file.FileSize();
    }
    // From here on a writer stopped half-way leaves the table empty: the
    // journal's put-back finishes the cuts.
    FJournal.CommitForCuts(sizes);
    FCutsPending = false;
    for (uint8_t slot = 0; slot < files.size(); ++slot) {
        if (sizes[slot] < 0) continue;
        TVORKELBufferedFile& file = *files[slot];
        if (!file.CutAt(sizes[slot])) {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = file.FileName()});
        }
        if (GetForceBufferFlush()) file.Flush();
    }
}

void TVORKELTableManager::WriteCachedChanges(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                             bool ForceBlobHeader, bool ForceOSFlush) {
    bool dataHeaderWritten = false;
    bool otherHeaderWritten = false;
    // A shared table's data header, its stamp raised, is the first table
    // byte a flush writes: a writer stopped after any later write leaves a
    // changed stamp, which sends every other user's next read lock to the
    // journal (ReadLockTable spares the look while the stamp stands).
    const bool blobs = HasBlobs() && FBlobFile.IsOpen();
    const bool headerFirst =
        !FExclusive && FDataFile.IsOpen() &&
        (ForceDataHeader || ForceIndexHeader || ForceBlobHeader || FDataFile.HeaderIsDirty() ||
         FDataFile.WriteBufferCount() > 0 ||
         (FIndexFile.IsOpen() && (FIndexFile.HeaderIsDirty() || FIndexFile.WriteBufferCount() > 0)) ||
         (blobs && (FBlobFile.HeaderIsDirty() || FBlobFile.WriteBufferCount() > 0)));
    if (headerFirst) dataHeaderWritten = FDataFile.WriteHeader(true);
    // BLOB blocks go out before the records that point to them: a process
    // killed between the two writes leaves at worst unreferenced blocks, never
    // a record whose BLOB chain was not written.
    if (blobs) otherHeaderWritten = FlushFile(FBlobFile, ForceBlobHeader, ForceOSFlush, AdjustBuffers);
    if (FDataFile.IsOpen()) {
        if (FlushFile(FDataFile, ForceDataHeader, ForceOSFlush, AdjustBuffers, dataHeaderWritten)) {
            dataHeaderWritten = true;
        }
    }
    if (FIndexFile.IsOpen() && FlushFile(FIndexFile, ForceIndexHeader, ForceOSFlush, AdjustBuffers)) {
        otherHeaderWritten = true;
    }
    // Change detection reads the data header alone, so its stamp rises with
    // every write of the table.
    if (FDataFile.IsOpen() && !dataHeaderWritten && otherHeaderWritten) {
        FDataFile.WriteHeader(true);
        if (ForceOSFlush || GetForceBufferFlush()) FDataFile.Flush();
    }
}

void TVORKELTableManager::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader) {
    if (UpdateDataHeader && FDataFile.IsOpen()) FDataFile.UpdateHeaderStamp();
    if (UpdateIndexHeader && FIndexFile.IsOpen()) FIndexFile.UpdateHeaderStamp();
    if (UpdateBlobHeader && HasBlobs() && FBlobFile.IsOpen()) FBlobFile.UpdateHeaderStamp();
}

void TVORKELTableManager::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
    for (TVORKELBufferedFile* file : {static_cast<TVORKELBufferedFile*>(&FDataFile),
                                      static_cast<TVORKELBufferedFile*>(&FIndexFile),
                                      static_cast<TVORKELBufferedFile*>(&FBlobFile)}) {
        if (!file->IsOpen() || (file == &FBlobFile && !HasBlobs())) continue;
        file->FreeBuffers();
        if (AdjustBuffers) file->AdjustBuffers();
        if (ReadHeaders) file->ReadHeader();
    }
    if (ReadIndexes && FIndexFile.IsOpen()) FIndexFile.ReadIndexDefinitions();
}

void TVORKELTableManager::FlushOSBuffers() {
    // With ForceBufferFlush every write was flushed already.
    if (FReadOnly || GetForceBufferFlush()) return;
    if (FDataFile.IsOpen()) FDataFile.Flush();
    if (FIndexFile.IsOpen()) FIndexFile.Flush();
    if (HasBlobs() && FBlobFile.IsOpen()) FBlobFile.Flush();
}

}  // namespace vorkelen
