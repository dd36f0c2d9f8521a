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
// 5,000 words with a skewed distribution; indexing appends them to a table
// with the full-text index on the memo (opened exclusively) beside SQLite
// inserting them into an FTS5 table (FTS4 where the library lacks FTS5) in
// one transaction. Searching answers TEXTSEARCH for 200 words and 20
// prefixes through a cursor filter (the index route) beside SQLite's MATCH
// with COUNT(*) and beside a plain substring scan of the texts in memory.
//
// Page caches made equal: each side holds VORKEL_BENCH_CACHE_KIB KiB in all
// (default 2,048, about SQLite's own default of 2,000 KiB): SQLite's page
// cache, and the engine's index-page cache beside its 32 KiB data and BLOB
// caches.
//
// A table of megabytes (values) or operations (full text) per second, side
// by side, is printed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkel_bench::Clock;
using vorkel_bench::EnvCount;
using vorkel_bench::ScratchFolder;
using vorkel_bench::Seconds;
#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
#endif

// Rates of one line for the summary: engine, SQLite and the plain limit.
struct TRates {
    // Zero stands for "not measured": the summary prints a ratio of 0.00 when its divisor is zero,
    // so a side that did not run never causes a division by zero.
    double Engine = 0;
    double Sqlite = 0;
    double Limit = 0;
};
// Collects the rates that the separately registered benchmarks report, and prints them from its
// destructor. The three sides never call each other; they meet only in a line of FRates, so each
// must pass exactly the same line text.
class TSummary {
public:
    // The object is a function-local static, built on the first Add and destroyed at normal
    // program exit. That puts the table after whatever the benchmark library prints while main
    // runs.
    static TSummary& Get() {
        static TSummary summary;
        return summary;
    }
    enum TSide { Engine, Sqlite, Limit };
    // A second Add for the same line and side replaces the earlier rate instead of averaging, so
    // with several iterations the last one would be shown. The other two sides of the line keep
    // their values.
    void Add(const std::string& Line, const char* Unit, TSide Side, double Rate) {
        FUnits[Line] = Unit;
        TRates& rates = FRates[Line];
        (Side == Engine ? rates.Engine : Side == Sqlite ? rates.Sqlite : rates.Limit) = Rate;
    }
    ~TSummary() {
        // Nothing was added when, for instance, a command-line filter selected no benchmark that
        // reports here; then not even the heading is printed.
        if (FRates.empty()) return;
        std::printf("\n%-40s %6s %12s %12s %12s %8s %8s\n", "work", "unit", "engine", "sqlite", "limit",
                    "eng/sql", "eng/lim");
        // The map orders lines by their text, not by when they ran, so "32 x 1 MiB" comes before
        // "500 x 64 KiB", and that before "5000 x 100 B".
        for (const auto& [line, rates] : FRates) {
            std::printf("%-40s %6s %12.1f %12.1f %12.1f %8.2f %8.2f\n", line.c_str(), FUnits[line].c_str(),
                        rates.Engine, rates.Sqlite, rates.Limit, rates.Sqlite > 0 ? rates.Engine / rates.Sqlite : 0.0,
                        rates.Limit > 0 ? rates.Engine / rates.Limit : 0.0);
        }
    }

private:
    // FRates and FUnits share their keys, because Add writes both. The destructor relies on this
    // when it looks up a unit by the line it found in FRates.
    std::map<std::string, TRates> FRates;
    std::map<std::string, std::string> FUnits;
};

// ---- Data -------------------------------------------------------------------------------

// Text-like bytes (so that compression has something to do): words of a
// fixed vocabulary, the same for every side.
const std::string& SourceBytes() {
    static const std::string bytes = [] {
        // The fixed seed makes the generator give the same sequence in each run, so the bytes, and
        // with them the work of the compressor, do not change between runs.
        std::mt19937 random(7);
        std::vector<std::string> words;
        for (int i = 0; i < 2000; ++i) {
            std::string word;
            // The remainder is 0 to 6, so words have 3 to 9 letters.
            const int length = 3 + static_cast<int>(random() % 7);
            for (int k = 0; k < length; ++k) word += static_cast<char>('a' + random() % 26);
            words.push_back(word);
        }
        std::string text;
        // The text must stay longer than the largest value, because Value takes a remainder by the
        // difference of the two. At no less than 2 MiB + 1,024 bytes, a 1 MiB value leaves at
        // least 1,049,600 possible starting places.
        while (text.size() < (2u << 20) + 1024) {
            text += words[random() % words.size()];
            text += random() % 11 == 0 ? ".\n" : " ";
        }
        return text;
    }();
    return bytes;
}

