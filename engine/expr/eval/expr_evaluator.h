// The evaluator of the expression language: computes the value of a typed
// expression tree for one record. Every node computes its value into its own
// value buffer, so after EvaluateExpression the root token holds the result
// (Value, IsNull and, for variable-sized results, DataSize) and every inner
// token the value it had in this evaluation. The cursor calls it per
// candidate record of a filter, the SQL processor per row of its statements,
// the rewriting once per constant sub-tree it folds. An inner function or
// operator whose value grew beyond 64 KiB is the exception: it is released
// (an empty NULL) once the node above has used it.
//
// Work memory: all texts one evaluation builds together may take at most
// MaxEvaluationWorkSize bytes (expr_eval_values.h); beyond it, as beyond the
// bound on one text, the evaluation raises engine error 11016.
//
// Comparisons, AND, OR, NOT and the predicates never give NULL; NULL = NULL
// is true and NULL is neither greater nor smaller than anything. Booleans are
// 16-bit words; results of BOOLEAN type are written as 0 or 1. Arithmetic is
// in expr_arithmetic.h, the built-in functions in expr_builtins.h.
//
// Ownership: the tree stays its holder's; the evaluator only writes into the
// tokens' own buffers (growing them for long texts) and allocates nothing on
// the common paths. Column values come from the caller's loader.
// Locks: none. Evaluation writes into the tree, so one tree is evaluated by
// one caller at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// The column loader: fills FieldToken's Value with the column's value from
// the record in native form and sets its IsNull (and, for variable-sized
// values such as memos, its DataSize). RecordData is what the caller passed
// to EvaluateExpression.
using TVORKELEvaluateFieldEvent = std::function<void(const uint8_t* RecordData, TVORKELExprToken& FieldToken)>;

// Evaluates ExpToken and, as needed, its sub-trees; the result is ExpToken's
// Value and IsNull. RecordData may be null for a tree without columns;
// LocaleID chooses the collation of string comparisons, case mapping and
// LIKE; OnEvaluateField may be empty for a tree without columns. Clears the
// InvalidValue flag of every token it computes; constants keep their values
// and flags. A column without a loader raises engine error
// 11949 ("Internal error: Column "<name>" specified illegally", line and
// column 0); errors of the loader, of a sub-query and of functions that let
// errors pass end the evaluation, the tokens written so far keeping their
// values.
void EvaluateExpression(TVORKELExprToken* ExpToken, const uint8_t* RecordData, uint32_t LocaleID,
                        const TVORKELEvaluateFieldEvent& OnEvaluateField);

// NOT, unary minus and unary plus over an evaluated operand, into Result.
void EvaluateUnaryOperator(TVORKELExprOperator Operator, TVORKELExprToken& Operand, TVORKELExprToken& Result);

// Every binary operator over two evaluated operands, into Result: the
// comparisons EQ, NE, GT, LT, GE, LE with their NULL rules, AND and OR (on
// the value words), and ADD, SUB, MUL, DIV and MOD (expr_arithmetic.h). A
// pair of types without a rule writes nothing. IN, BETWEEN and NULLIF reuse
// it with EQ, GE and LE.
void EvaluateBinaryOperator(TVORKELExprOperator Operator, TVORKELExprToken& Left, TVORKELExprToken& Right,
                            uint32_t LocaleID, TVORKELExprToken& Result);

// The EQ and NE compare tokens that the rewriting prepares against a string
// constant: the EQ and NE NULL rules, then the locale's comparison of the
// whole texts (PartialLength 0) or of their first PartialLength characters,
// with or without regard to case. A left operand that is not a string or
// memo is compared by EvaluateBinaryOperator.
void EvaluateStringCompareToken(TVORKELExprOperator Operator, int32_t PartialLength, bool CaseInsensitive,
                                TVORKELExprToken& Left, TVORKELExprToken& Right, TVORKELExprToken& Result,
                                uint32_t LocaleID);

}  // namespace vorkellb
