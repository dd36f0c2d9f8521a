// Preparation of SELECT, INSERT, UPDATE and DELETE: the source tables are
// opened, every column bound and every condition type-checked, the joins
// built, a live or canned SELECT result chosen, and the column and value
// lists of INSERT and UPDATE resolved. Every error is the checker's 11949 at
// its token; nothing runs before all of them passed.
#include "engine/cursor/core/cursor.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/check/expr_type_rules.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

// Binds a column token to a field of a source table.
void BindToField(TVORKELExprToken& Token, TVORKELSourceTable& Table, const vorkelcn::TVORKELFieldDefinition& Field) {
    // The token takes the table's alias and the definition's own spelling of the name, whatever
    // the statement wrote. DataSource refers to the table object itself, not to a copy.
    Token.DataSource = &Table;
    Token.SourceAlias = Table.AliasName();
    Token.FieldName = Field.FieldName;
    Token.TokenLiteral = Field.FieldName;
    Token.FieldNumber = Field.FieldNum;
    Token.DataType = Field.DataType;
    Token.SubType = Field.SubType;
    Token.ChangeDataSize(Field.DataSize);
    Token.DataDecimals = Field.DataDecimals;
}

const char* const kOnlyTargetColumns = "Only columns from the table being updated can be assigned a value";
const char* const kColumnCount = "The number of columns must match match the number of values";

}  // namespace

// ---- SELECT -----------------------------------------------------------------------

