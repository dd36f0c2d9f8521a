// The table component's two everyday workloads beside their references.
//
// Append: 10,000 records appended and posted one by one through the table
// component (Append, field values, Post), beside SQLite inserting the same
// rows in one transaction through its C API, and beside the bare cursor's
// AppendRecord (the limit: what the component adds is its state machine,
// record buffers and field objects). The table is emptied between runs.
//
// Master-detail: a master table of 1,000 days and a detail table of 10
// lines per day, the detail linked through MasterSource and MasterFields
// "Day" on its index; the master moves through every day and the detail's
// lines of each day are read, beside SQLite running SELECT ... WHERE day = ?
// once per day over the same rows.
//
// Each benchmark prints nanoseconds per item; the component lines also
// print their ratio to the SQLite line (x_ref).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "bench/bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/fields/field.h"
#include "platform/db/links/data_link.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using vorkel_bench::TRatioClock;
using vorkeltb::TVORKELTable;

// Times adding rows to a table and following a master table through its detail lines, each on the
// engine and, where it is compiled in, on SQLite. BenchData builds the engine tables and the
// SQLite file on first use. The append benchmarks empty their table before each timed run, while
// the days and lines are only read once filled. In each group SQLite is registered first and
// records its figure under "append" or "day", the keys the engine benchmarks pass to ReportRatio.
// These constants size the fill, the loops and the final check alike, so both sides always handle
// equal amounts.
constexpr int32_t kAppends = 10000;
constexpr int32_t kDays = 1000;
constexpr int32_t kLinesPerDay = 10;

// Sets name and type only; the integer, float and auto-increment fields defined here are given no
// size.
vorkeltb::TVORKELFieldValues Field(const char16_t* Name, platform::TFieldType Type) {
    vorkeltb::TVORKELFieldValues values;
    values.Name = Name;
    values.DataType = Type;
    return values;
}

// Fields lists the key fields in order, separated by semicolons, as in "Day;Line".
vorkeltb::TVORKELIndexValues Index(const char16_t* Name, const char16_t* Fields, platform::TIndexOptions Options) {
    vorkeltb::TVORKELIndexValues values;
    values.Name = Name;
    values.Fields = Fields;
    values.Options = Options;
    return values;
}

