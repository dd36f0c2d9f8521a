// The arithmetic operators of the expression language: + (also string
// concatenation), -, *, / and MOD over every pair of types that has a rule,
// with date, time and timestamp arithmetic (a DATE moves by whole days, a
// TIME and a TIMESTAMP by milliseconds). EvaluateBinaryOperator
// (expr_evaluator.h) calls it once both operands are evaluated.
//
// Integer pairs wrap in 32 bits (SMALLINT, INTEGER, WORD) or 64 bits (with a
// LARGEINT) without an error; a pair with a FLOAT is computed in extended
// precision and stored as a double; BCD goes through currency (the value x
// 10,000), rounded to a whole currency unit and written with the result's
// decimals. A NULL operand gives NULL (zero-filled), except that text
// concatenation joins the texts as they stand; a zero divisor gives NULL with
// the buffer left as it was.
//
// Free of state; writes only into Result's own buffer (a concatenation grows
// it to fit both texts). Locks: none.
#pragma once

#include <cstdint>

#include "engine/expr/tree/expr_token.h"
#include "engine/storage/values/engine_values.h"

namespace vorkellb {

// ADD, SUB, MUL, DIV or MOD of two evaluated operands into Result. A pair of
// types without a rule writes nothing. Operator must be one of the five.
void EvaluateArithmeticOperator(TVORKELExprOperator Operator, TVORKELExprToken& Left, TVORKELExprToken& Right,
                                TVORKELExprToken& Result);

// An extended-precision number of currency units rounded to a whole unit
// (ties to even); saturates at the ends of the currency range, NaN gives 0.
Currency RoundToCurrency(long double Value);

// Writes a currency value as a BCD of the given decimals into the token.
void WriteCurrencyValue(TVORKELExprToken& Token, uint8_t Decimals, Currency Value);

}  // namespace vorkellb
