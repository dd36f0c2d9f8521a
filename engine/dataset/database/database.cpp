// The database component: life, properties, session binding, connecting and
// disconnecting. Transactions, backup and restore are in
// database_operations.cpp.
#include "engine/dataset/database/database.h"

#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/support/path_utils.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {
namespace {

using platform::UnicodeString;

// Works on its own by-value copy, so the caller's text stays as given: data/sales comes back as
// data\sales.
UnicodeString ForwardSlashesReplaced(UnicodeString Text) {
    for (char16_t& c : Text) {
        if (c == u'/') c = u'\\';
    }
    return Text;
}

// Every code unit up to U+0020 counts as blank, so tabs and line breaks are trimmed along with
// spaces.
bool IsBlank(char16_t c) { return c <= u' '; }

// Narrows a half-open range from both ends. For an all-blank text begin meets end and the result
// is empty.
UnicodeString Trimmed(const UnicodeString& Text) {
    std::size_t begin = 0;
    std::size_t end = Text.size();
    while (begin < end && IsBlank(Text[begin])) ++begin;
    while (end > begin && IsBlank(Text[end - 1])) --end;
    return Text.substr(begin, end - begin);
}

UnicodeString WithoutTrailingBackslashes(const UnicodeString& Text) {
    UnicodeString result = Trimmed(Text);
    while (!result.empty() && result.back() == u'\\') result.pop_back();
    return result;
}

UnicodeString WithoutOuterBackslashes(const UnicodeString& Text) {
    UnicodeString result = WithoutTrailingBackslashes(Text);
    std::size_t begin = 0;
    while (begin < result.size() && result[begin] == u'\\') ++begin;
    return result.substr(begin);
}

std::string Ansi(const UnicodeString& Text) { return platform::UnicodeToAnsi(Text); }

// The session a new database binds to: its owner when that is a session,
// otherwise the default session.
TVORKELSession* InitialSession(platform::TComponent* AOwner) {
    // A null owner fails the cast as well and so gets the default session.
    if (auto* session = dynamic_cast<TVORKELSession*>(AOwner)) return session;
    return GetDefaultSession();
}

}  // namespace

TVORKELDatabase::TVORKELDatabase(platform::TComponent* AOwner) : platform::TCustomConnection(AOwner) {
    if (FSession == nullptr) {
        FSession = InitialSession(AOwner);
        if (FSession != nullptr) {
            FSessionName = FSession->SessionName();
            // Pairs with the RemoveDatabase call in Unbind; the session finds this database by
            // name only while it is registered.
            FSession->AddDatabase(this);
        }
    }
    FKeepConnection = true;
    FStoreConnected = true;
}

TVORKELDatabase::~TVORKELDatabase() {
    Destroying();
    // DoDisconnect can throw while closing datasets or the manager, and an exception leaving a
    // destructor would end the program. Derived parts are already gone here, so a derived override
    // of DoDisconnect does not run.
    try {
        SetConnected(false);
    } catch (...) {
        // The database goes all the same; its manager went with the failure.
        FHandle = nullptr;
    }
    // Comes after the disconnect, because DoDisconnect hands the manager back through FSession.
    Unbind();
}

// Does nothing on an unbound database, so it may run twice. FSessionName is kept.
void TVORKELDatabase::Unbind() {
    if (FSession != nullptr) FSession->RemoveDatabase(this);
    FSession = nullptr;
}

// While this is true most setters store the value without checks, since properties may arrive
// before those they depend on; Loaded does the binding afterwards.
bool TVORKELDatabase::Streaming() const {
    return HasState(platform::csLoading) || HasState(platform::csReading);
}

platform::UnicodeString TVORKELDatabase::EngineVersion() const { return EngineVersionText; }

bool TVORKELDatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

// ---- Guards ----------------------------------------------------------------------------------

void TVORKELDatabase::CheckConnected() const {
    if (!Connected()) platform::DatabaseError(u"Cannot perform this operation on a closed database");
}

void TVORKELDatabase::CheckDisconnected() const {
    if (Connected()) platform::DatabaseError(u"Cannot perform this operation on an open database");
}

