// SQL workloads through the statement manager beside SQLite running the
// same statements on the same schema and indexes (synchronous off, as the
// engine does not force its writes to disk without ForceBufferFlush).
//
// Both sides hold T (K INTEGER primary key, V INTEGER with the index ByV,
// N VARCHAR(20), W INTEGER without an index, G INTEGER) with Rows rows,
// K = 1..Rows, V and W the same permutation of 0 .. Rows - 1 and G = K mod
// 100, and U (K INTEGER primary key, X INTEGER) with Rows / 10 rows, K =
// 1..Rows / 10 and X = K * 2, filled before the clock starts. Each workload
// is timed per row it touches:
// - "insert in transaction": Rows / 10 new rows, one INSERT statement each,
//   between START TRANSACTION (BEGIN) and COMMIT;
// - "point select by key": Rows / 100 statements SELECT K, V, N FROM T
//   WHERE K = k, keys spread over the table;
// - "range select": the Rows / 10 rows of SELECT K, V, N FROM T WHERE K
//   BETWEEN a AND b;
// - "count, indexed" and "count, unindexed": SELECT COUNT(*) FROM T WHERE
//   V < Rows / 10 (and W < Rows / 10), per row counted;
// - "group by with sum": SELECT G, SUM(V) FROM T GROUP BY G, per row of T;
// - "join on key": SELECT T.N, U.X FROM U INNER JOIN T ON T.K = U.K, per
//   joined row;
// - "update 10 %": UPDATE T SET N = 'changed' WHERE V < Rows / 10;
// - "delete 10 %": DELETE FROM T WHERE V < Rows / 10.
// Every row of a SELECT result is read on both sides (the engine's result
// cursor from its start, SQLite's steps); "rows_read" counts them, so the
// two sides can be seen to agree. A workload is one entry of
// kWorkloads (statements of both sides and the rows it touches).
//
// Rows is VORKEL_BENCH_RECORDS, else 1,000,000, or 20,000 when the
// environment variable CI or VORKEL_BENCH_QUICK is set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_support.h"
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

int32_t RowCount() {
    const char* text = std::getenv("VORKEL_BENCH_RECORDS");
    if (text != nullptr && std::atoi(text) > 0) return std::atoi(text);
    return std::getenv("CI") != nullptr || std::getenv("VORKEL_BENCH_QUICK") != nullptr ? 20000 : 1000000;
}

// V of row K: a permutation of 0 .. Rows - 1, so that the rows a condition
// on V picks are spread over the table.
int32_t ValueOf(int32_t K, int32_t Rows) { return static_cast<int32_t>((static_cast<int64_t>(K) * 7919) % Rows); }

