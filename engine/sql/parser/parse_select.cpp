// SELECT: the identity query, the select list with its result names and
// classification, INTO, FROM, WHERE, GROUP BY, HAVING, ORDER BY, the
// trailing options, and UNION, INTERSECT and EXCEPT operands with the
// ordering and options of the whole result.
#include "engine/expr/functions/expr_builtins.h"
#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/expr/parse/expr_lexer.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/parser/parse_options.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

using vorkellb::TVORKELExprParser;
using vorkellb::TVORKELExprToken;
using vorkellb::TVORKELExprTree;

namespace {

// The words that end a table reference of a SELECT (and, inside INSERT ...
// SELECT, also COMMIT).
#define VORKEL_SELECT_END_WORDS                                                                                  \
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "ENCRYPTED", \
        "LOCALE", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "NOWHEREJOINS", "UNION", "INTERSECT", "EXCEPT"

// Parses a SELECT clause by clause into the query manager, sorting select items into plain
// columns, aggregates and expressions as it goes. An aggregate inside a larger expression is
// copied into a hidden result field, and its token is linked to that field. The first query of a
// UNION, INTERSECT or EXCEPT chain collects the operands as merge queries, then reads the ordering
// and options of the combined result. Behaviour depends on FMergeType and SubSelectType, which the
// creator of a nested query must set before it is parsed.
bool IsAggregateToken(const TVORKELExprToken* Token) {
    if (Token == nullptr || Token->TokenType != vorkellb::etFUNC) return false;
    switch (Token->TokenOperator) {
        case vorkellb::eoSUM:
        case vorkellb::eoRUNSUM:
        case vorkellb::eoCOUNT:
        case vorkellb::eoMIN:
        case vorkellb::eoMAX:
        case vorkellb::eoAVG:
        case vorkellb::eoSTDDEV:
        case vorkellb::eoLIST:
            return true;
        default:
            return false;
    }
}

}  // namespace

void TVORKELQueryManager::ParseSelect() {
    TVORKELExprParser& p = Parser();
    // `@@IDENTITY` arrives as two `@` tokens and a word. This form has no select list and no FROM,
    // so it ends here.
    if (p.CheckToken('@')) {
        p.NextToken();
        p.ErrorIfNotSkipToken('@');
        p.ErrorIfNotSymbol("IDENTITY");
        p.NextToken();
        FIdentityOnly = true;
        ParseEndOfStatement();
        return;
    }
    if (p.CheckTokenSymbol("ALL")) p.NextToken();
    if (p.CheckTokenSymbol("DISTINCT")) {
        FDistinctResult = true;
        p.NextToken();
    }
    do {
        ParseSelectItem();
    } while (p.SkipToken(','));
    // Set only for a lone, unqualified `*`. Neither `t.*` nor `*, a` counts as selecting all
    // columns in this sense.
    if (FResultFields.GetCount() == 1) {
        const TVORKELExprToken* only = ResultField(0)->ExpressionTokens;
        FSelectAllColumns = only != nullptr && only->TokenType == vorkellb::etFIELD && only->FieldName == "*" &&
                            only->SourceAlias.empty();
    }

    if (p.CheckTokenSymbol("INTO")) {
        // INTO is accepted only in the outermost query; a nested one has its own consumer and
        // cannot name a result table.
        if (!IsTopQuery()) p.InvalidExpressionError(false);
        p.NextToken();
        FResultTableName = ParseTableName();
        WantLiveResult = false;
    }

    if (!p.CheckTokenSymbol("FROM")) p.ExpectedExpressionError("FROM", false);
    p.NextToken();
    // COMMIT ends a table reference only under an INSERT, where a commit clause can follow. In
    // other queries it is not held back from being an alias.
    if (SubSelectType == TVORKELSubSelectType::stInsertSelect) {
        ParseTableReferences({VORKEL_SELECT_END_WORDS, "COMMIT"});
    } else {
        ParseTableReferences({VORKEL_SELECT_END_WORDS});
    }
    ParseWhere();
    ParseGroupBy();
    if (p.CheckTokenSymbol("HAVING")) {
        p.NextToken();
        FHasHavingExpression = true;
        FHavingResult = true;
        FHavingExpressionTokens = p.ParseExpression1(kHavingOptions).release();
    }
    // An operand of a set operation leaves ORDER BY to the whole result.
    if (FMergeType == mtNone) ParseOrderBy();
    ParseSelectOptions();
    // The closing parenthesis comes after the query's own options but before any set operator, as
    // in `(SELECT ... TOP 5) UNION ...`.
    if (FUsingParentheses) p.ErrorIfNotSkipToken(')');
    // An operand has a merge type and skips this, leaving the next operator to the first query. So
    // `A UNION B EXCEPT C` becomes a flat list, B and C under A, and not a nest. A query that
    // already has its ORDER BY takes no operands.
    if (FMergeType == mtNone && !FOrderedResult) ParseSetOperations();
    // Must follow ParseSetOperations, which may itself read an ORDER BY and set FOrderedResult.
    if (SubSelectType == TVORKELSubSelectType::stSubSelect && !FOrderedResult) AddAutomaticOrderBy();
    ParseEndOfStatement();
}

