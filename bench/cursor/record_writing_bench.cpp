// Record writing beside SQLite doing the same work through its C API
// (prepared statements) on the same data and indexes. The table is
// T(ID INTEGER unique primary, K INTEGER indexed, Name VARCHAR(40),
// Amount FLOAT); each run appends VORKEL_BENCH_RECORDS records (default
// 1,000,000) with IDs in order or in random order, then updates and
// deletes a tenth of them (default 100,000) picked at random. Three pairs:
//
// - shared: the engine's table opened shared, one flush to the operating
//   system per post and no OS flush, beside SQLite in WAL mode with
//   synchronous=OFF and autocommit (one transaction per statement);
// - forced: the session's ForceBufferFlush (an OS flush per post) beside
//   synchronous=FULL; 10,000 operations per phase (VORKEL_BENCH_FORCED);
// - exclusive: the engine's table opened exclusively (written at the close)
//   beside SQLite running everything in one transaction.
//
// Both find the records to update and delete through their primary index. At the end a table
// of operations per second, side by side with the ratio, is printed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/bench_tables.h"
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
using vorkel_bench::Clock;
using vorkel_bench::EnvCount;
using vorkel_bench::PerSecond;
using vorkel_bench::ScratchFolder;
#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
#endif

// Operations per second of each phase, engine and SQLite, for the summary.
vorkel_bench::TSideBySide& Summary() {
    // A single object for the whole process. RunEngine and RunSqlite add to it under the text from
    // TWorkload::Line, so equal text is what brings the two halves of a pair together.
    static vorkel_bench::TSideBySide summary({62, "ops", 8});
    return summary;
}

// Each mode sets both sides. Shared leaves out forced flushes and uses autocommit, Forced adds the
// flushes, and Exclusive opens the table exclusively against one SQLite transaction with
// synchronous=OFF.
enum class TMode { Shared, Forced, Exclusive };
const char* ModeName(TMode Mode) {
    switch (Mode) {
        case TMode::Shared: return "shared / WAL synchronous=OFF";
        case TMode::Forced: return "ForceBufferFlush / synchronous=FULL";
        default: return "exclusive / one transaction";
    }
}

// RunEngine and RunSqlite each build their own copy. The fixed seed makes the copies equal for the
// same mode and order, so both sides do the same operations in the same sequence.
struct TWorkload {
    TMode Mode;
    bool RandomOrder;
    int32_t Appends;
    int32_t Changes;
    std::vector<int32_t> IDs;        // the ID of the i-th append
    std::vector<int32_t> Updates;    // positions (1-based append order) to update
    std::vector<int32_t> Deletes;    // positions to delete (distinct)

    TWorkload(TMode M, bool Random) : Mode(M), RandomOrder(Random) {
        const int32_t records = EnvCount("VORKEL_BENCH_RECORDS", 1000000);
        // By default Forced takes the smaller of 1,000,000 and 10,000, so 10,000 appends; a
        // smaller VORKEL_BENCH_RECORDS lowers it further.
        Appends = M == TMode::Forced ? std::min(records, EnvCount("VORKEL_BENCH_FORCED", 10000)) : records;
        // With the defaults 1,000,000 appends give 100,000 changes, while Forced makes as many
        // changes as appends, 10,000. Below 10 records the division gives 0 and the maximum raises
        // it to 1.
        Changes = M == TMode::Forced ? Appends : std::max(1, Appends / 10);
        IDs.resize(static_cast<std::size_t>(Appends));
        std::iota(IDs.begin(), IDs.end(), 1);
        std::mt19937 random(42);
        if (Random) std::shuffle(IDs.begin(), IDs.end(), random);
        std::uniform_int_distribution<int32_t> pick(1, Appends);
        // Positions are drawn with replacement, so a record may be updated more than once while
        // others are left alone.
        for (int32_t i = 0; i < Changes; ++i) Updates.push_back(pick(random));
        std::vector<int32_t> all(static_cast<std::size_t>(Appends));
        std::iota(all.begin(), all.end(), 1);
        // Shuffling all positions and taking the first Changes of them makes the deletes distinct,
        // so none looks for a record that is already gone. In Forced mode that is every record.
        std::shuffle(all.begin(), all.end(), random);
        Deletes.assign(all.begin(), all.begin() + std::min(Changes, Appends));
    }
    // Builds the row label, for example "exclusive / one transaction, random append". Both sides
    // must pass the same phase word, or their figures land in different rows.
    std::string Line(const char* Phase) const {
        return std::string(ModeName(Mode)) + (RandomOrder ? ", random " : ", in order ") + Phase;
    }
};

