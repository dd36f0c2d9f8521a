// The syntax of the built-in functions, CASE and the custom functions: the
// primary level of the grammar tries these names after the aggregates.
#include <string>
#include <string_view>

#include "engine/expr/parse/expr_parser.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

// How a function's arguments are written. x is an expression at level 5, p a
// primary, e an expression at level 1, all without *. "KW or ," means the
// keyword or a comma.
enum class Form : uint8_t {
    One,                // ( x )
    TwoByKeyword,       // ( x KW or , x )
    TwoByKeywordPrimary,  // ( x KW or , p )
    TwoByComma,         // ( x , x ), the comma required
    OptionalSecond,     // ( x [KW or , p] )
    OnePrimary,         // ( p )
    NoArguments,        // optional ( )
    Substring,          // ( x FROM or , x [FOR or , x] )
    Replace,            // ( x WITH or , x IN or , x )
    Cast,               // ( e AS or , data type )
    Trim,               // ( LEADING|TRAILING|BOTH p FROM or , x )
    BlankTrim,          // ( x ), trimming blanks
    Extract,            // ( part FROM or , x )
    Rand,               // optional: ( ), ( x ), ( RANGE x )
    If,                 // ( c THEN or , t ELSE or , f )
    IfNull,             // ( e THEN or , e ELSE or , e )
    NullIf,             // ( e , e )
    Coalesce,           // ( e [, e]... )
    Case,
};

// One row per accepted spelling; synonyms such as CEIL and CEILING share an operator.
// ParseBuiltInFunction copies the operator and the presets into the node and lets Syntax choose
// how the arguments are read.
struct FunctionSyntax {
    std::string_view Name;
    // Only a starting value for TRIM and EXTRACT, whose first word inside the parentheses replaces
    // it.
    TVORKELExprOperator Operator;
    uint8_t PresetType;  // 0: left to the type checker
    int32_t PresetSize;  // 0: left to the type checker
    Form Syntax;
    // Read for TwoByKeyword, TwoByKeywordPrimary and OptionalSecond. The other forms with keywords
    // have them written out in the parser, so a keyword set here would have no effect on them.
    std::string_view Keyword = {};
    // The error text for a missing separator. OptionalSecond rows leave it empty, since a missing
    // separator is no error there.
    std::string_view Expects = {};
};