// Parses one item, classifies it, then reads its optional name. `a` is a column, `SUM(a)` an
// aggregate, `SUM(a) + 1` an aggregate expression and `a + 1` a plain expression. Naming comes
// last because ClassifyAggregate can clear ResultName.
void TVORKELQueryManager::ParseSelectItem() {
    TVORKELExprParser& p = Parser();
    auto* field = new TVORKELResultField(this);
    FResultFields.Add(field);
    p.MarkExpression();
    field->ExpressionTokens = p.ParseExpression1(kSelectItemOptions).release();
    field->ExpressionLiteral = p.ExpressionAsString();
    TVORKELExprToken* tree = field->ExpressionTokens;

    if (tree->TokenType == vorkellb::etFIELD) {
        field->AliasName = tree->SourceAlias;
        field->SetFieldName(tree->FieldName);
    } else if (vorkellb::ExpressionHasAggregates(tree)) {
        // When the whole item is an aggregate, the field itself carries the calculation.
        // Otherwise, as in `SUM(a) / COUNT(b)`, each aggregate gets its own hidden field.
        if (IsAggregateToken(tree)) {
            ClassifyAggregate(field, field->ExpressionLiteral);
        } else {
            field->IsExpression = true;
            field->IsAggregateExpression = true;
            FHasExpressions = true;
            FHasAggregateCalcs = true;
            ExtractAggregates(tree);
        }
    } else {
        field->IsExpression = true;
        FHasExpressions = true;
    }

    bool named = false;
    // AS is optional: a word after the item is its name unless it is INTO or FROM, so `SELECT a
    // total FROM t` names the column total.
    if (p.CheckTokenSymbol("AS")) {
        p.NextToken();
        named = true;
    } else if (p.TokenIsSymbol() && !p.CheckTokenSymbol("INTO") && !p.CheckTokenSymbol("FROM")) {
        named = true;
    }
    if (named) {
        p.MarkExpression();
        field->ResultExpressionTokens = p.ParseExpression8(kNameOptions).release();
        field->ResultExpressionLiteral = p.ExpressionAsString();
        Verifier().CheckFieldTokenType(field->ResultExpressionTokens);
        field->ResultName = field->ResultExpressionTokens->FieldName;
        field->AutoResultName = false;
    }
}

