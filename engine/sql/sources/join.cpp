#include "engine/sql/sources/join.h"

#include <string>

#include "engine/cursor/filters/filter.h"
#include "engine/expr/expr_operators.h"
#include "engine/expr/expr_rewrite.h"
#include "engine/expr/expr_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join_tokens.h"
#include "engine/sql/sources/source_table.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;
using vorkellb::TVORKELExprTree;

TVORKELJoin::TVORKELJoin(TVORKELSourceTable* Owner, TVORKELSourceTable* TargetTable, TVORKELExprToken* NextJoinToken,
                         TVORKELJoinType JoinType)
    : FJoinType(JoinType), FTargetTable(TargetTable), FSourceTable(Owner), FJoinTokens(NextJoinToken) {
    if (FJoinTokens != nullptr) FJoinTokens->UpperExpToken = nullptr;
}

TVORKELJoin::~TVORKELJoin() {
    try {
        ResetJoinFilter();
    } catch (...) {
        // The target's cursor drops its filters when it is freed.
    }
    vorkellb::FreeExpressionTree(FJoinTokens);
}

TVORKELQueryManager* TVORKELJoin::QueryManager() const { return FSourceTable->QueryManager(); }

void TVORKELJoin::AddJoinTokens(TVORKELJoinType JoinType, TVORKELExprToken* NextJoinToken) {
    if (NextJoinToken == nullptr) return;
    FJoinType = JoinType;
    TVORKELExprTree tree(FJoinTokens);
    vorkellb::AddAndCondition(tree, TVORKELExprTree(NextJoinToken));
    FJoinTokens = tree.release();
    FJoinTokens->UpperExpToken = nullptr;
}

namespace {

void FlipComparisons(TVORKELExprToken* Token) {
    if (Token == nullptr) return;
    if (joinwalk::IsComparison(Token)) {
        vorkellb::ReverseCompareToken(Token);
        return;
    }
    if (Token->TokenType == vorkellb::etUNARY && Token->TokenOperator == vorkellb::eoNOT) {
        FlipComparisons(Token->LeftExpToken);
    } else if (Token->TokenType == vorkellb::etBINARY) {
        FlipComparisons(Token->LeftExpToken);
        FlipComparisons(Token->RightExpToken);
    }
}

}  // namespace

void TVORKELJoin::FlipJoinTokens() { FlipComparisons(FJoinTokens); }

bool TVORKELJoin::DependsUpon(const TVORKELSourceTable* ParentTable) const {
    if (joinwalk::ComparisonBoundTo(FJoinTokens, ParentTable)) return true;
    for (int32_t i = 0; i < FTargetTable->Joins().GetCount(); ++i) {
        if (FTargetTable->Join(i)->DependsUpon(ParentTable)) return true;
    }
    return false;
}

// ---- The filter expression --------------------------------------------------------------

namespace {

// Builds the target's filter tree; every value of an earlier table becomes
// a constant linked to the sub-tree of the condition it stands for.
class TFilterBuilder {
public:
    TFilterBuilder(TVORKELQueryManager& Query, const TVORKELSourceTable* Target) : FQuery(Query), FTarget(Target) {}

    TVORKELExprToken* Build(TVORKELExprToken* Token) {
        if (Token == nullptr) return nullptr;
        if (Token->TokenType == vorkellb::etUNARY && Token->TokenOperator == vorkellb::eoNOT &&
            vorkellb::ExpressionHasFields(Token->LeftExpToken)) {
            return Node(Token, Build(Token->LeftExpToken), nullptr);
        }
        if (Token->TokenType == vorkellb::etBINARY && !joinwalk::IsComparison(Token)) {
            TVORKELExprTree left(Build(Token->LeftExpToken));
            TVORKELExprTree right(Build(Token->RightExpToken));
            return Node(Token, left.release(), right.release());
        }
        if (joinwalk::IsComparison(Token)) return Comparison(Token);
        if (Token->TokenType == vorkellb::etEXTBINARY) {
            TVORKELExprToken* first = Token->GetArgumentToken(0);
            const TVORKELSourceTable* firstTable = joinwalk::FirstColumnTable(first);
            if (firstTable != nullptr && firstTable != FTarget) return Extended(Token);
        }
        return Rewrite(Token);
    }

private:
    TVORKELExprToken* Rewrite(TVORKELExprToken* Token) {
        TVORKELExprTree tree =
            vorkellb::RewriteExpressionTree(Token, FQuery.LocaleID(), false, true, FQuery.SourceColumnLoader());
        return tree.release();
    }

