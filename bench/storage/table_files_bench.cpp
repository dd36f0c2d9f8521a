// The table files against their peers.
//
// Record slots: 10,000 rows (INTEGER, VARCHAR(30), FLOAT) written into a new
// data file through the block cache and flushed (blocks and header), and
// read back in record order with forward read-ahead; beside SQLite inserting
// the same rows into a file database in one transaction (prepared statement,
// synchronous off, so neither side waits for the disk) and reading them with
// one SELECT. Both files live in $TMPDIR (or /tmp) and are removed.
//
// Index pages: a 4,096-byte leaf of (INTEGER, VARCHAR(20)) keys packed and
// unpacked in each of the four key compressions, unique and not, beside a
// plain memcpy of the same key bytes in and out (the least any page format
// can cost).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/storage/tables/data_file.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/support/key_encoding.h"
#include "platform/core/byte_image.h"

#if VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

// Measures the storage engine at two levels: whole rows through a data file, and single index
// pages in memory. BenchTable and PageBench take the place of the table manager, and BenchCursor
// that of a cursor, so files and pages run without a session or database. The row benchmarks
// create a table, fill it with WriteRows and, for reading, open it again through a new object; the
// SQLite pair handles the same columns. The page benchmarks take a leaf from FilledPage and pack,
// unpack or copy it. EnsureEngine comes first in each engine benchmark, and tables are destroyed
// before their folder is removed.
constexpr int32_t kRows = 10000;
// Used for the data file's header, for the page size PageBench reports and for the buffers of
// packed pages, so these three agree.
constexpr int32_t kPageSize = 4096;

// The engine manager is shared by the whole process, and a filter can select the benchmarks in any
// combination. Each one therefore calls this, and the test lets the first call alone do the work.
void EnsureEngine() {
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
}

std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both lead to /tmp. mkdtemp replaces the six X characters inside
    // this string, so it needs writable storage, and afterwards pattern holds the real folder
    // name.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

// The least a cursor has to answer for sequential reads. The two read-ahead methods return the
// count they are offered, so read-ahead is not cut down, and the other methods do nothing or give
// a neutral result.
class BenchCursor : public TVORKELCursorServices {
public:
    int CompareKeys(const uint8_t*, const uint8_t*, uint16_t) override { return 0; }
    int32_t GetBlobReadAheadCount(int32_t BufferCount) override { return BufferCount; }
    int32_t GetDataReadAheadCount(int32_t BufferCount, int32_t) override { return BufferCount; }
    int32_t GetLastAutoIncID() override { return 0; }
    int32_t GetRecordCount() override { return 0; }
    int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
    bool ReadLockTableCheckChanges() override { return false; }
    void Reset() override {}
    void SetFilterEventHandlers(const TVORKELFilterEvent&) override {}
    bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return false; }
    int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return 0; }
};

