/*
 * Holds the table managers, cursors and statements of one database and runs the transactions that
 * span its tables. The table list stays sorted by trimmed, case-insensitive name, and opening,
 * creating, renaming and deleting go through one binary search that also yields the insert
 * position. With a remote session, name lists, existence checks and transaction boundaries travel
 * as requests; a local one works on files and takes database locks through the lock manager. A
 * transaction covers either the whole table list under the database lock or a named subset, and
 * FRestrictedTransaction tells commit and rollback which of the two to undo. Once it ends, tables
 * left without users are handed to CloseTable.
 */
#include "engine/storage/database/database_manager.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/database/leftover_temp_tables.h"
#include "engine/storage/database/sessions/remote_request.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {
namespace {

// Whether two folder names name the same folder, whichever separators and
// trailing separators they are written with.
bool SameFolder(std::string First, std::string Second) {
    // Both parameters are copies, so they can be rewritten in place. "C:\data\" and "C:/data//"
    // both become "C:/data", while a lone "/" keeps its one character. Case is not folded: names
    // that differ only in case count as different folders.
    for (std::string* name : {&First, &Second}) {
        std::replace(name->begin(), name->end(), '\\', '/');
        while (name->size() > 1 && name->back() == '/') name->pop_back();
    }
    return First == Second;
}

// Blanks and control characters removed at both ends.
std::string Trimmed(std::string_view Text) {
    while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
    // Text made up only of blanks and control characters comes back empty. The unsigned casts
    // above matter for double-byte text: as signed values, bytes from 0x80 up would be negative
    // and would be stripped as if they were blanks.
    return std::string(Text);
}

// At most MaxBytes bytes, never ending inside a double-byte character.
std::string CutName(std::string_view Name, std::size_t MaxBytes) {
    // `end` moves only from one character boundary to the next. With MaxBytes 5 and three
    // double-byte characters, `next` runs 2, 4, 6; 6 is too much, so the result is the first 4
    // bytes.
    std::size_t end = 0;
    while (end < Name.size()) {
        const std::size_t next = vorkellb::cp932::NextCharIndex(Name, end);
        if (next > MaxBytes) break;
        end = next;
    }
    return std::string(Name.substr(0, end));
}

// Servers from 4.06 on take the table list of a transaction.
constexpr int64_t kVersionTransactionTables = 40600;

// The single ordering of the table list. Insertion and lookup must both use it, or the binary
// search in FindTableManager would miss entries.
int CompareTableNames(std::string_view A, std::string_view B) {
    return vorkellb::CompareAnsiTextNoCase(Trimmed(A), Trimmed(B));
}

// An open by a source table or a result set alone does not count as a client.
bool CountsClient(bool IsResultSet, bool IsSourceTable) { return IsResultSet == IsSourceTable; }

// A static inside the function is built on first use, so a factory can be installed during the
// start-up of another source file without depending on initialization order.
TVORKELTableManagerFactory& InstalledTableManagerFactory() {
    static TVORKELTableManagerFactory factory;
    return factory;
}

}  // namespace

// Replaces the factory for the whole process. Table managers that exist already stay as they are;
// an empty factory brings back the default in NewTableManager.
void SetTableManagerFactory(TVORKELTableManagerFactory Factory) { InstalledTableManagerFactory() = std::move(Factory); }

// ---- Life ---------------------------------------------------------------------------

TVORKELDatabaseManager::TVORKELDatabaseManager(TVORKELSessionManager* Owner, const std::string& NewName,
                                               const std::string& NewDirectory)
    : FSessionManager(Owner), FName(CutName(NewName, MaxNameLength)), FDirectory(NewDirectory) {
    // Owner is used at once and must not be null. For a remote session FLockManager stays null,
    // which is why the transaction code tests the pointer before each use. Read-only state is
    // asked for after Open, and from then on it turns transactions into no-ops and refuses
    // creates, renames and deletes.
    if (!FSessionManager->IsRemote()) {
        FLockManager = std::make_unique<TVORKELDatabaseLockManager>(this);
        FLockManager->Open();
        FReadOnly = FLockManager->ReadOnly();
    }
}

TVORKELDatabaseManager::~TVORKELDatabaseManager() {
    // An exception leaving a destructor would end the program. The reset comes first because
    // rolling back an open local transaction still needs the tables and the lock manager.
    try {
        Reset(false);
    } catch (...) {
        // Freeing goes on: whatever the reset could not release goes with
        // the objects below.
    }
    // From here on RemoveCursor and RemoveStatementManager still notify the session but no longer
    // touch the lists.
    FFreeing = true;
    // Moved out first: objects that leave the lists in their destructors find
    // them being freed and leave them alone.
    auto statements = std::move(FStatementManagerList);
    statements.clear();
    auto cursors = std::move(FCursorList);
    cursors.clear();
    // These are plain pointers into FTableManagers, so they are dropped before the tables they
    // point to are destroyed.
    FTransactionTableManagers.clear();
    auto tables = std::move(FTableManagers);
    tables.clear();
    // Goes last, so that a table manager being destroyed above can still reach it.
    FLockManager.reset();
}

