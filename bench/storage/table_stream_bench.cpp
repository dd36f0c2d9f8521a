// Table streams and cached updates beside SQLite doing the same work
// through its C API. The table is T(ID INTEGER, Name VARCHAR(40), Amount
// FLOAT, Memo MEMO) with a 200-byte memo per record.
//
// - save: a mode-0 stream of VORKEL_BENCH_RECORDS records (default
//   1,000,000) beside SQLite reading the same rows into one buffer;
// - load: that stream loaded into an empty table opened exclusively beside
//   SQLite inserting the rows in one transaction;
// - apply: 10,000 records changed in a cache (VORKEL_BENCH_CHANGES) and
//   applied to a shared table of as many records, beside SQLite making the
//   same updates by primary key in one transaction.
//
// At the end a table of records per second, side by side with the ratio,
// is printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/bench_tables.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkel_bench::Clock;
using vorkel_bench::EnvCount;
using vorkel_bench::PerSecond;
using vorkel_bench::ScratchFolder;
#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
#endif

// Each benchmark sets up its table in a scratch folder, times just the compared step with its own
// clock, and adds a rate to the one summary below, which the four benchmarks share. Both sides of
// a comparison use the same label and pass true for the engine or false for SQLite, so a label
// changed on one side has to be changed on the other. The two fill functions give record n the
// same ID, name, amount and memo. A folder is removed only after the cursors or the connection
// using it are gone.
vorkel_bench::TSideBySide& Summary() {
    static vorkel_bench::TSideBySide summary({50, "records", 9});
    return summary;
}

int32_t Records() { return EnvCount("VORKEL_BENCH_RECORDS", 1000000); }
int32_t Changes() { return EnvCount("VORKEL_BENCH_CHANGES", 10000); }

// The letters run through the alphabet from a start set by ID, so both sides can produce the same
// text without storing it. For ID 1 the first letter is 'b' and the 26th is 'a'; ID 27 gives the
// same memo as ID 1.
std::string Memo(int32_t ID) {
    std::string text(200, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (ID + i) % 26);
    return text;
}

// Serves both T and Copy, so the stream saved from one meets the same field layout when it is
// loaded into the other.
void CreateEngineTable(TVORKELDatabaseManager& Database, const std::string& Name) {
    std::vector<TVORKELFieldDefinition> fields(4);
    const char* names[] = {"ID", "Name", "Amount", "Memo"};
    const uint8_t types[] = {vorkelcn::dtInteger, vorkelcn::dtString, vorkelcn::dtFloat, vorkelcn::dtBlob};
    uint16_t offset = vorkelcn::RecordPrefixSize;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        fields[i].FieldName = names[i];
        fields[i].DataType = types[i];
        if (types[i] == vorkelcn::dtString) fields[i].Length = 40;
        if (types[i] == vorkelcn::dtBlob) fields[i].SubType = vorkelcn::stMemo;
        // Type and length have to be set before this call, and the offsets below depend on the
        // DataSize it leaves.
        SetFieldDataSize(fields[i]);
        fields[i].Offset = offset;
        // Each field takes one byte more than its data, so the next one starts at offset +
        // DataSize + 1.
        offset = static_cast<uint16_t>(offset + fields[i].DataSize + 1);
    }
    TVORKELIndexDefinition primary;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    primary.KeyUnique = true;
    // One lead byte for the field plus the four bytes of the INTEGER value.
    primary.KeySize = 5;
    vorkel_bench::CreateBenchTable(Database, Name, fields, primary);
}

