// A custom SQL function beside a built-in one over the same 100,000 rows.
//
// SQL SELECT execution is not yet built, so the row-by-row call runs through
// a filter expression on a cursor (the evaluator SELECT uses too):
// ZERO(A) + A = 42, a function declared on the engine component and computed
// by its OnCustomFunction handler (it returns 0: its handler does not read
// the argument, so the handler's own work stays out of the measure), beside
// ABS(A) = 42, a built-in function. Both count the records with A = 42
// among A = i mod 1000 (100 records).
// With SQLite the same pair runs beside it: a function registered through
// sqlite3_create_function beside abs(), as SELECT COUNT(*) ... WHERE.
// Printed per run: our milliseconds for the custom and the built-in call,
// and SQLite's for both when it is present.
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_component.h"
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

constexpr int32_t kRecords = 100000;
const char* const kCustom = "ZERO(A) + A = 42";
const char* const kBuiltIn = "ABS(A) = 42";
constexpr int64_t kExpected = kRecords / 1000;

std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

// The engine with ZERO declared, and table T (A INTEGER) filled once.
class BenchTable {
public:
    BenchTable() : FFolder(ScratchFolder()) {
        vorkeltb::StartDatasetComponents();
        vorkeltb::TVORKELEngine& engine = *vorkeltb::GetGlobalEngine();
        engine.GetFunctions()->CreateFunction(platform::ftInteger, u"ZERO")->Params()->CreateFunctionParam(
            platform::ftInteger);
        engine.SetOnCustomFunction([](vorkeltb::TVORKELEngineInstance*, const platform::UnicodeString&,
                                      vorkeltb::TVORKELParams*, platform::Variant& Result) {
            Result = platform::Variant(0);
        });
        engine.SetActive(true);
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        TVORKELFieldDefinition field;
        field.FieldNum = 1;
        field.FieldName = "A";
        field.DataType = vorkelcn::dtInteger;
        field.Offset = vorkelcn::RecordPrefixSize;
        SetFieldDataSize(field);
        TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        TVORKELTableCreateParams params;
        params.IndexPageSize = 4096;
        params.BlobBlockSize = 512;
        params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        FDatabase->CloseTable(FDatabase->CreateTable("T", false, params), false, false, false, false);
        FCursor = new TVORKELCursor(FDatabase, false);
        FCursor->SetTableName("T");
        FCursor->SetExclusive(true);
        FCursor->OpenCursor(false, false);
        Fill();
    }
    ~BenchTable() {
        delete FCursor;
        FSession.reset();
        vorkeltb::ShutDownDatasetComponents();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }

    int64_t Count(const std::string& Text) {
        int32_t handle = 0;
        FCursor->AddFilter(&Text, nullptr, false, {}, false, true, false, false, handle);
        FCursor->ActivateFilter(handle);
        const int64_t count = FCursor->GetRecordCount();
        FCursor->DropFilter(handle, false);
        return count;
    }
    const std::string& Folder() const { return FFolder; }

private:
    void Fill() {
        std::vector<uint8_t> buffer(FCursor->GetRecordSize());
        std::vector<int32_t> numbers(kRecords);
        for (int32_t i = 0; i < kRecords; ++i) {
            FCursor->InitRecord(buffer.data());
            const int32_t a = i % 1000;
            FCursor->PutField(1, buffer.data(), &a, false, false);
            TVORKELCursor::PutRecordID(i + 1, buffer.data());
            TVORKELRecord* record = nullptr;
            FCursor->NewRecord(record);
            numbers[static_cast<std::size_t>(i)] = record->Number();
            std::memcpy(record->Buffer(), buffer.data(), FCursor->GetPhysicalRecordSize());
            record->SetOriginalNumber(record->Number());
            record->SetIsDirty(true);
            FCursor->PutRecord(record);
            FCursor->GetTableManager()->IncRecordCount();
        }
        FCursor->SetLastRecordID(kRecords);
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        FCursor->SelectIndexPosition(0);
        for (int32_t i = 0; i < kRecords; ++i) {
            FCursor->InitRecord(buffer.data());
            TVORKELCursor::PutRecordID(i + 1, buffer.data());
            FCursor->GetKeyValues(buffer.data(), key.data());
            FCursor->InsertKey(key.data(), numbers[static_cast<std::size_t>(i)]);
        }
        FCursor->SetIndexPos(0);
        FCursor->GetTableManager()->FlushBuffers(true, true, true, false, false);
    }

    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    TVORKELCursor* FCursor = nullptr;
};

BenchTable& Table() {
    static BenchTable table;
    return table;
}

double TimedMs(const std::function<void()>& Work) {
    constexpr int kRuns = 5;
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) Work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRuns;
}

#if VORKEL_HAVE_SQLITE
void SqliteZero(sqlite3_context* Context, int, sqlite3_value**) { sqlite3_result_int(Context, 0); }

sqlite3* PeerDatabase() {
    static sqlite3* db = [] {
        sqlite3* handle = nullptr;
        sqlite3_open((Table().Folder() + "/peer.db").c_str(), &handle);
        sqlite3_create_function(handle, "ZERO", 1, SQLITE_UTF8, nullptr, SqliteZero, nullptr,
                                nullptr);
        sqlite3_exec(handle, "CREATE TABLE T (A INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle, "INSERT INTO T VALUES (?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < kRecords; ++i) {
            sqlite3_bind_int(insert, 1, i % 1000);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        return handle;
    }();
    return db;
}

int64_t PeerCount(const char* Condition) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(PeerDatabase(), (std::string("SELECT COUNT(*) FROM T WHERE ") + Condition).c_str(), -1, &select,
                       nullptr);
    sqlite3_step(select);
    const int64_t count = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    return count;
}
#endif

// Range 0: the custom function, 1: the built-in one. The counters give both
// of ours and, with SQLite, both of SQLite's side by side.
void BM_FunctionCall(benchmark::State& state) {
    const char* condition = state.range(0) == 0 ? kCustom : kBuiltIn;
    BenchTable& table = Table();
    int64_t count = 0;
    for (auto _ : state) count = table.Count(condition);
    if (count != kExpected) state.SkipWithError("unexpected record count");
    state.SetLabel(std::string(condition) + " (filter expression; SELECT execution not yet built)");
    state.counters["custom_ms"] = TimedMs([&] { table.Count(kCustom); });
    state.counters["builtin_ms"] = TimedMs([&] { table.Count(kBuiltIn); });
#if VORKEL_HAVE_SQLITE
    if (PeerCount(kCustom) != kExpected || PeerCount(kBuiltIn) != kExpected) {
        state.SkipWithError("SQLite's counts differ");
    }
    state.counters["sqlite_custom_ms"] = TimedMs([&] { PeerCount(kCustom); });
    state.counters["sqlite_builtin_ms"] = TimedMs([&] { PeerCount(kBuiltIn); });
#endif
}

}  // namespace

BENCHMARK(BM_FunctionCall)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