// A table with its data and index files, made as table creation makes them.
class BenchTable : public TVORKELTableManagerServices {
public:
    // Hands itself to both files as the services they call back. Naming the files and laying out
    // the fields is done here; making them on disk is left to Create, and opening existing data to
    // data.OpenFile().
    explicit BenchTable(const std::string& folder) : data(this), index(this) {
        data.SetFileName(folder + "/ROWS.dat");
        index.SetFileName(folder + "/ROWS.idx");
        fields = {Field("ID", vorkelcn::dtInteger, 0), Field("NAME", vorkelcn::dtString, 30),
                  Field("AMOUNT", vorkelcn::dtFloat, 0)};
        // A field takes one flag byte plus its DataSize. With a prefix of 25 bytes, ID starts at
        // 25 and takes 1 + 4, NAME starts at 30 and takes 1 + 31, and AMOUNT starts at 62.
        // FillRecord writes to these places by number, so a change to the columns must be made
        // there too.
        uint16_t offset = vorkelcn::RecordPrefixSize;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
            fields[i].Offset = offset;
            offset = static_cast<uint16_t>(offset + fields[i].DataSize + 1);
        }
    }

    // Type and length have to be set before SetFieldDataSize, which works out DataSize from them.
    // The number and offset stay open until the constructor knows the field's place in the row.
    static TVORKELFieldDefinition Field(const char* name, uint8_t type, uint16_t length) {
        TVORKELFieldDefinition field;
        field.FieldName = name;
        field.DataType = type;
        field.Length = length;
        SetFieldDataSize(field);
        return field;
    }

    // Sets up the data file completely before the index file, because the index gets its page size
    // through GetIndexPageSize, which asks data. In each file the definitions are set before they
    // are written, and the buffers are initialised last.
    void Create() {
        data.CreateFile();
        data.UpdateHeader(0, 0, 0, false, {}, "", kPageSize, 512, 0);
        // These pointers lead into the fields member, so that vector must not grow or shrink while
        // they are in use.
        std::vector<const TVORKELFieldDefinition*> pointers;
        for (const auto& f : fields) pointers.push_back(&f);
        data.SetFieldDefinitions(static_cast<uint16_t>(pointers.size()), pointers.data());
        data.WriteHeader(true);
        data.WriteFieldDefinitions();
        data.InitializeBuffers();
        index.CreateFile();
        index.AddPrimaryIndex(MakeAutoPrimaryIndexDefinition());
        index.WriteHeader(true);
        index.WriteIndexDefinitions(true);
        index.InitializeBuffers();
    }

    std::string GetTableName() const override { return "ROWS"; }
    std::string GetProperTableName() const override { return "ROWS"; }
    std::string GetProperDatabaseName() const override { return "Bench"; }
    bool GetInTransaction() const override { return false; }
    bool GetWrittenTo() const override { return writtenTo; }
    void SetWrittenTo(bool Value) override { writtenTo = Value; }
    bool GetStrictChangeDetection() const override { return true; }
    bool GetForceBufferFlush() const override { return false; }
    int32_t GetIndexPageSize() const override { return data.IndexPageSize(); }
    TVORKELFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum) override {
        return data.GetFieldDefinitionByNumber(FieldNum);
    }

    // Members are destroyed in reverse order, so index and data go first, while the flag and the
    // field list that belong to their services still exist.
    bool writtenTo = false;
    std::vector<TVORKELFieldDefinition> fields;
    TVORKELDataFile data;
    TVORKELIndexFile index;
};

std::string RowName(int32_t n) { return "Row number " + std::to_string(n); }

// Fills a record at fixed offsets: a flag byte at 25, 30 and 62, each followed by its value at 26,
// 31 and 63. The longest name, "Row number 10000", is 16 characters and a terminator, 17 of the 31
// bytes NAME has. The number n also goes to offsets 1 and 5 of the prefix.
void FillRecord(uint8_t* record, int32_t n) {
    record[0] = vorkelcn::rsActive;
    platform::WriteLE<int32_t>(record, 1, n);
    platform::WriteLE<int32_t>(record, 5, n);
    record[25] = 1;
    platform::WriteLE<int32_t>(record, 26, n);
    record[30] = 1;
    const std::string name = RowName(n);
    std::memcpy(record + 31, name.c_str(), name.size() + 1);
    record[62] = 1;
    platform::WriteLE<double>(record, 63, n * 1.25);
}

// Takes one buffer at a time, fills it, marks it dirty and puts it back. The loop variable just
// counts; the record number and the ID come from the data file. The header is written after the
// flush, when the record count has its final value.
void WriteRows(BenchTable& table) {
    for (int32_t n = 1; n <= kRows; ++n) {
        TVORKELBuffer* buffer = nullptr;
        table.data.GetBuffer(nullptr, 0, table.data.GetNextFreeRecordNumber(), false, 0, buffer);
        FillRecord(buffer->Buffer(), table.data.GetNextRecordID());
        buffer->SetIsDirty(true);
        table.data.IncRecordCount();
        table.data.PutBuffer(buffer);
    }
    table.data.FlushBuffers();
    table.data.WriteHeader(true);
}