void TVORKELDatabase::CheckDatabaseName() const {
    // DoConnect runs this check for remote sessions too, although they open by RemoteDatabase.
    if (FDatabaseName.empty() && !FTemporary) platform::DatabaseError(u"Database name is missing");
}

// ---- Properties --------------------------------------------------------------------------------

void TVORKELDatabase::SetDatabaseName(const UnicodeString& Value) {
    const UnicodeString name = ForwardSlashesReplaced(Value);
    if (Streaming()) {
        FDatabaseName = name;
        return;
    }
    // Tested before CheckDisconnected, so that setting the current name again does not raise on an
    // open database.
    if (name == FDatabaseName) return;
    CheckDisconnected();
    // Only a temporary database may carry a path-like name.
    if (!name.empty() && !FTemporary && vorkellb::IsPathLikeName(Ansi(name))) {
        platform::DatabaseError(platform::FormatText(u"Database name '%s' is not valid", {name}));
    }
    // Runs before the assignment, so a clash leaves the old name in place.
    ValidateName(name);
    FDatabaseName = name;
}

void TVORKELDatabase::SetDirectory(const UnicodeString& Value) {
    const UnicodeString directory = ForwardSlashesReplaced(Value);
    if (Streaming()) {
        FDirectory = directory;
        return;
    }
    if (directory == FDirectory) return;
    CheckDisconnected();
    // Outside streaming the stored directory has no outer blanks or trailing backslashes.
    FDirectory = WithoutTrailingBackslashes(directory);
}

void TVORKELDatabase::SetRemoteDatabase(const UnicodeString& Value) {
    // Cleaned before the comparison, and while streaming too, so "/sales/" equals a stored
    // "sales".
    const UnicodeString name = WithoutOuterBackslashes(ForwardSlashesReplaced(Value));
    if (Streaming()) {
        FRemoteDatabase = name;
        return;
    }
    if (name == FRemoteDatabase) return;
    CheckDisconnected();
    FRemoteDatabase = name;
}

void TVORKELDatabase::SetSessionName(const UnicodeString& Value) {
    if (Streaming()) {
        FSessionName = Value;
        return;
    }
    if (Value == FSessionName) return;
    CheckDisconnected();
    FSessionName = Value;
    // Only looks for an existing session. If none has this name, the database stays with its
    // former session until DoConnect binds again with Activate.
    BindSession(false);
}

void TVORKELDatabase::SetKeepConnection(bool Value) {
    if (Value == FKeepConnection) return;
    FKeepConnection = Value;
    // With users left the database stays open here; only an unused one closes at once.
    if (!Value && FRefCount == 0 && !Streaming()) Close();
}

void TVORKELDatabase::SetKeepTablesOpen(bool Value) {
    if (Streaming()) {
        FKeepTablesOpen = Value;
        return;
    }
    // DoConnect passes this value to OpenDatabase, so a change could not reach a manager that is
    // already open.
    CheckDisconnected();
    FKeepTablesOpen = Value;
}

// ---- Session binding ------------------------------------------------------------------------------

void TVORKELDatabase::ValidateName(const UnicodeString& Name) {
    if (Name.empty() || FSession == nullptr) return;
    TVORKELDatabase* found = FSession->FindDatabase(Name);
    // Finding itself is no clash: BindSession validates the name after this database has
    // registered with the session.
    if (found == nullptr || found == this) return;
    if (found->Temporary() && found->RefCount() == 0) {
        // The destructor closes the temporary database and takes it off the session's list, which
        // frees the name. Pointers to it are invalid from here on.
        delete found;
        return;
    }
    platform::DatabaseError(platform::FormatText(u"Database name '%s' already exists", {Name}));
}

void TVORKELDatabase::BindSession(bool Activate) {
    if (HasState(platform::csDestroying)) {
        Unbind();
        return;
    }
    TVORKELEngineInstance* engine = GetGlobalEngineInstance();
    if (engine == nullptr) return;
    TVORKELSession* session = Activate ? engine->SessionByName(FSessionName) : engine->FindSession(FSessionName);
    // Leaves the old session's list before joining the new one, so that the database is registered
    // with one session at a time.
    if (session != nullptr && session != FSession) {
        if (FSession != nullptr) FSession->RemoveDatabase(this);
        FSession = session;
        FSession->AddDatabase(this);
    }
    // The name may be taken in the session just joined. It is then cleared and the error passed
    // on, while the new binding stays.
    try {
        ValidateName(FDatabaseName);
    } catch (...) {
        FDatabaseName.clear();
        throw;
    }
    if (Activate && FSession != nullptr) FSession->SetActive(true);
}

