// Table maintenance beside its references, on one table of
// VORKEL_BENCH_RECORDS records (default 1,000,000) of an INTEGER "ID", an
// INTEGER "K" (indexed), a VARCHAR(40) "Name" and a FLOAT "Amount":
//
// - verify: RepairTable verifying the whole table, beside plain pread of its
//   data and index files in 64 KiB pieces (the limit any verify has: every
//   byte read once);
// - optimize: OptimizeTable after a tenth of the records were deleted,
//   beside SQLite's VACUUM of the same rows with the same index after the
//   same deletions.
//
// Each line prints the time per record, wall and CPU; ours carries x_ref
// and x_ref_cpu, its ratios to the reference.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "bench/bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkel_bench::Field;
#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
#endif

// Both halves of a pair size their table and count their items with this value, so their
// per-record times divide by the same number. The records deleted before an optimize run stay in
// that count.
int32_t Records() { return vorkel_bench::EnvCount("VORKEL_BENCH_RECORDS", 1000000); }

// The scratch folder with a trailing slash, ready for file names.
std::string ScratchFolder() { return vorkel_bench::ScratchFolder() + "/"; }

// One session on a scratch folder with table T filled; every tenth record
// deleted when Deleted.
class TBenchTable {
public:
    // Does all its work before it returns: it opens the session and the database, creates and
    // fills T through a local cursor, deletes if asked and closes that cursor. A benchmark can
    // then open T exclusively with a cursor of its own.
    explicit TBenchTable(bool Deleted) : FFolder(ScratchFolder()) {
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        std::vector<TVORKELFieldDefinition> fields{Field("ID", 1, vorkelcn::dtInteger),
                                                   Field("K", 2, vorkelcn::dtInteger),
                                                   Field("Name", 3, vorkelcn::dtString, 40),
                                                   Field("Amount", 4, vorkelcn::dtFloat)};
        // The pointers are taken only after the vector of definitions is complete, because a later
        // push_back could move the elements. Both vectors have to live until CreateTable returns.
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
        for (auto& field : fields) fieldPointers.push_back(&field);
        // Definitions are found by position: slot 0 keeps its defaults and slot 1 holds ByK. The
        // count of 1 passed to CreateTable therefore covers ByK alone, although every slot has a
        // pointer. KeyFields takes the field number, 2 for K.
        std::vector<TVORKELIndexDefinition> indexes(vorkelcn::IndexDefinitionPositions);
        indexes[1].IndexName = "ByK";
        indexes[1].KeyFields[0] = 2;
        indexes[1].KeyFieldCount = 1;
        std::vector<vorkelcn::pVORKELIndexDefinition> indexPointers;
        for (auto& index : indexes) indexPointers.push_back(&index);
        TVORKELCursor cursor(FDatabase, false);
        cursor.SetTableName("T");
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 1, 0, false, "", "bench", 4096, 512, 0, nullptr, {}, {}, true, 4, fieldPointers.data(),
                           1, indexPointers.data(), true);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        // Room for the 40 characters of the Name field and the terminating zero; the longest text
        // written, "name " and a ten-digit number, takes 15.
        char name[41] = {};
        const int32_t count = Records();
        for (int32_t id = 1; id <= count; ++id) {
            const int32_t k = (id * 7919) % count;
            const double amount = id * 0.5;
            std::snprintf(name, sizeof(name), "name %d", id);
            cursor.InitRecord(buffer.data());
            cursor.PutField(1, buffer.data(), &id, false, false);
            cursor.PutField(2, buffer.data(), &k, false, false);
            cursor.PutField(3, buffer.data(), name, false, false);
            cursor.PutField(4, buffer.data(), &amount, false, false);
            cursor.AppendRecord(buffer.data(), false, true, false, false, false);
        }
        if (Deleted) {
            cursor.SetIndexPos(0);
            cursor.SetToBegin();
            int32_t seen = 0;
            while (cursor.GetNextRecord(buffer.data()) == 0) {
                // The count is of records read, not of IDs, so the 10th, 20th, 30th and so on go.
                // With 1,000,000 records, 100,000 are deleted and 900,000 stay.
                if (++seen % 10 == 0) cursor.DeleteRecord(buffer.data(), false);
            }
        }
        cursor.CloseCursor(true);
    }
    // The order matters: the database is closed through the session that opened it, then the
    // session goes, and only then is the folder removed with the files they had open.
    ~TBenchTable() {
        FSession->CloseDatabase(FDatabase, false);
        FSession.reset();
        std::system(("rm -rf '" + FFolder + "'").c_str());
    }
    TVORKELDatabaseManager* Database() const { return FDatabase; }
    // FFolder ends in a slash, so ".dat" gives the path of T.dat inside the scratch folder.
    std::string File(const char* Extension) const { return FFolder + "T" + Extension; }

private:
    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
};

// The table is built on the first call and kept until the process ends, so both verify benchmarks
// read the same files and the fill is paid once. They call this before their loops, which keeps
// the fill out of the timing.
TBenchTable& VerifyTable() {
    static TBenchTable table(false);
    return table;
}