// Reads a column name or a column number, for GROUP BY and ORDER BY alike. `t.a` fills FieldName
// and AliasName, while `2` fills only FieldNum; the outputs not concerned keep the caller's
// values. The integer check comes before the conversion. The caller receives the tree as a raw
// pointer and must store it.
TVORKELExprToken* TVORKELQueryManager::ParseOrderGroupItem(std::string& FieldName, std::string& AliasName,
                                                           uint16_t& FieldNum, std::string& Literal) {
    TVORKELExprParser& p = Parser();
    p.MarkExpression();
    TVORKELExprTree item = p.ParseExpression8(kNameOptions);
    Literal = p.ExpressionAsString();
    Verifier().CheckFieldConstantTokenType(item.get());
    if (item->TokenType == vorkellb::etFIELD) {
        FieldName = item->FieldName;
        AliasName = item->SourceAlias;
    } else {
        Verifier().CheckIntegerTypes(item.get(), false);
        FieldNum = static_cast<uint16_t>(vorkellb::NativeValueToInteger(item->DataType, item->Value()));
    }
    return item.release();
}

// Returns without touching any state when GROUP is not the current word, so ParseSelect can call
// it unconditionally. Once GROUP is seen, BY and at least one item are required.
void TVORKELQueryManager::ParseGroupBy() {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("GROUP")) return;
    p.NextToken();
    p.ErrorIfNotSymbol("BY");
    p.NextToken();
    FGroupedResult = true;
    do {
        auto* item = new TVORKELGroupByField(this);
        FGroupByFields.Add(item);
        item->ExpressionTokens =
            ParseOrderGroupItem(item->FieldName, item->AliasName, item->FieldNum, item->ExpressionLiteral);
    } while (p.SkipToken(','));
}

// Does nothing without ORDER. It serves a single query, or the combined result when called from
// ParseSetOperations.
void TVORKELQueryManager::ParseOrderBy() {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("ORDER")) return;
    p.NextToken();
    p.ErrorIfNotSymbol("BY");
    p.NextToken();
    FOrderedResult = true;
    do {
        auto* item = new TVORKELOrderByField(this);
        FOrderByFields.Add(item);
        item->ExpressionTokens =
            ParseOrderGroupItem(item->FieldName, item->AliasName, item->FieldNum, item->ExpressionLiteral);
        if (p.CheckTokenSymbol("ASC") || p.CheckTokenSymbol("ASCENDING")) {
            p.NextToken();
        } else if (p.CheckTokenSymbol("DESC") || p.CheckTokenSymbol("DESCENDING")) {
            item->Descending = true;
            p.NextToken();
        }
    } while (p.SkipToken(','));
    // NOCASE is read once, after the whole list, and sets one flag for the ordering; it is not a
    // property of a single item, as DESC is.
    if (p.CheckTokenSymbol("NOCASE")) {
        FOrderByCaseInsensitive = true;
        p.NextToken();
    }
}

// Builds by hand what parsing `ORDER BY 1` would produce, so a subselect is ordered on its first
// column. FAutoOrderedResult tells this ordering from one written in the statement.
void TVORKELQueryManager::AddAutomaticOrderBy() {
    auto* item = new TVORKELOrderByField(this);
    FOrderByFields.Add(item);
    auto* one = new TVORKELExprToken();
    item->ExpressionTokens = one;
    one->TokenType = vorkellb::etCONST;
    one->TokenOperator = vorkellb::eoCONST;
    one->DataType = vorkelcn::dtInteger;
    one->ChangeDataSize(4);
    // Only the first byte is written, so reading the value as 1 relies on little-endian order and
    // on the other three bytes being zero.
    one->Value()[0] = 1;
    one->TokenLiteral.assign(1, '1');
    one->SourceObject = this;
    item->ExpressionLiteral.assign(1, '1');
    item->FieldNum = 1;
    FOrderedResult = true;
    FAutoOrderedResult = true;
}

// Options are looked for in this order: TOP, locale, encryption, join switches. After a set
// operation this runs a second time, for the combined result.
void TVORKELQueryManager::ParseSelectOptions() {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("TOP")) {
        p.NextToken();
        FTopRows = ParseIntegerLiteral();
    }
    ParseLocale();
    ParseEncrypted();
    ParseJoinSwitches();
}