// In the order the names are tried.
constexpr FunctionSyntax kFunctions[] = {
    {"LOWER", eoLOWER, dtString, 0, Form::One},
    {"LCASE", eoLOWER, dtString, 0, Form::One},
    {"UPPER", eoUPPER, dtString, 0, Form::One},
    {"UCASE", eoUPPER, dtString, 0, Form::One},
    {"LEFT", eoLEFT, dtString, 0, Form::TwoByKeyword, "FOR", "FOR or ,"},
    {"RIGHT", eoRIGHT, dtString, 0, Form::TwoByKeyword, "FOR", "FOR or ,"},
    {"REPEAT", eoREPEAT, dtString, 0, Form::TwoByKeyword, "FOR", "FOR or ,"},
    {"CONCAT", eoCONCAT, dtString, 0, Form::TwoByKeyword, "WITH", "WITH or ,"},
    {"LENGTH", eoLENGTH, dtInteger, 4, Form::One},
    {"SUBSTRING", eoSUBSTRING, dtString, 0, Form::Substring},
    {"REPLACE", eoREPLACE, dtString, 0, Form::Replace},
    {"POS", eoPOS, dtInteger, 4, Form::TwoByKeyword, "IN", "IN or ,"},
    {"POSITION", eoPOS, dtInteger, 4, Form::TwoByKeyword, "IN", "IN or ,"},
    {"OCCURS", eoOCCURS, dtInteger, 4, Form::TwoByKeyword, "IN", "IN or ,"},
    {"CAST", eoCAST, 0, 0, Form::Cast},
    {"TRIM", eoTRIMBOTH, dtString, 0, Form::Trim},
    {"ALLTRIM", eoTRIMBOTH, dtString, 0, Form::BlankTrim},
    {"LTRIM", eoTRIMLEADING, dtString, 0, Form::BlankTrim},
    {"RTRIM", eoTRIMTRAILING, dtString, 0, Form::BlankTrim},
    {"EXTRACT", eoEXTRACTYEAR, dtInteger, 4, Form::Extract},
    {"YEARSFROMMSECS", eoMSECSYEARS, dtInteger, 4, Form::One},
    {"DAYSFROMMSECS", eoMSECSDAYS, dtInteger, 4, Form::One},
    {"HOURSFROMMSECS", eoMSECSHOURS, dtInteger, 4, Form::One},
    {"MINSFROMMSECS", eoMSECSMINS, dtInteger, 4, Form::One},
    {"SECSFROMMSECS", eoMSECSSECS, dtInteger, 4, Form::One},
    {"MSECSFROMMSECS", eoMSECSMSECS, dtInteger, 4, Form::One},
    {"ABS", eoABS, 0, 0, Form::One},
    {"ROUND", eoROUND, 0, 0, Form::OptionalSecond, "TO"},
    {"MOD", eoMOD, 0, 0, Form::TwoByComma},
    {"ACOS", eoACOS, dtFloat, 8, Form::One},
    {"ASIN", eoASIN, dtFloat, 8, Form::One},
    {"ATAN", eoATAN, dtFloat, 8, Form::One},
    {"ATAN2", eoATAN2, dtFloat, 8, Form::TwoByComma},
    {"CEILING", eoCEILING, dtLargeInt, 8, Form::One},
    {"CEIL", eoCEILING, dtLargeInt, 8, Form::One},
    {"COS", eoCOS, dtFloat, 8, Form::One},
    {"COT", eoCOT, dtFloat, 8, Form::One},
    {"DEGREES", eoDEGREES, dtFloat, 8, Form::One},
    {"EXP", eoEXP, dtFloat, 8, Form::One},
    {"FLOOR", eoFLOOR, dtLargeInt, 8, Form::One},
    {"LOG", eoLOG, dtFloat, 8, Form::One},
    {"LOG10", eoLOG10, dtFloat, 8, Form::One},
    {"PI", eoPI, dtFloat, 8, Form::NoArguments},
    {"POWER", eoPOWER, dtFloat, 8, Form::TwoByKeyword, "TO", "TO or ,"},
    {"RADIANS", eoRADIANS, dtFloat, 8, Form::One},
    {"RAND", eoRAND, dtFloat, 8, Form::Rand},
    {"SIGN", eoSIGN, dtInteger, 4, Form::One},
    {"SIN", eoSIN, dtFloat, 8, Form::One},
    {"SQRT", eoSQRT, dtFloat, 8, Form::One},
    {"TAN", eoTAN, dtFloat, 8, Form::One},
    {"TRUNCATE", eoTRUNCATE, 0, 0, Form::OptionalSecond, "TO"},
    {"TRUNC", eoTRUNCATE, 0, 0, Form::OptionalSecond, "TO"},
    {"IF", eoIF, 0, 0, Form::If},
    {"IFNULL", eoIFNULL, 0, 0, Form::IfNull},
    {"NULLIF", eoNULLIF, 0, 0, Form::NullIf},
    {"CASE", eoCASE, 0, 0, Form::Case},
    {"COALESCE", eoCOALESCE, 0, 0, Form::Coalesce},
    {"TEXTSEARCH", eoTEXTSEARCH, dtBoolean, 0, Form::TwoByKeywordPrimary, "IN", "IN or ,"},
    {"TEXTOCCURS", eoTEXTOCCURS, dtWord, 0, Form::TwoByKeywordPrimary, "IN", "IN or ,"},
    {"LASTAUTOINC", eoLASTAUTOINC, dtInteger, 4, Form::OnePrimary},
    {"IDENT_CURRENT", eoIDENTCURRENT, dtInteger, 4, Form::OnePrimary},
    {"CURRENT_DATE", eoCURDATE, dtDate, 4, Form::NoArguments},
    {"CURRENT_TIME", eoCURTIME, dtTime, 4, Form::NoArguments},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, dtTimestamp, 8, Form::NoArguments},
    {"CURRENT_GUID", eoCURGUID, dtString, 39, Form::NoArguments},
};

struct NamedOperator {
    std::string_view Name;
    TVORKELExprOperator Operator;
};

// The word is not kept as an argument: it selects the operator of the TRIM node.
constexpr NamedOperator kTrimWords[] = {
    {"LEADING", eoTRIMLEADING}, {"TRAILING", eoTRIMTRAILING}, {"BOTH", eoTRIMBOTH}};

// The error message in the Extract case of ParseBuiltInFunction repeats these names by hand, so a
// part added here has to be added there too.
constexpr NamedOperator kExtractParts[] = {
    {"YEAR", eoEXTRACTYEAR},     {"MONTH", eoEXTRACTMONTH},         {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY},       {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR},     {"MINUTE", eoEXTRACTMINUTE},       {"SECOND", eoEXTRACTSECOND},
    {"MSECOND", eoEXTRACTMSECOND},
};

}  // namespace