    // A constant of Source's value for the current rows, typed like Reference.
    TVORKELExprToken* Linked(const TVORKELExprToken* Reference, TVORKELExprToken* Source) {
        TVORKELExprTree constant = vorkellb::FoldConstantExpression(Reference, Source, nullptr, FQuery.LocaleID(),
                                                                    FQuery.SourceColumnLoader());
        if (vorkellb::ExpressionHasFields(Source)) constant->ParamExpToken = Source;
        return constant.release();
    }

    // A copy of one node over new operands.
    static TVORKELExprToken* Node(const TVORKELExprToken* Token, TVORKELExprToken* Left, TVORKELExprToken* Right) {
        auto* node = new TVORKELExprToken();
        node->Copy(*Token);
        node->ArgumentExpTokens.clear();
        node->UpperExpToken = nullptr;
        node->LeftExpToken = Left;
        node->RightExpToken = Right;
        if (Left != nullptr) Left->UpperExpToken = node;
        if (Right != nullptr) Right->UpperExpToken = node;
        return node;
    }

    TVORKELExprToken* Comparison(TVORKELExprToken* Token) {
        TVORKELExprToken* left = Token->LeftExpToken;
        TVORKELExprToken* right = Token->RightExpToken;
        const bool leftColumns = vorkellb::ExpressionHasFields(left);
        const bool rightColumns = vorkellb::ExpressionHasFields(right);
        if (leftColumns && rightColumns) {
            const TVORKELSourceTable* l = joinwalk::FirstColumnTable(left);
            const TVORKELSourceTable* r = joinwalk::FirstColumnTable(right);
            if (l == FTarget && r == FTarget) return Rewrite(Token);
            if (r == FTarget || l == FTarget) {
                const bool turned = r == FTarget;
                TVORKELExprToken* targetSide = turned ? right : left;
                TVORKELExprToken* otherSide = turned ? left : right;
                TVORKELExprTree converted(Build(targetSide));
                TVORKELExprTree constant(Linked(converted.get(), otherSide));
                TVORKELExprToken* node = Node(Token, converted.release(), constant.release());
                if (turned) vorkellb::MirrorCompareOperator(node);
                if (joinwalk::SameCaseFunctionOverColumns(left, right)) node->CaseInsensitive = true;
                return node;
            }
            return BothConstants(Token);
        }
        if (!leftColumns && !rightColumns) return Rewrite(Token);
        // One side has columns: that side first.
        const TVORKELSourceTable* table = joinwalk::FirstColumnTable(leftColumns ? left : right);
        if (table == FTarget) {
            if (leftColumns) return Rewrite(Token);
            TVORKELExprTree copy(vorkellb::CopyExpressionTree(Token));
            vorkellb::ReverseCompareToken(copy.get());
            return Rewrite(copy.get());
        }
        return BothConstants(Token);
    }

    TVORKELExprToken* BothConstants(TVORKELExprToken* Token) {
        TVORKELExprTree left(Linked(Token->LeftExpToken, Token->LeftExpToken));
        TVORKELExprTree right(Linked(left.get(), Token->RightExpToken));
        return Node(Token, left.release(), right.release());
    }