void TVORKELDatabaseManager::Reset(bool AResetCursors) {
    // Lowers the flag on every way out, including the early return below and an exception from a
    // rollback or a reset.
    struct TResetting {
        bool& Flag;
        explicit TResetting(bool& Value) : Flag(Value) { Flag = true; }
        ~TResetting() { Flag = false; }
    } resetting(FResetting);
    FCallbackDatabaseObject.reset();
    // Only a local transaction is rolled back here; for a remote session no rollback request is
    // sent.
    if (!IsRemote()) RollbackTransaction(false);
    for (auto& statement : FStatementManagerList) statement->Reset();
    if (!AResetCursors) return;
    // Plain pointers are copied first, because a Reset that adds or removes cursors would
    // invalidate an iteration over FCursorList itself. The copy does not keep a cursor alive, so
    // resetting one must not destroy another that is still to come. The tables below are treated
    // the same way.
    std::vector<TVORKELCursorServices*> cursors;
    for (auto& cursor : FCursorList) cursors.push_back(cursor.get());
    for (TVORKELCursorServices* cursor : cursors) cursor->Reset();
    std::vector<TVORKELDatabaseTableServices*> tables;
    for (auto& table : FTableManagers) tables.push_back(table.get());
    for (TVORKELDatabaseTableServices* table : tables) table->Reset();
}

// Takes ownership of the pointer: the list deletes the cursor unless RemoveCursor gives it up
// first.
void TVORKELDatabaseManager::AddCursor(TVORKELCursorServices* CursorToAdd) { FCursorList.emplace_back(CursorToAdd); }

void TVORKELDatabaseManager::AddStatementManager(TVORKELStatementServices* StatementManagerToAdd) {
    FStatementManagerList.emplace_back(StatementManagerToAdd);
}

// Takes the cursor off the list without deleting it, so it can be called from the cursor's own
// destructor. A cursor that is not listed is ignored after the session has been told.
void TVORKELDatabaseManager::RemoveCursor(TVORKELCursorServices* CursorToRemove) {
    FSessionManager->DoRemoveCursor(CursorToRemove);
    if (FFreeing) return;
    auto it = std::find_if(FCursorList.begin(), FCursorList.end(),
                           [CursorToRemove](const auto& cursor) { return cursor.get() == CursorToRemove; });
    if (it == FCursorList.end()) return;
    // Ownership must be given up before the erase. Otherwise erasing the entry would delete the
    // cursor, a second time if its destructor is what called this.
    static_cast<void>(it->release());
    FCursorList.erase(it);
}

void TVORKELDatabaseManager::RemoveStatementManager(TVORKELStatementServices* StatementManagerToRemove) {
    FSessionManager->DoRemoveStatementManager(StatementManagerToRemove);
    if (FFreeing) return;
    auto it = std::find_if(FStatementManagerList.begin(), FStatementManagerList.end(),
                           [StatementManagerToRemove](const auto& statement) {
                               return statement.get() == StatementManagerToRemove;
                           });
    if (it == FStatementManagerList.end()) return;
    // As in RemoveCursor, released first so that the erase does not delete the statement manager.
    static_cast<void>(it->release());
    FStatementManagerList.erase(it);
}

// Returns null when no cursor carries the ID. With the same ID twice, the cursor added first wins.
TVORKELCursorServices* TVORKELDatabaseManager::FindCursorByRemoteID(int32_t ID) const {
    for (const auto& cursor : FCursorList) {
        if (cursor->RemoteID == ID) return cursor.get();
    }
    return nullptr;
}

void TVORKELDatabaseManager::SetCursorEventHandlers(const TVORKELSteppedProgressEvent& SteppedProgressHandler,
                                                    const TVORKELLogEvent& LogHandler,
                                                    const TVORKELProgressEvent& ProgressHandler,
                                                    const TVORKELDataLostEvent& DataLostHandler,
                                                    const TVORKELFilterEvent& FilterHandler) {
    // Reaches only the cursors listed at this moment; one added later does not get these handlers
    // until this is called again.
    for (auto& cursor : FCursorList) {
        cursor->OnSteppedProgress = SteppedProgressHandler;
        cursor->OnLog = LogHandler;
        cursor->OnProgress = ProgressHandler;
        cursor->OnDataLost = DataLostHandler;
        cursor->SetFilterEventHandlers(FilterHandler);
    }
}

void TVORKELDatabaseManager::SetStatementEventHandlers(const TVORKELSteppedProgressEvent& SteppedProgressHandler,
                                                       const TVORKELLogEvent& LogHandler,
                                                       const TVORKELProgressEvent& ProgressHandler,
                                                       const TVORKELDataLostEvent& DataLostHandler,
                                                       const TVORKELAbortProgressEvent& AbortProgressHandler) {
    // As with the cursors, statements added afterwards are not covered.
    for (auto& statement : FStatementManagerList) {
        statement->OnSteppedProgress = SteppedProgressHandler;
        statement->OnLog = LogHandler;
        statement->OnProgress = ProgressHandler;
        statement->OnDataLost = DataLostHandler;
        statement->OnAbortProgress = AbortProgressHandler;
    }
}