void BM_RecordSlotWrite_Vorkel(benchmark::State& state) {
    EnsureEngine();
    const std::string folder = ScratchFolder();
    for (auto _ : state) {
        // Creating the table is left out of the time, and so is destroying it below, which leaves
        // the filling, the flush and the header write. The same file names are used in each pass.
        state.PauseTiming();
        auto table = std::make_unique<BenchTable>(folder);
        table->Create();
        state.ResumeTiming();
        WriteRows(*table);
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RecordSlotRead_Vorkel(benchmark::State& state) {
    EnsureEngine();
    const std::string folder = ScratchFolder();
    {
        // The inner block destroys the writing table before reading starts, so the loop works from
        // the files and not from buffers this object still holds.
        BenchTable table(folder);
        table.Create();
        WriteRows(table);
    }
    BenchCursor cursor;
    for (auto _ : state) {
        state.PauseTiming();
        // A new table for each pass starts without blocks cached by the last one. Just the data
        // file is opened, as reading by record number does not need the index.
        auto table = std::make_unique<BenchTable>(folder);
        table->data.OpenFile();
        state.ResumeTiming();
        double sum = 0;
        for (int32_t n = 1; n <= kRows; ++n) {
            TVORKELBuffer* buffer = nullptr;
            // Passes the cursor so that the engine can ask it for read-ahead counts; the write
            // loop passes none. Offset 63 below is where FillRecord put AMOUNT, and adding it up
            // makes the loop touch each row's data.
            table->data.GetBuffer(&cursor, 0, n, true, 1, buffer);
            sum += platform::ReadLE<double>(buffer->Buffer(), 63);
            table->data.PutBuffer(buffer);
        }
        benchmark::DoNotOptimize(sum);
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * kRows);
}

#if VORKEL_HAVE_SQLITE
sqlite3* OpenPeer(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // This setting belongs to the connection and is not stored in the file, so it is made again
    // after each open.
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    return db;
}

void InsertPeerRows(sqlite3* db) {
    sqlite3_exec(db, "CREATE TABLE rows (id INTEGER, name VARCHAR(30), amount FLOAT)", nullptr, nullptr, nullptr);
    // One transaction spans all the inserts. Without it SQLite would commit each row by itself,
    // and the time would be mostly that of 10,000 commits.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int32_t n = 1; n <= kRows; ++n) {
        const std::string name = RowName(n);
        sqlite3_bind_int(insert, 1, n);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, since name is gone at the
        // end of this pass through the loop.
        sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, n * 1.25);
        sqlite3_step(insert);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_RecordSlotWrite_SQLite(benchmark::State& state) {
    const std::string folder = ScratchFolder();
    const std::string path = folder + "/rows.db";
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs a file without the table, or CREATE TABLE would fail and the rows would
        // pile up. On the first pass there is nothing to remove, which is not an error.
        std::filesystem::remove(path);
        sqlite3* db = OpenPeer(path);
        state.ResumeTiming();
        InsertPeerRows(db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RecordSlotRead_SQLite(benchmark::State& state) {
    const std::string folder = ScratchFolder();
    const std::string path = folder + "/rows.db";
    {
        sqlite3* db = OpenPeer(path);
        InsertPeerRows(db);
        sqlite3_close(db);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new connection for each pass starts with an empty page cache, as the new BenchTable
        // does on the engine's side.
        sqlite3* db = OpenPeer(path);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, name, amount FROM rows", -1, &select, nullptr);
        // Column 2, counted from zero, is the amount. Over 10,000 rows of n * 1.25 the sum comes
        // to 62,506,250.
        double sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 2);
        sqlite3_finalize(select);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(sum);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * kRows);
}
#endif

// ---------------------------------------------------------------------------
// Index pages

// An index file (never opened) holding the (NUM, TXT) indexes of the four
// compressions, unique at positions 1 to 4 and not unique at 5 to 8.
class PageBench : public TVORKELTableManagerServices {
public:
    PageBench() : index(this) {
        for (uint8_t compression = 0; compression < 4; ++compression) {
            for (bool unique : {true, false}) {
                TVORKELIndexDefinition definition;
                definition.KeyUnique = unique;
                definition.KeyCompressionType = static_cast<vorkelcn::TIndexCompression>(compression);
                // The number takes a flag and 4 bytes, the text a flag and 21 bytes, which makes 5
                // + 22 = 27. An index that is not unique adds 4 bytes for a row number that tells
                // equal keys apart, giving 31.
                definition.KeySize = static_cast<uint16_t>(5 + 22 + (unique ? 0 : 4));
                index.SetIndexDefinition(Position(compression, unique), &definition);
            }
        }
    }
    // Maps a compression from 0 to 3 and the unique flag to an index position: compression 2 is at
    // 3 when unique and at 1 + 2 + 4 = 7 when not. The constructor and the page benchmarks both
    // use it, so a page gets the definition that was meant.
    static uint8_t Position(uint8_t compression, bool unique) {
        return static_cast<uint8_t>(1 + compression + (unique ? 0 : 4));
    }

    std::string GetTableName() const override { return "PAGES"; }
    std::string GetProperTableName() const override { return "PAGES"; }
    std::string GetProperDatabaseName() const override { return "Bench"; }
    bool GetInTransaction() const override { return false; }
    bool GetWrittenTo() const override { return false; }
    void SetWrittenTo(bool) override {}
    bool GetStrictChangeDetection() const override { return true; }
    bool GetForceBufferFlush() const override { return false; }
    int32_t GetIndexPageSize() const override { return kPageSize; }

    TVORKELIndexFile index;
};

// A leaf filled with sorted keys of words that share prefixes, as a name
// index holds them, up to what the page takes.
std::unique_ptr<TVORKELPage> FilledPage(PageBench& bench, uint8_t compression, bool unique) {
    // CreateBuffer returns an owner of the base type. Releasing it and wrapping the cast pointer
    // moves the ownership over without a gap in which two owners exist.
    std::unique_ptr<TVORKELPage> page(static_cast<TVORKELPage*>(bench.index.CreateBuffer().release()));
    // The position ties the page to its index definition, so this comes before KeySize is read.
    page->Initialize(PageBench::Position(compression, unique));
    page->SetPageType(vorkelcn::ptLeaf);
    const uint16_t keySize = page->KeySize();
    std::mt19937 random(11);
    static const char* words[] = {"Account", "Accounts", "Bank", "Banking", "Cash", "Cashbook", "Diary", "Dinner"};
    std::vector<std::vector<uint8_t>> keys;
    for (int i = 0; i < 2000; ++i) {
        // Starts as zeros, so the bytes after a short word are the same in equal keys and memcmp
        // can compare the full length.
        std::vector<uint8_t> key(keySize, 0);
        key[0] = 1;
        vorkellb::EncodeSortableInteger(static_cast<int32_t>(random() % 50), key.data() + 1);
        key[5] = 1;
        const std::string word = words[random() % 8];
        std::memcpy(key.data() + 6, word.data(), word.size());
        // Big-endian puts the highest byte first, so memcmp orders these numbers by value. They
        // are different in each key, so no two keys of an index that is not unique are equal.
        if (!unique) platform::WriteBE<uint32_t>(key.data(), 27, static_cast<uint32_t>(i + 1));
        keys.push_back(key);
    }
    auto less = [keySize](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return std::memcmp(a.data(), b.data(), keySize) < 0;
    };
    auto same = [keySize](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return std::memcmp(a.data(), b.data(), keySize) == 0;
    };
    std::sort(keys.begin(), keys.end(), less);
    // std::unique drops equal neighbours, which is why the sort comes first. With 50 numbers and 8
    // words, a unique index keeps at most 400 of the 2000 keys; the other kind keeps them all.
    keys.erase(std::unique(keys.begin(), keys.end(), same), keys.end());
    for (const auto& key : keys) {
        // The current count is the position just past the last key. The keys arrive sorted, so
        // appending there keeps the page in order.
        int32_t k = page->NumberOfKeys();
        page->InsertKey(key.data(), k);
        page->SetRecordNumber(k, k);
        page->AdjustCompressionForKey(k, true, false);
        // Whether a key fits shows once its compressed size has been counted in. The key that
        // overflows is taken out again, its share of the size first, while the key is still on the
        // page. If the keys run out before that, the page is left partly filled.
        if (page->PageDataOverflowed()) {
            page->AdjustCompressionForKey(k, false, false);
            page->DeleteKey(k);
            break;
        }
    }
    return page;
}

// The first argument is the compression, the second 1 for unique and 0 for not. The page is filled
// once, before the loop, and packed into the same buffer in each pass. The "keys" counter reports
// how many keys the leaf took, which depends on both arguments.
void BM_IndexPageEncode(benchmark::State& state) {
    EnsureEngine();
    PageBench bench;
    const auto compression = static_cast<uint8_t>(state.range(0));
    const bool unique = state.range(1) != 0;
    auto page = FilledPage(bench, compression, unique);
    std::vector<uint8_t> bytes(kPageSize);
    for (auto _ : state) {
        page->PackTo(bytes.data(), kPageSize);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * page->NumberOfKeys());
    state.counters["keys"] = page->NumberOfKeys();
}

void BM_IndexPageDecode(benchmark::State& state) {
    EnsureEngine();
    PageBench bench;
    const auto compression = static_cast<uint8_t>(state.range(0));
    const bool unique = state.range(1) != 0;
    auto page = FilledPage(bench, compression, unique);
    std::vector<uint8_t> bytes(kPageSize);
    page->PackTo(bytes.data(), kPageSize);
    std::unique_ptr<TVORKELPage> copy(static_cast<TVORKELPage*>(bench.index.CreateBuffer().release()));
    // The target page needs the same position as the source, so that it reads the bytes with the
    // same key size and compression.
    copy->Initialize(PageBench::Position(compression, unique));
    for (auto _ : state) {
        copy->UnpackFrom(bytes.data(), kPageSize);
        benchmark::DoNotOptimize(copy->Buffer());
    }
    state.SetItemsProcessed(state.iterations() * page->NumberOfKeys());
    state.counters["keys"] = page->NumberOfKeys();
}

// The same keys copied out and back as whole slots: the floor for any format.
void BM_IndexPageMemcpyLimit(benchmark::State& state) {
    EnsureEngine();
    PageBench bench;
    const auto compression = static_cast<uint8_t>(state.range(0));
    const bool unique = state.range(1) != 0;
    auto page = FilledPage(bench, compression, unique);
    // A slot holds the key and 4 more bytes, so a unique index uses 27 + 4 = 31 bytes a key and
    // 100 keys make 3,100 bytes. The compression matters here just through the number of keys that
    // fitted.
    const std::size_t bytesUsed = static_cast<std::size_t>(page->NumberOfKeys()) * (page->KeySize() + 4);
    std::vector<uint8_t> flat(bytesUsed);
    std::vector<uint8_t> back(bytesUsed);
    for (auto _ : state) {
        // One pass copies out and back, so its time stands against one encode and one decode
        // together.
        std::memcpy(flat.data(), page->Buffer(), bytesUsed);
        std::memcpy(back.data(), flat.data(), bytesUsed);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(state.iterations() * page->NumberOfKeys());
    state.counters["keys"] = page->NumberOfKeys();
}

}  // namespace

// A fixed count of five keeps the library from choosing the number of passes by timed work alone,
// which would repeat the untimed setup many times over.
BENCHMARK(BM_RecordSlotWrite_Vorkel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RecordSlotRead_Vorkel)->Unit(benchmark::kMillisecond)->Iterations(5);
#if VORKEL_HAVE_SQLITE
BENCHMARK(BM_RecordSlotWrite_SQLite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RecordSlotRead_SQLite)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif
// Four compressions times two kinds of index give eight runs. In the run name /2/0 means
// compression 2, not unique.
BENCHMARK(BM_IndexPageEncode)->ArgsProduct({{0, 1, 2, 3}, {1, 0}});
BENCHMARK(BM_IndexPageDecode)->ArgsProduct({{0, 1, 2, 3}, {1, 0}});
BENCHMARK(BM_IndexPageMemcpyLimit)->ArgsProduct({{0, 1, 2, 3}, {1, 0}});
