/*
 * Ties a joined target table to the rows of the tables read before it. The join condition is
 * rebuilt as a filter on the target's cursor, in which values of earlier tables become constants
 * linked to their source expressions. BuildJoinFilter creates that filter and, where a unique
 * index fits, also plans a direct key search. For new earlier rows, InitializeJoin or GroupHasRow
 * first calls PrepareTarget, which answers by key search or resets the filter, and then reads the
 * target. ResetJoinFilter undoes the filter, the index switch and the solved trees, and must run
 * before a changed condition can be built again.
 */
#include "engine/sql/sources/join.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cursor/filters/filter.h"
#include "engine/expr/eval/expr_eval_values.h"
#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/tree/expr_operators.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join_tokens.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;
using vorkellb::TVORKELExprTree;

namespace {

// The values of earlier tables that a join filter's solved equalities link
// to (v - k for column + k = v), kept per join as long as its filter.
class TSolvedSources {
public:
    // Adds to whatever is already kept for the join, so BuildJoinFilter calls Drop first to keep
    // old trees from piling up. Moving a tree here moves its owner and not its node, so constants
    // that already point at the node stay valid.
    void Keep(const TVORKELJoin* Join, std::vector<TVORKELExprTree> Trees) {
        if (Trees.empty()) return;
        std::lock_guard<std::mutex> guard(FLock);
        std::vector<TVORKELExprTree>& kept = FByJoin[Join];
        for (TVORKELExprTree& tree : Trees) kept.push_back(std::move(tree));
    }
    void Drop(const TVORKELJoin* Join) {
        // Declared outside the locked block so that the trees are destroyed after the lock is
        // released; other joins do not wait while expressions are freed.
        std::vector<TVORKELExprTree> dropped;
        {
            std::lock_guard<std::mutex> guard(FLock);
            auto it = FByJoin.find(Join);
            if (it == FByJoin.end()) return;
            dropped = std::move(it->second);
            FByJoin.erase(it);
        }
    }

private:
    std::mutex FLock;
    // Keyed by the join's address, so an entry must be gone before the join is: a later join at
    // the same address would otherwise inherit its trees.
    std::unordered_map<const TVORKELJoin*, std::vector<TVORKELExprTree>> FByJoin;
};

// One store shared by the joins of all queries in the process, which is why access to it takes a
// lock. The local static is created once, on first use, even when threads race for it.
TSolvedSources& SolvedSources() {
    static TSolvedSources sources;
    return sources;
}

}  // namespace

// Takes ownership of the condition, which the destructor frees. Its root is cut off from the
// expression it came from, so that a walk upwards ends at this join's own root.
TVORKELJoin::TVORKELJoin(TVORKELSourceTable* Owner, TVORKELSourceTable* TargetTable, TVORKELExprToken* NextJoinToken,
                         TVORKELJoinType JoinType)
    : FJoinType(JoinType), FTargetTable(TargetTable), FSourceTable(Owner), FJoinTokens(NextJoinToken) {
    if (FJoinTokens != nullptr) FJoinTokens->UpperExpToken = nullptr;
}

// The order matters: the filter's constants point into the solved trees and into the condition, so
// the filter goes first, then the solved trees, then the condition.
TVORKELJoin::~TVORKELJoin() {
    // An exception must not leave a destructor, as that would end the program.
    try {
        ResetJoinFilter();
    } catch (...) {
        // The target's cursor drops its filters when it is freed.
    }
    // Needed besides the drop in ResetJoinFilter, which is not reached when no filter handle is
    // set or when dropping the filter throws.
    SolvedSources().Drop(this);
    vorkellb::FreeExpressionTree(FJoinTokens);
}

TVORKELQueryManager* TVORKELJoin::QueryManager() const { return FSourceTable->QueryManager(); }