// The engine tables (made through the component itself) and their SQLite
// twin, made once for the whole program.
class BenchData {
public:
    static BenchData& Get() {
        static BenchData data;
        return data;
    }
    ~BenchData() {
        // The engine's components stop before the folder that holds their tables is removed.
        vorkeltb::ShutDownDatasetComponents();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    // Returns a closed table that the caller owns and opens. It needs only FFolder, which is set
    // before the constructor's body runs, so the constructor can use it as well.
    std::unique_ptr<TVORKELTable> Table(const char16_t* Name) const {
        auto table = std::make_unique<TVORKELTable>();
        table->SetDatabaseName(platform::AnsiToUnicode(FFolder));
        table->SetTableName(Name);
        return table;
    }
    std::string SqlitePath() const { return FFolder + "/bench.sqlite"; }

private:
    BenchData() : FFolder(vorkel_bench::ScratchFolder()) {
        vorkeltb::StartDatasetComponents();
        {
            // The braces end this table object's life as soon as the table exists; the benchmarks
            // make their own objects for it.
            auto lines = Table(u"APPENDS");
            lines->FieldDefs().Add(Field(u"Day", platform::ftInteger));
            lines->FieldDefs().Add(Field(u"Code", platform::ftInteger));
            lines->FieldDefs().Add(Field(u"Amount", platform::ftFloat));
            lines->CreateTable();
        }
        {
            auto days = Table(u"DAYS");
            days->FieldDefs().Add(Field(u"Day", platform::ftInteger));
            days->IndexDefs().Add(Index(u"Key", u"Day", platform::ixPrimary | platform::ixUnique));
            days->CreateTable();
            auto detail = Table(u"LINES");
            detail->FieldDefs().Add(Field(u"Day", platform::ftInteger));
            detail->FieldDefs().Add(Field(u"Line", platform::ftAutoInc));
            detail->FieldDefs().Add(Field(u"Amount", platform::ftFloat));
            // Day leads the key, so the lines of one day lie together and the detail can be linked
            // on Day alone. Line makes each key unique.
            detail->IndexDefs().Add(Index(u"Key", u"Day;Line", platform::ixPrimary | platform::ixUnique));
            detail->CreateTable();
            // Exclusive use is requested while the tables are still closed, after they are created
            // and before they are opened for the fill.
            days->SetExclusive(true);
            detail->SetExclusive(true);
            days->Open();
            detail->Open();
            for (int32_t day = 1; day <= kDays; ++day) {
                days->Append();
                days->FieldByName(u"Day")->SetAsInteger(day);
                days->Post();
                for (int32_t line = 0; line < kLinesPerDay; ++line) {
                    // Line is not assigned here, as it is an auto-increment field. Each day gets
                    // the amounts 0, 1.5 and so on up to 13.5.
                    detail->Append();
                    detail->FieldByName(u"Day")->SetAsInteger(day);
                    detail->FieldByName(u"Amount")->SetAsFloat(line * 1.5);
                    detail->Post();
                }
            }
        }
#ifdef VORKEL_HAVE_SQLITE
        sqlite3* db = nullptr;
        sqlite3_open(SqlitePath().c_str(), &db);
        // Left empty and without an index, like APPENDS; the append benchmark fills it.
        vorkel_bench::Exec(db, "CREATE TABLE appends (day INTEGER, code INTEGER, amount REAL)");
        // The primary key starts with day, as in LINES, so SQLite can find a day's rows and return
        // them by line without a scan or a sort.
        vorkel_bench::Exec(db, "CREATE TABLE lines (day INTEGER, line INTEGER, amount REAL, PRIMARY KEY (day, line))");
        vorkel_bench::Exec(db, "BEGIN");
        vorkel_bench::InsertRows(db, "INSERT INTO lines VALUES (?, ?, ?)", 0, kDays * kLinesPerDay,
                                 [](sqlite3_stmt* Insert, int32_t I) {
                                     sqlite3_bind_int(Insert, 1, I / kLinesPerDay + 1);
                                     sqlite3_bind_int(Insert, 2, I + 1);
                                     sqlite3_bind_double(Insert, 3, (I % kLinesPerDay) * 1.5);
                                 });
        vorkel_bench::Exec(db, "COMMIT");
        sqlite3_close(db);
#endif
    }

    std::string FFolder;
};

// ---- Append and post ---------------------------------------------------------------------------------

#ifdef VORKEL_HAVE_SQLITE
void BM_Append_SQLiteInsertOneTransaction(benchmark::State& state) {
    BenchData& data = BenchData::Get();
    sqlite3* db = nullptr;
    sqlite3_open(data.SqlitePath().c_str(), &db);
    TRatioClock clock;
    int64_t rows = 0;
    for (auto _ : state) {
        // Runs before the clock starts, so that every iteration times inserts into an empty table.
        vorkel_bench::Exec(db, "DELETE FROM appends");
        clock.Start();
        // The clock covers the whole transaction; without BEGIN each insert would be committed by
        // itself.
        vorkel_bench::Exec(db, "BEGIN");
        vorkel_bench::InsertRows(db, "INSERT INTO appends VALUES (?, ?, ?)", 0, kAppends,
                                 [](sqlite3_stmt* Insert, int32_t I) {
                                     // Ten rows in a row share a day: 0 to 9 give day 0, and 9,990
                                     // to 9,999 give day 999. The engine loops write the same
                                     // values.
                                     sqlite3_bind_int(Insert, 1, I / 10);
                                     sqlite3_bind_int(Insert, 2, I);
                                     sqlite3_bind_double(Insert, 3, I * 0.5);
                                 });
        vorkel_bench::Exec(db, "COMMIT");
        clock.Stop();
        rows += kAppends;
    }
    state.SetItemsProcessed(rows);
    vorkel_bench::RecordReference(state, "append", clock.NanosecondsPer(rows));
    sqlite3_close(db);
}
BENCHMARK(BM_Append_SQLiteInsertOneTransaction)->Unit(benchmark::kMillisecond);
#endif

void BM_Append_TableAppendPost(benchmark::State& state) {
    BenchData& data = BenchData::Get();
    auto table = data.Table(u"APPENDS");
    table->Open();
    platform::TField* day = table->FieldByName(u"Day");
    platform::TField* code = table->FieldByName(u"Code");
    platform::TField* amount = table->FieldByName(u"Amount");
    TRatioClock clock;
    int64_t rows = 0;
    for (auto _ : state) {
        // The table is emptied while closed and then opened again, all outside the timer.
        table->Close();
        table->EmptyTable();
        table->Open();
        clock.Start();
        // Each pass is a full edit cycle: Append starts a new record, the three fields take their
        // values and Post stores it before the next begins.
        for (int32_t i = 0; i < kAppends; ++i) {
            table->Append();
            day->SetAsInteger(i / 10);
            code->SetAsInteger(i);
            amount->SetAsFloat(i * 0.5);
            table->Post();
        }
        clock.Stop();
        rows += kAppends;
    }
    state.SetItemsProcessed(rows);
    vorkel_bench::ReportRatio(state, "append", clock.NanosecondsPer(rows));
}
BENCHMARK(BM_Append_TableAppendPost)->Unit(benchmark::kMillisecond);

void BM_Append_BareCursorAppendRecord(benchmark::State& state) {
    BenchData& data = BenchData::Get();
    auto table = data.Table(u"APPENDS");
    TRatioClock clock;
    int64_t rows = 0;
    for (auto _ : state) {
        table->EmptyTable();
        table->Open();
        // The cursor belongs to the table and is fetched anew after each Open, because every
        // iteration ends by closing the table.
        vorkelen::TVORKELCursor& cursor = *table->Handle();
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        clock.Start();
        for (int32_t i = 0; i < kAppends; ++i) {
            cursor.InitRecord(buffer.data());
            // PutField takes the address of a value, so the computed ones need variables of their
            // own; i can be passed directly.
            const int32_t dayValue = i / 10;
            const double amountValue = i * 0.5;
            cursor.PutField(1, buffer.data(), &dayValue, false, false);
            cursor.PutField(2, buffer.data(), &i, false, false);
            cursor.PutField(3, buffer.data(), &amountValue, false, false);
            cursor.AppendRecord(buffer.data(), false, true, false, false, false);
        }
        clock.Stop();
        // Closed after the clock stops, so that EmptyTable finds the table closed in the next
        // iteration.
        table->Close();
        rows += kAppends;
    }
    state.SetItemsProcessed(rows);
    vorkel_bench::ReportRatio(state, "append", clock.NanosecondsPer(rows));
}
BENCHMARK(BM_Append_BareCursorAppendRecord)->Unit(benchmark::kMillisecond);

// ---- Master-detail -----------------------------------------------------------------------------------

#ifdef VORKEL_HAVE_SQLITE
void BM_MasterDetail_SQLiteSelectPerDay(benchmark::State& state) {
    BenchData& data = BenchData::Get();
    sqlite3* db = nullptr;
    sqlite3_open(data.SqlitePath().c_str(), &db);
    sqlite3_stmt* select = nullptr;
    // Prepared once outside the timer, so a day costs binding, stepping and resetting, but no
    // parsing.
    sqlite3_prepare_v2(db, "SELECT line, amount FROM lines WHERE day = ? ORDER BY line", -1, &select, nullptr);
    TRatioClock clock;
    int64_t days = 0;
    for (auto _ : state) {
        clock.Start();
        for (int32_t day = 1; day <= kDays; ++day) {
            sqlite3_bind_int(select, 1, day);
            while (sqlite3_step(select) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_double(select, 1));
            // Needed before the next day can be bound, as a statement that has been stepped
            // refuses new values until it is reset.
            sqlite3_reset(select);
        }
        clock.Stop();
        // The unit is a day with its ten lines, not a single line, here and in the engine
        // benchmark.
        days += kDays;
    }
    state.SetItemsProcessed(days);
    vorkel_bench::RecordReference(state, "day", clock.NanosecondsPer(days));
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_MasterDetail_SQLiteSelectPerDay)->Unit(benchmark::kMillisecond);
#endif

void BM_MasterDetail_TableMovesMaster(benchmark::State& state) {
    BenchData& data = BenchData::Get();
    auto master = data.Table(u"DAYS");
    auto detail = data.Table(u"LINES");
    // Declared after both tables and so destroyed before them, which is why the detail has to be
    // detached from it at the end.
    platform::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    // Index, source and linking field are set while both tables are closed. The master opens
    // first, so it has a current day when the detail opens.
    detail->SetIndexFieldNames(u"Day");
    detail->SetMasterSource(&source);
    detail->SetMasterFields(u"Day");
    master->Open();
    detail->Open();
    platform::TField* amount = detail->FieldByName(u"Amount");
    TRatioClock clock;
    int64_t days = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        clock.Start();
        master->First();
        while (!master->Eof()) {
            // The master's move has changed which lines the detail shows; this starts at the first
            // of them, and Eof then marks the end of that day's lines.
            detail->First();
            while (!detail->Eof()) {
                benchmark::DoNotOptimize(amount->AsFloat());
                ++lines;
                detail->Next();
            }
            master->Next();
            ++days;
        }
        clock.Stop();
    }
    // Each day shows exactly its own lines.
    if (lines != days * kLinesPerDay) state.SkipWithError("the detail did not follow its master");
    state.SetItemsProcessed(days);
    vorkel_bench::ReportRatio(state, "day", clock.NanosecondsPer(days));
    // The detail is closed and let go of the source while that still exists; otherwise it would
    // keep a pointer to a destroyed object.
    detail->Close();
    detail->SetMasterSource(nullptr);
}
BENCHMARK(BM_MasterDetail_TableMovesMaster)->Unit(benchmark::kMillisecond);

}  // namespace
