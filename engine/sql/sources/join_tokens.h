// Small walks over the condition trees of joins: which source tables a
// tree's columns are bound to (a column token's DataSource is its source
// table once the statement's columns are bound), and the shapes the join
// code looks for. Locks: none.
#pragma once

#include <set>

#include "engine/expr/tree/expr_token.h"

namespace vorkelsq {

class TVORKELSourceTable;

namespace joinwalk {

// AND, OR or NOT.
bool IsAndOrNot(const vorkellb::TVORKELExprToken* Token);
// A comparison (=, <>, <, >, <=, >=) over two operands.
bool IsComparison(const vorkellb::TVORKELExprToken* Token);
// The source table of the first column of the tree (operands before
// arguments), null without one.
TVORKELSourceTable* FirstColumnTable(const vorkellb::TVORKELExprToken* Token);
// Every source table the tree's columns are bound to.
void CollectTables(const vorkellb::TVORKELExprToken* Token, std::set<const TVORKELSourceTable*>& Tables);
// A comparison (found through NOT, AND and OR) with columns on a side whose
// first column is bound to Table.
bool ComparisonBoundTo(const vorkellb::TVORKELExprToken* Token, const TVORKELSourceTable* Table);
// Both sides UPPER(column), or both LOWER(column).
bool SameCaseFunctionOverColumns(const vorkellb::TVORKELExprToken* Left, const vorkellb::TVORKELExprToken* Right);
// A comparison between columns of different tables anywhere in the tree.
bool HasJoinComparison(const vorkellb::TVORKELExprToken* Token);

}  // namespace joinwalk
}  // namespace vorkelsq