// Takes ownership of NextJoinToken and ANDs it to the present condition; the latest JoinType
// replaces the earlier one. A filter already built is not touched, because BuildJoinFilter builds
// only while the handle is 0, so ResetJoinFilter has to come before the wider condition takes
// effect.
void TVORKELJoin::AddJoinTokens(TVORKELJoinType JoinType, TVORKELExprToken* NextJoinToken) {
    if (NextJoinToken == nullptr) return;
    FJoinType = JoinType;
    TVORKELExprTree tree(FJoinTokens);
    vorkellb::AddAndCondition(tree, TVORKELExprTree(NextJoinToken));
    FJoinTokens = tree.release();
    FJoinTokens->UpperExpToken = nullptr;
    // The tables gathered by ComparesWithEmptyRow came from the narrower condition and have to be
    // gathered again.
    FComparedKnown = false;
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

// True when this join's own condition is bound to ParentTable or when a join further down the
// target is. With A joined to B and B to C, a comparison of C with A makes the join to B depend on
// A too.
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
    // With Solved, an equality between a target column plus or minus a
    // whole number and a value of earlier tables is solved for the column
    // (the trees it needs go there), so that an index on the column serves
    // it.
    TFilterBuilder(TVORKELQueryManager& Query, const TVORKELSourceTable* Target,
                   std::vector<TVORKELExprTree>* Solved = nullptr)
        : FQuery(Query), FTarget(Target), FSolved(Solved) {}

    // Returns a new tree that the caller owns. The nodes of the condition are copied or rewritten,
    // not moved, but linked constants still point into the condition, so it has to outlive the
    // result.
    TVORKELExprToken* Build(TVORKELExprToken* Token) {
        if (Token == nullptr) return nullptr;
        // A NOT over columns keeps its node so that the comparisons below it can get linked
        // constants; a NOT without columns falls through to Rewrite.
        if (Token->TokenType == vorkellb::etUNARY && Token->TokenOperator == vorkellb::eoNOT &&
            vorkellb::ExpressionHasFields(Token->LeftExpToken)) {
            return Node(Token, Build(Token->LeftExpToken), nullptr);
        }
        // Catches AND and OR, and also arithmetic such as column + 1 when Comparison passes in the
        // target's side.
        if (Token->TokenType == vorkellb::etBINARY && !joinwalk::IsComparison(Token)) {
            // Each half is held by an owner until both exist, so the left tree is freed if
            // building the right one throws.
            TVORKELExprTree left(Build(Token->LeftExpToken));
            TVORKELExprTree right(Build(Token->RightExpToken));
            return Node(Token, left.release(), right.release());
        }
        if (joinwalk::IsComparison(Token)) return Comparison(Token);
        // With its first argument from an earlier table, the node needs linked constants. If that
        // argument is the target's column or has no column, the plain rewrite serves.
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
        // The link is a plain pointer that lets the value be taken again when the earlier tables
        // move to other rows. A source without columns cannot change with the rows and gets no
        // link.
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

    // Sorts comparisons by where their columns come from. Target against target is rewritten
    // whole, target against an earlier table gets one linked constant, and a comparison that does
    // not read the target becomes two constants. In a mixed comparison the target's side ends up
    // on the left, which CollectBoundFields relies on.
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
                // Tried before the general form, since column + 5 on the left would hide the
                // column from an index.
                if (TVORKELExprToken* solved = SolvedEquality(Token, targetSide, otherSide)) return solved;
                TVORKELExprTree converted(Build(targetSide));
                // The target's side has to be built first because it sets the type of the
                // constant.
                TVORKELExprTree constant(Linked(converted.get(), otherSide));
                TVORKELExprToken* node = Node(Token, converted.release(), constant.release());
                // The sides were swapped, so the operator must turn as well: a.x < b.y with b as
                // the target becomes b.y > constant.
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
            // Works on a copy, as the condition itself is still needed as written. 5 < column is
            // turned into column > 5 there, and the copy is freed once Rewrite has built its own
            // tree.
            TVORKELExprTree copy(vorkellb::CopyExpressionTree(Token));
            vorkellb::ReverseCompareToken(copy.get());
            return Rewrite(copy.get());
        }
        return BothConstants(Token);
    }

    // column + k = v, k + column = v and column - k = v become column = v - k
    // (v + k), with v - k a constant linked to the earlier tables' rows.
    // Only where the column, the sum and v are all 32-bit or all 64-bit
    // integers: both sides then wrap alike, so the two equalities hold for
    // the same rows, nulls included.
    TVORKELExprToken* SolvedEquality(const TVORKELExprToken* Token, const TVORKELExprToken* TargetSide,
                                     const TVORKELExprToken* OtherSide) {
        if (FSolved == nullptr || Token->TokenOperator != vorkellb::eoEQ) return nullptr;
        if (TargetSide->TokenType != vorkellb::etBINARY) return nullptr;
        const auto operation = TargetSide->TokenOperator;
        if (operation != vorkellb::eoADD && operation != vorkellb::eoSUB) return nullptr;
        const auto isColumn = [this](const TVORKELExprToken* T) {
            return T != nullptr && T->TokenType == vorkellb::etFIELD && joinwalk::FirstColumnTable(T) == FTarget;
        };
        // The amount must be a plain integer literal. Parameters, linked constants and NULL are
        // refused, because the amount is copied into the inverse tree as a fixed value.
        const auto isAmount = [](const TVORKELExprToken* T) {
            return T != nullptr && T->TokenType == vorkellb::etCONST && !T->IsParameter &&
                   T->ParamExpToken == nullptr && !T->IsNull && vorkellb::IsIntegerType(T->DataType);
        };
        const TVORKELExprToken* column = nullptr;
        const TVORKELExprToken* amount = nullptr;
        if (isColumn(TargetSide->LeftExpToken) && isAmount(TargetSide->RightExpToken)) {
            column = TargetSide->LeftExpToken;
            // For k + column only addition qualifies: k - column = v would give column = k - v,
            // which the inverse built below cannot express.
            amount = TargetSide->RightExpToken;
        } else if (operation == vorkellb::eoADD && isAmount(TargetSide->LeftExpToken) &&
                   isColumn(TargetSide->RightExpToken)) {
            column = TargetSide->RightExpToken;
            amount = TargetSide->LeftExpToken;
        } else {
            return nullptr;
        }
        const uint8_t type = column->DataType;
        if (type != vorkelcn::dtInteger && type != vorkelcn::dtLargeInt) return nullptr;
        if (TargetSide->DataType != type || OtherSide->DataType != type) return nullptr;
        // A 64-bit amount on a 32-bit column is refused, since v - k might then not be computed in
        // 32 bits.
        if (type == vorkelcn::dtInteger && amount->DataType == vorkelcn::dtLargeInt) return nullptr;

        // v - k (v + k), owned beside the filter that links to it.
        TVORKELExprTree inverse(new TVORKELExprToken());
        // Copying the sum's node keeps its data type. The links are cleared before new operands
        // are set, so the tree holds its own copies and shares no operand with the condition.
        inverse->Copy(*TargetSide);
        inverse->UpperExpToken = nullptr;
        inverse->LeftExpToken = nullptr;
        inverse->RightExpToken = nullptr;
        inverse->ArgumentExpTokens.clear();
        inverse->TokenOperator = operation == vorkellb::eoADD ? vorkellb::eoSUB : vorkellb::eoADD;
        // The literal is kept in step with the operator, so that the two do not disagree about the
        // operation.
        inverse->TokenLiteral.assign(1, operation == vorkellb::eoADD ? '-' : '+');
        inverse->LeftExpToken = vorkellb::CopyExpressionTree(OtherSide);
        inverse->LeftExpToken->UpperExpToken = inverse.get();
        inverse->RightExpToken = vorkellb::CopyExpressionTree(amount);
        inverse->RightExpToken->UpperExpToken = inverse.get();

        TVORKELExprTree converted(Rewrite(const_cast<TVORKELExprToken*>(column)));
        TVORKELExprTree constant(Linked(converted.get(), inverse.get()));
        // The constant made just above points at this node. The owner moves into the list while
        // the node stays where it is, and BuildJoinFilter keeps the list as long as the filter.
        FSolved->push_back(std::move(inverse));
        return Node(Token, converted.release(), constant.release());
    }

    // Used when the comparison does not read the target, so its result is the same for every
    // target row while the earlier rows stand still. The right value takes the type of the left
    // constant, so both compare in one type.
    TVORKELExprToken* BothConstants(TVORKELExprToken* Token) {
        TVORKELExprTree left(Linked(Token->LeftExpToken, Token->LeftExpToken));
        TVORKELExprTree right(Linked(left.get(), Token->RightExpToken));
        return Node(Token, left.release(), right.release());
    }

    TVORKELExprToken* Extended(TVORKELExprToken* Token) {
        auto* node = new TVORKELExprToken();
        // Owns the half-built node, so it is freed with the arguments already set if a later
        // Linked call throws.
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
            // Each further argument is typed like the first constant, so that all of them compare
            // in one type. Null arguments are skipped and leave their position unset.
            TVORKELExprToken* constant = Linked(firstConstant, argument);
            node->SetArgumentToken(static_cast<std::size_t>(i), constant);
            constant->UpperExpToken = node;
        }
        return holder.release();
    }

    TVORKELQueryManager& FQuery;
    const TVORKELSourceTable* FTarget;
    std::vector<TVORKELExprTree>* FSolved;
};

}  // namespace

