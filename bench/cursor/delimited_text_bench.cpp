// Delimited text import and export beside SQLite doing the same work, and
// beside a plain C++ split loop (the limit of reading the text at all).
//
// The text has VORKEL_BENCH_RECORDS lines (default 1,000,000) of the form
// 17,"name 17",8.5 and CR LF. The table is T(ID INTEGER unique primary,
// Name VARCHAR(40), Amount FLOAT):
// - import: the engine's ImportTable into the table opened exclusively,
//   beside SQLite inserting the rows the split loop parses, with a prepared
//   statement in one transaction;
// - export: the engine's ExportTable of the imported table, beside SQLite
//   selecting every row and writing the same text;
// - split loop: the lines and fields cut and the numbers converted, nothing
//   stored.
// At the end a table of lines per second, side by side with the ratios, is
// printed.
#include <charconv>
#include <chrono>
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
using vorkel_bench::PerSecond;
using vorkel_bench::ScratchFolder;
#ifdef VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
#endif

// TextFile asks for this on each turn of its loop, so the value must stay the same while the text
// is built.
int32_t Lines() { return vorkel_bench::EnvCount("VORKEL_BENCH_RECORDS", 1000000); }

// Lines per second of each side, printed when the program ends.
class TSummary {
public:
    // The static is built at the first call and destroyed at normal program exit, and that
    // destruction is what prints the table.
    static TSummary& Get() {
        static TSummary summary;
        return summary;
    }
    // Phase and side are created on first use; a later run of the same pair replaces the earlier
    // rate.
    void Add(const std::string& Side, const std::string& Phase, double Rate) { FRates[Phase][Side] = Rate; }
    ~TSummary() {
        // Without this check a run that recorded nothing would still print the column headings.
        if (FRates.empty()) return;
        std::printf("\n%-8s %14s %14s %14s %10s %10s\n", "phase", "engine/s", "sqlite/s", "split/s", "vs sqlite",
                    "vs split");
        for (auto& [phase, rates] : FRates) {
            // Indexing adds a side that never ran with rate 0, which is why rates is not const.
            // The split loop records only "import", so the "export" row shows 0 for it and the
            // check below prints 0.00 instead of dividing by zero.
            const double engine = rates["engine"];
            const double sqlite = rates["sqlite"];
            const double split = rates["split"];
            std::printf("%-8s %14.0f %14.0f %14.0f %10.2f %10.2f\n", phase.c_str(), engine, sqlite, split,
                        sqlite > 0 ? engine / sqlite : 0.0, split > 0 ? engine / split : 0.0);
        }
    }

private:
    // Phase first, then side; the map's order puts "export" above "import".
    std::map<std::string, std::map<std::string, double>> FRates;
};

// The text of the benchmark, written once per process.
const std::string& TextFile() {
    // The initialiser runs at the first call only. The benchmarks call TextFile before starting
    // their clocks, so making the text is never timed.
    static const std::string path = [] {
        const std::string folder = ScratchFolder();
        const std::string file = folder + "/lines.txt";
        std::string text;
        // The longest line, with ten-digit numbers, takes 43 characters, so snprintf never cuts
        // one short and its result is the true length.
        char line[96];
        for (int32_t id = 1; id <= Lines(); ++id) {
            // Integer division gives the whole part: id 17 yields 8 and so 8.5, id 1 yields 0.5.
            // Names hold no comma or quote, so nothing needs escaping.
            const int length = std::snprintf(line, sizeof(line), "%d,\"name %d\",%d.5\r\n", id, id, id / 2);
            text.append(line, static_cast<std::size_t>(length));
        }
        // Binary mode keeps CR LF from becoming CR CR LF on Windows. The temporary stream closes
        // at the end of this statement, so the file is complete before its path is returned.
        std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        return file;
    }();
    return path;
}