// Loops over the operators that follow the first query and adds each operand to it as a merge
// query. Operators are taken strictly from left to right, with no precedence among them.
void TVORKELQueryManager::ParseSetOperations() {
    TVORKELExprParser& p = Parser();
    bool merged = false;
    for (;;) {
        TVORKELMergeType type;
        if (p.CheckTokenSymbol("UNION")) {
            type = mtUnion;
        } else if (p.CheckTokenSymbol("INTERSECT")) {
            type = mtIntersect;
        } else if (p.CheckTokenSymbol("EXCEPT")) {
            type = mtExcept;
        } else {
            break;
        }
        p.NextToken();
        if (p.CheckTokenSymbol("ALL")) {
            // Relies on the enum placing each ALL variant directly after its plain one: mtUnion +
            // 1 must be the UNION ALL value. Reordering TVORKELMergeType would silently change the
            // operation.
            type = static_cast<TVORKELMergeType>(type + 1);
            p.NextToken();
        } else if (p.CheckTokenSymbol("DISTINCT")) {
            p.NextToken();
        }
        auto* operand = new TVORKELQueryManager(FStatementManager);
        operand->WantLiveResult = true;
        // Needed before ParseSubQuery, because ParseSelect checks it to leave ORDER BY and further
        // operators to the first query.
        operand->FMergeType = type;
        AddMergeQuery(operand);
        ParseSubQuery(operand);
        merged = true;
    }
    // Without an operand, ParseSelect has already tried ORDER BY and the options, so they are not
    // read again.
    if (merged) {
        ParseOrderBy();
        ParseSelectOptions();
    }
}

// Sets the calculation for a field whose expression is a single aggregate, visible or hidden. The
// text comes in as Literal because a hidden field has no marked source text of its own. The flags
// for running sums, averages and deviations are raised for the whole query, and only when such a
// call occurs.
void TVORKELQueryManager::ClassifyAggregate(TVORKELResultField* ResultField, const std::string& Literal) {
    TVORKELExprToken* aggregate = ResultField->ExpressionTokens;
    TVORKELExprToken* argument = aggregate->GetArgumentToken(0);
    if (argument != nullptr && vorkellb::ExpressionHasAggregates(argument)) {
        // At the innermost aggregate written first.
        TVORKELExprToken* nested = argument;
        // Walks the argument with an explicit stack, testing a node before its children, to find
        // where to place the error. For `SUM(a + MAX(b))` it passes the addition and a, then stops
        // at MAX.
        std::vector<TVORKELExprToken*> stack{argument};
        while (!stack.empty()) {
            TVORKELExprToken* token = stack.back();
            stack.pop_back();
            if (IsAggregateToken(token)) {
                nested = token;
                break;
            }
            // Children are pushed in reverse, so they come off as left, right, then the arguments
            // in order.
            for (auto it = token->ArgumentExpTokens.rbegin(); it != token->ArgumentExpTokens.rend(); ++it) {
                if (*it != nullptr) stack.push_back(*it);
            }
            if (token->RightExpToken != nullptr) stack.push_back(token->RightExpToken);
            if (token->LeftExpToken != nullptr) stack.push_back(token->LeftExpToken);
        }
        Verifier().GeneralError(nested->Line, nested->Column, "Invalid nesting of aggregate functions");
    }
    switch (aggregate->TokenOperator) {
        case vorkellb::eoSUM:
            ResultField->CalculationType = rcSum;
            break;
        case vorkellb::eoRUNSUM:
            ResultField->CalculationType = rcRunSum;
            FHasRunSums = true;
            break;
        case vorkellb::eoCOUNT:
            ResultField->CalculationType = rcCount;
            break;
        case vorkellb::eoMIN:
            ResultField->CalculationType = rcMin;
            break;
        case vorkellb::eoMAX:
            ResultField->CalculationType = rcMax;
            break;
        case vorkellb::eoAVG:
            ResultField->CalculationType = rcAvg;
            FHasAvgs = true;
            break;
        case vorkellb::eoSTDDEV:
            ResultField->CalculationType = rcStdDev;
            FHasStdDevs = true;
            break;
        case vorkellb::eoLIST: {
            ResultField->CalculationType = rcList;
            // The comma holds when LIST has one argument. With `LIST(a, ';')` the second argument
            // is checked and evaluated without a source row, so the separator is the same for all
            // rows.
            ResultField->ListSeparator.assign(1, ',');
            TVORKELExprToken* separator = aggregate->GetArgumentToken(1);
            if (separator != nullptr) {
                // The separator is a value of its own, computed now.
                Verifier().VerifyExpression(separator, false, false, false);
                Verifier().CheckStringTypes(separator, false);
                vorkellb::EvaluateExpression(separator, nullptr, 0, {});
                // A null separator becomes an empty string and does not fall back to the comma.
                ResultField->ListSeparator =
                    separator->IsNull ? std::string() : std::string(reinterpret_cast<const char*>(separator->Value()));
            }
            break;
        }
        default:
            break;
    }
    // An aggregate over a bare column is stored as that column plus a calculation: `SUM(a)` keeps
    // the name a and is no expression. `SUM(a * 2)`, or a call without an argument, goes the
    // expression way.
    if (argument != nullptr && argument->TokenType == vorkellb::etFIELD) {
        ResultField->IsExpression = false;
        ResultField->AliasName = argument->SourceAlias;
        ResultField->SetFieldName(argument->FieldName);
        ResultField->ExpressionLiteral = Literal;
        ResultField->ResultName.clear();
    } else {
        ResultField->IsExpression = true;
        ResultField->ExpressionLiteral = Literal;
        FHasExpressions = true;
    }
}