    TVORKELExprToken* Extended(TVORKELExprToken* Token) {
        auto* node = new TVORKELExprToken();
        TVORKELExprTree holder(node);
        node->Copy(*Token);
        node->ArgumentExpTokens.clear();
        node->LeftExpToken = nullptr;
        node->RightExpToken = nullptr;
        node->UpperExpToken = nullptr;
        TVORKELExprToken* first = Token->GetArgumentToken(0);
        TVORKELExprToken* firstConstant = Linked(first, first);
        node->SetArgumentToken(0, firstConstant);
        firstConstant->UpperExpToken = node;
        for (int32_t i = 1; i < Token->ArgumentCount(); ++i) {
            TVORKELExprToken* argument = Token->GetArgumentToken(static_cast<std::size_t>(i));
            if (argument == nullptr) continue;
            TVORKELExprToken* constant = Linked(firstConstant, argument);
            node->SetArgumentToken(static_cast<std::size_t>(i), constant);
            constant->UpperExpToken = node;
        }
        return holder.release();
    }

    TVORKELQueryManager& FQuery;
    const TVORKELSourceTable* FTarget;
};

}  // namespace

TVORKELExprToken* TVORKELJoin::BuildJoinFilterExpression(TVORKELExprToken* Token) const {
    if (Token == nullptr) return nullptr;
    TFilterBuilder builder(*QueryManager(), FTargetTable);
    return builder.Build(Token);
}

vorkellb::TVORKELOptimizeLevel TVORKELJoin::GetJoinConditionOptimizeLevel(TVORKELExprToken* Token) const {
    TVORKELExprTree tree(BuildJoinFilterExpression(Token));
    if (!tree || FTargetTable->Cursor() == nullptr) return vorkellb::olNone;
    return FTargetTable->Cursor()->GetExpressionOptimizeLevel(tree.get(), false);
}

namespace {

const char* OptimizeLevelToText(vorkellb::TVORKELOptimizeLevel Level) {
    switch (Level) {
        case vorkellb::olFull:
            return "OPTIMIZED";
        case vorkellb::olPartial:
            return "PARTIALLY-OPTIMIZED";
        default:
            return "UN-OPTIMIZED";
    }
}

}  // namespace

void TVORKELJoin::BuildJoinFilter() {
    TVORKELQueryManager& query = *QueryManager();
    vorkelen::TVORKELCursor& target = *FTargetTable->Cursor();
    if (FJoinTokens != nullptr && FJoinFilterHandle == 0) {
        TVORKELExprToken* tree = BuildJoinFilterExpression(FJoinTokens);
        int32_t handle = 0;
        target.AddFilter(nullptr, tree, true, {}, true, query.FJoinOptimizeCosts, false, false, handle);
        FJoinFilterHandle = handle;
        FJoinFilterReset = true;
    }
    if (!query.GeneratePlan()) return;
    if (FJoinTokens != nullptr && FJoinFilterHandle != 0) {
        const vorkelen::TVORKELFilter& filter = *target.FindFilter(FJoinFilterHandle);
        if (vorkellb::ExpressionHasTextSearch(FJoinTokens)) {
            query.AddPlanLine(
                "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
                "costs");
            query.AddPlanLine("");
        }
        if (vorkellb::ExpressionHasNot(FJoinTokens)) {
            query.AddPlanLine(
                "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
                "need for an additional record scan to remove deleted records");
            query.AddPlanLine("");
        }
        query.AddPlanLine("The expression:");
        query.AddPlanLine("");
        std::string text;
        vorkellb::ExpressionToText(FJoinTokens, text);
        query.AddPlanLine(text);
        query.AddPlanLine("");
        std::string line = filter.GetRewritten() ? "has been rewritten and is " : "is ";
        line += OptimizeLevelToText(filter.GetOptimizeLevel());
        if (query.FJoinOptimizeCosts) {
            const TVORKELExprToken* tokens = filter.GetFilterTokens();
            const int64_t cost = tokens != nullptr ? tokens->OptimizeCost : 0;
            line += " and is estimated to cost " + std::to_string(cost) + " bytes per candidate row";
        }
        query.AddPlanLine(line);
        query.AddPlanLine("");
    }
    if (FTargetTable->FJoinScanTokens != nullptr) {
        query.AddPlanLine("The expression:");
        query.AddPlanLine("");
        std::string text;
        vorkellb::ExpressionToText(FTargetTable->FJoinScanTokens, text);
        query.AddPlanLine(text);
        query.AddPlanLine("");
        query.AddPlanLine("is UN-OPTIMIZED");
        query.AddPlanLine("");
    }
}

