// vorkel-probe commands that load the work table of the reliability tests
// (tests/support/work_table.h) from another process:
//   churn DIR SEED OPS SHARED OWNBASE [--optimistic]
//       OPS random operations: increments of the shared rows 1..SHARED
//       (under record locks; a busy lock or, with --optimistic, a refused
//       post is retried), and appends, increments and deletes of the
//       process's own rows from OWNBASE on. Each success prints a log line
//       ("A ID", "I ID COUNTER", "D ID"); the last line is "DONE".
//   writer DIR START
//       appends rows START, START+1, ... and increments an earlier one now
//       and then, forever; prints "A ID" or "I ID COUNTER" after each call
//       returns, for a parent that kills it at a random moment.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "tests/support/work_table.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;
using namespace vorkelen;

// One session with the work table of DIR open through a cursor.
class TWorkCursor {
public:
    TWorkCursor(const std::string& Directory, uint8_t LockProtocol) : FSession(&GetEngineManager()) {
        GetEngineManager().Initialize("vorkel.lck");
        FSession.SetLockProtocol(LockProtocol);
        FSession.SetLockRetries(20);
        FSession.SetLockWait(5);
        FDatabase = FSession.OpenDatabase({}, Directory, false, false, false);
        FCursor = new TVORKELCursor(FDatabase, false);
        FCursor->SetTableName(work_table::kTable);
        FCursor->OpenCursor(false, false);
    }
    ~TWorkCursor() {
        delete FCursor;
        FSession.CloseDatabase(FDatabase, false);
    }
    TWorkCursor(const TWorkCursor&) = delete;
    TWorkCursor& operator=(const TWorkCursor&) = delete;

    TVORKELCursor& Cursor() { return *FCursor; }

private:
    TVORKELSessionManager FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    TVORKELCursor* FCursor = nullptr;
};

// Engine errors another writer causes for a moment: a busy record, table or
// lock-file lock, and under optimistic locking a record changed since it was read.
bool Transient(uint16_t Code) {
    using namespace vorkelcn;
    switch (Code) {
        case VORKEL_KEYORRECDELETED:
        case VORKEL_LOCKREADLOCK:
        case VORKEL_LOCKWRITELOCK:
        case VORKEL_READLOCK:
        case VORKEL_WRITELOCK:
        case VORKEL_TRANSLOCK:
        case VORKEL_LOCKED:
        case VORKEL_RECLOCKFAILED: return true;
        default: return false;
    }
}

int ChurnCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 5) return probe::Fail(2, "usage: churn DIR SEED OPS SHARED OWNBASE [--optimistic]");
    std::mt19937 random(static_cast<uint32_t>(probe::ToInt(positional[1])));
    const int64_t ops = probe::ToInt(positional[2]);
    const auto shared = static_cast<int32_t>(probe::ToInt(positional[3]));
    const auto ownBase = static_cast<int32_t>(probe::ToInt(positional[4]));
    TWorkCursor work(positional[0], probe::Flag(args, "--optimistic") ? lpOptimistic : lpPessimistic);
    TVORKELCursor& cursor = work.Cursor();
    std::vector<int32_t> own;
    int32_t next = ownBase;
    int64_t retries = 0;
    for (int64_t op = 0; op < ops; ++op) {
        const uint32_t choice = random() % 10;
        for (int attempt = 0;; ++attempt) {
            try {
                if (choice < 5) {
                    const int32_t id = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(shared));
                    const int32_t counter = work_table::Increment(cursor, id);
                    probe::PrintLine("I " + std::to_string(id) + " " + std::to_string(counter));
                } else if (choice < 8 || own.empty()) {
                    work_table::Append(cursor, next);
                    own.push_back(next);
                    probe::PrintLine("A " + std::to_string(next++));
                } else if (choice < 9) {
                    const int32_t id = own[random() % own.size()];
                    const int32_t counter = work_table::Increment(cursor, id);
                    probe::PrintLine("I " + std::to_string(id) + " " + std::to_string(counter));
                } else {
                    const std::size_t at = random() % own.size();
                    const int32_t id = own[at];
                    if (work_table::Delete(cursor, id)) probe::PrintLine("D " + std::to_string(id));
                    own.erase(own.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            } catch (const EVORKELEngineError& e) {
                if (!Transient(e.ErrorCode) || attempt >= 1000) throw;
                ++retries;
            }
        }
    }
    probe::PrintLine("DONE " + std::to_string(retries));
    return 0;
}

int WriterCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 2) return probe::Fail(2, "usage: writer DIR START");
    TWorkCursor work(positional[0], lpPessimistic);
    TVORKELCursor& cursor = work.Cursor();
    const auto start = static_cast<int32_t>(probe::ToInt(positional[1]));
    for (int32_t id = start;; ++id) {
        work_table::Append(cursor, id);
        probe::PrintLine("A " + std::to_string(id));
        if (id % 3 == 0) {
            const int32_t earlier = start + (id * 7) % (id - start + 1);
            const int32_t counter = work_table::Increment(cursor, earlier);
            probe::PrintLine("I " + std::to_string(earlier) + " " + std::to_string(counter));
        }
    }
}

const probe::ProbeCommand churn_command("churn", ChurnCommand);
const probe::ProbeCommand writer_command("writer", WriterCommand);

}  // namespace
