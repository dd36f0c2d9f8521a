// WHERE optimisation at execution: every single-table condition of the WHERE
// clause becomes a filter on its table's cursor before any join, or a
// temporary scan condition evaluated for each candidate row when it is on a
// left outer join's side or when, un-optimised, it would cost more than the
// filters applied so far. A canned result runs two passes (the optimisable
// conditions first, so that the record counts that choose the driver reflect
// them), a live result only the second. A point read by a unique key sets
// the driver to that key's range instead.
#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/field_definition.h"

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

// Column types whose key holds the value exactly as an equality compares
// it: an equal value has one key, and no other value has it.
bool IsExactKeyType(uint8_t DataType) {
    switch (DataType) {
        case vorkelcn::dtSmallInt:
        case vorkelcn::dtInteger:
        case vorkelcn::dtWord:
        case vorkelcn::dtLargeInt:
        case vorkelcn::dtDate:
        case vorkelcn::dtTime:
            return true;
        default:
            return false;
    }
}

// The index position of a unique index keyed by FieldNum alone; the
// cursor's own index first, so that a repeated read switches nothing. -1
// when there is none.
int32_t UniqueSingleFieldIndex(const vorkelen::TVORKELCursor& Cursor, uint16_t FieldNum) {
    auto keyedBy = [&](uint8_t Position) {
        const vorkelcn::TVORKELIndexDefinition* index = Cursor.GetIndexDefinition(Position);
        return index != nullptr && index->KeyUnique && index->KeyFieldCount == 1 && index->KeyFields[0] == FieldNum;
    };
    if (!Cursor.GetIsPhysicalNavigation() && keyedBy(Cursor.GetIndexPos())) return Cursor.GetIndexPos();
    const uint8_t count = Cursor.GetIndexCount();
    for (uint8_t position = 0; position <= count && position < vorkelen::PhysicalOrder; ++position) {
        if (keyedBy(position)) return position;
    }
    return -1;
}

}  // namespace

bool TVORKELQueryManager::ReadDriverByKey(bool OptimizedOnly) {
    if (!OptimizedOnly) return FDriverReadByKey;
    FDriverReadByKey = false;
    TVORKELSourceTable* table = FSourceTables.GetCount() == 1 ? SourceTable(0) : nullptr;
    vorkelen::TVORKELCursor* cursor = table != nullptr ? table->Cursor() : nullptr;
    if (cursor == nullptr) return false;
    // Which rows are read and in which order is the whole statement's
    // business: only a plain canned SELECT of one table, unordered, whose
    // plan is not asked for (the plan describes the filter), qualifies.
    const bool plain = FQueryType == qtSelect && !FLiveResult && !FInPlaceResult && !FSimpleFunctionResult &&
                       !FSingleRowResult && !FGroupedResult && !FDistinctResult && !FJoinedResult &&
                       !FIdentityOnly && FOrderByFields.GetCount() == 0 && FMergeQueries.GetCount() == 0 &&
                       FMergeType == mtNone && SubSelectType == vorkellb::TVORKELSubSelectType::stNone &&
                       FSubQueries.GetCount() == 0 && FScanExpressionTokens == nullptr && !GeneratePlan() &&
                       !cursor->GetIsRemote();
    const TVORKELExprToken* condition = FWhereExpressionTokens;
    const TVORKELExprToken* column = nullptr;
    const TVORKELExprToken* value = nullptr;
    if (plain && condition->TokenType == vorkellb::etBINARY && condition->TokenOperator == vorkellb::eoEQ &&
        condition->LeftExpToken != nullptr && condition->RightExpToken != nullptr) {
        column = condition->LeftExpToken;
        value = condition->RightExpToken;
        if (column->TokenType != vorkellb::etFIELD) std::swap(column, value);
    }
    int32_t position = -1;
    if (column != nullptr && column->TokenType == vorkellb::etFIELD && dynamic_cast<TVORKELSourceTable*>(column->DataSource) == table &&
        column->FieldNumber != 0 && column->PartialLength == 0 && !column->CaseInsensitive &&
        value->TokenType == vorkellb::etCONST && !value->IsNull && !value->InvalidValue) {
        const vorkelcn::TVORKELFieldDefinition* field = cursor->GetPhysicalFieldDefinitionByNumber(column->FieldNumber);
        // A value of another type, or NULL, is left to the filter, which
        // decides what such a comparison selects.
        if (field != nullptr && field->DataType == value->DataType && IsExactKeyType(field->DataType) &&
            value->DataSize() >= field->DataSize) {
            position = UniqueSingleFieldIndex(*cursor, column->FieldNumber);
        }
    }
    if (position < 0) {
        // An earlier execution left the driver on a key's index: the filter
        // reads it in its physical order again.
        if (FDriverOnKeyIndex) {
            FDriverOnKeyIndex = false;
            cursor->SetIndexPos(vorkelen::PhysicalOrder);
        }
        return false;
    }
    cursor->SetIndexPos(static_cast<uint8_t>(position));
    FDriverOnKeyIndex = true;
    FDriverKeyRecord.resize(cursor->GetRecordSize());
    cursor->ClearRecord(FDriverKeyRecord.data());
    cursor->PutPhysicalField(column->FieldNumber, FDriverKeyRecord.data(), value->Value(), false);
    // The walk reads from the range's start next: no need to find the
    // record of the last execution again first.
    cursor->SetRangeUnpositioned(false, FDriverKeyRecord.data(), 1, FDriverKeyRecord.data(), 1);
    FDriverReadByKey = true;
    return true;
}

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
    if (ReadDriverByKey(OptimizedOnly)) return;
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