// Holds one session and the database opened through it on a folder. Cursors from Open work on that
// database, so they have to be destroyed before this object; declaring them after it in the same
// scope ensures that.
struct TEngine {
    std::unique_ptr<TVORKELSessionManager> Session;
    TVORKELDatabaseManager* Database = nullptr;
    TEngine(const std::string& Folder) {
        // The engine manager is shared by the whole process, so a second TEngine must find it
        // initialized and skip this step.
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        Session = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        Database = Session->OpenDatabase("", Folder, false, false, false);
    }
    std::unique_ptr<TVORKELCursor> Open(const std::string& Name, bool Exclusive) {
        auto cursor = std::make_unique<TVORKELCursor>(Database, false);
        cursor->SetTableName(Name);
        cursor->SetExclusive(Exclusive);
        cursor->OpenCursor(false, false);
        return cursor;
    }
    // Creates the table and appends IDs 1 to Count through an exclusive cursor. The cursor is
    // local and gone on return, so the caller can open the table again, shared if it likes.
    void Fill(const std::string& Name, int32_t Count) {
        CreateEngineTable(*Database, Name);
        auto cursor = Open(Name, true);
        std::vector<uint8_t> buffer(cursor->GetRecordSize());
        // Forty characters, the declared length of Name, and the terminating zero.
        char name[41] = {};
        for (int32_t id = 1; id <= Count; ++id) {
            const double amount = id * 0.5;
            std::snprintf(name, sizeof(name), "name %d", id);
            const std::string memo = Memo(id);
            cursor->InitRecord(buffer.data());
            cursor->PutField(1, buffer.data(), &id, false, false);
            cursor->PutField(2, buffer.data(), name, false, false);
            cursor->PutField(3, buffer.data(), &amount, false, false);
            int32_t size = 0;
            // The memo goes in between InitRecord and AppendRecord: the blob is opened on this
            // record buffer, written from position 0, and its handles are released once the record
            // is appended. The next pass reuses the same buffer.
            cursor->OpenBlob(4, buffer.data(), 2, false, false, size);
            cursor->PutBlob(4, buffer.data(), 0, memo.data(), static_cast<int64_t>(memo.size()), false);
            cursor->AppendRecord(buffer.data(), false, true, false, false, false);
            cursor->ReleaseBlobHandles(buffer.data(), false);
        }
    }
};

