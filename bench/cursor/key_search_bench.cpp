// Key search, ranges and table creation of a cursor beside SQLite and
// std::map.
//
// A table of 1,000,000 records (K INTEGER, V INTEGER) with a unique index on
// K, built once in $TMPDIR (or /tmp) and opened exclusively: 1,000,000 exact
// Find calls on random keys (each reads its record), beside SQLite's
// prepared "SELECT v FROM t WHERE k = ?" on a file database holding the same
// rows with an index on k, and beside std::map::find. SetRange plus
// RecordCount over 10,000 random ranges, beside SQLite's
// "SELECT count(*) FROM t WHERE k BETWEEN ? AND ?". CreateTable plus
// DeleteTable of a table of 20 fields and 3 secondary indexes, beside
// SQLite's CREATE TABLE (with three CREATE INDEX) and DROP TABLE in a file
// database.
#include <unistd.h>

#include <algorithm>
#include <array>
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

#if VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

// Sizes the engine's table, the SQLite table and the map alike, and is also the hit count that the
// engine and SQLite searches must reach.
constexpr int32_t kRecords = 1000000;
constexpr int32_t kRanges = 10000;

std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in the string's own
    // buffer, so afterwards the pattern holds the name of the folder it made.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

// The keys searched: every key once, shuffled; the ranges: random bounds.
const std::vector<int32_t>& SearchOrder() {
    // These are positions from 0 to 999,999, not keys; callers turn each one into its key with
    // KeyOf. The fixed seed gives the engine, SQLite and the map the same sequence.
    static const std::vector<int32_t> order = [] {
        std::vector<int32_t> values(kRecords);
        std::iota(values.begin(), values.end(), 0);
        std::shuffle(values.begin(), values.end(), std::mt19937(42));
        return values;
    }();
    return order;
}

const std::vector<std::pair<int32_t, int32_t>>& Ranges() {
    static const std::vector<std::pair<int32_t, int32_t>> ranges = [] {
        std::mt19937 random(7);
        std::vector<std::pair<int32_t, int32_t>> result;
        for (int32_t i = 0; i < kRanges; ++i) {
            // Bounds fall between 0 and 999,999 while keys run up to 1,999,999, so a range lies in
            // the lower half of the keys. A bound may be even and so match no key: 10 to 20 spans
            // the keys 11, 13, 15, 17 and 19, five records.
            const auto a = static_cast<int32_t>(random() % kRecords);
            const auto b = static_cast<int32_t>(random() % kRecords);
            // The smaller draw goes first, because BETWEEN with its bounds reversed matches
            // nothing. Equal draws give a range of one value.
            result.emplace_back(std::min(a, b), std::max(a, b));
        }
        return result;
    }();
    return ranges;
}

// The key K of each record is its position times 2 plus 1, so that half of
// the soft seeks would miss; exact searches use existing keys only.
int32_t KeyOf(int32_t Position) { return Position * 2 + 1; }

TVORKELFieldDefinition IntegerField(uint16_t Number, const std::string& Name) {
    TVORKELFieldDefinition field;
    field.FieldNum = Number;
    field.FieldName = Name;
    field.DataType = vorkelcn::dtInteger;
    return field;
}

// One session on a scratch folder.
class BenchDatabase {
public:
    BenchDatabase() : FFolder(ScratchFolder()) {
        // The engine manager is shared by the whole process while several of these objects may be
        // made, so only the first one initializes it.
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
    }
    ~BenchDatabase() {
        // The session goes before its folder is deleted, so that it is not left working on files
        // that are gone. After this FDatabase must not be used.
        FSession.reset();
        std::error_code ignored;
        // The overload taking an error code reports a file system failure there instead of
        // throwing out of the destructor.
        std::filesystem::remove_all(FFolder, ignored);
    }
    TVORKELDatabaseManager& Database() { return *FDatabase; }
    const std::string& Folder() const { return FFolder; }

private:
    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    // Obtained from FSession and never deleted by this class; usable only while the session lives.
    TVORKELDatabaseManager* FDatabase = nullptr;
};