void TVORKELQueryManager::PrepareSelect() {
    // 1.
    if (FIdentityOnly) {
        // This path opens no source table and binds nothing; the two calls keep the order used at
        // the end of the method, where the result table is also prepared before it is created.
        PrepareResultTable();
        CreateResultTable();
        return;
    }
    // 2.
    if (FDistinctResult && FGroupByFields.GetCount() != 0) FDistinctResult = false;
    // 3. and 4.
    OpenSourceTables();
    // The binder is set once the tables are open, because column names are resolved against them,
    // and before the first expressions of the statement are analysed.
    SetColumnBinder(&TVORKELQueryManager::BindSourceColumn);
    AnalyzeSelectList();
    // 5. A single-row aggregate result counts as grouped, so HAVING is
    // accepted on it.
    if (FGroupByFields.GetCount() == 0) {
        // Both the single-row and the simple-function decision are made here, so a statement with
        // GROUP BY skips them along with the HAVING check below.
        FSingleRowResult = IsSingleRowResult();
        if (FSingleRowResult) FGroupedResult = true;
        if (FHavingExpressionTokens != nullptr && !FSingleRowResult) {
            Verifier().GeneralError(FHavingExpressionTokens->Line, FHavingExpressionTokens->Column,
                                    "A GROUP BY clause must exist in order to use the HAVING clause");
        }
        FSimpleFunctionResult = IsSimpleFunctionResult();
    }
    // 6. and 7.
    if (FOrderByFields.GetCount() != 0) CheckOrderBy();
    // This first search serves the live result, which hands FOrderByIndexPos to the driver's
    // cursor. A canned result either drops the outcome or searches again in step 10.
    FindOrderByIndex();
    // 8. A live result: the driver's own cursor.
    if (CanProduceLiveResult()) {
        // The flags are more than a record of the choice: with FLiveResult set,
        // OptimizeWhereCondition turns each condition into an active filter on the cursor and adds
        // no temporary scan condition.
        FInPlaceResult = true;
        FLiveResult = true;
        if (FWhereExpressionTokens != nullptr) {
            VerifyWhereExpression(true, true);
            ExtractWhereJoins(FNoWhereJoins);
        }
        // From here the cursor of the driver table serves as the result. It is marked as a result
        // set, and its table manager counts one more client, just for a select that is neither
        // nested nor merged.
        TVORKELSourceTable* driver = MasterSourceTable();
        vorkelen::TVORKELCursor* cursor = driver->Cursor();
        const bool merged = FMergeType != mtNone;
        if (SubSelectType == TVORKELSubSelectType::stNone && !merged) {
            cursor->SetResultSet(true);
            if (cursor->GetTableManager() != nullptr) cursor->GetTableManager()->IncClientUseCount();
        }
        OpenExtraTables();
        SetupLiveFieldMapping();
        FResultCursor = cursor;
        // A stSubSelect query or a merged one gets the fixed position even if an index was found
        // for ORDER BY. This test is narrower than the one above, which asks for stNone, so the
        // two must not be folded into one.
        cursor->SetIndexPos(SubSelectType == TVORKELSubSelectType::stSubSelect || merged ? uint8_t{255}
                                                                                          : FOrderByIndexPos);
        // Returning here skips the join steps and the result table; a live result reads through
        // FResultCursor, which is the same cursor object the driver owns.
        return;
    }
    // 9. A canned result.
    FLiveResult = false;
    // BuildInsertSelectValues reads the live flag later to decide whether a column of this select
    // is read from its source tables or from its result.
    FInPlaceResult = false;
    AddCartesianJoins();
    AddJoinExpressions(true);
    // Right outer joins must be gone before the WHERE joins are extracted: the extractor asks the
    // join graph about inner and left outer joins and has no case for a right outer one.
    ConvertRightOuterJoins();
    // 10.
    if (FTopRows == -1) {
        // Without a row limit (-1) an existing index is not used for the order; with one, the
        // index is looked for again now that the joins are known.
        FOrderByExistingIndex = false;
    } else {
        FindOrderByIndex();
    }
    // 11.
    if (FWhereExpressionTokens != nullptr) {
        VerifyWhereExpression(true, true);
        ExtractWhereJoins(FNoWhereJoins);
    }
    // 12.
    if (FHavingExpressionTokens != nullptr) PrepareHaving();
    // 13.
    SortSourceTables();
    NumberJoinOrders();
    RemoveRedundantJoins();
    // 14.
    if (FGroupByFields.GetCount() != 0 && !FSingleRowResult) {
        CheckGroupBy();
    } else if (FDistinctResult) {
        CheckDistinct();
    }
    // 15.
    if (FScanExpressionTokens != nullptr) VerifyScanExpression(true, true);
    // 16.
    if (FJoinedResult) {
        // FJoinedResult may have been set by ExtractWhereJoins itself, so a FROM list without
        // joins can still arrive here. The WHERE pointer is tested again below because the first
        // walk may have taken the whole condition and left it null.
        VerifyJoins(true, true);
        ReduceJoins();
        if (FWhereExpressionTokens != nullptr) ExtractWhereJoins(FNoWhereJoins);
    }
    // 17. An INTO table is made only when the statement runs, so that a
    // statement prepared and freed unrun neither creates nor replaces it.
    PrepareResultTable();
    if (FResultTableName.empty()) CreateResultTable();
    OpenExtraTables();
}

// The condition is checked twice around the binding: first with its aggregates still in place,
// then with each one replaced by a result column, so that the second check sees the result
// columns' types.
void TVORKELQueryManager::PrepareHaving() {
    VerifyHavingExpression(false);
    BindHavingAggregates();
    VerifyHavingExpression(true);
}