// Builds without the list for solved trees, so column + k = v keeps its written form here. The
// caller owns the result and must free it.
TVORKELExprToken* TVORKELJoin::BuildJoinFilterExpression(TVORKELExprToken* Token) const {
    if (Token == nullptr) return nullptr;
    TFilterBuilder builder(*QueryManager(), FTargetTable);
    return builder.Build(Token);
}

// Builds a throwaway filter tree just to ask the cursor about it. An empty condition or a target
// without a cursor counts as olNone.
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

// Builds the filter at most once until ResetJoinFilter clears the handle; a further call goes
// straight to the plan text. The target's cursor must already exist.
void TVORKELJoin::BuildJoinFilter() {
    TVORKELQueryManager& query = *QueryManager();
    vorkelen::TVORKELCursor& target = *FTargetTable->Cursor();
    if (FJoinTokens != nullptr && FJoinFilterHandle == 0) {
        // The filter itself may solve equalities for an indexed column; the
        // levels that choose the join order and split the condition are
        // asked of the condition as written.
        SolvedSources().Drop(this);
        std::vector<TVORKELExprTree> solved;
        TFilterBuilder builder(query, FTargetTable, &solved);
        TVORKELExprToken* tree = builder.Build(FJoinTokens);
        // Must come before the tree is used: its constants point into these trees, and they would
        // be freed with the local list at the end of this block.
        SolvedSources().Keep(this, std::move(solved));
        // The planned search keeps pointers to the linked sources and not to nodes of this tree,
        // so it does not depend on what the cursor does with the tree afterwards.
        PlanKeyLookup(tree);
        int32_t handle = 0;
        target.AddFilter(nullptr, tree, true, {}, true, query.FJoinOptimizeCosts, false, false, handle);
        FJoinFilterHandle = handle;
        // Forces the first PrepareTarget that uses the filter to compute it from the current
        // earlier rows.
        FJoinFilterReset = true;
        FFilterInUse = false;
        if (FKeyLookup && target.GetIndexPos() != FKeyLookup->IndexPos) {
            // The order to return to is noted just before the switch, and ResetJoinFilter reads it
            // back.
            FKeyLookup->IndexBefore = target.GetIndexPos();
            target.SetIndexPos(FKeyLookup->IndexPos);
        }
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
        // The pieces join into one sentence, such as "has been rewritten and is
        // PARTIALLY-OPTIMIZED and is estimated to cost 4096 bytes per candidate row". A filter
        // without tokens shows a cost of 0.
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
    // Conditions held for a scan of the target are not part of the filter, so they are listed
    // apart and reported as un-optimized.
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
    // The condition may be reduced or turned round before the next execution.
    FComparedKnown = false;
    if (FJoinFilterHandle == 0) return;
    const int32_t handle = FJoinFilterHandle;
    // Cleared before the cursor is called, so a second call, such as the destructor's, returns
    // early even if dropping the filter throws.
    FJoinFilterHandle = 0;
    FTargetTable->FKeyServed = false;
    // Moving the plan out ends key searches for this join at once, while its index positions stay
    // at hand for the steps below.
    const std::unique_ptr<TKeyLookup> lookup = std::move(FKeyLookup);
    if (FTargetTable->Cursor() != nullptr) {
        // The target reads in the order it had before the key searches.
        if (lookup && lookup->IndexBefore != lookup->IndexPos &&
            FTargetTable->Cursor()->GetIndexPos() == lookup->IndexPos) {
            FTargetTable->Cursor()->SetIndexPos(lookup->IndexBefore);
        }
        FTargetTable->Cursor()->DropFilter(handle, false);
    }
    // Comes after DropFilter, because the filter's constants point into these trees until it is
    // gone.
    SolvedSources().Drop(this);
}

namespace {

// Gathers each table once, however many of its columns are read, going through both operands and
// the arguments. A field whose data source is not a source table is passed over.
void CollectReadTables(const TVORKELExprToken* Token, const TVORKELSourceTable* Target,
                       std::vector<const TVORKELSourceTable*>& Tables) {
    if (Token == nullptr) return;
    if (Token->TokenType == vorkellb::etFIELD) {
        const auto* table = dynamic_cast<const TVORKELSourceTable*>(Token->DataSource);
        if (table != nullptr && table != Target && std::find(Tables.begin(), Tables.end(), table) == Tables.end()) {
            Tables.push_back(table);
        }
    }
    CollectReadTables(Token->LeftExpToken, Target, Tables);
    CollectReadTables(Token->RightExpToken, Target, Tables);
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) CollectReadTables(argument, Target, Tables);
}

// The tables other than Target whose columns the ANDed comparisons of the
// condition read. A column of an empty row is NULL only by absence, and a
// comparison with it is never true (a stored NULL key must not match it).
void CollectComparedTables(const TVORKELExprToken* Token, const TVORKELSourceTable* Target,
                           std::vector<const TVORKELSourceTable*>& Tables) {
    // OR and NOT are left out on purpose: in a.x = b.x OR b.y = 1 an empty row of a does not rule
    // out a match, since the second half may still be true.
    if (Token == nullptr || Token->TokenType != vorkellb::etBINARY) return;
    if (Token->TokenOperator == vorkellb::eoAND) {
        CollectComparedTables(Token->LeftExpToken, Target, Tables);
        CollectComparedTables(Token->RightExpToken, Target, Tables);
        return;
    }
    if (!vorkellb::IsComparisonOperator(Token->TokenOperator)) return;
    CollectReadTables(Token->LeftExpToken, Target, Tables);
    CollectReadTables(Token->RightExpToken, Target, Tables);
}

}  // namespace