// ---- Properties -------------------------------------------------------------------------

bool TVORKELDatabaseManager::IsRemote() const { return FSessionManager->IsRemote(); }
bool TVORKELDatabaseManager::IsEncrypted() const { return FSessionManager->IsEncrypted(); }
bool TVORKELDatabaseManager::Connected() const { return FSessionManager->Connected(); }
uint16_t TVORKELDatabaseManager::ProgressPercent() const { return FSessionManager->GetProgressPercent(); }
int64_t TVORKELDatabaseManager::RemoteEngineVersion() const { return FSessionManager->RemoteEngineVersion(); }
int32_t TVORKELDatabaseManager::RemoteEngineBuildNumber() const {
    return FSessionManager->RemoteEngineBuildNumber();
}

void TVORKELDatabaseManager::SetName(const std::string& Value) { FName = CutName(Value, MaxNameLength); }

// Decided by the name alone, in any letter case, so SetName can change the answer. File lookups
// pass the result on to the file registry.
bool TVORKELDatabaseManager::InMemory() const { return vorkellb::CompareAnsiTextNoCase(FName, "Memory") == 0; }

std::string TVORKELDatabaseManager::ProperDatabaseName() const {
    // A remote or server session knows the database by its name, a local one by its folder. The
    // folder loses one trailing separator, so "C:/data/" is reported as "C:/data".
    if (IsRemote() || FSessionManager->IsServer()) return FName;
    std::string directory = Trimmed(FDirectory);
    // "/" never occurs inside a double-byte character; "\" may.
    if (!directory.empty() && directory.back() == '/') {
        directory.pop_back();
        return directory;
    }
    return vorkellb::StripOneTrailingBackslash(directory);
}

// ---- Tables -----------------------------------------------------------------------------

void TVORKELDatabaseManager::RaiseTableError(uint16_t ErrorCode, const std::string& TableName) const {
    // Callers depend on this not returning. CloseTable, for one, reads its table pointer straight
    // after reporting that it is null.
    GetEngineManager().RaiseError(ErrorCode, {.DatabaseName = ProperDatabaseName(), .TableName = TableName});
}

void TVORKELDatabaseManager::ListTableNames(std::vector<std::string>& TableNameList, bool /*PartialDirectory*/) {
    // Cleared before any request, so a failed one leaves the caller with an empty list and not
    // with old names.
    TableNameList.clear();
    if (IsRemote()) {
        // Read whole before anything is handed out; a count is checked
        // against what is left of the reply (each name takes at least its
        // 4-byte length), so a damaged one cannot drive a long loop.
        std::vector<std::string> names;
        RunDatabaseRequest(
            *this, vorkelcn::REQUEST_GETTABLENAMES,
            [this](TVORKELRemoteWire& Wire) { Wire.PackValue<int32_t>(FRemoteID); },
            [this, &names](TVORKELRemoteWire& Wire) {
                const int32_t count = Wire.UnpackValue<int32_t>();
                // With 40 bytes left, a count of 10 passes and 11 is refused. The negative test
                // has to come before the cast for resize, which would turn -1 into a huge size.
                if (count < 0 || count > Wire.RemainingReplySize() / 4) {
                    GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS,
                                                  {.RemoteName = FSessionManager->GetRemoteLocation()});
                }
                names.resize(static_cast<std::size_t>(count));
                for (std::string& name : names) Wire.UnpackString(name);
            });
        // Reached only when the whole reply was read, so the caller never sees part of a list.
        TableNameList = std::move(names);
        return;
    }
    // FDirectory is joined to the pattern as it stands and therefore has to end with a separator.
    auto& engine_manager = GetEngineManager();
    engine_manager.FileRegistry().GetFileNames(InMemory(), FDirectory + "*" + engine_manager.DataExtension(), false,
                                               false, TableNameList);
}

bool TVORKELDatabaseManager::TableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary) {
    auto& engine_manager = GetEngineManager();
    const std::string& extension =
        IsTemporary ? engine_manager.DataTempExtension() : engine_manager.DataExtension();
    // Brought to the form held in the table list, without extension and cut to the length limit,
    // so that the search below compares like with like.
    const std::string name = CutName(vorkellb::ExtractNameWithoutExtension(SearchTableName, extension), MaxNameLength);
    int32_t position = 0;
    // A listed table exists without asking the disk or the server. With OpenOnly the list is the
    // only place searched.
    if (FindTableManager(name, position)) return true;
    if (OpenOnly) return false;
    if (IsRemote()) {
        bool exists = false;
        RunDatabaseRequest(
            *this, vorkelcn::REQUEST_TABLEEXISTS,
            [&](TVORKELRemoteWire& Wire) {
                Wire.PackValue<int32_t>(FRemoteID);
                Wire.PackString(SearchTableName);
            },
            [&](TVORKELRemoteWire& Wire) { exists = Wire.UnpackBoolean(); });
        return exists;
    }
    const std::string file_name =
        FDirectory + vorkellb::ForceFileExtension(SearchTableName, engine_manager.DataExtension(), extension);
    return engine_manager.FileRegistry().FileExists(file_name, InMemory(), false);
}

