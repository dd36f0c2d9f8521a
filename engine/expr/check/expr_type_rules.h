// The pieces of the type rules of functions, aggregates, CASE and CAST that
// are shared beyond the walk of TVORKELExprVerifier (expr_verifier.h, whose
// expr_type_rules.cpp holds the rules themselves): the fixed types of `?`
// arguments, the "result from an argument" rule, the CAST compatibility
// matrix and the reading of length and scale tokens.
// Free of state; nothing here owns or locks anything.
#pragma once

#include <cstdint>

#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// The type a `?` argument of a built-in function receives, whatever the
// checker's SetupParameters says.
struct TVORKELParameterType {
    uint8_t DataType;
    uint8_t SubType;
    int32_t DataSize;
    uint8_t DataDecimals;
};
inline constexpr TVORKELParameterType StringParameterType{1, 0, 512, 0};
inline constexpr TVORKELParameterType IntegerParameterType{6, 0, 4, 0};
inline constexpr TVORKELParameterType FloatParameterType{7, 0, 8, 0};
inline constexpr TVORKELParameterType LargeIntParameterType{18, 0, 8, 0};
inline constexpr TVORKELParameterType TimestampParameterType{11, 0, 8, 0};

// Gives a `?` token the type; any other token (or null) is left alone.
void SetParameterType(TVORKELExprToken* Token, const TVORKELParameterType& Type);

// The node takes the argument's DataType and SubType (a BLOB of any subtype
// makes it a memo) and DataSize, with decimals 0.
void SetResultFromArgument(TVORKELExprToken& Node, const TVORKELExprToken& Argument);

// The size of a concatenation (+ or CONCAT of texts): the two sizes less the
// one terminating zero, computed without overflow. A size beyond the bound on
// texts the evaluation builds (which then fails) is not set, so nothing of
// that size is reserved while the expression is checked.
void SetConcatenationSize(TVORKELExprToken& Node, const TVORKELExprToken& Left, const TVORKELExprToken& Right);

// The longest text a search-and-replace allows: the replaced text
// (Node's size, taken from it) with every character a match of a one-character
// search and each match replaced by the whole replacement; at most
// MaxReplacedTextLength characters, or the replaced text's own length when
// that is longer. Strings only; a BLOB result keeps its size.
inline constexpr int64_t MaxReplacedTextLength = 512;
void SetReplacementSize(TVORKELExprToken& Node, const TVORKELExprToken& Replacement);

// The CAST compatibility matrix: the source types and subtypes that may be
// cast to TargetType. False when any source may (strings, BLOBs, BYTES and
// VARBYTES, and types that are no CAST target).
bool CastSourceTypes(uint8_t TargetType, TVORKELDataTypeSet& DataTypes, TVORKELSubTypeSet& SubTypes);

// Reads the text of a string token as the engine literal of a DATE, TIME or
// TIMESTAMP and, when it reads, writes the native value (4 or 8 bytes) over
// the text; the token's type is left to the caller. False (the text kept)
// when it does not read.
bool ConvertDateTimeLiteral(TVORKELExprToken& Token, uint8_t DataType);

// The integer a length or scale token holds: a SMALLINT, INTEGER or WORD
// value, the low 32 bits of a LARGEINT; 0 for any other type.
int32_t DataTypeArgumentValue(const TVORKELExprToken& Token);

// SUM, RUNSUM, COUNT, MIN, MAX, AVG, STDDEV and LIST.
bool IsAggregateOperator(TVORKELExprOperator Operator);

}  // namespace vorkellb