// ---- Key searches in place of the filter --------------------------------------------------

namespace {

// Whole-number field types: a value of the same type copied into a record
// is exactly the value the filter compares with.
bool IsKeyLookupType(uint8_t DataType) {
    switch (DataType) {
        case vorkelcn::dtSmallInt:
        case vorkelcn::dtInteger:
        case vorkelcn::dtLargeInt:
            return true;
        default:
            return false;
    }
}

// The equalities column = value of earlier tables that the tree ANDs
// together; false when it holds anything else.
bool CollectBoundFields(const TVORKELExprToken* Token, const TVORKELSourceTable* Target,
                        std::vector<std::pair<int16_t, TVORKELExprToken*>>& Bound) {
    if (Token == nullptr) return false;
    if (Token->TokenType == vorkellb::etBINARY && Token->TokenOperator == vorkellb::eoAND) {
        return CollectBoundFields(Token->LeftExpToken, Target, Bound) &&
               CollectBoundFields(Token->RightExpToken, Target, Bound);
    }
    if (!joinwalk::IsComparison(Token) || Token->TokenOperator != vorkellb::eoEQ || Token->PartialLength != 0) {
        return false;
    }
    const TVORKELExprToken* column = Token->LeftExpToken;
    const TVORKELExprToken* value = Token->RightExpToken;
    if (column == nullptr || value == nullptr || column->TokenType != vorkellb::etFIELD ||
        column->DataSource != Target || value->TokenType != vorkellb::etCONST || value->ParamExpToken == nullptr) {
        return false;
    }
    // The source expression is taken, not the constant's present value, because LookUpKey
    // evaluates it afresh for each set of earlier rows.
    TVORKELExprToken* source = value->ParamExpToken;
    if (!IsKeyLookupType(column->DataType) || value->DataType != column->DataType ||
        source->DataType != column->DataType) {
        return false;
    }
    Bound.emplace_back(static_cast<int16_t>(column->FieldNumber), source);
    return true;
}

}  // namespace

