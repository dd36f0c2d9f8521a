// The engine instance's custom-function adapters: the declarations handed to
// the engine at activation and the evaluation of one call through the
// OnCustomFunction event.
#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/functions/function_result.h"
#include "engine/dataset/params/param_marshalling.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/storage/manager/hooks/custom_functions.h"

namespace vorkeltb {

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
    // One parameter per argument, typed and valued as a statement's
    // parameters are taken from their descriptions; freed on every path.
    TVORKELParams params;
    AdoptStatementParams(params, InParamCount, InParamDefinitions, InRecordBuffer, true);
    platform::Variant result = platform::Variant::Null();
    Events.OnCustomFunction(this, platform::AnsiToUnicode(FunctionName), &params, result);
    StoreFunctionResult(result, ResultDataType, ResultSubType, ResultBuffer);
}

}  // namespace vorkeltb
