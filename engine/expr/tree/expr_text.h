// Expression text: an expression tree rendered back into SQL-like text from
// the literals the parser stored, for the query plans of the SQL processor
// and the names of hidden aggregate columns. The text is for reading; it is
// not meant to be parsed again (EXTRACT, CAST and TRIM lose their keywords).
//
// Ownership: the tree is only read. Locks: none.
#pragma once

#include <string>

#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// Sets Text to the rendering of the tree; a null Root gives empty text.
// Operators stand between their operands with one blank on each side, an IN
// list is written "(1 , 2)", function arguments are separated by bare
// commas. A sub-expression under NOT or a sign keeps its parentheses:
// NOT (A = 1 OR B = 2), -(2 + 3).
void ExpressionToText(const TVORKELExprToken* Root, std::string& Text);

}  // namespace vorkellb