// One size of value and how many of them a pass handles. Each side gets it from Work, so all of
// them move the same bytes in the same order and report under the same name.
struct TValueWork {
    int32_t Size;
    int32_t Count;
    // Forms the first part of the summary key, for example "500 x 64 KiB" from Size 65536 and
    // Count 500. Sizes of 1 MiB and more are all labelled "1 MiB", so a larger size would need its
    // own label here.
    std::string Name() const {
        const std::string size = Size >= (1 << 20) ? "1 MiB" : Size >= 1024 ? std::to_string(Size / 1024) + " KiB"
                                                                              : std::to_string(Size) + " B";
        return std::to_string(Count) + " x " + size;
    }
    // Returns a pointer into the shared text, without copying, so fetching a value adds almost
    // nothing to the timed loops. Value Index starts 4,099 bytes after the one before and wraps at
    // the remainder: value 3 starts at 12,297. The start is below source.size() - Size, so Size
    // bytes from it stay inside the text. Values longer than 4,099 bytes overlap their neighbours.
    const char* Value(int32_t Index) const {
        const std::string& source = SourceBytes();
        return source.data() + (static_cast<std::size_t>(Index) * 4099) % (source.size() - static_cast<std::size_t>(Size));
    }
    // Size becomes a double before the multiplication, so a large scale cannot overflow 32 bits
    // here. The unit is 2^20 bytes: 500 values of 64 KiB give 31.25.
    double Megabytes() const { return static_cast<double>(Size) * Count / (1 << 20); }
};

// Smaller values get higher counts, so that each size has enough work to time. A scale of 3 turns
// the 500 values of 64 KiB into 1,500, and the summary line is then named "1500 x 64 KiB".
TValueWork Work(int32_t Size) {
    const int32_t scale = EnvCount("VORKEL_BENCH_BLOBS", 1);
    const int32_t count = Size <= 100 ? 5000 : Size <= 65536 ? 500 : 32;
    return {Size, count * scale};
}

// ---- Engine tables ------------------------------------------------------------------------

TVORKELFieldDefinition MakeField(uint16_t Number, const char* Name, uint8_t Type, uint8_t SubType, uint16_t& Offset) {
    // Offset is both input and output: the field is placed there, and Offset then moves past it by
    // its data size plus one byte. Calls must therefore come in the order in which the fields lie
    // in the record.
    TVORKELFieldDefinition field;
    field.FieldNum = Number;
    field.FieldName = Name;
    field.DataType = Type;
    field.SubType = SubType;
    // This has to come before Offset is advanced, since the next field's place is computed from
    // the DataSize it sets.
    SetFieldDataSize(field);
    field.Offset = Offset;
    Offset = static_cast<uint16_t>(Offset + field.DataSize + 1);
    return field;
}

// B(ID INTEGER, Plain BLOB, Packed BLOB compressed at 6), or M(ID INTEGER,
// Body MEMO) with the full-text index on Body.
void CreateEngineTable(TVORKELDatabaseManager& Database, const std::string& Name, bool Memo) {
    uint16_t offset = vorkelcn::RecordPrefixSize;
    std::vector<TVORKELFieldDefinition> fields;
    fields.push_back(MakeField(1, "ID", vorkelcn::dtInteger, 0, offset));
    if (Memo) {
        fields.push_back(MakeField(2, "Body", vorkelcn::dtBlob, vorkelcn::stMemo, offset));
    } else {
        fields.push_back(MakeField(2, "Plain", vorkelcn::dtBlob, vorkelcn::stBlob, offset));
        fields.push_back(MakeField(3, "Packed", vorkelcn::dtBlob, vorkelcn::stBlob, offset));
        // Position 2 in the vector is field number 3, "Packed". Apart from name and number it is
        // the only difference from "Plain", so the two engine benchmarks differ only in
        // compression.
        fields[2].Compression = 6;
    }
    TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
    TVORKELIndexDefinition text = MakeTextIndexDefinition();
    // Key fields are given by field number, so 2 means "Body". For the table of plain values the
    // definition is passed on just as it was made.
    if (Memo) {
        text.KeyFieldCount = 1;
        text.KeyFields[0] = 2;
    }
    TVORKELTableCreateParams params;
    params.IndexPageSize = 4096;
    params.BlobBlockSize = 4096;
    // The parameters hold pointers to the elements of the vector and to the two local index
    // definitions. The vector must not grow after this loop, and CreateTable has to run before
    // this function returns.
    for (auto& field : fields) params.FieldDefinitions.push_back(&field);
    params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
    params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
    // The table is closed again at once; TEngineTable then opens it by name through its cursor,
    // with the sharing mode the benchmark asked for.
    Database.CloseTable(Database.CreateTable(Name, false, params), false, false, false, false);
}

