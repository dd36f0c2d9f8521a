/*
 * Recursive walks over condition trees that find which source tables a tree's columns belong to
 * and whether a node has a shape the join code handles. A column leads to its table through the
 * token's DataSource. The walks change nothing in the tree, and a null tree is valid input that
 * answers false, null or no tables, so absent operands can be passed on unchecked.
 */
#include "engine/sql/sources/join_tokens.h"

#include "engine/expr/tree/expr_operators.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/sql/sources/source_table.h"

namespace vorkelsq::joinwalk {

using vorkellb::TVORKELExprToken;

bool IsAndOrNot(const TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->TokenType == vorkellb::etUNARY) return Token->TokenOperator == vorkellb::eoNOT;
    return Token->TokenType == vorkellb::etBINARY &&
           (Token->TokenOperator == vorkellb::eoAND || Token->TokenOperator == vorkellb::eoOR);
}

bool IsComparison(const TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    // AND and OR are etBINARY nodes as well, so the node type only narrows the choice and the
    // operator test below decides.
    if (Token->TokenType != vorkellb::etBINARY && Token->TokenType != vorkellb::etCOMPARE) return false;
    return vorkellb::IsComparisonOperator(Token->TokenOperator);
}

// Depth first, stopping at the first hit: for a.x + b.y it returns a and never reports b. Use
// CollectTables where a second table matters.
TVORKELSourceTable* FirstColumnTable(const TVORKELExprToken* Token) {
    if (Token == nullptr) return nullptr;
    if (Token->TokenType == vorkellb::etFIELD) {
        auto* table = dynamic_cast<TVORKELSourceTable*>(Token->DataSource);
        if (table != nullptr) return table;
    }
    if (TVORKELSourceTable* table = FirstColumnTable(Token->LeftExpToken)) return table;
    if (TVORKELSourceTable* table = FirstColumnTable(Token->RightExpToken)) return table;
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        if (TVORKELSourceTable* table = FirstColumnTable(argument)) return table;
    }
    return nullptr;
}

void CollectTables(const TVORKELExprToken* Token, std::set<const TVORKELSourceTable*>& Tables) {
    if (Token == nullptr) return;
    if (Token->TokenType == vorkellb::etFIELD) {
        // The set keeps each table once, so a.x + a.y counts as one table, which the single-table
        // tests of the join reduction rely on.
        if (auto* table = dynamic_cast<const TVORKELSourceTable*>(Token->DataSource)) Tables.insert(table);
    }
    CollectTables(Token->LeftExpToken, Tables);
    CollectTables(Token->RightExpToken, Tables);
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) CollectTables(argument, Tables);
}

// Table must not be null: a side without columns yields null and would match it. Only the first
// column of each side counts, so a.x + b.y = c.z is bound to a and c but not to b.
bool ComparisonBoundTo(const TVORKELExprToken* Token, const TVORKELSourceTable* Table) {
    if (Token == nullptr) return false;
    if (IsAndOrNot(Token)) {
        // NOT keeps its operand on the left; its empty right side simply answers false.
        return ComparisonBoundTo(Token->LeftExpToken, Table) || ComparisonBoundTo(Token->RightExpToken, Table);
    }
    if (!IsComparison(Token)) return false;
    return FirstColumnTable(Token->LeftExpToken) == Table || FirstColumnTable(Token->RightExpToken) == Table;
}

namespace {

bool IsCaseFunctionOverColumn(const TVORKELExprToken* Token, vorkellb::TVORKELExprOperator Operator) {
    if (Token == nullptr || Token->TokenType != vorkellb::etFUNC || Token->TokenOperator != Operator) return false;
    const TVORKELExprToken* argument = Token->GetArgumentToken(0);
    // The operand may hang on the left instead of in the argument list. It must be a bare column.
    if (argument == nullptr) argument = Token->LeftExpToken;
    return argument != nullptr && argument->TokenType == vorkellb::etFIELD;
}

}  // namespace

bool SameCaseFunctionOverColumns(const TVORKELExprToken* Left, const TVORKELExprToken* Right) {
    return (IsCaseFunctionOverColumn(Left, vorkellb::eoUPPER) && IsCaseFunctionOverColumn(Right, vorkellb::eoUPPER)) ||
           (IsCaseFunctionOverColumn(Left, vorkellb::eoLOWER) && IsCaseFunctionOverColumn(Right, vorkellb::eoLOWER));
}

bool HasJoinComparison(const TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    if (IsComparison(Token) && vorkellb::ExpressionHasFields(Token->LeftExpToken) &&
        vorkellb::ExpressionHasFields(Token->RightExpToken)) {
        std::set<const TVORKELSourceTable*> left;
        std::set<const TVORKELSourceTable*> right;
        CollectTables(Token->LeftExpToken, left);
        CollectTables(Token->RightExpToken, right);
        // With a.x = b.y the sets differ, so it joins. With a.x = a.y both are {a}, so it does
        // not. Equal sets still join when they hold several tables, as in a.x + b.x = a.y + b.y.
        if (left != right || left.size() > 1) return true;
    }
    if (HasJoinComparison(Token->LeftExpToken) || HasJoinComparison(Token->RightExpToken)) return true;
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        if (HasJoinComparison(argument)) return true;
    }
    return false;
}

}  // namespace vorkelsq::joinwalk
