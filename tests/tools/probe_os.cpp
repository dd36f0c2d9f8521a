// vorkel-probe commands of the operating-system layer: byte-range locks and
// the sharing of opens, held or tried from a second process.
#include <cstdio>
#include <string>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/os/locks/os_locks.h"
#include "engine/storage/os/locks/os_sync.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;
using namespace vorkellb;

// Goes to stderr with status 2, which keeps stdout for the result lines and sets a wrong call
// apart from a failed operation.
int Usage(const char* text) {
    std::fprintf(stderr, "usage: vorkel-probe %s\n", text);
    return 2;
}

// "ERROR <code> <message>" for a failed file operation on Name, with the
// engine's message for the code; errno still holds the system's error.
int PrintFileError(int32_t code, const std::string& name) {
    auto& manager = vorkelen::GetEngineManager();
    manager.OSError();  // keeps the system's error number for the message
    try {
        // RaiseError delivers the finished message as an exception, which is caught right here and
        // turned into the ERROR line and exit status 1.
        manager.RaiseError(static_cast<uint16_t>(code), {.TableName = name});
    } catch (const vorkelen::EVORKELEngineError& error) {
        return probe::Fail(error.ErrorCode, error.what());
    }
}

// Opens PATH for the lock commands, shared with other opens.
TOSFileHandle OpenForLocking(const std::string& path) { return OSOpenFile(path, false, false, false, false); }

// Matches the two words exactly, case included. On any other text it returns false and leaves the
// flag as it was.
bool ParseSharing(const std::string& text, bool& exclusive) {
    if (text == "shared") {
        exclusive = false;
        return true;
    }
    if (text == "exclusive") {
        exclusive = true;
        return true;
    }
    return false;
}

// Holds a byte-range lock for HOLD_MS so that another process can test against it. The numbers are
// parsed before the file is opened, so a bad one throws with no handle left to close.
probe::ProbeCommand lock_command("lock", [](const Args& args) {
    if (args.size() != 4) return Usage("lock PATH OFFSET LENGTH HOLD_MS");
    const int64_t offset = probe::ToInt(args[1]);
    const int64_t length = probe::ToInt(args[2]);
    const auto hold = static_cast<uint32_t>(probe::ToInt(args[3]));
    TOSFileHandle handle = OpenForLocking(args[0]);
    // A negative handle carries the negated error code: -5 is passed on as code 5.
    if (handle < 0) return PrintFileError(static_cast<int32_t>(-handle), args[0]);
    if (!OSLockFile(handle, offset, length)) {
        probe::PrintLine("BUSY");
        OSCloseFile(handle);
        // Here a busy range is a failure with status 1, because the caller wanted the lock held.
        return 1;
    }
    // Printed once the lock is held and before the sleep, so a parent that has read this line can
    // start its own attempt while the range is still locked.
    probe::PrintLine("LOCKED");
    OSSleep(hold);
    OSUnlockFile(handle, offset, length);
    OSCloseFile(handle);
    return 0;
});

// Tries the same lock without holding it. Both LOCKED and BUSY are valid answers and exit with 0,
// so the caller must read the line; a file that cannot be opened still gives an ERROR line and
// status 1.
probe::ProbeCommand trylock_command("trylock", [](const Args& args) {
    if (args.size() != 3) return Usage("trylock PATH OFFSET LENGTH");
    const int64_t offset = probe::ToInt(args[1]);
    const int64_t length = probe::ToInt(args[2]);
    TOSFileHandle handle = OpenForLocking(args[0]);
    if (handle < 0) return PrintFileError(static_cast<int32_t>(-handle), args[0]);
    if (OSLockFile(handle, offset, length)) {
        probe::PrintLine("LOCKED");
        OSUnlockFile(handle, offset, length);
    } else {
        probe::PrintLine("BUSY");
    }
    OSCloseFile(handle);
    return 0;
});

probe::ProbeCommand open_command("open", [](const Args& args) {
    bool exclusive = false;
    // The count is checked first, so args[1] is not read when it is missing.
    if (args.size() != 3 || !ParseSharing(args[1], exclusive)) return Usage("open PATH shared|exclusive HOLD_MS");
    const auto hold = static_cast<uint32_t>(probe::ToInt(args[2]));
    TOSFileHandle handle = OSOpenFile(args[0], false, exclusive, false, false);
    if (handle < 0) return PrintFileError(static_cast<int32_t>(-handle), args[0]);
    // As with the lock command, the line tells the parent that the open is in force; it stays so
    // until the sleep ends and the handle is closed.
    probe::PrintLine("OPEN");
    OSSleep(hold);
    OSCloseFile(handle);
    return 0;
});

probe::ProbeCommand tryopen_command("tryopen", [](const Args& args) {
    bool exclusive = false;
    if (args.size() != 2 || !ParseSharing(args[1], exclusive)) return Usage("tryopen PATH shared|exclusive");
    TOSFileHandle handle = OSOpenFile(args[0], false, exclusive, false, false);
    if (handle < 0) return PrintFileError(static_cast<int32_t>(-handle), args[0]);
    // Closed before the answer is printed, so a parent that reads OK can open the file itself
    // without meeting this handle.
    OSCloseFile(handle);
    probe::PrintLine("OK");
    return 0;
});

probe::ProbeCommand trydelete_command("trydelete", [](const Args& args) {
    if (args.size() != 1) return Usage("trydelete PATH");
    // The system's error is turned into an engine code straight after the failed call, before
    // another call can replace it.
    if (!OSDeleteFile(args[0])) return PrintFileError(OSErrorToEngineCode(), args[0]);
    probe::PrintLine("OK");
    return 0;
});

probe::ProbeCommand tryrename_command("tryrename", [](const Args& args) {
    if (args.size() != 2) return Usage("tryrename PATH NEWPATH");
    // A failure is reported under the old path, not the new one.
    if (!OSRenameFile(args[0], args[1])) return PrintFileError(OSErrorToEngineCode(), args[0]);
    probe::PrintLine("OK");
    return 0;
});

}  // namespace