// The page cache of each side in KiB (see the top of the file).
int32_t CacheKiB() { return EnvCount("VORKEL_BENCH_CACHE_KIB", 2048); }

// A session with one database on a scratch folder and a cursor on a new table.
class TEngineTable {
public:
    TEngineTable(const std::string& Name, bool Memo, bool Exclusive) : FFolder(ScratchFolder()) {
        // The manager is shared by the tables of all benchmarks, so the cache size and the
        // initialization are skipped once it is initialized. Later tables run with the size the
        // first one set.
        if (!GetEngineManager().Initialized()) {
            TVORKELEngineManager& manager = GetEngineManager();
            // The index cache gets what the data and BLOB caches leave of the budget, but never
            // less than 65,536 bytes. With the default 2,048 KiB the budget is 2,097,152 bytes; if
            // the other two take 32,768 each, 2,031,616 remain.
            manager.SetMaxIndexBufferSize(
                std::max(65536, CacheKiB() * 1024 - manager.MaxDataBufferSize() - manager.MaxBlobBufferSize()));
            manager.Initialize("vorkel.lck");
        }
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        // The table has to exist before the cursor below is told its name and opened.
        CreateEngineTable(*FDatabase, Name, Memo);
        FCursor = std::make_unique<TVORKELCursor>(FDatabase, false);
        FCursor->SetTableName(Name);
        FCursor->SetExclusive(Exclusive);
        FCursor->OpenCursor(false, false);
    }
    // Takes things down in the reverse order of their making: the cursor first, as it works on the
    // database, then the database through the session that opened it, then the session, and the
    // files last.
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
    // Not owned through this pointer: it comes from the session's OpenDatabase and is given back
    // with CloseDatabase, which is why it must be closed before FSession is reset.
    TVORKELDatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TVORKELCursor> FCursor;
};

// ---- Values ---------------------------------------------------------------------------------

std::string Key(const TValueWork& Work, bool Compressed, const char* Phase) {
    // Gives keys such as "500 x 64 KiB plain write". All three sides build their keys here, which
    // is what brings their rates onto one line.
    return Work.Name() + (Compressed ? " compressed " : " plain ") + Phase;
}

