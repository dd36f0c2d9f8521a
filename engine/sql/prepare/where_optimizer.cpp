// WHERE optimisation at execution: every single-table condition of the WHERE
// clause becomes a filter on its table's cursor before any join, or a
// temporary scan condition evaluated for each candidate row when it is on a
// left outer join's side or when, un-optimised, it would cost more than the
// filters applied so far. A canned result runs two passes (the optimisable
// conditions first, so that the record counts that choose the driver reflect
// them), a live result only the second.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/expr_rewrite.h"
#include "engine/expr/expr_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/support/text_utils.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

// Whether a condition draws a random value, so that evaluating it twice is
// not evaluating it once.
bool DrawsRandomValue(const TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->TokenOperator == vorkellb::eoRAND) return true;
    if (DrawsRandomValue(Token->LeftExpToken) || DrawsRandomValue(Token->RightExpToken)) return true;
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        if (DrawsRandomValue(argument)) return true;
    }
    return false;
}

}  // namespace

void TVORKELQueryManager::AddWherePlanHeader(bool OptimizedOnly) {
    if (!GeneratePlan()) return;
    if (OptimizedOnly) {
        AddPlanLine("WHERE Clause Execution (Optimized Only)");
        AddPlanLine("---------------------------------------");
    } else {
        AddPlanLine("WHERE Clause Execution (Optimized and Un-Optimized)");
        AddPlanLine("---------------------------------------------------");
    }
    AddPlanBlank();
    if (!FNoWhereJoins) {
        AddPlanLine("Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause");
        AddPlanLine(
            "Use the NOWHEREJOINS clause at the end of the SQL statement to force the optimizer to leave the joins "
            "in the WHERE clause so that they are evaluated after the JOIN clause expressions");
        AddPlanBlank();
    }
    if (vorkellb::ExpressionHasTextSearch(FWhereExpressionTokens)) {
        AddPlanLine(
            "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs");
        AddPlanBlank();
    }
    if (vorkellb::ExpressionHasNot(FWhereExpressionTokens)) {
        AddPlanLine(
            "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need "
            "for an additional record scan to remove deleted records");
        AddPlanBlank();
    }
}

void TVORKELQueryManager::OptimizeWhere(bool OptimizedOnly) {
    if (FWhereExpressionTokens == nullptr) return;
    OptimizeWhereNode(OptimizedOnly, FWhereExpressionTokens);
}

void TVORKELQueryManager::OptimizeWhereNode(bool OptimizedOnly, TVORKELExprToken* Token) {
    if (Token == nullptr) return;
    const bool isNot = Token->TokenType == vorkellb::etUNARY && Token->TokenOperator == vorkellb::eoNOT;
    const bool isBinary = Token->TokenType == vorkellb::etBINARY;
    const bool isExtended = Token->TokenType == vorkellb::etEXTBINARY;
    if (!isNot && !isBinary && !isExtended) return;
    std::string aliases;
    const bool splits = GetExpressionAliases(Token, aliases);
    if (splits && isNot) {
        OptimizeWhereNode(OptimizedOnly, Token->LeftExpToken);
        return;
    }
    if (splits && isBinary) {
        OptimizeWhereNode(OptimizedOnly, Token->LeftExpToken);
        OptimizeWhereNode(OptimizedOnly, Token->RightExpToken);
        return;
    }
    if (splits) ExecuteError("Internal error: table filter error");
    TVORKELSourceTable* table = FindSourceTableByAlias(aliases);
    if (table == nullptr) {
        ExecuteError("Internal error: table correlation name " + aliases +
                     " referenced in WHERE clause is not defined in the FROM clause");
    }
    OptimizeWhereCondition(OptimizedOnly, Token, table);
}