// The million-record table, open exclusively on its K index.
class BenchTable {
public:
    BenchTable() {
        std::vector<TVORKELFieldDefinition> fields{IntegerField(1, "K"), IntegerField(2, "V")};
        std::array<TVORKELIndexDefinition, 32> indexes{};
        // Secondary indexes start at position 1, and KeyFields holds field numbers, so this index
        // is keyed on field 1, K. Position 0 keeps its default definition, yet the fill loop below
        // inserts keys there too.
        indexes[1].IndexName = "ByK";
        indexes[1].KeyUnique = true;
        indexes[1].KeyFields[0] = 1;
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers{&fields[0], &fields[1]};
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexPointers{};
        // All 32 slots get a pointer, although the index count passed to CreateTable is 1.
        for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];
        FCursor = new TVORKELCursor(&FDatabase.Database(), false);
        FCursor->SetTableName("KEYS");
        FCursor->SetExclusive(true);
        // The cursor is used straight after this call, with no OpenCursor in between.
        FCursor->CreateTable(0, 1, 0, false, {}, {}, 4096, 512, -1, nullptr, {}, {}, false, 2, fieldPointers.data(),
                             1, indexPointers.data(), true);
        std::vector<uint8_t> buffer(FCursor->GetRecordSize());
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        // Fills the table below the level of AppendRecord: each pass stores the record, raises the
        // record count and inserts the keys itself. These steps belong together; leaving one out
        // would make the records, the count and the indexes disagree.
        for (int32_t position = 0; position < kRecords; ++position) {
            FCursor->InitRecord(buffer.data());
            const int32_t k = KeyOf(position);
            FCursor->PutField(1, buffer.data(), &k, false, false);
            FCursor->PutField(2, buffer.data(), &position, false, false);
            // V holds the position, which lets the SQLite search check that it got the right row.
            TVORKELCursor::PutRecordID(position + 1, buffer.data());
            TVORKELRecord* record = nullptr;
            FCursor->NewRecord(record);
            // The number is kept in a local because the key inserts need it after the record has
            // been handed to PutRecord.
            const int32_t number = record->Number();
            std::memcpy(record->Buffer(), buffer.data(), FCursor->GetPhysicalRecordSize());
            record->SetOriginalNumber(number);
            record->SetIsDirty(true);
            FCursor->PutRecord(record);
            FCursor->IncTotalRecordCount();
            for (uint8_t index : {uint8_t{0}, uint8_t{1}}) {
                // GetKeyValues and InsertKey take no index argument and work on the selected
                // position, so the selection must come first. Both indexes get the same record
                // number.
                FCursor->SelectIndexPosition(index);
                FCursor->GetKeyValues(buffer.data(), key.data());
                FCursor->InsertKey(key.data(), number);
            }
        }
        // The loop gave out record IDs by hand, position plus 1, hence 1 to 1,000,000; the table
        // is told the last one here.
        FCursor->SetLastRecordID(kRecords);
        FCursor->GetTableManager()->FlushBuffers(true, true, true, false, false);
        // The benchmarks never select an index themselves, so they depend on the K index being
        // selected and on no range being set when the constructor ends.
        FCursor->SelectIndexPosition(1);
        FCursor->ResetRange();
    }
    // Runs before the members are destroyed, so the cursor is gone before FDatabase closes its
    // session and removes the folder.
    ~BenchTable() { delete FCursor; }
    TVORKELCursor& Cursor() { return *FCursor; }
    const std::string& Folder() const { return FDatabase.Folder(); }

private:
    BenchDatabase FDatabase;
    TVORKELCursor* FCursor = nullptr;
};

BenchTable& Table() {
    // Built on the first call and shared by the engine's find and range benchmarks, so whatever
    // state one leaves on the cursor is seen by the next.
    static BenchTable table;
    return table;
}