// Leaves FKeyLookup empty unless every part of the filter is an equality covered by a unique
// index. The key search replaces the whole filter, so any condition it could not check has to rule
// it out.
void TVORKELJoin::PlanKeyLookup(const TVORKELExprToken* Tree) {
    FKeyLookup.reset();
    vorkelen::TVORKELCursor& target = *FTargetTable->Cursor();
    // A writable target (UPDATE, DELETE) and a remote one keep the filter.
    if (!target.GetReadOnly() || target.GetIsRemote()) return;
    std::vector<std::pair<int16_t, TVORKELExprToken*>> bound;
    if (!CollectBoundFields(Tree, FTargetTable, bound) || bound.size() > vorkelcn::MaxKeyFields) return;
    for (const auto& entry : bound) {
        const int16_t field = entry.first;
        const TVORKELExprToken* source = entry.second;
        const vorkelcn::TVORKELFieldDefinition* definition =
            field > 0 ? target.GetPhysicalFieldDefinitionByNumber(static_cast<uint16_t>(field)) : nullptr;
        // LookUpKey copies as many bytes as the field has, so the source must have the field's
        // type and at least that size.
        if (definition == nullptr || definition->DataType != source->DataType ||
            source->DataSize() < static_cast<int32_t>(definition->DataSize)) {
            return;
        }
        // A field bound twice keeps the filter, which checks both values.
        if (std::count_if(bound.begin(), bound.end(), [field](const auto& B) { return B.first == field; }) > 1) {
            return;
        }
    }
    const uint8_t last = target.GetIndexCount();
    for (uint8_t position = 0; position <= last; ++position) {
        const vorkelcn::TVORKELIndexDefinition* index = target.GetIndexDefinition(position);
        // The key must have exactly as many fields as are bound. With fewer bound, several records
        // could match, and with more, one of the equalities would go unchecked.
        if (index == nullptr || !index->KeyUnique || index->KeyFieldCount != static_cast<uint8_t>(bound.size())) {
            continue;
        }
        auto lookup = std::make_unique<TKeyLookup>();
        // Fields and sources are stored in the order of the index, not of the condition: b = 2 AND
        // a = 1 with an index on a, b gives a, then b. A key field that is not bound breaks off,
        // and the size check after the loop rejects the index.
        for (std::size_t i = 0; i < bound.size(); ++i) {
            const int16_t field = index->KeyFields[i];
            const auto match = std::find_if(bound.begin(), bound.end(),
                                            [field](const auto& B) { return B.first == field; });
            if (field <= 0 || match == bound.end()) break;
            lookup->Fields.push_back(field);
            lookup->Sources.push_back(match->second);
        }
        if (lookup->Fields.size() != bound.size()) continue;
        lookup->Values.assign(target.GetRecordSize(), 0);
        // Prepared here once, so that LookUpKey has a full-size buffer for the record it finds
        // without allocating for each row.
        FTargetTable->FKeyRecord.assign(FTargetTable->FCurRecordBuffer.size(), 0);
        // The index whose leading key fields are the bound ones, made the
        // target's own so that one key search in it finds the record (a
        // source table reads in physical order).
        if (!target.IndexAvailableForFields(static_cast<uint16_t>(lookup->Fields.size()), lookup->Fields.data(),
                                            false, false, lookup->IndexPos)) {
            return;
        }
        // Equal positions mean that there is nothing to restore. BuildJoinFilter overwrites this
        // only if it does switch the index.
        lookup->IndexBefore = lookup->IndexPos;
        FKeyLookup = std::move(lookup);
        return;
    }
}

