// Cursor navigation, locks and the start of a read, each beside a reference:
//
// - A full scan with GetNextRecord of a table of VORKEL_BENCH_RECORDS
//   records (default 1,000,000; an INTEGER key in scrambled order and a
//   CHAR(16) name) in primary-index, secondary-index and physical order,
//   beside SQLite stepping "SELECT * FROM t ORDER BY k" over the same data
//   and beside plain pread of the data file in 64 KiB reads (the limit).
// - LockRecord plus UnlockRecord on a shared table, beside a bare OFD lock
//   and unlock pair of one byte.
// - BeginRead (with the release of the read lock) with and without strict
//   change detection.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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

// Times table scans, record locks and read starts against one shared data set, which ScanData
// builds on first use and removes at exit. Building it fills the engine table and then, where
// SQLite is available, a database with the same keys and names. Benchmarks open their own cursor,
// statement or descriptor before the timed loop and close it afterwards. They share the session,
// so a setting changed there has to be put back. A record count that is unset, not a number or not
// positive becomes 1,000,000.
int32_t RecordCount() {
    const char* text = std::getenv("VORKEL_BENCH_RECORDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1000000;
}

// The key of record I: a permutation of 1..N.
int32_t KeyOf(int32_t I, int32_t N) { return static_cast<int32_t>((static_cast<int64_t>(I) * 7919) % N) + 1; }

std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so on
    // success pattern holds the name of the new folder.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

// The table and its SQLite twin, made once for the whole program.
class ScanData {
public:
    // The static is constructed on the first call, so the cost of filling the tables falls in the
    // setup of whichever benchmark asks first, outside its timed loop.
    static ScanData& Get() {
        static ScanData data;
        return data;
    }
    ~ScanData() {
        // The session goes before the folder, because the database it opened lives there.
        // FDatabase must not be used after this.
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    // The cursor is on the heap although a reference is returned. The caller must hand it to
    // CloseCursor, which deletes it.
    TVORKELCursor& OpenCursor(bool Exclusive) {
        auto* cursor = new TVORKELCursor(FDatabase, false);
        cursor->SetTableName("SCAN");
        cursor->SetExclusive(Exclusive);
        cursor->OpenCursor(false, false);
        return *cursor;
    }
    void CloseCursor(TVORKELCursor& Cursor) { delete &Cursor; }
    TVORKELSessionManager& Session() { return *FSession; }
    std::string DataPath() const { return FFolder + "/SCAN.dat"; }
    std::string SqlitePath() const { return FFolder + "/scan.sqlite"; }
    int32_t Count() const { return FCount; }

private:
    ScanData() : FFolder(ScratchFolder()), FCount(RecordCount()) {
        // The engine manager is shared by the whole process, so it is initialized only if nothing
        // has done so yet.
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        std::vector<TVORKELFieldDefinition> fields(2);
        fields[0].FieldNum = 1;
        fields[0].FieldName.assign(1, 'K');
        fields[0].DataType = vorkelcn::dtInteger;
        fields[1].FieldNum = 2;
        fields[1].FieldName.assign("Name", 4);
        fields[1].DataType = vorkelcn::dtString;
        fields[1].Length = 16;
        // Fields are laid out one after another behind the record prefix, each taking one byte
        // more than its data. K sits at RecordPrefixSize and Name at RecordPrefixSize + K's
        // DataSize + 1. SetFieldDataSize has to run first, since the next offset depends on its
        // result.
        uint16_t offset = vorkelcn::RecordPrefixSize;
        for (auto& field : fields) {
            SetFieldDataSize(field);
            field.Offset = offset;
            offset = static_cast<uint16_t>(offset + field.DataSize + 1);
        }
        TVORKELIndexDefinition byK;
        byK.IndexName = "ByK";
        byK.KeyFieldCount = 1;
        byK.KeyFields[0] = 1;
        byK.KeyUnique = true;
        // The key is the field's data plus one byte, so this must follow the loop that sets
        // DataSize.
        byK.KeySize = static_cast<uint16_t>(1 + fields[0].DataSize);
        vorkel_bench::CreateBenchTable(*FDatabase, "SCAN", fields, MakeAutoPrimaryIndexDefinition(), {&byK});
        Fill();
        FillSqlite();
    }

    // Records and keys put in place through an exclusive cursor.
    void Fill() {
        TVORKELCursor& cursor = OpenCursor(true);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        for (int32_t i = 1; i <= FCount; ++i) {
            cursor.InitRecord(buffer.data());
            // With 1,000,000 records, record 1 gets key 7920 and record 2 gets 15839, so key order
            // differs widely from the order of writing.
            const int32_t k = KeyOf(i, FCount);
            cursor.PutField(1, buffer.data(), &k, false, false);
            char name[17] = {};
            // Zero padding makes names sort as their numbers do: key 7920 gives name00007920. Even
            // a ten-digit key gives 14 characters, which fits the 16 of the field.
            std::snprintf(name, sizeof(name), "name%08d", k);
            cursor.PutField(2, buffer.data(), name, false, false);
            cursor.SetRecordID(buffer.data(), false);
            cursor.SetRecordID(buffer.data(), true);
            TVORKELRecord* record = nullptr;
            cursor.NewRecord(record);
            // The number ties the parts together: it becomes the record's original number and is
            // what both index keys point to.
            const int32_t number = record->Number();
            std::memcpy(record->Buffer(), buffer.data(), cursor.GetPhysicalRecordSize());
            record->SetOriginalNumber(number);
            record->SetIsDirty(true);
            cursor.PutRecord(record);
            // Position 0 is the primary index and 1 is ByK. The index must be selected before
            // GetKeyValues and InsertKey, which take no index argument of their own.
            for (uint8_t position = 0; position <= 1; ++position) {
                cursor.SelectIndexPosition(position);
                cursor.GetKeyValues(buffer.data(), key.data());
                cursor.InsertKey(key.data(), number);
            }
            // The record went in piece by piece rather than through AppendRecord, so the count is
            // raised by hand.
            cursor.GetTableManager()->IncRecordCount();
        }
        // Flushed before the cursor closes; the pread benchmark later reads the data file
        // directly, past the engine's buffers.
        cursor.GetTableManager()->FlushBuffers(true, true, true, false, false);
        CloseCursor(cursor);
    }

    // Inserts the same keys and names in the same order. One transaction around the load avoids a
    // commit per row, and the index is built after the rows are in. Without VORKEL_HAVE_SQLITE the
    // body is empty.
    void FillSqlite() {
#ifdef VORKEL_HAVE_SQLITE
        sqlite3* db = nullptr;
        sqlite3_open(SqlitePath().c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, name CHAR(16))", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 1; i <= FCount; ++i) {
            const int32_t k = KeyOf(i, FCount);
            char name[17] = {};
            std::snprintf(name, sizeof(name), "name%08d", k);
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_int(insert, 2, k);
            // SQLITE_TRANSIENT makes SQLite take its own copy, since the binding survives
            // sqlite3_reset while name ends with this pass.
            sqlite3_bind_text(insert, 3, name, -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "CREATE INDEX tk ON t (k)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
#endif
    }

    std::string FFolder;
    int32_t FCount;
    std::unique_ptr<TVORKELSessionManager> FSession;
    // Obtained from FSession and not deleted here.
    TVORKELDatabaseManager* FDatabase = nullptr;
};

// Walks the table from the start once per iteration until GetNextRecord returns something other
// than 0. The record total runs across iterations, so three passes over 1,000,000 records report
// 3,000,000 items, and the rate compares directly with the SQLite scan.
void Scan(benchmark::State& state, uint8_t IndexPos) {
    ScanData& data = ScanData::Get();
    TVORKELCursor& cursor = data.OpenCursor(false);
    cursor.SetIndexPos(IndexPos);
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    int64_t records = 0;
    for (auto _ : state) {
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) ++records;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(records);
    data.CloseCursor(cursor);
}

void BM_Scan_PrimaryIndex(benchmark::State& state) { Scan(state, PrimaryIndexPosition); }
// Position 1 is ByK, whose scrambled keys lead to records in a different order from the one they
// were written in.
void BM_Scan_SecondaryIndex(benchmark::State& state) { Scan(state, 1); }
void BM_Scan_PhysicalOrder(benchmark::State& state) { Scan(state, PhysicalOrder); }

#ifdef VORKEL_HAVE_SQLITE
void BM_Scan_SQLiteOrderByK(benchmark::State& state) {
    ScanData& data = ScanData::Get();
    sqlite3* db = nullptr;
    sqlite3_open(data.SqlitePath().c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t ORDER BY k", -1, &select, nullptr);
    int64_t records = 0;
    for (auto _ : state) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Columns count from 0, so 1 is k.
            benchmark::DoNotOptimize(sqlite3_column_int(select, 1));
            ++records;
        }
        // Rewinds the prepared statement for the next pass, which keeps preparing it out of the
        // timing.
        sqlite3_reset(select);
    }
    state.SetItemsProcessed(records);
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_Scan_SQLiteOrderByK)->Unit(benchmark::kMillisecond);
#endif

void BM_Scan_Pread64KiB(benchmark::State& state) {
    ScanData& data = ScanData::Get();
    const int fd = open(data.DataPath().c_str(), O_RDONLY);
    std::vector<char> chunk(64 * 1024);
    int64_t bytes = 0;
    for (auto _ : state) {
        off_t offset = 0;
        ssize_t got = 0;
        // pread takes an explicit offset, so a new pass just starts again from 0. The loop stops
        // on 0 at the end of the file or on -1 for an error, and a short last read adds only the
        // bytes it got.
        while ((got = pread(fd, chunk.data(), chunk.size(), offset)) > 0) {
            offset += got;
            bytes += got;
        }
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(bytes);
    close(fd);
}

void BM_LockUnlockRecord_Cursor(benchmark::State& state) {
    ScanData& data = ScanData::Get();
    TVORKELCursor& cursor = data.OpenCursor(false);
    cursor.SetSuppressTriggers(true);
    for (auto _ : state) {
        // Each pass releases the lock it took, so the next starts from the same state.
        cursor.LockRecord(17);
        cursor.UnlockRecord(17);
    }
    data.CloseCursor(cursor);
}

void BM_LockUnlockRecord_BareOFD(benchmark::State& state) {
    ScanData& data = ScanData::Get();
    // A separate file keeps these locks apart from those the engine takes on the table.
    const int fd = open((data.DataPath() + ".ofd").c_str(), O_RDWR | O_CREAT, 0600);
    // Zeroing the structure matters: open file description locks require l_pid to be 0.
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    // A lock range may lie beyond the end of the file, so the file can stay empty.
    lock.l_start = 0x7FFFFFF0;
    lock.l_len = 1;
    for (auto _ : state) {
        lock.l_type = F_WRLCK;
        benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &lock));
        lock.l_type = F_UNLCK;
        benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &lock));
    }
    close(fd);
}

// The scope object's constructor and destructor are the whole loop body, so a pass measures the
// start and the release of a read together.
void BeginRead(benchmark::State& state, bool Strict) {
    ScanData& data = ScanData::Get();
    data.Session().SetStrictChangeDetection(Strict);
    TVORKELCursor& cursor = data.OpenCursor(false);
    for (auto _ : state) {
        TVORKELCursor::TReadScope scope(cursor);
    }
    data.CloseCursor(cursor);
    // The session outlives this benchmark, so strict detection is switched off again for those
    // that run later.
    data.Session().SetStrictChangeDetection(false);
}

void BM_BeginRead_Strict(benchmark::State& state) { BeginRead(state, true); }
void BM_BeginRead_Lazy(benchmark::State& state) { BeginRead(state, false); }

// Milliseconds suit the scans, where one iteration is a pass over the whole table; the lock and
// read benchmarks keep the default nanoseconds.
BENCHMARK(BM_Scan_PrimaryIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_SecondaryIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_PhysicalOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Pread64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LockUnlockRecord_Cursor);
BENCHMARK(BM_LockUnlockRecord_BareOFD);
BENCHMARK(BM_BeginRead_Strict);
BENCHMARK(BM_BeginRead_Lazy);

}  // namespace
