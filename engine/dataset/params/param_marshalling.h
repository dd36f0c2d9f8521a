// Parameter values to and from a statement manager: the zero-filled 768-byte
// field definitions (FieldNum, name, type, subtype, size, BCD decimals and
// the 16-bit offset of the slot) and one value buffer of slots, each a
// null-flag byte (1 = value present) and the value in the engine layout.
//
// A BLOB slot (BLOB kinds, and strings over 512 bytes sent as MEMO BLOB)
// holds a 32-bit byte count and a 32-bit handle of the separate copy of the
// bytes: the copy goes to the block sink, which returns its handle (the
// statement manager's NewParamBlock); no pointer enters the buffer. A null
// BLOB has count 0 and handle 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/values/field_definition.h"

namespace vorkeltb {

class TVORKELParams;

// The most parameters one statement takes from the components.
inline constexpr int MaxQueryParams = 1023;

// Stores one BLOB copy and returns the handle the slot holds.
using TParamBlockSink = std::function<uint32_t(std::vector<uint8_t> Bytes)>;

struct TStatementParamBuffers {
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> Definitions;
    // The definitions as the statement manager takes them.
    std::vector<vorkelcn::pVORKELFieldDefinition> Pointers;
    std::vector<uint8_t> Buffer;
    // The handles the sink returned, for the caller to free after execution.
    std::vector<uint32_t> BlobHandles;
    // The copies themselves when no sink was given.
    std::vector<std::vector<uint8_t>> BlobCopies;
};

// Marshals the collection's parameters in order. Returns the count. A
// parameter without type raises "No parameter type for parameter '%s'";
// more than MaxCount parameters, or slots past 65,535 bytes, raise engine
// error 11950. Without a sink the handles are 1-based positions in
// Out.BlobCopies.
int BuildStatementParams(const TVORKELParams& Params, int MaxCount, TStatementParamBuffers& Out,
                         const TParamBlockSink& Sink);

// Takes the statement manager's descriptions: parameter i gets the type of
// descriptor i (a missing one is added as "Param_" + i). With TakeValues the
// collection is cleared first and each value read from Buffer (null flag 0
// clears it).
void AdoptStatementParams(TVORKELParams& Params, int Count, const vorkelcn::pVORKELFieldDefinition* Definitions,
                          const uint8_t* Buffer, bool TakeValues);

}  // namespace vorkeltb
