// Reading every field of every record through an engine dataset with Next,
// beside the same scan through SQLite's C API over the same data and beside
// a bare cursor GetNextRecord loop reading the fields from the record buffer
// (the limit: what the dataset adds is its buffer window, record info,
// bookmarks and field objects).
//
// VORKEL_BENCH_RECORDS sets the record count (default 100,000): an INTEGER,
// a VARCHAR(16) and a FLOAT field per record.
#include <cstdio>
#include <cstdlib>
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
#include "engine/storage/database/database_manager.h"
#include "engine/storage/tables/index_file.h"
#include "platform/db/fields/field.h"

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

// Builds one three-field table in a scratch folder, with a SQLite copy where SQLite is compiled
// in, and times complete passes over it. ScanData makes both on the first Get(), and each
// benchmark then opens its own connection, cursor or table on that data. A timed pass runs from
// the first record to the end, and the time per record is filed under the shared key "scan":
// RecordReference takes SQLite's figure, ReportRatio the engine's. SQLite is registered first, so
// in the default order its figure exists before an engine benchmark reports.
int32_t RecordCount() { return vorkel_bench::EnvCount("VORKEL_BENCH_RECORDS", 100000); }


// The table and its SQLite twin, made once for the whole program.
class ScanData {
public:
    static ScanData& Get() {
        // Built on the first call, so a run whose filter selects no scan does not pay for the
        // fill; destroyed at program exit.
        static ScanData data;
        return data;
    }
    ~ScanData() {
        // The components go down before the folder is removed, because the open database has its
        // files there.
        vorkeltb::ShutDownDatasetComponents();
        // With an error_code a failed removal is ignored; the throwing overload could let an
        // exception leave a destructor and end the program.
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    const std::string& Folder() const { return FFolder; }
    std::string SqlitePath() const { return FFolder + "/scan.sqlite"; }
    TVORKELDatabaseManager* Database() const { return FDatabase->Handle(); }

private:
    // The order matters: the components start before the session is asked for a database, and
    // Database() reads FDatabase, so the table can be made and filled only after OpenDatabase.
    ScanData() : FFolder(ScratchFolder()), FCount(RecordCount()) {
        vorkeltb::StartDatasetComponents();
        FDatabase = vorkeltb::GetDefaultSession()->OpenDatabase(platform::AnsiToUnicode(FFolder));
        std::vector<vorkelcn::TVORKELFieldDefinition> fields = {
            vorkel_bench::Field("K", 1, vorkelcn::dtInteger), vorkel_bench::Field("Name", 2, vorkelcn::dtString, 16),
            vorkel_bench::Field("Amount", 3, vorkelcn::dtFloat)};
        // Works on the complete list, so it follows the last field and precedes the table creation
        // that uses the definitions.
        vorkel_bench::LayOutFields(fields);
        vorkel_bench::CreateBenchTable(*Database(), "SCAN", fields);
        Fill();
        FillSqlite();
    }

    // Appends FCount records through one reused buffer, which InitRecord prepares afresh each
    // time. Record 4 holds K = 4, "name00000004" and 1.0; FillSqlite must produce the same values
    // for the scans to be comparable.
    void Fill() {
        TVORKELCursor cursor(Database(), false);
        cursor.SetTableName("SCAN");
        cursor.SetExclusive(true);
        cursor.OpenCursor(false, false);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        for (int32_t i = 1; i <= FCount; ++i) {
            cursor.InitRecord(buffer.data());
            cursor.PutField(1, buffer.data(), &i, false, false);
            // Sixteen characters and a terminator. The text takes 12 characters up to i =
            // 99,999,999, and the zero fill leaves no stray bytes after it.
            char name[17] = {};
            std::snprintf(name, sizeof(name), "name%08d", i);
            cursor.PutField(2, buffer.data(), name, false, false);
            const double amount = i * 0.25;
            cursor.PutField(3, buffer.data(), &amount, false, false);
            cursor.AppendRecord(buffer.data(), false, true, false, false, false);
        }
        // This exclusive cursor is flushed and closed before any benchmark opens the table, which
        // they do without asking for exclusive use.
        cursor.FlushBuffers(true, false, false, false, false);
        cursor.CloseCursor(true);
    }

    void FillSqlite() {
#ifdef VORKEL_HAVE_SQLITE
        sqlite3* db = nullptr;
        sqlite3_open(SqlitePath().c_str(), &db);
        // As INTEGER PRIMARY KEY, id is the rowid, so ORDER BY id walks the table without a sort.
        // k repeats its value as an ordinary column for the scan to read.
        Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, name VARCHAR(16), amount REAL)");
        Exec(db, "BEGIN");
        InsertRows(db, "INSERT INTO t VALUES (?, ?, ?, ?)", 1, FCount + 1, [](sqlite3_stmt* Insert, int32_t I) {
            char name[17] = {};
            std::snprintf(name, sizeof(name), "name%08d", I);
            sqlite3_bind_int(Insert, 1, I);
            sqlite3_bind_int(Insert, 2, I);
            // SQLITE_TRANSIENT makes SQLite copy the text, since the local array is gone once the
            // lambda returns.
            sqlite3_bind_text(Insert, 3, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Insert, 4, I * 0.25);
        });
        Exec(db, "COMMIT");
        sqlite3_close(db);
#endif
    }