// Writes all values of one size into a new table, then reads them back through the same cursor.
// Table creation and removal lie outside the two summary rates, but inside the time that the
// benchmark library itself prints.
void EngineValues(benchmark::State& State, int32_t Size, bool Compressed) {
    const TValueWork work = Work(Size);
    // These are the field numbers given in CreateEngineTable. The other BLOB field is never opened
    // here, so each run measures one kind of storage.
    const uint16_t field = Compressed ? 3 : 2;
    std::vector<char> out(static_cast<std::size_t>(Size));
    for (auto _ : State) {
        TEngineTable table("B", false, false);
        TVORKELCursor& cursor = table.Cursor();
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        auto start = Clock::now();
        // One buffer serves all records, so the order matters: InitRecord clears what the last
        // round left, the BLOB is opened and filled through the buffer before AppendRecord posts
        // it, and its handles are released before the buffer is used again.
        for (int32_t i = 0; i < work.Count; ++i) {
            cursor.InitRecord(buffer.data());
            cursor.PutField(1, buffer.data(), &i, false, false);
            int32_t size = 0;
            cursor.OpenBlob(field, buffer.data(), 2, false, false, size);
            cursor.PutBlob(field, buffer.data(), 0, work.Value(i), Size, false);
            cursor.AppendRecord(buffer.data(), true, true, false, false, false);
            cursor.ReleaseBlobHandles(buffer.data(), false);
        }
        // The rate counts the bytes handed in, not the bytes stored, so the compressed line can be
        // compared directly with the plain one.
        TSummary::Get().Add(Key(work, Compressed, "write"), "MB/s", TSummary::Engine, work.Megabytes() / Seconds(start));

        start = Clock::now();
        int64_t total = 0;
        cursor.SetToBegin();
        // Zero means that a record was read; any other result ends the loop.
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            int32_t size = 0;
            // OpenBlob reports the length of the value in size, and GetBlob is then asked for that
            // many bytes. The output buffer holds exactly Size bytes, which is enough because no
            // longer value was written.
            cursor.OpenBlob(field, buffer.data(), 1, false, false, size);
            int32_t actual = 0;
            cursor.GetBlob(field, buffer.data(), 0, out.data(), size, actual, false);
            cursor.FreeBlob(field, buffer.data(), false, false);
            total += actual;
        }
        benchmark::DoNotOptimize(total);
        TSummary::Get().Add(Key(work, Compressed, "read"), "MB/s", TSummary::Engine, work.Megabytes() / Seconds(start));
        // Catches both shortened values and missing records, as either lowers the sum. For 500
        // values of 64 KiB it must be 32,768,000. The product is taken in 64 bits.
        if (total != static_cast<int64_t>(Size) * work.Count) State.SkipWithError("values read back short");
    }
}

