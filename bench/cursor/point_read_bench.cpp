// Point reads and a full scan of one table, the engine's cursor beside
// SQLite's C API, to profile the read path alone.
//
// A table of VORKEL_BENCH_RECORDS records (default 1,000,000; ID, K, Name,
// Amount, Day) with a unique primary index on ID and an index on K is
// written once, outside the timer, on both sides (SQLite: a file database
// with a rowid table, an index on k, 2 MiB of page cache). Then, opened
// shared (VORKEL_BENCH_SHARED=1) or exclusively (default) and beside SQLite
// with locking_mode NORMAL or EXCLUSIVE to match, three lines are timed:
// VORKEL_BENCH_READS point reads (default 200,000) of random IDs through the
// primary index, the same number by K, and a full scan in primary index
// order summing Amount. Each line prints the CPU time per operation of both
// sides and checks that both sides read the same sum.
//
// VORKEL_BENCH_ONLY=engine or =sqlite runs one side only and
// VORKEL_BENCH_LINES (any of "id", "k", "scan") some lines only, for a
// profile or a count of system calls (strace -c, two read counts).
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkel_bench::CpuSeconds;
using vorkel_bench::EnvCount;

// Field numbers start at 1 and serve both the definitions in Fill and the PutField and GetField
// calls. SQLite's result columns start at 0, so Amount is field 4 here and column 3 there.
constexpr uint16_t FieldID = 1, FieldK = 2, FieldName = 3, FieldAmount = 4, FieldDay = 5;
// These are slots in the definition array that Fill passes to CreateTable and also the positions
// given to SetIndexPos, so both uses have to change together.
constexpr uint8_t IndexPrimary = 0, IndexK = 1;

// One instance feeds both sides, so they store the same values and read the same IDs in the same
// order; the comparison of sums in Print rests on that.
struct TData {
    int32_t Records = 0;
    // Drawn with replacement from 1 to Records, so an ID can come up more than once and each one
    // exists in the table.
    std::vector<int32_t> ReadIDs;
    // K of each ID (a permutation, so that a read by K finds one record).
    std::vector<int32_t> KOf;
    // Gives 0.00 to 99.99 in whole hundredths: ID 300 gives 11100, the remainder 1100 and so
    // 11.00. Print relies on this when it compares sums in hundredths.
    double AmountOf(int32_t ID) const { return static_cast<double>((ID * 37) % 10000) / 100.0; }
    // Repeats every 3650 IDs: ID 1 gives 730001, ID 3649 gives 733649 and ID 3650 gives 730000
    // again.
    int32_t DayOf(int32_t ID) const { return 730000 + ID % 3650; }
};

TData MakeData() {
    TData data;
    data.Records = EnvCount("VORKEL_BENCH_RECORDS", 1000000);
    const int32_t reads = EnvCount("VORKEL_BENCH_READS", 200000);
    // The fixed seed repeats the data from run to run with the same standard library. The shuffle
    // draws from the generator first, so another record count also changes the IDs read.
    std::mt19937 random(63);
    // One element more than there are records, so that an ID is its own subscript. Slot 0 stays
    // unused and is left out of the shuffle, which keeps the values 1 to Records a permutation.
    data.KOf.resize(static_cast<std::size_t>(data.Records) + 1);
    for (int32_t i = 1; i <= data.Records; ++i) data.KOf[static_cast<std::size_t>(i)] = i;
    std::shuffle(data.KOf.begin() + 1, data.KOf.end(), random);
    std::uniform_int_distribution<int32_t> id(1, data.Records);
    for (int32_t i = 0; i < reads; ++i) data.ReadIDs.push_back(id(random));
    return data;
}

bool Shared() { return EnvCount("VORKEL_BENCH_SHARED", 0) > 0; }
// VORKEL_BENCH_LINES, when set, names the lines to run ("id", "k", "scan").
bool RunLine(const char* Line) {
    // A substring test, so any separator will do: "id,scan" runs those two lines and skips "k".
    // Unset runs all three.
    const char* lines = std::getenv("VORKEL_BENCH_LINES");
    return lines == nullptr || std::strstr(lines, Line) != nullptr;
}
bool RunSide(const char* Side) {
    // Unlike RunLine this wants the exact word; any other value runs neither side.
    const char* only = std::getenv("VORKEL_BENCH_ONLY");
    return only == nullptr || std::strcmp(only, Side) == 0;
}

// Zero in Seconds also stands for a line that did not run; Print depends on that to leave out the
// ratio and the comparison of sums.
struct TResult {
    double Seconds = 0;
    double Sum = 0;
};

