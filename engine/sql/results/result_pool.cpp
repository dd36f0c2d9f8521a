/*
 * Keeps emptied result tables open between statements, so that a later statement of the same
 * thread can take one over. KeepResultTable empties a table and files it in the pool attached to
 * its session; the two name functions find the name of a kept table, and TakeKeptResultTable hands
 * out the table of that name. Searches run over the pools of all sessions, with one lock guarding
 * the list of pools and the tables in them. A kept table carries a use count on its database,
 * which is given back when the table is taken or freed.
 */
#include "engine/sql/results/result_pool.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_keep.h"
#include "engine/storage/database/sessions/session_manager.h"

namespace vorkelsq {

namespace {

// One kept table with the use count it holds on its database.
struct TKeptTable {
    std::unique_ptr<vorkelen::TVORKELCursor> Cursor;
    vorkelen::TVORKELSessionManager* Session = nullptr;
    vorkelen::TVORKELDatabaseManager* Database = nullptr;
    // Sessions have their own database objects, so tables are matched across pools by folder, and
    // by the Database pointer only when one is taken.
    std::string Directory;
    std::string Name;
    // Compared for equality alone; a table is handed out again if the statement asks for the same
    // text.
    std::string Shape;
    // The thread that kept it: names carry their thread, and a table is only
    // named or deleted for another statement of the same thread.
    std::thread::id Thread;
};

// The cursor goes before the use count, since it works in the database that the count keeps open.
// The callers here run this after releasing gPoolsLock, so closing does not hold up other threads.
void FreeKeptTable(TKeptTable& Kept) {
    try {
        Kept.Cursor.reset();
    } catch (...) {
        // The table goes with its database at the latest.
    }
    Kept.Session->CloseDatabase(Kept.Database, false);
}

class TResultTablePool;

// Every session's pool, so that a name kept by another session of the same
// thread in the same folder counts as free too; the lock guards every pool's
// list.
std::mutex gPoolsLock;
// Holds plain pointers without owning them: a pool enters itself when constructed and leaves when
// destroyed.
std::vector<TResultTablePool*> gPools;

class TResultTablePool final : public vorkelen::TVORKELSessionKeep {
public:
    TResultTablePool() {
        const std::lock_guard<std::mutex> guard(gPoolsLock);
        gPools.push_back(this);
    }
    ~TResultTablePool() override {
        // The tables are moved out under the lock and freed after it. Leaving the list in the same
        // locked step means that no other thread can reach a pool that is being destroyed.
        std::vector<std::unique_ptr<TKeptTable>> kept;
        {
            const std::lock_guard<std::mutex> guard(gPoolsLock);
            gPools.erase(std::find(gPools.begin(), gPools.end(), this));
            kept.swap(Tables);
        }
        for (auto& table : kept) FreeKeptTable(*table);
    }
    TResultTablePool(const TResultTablePool&) = delete;
    TResultTablePool& operator=(const TResultTablePool&) = delete;