// Works out the record layout itself: sizes and offsets are filled in field by field, and the
// index definitions then take their key sizes from them.
void CreateEngineTable(TVORKELDatabaseManager& Database) {
    std::vector<TVORKELFieldDefinition> fields(4);
    const char* names[] = {"ID", "K", "Name", "Amount"};
    const uint8_t types[] = {vorkelcn::dtInteger, vorkelcn::dtInteger, vorkelcn::dtString, vorkelcn::dtFloat};
    uint16_t offset = vorkelcn::RecordPrefixSize;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        fields[i].FieldName = names[i];
        fields[i].DataType = types[i];
        // Length is set before SetFieldDataSize is called on the definition, so that the size can
        // be worked out from it.
        if (types[i] == vorkelcn::dtString) fields[i].Length = 40;
        SetFieldDataSize(fields[i]);
        fields[i].Offset = offset;
        // Each field takes its data size and one byte more. With a DataSize of 4, a field at
        // offset p puts the next one at p + 5.
        offset = static_cast<uint16_t>(offset + fields[i].DataSize + 1);
    }
    auto index = [&](const char* Name, int16_t Field, bool Unique) {
        TVORKELIndexDefinition definition;
        definition.IndexName = Name;
        definition.KeyFieldCount = 1;
        definition.KeyFields[0] = Field;
        definition.KeyUnique = Unique;
        // A key is one byte plus the field's data, and four bytes more when the index is not
        // unique: with a DataSize of 4 that is 5 for the primary index and 9 for ByK. Field counts
        // from 1, hence the subscript Field - 1.
        definition.KeySize = static_cast<uint16_t>(1 + fields[static_cast<std::size_t>(Field - 1)].DataSize +
                                                   (Unique ? 0 : 4));
        return definition;
    };
    TVORKELIndexDefinition primary = index("", 1, true);
    TVORKELIndexDefinition byK = index("ByK", 2, false);
    vorkel_bench::CreateBenchTable(Database, "T", fields, primary, {&byK});
}