// In HAVING COUNT(*) > 5 the comparison is popped first and pushes both operands; the constant has
// no children, and COUNT(*) is looked up among the result columns. The walk keeps its own stack,
// and null children are pushed freely because the loop skips them. The right operand is popped
// before the left, so if both hold unknown aggregates the right one is reported.
void TVORKELQueryManager::BindHavingAggregates() {
    // Walks the condition; each aggregate becomes a column of the result.
    std::vector<TVORKELExprToken*> pending{FHavingExpressionTokens};
    while (!pending.empty()) {
        TVORKELExprToken* token = pending.back();
        pending.pop_back();
        if (token == nullptr) continue;
        if (token->TokenType == vorkellb::etFUNC && vorkellb::IsAggregateOperator(token->TokenOperator)) {
            // The lookup compares the whole aggregate, so it has to happen before the arguments
            // are freed below. The column is dereferenced afterwards without another test, which
            // relies on GeneralError not returning.
            TVORKELResultField* column = FindResultFieldByExpression(token);
            if (column == nullptr) {
                Verifier().GeneralError(token->Line, token->Column,
                                        "Expression in HAVING clause not found in source columns");
            }
            for (TVORKELExprToken*& argument : token->ArgumentExpTokens) vorkellb::FreeExpressionTree(argument);
            token->ArgumentExpTokens.clear();
            vorkellb::FreeExpressionTree(token->LeftExpToken);
            vorkellb::FreeExpressionTree(token->RightExpToken);
            // The node is rewritten in place, so its parent's pointer stays valid and needs no
            // update.
            token->TokenType = vorkellb::etFIELD;
            token->TokenOperator = vorkellb::eoNOTDEFINED;
            token->FunctionDefinition = nullptr;
            // A result column belongs to no source table; FieldNumber, set from ResultNum below,
            // identifies it instead.
            token->DataSource = nullptr;
            token->SourceAlias.clear();
            token->FieldName = column->ResultName;
            token->TokenLiteral = column->ResultName;
            token->FieldNumber = column->ResultNum;
            token->DataType = column->ResultDataType;
            token->SubType = column->ResultSubType;
            token->ChangeDataSize(column->ResultDataSize);
            token->DataDecimals = column->ResultDataDecimals;
            // The node is a leaf now, so there is nothing below it to push.
            continue;
        }
        pending.push_back(token->LeftExpToken);
        pending.push_back(token->RightExpToken);
        for (TVORKELExprToken* argument : token->ArgumentExpTokens) pending.push_back(argument);
    }
}

// ---- INSERT, UPDATE, DELETE -------------------------------------------------------------

void TVORKELQueryManager::CheckServerRights() {
    // The rights are checked through the database manager of the driver table; when there is no
    // driver, or it has no manager, the call does nothing.
    TVORKELSourceTable* driver = MasterSourceTable();
    if (driver != nullptr && driver->DatabaseManager() != nullptr) DoCheckRights(driver->DatabaseManager());
}

void TVORKELQueryManager::PrepareInsert() {
    OpenSourceTables();
    CheckServerRights();
    // The values taken from the select must exist before ResolveUpdateColumns runs, since that
    // method compares the number of columns with the number of values.
    if (FSubQueries.GetCount() != 0) BuildInsertSelectValues();
    ResolveUpdateColumns(true);
    VerifyUpdateValues(true, true);
    OpenExtraTables();
}

void TVORKELQueryManager::PrepareUpdate() { PrepareUpdateOrDelete(true); }

void TVORKELQueryManager::PrepareDelete() { PrepareUpdateOrDelete(false); }

// UPDATE and DELETE share this sequence and differ in the column and value step alone. The joins
// are complete and the tables sorted before the target columns are resolved against the driver.
void TVORKELQueryManager::PrepareUpdateOrDelete(bool UpdateColumns) {
    OpenSourceTables();
    AddCartesianJoins();
    AddJoinExpressions(true);
    ConvertRightOuterJoins();
    if (FWhereExpressionTokens != nullptr) {
        // The conditions are bound before their joins are looked for.
        VerifyWhereExpression(true, true);
        ExtractWhereJoins(FNoWhereJoins);
    }
    if (FHavingExpressionTokens != nullptr) PrepareHaving();
    SortSourceTables();
    NumberJoinOrders();
    CheckServerRights();
    RemoveRedundantJoins();
    if (UpdateColumns) {
        ResolveUpdateColumns(false);
        VerifyUpdateValues(true, true);
    }
    // ExtractWhereJoins may have moved parts of the condition away or emptied it, so what is left
    // is tested for null and verified again, followed by the scan conditions that received the
    // moved parts.
    if (FWhereExpressionTokens != nullptr) VerifyWhereExpression(true, true);
    if (FScanExpressionTokens != nullptr) VerifyScanExpression(true, true);
    if (FJoinedResult) {
        VerifyJoins(true, true);
        ReduceJoins();
        if (FWhereExpressionTokens != nullptr) ExtractWhereJoins(FNoWhereJoins);
    }
    OpenExtraTables();
}

