// BLOB values and the full-text index beside their references.
//
// Values: VORKEL_BENCH_BLOBS scales the counts (default 1): 5,000 values of
// 100 bytes, 500 of 64 KiB and 32 of 1 MiB, written one record per post into
// a table opened shared (one flush to the operating system per post, none to
// disk) into a plain BLOB field and into one compressed at level 6, then read
// back whole in record order. Beside it SQLite stores and reads the same
// bytes in a BLOB column through its C API (WAL, synchronous=OFF, one
// transaction per row), and plain pwrite and pread of the same bytes at
// consecutive offsets of one file give the limit.
//
// Full text: 10,000 memo texts of about 40 words drawn from a vocabulary of
// 5,000 words (none a stop word) with a skewed distribution. Appending puts
// them into a table with the full-text index on the memo (opened
// exclusively) beside SQLite inserting them into an FTS5 table (FTS4 where
// the library lacks FTS5) in one transaction. Adding the index gives a
// filled table without one its full-text index (AlterTable) beside SQLite
// building an external-content FTS5 index over a filled table ('rebuild').
// Searching answers TEXTSEARCH for 200 words and 20 prefixes, and apart for
// the 10 most common and 50 rare words, through a cursor filter (the index
// route) beside SQLite's MATCH with COUNT(*) prepared once, and beside a
// plain substring scan of the texts in memory. Every count of both sides is
// compared; a difference ends the run with exit code 1.
//
// Page caches made equal: each side holds VORKEL_BENCH_CACHE_KIB KiB in all
// (default 2,048, about SQLite's own default of 2,000 KiB): SQLite's page
// cache, and the engine's index-page cache beside its 32 KiB data and BLOB
// caches.
//
// A table of megabytes (values) or operations (full text) per second, side
// by side, is printed at the end; VORKEL_BENCH_CPU=1 counts processor time
// in place of wall-clock time.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "engine/cursor/blobs/blob_runs.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "engine/storage/tables/index_file.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkel_bench::EnvCount;
using vorkel_bench::ScratchFolder;
#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
#endif

// Time for the rates: the wall clock, or with VORKEL_BENCH_CPU=1 the
// processor time of the running thread (on a loaded machine the wait for a
// core swamps the work; both sides run on this thread, and no side syncs
// to disk).
struct Clock {
    static double now() {
        static const bool cpu = EnvCount("VORKEL_BENCH_CPU", 0) == 1;
        if (!cpu) return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    }
};
double Seconds(double Start) { return Clock::now() - Start; }

// Rates of one line for the summary: engine, SQLite and the plain limit.
struct TRates {
    double Engine = 0;
    double Sqlite = 0;
    double Limit = 0;
};
class TSummary {
public:
    static TSummary& Get() {
        static TSummary summary;
        return summary;
    }
    enum TSide { Engine, Sqlite, Limit };
    void Add(const std::string& Line, const char* Unit, TSide Side, double Rate) {
        FUnits[Line] = Unit;
        TRates& rates = FRates[Line];
        (Side == Engine ? rates.Engine : Side == Sqlite ? rates.Sqlite : rates.Limit) = Rate;
    }
    ~TSummary() {
        if (FRates.empty()) return;
        std::printf("\n%-40s %6s %12s %12s %12s %8s %8s\n", "work", "unit", "engine", "sqlite", "limit",
                    "eng/sql", "eng/lim");
        for (const auto& [line, rates] : FRates) {
            std::printf("%-40s %6s %12.1f %12.1f %12.1f %8.2f %8.2f\n", line.c_str(), FUnits[line].c_str(),
                        rates.Engine, rates.Sqlite, rates.Limit, rates.Sqlite > 0 ? rates.Engine / rates.Sqlite : 0.0,
                        rates.Limit > 0 ? rates.Engine / rates.Limit : 0.0);
        }
    }

private:
    std::map<std::string, TRates> FRates;
    std::map<std::string, std::string> FUnits;
};

// ---- Data -------------------------------------------------------------------------------

