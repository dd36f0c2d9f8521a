// The statement manager's whole path for the cheapest statements: prepare
// and execute START TRANSACTION and then COMMIT on a database with one table,
// beside SQLite preparing and stepping BEGIN and COMMIT through its C API on
// a file database with the same table. Both sides run a transaction over an
// unchanged table, so the difference is the statement path and the
// transaction's locks.
//
// Two heavier statements, each run once on a table T(ID INTEGER, Name
// VARCHAR(40)) filled before the clock starts, timed per record:
// - CREATE INDEX on Name over 1,000,000 records, beside SQLite's CREATE
//   INDEX on the same data;
// - ALTER TABLE T ENCRYPTED WITH over 100,000 records (a full rebuild that
//   enciphers every record and page), beside a plain copy of the table's
//   files.
// VORKEL_BENCH_RECORDS sets both record counts; when the environment
// variable CI is set, both default to 20,000 instead.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// Records of the heavier statements: VORKEL_BENCH_RECORDS, else 20,000 in CI,
// else Default.
int32_t RecordCount(int32_t Default) {
    const char* text = std::getenv("VORKEL_BENCH_RECORDS");
    if (text != nullptr && std::atoi(text) > 0) return std::atoi(text);
    return std::getenv("CI") != nullptr ? 20000 : Default;
}
constexpr int32_t kIndexRecords = 1000000;
constexpr int32_t kAlterRecords = 100000;

// The Name value of record Id: a permutation, so that the index is built
// from unsorted keys.
void NameOf(int32_t Id, int32_t Count, char (&Name)[41]) {
    std::snprintf(Name, sizeof(Name), "name %d", static_cast<int32_t>((static_cast<int64_t>(Id) * 7919) % Count));
}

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

void BM_SqliteCreateIndex(benchmark::State& state) {
    const int32_t records = RecordCount(kIndexRecords);
    TRatioClock clock;
    for (auto _ : state) {
        ScratchFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name VARCHAR(40))", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
        char name[41] = {};
        for (int32_t id = 1; id <= records; ++id) {
            NameOf(id, records, name);
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_text(insert, 2, name, -1, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        clock.Start();
        SqliteStep(db, "CREATE INDEX byname ON t (name)");
        clock.Stop();
        sqlite3_close(db);
    }
    vorkel_bench::RecordReference(state, "create index", clock.NanosecondsPer(state.iterations() * records));
}
BENCHMARK(BM_SqliteCreateIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// Creates T through SQL and fills it through a cursor.
void FillTable(vorkelen::TVORKELDatabaseManager* Database, int32_t Records) {
    RunStatement(Database, "CREATE TABLE T (ID INTEGER, Name VARCHAR(40))");
    vorkelen::TVORKELCursor cursor(Database, false);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.OpenCursor(false, false);
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    char name[41] = {};
    for (int32_t id = 1; id <= Records; ++id) {
        NameOf(id, Records, name);
        cursor.InitRecord(buffer.data());
        cursor.PutField(1, buffer.data(), &id, false, false);
        cursor.PutField(2, buffer.data(), name, false, false);
        cursor.AppendRecord(buffer.data(), false, true, false, false, false);
    }
    cursor.FlushBuffers(true, false, true, true, true);
    cursor.CloseCursor(false);
}

// Times one statement on a freshly filled table of Records rows, per row.
void TimeStatementOnFilledTable(benchmark::State& state, int32_t Records, const std::string& Sql,
                                const char* Label) {
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("vorkel.lck");
    TRatioClock clock;
    for (auto _ : state) {
        ScratchFolder folder;
        vorkelen::TVORKELSessionManager session(&engine);
        vorkelen::TVORKELDatabaseManager* database = session.OpenDatabase({}, folder.Path(), false, false, false);
        FillTable(database, Records);
        clock.Start();
        RunStatement(database, Sql);
        clock.Stop();
        session.CloseDatabase(database, false);
    }
    vorkel_bench::ReportRatio(state, Label, clock.NanosecondsPer(state.iterations() * Records));
}

void BM_VorkelCreateIndex(benchmark::State& state) {
    TimeStatementOnFilledTable(state, RecordCount(kIndexRecords), "CREATE INDEX ByName ON T (Name)", "create index");
}
BENCHMARK(BM_VorkelCreateIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference of the re-encryption: copying the table's files as they are.
void BM_CopyTableFiles(benchmark::State& state) {
    const int32_t records = RecordCount(kAlterRecords);
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("vorkel.lck");
    TRatioClock clock;
    for (auto _ : state) {
        ScratchFolder folder;
        vorkelen::TVORKELSessionManager session(&engine);
        vorkelen::TVORKELDatabaseManager* database = session.OpenDatabase({}, folder.Path(), false, false, false);
        FillTable(database, records);
        session.CloseDatabase(database, false);
        clock.Start();
        for (const char* extension : {".dat", ".idx"}) {
            std::filesystem::copy_file(folder.Path() + "/T" + extension, folder.Path() + "/copy" + extension);
        }
        clock.Stop();
    }
    vorkel_bench::RecordReference(state, "encrypt", clock.NanosecondsPer(state.iterations() * records));
}
BENCHMARK(BM_CopyTableFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VorkelAlterEncrypted(benchmark::State& state) {
    TimeStatementOnFilledTable(state, RecordCount(kAlterRecords), "ALTER TABLE T ENCRYPTED WITH 'bench secret'",
                               "encrypt");
}
BENCHMARK(BM_VorkelAlterEncrypted)->Iterations(1)->Unit(benchmark::kMillisecond);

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