// Resolves each target column to a field of the driver table, expanding "*" where allowed, then
// compares the counts and notes whether a blob is written. INSERT passes true for AllowAllColumns;
// UPDATE passes false and gets an error for "*".
void TVORKELQueryManager::ResolveUpdateColumns(bool AllowAllColumns) {
    vorkellb::TVORKELExprVerifier& verifier = Verifier();
    TVORKELSourceTable* driver = MasterSourceTable();
    // A stand-in column token where a column has none (the implicit "*").
    auto at = [&](TVORKELUpdateField* Field, TVORKELExprToken& StandIn) -> TVORKELExprToken* {
        // The result may point into the caller's StandIn, so it must not be kept beyond that
        // variable's scope. The fallback position comes from the driver, which must exist for a
        // column without a token.
        if (Field->ExpressionTokens != nullptr) return Field->ExpressionTokens;
        StandIn.TokenType = vorkellb::etFIELD;
        StandIn.TokenLiteral = Field->FieldName;
        StandIn.FieldName = Field->FieldName;
        StandIn.Line = driver->FLine;
        StandIn.Column = driver->FColumn;
        return &StandIn;
    };
    // 1.
    for (int32_t i = 0; i < FUpdateFields.GetCount(); ++i) {
        auto* field = static_cast<TVORKELUpdateField*>(FUpdateFields.GetObjectAt(i));
        TVORKELExprToken standIn;
        if (field->FieldName == "*") {
            if (!AllowAllColumns) verifier.ExpectedExpressionError(at(field, standIn), "column name");
            uint16_t unused = 0;
            TVORKELSourceTable* table = FindSourceTable(field->AliasName, "*", unused, false);
            if (table == nullptr) verifier.ExpectedExpressionError(at(field, standIn), "column name");
            if (table != driver) {
                TVORKELExprToken* token = at(field, standIn);
                verifier.GeneralError(token->Line, token->Column, kOnlyTargetColumns);
            }
            // Every expanded column receives this one position, so a later error on any of them
            // points to where the "*" stood.
            const int32_t line = at(field, standIn)->Line;
            const int32_t column = at(field, standIn)->Column;
            // Extract hands the entry to the unique_ptr, which deletes it at the end of this
            // block. The expanded columns are inserted from the same index onwards, in table
            // order.
            std::unique_ptr<TVORKELBaseObject> star(FUpdateFields.Extract(i));
            vorkelen::TVORKELCursor& cursor = *table->Cursor();
            int32_t position = i;
            for (uint16_t f = 1; f <= cursor.GetFieldCount(); ++f) {
                const vorkelcn::TVORKELFieldDefinition& definition = *cursor.GetFieldDefinitionByPos(f);
                // Hidden fields get no entry, so they don't count when columns and values are
                // compared.
                if (definition.Hidden) continue;
                auto added = std::make_unique<TVORKELUpdateField>(this);
                added->SourceTable = table;
                added->AliasName = table->AliasName();
                added->FieldName = definition.FieldName;
                added->ExpressionLiteral = definition.FieldName;
                added->FieldNum = definition.FieldNum;
                added->DataType = definition.DataType;
                added->SubType = definition.SubType;
                added->DataSize = definition.DataSize;
                added->DataDecimals = definition.DataDecimals;
                auto* token = new TVORKELExprToken();
                added->ExpressionTokens = token;
                token->TokenType = vorkellb::etFIELD;
                token->TokenOperator = vorkellb::eoFIELD;
                token->SourceObject = this;
                token->Line = line;
                token->Column = column;
                BindToField(*token, *table, definition);
                FUpdateFields.Insert(position++, added.release());
            }
            // The loop's increment must land on the first entry after the expansion. With "*" at
            // index 0 and three visible fields, position ends at 3, i becomes 2 and the next turn
            // reads 3. With no visible field, i steps back by one and the same index is read
            // again, now holding the following entry.
            i = position - 1;
            continue;
        }
        uint16_t fieldNum = 0;
        TVORKELSourceTable* table = FindSourceTable(field->AliasName, field->FieldName, fieldNum, false);
        // The field number comes back through fieldNum, and zero counts as not found even when a
        // table was returned.
        if (table == nullptr || fieldNum == 0) verifier.ExpectedExpressionError(at(field, standIn), "column name");
        if (table != driver) {
            TVORKELExprToken* token = at(field, standIn);
            verifier.GeneralError(token->Line, token->Column, kOnlyTargetColumns);
        }
        const vorkelcn::TVORKELFieldDefinition& definition = *table->Cursor()->GetFieldDefinitionByNumber(fieldNum);
        field->SourceTable = table;
        field->AliasName = table->AliasName();
        field->FieldName = definition.FieldName;
        field->ExpressionLiteral = definition.FieldName;
        field->FieldNum = definition.FieldNum;
        field->DataType = definition.DataType;
        field->SubType = definition.SubType;
        field->DataSize = definition.DataSize;
        field->DataDecimals = definition.DataDecimals;
        // A column without a token stays unbound, and VerifyUpdateValues then skips its pair.
        if (field->ExpressionTokens != nullptr) BindToField(*field->ExpressionTokens, *table, definition);
    }
    // 2.
    const int32_t columns = FUpdateFields.GetCount();
    const int32_t values = FUpdateValues.GetCount();
    if (columns != values && columns > 0) {
        // The error goes to the first column without a value, or to the last column when there are
        // too many values. Three columns and two values give index 2; two columns and four values
        // give index 1.
        auto* field = static_cast<TVORKELUpdateField*>(FUpdateFields.GetObjectAt(values > columns ? columns - 1 : values));
        TVORKELExprToken standIn;
        TVORKELExprToken* token = at(field, standIn);
        verifier.GeneralError(token->Line, token->Column, kColumnCount);
    }
    if (columns != values) {
        const TVORKELSourceTable* table = driver;
        // Reached when there are values but no columns at all, so no column token can carry the
        // position; the driver's is used, or 0 and 0 without a driver.
        verifier.GeneralError(table != nullptr ? table->FLine : 0, table != nullptr ? table->FColumn : 0, kColumnCount);
    }
    // 3.
    FHasBlobFields = false;
    for (int32_t i = 0; i < columns; ++i) {
        if (static_cast<TVORKELUpdateField*>(FUpdateFields.GetObjectAt(i))->DataType == vorkelcn::dtBlob) {
            FHasBlobFields = true;
        }
    }
}

