// Filtered record counts of a cursor against SQLite's COUNT(*) with the same
// WHERE on the same data and indexes.
//
// 1,000,000 records of (A INTEGER, B INTEGER, C INTEGER), A = i mod 1000
// (an equality yields 0.1 %), B a shuffled 0 .. 999,999 (B < 10,000 yields
// 1 %), C = i mod 7 and not indexed; A and B have non-unique indexes. The
// table is opened exclusively in $TMPDIR or /tmp. Each run adds the filter
// text, activates it and reads RecordCount (then drops it); SQLite runs
// SELECT COUNT(*) FROM T WHERE <the same text> through one prepared
// statement on a file database with indexes on A and B. Conditions: an
// indexed equality, an indexed range of about 1 %, an unindexed comparison,
// and an AND of two indexed conditions.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_tables.h"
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

// Both engines load exactly this many rows, and BValues() is sized by it, so the counts stay
// comparable if it changes. The share of rows each condition matches does depend on it: with
// 1,000,000 rows A = 5 matches 1,000, and C = 3 matches 142,857, since 1,000,000 = 7 * 142,857 + 1
// and the one spare row has C = 0.
constexpr int32_t kRecords = 1000000;

// The benchmark argument indexes this array, so a new entry also needs a wider DenseRange at the
// registrations. Each text goes unchanged to both engines and must parse in both.
const char* const kConditions[] = {"A = 5", "B < 10000", "C = 3", "A < 100 AND B < 100000"};
// Built once and read by both loaders, so row i holds the same B in each engine. The values are a
// permutation, without duplicates, so B < 10000 matches exactly 10,000 rows whatever the order;
// the fixed seed keeps that order the same from run to run.
const std::vector<int32_t>& BValues() {
    static const std::vector<int32_t> values = [] {
        std::vector<int32_t> v(kRecords);
        std::iota(v.begin(), v.end(), 0);
        std::shuffle(v.begin(), v.end(), std::mt19937(42));
        return v;
    }();
    return values;
}

std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, which is
    // why it gets the string's own writable buffer.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

// The table, filled once and shared by every run.
class BenchTable {
public:
    BenchTable() : FFolder(ScratchFolder()) {
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        std::vector<TVORKELFieldDefinition> fields(3);
        const char* names[] = {"A", "B", "C"};
        uint16_t offset = vorkelcn::RecordPrefixSize;
        for (uint16_t i = 0; i < 3; ++i) {
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
            fields[i].FieldName = names[i];
            fields[i].DataType = vorkelcn::dtInteger;
            fields[i].Offset = offset;
            // Must run before the next line, which reads DataSize. Each field takes its data size
            // plus one byte, so with 4-byte integers the fields would start at the prefix size,
            // then 5 and 10 bytes after it.
            SetFieldDataSize(fields[i]);
            offset = static_cast<uint16_t>(offset + fields[i].DataSize + 1);
        }
        TVORKELIndexDefinition byA;
        byA.IndexName = "ByA";
        byA.KeyFieldCount = 1;
        // Key fields are named by FieldNum, which starts at 1, so 1 is A and, in the copy below, 2
        // is B.
        byA.KeyFields[0] = 1;
        byA.KeySize = 9;
        TVORKELIndexDefinition byB = byA;
        byB.IndexName = "ByB";
        byB.KeyFields[0] = 2;
        vorkel_bench::CreateBenchTable(*FDatabase, "T", fields, MakeAutoPrimaryIndexDefinition(), {&byA, &byB});

        // The cursor is owned through a raw pointer and works on the session's database, so the
        // destructor deletes it before it resets the session.
        FCursor = new TVORKELCursor(FDatabase, false);
        FCursor->SetTableName("T");
        FCursor->SetExclusive(true);
        FCursor->OpenCursor(false, false);
        Fill();
    }
    ~BenchTable() {
        delete FCursor;
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }

    // AddFilter hands back the handle that the activation and the drop both need. Dropping the
    // filter in every call keeps filters from piling up on the shared cursor, and the next call
    // starts without this one.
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
    void Record(int32_t I, std::vector<uint8_t>& Buffer) {
        FCursor->InitRecord(Buffer.data());
        const int32_t a = I % 1000;
        const int32_t b = BValues()[static_cast<std::size_t>(I)];
        const int32_t c = I % 7;
        FCursor->PutField(1, Buffer.data(), &a, false, false);
        FCursor->PutField(2, Buffer.data(), &b, false, false);
        FCursor->PutField(3, Buffer.data(), &c, false, false);
        TVORKELCursor::PutRecordID(I + 1, Buffer.data());
    }
    // Loads in two passes: first the records, then the keys of one index after another. The first
    // pass saves the number the engine gave each record, because the second must store that number
    // with the key.
    void Fill() {
        std::vector<uint8_t> buffer(FCursor->GetRecordSize());
        std::vector<int32_t> numbers(kRecords);
        for (int32_t i = 0; i < kRecords; ++i) {
            Record(i, buffer);
            TVORKELRecord* record = nullptr;
            FCursor->NewRecord(record);
            numbers[static_cast<std::size_t>(i)] = record->Number();
            std::memcpy(record->Buffer(), buffer.data(), FCursor->GetPhysicalRecordSize());
            record->SetOriginalNumber(record->Number());
            record->SetIsDirty(true);
            FCursor->PutRecord(record);
            FCursor->GetTableManager()->IncRecordCount();
        }
        // Matches the highest ID written by Record, which is I + 1 for the last row.
        FCursor->SetLastRecordID(kRecords);
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        // Three positions for three indexes: the automatic primary one plus ByA and ByB. The index
        // must be selected before GetKeyValues and InsertKey, which take no index argument.
        for (uint8_t position = 0; position <= 2; ++position) {
            FCursor->SelectIndexPosition(position);
            for (int32_t i = 0; i < kRecords; ++i) {
                Record(i, buffer);
                FCursor->GetKeyValues(buffer.data(), key.data());
                FCursor->InsertKey(key.data(), numbers[static_cast<std::size_t>(i)]);
            }
        }
        FCursor->SetIndexPos(0);
        FCursor->GetTableManager()->FlushBuffers(true, true, true, false, false);
    }

    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    TVORKELCursor* FCursor = nullptr;
};

