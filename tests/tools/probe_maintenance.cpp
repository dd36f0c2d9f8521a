// vorkel-probe commands of table maintenance:
//   verify DIR TABLE and repair DIR TABLE
//       verify (or repair) the closed table through an exclusive cursor:
//       the log lines, then TRUE or FALSE.
// An engine error prints "ERROR <code> <message>".
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;
using namespace vorkelen;

int RunRepair(const Args& args, bool VerifyOnly) {
    const Args positional = probe::Positional(args);
    if (positional.size() < 2) return probe::Fail(1, "usage: verify|repair DIR TABLE");
    GetEngineManager().Initialize("vorkel.lck");
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = session.OpenDatabase({}, positional[0], false, false, false);
    bool result = false;
    try {
        TVORKELCursor cursor(database, false);
        cursor.SetTableName(positional[1]);
        cursor.SetExclusive(true);
        cursor.OnLog = [](const std::string& Line) { probe::PrintLine(Line); };
        result = cursor.RepairTable(VerifyOnly, false, false, false, false, false);
    } catch (...) {
        session.CloseDatabase(database, false);
        throw;
    }
    session.CloseDatabase(database, false);
    probe::PrintLine(result ? "TRUE" : "FALSE");
    return 0;
}

const probe::ProbeCommand verifyCommand("verify", [](const Args& args) { return RunRepair(args, true); });
const probe::ProbeCommand repairCommand("repair", [](const Args& args) { return RunRepair(args, false); });

}  // namespace