// Text-like bytes (so that compression has something to do): words of a
// fixed vocabulary, the same for every side.
const std::string& SourceBytes() {
    static const std::string bytes = [] {
        std::mt19937 random(7);
        std::vector<std::string> words;
        for (int i = 0; i < 2000; ++i) {
            std::string word;
            const int length = 3 + static_cast<int>(random() % 7);
            for (int k = 0; k < length; ++k) word += static_cast<char>('a' + random() % 26);
            words.push_back(word);
        }
        std::string text;
        while (text.size() < (2u << 20) + 1024) {
            text += words[random() % words.size()];
            text += random() % 11 == 0 ? ".\n" : " ";
        }
        return text;
    }();
    return bytes;
}

struct TValueWork {
    int32_t Size;
    int32_t Count;
    std::string Name() const {
        const std::string size = Size >= (1 << 20) ? "1 MiB" : Size >= 1024 ? std::to_string(Size / 1024) + " KiB"
                                                                              : std::to_string(Size) + " B";
        return std::to_string(Count) + " x " + size;
    }
    const char* Value(int32_t Index) const {
        const std::string& source = SourceBytes();
        return source.data() + (static_cast<std::size_t>(Index) * 4099) % (source.size() - static_cast<std::size_t>(Size));
    }
    double Megabytes() const { return static_cast<double>(Size) * Count / (1 << 20); }
};

TValueWork Work(int32_t Size) {
    const int32_t scale = EnvCount("VORKEL_BENCH_BLOBS", 1);
    const int32_t count = Size <= 100 ? 5000 : Size <= 65536 ? 500 : 32;
    return {Size, count * scale};
}

// ---- Engine tables ------------------------------------------------------------------------

TVORKELFieldDefinition MakeField(uint16_t Number, const char* Name, uint8_t Type, uint8_t SubType, uint16_t& Offset) {
    TVORKELFieldDefinition field;
    field.FieldNum = Number;
    field.FieldName = Name;
    field.DataType = Type;
    field.SubType = SubType;
    SetFieldDataSize(field);
    field.Offset = Offset;
    Offset = static_cast<uint16_t>(Offset + field.DataSize + 1);
    return field;
}

// B(ID INTEGER, Plain BLOB, Packed BLOB compressed at 6), or M(ID INTEGER,
// Body MEMO) with the full-text index on Body unless NoTextIndex.
void CreateEngineTable(TVORKELDatabaseManager& Database, const std::string& Name, bool Memo, bool NoTextIndex) {
    uint16_t offset = vorkelcn::RecordPrefixSize;
    std::vector<TVORKELFieldDefinition> fields;
    fields.push_back(MakeField(1, "ID", vorkelcn::dtInteger, 0, offset));
    if (Memo) {
        fields.push_back(MakeField(2, "Body", vorkelcn::dtBlob, vorkelcn::stMemo, offset));
    } else {
        fields.push_back(MakeField(2, "Plain", vorkelcn::dtBlob, vorkelcn::stBlob, offset));
        fields.push_back(MakeField(3, "Packed", vorkelcn::dtBlob, vorkelcn::stBlob, offset));
        fields[2].Compression = 6;
    }
    TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
    TVORKELIndexDefinition text = MakeTextIndexDefinition();
    if (Memo && !NoTextIndex) {
        text.KeyFieldCount = 1;
        text.KeyFields[0] = 2;
    }
    TVORKELTableCreateParams params;
    params.IndexPageSize = 4096;
    params.BlobBlockSize = 4096;
    for (auto& field : fields) params.FieldDefinitions.push_back(&field);
    params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
    params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
    Database.CloseTable(Database.CreateTable(Name, false, params), false, false, false, false);
}

// The page cache of each side in KiB (see the top of the file).
int32_t CacheKiB() { return EnvCount("VORKEL_BENCH_CACHE_KIB", 2048); }