// Runs the append, update and delete phases on one open cursor, each phase working on what the one
// before left. The table is created and the cursor opened before the first clock reading.
void RunEngine(benchmark::State& State, TMode Mode, bool Random) {
    const TWorkload work(Mode, Random);
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        {
            // The block closes the session before the folder is removed below. The flush setting
            // is made before the database is opened.
            auto session = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
            session->SetForceBufferFlush(Mode == TMode::Forced);
            TVORKELDatabaseManager* database = session->OpenDatabase("", folder, false, false, false);
            CreateEngineTable(*database);
            auto cursor = std::make_unique<TVORKELCursor>(database, false);
            cursor->SetTableName("T");
            cursor->SetExclusive(Mode == TMode::Exclusive);
            cursor->OpenCursor(false, false);
            std::vector<uint8_t> buffer(cursor->GetRecordSize());
            char name[41] = {};

            auto start = Clock::now();
            for (int32_t i = 0; i < work.Appends; ++i) {
                const int32_t id = work.IDs[static_cast<std::size_t>(i)];
                // Only 1000 different values, so with 1,000,000 records each K is shared by 1000
                // of them and ByK holds long runs of duplicates.
                const int32_t k = id % 1000;
                const double amount = id * 0.5;
                std::snprintf(name, sizeof(name), "name %d", id);
                cursor->InitRecord(buffer.data());
                cursor->PutField(1, buffer.data(), &id, false, false);
                cursor->PutField(2, buffer.data(), &k, false, false);
                cursor->PutField(3, buffer.data(), name, false, false);
                cursor->PutField(4, buffer.data(), &amount, false, false);
                cursor->AppendRecord(buffer.data(), true, true, false, false, false);
            }
            // The second argument names the side: true for the engine, false for SQLite.
            Summary().Add(work.Line("append"), true, PerSecond(work.Appends, start), work.Appends);

            // Finds the record of ID through the primary index, as SQLite
            // finds it through its primary key.
            std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
            auto find = [&](int32_t ID) {
                // Searching goes through buffer, so it overwrites the record held there and the
                // caller has to read the current record afterwards. No index is chosen here: find
                // relies on the cursor staying on the index it was opened with.
                cursor->InitRecord(buffer.data());
                cursor->PutField(1, buffer.data(), &ID, false, false);
                cursor->GetKeyValues(buffer.data(), key.data());
                cursor->FindKey(key.data(), false, false);
                cursor->RefreshCurrentRecord(0);
            };
            start = Clock::now();
            for (int32_t position : work.Updates) {
                // Updates holds positions in append order, not IDs. In a random run position 1 is
                // whichever ID was appended first, so the lookup in IDs is needed.
                find(work.IDs[static_cast<std::size_t>(position - 1)]);
                // The edit starts from the copy the caller read.
                cursor->GetCurrentRecord(buffer.data(), false);
                cursor->GetCurrentRecord(buffer.data(), true);
                // The modulus differs from the 1000 of the append, so most updates also move the
                // record in ByK. In an in-order run position 1500 goes from K 500 to K 503.
                const int32_t k = position % 997;
                const double amount = position * 0.25;
                cursor->PutField(2, buffer.data(), &k, false, false);
                cursor->PutField(4, buffer.data(), &amount, false, false);
                cursor->ModifyRecord(buffer.data(), true, false, false);
            }
            Summary().Add(work.Line("update"), true, PerSecond(work.Changes, start), work.Changes);

            start = Clock::now();
            for (int32_t position : work.Deletes) {
                find(work.IDs[static_cast<std::size_t>(position - 1)]);
                cursor->GetCurrentRecord(buffer.data(), false);
                cursor->DeleteRecord(buffer.data(), false);
            }
            // Closing comes before the rate is taken, so in exclusive mode the writing done at the
            // close counts in the delete line, as the COMMIT does for SQLite.
            cursor->CloseCursor(false);
            Summary().Add(work.Line("delete"), true, PerSecond(work.Changes, start), work.Changes);
            cursor.reset();
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

#ifdef VORKEL_HAVE_SQLITE
// Mirrors RunEngine phase by phase, with the same values and labels, so a change to the data or
// the timing in one has to be made in the other.
void RunSqlite(benchmark::State& State, TMode Mode, bool Random) {
    const TWorkload work(Mode, Random);
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "/t.sqlite").c_str(), &db);
        Exec(db, "PRAGMA journal_mode=WAL");
        // With FULL the log is synced at every commit, which under autocommit means after every
        // statement. OFF, used for the other two modes, leaves the syncing to the operating
        // system.
        Exec(db, Mode == TMode::Forced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, name VARCHAR(40), amount FLOAT)");
        Exec(db, "CREATE INDEX tk ON t (k)");
        // Opened after the table and the index exist and closed after the last delete, so all
        // three phases share one transaction. In the other modes each step commits by itself.
        if (Mode == TMode::Exclusive) Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* update = nullptr;
        sqlite3_stmt* remove = nullptr;
        // The three statements are prepared once, before the clock starts, so the phases time
        // binding and running but no SQL parsing.
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET k = ?, amount = ? WHERE id = ?", -1, &update, nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM t WHERE id = ?", -1, &remove, nullptr);
        char name[41] = {};

        auto start = Clock::now();
        for (int32_t i = 0; i < work.Appends; ++i) {
            const int32_t id = work.IDs[static_cast<std::size_t>(i)];
            std::snprintf(name, sizeof(name), "name %d", id);
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, id % 1000);
            sqlite3_bind_text(insert, 3, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 4, id * 0.5);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        Summary().Add(work.Line("append"), false, PerSecond(work.Appends, start), work.Appends);
        start = Clock::now();
        for (int32_t position : work.Updates) {
            // The parameters follow the order of the question marks in the UPDATE: k, amount, then
            // id.
            sqlite3_bind_int(update, 1, position % 997);
            sqlite3_bind_double(update, 2, position * 0.25);
            sqlite3_bind_int(update, 3, work.IDs[static_cast<std::size_t>(position - 1)]);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        Summary().Add(work.Line("update"), false, PerSecond(work.Changes, start), work.Changes);
        start = Clock::now();
        for (int32_t position : work.Deletes) {
            sqlite3_bind_int(remove, 1, work.IDs[static_cast<std::size_t>(position - 1)]);
            sqlite3_step(remove);
            sqlite3_reset(remove);
        }
        // Committed before the rate is taken, so the delete line carries the cost of the commit,
        // just as the engine's carries that of the close.
        if (Mode == TMode::Exclusive) Exec(db, "COMMIT");
        Summary().Add(work.Line("delete"), false, PerSecond(work.Changes, start), work.Changes);
        // All statements must be finalized first; otherwise sqlite3_close returns SQLITE_BUSY and
        // leaves the database open.
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
        sqlite3_finalize(remove);
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
#endif

void BM_Engine_Shared_InOrder(benchmark::State& s) { RunEngine(s, TMode::Shared, false); }
void BM_Engine_Shared_Random(benchmark::State& s) { RunEngine(s, TMode::Shared, true); }
void BM_Engine_Forced_Random(benchmark::State& s) { RunEngine(s, TMode::Forced, true); }
void BM_Engine_Exclusive_InOrder(benchmark::State& s) { RunEngine(s, TMode::Exclusive, false); }
void BM_Engine_Exclusive_Random(benchmark::State& s) { RunEngine(s, TMode::Exclusive, true); }
// Each iteration writes a whole new table and adds its rates to the summary, so one iteration
// gives one figure per phase.
BENCHMARK(BM_Engine_Shared_InOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Shared_Random)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Forced_Random)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Exclusive_InOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Exclusive_Random)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef VORKEL_HAVE_SQLITE
// The pairs are Shared with Off, Forced with Full and Exclusive with OneTransaction. Each takes
// the same mode and order as its engine partner, which is what makes the labels match.
void BM_Sqlite_Off_InOrder(benchmark::State& s) { RunSqlite(s, TMode::Shared, false); }
void BM_Sqlite_Off_Random(benchmark::State& s) { RunSqlite(s, TMode::Shared, true); }
void BM_Sqlite_Full_Random(benchmark::State& s) { RunSqlite(s, TMode::Forced, true); }
void BM_Sqlite_OneTransaction_InOrder(benchmark::State& s) { RunSqlite(s, TMode::Exclusive, false); }
void BM_Sqlite_OneTransaction_Random(benchmark::State& s) { RunSqlite(s, TMode::Exclusive, true); }
BENCHMARK(BM_Sqlite_Off_InOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Off_Random)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Full_Random)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_OneTransaction_InOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_OneTransaction_Random)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
