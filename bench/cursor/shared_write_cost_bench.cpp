// What one write of a table opened shared costs the engine in CPU time
// (user and system, the measure that stays steady on a loaded machine):
// appends in random key order, updates of an unindexed and of an indexed
// field, and deletes, each its own line, in the same table as
// engine_vs_sqlite_bench's T (four indexes, a memo field). SQLite's side of
// these writes is in engine_vs_sqlite_bench; this program is for setting
// one engine build beside another (say one configured with
// -DVORKEL_BENCH_NO_JOURNAL=ON), run in turn on one core.
//
// Records: VORKEL_BENCH_RECORDS (default 20,000); each change line touches
// a tenth of them. VORKEL_BENCH_PASSWORD=P makes the table encrypted.
// VORKEL_BENCH_FORCED=1 turns on ForceBufferFlush.
//
// For counting system calls per write: each line starts and ends with a
// getppid call, so that an strace log of the run can be cut into lines
// (bench/count_write_syscalls.sh).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/cursor/bench_t_table.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace {

using namespace vorkelen;
using vorkel_bench::Clock;
using vorkel_bench::CpuSeconds;
using vorkel_bench::EnvCount;
using vorkel_bench::ScratchFolder;
using vorkel_bench::Seconds;

using vorkel_bench::FieldAmount;
using vorkel_bench::FieldDay;
using vorkel_bench::FieldID;
using vorkel_bench::FieldK;
using vorkel_bench::FieldName;
using vorkel_bench::IndexPrimary;
using vorkel_bench::TRow;
using vorkel_bench::AppendTRow;
using vorkel_bench::FindTRecord;

std::string Password() {
    const char* value = std::getenv("VORKEL_BENCH_PASSWORD");
    return value != nullptr ? value : "";
}

// User and system CPU seconds of the process so far.
struct TCpuSplit {
    double User = 0;
    double System = 0;
};
TCpuSplit CpuSplit() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& Time) {
        return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_usec) * 1e-6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// One timed line: CPU time (all, user, system) and wall time per operation,
// between two markers.
class TLine {
public:
    TLine(benchmark::State& State, const char* Name, int64_t Operations)
        : FState(State), FName(Name), FOperations(Operations) {
        getppid();
        FCpu = CpuSeconds();
        FSplit = CpuSplit();
        FStart = Clock::now();
    }
    ~TLine() {
        const double cpu = CpuSeconds() - FCpu;
        const double wall = Seconds(FStart);
        const TCpuSplit split = CpuSplit();
        getppid();
        const double ops = static_cast<double>(std::max<int64_t>(FOperations, 1));
        std::printf("  %-32s %8lld ops  cpu %8.2f us/op  wall %8.2f us/op  user %8.2f  sys %8.2f\n", FName,
                    static_cast<long long>(FOperations), cpu * 1e6 / ops, wall * 1e6 / ops,
                    (split.User - FSplit.User) * 1e6 / ops, (split.System - FSplit.System) * 1e6 / ops);
        std::fflush(stdout);
        FState.counters[std::string(FName) + " cpu us/op"] = cpu * 1e6 / ops;
    }
    TLine(const TLine&) = delete;
    TLine& operator=(const TLine&) = delete;

private:
    benchmark::State& FState;
    const char* FName;
    int64_t FOperations;
    double FCpu;
    TCpuSplit FSplit;
    Clock::time_point FStart;
};

void BM_SharedWrites(benchmark::State& State) {
    const int32_t records = EnvCount("VORKEL_BENCH_RECORDS", 20000);
    const bool forced = EnvCount("VORKEL_BENCH_FORCED", 0) > 0;
    std::mt19937_64 random(20261215);
    std::vector<TRow> rows(static_cast<std::size_t>(records));
    for (int32_t i = 0; i < records; ++i) {
        TRow& row = rows[static_cast<std::size_t>(i)];
        row.ID = i + 1;
        row.K = static_cast<int32_t>(random() % 1000);
        row.Amount = static_cast<double>(random() % 100000) / 100.0;
        row.Day = 734000 + static_cast<int32_t>(random() % 3653);
        char* name = row.Name;
        for (int c = 0; c < 9; ++c) *name++ = static_cast<char>('a' + random() % 26);
        std::snprintf(name, 20, " %d", row.ID);
    }
    std::vector<int32_t> order(static_cast<std::size_t>(records));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<int32_t> picked = order;
    std::shuffle(picked.begin(), picked.end(), random);
    const auto tenth = static_cast<std::ptrdiff_t>(std::max(1, records / 10));
    const std::vector<int32_t> updates(picked.begin(), picked.begin() + tenth);
    const std::vector<int32_t> indexed(picked.begin() + tenth, picked.begin() + std::min<std::ptrdiff_t>(2 * tenth, records));
    const std::vector<int32_t> deletes(picked.begin() + std::min<std::ptrdiff_t>(2 * tenth, records),
                                       picked.begin() + std::min<std::ptrdiff_t>(3 * tenth, records));

    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        auto session = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        session->SetForceBufferFlush(forced);
        if (!Password().empty()) session->AddPassword(Password());
        TVORKELDatabaseManager* database = session->OpenDatabase("", folder, false, false, false);
        {
            auto table = vorkel_bench::CreateTTable(database, "T", Password(), false);
            TVORKELCursor& cursor = *table;
            std::vector<uint8_t> buffer(cursor.GetRecordSize());
            std::vector<uint8_t> search(cursor.GetRecordSize());
            cursor.InitRecord(search.data());
            auto find = [&](int32_t ID) { return FindTRecord(cursor, ID, search, buffer); };
            {
                TLine line(State, "append in random key order", records);
                for (int32_t id : order) {
                    AppendTRow(cursor, rows[static_cast<std::size_t>(id - 1)], buffer);
                }
            }
            cursor.SetIndexPos(IndexPrimary);
            {
                TLine line(State, "update unindexed Amount", static_cast<int64_t>(updates.size()));
                for (int32_t id : updates) {
                    if (!find(id)) continue;
                    cursor.GetCurrentRecord(buffer.data(), true);
                    const double amount = rows[static_cast<std::size_t>(id - 1)].Amount + 1;
                    cursor.PutField(FieldAmount, buffer.data(), &amount, false, false);
                    cursor.ModifyRecord(buffer.data(), true, true, false);
                }
            }
            {
                TLine line(State, "update indexed K", static_cast<int64_t>(indexed.size()));
                for (int32_t id : indexed) {
                    if (!find(id)) continue;
                    cursor.GetCurrentRecord(buffer.data(), true);
                    const int32_t k = (rows[static_cast<std::size_t>(id - 1)].K + 500) % 1000;
                    cursor.PutField(FieldK, buffer.data(), &k, false, false);
                    cursor.ModifyRecord(buffer.data(), true, true, false);
                }
            }
            {
                TLine line(State, "delete", static_cast<int64_t>(deletes.size()));
                for (int32_t id : deletes) {
                    if (find(id)) cursor.DeleteRecord(buffer.data(), true);
                }
            }
            // The writes must all have gone in: the count a whole run leaves.
            const int64_t left = cursor.GetRecordCount();
            if (left != records - static_cast<int64_t>(deletes.size())) {
                State.SkipWithError("the table does not hold what was written");
            }
            cursor.CloseCursor(false);
        }
        session->CloseDatabase(database, false);
        session.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
BENCHMARK(BM_SharedWrites)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