std::string TVORKELDatabaseManager::GetTempTableName() {
    // The thread's id keeps threads apart; the process id keeps processes
    // apart, whose thread ids may share their first digits. The thread part
    // always has five digits, so that the process can be read back from the
    // name when its tables are left behind.
    std::string thread = std::to_string(std::llabs(static_cast<long long>(vorkellb::OSGetThreadID()))).substr(0, 5);
    // Thread id 42 gives "00042" and 1234567 gives "12345". With process id 678 the first
    // candidate for thread 42 is then "00042678_0" plus the extension.
    thread.insert(0, 5 - thread.size(), '0');
    const std::string prefix = thread + std::to_string(vorkellb::OSGetProcessID()) + "_";
    // Leftovers are swept only when this is a local, on-disk database in the session's private
    // directory, and before the search, so names freed by the sweep can be used again.
    if (!InMemory() && !IsRemote() && FSessionManager != nullptr &&
        SameFolder(FDirectory, FSessionManager->GetPrivateDirectory())) {
        RemoveLeftoverTempTables(FDirectory);
    }
    const std::string& extension = GetEngineManager().DataExtension();
    std::string candidate;
    // TableExists looks at the open tables as well as the stored ones, so a candidate that is
    // merely open is passed over too.
    for (uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
        candidate = prefix + std::to_string(counter) + extension;
        if (!TableExists(candidate, false, true)) return candidate;
    }
    return candidate;
}

void TVORKELDatabaseManager::CheckNotReadOnly(const std::string& TableName) const {
    // Called at the start of create, rename and delete, before any table manager is touched.
    if (FReadOnly) RaiseTableError(vorkelcn::VORKEL_OSEACCES, TableName);
}

// On a miss, Position is where the name would have to be inserted. In a list of A, C, E a search
// for D compares C, then E, and ends with Position 2, just before E. An empty list gives 0.
// Callers insert at this position without searching again.
bool TVORKELDatabaseManager::FindTableManager(const std::string& Name, int32_t& Position) const {
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(FTableManagers.size()) - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const int compare = CompareTableNames(FTableManagers[static_cast<std::size_t>(middle)]->GetTableName(), Name);
        if (compare < 0) {
            low = middle + 1;
        } else if (compare > 0) {
            high = middle - 1;
        } else {
            Position = middle;
            return true;
        }
    }
    Position = low;
    return false;
}

std::unique_ptr<TVORKELDatabaseTableServices> TVORKELDatabaseManager::NewTableManager() {
    const TVORKELTableManagerFactory& factory = InstalledTableManagerFactory();
    // No installed factory means the built-in table manager. The new object is not listed yet; the
    // caller either inserts it or lets it go out of scope.
    if (!factory) return std::make_unique<TVORKELTableManager>(this);
    return factory(*this);
}

void TVORKELDatabaseManager::InsertTableManager(std::unique_ptr<TVORKELDatabaseTableServices> TableManager) {
    int32_t position = 0;
    // Only the position matters here, so the result is ignored. If the name is listed already, the
    // new entry lands in front of the old one.
    FindTableManager(TableManager->GetTableName(), position);
    FTableManagers.insert(FTableManagers.begin() + position, std::move(TableManager));
}

void TVORKELDatabaseManager::DeleteTableManager(int32_t Position) {
    TVORKELDatabaseTableServices* table = FTableManagers[static_cast<std::size_t>(Position)].get();
    // The transaction list holds plain pointers, so the table leaves it before the erase below
    // destroys the object. After this call no pointer to the table may be used.
    std::erase(FTransactionTableManagers, table);
    FTableManagers.erase(FTableManagers.begin() + Position);
}

void TVORKELDatabaseManager::ClosePhysically(TVORKELDatabaseTableServices* TableManager) {
    // Puts the flag back to true even when the close throws. It does not restore an earlier value,
    // so this method may be called only while FKeepTablesOpen is set, as its three callers check.
    struct TKeepOpenAgain {
        bool& Flag;
        ~TKeepOpenAgain() { Flag = true; }
    } keep_open_again{FKeepTablesOpen};
    FKeepTablesOpen = false;
    TableManager->CloseTable(true, false);
}

TVORKELDatabaseTableServices* TVORKELDatabaseManager::OpenTable(const std::string& ExistingTableName,
                                                                const std::string& ExistingErrorTableName,
                                                                bool IsExclusive, bool IsTemporary, bool IsResultSet,
                                                                bool IsSourceTable, bool IsSystemOpen,
                                                                bool DoHeaderChecks) {
    // Both flags clear or both set counts as a client; exactly one set does not. CloseTable must
    // be given the same two flags as the open, or the client count drifts.
    const bool counts_client = CountsClient(IsResultSet, IsSourceTable);
    // During a transaction over the whole database, a table opened late joins it. A restricted
    // transaction keeps to its named tables, and result sets stay out of both kinds.
    const bool joins_transaction = FInTransaction && !FRestrictedTransaction && !IsResultSet;
    int32_t position = 0;
    if (FindTableManager(ExistingTableName, position)) {
        TVORKELDatabaseTableServices* table = FTableManagers[static_cast<std::size_t>(position)].get();
        // A system open of a listed table hands it over as it is: no use or client count is
        // raised, so it has no open of its own to undo.
        if (IsSystemOpen) return table;
        const bool in_use = table->GetUseCount() > 0;
        // Users, a transaction or the keep-open mode hold the table to its present settings. The
        // call's IsTemporary is not applied, and its IsExclusive serves only for the test below. A
        // table with a use count of 0 that is in a transaction passes that test; one with a user
        // is refused if either side is exclusive.
        if (in_use || table->GetInTransaction() || FKeepTablesOpen) {
            // Only a table that nothing but a transaction holds can be
            // opened again when exclusive access is had or asked.
            if ((table->GetExclusive() || IsExclusive) && (in_use || !table->GetInTransaction())) {
                RaiseTableError(vorkelcn::VORKEL_OSEACCES, ExistingTableName);
            }
            table->OpenTable(false, DoHeaderChecks);
            if (counts_client) table->IncClientUseCount();
            return table;
        }
        // Nobody holds this entry any more, so the new caller's settings replace the old ones
        // before the table is opened again.
        table->SetExclusive(IsExclusive);
        table->SetTemporary(IsTemporary);
        table->OpenTable(false, DoHeaderChecks);
        if (counts_client) table->IncClientUseCount();
        if (joins_transaction) table->StartTransaction();
        return table;
    }
    std::unique_ptr<TVORKELDatabaseTableServices> table = NewTableManager();
    table->SetTableName(ExistingTableName);
    table->SetErrorTableName(ExistingErrorTableName);
    table->SetExclusive(IsExclusive);
    table->SetTemporary(IsTemporary);
    table->SetReadOnly(FReadOnly);
    // The table is not listed yet. If this or StartTransaction throws, the pointer destroys the
    // manager and the list is unchanged.
    table->OpenTable(IsSystemOpen, DoHeaderChecks);
    if (!IsSystemOpen && counts_client) table->IncClientUseCount();
    if (joins_transaction) table->StartTransaction();
    TVORKELDatabaseTableServices* result = table.get();
    // The position comes from the search at the top, so nothing called in between may add or
    // remove list entries; otherwise the sort order would break.
    FTableManagers.insert(FTableManagers.begin() + position, std::move(table));
    return result;
}

void TVORKELDatabaseManager::CloseTable(TVORKELDatabaseTableServices* ExistingTableManager, bool FreeIfTemporary,
                                        bool IsResultSet, bool IsSourceTable, bool IsSystemOpen) {
    int32_t position = 0;
    if (ExistingTableManager == nullptr) RaiseTableError(vorkelcn::VORKEL_OSENOENT, {});
    // Finding the name is not enough, since a different manager could be listed under it. The
    // entry has to be this very object, because the code below deletes by position.
    if (!FindTableManager(ExistingTableManager->GetTableName(), position) ||
        FTableManagers[static_cast<std::size_t>(position)].get() != ExistingTableManager) {
        RaiseTableError(vorkelcn::VORKEL_OSENOENT, ExistingTableManager->GetProperTableName());
    }
    TVORKELDatabaseTableServices* table = ExistingTableManager;
    if (IsSystemOpen) {
        table->CloseTable(FreeIfTemporary, true);
        // A system close drops an idle table even in keep-open mode, unlike the ordinary close
        // below.
        if (table->GetUseCount() == 0 && !table->GetInTransaction()) DeleteTableManager(position);
        return;
    }
    // The use count may already be 0, as when CloseUnusedTransactionTables calls; then only the
    // decision about the list entry is left.
    if (table->GetUseCount() > 0) table->CloseTable(FreeIfTemporary, false);
    // The last user's leaving removes the entry unless a transaction still needs it or the
    // keep-open mode retains it. An exclusive table is not retained, as it would go on shutting
    // others out. Removal destroys the object, so the caller's pointer is dead afterwards.
    if (table->GetUseCount() == 0 && !table->GetInTransaction() && (!FKeepTablesOpen || table->GetExclusive())) {
        DeleteTableManager(position);
    } else if (CountsClient(IsResultSet, IsSourceTable)) {
        // Only a table that stays listed needs its client count corrected.
        table->DecClientUseCount();
    }
}

