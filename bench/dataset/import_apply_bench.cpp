// Bulk adds of records beside SQLite's prepared inserts in one transaction:
//
// - import: the cursor's ImportTable of a delimited text of
//   VORKEL_BENCH_RECORDS lines (default 200,000) like 17,"name 17",8.5 into
//   T(ID INTEGER unique primary, Name VARCHAR(40), Amount FLOAT) opened
//   exclusively, its close (where an exclusive table writes) inside the
//   timer; beside SQLite reading the same text, splitting it and inserting
//   each row with a prepared statement in one transaction (synchronous=OFF,
//   as the engine makes no OS flush either).
// - cached apply: a dataset on T holding VORKEL_BENCH_RECORDS records begins
//   cached updates, appends VORKEL_BENCH_CACHED records (default 10,000)
//   to its cache (not timed), and ApplyCachedUpdates writes them to the table
//   (timed); beside SQLite inserting the same rows into its copy of the
//   table with a prepared statement in one transaction.
//
// After each phase both tables are read back outside the timer (rows, sum of
// ID, sum of Amount in cents, a hash of every row in ID order); the program
// fails (exit 2) when the sides differ. At the end a table gives rows per
// second on both sides and the ratio of the engine's time to SQLite's.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/bench_tables.h"
#include "bench/dataset/dataset_bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/tables/index_file.h"
#include "platform/db/fields/field.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkel_bench::Clock;
using vorkel_bench::PerSecond;
using vorkel_bench::ScratchFolder;

int32_t Lines() { return vorkel_bench::EnvCount("VORKEL_BENCH_RECORDS", 200000); }
// Cached rows continue the IDs of the fill: with the defaults they are 200,001 to 210,000, so they
// cannot collide with the unique key.
int32_t Cached() { return vorkel_bench::EnvCount("VORKEL_BENCH_CACHED", 10000); }

