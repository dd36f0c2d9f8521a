// Fuzz target: the lock file. The input becomes "vorkel.lck" of an empty
// database folder, which a session then opens (loading the table list) and
// closes again. The only failure allowed is an engine error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/lock_file.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"

namespace {

// One scratch folder per process, removed at exit.
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorkel_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace vorkelen;
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
    OverrideLockFileTimeouts(20);
    {
        std::ofstream out(Folder() / "vorkel.lck", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    TVORKELSessionManager session(&GetEngineManager());
    try {
        TVORKELDatabaseManager* database = session.OpenDatabase("", Folder().string(), false, false, false);
        if (database->LockManager() != nullptr) static_cast<void>(database->LockManager()->FindTable("T"));
        session.CloseDatabase(database, false);
    } catch (const EVORKELEngineError&) {
    }
    return 0;
}
