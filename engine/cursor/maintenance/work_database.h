// The work database of a rebuild (optimize, upgrade): the table's own
// database when it lives in memory or temporary tables are kept beside the
// table, else the session's private directory opened for the duration and
// given back on every path. Used inside engine/cursor only.
#pragma once

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

class TWorkDatabase {
public:
    explicit TWorkDatabase(TVORKELCursor& Cursor) {
        TVORKELDatabaseManager* own = Cursor.GetDatabaseManager();
        if (own->InMemory() || GetEngineManager().TempTablesInDatabase()) {
            FDatabase = own;
            return;
        }
        FSession = Cursor.GetSessionManager();
        FDatabase = FSession->OpenDatabase({}, FSession->GetPrivateDirectory(), false, false, false);
    }
    ~TWorkDatabase() {
        if (FSession != nullptr) FSession->CloseDatabase(FDatabase, false);
    }
    TWorkDatabase(const TWorkDatabase&) = delete;
    TWorkDatabase& operator=(const TWorkDatabase&) = delete;
    TVORKELDatabaseManager* Get() const { return FDatabase; }

private:
    TVORKELSessionManager* FSession = nullptr;
    TVORKELDatabaseManager* FDatabase = nullptr;
};

}  // namespace vorkelen
