// TVORKELTableManager: the shared state of one open table inside one
// database manager. Every cursor of the database that works on the table uses
// the same table manager: it opens, creates, closes, renames and deletes the
// table's data, index and BLOB files together, finds the password of an
// enciphered table, hands out records, pages and blocks from the three block
// caches, forwards the header values and the field and index definitions,
// and keeps the table's record, table and semaphore locks, its read and write
// locks in the database lock file, its part in the database's transactions
// and the order in which cached changes reach the files.
//
// Ownership: the database manager makes the table manager (through the
// table manager factory, whose default makes this class), owns it and frees
// it; cursors count their opens with OpenTable / CloseTable. The table
// manager owns its three file objects (and so their cached blocks and the
// definitions they hold), its lock sets and its copy of the session password
// that matched the table (the copy shares that password's cipher state; the
// session manager keeps the original alive longer than any table manager).
// The lock-file entry belongs to the database's lock manager. Pointers to
// definitions, headers' files and cached buffers stay valid as the file
// objects describe; a buffer handed out by GetRecord, GetPage or GetBlock is
// given back with PutRecord, PutPage or PutBlock.
//
// Locks: a table manager is used from its session's thread only and takes no
// lock of its own. Other users of the table (other sessions, other
// processes) are kept apart by the read, write and transaction locks of the
// lock file, by byte locks on the data file (records, the table, semaphores)
// and by the data header's update stamp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/storage/tables/blob_file.h"
#include "engine/storage/files/cache/buffered_file.h"
#include "engine/storage/files/writes/write_journal.h"
#include "engine/storage/tables/data_file.h"
#include "engine/storage/database/database_table_services.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/tables/index_page.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/password.h"
#include "engine/storage/database/table_manager/record_lock_set.h"
#include "engine/storage/support/lists/sparse_bitmap.h"

namespace vorkelen {

class TVORKELDatabaseManager;
class TVORKELTableLockManager;

class TVORKELTableManager : public TVORKELDatabaseTableServices, public TVORKELTableManagerServices {
public:
    // Opens nothing: an empty data password of the owner's session, the
    // three lock sets and the three file objects.
    explicit TVORKELTableManager(TVORKELDatabaseManager* Owner);
    // Closes the table (CloseTable (True, False)), then frees what it owns.
    ~TVORKELTableManager() override;

    // ---- Life of the object and of the table ----------------------------------

    void Reset() override;
    void IncUseCount();
    // Not below 0.
    void DecUseCount();
    void IncClientUseCount() override;
    void DecClientUseCount() override;

    // Names the three files (directory + table name with the data extension
    // replaced by each file's extension, the temporary extensions for a
    // temporary table) and passes the exclusive, read-only, in-memory and
    // (with UseTemporaryFlag) temporary flags on. A result set's index file
    // keeps all its pages cached.
    void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);

