// Name resolution and column binding of a statement: which source table and
// field a column reference names, the type checker's binding callbacks for
// the select list, the conditions, HAVING and the update values, and the
// checks that a WHERE, scan or HAVING condition is a plain BOOLEAN.
#include "engine/expr/check/expr_type_rules.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

bool SameName(const std::string& A, const std::string& B) { return vorkellb::CompareAnsiTextNoCase(A, B) == 0; }

// The query manager a column token was written in, Fallback when none.
TVORKELQueryManager* OwnQuery(const TVORKELExprToken& Token, TVORKELQueryManager* Fallback) {
    auto* query = dynamic_cast<TVORKELQueryManager*>(Token.SourceObject);
    return query != nullptr ? query : Fallback;
}

}  // namespace

// FieldNum is a 1-based field number and 0 means none. An alias settles the search: the first
// table with that alias decides, and a field missing there gives nullptr even if another table has
// it. Without an alias, the first table in list order that has the field wins. For a whole-table
// reference the table comes back with FieldNum still 0, so callers that need a field must test
// both results, as BindSourceColumn does.
TVORKELSourceTable* TVORKELQueryManager::FindSourceTable(const std::string& Alias, const std::string& FieldName,
                                                         uint16_t& FieldNum, bool AllowEmptyName) const {
    FieldNum = 0;
    const bool wholeTable = FieldName == "*" || (FieldName.empty() && AllowEmptyName);
    if (!Alias.empty()) {
        for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
            TVORKELSourceTable* table = SourceTable(i);
            if (!SameName(table->AliasName(), Alias)) continue;
            if (wholeTable) return table;
            FieldNum = table->FindField(FieldName);
            return FieldNum != 0 ? table : nullptr;
        }
        return nullptr;
    }
    if (wholeTable) return MasterSourceTable();
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = SourceTable(i);
        FieldNum = table->FindField(FieldName);
        if (FieldNum != 0) return table;
    }
    return nullptr;
}

TVORKELSourceTable* TVORKELQueryManager::FindSourceTableByAlias(const std::string& Alias) const {
    return FindSourceTable(Alias, true);
}

// Fills the token from the physical field definition. The lookup runs in the query the token was
// written in, so a sub-select's column is searched among that query's tables. Nothing in the token
// changes when the lookup fails.
bool TVORKELQueryManager::BindSourceColumn(TVORKELExprToken& Token) {
    TVORKELQueryManager* query = OwnQuery(Token, this);
    uint16_t fieldNum = 0;
    TVORKELSourceTable* table = query->FindSourceTable(Token.SourceAlias, Token.FieldName, fieldNum, false);
    if (table == nullptr || fieldNum == 0) return false;
    // Source columns are physical fields: a live result maps the logical ones
    // onto its select list.
    const vorkelcn::TVORKELFieldDefinition* field = table->Cursor()->GetPhysicalFieldDefinitionByNumber(fieldNum);
    Token.DataSource = table;
    Token.FieldNumber = fieldNum;
    // The table's own alias replaces what was written, so an unqualified column carries an alias
    // from here on.
    Token.SourceAlias = table->AliasName();
    Token.DataType = field->DataType;
    Token.SubType = field->SubType;
    Token.ChangeDataSize(field->DataSize);
    Token.DataDecimals = field->DataDecimals;
    return true;
}

// Binder for WHERE, scan and join conditions. It behaves like BindSourceColumn except for a column
// that belongs to an IN sub-select.
bool TVORKELQueryManager::BindStatementColumn(TVORKELExprToken& Token) {
    TVORKELQueryManager* query = OwnQuery(Token, this);
    if (query != this && query->SubSelectType == TVORKELSubSelectType::stSubSelect &&
        query->FResultFields.GetCount() > 0) {
        // The column of an IN sub-select stands for its first result column.
        const TVORKELResultField* first = query->ResultField(0);
        // Without a live result the column is read from the sub-select's result, so it gets the
        // result number and name and no DataSource. GetExpressionAliases matches this by reporting
        // no alias for such a column.
        if (!query->FLiveResult) {
            Token.DataSource = nullptr;
            Token.SourceAlias = first->AliasName;
            Token.FieldNumber = first->ResultNum;
            Token.FieldName = first->ResultName;
            Token.DataType = first->DataType;
            Token.SubType = first->SubType;
            Token.ChangeDataSize(first->DataSize);
            Token.DataDecimals = first->DataDecimals;
            return true;
        }
        // A live result is read through its source table, so the token takes the name of the
        // underlying field and is then bound like any source column.
        Token.FieldName = first->FieldName();
    }
    return BindSourceColumn(Token);
}

