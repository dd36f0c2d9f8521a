// vorkel-probe command that keeps a table open as a program does while it
// shows the table (opened shared through a cursor):
//   holdtable DIR TABLE HOLD_MS [--password PW]
//       prints OPEN, holds the table open, closes it and exits.
// --password PW adds a session password first (an encrypted table needs
// it). An engine error prints "ERROR <code> <message>".
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/locks/os_sync.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;
using namespace vorkelen;

int HoldTableCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 3) return probe::Fail(2, "usage: holdtable DIR TABLE HOLD_MS [--password PW]");
    const auto hold = static_cast<uint32_t>(probe::ToInt(positional[2]));
    GetEngineManager().Initialize("vorkel.lck");
    TVORKELSessionManager session(&GetEngineManager());
    if (const auto password = probe::Option(args, "--password")) session.AddPassword(platform::Utf8ToAnsi(*password));
    TVORKELDatabaseManager* database = session.OpenDatabase({}, platform::Utf8ToAnsi(positional[0]), false, false, false);
    struct TDatabaseGuard {
        TVORKELSessionManager& Session;
        TVORKELDatabaseManager* Database;
        ~TDatabaseGuard() { Session.CloseDatabase(Database, false); }
    } guard{session, database};
    TVORKELCursor cursor(database, false);
    cursor.SetTableName(platform::Utf8ToAnsi(positional[1]));
    cursor.OpenCursor(false, false);
    probe::PrintLine("OPEN");
    vorkellb::OSSleep(hold);
    return 0;
}

const probe::ProbeCommand holdtable_command("holdtable", HoldTableCommand);

}  // namespace
