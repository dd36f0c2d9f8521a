// Fuzz target: a backup file. The input is a backup of a database; its
// header is read, and its table "R" restored into an empty database, which
// is then either read whole or written to once (as a hash of the input
// chooses). Backup and restore report failures
// through their result; the only exception allowed is an engine error.
#include <cstddef>
#include <cstdint>

#include "platform/core/string_list.h"
#include "tests/fuzz/fuzz_table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace fuzz_table;
    static_cast<void>(Template());
    static const std::filesystem::path work = NewFolder();
    const std::filesystem::path backup = work / "fuzz.bkp";
    platform::TStringList tables;
    tables.Add("R");
    if (const char* seeds = std::getenv("VORKEL_FUZZ_SEEDS")) {
        TDatabase source(Template().Folder);
        if (source.Database()->Backup(backup.string(), "the work table", 6, tables, false, false)) {
            WriteSeed(std::filesystem::path(seeds) / "compressed", ReadFile(backup));
        }
        if (source.Database()->Backup(backup.string(), "plain", 0, tables, false, false)) {
            WriteSeed(std::filesystem::path(seeds) / "plain", ReadFile(backup));
        }
    }
    WriteFile(backup, std::string(reinterpret_cast<const char*>(Data), Size));
    const std::filesystem::path target = work / "restored";
    static const std::string targetName = target.string();
    KeepOpen(targetName);
    // Kept for the run: the list an input's header declares may hold tens
    // of thousands of names, room that would otherwise be mapped and
    // unmapped again for every input. The reading clears it first.
    static platform::TStringList held;
    try {
        TDatabase database(targetName);
        std::string description;
        double when = 0;
        static_cast<void>(database.Database()->BackupInfo(backup.string(), description, when, held));
        static_cast<void>(database.Database()->Restore(backup.string(), tables, false, false));
    } catch (const EVORKELEngineError&) {
    }
    if (vorkellb::OSFileExists((target / "R.dat").string())) ReadAndWrite(targetName, false, {}, {}, OperationOf(Data, Size));
    // The input frees what it made before it ends (the names read, the
    // restored files, the context of its last engine error), so that the
    // next one finds the folder empty and libFuzzer, seeing as many frees as
    // allocations, does not run the input a second time to look for a leak.
    held.Clear();
    EmptyFolder(target);
    ForgetLastError();
    return 0;
}