void TVORKELJoin::ResetJoinFilter() {
    if (FJoinFilterHandle == 0) return;
    const int32_t handle = FJoinFilterHandle;
    FJoinFilterHandle = 0;
    if (FTargetTable->Cursor() != nullptr) FTargetTable->Cursor()->DropFilter(handle, false);
}

namespace {

bool ReadsEmptyRow(const TVORKELExprToken* Token, const TVORKELSourceTable* Target) {
    if (Token == nullptr) return false;
    if (Token->TokenType == vorkellb::etFIELD) {
        const auto* table = dynamic_cast<const TVORKELSourceTable*>(Token->DataSource);
        if (table != nullptr && table != Target && table->FNoRow) return true;
    }
    if (ReadsEmptyRow(Token->LeftExpToken, Target) || ReadsEmptyRow(Token->RightExpToken, Target)) return true;
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        if (ReadsEmptyRow(argument, Target)) return true;
    }
    return false;
}

// Whether the condition holds for no row of Target because one of its
// ANDed comparisons reads a column of an empty row: that column is NULL
// only by absence, and a comparison with it is never true (a stored NULL
// key must not match it).
bool ComparesWithEmptyRow(const TVORKELExprToken* Token, const TVORKELSourceTable* Target) {
    if (Token == nullptr || Token->TokenType != vorkellb::etBINARY) return false;
    switch (Token->TokenOperator) {
        case vorkellb::eoAND:
            return ComparesWithEmptyRow(Token->LeftExpToken, Target) ||
                   ComparesWithEmptyRow(Token->RightExpToken, Target);
        default:
            return vorkellb::IsComparisonOperator(Token->TokenOperator) &&
                   (ReadsEmptyRow(Token->LeftExpToken, Target) || ReadsEmptyRow(Token->RightExpToken, Target));
    }
}

}  // namespace

void TVORKELJoin::PrepareTarget() {
    // A join written before the padded group's outer join belongs to the
    // group: its target is padded as well.
    const uint16_t pad = FSourceTable->FPadOrder;
    FTargetTable->FPaddedBy = pad != 0 && FWrittenOrder < pad ? pad : 0;
    FTargetTable->FOuterOrder = FJoinType == jtLeftOuter ? FWrittenOrder : 0;
    FTargetTable->FMatchesNothing = FTargetTable->FPaddedBy != 0 || ComparesWithEmptyRow(FJoinTokens, FTargetTable);
    if (FJoinFilterHandle != 0) {
        TVORKELQueryManager& query = *QueryManager();
        FTargetTable->Cursor()->ResetFilter(FJoinFilterHandle, nullptr, query.SourceColumnLoader(),
                                            static_cast<int32_t>(query.LocaleID()), FJoinFilterReset);
        FJoinFilterReset = false;
    }
}

bool TVORKELJoin::InitializeJoin(bool FromEnd) {
    PrepareTarget();
    return FromEnd ? FTargetTable->LastRecordRead(FJoinType) : FTargetTable->FirstRecordRead(FJoinType);
}

bool TVORKELJoin::GroupHasRow(uint16_t Order, bool FromEnd) {
    PrepareTarget();
    return FTargetTable->GroupHasRow(Order, FromEnd) || FJoinType == jtLeftOuter;
}

}  // namespace vorkelsq
