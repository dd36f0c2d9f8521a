// Conversions between the engine's 768-byte field and index definitions and
// the values of the dataset components' definitions: the engine-to-platform
// direction for every engine dataset, both directions for creating and
// altering tables.
//
// Texts cross from CP932 to UTF-16 and back; on the way to the engine a
// name is cut to 60 bytes and a description or value text to 100 bytes, at
// a character boundary. Key field numbers 65535 and 65534 (-1 and -2 in the
// signed slot) stand for RecordID and RecordHash.
#pragma once

#include "engine/dataset/defs/vorkel_field_defs.h"
#include "engine/dataset/defs/vorkel_index_defs.h"
#include "engine/storage/values/field_definition.h"

namespace vorkeltb {

TVORKELFieldValues EngineFieldToValues(const vorkelcn::TVORKELFieldDefinition& Definition);
vorkelcn::TVORKELFieldDefinition ValuesToEngineField(const TVORKELFieldValues& Values);

// Position is the index's place in the table (0 = primary); key field
// numbers name the items of FieldDefs.
TVORKELIndexValues EngineIndexToValues(const vorkelcn::TVORKELIndexDefinition& Definition, int Position,
                                       const TVORKELFieldDefs& FieldDefs);
// Key names are looked up in FieldDefs (raising for an unknown name); at
// most 128 key fields are taken.
vorkelcn::TVORKELIndexDefinition ValuesToEngineIndex(const TVORKELIndexValues& Values,
                                                     const TVORKELFieldDefs& FieldDefs);

}  // namespace vorkeltb