// Consumes one token, the keyword or a comma, so that both spellings give the same tree: LEFT(x
// FOR 3) and LEFT(x, 3) differ only in this token. Expects is the text shown when neither is
// found.
void TVORKELExprParser::SkipSeparator(std::string_view Keyword, std::string_view Expects) {
    if (!CheckTokenSymbol(Keyword) && !CheckToken(',')) ExpectedExpressionError(Expects, false);
    NextToken();
}

// Gives null, with nothing consumed, when the current token names no built-in function, so the
// caller can try another reading of it. Once a name has matched there is no way back: anything
// that does not fit the function's syntax is an error. The order in which arguments are added is a
// contract with the evaluators, which fetch them by index.
TVORKELExprTree TVORKELExprParser::ParseBuiltInFunction(TVORKELParseOptions ParseOptions) {
    // Every identifier of a statement is tried here: the token's text is
    // taken once and only names of its length are compared.
    const std::string_view symbol = TokenSymbol();
    if (symbol.empty()) return nullptr;
    const FunctionSyntax* function = nullptr;
    for (const FunctionSyntax& candidate : kFunctions) {
        if (candidate.Name.size() == symbol.size() && EqualsIgnoringCase(symbol, candidate.Name)) {
            function = &candidate;
            break;
        }
    }
    if (function == nullptr) return nullptr;

    const TVORKELParseOptions x = ParseOptions - pmAllowAllFields;
    TVORKELExprTree node = NewNodeAtSavedToken(etFUNC, function->Operator);
    // A preset of 0 leaves the node's own type or size in place. TEXTSEARCH, for example, presets
    // a type but no size, and ABS presets neither, as its result depends on the argument.
    if (function->PresetType != 0) node->DataType = function->PresetType;
    if (function->PresetSize != 0) node->ChangeDataSize(function->PresetSize);
    // Has to come before NextToken: ParseCase steps over the CASE word itself. It also gets the
    // options unreduced and removes pmAllowAllFields on its own.
    if (function->Syntax == Form::Case) return ParseCase(std::move(node), ParseOptions);

    NextToken();
    // The forms that can stand without parentheses are finished here and return; all others go on
    // to the required opening parenthesis.
    switch (function->Syntax) {
        case Form::NoArguments:
            // PI and PI() are both accepted, but an opened parenthesis must be closed at once.
            if (SkipToken('(')) ErrorIfNotSkipToken(')');
            return node;
        case Form::Rand:
            // RAND and RAND() give a node without arguments, which EvaluateRand treats like a null
            // range. RAND(10) and RAND(RANGE 10) give the same single argument.
            if (!SkipToken('(')) return node;
            if (!CheckToken(')')) {
                if (CheckTokenSymbol("RANGE")) NextToken();
                AddArgument(*node, Level5(x));
            }
            ErrorIfNotSkipToken(')');
            return node;
        default:
            break;
    }

    ErrorIfNotSkipToken('(');
    switch (function->Syntax) {
        case Form::One:
            AddArgument(*node, Level5(x));
            break;
        case Form::TwoByKeyword:
            AddArgument(*node, Level5(x));
            SkipSeparator(function->Keyword, function->Expects);
            AddArgument(*node, Level5(x));
            break;
        case Form::TwoByKeywordPrimary:
            AddArgument(*node, Level5(x));
            SkipSeparator(function->Keyword, function->Expects);
            // A primary, not a level 5 expression as in TwoByKeyword, so an operator expression
            // needs its own parentheses here.
            AddArgument(*node, Level8(x));
            break;
        case Form::TwoByComma:
            AddArgument(*node, Level5(x));
            ErrorIfNotSkipToken(',');
            AddArgument(*node, Level5(x));
            break;
        case Form::OptionalSecond:
            AddArgument(*node, Level5(x));
            // SkipSeparator would raise an error when no separator follows, so the test is made
            // here. ROUND(x) keeps one argument, and DecimalsArgument then takes 0 decimals.
            if (CheckTokenSymbol(function->Keyword) || CheckToken(',')) {
                NextToken();
                AddArgument(*node, Level8(x));
            }
            break;
        case Form::OnePrimary:
            AddArgument(*node, Level8(x));
            break;
        case Form::Substring:
            AddArgument(*node, Level5(x));
            SkipSeparator("FROM", "FROM or ,");
            AddArgument(*node, Level5(x));
            // Without a count argument 2 stays absent and EvaluateSubstring takes the rest of the
            // text: for 'ABCDE' FROM 2 that is 5 - 2 + 1 = 4 bytes, and FOR 3 reduces it to 3.
            if (CheckTokenSymbol("FOR") || CheckToken(',')) {
                NextToken();
                AddArgument(*node, Level5(x));
            }
            break;
        // The arguments end up as search text, replacement, text searched, the order of the
        // indexes 0, 1 and 2 in EvaluateReplace.
        case Form::Replace:
            AddArgument(*node, Level5(x));
            SkipSeparator("WITH", "WITH or ,");
            AddArgument(*node, Level5(x));
            SkipSeparator("IN", "IN or ,");
            AddArgument(*node, Level5(x));
            break;
        case Form::Cast:
            AddArgument(*node, Level1(x));
            SkipSeparator("AS", "AS or ,");
            // The CAST node is itself the token that receives the type, so CAST(x AS DECIMAL(10,
            // 2)) has the arguments x, 10 and 2. The expression must be added first to become
            // argument 0. The result can be ignored because IgnoreMissing is false and an unknown
            // type raises an error.
            ParseDataTypeExpression(node.get(), x, false);
            break;
        case Form::Trim: {
            const NamedOperator* word = nullptr;
            for (const NamedOperator& candidate : kTrimWords) {
                if (CheckTokenSymbol(candidate.Name)) word = &candidate;
            }
            // One of the three words is required, and word is dereferenced next, so the error call
            // must not return.
            if (word == nullptr) ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
            node->TokenOperator = word->Operator;
            NextToken();
            // The characters to trim become argument 0 and the text argument 1, as EvaluateTrim
            // reads them; BlankTrim builds the same order.
            AddArgument(*node, Level8(x));
            SkipSeparator("FROM", "FROM or ,");
            AddArgument(*node, Level5(x));
            break;
        }
        case Form::BlankTrim: {
            // The characters to trim: one blank, as TRIM(BOTH ' ' FROM x) has.
            TVORKELExprTree blank = GetNewExpToken();
            blank->TokenLiteral = std::string(1, ' ');
            blank->TokenType = etCONST;
            blank->DataType = dtString;
            // Two bytes, the blank and its terminating zero. The size is set before the bytes are
            // written so that the buffer has room for both.
            blank->ChangeDataSize(2);
            blank->Value()[0] = ' ';
            blank->Value()[1] = 0;
            AddArgument(*node, std::move(blank));
            AddArgument(*node, Level5(x));
            break;
        }
        // The part becomes the operator, not an argument, so the value it is taken from is
        // argument 0.
        case Form::Extract: {
            const NamedOperator* part = nullptr;
            for (const NamedOperator& candidate : kExtractParts) {
                if (CheckTokenSymbol(candidate.Name)) part = &candidate;
            }
            if (part == nullptr) {
                ExpectedExpressionError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND",
                                        false);
            }
            node->TokenOperator = part->Operator;
            NextToken();
            SkipSeparator("FROM", "FROM or ,");
            AddArgument(*node, Level5(x));
            break;
        }
        case Form::If: {
            // The branches of IF may be conditions, and * passes down unchanged.
            const TVORKELParseOptions branch = ParseOptions + pmAllowExtPredicates;
            AddArgument(*node, Level1(branch));
            SkipSeparator("THEN", "THEN or ,");
            AddArgument(*node, Level1(branch));
            SkipSeparator("ELSE", "ELSE or ,");
            AddArgument(*node, Level1(branch));
            break;
        }
        // All three arguments are required. Unlike IF, the branches get the options without * and
        // without pmAllowExtPredicates added.
        case Form::IfNull:
            AddArgument(*node, Level1(x));
            SkipSeparator("THEN", "THEN or ,");
            AddArgument(*node, Level1(x));
            SkipSeparator("ELSE", "ELSE or ,");
            AddArgument(*node, Level1(x));
            break;
        case Form::NullIf:
            AddArgument(*node, Level1(x));
            if (!CheckToken(',')) ExpectedExpressionError(",", false);
            NextToken();
            AddArgument(*node, Level1(x));
            break;
        case Form::Coalesce:
            // At least one expression is read, so COALESCE(a) is accepted; COALESCE(a, b, c) gives
            // three arguments in the order written.
            do {
                AddArgument(*node, Level1(x));
            } while (SkipToken(','));
            break;
        default:
            break;
    }
    // The closing parenthesis of every form that reached the second switch, so a surplus argument
    // is reported here.
    ErrorIfNotSkipToken(')');
    return node;
}

