// The query manager's side of source tables: opening them, reading joined
// rows from the driver, and the column loader through which every
// expression of the statement reads the current source rows.
#include <cstring>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/values/field_definition.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

void TVORKELQueryManager::OpenSourceTables() {
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = SourceTable(i);
        // Join orders count from 1 and are set before the table opens. Each table is also given
        // its predecessor in the list, and the first gets null.
        table->FJoinOrder = static_cast<uint16_t>(i + 1);
        table->Open(WantLiveResult, i > 0 ? SourceTable(i - 1) : nullptr);
    }
    // Runs after the loop because it needs an open cursor. The first table's locale applies only
    // when none was set already.
    if (!FLocaleIDSet && FSourceTables.GetCount() > 0) {
        FLocaleID = static_cast<uint32_t>(SourceTable(0)->Cursor()->GetLocaleID());
    }
}

void TVORKELQueryManager::OpenExtraTables() {
    for (int32_t i = 0; i < FExtraTables.GetCount(); ++i) {
        static_cast<TVORKELSourceTable*>(FExtraTables.GetObjectAt(i))->Open(false);
    }
}

namespace {

// A condition that reads no column and is false needs no row read.
bool IsConstantFalse(TVORKELExprToken* Condition, uint32_t LocaleID) {
    // A condition with columns depends on the row, so it is left to the row reads. What remains
    // can be evaluated with an empty column loader.
    if (Condition == nullptr || vorkellb::ExpressionHasFields(Condition)) return false;
    vorkellb::EvaluateExpression(Condition, nullptr, LocaleID, {});
    // A condition's result is read as a 16-bit value, where zero means false; 1 = 0 therefore ends
    // the search before any table is touched.
    uint16_t value = 0;
    std::memcpy(&value, Condition->Value(), sizeof(value));
    return value == 0;
}

}  // namespace

bool TVORKELQueryManager::FirstJoinedRow() {
    if (IsConstantFalse(FScanExpressionTokens, FLocaleID) || IsConstantFalse(FTempScanExpressionTokens, FLocaleID)) {
        return false;
    }
    return MasterSourceTable()->FirstRecordRead(jtNone);
}

bool TVORKELQueryManager::LastJoinedRow() { return MasterSourceTable()->LastRecordRead(jtNone); }

bool TVORKELQueryManager::NextJoinedRow() { return MasterSourceTable()->NextRecordRead(); }

bool TVORKELQueryManager::PriorJoinedRow() { return MasterSourceTable()->PriorRecordRead(); }

bool TVORKELQueryManager::RefreshJoinedRow() { return MasterSourceTable()->RefreshRecordRead(); }

void TVORKELQueryManager::BuildAllJoinFilters() {
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) SourceTable(i)->BuildJoinFilters();
}

void TVORKELQueryManager::ResetAllJoinFilters() {
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) SourceTable(i)->ResetJoinFilters();
}

// Maps a column token's DataSource to its source table. The remembered position is only a hint: it
// is checked against the list's current length and contents on each call, so reordering or
// shortening the list needs no reset here.
TVORKELSourceTable* TVORKELQueryManager::ColumnSourceTable(vorkellb::TVORKELBaseObject* Source) {
    if (Source == nullptr) return nullptr;
    // Every value read asks this: a type check each time would cost more
    // than reading most values.
    const int32_t count = FSourceTables.GetCount();
    if (FLastColumnSource < count && FSourceTables.GetObjectAt(FLastColumnSource) == Source) {
        return static_cast<TVORKELSourceTable*>(Source);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (FSourceTables.GetObjectAt(i) == Source) {
            FLastColumnSource = i;
            return static_cast<TVORKELSourceTable*>(Source);
        }
    }
    // Reached for sources outside the joined list. The checked cast gives null for an object that
    // is not a source table, and the result is not remembered.
    return dynamic_cast<TVORKELSourceTable*>(Source);
}

void TVORKELQueryManager::GetSourceColumnValue(const uint8_t* RecordData, TVORKELExprToken& ExpToken) {
    // The columns of one expression can come from several tables, so each value is read from its
    // own table's current record buffer instead of a record passed in.
    static_cast<void>(RecordData);
    TVORKELSourceTable* table = ColumnSourceTable(ExpToken.DataSource);
    // A column whose source table or cursor is absent reads as NULL instead of failing.
    if (table == nullptr || table->Cursor() == nullptr) {
        ExpToken.IsNull = true;
        return;
    }
    vorkelen::TVORKELCursor& cursor = *table->Cursor();
    const vorkelcn::TVORKELFieldDefinition* field = cursor.GetPhysicalFieldDefinitionByNumber(ExpToken.FieldNumber);
    // The token's buffer must have the field's size before EvaluateField fills it. Strings and
    // blobs are exempt and keep the size the token already has.
    if (field->DataType != vorkelcn::dtBlob && field->DataType != vorkelcn::dtString &&
        ExpToken.DataSize() != field->DataSize) {
        ExpToken.ChangeDataSize(field->DataSize);
    }
    cursor.EvaluateField(table->CurRecordBuffer(), ExpToken);
}

// Evaluates against the rows the source tables stand on now, so position them first. ExpToken must
// not be null, since its value is read afterwards; EvaluateScan and EvaluateTempScan pass their
// conditions on unchecked.
bool TVORKELQueryManager::EvaluateCondition(TVORKELExprToken* ExpToken) {
    vorkellb::EvaluateExpression(ExpToken, nullptr, FLocaleID, FSourceColumnLoader);
    uint16_t value = 0;
    std::memcpy(&value, ExpToken->Value(), sizeof(value));
    return value != 0;
}

bool TVORKELQueryManager::EvaluateScan() { return EvaluateCondition(FScanExpressionTokens); }

bool TVORKELQueryManager::EvaluateTempScan() { return EvaluateCondition(FTempScanExpressionTokens); }

// The result stays in the token for the caller to read.
void TVORKELQueryManager::EvaluateOnSourceRows(TVORKELExprToken* ExpToken) {
    vorkellb::EvaluateExpression(ExpToken, nullptr, FLocaleID, FSourceColumnLoader);
}

// Has no column loader, so it is meant for expressions that read no column.
void TVORKELQueryManager::EvaluateConstant(TVORKELExprToken* ExpToken) {
    vorkellb::EvaluateExpression(ExpToken, nullptr, FLocaleID, {});
}

// Takes over Condition, which must already be detached from its former tree, as MoveToWhere does.
// With a.x > 1 in place, adding a.y = 2 leaves both under one AND.
void TVORKELQueryManager::AddWhereCondition(TVORKELExprToken* Condition) {
    vorkellb::TVORKELExprTree tree(FWhereExpressionTokens);
    vorkellb::AddAndCondition(tree, vorkellb::TVORKELExprTree(Condition));
    // The local tree owned the old condition during the merge. Releasing it hands the merged root
    // back to the member, which would otherwise be left pointing at freed tokens.
    FWhereExpressionTokens = tree.release();
    // The root may have changed, and walks that follow UpperExpToken must end at it.
    FWhereExpressionTokens->UpperExpToken = nullptr;
    FHasWhereExpression = true;
}

}  // namespace vorkelsq
