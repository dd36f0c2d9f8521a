// What the engine core asks of the dataset components above it: the
// process-wide engine instance that owns the engine manager, and the routine
// that raises an engine error as an exception. The dataset components install
// both; until they do, GetEngineManager() answers with a process-wide default
// manager and errors are raised by the default routine, which throws
// EVORKELEngineError. Installed objects are not owned here.
#pragma once

#include <cstdint>

namespace vorkelen {

class TVORKELEngineManager;

// The process-wide engine instance as the engine core sees it.
class TVORKELEngineInstanceServices {
public:
    virtual ~TVORKELEngineInstanceServices() = default;
    // The engine manager that the instance created and owns.
    virtual TVORKELEngineManager& EngineManager() = 0;
};

// Set when the first engine component creates the instance, cleared (null)
// when the last one frees it.
void SetGlobalEngineInstance(TVORKELEngineInstanceServices* Instance);
// The installed instance, or null.
TVORKELEngineInstanceServices* GetGlobalEngineInstance();

// Builds the engine exception for ErrorCode from the manager's last-error
// context and throws it; never returns. RaiseError calls it while it holds
// the manager's error section.
using TVORKELRaiseEngineErrorRoutine = void (*)(const TVORKELEngineManager& EngineManager, uint16_t ErrorCode);

// Installs the raising routine; null restores the default routine.
void SetRaiseEngineErrorRoutine(TVORKELRaiseEngineErrorRoutine Routine);
// Raises through the installed routine. Should a routine return, the
// default exception is thrown instead.
[[noreturn]] void RaiseEngineErrorException(const TVORKELEngineManager& EngineManager, uint16_t ErrorCode);

}  // namespace vorkelen
