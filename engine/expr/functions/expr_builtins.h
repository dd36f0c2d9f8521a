// The built-in functions of the expression language: string, date-time,
// numeric and conditional functions, CAST, full-text search, the last
// auto-increment value, the current date, time, timestamp and GUID, and the
// per-row part of the aggregates. EvaluateExpression (expr_evaluator.h)
// clears a function token's IsNull and calls EvaluateFunction, which
// evaluates the arguments it needs, computes the result into the function
// token and, for a BOOLEAN result, leaves the normalising to its caller.
//
// The rules are split by topic: expr_builtins.cpp (dispatch, conditional
// functions, CAST, text search, LASTAUTOINC, GUIDs, aggregates),
// expr_string_functions.cpp, expr_date_functions.cpp and
// expr_numeric_functions.cpp.
//
// Texts the functions build are bounded (MaxBuiltTextSize in
// expr_eval_values.h): a larger one raises the out-of-memory engine error
// instead of being allocated. Results go into the function token's own
// buffer; only the functions that build texts resize it.
// Ownership: nothing is kept between calls. Locks: none; TEXTSEARCH,
// TEXTOCCURS and LASTAUTOINC call the cursor, which takes its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// Computes the function token's value (custom functions through
// EvaluateCustomFunction, expr_custom_call.h). A token whose operator has no
// rule writes nothing.
void EvaluateFunction(TVORKELExprToken& ExpToken, const uint8_t* RecordData, uint32_t LocaleID,
                      const TVORKELEvaluateFieldEvent& OnEvaluateField);

// A count, position, length or number of decimals given as an argument:
// SMALLINT and WORD widened, INTEGER as is, the low 32 bits of a LARGEINT;
// 0 for every other type.
int32_t NativeValueToInteger(uint8_t DataType, const uint8_t* Value);

// A numeric argument as an extended number: the integers exactly, FLOAT as
// is, BCD as currency / 10,000; 0 for every other type (so a DATE, TIME or
// TIMESTAMP reads as 0).
long double NativeValueToFloat(uint8_t DataType, const uint8_t* Value);

// Puts an evaluated source value into Result in Result's own type (the
// choice of IF, IFNULL, COALESCE and CASE, and CAST): a null source gives
// NULL; other values are converted as CAST converts them (a failed
// conversion gives NULL), texts cut to Result's size, memo and BLOB values
// copied whole. Works in a buffer large enough for the larger of the two
// values, so long texts are neither over-read nor over-written.
void AssignConvertedValue(TVORKELExprToken& Result, TVORKELExprToken& Source);

// EXTRACT: the part that Result's operator names (eoEXTRACTYEAR ..
// eoEXTRACTMSECOND) of an evaluated DATE, TIME or TIMESTAMP, as a 32-bit
// integer; NULL for a null source, 0 for a part the value's type does not hold.
void EvaluateExtract(TVORKELExprToken& Source, TVORKELExprToken& Result);

// One evaluation of a function token, as its rules see it: the token, and
// the record, locale and loader its arguments are evaluated with.
struct TVORKELFunctionCall {
    TVORKELExprToken& Token;
    const uint8_t* RecordData;
    uint32_t LocaleID;
    const TVORKELEvaluateFieldEvent& OnEvaluateField;

    // The argument at Index, null when there is none.
    TVORKELExprToken* Argument(std::size_t Index) const { return Token.GetArgumentToken(Index); }
    // The argument at Index evaluated (null when there is none).
    TVORKELExprToken* Evaluate(std::size_t Index) const {
        TVORKELExprToken* argument = Token.GetArgumentToken(Index);
        if (argument != nullptr) EvaluateExpression(argument, RecordData, LocaleID, OnEvaluateField);
        return argument;
    }
};

// The groups of EvaluateFunction, one file each; each returns false when the
// operator is not one of its own.
bool EvaluateStringFunction(const TVORKELFunctionCall& Call);
bool EvaluateDateTimeFunction(const TVORKELFunctionCall& Call);
bool EvaluateNumericFunction(const TVORKELFunctionCall& Call);

}  // namespace vorkellb
