// The engine instance's custom-function adapters: the declarations handed to
// the engine at activation and the evaluation of one call through the
// OnCustomFunction event.
#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/functions/function_params_loader.h"
#include "engine/dataset/functions/function_result.h"
#include "engine/storage/manager/custom_functions.h"

namespace vorkeltb {
namespace {

TVORKELFunctionParamsLoader& ParamsLoader() {
    static TVORKELFunctionParamsLoader loader;
    return loader;
}

}  // namespace

void SetFunctionParamsLoader(TVORKELFunctionParamsLoader Loader) { ParamsLoader() = std::move(Loader); }

std::shared_ptr<TVORKELParams> LoadFunctionParams(uint16_t Count, vorkelcn::TVORKELFieldDefinition* const* Definitions,
                                                  const uint8_t* RecordBuffer) {
    if (!ParamsLoader()) return nullptr;
    return ParamsLoader()(Count, Definitions, RecordBuffer);
}

void TVORKELEngineInstance::SetFunctions(const TVORKELFunctions* Value) { FFunctions->Assign(Value); }

void TVORKELEngineInstance::DoGetCustomFunctions(vorkelen::TVORKELFunctionTable& Definitions) {
    FFunctions->BuildDefinitions(Definitions);
}

void TVORKELEngineInstance::DoCustomFunction(const std::string& FunctionName, uint16_t InParamCount,
                                             vorkelcn::TVORKELFieldDefinition* const* InParamDefinitions,
                                             const uint8_t* InRecordBuffer, uint8_t ResultDataType,
                                             uint8_t ResultSubType, std::vector<uint8_t>& ResultBuffer) {
    ResultBuffer.clear();
    if (!Events.OnCustomFunction) return;
    // Freed on every path with the last reference.
    std::shared_ptr<TVORKELParams> params = LoadFunctionParams(InParamCount, InParamDefinitions, InRecordBuffer);
    platform::Variant result = platform::Variant::Null();
    Events.OnCustomFunction(this, platform::AnsiToUnicode(FunctionName), params.get(), result);
    StoreFunctionResult(result, ResultDataType, ResultSubType, ResultBuffer);
}

}  // namespace vorkeltb
