// The statement manager's whole path for the cheapest statements: prepare
// and execute START TRANSACTION and then COMMIT on a database with one table,
// beside SQLite preparing and stepping BEGIN and COMMIT through its C API on
// a file database with the same table. Both sides run a transaction over an
// unchanged table, so the difference is the statement path and the
// transaction's locks.
//
// CREATE INDEX and ALTER TABLE ... ENCRYPTED WITH join this program when the
// cursor's index creation and table alteration are part of the engine.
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

// A scratch folder removed with its contents.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/vorkel_sql_bench_XXXXXX";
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

// One statement prepared and executed on a statement manager of its own.
void RunStatement(vorkelen::TVORKELDatabaseManager* Database, const std::string& Text) {
    std::unique_ptr<vorkelsq::TVORKELStatementManager> statement(new vorkelsq::TVORKELStatementManager(Database));
    statement->PrepareStatement(Text, 1, 1);
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
}

#ifdef VORKEL_HAVE_SQLITE
void SqliteStep(sqlite3* Db, const char* Text) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(Db, Text, -1, &stmt, nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
}

void BM_SqliteBeginCommit(benchmark::State& state) {
    ScratchFolder folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(20))", nullptr, nullptr, nullptr);
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        SqliteStep(db, "BEGIN");
        SqliteStep(db, "COMMIT");
        clock.Stop();
    }
    vorkel_bench::RecordReference(state, "transaction", clock.NanosecondsPer(state.iterations()));
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteBeginCommit);
#endif

void BM_VorkelStartTransactionCommit(benchmark::State& state) {
    ScratchFolder folder;
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    engine.Initialize("vorkel.lck");
    {
        vorkelen::TVORKELSessionManager session(&engine);
        vorkelen::TVORKELDatabaseManager* database = session.OpenDatabase({}, folder.Path(), false, false, false);
        RunStatement(database, "CREATE TABLE t (a INTEGER, b VARCHAR(20), PRIMARY KEY (a))");
        TRatioClock clock;
        for (auto _ : state) {
            clock.Start();
            RunStatement(database, "START TRANSACTION");
            RunStatement(database, "COMMIT");
            clock.Stop();
        }
        vorkel_bench::ReportRatio(state, "transaction", clock.NanosecondsPer(state.iterations()));
        session.CloseDatabase(database, false);
    }
}
BENCHMARK(BM_VorkelStartTransactionCommit);

}  // namespace
