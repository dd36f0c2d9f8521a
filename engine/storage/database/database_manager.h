// TVORKELDatabaseManager: one open database of one session: a directory on
// disk, or the in-memory database named "Memory". It owns the directory's
// lock file (TVORKELDatabaseLockManager, local sessions), the table managers
// of the tables open in it (kept sorted by name), and the cursors and SQL
// statements working in it; it creates, opens, closes, renames and deletes
// tables, answers whether a table exists, hands out temporary table names and
// runs transactions over all its tables or over a list of them, and backs
// tables up into one backup file and restores them from it.
//
// Ownership: made and freed by the session manager, which counts its users
// (IncUseCount / DecUseCount). Table managers (TVORKELTableManager, or what
// an installed table manager factory makes) are owned by the list; OpenTable and CreateTable hand
// them out without ownership. Cursors and statement managers added with
// AddCursor / AddStatementManager are owned and freed with the database
// manager unless they leave the list first (RemoveCursor /
// RemoveStatementManager, called by their destructors).
//
// Locks: used from its session's thread only; its lists take no lock.
// Between sessions and processes it relies on the lock file and on the table
// managers' locks. A database whose lock file cannot be written is read-only:
// creating, renaming or deleting a table raises 11013 and transactions do
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/database/database_table_services.h"
#include "engine/storage/manager/hooks/engine_events.h"
#include "engine/storage/database/lock_file.h"
#include "engine/storage/database/statement_services.h"
#include "platform/core/string_list.h"

namespace vorkelen {

class TVORKELSessionManager;

class TVORKELDatabaseManager : public vorkellb::TVORKELHandleObject {
public:
    // Database names keep at most this many bytes; table look-ups compare at
    // most this many bytes of a name.
    static constexpr std::size_t MaxNameLength = 60;

    // NewDirectory ends with a path separator (empty for an in-memory
    // database without a path). A local session's database opens its lock
    // file at once.
    TVORKELDatabaseManager(TVORKELSessionManager* Owner, const std::string& NewName, const std::string& NewDirectory);
    // Resets the database (rolling back a running transaction), frees the
    // statement managers, cursors and table managers still listed, then the
    // lock file.
    ~TVORKELDatabaseManager() override;

    // ---- Life -------------------------------------------------------------------