// A scratch folder removed with its contents.
class TScratch {
public:
    TScratch() : FPath(vorkel_bench::ScratchFolder()) {}
    ~TScratch() {
        std::error_code ignored;
        if (FPath != "/tmp") std::filesystem::remove_all(FPath, ignored);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// One workload: the statements each side runs, as lists so that a workload
// may be a transaction; Touched gives the rows it works on.
struct TWorkload {
    const char* Label;
    std::function<std::vector<std::string>(int32_t Rows)> Statements;
    std::function<int32_t(int32_t Rows)> Touched;
};

std::vector<std::string> InsertStatements(int32_t Rows) {
    std::vector<std::string> statements{"START TRANSACTION"};
    for (int32_t k = Rows + 1; k <= Rows + Rows / 10; ++k) {
        statements.push_back("INSERT INTO T (K, V, N) VALUES (" + std::to_string(k) + ", " + std::to_string(k) +
                             ", 'new row')");
    }
    statements.emplace_back("COMMIT");
    return statements;
}

std::vector<std::string> One(const std::string& Text) { return {Text}; }

std::vector<std::string> PointSelects(int32_t Rows) {
    std::vector<std::string> statements;
    for (int32_t i = 0; i < Rows / 100; ++i) {
        const int32_t k = 1 + static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % Rows);
        statements.push_back("SELECT K, V, N FROM T WHERE K = " + std::to_string(k));
    }
    return statements;
}

const TWorkload kWorkloads[] = {
    {"insert in transaction", InsertStatements, [](int32_t Rows) { return Rows / 10; }},
    {"point select by key", PointSelects, [](int32_t Rows) { return Rows / 100; }},
    {"range select",
     [](int32_t Rows) {
         return One("SELECT K, V, N FROM T WHERE K BETWEEN " + std::to_string(Rows / 2) + " AND " +
                    std::to_string(Rows / 2 + Rows / 10 - 1));
     },
     [](int32_t Rows) { return Rows / 10; }},
    {"count, indexed",
     [](int32_t Rows) { return One("SELECT COUNT(*) FROM T WHERE V < " + std::to_string(Rows / 10)); },
     [](int32_t Rows) { return Rows / 10; }},
    {"count, unindexed",
     [](int32_t Rows) { return One("SELECT COUNT(*) FROM T WHERE W < " + std::to_string(Rows / 10)); },
     [](int32_t Rows) { return Rows / 10; }},
    {"group by with sum", [](int32_t) { return One("SELECT G, SUM(V) FROM T GROUP BY G"); },
     [](int32_t Rows) { return Rows; }},
    {"join on key", [](int32_t) { return One("SELECT T.N, U.X FROM U INNER JOIN T ON T.K = U.K"); },
     [](int32_t Rows) { return Rows / 10; }},
    {"update 10 %",
     [](int32_t Rows) {
         return std::vector<std::string>{"UPDATE T SET N = 'changed' WHERE V < " + std::to_string(Rows / 10)};
     },
     [](int32_t Rows) { return Rows / 10; }},
    {"delete 10 %",
     [](int32_t Rows) { return std::vector<std::string>{"DELETE FROM T WHERE V < " + std::to_string(Rows / 10)}; },
     [](int32_t Rows) { return Rows / 10; }},
};

// ---- The engine ---------------------------------------------------------------------------

// Runs one statement; returns the rows of its result read (0 without one).
int64_t RunStatement(vorkelen::TVORKELDatabaseManager* Database, const std::string& Text) {
    std::unique_ptr<vorkelsq::TVORKELStatementManager> statement(new vorkelsq::TVORKELStatementManager(Database));
    statement->PrepareStatement(Text, 1, 1);
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    if (result == nullptr) return 0;
    // Every row of a result is read, as SQLite steps through its rows.
    std::vector<uint8_t> record(result->GetRecordSize());
    int64_t rows = 0;
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == 0) ++rows;
    return rows;
}

// Creates T and U with their indexes through SQL and fills them through a
// cursor.
void FillEngineTable(vorkelen::TVORKELDatabaseManager* Database, int32_t Rows) {
    RunStatement(Database,
                 "CREATE TABLE T (K INTEGER, V INTEGER, N VARCHAR(20), W INTEGER, G INTEGER, PRIMARY KEY (K))");
    RunStatement(Database, "CREATE INDEX ByV ON T (V)");
    RunStatement(Database, "CREATE TABLE U (K INTEGER, X INTEGER, PRIMARY KEY (K))");
    vorkelen::TVORKELCursor cursor(Database, false);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.OpenCursor(false, false);
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    const char name[21] = "original";
    for (int32_t k = 1; k <= Rows; ++k) {
        const int32_t v = ValueOf(k, Rows);
        const int32_t g = k % 100;
        cursor.InitRecord(buffer.data());
        cursor.PutField(1, buffer.data(), &k, false, false);
        cursor.PutField(2, buffer.data(), &v, false, false);
        cursor.PutField(3, buffer.data(), name, false, false);
        cursor.PutField(4, buffer.data(), &v, false, false);
        cursor.PutField(5, buffer.data(), &g, false, false);
        cursor.AppendRecord(buffer.data(), false, true, false, false, false);
    }
    cursor.FlushBuffers(true, false, true, true, true);
    cursor.CloseCursor(false);
    vorkelen::TVORKELCursor other(Database, false);
    other.SetTableName("U");
    other.SetExclusive(true);
    other.OpenCursor(false, false);
    std::vector<uint8_t> row(other.GetRecordSize());
    for (int32_t k = 1; k <= Rows / 10; ++k) {
        const int32_t x = k * 2;
        other.InitRecord(row.data());
        other.PutField(1, row.data(), &k, false, false);
        other.PutField(2, row.data(), &x, false, false);
        other.AppendRecord(row.data(), false, true, false, false, false);
    }
    other.FlushBuffers(true, false, true, true, true);
    other.CloseCursor(false);
}

