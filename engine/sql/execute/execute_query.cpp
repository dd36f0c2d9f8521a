// The common frame of a statement's execution: timing, the plan's header and
// closing lines, the sub-queries and merge queries first, then the statement
// by its kind; and the common start that SELECT, INSERT, UPDATE and DELETE
// share, so that executing a statement again with new parameters gives fresh
// results.
#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/sql/execute/select/joined_row_walk.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/os/locks/os_sync.h"

namespace vorkelsq {

bool TVORKELQueryManager::ExecuteQuery(vorkelen::TVORKELCursor*& ResultSet) {
    // 1.
    const uint32_t start = vorkellb::OSGetTickCount();
    if (GeneratePlan()) WritePlanHeader();
    // 2.
    for (int32_t i = 0; i < FSubQueries.GetCount(); ++i) {
        vorkelen::TVORKELCursor* ignored = nullptr;
        if (!static_cast<TVORKELQueryManager*>(FSubQueries.GetObjectAt(i))->ExecuteQuery(ignored)) return false;
    }
    for (int32_t i = 0; i < FMergeQueries.GetCount(); ++i) {
        vorkelen::TVORKELCursor* ignored = nullptr;
        if (!static_cast<TVORKELQueryManager*>(FMergeQueries.GetObjectAt(i))->ExecuteQuery(ignored)) return false;
    }
    // 3.
    ResultSet = nullptr;
    bool completed = true;
    switch (FQueryType) {
        case qtSelect: {
            TVORKELSourceReadHold hold(*this);
            StartExecution(true);
            completed = ExecuteSelect();
            ResultSet = static_cast<vorkelen::TVORKELCursor*>(FResultCursor);
            break;
        }
        case qtInsert:
            if (FSubQueries.GetCount() == 0) {
                StartExecution(false);
                completed = ExecuteInsertValues();
            } else {
                StartExecution(true);
                completed = ExecuteInsertSelect();
            }
            break;
        case qtUpdate:
            StartExecution(true);
            completed = ExecuteUpdate();
            break;
        case qtDelete:
            StartExecution(true);
            completed = ExecuteDelete();
            break;
        default:
            FRowsAffected = 0;
            ExecuteDefinitionStatement();
            break;
    }
    // 4.
    const uint32_t end = vorkellb::OSGetTickCount();
    FExecutionTime = end > start ? static_cast<double>(end - start) / 1000.0 : 0.0;
    // 5.
    if (GeneratePlan()) WritePlanClosing();
    return completed;
}

namespace {

// A parameter whose check looks at its type alone: a plain parameter under a
// comparison, arithmetic or logical operator, BETWEEN or LIKE, or standing
// alone. Under a function (COALESCE looks at NULL values, a CAST's type
// argument at its value) or in an IN list (packed by value) it is not.
bool CheckedByTypeAlone(const vorkellb::TVORKELExprToken& Parameter) {
    if (Parameter.TokenType != vorkellb::etCONST || !Parameter.IsParameter) return false;
    const vorkellb::TVORKELExprToken* parent = Parameter.UpperExpToken;
    if (parent == nullptr) return true;
    switch (parent->TokenType) {
        case vorkellb::etBINARY:
        case vorkellb::etUNARY:
            return true;
        case vorkellb::etEXTBINARY:
            return parent->TokenOperator == vorkellb::eoBETWEEN || parent->TokenOperator == vorkellb::eoNOTBETWEEN ||
                   parent->TokenOperator == vorkellb::eoLIKE || parent->TokenOperator == vorkellb::eoNOTLIKE;
        default:
            return false;
    }
}

}  // namespace

bool TVORKELQueryManager::ParameterChecksStand() const {
    if (!FParametersChecked) return false;
    const auto& parameters = FStatementManager->ConstantParameters;
    if (parameters.size() != FCheckedParameters.size()) return false;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const vorkellb::TVORKELExprToken& token = *parameters[i];
        const TCheckedParameter& checked = FCheckedParameters[i];
        if (token.DataType != checked.DataType || token.SubType != checked.SubType ||
            token.DataDecimals != checked.DataDecimals || token.IsNull != checked.IsNull ||
            token.DataSize() != checked.DataSize) {
            return false;
        }
    }
    return true;
}

void TVORKELQueryManager::KeepParameterChecks() {
    const auto& parameters = FStatementManager->ConstantParameters;
    FCheckedParameters.clear();
    for (const vorkellb::TVORKELExprToken* token : parameters) {
        if (!CheckedByTypeAlone(*token)) return;
        FCheckedParameters.push_back({token->DataType, token->SubType, token->DataDecimals, token->IsNull,
                                      token->DataSize()});
    }
    FParametersChecked = true;
}

void TVORKELQueryManager::StartExecution(bool RefreshTables) {
    FWhereCostSet = false;
    FTotalWhereCost = 0;
    // A live result is the driver's own cursor: dropping its filters drops
    // the filter an outer IN (SELECT ...) put on it.
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = SourceTable(i);
        table->ResetJoinFilters();
        if (table->Cursor() != nullptr) table->Cursor()->DropAllFilters();
        table->FEndOfTable = false;
    }
    FSubSelectFilterHandle = 0;
    FHasTempScanExpressions = false;
    vorkellb::FreeExpressionTree(FTempScanExpressionTokens);
    FTempScanExpressionTokens = nullptr;
    // Parameters take their types and values only now, so the checks that
    // depend on them run again, unless the parameters are typed as they were
    // at the last check that passed.
    if (!FStatementManager->ConstantParameters.empty() && !ParameterChecksStand()) {
        FParametersChecked = false;
        if (FQueryType == qtInsert || FQueryType == qtUpdate) VerifyUpdateValues(false, false);
        if (FQueryType != qtInsert) {
            if (FWhereExpressionTokens != nullptr) VerifyWhereExpression(false, false);
            if (FScanExpressionTokens != nullptr) VerifyScanExpression(false, false);
            VerifyJoins(false, false);
        }
        KeepParameterChecks();
    }
    if (!RefreshTables) return;
    WriteTablesInvolved();
    for (int32_t i = 0; i < FExtraTables.GetCount(); ++i) {
        auto* table = static_cast<TVORKELSourceTable*>(FExtraTables.GetObjectAt(i));
        if (table->Cursor() == nullptr) ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        // As for the source tables: the files are compared first.
        table->Cursor()->Refresh();
        table->Cursor()->ForceRefresh();
    }
}

}  // namespace vorkelsq
