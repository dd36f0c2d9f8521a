// The platform field definitions of an engine dataset, built from the
// cursor's engine field definitions when the dataset opens.
//
// A hidden engine field and a field whose type has no platform type are
// left out; an auto-increment field is never required (the engine fills it
// in), whatever its definition says.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/dataset/defs/vorkel_field_defs.h"
#include "engine/storage/values/field_definition.h"
#include "platform/db/defs/field_defs.h"

namespace vorkeltb {

// Adds one platform field definition for Values with the engine field
// number as FieldNo; nothing for ftUnknown.
void AddFieldDesc(platform::TFieldDefs& FieldDefs, const TVORKELFieldValues& Values);

// Clears FieldDefs, then adds the definition of each logical field 1 to
// FieldCount that Definition yields, hidden ones skipped.
void FillFieldDefs(platform::TFieldDefs& FieldDefs, uint16_t FieldCount,
                   const std::function<const vorkelcn::TVORKELFieldDefinition*(uint16_t FieldNum)>& Definition);

}  // namespace vorkeltb
