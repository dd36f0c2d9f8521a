// A long IN list of constants: SELECT COUNT(*) FROM T WHERE ID IN (...) with
// K values, prepared and executed, on a table of 10,000 rows T(ID INTEGER,
// Name VARCHAR(40), F FLOAT), beside SQLite preparing and stepping the same
// statement on a file database holding the same rows; the same with a list of
// texts (Name IN ('name 1', ...)) and of FLOATs (F IN (1.5, ...)). Neither
// table has an index, so both sides test every row against the list. Time is reported per
// list element; the heap growth while our statement is prepared and
// executed (the allocator's count of bytes in use) is reported per element as
// "heap_bytes_per_item".
//
// VORKEL_BENCH_RECORDS sets the row count.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/sanitizers.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif
#if defined(VORKEL_ADDRESS_SANITIZER)
// The address sanitizer's allocator keeps its own count.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using vorkel_bench::TRatioClock;

class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/vorkel_in_bench_XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

int32_t RecordCount() {
    const char* text = std::getenv("VORKEL_BENCH_RECORDS");
    if (text != nullptr && std::atoi(text) > 0) return std::atoi(text);
    return 10000;
}

// The lists measured: of integers (ID), texts (Name) and FLOATs (F).
enum TListKind : int64_t { lkInteger = 0, lkText = 1, lkFloat = 2 };

// Row Id's name and FLOAT.
std::string RowName(int64_t Id) { return "name " + std::to_string(Id); }
double RowFloat(int64_t Id) { return static_cast<double>(Id) + 0.5; }

// The statement with Items values: those of every third row, so that about a
// third of the rows below 3 x Items match.
std::string InListStatement(int64_t Items, int64_t Kind) {
    static const char* const columns[] = {"ID", "Name", "F"};
    std::string text = std::string("SELECT COUNT(*) FROM T WHERE ") + columns[Kind] + " IN (";
    for (int64_t i = 0; i < Items; ++i) {
        if (i > 0) text += ", ";
        const int64_t id = i * 3 + 1;
        if (Kind == lkText) {
            text += "'" + RowName(id) + "'";
        } else if (Kind == lkFloat) {
            text += std::to_string(id) + ".5";
        } else {
            text += std::to_string(id);
        }
    }
    return text + ")";
}

// Bytes the heap holds now.
std::size_t HeapInUse() {
#if defined(VORKEL_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

std::string Label(int64_t Items, int64_t Kind) {
    static const char* const kinds[] = {"", "text ", "float "};
    return std::string("in list ") + kinds[Kind] + std::to_string(Items);
}

#ifdef VORKEL_HAVE_SQLITE
void BM_SqliteInList(benchmark::State& state) {
    const int64_t items = state.range(0);
    const int64_t kind = state.range(1);
    const int32_t records = RecordCount();
    ScratchFolder folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE T (ID INTEGER, Name VARCHAR(40), F FLOAT)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int32_t id = 1; id <= records; ++id) {
        const std::string name = RowName(id);
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, RowFloat(id));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const std::string text = InListStatement(items, kind);
    TRatioClock clock;
    int64_t count = 0;
    for (auto _ : state) {
        clock.Start();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        clock.Stop();
    }
    state.counters["rows"] = static_cast<double>(count);
    vorkel_bench::RecordReference(state, Label(items, kind), clock.NanosecondsPer(state.iterations() * items));
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteInList)
    ->ArgsProduct({{1000, 10000, 100000}, {lkInteger, lkText, lkFloat}})
    ->Unit(benchmark::kMillisecond);
#endif

void BM_VorkelInList(benchmark::State& state) {
    const int64_t items = state.range(0);
    const int64_t kind = state.range(1);
    const int32_t records = RecordCount();
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("vorkel.lck");
    ScratchFolder folder;
    vorkelen::TVORKELSessionManager session(&engine);
    vorkelen::TVORKELDatabaseManager* database = session.OpenDatabase({}, folder.Path(), false, false, false);
    {
        std::unique_ptr<vorkelsq::TVORKELStatementManager> create(new vorkelsq::TVORKELStatementManager(database));
        create->PrepareStatement("CREATE TABLE T (ID INTEGER, Name VARCHAR(40), F FLOAT)", 1, 1);
        vorkelen::TVORKELCursor* none = nullptr;
        std::string plan;
        create->ExecuteStatement(none, 0, nullptr, nullptr, false, plan, false, false, false);
    }
    {
        vorkelen::TVORKELCursor cursor(database, false);
        cursor.SetTableName("T");
        cursor.SetExclusive(true);
        cursor.OpenCursor(false, false);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        for (int32_t id = 1; id <= records; ++id) {
            char name[41] = {};
            std::snprintf(name, sizeof(name), "%s", RowName(id).c_str());
            const double number = RowFloat(id);
            cursor.InitRecord(buffer.data());
            cursor.PutField(1, buffer.data(), &id, false, false);
            cursor.PutField(2, buffer.data(), name, false, false);
            cursor.PutField(3, buffer.data(), &number, false, false);
            cursor.AppendRecord(buffer.data(), false, true, false, false, false);
        }
        cursor.FlushBuffers(true, false, true, true, true);
        cursor.CloseCursor(false);
    }
    const std::string text = InListStatement(items, kind);
    TRatioClock clock;
    double heapPerItem = 0;
    int32_t count = 0;
    for (auto _ : state) {
        const std::size_t heapBefore = HeapInUse();
        clock.Start();
        std::unique_ptr<vorkelsq::TVORKELStatementManager> statement(new vorkelsq::TVORKELStatementManager(database));
        statement->PrepareStatement(text, 1, 1);
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        clock.Stop();
        const std::size_t heapAfter = HeapInUse();
        heapPerItem = heapAfter > heapBefore ? static_cast<double>(heapAfter - heapBefore) / items : 0;
        if (result != nullptr) count = result->GetRecordCount();
    }
    state.counters["heap_bytes_per_item"] = heapPerItem;
    state.counters["result_records"] = count;
    vorkel_bench::ReportRatio(state, Label(items, kind), clock.NanosecondsPer(state.iterations() * items));
    session.CloseDatabase(database, false);
}
BENCHMARK(BM_VorkelInList)
    ->ArgsProduct({{1000, 10000, 100000}, {lkInteger, lkText, lkFloat}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