void BM_Find_Vorkel(benchmark::State& state) {
    // Asking for the table before the loop keeps its construction out of the measured time.
    TVORKELCursor& cursor = Table().Cursor();
    std::vector<uint8_t> search(cursor.GetRecordSize());
    std::vector<uint8_t> found(cursor.GetRecordSize());
    cursor.InitRecord(search.data());
    int64_t hits = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the check after the loop compares one full pass with
        // kRecords.
        hits = 0;
        for (int32_t position : SearchOrder()) {
            const int32_t k = KeyOf(position);
            // Only K changes between searches; the rest of the search record stays as InitRecord
            // left it.
            cursor.PutField(1, search.data(), &k, false, false);
            hits += cursor.Find(false, search.data(), 0, false, 0, found.data()) ? 1 : 0;
        }
    }
    if (hits != kRecords) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Find_StdMap(benchmark::State& state) {
    std::map<int32_t, int32_t> map;
    // The map is filled before the loop, so only the lookups are timed.
    for (int32_t position = 0; position < kRecords; ++position) map.emplace(KeyOf(position), position);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int32_t position : SearchOrder()) hits += map.find(KeyOf(position)) != map.end() ? 1 : 0;
    }
    // Keeps the result in use, so the compiler cannot drop the lookups as dead code.
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RangeCount_Vorkel(benchmark::State& state) {
    TVORKELCursor& cursor = Table().Cursor();
    std::vector<uint8_t> low(cursor.GetRecordSize());
    std::vector<uint8_t> high(cursor.GetRecordSize());
    cursor.InitRecord(low.data());
    cursor.InitRecord(high.data());
    int64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const auto& [a, b] : Ranges()) {
            cursor.PutField(1, low.data(), &a, false, false);
            cursor.PutField(1, high.data(), &b, false, false);
            cursor.SetRange(false, low.data(), 0, high.data(), 0);
            total += cursor.GetRecordCount();
        }
    }
    // The cursor is shared; without this the last range would still limit whatever uses the table
    // next.
    cursor.ResetRange();
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kRanges);
}

// A table of 20 fields with 3 secondary indexes, created and deleted.
void BM_CreateDelete_Vorkel(benchmark::State& state) {
    BenchDatabase database;
    for (auto _ : state) {
        // The definitions are made anew inside the loop, so building them is part of each measured
        // iteration.
        std::vector<TVORKELFieldDefinition> fields;
        for (uint16_t i = 1; i <= 20; ++i) {
            std::string name = "F";
            name += std::to_string(i);
            TVORKELFieldDefinition field = IntegerField(i, name);
            // Odd fields stay integers and even ones become strings of 30, the same mix as the
            // SQLite table in BM_CreateDrop_SQLite.
            if (i % 2 == 0) {
                field.DataType = vorkelcn::dtString;
                field.Length = 30;
            }
            fields.push_back(field);
        }
        std::array<TVORKELIndexDefinition, 32> indexes{};
        static const char* const indexNames[] = {"", "I1", "I2", "I3"};
        for (uint8_t i = 1; i <= 3; ++i) {
            indexes[i].IndexName = indexNames[i];
            indexes[i].KeyUnique = i == 1;
            // Each index covers two fields ten apart: I1 has fields 1 and 11 and is unique, I2 has
            // 2 and 12, I3 has 3 and 13.
            indexes[i].KeyFields[0] = static_cast<int16_t>(i);
            indexes[i].KeyFields[1] = static_cast<int16_t>(i + 10);
        }
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
        // Pointers are taken only once the vector is complete, since a later push_back could move
        // the fields and leave them dangling.
        for (auto& field : fields) fieldPointers.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexPointers{};
        for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];
        TVORKELCursor cursor(&database.Database(), false);
        cursor.SetTableName("WIDE");
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 1, 0, false, {}, {}, 4096, 512, -1, nullptr, {}, {}, false, 20, fieldPointers.data(), 3,
                           indexPointers.data(), false);
        cursor.SetExclusive(false);
        // Frees the name WIDE, which the next iteration creates again.
        cursor.DeleteTable();
    }
    state.SetItemsProcessed(state.iterations());
}

#if VORKEL_HAVE_SQLITE

