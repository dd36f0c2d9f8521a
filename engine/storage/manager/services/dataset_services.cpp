/*
 * Keeps the installed engine instance and error routine in atomics, so they can be exchanged and
 * read from different threads without a lock, and raises engine errors through that routine.
 */
#include "engine/storage/manager/services/dataset_services.h"

#include <atomic>

#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {
namespace {

std::atomic<TVORKELEngineInstanceServices*> global_engine_instance{nullptr};
std::atomic<TVORKELRaiseEngineErrorRoutine> raise_engine_error_routine{nullptr};

}  // namespace

void SetGlobalEngineInstance(TVORKELEngineInstanceServices* Instance) { global_engine_instance.store(Instance); }

TVORKELEngineInstanceServices* GetGlobalEngineInstance() { return global_engine_instance.load(); }

void SetRaiseEngineErrorRoutine(TVORKELRaiseEngineErrorRoutine Routine) { raise_engine_error_routine.store(Routine); }

void RaiseEngineErrorException(const TVORKELEngineManager& EngineManager, uint16_t ErrorCode) {
    // Loaded once into a local, so a change to null between test and call does no harm.
    if (TVORKELRaiseEngineErrorRoutine routine = raise_engine_error_routine.load()) routine(EngineManager, ErrorCode);
    throw EVORKELEngineError(EngineManager, ErrorCode);
}

}  // namespace vorkelen