// Takes ownership of the CASE node and returns it with two parallel lists: condition i belongs to
// result i, and the results hold one more entry, the ELSE value or a NULL. CASE WHEN a THEN 1 WHEN
// b THEN 2 END gives two conditions and three results, the last being NULL. Code that changes one
// list must keep this offset of one.
TVORKELExprTree TVORKELExprParser::ParseCase(TVORKELExprTree Node, TVORKELParseOptions ParseOptions) {
    const TVORKELParseOptions e = ParseOptions - pmAllowAllFields;
    // Argument 0 collects the conditions, argument 1 the results.
    AddArgument(*Node, NewNodeAtSavedToken(etFUNC, eoCASEOPTION));
    AddArgument(*Node, NewNodeAtSavedToken(etFUNC, eoCASERESULT));
    // Node gets no further arguments after these two, only the collectors grow, so the references
    // stay good for the rest of the method.
    TVORKELExprToken& options = *Node->ArgumentExpTokens[0];
    TVORKELExprToken& results = *Node->ArgumentExpTokens[1];
    NextToken();

    // A simple CASE compares a selector with each WHEN value; the selector is
    // copied into each comparison and freed at the end. The copy recurses
    // once per level, so the selector is measured first.
    TVORKELExprTree selector;
    // Anything but WHEN directly after CASE is read as the selector.
    if (!CheckTokenSymbol("WHEN")) {
        selector = Level1(e);
        CheckTreeDepth(selector.get());
    }
    // At least one WHEN is required; without this check the loop below would simply not run and
    // leave the conditions empty.
    ErrorIfNotSymbol("WHEN");
    while (CheckTokenSymbol("WHEN")) {
        NextToken();
        TVORKELExprTree condition = Level1(e);
        if (selector) {
            // CASE x WHEN 1 becomes the condition x = 1, built by hand as the tree for an equality
            // would be. Both forms of CASE therefore leave the same shape of condition list
            // behind.
            TVORKELExprTree equal(new TVORKELExprToken);
            equal->TokenLiteral = std::string(1, '=');
            equal->TokenType = etBINARY;
            equal->TokenOperator = eoEQ;
            equal->DataType = dtBoolean;
            // The comparison takes the position of the WHEN value. It must be read before
            // condition is released below, since condition is null from then on.
            equal->Line = condition->Line;
            equal->Column = condition->Column;
            equal->SourceObject = ObjectContext;
            // Each comparison needs its own copy, as a tree node cannot share its operand with the
            // comparisons of the other WHEN clauses.
            equal->LeftExpToken = CopyExpressionTree(selector.get());
            equal->RightExpToken = condition.release();
            condition = std::move(equal);
        }
        AddArgument(options, std::move(condition));
        ErrorIfNotSymbol("THEN");
        NextToken();
        // Added in the same pass as its condition, which keeps the two lists in step.
        AddArgument(results, Level1(e));
    }
    if (CheckTokenSymbol("ELSE")) {
        NextToken();
        AddArgument(results, Level1(e));
    } else {
        // Without ELSE the result is NULL.
        MarkSaveToken();
        // The saved token is renewed just before, because the node is built from it and parsing
        // the clauses may have moved it.
        TVORKELExprTree null = NewNodeAtSavedToken(etCONST, eoNOTDEFINED);
        null->TokenLiteral = std::string("NULL");
        null->IsNull = true;
        AddArgument(results, std::move(null));
    }
    ErrorIfNotSymbol("END");
    NextToken();
    return Node;
}

