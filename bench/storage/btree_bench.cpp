// The index B-tree of a cursor against std::map and SQLite's own B-tree.
//
// 1,000,000 INTEGER keys, in random and in sequential order, are inserted
// into an empty index and then searched one by one, in a unique index and in
// a non-unique one (its keys carry the record-ID suffix), at index page sizes
// of 4,096 and 16,384 bytes (the table opened exclusively, in $TMPDIR or
// /tmp). Beside it: std::map (std::multimap for the non-unique case) with
// the same keys, and SQLite through its C API: a table (k INTEGER, v INTEGER)
// with a [UNIQUE] index on k, at the same page size, in an in-memory and in a
// file database, inserts in one transaction through one prepared statement,
// searches through one prepared SELECT. Each insert run times the inserts
// only; each search run builds the index untimed and times the searches.
// Also CompareKeys of the active index beside memcmp over the same keys.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/tables/index_file.h"

#if VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

constexpr int32_t kKeys = 1000000;

std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

// The key values: 0 to kKeys - 1, shuffled or in order.
const std::vector<int32_t>& Values(bool Random) {
    static const std::vector<int32_t> sequential = [] {
        std::vector<int32_t> values(kKeys);
        std::iota(values.begin(), values.end(), 0);
        return values;
    }();
    static const std::vector<int32_t> random = [] {
        std::vector<int32_t> values = sequential;
        std::shuffle(values.begin(), values.end(), std::mt19937(42));
        return values;
    }();
    return Random ? random : sequential;
}

// A scratch folder with one table (K INTEGER; a unique index at position 1
// and a non-unique one at 2) open exclusively through a cursor.
class BenchIndex {
public:
    BenchIndex(int32_t PageSize, bool Unique) : FFolder(ScratchFolder()) {
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);

        TVORKELFieldDefinition field;
        field.FieldNum = 1;
        field.FieldName = "K";
        field.DataType = vorkelcn::dtInteger;
        field.Offset = vorkelcn::RecordPrefixSize;
        SetFieldDataSize(field);
        TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        TVORKELIndexDefinition unique;
        unique.IndexName = "Unique";
        unique.KeyUnique = true;
        unique.KeyFieldCount = 1;
        unique.KeyFields[0] = 1;
        unique.KeySize = 5;
        TVORKELIndexDefinition duplicates = unique;
        duplicates.IndexName = "Duplicates";
        duplicates.KeyUnique = false;
        duplicates.KeySize = 9;
        TVORKELTableCreateParams params;
        params.IndexPageSize = PageSize;
        params.BlobBlockSize = 512;
        params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexCount = 2;
        params.IndexDefinitions[1] = &unique;
        params.IndexDefinitions[2] = &duplicates;
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        FDatabase->CloseTable(FDatabase->CreateTable("KEYS", false, params), false, false, false, false);

        FCursor = new TVORKELCursor(FDatabase, false);
        FCursor->SetTableName("KEYS");
        FCursor->SetExclusive(true);
        FCursor->OpenCursor(false, false);
        FCursor->SelectIndexPosition(Unique ? 1 : 2);
        FKeySize = FCursor->GetKeySize();
    }
    ~BenchIndex() {
        delete FCursor;
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }

    // The key of value V in record ID Id, as the cursor builds it.
    void MakeKey(int32_t V, int32_t Id, uint8_t* Key) const {
        Key[0] = 1;
        vorkellb::EncodeSortableInteger(V, Key + 1);
        if (FKeySize > 5) vorkellb::EncodeSortableInteger(Id, Key + 5);
    }
    void InsertAll(const std::vector<int32_t>& Values) {
        uint8_t key[16];
        for (std::size_t i = 0; i < Values.size(); ++i) {
            const auto id = static_cast<int32_t>(i + 1);
            MakeKey(Values[i], id, key);
            FCursor->InsertKey(key, id);
        }
    }
    // Every value searched once; the count of keys found.
    int64_t SearchAll(const std::vector<int32_t>& Values) {
        uint8_t key[16];
        int64_t found = 0;
        for (std::size_t i = 0; i < Values.size(); ++i) {
            MakeKey(Values[i], static_cast<int32_t>(i + 1), key);
            found += FCursor->KeyExists(key) ? 1 : 0;
        }
        return found;
    }
    TVORKELCursor& Cursor() { return *FCursor; }