// Column and value are paired by index, so ResolveUpdateColumns must have bound the columns and
// matched the counts first.
void TVORKELQueryManager::VerifyUpdateValues(bool AllowUnknownTypes, bool SetupParameters) {
    vorkellb::TVORKELExprVerifier& verifier = Verifier();
    for (int32_t i = 0; i < FUpdateValues.GetCount() && i < FUpdateFields.GetCount(); ++i) {
        auto* value = static_cast<TVORKELUpdateValue*>(FUpdateValues.GetObjectAt(i));
        auto* field = static_cast<TVORKELUpdateField*>(FUpdateFields.GetObjectAt(i));
        TVORKELExprToken* tree = value->ExpressionTokens;
        TVORKELExprToken* column = field->ExpressionTokens;
        if (tree == nullptr || column == nullptr) continue;
        // 1. VALUES of INSERT read no table; UPDATE values read the sources.
        if (FQueryType == qtInsert) {
            // Clearing the binder keeps column names in a VALUES list from being resolved against
            // the target table. Values that come from a select were built from its checked columns
            // and are not verified again, but they still pass steps 2 and 3.
            if (FSubQueries.GetCount() == 0) {
                verifier.OnVerifyField = {};
                verifier.VerifyExpression(tree, false, AllowUnknownTypes, SetupParameters);
            }
        } else {
            SetColumnBinder(&TVORKELQueryManager::BindSourceColumn);
            verifier.VerifyExpression(tree, false, AllowUnknownTypes, SetupParameters);
        }
        // 2.
        if (tree->IsParameter && SetupParameters) {
            // A bare parameter has no type of its own, so it takes the column's; it is marked null
            // because no value has been supplied yet. This precedes the type check below, which
            // then compares matching attributes.
            tree->CopyAttributes(*column);
            tree->IsNull = true;
        } else {
            verifier.VerifyDateTimeLiteral(column, tree);
        }
        // 3.
        verifier.CheckArgumentTypes(column, tree, AllowUnknownTypes, false);
    }
}