// Like ParseBuiltInFunction, gives null with nothing consumed when the name is not registered, so
// the caller can read the token as something else. The definition stays owned by the engine's
// hooks and is read until the last argument is parsed.
TVORKELExprTree TVORKELExprParser::ParseCustomFunction(TVORKELParseOptions ParseOptions) {
    const vorkelcn::TVORKELFunctionDefinition* definition =
        vorkelen::GetEngineManager().Hooks().GetFunctionDefinitionByName(TokenLiteralString());
    if (definition == nullptr) return nullptr;
    TVORKELExprTree node = NewNodeAtSavedToken(etFUNC, eoCUSTOMFUNC);
    // Type, subtype and size come from the definition, so they are known before any argument is
    // read.
    node->DataType = definition->ResultType();
    node->SubType = definition->ResultSubType();
    node->ChangeDataSize(vorkelen::GetDataTypeDefaultSize(definition->ResultType(), definition->ResultSubType()));
    NextToken();
    // Exactly as many arguments as the function declares, also none.
    ErrorIfNotSkipToken('(');
    // With two parameters F(a) fails at the missing comma and F(a, b, c) at the closing
    // parenthesis. With none the loop does not run, but F() still needs its parentheses.
    for (int32_t i = 0; i < definition->ParamCount(); ++i) {
        if (i > 0) ErrorIfNotSkipToken(',');
        AddArgument(*node, Level1(ParseOptions - pmAllowAllFields));
    }
    ErrorIfNotSkipToken(')');
    return node;
}

}  // namespace vorkellb
