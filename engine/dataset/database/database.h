// TVORKELDatabase: the connection component of one engine database, a
// directory of table files (or the in-memory database "Memory") of one
// session. While connected it holds the session manager's database manager
// for the directory. It runs transactions and backs the database's tables up
// into a backup file and restores them.
//
// A database binds to the session its SessionName names (empty: the default
// session) and registers with it. Datasets and the session's OpenDatabase
// count their uses in RefCount; a temporary database is one a session made
// for a name no component has. DatabaseName, Directory, RemoteDatabase,
// SessionName and KeepTablesOpen change only while disconnected. Misuse
// raises the platform's database error with the component texts; engine
// failures pass as EVORKELEngineError.
//
// The progress and log relays a backup or restore sets on the database
// manager are removed again on every exit path.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/string_list.h"
#include "platform/core/text.h"
#include "platform/db/connection/custom_connection.h"

namespace vorkelen {
class TVORKELDatabaseManager;
}

namespace vorkeltb {

class TVORKELSession;
class TVORKELDatabase;
class TVORKELParams;
class TVORKELQuery;

using TDatabaseNotifyEvent = std::function<void(TVORKELDatabase* Sender)>;
using TDatabaseProgressEvent =
    std::function<void(TVORKELDatabase* Sender, const platform::UnicodeString& Step, uint16_t PercentDone)>;
using TDatabaseLogEvent = std::function<void(TVORKELDatabase* Sender, const platform::UnicodeString& LogMessage)>;

class TVORKELDatabase : public platform::TCustomConnection {
public:
    explicit TVORKELDatabase(platform::TComponent* AOwner);
    ~TVORKELDatabase() override;

    platform::UnicodeString ClassName() const override { return u"TVORKELDatabase"; }
    void Loaded() override;
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

    // ---- Properties -----------------------------------------------------------------

    const platform::UnicodeString& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const platform::UnicodeString& Value);
    const platform::UnicodeString& Directory() const { return FDirectory; }
    void SetDirectory(const platform::UnicodeString& Value);
    const platform::UnicodeString& RemoteDatabase() const { return FRemoteDatabase; }
    void SetRemoteDatabase(const platform::UnicodeString& Value);
    const platform::UnicodeString& SessionName() const { return FSessionName; }
    void SetSessionName(const platform::UnicodeString& Value);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool Value);
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool Value);
    bool StoreConnected() const { return FStoreConnected; }
    void SetStoreConnected(bool Value) { FStoreConnected = Value; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    int32_t RefCount() const { return FRefCount; }
    void SetRefCount(int32_t Value) { FRefCount = Value; }
    platform::UnicodeString EngineVersion() const;
    void SetEngineVersion(const platform::UnicodeString&) {}
    // The database manager while connected, else null.
    vorkelen::TVORKELDatabaseManager* Handle() const { return FHandle; }
    bool AcquiredHandle() const { return FAcquiredHandle; }
    TVORKELSession* Session() const { return FSession; }
    bool InTransaction() const;

    // Makes this database a wrapper of a database manager it does not own.
    void AcquireHandle(vorkelen::TVORKELDatabaseManager* DatabaseManager);
    // Nothing for an empty name or without a session; a temporary database
    // of that name without users is freed, any other raises "Database name
    // '%s' already exists".
    void ValidateName(const platform::UnicodeString& Name);
    // Binds to the session SessionName names; with Activate that session must
    // exist and is activated.
    void BindSession(bool Activate);
    // Told by a session that is being freed while this database is bound to it.
    void SessionFreed(TVORKELSession* FreedSession);

    void CheckConnected() const;
    void CheckDisconnected() const;
    void CheckDatabaseName() const;

    // ---- Transactions ------------------------------------------------------------------

    // Null Tables: every table of the database.
    virtual void StartTransaction(const platform::TStringList* Tables = nullptr);
    virtual void Commit(bool ForceFlush = false);
    virtual void Rollback();

    // ==== SQL (database_execute.cpp) ====
    // Connects, then runs SQL (a script) through Query, or through a query
    // of its own that is freed on every exit path, on this database with
    // Params copied into the query's parameters when given. Returns the
    // query's RowsAffected.
    int32_t Execute(const platform::UnicodeString& SQL, TVORKELParams* Params = nullptr,
                    TVORKELQuery* Query = nullptr);

    // ---- Backup and restore ------------------------------------------------------------

    bool Backup(const platform::UnicodeString& BackupName, const platform::UnicodeString& BackupDescription,
                const platform::TStringList& BackupTables, uint8_t Compression);
    bool BackupInfo(const platform::UnicodeString& BackupName, platform::UnicodeString& BackupDescription,
                    platform::TStringList& BackupTables, double& BackupDateTime);
    bool Restore(const platform::UnicodeString& BackupName, const platform::TStringList& BackupTables);

    TDatabaseProgressEvent OnBackupProgress;
    TDatabaseLogEvent OnBackupLog;
    TDatabaseProgressEvent OnRestoreProgress;
    TDatabaseLogEvent OnRestoreLog;
    TDatabaseNotifyEvent OnStartTransaction;
    TDatabaseNotifyEvent OnCommit;
    TDatabaseNotifyEvent OnRollback;

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() const override { return FHandle != nullptr; }

private:
    void EndTransaction(bool DoCommit, bool ForceFlush);
    bool Streaming() const;
    void Unbind();

    bool FStoreConnected = true;
    bool FKeepConnection = true;
    bool FKeepTablesOpen = false;
    bool FTemporary = false;
    int32_t FRefCount = 0;
    bool FAcquiredHandle = false;
    vorkelen::TVORKELDatabaseManager* FHandle = nullptr;
    TVORKELSession* FSession = nullptr;
    platform::UnicodeString FSessionName;
    platform::UnicodeString FDatabaseName;
    platform::UnicodeString FDirectory;
    platform::UnicodeString FRemoteDatabase;
};

}  // namespace vorkeltb
