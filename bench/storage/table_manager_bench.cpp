// The table manager against SQLite, on a small table (INTEGER, VARCHAR(20))
// of 100 rows in a file database, both in $TMPDIR (or /tmp):
//
// - Open and close: the table opened shared through its database (data and
//   index files opened and checked, the table registered and read-locked in
//   the lock file) and closed by its last user; beside SQLite opening the
//   database, loading its schema (a statement on the table is prepared) and
//   closing it.
// - Record lock: one record locked (with the table's read lock on the way)
//   and unlocked; beside SQLite taking and dropping its write lock (BEGIN
//   IMMEDIATE, ROLLBACK), the nearest lock it has.
// - One changed block: a record changed under the table's write lock and
//   flushed (block and header, raising the stamp), once without and once
//   with the operating system's flush to disk; beside SQLite updating one row
//   in its own transaction with synchronous=OFF and with synchronous=FULL,
//   each time to a value the row does not hold yet.
//
// bench/count_syscalls.sh counts the system calls of one open and close on
// each side with strace.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_tables.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "bench/bench_ratio.h"

#if VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

constexpr int32_t kRows = 100;
// The VARCHAR(20) value's bytes in a record: prefix, ID (flag and 4 bytes), flag.
constexpr std::size_t kNameByte = vorkelcn::RecordPrefixSize + 5 + 1;

std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

TVORKELFieldDefinition Field(const std::string& Name, uint8_t Type, uint16_t Length, uint16_t Number,
                             uint16_t Offset) {
    TVORKELFieldDefinition field;
    field.FieldNum = Number;
    field.FieldName = Name;
    field.DataType = Type;
    field.Length = Length;
    field.Offset = Offset;
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    return field;
}

// A folder with the table ROWS of kRows records and one session on it.
class BenchDatabase {
public:
    BenchDatabase() : FFolder(ScratchFolder()) {
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);

        std::vector<TVORKELFieldDefinition> fields = {Field("ID", vorkelcn::dtInteger, 0, 1, 25),
                                                      Field("NAME", vorkelcn::dtString, 20, 2, 30)};
        vorkel_bench::TBenchTableParams rows(fields);
        auto* table = static_cast<TVORKELTableManager*>(FDatabase->CreateTable("ROWS", false, rows.Params));
        for (int32_t n = 1; n <= kRows; ++n) {
            TVORKELRecord* record = nullptr;
            table->GetRecord(nullptr, n, false, 0, record);
            record->Buffer()[kNameByte] = 'a';
            record->SetIsDirty(true);
            table->PutRecord(record);
        }
        FDatabase->CloseTable(table, false, false, false, false);
    }
    ~BenchDatabase() {
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }

    TVORKELTableManager* Open() {
        return static_cast<TVORKELTableManager*>(
            FDatabase->OpenTable("ROWS", "", false, false, false, false, false, true));
    }
    void Close(TVORKELTableManager* Table) { FDatabase->CloseTable(Table, false, false, false, false); }

private:
    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
};

void BM_OpenClose_Vorkel(benchmark::State& state) {
    BenchDatabase database;
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) database.Close(database.Open());
    clock.Stop();
    vorkel_bench::ReportRatio(state, "open-close", clock.NanosecondsPer(state.iterations()));
}

// For counting system calls (bench/count_syscalls.sh): Times opens and
// closes in one iteration, registered only when VORKEL_COUNT_CALLS is set.
void OpenCloseTimes_Vorkel(benchmark::State& state) {
    BenchDatabase database;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) database.Close(database.Open());
    }
}

void BM_RecordLockUnlock_Vorkel(benchmark::State& state) {
    BenchDatabase database;
    TVORKELTableManager* table = database.Open();
    int32_t record = 0;
    for (auto _ : state) {
        record = record % kRows + 1;
        table->LockRecord(record);
        table->ReadUnlockTable();
        table->UnlockRecord(record);
    }
    database.Close(table);
}

// One record changed and flushed as a shared table's writer does it.
void FlushOneBlock(benchmark::State& state, bool ForceOSFlush) {
    BenchDatabase database;
    TVORKELTableManager* table = database.Open();
    int32_t record = 0;
    for (auto _ : state) {
        record = record % kRows + 1;
        table->WriteLockTable();
        TVORKELRecord* buffer = nullptr;
        table->GetRecord(nullptr, record, false, 0, buffer);
        ++buffer->Buffer()[kNameByte];
        buffer->SetIsDirty(true);
        table->PutRecord(buffer);
        table->FlushBuffers(true, false, false, false, ForceOSFlush);
        table->WriteUnlockTable();
    }
    database.Close(table);
}