// ---- The engine ---------------------------------------------------------------------------

class TEngineSide {
public:
    explicit TEngineSide(const TData& Data) : FData(Data), FFolder(vorkel_bench::ScratchFolder()) {
        TVORKELEngineManager& manager = GetEngineManager();
        if (!manager.Initialized()) {
            // Gives the index buffers what the data and blob buffers leave of 2,097,152 bytes, but
            // at least 65,536, to match the 2 MiB page cache on the SQLite side. It is set before
            // Initialize, and only when this is the first use of the manager.
            manager.SetMaxIndexBufferSize(
                std::max(65536, 2048 * 1024 - manager.MaxDataBufferSize() - manager.MaxBlobBufferSize()));
            manager.Initialize("vorkel.lck");
        }
        FSession = std::make_unique<TVORKELSessionManager>(&manager);
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        Fill();
        // Fill has closed its own exclusive cursor by now. The timed reads go through this second
        // cursor, opened shared or exclusively as asked.
        FCursor = std::make_unique<TVORKELCursor>(FDatabase, false);
        FCursor->SetTableName("T");
        FCursor->SetExclusive(!Shared());
        FCursor->OpenCursor(false, false);
        FRecord.resize(FCursor->GetRecordSize());
        FSearch.resize(FCursor->GetRecordSize());
    }
    // Tears down in reverse: the cursor before the database it uses, the database before its
    // session, and the folder last. The error_code overload keeps a failed removal from throwing
    // out of the destructor.
    ~TEngineSide() {
        FCursor->CloseCursor(false);
        FCursor.reset();
        FSession->CloseDatabase(FDatabase, false);
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TEngineSide(const TEngineSide&) = delete;
    TEngineSide& operator=(const TEngineSide&) = delete;

    // Kept out of line, like the other timed methods, so that each shows up under its own name in
    // a profile.
    [[gnu::noinline]] TResult ReadByID() {
        FCursor->SetIndexPos(IndexPrimary);
        // Preparing the search record once, outside the timer, leaves only the key field to be
        // written for each read. Find puts its result into FRecord, so the search record is not
        // overwritten.
        FCursor->InitRecord(FSearch.data());
        return Timed([&](double& Sum) {
            for (int32_t id : FData.ReadIDs) {
                FCursor->PutField(FieldID, FSearch.data(), &id, false, false);
                if (FCursor->Find(false, FSearch.data(), 0, false, 0, FRecord.data())) Sum += Amount();
            }
        });
    }
    // K is a permutation of the IDs, so the record found for KOf[id] is the one ReadByID finds for
    // id, and both lines end with the same sum. The lookup in KOf is timed here and on the SQLite
    // side alike.
    [[gnu::noinline]] TResult ReadByK() {
        FCursor->SetIndexPos(IndexK);
        FCursor->InitRecord(FSearch.data());
        return Timed([&](double& Sum) {
            for (int32_t id : FData.ReadIDs) {
                const int32_t k = FData.KOf[static_cast<std::size_t>(id)];
                FCursor->PutField(FieldK, FSearch.data(), &k, false, false);
                if (FCursor->Find(false, FSearch.data(), 0, false, 0, FRecord.data())) Sum += Amount();
            }
        });
    }
    // Positioning at the start is part of the timed work. The loop runs until GetNextRecord
    // returns something other than 0.
    [[gnu::noinline]] TResult Scan() {
        FCursor->SetIndexPos(IndexPrimary);
        return Timed([&](double& Sum) {
            FCursor->SetToBegin();
            while (FCursor->GetNextRecord(FRecord.data()) == 0) Sum += Amount();
        });
    }

private:
    // Runs Work between two readings of the CPU clock and lets it add to the result's Sum. What a
    // caller does before the call, such as choosing the index, stays untimed.
    template <typename TWork>
    TResult Timed(TWork&& Work) {
        TResult result;
        const double start = CpuSeconds();
        Work(result.Sum);
        result.Seconds = CpuSeconds() - start;
        return result;
    }
    double Amount() {
        double amount = 0;
        bool blank = false;
        // The blank flag is required by the call but not looked at, since Fill writes an Amount
        // into every record.
        FCursor->GetField(FieldAmount, FRecord.data(), &amount, blank);
        return amount;
    }
    void Fill() {
        std::vector<TVORKELFieldDefinition> fields{
            vorkel_bench::Field("ID", FieldID, vorkelcn::dtInteger),
            vorkel_bench::Field("K", FieldK, vorkelcn::dtInteger),
            vorkel_bench::Field("Name", FieldName, vorkelcn::dtString, 40),
            vorkel_bench::Field("Amount", FieldAmount, vorkelcn::dtFloat),
            vorkel_bench::Field("Day", FieldDay, vorkelcn::dtDate)};
        // Only slots 0 and 1 are filled in; the others keep their defaults. The count of 1 given
        // to CreateTable is for ByK, with the primary index in slot 0 not counted.
        std::array<TVORKELIndexDefinition, 32> indexes{};
        indexes[IndexPrimary].KeyFieldCount = 1;
        indexes[IndexPrimary].KeyFields[0] = FieldID;
        indexes[IndexPrimary].KeyUnique = true;
        indexes[IndexK].IndexName = "ByK";
        indexes[IndexK].KeyFieldCount = 1;
        indexes[IndexK].KeyFields[0] = FieldK;
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
        for (auto& field : fields) fieldPointers.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexPointers{};
        for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];
        TVORKELCursor cursor(FDatabase, false);
        cursor.SetTableName("T");
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 1, 0, false, "", {}, 4096, 4096, -1, nullptr, {}, {}, false,
                           static_cast<uint16_t>(fields.size()), fieldPointers.data(), 1, indexPointers.data(), false);
        cursor.OpenCursor(false, false);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        char name[41];
        for (int32_t id = 1; id <= FData.Records; ++id) {
            const int32_t k = FData.KOf[static_cast<std::size_t>(id)];
            const double amount = FData.AmountOf(id);
            const int32_t day = FData.DayOf(id);
            std::snprintf(name, sizeof name, "name %d", id);
            cursor.InitRecord(buffer.data());
            cursor.PutField(FieldID, buffer.data(), &id, false, false);
            cursor.PutField(FieldK, buffer.data(), &k, false, false);
            cursor.PutField(FieldName, buffer.data(), name, false, false);
            cursor.PutField(FieldAmount, buffer.data(), &amount, false, false);
            cursor.PutField(FieldDay, buffer.data(), &day, false, false);
            cursor.AppendRecord(buffer.data(), true, true, false, false, false);
        }
        cursor.CloseCursor(false);
    }

    // Held by reference, so the data must outlive the side; BM_PointReads declares it before its
    // loop.
    const TData& FData;
    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TVORKELCursor> FCursor;
    std::vector<uint8_t> FRecord;
    std::vector<uint8_t> FSearch;
};

