// The engine's cursor beside SQLite (C API, prepared statements) on every
// table workload, the same data built in both from one seeded generator.
//
// Table T(ID INTEGER primary key, K INTEGER indexed, Name VARCHAR(40) with a
// case-insensitive index, Amount FLOAT, Day DATE indexed, Memo MEMO);
// SQLite's t holds the same columns (name COLLATE NOCASE, day as the
// engine's day number) with the same indexes. K takes 1,000 values (an
// equality yields 0.1 %), Amount 0.00 to 999.99 (Amount < 10 yields 1 %),
// Day ten years of days, Name three letters of a to j in mixed case first
// (a prefix of three yields 0.1 %).
//
// Records: 1,000,000; 100,000 with --quick or VORKEL_BENCH_QUICK=1;
// VORKEL_BENCH_RECORDS=N sets any other count. The forced rows (an OS flush
// per write) write VORKEL_BENCH_FORCED records (default 2,000); the BLOB
// rows move VORKEL_BENCH_BLOBS values of 64 KiB (default 1,000).
// VORKEL_BENCH_PASSWORD=P makes the engine's table encrypted with password
// P; a run with it beside one without gives the cost of the cipher. With
// VORKEL_BENCH_COUNT_CIPHER=1 besides, the cipher runs a block a call
// through the engine's block hooks (slower: a run for counting, not timing)
// and each engine line prints the bytes enciphered and deciphered per
// operation. VORKEL_BENCH_BLOB_VIA_CACHE=1 writes BLOB chains through the
// block cache instead of in runs, for the figure of the older way.
//
// Page caches made equal: each side holds VORKEL_BENCH_CACHE_KIB KiB in all
// (default 2,048, about SQLite's own default of 2,000 KiB). SQLite's one page
// cache gets all of it; the engine's data and BLOB caches keep their 32 KiB
// defaults and its index-page cache gets the rest.
//
// Durability made equal, one row group each:
//   shared     the engine's table opened shared, no OS flush,
//              beside SQLite in WAL mode, synchronous=OFF, one commit a row;
//   exclusive  the table opened exclusively, no OS flush (it writes what it
//              holds when the cache is full and at its close), beside the
//              same with locking_mode=EXCLUSIVE and each write line one
//              transaction;
//   forced     ForceBufferFlush, write workloads only: a shared table (an OS
//              flush a row) beside synchronous=FULL with a commit a row, then
//              an exclusive one (its flush at the close) beside
//              synchronous=FULL, locking_mode=EXCLUSIVE and each write line
//              one transaction.
// The close is its own line. Modify and delete refresh the cursor's range
// and filters, as the dataset's post does.
//
// Both sides prepare outside the timer: SQLite's statements, the engine's
// filters (added, that is parsed and optimised, before the timed runs, which
// activate, count and deactivate). The first run of each filter count, with
// the preparation and a cold cache of that filter's pages, is its own line
// ("first run") on both sides. SQLite gets the indexes a careful user would
// make for the counts (a composite (k, day) index for the AND, made before
// and dropped after the counts so that the write rows keep equal indexes).
//
// Every line's result (counts, sums) is compared between the sides, and
// after each write line the whole table is read back outside the timer
// (rows, sum of K, sum of Amount in cents, a hash of every row; after the
// BLOB writes a hash of every value written): the program fails (exit 2)
// when a side differs. At the end a table gives each workload's time per
// operation on both sides and the ratio engine / SQLite (below 1.0: the
// engine is faster).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/cursor/bench_t_table.h"
#include "engine/cursor/blobs/blob_runs.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/manager/engine_manager.h"

namespace {

using namespace vorkelen;
using vorkel_bench::Clock;
using vorkel_bench::EnvCount;
using vorkel_bench::ScratchFolder;
using vorkel_bench::Seconds;
using vorkel_bench::TRow;

bool QuickFlag = false;

// ---- Sizes and modes ------------------------------------------------------------------

struct TSizes {
    int32_t Records;
    int32_t Forced;
    int32_t Blobs;
    int32_t BlobSize = 64 * 1024;
};

// The page cache of each side in KiB (see the top of the file).
int32_t CacheKiB() { return EnvCount("VORKEL_BENCH_CACHE_KIB", 2048); }

// VORKEL_BENCH_PASSWORD, when set, makes the engine's table an encrypted one
// with that password, to set its rows beside a plain run's.
const std::string& Password() {
    static const std::string password = [] {
        const char* value = std::getenv("VORKEL_BENCH_PASSWORD");
        return std::string(value != nullptr ? value : "");
    }();
    return password;
}

// Bytes through the cipher since the current engine line began, when
// VORKEL_BENCH_COUNT_CIPHER routes it through the counting block hooks.
struct TCipherCount {
    int64_t Enciphered = 0;
    int64_t Deciphered = 0;
};
TCipherCount CipherCount;

bool CountCipher() { return !Password().empty() && EnvCount("VORKEL_BENCH_COUNT_CIPHER", 0) > 0; }

void InstallCipherCounter() {
    TVORKELEngineHooks& hooks = GetEngineManager().Hooks();
    hooks.OnEncryptBlock = [](void* Data, void* Block) {
        CipherCount.Enciphered += 8;
        vorkellb::BlowfishEncryptCBC(*static_cast<vorkellb::TBlowfishContext*>(Data), Block, Block);
    };
    hooks.OnDecryptBlock = [](void* Data, void* Block) {
        CipherCount.Deciphered += 8;
        vorkellb::BlowfishDecryptCBC(*static_cast<vorkellb::TBlowfishContext*>(Data), Block, Block);
    };
}

TSizes Sizes() {
    const bool quick = QuickFlag || EnvCount("VORKEL_BENCH_QUICK", 0) > 0;
    const int32_t records = EnvCount("VORKEL_BENCH_RECORDS", quick ? 100000 : 1000000);
    return {records, std::min(records, EnvCount("VORKEL_BENCH_FORCED", 2000)),
            std::min(records, EnvCount("VORKEL_BENCH_BLOBS", 1000))};
}

enum class TMode { Shared, Exclusive, ForcedShared, ForcedExclusive };

bool IsForced(TMode Mode) { return Mode == TMode::ForcedShared || Mode == TMode::ForcedExclusive; }
bool IsExclusive(TMode Mode) { return Mode == TMode::Exclusive || Mode == TMode::ForcedExclusive; }

const char* ModeTag(TMode Mode) {
    switch (Mode) {
        case TMode::Shared: return "1 shared";
        case TMode::Exclusive: return "2 exclusive";
        case TMode::ForcedShared: return "3 forced shared";
        default: return "4 forced exclusive";
    }
}

// ---- The data -----------------------------------------------------------------------------

// The engine's day number (day 1 = 0001-01-01) of a civil date.
int32_t DayNumber(int32_t Year, int32_t Month, int32_t Day) {
    Year -= Month <= 2 ? 1 : 0;
    const int32_t era = Year / 400;
    const int32_t yearOfEra = Year - era * 400;
    const int32_t dayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const int32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + 719163;  // days since 1970-01-01, moved to day 1 = 0001-01-01
}

// 'YYYY-MM-DD' of a day number, as the engine's filter texts take it.
std::string DateText(int32_t Number) {
    const int32_t z = Number - 719163 + 719468;
    const int32_t era = z / 146097;
    const int32_t dayOfEra = z - era * 146097;
    const int32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int32_t mp = (5 * dayOfYear + 2) / 153;
    const int32_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int32_t month = mp < 10 ? mp + 3 : mp - 9;
    const int32_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[16];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d", year, month, day);
    return text;
}

const int32_t FirstDay = DayNumber(2010, 1, 1);
constexpr int32_t DaySpan = 3653;

// Everything both sides do, drawn once from one seed.
struct TData {
    int32_t Count = 0;
    std::vector<TRow> Rows;              // the record of ID i + 1 at i
    std::vector<int32_t> RandomOrder;    // IDs in the order of the random append
    std::vector<int32_t> ReadIDs;        // point reads by primary key
    std::vector<int32_t> ReadKs;         // point reads by K
    std::vector<std::pair<int32_t, int32_t>> DayRanges;  // about 1 % each
    std::vector<int32_t> UpdateIDs;      // 10 %, unindexed field
    std::vector<int32_t> IndexedIDs;     // 10 %, indexed field
    std::vector<int32_t> DeleteIDs;      // 10 %
    std::vector<int32_t> BlobIDs;
    std::string BlobText;                // values are 64 KiB windows of it
    std::vector<std::pair<std::string, std::string>> Filters;  // engine text, SQLite WHERE