    // Under gPoolsLock.
    std::vector<std::unique_ptr<TKeptTable>> Tables;
};

// The counter of a temporary name after Prefix, or -1.
int64_t CounterAfter(const std::string& Name, const std::string& Prefix) {
    // Between one and nine digits must follow the prefix, so the counter cannot exceed 999999999.
    // "R_12" after "R_" gives 12, while "R_" and "R_1x" give -1.
    if (Name.size() <= Prefix.size() || Name.size() > Prefix.size() + 9 || Name.compare(0, Prefix.size(), Prefix) != 0) {
        return -1;
    }
    int64_t counter = 0;
    for (std::size_t i = Prefix.size(); i < Name.size(); ++i) {
        if (Name[i] < '0' || Name[i] > '9') return -1;
        counter = counter * 10 + (Name[i] - '0');
    }
    return counter;
}

}  // namespace

// Prefers a kept table of the same series with a lower counter than the candidate: for candidate
// R_5 with R_2 and R_3 kept, the answer is R_2. A candidate that does not end in an underscore and
// a counter comes back unchanged.
std::string KeptOrFreeResultName(const vorkelen::TVORKELDatabaseManager& Database, const std::string& Candidate) {
    const std::size_t underscore = Candidate.rfind('_');
    if (underscore == std::string::npos) return Candidate;
    const std::string prefix = Candidate.substr(0, underscore + 1);
    int64_t lowest = CounterAfter(Candidate, prefix);
    if (lowest < 0) return Candidate;
    const std::string* name = &Candidate;
    const std::thread::id thread = std::this_thread::get_id();
    const std::lock_guard<std::mutex> guard(gPoolsLock);
    for (const TResultTablePool* pool : gPools) {
        for (const auto& table : pool->Tables) {
            if (table->Thread != thread || table->Directory != Database.Directory()) continue;
            const int64_t counter = CounterAfter(table->Name, prefix);
            if (counter >= 0 && counter < lowest) {
                lowest = counter;
                name = &table->Name;
            }
        }
    }
    // The name may lie inside a pool, so it is copied for the caller while the lock is still held.
    return *name;
}

// Finds a kept name without needing a candidate, but gives it only if all lower numbers of its
// series are taken. With R_2 kept, R_0 and R_1 must exist; if one is missing the result is empty,
// as it is when nothing is kept.
std::string KeptResultName(vorkelen::TVORKELDatabaseManager& Database) {
    std::string name;
    std::string prefix;
    int64_t lowest = -1;
    {
        const std::thread::id thread = std::this_thread::get_id();
        const std::lock_guard<std::mutex> guard(gPoolsLock);
        for (const TResultTablePool* pool : gPools) {
            for (const auto& table : pool->Tables) {
                if (table->Thread != thread || table->Directory != Database.Directory()) continue;
                const std::size_t underscore = table->Name.rfind('_');
                if (underscore == std::string::npos) continue;
                const std::string series = table->Name.substr(0, underscore + 1);
                const int64_t counter = CounterAfter(table->Name, series);
                // The first usable name fixes the series; after that only a lower counter of the
                // same series replaces it.
                if (counter < 0 || (lowest >= 0 && (series != prefix || counter >= lowest))) continue;
                prefix = series;
                lowest = counter;
                name = table->Name;
            }
        }
    }
    if (lowest < 0) return std::string();
    // Runs after the lock is released, because TableExists is asked once per lower number. The
    // name and prefix are copies, so changes in the pools do not touch them.
    for (int64_t counter = 0; counter < lowest; ++counter) {
        if (!Database.TableExists(prefix + std::to_string(counter), false, true)) return std::string();
    }
    return name;
}

// Removes the table of that name from whichever pool holds it and passes its cursor to the caller.
// Null means that none was kept or that it did not fit.
std::unique_ptr<vorkelen::TVORKELCursor> TakeKeptResultTable(vorkelen::TVORKELSessionManager& Session,
                                                             vorkelen::TVORKELDatabaseManager& Database,
                                                             const std::string& Name, const std::string& Shape) {
    std::unique_ptr<TKeptTable> kept;
    {
        const std::thread::id thread = std::this_thread::get_id();
        const std::lock_guard<std::mutex> guard(gPoolsLock);
        for (TResultTablePool* pool : gPools) {
            auto found = std::find_if(pool->Tables.begin(), pool->Tables.end(), [&](const auto& Table) {
                return Table->Thread == thread && Table->Name == Name && Table->Directory == Database.Directory();
            });
            if (found == pool->Tables.end()) continue;
            kept = std::move(*found);
            // Taken off the list under the same lock as the search, so two callers cannot get one
            // table.
            pool->Tables.erase(found);
            break;
        }
    }
    if (kept == nullptr) return nullptr;
    const bool fits = kept->Session == &Session && kept->Database == &Database && kept->Shape == Shape &&
                      kept->Cursor->GetIsOpen() && !kept->Cursor->GetIsReset();
    if (!fits) {
        // A table that does not fit is freed and not put back, as it would go on occupying the
        // name.
        FreeKeptTable(*kept);
        return nullptr;
    }
    // The statement holds its own use count on the database.
    Session.CloseDatabase(kept->Database, false);
    return std::move(kept->Cursor);
}

// On true the pool owns the cursor and the caller's pointer is empty. No use count is taken here:
// the one the caller held passes to the kept table. On false the cursor stays with the caller.
bool KeepResultTable(vorkelen::TVORKELSessionManager& Session, std::unique_ptr<vorkelen::TVORKELCursor>& Cursor,
                     std::string Shape) {
    auto* pool = dynamic_cast<TResultTablePool*>(vorkelen::SessionKeep(&Session));
    if (pool != nullptr) {
        const std::lock_guard<std::mutex> guard(gPoolsLock);
        // Asked before the table is emptied, so a full pool turns it away with its rows intact.
        if (pool->Tables.size() >= MaxKeptResultTables) return false;
    }
    // Emptied now, so that a kept table holds no memory and the next
    // statement finds it as a new one.
    try {
        Cursor->DropAllFilters();
        Cursor->EmptyTable();
    } catch (...) {
        // The caller still owns the cursor, though its filters may already be gone.
        return false;
    }
    if (pool == nullptr) {
        // The constructor takes gPoolsLock itself and the mutex is not recursive, so the lock must
        // not be held here.
        auto created = std::make_unique<TResultTablePool>();
        pool = created.get();
        vorkelen::SetSessionKeep(&Session, std::move(created));
    }
    auto kept = std::make_unique<TKeptTable>();
    kept->Session = &Session;
    kept->Database = Cursor->GetDatabaseManager();
    kept->Directory = kept->Database->Directory();
    kept->Name = Cursor->GetTableName();
    kept->Shape = std::move(Shape);
    kept->Thread = std::this_thread::get_id();
    // Moved last, because the database and table name above are read through the cursor.
    kept->Cursor = std::move(Cursor);
    const std::lock_guard<std::mutex> guard(gPoolsLock);
    pool->Tables.push_back(std::move(kept));
    return true;
}

}  // namespace vorkelsq