namespace {

// A copied tree takes the places of the tokens it was copied from, so that
// its errors point into the statement text.
void CopyPositions(const TVORKELExprToken* From, TVORKELExprToken* To) {
    if (From == nullptr || To == nullptr) return;
    To->Line = From->Line;
    To->Column = From->Column;
    CopyPositions(From->LeftExpToken, To->LeftExpToken);
    CopyPositions(From->RightExpToken, To->RightExpToken);
    for (std::size_t i = 0; i < From->ArgumentExpTokens.size() && i < To->ArgumentExpTokens.size(); ++i) {
        CopyPositions(From->ArgumentExpTokens[i], To->ArgumentExpTokens[i]);
    }
}

}  // namespace

// Adds one value for each visible column of the first sub-query. That select must be prepared
// already, as its live flag and its result column types are read here.
void TVORKELQueryManager::BuildInsertSelectValues() {
    auto* select = static_cast<TVORKELQueryManager*>(FSubQueries.GetObjectAt(0));
    for (int32_t i = 0; i < select->FResultFields.GetCount(); ++i) {
        const TVORKELResultField* column = select->ResultField(i);
        if (column->IsHidden) continue;
        auto value = std::make_unique<TVORKELUpdateValue>(this);
        value->ExpressionLiteral = column->ExpressionLiteral;
        if (select->FLiveResult) {
            // A live select has no result table to read, so the value is the column's expression
            // itself. It is copied because the select keeps its own tree.
            value->ExpressionTokens = vorkellb::CopyExpressionTree(column->ExpressionTokens);
            CopyPositions(column->ExpressionTokens, value->ExpressionTokens);
        } else {
            auto* token = new TVORKELExprToken();
            value->ExpressionTokens = token;
            token->TokenType = vorkellb::etFIELD;
            token->TokenOperator = vorkellb::eoFIELD;
            // For a canned select the value is a plain reference to a column of its result, found
            // by ResultNum, so the expression is not evaluated a second time against the source
            // tables.
            token->SourceObject = select;
            token->SourceAlias = column->AliasName;
            token->TokenLiteral = column->ResultName;
            token->FieldName = column->ResultName;
            token->FieldNumber = column->ResultNum;
            token->DataType = column->ResultDataType;
            token->SubType = column->ResultSubType;
            token->ChangeDataSize(column->ResultDataSize);
            token->DataDecimals = column->ResultDataDecimals;
            if (column->ExpressionTokens != nullptr) {
                token->Line = column->ExpressionTokens->Line;
                token->Column = column->ExpressionTokens->Column;
            }
        }
        FUpdateValues.Add(value.release());
    }
}

}  // namespace vorkelsq