// Rows per second of each side per phase, printed when the program ends
// with the engine's time over SQLite's (above 1.0: the engine is slower).
class TSummary {
public:
    // A second result for the same phase and side replaces the first.
    void Add(const std::string& Side, const std::string& Phase, double Rate, int32_t Rows) {
        FRates[Phase][Side] = Rate;
        FRows[Phase] = Rows;
    }
    // Runs when the static object is destroyed at program exit. That includes std::exit in
    // Compare, so the rates are printed after a mismatch too.
    ~TSummary() {
        if (FRates.empty()) return;
        std::printf("\n%-14s %9s %12s %12s %14s\n", "phase", "rows", "engine/s", "sqlite/s", "engine time/sq");
        for (auto& [phase, rates] : FRates) {
            // Indexing adds a missing side with rate 0, so a phase that ran on one side only still
            // prints a line.
            const double engine = rates["engine"], sqlite = rates["sqlite"];
            // Time is the inverse of rate, so the quotient is turned round: 50,000 engine rows per
            // second against 100,000 for SQLite prints 2.00. An engine rate of 0 prints 0.00
            // instead of dividing by it.
            std::printf("%-14s %9d %12.0f %12.0f %14.2f\n", phase.c_str(), FRows[phase], engine, sqlite,
                        engine > 0 ? sqlite / engine : 0.0);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> FRates;
    std::map<std::string, int32_t> FRows;
};

TSummary& Summary() {
    static TSummary summary;
    return summary;
}

// What a whole table holds, read back from either side.
struct TEndState {
    int64_t Rows = 0;
    int64_t SumID = 0;
    int64_t SumCents = 0;
    uint64_t Hash = 1469598103934665603ull;

    // Takes rows one at a time; the hash depends on their order, so both readers must deliver them
    // by ID.
    void Add(int32_t ID, std::string_view Name, double Amount) {
        ++Rows;
        SumID += ID;
        // Rounding to whole cents lets the sides be compared as integers, free of small
        // floating-point differences: 8.5 becomes 850.
        const auto cents = static_cast<int64_t>(std::llround(Amount * 100));
        SumCents += cents;
        // The separators keep neighbouring fields apart; without them ID 1 with name "23" would
        // give the same text as ID 12 with name "3". Row 17 becomes "17|name 17|850" and a line
        // feed.
        const std::string row = std::to_string(ID) + "|" + std::string(Name) + "|" + std::to_string(cents) + "\n";
        // The cast keeps a negative char from being sign-extended into the upper bits. The
        // multiplication wraps modulo 2 to the 64th, which is well defined for an unsigned type.
        for (const char c : row) Hash = (Hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    // Compares all four members. The hash catches what the counts and sums miss, such as two names
    // swapped between rows.
    bool operator==(const TEndState&) const = default;
};

// Each phase's end state per side; compared when both sides have run.
std::map<std::string, std::map<std::string, TEndState>>& EndStates() {
    static std::map<std::string, std::map<std::string, TEndState>> states;
    return states;
}

void Compare(const std::string& Phase, const std::string& Side, const TEndState& State) {
    auto& sides = EndStates()[Phase];
    sides[Side] = State;
    // The first side to finish is only stored; if the other never runs, the phase is not compared.
    if (sides.size() < 2) return;
    const TEndState& engine = sides["engine"];
    const TEndState& sqlite = sides["sqlite"];
    if (engine == sqlite) return;
    std::fprintf(stderr, "%s: the sides differ: engine %lld rows, ID sum %lld, cents %lld, hash %llx; "
                 "sqlite %lld rows, ID sum %lld, cents %lld, hash %llx\n",
                 Phase.c_str(), static_cast<long long>(engine.Rows), static_cast<long long>(engine.SumID),
                 static_cast<long long>(engine.SumCents), static_cast<unsigned long long>(engine.Hash),
                 static_cast<long long>(sqlite.Rows), static_cast<long long>(sqlite.SumID),
                 static_cast<long long>(sqlite.SumCents), static_cast<unsigned long long>(sqlite.Hash));
    // Static objects and atexit handlers still run, but the stack is not unwound, so the calling
    // benchmark's locals are not destroyed.
    std::exit(2);
}

// Row I of every phase.
std::string NameOf(int32_t I) { return "name " + std::to_string(I); }
// The division is an integer one, so 16 and 17 both give 8.5. Every amount ends in .5, which a
// double holds exactly and which the import text can write as a plain ".5".
double AmountOf(int32_t I) { return I / 2 + 0.5; }

// The text of the import, written once per process.
const std::string& TextFile() {
    // The lambda runs on the first call only. Both import benchmarks call this before starting
    // their clocks, so writing the text is not timed.
    static const std::string path = [] {
        const std::string file = ScratchFolder() + "/lines.txt";
        std::string text;
        // A line with a ten-digit ID takes 43 characters, so nothing is cut off and the length
        // snprintf returns can be used as it stands.
        char line[96];
        for (int32_t id = 1; id <= Lines(); ++id) {
            const int length = std::snprintf(line, sizeof(line), "%d,\"%s\",%d.5\r\n", id, NameOf(id).c_str(), id / 2);
            text.append(line, static_cast<std::size_t>(length));
        }
        // Binary mode keeps each line end as the two bytes written above. The temporary stream is
        // closed at the end of this statement, so the file is complete before its path is
        // returned.
        std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        return file;
    }();
    return path;
}

std::string ReadAll(const std::string& Path) {
    std::ifstream file(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// ---- The engine ------------------------------------------------------------------------------

// Dataset components and one database per folder, for the whole program.
vorkeltb::TVORKELDatabase* OpenDatabase(const std::string& Folder) {
    // The components must be running before the default session is used, and their shutdown is
    // registered only once however many folders are opened.
    static bool started = false;
    if (!started) {
        vorkeltb::StartDatasetComponents();
        std::atexit([] { vorkeltb::ShutDownDatasetComponents(); });
        started = true;
    }
    return vorkeltb::GetDefaultSession()->OpenDatabase(platform::AnsiToUnicode(Folder));
}

void CreateEngineTable(TVORKELDatabaseManager& Database) {
    std::vector<TVORKELFieldDefinition> fields = {vorkel_bench::Field("ID", 1, vorkelcn::dtInteger),
                                                  vorkel_bench::Field("Name", 2, vorkelcn::dtString, 40),
                                                  vorkel_bench::Field("Amount", 3, vorkelcn::dtFloat)};
    vorkel_bench::LayOutFields(fields);
    // A unique index on ID alone, the counterpart of INTEGER PRIMARY KEY in the SQLite table, so
    // both sides have a unique key to maintain.
    TVORKELIndexDefinition primary;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    primary.KeyUnique = true;
    // The key takes one byte more than the ID's data. It is computed after LayOutFields has worked
    // on the definitions.
    primary.KeySize = static_cast<uint16_t>(1 + fields[0].DataSize);
    vorkel_bench::CreateBenchTable(Database, "T", fields, primary);
}

// The caller owns the cursor and closes it. Table name and exclusive mode are set first because
// OpenCursor takes no arguments for them.
std::unique_ptr<TVORKELCursor> OpenCursor(TVORKELDatabaseManager& Database, bool Exclusive) {
    auto cursor = std::make_unique<TVORKELCursor>(&Database, false);
    cursor->SetTableName("T");
    cursor->SetExclusive(Exclusive);
    cursor->OpenCursor(false, false);
    return cursor;
}

// Opens the table for shared use, so whoever wrote it exclusively must have closed it by then.
TEndState EngineEndState(TVORKELDatabaseManager& Database) {
    std::unique_ptr<TVORKELCursor> cursor = OpenCursor(Database, false);
    TEndState state;
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    // Selects the order of reading before the cursor is placed at its beginning; the hash needs
    // the rows by ID, as in SqliteEndState.
    cursor->SetIndexPos(0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
        // Declared inside the loop so that a value GetField leaves unwritten counts as 0 or an
        // empty name and does not carry over from the row before.
        int32_t id = 0;
        char name[41] = {};
        double amount = 0;
        bool blank = false;
        cursor->GetField(1, buffer.data(), &id, blank);
        cursor->GetField(2, buffer.data(), name, blank);
        cursor->GetField(3, buffer.data(), &amount, blank);
        state.Add(id, name, amount);
    }
    cursor->CloseCursor(false);
    return state;
}

// Appends rows From..To-1 straight through a cursor (the untimed fill).
void EngineFill(TVORKELDatabaseManager& Database, int32_t From, int32_t To) {
    std::unique_ptr<TVORKELCursor> cursor = OpenCursor(Database, true);
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    for (int32_t i = From; i < To; ++i) {
        cursor->InitRecord(buffer.data());
        cursor->PutField(1, buffer.data(), &i, false, false);
        char name[41] = {};
        const std::string text = NameOf(i);
        // Copies the text without a terminator, which the zero-filled array supplies. The longest
        // name has 15 characters and fits well within the 41 bytes.
        std::memcpy(name, text.data(), text.size());
        cursor->PutField(2, buffer.data(), name, false, false);
        const double amount = AmountOf(i);
        cursor->PutField(3, buffer.data(), &amount, false, false);
        cursor->AppendRecord(buffer.data(), false, true, false, false, false);
    }
    // Ends the exclusive use, so that the dataset can open the same table next.
    cursor->CloseCursor(false);
}

void BM_Engine_Import(benchmark::State& State) {
    const std::string& input = TextFile();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        TVORKELDatabaseManager& database = *OpenDatabase(folder)->Handle();
        CreateEngineTable(database);
        std::unique_ptr<TVORKELCursor> cursor = OpenCursor(database, true);
        std::vector<TVORKELFieldDefinition> copies;
        // ImportTable is handed copies of the definitions, which leaves the cursor's own out of
        // its reach.
        for (uint16_t field = 1; field <= 3; ++field) copies.push_back(*cursor->GetFieldDefinition(field));
        std::vector<vorkelcn::pVORKELFieldDefinition> columns;
        // The pointers are taken only once the vector is complete, since a push_back could move
        // its elements and leave earlier pointers dangling.
        for (auto& copy : copies) columns.push_back(&copy);

        const auto start = Clock::now();
        const int32_t imported =
            cursor->ImportTable(input, ',', 3, columns.data(), "yyyy-mm-dd", "hh:mm:ss", '.', false, false);
        cursor->CloseCursor(false);
        Summary().Add("engine", "import", PerSecond(imported, start), imported);
        // The writing cursor is gone before EngineEndState opens its own on the same table.
        cursor.reset();
        Compare("import", "engine", EngineEndState(database));
    }
}

void BM_Engine_CachedApply(benchmark::State& State) {
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        vorkeltb::TVORKELDatabase* database = OpenDatabase(folder);
        CreateEngineTable(*database->Handle());
        // Puts IDs 1 to Lines() in place untimed, so the apply works on a table that already holds
        // records.
        EngineFill(*database->Handle(), 1, Lines() + 1);
        vorkel_bench::TBenchTable table("T");
        table.SetDatabaseName(platform::AnsiToUnicode(folder));
        table.Open();
        table.BeginCachedUpdates();
        platform::TField* id = table.FieldByName(u"ID");
        platform::TField* name = table.FieldByName(u"Name");
        platform::TField* amount = table.FieldByName(u"Amount");
        // With the defaults this posts IDs 200,001 to 210,000, the range SqliteInsert receives in
        // the matching benchmark.
        for (int32_t i = Lines() + 1; i <= Lines() + Cached(); ++i) {
            table.Append();
            id->SetAsInteger(i);
            name->SetAsString(platform::AnsiToUnicode(NameOf(i)));
            amount->SetAsFloat(AmountOf(i));
            table.Post();
        }

        const auto start = Clock::now();
        table.ApplyCachedUpdates();
        Summary().Add("engine", "cached apply", PerSecond(Cached(), start), Cached());
        // The dataset is closed after the rate is taken and before the rows are read back through
        // a separate cursor.
        table.Close();
        Compare("cached apply", "engine", EngineEndState(*database->Handle()));
    }
}

// One iteration is a complete load into a new table. A free iteration count would repeat the whole
// set-up, and the summary would keep only the last rate.
BENCHMARK(BM_Engine_Import)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_CachedApply)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- SQLite ----------------------------------------------------------------------------------

#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;

// Expects a folder without a t.sqlite, as CREATE TABLE fails when the table exists. The caller
// closes the connection.
sqlite3* OpenSqlite(const std::string& Folder) {
    sqlite3* db = nullptr;
    sqlite3_open((Folder + "/t.sqlite").c_str(), &db);
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), amount FLOAT)");
    return db;
}

TEndState SqliteEndState(sqlite3* Db) {
    TEndState state;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(Db, "SELECT id, name, amount FROM t ORDER BY id", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        // SQLite returns a null pointer for NULL, from which a string_view must not be made, so an
        // empty name stands in. The pointer holds only until the next step, and Add uses it at
        // once.
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        state.Add(sqlite3_column_int(select, 0), name != nullptr ? name : "", sqlite3_column_double(select, 2));
    }
    sqlite3_finalize(select);
    return state;
}

// Rows From..To-1 with a prepared statement in one transaction.
void SqliteInsert(sqlite3* Db, int32_t From, int32_t To) {
    Exec(Db, "BEGIN");
    vorkel_bench::InsertRows(Db, "INSERT INTO t VALUES (?, ?, ?)", From, To, [](sqlite3_stmt* Insert, int32_t I) {
        const std::string name = NameOf(I);
        sqlite3_bind_int(Insert, 1, I);
        // The local string dies when the lambda returns, so SQLite has to take its own copy.
        sqlite3_bind_text(Insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(Insert, 3, AmountOf(I));
    });
    Exec(Db, "COMMIT");
}

void BM_Sqlite_Import(benchmark::State& State) {
    const std::string& input = TextFile();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = OpenSqlite(folder);

        // The clock starts before the file is read, because ImportTable also reads its input
        // inside the timer.
        const auto start = Clock::now();
        const std::string text = ReadAll(input);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
        Exec(db, "BEGIN");
        int64_t imported = 0;
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t end = text.find("\r\n", pos);
            // A last line without a line end runs to the end of the text; pos then passes the size
            // and the loop stops.
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + pos, end - pos);
            pos = end + 2;
            // Splitting at the first and last comma leaves any comma inside the name alone. A line
            // with fewer than two commas is skipped and not counted.
            const std::size_t first = line.find(',');
            const std::size_t last = line.rfind(',');
            if (first == std::string_view::npos || last == first) continue;
            int32_t id = 0;
            double amount = 0;
            std::from_chars(line.data(), line.data() + first, id);
            // Drops the quotes: in 17,"name 17",8.5 the commas are at 2 and 12, so 7 characters
            // are taken from position 4, giving name 17.
            const std::string_view name = line.substr(first + 2, last - first - 3);
            std::from_chars(line.data() + last + 1, line.data() + line.size(), amount);
            sqlite3_bind_int(insert, 1, id);
            // SQLITE_STATIC spares the copy: the name points into text, which stays unchanged and
            // outlives the statement.
            sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, amount);
            sqlite3_step(insert);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(insert);
            ++imported;
        }
        Exec(db, "COMMIT");
        sqlite3_finalize(insert);
        Summary().Add("sqlite", "import", PerSecond(imported, start), static_cast<int32_t>(imported));
        Compare("import", "sqlite", SqliteEndState(db));
        // Closed before the folder is removed, since an open database file cannot be deleted on
        // some platforms.
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

void BM_Sqlite_CachedApply(benchmark::State& State) {
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = OpenSqlite(folder);
        SqliteInsert(db, 1, Lines() + 1);

        const auto start = Clock::now();
        // The end is exclusive, hence the + 1. The timed part covers the whole transaction, from
        // BEGIN to COMMIT.
        SqliteInsert(db, Lines() + 1, Lines() + Cached() + 1);
        Summary().Add("sqlite", "cached apply", PerSecond(Cached(), start), Cached());
        Compare("cached apply", "sqlite", SqliteEndState(db));
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

BENCHMARK(BM_Sqlite_Import)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CachedApply)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