void TVORKELQueryManager::OptimizeWhereCondition(bool OptimizedOnly, TVORKELExprToken* Condition,
                                                 TVORKELSourceTable* Table) {
    vorkelen::TVORKELCursor& cursor = *Table->Cursor();
    const bool plan = GeneratePlan();
    const std::string tableText = Table->TableName() + " table (" + Table->AliasName() + ")";
    auto rewrite = [&] {
        return vorkellb::RewriteExpressionTree(Condition, FLocaleID, false, true, FSourceColumnLoader);
    };
    auto statement = [&](const std::string& Line) {
        if (!plan) return;
        std::string text;
        vorkellb::ExpressionToText(Condition, text);
        AddPlanLine("The expression:");
        AddPlanBlank();
        AddPlanLine(text);
        AddPlanBlank();
        AddPlanLine(Line);
        AddPlanBlank();
    };
    auto filterLine = [&](int32_t Handle) {
        if (!plan) return;
        const vorkelen::TVORKELFilter& filter = *cursor.FindFilter(Handle);
        const TVORKELExprToken* tree = filter.GetFilterTokens();
        const int32_t count = tree != nullptr ? tree->OptimizeCount : 0;
        const int64_t cost = tree != nullptr ? tree->OptimizeCost : 0;
        statement(std::string(filter.GetRewritten() ? "has been rewritten and is " : "is ") +
                  vorkellb::OptimizeLevelToText(filter.GetOptimizeLevel()) + ", covers " + std::to_string(count) +
                  " rows or index keys, costs " + std::to_string(cost) + " bytes, and will be applied to the " +
                  tableText + " before any joins");
    };
    auto filterCost = [&](int32_t Handle) -> int64_t {
        const TVORKELExprToken* tree = cursor.FindFilter(Handle)->GetFilterTokens();
        return tree != nullptr ? tree->OptimizeCost : 0;
    };
    auto addFilter = [&](vorkellb::TVORKELExprTree Tree) {
        int32_t handle = 0;
        cursor.AddFilter(nullptr, Tree.release(), true, {}, false, true, false, false, handle);
        return handle;
    };
    auto count = [&](int32_t Handle) {
        FWhereCostSet = true;
        FTotalWhereCost += filterCost(Handle);
    };
    auto outerLine = [&] {
        statement("will be applied to each candidate row in the result set as the result set is generated due to the " +
                  tableText + " being the target of an OUTER join");
    };
    const std::string unoptimized =
        "is UN-OPTIMIZED and will be applied to each candidate row in the " + tableText +
        " as the result set is generated";

    // A canned simple-function result (COUNT(*), MIN, MAX) got this filter
    // in the first pass; a second equal filter would only evaluate the
    // condition once more over the table. The plan keeps its second line.
    if (FSimpleFunctionResult && !FLiveResult && !OptimizedOnly && !plan && !DrawsRandomValue(Condition)) return;
    vorkellb::TVORKELExprTree rewritten = rewrite();
    if (FLiveResult || FSimpleFunctionResult) {
        const int32_t handle = addFilter(std::move(rewritten));
        filterLine(handle);
        cursor.ActivateFilter(handle);
        return;
    }
    const vorkellb::TVORKELOptimizeLevel level = cursor.GetExpressionOptimizeLevel(rewritten.get(), false);
    const bool outer = FJoinedResult && ChainHasJoinType(jtLeftOuter, Table);
    if (level != vorkellb::olNone) {
        if (!OptimizedOnly) return;  // applied in the first pass
        if (outer) {
            AddTempScanCondition(rewritten.release());
            outerLine();
            return;
        }
        const int32_t handle = addFilter(std::move(rewritten));
        count(handle);
        filterLine(handle);
        cursor.ActivateFilter(handle);
        return;
    }
    if (OptimizedOnly) return;  // left for the second pass
    if (!FJoinedResult) {
        AddTempScanCondition(rewritten.release());
        statement(unoptimized);
        return;
    }
    if (outer) {
        AddTempScanCondition(rewritten.release());
        outerLine();
        return;
    }
    const int32_t handle = addFilter(std::move(rewritten));
    if (FWhereCostSet && filterCost(handle) > FTotalWhereCost) {
        // Scanning the table for it would cost more than the filters so far.
        cursor.DropFilter(handle, false);
        AddTempScanCondition(rewrite().release());
        statement(unoptimized);
        return;
    }
    count(handle);
    filterLine(handle);
    cursor.ActivateFilter(handle);
}

}  // namespace vorkelsq
