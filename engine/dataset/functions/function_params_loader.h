// The seam through which a custom function's arguments become the parameter
// collection its OnCustomFunction handler receives. The parameter
// collection installs its loader (one parameter per argument definition,
// typed and valued from the argument buffer); until one is installed the
// handler receives no parameter collection (null).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vorkelcn {
class TVORKELFieldDefinition;
}

namespace vorkeltb {

class TVORKELParams;

using TVORKELFunctionParamsLoader = std::function<std::shared_ptr<TVORKELParams>(
    uint16_t Count, vorkelcn::TVORKELFieldDefinition* const* Definitions, const uint8_t* RecordBuffer)>;

void SetFunctionParamsLoader(TVORKELFunctionParamsLoader Loader);
// A new parameter collection without owner, or null without a loader.
std::shared_ptr<TVORKELParams> LoadFunctionParams(uint16_t Count, vorkelcn::TVORKELFieldDefinition* const* Definitions,
                                                  const uint8_t* RecordBuffer);

}  // namespace vorkeltb
