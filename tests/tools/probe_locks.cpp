// vorkel-probe commands of the table locks, held or tried from a second
// process:
//   hold DIR TABLE KIND HOLD_MS [--timeout-ms N]   prints HELD, holds, releases
//   try DIR TABLE KIND [--timeout-ms N]            prints OK (and releases)
// KIND is read, write or trans (the lock-file locks), record:N (the record's
// lock, through the table opened shared, with the session's retries) or
// exclusive (the table opened exclusively).
// An engine error prints "ERROR <code> <message>". --timeout-ms shortens the
// waits of the lock-file locks.
//
// Each lock kind is one entry of LockKinds(): a name ("write"), or a name and
// an argument after a colon ("record:5"), and how to take it. A kind returns
// a THeldLock whose destructor releases what it took.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/database/lock_file.h"
#include "engine/storage/os/locks/os_sync.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;
using namespace vorkelen;

// One local session with the database of DIR open; closed on destruction.
class TProbeDatabase {
public:
    explicit TProbeDatabase(const std::string& Directory)
        : FSession(&GetEngineManager()),
          FDatabase(FSession.OpenDatabase({}, Directory, false, false, false)) {}
    ~TProbeDatabase() { FSession.CloseDatabase(FDatabase, false); }
    TProbeDatabase(const TProbeDatabase&) = delete;
    TProbeDatabase& operator=(const TProbeDatabase&) = delete;

    TVORKELSessionManager& Session() { return FSession; }
    TVORKELDatabaseManager& Database() { return *FDatabase; }
    // The table's lock-file entry, registered when new.
    TVORKELTableLockManager& LockFileEntry(const std::string& Table) {
        return *FDatabase->LockManager()->AddTable(Table);
    }

private:
    TVORKELSessionManager FSession;
    TVORKELDatabaseManager* FDatabase;
};

// A lock taken by a kind, released when the object goes.
class THeldLock {
public:
    virtual ~THeldLock() = default;
};

// A lock-file lock of one table: Release runs on destruction.
class THeldEntryLock : public THeldLock {
public:
    THeldEntryLock(TVORKELTableLockManager& Entry, std::function<void(TVORKELTableLockManager&)> Release)
        : FEntry(Entry), FRelease(std::move(Release)) {}
    ~THeldEntryLock() override {
        try {
            FRelease(FEntry);
        } catch (...) {
            // The process ends next, which releases every lock anyway.
        }
    }

private:
    TVORKELTableLockManager& FEntry;
    std::function<void(TVORKELTableLockManager&)> FRelease;
};

// A table opened through the database, with Release run and the table
// closed on destruction.
class THeldTable : public THeldLock {
public:
    THeldTable(TVORKELDatabaseManager& Database, const std::string& Table, bool Exclusive)
        : FDatabase(Database),
          FTable(static_cast<TVORKELTableManager*>(
              Database.OpenTable(Table, Table, Exclusive, false, false, false, false, true))) {}
    ~THeldTable() override {
        try {
            if (Release) Release(*FTable);
            FDatabase.CloseTable(FTable, false, false, false, false);
        } catch (...) {
            // The process ends next, which releases every lock anyway.
        }
    }
    TVORKELTableManager& Table() { return *FTable; }
    std::function<void(TVORKELTableManager&)> Release;

private:
    TVORKELDatabaseManager& FDatabase;
    TVORKELTableManager* FTable;
};

using TTakeLock = std::function<std::unique_ptr<THeldLock>(TProbeDatabase& Database, const std::string& Table,
                                                           const std::string& Argument)>;

struct TLockKind {
    std::string_view Name;
    // The kind is written NAME:ARGUMENT.
    bool TakesArgument;
    TTakeLock Take;
};

