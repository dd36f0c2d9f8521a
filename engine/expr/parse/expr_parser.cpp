/*
 * Builds expression trees from the lexer's tokens by recursive descent. Level1 to Level8 lead from
 * OR, AND and NOT through comparisons, sums, products and signs down to primaries, and a
 * parenthesis in Level8 starts again at Level1. Each level stops at the first token it cannot use
 * and leaves it current for its caller. An operator is marked as the saved token before its right
 * operand is read, so its node carries the operator's own position. The public ParseExpression
 * methods wrap one level in a ParseScope and a final depth check, and on an error the partial
 * trees are freed by their owners.
 */
#include "engine/expr/parse/expr_parser.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "engine/expr/sql_services.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/text/literal_text.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/byte_image.h"

namespace vorkellb {
namespace {

// The star for all fields may stand only as a whole operand at the start of an expression, so the
// levels pass this reduced set on to operands right of an operator and into parentheses.
constexpr TVORKELParseOptions WithoutAllFields(TVORKELParseOptions Options) { return Options - pmAllowAllFields; }

// Bytes are compared as unsigned, since the high bytes of 8-bit text would be negative as signed
// char and pass for blanks. A text of blanks gives an empty string.
std::string TrimBlanks(const std::string& Text) {
    std::size_t first = 0;
    std::size_t last = Text.size();
    while (first < last && static_cast<unsigned char>(Text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(Text[last - 1]) <= ' ') --last;
    return Text.substr(first, last - first);
}

}  // namespace

// Counts how deeply primaries nest and refuses the one that goes too deep.
class TVORKELExprParser::NestingGuard {
public:
    explicit NestingGuard(TVORKELExprParser& Parser) : FParser(Parser) {
        if (++FParser.FNestingDepth > MaxNestingDepth) {
            // The destructor does not run when a constructor throws, so the count is taken back by
            // hand before the error is raised.
            --FParser.FNestingDepth;
            FParser.InvalidExpressionError(false);
        }
    }
    ~NestingGuard() { --FParser.FNestingDepth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    TVORKELExprParser& FParser;
};

// Around each public parse: when the outermost parse fails, the `?` tokens it
// registered with the statement were freed with the partial tree, so they are
// taken off the statement's parameter list again.
class TVORKELExprParser::ParseScope {
public:
    explicit ParseScope(TVORKELExprParser& Parser)
        : FParser(Parser), FUncaught(std::uncaught_exceptions()) {
        // Only the outermost parse records the list and its length. An inner one, such as a parse
        // made while a sub-query is read, keeps FParameters null and leaves the clean-up to the
        // outer scope.
        if (FParser.FActiveParses++ == 0) {
            if (auto* statement = dynamic_cast<TVORKELStatementManagerServices*>(FParser.FOwner)) {
                FParameters = &statement->ConstantParameters;
                FParameterCount = FParameters->size();
            }
        }
    }
    ~ParseScope() {
        --FParser.FActiveParses;
        // More uncaught exceptions than at the start mean that this scope is being left by an
        // error. Comparing with the saved count keeps this right even if the parse itself runs
        // during another unwinding.
        if (FParameters != nullptr && std::uncaught_exceptions() > FUncaught &&
            FParameters->size() > FParameterCount) {
            // With three parameters registered before the parse and two added by it, the list goes
            // back from five to three, dropping the pointers to freed tokens.
            FParameters->resize(FParameterCount);
        }
    }
    ParseScope(const ParseScope&) = delete;
    ParseScope& operator=(const ParseScope&) = delete;

private:
    TVORKELExprParser& FParser;
    // Number of exceptions in flight when the scope was entered.
    int FUncaught;
    // Null when the owner is no statement or when this is an inner parse; the destructor then
    // leaves the parameters alone.
    std::vector<TVORKELExprToken*>* FParameters = nullptr;
    std::size_t FParameterCount = 0;
};

TVORKELExprTree TVORKELExprParser::ParseExpression1(TVORKELParseOptions ParseOptions) {
    ParseScope scope(*this);
    // The depth check runs inside the scope, so a tree refused for its depth also has its
    // parameters taken off the list.
    return WithinTreeDepth(Level1(ParseOptions));
}
TVORKELExprTree TVORKELExprParser::ParseFilterExpression(TVORKELParseOptions ParseOptions) {
    TVORKELExprTree tree = ParseExpression1(ParseOptions);
    // The other entry points leave a token they cannot use to their caller. Here the text must be
    // used up, so the b in "a = 1 b" is an error.
    if (!CheckToken(kTokenEnd)) ExpectedExpressionError("end of expression", false);
    return tree;
}
// This and the entry points below start at a deeper level and so stop earlier. ParseExpression2
// leaves an OR unread, and ParseExpression5 reads a + b from "a + b = c" and stops at the equals
// sign. Inside parentheses the full grammar applies again.
TVORKELExprTree TVORKELExprParser::ParseExpression2(TVORKELParseOptions ParseOptions) {
    ParseScope scope(*this);
    return WithinTreeDepth(Level2(ParseOptions));
}
TVORKELExprTree TVORKELExprParser::ParseExpression3(TVORKELParseOptions ParseOptions) {
    ParseScope scope(*this);
    return WithinTreeDepth(Level3(ParseOptions));
}
TVORKELExprTree TVORKELExprParser::ParseExpression4(TVORKELParseOptions ParseOptions) {
    ParseScope scope(*this);
    return WithinTreeDepth(Level4(ParseOptions));
}
TVORKELExprTree TVORKELExprParser::ParseExpression5(TVORKELParseOptions ParseOptions) {
    ParseScope scope(*this);
    return WithinTreeDepth(Level5(ParseOptions));
}
TVORKELExprTree TVORKELExprParser::ParseExpression6(TVORKELParseOptions ParseOptions) {
    ParseScope scope(*this);
    return WithinTreeDepth(Level6(ParseOptions));
}
TVORKELExprTree TVORKELExprParser::ParseExpression7(TVORKELParseOptions ParseOptions) {
    ParseScope scope(*this);
    return WithinTreeDepth(Level7(ParseOptions));
}
TVORKELExprTree TVORKELExprParser::ParseExpression8(TVORKELParseOptions ParseOptions) {
    ParseScope scope(*this);
    return WithinTreeDepth(Level8(ParseOptions));
}

// Refuses * or t.* as an operand. The error is reported at the saved token, so the check has to
// come before the operator is marked; until then the mark is still on the star or its table name.
void TVORKELExprParser::CheckAllFieldsOperand(const TVORKELExprToken* Token) const {
    if (Token != nullptr && Token->TokenType == etFIELD && Token->FieldName == "*") InvalidExpressionError(true);
}

// Returns eoNOTDEFINED for a name that is no aggregate, which ParseIdentifier takes as the sign to
// try the other meanings.
TVORKELExprOperator TVORKELExprParser::AggregateOperatorOfName(std::string_view Name) {
    static constexpr struct {
        std::string_view Name;
        TVORKELExprOperator Operator;
    } kAggregates[] = {
        {"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
        {"MIN", eoMIN}, {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST},
    };
    for (const auto& aggregate : kAggregates) {
        if (EqualsIgnoringCase(Name, aggregate.Name)) return aggregate.Operator;
    }
    return eoNOTDEFINED;
}

void TVORKELExprParser::AddArgument(TVORKELExprToken& Node, TVORKELExprTree Argument) {
    // The slot exists before the node takes the argument over, so that a
    // failing allocation cannot lose it.
    Node.ArgumentExpTokens.push_back(nullptr);
    Node.ArgumentExpTokens.back() = Argument.release();
}

void TVORKELExprParser::PutArgument(TVORKELExprToken& Node, std::size_t Index, TVORKELExprTree Argument) {
    // Slots skipped by the growth are null until they are filled: index 2 in a list of one leaves
    // slot 1 null. Growing comes before release(), so a failing allocation leaves the argument
    // with its owner.
    if (Node.ArgumentExpTokens.size() <= Index) Node.ArgumentExpTokens.resize(Index + 1, nullptr);
    Node.SetArgumentToken(Index, Argument.release());
}

void TVORKELExprParser::CheckTreeDepth(const TVORKELExprToken* Tree, int32_t LevelsAbove) const {
    // LevelsAbove lowers the limit by the levels that will stand above this tree, so a part can be
    // checked before it is joined to the rest.
    const TVORKELExprToken* beyond = FindTokenBeyondDepth(Tree, MaxTreeDepth - LevelsAbove);
    if (beyond == nullptr) return;
    // A sign's literal runs on over its operand; the sign alone is named.
    const bool sign = beyond->TokenType == etUNARY && beyond->TokenOperator != eoNOT;
    const std::string_view literal = beyond->TokenLiteral;
    // The lexer has long moved past the offending token, so the error uses the line and column
    // stored in it. For a sign with the literal -5, only the - is quoted.
    InvalidExpressionError(sign ? literal.substr(0, 1) : literal, beyond->Line, beyond->Column);
}

// Takes the tree by value, so a refused tree is freed when the error leaves this method.
TVORKELExprTree TVORKELExprParser::WithinTreeDepth(TVORKELExprTree Tree) const {
    CheckTreeDepth(Tree.get());
    return Tree;
}

void TVORKELExprParser::CheckChainLength(const TVORKELExprToken* Chain, int32_t Length) const {
    // Each operator in a chain like a + b + c adds a tree level without deeper recursion, so
    // NestingGuard does not see it. Walking the tree at every step would be costly, so the walk
    // starts once the chain alone could reach the limit. Shorter chains over deep operands are
    // caught by the final check.
    if (Length >= MaxTreeDepth) CheckTreeDepth(Chain);
}

// Needs a preceding MarkSaveToken, because position and literal start at the saved token.
TVORKELExprTree TVORKELExprParser::NewNodeAtSavedToken(TVORKELExprTokenType Type, TVORKELExprOperator Operator) {
    TVORKELExprTree node = GetNewExpToken();
    node->TokenType = Type;
    node->TokenOperator = Operator;
    return node;
}

// Expects the operator to be the current token and leaves it current, so the caller reads past it.
// Left is empty afterwards.
TVORKELExprTree TVORKELExprParser::BinaryNode(TVORKELExprTree& Left, TVORKELExprOperator Operator,
                                              uint8_t PresetType) {
    CheckAllFieldsOperand(Left.get());
    MarkSaveToken();
    TVORKELExprTree node = NewNodeAtSavedToken(etBINARY, Operator);
    node->DataType = PresetType;
    // Released last, so that if creating the node fails, the left operand still belongs to the
    // caller's handle and is freed there.
    node->LeftExpToken = Left.release();
    return node;
}

TVORKELExprTree TVORKELExprParser::Level1(TVORKELParseOptions ParseOptions) {
    TVORKELExprTree left = Level2(ParseOptions);
    int32_t chain = 0;
    // The loop makes the operator left-associative: a OR b OR c becomes (a OR b) OR c, with the
    // earlier node as the left operand of the next.
    while (CheckTokenSymbol("OR")) {
        TVORKELExprTree node = BinaryNode(left, eoOR, vorkelcn::dtBoolean);
        NextToken();
        node->RightExpToken = Level2(WithoutAllFields(ParseOptions)).release();
        left = std::move(node);
        CheckChainLength(left.get(), ++chain);
    }
    return left;
}

TVORKELExprTree TVORKELExprParser::Level2(TVORKELParseOptions ParseOptions) {
    TVORKELExprTree left = Level3(ParseOptions);
    int32_t chain = 0;
    // AND is read one level below OR and so binds tighter: a OR b AND c becomes a OR (b AND c).
    while (CheckTokenSymbol("AND")) {
        TVORKELExprTree node = BinaryNode(left, eoAND, vorkelcn::dtBoolean);
        NextToken();
        node->RightExpToken = Level3(WithoutAllFields(ParseOptions)).release();
        left = std::move(node);
        CheckChainLength(left.get(), ++chain);
    }
    return left;
}

TVORKELExprTree TVORKELExprParser::Level3(TVORKELParseOptions ParseOptions) {
    if (!CheckTokenSymbol("NOT")) return Level4(ParseOptions);
    MarkSaveToken();
    TVORKELExprTree node = NewNodeAtSavedToken(etUNARY, eoNOT);
    node->DataType = vorkelcn::dtBoolean;
    NextToken();
    // The operand is a whole comparison but no AND, so NOT a = 1 AND b is read as (NOT a = 1) AND
    // b.
    node->LeftExpToken = Level4(WithoutAllFields(ParseOptions)).release();
    return node;
}

// Reads one sum and at most one comparison or predicate after it. There is no loop, so in a = b =
// c the second equals sign is left to the caller.
TVORKELExprTree TVORKELExprParser::Level4(TVORKELParseOptions ParseOptions) {
    TVORKELExprTree left = Level5(ParseOptions);
    const TVORKELParseOptions right = WithoutAllFields(ParseOptions);
    const bool predicatesAllowed = ParseOptions.Contains(pmAllowExtPredicates);

    if (CheckToken('=')) {
        TVORKELExprTree node = BinaryNode(left, eoEQ, vorkelcn::dtBoolean);
        NextToken();
        node->RightExpToken = Level5(right).release();
        return node;
    }
    if (CheckToken('<') || CheckToken('>')) {
        const bool less = CheckToken('<');
        TVORKELExprTree node = BinaryNode(left, less ? eoLT : eoGT, vorkelcn::dtBoolean);
        NextToken();
        // The second sign is a token of its own, so blanks may stand between.
        TVORKELExprOperator pair = eoNOTDEFINED;
        // Both <> and >< mean not equal. The pairs <= and >= give eoLE and eoGE, while =< is not
        // formed, as an equals sign has been handled above.
        if (CheckToken(less ? '>' : '<')) pair = eoNE;
        else if (CheckToken('=')) pair = less ? eoLE : eoGE;
        if (pair != eoNOTDEFINED) {
            node->TokenOperator = pair;
            // Must be taken before NextToken, while the second sign is current, so that the
            // literal covers both signs.
            node->TokenLiteral = SaveTokenLiteralString();
            NextToken();
        }
        node->RightExpToken = Level5(right).release();
        return node;
    }
    if (CheckTokenSymbol("NOT")) {
        CheckAllFieldsOperand(left.get());
        MarkSaveToken();
        TVORKELExprTree node = NewNodeAtSavedToken(etEXTBINARY, eoNOTDEFINED);
        NextToken();
        // After an operand, NOT can only introduce one of these three predicates, so anything else
        // is an error at the token that follows it.
        if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN")) {
            ExpectedExpressionError("expression", false);
        }
        // Checked after the second keyword has been read, so that the error quotes the pair, such
        // as NOT LIKE, and not NOT alone.
        if (!predicatesAllowed) InvalidExpressionError(true);
        node->TokenLiteral = SaveTokenLiteralString();
        return ParseExtendedPredicate(std::move(left), std::move(node), ParseOptions, true);
    }
    if (CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("IN")) {
        if (!predicatesAllowed) InvalidExpressionError(false);
        CheckAllFieldsOperand(left.get());
        MarkSaveToken();
        TVORKELExprTree node = NewNodeAtSavedToken(etEXTBINARY, eoNOTDEFINED);
        return ParseExtendedPredicate(std::move(left), std::move(node), ParseOptions, false);
    }
    if (CheckTokenSymbol("IS")) {
        CheckAllFieldsOperand(left.get());
        MarkSaveToken();
        // IS NULL becomes an equality with a NULL constant, and IS NOT NULL turns the operator
        // into eoNE below. No separate operator exists in the tree for them.
        TVORKELExprTree node = NewNodeAtSavedToken(etBINARY, eoEQ);
        node->DataType = vorkelcn::dtBoolean;
        node->LeftExpToken = left.release();
        // The NULL operand stands at IS and has no literal of its own.
        TVORKELExprTree null = GetNewExpToken();
        null->TokenLiteral.clear();
        null->TokenType = etCONST;
        null->IsNull = true;
        NextToken();
        if (CheckTokenSymbol("NOT")) {
            node->TokenOperator = eoNE;
            NextToken();
            if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL", false);
        } else if (!CheckTokenSymbol("NULL")) {
            ExpectedExpressionError("NULL or NOT", false);
        }
        // As with NOT above, the check waits until NULL is current, so that the error quotes the
        // complete IS NULL or IS NOT NULL.
        if (!predicatesAllowed) InvalidExpressionError(true);
        node->TokenLiteral = SaveTokenLiteralString();
        node->RightExpToken = null.release();
        NextToken();
        return node;
    }
    return left;
}

// Expects LIKE, BETWEEN or IN as the current token and takes over both trees. The tested operand
// becomes the first argument and the others follow as written: a BETWEEN 1 AND 5 gives a, 1, 5.
TVORKELExprTree TVORKELExprParser::ParseExtendedPredicate(TVORKELExprTree Left, TVORKELExprTree Node,
                                                          TVORKELParseOptions ParseOptions, bool Negated) {
    const TVORKELParseOptions right = WithoutAllFields(ParseOptions);
    Node->DataType = vorkelcn::dtBoolean;
    AddArgument(*Node, std::move(Left));
    if (CheckTokenSymbol("LIKE")) {
        Node->TokenOperator = Negated ? eoNOTLIKE : eoLIKE;
        NextToken();
        AddArgument(*Node, Level5(right));
        if (CheckTokenSymbol("ESCAPE")) {
            NextToken();
            // ESCAPE takes a single primary, so an operator after it is not drawn into the escape
            // argument.
            AddArgument(*Node, Level8(right));
        }
    } else if (CheckTokenSymbol("BETWEEN")) {
        Node->TokenOperator = Negated ? eoNOTBETWEEN : eoBETWEEN;
        NextToken();
        // The bound is read at Level5, which does not know AND. A higher level would take the AND
        // that separates the two bounds as a logical operator.
        AddArgument(*Node, Level5(right));
        ErrorIfNotSymbol("AND");
        NextToken();
        AddArgument(*Node, Level5(right));
    } else {  // IN
        Node->TokenOperator = Negated ? eoNOTIN : eoIN;
        NextToken();
        ErrorIfNotSkipToken('(');
        if (CheckTokenSymbol("SELECT")) {
            // The current token is still SELECT here, so that is what the error names.
            if (!ParseOptions.Contains(pmAllowSubSelects)) InvalidExpressionError(false);
            Node->TokenOperator = Negated ? eoNOTSUBIN : eoSUBIN;
            ParseSubSelect(*Node);
        } else {
            // At least one element is required: for IN () the closing parenthesis reaches Level8,
            // which reports an expected expression.
            do {
                AddArgument(*Node, Level5(right));
            } while (SkipToken(','));
        }
        ErrorIfNotSkipToken(')');
    }
    return Node;
}

// Expects SELECT as the current token. The sub-query reads its own text, and the caller then
// demands the closing parenthesis.
void TVORKELExprParser::ParseSubSelect(TVORKELExprToken& InNode) {
    auto* statement = dynamic_cast<TVORKELStatementManagerServices*>(FOwner);
    auto* outer = dynamic_cast<TVORKELQueryManagerServices*>(ObjectContext);
    // Only an SQL statement can hold a sub-query.
    if (statement == nullptr || outer == nullptr) InvalidExpressionError(false);

    MarkSaveToken();
    TVORKELExprTree column = NewNodeAtSavedToken(etFIELD, eoNOTDEFINED);
    // The argument list takes over the column token in the next step, so a plain pointer is kept
    // to complete it later.
    TVORKELExprToken* columnToken = column.get();
    AddArgument(InNode, std::move(column));

    std::unique_ptr<TVORKELQueryManagerServices> created = statement->CreateQueryManager();
    TVORKELQueryManagerServices* subQuery = created.get();
    auto* subQueryObject = dynamic_cast<TVORKELBaseObject*>(subQuery);
    // Replaces the outer query, which GetNewExpToken stamped on the token, by the sub-query that
    // supplies the column.
    columnToken->SourceObject = subQueryObject;
    subQuery->WantLiveResult = true;
    subQuery->SubSelectType = TVORKELSubSelectType::stSubSelect;
    // The outer query becomes the owner before parsing starts, so the sub-query outlives this
    // method; subQuery remains as a plain pointer to it.
    outer->AddSubQuery(std::move(created));

    struct ContextRestore {
        TVORKELBaseObject*& Context;
        TVORKELBaseObject* Saved;
        // Runs on errors as well, so the outer query is the context again whichever way the method
        // is left.
        ~ContextRestore() { Context = Saved; }
    } restore{ObjectContext, ObjectContext};
    // Tokens this parser makes from here on belong to the sub-query, and a further IN (SELECT ...)
    // inside it finds it as its outer query.
    ObjectContext = subQueryObject;
    subQuery->ParseQuery(outer);
    // The token was made with the literal SELECT; it can get the text of the sub-query only after
    // parsing.
    columnToken->TokenLiteral = subQuery->StatementText;
}

TVORKELExprTree TVORKELExprParser::Level5(TVORKELParseOptions ParseOptions) {
    TVORKELExprTree left = Level6(ParseOptions);
    int32_t chain = 0;
    for (;;) {
        TVORKELExprOperator op;
        if (CheckToken('+')) op = eoADD;
        else if (CheckToken('-')) op = eoSUB;
        else if (CheckToken('|')) op = eoADD;
        else break;
        // Asked before NextToken, while the first bar is still current. The lexer gives || as two
        // tokens, so the second bar is demanded after the node is made, and a single bar is an
        // error.
        const bool concatenation = CheckToken('|');
        // The type is preset from the left operand. Concatenation shares eoADD with the plus sign,
        // so the operator alone does not tell the two apart.
        TVORKELExprTree node = BinaryNode(left, op, left->DataType);
        NextToken();
        if (concatenation) ErrorIfNotSkipToken('|');
        node->RightExpToken = Level6(WithoutAllFields(ParseOptions)).release();
        left = std::move(node);
        CheckChainLength(left.get(), ++chain);
    }
    return left;
}

TVORKELExprTree TVORKELExprParser::Level6(TVORKELParseOptions ParseOptions) {
    TVORKELExprTree left = Level7(ParseOptions);
    int32_t chain = 0;
    for (;;) {
        TVORKELExprOperator op;
        // A star here follows an operand and so means multiplication; where an operand is
        // expected, Level8 reads it as all fields.
        if (CheckToken('*')) op = eoMUL;
        else if (CheckToken('/')) op = eoDIV;
        else if (CheckTokenSymbol("MOD")) op = eoMOD;
        else break;
        TVORKELExprTree node = BinaryNode(left, op, left->DataType);
        NextToken();
        node->RightExpToken = Level7(WithoutAllFields(ParseOptions)).release();
        left = std::move(node);
        CheckChainLength(left.get(), ++chain);
    }
    return left;
}

TVORKELExprTree TVORKELExprParser::Level7(TVORKELParseOptions ParseOptions) {
    if (!CheckToken('+') && !CheckToken('-')) return Level8(ParseOptions);
    MarkSaveToken();
    TVORKELExprTree node = NewNodeAtSavedToken(etUNARY, CheckToken('+') ? eoPLUS : eoMINUS);
    // Kept before NextToken moves on, to be joined with the literal of the operand: both -5 and -
    // 5 get the literal -5.
    std::string sign = TokenLiteralString();
    NextToken();
    // The operand is one primary, so -a * b is read as (-a) * b and a second sign is refused. The
    // sign is not folded into a constant, which stays positive beneath the unary node.
    TVORKELExprTree operand = Level8(WithoutAllFields(ParseOptions));
    node->DataType = operand->DataType;
    node->TokenLiteral = sign + operand->TokenLiteral;
    node->LeftExpToken = operand.release();
    return node;
}

TVORKELExprTree TVORKELExprParser::Level8(TVORKELParseOptions ParseOptions) {
    // Held for the whole primary, so open parentheses and function arguments add up: for ((a)) the
    // count reaches 3 at a.
    NestingGuard nesting(*this);
    switch (Token()) {
        case kTokenIdentifier:
            return ParseIdentifier(ParseOptions);
        case kTokenBracketedName:
        case kTokenQuotedName:
            MarkSaveToken();
            return ParseColumn(ParseOptions);
        case kTokenString:
            return ParseStringConstant();
        case kTokenCharCode:
            return ParseCharacterCode();
        case kTokenInteger:
        case kTokenFloat:
            return ParseNumber();
        case '(': {
            NextToken();
            // Parentheses leave no node behind. A long run of them would not show in the tree
            // depth, which is why the nesting count above has to limit the recursion.
            TVORKELExprTree inner = Level1(WithoutAllFields(ParseOptions));
            ErrorIfNotSkipToken(')');
            return inner;
        }
        case '*': {
            if (!ParseOptions.Contains(pmAllowAllFields)) InvalidExpressionError(false);
            MarkSaveToken();
            TVORKELExprTree node = NewNodeAtSavedToken(etFIELD, eoNOTDEFINED);
            node->FieldName = '*';
            NextToken();
            return node;
        }
        case '?':
            return ParseParameter(ParseOptions);
        default:
            // Raised for a token that cannot start an operand, and as "Missing expression" when
            // the text ends here.
            ExpectedExpressionError("expression", false);
    }
}

// The order of the tests decides what a bare name means: aggregate, built-in function, TRUE or
// FALSE, NULL, custom function and last a column. A column that shares a name with one of the
// earlier kinds has to be written in brackets or double quotes, since Level8 sends those straight
// to ParseColumn.
TVORKELExprTree TVORKELExprParser::ParseIdentifier(TVORKELParseOptions ParseOptions) {
    MarkSaveToken();
    TVORKELExprOperator aggregate = AggregateOperatorOfName(TokenLiteralString());
    if (aggregate != eoNOTDEFINED) {
        if (!ParseOptions.Contains(pmAllowAggregates)) InvalidExpressionError(false);
        return ParseAggregate(aggregate, ParseOptions);
    }
    // An empty result means the name is no such function; the tests below then rely on the name
    // still being the current token.
    if (TVORKELExprTree function = ParseBuiltInFunction(ParseOptions)) return function;
    if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE")) {
        TVORKELExprTree node = NewNodeAtSavedToken(etCONST, eoNOTDEFINED);
        node->DataType = vorkelcn::dtBoolean;
        node->ChangeDataSize(2);
        // Stored as a two-byte little-endian 1 or 0. The keyword is tested again here, so
        // NextToken has to wait.
        platform::WriteLE<int16_t>(node->Value(), 0, CheckTokenSymbol("TRUE") ? 1 : 0);
        NextToken();
        return node;
    }
    if (CheckTokenSymbol("NULL")) {
        TVORKELExprTree node = NewNodeAtSavedToken(etCONST, eoNOTDEFINED);
        // The constant NULL is given no data type of its own here.
        node->IsNull = true;
        NextToken();
        return node;
    }
    if (TVORKELExprTree function = ParseCustomFunction(ParseOptions)) return function;
    return ParseColumn(ParseOptions);
}

// Expects the name as both the current and the saved token; both callers mark it first.
TVORKELExprTree TVORKELExprParser::ParseColumn(TVORKELParseOptions ParseOptions) {
    TVORKELExprTree node = NewNodeAtSavedToken(etFIELD, eoNOTDEFINED);
    std::string name = TokenAsString();
    // For an unqualified column this is the final name. If a dot follows, the first name turns out
    // to be the table, and the field name is replaced below.
    node->FieldName = TrimBlanks(name);
    NextToken();
    if (!CheckToken('.')) return node;

    if (!ParseOptions.Contains(pmAllowTableQualifier)) InvalidExpressionError(false);
    NextToken();
    std::string fieldName;
    if (TokenIsSymbol()) {
        fieldName = TrimBlanks(TokenAsString());
    } else if (CheckToken('*')) {
        if (!ParseOptions.Contains(pmAllowAllFields)) InvalidExpressionError(false);
        fieldName = '*';
    } else {
        ExpectedExpressionError("identifier", false);
    }
    // Set while the second name or the star is current, so that the literal covers the whole
    // qualified name.
    node->TokenLiteral = SaveTokenLiteralString();
    // The qualifier may be written as a table file name; the engine's data extension is taken off
    // to get the alias.
    node->SourceAlias = ExtractNameWithoutExtension(name, vorkelen::GetEngineManager().DataExtension());
    node->FieldName = fieldName;
    NextToken();
    return node;
}

TVORKELExprTree TVORKELExprParser::ParseAggregate(TVORKELExprOperator Operator, TVORKELParseOptions ParseOptions) {
    TVORKELExprTree node = NewNodeAtSavedToken(etFUNC, Operator);
    NextToken();
    ErrorIfNotSkipToken('(');
    // COUNT(*) is the one place where * stands as an argument.
    TVORKELParseOptions argument =
        Operator == eoCOUNT ? ParseOptions + pmAllowAllFields : WithoutAllFields(ParseOptions);
    // The argument is read at Level5, so a comparison inside an aggregate needs its own
    // parentheses.
    AddArgument(*node, Level5(argument));
    // Only LIST takes a second argument. For SUM(a, b) the comma stays unread, and the check for
    // the closing parenthesis reports it.
    if (Operator == eoLIST && SkipToken(',')) AddArgument(*node, Level5(WithoutAllFields(ParseOptions)));
    ErrorIfNotSkipToken(')');
    return node;
}

TVORKELExprTree TVORKELExprParser::ParseStringConstant() {
    MarkSaveToken();
    TVORKELExprTree node = NewNodeAtSavedToken(etCONST, eoNOTDEFINED);
    std::string text = TokenAsString();
    node->DataType = vorkelcn::dtString;
    if (text.empty()) {
        // '' is the NULL string.
        node->IsNull = true;
        node->ChangeDataSize(1);
    } else {
        // One byte more than the text for the closing zero: 'abc' takes 4 bytes.
        node->ChangeDataSize(static_cast<int32_t>(text.size()) + 1);
        std::memcpy(node->Value(), text.data(), text.size());
        node->Value()[text.size()] = 0;
    }
    NextToken();
    return node;
}

TVORKELExprTree TVORKELExprParser::ParseCharacterCode() {
    MarkSaveToken();
    std::string literal = TokenLiteralString();
    // Skips the #, so #65 is parsed as 65 and stored as the byte 65 followed by a zero.
    const char* first = literal.data() + 1;
    const char* last = literal.data() + literal.size();
    uint32_t code = 0;
    auto [end, error] = std::from_chars(first, last, code);
    // # alone, or a code beyond one byte, is no character.
    if (first == last || error != std::errc() || end != last || code > 255) {
        ExpectedExpressionError("character constant", false);
    }
    TVORKELExprTree node = NewNodeAtSavedToken(etCONST, eoNOTDEFINED);
    node->DataType = vorkelcn::dtString;
    node->ChangeDataSize(2);
    node->Value()[0] = static_cast<uint8_t>(code);
    node->Value()[1] = 0;
    NextToken();
    return node;
}

// Picks the smallest type that holds the literal. 2147483647 becomes dtInteger, 2147483648 becomes
// dtLargeInt, and 9223372036854775808 overflows that too and becomes dtFloat.
TVORKELExprTree TVORKELExprParser::ParseNumber() {
    MarkSaveToken();
    const std::string literal = TokenLiteralString();
    const char* first = literal.data();
    const char* last = first + literal.size();
    TVORKELExprTree node = NewNodeAtSavedToken(etCONST, eoNOTDEFINED);
    if (CheckToken(kTokenInteger)) {
        // The literal has no sign, because Level7 reads it separately. In -2147483648 the operand
        // therefore exceeds 32 bits, and both it and the sign node are dtLargeInt.
        int32_t small = 0;
        auto [end32, error32] = std::from_chars(first, last, small);
        if (error32 == std::errc() && end32 == last) {
            node->DataType = vorkelcn::dtInteger;
            node->ChangeDataSize(4);
            platform::WriteLE<int32_t>(node->Value(), 0, small);
            NextToken();
            return node;
        }
        int64_t large = 0;
        auto [end64, error64] = std::from_chars(first, last, large);
        if (error64 == std::errc() && end64 == last) {
            node->DataType = vorkelcn::dtLargeInt;
            node->ChangeDataSize(8);
            platform::WriteLE<int64_t>(node->Value(), 0, large);
            NextToken();
            return node;
        }
    }
    double value = 0;
    // Reached by float tokens and by integers too long for 64 bits. The lexer accepts loose
    // spellings such as 1.2.3, so a failed conversion is an ordinary syntax error.
    if (!TryEngineStrToFloat(literal, value)) ExpectedExpressionError("numeric expression", false);
    node->DataType = vorkelcn::dtFloat;
    node->ChangeDataSize(8);
    platform::WriteLE<double>(node->Value(), 0, value);
    NextToken();
    return node;
}

TVORKELExprTree TVORKELExprParser::ParseParameter(TVORKELParseOptions ParseOptions) {
    if (!ParseOptions.Contains(pmAllowParameters)) InvalidExpressionError(false);
    MarkSaveToken();
    TVORKELExprTree node = NewNodeAtSavedToken(etCONST, eoNOTDEFINED);
    node->IsParameter = true;
    node->IsNull = true;
    if (auto* statement = dynamic_cast<TVORKELStatementManagerServices*>(FOwner)) {
        // The statement gets a plain pointer while the tree owns the token, in the order the
        // question marks are read. ParseScope takes it off again if the parse fails. Without a
        // statement as owner, the token is made but not registered.
        statement->ConstantParameters.push_back(node.get());
    }
    NextToken();
    return node;
}

}  // namespace vorkellb