private:
    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    TVORKELCursor* FCursor = nullptr;
    uint16_t FKeySize = 0;
};

// Arguments: page size, unique (1/0), random order (1/0).
void BM_Insert_Vorkel(benchmark::State& state) {
    const auto& values = Values(state.range(2) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto index = std::make_unique<BenchIndex>(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
        state.ResumeTiming();
        index->InsertAll(values);
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Search_Vorkel(benchmark::State& state) {
    const auto& values = Values(state.range(2) != 0);
    BenchIndex index(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
    index.InsertAll(values);
    int64_t found = 0;
    for (auto _ : state) found = index.SearchAll(values);
    if (found != kKeys) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Arguments: unique (1/0), random order (1/0).
void BM_Insert_StdMap(benchmark::State& state) {
    const auto& values = Values(state.range(1) != 0);
    for (auto _ : state) {
        if (state.range(0) != 0) {
            std::map<int32_t, int32_t> map;
            for (std::size_t i = 0; i < values.size(); ++i) map.emplace(values[i], static_cast<int32_t>(i + 1));
            benchmark::DoNotOptimize(map.size());
        } else {
            std::multimap<int32_t, int32_t> map;
            for (std::size_t i = 0; i < values.size(); ++i) map.emplace(values[i], static_cast<int32_t>(i + 1));
            benchmark::DoNotOptimize(map.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Search_StdMap(benchmark::State& state) {
    const auto& values = Values(state.range(1) != 0);
    std::multimap<int32_t, int32_t> multi;
    std::map<int32_t, int32_t> map;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (state.range(0) != 0) map.emplace(values[i], static_cast<int32_t>(i + 1));
        else multi.emplace(values[i], static_cast<int32_t>(i + 1));
    }
    for (auto _ : state) {
        int64_t found = 0;
        for (int32_t v : values) found += state.range(0) != 0 ? (map.find(v) != map.end()) : (multi.find(v) != multi.end());
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

#if VORKEL_HAVE_SQLITE
// A database with t(k INTEGER, v INTEGER) and a [UNIQUE] index on k.
class SqliteIndex {
public:
    SqliteIndex(bool InMemory, int32_t PageSize, bool Unique) {
        if (!InMemory) FFolder = ScratchFolder();
        const std::string name = InMemory ? ":memory:" : FFolder + "/keys.db";
        sqlite3_open(name.c_str(), &FDb);
        Exec("PRAGMA page_size=" + std::to_string(PageSize));
        Exec("CREATE TABLE t(k INTEGER, v INTEGER)");
        Exec(std::string("CREATE ") + (Unique ? "UNIQUE " : "") + "INDEX tk ON t(k)");
    }
    ~SqliteIndex() {
        sqlite3_close(FDb);
        if (!FFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(FFolder, ignored);
        }
    }
    void Exec(const std::string& Sql) { sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr); }
    void InsertAll(const std::vector<int32_t>& Values) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(FDb, "INSERT INTO t(k, v) VALUES (?, ?)", -1, &insert, nullptr);
        Exec("BEGIN");
        for (std::size_t i = 0; i < Values.size(); ++i) {
            sqlite3_bind_int(insert, 1, Values[i]);
            sqlite3_bind_int(insert, 2, static_cast<int>(i + 1));
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
    }
    int64_t SearchAll(const std::vector<int32_t>& Values) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(FDb, "SELECT v FROM t WHERE k = ?", -1, &select, nullptr);
        int64_t found = 0;
        for (int32_t v : Values) {
            sqlite3_bind_int(select, 1, v);
            if (sqlite3_step(select) == SQLITE_ROW) ++found;
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        return found;
    }

private:
    std::string FFolder;
    sqlite3* FDb = nullptr;
};

// Arguments: in memory (1/0), page size, unique (1/0), random order (1/0).
void BM_Insert_Sqlite(benchmark::State& state) {
    const auto& values = Values(state.range(3) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto index = std::make_unique<SqliteIndex>(state.range(0) != 0, static_cast<int32_t>(state.range(1)),
                                                   state.range(2) != 0);
        state.ResumeTiming();
        index->InsertAll(values);
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Search_Sqlite(benchmark::State& state) {
    const auto& values = Values(state.range(3) != 0);
    SqliteIndex index(state.range(0) != 0, static_cast<int32_t>(state.range(1)), state.range(2) != 0);
    index.InsertAll(values);
    int64_t found = 0;
    for (auto _ : state) found = index.SearchAll(values);
    if (found != kKeys) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(state.iterations() * kKeys);
}
#endif

// CompareKeys of the non-unique INTEGER index beside memcmp on the same keys.
void BM_CompareKeys_Vorkel(benchmark::State& state) {
    BenchIndex index(4096, false);
    std::vector<uint8_t> keys(9 * 4096);
    for (int32_t i = 0; i < 4096; ++i) index.MakeKey(Values(true)[static_cast<std::size_t>(i)], i, &keys[9u * i]);
    TVORKELCursor& cursor = index.Cursor();
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 0; i + 1 < 4096; ++i) sum += cursor.CompareKeys(&keys[9 * i], &keys[9 * i + 9], 9);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 4095);
}

void BM_CompareKeys_Memcmp(benchmark::State& state) {
    std::vector<uint8_t> keys(9 * 4096);
    for (int32_t i = 0; i < 4096; ++i) {
        keys[9u * i] = 1;
        vorkellb::EncodeSortableInteger(Values(true)[static_cast<std::size_t>(i)], &keys[9u * i + 1]);
        vorkellb::EncodeSortableInteger(i, &keys[9u * i + 5]);
    }
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 0; i + 1 < 4096; ++i) {
            const int c = std::memcmp(&keys[9 * i], &keys[9 * i + 9], 9);
            sum += (c > 0) - (c < 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 4095);
}

void VorkelArguments(benchmark::internal::Benchmark* b) {
    for (int64_t page : {4096, 16384})
        for (int64_t unique : {1, 0})
            for (int64_t random : {1, 0}) b->Args({page, unique, random});
    b->ArgNames({"page", "unique", "random"})->Iterations(1)->Unit(benchmark::kMillisecond);
}

void MapArguments(benchmark::internal::Benchmark* b) {
    for (int64_t unique : {1, 0})
        for (int64_t random : {1, 0}) b->Args({unique, random});
    b->ArgNames({"unique", "random"})->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Insert_Vorkel)->Apply(VorkelArguments);
BENCHMARK(BM_Insert_StdMap)->Apply(MapArguments);
BENCHMARK(BM_Search_Vorkel)->Apply(VorkelArguments);
BENCHMARK(BM_Search_StdMap)->Apply(MapArguments);
#if VORKEL_HAVE_SQLITE
void SqliteArguments(benchmark::internal::Benchmark* b) {
    for (int64_t memory : {1, 0})
        for (int64_t page : {4096, 16384})
            for (int64_t unique : {1, 0})
                for (int64_t random : {1, 0}) b->Args({memory, page, unique, random});
    b->ArgNames({"memory", "page", "unique", "random"})->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Insert_Sqlite)->Apply(SqliteArguments);
BENCHMARK(BM_Search_Sqlite)->Apply(SqliteArguments);
#endif
BENCHMARK(BM_CompareKeys_Vorkel);
BENCHMARK(BM_CompareKeys_Memcmp);

}  // namespace