    explicit TData(int32_t Records, int32_t Blobs, int32_t BlobSize) : Count(Records) {
        std::mt19937_64 random(20261213);
        Rows.resize(static_cast<std::size_t>(Records));
        for (int32_t i = 0; i < Records; ++i) {
            TRow& row = Rows[static_cast<std::size_t>(i)];
            row.ID = i + 1;
            row.K = static_cast<int32_t>(random() % 1000);
            row.Amount = static_cast<double>(random() % 100000) / 100.0;
            row.Day = FirstDay + static_cast<int32_t>(random() % DaySpan);
            char* name = row.Name;
            for (int c = 0; c < 3; ++c) {
                const uint64_t draw = random();
                *name++ = static_cast<char>((draw & 1 ? 'A' : 'a') + (draw >> 1) % 10);
            }
            for (int c = 0; c < 6; ++c) *name++ = static_cast<char>('a' + random() % 26);
            std::snprintf(name, 20, " %d", row.ID);
        }
        RandomOrder.resize(static_cast<std::size_t>(Records));
        std::iota(RandomOrder.begin(), RandomOrder.end(), 1);
        std::shuffle(RandomOrder.begin(), RandomOrder.end(), random);

        const int32_t reads = std::max(1, Records / 10);
        for (int32_t i = 0; i < reads; ++i) {
            ReadIDs.push_back(1 + static_cast<int32_t>(random() % static_cast<uint64_t>(Records)));
            ReadKs.push_back(static_cast<int32_t>(random() % 1000));
        }
        for (int i = 0; i < 200; ++i) {
            const int32_t from = FirstDay + static_cast<int32_t>(random() % (DaySpan - 36));
            DayRanges.emplace_back(from, from + 35);
        }
        // Three disjoint tenths: updates of Amount, updates of K, deletes.
        std::vector<int32_t> ids(static_cast<std::size_t>(Records));
        std::iota(ids.begin(), ids.end(), 1);
        std::shuffle(ids.begin(), ids.end(), random);
        const auto tenth = static_cast<std::ptrdiff_t>(std::max(1, Records / 10));
        UpdateIDs.assign(ids.begin(), ids.begin() + tenth);
        IndexedIDs.assign(ids.begin() + tenth, ids.begin() + std::min<std::ptrdiff_t>(2 * tenth, Records));
        DeleteIDs.assign(ids.begin() + std::min<std::ptrdiff_t>(2 * tenth, Records),
                         ids.begin() + std::min<std::ptrdiff_t>(3 * tenth, Records));
        BlobIDs.assign(ids.end() - std::min<std::ptrdiff_t>(Blobs, Records), ids.end());

        const char* words[] = {"ledger", "rain", "tea", "walk", "station", "letter", "market", "garden",
                               "cash", "diary", "summer", "bridge", "train", "paper", "window", "river"};
        while (BlobText.size() < static_cast<std::size_t>(BlobSize) * 2) {
            BlobText += words[random() % 16];
            BlobText += random() % 9 == 0 ? ".\n" : " ";
        }

        const std::string day2011 = DateText(DayNumber(2011, 1, 1));
        const std::string day2012 = DateText(DayNumber(2012, 6, 15));
        Filters = {
            {"K = 123", "k = 123"},
            {"K < 10", "k < 10"},
            {"K < 100 AND Day < '" + day2011 + "'", "k < 100 AND day < " + std::to_string(DayNumber(2011, 1, 1))},
            {"K = 5 OR Day = '" + day2012 + "'", "k = 5 OR day = " + std::to_string(DayNumber(2012, 6, 15))},
            {"Amount < 10", "amount < 10"},
            {"UPPER(Name) LIKE UPPER('abc%')", "name LIKE 'abc%'"},
        };
    }
    const TRow& Row(int32_t ID) const { return Rows[static_cast<std::size_t>(ID - 1)]; }
    const char* BlobValue(int32_t Index) const {
        return BlobText.data() + (static_cast<std::size_t>(Index) * 4099) % (BlobText.size() / 2);
    }
};

const char* const FilterNames[] = {"filter count: indexed equality (0.1 %)",
                                   "filter count: indexed range (1 %)",
                                   "filter count: AND of two indexed",
                                   "filter count: OR of two indexed",
                                   "filter count: unindexed Amount < 10",
                                   "filter count: LIKE 'abc%' case-insensitive"};

const TData& Data() {
    static const TData data = [] {
        const TSizes sizes = Sizes();
        return TData(sizes.Records, sizes.Blobs, sizes.BlobSize);
    }();
    return data;
}

// ---- Results ------------------------------------------------------------------------------

// Time per operation of each line on both sides, printed with the ratio.
vorkel_bench::TSideBySide& Summary() {
    static vorkel_bench::TSideBySide summary({66, "ops", 9, "engine ns/op", "sqlite ns/op", 14});
    return summary;
}

// A number each side computed for a line (a count, a sum), compared at the
// end so that both sides are seen to do the same work.
std::map<std::string, std::pair<int64_t, int64_t>>& Checks() {
    static std::map<std::string, std::pair<int64_t, int64_t>> checks;
    return checks;
}

// Records one timed line of a side.
class TLine {
public:
    TLine(TMode Mode, bool Engine, int Number, const std::string& Name, int64_t Operations)
        : FEngine(Engine), FOperations(Operations), FStart(Clock::now()) {
        CipherCount = {};
        char prefix[32];
        std::snprintf(prefix, sizeof(prefix), "%s %02d ", ModeTag(Mode), Number);
        FName = prefix + Name;
    }
    // Seconds, when given, is the time measured (the parts of the line that
    // are timed), else the time since the line began.
    void Done(int64_t Check, double Measured = -1) {
        const double seconds = Measured >= 0 ? Measured : Seconds(FStart);
        Summary().Add(FName, FEngine, FOperations > 0 ? seconds * 1e9 / static_cast<double>(FOperations) : 0,
                      static_cast<int32_t>(FOperations));
        auto& check = Checks()[FName];
        (FEngine ? check.first : check.second) = Check;
        // Each line as soon as it is measured, so that a long run shows its
        // progress (the table at the end pairs them).
        std::printf("  %s %s: %.0f ns/op", FEngine ? "engine" : "sqlite", FName.c_str(),
                    FOperations > 0 ? seconds * 1e9 / static_cast<double>(FOperations) : 0);
        if (FEngine && CountCipher() && FOperations > 0) {
            std::printf(" (cipher: %.0f B/op enciphered, %.0f B/op deciphered)",
                        static_cast<double>(CipherCount.Enciphered) / static_cast<double>(FOperations),
                        static_cast<double>(CipherCount.Deciphered) / static_cast<double>(FOperations));
        }
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    std::string FName;
    bool FEngine;
    int64_t FOperations;
    Clock::time_point FStart;
};

std::string Count(const char* Text, int64_t N) { return std::string(Text) + " " + std::to_string(N); }

// A value compared between the sides that is not timed (the end state of a
// write line).
void Check(TMode Mode, bool Engine, int Number, const std::string& What, int64_t Value) {
    char name[96];
    std::snprintf(name, sizeof(name), "%s %02d end state: %s", ModeTag(Mode), Number, What.c_str());
    auto& check = Checks()[name];
    (Engine ? check.first : check.second) = Value;
}

uint64_t Fnv(uint64_t Hash, const void* Bytes, std::size_t Size) {
    const auto* p = static_cast<const unsigned char*>(Bytes);
    for (std::size_t i = 0; i < Size; ++i) Hash = (Hash ^ p[i]) * 1099511628211ull;
    return Hash;
}

// A whole table read back: its rows, the sums of K and of Amount in cents,
// and the sum of a hash of each row (every field but the memo).
struct TTableState {
    int64_t Rows = 0;
    int64_t SumK = 0;
    int64_t SumCents = 0;
    uint64_t RowHashes = 0;

