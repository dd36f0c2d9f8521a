// The database component's transactions, backup and restore.
#include "engine/dataset/database/database.h"
#include "engine/storage/database/database_manager.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {
namespace {

// The progress and log relays of one backup or restore on a database
// manager, removed again however the operation ends.
class TRelayScope {
public:
    // Dereferences Handle(), so callers run CheckConnected first. The lambdas hold Progress and
    // Log by reference: both must outlive this scope, which the database's own event members do.
    TRelayScope(TVORKELDatabase* Database, const TDatabaseProgressEvent& Progress, const TDatabaseLogEvent& Log)
        : FManager(*Database->Handle()) {
        FManager.OnSteppedProgress = [Database, &Progress](const std::string& Step, uint16_t PercentDone) {
            // Calling an empty std::function throws, so an unset event is tested for and skipped.
            if (Progress) Progress(Database, platform::AnsiToUnicode(Step), PercentDone);
        };
        FManager.OnLog = [Database, &Log](const std::string& LogMessage) {
            if (Log) Log(Database, platform::AnsiToUnicode(LogMessage));
        };
    }
    // Sets the handlers to null instead of restoring earlier ones, so two scopes on one manager
    // must not overlap.
    ~TRelayScope() {
        FManager.OnSteppedProgress = nullptr;
        FManager.OnLog = nullptr;
    }
    // A copy would clear the manager's handlers as soon as the first of the two was destroyed.
    TRelayScope(const TRelayScope&) = delete;
    TRelayScope& operator=(const TRelayScope&) = delete;

private:
    vorkelen::TVORKELDatabaseManager& FManager;
};

}  // namespace

void TVORKELDatabase::StartTransaction(const platform::TStringList* Tables) {
    CheckConnected();
    if (FHandle->InTransaction()) {
        platform::DatabaseError(platform::FormatText(u"Database '%s' already has an active transaction", {FDatabaseName}));
    }
    // Fires before the transaction starts, so a handler that throws prevents it. OnCommit and
    // OnRollback fire after the work is done.
    if (OnStartTransaction) OnStartTransaction(this);
    FHandle->StartTransaction(false, Tables);
}

void TVORKELDatabase::Commit(bool ForceFlush) {
    CheckConnected();
    EndTransaction(true, ForceFlush);
    // Reached only when the commit succeeded; a failure leaves by exception without the event.
    if (OnCommit) OnCommit(this);
}

void TVORKELDatabase::Rollback() {
    CheckConnected();
    EndTransaction(false, false);
    if (OnRollback) OnRollback(this);
}

// Expects a connected database, which Commit and Rollback check before calling. ForceFlush matters
// only for a commit.
void TVORKELDatabase::EndTransaction(bool DoCommit, bool ForceFlush) {
    if (!FHandle->InTransaction()) {
        platform::DatabaseError(platform::FormatText(u"Database '%s' has no active transaction", {FDatabaseName}));
    }
    if (DoCommit) {
        FHandle->CommitTransaction(ForceFlush, true, false);
    } else {
        FHandle->RollbackTransaction(false);
    }
}

bool TVORKELDatabase::Backup(const platform::UnicodeString& BackupName, const platform::UnicodeString& BackupDescription,
                             const platform::TStringList& BackupTables, uint8_t Compression) {
    CheckConnected();
    // The relays stay in place until the engine call below has returned or thrown.
    TRelayScope relays(this, OnBackupProgress, OnBackupLog);
    // The two flags tell the engine whether a progress or log event is set at all.
    return FHandle->Backup(platform::UnicodeToAnsi(BackupName), platform::UnicodeToAnsi(BackupDescription),
                           Compression, BackupTables, static_cast<bool>(OnBackupProgress),
                           static_cast<bool>(OnBackupLog));
}

bool TVORKELDatabase::BackupInfo(const platform::UnicodeString& BackupName, platform::UnicodeString& BackupDescription,
                                 platform::TStringList& BackupTables, double& BackupDateTime) {
    CheckConnected();
    std::string description;
    const bool result =
        FHandle->BackupInfo(platform::UnicodeToAnsi(BackupName), description, BackupDateTime, BackupTables);
    // Written whatever the result is, so the caller's former description is lost even when false
    // is returned.
    BackupDescription = platform::AnsiToUnicode(description);
    return result;
}

bool TVORKELDatabase::Restore(const platform::UnicodeString& BackupName, const platform::TStringList& BackupTables) {
    CheckConnected();
    // Same arrangement as in Backup, but with the restore events.
    TRelayScope relays(this, OnRestoreProgress, OnRestoreLog);
    return FHandle->Restore(platform::UnicodeToAnsi(BackupName), BackupTables, static_cast<bool>(OnRestoreProgress),
                            static_cast<bool>(OnRestoreLog));
}

}  // namespace vorkeltb