// A session with one database on a scratch folder and a cursor on a new table.
class TEngineTable {
public:
    TEngineTable(const std::string& Name, bool Memo, bool Exclusive, bool NoTextIndex = false, bool Forced = false)
        : FFolder(ScratchFolder()) {
        if (!GetEngineManager().Initialized()) {
            TVORKELEngineManager& manager = GetEngineManager();
            manager.SetMaxIndexBufferSize(
                std::max(65536, CacheKiB() * 1024 - manager.MaxDataBufferSize() - manager.MaxBlobBufferSize()));
            manager.Initialize("vorkel.lck");
        }
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FSession->SetForceBufferFlush(Forced);
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        CreateEngineTable(*FDatabase, Name, Memo, NoTextIndex);
        FCursor = std::make_unique<TVORKELCursor>(FDatabase, false);
        FCursor->SetTableName(Name);
        FCursor->SetExclusive(Exclusive);
        FCursor->OpenCursor(false, false);
    }
    ~TEngineTable() {
        FCursor.reset();
        FSession->CloseDatabase(FDatabase, false);
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TEngineTable(const TEngineTable&) = delete;
    TEngineTable& operator=(const TEngineTable&) = delete;
    TVORKELCursor& Cursor() { return *FCursor; }

private:
    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TVORKELCursor> FCursor;
};

// ---- Values ---------------------------------------------------------------------------------

std::string Key(const TValueWork& Work, bool Compressed, const char* Phase) {
    return Work.Name() + (Compressed ? " compressed " : " plain ") + Phase;
}

void EngineValues(benchmark::State& State, int32_t Size, bool Compressed) {
    const TValueWork work = Work(Size);
    const uint16_t field = Compressed ? 3 : 2;
    std::vector<char> out(static_cast<std::size_t>(Size));
    for (auto _ : State) {
        TEngineTable table("B", false, false);
        TVORKELCursor& cursor = table.Cursor();
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        auto start = Clock::now();
        for (int32_t i = 0; i < work.Count; ++i) {
            cursor.InitRecord(buffer.data());
            cursor.PutField(1, buffer.data(), &i, false, false);
            int32_t size = 0;
            cursor.OpenBlob(field, buffer.data(), 2, false, false, size);
            cursor.PutBlob(field, buffer.data(), 0, work.Value(i), Size, false);
            cursor.AppendRecord(buffer.data(), true, true, false, false, false);
            cursor.ReleaseBlobHandles(buffer.data(), false);
        }
        TSummary::Get().Add(Key(work, Compressed, "write"), "MB/s", TSummary::Engine, work.Megabytes() / Seconds(start));

        start = Clock::now();
        int64_t total = 0;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            int32_t size = 0;
            cursor.OpenBlob(field, buffer.data(), 1, false, false, size);
            int32_t actual = 0;
            cursor.GetBlob(field, buffer.data(), 0, out.data(), size, actual, false);
            cursor.FreeBlob(field, buffer.data(), false, false);
            total += actual;
        }
        benchmark::DoNotOptimize(total);
        TSummary::Get().Add(Key(work, Compressed, "read"), "MB/s", TSummary::Engine, work.Megabytes() / Seconds(start));
        if (total != static_cast<int64_t>(Size) * work.Count) State.SkipWithError("values read back short");
    }
}

// Rewrites of 64 KiB values in place, as a dataset's edit does: each
// record's value is opened (read), replaced by another of the same length
// and posted. Shared or exclusive, or shared with ForceBufferFlush (100
// values at most); written in runs or, with via_cache, through the block
// cache as before runs existed. Counters per rewrite: reads, writes and
// flushes to disk of the file layer. The time of a rewrite,
// in microseconds, is the benchmark's counter; RewriteValues is the
// function to count instructions in.
__attribute__((noinline)) void RewriteValues(TVORKELCursor& Cursor, const TValueWork& Work, int32_t Size,
                                             std::vector<uint8_t>& Buffer) {
    Cursor.SetToBegin();
    int32_t i = Work.Count;
    while (Cursor.GetNextRecord(Buffer.data()) == 0) {
        Cursor.GetCurrentRecord(Buffer.data(), true);
        int32_t size = 0;
        Cursor.OpenBlob(2, Buffer.data(), 2, false, false, size);
        Cursor.PutBlob(2, Buffer.data(), 0, Work.Value(i++), Size, false);
        Cursor.ModifyRecord(Buffer.data(), true, true, false);
        Cursor.ReleaseBlobHandles(Buffer.data(), false);
    }
}

