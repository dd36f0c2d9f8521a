// TVORKELDBDataSet: an engine dataset bound by name to a database of a
// session. DatabaseName names a database component of the session that
// SessionName names (empty: the default session), or a directory, for which
// the session makes a temporary database.
//
// The dataset does not hold its database open by itself: it counts its
// reasons for needing it as database-use marks (0 open, 1 query prepared,
// 3 table operation, 4 field definitions read, 5 index definitions, 6
// provider transaction or statement). The first mark opens the database
// through its session and registers the dataset as a client; the last one
// unregisters and hands it back to the session. A failed open adds no mark.
#pragma once

#include <cstdint>

#include "engine/dataset/base/vorkel_dataset.h"

namespace vorkelen {
class TVORKELDatabaseManager;
}

namespace vorkeltb {

class TVORKELDatabase;
class TVORKELSession;

class TVORKELDBDataSet : public TVORKELDataSet {
public:
    explicit TVORKELDBDataSet(platform::TComponent* AOwner) : TVORKELDataSet(AOwner) {}
    ~TVORKELDBDataSet() override;

    platform::UnicodeString ClassName() const override { return u"TVORKELDBDataSet"; }

    // ---- Slots added by the class (in order) ----------------------------------
    // Closes the dataset.
    virtual void Disconnect();
    // Sets or clears a database-use mark; returns whether it was held.
    virtual bool SetDBFlag(int Flag, bool Value);

    // The database of DatabaseName in the session of SessionName, connected
    // and with one user more.
    TVORKELDatabase* OpenDatabase();
    // One user less of Database (nothing for null).
    void CloseDatabase(TVORKELDatabase* Database);

    TVORKELDatabase* Database() const { return FDatabase; }
    vorkelen::TVORKELDatabaseManager* DBHandle() const;
    TVORKELSession* DBSession() const;
    uint16_t DBFlags() const { return FDBFlags; }

    const platform::UnicodeString& DatabaseName() const { return FDatabaseName; }
    // "/" becomes "\"; refused while open or while a database is in use.
    void SetDatabaseName(const platform::UnicodeString& Value);
    const platform::UnicodeString& SessionName() const { return FSessionName; }
    void SetSessionName(const platform::UnicodeString& Value);

    // ---- Provider support --------------------------------------------------------
    bool PSIsSQLBased() override { return false; }
    platform::UnicodeString PSGetQuoteChar() override { return u"\""; }
    bool PSInTransaction() override;
    void PSStartTransaction() override;
    void PSEndTransaction(bool Commit) override;
    // ==== SQL statements of provider support (query/db_dataset_statement.cpp) ====
    // Runs SQL through TVORKELDatabase::Execute under mark 6 (given back
    // afterwards when it was not held); with ResultSet, through a new query
    // without owner handed back there. Returns the rows affected.
    int PSExecuteStatement(const platform::UnicodeString& SQL, platform::TParams* Params,
                           platform::TDataSet** ResultSet) override;

protected:
    void OpenCursor(bool InfoQuery) override;
    void CloseCursor() override;
    // A failed open gives the open mark back.
    void InternalOpen() override;
    // Unprepares a query before its binding changes; nothing here.
    virtual void UnprepareForBinding() {}
    // Moves a database component registered with the default session before
    // its SessionName was read to the session it names.
    void CheckDatabaseBinding();

private:
    uint16_t FDBFlags = 0;
    TVORKELDatabase* FDatabase = nullptr;
    platform::UnicodeString FDatabaseName;
    platform::UnicodeString FSessionName;
};

}  // namespace vorkeltb
