// Locate through an engine dataset on an indexed and on an unindexed integer
// field, beside SQLite's SELECT ... WHERE on the same columns through its C
// API (indexed and not). Each lookup searches a different value; the values
// are unique, so both sides find one record, and without an index both read
// the whole table.
//
// VORKEL_BENCH_RECORDS sets the record count (default 100,000): K (indexed),
// U (a permutation of 1 .. count, unindexed) and a VARCHAR(16) per record.
// The page cache is VORKEL_BENCH_CACHE_KIB (2,048 KiB) on each side: SQLite's
// cache_size and the engine's index cache; the engine's data cache keeps its
// default. 0 leaves both sides at their defaults (the engine's index cache
// is then 64 KiB, SQLite's about 2 MB).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "bench/bench_support.h"
#include "bench/bench_tables.h"
#include "bench/dataset/dataset_bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/db_dataset.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/session/session.h"
#include "engine/dataset/table/vorkel_table.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkel_bench::ScratchFolder;
using vorkel_bench::TRatioClock;
#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
using vorkel_bench::InsertRows;
#endif

int32_t RecordCount() { return vorkel_bench::EnvCount("VORKEL_BENCH_RECORDS", 100000); }
int32_t CacheKiB() { return vorkel_bench::EnvCount("VORKEL_BENCH_CACHE_KIB", 2048); }

// U of record I: a permutation of 1 .. Count (7919 is prime).
int32_t Unindexed(int32_t I, int32_t Count) {
    return static_cast<int32_t>((static_cast<int64_t>(I) * 7919) % Count) + 1;
}

// The value searched in lookup N: spread over the whole table.
int32_t Searched(int64_t N, int32_t Count) { return static_cast<int32_t>((N * 40503) % Count) + 1; }

class LocateData {
public:
    static LocateData& Get() {
        static LocateData data;
        return data;
    }
    ~LocateData() {
        vorkeltb::ShutDownDatasetComponents();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    const std::string& Folder() const { return FFolder; }
    std::string SqlitePath() const { return FFolder + "/locate.sqlite"; }
    int32_t Count() const { return FCount; }
    TVORKELDatabaseManager* Database() const { return FDatabase->Handle(); }

private:
    LocateData() : FFolder(ScratchFolder()), FCount(RecordCount()) {
        vorkeltb::StartDatasetComponents();
        if (CacheKiB() > 0) vorkelen::GetEngineManager().SetMaxIndexBufferSize(CacheKiB() * 1024);
        FDatabase = vorkeltb::GetDefaultSession()->OpenDatabase(platform::AnsiToUnicode(FFolder));
        std::vector<vorkelcn::TVORKELFieldDefinition> fields = {
            vorkel_bench::Field("K", 1, vorkelcn::dtInteger), vorkel_bench::Field("U", 2, vorkelcn::dtInteger),
            vorkel_bench::Field("Name", 3, vorkelcn::dtString, 16)};
        vorkel_bench::LayOutFields(fields);
        vorkelcn::TVORKELIndexDefinition byK;
        byK.IndexName = "ByK";
        byK.KeyFieldCount = 1;
        byK.KeyFields[0] = 1;
        byK.KeySize = 9;
        vorkel_bench::CreateBenchTable(*Database(), "LOC", fields, MakeAutoPrimaryIndexDefinition(), {&byK});
        Fill();
        FillSqlite();
    }

    void Fill() {
        TVORKELCursor cursor(Database(), false);
        cursor.SetTableName("LOC");
        cursor.SetExclusive(true);
        cursor.OpenCursor(false, false);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        for (int32_t i = 1; i <= FCount; ++i) {
            cursor.InitRecord(buffer.data());
            cursor.PutField(1, buffer.data(), &i, false, false);
            const int32_t u = Unindexed(i, FCount);
            cursor.PutField(2, buffer.data(), &u, false, false);
            char name[17] = {};
            std::snprintf(name, sizeof(name), "name%08d", i);
            cursor.PutField(3, buffer.data(), name, false, false);
            cursor.AppendRecord(buffer.data(), false, true, false, false, false);
        }
        cursor.FlushBuffers(true, false, false, false, false);
        cursor.CloseCursor(true);
    }

    void FillSqlite() {
#ifdef VORKEL_HAVE_SQLITE
        sqlite3* db = nullptr;
        sqlite3_open(SqlitePath().c_str(), &db);
        Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, u INTEGER, name VARCHAR(16))");
        Exec(db, "BEGIN");
        const int32_t count = FCount;
        InsertRows(db, "INSERT INTO t VALUES (?, ?, ?, ?)", 1, FCount + 1, [count](sqlite3_stmt* Insert, int32_t I) {
            char name[17] = {};
            std::snprintf(name, sizeof(name), "name%08d", I);
            sqlite3_bind_int(Insert, 1, I);
            sqlite3_bind_int(Insert, 2, I);
            sqlite3_bind_int(Insert, 3, Unindexed(I, count));
            sqlite3_bind_text(Insert, 4, name, -1, SQLITE_TRANSIENT);
        });
        Exec(db, "COMMIT");
        Exec(db, "CREATE INDEX byk ON t (k)");
        sqlite3_close(db);
#endif
    }