void BM_FlushOneBlock_Vorkel(benchmark::State& state) { FlushOneBlock(state, false); }
void BM_FlushOneBlockToDisk_Vorkel(benchmark::State& state) { FlushOneBlock(state, true); }

#if VORKEL_HAVE_SQLITE

// A database file with the table rows of kRows rows.
class BenchSQLite {
public:
    BenchSQLite() : FFolder(ScratchFolder()), FPath(FFolder + "/rows.db") {
        sqlite3* db = Open();
        sqlite3_exec(db, "CREATE TABLE rows (id INTEGER PRIMARY KEY, name VARCHAR(20))", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int32_t n = 1; n <= kRows; ++n) {
            const std::string sql = "INSERT INTO rows VALUES (" + std::to_string(n) + ", 'a')";
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~BenchSQLite() {
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    sqlite3* Open() {
        sqlite3* db = nullptr;
        sqlite3_open(FPath.c_str(), &db);
        return db;
    }

private:
    std::string FFolder;
    std::string FPath;
};

void OpenAndCloseSQLite(BenchSQLite& database) {
    sqlite3* db = database.Open();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM rows WHERE id = 1", -1, &statement, nullptr);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

void BM_OpenClose_SQLite(benchmark::State& state) {
    BenchSQLite database;
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) OpenAndCloseSQLite(database);
    clock.Stop();
    vorkel_bench::RecordReference(state, "open-close", clock.NanosecondsPer(state.iterations()));
}

void OpenCloseTimes_SQLite(benchmark::State& state) {
    BenchSQLite database;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) OpenAndCloseSQLite(database);
    }
}

void BM_WriteLockUnlock_SQLite(benchmark::State& state) {
    BenchSQLite database;
    sqlite3* db = database.Open();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

void UpdateOneRow(benchmark::State& state, const char* Synchronous) {
    BenchSQLite database;
    sqlite3* db = database.Open();
    sqlite3_exec(db, Synchronous, nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE rows SET name = ? WHERE id = ?", -1, &update, nullptr);
    int32_t row = 0;
    int64_t round = 0;
    for (auto _ : state) {
        row = row % kRows + 1;
        // Every update writes a value the row does not hold yet, so SQLite
        // has a change to write each time (as the engine's side changes a byte).
        const std::string name = std::to_string(++round);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_text(update, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(update, 2, row);
        sqlite3_step(update);
        sqlite3_reset(update);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
}

void BM_UpdateOneRowSyncOff_SQLite(benchmark::State& state) { UpdateOneRow(state, "PRAGMA synchronous=OFF"); }
void BM_UpdateOneRowSyncFull_SQLite(benchmark::State& state) { UpdateOneRow(state, "PRAGMA synchronous=FULL"); }

#endif

// Each measurement beside its SQLite counterpart; "x_ref" is the engine's
// time over SQLite's.
#if VORKEL_HAVE_SQLITE
BENCHMARK(BM_OpenClose_SQLite)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_OpenClose_Vorkel)->Unit(benchmark::kMicrosecond);

// Runs of 0 and 100 opens and closes, one iteration each: the difference of
// their system-call counts is the cost of 100 opens and closes.
const bool kCountCallsRegistered = [] {
    if (std::getenv("VORKEL_COUNT_CALLS") == nullptr) return false;
    for (int64_t times : {0, 100}) {
        benchmark::RegisterBenchmark("CountCalls_OpenClose_Vorkel", OpenCloseTimes_Vorkel)->Arg(times)->Iterations(1);
#if VORKEL_HAVE_SQLITE
        benchmark::RegisterBenchmark("CountCalls_OpenClose_SQLite", OpenCloseTimes_SQLite)->Arg(times)->Iterations(1);
#endif
    }
    return true;
}();
BENCHMARK(BM_RecordLockUnlock_Vorkel)->Unit(benchmark::kMicrosecond);
#if VORKEL_HAVE_SQLITE
BENCHMARK(BM_WriteLockUnlock_SQLite)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_FlushOneBlock_Vorkel)->Unit(benchmark::kMicrosecond);
#if VORKEL_HAVE_SQLITE
BENCHMARK(BM_UpdateOneRowSyncOff_SQLite)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_FlushOneBlockToDisk_Vorkel)->Unit(benchmark::kMicrosecond)->MinTime(0.2);
#if VORKEL_HAVE_SQLITE
BENCHMARK(BM_UpdateOneRowSyncFull_SQLite)->Unit(benchmark::kMicrosecond)->MinTime(0.2);
#endif

}  // namespace
