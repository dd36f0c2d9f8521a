// Fuzz target: the SQL statement parser and the preparation of a statement.
// The input is one whole statement; it is prepared against a database of
// two tables (Diary with a primary key, a secondary and a full-text index,
// a MEMO and a BLOB; Cash with an AUTOINC key) and its parameters are
// listed, as a query component does before it executes. Nothing is
// executed, so the tables stay as they were. The only failures allowed are
// engine errors and the conversion errors of literal texts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/exceptions.h"

namespace {

using namespace vorkelen;

// Makes Folder the working directory for the life of the guard; the
// fuzzer keeps its own relative paths (corpus, findings) between inputs.
class TWorkingDirectory {
public:
    explicit TWorkingDirectory(const std::string& Folder) : FPrevious(std::filesystem::current_path()) {
        std::filesystem::current_path(Folder);
    }
    ~TWorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(FPrevious, ignored);
    }
    TWorkingDirectory(const TWorkingDirectory&) = delete;
    TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;

private:
    std::filesystem::path FPrevious;
};

// The database, created once per process in a scratch folder removed at exit.
class TFuzzDatabase {
public:
    TFuzzDatabase() : FSession(&GetEngineManager()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorkel_fuzz_sql_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        FFolder = pattern;
        FDatabase = FSession.OpenDatabase({}, FFolder, false, false, false);
        for (const char* statement :
             {"CREATE TABLE Diary (ID INTEGER NOT NULL, Day DATE, Title VARCHAR(40) DEFAULT 'none', "
              "Amount DECIMAL(10,2) MIN 0, Done BOOLEAN, Note MEMO, Pic BLOB, PRIMARY KEY (ID) "
              "TEXT INDEX (Title, Note))",
              "CREATE INDEX ByDay ON Diary (Day DESC, Title)",
              "CREATE TABLE Cash (No AUTOINC, Day DATE, Total FLOAT, Kind VARCHAR(10), PRIMARY KEY (No))"}) {
            Run(statement, true);
        }
    }
    ~TFuzzDatabase() {
        std::error_code ignored;
        FSession.CloseDatabase(FDatabase, false);
        std::filesystem::remove_all(FFolder, ignored);
    }
    TFuzzDatabase(const TFuzzDatabase&) = delete;
    TFuzzDatabase& operator=(const TFuzzDatabase&) = delete;

    // Prepares Text with the scratch folder as the working directory: a
    // SELECT ... INTO a table named by a relative or empty path creates that
    // table at preparation, and it must land in the folder removed at exit.
    void Prepare(const std::string& Text) {
        TWorkingDirectory inside(FFolder);
        Run(Text, false);
    }

    // Prepares Text and lists its parameters; with Execute also runs it.
    void Run(const std::string& Text, bool Execute) {
        // The database frees a statement still listed when it goes.
        auto statement = std::make_unique<vorkelsq::TVORKELStatementManager>(FDatabase);
        statement->PrepareStatement(Text, 1, 1);
        std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
        std::vector<uint8_t> buffer;
        uint16_t blobCount = 0;
        std::vector<uint32_t> blobs;
        const uint16_t count = statement->GetStatementParameters(definitions, buffer, blobCount, blobs);
        for (uint32_t handle : blobs) statement->FreeParamBlock(handle);
        if (!Execute) return;
        std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
        for (uint16_t i = 0; i < count; ++i) pointers.push_back(definitions[i].get());
        TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, count, pointers.data(), buffer.empty() ? nullptr : buffer.data(), false,
                                    plan, false, false, false);
    }

private:
    TVORKELSessionManager FSession;
    std::string FFolder;
    TVORKELDatabaseManager* FDatabase = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
    static TFuzzDatabase* database = [] {
        auto* made = new TFuzzDatabase;
        std::atexit([] { delete database; });
        return made;
    }();
    try {
        database->Prepare(std::string(reinterpret_cast<const char*>(Data), Size));
    } catch (const EVORKELEngineError&) {
    } catch (const platform::EConvertError&) {
    }
    return 0;
}
