// The joins hidden in a WHERE clause: a comparison between columns of two
// tables becomes an inner join where the join graph allows it, conditions
// over several tables that cannot be a join go to the scan conditions
// (evaluated for every joined candidate row), and single-table conditions
// stay in WHERE for the cursor filters.
#include <cstdint>

#include "engine/expr/tree/expr_operators.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

// Frees a node whose children have been taken elsewhere.
void FreeShell(TVORKELExprToken* Node) {
    Node->LeftExpToken = nullptr;
    Node->RightExpToken = nullptr;
    Node->ArgumentExpTokens.clear();
    vorkellb::FreeExpressionTree(Node);
}

}  // namespace

namespace {

// One walk of the WHERE tree; Slot is the place of the node in its parent
// (or the root). True when the node left the WHERE condition (Slot is then
// null).
class TWhereJoinExtractor {
public:
    TWhereJoinExtractor(TVORKELQueryManager& Query, bool NoWhereJoins) : FQuery(Query), FNoWhereJoins(NoWhereJoins) {}

    bool Walk(TVORKELExprToken*& Slot, TVORKELExprToken* Parent) {
        TVORKELExprToken* node = Slot;
        if (node == nullptr) return false;
        node->UpperExpToken = Parent;
        std::string aliases;
        if (node->TokenType == vorkellb::etUNARY && node->TokenOperator == vorkellb::eoNOT) {
            if (!FQuery.GetExpressionAliases(node->LeftExpToken, aliases) &&
                !FQuery.HasJoinComparison(node->LeftExpToken)) {
                Walk(node->LeftExpToken, node);
                return false;
            }
            return ToScan(Slot);
        }
        if (node->TokenType == vorkellb::etBINARY &&
            (node->TokenOperator == vorkellb::eoAND || node->TokenOperator == vorkellb::eoOR)) {
            if (node->TokenOperator == vorkellb::eoOR &&
                (FQuery.GetExpressionAliases(node, aliases) || FQuery.HasJoinComparison(node->LeftExpToken) ||
                 FQuery.HasJoinComparison(node->RightExpToken))) {
                return ToScan(Slot);
            }
            const bool leftLeft = Walk(node->LeftExpToken, node);
            const bool rightLeft = Walk(node->RightExpToken, node);
            if (leftLeft && rightLeft) {
                FreeShell(node);
                Slot = nullptr;
                return true;
            }
            if (leftLeft || rightLeft) {
                TVORKELExprToken* other = leftLeft ? node->RightExpToken : node->LeftExpToken;
                FreeShell(node);
                Slot = other;
                other->UpperExpToken = Parent;
            }
            return false;
        }
        if (node->TokenType == vorkellb::etBINARY && vorkellb::IsComparisonOperator(node->TokenOperator)) {
            const bool leftColumns = vorkellb::ExpressionHasFields(node->LeftExpToken);
            const bool rightColumns = vorkellb::ExpressionHasFields(node->RightExpToken);
            if (leftColumns && rightColumns) return Comparison(Slot);
            if (rightColumns && !leftColumns) vorkellb::ReverseCompareToken(node);
            if (FQuery.GetExpressionAliases(node->LeftExpToken, aliases)) return ToScan(Slot);
            return false;
        }
        if (node->TokenType == vorkellb::etEXTBINARY || node->TokenType == vorkellb::etFUNC) {
            if (FQuery.GetExpressionAliases(node, aliases)) return ToScan(Slot);
        }
        return false;
    }

private:
    bool ToScan(TVORKELExprToken*& Slot) {
        TVORKELExprToken* node = Slot;
        Slot = nullptr;
        node->UpperExpToken = nullptr;
        FQuery.AddScanCondition(node);
        return true;
    }

    // Adds the comparison as an inner join from S to T when its target side
    // allows a filter, else to the scan conditions.
    bool Join(TVORKELExprToken*& Slot, TVORKELSourceTable* S, TVORKELSourceTable* T) {
        TVORKELExprToken* node = Slot;
        const TVORKELExprToken* right = node->RightExpToken;
        if (right->TokenType != vorkellb::etCONST && vorkellb::ExpressionHasConstants(right)) return ToScan(Slot);
        Slot = nullptr;
        node->UpperExpToken = nullptr;
        // A WHERE condition applies after every join of the FROM list.
        S->AddJoin(jtInner, node, T, UINT16_MAX);
        FQuery.FJoinedResult = true;
        return true;
    }

    bool Comparison(TVORKELExprToken*& Slot) {
        TVORKELExprToken* node = Slot;
        std::string left;
        std::string right;
        std::string combined;
        if (FQuery.GetExpressionAliases(node->LeftExpToken, left) ||
            FQuery.GetExpressionAliases(node->RightExpToken, right)) {
            return ToScan(Slot);
        }
        if (!TVORKELQueryManager::CombineAliases(left, right, combined)) return false;
        if (FNoWhereJoins) return ToScan(Slot);
        TVORKELSourceTable* S = left.empty() ? nullptr : FQuery.FindSourceTableByAlias(left);
        TVORKELSourceTable* T = right.empty() ? nullptr : FQuery.FindSourceTableByAlias(right);
        if (S == nullptr || T == nullptr) {
            FQuery.StatementManager()->Verifier().GeneralError(
                node->Line, node->Column, "Internal error: cannot validate table correlation names involved in join");
        }
        if (T->FJoinOrder < S->FJoinOrder) {
            vorkellb::ReverseCompareToken(node);
            std::swap(S, T);
        }
        if (S->IsJoinedTo(jtInner, T)) return Join(Slot, S, T);
        if (S->IsJoinedTo(jtLeftOuter, T) || T->IsJoinedTo(jtLeftOuter, S)) return ToScan(Slot);
        if (T->IsJoinedTo(jtInner, S)) {
            vorkellb::ReverseCompareToken(node);
            return Join(Slot, T, S);
        }
        if (!FQuery.HasInnerJoinSource(T)) return Join(Slot, S, T);
        if (FQuery.IsJoinedThrough(S, T) || FQuery.HasInnerJoinSource(S)) return ToScan(Slot);
        if (FQuery.FQueryType != qtSelect && S == FQuery.MasterSourceTable()) {
            FQuery.ReverseJoin(jtInner, T);
            FQuery.NumberJoinOrders();
            return Join(Slot, S, T);
        }
        vorkellb::ReverseCompareToken(node);
        std::swap(S, T);
        T->FJoinOrder = static_cast<uint16_t>(S->FJoinOrder + 1);
        T->BumpJoinOrders();
        return Join(Slot, S, T);
    }

    TVORKELQueryManager& FQuery;
    bool FNoWhereJoins;
};

}  // namespace

void TVORKELQueryManager::ExtractWhereJoins(bool NoWhereJoins) {
    if (FWhereExpressionTokens == nullptr) return;
    TWhereJoinExtractor extractor(*this, NoWhereJoins);
    if (extractor.Walk(FWhereExpressionTokens, nullptr)) {
        FWhereExpressionTokens = nullptr;
        FHasWhereExpression = false;
    }
}

}  // namespace vorkelsq
