// INSERT, UPDATE, DELETE and the transaction statements.
#include "engine/expr/parse/expr_lexer.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/parser/parse_options.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/path_utils.h"

namespace vorkelsq {

using vorkellb::TVORKELExprParser;

namespace {

// Reads the rest of a data-changing or transaction statement once its leading keyword has been
// consumed, and records it in the query manager's own fields. Target columns gather in
// FUpdateFields and new values in FUpdateValues, except that an INSERT from a SELECT passes the
// value side to a subquery. Clauses are tried in a fixed order, so a word that comes too early or
// too late stays unread until ParseEndOfStatement meets it. The words in this macro may follow a
// table name in UPDATE ... FROM and DELETE, and so must not be taken for its alias.
#define VORKEL_UPDATE_DELETE_END_WORDS                                                                \
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", \
        "NOWHEREJOINS"

// A table name as a table of the statement's database sees it: the file
// name without the data-file extension.
std::string BareTableName(std::string Name) {
    // Both separator styles become one before the name is cut out: `data/orders` and `data\orders`
    // reach the extraction as the same text. Name is a copy, so the caller's string keeps its
    // slashes.
    for (char& c : Name) {
        if (c == '/') c = '\\';
    }
    return vorkellb::ExtractNameWithoutExtension(Name, vorkelen::GetEngineManager().DataExtension());
}

}  // namespace

// Reads one target column for both the INSERT column list and UPDATE ... SET. The verifier must
// accept the tree as a field before FieldName and SourceAlias are taken from it. The field joins
// FUpdateFields before parsing, so the list already holds it if an error cuts the method short.
TVORKELUpdateField* TVORKELQueryManager::ParseUpdateFieldItem() {
    TVORKELExprParser& p = Parser();
    auto* field = new TVORKELUpdateField(this);
    FUpdateFields.Add(field);
    // The mark has to come before the parse, because ExpressionAsString later returns the source
    // text that starts here.
    p.MarkExpression();
    field->ExpressionTokens = p.ParseExpression8(kNameOptions).release();
    field->ExpressionLiteral = p.ExpressionAsString();
    Verifier().CheckFieldTokenType(field->ExpressionTokens);
    field->FieldName = field->ExpressionTokens->FieldName;
    field->AliasName = field->ExpressionTokens->SourceAlias;
    return field;
}

// One field named `*` stands for the whole column list when an INSERT names no columns.
void TVORKELQueryManager::AddAllColumnsUpdateField() {
    auto* field = new TVORKELUpdateField(this);
    FUpdateFields.Add(field);
    field->FieldName.assign(1, '*');
}

void TVORKELQueryManager::ParseInsert() {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("INTO")) p.ExpectedExpressionError("INTO", false);
    p.NextToken();
    const int32_t line = p.CurLine();
    const int32_t column = p.CurColumn();
    TVORKELSourceTable* table = AddSourceTable(ParseTableName(), line, column);
    // The listed words may directly follow the table name. Without them, `INSERT INTO t VALUES
    // (1)` would read VALUES as the alias of t.
    const std::string alias = ParseCorrelationName({"EXCLUSIVE", "VALUES", "SELECT"}, false);
    if (!alias.empty()) table->SetAliasName(alias);
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        table->FExclusive = true;
        p.NextToken();
    }
    WantLiveResult = true;

    bool selectInParentheses = false;
    // A parenthesis here opens either a column list, as in `t (a, b) VALUES (1, 2)`, or a
    // bracketed query, as in `t (SELECT ...)`. The next token decides. In the second case the
    // parenthesis stays open until the subquery has been read.
    if (p.SkipToken('(')) {
        if (p.CheckTokenSymbol("SELECT")) {
            selectInParentheses = true;
            AddAllColumnsUpdateField();
        } else {
            do {
                ParseUpdateFieldItem();
            } while (p.SkipToken(','));
            p.ErrorIfNotSkipToken(')');
        }
    } else {
        AddAllColumnsUpdateField();
    }

    if (!selectInParentheses && p.CheckTokenSymbol("VALUES")) {
        p.NextToken();
        p.ErrorIfNotSkipToken('(');
        do {
            auto* value = new TVORKELUpdateValue(this);
            FUpdateValues.Add(value);
            p.MarkExpression();
            // These options leave out table qualifiers and subselects, so a VALUES item is parsed
            // without reference to a source table.
            value->ExpressionTokens = p.ParseExpression1(kValuesOptions).release();
            value->ExpressionLiteral = p.ExpressionAsString();
        } while (p.SkipToken(','));
        p.ErrorIfNotSkipToken(')');
    } else {
        if (!p.CheckTokenSymbol("SELECT")) p.ExpectedExpressionError("VALUES or SELECT", false);
        auto* select = new TVORKELQueryManager(FStatementManager);
        // Must be set before ParseSubQuery: ParseSelect reads it to treat COMMIT as an end word.
        // Otherwise, in `INSERT INTO t SELECT * FROM s COMMIT`, COMMIT would pass for the alias of
        // s.
        select->SubSelectType = TVORKELSubSelectType::stInsertSelect;
        select->WantLiveResult = true;
        AddSubQuery(select);
        ParseSubQuery(select);
        if (selectInParentheses) p.ErrorIfNotSkipToken(')');
    }
    ParseCommitClause();
    ParseEndOfStatement();
}

