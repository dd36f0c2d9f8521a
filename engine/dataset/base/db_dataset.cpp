// TVORKELDBDataSet: database-use marks, the database and session binding by
// name, and the transaction part of provider support.
#include "engine/dataset/base/db_dataset.h"

#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_component.h"
#include "engine/dataset/session/session.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {

using namespace platform;

TVORKELDBDataSet::~TVORKELDBDataSet() {
    // Closed here, while the mark handling is still this class's.
    Destroying();
    // An exception that left a destructor would end the process, so a failing close is swallowed
    // here.
    try {
        Close();
    } catch (...) {
    }
}

void TVORKELDBDataSet::Disconnect() { Close(); }

TVORKELDatabase* TVORKELDBDataSet::OpenDatabase() {
    TVORKELSession* session = GetGlobalEngine()->SessionByName(FSessionName);
    return session->OpenDatabase(FDatabaseName);
}

void TVORKELDBDataSet::CloseDatabase(TVORKELDatabase* Database) {
    if (Database != nullptr && Database->Session() != nullptr) Database->Session()->CloseDatabase(Database);
}

// Acts only when the named session exists, differs from the default session and has no database of
// that name, while the default session has one. SetDBFlag calls it just before OpenDatabase, so
// the lookup by name there follows the rebinding.
void TVORKELDBDataSet::CheckDatabaseBinding() {
    if (FSessionName.empty() || FDatabaseName.empty()) return;
    TVORKELSession* session = GetGlobalEngine()->FindSession(FSessionName);
    if (session == nullptr || session->FindDatabase(FDatabaseName) != nullptr) return;
    TVORKELSession* defaultSession = GetDefaultSession();
    if (defaultSession == nullptr || defaultSession == session) return;
    if (TVORKELDatabase* database = defaultSession->FindDatabase(FDatabaseName)) database->BindSession(true);
}

// Returns the state before the call, which lets a caller undo only a mark it set itself. Setting a
// held mark or clearing an absent one changes nothing. Example: from 0, setting 6 gives 0x40 and
// opens the database; setting 0 gives 0x41; clearing 6 leaves 0x01, and the database stays until 0
// is cleared too.
bool TVORKELDBDataSet::SetDBFlag(int Flag, bool Value) {
    const auto bit = static_cast<uint16_t>(1u << Flag);
    const bool held = (FDBFlags & bit) != 0;
    if (Value) {
        if (held) return held;
        if (FDBFlags == 0) {
            CheckDatabaseBinding();
            FDatabase = OpenDatabase();
            FDatabase->RegisterClient(this);
        }
        // Stored only after the open and registration succeeded, so an exception from either
        // leaves the bit clear.
        FDBFlags = static_cast<uint16_t>(FDBFlags | bit);
    } else {
        if (!held) return held;
        FDBFlags = static_cast<uint16_t>(FDBFlags & ~bit);
        if (FDBFlags == 0) {
            // The member is cleared before the calls below, so code they reach finds no database
            // here; the local pointer carries it through both.
            TVORKELDatabase* database = FDatabase;
            FDatabase = nullptr;
            database->UnRegisterClient(this);
            CloseDatabase(database);
        }
    }
    return held;
}

vorkelen::TVORKELDatabaseManager* TVORKELDBDataSet::DBHandle() const {
    return FDatabase != nullptr ? FDatabase->Handle() : nullptr;
}

// Prefers the session of the database in use, then the one found by name, and last the default
// session.
TVORKELSession* TVORKELDBDataSet::DBSession() const {
    if (FDatabase != nullptr && FDatabase->Session() != nullptr) return FDatabase->Session();
    if (TVORKELSession* session = GetGlobalEngine()->FindSession(FSessionName)) return session;
    return GetDefaultSession();
}

void TVORKELDBDataSet::OpenCursor(bool InfoQuery) {
    const bool held = SetDBFlag(0, true);
    try {
        TVORKELDataSet::OpenCursor(InfoQuery);
    } catch (...) {
        // A mark that was already held belongs to an earlier caller and survives the failure.
        if (!held) SetDBFlag(0, false);
        throw;
    }
}

void TVORKELDBDataSet::InternalOpen() {
    try {
        TVORKELDataSet::InternalOpen();
    } catch (...) {
        SetDBFlag(0, false);
        throw;
    }
}

void TVORKELDBDataSet::CloseCursor() {
    // The cursor goes first, because clearing the last mark hands back the database it works on.
    TVORKELDataSet::CloseCursor();
    SetDBFlag(0, false);
}

void TVORKELDBDataSet::SetDatabaseName(const UnicodeString& Value) {
    // While loading, the name is stored as it stands, with no slash conversion, state check or
    // event.
    if (HasState(csLoading) || HasState(csReading)) {
        FDatabaseName = Value;
        return;
    }
    AnsiString name = UnicodeToAnsi(Value);
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    const UnicodeString converted = AnsiToUnicode(name);
    // Compared after conversion: with "data\x" stored, assigning "data/x" returns here and is
    // accepted even on an open dataset.
    if (converted == FDatabaseName) return;
    CheckInactive();
    UnprepareForBinding();
    // An inactive dataset can still hold the database through a mark other than 0, so this is
    // tested after unpreparing.
    if (FDatabase != nullptr) DatabaseError(u"Cannot perform this operation on an open database", this);
    FDatabaseName = converted;
    DataEvent(dePropertyChange, 0);
}

void TVORKELDBDataSet::SetSessionName(const UnicodeString& Value) {
    if (Value == FSessionName) return;
    CheckInactive();
    UnprepareForBinding();
    FSessionName = Value;
    DataEvent(dePropertyChange, 0);
}

// Looks the database up by name without opening it or setting a mark; an unknown session or
// database counts as no transaction.
bool TVORKELDBDataSet::PSInTransaction() {
    TVORKELSession* session = GetGlobalEngine()->FindSession(FSessionName);
    if (session == nullptr) return false;
    TVORKELDatabase* database = session->FindDatabase(FDatabaseName);
    return database != nullptr && database->InTransaction();
}

void TVORKELDBDataSet::PSStartTransaction() {
    // Mark 6 makes FDatabase valid for the next call and keeps the database open until
    // PSEndTransaction.
    SetDBFlag(6, true);
    try {
        FDatabase->StartTransaction(nullptr);
    } catch (...) {
        SetDBFlag(6, false);
        throw;
    }
}

void TVORKELDBDataSet::PSEndTransaction(bool Commit) {
    // The destructor gives mark 6 back on each way out, including a throwing commit or rollback,
    // and swallows its own errors so that the first one passes on.
    struct TRelease {
        TVORKELDBDataSet* Self;
        ~TRelease() {
            try {
                Self->SetDBFlag(6, false);
            } catch (...) {
            }
        }
    } release{this};
    if (FDatabase == nullptr) return;
    if (Commit) {
        FDatabase->Commit(true);
    } else {
        FDatabase->Rollback();
    }
}

}  // namespace vorkeltb