TVORKELDatabaseTableServices* TVORKELDatabaseManager::CreateTable(const std::string& TableName, bool IsTemporary,
                                                                  const TVORKELTableCreateParams& Params) {
    CheckNotReadOnly(TableName);
    int32_t position = 0;
    if (FindTableManager(TableName, position)) {
        TVORKELDatabaseTableServices* table = FTableManagers[static_cast<std::size_t>(position)].get();
        // Creating over a table with users or in a transaction would pull its files from under
        // them, so it is refused.
        if (table->GetUseCount() > 0 || table->GetInTransaction()) {
            RaiseTableError(vorkelcn::VORKEL_OSEACCES, TableName);
        }
        // Listed without users, the table is kept open: its shared files are
        // closed first, or the create would find them in use.
        if (FKeepTablesOpen) ClosePhysically(table);
        // A new table is created with exclusive access, whatever the earlier open of this entry
        // used.
        table->SetExclusive(true);
        table->SetTemporary(IsTemporary);
        try {
            table->CreateTable(Params);
        } catch (...) {
            // As for a new table manager: no user is left behind.
            DeleteTableManager(position);
            throw;
        }
        return table;
    }
    std::unique_ptr<TVORKELDatabaseTableServices> table = NewTableManager();
    table->SetTableName(TableName);
    table->SetExclusive(true);
    table->SetTemporary(IsTemporary);
    table->SetReadOnly(FReadOnly);
    // As in OpenTable, the manager is listed only after this succeeds, so a failed create leaves
    // no entry behind.
    table->CreateTable(Params);
    TVORKELDatabaseTableServices* result = table.get();
    FTableManagers.insert(FTableManagers.begin() + position, std::move(table));
    return result;
}

void TVORKELDatabaseManager::RenameTable(const std::string& ExistingTableName,
                                         TVORKELDatabaseManager* NewDatabaseManager, const std::string& NewTableName,
                                         bool BackupExtensions) {
    CheckNotReadOnly(ExistingTableName);
    int32_t position = 0;
    if (!FindTableManager(ExistingTableName, position)) {
        // An unlisted table gets a manager for this one call; it goes out of scope afterwards and
        // never enters the list.
        std::unique_ptr<TVORKELDatabaseTableServices> table = NewTableManager();
        table->SetTableName(ExistingTableName);
        table->RenameTable(NewDatabaseManager, NewTableName, BackupExtensions);
        return;
    }
    TVORKELDatabaseTableServices* table = FTableManagers[static_cast<std::size_t>(position)].get();
    if (table->GetUseCount() > 0) RaiseTableError(vorkelcn::VORKEL_OSEACCES, ExistingTableName);
    if (FKeepTablesOpen) ClosePhysically(table);
    // If this throws, the entry keeps its place and its old name, since the list is changed only
    // afterwards.
    table->RenameTable(NewDatabaseManager, NewTableName, BackupExtensions);
    // The entry is moved out first because erasing an owning entry would destroy the manager. It
    // has to leave its place, as the list is sorted by the name that is about to change.
    std::unique_ptr<TVORKELDatabaseTableServices> moved = std::move(FTableManagers[static_cast<std::size_t>(position)]);
    FTableManagers.erase(FTableManagers.begin() + position);
    // Must come before the insert, which reads the name from the manager to find the new position.
    moved->SetTableName(NewTableName);
    InsertTableManager(std::move(moved));
}

void TVORKELDatabaseManager::DeleteTable(const std::string& ExistingTableName) {
    CheckNotReadOnly(ExistingTableName);
    int32_t position = 0;
    if (!FindTableManager(ExistingTableName, position)) {
        std::unique_ptr<TVORKELDatabaseTableServices> table = NewTableManager();
        table->SetTableName(ExistingTableName);
        table->DeleteTable();
        return;
    }
    TVORKELDatabaseTableServices* table = FTableManagers[static_cast<std::size_t>(position)].get();
    if (table->GetUseCount() > 0) RaiseTableError(vorkelcn::VORKEL_OSEACCES, ExistingTableName);
    if (FKeepTablesOpen) ClosePhysically(table);
    table->DeleteTable();
    // Comes after the physical delete, so a table that could not be deleted stays listed.
    DeleteTableManager(position);
}

// ---- Transactions -------------------------------------------------------------------------

void TVORKELDatabaseManager::CallTransactionTrigger(uint8_t TriggerType, const platform::TStringList* Tables) {
    // The trigger type is 0 after a start, 1 after a commit and 2 after a rollback. Only the start
    // of a restricted transaction passes a table list; the other calls pass null.
    if (FSuppressTriggers) return;
    GetEngineManager().Hooks().TransactionTrigger(TriggerType, FSessionManager, this, Tables);
}