// Filling the table and creating Copy fall outside both timed spans. They do count in the time the
// benchmark library reports, so the summary's rates are the ones to compare. One iteration is
// registered because each would rebuild the whole table.
void EngineSaveAndLoad(benchmark::State& State) {
    const int32_t records = Records();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        {
            TEngine engine(folder);
            engine.Fill("T", records);
            CreateEngineTable(*engine.Database, "Copy");
            auto source = engine.Open("T", true);
            std::vector<uint8_t> stream;
            // Set by SaveToStream and handed on to LoadFromStream as the length of the data.
            int32_t size = 0;
            auto start = Clock::now();
            source->SaveToStream(stream, size, 0, false);
            Summary().Add("save, mode 0 / SELECT into a buffer", true, PerSecond(records, start), records);
            // Opened before the clock restarts, so the load rate leaves out the cost of opening.
            auto copy = engine.Open("Copy", true);
            start = Clock::now();
            copy->LoadFromStream(stream.data(), size, 0, false, false);
            Summary().Add("load, mode 0 / INSERT in one transaction", true, PerSecond(records, start), records);
        }
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(EngineSaveAndLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// Changes every record the cache returns before the clock starts; the timed span covers only
// applying those changes to the table.
void EngineApplyCachedUpdates(benchmark::State& State) {
    const int32_t changes = Changes();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        {
            TEngine engine(folder);
            engine.Fill("T", changes);
            auto real = engine.Open("T", false);
            // A reference obtained from the real cursor, which therefore has to stay open while
            // the cache is used.
            TVORKELCursor& cache = *real->GetCachedUpdatesCursor();
            std::vector<uint8_t> buffer(cache.GetRecordSize());
            cache.SetToBegin();
            // Zero means a record was read; any other result ends the loop.
            while (cache.GetNextRecord(buffer.data()) == 0) {
                cache.GetCurrentRecord(buffer.data(), true);
                // The same value the SQLite side sets. No filled amount is negative, so every
                // record really changes.
                const double amount = -1;
                cache.PutField(3, buffer.data(), &amount, false, false);
                cache.ModifyRecord(buffer.data(), true, false, false);
            }
            const auto start = Clock::now();
            cache.ApplyCachedUpdatesToCursor(*real, false);
            Summary().Add("apply cached changes / UPDATE in one transaction", true, PerSecond(changes, start),
                                changes);
        }
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(EngineApplyCachedUpdates)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef VORKEL_HAVE_SQLITE
// The caller owns the connection and must close it before removing the folder. ID as INTEGER
// PRIMARY KEY is SQLite's own row key, so lookups by ID and ORDER BY ID need no separate index or
// sort.
sqlite3* OpenSqlite(const std::string& Folder) {
    sqlite3* db = nullptr;
    sqlite3_open((Folder + "/bench.db").c_str(), &db);
    // With synchronous off SQLite does not wait for the disk to flush, so its rates show
    // processing rather than sync time.
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    Exec(db, "CREATE TABLE T(ID INTEGER PRIMARY KEY, Name VARCHAR(40), Amount FLOAT, Memo TEXT);"
             "CREATE TABLE Copy(ID INTEGER PRIMARY KEY, Name VARCHAR(40), Amount FLOAT, Memo TEXT);");
    return db;
}

void FillSqlite(sqlite3* Db, int32_t Count) {
    // Without an explicit transaction each INSERT would commit on its own.
    Exec(Db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO T VALUES(?,?,?,?)", -1, &insert, nullptr);
    char name[41] = {};
    for (int32_t id = 1; id <= Count; ++id) {
        std::snprintf(name, sizeof(name), "name %d", id);
        const std::string memo = Memo(id);
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, id * 0.5);
        sqlite3_bind_text(insert, 4, memo.data(), static_cast<int>(memo.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(Db, "COMMIT");
}

void SqliteSaveAndLoad(benchmark::State& State) {
    const int32_t records = Records();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = OpenSqlite(folder);
        FillSqlite(db, records);
        // The rows into one buffer, as the stream holds them.
        auto start = Clock::now();
        std::vector<uint8_t> buffer;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT ID, Name, Amount, Memo FROM T ORDER BY ID", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int column = 0; column < 4; ++column) {
                // Asking for a blob turns the numeric columns into text, and the byte count is
                // read afterwards so that it describes the converted value. Row 3 adds "3", "name
                // 3", "1.5" and the memo: 1 + 6 + 3 + 200 = 210 bytes.
                const void* bytes = sqlite3_column_blob(select, column);
                const int count = sqlite3_column_bytes(select, column);
                const auto* first = static_cast<const uint8_t*>(bytes);
                buffer.insert(buffer.end(), first, first + count);
            }
        }
        sqlite3_finalize(select);
        benchmark::DoNotOptimize(buffer.data());
        Summary().Add("save, mode 0 / SELECT into a buffer", false, PerSecond(records, start), records);

        // This span includes reading the rows back from T as well as inserting them.
        start = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Copy VALUES(?,?,?,?)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "SELECT ID, Name, Amount, Memo FROM T ORDER BY ID", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            sqlite3_bind_int(insert, 1, sqlite3_column_int(select, 0));
            // The text pointers belong to the SELECT and last only until its next step, so the
            // INSERT takes its own copies.
            sqlite3_bind_text(insert, 2, reinterpret_cast<const char*>(sqlite3_column_text(select, 1)), -1,
                              SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, sqlite3_column_double(select, 2));
            sqlite3_bind_text(insert, 4, reinterpret_cast<const char*>(sqlite3_column_text(select, 3)),
                              sqlite3_column_bytes(select, 3), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        // Both statements are finalized before the close, because sqlite3_close refuses a
        // connection that still has open statements.
        sqlite3_finalize(select);
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        Summary().Add("load, mode 0 / INSERT in one transaction", false, PerSecond(records, start), records);
        sqlite3_close(db);
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(SqliteSaveAndLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

void SqliteApplyChanges(benchmark::State& State) {
    const int32_t changes = Changes();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = OpenSqlite(folder);
        FillSqlite(db, changes);
        const auto start = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE T SET Amount = -1 WHERE ID = ?", -1, &update, nullptr);
        // FillSqlite numbered the rows from 1 to the same count, so each update finds exactly one
        // row.
        for (int32_t id = 1; id <= changes; ++id) {
            sqlite3_bind_int(update, 1, id);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        Exec(db, "COMMIT");
        Summary().Add("apply cached changes / UPDATE in one transaction", false, PerSecond(changes, start),
                            changes);
        sqlite3_close(db);
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(SqliteApplyChanges)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