const std::vector<TLockKind>& LockKinds() {
    static const std::vector<TLockKind> kinds = {
        {"read", false,
         [](TProbeDatabase& database, const std::string& table, const std::string&) -> std::unique_ptr<THeldLock> {
             TVORKELTableLockManager& entry = database.LockFileEntry(table);
             entry.ReadLock();
             return std::make_unique<THeldEntryLock>(entry, [](TVORKELTableLockManager& e) { e.ReadUnlock(); });
         }},
        {"write", false,
         [](TProbeDatabase& database, const std::string& table, const std::string&) -> std::unique_ptr<THeldLock> {
             TVORKELTableLockManager& entry = database.LockFileEntry(table);
             entry.WriteLock(true);
             return std::make_unique<THeldEntryLock>(entry, [](TVORKELTableLockManager& e) { e.WriteUnlock(true); });
         }},
        {"trans", false,
         [](TProbeDatabase& database, const std::string& table, const std::string&) -> std::unique_ptr<THeldLock> {
             TVORKELTableLockManager& entry = database.LockFileEntry(table);
             entry.TransLock();
             return std::make_unique<THeldEntryLock>(entry, [](TVORKELTableLockManager& e) { e.TransUnlock(); });
         }},
        {"exclusive", false,
         [](TProbeDatabase& database, const std::string& table, const std::string&) -> std::unique_ptr<THeldLock> {
             return std::make_unique<THeldTable>(database.Database(), table, true);
         }},
        {"record", true,
         [](TProbeDatabase& database, const std::string& table,
            const std::string& argument) -> std::unique_ptr<THeldLock> {
             const auto record = static_cast<int32_t>(probe::ToInt(argument));
             auto held = std::make_unique<THeldTable>(database.Database(), table, false);
             held->Table().LockRecord(record);
             // The lock keeps the table's read lock for the caller's reread;
             // a holder rereads nothing.
             held->Table().ReadUnlockTable();
             held->Release = [record](TVORKELTableManager& t) { t.UnlockRecord(record); };
             return held;
         }},
    };
    return kinds;
}

// The kind named by Text, with its argument; null when none matches.
const TLockKind* FindLockKind(const std::string& Text, std::string& Argument) {
    const std::size_t colon = Text.find(':');
    const std::string_view name = std::string_view(Text).substr(0, colon);
    for (const TLockKind& kind : LockKinds()) {
        if (kind.Name != name || kind.TakesArgument != (colon != std::string::npos)) continue;
        Argument = colon == std::string::npos ? std::string() : Text.substr(colon + 1);
        return &kind;
    }
    return nullptr;
}

// Activates the engine and applies --timeout-ms.
void StartEngine(const Args& args) {
    GetEngineManager().Initialize("vorkel.lck");
    if (const auto timeout = probe::Option(args, "--timeout-ms")) {
        OverrideLockFileTimeouts(static_cast<uint32_t>(probe::ToInt(*timeout)));
    }
}

int HoldCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    std::string argument;
    const TLockKind* kind = positional.size() == 4 ? FindLockKind(positional[2], argument) : nullptr;
    if (kind == nullptr) {
        return probe::Fail(2, "usage: hold DIR TABLE read|write|trans|exclusive|record:N HOLD_MS [--timeout-ms N]");
    }
    const auto hold = static_cast<uint32_t>(probe::ToInt(positional[3]));
    StartEngine(args);
    TProbeDatabase database(platform::Utf8ToAnsi(positional[0]));
    std::unique_ptr<THeldLock> held = kind->Take(database, platform::Utf8ToAnsi(positional[1]), argument);
    probe::PrintLine("HELD");
    vorkellb::OSSleep(hold);
    return 0;
}

int TryCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    std::string argument;
    const TLockKind* kind = positional.size() == 3 ? FindLockKind(positional[2], argument) : nullptr;
    if (kind == nullptr) {
        return probe::Fail(2, "usage: try DIR TABLE read|write|trans|exclusive|record:N [--timeout-ms N]");
    }
    StartEngine(args);
    TProbeDatabase database(platform::Utf8ToAnsi(positional[0]));
    kind->Take(database, platform::Utf8ToAnsi(positional[1]), argument).reset();
    probe::PrintLine("OK");
    return 0;
}

const probe::ProbeCommand hold_command("hold", HoldCommand);
const probe::ProbeCommand try_command("try", TryCommand);

}  // namespace
