/*
 * Holds the process-wide engine, instance and default session pointers and controls the engine's
 * lifetime. They are plain globals without a lock, so start-up and shut-down must not overlap with
 * other use.
 */
#include "engine/dataset/engine/dataset_namespace.h"

#include <memory>

#include "engine/dataset/engine/engine_component.h"
#include "engine/dataset/session/session.h"

namespace vorkeltb {
namespace {

TVORKELEngine* global_engine = nullptr;
TVORKELEngineInstance* global_engine_instance = nullptr;
TVORKELSession* default_session = nullptr;

}  // namespace

TVORKELEngine* GetGlobalEngine() { return global_engine; }
TVORKELEngineInstance* GetGlobalEngineInstance() { return global_engine_instance; }
TVORKELSession* GetDefaultSession() { return default_session; }

void detail::SetGlobalEngineInstance(TVORKELEngineInstance* Instance) { global_engine_instance = Instance; }
void detail::SetDefaultSession(TVORKELSession* Session) { default_session = Session; }

void StartDatasetComponents() {
    // A repeated call does nothing while the engine exists; after a shut-down it starts afresh.
    if (global_engine != nullptr) return;
    global_engine = new TVORKELEngine(nullptr);
    // Freed automatically if naming it raises; once released, it is left for the engine instance
    // to free.
    auto session = std::make_unique<TVORKELSession>(nullptr);
    session->SetSessionName(u"Default");
    default_session = session.release();
}

void ShutDownDatasetComponents() {
    TVORKELEngine* engine = global_engine;
    // Cleared first, so code running during the delete no longer finds a global engine.
    global_engine = nullptr;
    delete engine;
}

}  // namespace vorkeltb
