// Fuzz target: a table stream. The first byte chooses the stream's mode (0
// the records, 1 the records with their headers); the rest is the stream,
// loaded into a copy of the work table, which is then either read whole or
// written to once (as a hash of the input chooses) in the same open. The only
// failure allowed is an engine error, and the table a mode-0 load leaves,
// whole or stopped by an error, must pass the consistency check. (A mode-1
// stream brings its records' IDs, which may repeat the table's own, and a
// non-unique index's keys end in the ID; a mode-0 load gives every record
// an ID of its own.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/os/error_codes.h"
#include "tests/fuzz/fuzz_table_support.h"

namespace {

// Notes the table's files as the input left them (the data header's time
// of the last write left out), for the comparison of orders.
void NoteTableFiles() {
    using namespace fuzz_table;
    for (const char* name : {"R.dat", "R.idx", "R.blb"}) {
        std::string bytes = ReadFile(ScratchFolder() / name);
        if (std::string(name) == "R.dat" && bytes.size() >= 71) std::fill_n(bytes.begin() + 63, 8, '\0');
        uint64_t hash = 14695981039346656037ULL;
        for (const char byte : bytes) hash = (hash ^ static_cast<uint8_t>(byte)) * 1099511628211ULL;
        NoteOutcome(std::string(name) + " " + std::to_string(bytes.size()) + " " + std::to_string(hash));
    }
}

// The work table saved as a stream in Mode, behind its mode byte.
std::string SavedStream(uint8_t Mode) {
    using namespace fuzz_table;
    TDatabase database(Template().Folder);
    std::unique_ptr<TVORKELCursor> cursor = database.OpenTable(work_table::kTable);
    std::vector<uint8_t> stream;
    int32_t size = 0;
    cursor->SaveToStream(stream, size, Mode, false);
    return std::string(1, static_cast<char>(Mode)) + std::string(stream.begin(), stream.begin() + size);
}

// Whether the load refused the stream at its header or field list, before
// touching the table: most mutated streams end there, and the table they
// leave is the template.
bool RefusedBeforeRecords(const vorkelen::EVORKELEngineError& Error) {
    if (Error.ErrorCode != vorkelcn::VORKEL_LOADSTREAMERROR) return false;
    for (const char* refusal : {"Invalid signature in stream data", "Invalid engine version number in stream data",
                                "Invalid field count in stream data", "Invalid field definitions in stream data"}) {
        if (Error.ErrorMessage == refusal) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace fuzz_table;
    LogInput(Data, Size);
    if (Size == 0) return 0;
    static_cast<void>(Template());
    if (std::getenv("VORKEL_FUZZ_SEEDS") != nullptr) {
        const std::filesystem::path folder = std::getenv("VORKEL_FUZZ_SEEDS");
        WriteSeed(folder / "records", SavedStream(0));
        WriteSeed(folder / "records_with_headers", SavedStream(1));
    }
    // The load, the reading and the writes share one open, as a user's
    // would after loading a stream into an open table; the open is the
    // run's, the files the template's (TKeptTable).
    const auto mode = static_cast<uint8_t>(Data[0] & 1);
    OperateOn(TKeptTable::Cursor(), false, {}, [&](TVORKELCursor& Cursor) {
        try {
            Cursor.LoadFromStream(Data + 1, static_cast<int32_t>(Size - 1), mode, false, false);
        } catch (const EVORKELEngineError& E) {
            NoteError("load", E);
            return !RefusedBeforeRecords(E);
        }
        return true;
    }, OperationOf(Data, Size), mode == 0);
    if (InputOutcomes() != nullptr) NoteTableFiles();
    TKeptTable::Restore();
    return 0;
}

// For the replay driver's comparison of orders: the input's outcomes and the
// table's files after it (the data header's time of the last write left out).
std::string FuzzInputResult(const uint8_t* Data, size_t Size, bool Fresh) {
    using namespace fuzz_table;
    std::string outcomes;
    InputOutcomes() = &outcomes;
    TKeptTable::FreshOpens() = Fresh;
    LLVMFuzzerTestOneInput(Data, Size);
    InputOutcomes() = nullptr;
    TKeptTable::FreshOpens() = false;
    return outcomes;
}