std::string ReadAll(const std::string& Path) {
    std::ifstream file(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct TRow {
    int32_t ID = 0;
    // Points into the text given to SplitLines, so it is valid only while that text lives
    // unchanged.
    std::string_view Name;
    double Amount = 0;
};

// The plain split: lines at CR LF, fields at commas, the name without its
// quotes, the numbers converted. Calls Row for each line.
template <class TRowHandler>
int64_t SplitLines(std::string_view Text, TRowHandler&& Row) {
    int64_t count = 0;
    std::size_t pos = 0;
    while (pos < Text.size()) {
        std::size_t end = Text.find("\r\n", pos);
        // A last line without CR LF runs to the end of the text; pos then lands past the end and
        // the loop stops.
        if (end == std::string_view::npos) end = Text.size();
        const std::string_view line = Text.substr(pos, end - pos);
        pos = end + 2;
        // The name is whatever lies between the first and the last comma, so a comma inside it
        // would do no harm.
        const std::size_t first = line.find(',');
        const std::size_t last = line.rfind(',');
        // Lines with fewer than two commas are skipped and not counted.
        if (first == std::string_view::npos || last == first) continue;
        TRow row;
        std::from_chars(line.data(), line.data() + first, row.ID);
        // Relies on both quotes being there. In 17,"name 17",8.5 the commas are at 2 and 12, so
        // the name starts at 4 and is 12 - 2 - 3 = 7 characters long.
        row.Name = line.substr(first + 2, last - first - 3);
        std::from_chars(line.data() + last + 1, line.data() + line.size(), row.Amount);
        Row(row);
        ++count;
    }
    return count;
}

// Places the field at Offset and moves Offset past it, by its data size and one byte more, so
// calls must follow the order of the fields in the record.
TVORKELFieldDefinition Field(uint16_t Number, const char* Name, uint8_t Type, uint16_t Length, uint16_t& Offset) {
    TVORKELFieldDefinition field = vorkel_bench::Field(Name, Number, Type, Length);
    // Must come before the offset is advanced, which uses DataSize.
    SetFieldDataSize(field);
    field.Offset = Offset;
    Offset = static_cast<uint16_t>(Offset + field.DataSize + 1);
    return field;
}

void CreateEngineTable(TVORKELDatabaseManager& Database) {
    uint16_t offset = vorkelcn::RecordPrefixSize;
    // The elements of a braced list are evaluated left to right, so the shared offset grows in
    // field order; the arguments of an ordinary call would give no such guarantee.
    std::vector<TVORKELFieldDefinition> fields = {Field(1, "ID", vorkelcn::dtInteger, 0, offset),
                                                  Field(2, "Name", vorkelcn::dtString, 40, offset),
                                                  Field(3, "Amount", vorkelcn::dtFloat, 0, offset)};
    TVORKELIndexDefinition primary;
    primary.KeyFieldCount = 1;
    // A field number, counted from 1, not an index into fields.
    primary.KeyFields[0] = 1;
    primary.KeyUnique = true;
    primary.KeySize = static_cast<uint16_t>(1 + fields[0].DataSize);
    vorkel_bench::CreateBenchTable(Database, "T", fields, primary);
}

void BM_EngineImportExport(benchmark::State& State) {
    const std::string& input = TextFile();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        {
            // The inner block ends the session before the folder is removed below.
            auto session = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
            TVORKELDatabaseManager* database = session->OpenDatabase("", folder, false, false, false);
            CreateEngineTable(*database);
            auto cursor = std::make_unique<TVORKELCursor>(database, false);
            cursor->SetTableName("T");
            cursor->SetExclusive(true);
            cursor->OpenCursor(false, false);
            std::vector<TVORKELFieldDefinition> copies;
            for (uint16_t field = 1; field <= 3; ++field) copies.push_back(*cursor->GetFieldDefinition(field));
            std::vector<vorkelcn::pVORKELFieldDefinition> columns;
            // Addresses are taken only once copies is full, since a push_back that grows the
            // vector would leave earlier pointers dangling.
            for (auto& copy : copies) columns.push_back(&copy);

            auto start = Clock::now();
            const int32_t imported =
                cursor->ImportTable(input, ',', 3, columns.data(), "yyyy-mm-dd", "hh:mm:ss", '.', false, false);
            TSummary::Get().Add("engine", "import", PerSecond(imported, start));

            start = Clock::now();
            const int32_t exported = cursor->ExportTable(folder + "/out.txt", ',', 3, columns.data(), "yyyy-mm-dd",
                                                         "hh:mm:ss", '.', false, false);
            TSummary::Get().Add("engine", "export", PerSecond(exported, start));
            State.counters["lines"] = exported;
            cursor->CloseCursor(false);
            cursor.reset();
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

void BM_SplitLoop(benchmark::State& State) {
    const std::string& input = TextFile();
    for (auto _ : State) {
        const auto start = Clock::now();
        // Reading the file is inside the time, as it is for the imports beside it.
        const std::string text = ReadAll(input);
        int64_t sum = 0;
        const int64_t lines = SplitLines(text, [&](const TRow& Row) { sum += Row.ID + static_cast<int64_t>(Row.Name.size()); });
        // Keeps the compiler from dropping the loop's work as unused.
        benchmark::DoNotOptimize(sum);
        TSummary::Get().Add("split", "import", PerSecond(lines, start));
        State.counters["lines"] = static_cast<double>(lines);
    }
}

#ifdef VORKEL_HAVE_SQLITE
void BM_SqliteImportExport(benchmark::State& State) {
    const std::string& input = TextFile();
    for (auto _ : State) {
        const std::string folder = ScratchFolder();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "/t.sqlite").c_str(), &db);
        Exec(db, "PRAGMA synchronous=OFF");
        // An INTEGER PRIMARY KEY is SQLite's own row key, so the export's ORDER BY id needs no
        // sort.
        Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), amount FLOAT)");

        auto start = Clock::now();
        const std::string text = ReadAll(input);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
        Exec(db, "BEGIN");
        const int64_t imported = SplitLines(text, [&](const TRow& Row) {
            sqlite3_bind_int(insert, 1, Row.ID);
            // SQLITE_STATIC makes SQLite use the bytes without copying them; text outlives each
            // step, so the view stays valid.
            sqlite3_bind_text(insert, 2, Row.Name.data(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, Row.Amount);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound.
            sqlite3_reset(insert);
        });
        Exec(db, "COMMIT");
        sqlite3_finalize(insert);
        TSummary::Get().Add("sqlite", "import", PerSecond(imported, start));

        start = Clock::now();
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t ORDER BY id", -1, &select, nullptr);
        std::ofstream out(folder + "/out.txt", std::ios::binary);
        std::string block;
        int64_t exported = 0;
        char number[32];
        while (sqlite3_step(select) == SQLITE_ROW) {
            block += std::to_string(sqlite3_column_int(select, 0));
            block += ",\"";
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            // A quote inside the name is doubled, so a"b is written as a""b; a NULL name gives an
            // empty pair of quotes.
            for (const char* p = name; p != nullptr && *p != '\0'; ++p) {
                block += *p;
                if (*p == '"') block += '"';
            }
            block += "\",";
            // Writes the shortest text that reads back as the same double, with no closing NUL,
            // hence the append up to result.ptr.
            const auto result = std::to_chars(number, number + sizeof(number), sqlite3_column_double(select, 2));
            block.append(number, result.ptr);
            block += "\r\n";
            // Rows are gathered into blocks of about 64 KiB to spare a stream write for each; the
            // write after the loop sends the remainder.
            if (block.size() >= 65536) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
            ++exported;
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // Closed before the rate is taken, so that flushing the stream's buffer counts as export
        // time.
        out.close();
        sqlite3_finalize(select);
        TSummary::Get().Add("sqlite", "export", PerSecond(exported, start));
        // Both statements are finalized by now; sqlite3_close refuses a connection that still has
        // open ones.
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
BENCHMARK(BM_SqliteImportExport)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// One iteration is fixed because each pass handles the whole text; otherwise the library would
// choose the count itself.
BENCHMARK(BM_EngineImportExport)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
