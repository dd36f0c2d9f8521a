// Reduction of a join condition: each part goes where it is cheapest. Parts
// of one table in an inner join filter that table before the joins (WHERE);
// parts that no filter on the target can use become the target's join scan
// conditions, tested row by row; comparisons between tables stay.
#include <set>

#include "engine/expr/check/expr_rewrite.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/join_tokens.h"
#include "engine/sql/sources/source_table.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

std::size_t TableCount(const TVORKELExprToken* Token) {
    std::set<const TVORKELSourceTable*> tables;
    joinwalk::CollectTables(Token, tables);
    return tables.size();
}

// Takes Token out of its place under Parent; Root is cleared when Token is
// the root.
void Detach(TVORKELExprToken* Token, TVORKELExprToken* Parent, TVORKELExprToken*& Root) {
    Token->UpperExpToken = nullptr;
    if (Parent == nullptr) {
        Root = nullptr;
        return;
    }
    if (Parent->LeftExpToken == Token) Parent->LeftExpToken = nullptr;
    if (Parent->RightExpToken == Token) Parent->RightExpToken = nullptr;
    for (auto& argument : Parent->ArgumentExpTokens) {
        if (argument == Token) argument = nullptr;
    }
}

// The node takes the place of its remaining operand: it becomes a copy of
// it over its children, and the operand's own token is freed.
void CollapseInto(TVORKELExprToken* Node, TVORKELExprToken* Remaining) {
    TVORKELExprToken* upper = Node->UpperExpToken;
    Node->Copy(*Remaining);
    Node->UpperExpToken = upper;
    if (Node->LeftExpToken != nullptr) Node->LeftExpToken->UpperExpToken = Node;
    if (Node->RightExpToken != nullptr) Node->RightExpToken->UpperExpToken = Node;
    for (TVORKELExprToken* argument : Node->ArgumentExpTokens) {
        if (argument != nullptr) argument->UpperExpToken = Node;
    }
    Remaining->LeftExpToken = nullptr;
    Remaining->RightExpToken = nullptr;
    Remaining->ArgumentExpTokens.clear();
    delete Remaining;
}

}  // namespace

void TVORKELJoin::ReduceJoinExpression() {
    FComparedKnown = false;
    if (FJoinTokens == nullptr) return;
    FJoinTokens->UpperExpToken = nullptr;
    ReduceJoinCondition(FJoinTokens, nullptr, false);
}

bool TVORKELJoin::IsSingleTable(const TVORKELExprToken* Token) const { return TableCount(Token) <= 1; }

bool TVORKELJoin::IsUnoptimizable(TVORKELExprToken* Token) const {
    return GetJoinConditionOptimizeLevel(Token) == vorkellb::olNone;
}

void TVORKELJoin::MoveToWhere(TVORKELExprToken* Token) {
    Detach(Token, Token->UpperExpToken, FJoinTokens);
    QueryManager()->AddWhereCondition(Token);
}

void TVORKELJoin::MoveToScan(TVORKELExprToken* Token) {
    Detach(Token, Token->UpperExpToken, FJoinTokens);
    FTargetTable->AddJoinScanTokens(Token);
}

bool TVORKELJoin::TreatAsPart(TVORKELExprToken* Token, TVORKELExprToken* Parent, bool InOr) {
    if (!IsSingleTable(Token)) {
        MoveToScan(Token);
        return true;
    }
    if (InOr) return false;
    if (FJoinType == jtInner) {
        MoveToWhere(Token);
        return true;
    }
    if (FJoinType == jtLeftOuter && Parent == nullptr && IsUnoptimizable(Token)) {
        MoveToScan(Token);
        return true;
    }
    return false;
}

bool TVORKELJoin::ReduceJoinCondition(TVORKELExprToken* Token, TVORKELExprToken* Parent, bool InOr) {
    if (Token == nullptr) return false;
    Token->UpperExpToken = Parent;
    // NOT.
    if (Token->TokenType == vorkellb::etUNARY && Token->TokenOperator == vorkellb::eoNOT) {
        if (!IsSingleTable(Token->LeftExpToken)) {
            MoveToScan(Token);
            return true;
        }
        if (FJoinType == jtInner || FJoinType == jtLeftOuter) return TreatAsPart(Token, Parent, InOr);
        if (!ReduceJoinCondition(Token->LeftExpToken, Token, InOr)) return false;
        Detach(Token, Parent, FJoinTokens);
        vorkellb::FreeExpressionTree(Token);
        return true;
    }
    // Comparisons.
    if (joinwalk::IsComparison(Token)) {
        const bool leftColumns = vorkellb::ExpressionHasFields(Token->LeftExpToken);
        const bool rightColumns = vorkellb::ExpressionHasFields(Token->RightExpToken);
        if (leftColumns && rightColumns) {
            if (TableCount(Token->LeftExpToken) > 1 || TableCount(Token->RightExpToken) > 1) {
                MoveToScan(Token);
                return true;
            }
            // A comparison between columns is the join itself.
            return false;
        }
        if (rightColumns) vorkellb::ReverseCompareToken(Token);
        return TreatAsPart(Token, Parent, InOr);
    }
    // AND and OR.
    if (Token->TokenType == vorkellb::etBINARY &&
        (Token->TokenOperator == vorkellb::eoAND || Token->TokenOperator == vorkellb::eoOR)) {
        const bool isOr = Token->TokenOperator == vorkellb::eoOR;
        if (isOr && !IsSingleTable(Token)) {
            MoveToScan(Token);
            return true;
        }
        if (!joinwalk::HasJoinComparison(Token)) {
            if (InOr) return false;
            if (FJoinType == jtInner) {
                MoveToWhere(Token);
                return true;
            }
            if (FJoinType == jtLeftOuter && Parent == nullptr && IsUnoptimizable(Token)) {
                MoveToScan(Token);
                return true;
            }
            return false;
        }
        const bool below = InOr || isOr;
        const bool leftOut = ReduceJoinCondition(Token->LeftExpToken, Token, below);
        const bool rightOut = ReduceJoinCondition(Token->RightExpToken, Token, below);
        if (leftOut && rightOut) {
            Detach(Token, Parent, FJoinTokens);
            vorkellb::FreeExpressionTree(Token);
            return true;
        }
        if (leftOut) {
            TVORKELExprToken* remaining = Token->RightExpToken;
            Token->RightExpToken = nullptr;
            CollapseInto(Token, remaining);
        } else if (rightOut) {
            TVORKELExprToken* remaining = Token->LeftExpToken;
            Token->LeftExpToken = nullptr;
            CollapseInto(Token, remaining);
        }
        return false;
    }
    // LIKE, IN, BETWEEN, functions and anything else.
    return TreatAsPart(Token, Parent, InOr);
}

}  // namespace vorkelsq