void RunEngine(benchmark::State& State, const TWorkload& Workload) {
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("vorkel.lck");
    const int32_t rows = RowCount();
    TRatioClock clock;
    int64_t read = 0;
    for (auto _ : State) {
        TScratch folder;
        vorkelen::TVORKELSessionManager session(&engine);
        vorkelen::TVORKELDatabaseManager* database = session.OpenDatabase({}, folder.Path(), false, false, false);
        FillEngineTable(database, rows);
        const std::vector<std::string> statements = Workload.Statements(rows);
        clock.Start();
        for (const std::string& text : statements) read += RunStatement(database, text);
        clock.Stop();
        session.CloseDatabase(database, false);
    }
    State.counters["rows_read"] = static_cast<double>(read);
    vorkel_bench::ReportRatio(State, Workload.Label,
                              clock.NanosecondsPer(State.iterations() * Workload.Touched(rows)));
}

// ---- SQLite ---------------------------------------------------------------------------------

#ifdef VORKEL_HAVE_SQLITE
void FillSqliteTable(sqlite3* Db, int32_t Rows) {
    vorkel_bench::Exec(Db, "PRAGMA synchronous=OFF");
    vorkel_bench::Exec(Db,
                       "CREATE TABLE T (K INTEGER PRIMARY KEY, V INTEGER, N VARCHAR(20), W INTEGER, G INTEGER)");
    vorkel_bench::Exec(Db, "CREATE INDEX ByV ON T (V)");
    vorkel_bench::Exec(Db, "CREATE TABLE U (K INTEGER PRIMARY KEY, X INTEGER)");
    vorkel_bench::Exec(Db, "BEGIN");
    vorkel_bench::InsertRows(Db, "INSERT INTO T (K, V, N, W, G) VALUES (?, ?, 'original', ?, ?)", 1, Rows + 1,
                             [Rows](sqlite3_stmt* Insert, int32_t K) {
                                 sqlite3_bind_int(Insert, 1, K);
                                 sqlite3_bind_int(Insert, 2, ValueOf(K, Rows));
                                 sqlite3_bind_int(Insert, 3, ValueOf(K, Rows));
                                 sqlite3_bind_int(Insert, 4, K % 100);
                             });
    vorkel_bench::InsertRows(Db, "INSERT INTO U (K, X) VALUES (?, ?)", 1, Rows / 10 + 1,
                             [](sqlite3_stmt* Insert, int32_t K) {
                                 sqlite3_bind_int(Insert, 1, K);
                                 sqlite3_bind_int(Insert, 2, K * 2);
                             });
    vorkel_bench::Exec(Db, "COMMIT");
}

// Each statement prepared and stepped, as the engine prepares and executes
// each of its statements.
int64_t StepStatement(sqlite3* Db, const std::string& Text) {
    const std::string text = Text == "START TRANSACTION" ? "BEGIN" : Text;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(Db, text.c_str(), -1, &statement, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_finalize(statement);
    return rows;
}

void RunSqlite(benchmark::State& State, const TWorkload& Workload) {
    const int32_t rows = RowCount();
    TRatioClock clock;
    int64_t read = 0;
    for (auto _ : State) {
        TScratch folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        FillSqliteTable(db, rows);
        const std::vector<std::string> statements = Workload.Statements(rows);
        clock.Start();
        for (const std::string& text : statements) read += StepStatement(db, text);
        clock.Stop();
        sqlite3_close(db);
    }
    State.counters["rows_read"] = static_cast<double>(read);
    vorkel_bench::RecordReference(State, Workload.Label,
                                  clock.NanosecondsPer(State.iterations() * Workload.Touched(rows)));
}
#endif

// The reference of each workload is registered before the engine's, so that
// the engine's line carries the ratio.
const bool kRegistered = [] {
    for (const TWorkload& workload : kWorkloads) {
#ifdef VORKEL_HAVE_SQLITE
        benchmark::RegisterBenchmark((std::string("sqlite/") + workload.Label).c_str(),
                                     [&workload](benchmark::State& State) { RunSqlite(State, workload); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((std::string("vorkel/") + workload.Label).c_str(),
                                     [&workload](benchmark::State& State) { RunEngine(State, workload); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
