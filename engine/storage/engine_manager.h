// TVORKELEngineManager: the process-wide engine core, reached only through
// GetEngineManager(). It raises every engine failure with its code and
// context (RaiseError), and holds the engine's settings, limits, lock-byte
// layout, locales, hooks and file registries.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace vorkelen {

class TVORKELEngineManager {
public:
    // Records the code and its context as the last error and raises
    // EVORKELEngineError for it. Never returns.
    [[noreturn]] void RaiseError(uint16_t ErrorCode, const TVORKELErrorContext& Context = {});

    // The text of a code, formatted from the last-error context, at most 254 bytes.
    std::string GetErrorString(uint16_t ErrorCode) const;
    // The symbolic name of a code, empty for a code without one.
    static std::string TranslateErrorConstant(uint16_t Value);

    // Records errno as the pending operating-system error number and returns
    // the engine code it maps to.
    int32_t OSError();

    uint16_t LastErrorNumber() const { return FLastErrorNumber; }
    int32_t LastOSErrorNumber() const { return FLastOSErrorNumber; }
    const TVORKELErrorContext& LastErrorContext() const { return FLastError; }

private:
    std::recursive_mutex FErrorSection;
    int32_t FOSErrorNumber = 0;
    int32_t FSocketErrorNumber = 0;
    uint16_t FLastErrorNumber = 0;
    int32_t FLastOSErrorNumber = 0;
    int32_t FLastSocketErrorNumber = 0;
    TVORKELErrorContext FLastError;
};

// The process-wide engine manager.
TVORKELEngineManager& GetEngineManager();

}  // namespace vorkelen