// Binder for the first HAVING pass. A column whose immediate parent is an aggregate function is
// bound to its source table. Others are accepted unbound, returning true so that verification goes
// on, and are left to BindResultColumn in the result pass.
bool TVORKELQueryManager::BindAggregateArgumentColumn(TVORKELExprToken& Token) {
    const TVORKELExprToken* parent = Token.UpperExpToken;
    if (parent == nullptr || parent->TokenType != vorkellb::etFUNC || !vorkellb::IsAggregateOperator(parent->TokenOperator)) {
        return true;
    }
    return BindSourceColumn(Token);
}

bool TVORKELQueryManager::BindResultColumn(TVORKELExprToken& Token) {
    uint16_t resultNum = 0;
    if (!FindResultField(true, Token.FieldName, resultNum, Token.SourceAlias)) return false;
    // resultNum counts from 1 while ResultField takes an index from 0, so result column 3 is
    // ResultField(2). The token keeps the 1-based number.
    const TVORKELResultField* column = ResultField(resultNum - 1);
    Token.SourceAlias = column->AliasName;
    Token.FieldNumber = resultNum;
    Token.DataType = column->ResultDataType;
    Token.SubType = column->ResultSubType;
    Token.ChangeDataSize(column->ResultDataSize);
    Token.DataDecimals = column->ResultDataDecimals;
    return true;
}

// The binder stays installed on the verifier after a verification ends, so a method that verifies
// an expression must first install the one it needs. The callback captures this query by pointer
// and must not be called once the query is gone.
void TVORKELQueryManager::SetColumnBinder(bool (TVORKELQueryManager::*Binder)(TVORKELExprToken&)) {
    Verifier().OnVerifyField = {[this, Binder](TVORKELExprToken& Token) { return (this->*Binder)(Token); }, this};
}

// A missing condition is valid and passes unchecked. The order matters: VerifyExpression calls the
// binder, which gives the columns their types, and CheckTypes then tests the type of the whole
// condition. Subtype 0 is required as well as BOOLEAN.
void TVORKELQueryManager::VerifyCondition(TVORKELExprToken* Condition, bool AllowUnknownTypes,
                                          bool SetupParameters) {
    if (Condition == nullptr) return;
    SetColumnBinder(&TVORKELQueryManager::BindStatementColumn);
    vorkellb::TVORKELExprVerifier& verifier = Verifier();
    verifier.VerifyExpression(Condition, true, AllowUnknownTypes, SetupParameters);
    verifier.CheckTypes(Condition, vorkellb::DataTypeSet({vorkelcn::dtBoolean}), vorkellb::SubTypeSet({0}),
                        AllowUnknownTypes);
}

void TVORKELQueryManager::VerifyWhereExpression(bool AllowUnknownTypes, bool SetupParameters) {
    VerifyCondition(FWhereExpressionTokens, AllowUnknownTypes, SetupParameters);
}

void TVORKELQueryManager::VerifyScanExpression(bool AllowUnknownTypes, bool SetupParameters) {
    VerifyCondition(FScanExpressionTokens, AllowUnknownTypes, SetupParameters);
}

// AddJoinExpressions calls this before it looks for the source table, because the columns must be
// bound by then.
void TVORKELQueryManager::VerifyJoinExpression(TVORKELExprToken* ExpToken, bool AllowUnknownTypes,
                                               bool SetupParameters) {
    VerifyCondition(ExpToken, AllowUnknownTypes, SetupParameters);
}

// HAVING is verified in two passes over the same tokens. With ResultPass false, aggregate
// arguments are bound to source fields; with ResultPass true, columns are bound to the columns of
// the result.
void TVORKELQueryManager::VerifyHavingExpression(bool ResultPass) {
    if (FHavingExpressionTokens == nullptr) return;
    SetColumnBinder(ResultPass ? &TVORKELQueryManager::BindResultColumn
                               : &TVORKELQueryManager::BindAggregateArgumentColumn);
    vorkellb::TVORKELExprVerifier& verifier = Verifier();
    // Unknown types are allowed inside the expression because the first pass leaves plain columns
    // unbound. The condition as a whole must still be BOOLEAN in either pass, hence the false
    // passed to CheckTypes.
    verifier.VerifyExpression(FHavingExpressionTokens, true, true, false);
    verifier.CheckTypes(FHavingExpressionTokens, vorkellb::DataTypeSet({vorkelcn::dtBoolean}),
                        vorkellb::SubTypeSet({0}), false);
}

}  // namespace vorkelsq