void BM_Engine_Rewrite(benchmark::State& State) {
    const bool exclusive = State.range(0) != 0;
    const bool viaCache = State.range(1) != 0;
    const bool forced = State.range(2) != 0;
    constexpr int32_t size = 64 * 1024;
    TValueWork work = Work(size);
    if (forced) work.Count = std::min(work.Count, 100);
    for (auto _ : State) {
        SetBlobRunWrites(!viaCache);
        TEngineTable table("R", false, exclusive, false, forced);
        TVORKELCursor& cursor = table.Cursor();
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        for (int32_t i = 0; i < work.Count; ++i) {
            cursor.InitRecord(buffer.data());
            cursor.PutField(1, buffer.data(), &i, false, false);
            int32_t opened = 0;
            cursor.OpenBlob(2, buffer.data(), 2, false, false, opened);
            cursor.PutBlob(2, buffer.data(), 0, work.Value(i), size, false);
            cursor.AppendRecord(buffer.data(), true, true, false, false, false);
            cursor.ReleaseBlobHandles(buffer.data(), false);
        }
        // The system calls the rewrites make, counted by the file layer's
        // fault seam (which fails nothing here).
        vorkellb::OSSetFaultPlan(vorkellb::TOSFaultPlan{vorkellb::TOSFaultKind::Write, 0, 0, false, false, false});
        const auto start = Clock::now();
        RewriteValues(cursor, work, size, buffer);
        State.counters["us_per_rewrite"] = Seconds(start) * 1e6 / work.Count;
        const auto perRewrite = [&](int64_t Count) { return static_cast<double>(Count) / work.Count; };
        State.counters["reads"] = perRewrite(vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Read));
        State.counters["writes"] = perRewrite(vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Write));
        State.counters["flushes"] = perRewrite(static_cast<int64_t>(vorkellb::OSFaultFlushes().size()));
        vorkellb::OSClearFaultPlan();
        SetBlobRunWrites(true);
    }
}
BENCHMARK(BM_Engine_Rewrite)
    ->ArgNames({"exclusive", "via_cache", "forced"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void LimitValues(benchmark::State& State, int32_t Size) {
    const TValueWork work = Work(Size);
    std::vector<char> out(static_cast<std::size_t>(Size));
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        const int fd = ::open((folder + "/values").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        auto start = Clock::now();
        for (int32_t i = 0; i < work.Count; ++i) {
            if (::pwrite(fd, work.Value(i), static_cast<std::size_t>(Size), static_cast<off_t>(i) * Size) != Size) {
                State.SkipWithError("pwrite failed");
            }
        }
        const double write = work.Megabytes() / Seconds(start);
        start = Clock::now();
        int64_t total = 0;
        for (int32_t i = 0; i < work.Count; ++i) {
            total += ::pread(fd, out.data(), static_cast<std::size_t>(Size), static_cast<off_t>(i) * Size);
        }
        benchmark::DoNotOptimize(total);
        const double read = work.Megabytes() / Seconds(start);
        ::close(fd);
        for (bool compressed : {false, true}) {
            TSummary::Get().Add(Key(work, compressed, "write"), "MB/s", TSummary::Limit, write);
            TSummary::Get().Add(Key(work, compressed, "read"), "MB/s", TSummary::Limit, read);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

#ifdef VORKEL_HAVE_SQLITE
void SqliteValues(benchmark::State& State, int32_t Size) {
    const TValueWork work = Work(Size);
    std::vector<char> out(static_cast<std::size_t>(Size));
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "/b.sqlite").c_str(), &db);
        Exec(db, "PRAGMA journal_mode=WAL");
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, ("PRAGMA cache_size=-" + std::to_string(CacheKiB())).c_str());
        Exec(db, "CREATE TABLE b (id INTEGER PRIMARY KEY, data BLOB)");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO b VALUES (?, ?)", -1, &insert, nullptr);
        auto start = Clock::now();
        for (int32_t i = 0; i < work.Count; ++i) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_blob(insert, 2, work.Value(i), Size, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        const double write = work.Megabytes() / Seconds(start);
        sqlite3_finalize(insert);

        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT data FROM b ORDER BY id", -1, &select, nullptr);
        start = Clock::now();
        int64_t total = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const int bytes = sqlite3_column_bytes(select, 0);
            std::memcpy(out.data(), sqlite3_column_blob(select, 0), static_cast<std::size_t>(bytes));
            total += bytes;
        }
        benchmark::DoNotOptimize(total);
        const double read = work.Megabytes() / Seconds(start);
        sqlite3_finalize(select);
        sqlite3_close(db);
        for (bool compressed : {false, true}) {
            TSummary::Get().Add(Key(work, compressed, "write"), "MB/s", TSummary::Sqlite, write);
            TSummary::Get().Add(Key(work, compressed, "read"), "MB/s", TSummary::Sqlite, read);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
#endif

// ---- Full text ------------------------------------------------------------------------------

struct TTextWork {
    std::vector<std::string> Vocabulary;
    std::vector<std::string> Texts;
    // Each search line's words (a word or a prefix ending in "*").
    std::vector<std::pair<std::string, std::vector<std::string>>> Searches;

    TTextWork() {
        // The engine's default stop words: TEXTSEARCH passes them over, MATCH does not.
        static const std::set<std::string> stopWords = {"that", "this", "what", "when", "which", "will"};
        std::mt19937 random(11);
        while (Vocabulary.size() < 5000) {
            std::string word;
            const int length = 4 + static_cast<int>(random() % 6);
            for (int k = 0; k < length; ++k) word += static_cast<char>('a' + random() % 26);
            if (stopWords.count(word) == 0) Vocabulary.push_back(word);
        }
        // Skewed: low ranks are common, as in real text.
        std::vector<double> weights;
        for (int i = 1; i <= 5000; ++i) weights.push_back(1.0 / i);
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        for (int t = 0; t < 10000; ++t) {
            std::string text;
            const int words = 30 + static_cast<int>(random() % 20);
            for (int w = 0; w < words; ++w) {
                if (w > 0) text += ' ';
                text += Vocabulary[static_cast<std::size_t>(pick(random))];
            }
            Texts.push_back(text);
        }
        std::vector<std::string> mixed;
        for (int s = 0; s < 200; ++s) mixed.push_back(Vocabulary[static_cast<std::size_t>(s * 23 % 5000)]);
        for (int s = 0; s < 20; ++s) mixed.push_back(Vocabulary[static_cast<std::size_t>(s * 97)].substr(0, 3) + "*");
        Searches.emplace_back("TEXTSEARCH of 220 words and prefixes", mixed);
        std::vector<std::string> common(Vocabulary.begin(), Vocabulary.begin() + 10);
        Searches.emplace_back("TEXTSEARCH of a common word (10)", common);
        std::vector<std::string> rare;
        for (int s = 0; s < 50; ++s) rare.push_back(Vocabulary[static_cast<std::size_t>(4000 + s * 19)]);
        Searches.emplace_back("TEXTSEARCH of a rare word (50)", rare);
    }
};

const TTextWork& TextWork() {
    static const TTextWork work;
    return work;
}

const char* const kIndexLine = "10,000 memo texts indexed";
const char* const kAddIndexLine = "full-text index added to 10,000 texts";

// The counts each side found, by search line and word; 0 engine, 1 SQLite.
std::map<std::string, int64_t>& TextCounts(int Side) {
    static std::map<std::string, int64_t> counts[2];
    return counts[Side];
}

// Appends the texts to the memo table's cursor.
void AppendTexts(TVORKELCursor& Cursor, const TTextWork& Work) {
    std::vector<uint8_t> buffer(Cursor.GetRecordSize());
    for (int32_t i = 0; i < static_cast<int32_t>(Work.Texts.size()); ++i) {
        const std::string& text = Work.Texts[static_cast<std::size_t>(i)];
        Cursor.InitRecord(buffer.data());
        Cursor.PutField(1, buffer.data(), &i, false, false);
        int32_t size = 0;
        Cursor.OpenBlob(2, buffer.data(), 2, false, false, size);
        Cursor.PutBlob(2, buffer.data(), 0, text.data(), static_cast<int64_t>(text.size()), false);
        Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
        Cursor.ReleaseBlobHandles(buffer.data(), false);
    }
}

// Runs every search line through cursor filters and notes the counts under Prefix.
void EngineSearches(TVORKELCursor& Cursor, const TTextWork& Work, const std::string& Prefix) {
    for (const auto& [line, searches] : Work.Searches) {
        const auto start = Clock::now();
        for (const std::string& search : searches) {
            const std::string filter = "TEXTSEARCH('" + search + "' IN Body)";
            int32_t handle = 0;
            Cursor.AddFilter(&filter, nullptr, false, {}, false, true, false, false, handle);
            Cursor.ActivateFilter(handle);
            TextCounts(0)[Prefix + line + ": " + search] = Cursor.GetRecordCount();
            Cursor.DropFilter(handle, false);
        }
        if (Prefix.empty()) TSummary::Get().Add(line, "srch/s", TSummary::Engine, searches.size() / Seconds(start));
    }
}

void EngineText(benchmark::State& State) {
    const TTextWork& work = TextWork();
    for (auto _ : State) {
        TEngineTable table("M", true, true);
        TVORKELCursor& cursor = table.Cursor();
        auto start = Clock::now();
        AppendTexts(cursor, work);
        TSummary::Get().Add(kIndexLine, "text/s", TSummary::Engine, work.Texts.size() / Seconds(start));
        EngineSearches(cursor, work, "");
    }
}

// A filled table without a full-text index gets one on Body.
void EngineTextIndexAdded(benchmark::State& State) {
    const TTextWork& work = TextWork();
    for (auto _ : State) {
        TEngineTable table("F", true, true, true);
        TVORKELCursor& cursor = table.Cursor();
        AppendTexts(cursor, work);
        cursor.CloseCursor(false);
        uint16_t offset = vorkelcn::RecordPrefixSize;
        std::vector<TVORKELFieldDefinition> fields;
        fields.push_back(MakeField(1, "ID", vorkelcn::dtInteger, 0, offset));
        fields.push_back(MakeField(2, "Body", vorkelcn::dtBlob, vorkelcn::stMemo, offset));
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
        for (auto& field : fields) fieldPointers.push_back(&field);
        TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        text.KeyFieldCount = 1;
        text.KeyFields[0] = 2;
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexes{};
        indexes[vorkelcn::PrimaryIndexPos] = &primary;
        indexes[vorkelcn::TextIndexPos] = &text;
        const auto start = Clock::now();
        cursor.AlterTable(0, 1, 0, false, "", "", 4096, 4096, -1, nullptr, {}, {}, true, false, false,
                          static_cast<uint16_t>(fieldPointers.size()), fieldPointers.data(), 0, indexes.data());
        TSummary::Get().Add(kAddIndexLine, "text/s", TSummary::Engine, work.Texts.size() / Seconds(start));
        cursor.OpenCursor(false, false);
        EngineSearches(cursor, work, "added: ");
    }
}

// The limit of searching: every text scanned for the word (or prefix) as a
// plain substring, without regard to word boundaries.
void LimitText(benchmark::State& State) {
    const TTextWork& work = TextWork();
    for (auto _ : State) {
        int64_t hits = 0;
        for (const auto& [line, searches] : work.Searches) {
            const auto start = Clock::now();
            for (const std::string& search : searches) {
                const std::string needle = search.back() == '*' ? search.substr(0, search.size() - 1) : search;
                for (const std::string& text : work.Texts) hits += text.find(needle) != std::string::npos ? 1 : 0;
            }
            TSummary::Get().Add(line, "srch/s", TSummary::Limit, searches.size() / Seconds(start));
        }
        State.counters["hits"] = static_cast<double>(hits);
    }
}

#ifdef VORKEL_HAVE_SQLITE
sqlite3* OpenSqliteText(const std::string& Folder) {
    sqlite3* db = nullptr;
    sqlite3_open((Folder + "/m.sqlite").c_str(), &db);
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, ("PRAGMA cache_size=-" + std::to_string(CacheKiB())).c_str());
    return db;
}

// Every text of Work inserted by Insert (row ID, text) in one transaction,
// the row IDs counting from 1.
void InsertTexts(sqlite3* Db, const char* Insert, const TTextWork& Work) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, Insert, -1, &insert, nullptr);
    Exec(Db, "BEGIN");
    for (std::size_t i = 0; i < Work.Texts.size(); ++i) {
        const std::string& text = Work.Texts[i];
        sqlite3_bind_int(insert, 1, static_cast<int>(i) + 1);
        sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    Exec(Db, "COMMIT");
    sqlite3_finalize(insert);
}

void SqliteSearches(sqlite3* Db, const char* Table, const TTextWork& Work, const std::string& Prefix) {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(Db, (std::string("SELECT COUNT(*) FROM ") + Table + " WHERE " + Table + " MATCH ?").c_str(),
                       -1, &count, nullptr);
    for (const auto& [line, searches] : Work.Searches) {
        const auto start = Clock::now();
        for (const std::string& search : searches) {
            sqlite3_bind_text(count, 1, search.data(), static_cast<int>(search.size()), SQLITE_STATIC);
            TextCounts(1)[Prefix + line + ": " + search] =
                sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
            sqlite3_reset(count);
        }
        if (Prefix.empty()) TSummary::Get().Add(line, "srch/s", TSummary::Sqlite, searches.size() / Seconds(start));
    }
    sqlite3_finalize(count);
}

void SqliteText(benchmark::State& State) {
    const TTextWork& work = TextWork();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = OpenSqliteText(folder);
        if (sqlite3_exec(db, "CREATE VIRTUAL TABLE m USING fts5(body)", nullptr, nullptr, nullptr) != SQLITE_OK &&
            sqlite3_exec(db, "CREATE VIRTUAL TABLE m USING fts4(body)", nullptr, nullptr, nullptr) != SQLITE_OK) {
            State.SkipWithError("SQLite has neither FTS5 nor FTS4");
            sqlite3_close(db);
            break;
        }
        const auto start = Clock::now();
        InsertTexts(db, "INSERT INTO m (rowid, body) VALUES (?, ?)", work);
        TSummary::Get().Add(kIndexLine, "text/s", TSummary::Sqlite, work.Texts.size() / Seconds(start));
        SqliteSearches(db, "m", work, "");
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// A filled table gets an external-content FTS5 index, built by 'rebuild'.
void SqliteTextIndexAdded(benchmark::State& State) {
    const TTextWork& work = TextWork();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = OpenSqliteText(folder);
        Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)");
        InsertTexts(db, "INSERT INTO t (id, body) VALUES (?, ?)", work);
        const auto start = Clock::now();
        if (sqlite3_exec(db, "CREATE VIRTUAL TABLE f USING fts5(body, content='t', content_rowid='id')", nullptr,
                         nullptr, nullptr) != SQLITE_OK) {
            State.SkipWithError("SQLite has no FTS5");
            sqlite3_close(db);
            break;
        }
        Exec(db, "INSERT INTO f(f) VALUES('rebuild')");
        TSummary::Get().Add(kAddIndexLine, "text/s", TSummary::Sqlite, work.Texts.size() / Seconds(start));
        SqliteSearches(db, "f", work, "added: ");
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// Both sides must have found the same number of texts for every search.
void CompareTextCounts(benchmark::State& State) {
    for (auto _ : State) {
        const std::map<std::string, int64_t>& engine = TextCounts(0);
        const std::map<std::string, int64_t>& sqlite = TextCounts(1);
        bool same = engine.size() == sqlite.size();
        for (const auto& [search, count] : engine) {
            const auto found = sqlite.find(search);
            if (found != sqlite.end() && found->second == count) continue;
            std::fprintf(stderr, "blob_bench: %s: the engine counted %lld texts, SQLite %lld\n", search.c_str(),
                         static_cast<long long>(count), static_cast<long long>(found == sqlite.end() ? -1 : found->second));
            same = false;
        }
        if (!same || engine.empty()) {
            std::fprintf(stderr, "blob_bench: the full-text counts differ (%zu engine, %zu SQLite searches)\n",
                         engine.size(), sqlite.size());
            std::exit(1);
        }
    }
}
#endif

constexpr int32_t kSizes[] = {100, 64 * 1024, 1024 * 1024};

void BM_Limit_Values(benchmark::State& s) { LimitValues(s, static_cast<int32_t>(s.range(0))); }
BENCHMARK(BM_Limit_Values)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Iterations(1)->Unit(benchmark::kMillisecond);
#ifdef VORKEL_HAVE_SQLITE
void BM_Sqlite_Values(benchmark::State& s) { SqliteValues(s, static_cast<int32_t>(s.range(0))); }
BENCHMARK(BM_Sqlite_Values)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
void BM_Engine_Values_Plain(benchmark::State& s) { EngineValues(s, static_cast<int32_t>(s.range(0)), false); }
void BM_Engine_Values_Compressed(benchmark::State& s) { EngineValues(s, static_cast<int32_t>(s.range(0)), true); }
BENCHMARK(BM_Engine_Values_Plain)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Values_Compressed)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(LimitText)->Iterations(1)->Unit(benchmark::kMillisecond);
#ifdef VORKEL_HAVE_SQLITE
BENCHMARK(SqliteText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteTextIndexAdded)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(EngineText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineTextIndexAdded)->Iterations(1)->Unit(benchmark::kMillisecond);
#ifdef VORKEL_HAVE_SQLITE
BENCHMARK(CompareTextCounts)->Iterations(1);
#endif

}  // namespace