void TVORKELDatabaseManager::StartTransaction(bool NoRemoteCall, const platform::TStringList* TablesList) {
    // Transactions do not nest: a second start does nothing, and the first commit that releases
    // locks ends the whole. On a read-only database, commit and rollback return just as quietly.
    if (FReadOnly || FInTransaction) return;
    if (IsRemote() && !NoRemoteCall) {
        RunDatabaseRequest(
            *this, vorkelcn::REQUEST_STARTTRANS,
            [&](TVORKELRemoteWire& Wire) {
                Wire.PackValue<int32_t>(FRemoteID);
                // The request must match what the server reads. A server at 40500 gets the ID
                // alone; one at 40600 or later always gets a count too, which is 0 when no tables
                // were named.
                if (FSessionManager->RemoteEngineVersion() < kVersionTransactionTables) return;
                const int count = TablesList != nullptr ? TablesList->Count() : 0;
                Wire.PackValue<int32_t>(count);
                for (int i = 0; i < count; ++i) Wire.PackString((*TablesList)[i]);
            },
            NoReplyParams);
    }
    // A null list and an empty one both mean the whole database.
    if (TablesList != nullptr && TablesList->Count() > 0) {
        StartRestrictedTransaction(*TablesList);
        return;
    }
    FRestrictedTransaction = false;
    // The lock is worth something only while the lock file is under its
    // name; with no table open yet, every table that joins later registers
    // in the file under the list's lock, which looks for it there, and the
    // commit's write lock looks again.
    if (FLockManager) FLockManager->TransLockDatabase(!FTableManagers.empty());
    // The database lock was taken outside this block: if it cannot be had, no table has started
    // and there is nothing to undo.
    try {
        for (auto& table : FTableManagers) table->StartTransaction();
        FInTransaction = true;
        CallTransactionTrigger(0, nullptr);
    } catch (...) {
        // The whole list is walked backwards, including tables whose start was never reached. A
        // failure in one does not stop the others or the unlock that follows.
        for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it) {
            try {
                (*it)->RollbackTransaction();
            } catch (...) {
                // The start's failure is the one to report.
            }
        }
        if (FLockManager) {
            try {
                FLockManager->TransUnlockDatabase();
            } catch (...) {
                // As above.
            }
        }
        FInTransaction = false;
        throw;
    }
}

void TVORKELDatabaseManager::StartRestrictedTransaction(const platform::TStringList& TablesList) {
    // No database lock is taken on this path, so commit and rollback must see this flag and leave
    // the database lock alone.
    FRestrictedTransaction = true;
    std::vector<std::string> names;
    for (int i = 0; i < TablesList.Count(); ++i) {
        names.push_back(vorkellb::RemoveFileExtension(Trimmed(TablesList[i]), {}));
    }

    // Tables no dataset has open are opened for the transaction; those it
    // alone holds are closed again when it ends.
    std::vector<TVORKELDatabaseTableServices*> opened;
    // Undoes the opens of a failed start. Tables that have gained users or are still in a
    // transaction are left alone, and the pointer comparison skips a name that now belongs to
    // another entry.
    auto close_opened = [this, &opened] {
        for (TVORKELDatabaseTableServices* table : opened) {
            int32_t position = 0;
            if (!FindTableManager(table->GetTableName(), position)) continue;
            if (FTableManagers[static_cast<std::size_t>(position)].get() != table) continue;
            if (table->GetUseCount() > 0 || table->GetInTransaction()) continue;
            try {
                CloseTable(table, true, false, false, true);
            } catch (...) {
                // The start's failure is the one to report.
            }
        }
    };
    try {
        for (const std::string& name : names) {
            int32_t position = 0;
            // A table that is listed already is not added to `opened`, so a failed start will not
            // close it. A name given twice is found here the second time.
            if (FindTableManager(name, position)) continue;
            // Opened as a system open, so no client is counted. FInTransaction is still false, so
            // the table does not join here; the sorted loop further down starts it.
            opened.push_back(OpenTable(name, name, false, false, false, false, true, true));
        }
    } catch (...) {
        close_opened();
        throw;
    }

    FTransactionTableManagers.clear();
    try {
        // Walking the tables and not the names takes up each table once, even if the list says
        // both "Orders" and "orders".
        for (auto& table : FTableManagers) {
            const std::string table_name = CutName(table->GetTableName(), MaxNameLength);
            for (const std::string& name : names) {
                if (vorkellb::CompareAnsiTextNoCase(table_name, CutName(name, MaxNameLength)) == 0) {
                    FTransactionTableManagers.push_back(table.get());
                    break;
                }
            }
        }
        // One fixed order for every process: ascending lock-file ID, tables
        // without an entry first.
        auto lock_id = [](const TVORKELDatabaseTableServices* table) {
            const TVORKELTableLockManager* entry = table->GetTableLockManager();
            return entry == nullptr ? 0 : entry->TableID();
        };
        // If two processes locked the same tables in opposite orders, each could wait for the
        // other. IDs 7, none and 3 become none, 3, 7; the stable sort leaves tables with equal IDs
        // in list order.
        std::stable_sort(FTransactionTableManagers.begin(), FTransactionTableManagers.end(),
                         [&lock_id](const auto* a, const auto* b) { return lock_id(a) < lock_id(b); });
        for (TVORKELDatabaseTableServices* table : FTransactionTableManagers) table->StartTransaction();
        FInTransaction = true;
        CallTransactionTrigger(0, &TablesList);
    } catch (...) {
        // Rolled back first, because close_opened passes over tables that are still in a
        // transaction.
        for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it) {
            try {
                (*it)->RollbackTransaction();
            } catch (...) {
                // The start's failure is the one to report.
            }
        }
        FInTransaction = false;
        close_opened();
        throw;
    }
}

