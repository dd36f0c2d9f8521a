// The record that vorkel-probe's expr command evaluates an expression
// against, and the printing of the result. The record is given as
// "NAME=VALUE;NAME=VALUE" with each value in the engine's literal text of its
// field's type (BYTES, VARBYTES and BLOB values as hexadecimal bytes); an
// empty value, or a field the text does not name, is NULL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/storage/values/field_definition.h"

namespace probe {

// One field's value in native form.
struct ExprRowValue {
    bool IsNull = true;
    std::vector<uint8_t> Bytes;  // the value; a string or memo with its terminator
};

// The values of the fields in definition order. A value that does not read
// as its type's literal raises the conversion error (platform::EConvertError).
std::vector<ExprRowValue> ReadExprRow(const std::vector<vorkelcn::TVORKELFieldDefinition>& Fields,
                                      const std::string& Row);

// The column loader over those values: a column bound to field number N
// takes the N-th value; columns bound to no field are NULL. Keeps references
// to both vectors.
vorkellb::TVORKELEvaluateFieldEvent ExprRowLoader(const std::vector<vorkelcn::TVORKELFieldDefinition>& Fields,
                                                  const std::vector<ExprRowValue>& Values);

// The token's value as literal text (times in 24-hour form, BCD with its
// decimals, BYTES, VARBYTES and BLOB values as hexadecimal bytes), or NULL.
std::string ExprValueText(const vorkellb::TVORKELExprToken& Token);

}  // namespace probe
