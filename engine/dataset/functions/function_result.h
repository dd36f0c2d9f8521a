// The value a custom function's handler returned, as the engine takes it: a
// native value of the function's declared result type, or NULL (an empty
// buffer).
//
//   - Null and unassigned results are NULL.
//   - For a BLOB result, and for a string result whose 8-bit text is longer
//     than 512 bytes, a text travels whole (with a terminating zero for a
//     string or memo result); anything else is NULL.
//   - Otherwise the value is stored by its variant kind (SMALLINT for small
//     integers and bytes, INTEGER, FLOAT for single and double, BCD for
//     currency, TIMESTAMP for dates, BOOLEAN, LARGEINT, string for texts) and
//     cast to the declared type. A pair of types the cast refuses, a variant
//     kind without an engine form, and a text over 512 bytes for a type other
//     than string or BLOB are NULL.
//
// The buffer then holds exactly the declared type's value: its default size,
// and for a string its characters and terminator, so that the evaluator
// reads a whole double for a FLOAT function even when the handler returned
// an integer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/db/values/variant.h"

namespace vorkeltb {

void StoreFunctionResult(const platform::Variant& Result, uint8_t ResultDataType, uint8_t ResultSubType,
                         std::vector<uint8_t>& ResultBuffer);

}  // namespace vorkeltb
