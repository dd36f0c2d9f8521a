// Server procedures of a remote session component: RemoteParams travel to
// the server as parameter definitions, one value buffer and the BLOB copies;
// the procedure's outputs come back into RemoteParams. A server engine's
// procedure reports its progress to the calling client.
#include <string>
#include <vector>

#include "engine/dataset/defs/field_type_map.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/params/param_marshalling.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/manager/services/server_services.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/byte_image.h"

namespace vorkeltb {

namespace {

// The room for the outputs of one call.
constexpr int kMaxProcedureOutputs = 1024;
constexpr std::size_t kBlobLengthOffset = 1;
constexpr std::size_t kBlobReferenceOffset = 5;

TVORKELEngineInstance& Engine() { return *GetGlobalEngineInstance(); }

// The outputs into Params, cleared first: names and types from the
// definitions, values from the buffer and the BLOB copies.
void LoadOutputs(TVORKELParams& Params, const vorkelen::TVORKELParameterList& Outputs) {
    Params.Clear();
    for (uint16_t i = 0; i < Outputs.Count; ++i) {
        const vorkelcn::TVORKELFieldDefinition& definition = *Outputs.Definitions[i];
        TVORKELParam* param = Params.AddParam();
        param->SetName(platform::AnsiToUnicode(definition.FieldName));
        const platform::TFieldType type = EngineTypeToFieldType(definition.DataType, definition.SubType);
        if (type != platform::ftUnknown) param->SetDataType(type);
        const uint8_t* slot = Outputs.Values.data() + definition.Offset;
        if (slot[0] == 0) {
            param->Clear();
            continue;
        }
        if (definition.DataType != vorkelcn::dtBlob) {
            param->SetData(slot + 1, definition.DataSize);
            continue;
        }
        const int32_t length = platform::ReadLE<int32_t>(slot, kBlobLengthOffset);
        const uint32_t reference = platform::ReadLE<uint32_t>(slot, kBlobReferenceOffset);
        const std::vector<uint8_t>& block = Outputs.BlobBlocks.at(reference);
        const std::string bytes(block.begin(), block.begin() + length);
        if (definition.SubType == vorkelcn::stMemo) {
            param->SetAsMemo(platform::AnsiToUnicode(bytes));
        } else {
            param->SetAsBlob(bytes);
        }
    }
}

}  // namespace

TVORKELParams& TVORKELSession::RemoteParams() {
    if (!FRemoteParams) FRemoteParams = std::make_unique<TVORKELParams>(this);
    return *FRemoteParams;
}

TVORKELParam* TVORKELSession::RemoteParamByName(const platform::UnicodeString& Name) {
    return RemoteParams().ParamByName(Name);
}

void TVORKELSession::CallRemoteProcedure(const platform::UnicodeString& ProcedureName) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    // Every buffer below is owned by a local and freed on every path.
    TStatementParamBuffers buffers;
    vorkelen::TVORKELParameterList inputs;
    const int count = BuildStatementParams(RemoteParams(), MaxQueryParams, buffers, [&](std::vector<uint8_t> Bytes) {
        inputs.BlobBlocks.push_back(std::move(Bytes));
        return static_cast<uint32_t>(inputs.BlobBlocks.size() - 1);
    });
    inputs.Count = static_cast<uint16_t>(count);
    inputs.Definitions = std::move(buffers.Definitions);
    inputs.Values = std::move(buffers.Buffer);
    vorkelen::TVORKELParameterList outputs;
    manager.CallRemoteProcedure(platform::UnicodeToAnsi(ProcedureName), inputs, outputs);
    // More outputs than there is room for is a damaged reply: nothing is kept.
    if (outputs.Count > kMaxProcedureOutputs || outputs.Definitions.size() < outputs.Count)
        vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS,
                                                {.RemoteName = manager.GetRemoteLocation()});
    LoadOutputs(RemoteParams(), outputs);
}

void TVORKELSession::SendProcedureProgress(const platform::UnicodeString& Status, uint16_t PercentDone, bool& Abort) {
    // Only a server engine's callback session has a client to report to.
    if (Engine().EngineType() != etServer || !FAcquiredHandle || FHandle == nullptr) return;
    FHandle->DoProcedureProgress(platform::UnicodeToAnsi(Status), PercentDone, Abort);
}

}  // namespace vorkeltb