// ---- SQLite -------------------------------------------------------------------------------

#if VORKEL_HAVE_SQLITE
class TSqliteSide {
public:
    explicit TSqliteSide(const TData& Data) : FData(Data), FFolder(vorkel_bench::ScratchFolder()) {
        sqlite3_open((FFolder + "/t.db").c_str(), &FDb);
        // A negative cache_size is in KiB, so -2048 means 2 MiB, the same total the engine side
        // aims at.
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-2048;");
        // In EXCLUSIVE mode the connection keeps its file locks between transactions; in NORMAL
        // mode each read takes and releases them.
        Exec(Shared() ? "PRAGMA locking_mode=NORMAL;" : "PRAGMA locking_mode=EXCLUSIVE;");
        // INTEGER PRIMARY KEY makes id the rowid itself, so a read by id searches the table's own
        // tree. A read by k searches t_k first and then the table.
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, name TEXT, amount REAL, day INTEGER);"
             "CREATE INDEX t_k ON t(k); BEGIN;");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
        char name[41];
        for (int32_t id = 1; id <= FData.Records; ++id) {
            std::snprintf(name, sizeof name, "name %d", id);
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, FData.KOf[static_cast<std::size_t>(id)]);
            sqlite3_bind_text(insert, 3, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 4, FData.AmountOf(id));
            sqlite3_bind_int(insert, 5, FData.DayOf(id));
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // Moves the whole log into the database file and cuts the log to zero length, so that the
        // timed reads take their pages from the database file.
        Exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
    }
    ~TSqliteSide() {
        sqlite3_close(FDb);
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    // A copy would close the same connection twice and remove the folder under the other object.
    TSqliteSide(const TSqliteSide&) = delete;
    TSqliteSide& operator=(const TSqliteSide&) = delete;

    [[gnu::noinline]] TResult ReadByID() { return Reads("SELECT * FROM t WHERE id = ?", false); }
    [[gnu::noinline]] TResult ReadByK() { return Reads("SELECT * FROM t WHERE k = ?", true); }
    [[gnu::noinline]] TResult Scan() {
        sqlite3_stmt* scan = nullptr;
        // Rows are stored in id order, so ORDER BY id needs no sort. The statement is prepared
        // before the clock starts.
        sqlite3_prepare_v2(FDb, "SELECT * FROM t ORDER BY id", -1, &scan, nullptr);
        TResult result;
        const double start = CpuSeconds();
        while (sqlite3_step(scan) == SQLITE_ROW) result.Sum += sqlite3_column_double(scan, 3);
        result.Seconds = CpuSeconds() - start;
        sqlite3_finalize(scan);
        return result;
    }

private:
    void Exec(const char* Sql) { sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr); }
    // Shared by both point reads; ByK only chooses whether the ID or its K is bound. The statement
    // is prepared once and finalized outside the timer.
    TResult Reads(const char* Sql, bool ByK) {
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(FDb, Sql, -1, &read, nullptr);
        TResult result;
        const double start = CpuSeconds();
        for (int32_t id : FData.ReadIDs) {
            sqlite3_bind_int(read, 1, ByK ? FData.KOf[static_cast<std::size_t>(id)] : id);
            // One step is enough, as id and k are each unique and a read returns at most one row.
            // The reset has to follow, because a statement that still stands on a row refuses new
            // bindings.
            if (sqlite3_step(read) == SQLITE_ROW) result.Sum += sqlite3_column_double(read, 3);
            sqlite3_reset(read);
        }
        result.Seconds = CpuSeconds() - start;
        sqlite3_finalize(read);
        return result;
    }

    const TData& FData;
    std::string FFolder;
    sqlite3* FDb = nullptr;
};
#endif