void TVORKELQueryManager::ExtractAggregates(TVORKELExprToken* ExpToken) { ExtractAggregateTokens(ExpToken); }

// Walks an expression that mixes aggregates with other terms. For `SUM(a) + 1` it creates one
// hidden field for `SUM(a)`, points the original token's DataSource at it and ignores the
// constant. It does not descend into an aggregate it has extracted.
void TVORKELQueryManager::ExtractAggregateTokens(TVORKELExprToken* ExpToken) {
    if (ExpToken == nullptr) return;
    if (IsAggregateToken(ExpToken)) {
        auto* hidden = new TVORKELResultField(this);
        FHiddenResultFields.Add(hidden);
        hidden->IsHidden = true;
        // The hidden field gets its own copy, as the original token stays in the outer
        // expression's tree.
        hidden->ExpressionTokens = vorkellb::CopyExpressionTree(ExpToken);
        std::string text;
        vorkellb::ExpressionToText(ExpToken, text);
        // This call also rejects an aggregate nested in the extracted one, which the walk itself
        // would not reach.
        ClassifyAggregate(hidden, text);
        ExpToken->DataSource = hidden;
        return;
    }
    switch (ExpToken->TokenType) {
        // A column met here lies outside an aggregate, so `SUM(a) + b` fails at b, even if b is
        // listed in GROUP BY, which has not been parsed yet.
        case vorkellb::etFIELD:
            Verifier().GeneralError(ExpToken->Line, ExpToken->Column,
                                    "Invalid use of non-aggregated column in expression");
            break;
        case vorkellb::etUNARY:
        case vorkellb::etBINARY:
        case vorkellb::etEXTBINARY:
        case vorkellb::etFUNC:
            // Absent operands are passed on as null and end at the check on entry.
            ExtractAggregateTokens(ExpToken->LeftExpToken);
            ExtractAggregateTokens(ExpToken->RightExpToken);
            for (TVORKELExprToken* argument : ExpToken->ArgumentExpTokens) ExtractAggregateTokens(argument);
            break;
        default:
            break;
    }
}

}  // namespace vorkelsq