    void Add(int32_t ID, int32_t K, double Amount, int32_t Day, const char* Name) {
        const int64_t cents = static_cast<int64_t>(Amount * 100 + (Amount < 0 ? -0.5 : 0.5));
        ++Rows;
        SumK += K;
        SumCents += cents;
        uint64_t hash = 14695981039346656037ull;
        hash = Fnv(hash, &ID, sizeof(ID));
        hash = Fnv(hash, &K, sizeof(K));
        hash = Fnv(hash, &cents, sizeof(cents));
        hash = Fnv(hash, &Day, sizeof(Day));
        hash = Fnv(hash, Name, std::strlen(Name));
        RowHashes += hash;
    }
    void Report(TMode Mode, bool Engine, int Number) const {
        Check(Mode, Engine, Number, "rows", Rows);
        Check(Mode, Engine, Number, "sum of K", SumK);
        Check(Mode, Engine, Number, "sum of Amount in cents", SumCents);
        Check(Mode, Engine, Number, "hash of the rows", static_cast<int64_t>(RowHashes));
    }
};

// ---- The engine ---------------------------------------------------------------------------

using vorkel_bench::FieldAmount;
using vorkel_bench::FieldDay;
using vorkel_bench::FieldID;
using vorkel_bench::FieldK;
using vorkel_bench::FieldMemo;
using vorkel_bench::FieldName;
using vorkel_bench::IndexDay;
using vorkel_bench::IndexK;
using vorkel_bench::IndexPrimary;
using vorkel_bench::AppendTRow;
using vorkel_bench::FindTRecord;

class TEngineSide {
public:
    explicit TEngineSide(TMode Mode) : FMode(Mode), FFolder(ScratchFolder()) {
        if (!GetEngineManager().Initialized()) {
            TVORKELEngineManager& manager = GetEngineManager();
            manager.SetMaxIndexBufferSize(
                std::max(65536, CacheKiB() * 1024 - manager.MaxDataBufferSize() - manager.MaxBlobBufferSize()));
            manager.Initialize("vorkel.lck");
            if (CountCipher()) InstallCipherCounter();
        }
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FSession->SetForceBufferFlush(IsForced(Mode));
        if (!Password().empty()) FSession->AddPassword(Password());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
    }
    ~TEngineSide() {
        FCursors.clear();
        FSession->CloseDatabase(FDatabase, false);
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TEngineSide(const TEngineSide&) = delete;
    TEngineSide& operator=(const TEngineSide&) = delete;

    // A new table T-like table, open in the side's mode.
    TVORKELCursor& Create(const std::string& Name) {
        auto cursor = vorkel_bench::CreateTTable(FDatabase, Name, Password(), IsExclusive(FMode));
        FCursors.push_back(std::move(cursor));
        return *FCursors.back();
    }

private:
    TMode FMode;
    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    std::vector<std::unique_ptr<TVORKELCursor>> FCursors;
};

// The records a change workload touches, the same on both sides: the first
// records when fewer were written, a tenth of them in the forced rows.
std::vector<int32_t> PickChanged(const std::vector<int32_t>& IDs, int32_t Records, bool Forced) {
    std::vector<int32_t> picked;
    for (int32_t id : IDs) {
        if (id <= Records) picked.push_back(id);
    }
    if (Forced) picked.resize(std::min<std::size_t>(picked.size(), static_cast<std::size_t>(Records / 10)));
    return picked;
}

double EngineAmount(TVORKELCursor& Cursor, const std::vector<uint8_t>& Record) {
    double amount = 0;
    bool blank = false;
    Cursor.GetField(FieldAmount, Record.data(), &amount, blank);
    return amount;
}

int64_t EngineScan(TVORKELCursor& Cursor, uint8_t Index, std::vector<uint8_t>& Buffer) {
    Cursor.SetIndexPos(Index);
    Cursor.SetToBegin();
    int64_t records = 0;
    double sum = 0;
    while (Cursor.GetNextRecord(Buffer.data()) == 0) {
        sum += EngineAmount(Cursor, Buffer);
        ++records;
    }
    benchmark::DoNotOptimize(sum);
    return records;
}

// Adds (parses, checks and optimises) a filter, inactive; its handle.
int32_t EngineAddFilter(TVORKELCursor& Cursor, const std::string& Text) {
    int32_t handle = 0;
    Cursor.AddFilter(&Text, nullptr, false, {}, false, true, false, false, handle);
    return handle;
}

// The count of the records an added filter lets through.
int64_t EngineFilterCount(TVORKELCursor& Cursor, int32_t Handle) {
    Cursor.ActivateFilter(Handle);
    return Cursor.GetRecordCount();
}

// The whole table read back in primary order.
TTableState EngineState(TVORKELCursor& Cursor, std::vector<uint8_t>& Buffer) {
    Cursor.SetIndexPos(IndexPrimary);
    Cursor.SetToBegin();
    TTableState state;
    while (Cursor.GetNextRecord(Buffer.data()) == 0) {
        int32_t id = 0, k = 0, day = 0;
        double amount = 0;
        char name[64] = {};
        bool blank = false;
        Cursor.GetField(FieldID, Buffer.data(), &id, blank);
        Cursor.GetField(FieldK, Buffer.data(), &k, blank);
        Cursor.GetField(FieldAmount, Buffer.data(), &amount, blank);
        Cursor.GetField(FieldDay, Buffer.data(), &day, blank);
        Cursor.GetField(FieldName, Buffer.data(), name, blank);
        state.Add(id, k, amount, day, name);
    }
    return state;
}

// The memo of the record of ID: its length and a hash of its bytes.
std::pair<int64_t, uint64_t> EngineMemo(TVORKELCursor& Cursor, int32_t ID, std::vector<uint8_t>& Search,
                                        std::vector<uint8_t>& Buffer, std::vector<char>& Out) {
    if (!FindTRecord(Cursor, ID, Search, Buffer)) return {-1, 0};
    int32_t size = 0;
    Cursor.OpenBlob(FieldMemo, Buffer.data(), 1, false, false, size);
    Out.resize(static_cast<std::size_t>(std::max(size, 1)));
    int32_t actual = 0;
    Cursor.GetBlob(FieldMemo, Buffer.data(), 0, Out.data(), size, actual, false);
    Cursor.FreeBlob(FieldMemo, Buffer.data(), false, false);
    return {actual, Fnv(14695981039346656037ull, Out.data(), static_cast<std::size_t>(actual))};
}

// Each filter count runs once with its preparation (the first run), then
// this many times more, prepared.
constexpr int FilterRuns = 9;

void RunEngine(benchmark::State& State, TMode Mode) {
    const TData& data = Data();
    const TSizes sizes = Sizes();
    const bool forced = IsForced(Mode);
    const int32_t records = forced ? sizes.Forced : data.Count;
    for (auto _ : State) {
        TEngineSide side(Mode);
        TVORKELCursor& cursor = side.Create("T");
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        std::vector<uint8_t> search(cursor.GetRecordSize());
        cursor.InitRecord(search.data());

        TLine line(Mode, true, 1, "append in key order", records);
        for (int32_t id = 1; id <= records; ++id) AppendTRow(cursor, data.Row(id), buffer);
        line.Done(cursor.GetRecordCount());
        EngineState(cursor, buffer).Report(Mode, true, 1);
        {
            TVORKELCursor& other = side.Create("R");
            TLine random(Mode, true, 2, "append in random key order", records);
            for (int32_t id : data.RandomOrder) {
                if (id <= records) AppendTRow(other, data.Row(id), buffer);
            }
            random.Done(other.GetRecordCount());
            EngineState(other, buffer).Report(Mode, true, 2);
            other.CloseCursor(false);
        }

        if (!forced) {
            cursor.SetIndexPos(IndexPrimary);
            TLine byID(Mode, true, 3, "point read by primary key", static_cast<int64_t>(data.ReadIDs.size()));
            double sum = 0;
            for (int32_t id : data.ReadIDs) {
                if (FindTRecord(cursor, id, search, buffer)) sum += EngineAmount(cursor, buffer);
            }
            byID.Done(static_cast<int64_t>(sum * 100 + 0.5));

            cursor.SetIndexPos(IndexK);
            TLine byK(Mode, true, 4, "point read by secondary key K", static_cast<int64_t>(data.ReadKs.size()));
            sum = 0;
            for (int32_t k : data.ReadKs) {
                cursor.PutField(FieldK, search.data(), &k, false, false);
                if (cursor.Find(false, search.data(), 0, false, 0, buffer.data())) sum += EngineAmount(cursor, buffer);
            }
            byK.Done(static_cast<int64_t>(sum * 100 + 0.5));

            TLine scan(Mode, true, 5, "full scan, primary index order", records);
            scan.Done(EngineScan(cursor, IndexPrimary, buffer));
            TLine scanDay(Mode, true, 6, "full scan, Day index order", records);
            scanDay.Done(EngineScan(cursor, IndexDay, buffer));

            cursor.SetIndexPos(IndexDay);
            std::vector<uint8_t> high(cursor.GetRecordSize());
            cursor.InitRecord(high.data());
            TLine ranges(Mode, true, 7, "range count on Day index (1 %)", static_cast<int64_t>(data.DayRanges.size()));
            int64_t total = 0;
            for (const auto& [from, to] : data.DayRanges) {
                cursor.PutField(FieldDay, search.data(), &from, false, false);
                cursor.PutField(FieldDay, high.data(), &to, false, false);
                cursor.SetRange(false, search.data(), 0, high.data(), 0);
                total += cursor.GetRecordCount();
            }
            cursor.ResetRange();
            ranges.Done(total);

            cursor.SetIndexPos(IndexPrimary);
            cursor.InitRecord(search.data());
            // A filter keeps the sets of its nodes while it lives: each run
            // counts with a new one, added (prepared) outside the timer.
            for (std::size_t f = 0; f < data.Filters.size(); ++f) {
                const int number = 8 + static_cast<int>(f);
                {
                    TLine first(Mode, true, number, std::string(FilterNames[f]) + ", first run with prepare", 1);
                    const int32_t handle = EngineAddFilter(cursor, data.Filters[f].first);
                    const int64_t count = EngineFilterCount(cursor, handle);
                    cursor.DropFilter(handle, false);
                    first.Done(count);
                }
                TLine filter(Mode, true, number, FilterNames[f], FilterRuns);
                int64_t count = 0;
                double seconds = 0;
                for (int run = 0; run < FilterRuns; ++run) {
                    const int32_t handle = EngineAddFilter(cursor, data.Filters[f].first);
                    const Clock::time_point start = Clock::now();
                    count = EngineFilterCount(cursor, handle);
                    seconds += Seconds(start);
                    cursor.DropFilter(handle, false);
                }
                filter.Done(count, seconds);
            }
        }

        cursor.SetIndexPos(IndexPrimary);
        const int32_t blobs = forced ? std::min(sizes.Blobs, 100) : sizes.Blobs;
        {
            TLine write(Mode, true, 14, Count("BLOB write, 64 KiB x", blobs), blobs);
            int64_t written = 0;
            for (int32_t i = 0; i < blobs; ++i) {
                const int32_t id = 1 + (data.BlobIDs[static_cast<std::size_t>(i)] - 1) % records;
                if (!FindTRecord(cursor, id, search, buffer)) continue;
                cursor.GetCurrentRecord(buffer.data(), true);
                int32_t size = 0;
                cursor.OpenBlob(FieldMemo, buffer.data(), 2, false, false, size);
                cursor.PutBlob(FieldMemo, buffer.data(), 0, data.BlobValue(i), sizes.BlobSize, false);
                cursor.ModifyRecord(buffer.data(), true, true, false);
                cursor.ReleaseBlobHandles(buffer.data(), false);
                written += sizes.BlobSize;
            }
            write.Done(written);
        }
        {
            std::vector<char> out;
            int64_t bytes = 0;
            uint64_t hashes = 0;
            for (int32_t i = 0; i < blobs; ++i) {
                const auto [size, hash] =
                    EngineMemo(cursor, 1 + (data.BlobIDs[static_cast<std::size_t>(i)] - 1) % records, search, buffer, out);
                bytes += size;
                hashes += hash;
            }
            Check(Mode, true, 14, "BLOB bytes", bytes);
            Check(Mode, true, 14, "hash of the BLOB values", static_cast<int64_t>(hashes));
        }
        if (!forced) {
            TLine read(Mode, true, 15, Count("BLOB read, 64 KiB x", blobs), blobs);
            std::vector<char> out(static_cast<std::size_t>(sizes.BlobSize));
            int64_t total = 0;
            for (int32_t i = 0; i < blobs; ++i) {
                if (!FindTRecord(cursor, data.BlobIDs[static_cast<std::size_t>(i)], search, buffer)) continue;
                int32_t size = 0;
                cursor.OpenBlob(FieldMemo, buffer.data(), 1, false, false, size);
                int32_t actual = 0;
                cursor.GetBlob(FieldMemo, buffer.data(), 0, out.data(), size, actual, false);
                cursor.FreeBlob(FieldMemo, buffer.data(), false, false);
                total += actual;
            }
            read.Done(total);
        }

        const std::vector<int32_t> updates = PickChanged(data.UpdateIDs, records, forced);
        const std::vector<int32_t> indexed = PickChanged(data.IndexedIDs, records, forced);
        const std::vector<int32_t> deletes = PickChanged(data.DeleteIDs, records, forced);
        {
            TLine update(Mode, true, 16, "update unindexed Amount (10 %)", static_cast<int64_t>(updates.size()));
            int64_t changed = 0;
            for (int32_t id : updates) {
                if (!FindTRecord(cursor, id, search, buffer)) continue;
                cursor.GetCurrentRecord(buffer.data(), true);
                const double amount = data.Row(id).Amount + 1;
                cursor.PutField(FieldAmount, buffer.data(), &amount, false, false);
                cursor.ModifyRecord(buffer.data(), true, true, false);
                ++changed;
            }
            update.Done(changed);
        }
        EngineState(cursor, buffer).Report(Mode, true, 16);
        {
            TLine update(Mode, true, 17, "update indexed K (10 %)", static_cast<int64_t>(indexed.size()));
            int64_t changed = 0;
            for (int32_t id : indexed) {
                if (!FindTRecord(cursor, id, search, buffer)) continue;
                cursor.GetCurrentRecord(buffer.data(), true);
                const int32_t k = (data.Row(id).K + 500) % 1000;
                cursor.PutField(FieldK, buffer.data(), &k, false, false);
                cursor.ModifyRecord(buffer.data(), true, true, false);
                ++changed;
            }
            update.Done(changed);
        }
        EngineState(cursor, buffer).Report(Mode, true, 17);
        {
            TLine remove(Mode, true, 18, "delete (10 %)", static_cast<int64_t>(deletes.size()));
            for (int32_t id : deletes) {
                if (FindTRecord(cursor, id, search, buffer)) cursor.DeleteRecord(buffer.data(), true);
            }
            remove.Done(cursor.GetRecordCount());
        }
        EngineState(cursor, buffer).Report(Mode, true, 18);
        // An exclusive table writes what it holds here.
        TLine close(Mode, true, 19, "close (writes what is held)", 1);
        cursor.CloseCursor(false);
        close.Done(0);
    }
}

// ---- SQLite ------------------------------------------------------------------------------

#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;

// A prepared statement, finalized at the end of its scope.
class TStatement {
public:
    TStatement(sqlite3* Db, const std::string& Sql) { sqlite3_prepare_v2(Db, Sql.c_str(), -1, &FStatement, nullptr); }
    ~TStatement() { sqlite3_finalize(FStatement); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    operator sqlite3_stmt*() const { return FStatement; }

private:
    sqlite3_stmt* FStatement = nullptr;
};

void SqliteInsert(sqlite3_stmt* Insert, const TRow& Row) {
    sqlite3_bind_int(Insert, 1, Row.ID);
    sqlite3_bind_int(Insert, 2, Row.K);
    sqlite3_bind_text(Insert, 3, Row.Name, -1, SQLITE_STATIC);
    sqlite3_bind_double(Insert, 4, Row.Amount);
    sqlite3_bind_int(Insert, 5, Row.Day);
    sqlite3_step(Insert);
    sqlite3_reset(Insert);
}

void SqliteCreate(sqlite3* Db, const char* Name) {
    const std::string table(Name);
    Exec(Db, ("CREATE TABLE " + table +
              " (id INTEGER PRIMARY KEY, k INTEGER, name VARCHAR(40) COLLATE NOCASE, amount FLOAT, day INTEGER,"
              " memo TEXT)").c_str());
    Exec(Db, ("CREATE INDEX " + table + "_k ON " + table + " (k)").c_str());
    Exec(Db, ("CREATE INDEX " + table + "_name ON " + table + " (name)").c_str());
    Exec(Db, ("CREATE INDEX " + table + "_day ON " + table + " (day)").c_str());
}

// Steps a statement with the first column an amount; the sum of the
// amounts (in cents) of the rows it gave.
int64_t SqliteRows(sqlite3_stmt* Select, int64_t& Rows) {
    double sum = 0;
    while (sqlite3_step(Select) == SQLITE_ROW) {
        sum += sqlite3_column_double(Select, 0);
        ++Rows;
    }
    sqlite3_reset(Select);
    return static_cast<int64_t>(sum * 100 + 0.5);
}

// The whole table read back.
TTableState SqliteState(sqlite3* Db, const char* Table) {
    TStatement select(Db, std::string("SELECT id, k, amount, day, name FROM ") + Table);
    TTableState state;
    while (sqlite3_step(select) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 4));
        state.Add(sqlite3_column_int(select, 0), sqlite3_column_int(select, 1), sqlite3_column_double(select, 2),
                  sqlite3_column_int(select, 3), name != nullptr ? name : "");
    }
    return state;
}

// The write lines of an exclusive side run in one transaction each (the
// engine's exclusive table writes when its cache is full and at its close);
// a shared side commits every row.
class TBatch {
public:
    TBatch(sqlite3* Db, TMode Mode) : FDb(Db), FOn(IsExclusive(Mode)) {
        if (FOn) Exec(FDb, "BEGIN");
    }
    void Commit() {
        if (FOn) Exec(FDb, "COMMIT");
        FOn = false;
    }
    ~TBatch() { Commit(); }
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

private:
    sqlite3* FDb;
    bool FOn;
};

void RunSqlite(benchmark::State& State, TMode Mode) {
    const TData& data = Data();
    const TSizes sizes = Sizes();
    const bool forced = IsForced(Mode);
    const int32_t records = forced ? sizes.Forced : data.Count;
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "/t.sqlite").c_str(), &db);
        Exec(db, ("PRAGMA cache_size=-" + std::to_string(CacheKiB())).c_str());
        if (IsExclusive(Mode)) Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
        Exec(db, "PRAGMA journal_mode=WAL");
        Exec(db, forced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        SqliteCreate(db, "t");
        SqliteCreate(db, "r");
        {
            TStatement insert(db, "INSERT INTO t (id, k, name, amount, day) VALUES (?, ?, ?, ?, ?)");
            TLine line(Mode, false, 1, "append in key order", records);
            TBatch batch(db, Mode);
            for (int32_t id = 1; id <= records; ++id) SqliteInsert(insert, data.Row(id));
            batch.Commit();
            line.Done(records);
        }
        SqliteState(db, "t").Report(Mode, false, 1);
        {
            TStatement insert(db, "INSERT INTO r (id, k, name, amount, day) VALUES (?, ?, ?, ?, ?)");
            TLine line(Mode, false, 2, "append in random key order", records);
            TBatch batch(db, Mode);
            for (int32_t id : data.RandomOrder) {
                if (id <= records) SqliteInsert(insert, data.Row(id));
            }
            batch.Commit();
            line.Done(records);
        }
        SqliteState(db, "r").Report(Mode, false, 2);
        Exec(db, "ANALYZE");
        int64_t rows = 0;

        if (!forced) {
            {
                TStatement select(db, "SELECT amount, id, k, name, day FROM t WHERE id = ?");
                TLine line(Mode, false, 3, "point read by primary key", static_cast<int64_t>(data.ReadIDs.size()));
                int64_t sum = 0;
                for (int32_t id : data.ReadIDs) {
                    sqlite3_bind_int(select, 1, id);
                    sum += SqliteRows(select, rows);
                }
                line.Done(sum);
            }
            {
                TStatement select(db, "SELECT amount, id, k, name, day FROM t WHERE k = ? LIMIT 1");
                TLine line(Mode, false, 4, "point read by secondary key K", static_cast<int64_t>(data.ReadKs.size()));
                double sum = 0;
                for (int32_t k : data.ReadKs) {
                    sqlite3_bind_int(select, 1, k);
                    if (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 0);
                    sqlite3_reset(select);
                }
                line.Done(static_cast<int64_t>(sum * 100 + 0.5));
            }
            const char* scans[] = {"SELECT amount, id, k, name, day FROM t ORDER BY id",
                                   "SELECT amount, id, k, name, day FROM t ORDER BY day"};
            const char* scanNames[] = {"full scan, primary index order", "full scan, Day index order"};
            for (int s = 0; s < 2; ++s) {
                TStatement select(db, scans[s]);
                TLine line(Mode, false, 5 + s, scanNames[s], records);
                int64_t scanned = 0;
                double sum = 0;
                while (sqlite3_step(select) == SQLITE_ROW) {
                    sum += sqlite3_column_double(select, 0);
                    ++scanned;
                }
                benchmark::DoNotOptimize(sum);
                line.Done(scanned);
            }
            {
                TStatement count(db, "SELECT COUNT(*) FROM t WHERE day BETWEEN ? AND ?");
                TLine line(Mode, false, 7, "range count on Day index (1 %)", static_cast<int64_t>(data.DayRanges.size()));
                int64_t total = 0;
                for (const auto& [from, to] : data.DayRanges) {
                    sqlite3_bind_int(count, 1, from);
                    sqlite3_bind_int(count, 2, to);
                    sqlite3_step(count);
                    total += sqlite3_column_int64(count, 0);
                    sqlite3_reset(count);
                }
                line.Done(total);
            }
            // The index a careful user adds for the AND of K and Day; it is
            // dropped after the counts so that the writes keep equal indexes.
            Exec(db, "CREATE INDEX t_k_day ON t (k, day)");
            Exec(db, "ANALYZE");
            for (std::size_t f = 0; f < data.Filters.size(); ++f) {
                const int number = 8 + static_cast<int>(f);
                const std::string sql = "SELECT COUNT(*) FROM t WHERE " + data.Filters[f].second;
                {
                    TLine first(Mode, false, number, std::string(FilterNames[f]) + ", first run with prepare", 1);
                    TStatement count(db, sql);
                    sqlite3_step(count);
                    first.Done(sqlite3_column_int64(count, 0));
                }
                TStatement count(db, sql);
                TLine line(Mode, false, number, FilterNames[f], FilterRuns);
                int64_t result = 0;
                for (int run = 0; run < FilterRuns; ++run) {
                    sqlite3_step(count);
                    result = sqlite3_column_int64(count, 0);
                    sqlite3_reset(count);
                }
                line.Done(result);
            }
            Exec(db, "DROP INDEX t_k_day");
        }

        const int32_t blobs = forced ? std::min(sizes.Blobs, 100) : sizes.Blobs;
        {
            TStatement update(db, "UPDATE t SET memo = ? WHERE id = ?");
            TLine line(Mode, false, 14, Count("BLOB write, 64 KiB x", blobs), blobs);
            TBatch batch(db, Mode);
            int64_t written = 0;
            for (int32_t i = 0; i < blobs; ++i) {
                const int32_t id = 1 + (data.BlobIDs[static_cast<std::size_t>(i)] - 1) % records;
                sqlite3_bind_text(update, 1, data.BlobValue(i), sizes.BlobSize, SQLITE_STATIC);
                sqlite3_bind_int(update, 2, id);
                if (sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1) written += sizes.BlobSize;
                sqlite3_reset(update);
            }
            batch.Commit();
            line.Done(written);
        }
        {
            TStatement select(db, "SELECT memo FROM t WHERE id = ?");
            int64_t bytes = 0;
            uint64_t hashes = 0;
            for (int32_t i = 0; i < blobs; ++i) {
                sqlite3_bind_int(select, 1, 1 + (data.BlobIDs[static_cast<std::size_t>(i)] - 1) % records);
                if (sqlite3_step(select) == SQLITE_ROW) {
                    const int size = sqlite3_column_bytes(select, 0);
                    bytes += size;
                    hashes += Fnv(14695981039346656037ull, sqlite3_column_blob(select, 0), static_cast<std::size_t>(size));
                } else {
                    bytes -= 1;
                }
                sqlite3_reset(select);
            }
            Check(Mode, false, 14, "BLOB bytes", bytes);
            Check(Mode, false, 14, "hash of the BLOB values", static_cast<int64_t>(hashes));
        }
        if (!forced) {
            TStatement select(db, "SELECT memo FROM t WHERE id = ?");
            TLine line(Mode, false, 15, Count("BLOB read, 64 KiB x", blobs), blobs);
            std::vector<char> out(static_cast<std::size_t>(sizes.BlobSize));
            int64_t total = 0;
            for (int32_t i = 0; i < blobs; ++i) {
                sqlite3_bind_int(select, 1, data.BlobIDs[static_cast<std::size_t>(i)]);
                if (sqlite3_step(select) == SQLITE_ROW) {
                    const int bytes = sqlite3_column_bytes(select, 0);
                    std::memcpy(out.data(), sqlite3_column_text(select, 0), static_cast<std::size_t>(bytes));
                    total += bytes;
                }
                sqlite3_reset(select);
            }
            line.Done(total);
        }

        const std::vector<int32_t> updates = PickChanged(data.UpdateIDs, records, forced);
        const std::vector<int32_t> indexed = PickChanged(data.IndexedIDs, records, forced);
        const std::vector<int32_t> deletes = PickChanged(data.DeleteIDs, records, forced);
        {
            TStatement update(db, "UPDATE t SET amount = ? WHERE id = ?");
            TLine line(Mode, false, 16, "update unindexed Amount (10 %)", static_cast<int64_t>(updates.size()));
            TBatch batch(db, Mode);
            int64_t changed = 0;
            for (int32_t id : updates) {
                sqlite3_bind_double(update, 1, data.Row(id).Amount + 1);
                sqlite3_bind_int(update, 2, id);
                sqlite3_step(update);
                changed += sqlite3_changes(db);
                sqlite3_reset(update);
            }
            batch.Commit();
            line.Done(changed);
        }
        SqliteState(db, "t").Report(Mode, false, 16);
        {
            TStatement update(db, "UPDATE t SET k = ? WHERE id = ?");
            TLine line(Mode, false, 17, "update indexed K (10 %)", static_cast<int64_t>(indexed.size()));
            TBatch batch(db, Mode);
            int64_t changed = 0;
            for (int32_t id : indexed) {
                sqlite3_bind_int(update, 1, (data.Row(id).K + 500) % 1000);
                sqlite3_bind_int(update, 2, id);
                sqlite3_step(update);
                changed += sqlite3_changes(db);
                sqlite3_reset(update);
            }
            batch.Commit();
            line.Done(changed);
        }
        SqliteState(db, "t").Report(Mode, false, 17);
        {
            TStatement remove(db, "DELETE FROM t WHERE id = ?");
            TLine line(Mode, false, 18, "delete (10 %)", static_cast<int64_t>(deletes.size()));
            TBatch batch(db, Mode);
            int64_t removed = 0;
            for (int32_t id : deletes) {
                sqlite3_bind_int(remove, 1, id);
                sqlite3_step(remove);
                removed += sqlite3_changes(db);
                sqlite3_reset(remove);
            }
            batch.Commit();
            line.Done(records - removed);
        }
        SqliteState(db, "t").Report(Mode, false, 18);
        TLine close(Mode, false, 19, "close (writes what is held)", 1);
        sqlite3_close(db);
        close.Done(0);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
#endif

void BM_Engine_Shared(benchmark::State& s) { RunEngine(s, TMode::Shared); }
void BM_Engine_Exclusive(benchmark::State& s) { RunEngine(s, TMode::Exclusive); }
void BM_Engine_ForcedShared(benchmark::State& s) { RunEngine(s, TMode::ForcedShared); }
void BM_Engine_ForcedExclusive(benchmark::State& s) { RunEngine(s, TMode::ForcedExclusive); }
BENCHMARK(BM_Engine_Shared)->Iterations(1)->Unit(benchmark::kMillisecond);
#ifdef VORKEL_HAVE_SQLITE
void BM_Sqlite_WalOff(benchmark::State& s) { RunSqlite(s, TMode::Shared); }
void BM_Sqlite_WalOffExclusiveLocking(benchmark::State& s) { RunSqlite(s, TMode::Exclusive); }
void BM_Sqlite_Full(benchmark::State& s) { RunSqlite(s, TMode::ForcedShared); }
void BM_Sqlite_FullExclusiveLocking(benchmark::State& s) { RunSqlite(s, TMode::ForcedExclusive); }
BENCHMARK(BM_Sqlite_WalOff)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Engine_Exclusive)->Iterations(1)->Unit(benchmark::kMillisecond);
#ifdef VORKEL_HAVE_SQLITE
BENCHMARK(BM_Sqlite_WalOffExclusiveLocking)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Engine_ForcedShared)->Iterations(1)->Unit(benchmark::kMillisecond);
#ifdef VORKEL_HAVE_SQLITE
BENCHMARK(BM_Sqlite_Full)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Engine_ForcedExclusive)->Iterations(1)->Unit(benchmark::kMillisecond);
#ifdef VORKEL_HAVE_SQLITE
BENCHMARK(BM_Sqlite_FullExclusiveLocking)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Takes --quick off the command line before Google Benchmark reads it.
int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            QuickFlag = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // VORKEL_BENCH_BLOB_VIA_CACHE=1: BLOB chains written through the block
    // cache, as before they went out in runs, for a side-by-side figure.
    if (const char* viaCache = std::getenv("VORKEL_BENCH_BLOB_VIA_CACHE"); viaCache != nullptr && viaCache[0] == '1') {
        vorkelen::SetBlobRunWrites(false);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const TSizes sizes = Sizes();
    std::printf("engine_vs_sqlite: %d records (forced rows %d), %d BLOB values of 64 KiB\n"
                "  1 shared             engine table opened shared, no OS flush | SQLite WAL, synchronous=OFF\n"
                "  2 exclusive          engine table opened exclusively, no OS flush | SQLite WAL, synchronous=OFF,"
                " locking_mode=EXCLUSIVE\n"
                "  3 forced shared      engine ForceBufferFlush, table shared | SQLite WAL, synchronous=FULL\n"
                "  4 forced exclusive   engine ForceBufferFlush, table exclusive | SQLite WAL, synchronous=FULL,"
                " locking_mode=EXCLUSIVE\n"
                "  %d KiB of cache on each side: SQLite's cache_size; the engine's index cache (MaxIndexBufferSize)\n"
                "  beside its 32 KiB data and 32 KiB BLOB caches\n"
                "  SQLite's statements and the engine's filters are prepared before the timer; the first run of\n"
                "  each filter count, with its preparation, is a line of its own\n"
                "  SQLite commits a row at a time beside a shared table, one transaction a write line beside an\n"
                "  exclusive one, which writes what it holds at its close (line 19), ForceBufferFlush included\n"
                "  after each write line both tables are read back and compared; ratio = engine / SQLite time\n",
                sizes.Records, sizes.Forced, sizes.Blobs, CacheKiB());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef VORKEL_HAVE_SQLITE
    int differences = 0;
    for (const auto& [line, check] : Checks()) {
        if (check.first != check.second) {
            std::printf("DIFFERENT RESULT %s: engine %lld, sqlite %lld\n", line.c_str(),
                        static_cast<long long>(check.first), static_cast<long long>(check.second));
            ++differences;
        }
    }
    std::printf("%zu results of both sides compared, %d different\n", Checks().size(), differences);
    return differences == 0 ? 0 : 2;
#else
    return 0;
#endif
}