// True means the answer stands in FKeyFound and FKeyRecord, and no filter is needed. False means
// the filter has to serve these rows; it is returned before the filter or the key results are
// touched.
bool TVORKELJoin::LookUpKey() {
    vorkelen::TVORKELCursor& target = *FTargetTable->Cursor();
    // The key search counts on the planned index and on the whole table. Another order or a range
    // in effect leaves the rows to the filter.
    if (target.GetIndexPos() != FKeyLookup->IndexPos || target.GetRangeInEffect()) return false;
    TVORKELQueryManager& query = *QueryManager();
    TKeyLookup& lookup = *FKeyLookup;
    const bool nothing = FTargetTable->FMatchesNothing;
    if (!nothing) {
        // Clears the values of the previous search, so that bytes outside the key fields do not
        // carry over.
        std::fill(lookup.Values.begin(), lookup.Values.end(), 0);
        for (std::size_t i = 0; i < lookup.Fields.size(); ++i) {
            TVORKELExprToken* source = lookup.Sources[i];
            vorkellb::EvaluateExpression(source, nullptr, query.LocaleID(), query.SourceColumnLoader());
            // What a NULL matches is the filter's to say.
            if (source->IsNull || source->InvalidValue) return false;
            const vorkelcn::TVORKELFieldDefinition& definition =
                *target.GetPhysicalFieldDefinitionByNumber(static_cast<uint16_t>(lookup.Fields[i]));
            // A field starts with a flag byte that is 1 for a present value, with the data behind
            // it. A 4-byte integer at offset 10 sets byte 10 to 1 and fills bytes 11 to 14.
            uint8_t* flag = lookup.Values.data() + definition.Offset;
            *flag = 1;
            std::memcpy(flag + 1, source->Value(), definition.DataSize);
        }
    }
    // The filter stays out of the way while key searches serve the rows.
    if (FFilterInUse) {
        target.DeactivateFilter(FJoinFilterHandle);
        // Also tells PrepareTarget that the filter's result is stale, so that its next use forces
        // a rebuild.
        FFilterInUse = false;
    }
    FTargetTable->FKeyServed = true;
    // The target reads in the lookup's index: one key search there finds
    // the record, without Locate's search for an index that fits.
    FTargetTable->FKeyFound =
        !nothing && target.Find(false, lookup.Values.data(), static_cast<int32_t>(lookup.Fields.size()), false, 0,
                                FTargetTable->FKeyRecord.data());
    return true;
}

