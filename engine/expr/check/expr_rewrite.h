// Tree rewriting for execution: before a filter or an SQL condition runs over
// many records, its checked tree is turned into an execution tree. Every
// sub-tree without a column is computed once and replaced by a constant (in
// the order the sub-trees stand in the text), a constant compared with a
// column takes the column's type (saturated, with InvalidValue when it did
// not fit), and equality with a string constant becomes a compare token
// (etCOMPARE) with a case flag and a prefix length: Name = 'Sm*' compares the
// first 2 characters with 'Sm', Name LIKE 'ab%' the first 2 with 'ab'; a
// pattern of wildcards only becomes TRUE = TRUE (NE / NOT LIKE: TRUE <>
// TRUE), which holds for every record. The cursor rewrites its filters, the
// SQL processor its join and WHERE conditions.
//
// Also here: the coercion of native values between numeric, boolean and date
// types, the wildcard test, the small tree edits and tree predicates that the
// cursor and the SQL processor use while planning.
//
// Ownership: RewriteExpressionTree and FoldConstantExpression return new
// tokens that belong to the caller; the input tree stays the caller's and
// keeps its shape, though folding evaluates its field-free sub-trees in place
// (their value buffers then hold the folded values). A rewritten tree stands
// on its own: its root has no parent and every other token's UpperExpToken
// is its parent in the new tree. When folding raises, the part of the new
// tree built so far is freed.
// Locks: none; a tree belongs to one filter or statement.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// The execution tree of ExpToken. LocaleID is the locale of every folded
// computation. CaseInsensitive makes every equality with a string constant a
// case-insensitive compare token; NoPartialCompare keeps the asterisks of
// Name = 'Sm*' as text (a whole-text compare) instead of a prefix compare.
// The cursor passes its table's locale and its filter's options; the SQL
// processor its statement's locale, false and true. Tokens that a parsed
// tree never holds (etNULL, etCOMPARE, etTUPLE) give null. Errors of the
// folded computations pass on.
TVORKELExprTree RewriteExpressionTree(TVORKELExprToken* ExpToken, uint32_t LocaleID, bool CaseInsensitive,
                                      bool NoPartialCompare, const TVORKELEvaluateFieldEvent& OnEvaluateField);

// A new constant holding the value of Source, evaluated for RecordData (null
// for a tree without columns), in the type of Reference: a string, or a value
// of Reference's type already, stays as it is; any other value is converted
// with CoerceNativeValue and takes Reference's type, subtype, size and
// decimals (a NULL takes them too). A pair without a conversion rule keeps
// its value and type. The constant's literal is the text of Source.
TVORKELExprTree FoldConstantExpression(const TVORKELExprToken* Reference, TVORKELExprToken* Source,
                                       const uint8_t* RecordData, uint32_t LocaleID,
                                       const TVORKELEvaluateFieldEvent& OnEvaluateField);

// A comparison Column Operator Constant whose Constant holds Source's value
// converted to the column's type (a constant refreshed from another row's
// value): Exact when the type holds the value; else the comparison that picks
// the rows Source's own value would: Changed (Constant takes the value of the
// type next to Source's and NewOperator is <= or >=), or EveryRow or NoRow
// (NoRow for =, and for a range no value of the type is in; EveryRow for <>).
enum class TVORKELLinkedAnswer : uint8_t { Exact, Changed, EveryRow, NoRow };
TVORKELLinkedAnswer TightenLinkedConstant(TVORKELExprOperator Operator, const TVORKELExprToken& Source,
                                          TVORKELExprToken& Constant, TVORKELExprOperator& NewOperator);
// Comparison becomes TRUE = TRUE (EveryRow) or TRUE <> TRUE, which hold
// whatever a column holds; its operands are freed, so a caller that keeps
// them takes them away first.
void MakeEveryRowOrNoRow(TVORKELExprToken& Comparison, bool EveryRow);

// Converts a native value between the numeric, boolean, date and timestamp
// types. Integer targets saturate (below the range its minimum, above it its
// maximum, and Overflow true), FLOAT and BCD sources truncated toward zero
// first; a BCD target is written with ToDecimals places. Output must hold
// ToType's native size (at most 34 bytes). Returns false and writes nothing
// for a pair without a rule (the same type on both sides included).
bool CoerceNativeValue(uint8_t FromType, const void* Value, uint8_t ToType, uint8_t ToDecimals, void* Output,
                       bool& Overflow);

// True when Text is one or more Wildcard characters, or ordinary characters
// followed by a run of unescaped Wildcard characters reaching its end.
// EscapeChar ('\0': none) makes the character after it ordinary, wherever it
// stands. Double-byte characters are always ordinary.
bool HasOnlyTrailingWildcards(std::string_view Text, char Wildcard, char EscapeChar);

// GT becomes LT, LT GT, GE LE, LE GE; other operators stay.
void MirrorCompareOperator(TVORKELExprToken* Token);
// Exchanges LeftExpToken and RightExpToken; returns Token.
TVORKELExprToken* SwapOperandTokens(TVORKELExprToken* Token);
// Mirror, then swap: 5 < A becomes A > 5.
void ReverseCompareToken(TVORKELExprToken* Token);
// Puts A where B was and B where A was: each takes the other's parent and
// the other's place under it (left or right operand, or argument slot).
void ExchangeExprTokens(TVORKELExprToken* A, TVORKELExprToken* B);
// Tree := Condition when Tree is empty, else a new BOOLEAN AND token with
// the old Tree on the left and Condition on the right.
void AddAndCondition(TVORKELExprTree& Tree, TVORKELExprTree Condition);

// Tree predicates over whole trees; a null tree holds nothing.
// A unary NOT token (a unary token is tested but not walked into).
bool ExpressionHasNot(const TVORKELExprToken* ExpToken);
// A column token.
bool ExpressionHasFields(const TVORKELExprToken* ExpToken);
// A column token outside the aggregates SUM, RUNSUM, COUNT, MIN, MAX, AVG,
// STDDEV and LIST.
bool ExpressionHasNonAggregateFields(const TVORKELExprToken* ExpToken);
// A constant token.
bool ExpressionHasConstants(const TVORKELExprToken* ExpToken);
// A TEXTSEARCH call.
bool ExpressionHasTextSearch(const TVORKELExprToken* ExpToken);
// A call of one of the aggregates (compare tokens are not walked into).
bool ExpressionHasAggregates(const TVORKELExprToken* ExpToken);

}  // namespace vorkellb
