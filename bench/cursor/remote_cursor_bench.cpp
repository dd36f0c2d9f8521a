// Reading a table through a remote cursor over the loopback server (the
// vorkel-probe loopback-server process on 127.0.0.1), with RecordsToRead 1
// and 100, beside the same reads through a local cursor on the same folder
// in the same run (the limit). VORKEL_BENCH_RECORDS records (default 10,000)
// of an INTEGER and a CHAR(16).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/bench_tables.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"

#ifdef VORKEL_PROBE_PATH

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

// The folder with the filled table, the server on it and the two sessions.
class RemoteData {
public:
    static RemoteData& Get() {
        // The function-local static is built on the first call and reused afterwards, so folder,
        // table, server and both sessions exist once however often the library re-enters a
        // benchmark. Each benchmark calls Get before ReadAll starts its loop, which keeps this
        // set-up out of the timed part.
        static RemoteData data;
        return data;
    }
    TVORKELCursor& Remote() { return *FRemoteCursor; }
    TVORKELCursor& Local() { return *FLocalCursor; }
    int32_t Count() const { return FCount; }
    // Tears down from the inside out: cursors first, then the databases they read, then the
    // sessions. The server goes last because closing the remote database and logging out are done
    // while it still runs.
    ~RemoteData() {
        delete FRemoteCursor;
        delete FLocalCursor;
        FRemote->CloseDatabase(FRemoteDatabase, false);
        FRemote->Logout();
        FRemote.reset();
        FLocal->CloseDatabase(FLocalDatabase, false);
        FLocal.reset();
        // FServer is 0 when no fork took place and -1 when fork failed. Passing either to kill
        // would signal a whole group of processes instead of one child.
        if (FServer > 0) {
            kill(FServer, SIGTERM);
            waitpid(FServer, nullptr, 0);
        }
    }

private:
    RemoteData() : FCount(vorkel_bench::EnvCount("VORKEL_BENCH_RECORDS", 10000)) {
        GetEngineManager().Initialize("vorkel.lck");
        FFolder = vorkel_bench::ScratchFolder();
        FLocal = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FLocalDatabase = FLocal->OpenDatabase({}, FFolder, false, false, false);
        // Runs before the local cursor is opened, because the filling cursor asks for exclusive
        // use and is deleted again when it is done.
        CreateAndFill();
        FLocalCursor = new TVORKELCursor(FLocalDatabase, false);
        FLocalCursor->SetTableName("ITEMS");
        FLocalCursor->OpenCursor(false, false);
        // Comes after the fill, and returns only once the server's first line or the end of its
        // output has been read, so FPort is settled before SetPort uses it.
        StartServer();
        FRemote = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FRemote->SetIsRemote(true);
        FRemote->SetAddress("127.0.0.1");
        FRemote->SetPort(FPort);
        FRemote->SetUserName("bench");
        FRemote->SetPassword("bench");
        FRemote->Connect();
        FRemote->Login();
        FRemoteDatabase = FRemote->OpenDatabase("Data", "", false, false, false);
        FRemoteCursor = new TVORKELCursor(FRemoteDatabase, false);
        FRemoteCursor->SetTableName("ITEMS");
        FRemoteCursor->OpenCursor(false, false);
    }

    void CreateAndFill() {
        std::vector<TVORKELFieldDefinition> fields = {vorkel_bench::Field("K", 1, vorkelcn::dtInteger),
                                                      vorkel_bench::Field("Name", 2, vorkelcn::dtString, 16)};
        vorkel_bench::LayOutFields(fields);
        vorkel_bench::CreateBenchTable(*FLocalDatabase, "ITEMS", fields);
        auto* cursor = new TVORKELCursor(FLocalDatabase, false);
        cursor->SetTableName("ITEMS");
        cursor->SetExclusive(true);
        cursor->OpenCursor(false, false);
        std::vector<uint8_t> record(cursor->GetRecordSize());
        for (int32_t i = 1; i <= FCount; ++i) {
            // The one buffer serves all records, so it is reset each time and no value of the
            // previous record carries over.
            cursor->InitRecord(record.data());
            cursor->PutField(1, record.data(), &i, false, false);
            // Sixteen characters, the width of the field, plus the terminator. Record 42 gives
            // name00000042, which is 12 characters.
            char name[17] = {};
            std::snprintf(name, sizeof name, "name%08d", i);
            cursor->PutField(2, record.data(), name, false, false);
            cursor->AppendRecord(record.data(), false, true, false, false, false);
        }
        delete cursor;
    }

    void StartServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        FServer = fork();
        if (FServer == 0) {
            // The child's standard output becomes the pipe's write end. Both original descriptors
            // can then be closed, since the duplicate stays open across execl.
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(VORKEL_PROBE_PATH, VORKEL_PROBE_PATH, "loopback-server", FFolder.c_str(), "--idle-ms", "60000",
                  static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves the parent's exit handlers and copied
            // stdio buffers alone in the child.
            _exit(127);
        }
        // The parent must give up its own write end, or fgets would wait forever if the child
        // ended without printing anything.
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[64] = {};
        // Waits for the server to announce itself: the line PORT 5123 sets FPort to 5123.
        if (out != nullptr && fgets(line, sizeof line, out) != nullptr) std::sscanf(line, "PORT %d", &FPort);
        if (out != nullptr) fclose(out);
    }

    int32_t FCount;
    std::string FFolder;
    pid_t FServer = 0;
    int FPort = 0;
    std::unique_ptr<TVORKELSessionManager> FLocal;
    std::unique_ptr<TVORKELSessionManager> FRemote;
    TVORKELDatabaseManager* FLocalDatabase = nullptr;
    TVORKELDatabaseManager* FRemoteDatabase = nullptr;
    // Both cursors are owned here and deleted by hand in the destructor, since they must go before
    // their databases are closed.
    TVORKELCursor* FLocalCursor = nullptr;
    TVORKELCursor* FRemoteCursor = nullptr;
};

// One full forward read of the table.
void ReadAll(benchmark::State& State, TVORKELCursor& Cursor, int32_t RecordsToRead) {
    // Set on every call because both remote benchmarks share one cursor, and the second would
    // otherwise keep the first one's setting.
    Cursor.SetRecordsToRead(RecordsToRead);
    std::vector<uint8_t> record(Cursor.GetRecordSize());
    int64_t rows = 0;
    for (auto _ : State) {
        // The previous pass left the cursor at the end, so each iteration rewinds, and the rewind
        // is timed too. A nonzero result from GetNextRecord ends the pass.
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(record.data()) == 0) ++rows;
    }
    // Counts rows over all iterations: 5 passes over 10,000 records give 50,000 items, so the rate
    // is per record.
    State.SetItemsProcessed(rows);
}

void BM_RemoteRead_RecordsToRead1(benchmark::State& State) { ReadAll(State, RemoteData::Get().Remote(), 1); }
void BM_RemoteRead_RecordsToRead100(benchmark::State& State) { ReadAll(State, RemoteData::Get().Remote(), 100); }
void BM_LocalRead(benchmark::State& State) { ReadAll(State, RemoteData::Get().Local(), 1); }

BENCHMARK(BM_RemoteRead_RecordsToRead1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteRead_RecordsToRead100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalRead)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
