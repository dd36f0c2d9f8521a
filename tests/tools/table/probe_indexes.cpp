// vorkel-probe commands that look at one index of a table (opened shared):
//   indexstats DIR TABLE INDEX
//       the index statistics, one "Name value" line each: InternalCount,
//       InternalSpace, ExternalCount, ExternalSpace, KeyCount (the pages,
//       bytes and keys of the tree), then FreeInternalSpace and
//       FreeExternalSpace (the unused bytes of its pages).
//   dumpindex DIR TABLE INDEX
//       the index dump, one line per CR LF line of the dump text.
// INDEX is a secondary index's name or a number: the index position (0 the
// primary index, 31 the full-text index). --password PW adds a session
// password first. An engine error prints "ERROR <code> <message>".
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;
using namespace vorkelen;

// One local session with the table open through a cursor on the index asked for.
class TIndexProbe {
public:
    explicit TIndexProbe(const Args& args) : FSession(&GetEngineManager()) {
        const Args positional = probe::Positional(args);
        FSession.AddPassword(platform::Utf8ToAnsi(probe::Option(args, "--password").value_or("")));
        FDatabase = FSession.OpenDatabase({}, platform::Utf8ToAnsi(positional[0]), false, false, false);
        FCursor = new TVORKELCursor(FDatabase, false);
        FCursor->SetTableName(platform::Utf8ToAnsi(positional[1]));
        FCursor->OpenCursor(false, false);
        const std::string index = platform::Utf8ToAnsi(positional[2]);
        const bool number = !index.empty() && index.find_first_not_of("0123456789") == std::string::npos;
        if (number) {
            FIndexPos = static_cast<uint8_t>(probe::ToInt(index));
        } else {
            FCursor->SetIndexName(index);
            FIndexPos = FCursor->GetIndexPos();
        }
    }
    ~TIndexProbe() {
        delete FCursor;
        FSession.CloseDatabase(FDatabase, false);
    }
    TIndexProbe(const TIndexProbe&) = delete;
    TIndexProbe& operator=(const TIndexProbe&) = delete;

    TVORKELCursor& Cursor() { return *FCursor; }
    uint8_t IndexPos() const { return FIndexPos; }

private:
    TVORKELSessionManager FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    TVORKELCursor* FCursor = nullptr;
    uint8_t FIndexPos = 0;
};

bool Usage(const Args& args) { return probe::Positional(args).size() == 3; }

int IndexStatsCommand(const Args& args) {
    if (!Usage(args)) return probe::Fail(2, "usage: indexstats DIR TABLE INDEX [--password PW]");
    GetEngineManager().Initialize("vorkel.lck");
    TIndexProbe probe(args);
    int32_t internalCount = 0, externalCount = 0;
    int64_t internalSpace = 0, externalSpace = 0, keyCount = 0;
    probe.Cursor().GetIndexSpaceStats(probe.IndexPos(), internalCount, internalSpace, externalCount, externalSpace,
                                      keyCount);
    int32_t freeInternalCount = 0, freeExternalCount = 0;
    int64_t freeInternalSpace = 0, freeExternalSpace = 0;
    probe.Cursor().GetIndexFreeSpaceStats(probe.IndexPos(), freeInternalCount, freeInternalSpace, freeExternalCount,
                                          freeExternalSpace);
    probe::PrintLine("InternalCount " + std::to_string(internalCount));
    probe::PrintLine("InternalSpace " + std::to_string(internalSpace));
    probe::PrintLine("ExternalCount " + std::to_string(externalCount));
    probe::PrintLine("ExternalSpace " + std::to_string(externalSpace));
    probe::PrintLine("KeyCount " + std::to_string(keyCount));
    probe::PrintLine("FreeInternalSpace " + std::to_string(freeInternalSpace));
    probe::PrintLine("FreeExternalSpace " + std::to_string(freeExternalSpace));
    return 0;
}

int DumpIndexCommand(const Args& args) {
    if (!Usage(args)) return probe::Fail(2, "usage: dumpindex DIR TABLE INDEX [--password PW]");
    GetEngineManager().Initialize("vorkel.lck");
    TIndexProbe probe(args);
    const std::string text = probe.Cursor().DumpIndex(probe.IndexPos());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        probe::PrintLine(platform::AnsiToUtf8(text.substr(start, end - start)));
        start = end + 2;
    }
    return 0;
}

const probe::ProbeCommand indexstats_command("indexstats", IndexStatsCommand);
const probe::ProbeCommand dumpindex_command("dumpindex", DumpIndexCommand);

}  // namespace
