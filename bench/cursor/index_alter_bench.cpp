// Index building and table rebuilds beside SQLite doing the same work on
// the same data. The table is T(ID INTEGER, K INTEGER, Name VARCHAR(40))
// with VORKEL_BENCH_RECORDS records (default 1,000,000), filled before the
// clock starts. Three phases:
//
// - add index: a non-unique secondary index on Name, beside CREATE INDEX;
// - add a field: AlterTable with one more field (a full rebuild with a
//   secondary index on Name), beside SQLite in one transaction: CREATE
//   TABLE of the new shape, INSERT ... SELECT, CREATE INDEX, DROP TABLE and
//   ALTER TABLE ... RENAME;
// - encrypt: AlterTable setting a password (a full rebuild that enciphers
//   every record and page), beside the same SQLite rebuild.
//
// The engine runs with NOBACKUP so that both leave one table behind. After
// each phase both sides read the IDs back in name order; a last run
// compares the two and fails the program when they differ. At the end a
// table of records per second, side by side with the ratio, by wall time
// and ("cpu" lines) by the process's CPU time.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkel_bench::Clock;
using vorkel_bench::CpuSeconds;
using vorkel_bench::PerCpuSecond;
using vorkel_bench::Field;
using vorkel_bench::PerSecond;
using vorkel_bench::ScratchFolder;
#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
#endif

int32_t Records() { return vorkel_bench::EnvCount("VORKEL_BENCH_RECORDS", 1000000); }

vorkel_bench::TSideBySide& Summary() {
    static vorkel_bench::TSideBySide summary({20, nullptr, 0, "engine rec/s", "sqlite rec/s", 14});
    return summary;
}

// Count and FNV-1a hash of the IDs in name order after each phase, by side.
struct TOrderCheck {
    int64_t Count = 0;
    uint64_t Hash = 1469598103934665603ull;
    void Add(int32_t ID) {
        ++Count;
        for (int shift = 0; shift < 32; shift += 8) {
            Hash ^= static_cast<uint64_t>((static_cast<uint32_t>(ID) >> shift) & 0xFF);
            Hash *= 1099511628211ull;
        }
    }
    bool operator==(const TOrderCheck&) const = default;
};
std::map<std::string, TOrderCheck>& Checks(bool Engine) {
    static std::map<std::string, TOrderCheck> engine, sqlite;
    return Engine ? engine : sqlite;
}

// The IDs of T in the order of its index on Name (position 1).
TOrderCheck EngineNameOrder(TVORKELCursor& Cursor) {
    TOrderCheck check;
    Cursor.SetIndexPos(1);
    Cursor.SetToBegin();
    std::vector<uint8_t> buffer(Cursor.GetRecordSize());
    while (Cursor.GetNextRecord(buffer.data()) == 0) {
        int32_t id = 0;
        bool blank = false;
        Cursor.GetField(1, buffer.data(), &id, blank);
        check.Add(id);
    }
    return check;
}

// The definition of T, with the extra field when Extra.
struct TShape {
    std::vector<TVORKELFieldDefinition> Fields;
    std::array<TVORKELIndexDefinition, 32> Indexes{};
    uint8_t IndexCount = 0;
    explicit TShape(bool Extra, bool ByName) {
        Fields = {Field("ID", 1, vorkelcn::dtInteger), Field("K", 2, vorkelcn::dtInteger),
                  Field("Name", 3, vorkelcn::dtString, 40)};
        if (Extra) Fields.push_back(Field("Extra", 4, vorkelcn::dtInteger));
        if (ByName) {
            IndexCount = 1;
            Indexes[1].IndexName = "ByName";
            Indexes[1].KeyFields[0] = 3;
        }
    }
    void Apply(TVORKELCursor& Cursor, bool Create, bool Encrypted) {
        std::vector<vorkelcn::pVORKELFieldDefinition> fields;
        for (auto& field : Fields) fields.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexes{};
        for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = &Indexes[i];
        const std::string password = Encrypted ? "bench secret" : "";
        if (Create) {
            Cursor.CreateTable(0, 1, 0, false, {}, {}, 4096, 512, 0, nullptr, {}, {}, true,
                               static_cast<uint16_t>(fields.size()), fields.data(), IndexCount, indexes.data(), false);
        } else {
            Cursor.AlterTable(0, 1, 0, Encrypted, password, {}, 4096, 512, -1, nullptr, {}, {}, true, false, false,
                              static_cast<uint16_t>(fields.size()), fields.data(), IndexCount, indexes.data());
        }
    }
};

