// Parsing plus preparation of two SELECT statements through the statement
// manager, beside SQLite's sqlite3_prepare_v2 of the same statements on the
// same schema (four tables with a primary key on ID and an index on Code):
// - a single-table SELECT with an indexed WHERE (a live result: the source
//   table is opened, the columns bound and the condition checked);
// - a four-table join whose joins are all written in WHERE (the join graph
//   is built from the WHERE comparisons and the canned result table is
//   created).
// Both sides resolve names and check types; SQLite also plans, while our
// join order and WHERE filters are settled at execution. Each iteration
// prepares and frees one statement: by default the database closes its
// tables with the last cursor, so ours includes opening and closing them;
// the "kept open" lines use a database that keeps its tables open
// (KeepTablesOpen), as SQLite keeps its schema and file open.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_ratio.h"
#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/manager/engine_manager.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using vorkel_bench::TRatioClock;

const char* const kSingle = "SELECT ID, Name FROM A WHERE Code = 5 AND ID > 10";
const char* const kJoin =
    "SELECT A.Name, B.Name, C.Name, D.Name FROM A, B, C, D WHERE A.ID = B.ID AND B.Code = C.Code AND C.ID = D.ID "
    "AND D.Code > 3";

const char* const kTables[] = {"A", "B", "C", "D"};

class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/vorkel_prepare_bench_XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

#ifdef VORKEL_HAVE_SQLITE
void SqlitePrepare(benchmark::State& state, const char* Sql, const char* Key) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    for (const char* table : kTables) {
        const std::string name = table;
        sqlite3_exec(db,
                     ("CREATE TABLE " + name + " (ID INTEGER PRIMARY KEY, Code INTEGER, Name VARCHAR(20));" +
                      "CREATE INDEX " + name + "Code ON " + name + " (Code);")
                         .c_str(),
                     nullptr, nullptr, nullptr);
    }
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, Sql, -1, &stmt, nullptr);
        benchmark::DoNotOptimize(stmt);
        sqlite3_finalize(stmt);
        clock.Stop();
    }
    vorkel_bench::RecordReference(state, Key, clock.NanosecondsPer(state.iterations()));
    sqlite3_close(db);
}

void BM_SqlitePrepareSingleTable(benchmark::State& state) { SqlitePrepare(state, kSingle, "single table"); }
BENCHMARK(BM_SqlitePrepareSingleTable);

void BM_SqlitePrepareFourTableJoin(benchmark::State& state) { SqlitePrepare(state, kJoin, "four-table join"); }
BENCHMARK(BM_SqlitePrepareFourTableJoin);
#endif

void RunStatement(vorkelen::TVORKELDatabaseManager* Database, const std::string& Text) {
    vorkelsq::TVORKELStatementManager statement(Database);
    statement.PrepareStatement(Text, 1, 1);
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
}

void VorkelPrepare(benchmark::State& state, const char* Sql, bool Live, const char* Key, bool KeepTablesOpen) {
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("vorkel.lck");
    ScratchFolder folder;
    vorkelen::TVORKELSessionManager session(&engine);
    session.SetPrivateDirectory(folder.Path());
    vorkelen::TVORKELDatabaseManager* database = session.OpenDatabase({}, folder.Path(), KeepTablesOpen, false, false);
    for (const char* table : kTables) {
        const std::string name = table;
        RunStatement(database, "CREATE TABLE " + name + " (ID INTEGER, Code INTEGER, Name VARCHAR(20), "
                               "PRIMARY KEY (ID))");
        RunStatement(database, "CREATE INDEX " + name + "Code ON " + name + " (Code)");
    }
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        {
            vorkelsq::TVORKELStatementManager statement(database);
            statement.SetWantLiveResult(Live);
            statement.PrepareStatement(Sql, 1, 1);
            benchmark::DoNotOptimize(statement.IsLiveResult());
        }
        clock.Stop();
    }
    vorkel_bench::ReportRatio(state, Key, clock.NanosecondsPer(state.iterations()));
    session.CloseDatabase(database, false);
}

void BM_VorkelPrepareSingleTable(benchmark::State& state) {
    VorkelPrepare(state, kSingle, true, "single table", false);
}
BENCHMARK(BM_VorkelPrepareSingleTable);

void BM_VorkelPrepareFourTableJoin(benchmark::State& state) {
    VorkelPrepare(state, kJoin, false, "four-table join", false);
}
BENCHMARK(BM_VorkelPrepareFourTableJoin);

void BM_VorkelPrepareSingleTableKeptOpen(benchmark::State& state) {
    VorkelPrepare(state, kSingle, true, "single table", true);
}
BENCHMARK(BM_VorkelPrepareSingleTableKeptOpen);

void BM_VorkelPrepareFourTableJoinKeptOpen(benchmark::State& state) {
    VorkelPrepare(state, kJoin, false, "four-table join", true);
}
BENCHMARK(BM_VorkelPrepareFourTableJoinKeptOpen);

}  // namespace