// The list of compared tables is kept between calls, while their FNoRow state is read each time
// because it changes with the rows. Comparing the pointers is not enough, as a condition can be
// altered in place; ResetJoinFilter and AddJoinTokens therefore clear FComparedKnown.
bool TVORKELJoin::ComparesWithEmptyRow() {
    if (!FComparedKnown || FComparedFor != FJoinTokens || FComparedTarget != FTargetTable) {
        FComparedTables.clear();
        CollectComparedTables(FJoinTokens, FTargetTable, FComparedTables);
        FComparedFor = FJoinTokens;
        FComparedTarget = FTargetTable;
        FComparedKnown = true;
    }
    for (const TVORKELSourceTable* table : FComparedTables) {
        if (table->FNoRow) return true;
    }
    return false;
}

// Must run before each fresh read of the target, since it passes the state of the source and the
// earlier rows on to it.
void TVORKELJoin::PrepareTarget() {
    // A join written before the padded group's outer join belongs to the
    // group: its target is padded as well.
    const uint16_t pad = FSourceTable->FPadOrder;
    // With the source padded by order 3, a join written as 2 gets 3 as well, while one written as
    // 4 gets 0. Order 0 means that the source is not padded.
    FTargetTable->FPaddedBy = pad != 0 && FWrittenOrder < pad ? pad : 0;
    FTargetTable->FOuterOrder = FJoinType == jtLeftOuter ? FWrittenOrder : 0;
    // Needs FPaddedBy from above, and has to be set before LookUpKey, which reads it to decide
    // whether to search at all.
    FTargetTable->FMatchesNothing = FTargetTable->FPaddedBy != 0 || ComparesWithEmptyRow();
    // Cleared first, so that a target served by key for the last rows is not taken as such when
    // this round falls back to the filter.
    FTargetTable->FKeyServed = false;
    if (FJoinFilterHandle != 0) {
        if (FKeyLookup && LookUpKey()) return;
        TVORKELQueryManager& query = *QueryManager();
        // The target is read from an end next (InitializeJoin, GroupHasRow).
        // A filter left inactive while key searches served the rows is
        // built afresh: the table may have changed since.
        const bool force = FJoinFilterReset || (FKeyLookup && !FFilterInUse);
        FTargetTable->Cursor()->ResetFilterUnpositioned(FJoinFilterHandle, nullptr, query.SourceColumnLoader(),
                                                        static_cast<int32_t>(query.LocaleID()), force);
        FJoinFilterReset = false;
        FFilterInUse = true;
    }
}

// Returns whether the target yields a first row from the chosen end. The join type is passed on so
// that the target can treat an outer join differently.
bool TVORKELJoin::InitializeJoin(bool FromEnd) {
    PrepareTarget();
    return FromEnd ? FTargetTable->LastRecordRead(FJoinType) : FTargetTable->FirstRecordRead(FJoinType);
}

bool TVORKELJoin::GroupHasRow(uint16_t Order, bool FromEnd) {
    PrepareTarget();
    // A left outer join counts as having a row even without a match. The target is asked first, so
    // its read takes place in that case too.
    return FTargetTable->GroupHasRow(Order, FromEnd) || FJoinType == jtLeftOuter;
}

}  // namespace vorkelsq