// Moves the same values with bare system calls, without records, indexes or a page cache of its
// own, to show how much of the time is the price of a database.
void LimitValues(benchmark::State& State, int32_t Size) {
    const TValueWork work = Work(Size);
    std::vector<char> out(static_cast<std::size_t>(Size));
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        const int fd = ::open((folder + "/values").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        auto start = Clock::now();
        for (int32_t i = 0; i < work.Count; ++i) {
            // Value i fills the bytes from i * Size up to the next multiple, so value 3 of 64 KiB
            // starts at 196,608. The index is widened first to keep large offsets from
            // overflowing. A file that could not be opened also ends up here, since pwrite then
            // returns -1.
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
        // Plain files have no compressed form, so the one measurement is entered on both lines;
        // without that the compressed lines would show no ratio to the limit.
        for (bool compressed : {false, true}) {
            TSummary::Get().Add(Key(work, compressed, "write"), "MB/s", TSummary::Limit, write);
            TSummary::Get().Add(Key(work, compressed, "read"), "MB/s", TSummary::Limit, read);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

#ifdef VORKEL_HAVE_SQLITE
// Stores and reads the same values through one prepared INSERT and one prepared SELECT. The
// statements are prepared once, outside the timed loops, so parsing SQL is not part of the rates.
void SqliteValues(benchmark::State& State, int32_t Size) {
    const TValueWork work = Work(Size);
    std::vector<char> out(static_cast<std::size_t>(Size));
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "/b.sqlite").c_str(), &db);
        Exec(db, "PRAGMA journal_mode=WAL");
        Exec(db, "PRAGMA synchronous=OFF");
        // A negative cache_size is a size in KiB, while a positive one would count pages. The
        // minus sign therefore makes the setting mean the same as on the engine's side.
        Exec(db, ("PRAGMA cache_size=-" + std::to_string(CacheKiB())).c_str());
        // An INTEGER PRIMARY KEY is the table's own row key in SQLite, so the later ORDER BY id
        // follows the table and needs no sort.
        Exec(db, "CREATE TABLE b (id INTEGER PRIMARY KEY, data BLOB)");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO b VALUES (?, ?)", -1, &insert, nullptr);
        auto start = Clock::now();
        // No BEGIN is issued, so each step commits its own transaction, the counterpart of the
        // engine's one post per record.
        for (int32_t i = 0; i < work.Count; ++i) {
            sqlite3_bind_int(insert, 1, i);
            // SQLITE_STATIC tells SQLite not to copy the bytes. That is allowed because they lie
            // in the static source text, which outlives the statement.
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
            // The column's memory is valid only until the next step. Copying it out also makes
            // SQLite deliver each value into a caller's buffer, as the engine and pread do.
            std::memcpy(out.data(), sqlite3_column_blob(select, 0), static_cast<std::size_t>(bytes));
            total += bytes;
        }
        benchmark::DoNotOptimize(total);
        const double read = work.Megabytes() / Seconds(start);
        // Statements must be finalized before sqlite3_close, which otherwise refuses to close the
        // connection.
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
    // Ordered by rank: position 0 is the word with the greatest weight, position 4,999 the one
    // with the least. The choice of searches below depends on this order.
    std::vector<std::string> Vocabulary;
    std::vector<std::string> Texts;
    std::vector<std::string> Searches;  // words, then prefixes with "*"

    TTextWork() {
        std::mt19937 random(11);
        for (int i = 0; i < 5000; ++i) {
            std::string word;
            const int length = 4 + static_cast<int>(random() % 6);
            for (int k = 0; k < length; ++k) word += static_cast<char>('a' + random() % 26);
            Vocabulary.push_back(word);
        }
        // Skewed: low ranks are common, as in real text.
        std::vector<double> weights;
        // The weight is one divided by the rank, so the first word is drawn about ten times as
        // often as the tenth. The distribution scales the weights itself; they need not add up to
        // 1.
        for (int i = 1; i <= 5000; ++i) weights.push_back(1.0 / i);
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        for (int t = 0; t < 10000; ++t) {
            std::string text;
            // Gives 30 to 49 words for each text.
            const int words = 30 + static_cast<int>(random() % 20);
            for (int w = 0; w < words; ++w) {
                if (w > 0) text += ' ';
                text += Vocabulary[static_cast<std::size_t>(pick(random))];
            }
            Texts.push_back(text);
        }
        // Steps through the ranks by 23, from 0 to 4,577, so the searches range from very common
        // words to rare ones.
        for (int s = 0; s < 200; ++s) Searches.push_back(Vocabulary[static_cast<std::size_t>(s * 23 % 5000)]);
        // Takes ranks 0 to 1,843 in steps of 97. Words have at least four letters, so three
        // letters are always a real prefix, and one prefix may match several words.
        for (int s = 0; s < 20; ++s) Searches.push_back(Vocabulary[static_cast<std::size_t>(s * 97)].substr(0, 3) + "*");
    }
};

const TTextWork& TextWork() {
    // The text benchmarks call this before they start their clocks, so making the texts is never
    // part of a rate.
    static const TTextWork work;
    return work;
}

// Named once because the sides must use identical keys. Only the engine and SQLite report under
// this line, so its limit column stays zero.
const char* const kIndexLine = "10,000 memo texts indexed";
const char* const kSearchLine = "TEXTSEARCH of 220 words and prefixes";

void EngineText(benchmark::State& State) {
    const TTextWork& work = TextWork();
    for (auto _ : State) {
        TEngineTable table("M", true, true);
        TVORKELCursor& cursor = table.Cursor();
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        auto start = Clock::now();
        // Body is the field that carries the full-text index, so this rate covers storing a text
        // as well as indexing it.
        for (int32_t i = 0; i < static_cast<int32_t>(work.Texts.size()); ++i) {
            const std::string& text = work.Texts[static_cast<std::size_t>(i)];
            cursor.InitRecord(buffer.data());
            cursor.PutField(1, buffer.data(), &i, false, false);
            int32_t size = 0;
            cursor.OpenBlob(2, buffer.data(), 2, false, false, size);
            cursor.PutBlob(2, buffer.data(), 0, text.data(), static_cast<int64_t>(text.size()), false);
            cursor.AppendRecord(buffer.data(), true, true, false, false, false);
            cursor.ReleaseBlobHandles(buffer.data(), false);
        }
        TSummary::Get().Add(kIndexLine, "text/s", TSummary::Engine, work.Texts.size() / Seconds(start));

        start = Clock::now();
        int64_t hits = 0;
        for (const std::string& search : work.Searches) {
            // Words consist of the letters a to z only, so they can be put between the quotes
            // without escaping.
            const std::string filter = "TEXTSEARCH('" + search + "' IN Body)";
            int32_t handle = 0;
            cursor.AddFilter(&filter, nullptr, false, {}, false, true, false, false, handle);
            cursor.ActivateFilter(handle);
            // Adds up the matches of all searches, so a text found by two searches counts twice.
            // The filter is dropped right after, so that the next search is counted alone; adding
            // and dropping are part of the search rate.
            hits += cursor.GetRecordCount();
            cursor.DropFilter(handle, false);
        }
        TSummary::Get().Add(kSearchLine, "srch/s", TSummary::Engine, work.Searches.size() / Seconds(start));
        State.counters["hits"] = static_cast<double>(hits);
    }
}

// The limit of searching: every text scanned for the word (or prefix) as a
// plain substring, without regard to word boundaries.
void LimitText(benchmark::State& State) {
    const TTextWork& work = TextWork();
    for (auto _ : State) {
        const auto start = Clock::now();
        int64_t hits = 0;
        for (const std::string& search : work.Searches) {
            // The star is a mark for the search engines, not part of the text, so "abc*" is looked
            // up as "abc".
            const std::string needle = search.back() == '*' ? search.substr(0, search.size() - 1) : search;
            // Each text counts at most once per search, as in a COUNT(*) of rows. Matches inside
            // longer words count too, so the hits can exceed those of the other sides.
            for (const std::string& text : work.Texts) hits += text.find(needle) != std::string::npos ? 1 : 0;
        }
        TSummary::Get().Add(kSearchLine, "srch/s", TSummary::Limit, work.Searches.size() / Seconds(start));
        State.counters["hits"] = static_cast<double>(hits);
    }
}

#ifdef VORKEL_HAVE_SQLITE
void SqliteText(benchmark::State& State) {
    const TTextWork& work = TextWork();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "/m.sqlite").c_str(), &db);
        Exec(db, "PRAGMA journal_mode=WAL");
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, ("PRAGMA cache_size=-" + std::to_string(CacheKiB())).c_str());
        // FTS4 is tried only when creating the FTS5 table fails, and the benchmark is skipped only
        // when both fail.
        if (sqlite3_exec(db, "CREATE VIRTUAL TABLE m USING fts5(body)", nullptr, nullptr, nullptr) != SQLITE_OK &&
            sqlite3_exec(db, "CREATE VIRTUAL TABLE m USING fts4(body)", nullptr, nullptr, nullptr) != SQLITE_OK) {
            State.SkipWithError("SQLite has neither FTS5 nor FTS4");
            sqlite3_close(db);
            break;
        }
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO m (rowid, body) VALUES (?, ?)", -1, &insert, nullptr);
        auto start = Clock::now();
        // The clock starts before BEGIN and is read after COMMIT, so the cost of the single commit
        // is part of the indexing rate.
        Exec(db, "BEGIN");
        for (int32_t i = 0; i < static_cast<int32_t>(work.Texts.size()); ++i) {
            const std::string& text = work.Texts[static_cast<std::size_t>(i)];
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        Exec(db, "COMMIT");
        TSummary::Get().Add(kIndexLine, "text/s", TSummary::Sqlite, work.Texts.size() / Seconds(start));
        sqlite3_finalize(insert);

        sqlite3_stmt* count = nullptr;
        // Naming the table on the left of MATCH searches the whole row. A trailing star asks for a
        // prefix in both FTS versions, and their operators are written in capitals, so the
        // lower-case words are taken as plain terms.
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM m WHERE m MATCH ?", -1, &count, nullptr);
        start = Clock::now();
        int64_t hits = 0;
        for (const std::string& search : work.Searches) {
            sqlite3_bind_text(count, 1, search.data(), static_cast<int>(search.size()), SQLITE_STATIC);
            if (sqlite3_step(count) == SQLITE_ROW) hits += sqlite3_column_int64(count, 0);
            sqlite3_reset(count);
        }
        TSummary::Get().Add(kSearchLine, "srch/s", TSummary::Sqlite, work.Searches.size() / Seconds(start));
        State.counters["hits"] = static_cast<double>(hits);
        sqlite3_finalize(count);
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
#endif

// These sizes fit the limits in Work: up to 100 bytes, up to 65,536 bytes, and above. Another size
// would fall into one of these three groups and take its count.
constexpr int32_t kSizes[] = {100, 64 * 1024, 1024 * 1024};

void BM_Limit_Values(benchmark::State& s) { LimitValues(s, static_cast<int32_t>(s.range(0))); }
// One iteration is enough, as each already writes and reads the full set of values, and the
// summary keeps one rate per side. The size reaches the function through range(0).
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
#endif
BENCHMARK(EngineText)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