void TVORKELQueryManager::ParseUpdate() {
    TVORKELExprParser& p = Parser();
    const int32_t line = p.CurLine();
    const int32_t column = p.CurColumn();
    TVORKELSourceTable* table = AddSourceTable(ParseTableName(), line, column);
    const std::string alias = ParseCorrelationName({"EXCLUSIVE", "SET"}, false);
    if (!alias.empty()) table->SetAliasName(alias);
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        table->FExclusive = true;
        p.NextToken();
    }
    WantLiveResult = true;
    p.ErrorIfNotSymbol("SET");
    p.NextToken();
    // Each pass adds one field and one value, so equal positions in the two lists belong together:
    // `SET a = 1, b = a + 1` gives a, b and 1, a + 1.
    do {
        ParseUpdateFieldItem();
        // The column was read as a primary, which stops before `=`. A full expression would have
        // swallowed `a = 1` as a comparison.
        p.ErrorIfNotSkipToken('=');
        auto* value = new TVORKELUpdateValue(this);
        FUpdateValues.Add(value);
        p.MarkExpression();
        value->ExpressionTokens = p.ParseExpression1(kJoinOptions).release();
        value->ExpressionLiteral = p.ExpressionAsString();
    } while (p.SkipToken(','));
    if (p.CheckTokenSymbol("FROM")) {
        p.NextToken();
        ParseUpdateFromClause(table);
    }
    ParseWhere();
    ParseCommitClause();
    ParseJoinSwitches();
    ParseEndOfStatement();
}

// Matches the first table of the FROM clause against the source table ParseUpdate has already
// added, so no second entry is made for it. Leading parentheses are counted and handed to
// ParseJoins, as they close among the joins: `FROM ((t JOIN ...` passes 2.
void TVORKELQueryManager::ParseUpdateFromClause(TVORKELSourceTable* UpdateTable) {
    TVORKELExprParser& p = Parser();
    int32_t parentheses = 0;
    while (p.SkipToken('(')) ++parentheses;
    // The first reference names the table being updated again, so that
    // joins can start from it.
    const int32_t line = p.CurLine();
    // Position and literal are kept before the name is consumed, so that an error points at the
    // name and not at the token after it.
    const int32_t column = p.CurColumn();
    std::string literal;
    const std::string name = ParseTableName(&literal);
    if (vorkellb::CompareAnsiTextNoCase(BareTableName(name), UpdateTable->TableName()) != 0) {
        p.ExpectedExpressionError("UPDATE table name", literal, line, column);
    }
    const bool withAs = p.CheckTokenSymbol("AS");
    if (withAs) p.NextToken();
    const int32_t aliasLine = p.CurLine();
    const int32_t aliasColumn = p.CurColumn();
    const std::string aliasLiteral = p.TokenLiteralString();
    const std::string alias = withAs ? ParseNameToken("table correlation name")
                                     : ParseCorrelationName({VORKEL_UPDATE_DELETE_END_WORDS}, true);
    // The alias may be left out here, but one that is given must equal the UPDATE alias, ignoring
    // case.
    if (!alias.empty() && vorkellb::CompareAnsiTextNoCase(alias, UpdateTable->AliasName()) != 0) {
        p.ExpectedExpressionError("UPDATE table correlation name", aliasLiteral, aliasLine, aliasColumn);
    }
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        UpdateTable->FExclusive = true;
        p.NextToken();
    }
    ParseJoins(parentheses);
    while (p.SkipToken(',')) {
        FJoinedResult = true;
        ParseTableReference({VORKEL_UPDATE_DELETE_END_WORDS});
    }
}

// Reads its tables through ParseTableReferences, as SELECT does, and fills neither update list.
void TVORKELQueryManager::ParseDelete() {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("FROM")) p.ExpectedExpressionError("FROM", false);
    p.NextToken();
    WantLiveResult = true;
    ParseTableReferences({VORKEL_UPDATE_DELETE_END_WORDS});
    ParseWhere();
    ParseCommitClause();
    ParseJoinSwitches();
    ParseEndOfStatement();
}

// The list is cleared first, so a statement without WITH leaves it empty and no names remain from
// earlier use.
void TVORKELQueryManager::ParseStartTransaction() {
    TVORKELExprParser& p = Parser();
    FTransactionTables->Clear();
    if (p.CheckTokenSymbol("WITH")) {
        p.NextToken();
        do {
            FTransactionTables->Add(ParseTableName());
        } while (p.SkipToken(','));
    }
    ParseEndOfStatement();
}

void TVORKELQueryManager::ParseRollback() {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("WORK")) p.NextToken();
    ParseEndOfStatement();
}

// WORK is optional and leaves no trace, but it must precede FLUSH: in `COMMIT FLUSH WORK` the last
// word is left for ParseEndOfStatement.
void TVORKELQueryManager::ParseCommit() {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("WORK")) p.NextToken();
    if (p.CheckTokenSymbol("FLUSH")) {
        FCommitFlush = true;
        p.NextToken();
    }
    ParseEndOfStatement();
}

}  // namespace vorkelsq