void RunEngine(benchmark::State& State) {
    const int32_t records = Records();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        GetEngineManager().SetTempTablesInDatabase(true);
        {
            auto session = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
            TVORKELDatabaseManager* database = session->OpenDatabase("", folder, false, false, false);
            auto cursor = std::make_unique<TVORKELCursor>(database, false);
            cursor->SetTableName("T");
            cursor->SetExclusive(true);
            TShape(false, false).Apply(*cursor, true, false);
            cursor->OpenCursor(false, false);
            std::vector<uint8_t> buffer(cursor->GetRecordSize());
            char name[41] = {};
            for (int32_t id = 1; id <= records; ++id) {
                const int32_t k = id % 1000;
                std::snprintf(name, sizeof(name), "name %d", (id * 7919) % records);
                cursor->InitRecord(buffer.data());
                cursor->PutField(1, buffer.data(), &id, false, false);
                cursor->PutField(2, buffer.data(), &k, false, false);
                cursor->PutField(3, buffer.data(), name, false, false);
                cursor->AppendRecord(buffer.data(), false, true, false, false, false);
            }
            cursor->FlushBuffers(true, false, true, true, true);

            TVORKELIndexDefinition byName;
            byName.IndexName = "ByName";
            byName.KeyFields[0] = 3;
            auto start = Clock::now();
            double cpu = CpuSeconds();
            cursor->AddSecondaryIndex(byName, false, false, false);
            cursor->FlushBuffers(true, false, true, true, true);
            Summary().Add("add index", true, PerSecond(records, start));
            Summary().Add("add index cpu", true, PerCpuSecond(records, cpu));
            Checks(true)["add index"] = EngineNameOrder(*cursor);
            cursor->CloseCursor(false);

            start = Clock::now();
            cpu = CpuSeconds();
            TShape(true, true).Apply(*cursor, false, false);
            Summary().Add("add a field", true, PerSecond(records, start));
            Summary().Add("add a field cpu", true, PerCpuSecond(records, cpu));
            cursor->OpenCursor(false, false);
            Checks(true)["add a field"] = EngineNameOrder(*cursor);
            cursor->CloseCursor(false);

            start = Clock::now();
            cpu = CpuSeconds();
            TShape(true, true).Apply(*cursor, false, true);
            Summary().Add("encrypt", true, PerSecond(records, start));
            Summary().Add("encrypt cpu", true, PerCpuSecond(records, cpu));
            session->AddPassword("bench secret");
            cursor->OpenCursor(false, false);
            Checks(true)["encrypt"] = EngineNameOrder(*cursor);
            cursor->CloseCursor(false);
            cursor.reset();
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

#ifdef VORKEL_HAVE_SQLITE
void Rebuild(sqlite3* Db, const char* Shape, const char* Select) {
    Exec(Db, "BEGIN");
    Exec(Db, Shape);
    Exec(Db, Select);
    Exec(Db, "CREATE INDEX byname2 ON t2 (name)");
    Exec(Db, "DROP TABLE t");
    Exec(Db, "ALTER TABLE t2 RENAME TO t");
    Exec(Db, "COMMIT");
}

TOrderCheck SqliteNameOrder(sqlite3* Db) {
    TOrderCheck check;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(Db, "SELECT id FROM t ORDER BY name", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) check.Add(sqlite3_column_int(select, 0));
    sqlite3_finalize(select);
    return check;
}

void RunSqlite(benchmark::State& State) {
    const int32_t records = Records();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "/t.sqlite").c_str(), &db);
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "CREATE TABLE t (id INTEGER, k INTEGER, name VARCHAR(40))");
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
        char name[41] = {};
        for (int32_t id = 1; id <= records; ++id) {
            std::snprintf(name, sizeof(name), "name %d", (id * 7919) % records);
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, id % 1000);
            sqlite3_bind_text(insert, 3, name, -1, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");

        auto start = Clock::now();
        double cpu = CpuSeconds();
        Exec(db, "CREATE INDEX byname ON t (name)");
        Summary().Add("add index", false, PerSecond(records, start));
        Summary().Add("add index cpu", false, PerCpuSecond(records, cpu));
        Checks(false)["add index"] = SqliteNameOrder(db);

        start = Clock::now();
        cpu = CpuSeconds();
        Rebuild(db, "CREATE TABLE t2 (id INTEGER, k INTEGER, name VARCHAR(40), extra INTEGER)",
                "INSERT INTO t2 SELECT id, k, name, NULL FROM t");
        Summary().Add("add a field", false, PerSecond(records, start));
        Summary().Add("add a field cpu", false, PerCpuSecond(records, cpu));
        Checks(false)["add a field"] = SqliteNameOrder(db);

        start = Clock::now();
        cpu = CpuSeconds();
        Rebuild(db, "CREATE TABLE t2 (id INTEGER, k INTEGER, name VARCHAR(40), extra INTEGER)",
                "INSERT INTO t2 SELECT id, k, name, extra FROM t");
        Summary().Add("encrypt", false, PerSecond(records, start));
        Summary().Add("encrypt cpu", false, PerCpuSecond(records, cpu));
        Checks(false)["encrypt"] = SqliteNameOrder(db);
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
BENCHMARK(RunSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(RunEngine)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef VORKEL_HAVE_SQLITE
// Both sides must have read the same IDs in the same order after each phase.
void CompareResults(benchmark::State& State) {
    for (auto _ : State) {
        for (const auto& [phase, engine] : Checks(true)) {
            const auto found = Checks(false).find(phase);
            if (found == Checks(false).end() || !(found->second == engine) || engine.Count != Records()) {
                std::fprintf(stderr, "index_alter_bench: %s: the engine read %lld IDs, SQLite %lld, in another order\n",
                             phase.c_str(), static_cast<long long>(engine.Count),
                             static_cast<long long>(found == Checks(false).end() ? 0 : found->second.Count));
                std::exit(1);
            }
        }
    }
}
BENCHMARK(CompareResults)->Iterations(1);
#endif

}  // namespace
