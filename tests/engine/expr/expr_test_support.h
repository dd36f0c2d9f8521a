// Helpers shared by the expression tests: catching engine errors, writing a
// tree's shape as compact text, and small stand-ins for the SQL processor's
// statement and query managers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"

namespace exprtest {

using namespace vorkellb;

struct CaughtError {
    uint16_t Code = 0;
    std::string Message;  // the context's message (without the template)
    std::string What;     // the whole engine error text
    int32_t Line = 0;
    int32_t Column = 0;
};

template <typename Fn>
std::optional<CaughtError> CatchEngineError(Fn&& Body) {
    try {
        Body();
    } catch (const vorkelen::EVORKELEngineError& e) {
        return CaughtError{e.ErrorCode, e.ErrorMessage, e.what(), e.ErrorLine, e.ErrorColumn};
    }
    return std::nullopt;
}

// The name of every operator, in value order.
inline const char* const kOperatorNames[] = {
    "NOTDEFINED", "ISBLANK", "NOTBLANK", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT",
    "AND", "OR", "TUPLE", "FIELD", "CONST", "MINUS", "PLUS", "ADD", "SUB", "MUL",
    "DIV", "SUM", "RUNSUM", "COUNT", "MIN", "MAX", "AVG", "STDDEV", "LIKE", "IN",
    "SUBIN", "UPPER", "LOWER", "BETWEEN", "NOTBETWEEN", "NOTLIKE", "NOTIN", "NOTSUBIN", "SUBSTRING", "REPLACE",
    "POS", "OCCURS", "TRIMLEADING", "TRIMTRAILING", "TRIMBOTH", "LENGTH", "LEFT", "RIGHT", "REPEAT", "CONCAT",
    "CAST", "EXTRACTYEAR", "EXTRACTMONTH", "EXTRACTWEEK", "EXTRACTDAY", "EXTRACTDAYOFWEEK", "EXTRACTDAYOFYEAR",
    "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTSECOND",
    "EXTRACTMSECOND", "MSECSYEARS", "MSECSDAYS", "MSECSHOURS", "MSECSMINS", "MSECSSECS", "MSECSMSECS", "IF",
    "COALESCE", "IFNULL",
    "ABS", "ROUND", "MOD", "ACOS", "ASIN", "ATAN", "ATAN2", "CEILING", "COS", "COT",
    "DEGREES", "EXP", "FLOOR", "LOG", "LOG10", "PI", "POWER", "RADIANS", "RAND", "SIGN",
    "SIN", "SQRT", "TAN", "TRUNCATE", "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC", "IDENTCURRENT", "CUSTOMFUNC",
    "CURDATE",
    "CURTIME", "CURTIMESTAMP", "CURGUID", "SUBEXISTS", "NOTSUBEXISTS", "NULLIF", "CASE", "CASEOPTION", "CASERESULT",
    "LIST",
};
static_assert(sizeof(kOperatorNames) / sizeof(kOperatorNames[0]) == 110);

// Columns print as their (qualified) names (a sub-select as its text), constants as their literals
// (NULL for a null without literal, ? for a parameter), every other node as
// its operator with its operands: OR(EQ(a,1),b). An empty argument slot is _.
inline std::string Shape(const TVORKELExprToken* Token) {
    if (Token == nullptr) return "_";
    switch (Token->TokenType) {
        case etFIELD:
            if (Token->FieldName.empty()) return Token->TokenLiteral;  // a sub-select
            return Token->SourceAlias.empty() ? Token->FieldName : Token->SourceAlias + "." + Token->FieldName;
        case etCONST:
            if (Token->IsParameter) return "?";
            if (Token->IsNull && Token->TokenLiteral.empty()) return "NULL";
            return Token->TokenLiteral;
        default: {
            std::string out = kOperatorNames[Token->TokenOperator];
            out += '(';
            bool first = true;
            auto add = [&](const TVORKELExprToken* child) {
                if (!first) out += ',';
                first = false;
                out += Shape(child);
            };
            if (Token->LeftExpToken) add(Token->LeftExpToken);
            if (Token->RightExpToken) add(Token->RightExpToken);
            for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) add(argument);
            return out + ')';
        }
    }
}

inline constexpr TVORKELParseOptions kFilterOptions{pmAllowExtPredicates};
inline constexpr TVORKELParseOptions kSelectOptions{pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates,
                                                    pmAllowTableQualifier};
inline constexpr TVORKELParseOptions kEveryOption{pmAllowAggregates,  pmAllowAllFields,  pmAllowExtPredicates,
                                                  pmAllowParameters,  pmAllowSubSelects, pmAllowTableQualifier};

// Loads the text as a cursor loads a filter and reads the first token.
inline void LoadFilter(TVORKELExprLexer& Lexer, std::string_view Text, std::string_view Table = "T") {
    Lexer.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
    Lexer.ErrorTableName = std::string(Table);
    Lexer.ErrorContext = "filter expression";
    Lexer.SetExpression(Text, 1, 1);
    Lexer.NextToken();
}

inline void LoadSql(TVORKELExprLexer& Lexer, std::string_view Text, int32_t Line = 1, int32_t Column = 1) {
    Lexer.ErrorCode = vorkelcn::VORKEL_SQLPARSE;
    Lexer.ErrorContext = "SELECT SQL statement";
    Lexer.SetExpression(Text, Line, Column);
    Lexer.NextToken();
}