void TVORKELDatabase::SessionFreed(TVORKELSession* FreedSession) {
    // A call from a session this database no longer belongs to changes nothing.
    if (FreedSession != FSession) return;
    if (FreedSession->IsDefault() || FreedSession == GetDefaultSession()) {
        // Nothing to fall back on: the database stays closed and unbound.
        Close();
        Unbind();
        return;
    }
    // Takes the same path as the removal of a component: close, then rebind through
    // SetSessionName.
    Notification(FreedSession, platform::opRemove);
    // Still bound when the default session is gone too.
    if (FSession == FreedSession) Unbind();
}

void TVORKELDatabase::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    platform::TCustomConnection::Notification(AComponent, Operation);
    if (Operation != platform::opRemove || AComponent == nullptr || AComponent != FSession) return;
    // The default session has no other to fall back on; SessionFreed handles that case.
    if (FSession == GetDefaultSession()) return;
    // Must precede SetSessionName, which raises on an open database, and needs FSession still set
    // to hand the manager back.
    Close();
    SetSessionName(u"");
}

void TVORKELDatabase::Loaded() {
    platform::TCustomConnection::Loaded();
    // Binds by the streamed session name without activating anything. A connected database is
    // skipped, as rebinding could move it away from the session its manager came from.
    if (!Connected()) BindSession(false);
}

// ---- Connecting ---------------------------------------------------------------------------------

void TVORKELDatabase::DoConnect() {
    if (Connected()) return;
    CheckDatabaseName();
    // Repeats the binding with Activate, since the named session may not have existed when the
    // name was set.
    BindSession(true);
    FSession->SetActive(true);
    vorkelen::TVORKELSessionManager* manager = FSession->Handle();
    if (FSession->SessionType() == stRemote) {
        FHandle = manager->OpenDatabase(Ansi(FRemoteDatabase), "", FKeepTablesOpen, false, false);
    } else {
        const std::string name = vorkellb::StripOuterBackslashes(Ansi(FDatabaseName));
        // The in-memory database has no directory of its own setting: its path comes from the
        // session manager and FDirectory is ignored.
        if (vorkellb::IsInMemoryDirectory(Ansi(FDatabaseName))) {
            std::string path;
            manager->DoGetPath(name, path);
            FHandle = manager->OpenDatabase(name, path, FKeepTablesOpen, false, false);
        } else {
            FHandle = manager->OpenDatabase(name, Ansi(FDirectory), FKeepTablesOpen, false, false);
        }
    }
    // This manager was opened here, so DoDisconnect has to hand it back.
    FAcquiredHandle = false;
}

void TVORKELDatabase::DoDisconnect() {
    if (!Connected()) return;
    // Datasets go first, while the manager they work on is still open.
    CloseDataSets();
    if (FAcquiredHandle) {
        // The database manager is someone else's and stays.
        FAcquiredHandle = false;
    } else if (FSession != nullptr && FSession->Active()) {
        FSession->Handle()->CloseDatabase(FHandle, false);
    }
    // Not reached when closing throws: the handle then stays set and the database still counts as
    // connected.
    FHandle = nullptr;
    FRefCount = 0;
}

// Expects a non-null manager and a closed database, as an earlier handle would be overwritten
// without being closed. Name and directory are assigned directly because their setters raise once
// FHandle is set.
void TVORKELDatabase::AcquireHandle(vorkelen::TVORKELDatabaseManager* DatabaseManager) {
    FHandle = DatabaseManager;
    FAcquiredHandle = true;
    FDatabaseName = platform::AnsiToUnicode(DatabaseManager->Name());
    FDirectory = platform::AnsiToUnicode(DatabaseManager->Directory());
}

}  // namespace vorkeltb
