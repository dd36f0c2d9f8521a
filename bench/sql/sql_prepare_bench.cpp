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

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_ratio.h"
#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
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

// A database in a scratch folder holding the four tables.
class PrepareDatabase {
public:
    explicit PrepareDatabase(bool KeepTablesOpen) {
        vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
        if (!engine.Initialized()) engine.Initialize("vorkel.lck");
        FSession = std::make_unique<vorkelen::TVORKELSessionManager>(&engine);
        FSession->SetPrivateDirectory(FFolder.Path());
        FDatabase = FSession->OpenDatabase({}, FFolder.Path(), KeepTablesOpen, false, false);
        for (const char* table : kTables) {
            const std::string name = table;
            RunStatement(FDatabase, "CREATE TABLE " + name + " (ID INTEGER, Code INTEGER, Name VARCHAR(20), "
                                    "PRIMARY KEY (ID))");
            RunStatement(FDatabase, "CREATE INDEX " + name + "Code ON " + name + " (Code)");
        }
    }
    ~PrepareDatabase() { FSession->CloseDatabase(FDatabase, false); }

    // Prepares Sql and frees the statement.
    void Prepare(const char* Sql, bool Live) {
        vorkelsq::TVORKELStatementManager statement(FDatabase);
        statement.SetWantLiveResult(Live);
        statement.PrepareStatement(Sql, 1, 1);
        benchmark::DoNotOptimize(statement.IsLiveResult());
    }

private:
    ScratchFolder FFolder;
    std::unique_ptr<vorkelen::TVORKELSessionManager> FSession;
    vorkelen::TVORKELDatabaseManager* FDatabase = nullptr;
};

void VorkelPrepare(benchmark::State& state, const char* Sql, bool Live, const char* Key, bool KeepTablesOpen) {
    PrepareDatabase database(KeepTablesOpen);
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        database.Prepare(Sql, Live);
        clock.Stop();
    }
    vorkel_bench::ReportRatio(state, Key, clock.NanosecondsPer(state.iterations()));
}

// For counting system calls and instructions: Times prepares of the join in
// one iteration, registered only when VORKEL_COUNT_CALLS is set. The
// difference of the runs of 0 and 100 is the cost of 100 prepares.
// The second argument keeps the tables open (1) or not (0).
void PrepareJoinTimes(benchmark::State& state) {
    PrepareDatabase database(state.range(1) != 0);
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) database.Prepare(kJoin, false);
    }
}

const bool kCountCallsRegistered = [] {
    if (std::getenv("VORKEL_COUNT_CALLS") == nullptr) return false;
    for (int64_t keptOpen : {0, 1}) {
        for (int64_t times : {0, 100}) {
            benchmark::RegisterBenchmark("CountCalls_PrepareFourTableJoin", PrepareJoinTimes)
                ->Args({times, keptOpen})
                ->Iterations(1);
        }
    }
    return true;
}();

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