inline TVORKELExprTree ParseWith(std::string_view Text, TVORKELParseOptions Options) {
    TVORKELExprParser parser;
    LoadFilter(parser, Text);
    return parser.ParseExpression1(Options);
}

// A readable, unique name for the Index-th case of a parameterized test
// over expression texts: the index, then the text's words and operators
// ("Name <> 'Sm*'" as 3 gives "3_Name_ne_Sm_star"); letters, digits and
// underscores only, the text part at most 60 characters.
inline std::string ParamNameFromText(std::size_t Index, std::string_view Text) {
    static constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
        {"<>", "ne"}, {"<=", "le"}, {">=", "ge"}, {"||", "concat"}, {"<", "lt"},  {">", "gt"},    {"=", "eq"},
        {"+", "plus"}, {"-", "minus"}, {"*", "star"}, {"/", "div"}, {"%", "pct"}, {"|", "bar"}, {"#", "hash"},
        {"\\", "bs"}, {"?", "qm"},   {"_", "us"}};
    auto isWordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    std::string words;
    auto addWord = [&words](std::string_view Word) {
        if (!words.empty()) words += '_';
        words += Word;
    };
    for (std::size_t i = 0; i < Text.size();) {
        if (isWordChar(Text[i])) {
            // A word runs on over underscores between word characters (CURRENT_DATE).
            std::size_t end = i + 1;
            while (end < Text.size() &&
                   (isWordChar(Text[end]) || (Text[end] == '_' && end + 1 < Text.size() && isWordChar(Text[end + 1])))) {
                ++end;
            }
            addWord(Text.substr(i, end - i));
            i = end;
            continue;
        }
        std::size_t length = 1;
        for (const auto& [symbol, word] : kSymbols) {
            if (Text.substr(i, symbol.size()) == symbol) {
                addWord(word);
                length = symbol.size();
                break;
            }
        }
        i += length;  // blanks, quotes, brackets, commas and the like only separate
    }
    if (words.size() > 60) words.resize(60);
    while (!words.empty() && words.back() == '_') words.pop_back();
    std::string name = std::to_string(Index);
    if (!words.empty()) {
        name += '_';
        name += words;
    }
    return name;
}

// A source table that keeps the name it is given.
class FakeSourceTable : public TVORKELBaseObject, public TVORKELSourceTableServices {
public:
    void ResolveTableName(const std::string& TableName) override { FTableName = TableName; }
};

// A query manager that parses "SELECT item [FROM name] [WHERE condition]" with
// the shared parser, standing in for the SQL processor's.
class FakeQuery : public TVORKELBaseObject, public TVORKELQueryManagerServices {
public:
    explicit FakeQuery(TVORKELExprParser& Parser) : FParser(Parser) {}

    std::unique_ptr<TVORKELSourceTableServices> CreateSourceTable() override {
        return std::make_unique<FakeSourceTable>();
    }
    void AddExtraTable(std::unique_ptr<TVORKELSourceTableServices> Table) override {
        ExtraTables.push_back(std::move(Table));
    }

    void AddSubQuery(std::unique_ptr<TVORKELQueryManagerServices> NewSubQuery) override {
        SubQueries.push_back(std::move(NewSubQuery));
    }

    void ParseQuery(TVORKELQueryManagerServices* CallingQuery) override {
        Parent = CallingQuery;
        ContextDuringParse = FParser.ObjectContext;
        FParser.MarkStatement();
        FParser.ErrorIfNotSymbol("SELECT");
        FParser.NextToken();
        Trees.push_back(FParser.ParseExpression1(kSelectOptions));
        if (FParser.CheckTokenSymbol("FROM")) {
            FParser.NextToken();
            FParser.NextToken();
        }
        if (FParser.CheckTokenSymbol("WHERE")) {
            FParser.NextToken();
            Trees.push_back(FParser.ParseExpression1(kEveryOption));
        }
        StatementText = FParser.StatementAsString();
    }

    FakeQuery& SubQuery(std::size_t Index) { return dynamic_cast<FakeQuery&>(*SubQueries.at(Index)); }

    std::vector<std::unique_ptr<TVORKELQueryManagerServices>> SubQueries;
    std::vector<std::unique_ptr<TVORKELSourceTableServices>> ExtraTables;
    std::vector<TVORKELExprTree> Trees;
    TVORKELQueryManagerServices* Parent = nullptr;
    TVORKELBaseObject* ContextDuringParse = nullptr;

private:
    TVORKELExprParser& FParser;
};

// A statement manager owning its parser, its top query and the parameter list.
class FakeStatement : public TVORKELBaseObject, public TVORKELStatementManagerServices {
public:
    FakeStatement() : Parser(this), Top(Parser) {
        Parser.ObjectContext = &Top;
        LoadSql(Parser, "");
    }

    std::unique_ptr<TVORKELQueryManagerServices> CreateQueryManager() override {
        ++QueriesCreated;
        return std::make_unique<FakeQuery>(Parser);
    }

    TVORKELExprTree Parse(std::string_view Text, TVORKELParseOptions Options = kEveryOption) {
        LoadSql(Parser, Text);
        return Parser.ParseExpression1(Options);
    }

    TVORKELExprParser Parser;
    FakeQuery Top;
    int QueriesCreated = 0;
};

}  // namespace exprtest