void Print(const char* Line, int64_t Operations, const TResult& Engine, const TResult& Sqlite) {
    // Nanoseconds per operation: 0.2 s for 200,000 reads gives 1000. A side that did not run shows
    // 0.0, and without an SQLite time the ratio prints as 0.
    const double engine = Engine.Seconds * 1e9 / static_cast<double>(Operations);
    const double sqlite = Sqlite.Seconds * 1e9 / static_cast<double>(Operations);
    std::printf("%-32s engine %9.1f ns CPU/op  SQLite %9.1f ns CPU/op  ratio %5.2f\n", Line, engine, sqlite,
                sqlite > 0 ? engine / sqlite : 0.0);
    // Compared only when both sides ran. Rounding to whole hundredths hides the small
    // floating-point errors of a long sum but still shows a missing or wrong record.
    if (Engine.Seconds > 0 && Sqlite.Seconds > 0 && std::llround(Engine.Sum * 100) != std::llround(Sqlite.Sum * 100)) {
        std::printf("  DIFFERENT sums: engine %.2f SQLite %.2f\n", Engine.Sum, Sqlite.Sum);
        // Ends the whole process with a failure status. Both sides are already destroyed at this
        // point, so their scratch folders are gone.
        std::exit(2);
    }
}

void BM_PointReads(benchmark::State& State) {
    const TData data = MakeData();
    for (auto _ : State) {
        std::array<TResult, 3> engine{}, sqlite{};
        if (RunSide("engine")) {
            // The block destroys the engine side, files and buffers included, before the SQLite
            // side is built, so the two never exist together.
            TEngineSide side(data);
            if (RunLine("id")) engine[0] = side.ReadByID();
            if (RunLine("k")) engine[1] = side.ReadByK();
            if (RunLine("scan")) engine[2] = side.Scan();
        }
#if VORKEL_HAVE_SQLITE
        if (RunSide("sqlite")) {
            TSqliteSide side(data);
            if (RunLine("id")) sqlite[0] = side.ReadByID();
            if (RunLine("k")) sqlite[1] = side.ReadByK();
            if (RunLine("scan")) sqlite[2] = side.Scan();
        }
#endif
        std::printf("%s, %d records, %zu reads\n", Shared() ? "shared" : "exclusive", data.Records,
                    data.ReadIDs.size());
        const auto reads = static_cast<int64_t>(data.ReadIDs.size());
        Print("point read by primary key", reads, engine[0], sqlite[0]);
        Print("point read by secondary key K", reads, engine[1], sqlite[1]);
        Print("full scan, primary index order", data.Records, engine[2], sqlite[2]);
    }
}

}  // namespace

// One iteration builds both tables, and the framework's own time includes that work; the figures
// to read are the lines from Print.
BENCHMARK(BM_PointReads)->Iterations(1)->Unit(benchmark::kMillisecond);