    // Frees the callback object, rolls back (local), resets the statements
    // and, with AResetCursors, the cursors and table managers.
    void Reset(bool AResetCursors);
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0) --FUseCount;
    }

    // The list owns the object from here on.
    void AddCursor(TVORKELCursorServices* CursorToAdd);
    void AddStatementManager(TVORKELStatementServices* StatementManagerToAdd);
    // Tells the session, then takes the object off the list without freeing
    // it; while the lists are being freed, only tells the session.
    void RemoveCursor(TVORKELCursorServices* CursorToRemove);
    void RemoveStatementManager(TVORKELStatementServices* StatementManagerToRemove);
    TVORKELCursorServices* FindCursorByRemoteID(int32_t ID) const;
    void SetCursorEventHandlers(const TVORKELSteppedProgressEvent& SteppedProgressHandler,
                                const TVORKELLogEvent& LogHandler, const TVORKELProgressEvent& ProgressHandler,
                                const TVORKELDataLostEvent& DataLostHandler, const TVORKELFilterEvent& FilterHandler);
    void SetStatementEventHandlers(const TVORKELSteppedProgressEvent& SteppedProgressHandler,
                                   const TVORKELLogEvent& LogHandler, const TVORKELProgressEvent& ProgressHandler,
                                   const TVORKELDataLostEvent& DataLostHandler,
                                   const TVORKELAbortProgressEvent& AbortProgressHandler);

    // ---- Tables -------------------------------------------------------------------

    // The table names of the directory (data files without path and
    // extension), in the order of the directory listing.
    void ListTableNames(std::vector<std::string>& TableNameList, bool PartialDirectory);
    bool TableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary);
    // A table name with the data extension that names no table yet; it
    // carries the thread and process ids.
    std::string GetTempTableName();
    // 11013 naming the table when the database is read-only.
    void CheckNotReadOnly(const std::string& TableName) const;

    // Creates the table, which is then open exclusively for its creator
    // (11013 while the table is in use or in a transaction). A table kept
    // open is closed first; a failed creation leaves no table manager.
    TVORKELDatabaseTableServices* CreateTable(const std::string& TableName, bool IsTemporary,
                                              const TVORKELTableCreateParams& Params);
    TVORKELDatabaseTableServices* OpenTable(const std::string& ExistingTableName,
                                            const std::string& ExistingErrorTableName, bool IsExclusive,
                                            bool IsTemporary, bool IsResultSet, bool IsSourceTable, bool IsSystemOpen,
                                            bool DoHeaderChecks);
    void CloseTable(TVORKELDatabaseTableServices* ExistingTableManager, bool FreeIfTemporary, bool IsResultSet,
                    bool IsSourceTable, bool IsSystemOpen);
    void RenameTable(const std::string& ExistingTableName, TVORKELDatabaseManager* NewDatabaseManager,
                     const std::string& NewTableName, bool BackupExtensions);
    void DeleteTable(const std::string& ExistingTableName);

    // ---- Transactions -------------------------------------------------------------

    // Over all tables (no list or an empty one: every transaction byte at
    // once) or over the listed tables (each one's byte, in ascending
    // lock-file ID).
    void StartTransaction(bool NoRemoteCall, const platform::TStringList* TablesList = nullptr);
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall);
    void RollbackTransaction(bool NoRemoteCall);
    // Commits a running transaction.
    void CheckTransaction();

    // ---- Backup and restore (database_backup.cpp) ---------------------------------

    // The listed tables (with or without the data extension) copied into one
    // new backup file, each file as a copy stream at Compression. Failures are
    // logged through OnLog and give False; only the commit of a running
    // transaction raises. SendProgress and SendLog concern remote sessions.
    bool Backup(const std::string& BackupName, const std::string& BackupDescription, uint8_t Compression,
                const platform::TStringList& BackupTables, bool SendProgress, bool SendLog);
    // The header of a backup file; False, with what was read so far, on any failure.
    bool BackupInfo(const std::string& BackupName, std::string& BackupDescription, double& BackupDateTime,
                    platform::TStringList& BackupTables);
    // The listed tables that the backup holds, written over the database's
    // files; failures are logged and give False.
    bool Restore(const std::string& BackupName, const platform::TStringList& BackupTables, bool SendProgress,
                 bool SendLog);
    // The copy progress of a table file, passed on to OnSteppedProgress.
    void CopyFileProgress(const std::string& FileName, uint16_t PercentDone);
    void DoLog(const std::string& Message);

    // ---- Properties ---------------------------------------------------------------

    TVORKELSessionManager* SessionManager() const { return FSessionManager; }
    // The directory without its trailing separator; the name for remote and
    // server sessions.
    std::string ProperDatabaseName() const;
    bool IsRemote() const;
    bool IsEncrypted() const;
    bool Connected() const;
    int32_t RemoteID() const { return FRemoteID; }
    void SetRemoteID(int32_t Value) { FRemoteID = Value; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value);
    const std::string& Directory() const { return FDirectory; }
    bool InMemory() const;
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
    uint16_t UseCount() const { return FUseCount; }
    bool Resetting() const { return FResetting; }
    TVORKELDatabaseLockManager* LockManager() const { return FLockManager.get(); }
    const std::vector<std::unique_ptr<TVORKELDatabaseTableServices>>& TableManagers() const { return FTableManagers; }
    const std::vector<TVORKELDatabaseTableServices*>& TransactionTableManagers() const {
        return FTransactionTableManagers;
    }
    bool HasOpenTables() const { return !FTableManagers.empty(); }
    const std::vector<std::unique_ptr<TVORKELCursorServices>>& Cursors() const { return FCursorList; }
    const std::vector<std::unique_ptr<TVORKELStatementServices>>& StatementManagers() const {
        return FStatementManagerList;
    }
    bool InTransaction() const { return FInTransaction; }
    bool RestrictedTransaction() const { return FRestrictedTransaction; }
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
    int32_t ServerRights() const { return FServerRights; }
    void SetServerRights(int32_t Value) { FServerRights = Value; }
    uint16_t ProgressPercent() const;
    int64_t RemoteEngineVersion() const;
    int32_t RemoteEngineBuildNumber() const;
    // An object of the dataset components for trigger events; owned, freed by Reset.
    vorkellb::TVORKELBaseObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
    void SetCallbackDatabaseObject(std::unique_ptr<vorkellb::TVORKELBaseObject> Value) {
        FCallbackDatabaseObject = std::move(Value);
    }

    TVORKELSteppedProgressEvent OnSteppedProgress;
    TVORKELLogEvent OnLog;

private:
    // Binary search of the sorted table-manager list: true with Position at
    // the table manager, else false with the insertion position.
    bool FindTableManager(const std::string& Name, int32_t& Position) const;
    // A new, closed table manager (from the installed factory when there is one).
    std::unique_ptr<TVORKELDatabaseTableServices> NewTableManager();
    void InsertTableManager(std::unique_ptr<TVORKELDatabaseTableServices> TableManager);
    // Deletes the table manager at Position from the list (freeing it) and
    // from the transaction list.
    void DeleteTableManager(int32_t Position);
    // Closes the files of a table manager that the database keeps open.
    void ClosePhysically(TVORKELDatabaseTableServices* TableManager);
    // Closes, last first, the table managers of the transaction that no user holds.
    void CloseUnusedTransactionTables();
    void StartRestrictedTransaction(const platform::TStringList& TablesList);
    void CallTransactionTrigger(uint8_t TriggerType, const platform::TStringList* Tables);
    [[noreturn]] void RaiseTableError(uint16_t ErrorCode, const std::string& TableName) const;

    TVORKELSessionManager* FSessionManager;
    int32_t FRemoteID = 0;
    std::string FName;
    std::string FDirectory;
    bool FReadOnly = false;
    bool FKeepTablesOpen = false;
    std::unique_ptr<TVORKELDatabaseLockManager> FLockManager;
    bool FFreeing = false;
    std::vector<std::unique_ptr<TVORKELDatabaseTableServices>> FTableManagers;
    std::vector<TVORKELDatabaseTableServices*> FTransactionTableManagers;
    std::vector<std::unique_ptr<TVORKELCursorServices>> FCursorList;
    std::vector<std::unique_ptr<TVORKELStatementServices>> FStatementManagerList;
    uint16_t FUseCount = 0;
    bool FResetting = false;
    bool FInTransaction = false;
    bool FRestrictedTransaction = false;
    bool FSuppressTriggers = false;
    int32_t FServerRights = 0;
    std::unique_ptr<vorkellb::TVORKELBaseObject> FCallbackDatabaseObject;
};

}  // namespace vorkelen
