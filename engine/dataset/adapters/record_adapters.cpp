// The record triggers and the record-error handlers.
#include "engine/dataset/adapters/adapter_errors.h"
#include "engine/dataset/engine/engine_instance.h"

namespace vorkeltb {

void TVORKELEngineInstance::DoTrigger(uint8_t, vorkelen::TVORKELHookSession*, vorkelen::TVORKELDatabaseManager*,
                                      vorkelen::TVORKELCursorServices*, int32_t, uint8_t*, uint8_t*) {}

void TVORKELEngineInstance::DoError(uint8_t, vorkelen::TVORKELHookSession*, vorkelen::TVORKELDatabaseManager*,
                                    vorkelen::TVORKELCursorServices*, int32_t, uint8_t*, const std::exception&,
                                    uint8_t&) {}

}  // namespace vorkeltb