void BM_VerifyReference_Pread(benchmark::State& State) {
    TBenchTable& table = VerifyTable();
    vorkel_bench::TRatioClock clock;
    std::vector<char> chunk(65536);
    int64_t items = 0;
    for (auto _ : State) {
        // Opening and closing the files is timed together with the reads. The bytes are not looked
        // at; pread returning 0 at the end of the file, or -1 on an error, ends the loop for that
        // file.
        clock.Start();
        for (const char* extension : {".dat", ".idx"}) {
            const int fd = open(table.File(extension).c_str(), O_RDONLY);
            off_t offset = 0;
            ssize_t n = 0;
            while ((n = pread(fd, chunk.data(), chunk.size(), offset)) > 0) offset += n;
            close(fd);
        }
        clock.Stop();
        items += Records();
    }
    vorkel_bench::RecordReference(State, "verify", clock.NanosecondsPer(items));
}
// Benchmarks run in the order they are registered, so this one stands before BM_Verify, whose
// ratio needs the reference recorded under "verify".
BENCHMARK(BM_VerifyReference_Pread)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Verify(benchmark::State& State) {
    TBenchTable& table = VerifyTable();
    vorkel_bench::TRatioClock clock;
    int64_t items = 0;
    bool valid = true;
    for (auto _ : State) {
        // Each iteration takes a fresh cursor, set up before the clock starts, so the ratio covers
        // the RepairTable call alone.
        TVORKELCursor cursor(table.Database(), false);
        cursor.SetTableName("T");
        cursor.SetExclusive(true);
        clock.Start();
        // The call stands left of &&, so it runs in every iteration even after one has failed.
        // With the operands swapped, a failure would skip the later verifies while their records
        // were still counted.
        valid = cursor.RepairTable(true, false, false, false, false, false) && valid;
        clock.Stop();
        items += Records();
    }
    if (!valid) State.SkipWithError("the table did not verify");
    vorkel_bench::ReportRatio(State, "verify", clock.NanosecondsPer(items));
}
BENCHMARK(BM_Verify)->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef VORKEL_HAVE_SQLITE
void BM_OptimizeReference_Vacuum(benchmark::State& State) {
    vorkel_bench::TRatioClock clock;
    int64_t items = 0;
    for (auto _ : State) {
        State.PauseTiming();
        const std::string folder = ScratchFolder();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "t.db").c_str(), &db);
        // ID is a plain INTEGER column, not the primary key, so SQLite numbers the rows with a
        // separate rowid. BEGIN puts all the inserts and the delete into one transaction.
        Exec(db, "CREATE TABLE T(ID INTEGER, K INTEGER, Name VARCHAR(40), Amount FLOAT);"
                 "CREATE INDEX ByK ON T(K); BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        const int32_t count = Records();
        char name[41] = {};
        for (int32_t id = 1; id <= count; ++id) {
            std::snprintf(name, sizeof(name), "name %d", id);
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, (id * 7919) % count);
            // SQLITE_STATIC makes SQLite read name in place without a copy. That holds because the
            // buffer changes only after the step and the reset, and is bound again before the next
            // step.
            sqlite3_bind_text(insert, 3, name, -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 4, id * 0.5);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // Rowids run from 1 to count in insertion order, so this removes rows 10, 20, 30 and so
        // on, a tenth of them. The COMMIT must come before VACUUM, which fails inside an open
        // transaction.
        Exec(db, "DELETE FROM T WHERE rowid % 10 = 0; COMMIT");
        State.ResumeTiming();
        clock.Start();
        Exec(db, "VACUUM");
        clock.Stop();
        State.PauseTiming();
        sqlite3_close(db);
        std::system(("rm -rf '" + folder + "'").c_str());
        State.ResumeTiming();
        items += count;
    }
    vorkel_bench::RecordReference(State, "optimize", clock.NanosecondsPer(items));
    vorkel_bench::RecordCpuReference(State, "optimize", clock.CpuNanosecondsPer(items));
}
BENCHMARK(BM_OptimizeReference_Vacuum)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

void BM_Optimize(benchmark::State& State) {
    vorkel_bench::TRatioClock clock;
    int64_t items = 0;
    for (auto _ : State) {
        State.PauseTiming();
        // OptimizeTable changes the table, so each iteration builds a new one, with its deletions
        // already made, while the timing is paused.
        auto table = std::make_unique<TBenchTable>(true);
        GetEngineManager().SetTempTablesInDatabase(true);
        State.ResumeTiming();
        {
            // The inner block ends the cursor's life before table.reset() closes the database it
            // works on.
            TVORKELCursor cursor(table->Database(), false);
            cursor.SetTableName("T");
            cursor.SetExclusive(true);
            clock.Start();
            benchmark::DoNotOptimize(cursor.OptimizeTable("ByK", true, false));
            clock.Stop();
        }
        State.PauseTiming();
        table.reset();
        State.ResumeTiming();
        // Counts the records written, not the nine tenths that are left, just as the VACUUM side
        // does.
        items += Records();
    }
    vorkel_bench::ReportRatio(State, "optimize", clock.NanosecondsPer(items));
    vorkel_bench::ReportCpuRatio(State, "optimize", clock.CpuNanosecondsPer(items));
}
BENCHMARK(BM_Optimize)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