// The same rows in a file database beside the engine's table.
class SqliteTable {
public:
    SqliteTable() {
        // Calling Table() here finishes its construction first, so at exit this object is
        // destroyed before it and the database is closed before the folder is removed.
        const std::string path = Table().Folder() + "/keys.sqlite";
        sqlite3_open(path.c_str(), &FDb);
        sqlite3_exec(FDb, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE t (k INTEGER, v INTEGER);",
                     nullptr, nullptr, nullptr);
        // One transaction around all inserts avoids a commit for each row.
        sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
        for (int32_t position = 0; position < kRecords; ++position) {
            sqlite3_bind_int(insert, 1, KeyOf(position));
            sqlite3_bind_int(insert, 2, position);
            sqlite3_step(insert);
            // A statement must be reset before it can be bound and run again.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The index is built over the loaded rows rather than kept up to date during the inserts,
        // and is unique like the engine's ByK.
        sqlite3_exec(FDb, "CREATE UNIQUE INDEX tk ON t (k); COMMIT", nullptr, nullptr, nullptr);
    }
    ~SqliteTable() { sqlite3_close(FDb); }
    sqlite3* Db() { return FDb; }

private:
    sqlite3* FDb = nullptr;
};

SqliteTable& Sqlite() {
    static SqliteTable table;
    return table;
}

void BM_Find_SQLite(benchmark::State& state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(Sqlite().Db(), "SELECT v FROM t WHERE k = ?", -1, &select, nullptr);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int32_t position : SearchOrder()) {
            sqlite3_bind_int(select, 1, KeyOf(position));
            // A hit needs the right value as well as a row: key 7 must return 3. One step is
            // enough because k is unique.
            if (sqlite3_step(select) == SQLITE_ROW) hits += sqlite3_column_int(select, 0) == position ? 1 : 0;
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    if (hits != kRecords) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RangeCount_SQLite(benchmark::State& state) {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(Sqlite().Db(), "SELECT count(*) FROM t WHERE k BETWEEN ? AND ?", -1, &count, nullptr);
    int64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const auto& [a, b] : Ranges()) {
            sqlite3_bind_int(count, 1, a);
            sqlite3_bind_int(count, 2, b);
            // An aggregate without GROUP BY gives exactly one row, even when the range is empty.
            if (sqlite3_step(count) == SQLITE_ROW) total += sqlite3_column_int(count, 0);
            sqlite3_reset(count);
        }
    }
    sqlite3_finalize(count);
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kRanges);
}

void BM_CreateDrop_SQLite(benchmark::State& state) {
    // Used here only for its scratch folder. The database is closed at the end of the function,
    // before this object removes the folder.
    BenchDatabase folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder.Folder() + "/wide.sqlite").c_str(), &db);
    std::string create = "CREATE TABLE wide (";
    for (int i = 1; i <= 20; ++i) {
        create += 'f';
        create += std::to_string(i);
        create += i % 2 == 0 ? " VARCHAR(30)" : " INTEGER";
        // The last column closes the statement with a semicolon, so the index statements can
        // follow in the same string and run in one sqlite3_exec call.
        create += i < 20 ? ", " : ");";
    }
    create += "CREATE UNIQUE INDEX i1 ON wide (f1, f11); CREATE INDEX i2 ON wide (f2, f12);"
              "CREATE INDEX i3 ON wide (f3, f13);";
    for (auto _ : state) {
        sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
        // Dropping the table also drops its three indexes, so the next iteration can reuse all the
        // names.
        sqlite3_exec(db, "DROP TABLE wide", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

#endif

// Each engine run beside its references.
BENCHMARK(BM_Find_Vorkel)->Unit(benchmark::kMillisecond)->Iterations(1);
#if VORKEL_HAVE_SQLITE
// One iteration is enough here, as each already makes a million searches.
BENCHMARK(BM_Find_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif
BENCHMARK(BM_Find_StdMap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RangeCount_Vorkel)->Unit(benchmark::kMillisecond)->Iterations(1);
#if VORKEL_HAVE_SQLITE
BENCHMARK(BM_RangeCount_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif
// No iteration count is fixed, so the library repeats this short operation until the timing is
// steady enough.
BENCHMARK(BM_CreateDelete_Vorkel)->Unit(benchmark::kMicrosecond);
#if VORKEL_HAVE_SQLITE
BENCHMARK(BM_CreateDrop_SQLite)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