    std::string FFolder;
    int32_t FCount;
    vorkeltb::TVORKELDatabase* FDatabase = nullptr;
};

#ifdef VORKEL_HAVE_SQLITE
void SqliteLookups(benchmark::State& state, const char* Sql, const std::string& Key) {
    LocateData& data = LocateData::Get();
    sqlite3* db = nullptr;
    sqlite3_open(data.SqlitePath().c_str(), &db);
    if (CacheKiB() > 0) Exec(db, ("PRAGMA cache_size=-" + std::to_string(CacheKiB())).c_str());
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, Sql, -1, &select, nullptr);
    int64_t lookups = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        sqlite3_bind_int(select, 1, Searched(lookups, data.Count()));
        while (sqlite3_step(select) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(select, 3));
        sqlite3_reset(select);
        clock.Stop();
        ++lookups;
    }
    state.SetItemsProcessed(lookups);
    vorkel_bench::RecordReference(state, Key, clock.NanosecondsPer(lookups));
    state.counters["cpu_ns_per_item"] = clock.CpuNanosecondsPer(lookups);
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void BM_Locate_SQLiteIndexed(benchmark::State& state) {
    SqliteLookups(state, "SELECT id, k, u, name FROM t WHERE k = ?", "indexed");
}
BENCHMARK(BM_Locate_SQLiteIndexed)->Unit(benchmark::kMicrosecond);
#endif

// Locates through Table, opened on the table LOC.
template <typename TableT>
void LocatesThrough(benchmark::State& state, TableT& table, const char16_t* Field, const std::string& Key) {
    LocateData& data = LocateData::Get();
    table.SetDatabaseName(platform::AnsiToUnicode(data.Folder()));
    table.Open();
    platform::TField* name = table.FieldByName(u"Name");
    int64_t lookups = 0;
    int64_t found = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        if (table.Locate(Field, platform::Variant(Searched(lookups, data.Count())), 0)) ++found;
        benchmark::DoNotOptimize(name->AsString());
        clock.Stop();
        ++lookups;
    }
    if (found != lookups) state.SkipWithError("a searched value was not found");
    state.SetItemsProcessed(lookups);
    vorkel_bench::ReportRatio(state, Key, clock.NanosecondsPer(lookups));
    state.counters["cpu_ns_per_item"] = clock.CpuNanosecondsPer(lookups);
}

void DataSetLocates(benchmark::State& state, const char16_t* Field, const std::string& Key) {
    vorkel_bench::TBenchTable table("LOC");
    LocatesThrough(state, table, Field, Key);
}

// In record-ID order: the search in ByK, then the record found again in
// the dataset's own index.
void BM_Locate_DataSetIndexed(benchmark::State& state) { DataSetLocates(state, u"K", "indexed"); }
BENCHMARK(BM_Locate_DataSetIndexed)->Unit(benchmark::kMicrosecond);

// With ByK the dataset's own index: the search alone.
void BM_Locate_DataSetOwnIndex(benchmark::State& state) {
    vorkeltb::TVORKELTable table;
    table.SetTableName(u"LOC");
    table.SetIndexName(u"ByK");
    LocatesThrough(state, table, u"K", "indexed");
}
BENCHMARK(BM_Locate_DataSetOwnIndex)->Unit(benchmark::kMicrosecond);

// Lookup of Name by K, with the dataset in record-ID order: the cursor's
// Locate through ByK with nothing after it (the record found is read into
// the lookup's own buffer, the dataset's rows are left as they are).
void BM_Lookup_DataSetIndexed(benchmark::State& state) {
    LocateData& data = LocateData::Get();
    vorkel_bench::TBenchTable table("LOC");
    table.SetDatabaseName(platform::AnsiToUnicode(data.Folder()));
    table.Open();
    int64_t lookups = 0;
    int64_t found = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        const platform::Variant name = table.Lookup(u"K", platform::Variant(Searched(lookups, data.Count())), u"Name");
        if (!name.IsNull()) ++found;
        benchmark::DoNotOptimize(name);
        clock.Stop();
        ++lookups;
    }
    if (found != lookups) state.SkipWithError("a searched value was not found");
    state.SetItemsProcessed(lookups);
    vorkel_bench::ReportRatio(state, "indexed", clock.NanosecondsPer(lookups));
    state.counters["cpu_ns_per_item"] = clock.CpuNanosecondsPer(lookups);
}
BENCHMARK(BM_Lookup_DataSetIndexed)->Unit(benchmark::kMicrosecond);

#ifdef VORKEL_HAVE_SQLITE
void BM_Locate_SQLiteUnindexed(benchmark::State& state) {
    SqliteLookups(state, "SELECT id, k, u, name FROM t WHERE u = ?", "unindexed");
}
BENCHMARK(BM_Locate_SQLiteUnindexed)->Unit(benchmark::kMicrosecond);
#endif

void BM_Locate_DataSetUnindexed(benchmark::State& state) { DataSetLocates(state, u"U", "unindexed"); }
BENCHMARK(BM_Locate_DataSetUnindexed)->Unit(benchmark::kMicrosecond);

}  // namespace
