// TVORKELExprParser: the recursive-descent grammar of the expression language
// over the tokenizer of TVORKELExprLexer. It builds the shape of a tree only;
// types, column binding and values are the type checker's and the
// evaluator's work.
//
// Precedence, lowest first: ParseExpression1 OR, 2 AND, 3 NOT, 4 comparisons
// and predicates, 5 + - ||, 6 * / MOD, 7 unary signs, 8 primaries (columns,
// literals, ?, parentheses, aggregates, built-in and custom functions). On entry
// the current token is the first token of the expression (the caller has
// called NextToken after SetExpression); on return it is the first token the
// level did not use; nothing checks that the text ends there, except
// ParseFilterExpression.
//
// The cursor parses a filter with ParseFilterExpression and only
// pmAllowExtPredicates, under error code 10051 and the context "filter
// expression"; the SQL processor chooses the level and options per clause.
//
// Ownership: every parse returns a tree that belongs to the caller. When a
// parse fails, the part of the tree built so far is freed; the sub-queries
// already handed to their query manager stay with it, and the `?` tokens that
// the failed parse had appended to the statement's ConstantParameters are
// taken off that list again (they were freed with the partial tree).
// Locks: none; one thread per parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/expr/parse/expr_lexer.h"
#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

class TVORKELExprParser : public TVORKELExprLexer {
public:
    // How deeply primaries may nest (parentheses, function arguments, CASE,
    // sub-selects): a deeper text is a parse error rather than a risk to the
    // call stack.
    static constexpr int32_t MaxNestingDepth = 256;
    // How many levels a tree the parser returns may have. A chain of
    // operators (a + b + c ..., x = 1 OR x = 2 ...) grows the tree one level
    // per operator without nesting; a text whose tree would be deeper raises
    // InvalidExpressionError at the operator or function where the tree grows
    // past the bound, as for too deep nesting.
    static constexpr int32_t MaxTreeDepth = MaxExprTreeDepth;

    // Owner is the statement manager or cursor that uses the parser; when it
    // is also a TVORKELStatementManagerServices, `?` parameters are registered
    // with it and sub-selects create their query managers through it. Not
    // owned.
    explicit TVORKELExprParser(TVORKELBaseObject* Owner = nullptr) : FOwner(Owner) {}

    TVORKELBaseObject* Owner() const { return FOwner; }

    TVORKELExprTree ParseExpression1(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseExpression2(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseExpression3(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseExpression4(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseExpression5(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseExpression6(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseExpression7(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseExpression8(TVORKELParseOptions ParseOptions);

    // A whole filter text: ParseExpression1, after which the text must end.
    // A token after the complete expression raises ExpectedExpressionError
    // "end of expression" at that token, so nothing of a filter is ignored.
    TVORKELExprTree ParseFilterExpression(TVORKELParseOptions ParseOptions);

    // Raises InvalidExpressionError at the saved token when Token is a `*`
    // column: all columns cannot be an operand.
    void CheckAllFieldsOperand(const TVORKELExprToken* Token) const;

    // SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT, LIST (any case); else eoNOTDEFINED.
    static TVORKELExprOperator AggregateOperatorOfName(std::string_view Name);

    // Reads an SQL data type name at the current token into FieldToken's
    // DataType and SubType, with a length as argument 1 or precision and scale
    // as arguments 1 and 2 (those arguments then belong to FieldToken: free it
    // with FreeExpressionTree, also when this raises). An unknown name returns
    // false when IgnoreMissing is set, else raises "SQL data type" expected.
    bool ParseDataTypeExpression(TVORKELExprToken* FieldToken, TVORKELParseOptions ParseOptions, bool IgnoreMissing);

private:
    class NestingGuard;
    class ParseScope;

    // The grammar levels themselves; the public entries add the clean-up of
    // a failed outermost parse.
    TVORKELExprTree Level1(TVORKELParseOptions ParseOptions);
    TVORKELExprTree Level2(TVORKELParseOptions ParseOptions);
    TVORKELExprTree Level3(TVORKELParseOptions ParseOptions);
    TVORKELExprTree Level4(TVORKELParseOptions ParseOptions);
    TVORKELExprTree Level5(TVORKELParseOptions ParseOptions);
    TVORKELExprTree Level6(TVORKELParseOptions ParseOptions);
    TVORKELExprTree Level7(TVORKELParseOptions ParseOptions);
    TVORKELExprTree Level8(TVORKELParseOptions ParseOptions);

    // Raises InvalidExpressionError at the lowest token at which Tree grows
    // past MaxTreeDepth levels, LevelsAbove more levels standing over it.
    void CheckTreeDepth(const TVORKELExprToken* Tree, int32_t LevelsAbove = 0) const;
    TVORKELExprTree WithinTreeDepth(TVORKELExprTree Tree) const;
    // A chain of Length operators built by one loop is at least Length + 1
    // levels high: once that passes the bound the chain is measured, so that a
    // long chain stops at the operator where the bound was passed.
    void CheckChainLength(const TVORKELExprToken* Chain, int32_t Length) const;
    TVORKELExprTree NewNodeAtSavedToken(TVORKELExprTokenType Type, TVORKELExprOperator Operator);
    TVORKELExprTree BinaryNode(TVORKELExprTree& Left, TVORKELExprOperator Operator, uint8_t PresetType);
    TVORKELExprTree ParseExtendedPredicate(TVORKELExprTree Left, TVORKELExprTree Node, TVORKELParseOptions ParseOptions,
                                           bool Negated);
    void ParseSubSelect(TVORKELExprToken& InNode);
    TVORKELExprTree ParseIdentifier(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseColumn(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseAggregate(TVORKELExprOperator Operator, TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseStringConstant();
    TVORKELExprTree ParseCharacterCode();
    TVORKELExprTree ParseNumber();
    TVORKELExprTree ParseParameter(TVORKELParseOptions ParseOptions);

    // Built-in and custom functions (expr_functions.cpp). The name is the
    // current and the saved token; null when the name is none of them.
    TVORKELExprTree ParseBuiltInFunction(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseCustomFunction(TVORKELParseOptions ParseOptions);
    TVORKELExprTree ParseCase(TVORKELExprTree Node, TVORKELParseOptions ParseOptions);
    void SkipSeparator(std::string_view Keyword, std::string_view Expects);
    static void AddArgument(TVORKELExprToken& Node, TVORKELExprTree Argument);
    static void PutArgument(TVORKELExprToken& Node, std::size_t Index, TVORKELExprTree Argument);

    TVORKELBaseObject* FOwner;
    int32_t FNestingDepth = 0;
    int32_t FActiveParses = 0;
};

}  // namespace vorkellb