    // Raises the use count (unless SystemOpen) and, when the table is not
    // open yet, opens the data, index and BLOB files, registers a shared
    // table in the lock file and reads (with DoHeaderChecks: checks) the
    // headers under the table's read lock. A missing index file is recreated
    // empty (MissingIndex); a truncated or unreadable one is reported. A
    // failed open leaves the table closed with the use count as before.
    void OpenTable(bool SystemOpen, bool DoHeaderChecks) override;
    // Lowers the use count (unless SystemOpen); the last user closes the
    // table unless a transaction holds it: an exclusive table writes out its
    // cached changes (a temporary one closed with FreeIfTemporary drops
    // them), every lock is released and the files are closed, unless the
    // database keeps shared tables open.
    void CloseTable(bool FreeIfTemporary, bool SystemOpen) override;
    // Creates the data, index and (with BLOB fields) BLOB file of a new table,
    // which is then open for its creator. A failure deletes the files this
    // call created, and only those.
    void CreateTable(const TVORKELTableCreateParams& Params) override;
    // Deletes the data file, the index file and, when there is one, the BLOB file.
    void DeleteTable() override;
    // Moves each existing table file to NewTableName (its directory part
    // dropped) in NewDatabaseManager's directory, with the normal extensions
    // or, with BackupExtensions, the backup ones; an existing file of a backup
    // name is deleted first.
    void RenameTable(TVORKELDatabaseManager* NewDatabaseManager, const std::string& NewTableName,
                     bool BackupExtensions) override;
    // Clears the headers and drops every cached block; the empty headers
    // reach the files at the next flush.
    void EmptyTable();
    // Whether the table's files are in memory and its own alone (a private
    // result): nobody reads their headers but this manager, which holds them.
    bool FilesPrivateInMemory() const { return FExclusive && FDataFile.InMemory(); }
    // Clears the index header and drops the cached index pages.
    void EmptyIndex();
    // Marks of the record slots whose status byte may have left active,
    // kept from StartSlotMarks (on an empty table) until the files close:
    // a table of changes finds its changed slots without reading them all.
    // Every write that gives a slot another status marks it; a slot marked
    // may be active again. Off unless started.
    void StartSlotMarks();
    void MarkSlot(int32_t Number) {
        if (FSlotMarksKept) FSlotMarks.push_back(Number);
    }
    // The marked slots in ascending order, each once; false when the marks
    // are not kept (every slot has to be read).
    bool TakeMarkedSlots(std::vector<int32_t>& Numbers);
    // Flushes the table and copies its index file to TempDatabaseManager's
    // directory under the table name with the index backup extension.
    void InternalBackupIndex(TVORKELDatabaseManager* TempDatabaseManager);
    // Copies that backup over the index file (unless RemoveOnly); then
    // deletes it (RemoveBackup) or moves it into the table's own directory
    // when it lies in another database.
    void InternalRestoreIndex(TVORKELDatabaseManager* TempDatabaseManager, bool RemoveOnly, bool RemoveBackup);

    // ---- Field and index definitions (owned by the files) -----------------------

