// IN (SELECT ...) and NOT IN (SELECT ...): the sub-query's result cursor is
// filtered down to the rows whose column equals the outer value of the
// current outer row. The filter is built on the first test and only reset
// (its outer value re-evaluated) on later ones. Also the copy of a result
// into a new table.
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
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

// A column token of the result cursor's physical field FieldNum.
TVORKELExprTree ResultColumnToken(vorkelen::TVORKELCursor& Cursor, uint16_t FieldNum) {
    const vorkelcn::TVORKELFieldDefinition* definition = Cursor.GetPhysicalFieldDefinitionByNumber(FieldNum);
    TVORKELExprTree field(new TVORKELExprToken());
    field->TokenType = vorkellb::etFIELD;
    field->TokenOperator = vorkellb::eoFIELD;
    field->FieldNumber = definition->FieldNum;
    field->FieldName = definition->FieldName;
    field->TokenLiteral = definition->FieldName;
    field->DataType = definition->DataType;
    field->SubType = definition->SubType;
    field->ChangeDataSize(definition->DataSize);
    field->DataDecimals = definition->DataDecimals;
    return field;
}

}  // namespace

void TVORKELQueryManager::BuildSubSelectFilter(TVORKELExprToken* NextToken) {
    auto* cursor = static_cast<vorkelen::TVORKELCursor*>(FResultCursor);
    if (cursor == nullptr || NextToken == nullptr) return;
    // The outer row's values come from the query the IN stands in.
    TVORKELQueryManager* outer = FParentQuery != nullptr ? FParentQuery : this;
    if (FSubSelectFilterHandle != 0) {
        cursor->ResetFilter(FSubSelectFilterHandle, nullptr, outer->SourceColumnLoader(),
                            static_cast<int32_t>(outer->LocaleID()), false);
        return;
    }
    TVORKELExprToken* outerValue = NextToken->GetArgumentToken(0);
    const TVORKELExprToken* column = NextToken->GetArgumentToken(1);
    if (outerValue == nullptr || column == nullptr) return;
    // The sub-query's column: the result column a canned result stores, or
    // the driver's field a live result presents.
    TVORKELExprTree left = ResultColumnToken(*cursor, column->FieldNumber);
    TVORKELExprTree right = vorkellb::FoldConstantExpression(left.get(), outerValue, nullptr, outer->LocaleID(),
                                                             outer->SourceColumnLoader());
    if (vorkellb::ExpressionHasFields(outerValue)) right->ParamExpToken = outerValue;
    TVORKELExprTree compare(new TVORKELExprToken());
    compare->TokenType = vorkellb::etCOMPARE;
    compare->TokenOperator = vorkellb::eoEQ;
    compare->TokenLiteral.assign(1, '=');  // GCC 12 warns (-Wrestrict) on assigning the literal
    compare->DataType = vorkelcn::dtBoolean;
    compare->ChangeDataSize(2);
    const TVORKELExprToken* selected = FResultFields.GetCount() > 0 ? ResultField(0)->ExpressionTokens : nullptr;
    compare->CaseInsensitive = joinwalk::SameCaseFunctionOverColumns(outerValue, selected);
    compare->LeftExpToken = left.release();
    compare->LeftExpToken->UpperExpToken = compare.get();
    compare->RightExpToken = right.release();
    compare->RightExpToken->UpperExpToken = compare.get();

    int32_t handle = 0;
    // The filter owns the tree from here on, also when adding it fails.
    cursor->AddFilter(nullptr, compare.release(), true, {}, true, true, false, false, handle);
    FSubSelectFilterHandle = handle;
    if (GeneratePlan()) {
        const vorkelen::TVORKELFilter& filter = *cursor->FindFilter(handle);
        const TVORKELExprToken* tokens = filter.GetFilterTokens();
        std::string text;
        vorkellb::ExpressionToText(NextToken, text);
        WriteSubQueryFilterPlan(text, filter.GetRewritten(), filter.GetOptimizeLevel(),
                                tokens != nullptr ? tokens->OptimizeCost : 0);
    }
    cursor->ActivateFilter(handle);
}

void TVORKELQueryManager::SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                                            bool SendProgress) {
    vorkelen::TVORKELCursor* cursor = FInPlaceResult ? MasterSourceTable()->Cursor()
                                                     : static_cast<vorkelen::TVORKELCursor*>(FResultCursor);
    if (cursor == nullptr) ExecuteError("The statement has no result to save");
    struct TProgressRoute {
        vorkelen::TVORKELCursor& Cursor;
        ~TProgressRoute() { Cursor.OnProgress = nullptr; }
    } route{*cursor};
    cursor->OnProgress = [this](uint16_t PercentDone) { DoProgress(PercentDone); };
    // A result held in memory is saved, as one on disk is, in the private
    // folder it belongs to.
    std::string database = NewDatabaseName;
    if (!FInPlaceResult && FResultTableName.empty() && FResultDatabaseManager != nullptr &&
        FResultDatabaseManager->InMemory() && database.find_first_not_of(' ') == std::string::npos) {
        database = FResultDatabaseManager->Directory();
    }
    cursor->CopyTable(database, NewTableName, true, SendProgress, true);
}

}  // namespace vorkelsq