    std::string FFolder;
    int32_t FCount;
    // Comes from the default session and is not deleted here; it must not be used after the
    // components shut down.
    vorkeltb::TVORKELDatabase* FDatabase = nullptr;
};

#ifdef VORKEL_HAVE_SQLITE
void BM_Scan_SQLiteEveryColumn(benchmark::State& state) {
    ScanData& data = ScanData::Get();
    sqlite3* db = nullptr;
    sqlite3_open(data.SqlitePath().c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT k, name, amount FROM t ORDER BY id", -1, &select, nullptr);
    int64_t records = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
            ++records;
        }
        // Rewinds the statement for the next iteration, as part of the timed pass.
        sqlite3_reset(select);
        clock.Stop();
    }
    state.SetItemsProcessed(records);
    vorkel_bench::RecordReference(state, "scan", clock.NanosecondsPer(records));
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_Scan_SQLiteEveryColumn)->Unit(benchmark::kMillisecond);
#endif

void BM_Scan_BareCursorGetNextRecord(benchmark::State& state) {
    ScanData& data = ScanData::Get();
    TVORKELCursor cursor(data.Database(), false);
    cursor.SetTableName("SCAN");
    cursor.OpenCursor(false, false);
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    // Larger than the widest value read into it, the VARCHAR(16).
    std::vector<uint8_t> value(64);
    int64_t records = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        // The previous iteration left the cursor at the end, so without this a second pass would
        // count no records.
        cursor.SetToBegin();
        // Any result other than 0 ends the pass, not just one particular end code.
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            bool blank = false;
            for (uint16_t field = 1; field <= 3; ++field) cursor.GetField(field, buffer.data(), value.data(), blank);
            benchmark::DoNotOptimize(value.data());
            ++records;
        }
        clock.Stop();
    }
    state.SetItemsProcessed(records);
    vorkel_bench::ReportRatio(state, "scan", clock.NanosecondsPer(records));
    cursor.CloseCursor(true);
}
BENCHMARK(BM_Scan_BareCursorGetNextRecord)->Unit(benchmark::kMillisecond);

void BM_Scan_DataSetNext(benchmark::State& state) {
    ScanData& data = ScanData::Get();
    vorkel_bench::TBenchTable table("SCAN");
    table.SetDatabaseName(platform::AnsiToUnicode(data.Folder()));
    table.Open();
    std::vector<platform::TField*> fields;
    // The field objects are collected once, outside the timer, so the loop pays for reading values
    // and not for finding fields.
    for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(table.Fields()[i]);
    std::vector<uint8_t> value(64);
    int64_t records = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        // Goes back to the first record inside the timer, matching SetToBegin in the bare cursor
        // loop.
        table.First();
        while (!table.Eof()) {
            for (platform::TField* field : fields) benchmark::DoNotOptimize(field->GetData(value.data()));
            ++records;
            table.Next();
        }
        clock.Stop();
    }
    state.SetItemsProcessed(records);
    vorkel_bench::ReportRatio(state, "scan", clock.NanosecondsPer(records));
}
BENCHMARK(BM_Scan_DataSetNext)->Unit(benchmark::kMillisecond);

// The same scan reading each field as its users do, through its typed value
// (AsInteger, AsAnsiString, AsFloat): the field's own read path, which must
// not allocate for a value.
void BM_Scan_DataSetNextTypedValues(benchmark::State& state) {
    ScanData& data = ScanData::Get();
    vorkel_bench::TBenchTable table("SCAN");
    table.SetDatabaseName(platform::AnsiToUnicode(data.Folder()));
    table.Open();
    // Looked up by name once; a lookup per record would be timed along with the reads.
    platform::TField* key = table.FieldByName(u"K");
    platform::TField* name = table.FieldByName(u"Name");
    platform::TField* amount = table.FieldByName(u"Amount");
    int64_t records = 0;
    int64_t sum = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        table.First();
        while (!table.Eof()) {
            sum += key->AsInteger();
            // Adding the length makes the string's value count towards the result. Record 1 adds 1
            // for K and 12 for "name00000001", so 13 in all.
            sum += static_cast<int64_t>(name->AsAnsiString().size());
            benchmark::DoNotOptimize(amount->AsFloat());
            ++records;
            table.Next();
        }
        clock.Stop();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(records);
    vorkel_bench::ReportRatio(state, "scan", clock.NanosecondsPer(records));
}
BENCHMARK(BM_Scan_DataSetNextTypedValues)->Unit(benchmark::kMillisecond);

}  // namespace