    vorkelcn::TVORKELFieldDefinition* GetFieldDefinitionByPos(uint16_t FieldIndex);
    void UpdateFieldDefinitionByPos(uint16_t FieldIndex, const vorkelcn::TVORKELFieldDefinition* Buffer);
    vorkelcn::TVORKELFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum) override;
    vorkelcn::TVORKELFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
    uint16_t GetFieldNumber(const std::string& NameOfField);

    vorkelcn::TVORKELIndexDefinition* GetIndexDefinition(uint8_t CurIndexPos);
    void SetIndexDefinition(uint8_t CurIndexPos, const vorkelcn::TVORKELIndexDefinition* Buffer);
    void UpdateIndexDefinition(uint8_t CurIndexPos, const vorkelcn::TVORKELIndexDefinition* Buffer);
    bool IndexExists(const std::string& NewName);
    void AddPrimaryIndex(const vorkelcn::TVORKELIndexDefinition& NewIndexDefinition);
    void AddSecondaryIndex(const vorkelcn::TVORKELIndexDefinition& NewIndexDefinition);
    void DeleteIndex(uint8_t CurIndexPos, bool AdjustIndexDefinitions);

    int32_t GetRootPageNumber(uint8_t IndexPos);
    void SetRootPageNumber(uint8_t IndexPos, int32_t Value);
    int32_t GetDataRootPageNumber(uint8_t IndexPos);
    void SetDataRootPageNumber(uint8_t IndexPos, int32_t Value);
    int32_t GetNextFreePageNumber();
    void SetNextFreePageNumber(int32_t Value);

    // ---- Header values and counters ---------------------------------------------

    int32_t GetLastRecordID();
    void SetLastRecordID(int32_t Value);
    // LastRecordID + 1 (after the largest 32-bit value comes 1), stored.
    int32_t GetNextRecordID();
    int32_t GetLastAutoIncID();
    void SetLastAutoIncID(int32_t Value);
    int32_t GetLastBlobSignature();
    void SetLastBlobSignature(int32_t Value);
    int32_t GetNextBlobSignature();
    int32_t GetNextFreeRecordNumber();
    void SetNextFreeRecordNumber(int32_t Value);
    void IncRecordCount();
    void DecRecordCount();
    int32_t GetNextFreeBlockNumber();
    void SetNextFreeBlockNumber(int32_t Value);

    // ---- Headers --------------------------------------------------------------------

    void ReadHeaders();
    // Raises at the first failed check; the index header, and its trees
    // against the data header's record count, are skipped when the index
    // file was recreated.
    void CheckHeaders();
    // Each file's header repair (or, with VerifyOnly, its verification),
    // logging through the cursor; BlobValid is True without BLOB fields.
    void RepairHeaders(TVORKELCursorServices* Cursor, bool VerifyOnly, bool& DataValid, bool& IndexValid,
                       bool& BlobValid);
    void ClearIndexHeader();
    void ClearHeaders();
    // Stores new header values (the digest of NewPassword when NewEncrypted);
    // they reach the file at the next flush.
    void UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                          bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
                          int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID);
    void GetDataHeader(vorkelcn::TVORKELDataHeader& Header);
    void GetIndexHeader(vorkelcn::TVORKELIndexHeader& Header);
    // Leaves Header untouched for a table without BLOB fields.
    void GetBlobHeader(vorkelcn::TVORKELBlobHeader& Header);

    // ---- Password and cipher ------------------------------------------------------

    // Finds the session password whose enciphered digest the data header
    // holds (asking the session while its handler asks for another attempt)
    // and makes the data password a copy of it; 10498 when none is given.
    void VerifyDigest(const vorkellb::TMD5Digest& Value) override;
    // The session password with exactly this text (asking as above) becomes
    // the data password; the result is its digest enciphered with its own
    // cipher, as the data header stores it. 10498 when none is given.
    vorkellb::TMD5Digest GetDigestForPassword(const std::string& Value);
    // The session's password whose digest matches; null when none.
    TVORKELPassword* CheckForDigest(const vorkellb::TMD5Digest& Value);
    // The session's password with exactly this text; null when none.
    TVORKELPassword* GetDataPassword(const std::string& Value);
    // True when the session's password handler ran and asks to look again.
    bool AskForPassword();
    void Encrypt(void* Buffer, int32_t BufferSize) override;
    void Decrypt(void* Buffer, int32_t BufferSize) override;

    // ---- Records, pages and blocks for cursors ------------------------------------

    // False, with nothing handed out, when the change detection before a
    // cache miss found the table changed: the caller starts over.
    bool GetRecord(TVORKELCursorServices* Cursor, int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                   TVORKELRecord*& RecordToGet);
    void PutRecord(TVORKELRecord* RecordToRelease);
    bool GetPage(TVORKELCursorServices* Cursor, uint8_t DefinitionPos, int32_t PageNum, TVORKELPage*& PageToGet);
    void PutPage(TVORKELPage* PageToRelease);
    bool GetBlock(TVORKELCursorServices* Cursor, int32_t BlockNum, bool ReadAhead, uint8_t Direction,
                  TVORKELBlock*& BlockToGet);
    void PutBlock(TVORKELBlock* BlockToRelease);
    // Buffers outside the caches, owned by the caller.
    std::unique_ptr<TVORKELPage> CreatePage(uint8_t IndexPos);
    void FreePage(std::unique_ptr<TVORKELPage>& ExistingPage);
    std::unique_ptr<TVORKELRecord> CreateRecord();
    void FreeRecord(std::unique_ptr<TVORKELRecord>& ExistingRecord);

    // ---- Record, table and semaphore locks (table_manager_locks.cpp) ---------------

    // False, recording nothing, while the table lock is held or kept.
    // 10258 for record 0, a record locked here already, or a lock not had
    // after LockRetries + 1 tries LockWait milliseconds apart. True when a
    // read lock taken on the way found the table changed; that read lock is
    // still held on return (ReadUnlockTable releases it).
    bool LockRecord(int32_t RecordToLock);
    // Nothing while the table lock is held or kept; 10242 for a record not
    // locked here. In a transaction the lock is kept until the transaction ends.
    void UnlockRecord(int32_t RecordToUnlock);
    // 10241 while the table lock or any record lock is held here, or when the
    // lock is not had after the retries. Takes back a table lock the
    // transaction keeps. True when the table changed.
    bool LockTable();
    // 10242 when the table lock is neither held nor kept; in a transaction
    // the lock is kept until the transaction ends.
    void UnlockTable();
    // False for a number outside 1 to 1,024 or a lock not had after the retries.
    bool LockSemaphore(int32_t SemaphoreToLock);
    bool UnlockSemaphore(int32_t SemaphoreToUnlock);
    // Inside a transaction with no record or table lock held here: one try
    // of the table lock, kept by the transaction until it ends, so that the
    // records it changes need no lock each. False, with nothing taken, when
    // the try fails (another user holds a record or the table) or the table
    // needs no locks (exclusive, read-only, remote).
    bool KeepTableLockForTransaction();
    // Every record lock and the table lock (TransactionLocks: those the
    // transaction keeps).
    void UnlockAll(bool TransactionLocks);
    void UnlockAllSemaphores();
    bool RecordIsLocked(int32_t RecordNum) const;
    bool TableIsLocked() const { return FTableLock; }
    bool CheckForRecordLock(int32_t RecordNum) const;
    bool CheckForTransactionRecordLock(int32_t RecordNum) const;

    // ---- Read and write locks of the lock file ------------------------------------

    // Each does nothing without a lock-file entry or while the table lock is
    // held. The results are True when the change detection after a newly
    // taken lock found the table changed. Write holds nest (a trigger writing
    // the table through another cursor): only the last release lets go.
    bool ReadLockTable();
    void ReadUnlockTable();
    // Cursors of this table inside a read scope. The read lock is one for
    // all of them: a cursor that ends its scope leaves it while another's
    // scope still stands, so that the other's reads stay under it.
    void BeginReadScope() { ++FReadScopes; }
    void EndReadScope() { FReadScopes = FReadScopes > 0 ? FReadScopes - 1 : 0; }
    int32_t ReadScopes() const { return FReadScopes; }
    bool WriteLockTable();
    void WriteUnlockTable();
    // Rereads the data header; when its stamp changed, drops every cached
    // block and rereads the index and BLOB headers. True when it changed.
    bool PerformChangeDetection();

    // ---- Transactions -------------------------------------------------------------

    void StartTransaction() override;
    void RollbackTransaction() override;
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks) override;

    // ---- Writing --------------------------------------------------------------------

    // Writes the dirty blocks, headers and definitions of each open file
    // (blocks, header, definitions; OS flush with ForceOSFlush or the
    // session's ForceBufferFlush). A write of the index or BLOB header also
    // rewrites the data header, whose stamp change detection reads. Read-only:
    // nothing; in a transaction: only the asked header stamps rise in memory.
    void FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                      bool ForceOSFlush);
    void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader);
    // Drops every cached block without writing it.
    void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
    void FlushOSBuffers();
    // After a failed write: puts back what the unfinished operation changed
    // in the table files (from the journal), then drops the cached blocks
    // and rereads the headers, so that the process sees the files again.
    // Reports nothing: the write's own failure is what the caller hears.
    void AbandonWrites();
    // The table's rollback journal ("<table>.jnl" beside the table files).
    TVORKELWriteJournal& Journal() { return FJournal; }

    // ---- Properties -----------------------------------------------------------------

    TVORKELDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
    std::string GetProperDatabaseName() const override;
    TVORKELDataFile& GetDataFile() { return FDataFile; }
    TVORKELIndexFile& GetIndexFile() { return FIndexFile; }
    TVORKELBlobFile& GetBlobFile() { return FBlobFile; }
    uint16_t GetUseCount() const override { return FUseCount; }
    uint16_t GetClientUseCount() const { return FClientUseCount; }
    bool GetExclusive() const override { return FExclusive; }
    void SetExclusive(bool Value) override { FExclusive = Value; }
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) override { FReadOnly = Value; }
    bool GetMarkedReadOnly() const { return FMarkedReadOnly; }
    std::string GetTableName() const override { return FTableName; }
    void SetTableName(const std::string& Value) override { FTableName = Value; }
    const std::string& GetErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& Value) override { FErrorTableName = Value; }
    std::string GetProperTableName() const override;
    TVORKELTableLockManager* GetTableLockManager() const override { return FTableManagerLocks; }
    bool GetIsRemote() const;
    bool GetConnected() const;
    bool GetIsOpen() const { return FIsOpen; }
    bool GetTemporary() const { return FTemporary; }
    void SetTemporary(bool Value) override { FTemporary = Value; }
    bool GetMissingIndex() const { return FMissingIndex; }
    bool GetInTransaction() const override { return FInTransaction; }
    bool GetWrittenTo() const override { return FWrittenTo; }
    void SetWrittenTo(bool Value) override { FWrittenTo = Value; }
    // The copy of the session password that opened the table.
    TVORKELPassword& DataPassword() { return FDataPassword; }
    // Makes the data password a copy of Value, sharing its cipher state.
    void SetDataPassword(const TVORKELPassword& Value) { FDataPassword.Copy(Value); }

    // The session's settings the table and its files obey.
    bool GetStrictChangeDetection() const override;
    bool GetForceBufferFlush() const override;
    uint8_t GetLockRetries() const;
    uint16_t GetLockWait() const;

    std::string GetDescription() const { return FDataFile.Description(); }
    // The calendar date-time of the data header's last write.
    double GetLastUpdated() const { return FDataFile.LastUpdated(); }
    bool GetEncrypted() const override { return FDataFile.Encrypted(); }
    // The text of the data password; empty when there is none.
    std::string GetPassword() const { return FDataPassword.Password(); }
    int32_t GetRecordCount() const { return FDataFile.RecordCount(); }
    void SetRecordCount(int32_t Value) { FDataFile.SetRecordCount(Value); }
    uint16_t GetFieldCount() const { return FDataFile.FieldCount(); }
    uint16_t GetBlobFieldCount() const { return FDataFile.BlobFieldCount(); }
    int32_t GetLocaleID() const { return FDataFile.LocaleID(); }
    uint16_t GetUserMajorVersion() const { return FDataFile.UserMajorVersion(); }
    uint16_t GetUserMinorVersion() const { return FDataFile.UserMinorVersion(); }
    uint8_t GetVersionNum() const { return FDataFile.VersionNum(); }
    int32_t GetBlobBlockSize() const override { return FDataFile.BlobBlockSize(); }
    int32_t GetIndexPageSize() const override { return FDataFile.IndexPageSize(); }
    uint8_t GetIndexCount() const { return FIndexFile.IndexCount(); }
    void SetIndexCount(uint8_t Value) { FIndexFile.SetIndexCount(Value); }
    bool GetAutoPrimaryIndex() const { return FIndexFile.AutoPrimaryIndex(); }
    uint16_t GetRecordSize();
    uint16_t GetRecordBufferSize();
    int32_t GetIndexPageBufferSize();
    int32_t GetBlobBlockBufferSize();
    int32_t GetPhysicalRecordsUsed();
    int32_t GetPhysicalPagesUsed();
    int32_t GetPhysicalBlocksUsed();
    int32_t GetLastDataUpdateStamp();
    int32_t GetLastIndexUpdateStamp();
    // 0 for a table without BLOB fields.
    int32_t GetLastBlobUpdateStamp();
    int32_t GetDataCacheHits() const { return FDataFile.CacheHits(); }
    int32_t GetDataCacheMisses() const { return FDataFile.CacheMisses(); }
    int32_t GetDataReads() const { return FDataFile.Reads(); }
    int32_t GetDataWrites() const { return FDataFile.Writes(); }
    int32_t GetIndexCacheHits() const { return FIndexFile.CacheHits(); }
    int32_t GetIndexCacheMisses() const { return FIndexFile.CacheMisses(); }
    int32_t GetIndexReads() const { return FIndexFile.Reads(); }
    int32_t GetIndexWrites() const { return FIndexFile.Writes(); }
    int32_t GetBlobCacheHits() const { return FBlobFile.CacheHits(); }
    int32_t GetBlobCacheMisses() const { return FBlobFile.CacheMisses(); }
    int32_t GetBlobReads() const { return FBlobFile.Reads(); }
    int32_t GetBlobWrites() const { return FBlobFile.Writes(); }
    int64_t GetDataFileSize();
    int64_t GetIndexFileSize();
    // 0 for a table without BLOB fields.
    int64_t GetBlobFileSize();