void TVORKELDatabaseManager::CloseUnusedTransactionTables() {
    // Works on a copy, since CloseTable may remove entries from both lists while the loop runs. It
    // must run after the tables have ended their transactions, as CloseTable keeps one that has
    // not.
    std::vector<TVORKELDatabaseTableServices*> tables;
    if (FRestrictedTransaction) {
        tables = FTransactionTableManagers;
    } else {
        for (auto& table : FTableManagers) tables.push_back(table.get());
    }
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        if ((*it)->GetUseCount() == 0) CloseTable(*it, true, false, false, false);
    }
}

void TVORKELDatabaseManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) {
    if (FReadOnly || !FInTransaction) return;
    // The server commits first. If the request throws, FInTransaction is still set and the local
    // tables are untouched.
    if (IsRemote() && !NoRemoteCall) {
        RunDatabaseRequest(
            *this, vorkelcn::REQUEST_COMMITTRANS,
            [&](TVORKELRemoteWire& Wire) {
                Wire.PackValue<int32_t>(FRemoteID);
                Wire.PackBoolean(ReleaseLocks);
                Wire.PackBoolean(ForceFlush);
            },
            NoReplyParams);
    }
    // Tables are committed in the reverse of the order in which they were started. If one throws,
    // FInTransaction stays set, so the transaction can still be rolled back.
    if (FRestrictedTransaction) {
        for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it) {
            (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
        }
    } else {
        // The write ranges keep readers out while the tables' changes are
        // written; with no table in the transaction nothing is written.
        const bool writes = FLockManager && !FTableManagers.empty();
        if (writes) FLockManager->TransWriteLockDatabase();
        try {
            for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it) {
                (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
            }
        } catch (...) {
            // Only the write ranges are given back, so readers are not shut out. The transaction
            // lock stays, because the transaction is still open.
            if (writes) {
                try {
                    FLockManager->TransWriteUnlockDatabase();
                } catch (...) {
                    // The commit's failure is the one to report.
                }
            }
            throw;
        }
        if (writes) FLockManager->TransWriteUnlockDatabase();
        // Comes after the write ranges are released, and only for a final commit.
        if (FLockManager && ReleaseLocks) FLockManager->TransUnlockDatabase();
    }
    // An intermediate commit keeps the transaction and its locks.
    if (!ReleaseLocks) return;
    // Cleared before the trigger runs, so a commit or rollback called from the hook returns at
    // once. A failing hook is remembered and rethrown after the unused tables are closed, as the
    // data is already committed by then.
    FInTransaction = false;
    std::exception_ptr failure;
    try {
        CallTransactionTrigger(1, nullptr);
    } catch (...) {
        failure = std::current_exception();
    }
    CloseUnusedTransactionTables();
    if (failure) std::rethrow_exception(failure);
}

void TVORKELDatabaseManager::RollbackTransaction(bool NoRemoteCall) {
    if (FReadOnly || !FInTransaction) return;
    if (IsRemote() && !NoRemoteCall) {
        RunDatabaseRequest(
            *this, vorkelcn::REQUEST_ROLLBACKTRANS,
            [this](TVORKELRemoteWire& Wire) { Wire.PackValue<int32_t>(FRemoteID); }, NoReplyParams);
    }
    // Every table and the database's bytes are released even when one of
    // them fails; the first failure is reported afterwards.
    std::exception_ptr failure;
    // A copy of the list is walked backwards, so a table's rollback may change the lists without
    // upsetting the loop.
    std::vector<TVORKELDatabaseTableServices*> tables;
    if (FRestrictedTransaction) {
        tables = FTransactionTableManagers;
    } else {
        for (auto& table : FTableManagers) tables.push_back(table.get());
    }
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        try {
            (*it)->RollbackTransaction();
        } catch (...) {
            // Later failures are often consequences of the first, so only the first is kept.
            if (!failure) failure = std::current_exception();
        }
    }
    // A restricted transaction never took the database lock, so there is none to give back.
    if (!FRestrictedTransaction && FLockManager) {
        try {
            FLockManager->TransUnlockDatabase();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    // Cleared even if a table failed to roll back: the transaction counts as over, and a second
    // rollback would do nothing.
    FInTransaction = false;
    try {
        CallTransactionTrigger(2, nullptr);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // Runs before the rethrow, so a failed rollback does not leave idle tables listed.
    CloseUnusedTransactionTables();
    if (failure) std::rethrow_exception(failure);
}

void TVORKELDatabaseManager::CheckTransaction() {
    // Ends a pending transaction by committing it, not by rolling it back: flushed, with its locks
    // released and the server told when the session is remote. Without a transaction nothing
    // happens.
    if (FInTransaction) CommitTransaction(true, true, false);
}

}  // namespace vorkelen
