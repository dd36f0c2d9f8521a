// Fuzz target: a reply from a database server. The input is the received
// message (header, parameter area plain or compressed); it is prepared as
// a reply, its error raised when it carries one, and its parameters read as
// a client reads them: as strings and fixed-width values, and as a typed
// parameter list. The only failure allowed is an engine error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/manager/services/server_services.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/values/field_definition.h"

namespace {

using namespace vorkelen;

// A wire whose receive buffer holds the input.
void Receive(TVORKELRemoteWire& Wire, const uint8_t* Data, size_t Size) {
    Wire.ResizeReceiveBuffer(static_cast<int32_t>(Size), false);
    if (Size > 0) std::memcpy(Wire.GetReceiveBuffer(), Data, Size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > (1u << 20)) return 0;
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
    // Read as strings and values until the parameters end; each read
    // consumes at least the 4-byte length, so the reply bounds the loop.
    try {
        TVORKELRemoteWire wire;
        Receive(wire, Data, Size);
        wire.BeginUnpack(nullptr);
        wire.CheckForException(41100, "Remote");
        for (int kind = 0; wire.RemainingReplySize() > 0; kind = (kind + 1) % 4) {
            std::string text;
            switch (kind) {
                case 0: static_cast<void>(wire.UnpackString(text)); break;
                case 1: static_cast<void>(wire.UnpackValue<int32_t>()); break;
                case 2: static_cast<void>(wire.UnpackBoolean()); break;
                default: static_cast<void>(wire.SkipUnpack()); break;
            }
        }
    } catch (const EVORKELEngineError&) {
    }
    try {
        TVORKELRemoteWire wire;
        Receive(wire, Data, Size);
        wire.BeginUnpack(nullptr);
        TVORKELParameterList list;
        wire.UnpackParameters(list);
    } catch (const EVORKELEngineError&) {
    }
    try {
        TVORKELRemoteWire wire;
        Receive(wire, Data, Size);
        wire.BeginUnpack(nullptr);
        wire.UnpackException(40800, "Remote");
    } catch (const EVORKELEngineError&) {
    }
    return 0;
}