private:
    // The table has BLOB fields and so a BLOB file.
    bool HasBlobs() const { return FDataFile.BlobFieldCount() > 0; }
    // The directory of Database + the table name with the data extension
    // replaced by Extension.
    std::string TableFileName(const TVORKELDatabaseManager& Database, const std::string& Extension) const;
    [[noreturn]] void RaiseTableError(uint16_t ErrorCode) const;
    // Replaces an index file that is not there with an empty one holding
    // only the automatic primary index and the full-text definition.
    void RecreateIndexFile();
    // Lets go of the read lock an open holds while it reads the headers.
    void ReleaseOpenReadLock();
    // Closes the files of an open table (nothing is written).
    void CloseFiles();
    // Releases every record, table and semaphore lock and the read and write
    // locks of the lock file.
    void ReleaseAllLocks();
    // Writes one file's dirty blocks, header and definitions; true when its
    // header was written (HeaderWritten: by this flush already, first).
    bool FlushFile(TVORKELBufferedFile& File, bool ForceHeader, bool ForceOSFlush, bool AdjustBuffers,
                   bool HeaderWritten = false);
    // Tries one byte lock of the data file LockRetries + 1 times, LockWait apart.
    bool TryDataFileLock(const std::function<bool()>& TryLock);
    // UnlockAll's release of the record locks a transaction kept.
    void UnlockTransactionRecords();

    TVORKELDatabaseManager* FDatabaseManager;
    uint16_t FUseCount = 0;
    uint16_t FClientUseCount = 0;
    std::string FTableName;
    std::string FErrorTableName;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    TVORKELTableLockManager* FTableManagerLocks = nullptr;
    TVORKELRecordLockSet FRecordLocks;
    TVORKELRecordLockSet FTransactionRecordLocks;
    bool FTableLock = false;
    // Holds of the lock file's write lock taken through WriteLockTable.
    int32_t FWriteLockHolds = 0;
    int32_t FReadScopes = 0;
    bool FTransactionTableLock = false;
    vorkellb::TVORKELSparseBitmap FSemaphoreLocks;
    // Declared before the files that report to it, so that it outlives them.
    TVORKELWriteJournal FJournal;
    // The data header's stamp as the last write lock left the journal idle
    // and known to this handle (-1: none).
    int64_t FJournalIdleStamp = -1;
    TVORKELDataFile FDataFile;
    TVORKELIndexFile FIndexFile;
    TVORKELBlobFile FBlobFile;
    bool FMissingIndex = false;
    bool FSlotMarksKept = false;
    std::vector<int32_t> FSlotMarks;
    bool FInTransaction = false;
    bool FWrittenTo = false;
    TVORKELPassword FDataPassword;
    // During OpenTable: the entry whose read lock the open took, so that
    // the headers are read once, under it; and whether a password prompt
    // let go of that lock, so that the headers must be read again.
    TVORKELTableLockManager* FOpenReadLock = nullptr;
    bool FHeadersStale = false;
    // An empty's headers are cleared in memory; the files keep their length
    // until the flush that writes those headers has committed them.
    bool FCutsPending = false;

    // Turns the journal on for an open table whose files are on disk and written.
    void StartJournal();
    // Within a flush, once the emptied headers are written: commits them and
    // cuts each file back to where its header says it ends.
    void CutEmptiedFiles();
    // FlushBuffers' writes: BLOB file, data file, index file, in that order.
    void WriteCachedChanges(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                            bool ForceOSFlush);
    // Puts back a journal a writer left half-way, under the table's write
    // lock (or with the table open exclusively); true when it did.
    bool RecoverHotJournal(bool TakeWriteLock);
};

}  // namespace vorkelen
