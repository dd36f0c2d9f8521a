// The session's databases: registration, look-up by name, opening and
// closing for users, temporary databases, and the names of databases and
// tables.
#include <algorithm>

#include "engine/dataset/database/database.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {
namespace {

// Directory paths compare as engine text through the user locale, other
// names as platform text; both ignore letter case. A database stores its
// name with "\" for "/", so a path given with "/" is compared the same way.
bool SameDatabaseName(const platform::UnicodeString& Left, const platform::UnicodeString& Right) {
    // Only Right goes through the path tests, so its form alone decides how both names are
    // compared. With Right "C:/Data" and Left "c:\data", Right becomes "C:\Data"; once it counts
    // as path-like, the comparison gives 0 and the names match.
    const std::string right = vorkellb::ConvertForwardSlashes(platform::UnicodeToAnsi(Right));
    if (vorkellb::IsPathLikeName(right) && !vorkellb::IsInMemoryDirectory(right)) {
        return vorkellb::CompareAnsiTextNoCase(vorkellb::ConvertForwardSlashes(platform::UnicodeToAnsi(Left)), right) == 0;
    }
    return platform::SameTextU(Left, Right);
}

}  // namespace

// The list holds plain pointers and takes them without looking for duplicates: a database added
// twice is listed twice, and RemoveDatabase takes out one entry per call.
void TVORKELSession::AddDatabase(TVORKELDatabase* Database) {
    vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
    FDatabases.push_back(Database);
}

// Unlists the first matching entry and does not delete the object. A pointer that is not listed is
// ignored.
void TVORKELSession::RemoveDatabase(TVORKELDatabase* Database) {
    vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
    const auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
    if (it != FDatabases.end()) FDatabases.erase(it);
}

int32_t TVORKELSession::GetDatabaseCount() {
    vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
    return static_cast<int32_t>(FDatabases.size());
}

// An index out of range throws from at(). A negative one does too, since the cast turns it into a
// very large number.
TVORKELDatabase* TVORKELSession::Databases(int32_t Index) {
    vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
    return FDatabases.at(static_cast<std::size_t>(Index));
}

// Searches in registration order, so the first of several matching databases wins.
TVORKELDatabase* TVORKELSession::FindDatabaseFor(const platform::UnicodeString& DatabaseName, bool AnyDatabase) {
    vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
    for (TVORKELDatabase* database : FDatabases) {
        // Unless AnyDatabase is set, a permanent database that has no name yet is passed over, so
        // an empty DatabaseName cannot pick it.
        if (!AnyDatabase && database->DatabaseName().empty() && !database->Temporary()) continue;
        if (SameDatabaseName(database->DatabaseName(), DatabaseName)) return database;
    }
    return nullptr;
}

TVORKELDatabase* TVORKELSession::FindDatabase(const platform::UnicodeString& DatabaseName) {
    return FindDatabaseFor(DatabaseName, false);
}

// Finds or creates the database, connects it and counts one more user. Each successful call needs
// one CloseDatabase call to balance the count.
TVORKELDatabase* TVORKELSession::OpenDatabase(const platform::UnicodeString& DatabaseName) {
    SetActive(true);
    TVORKELDatabase* database = FindDatabaseFor(DatabaseName, true);
    // Owns a new database until it is connected. If a setter or SetConnected throws, the object is
    // destroyed instead of being left behind.
    std::unique_ptr<TVORKELDatabase> created;
    if (database == nullptr) {
        created = std::make_unique<TVORKELDatabase>(this);
        created->SetTemporary(true);
        created->SetDatabaseName(DatabaseName);
        const std::string name = platform::UnicodeToAnsi(DatabaseName);
        if (vorkellb::IsPathLikeName(name) && !vorkellb::IsInMemoryDirectory(name)) {
            created->SetDirectory(DatabaseName);
        }
        created->SetKeepConnection(FKeepConnections);
        database = created.get();
    }
    // Connecting comes before the release and the count, so a failure leaves the count of an
    // existing database as it was. For a database that was found, created is empty and release()
    // does nothing.
    database->SetConnected(true);
    created.release();
    database->SetRefCount(database->RefCount() + 1);
    return database;
}

// Counts one user out; null or a count of 0 is ignored. From 2 the count drops to 1 and nothing
// else happens. From 1 it reaches 0, and then, unless KeepConnection is set, a temporary database
// is deleted and a permanent one only disconnected.
void TVORKELSession::CloseDatabase(TVORKELDatabase* Database) {
    if (Database == nullptr || Database->RefCount() <= 0) return;
    Database->SetRefCount(Database->RefCount() - 1);
    if (Database->RefCount() != 0 || Database->KeepConnection()) return;
    if (Database->Temporary()) {
        // A database already in its destructor must not be deleted a second time.
        if (!Database->HasState(platform::csDestroying)) delete Database;
    } else {
        Database->SetConnected(false);
    }
}

void TVORKELSession::DropConnections() {
    vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
    // Walks from the end, because entries may leave the list while a database is deleted. With
    // three entries it visits 2, 1, 0; an empty list is not entered.
    for (std::size_t i = FDatabases.size(); i-- > 0;) {
        // One delete may take more than one entry out, so the index is checked again before use.
        if (i >= FDatabases.size()) continue;
        TVORKELDatabase* database = FDatabases[i];
        if (database->Temporary() && database->RefCount() == 0) delete database;
    }
}

// Collects the names in a local sorted list under the section, then fills List after the section
// is left, so no code run by List's updates holds up other threads.
void TVORKELSession::GetDatabaseNames(platform::TStringList& List) {
    platform::TStringList names;
    names.SetSorted(true);
    {
        vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
        for (TVORKELDatabase* database : FDatabases) {
            if (!database->Temporary()) names.Add(platform::UnicodeToAnsi(database->DatabaseName()));
        }
    }
    List.BeginUpdate();
    try {
        List.Clear();
        for (int i = 0; i < names.Count(); ++i) List.Add(names[i]);
    } catch (...) {
        List.EndUpdate();
        throw;
    }
    List.EndUpdate();
}

void TVORKELSession::GetTableNames(const platform::UnicodeString& DatabaseName, platform::TStringList& List) {
    // Keeps the list's update bracket and the database's use balanced.
    struct TScope {
        TVORKELSession* Session;
        platform::TStringList& List;
        TVORKELDatabase* Database = nullptr;
        // Database is still null when OpenDatabase threw; then only the update bracket is closed.
        ~TScope() {
            if (Database != nullptr) Session->CloseDatabase(Database);
            List.EndUpdate();
        }
    };
    List.BeginUpdate();
    TScope scope{this, List};
    List.Clear();
    scope.Database = OpenDatabase(DatabaseName);
    // Without a handle List simply stays empty, as it was cleared before the open.
    if (vorkelen::TVORKELDatabaseManager* manager = scope.Database->Handle()) {
        std::vector<std::string> names;
        manager->ListTableNames(names, false);
        for (const std::string& name : names) List.Add(name);
    }
}

}  // namespace vorkeltb
