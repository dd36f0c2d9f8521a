// The dataset components' process-wide references and their start-up and
// shut-down. A program calls StartDatasetComponents once before it uses the
// engine and ShutDownDatasetComponents once at its end; nothing here runs
// from static initialisers.
//
// Start-up creates the global engine component (and with it the engine
// instance and the engine manager), then the default session "Default";
// nothing is activated and no file is touched. Shut-down frees the global
// engine component; being the last one it frees the instance, which
// deactivates the engine and frees every session. Each reference is null
// again once its object is freed.
#pragma once

namespace vorkeltb {

class TVORKELEngine;
class TVORKELEngineInstance;
class TVORKELSession;

TVORKELEngine* GetGlobalEngine();
TVORKELEngineInstance* GetGlobalEngineInstance();
TVORKELSession* GetDefaultSession();

void StartDatasetComponents();
void ShutDownDatasetComponents();

// Set and cleared by the objects themselves.
namespace detail {
void SetGlobalEngineInstance(TVORKELEngineInstance* Instance);
void SetDefaultSession(TVORKELSession* Session);
}  // namespace detail

}  // namespace vorkeltb