// Built on the first call and reused afterwards, since the library may call a benchmark function
// several times while it settles on an iteration count.
BenchTable& Table() {
    static BenchTable table;
    return table;
}

#if VORKEL_HAVE_SQLITE
// The peer: the same rows and indexes in a SQLite file database.
sqlite3* PeerDatabase() {
    static sqlite3* db = [] {
        sqlite3* handle = nullptr;
        // Asking for the folder builds the engine's table first if no run has done so yet.
        const std::string path = Table().Folder() + "/peer.db";
        sqlite3_open(path.c_str(), &handle);
        sqlite3_exec(handle, "CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)", nullptr, nullptr, nullptr);
        // One transaction spans the inserts and both index builds; otherwise SQLite would commit
        // after every row.
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle, "INSERT INTO T VALUES (?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < kRecords; ++i) {
            sqlite3_bind_int(insert, 1, i % 1000);
            sqlite3_bind_int(insert, 2, BValues()[static_cast<std::size_t>(i)]);
            sqlite3_bind_int(insert, 3, i % 7);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "CREATE INDEX ByA ON T (A)", nullptr, nullptr, nullptr);
        sqlite3_exec(handle, "CREATE INDEX ByB ON T (B)", nullptr, nullptr, nullptr);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        // Gathers index statistics, which SQLite's planner uses to choose between the indexes on A
        // and B.
        sqlite3_exec(handle, "ANALYZE", nullptr, nullptr, nullptr);
        return handle;
    }();
    return db;
}

// One COUNT(*) with the condition; the count.
int64_t PeerCount(sqlite3_stmt* Select) {
    // The column has to be read before the reset, which ends the row. The reset also readies the
    // statement for the next call.
    sqlite3_step(Select);
    const int64_t count = sqlite3_column_int64(Select, 0);
    sqlite3_reset(Select);
    return count;
}

void BM_FilterCount_SQLite(benchmark::State& state) {
    const std::string text = kConditions[state.range(0)];
    sqlite3_stmt* select = nullptr;
    // Loading the peer database and preparing the statement happen before the loop, so only
    // stepping, reading and resetting are timed.
    sqlite3_prepare_v2(PeerDatabase(), ("SELECT COUNT(*) FROM T WHERE " + text).c_str(), -1, &select, nullptr);
    int64_t count = 0;
    for (auto _ : state) count = PeerCount(select);
    sqlite3_finalize(select);
    state.counters["records"] = static_cast<double>(count);
    state.SetLabel(text);
}
#endif

// Our count, with SQLite's time for the same condition beside it
// (sqlite_ms) and the ratio of the two (ours / SQLite's).
void BM_FilterCount_Vorkel(benchmark::State& state) {
    const std::string text = kConditions[state.range(0)];
    // Fetched before the loop so that the first fill is not timed.
    BenchTable& table = Table();
    int64_t count = 0;
    for (auto _ : state) count = table.Count(text);
    state.counters["records"] = static_cast<double>(count);
    state.SetLabel(text);
#if VORKEL_HAVE_SQLITE
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(PeerDatabase(), ("SELECT COUNT(*) FROM T WHERE " + text).c_str(), -1, &select, nullptr);
    // Returns the mean milliseconds of five runs. Both engines go through it, so the ratio
    // compares like with like and does not use the library's own timing.
    auto timed = [](auto&& Work) {
        constexpr int kRuns = 5;
        const auto start = std::chrono::steady_clock::now();
        for (int run = 0; run < kRuns; ++run) Work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRuns;
    };
    int64_t peer = 0;
    const double peerMs = timed([&] { peer = PeerCount(select); });
    const double ourMs = timed([&] { count = table.Count(text); });
    sqlite3_finalize(select);
    // Also checks correctness: differing counts turn the run into an error.
    if (peer != count) state.SkipWithError("the counts differ from SQLite's");
    state.counters["sqlite_ms"] = peerMs;
    state.counters["vorkel_ms"] = ourMs;
    // Below 1 means the cursor was faster: 2 ms against SQLite's 4 ms gives 0.5. A zero peer time
    // yields 0 instead of a division by zero.
    state.counters["ratio"] = peerMs > 0 ? ourMs / peerMs : 0;
#endif
}

}  // namespace

// DenseRange includes both ends, so 0 to 3 covers the four conditions.
BENCHMARK(BM_FilterCount_Vorkel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#if VORKEL_HAVE_SQLITE
BENCHMARK(BM_FilterCount_SQLite)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif
