#include "engine/expr/parse/expr_parser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/check/expr_verifier.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/byte_image.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/expr/expr_verifier_test_support.h"

namespace {

using namespace vorkellb;
using namespace vorkelcn;
using exprtest::CatchEngineError;
using exprtest::kEveryOption;
using exprtest::kFilterOptions;
using exprtest::kSelectOptions;
using exprtest::Shape;

struct ShapeCase {
    std::string Text;
    std::string Shape;
    std::string Left = {};  // the literal of the first token not used; empty at the end
    TVORKELParseOptions Options = kFilterOptions;
};

void CheckShapes(const std::vector<ShapeCase>& Cases) {
    for (const ShapeCase& c : Cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprParser parser;
        exprtest::LoadFilter(parser, c.Text);
        TVORKELExprTree tree;
        auto error = CatchEngineError([&] { tree = parser.ParseExpression1(c.Options); });
        ASSERT_FALSE(error) << error->What;
        EXPECT_EQ(Shape(tree.get()), c.Shape);
        EXPECT_EQ(parser.TokenLiteralString(), c.Left);
    }
}

TEST(ExprGrammar, PrecedenceAndAssociativity) {
    CheckShapes({
        {"a = 1 OR b = 2 AND c = 3", "OR(EQ(a,1),AND(EQ(b,2),EQ(c,3)))"},
        {"a OR b OR c", "OR(OR(a,b),c)"},
        {"1 + 2 * 3", "ADD(1,MUL(2,3))"},
        {"a - b - c", "SUB(SUB(a,b),c)"},
        {"a / b MOD c * d", "MUL(MOD(DIV(a,b),c),d)"},
        {"(a OR b) AND c", "AND(OR(a,b),c)"},
        {"((a))", "a"},
        {"NOT a = b", "NOT(EQ(a,b))"},
        {"NOT a AND b", "AND(NOT(a),b)"},
        {"NOT NOT x", "NOT(NOT)", "x"},
        {"-5", "MINUS(5)"},
        {"- a * b", "MUL(MINUS(a),b)"},
        {"+a", "PLUS(a)"},
        {"a || 'x' || b", "ADD(ADD(a,'x'),b)"},
        {"a | | b", "ADD(a,b)"},
        {"a + b = c * d", "EQ(ADD(a,b),MUL(c,d))"},
        {"a <> b", "NE(a,b)"},
        {"a >< b", "NE(a,b)"},
        {"a < = b", "LE(a,b)"},
        {"a >= b", "GE(a,b)"},
        {"a < b", "LT(a,b)"},
        {"a > b", "GT(a,b)"},
        {"a = b = c", "EQ(a,b)", "="},
        {"a = 1 b", "EQ(a,1)", "b"},
        {"a IS NULL", "EQ(a,NULL)"},
        {"a IS NOT NULL OR b", "OR(NE(a,NULL),b)"},
        {"a LIKE 'x%'", "LIKE(a,'x%')"},
        {"a NOT LIKE 'x!%' ESCAPE '!'", "NOTLIKE(a,'x!%','!')"},
        {"a BETWEEN 1 AND 2 AND b", "AND(BETWEEN(a,1,2),b)"},
        {"a NOT BETWEEN b + 1 AND c", "NOTBETWEEN(a,ADD(b,1),c)"},
        {"a IN (1, 'x', b)", "IN(a,1,'x',b)"},
        {"a NOT IN (1)", "NOTIN(a,1)"},
        {"[Left] = \"Count\"", "EQ(Left,Count)"},
        {"[ spaced name ] = 1", "EQ(spaced name,1)"},
    });
}

TEST(ExprGrammar, ConstantsHaveTheirTypeSizeAndValue) {
    struct Case {
        std::string Text;
        uint8_t DataType;
        int32_t DataSize;
        bool IsNull;
        std::string Bytes;  // the value's first DataSize bytes
    };
    auto le32 = [](int32_t v) {
        std::string b(4, '\0');
        platform::WriteLE<int32_t>(b.data(), 0, v);
        return b;
    };
    auto le64 = [](int64_t v) {
        std::string b(8, '\0');
        platform::WriteLE<int64_t>(b.data(), 0, v);
        return b;
    };
    auto dbl = [](double v) {
        std::string b(8, '\0');
        platform::WriteLE<double>(b.data(), 0, v);
        return b;
    };
    const Case cases[] = {
        {"'it''s'", dtString, 5, false, std::string("it's\0", 5)},
        {"''", dtString, 1, true, std::string("\0", 1)},
        {"#65", dtString, 2, false, std::string("A\0", 2)},
        {"#0", dtString, 2, false, std::string("\0\0", 2)},
        {"#255", dtString, 2, false, std::string("\xFF\0", 2)},
        {"0", dtInteger, 4, false, le32(0)},
        {"2147483647", dtInteger, 4, false, le32(2147483647)},
        {"2147483648", dtLargeInt, 8, false, le64(2147483648LL)},
        {"3000000000", dtLargeInt, 8, false, le64(3000000000LL)},
        {"12345678901234567890", dtFloat, 8, false, dbl(12345678901234567890.0)},
        {"1.5", dtFloat, 8, false, dbl(1.5)},
        {".5", dtFloat, 8, false, dbl(0.5)},
        {"12e-3", dtFloat, 8, false, dbl(12e-3)},
        {"1E+5", dtFloat, 8, false, dbl(1e5)},
        {"TRUE", dtBoolean, 2, false, std::string("\1\0", 2)},
        {"false", dtBoolean, 2, false, std::string("\0\0", 2)},
        {"NULL", 0, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprTree tree = exprtest::ParseWith(c.Text, kFilterOptions);
        ASSERT_EQ(tree->TokenType, etCONST);
        EXPECT_EQ(tree->TokenOperator, eoNOTDEFINED);
        EXPECT_EQ(tree->TokenLiteral, c.Text);
        EXPECT_EQ(tree->DataType, c.DataType);
        EXPECT_EQ(tree->DataSize(), c.DataSize);
        EXPECT_EQ(tree->IsNull, c.IsNull);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(tree->Value()), c.Bytes.size()), c.Bytes);
    }
}

TEST(ExprGrammar, OperatorNodesCarryTheirLiteralPositionAndPresetType) {
    struct Case {
        std::string Text;
        std::string Literal;
        int32_t Column;
        TVORKELExprTokenType Type;
        uint8_t DataType;
    };
    const Case cases[] = {
        {"a <> b", "<>", 3, etBINARY, dtBoolean},
        {"a < /* c */ > b", "< /* c */ >", 3, etBINARY, dtBoolean},
        {"a >=b", ">=", 3, etBINARY, dtBoolean},
        {"a  NOT  BETWEEN 1 AND 2", "NOT  BETWEEN", 4, etEXTBINARY, dtBoolean},
        {"a NOT LIKE 'x'", "NOT LIKE", 3, etEXTBINARY, dtBoolean},
        {"a not in (1)", "not in", 3, etEXTBINARY, dtBoolean},
        {"a LIKE 'x'", "LIKE", 3, etEXTBINARY, dtBoolean},
        {"a IS NOT NULL", "IS NOT NULL", 3, etBINARY, dtBoolean},
        {"a is null", "is null", 3, etBINARY, dtBoolean},
        {"a AND b", "AND", 3, etBINARY, dtBoolean},
        {"NOT a", "NOT", 1, etUNARY, dtBoolean},
        {"1 + a", "+", 3, etBINARY, dtInteger},
        {"a + 1", "+", 3, etBINARY, 0},
        {"'x' || a", "|", 5, etBINARY, dtString},
        {"1.5 * a", "*", 5, etBINARY, dtFloat},
        {"2 MOD a", "MOD", 3, etBINARY, dtInteger},
        {"- 5", "-5", 1, etUNARY, dtInteger},
        {"-'x'", "-'x'", 1, etUNARY, dtString},
        {"UPPER(a)", "UPPER", 1, etFUNC, dtString},
        {"t.a", "t.a", 1, etFIELD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprTree tree = exprtest::ParseWith(c.Text, kEveryOption);
        EXPECT_EQ(tree->TokenLiteral, c.Literal);
        EXPECT_EQ(tree->Line, 1);
        EXPECT_EQ(tree->Column, c.Column);
        EXPECT_EQ(tree->TokenType, c.Type);
        EXPECT_EQ(tree->DataType, c.DataType);
    }
    // The NULL operand of IS NULL stands at IS and has no literal.
    TVORKELExprTree isNull = exprtest::ParseWith("a\r\n  IS NULL", kFilterOptions);
    EXPECT_EQ(isNull->Line, 2);
    EXPECT_EQ(isNull->Column, 3);
    EXPECT_EQ(isNull->RightExpToken->TokenLiteral, "");
    EXPECT_EQ(isNull->RightExpToken->Line, 2);
    EXPECT_EQ(isNull->RightExpToken->Column, 3);
    EXPECT_TRUE(isNull->RightExpToken->IsNull);
}

TEST(ExprGrammar, ColumnsAndTableQualifiers) {
    struct Case {
        std::string Text;
        std::string FieldName;
        std::string SourceAlias;
        std::string Literal;
        std::string Left;
    };
    const Case cases[] = {
        {"Name", "Name", "", "Name", ""},
        {"[ Name ]", "Name", "", "[ Name ]", ""},
        {"\"it\"\"s\"", "it\"s", "", "\"it\"\"s\"", ""},
        {"t.Name", "Name", "t", "t.Name", ""},
        {"t . Name", "Name", "t", "t . Name", ""},
        {"[customer.dat].Name", "Name", "customer", "[customer.dat].Name", ""},
        {"[c:\\data\\customer.DAT].Name", "Name", "customer", "[c:\\data\\customer.DAT].Name", ""},
        {"[customer.idx].Name", "Name", "customer.idx", "[customer.idx].Name", ""},
        {"[my table].[my col]", "my col", "my table", "[my table].[my col]", ""},
        {"t.*", "*", "t", "t.*", ""},
        {"a.b.c", "b", "a", "a.b", "."},
        {"*", "*", "", "*", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprParser parser;
        exprtest::LoadFilter(parser, c.Text);
        TVORKELExprTree tree = parser.ParseExpression1(kSelectOptions);
        ASSERT_EQ(tree->TokenType, etFIELD);
        EXPECT_EQ(tree->FieldName, c.FieldName);
        EXPECT_EQ(tree->SourceAlias, c.SourceAlias);
        EXPECT_EQ(tree->TokenLiteral, c.Literal);
        EXPECT_EQ(parser.TokenLiteralString(), c.Left);
    }
}

TEST(ExprGrammar, AggregatesNeedTheirPermission) {
    CheckShapes({
        {"COUNT(*)", "COUNT(*)", "", kSelectOptions},
        {"count(t.*)", "COUNT(t.*)", "", kSelectOptions},
        {"SUM(a * 2) + MIN(b)", "ADD(SUM(MUL(a,2)),MIN(b))", "", kSelectOptions},
        {"AVG(a)", "AVG(a)", "", kSelectOptions},
        {"STDDEV(a)", "STDDEV(a)", "", kSelectOptions},
        {"MAX(a)", "MAX(a)", "", kSelectOptions},
        {"RUNSUM(a)", "RUNSUM(a)", "", kSelectOptions},
        {"LIST(a)", "LIST(a)", "", kSelectOptions},
        {"LIST(a, ';')", "LIST(a,';')", "", kSelectOptions},
    });
    EXPECT_EQ(TVORKELExprParser::AggregateOperatorOfName("stddev"), eoSTDDEV);
    EXPECT_EQ(TVORKELExprParser::AggregateOperatorOfName("Count"), eoCOUNT);
    EXPECT_EQ(TVORKELExprParser::AggregateOperatorOfName("COUNTS"), eoNOTDEFINED);
}

TEST(ExprGrammar, EveryBuiltInFunctionInItsKeywordAndCommaForms) {
    CheckShapes({
        {"LOWER(a)", "LOWER(a)"},
        {"LCASE(a)", "LOWER(a)"},
        {"UPPER(a)", "UPPER(a)"},
        {"ucase(a)", "UPPER(a)"},
        {"LEFT(a FOR 2)", "LEFT(a,2)"},
        {"LEFT(a, 2)", "LEFT(a,2)"},
        {"RIGHT(a FOR 2)", "RIGHT(a,2)"},
        {"RIGHT(a, 2)", "RIGHT(a,2)"},
        {"REPEAT(a FOR 3)", "REPEAT(a,3)"},
        {"REPEAT(a, 3)", "REPEAT(a,3)"},
        {"CONCAT(a WITH b)", "CONCAT(a,b)"},
        {"CONCAT(a, b)", "CONCAT(a,b)"},
        {"LENGTH(a)", "LENGTH(a)"},
        {"SUBSTRING(a FROM 2 FOR 3)", "SUBSTRING(a,2,3)"},
        {"SUBSTRING(a, 2, 3)", "SUBSTRING(a,2,3)"},
        {"SUBSTRING(a FROM 2, 3)", "SUBSTRING(a,2,3)"},
        {"SUBSTRING(a, 2)", "SUBSTRING(a,2)"},
        {"REPLACE('x' WITH 'y' IN a)", "REPLACE('x','y',a)"},
        {"REPLACE('x', 'y', a)", "REPLACE('x','y',a)"},
        {"POS('x' IN a)", "POS('x',a)"},
        {"POSITION('x', a)", "POS('x',a)"},
        {"OCCURS('x' IN a)", "OCCURS('x',a)"},
        {"OCCURS('x', a)", "OCCURS('x',a)"},
        {"CAST(a AS INTEGER)", "CAST(a)"},
        {"CAST(a, CHAR(10))", "CAST(a,10)"},
        {"CAST(a + 1 AS DECIMAL(10, 2))", "CAST(ADD(a,1),10,2)"},
        {"TRIM(LEADING 'x' FROM a)", "TRIMLEADING('x',a)"},
        {"TRIM(TRAILING 'x', a)", "TRIMTRAILING('x',a)"},
        {"TRIM(BOTH ' ' FROM a)", "TRIMBOTH(' ',a)"},
        {"ALLTRIM(a)", "TRIMBOTH( ,a)"},
        {"LTRIM(a)", "TRIMLEADING( ,a)"},
        {"RTRIM(a)", "TRIMTRAILING( ,a)"},
        {"EXTRACT(YEAR FROM d)", "EXTRACTYEAR(d)"},
        {"EXTRACT(MONTH, d)", "EXTRACTMONTH(d)"},
        {"EXTRACT(WEEK FROM d)", "EXTRACTWEEK(d)"},
        {"EXTRACT(DAY FROM d)", "EXTRACTDAY(d)"},
        {"EXTRACT(DAYOFWEEK FROM d)", "EXTRACTDAYOFWEEK(d)"},
        {"EXTRACT(DAYOFYEAR FROM d)", "EXTRACTDAYOFYEAR(d)"},
        {"EXTRACT(HOUR FROM d)", "EXTRACTHOUR(d)"},
        {"EXTRACT(MINUTE FROM d)", "EXTRACTMINUTE(d)"},
        {"EXTRACT(SECOND FROM d)", "EXTRACTSECOND(d)"},
        {"extract(msecond, d)", "EXTRACTMSECOND(d)"},
        {"YEARSFROMMSECS(a)", "MSECSYEARS(a)"},
        {"DAYSFROMMSECS(a)", "MSECSDAYS(a)"},
        {"HOURSFROMMSECS(a)", "MSECSHOURS(a)"},
        {"MINSFROMMSECS(a)", "MSECSMINS(a)"},
        {"SECSFROMMSECS(a)", "MSECSSECS(a)"},
        {"MSECSFROMMSECS(a)", "MSECSMSECS(a)"},
        {"ABS(a)", "ABS(a)"},
        {"ROUND(a)", "ROUND(a)"},
        {"ROUND(a TO 2)", "ROUND(a,2)"},
        {"ROUND(a, 2)", "ROUND(a,2)"},
        {"MOD(a, 2)", "MOD(a,2)"},
        {"ACOS(a)", "ACOS(a)"},
        {"ASIN(a)", "ASIN(a)"},
        {"ATAN(a)", "ATAN(a)"},
        {"ATAN2(a, b)", "ATAN2(a,b)"},
        {"CEILING(a)", "CEILING(a)"},
        {"CEIL(a)", "CEILING(a)"},
        {"COS(a)", "COS(a)"},
        {"COT(a)", "COT(a)"},
        {"DEGREES(a)", "DEGREES(a)"},
        {"EXP(a)", "EXP(a)"},
        {"FLOOR(a)", "FLOOR(a)"},
        {"LOG(a)", "LOG(a)"},
        {"LOG10(a)", "LOG10(a)"},
        {"PI", "PI()"},
        {"PI()", "PI()"},
        {"POWER(a TO 2)", "POWER(a,2)"},
        {"POWER(a, 2)", "POWER(a,2)"},
        {"RADIANS(a)", "RADIANS(a)"},
        {"RAND", "RAND()"},
        {"RAND()", "RAND()"},
        {"RAND(10)", "RAND(10)"},
        {"RAND(RANGE 10)", "RAND(10)"},
        {"SIGN(a)", "SIGN(a)"},
        {"SIN(a)", "SIN(a)"},
        {"SQRT(a)", "SQRT(a)"},
        {"TAN(a)", "TAN(a)"},
        {"TRUNCATE(a)", "TRUNCATE(a)"},
        {"TRUNCATE(a TO 1)", "TRUNCATE(a,1)"},
        {"TRUNC(a, 1)", "TRUNCATE(a,1)"},
        {"IF(a = 1 THEN 'x' ELSE 'y')", "IF(EQ(a,1),'x','y')"},
        {"IF(a = 1, 'x', 'y')", "IF(EQ(a,1),'x','y')"},
        {"IFNULL(a THEN 1 ELSE 2)", "IFNULL(a,1,2)"},
        {"IFNULL(a, 1, 2)", "IFNULL(a,1,2)"},
        {"NULLIF(a, b)", "NULLIF(a,b)"},
        {"COALESCE(a)", "COALESCE(a)"},
        {"COALESCE(a, b, 1)", "COALESCE(a,b,1)"},
        {"TEXTSEARCH('x' IN Memo)", "TEXTSEARCH('x',Memo)"},
        {"TEXTSEARCH('x', Memo)", "TEXTSEARCH('x',Memo)"},
        {"TEXTOCCURS('x' IN Memo)", "TEXTOCCURS('x',Memo)"},
        {"TEXTOCCURS('x', Memo)", "TEXTOCCURS('x',Memo)"},
        {"LASTAUTOINC('KINSEN')", "LASTAUTOINC('KINSEN')"},
        {"IDENT_CURRENT('KINSEN')", "IDENTCURRENT('KINSEN')"},
        {"CURRENT_DATE", "CURDATE()"},
        {"CURRENT_DATE()", "CURDATE()"},
        {"CURRENT_TIME", "CURTIME()"},
        {"CURRENT_TIMESTAMP()", "CURTIMESTAMP()"},
        {"CURRENT_GUID", "CURGUID()"},
        {"UPPER(LEFT(a, LENGTH(b)))", "UPPER(LEFT(a,LENGTH(b)))"},
    });
}

TEST(ExprGrammar, FunctionsPresetTheirResultTypes) {
    struct Case {
        std::string Text;
        uint8_t DataType;
        int32_t DataSize;
    };
    const Case cases[] = {
        {"LOWER(a)", dtString, 0},         {"LENGTH(a)", dtInteger, 4},      {"POS('x', a)", dtInteger, 4},
        {"EXTRACT(DAY FROM d)", dtInteger, 4}, {"ABS(a)", 0, 0},          {"ACOS(a)", dtFloat, 8},
        {"CEILING(a)", dtLargeInt, 8},     {"FLOOR(a)", dtLargeInt, 8},     {"SIGN(a)", dtInteger, 4},
        {"TEXTSEARCH('x' IN m)", dtBoolean, 0}, {"TEXTOCCURS('x' IN m)", dtWord, 0},
        {"LASTAUTOINC('t')", dtInteger, 4}, {"CURRENT_DATE", dtDate, 4},   {"CURRENT_TIME", dtTime, 4},
        {"CURRENT_TIMESTAMP", dtTimestamp, 8}, {"CURRENT_GUID", dtString, 39}, {"IF(a, 1, 2)", 0, 0},
        {"CAST(a AS SMALLINT)", dtSmallInt, 0}, {"SUM(a)", 0, 0},          {"RAND(5)", dtFloat, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprTree tree = exprtest::ParseWith(c.Text, kSelectOptions);
        EXPECT_EQ(tree->TokenType, etFUNC);
        EXPECT_EQ(tree->DataType, c.DataType);
        EXPECT_EQ(tree->DataSize(), c.DataSize);
    }
}

TEST(ExprGrammar, TrimOfBlanksBuildsTheSameArgumentsAsTrimBoth) {
    TVORKELExprTree both = exprtest::ParseWith("TRIM(BOTH ' ' FROM Name)", kFilterOptions);
    TVORKELExprTree all = exprtest::ParseWith("ALLTRIM(Name)", kFilterOptions);
    ASSERT_EQ(all->ArgumentCount(), 2);
    const TVORKELExprToken& blank = *all->ArgumentExpTokens[0];
    EXPECT_EQ(blank.TokenLiteral, " ");
    EXPECT_EQ(blank.TokenType, etCONST);
    EXPECT_EQ(blank.DataType, dtString);
    EXPECT_EQ(blank.DataSize(), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(blank.Value()), " ");
    EXPECT_TRUE(CompareExpressionTrees(both.get(), all.get()));
}

TEST(ExprGrammar, IfConditionsAllowPredicatesWhateverTheCallerAllows) {
    TVORKELExprTree tree = exprtest::ParseWith("IF(a LIKE 'x%', 1, 2)", TVORKELParseOptions{});
    EXPECT_EQ(Shape(tree.get()), "IF(LIKE(a,'x%'),1,2)");
    // * passes into IF unchanged, and is refused as an operand there.
    TVORKELExprTree star = exprtest::ParseWith("IF(a, *, 2)", kSelectOptions);
    EXPECT_EQ(Shape(star.get()), "IF(a,*,2)");
}

TEST(ExprGrammar, CaseBuildsConditionAndResultLists) {
    CheckShapes({
        {"CASE x WHEN 1 THEN 'a' END", "CASE(CASEOPTION(EQ(x,1)),CASERESULT('a',NULL))"},
        {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
         "CASE(CASEOPTION(EQ(x,1),EQ(x,2)),CASERESULT('a','b','c'))"},
        {"CASE WHEN a > 1 THEN b ELSE c END + 1", "ADD(CASE(CASEOPTION(GT(a,1)),CASERESULT(b,c)),1)"},
        {"CASE UPPER(x) WHEN 'A' THEN 1 END", "CASE(CASEOPTION(EQ(UPPER(x),'A')),CASERESULT(1,NULL))"},
    });
    TVORKELExprTree tree = exprtest::ParseWith("CASE x + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", kFilterOptions);
    const TVORKELExprToken& conditions = *tree->ArgumentExpTokens[0];
    const TVORKELExprToken& results = *tree->ArgumentExpTokens[1];
    EXPECT_EQ(conditions.TokenOperator, eoCASEOPTION);
    EXPECT_EQ(results.TokenOperator, eoCASERESULT);
    EXPECT_EQ(results.ArgumentCount(), conditions.ArgumentCount() + 1);
    // Each comparison holds its own copy of the selector.
    const TVORKELExprToken& first = *conditions.ArgumentExpTokens[0];
    const TVORKELExprToken& second = *conditions.ArgumentExpTokens[1];
    EXPECT_EQ(first.TokenLiteral, "=");
    EXPECT_EQ(first.TokenType, etBINARY);
    EXPECT_NE(first.LeftExpToken, second.LeftExpToken);
    EXPECT_TRUE(CompareExpressionTrees(first.LeftExpToken, second.LeftExpToken));
    EXPECT_EQ(results.ArgumentExpTokens.back()->TokenLiteral, "NULL");
    EXPECT_TRUE(results.ArgumentExpTokens.back()->IsNull);
}

struct ErrorCase {
    std::string Text;
    std::string Message;
    int32_t Column;
    TVORKELParseOptions Options = kFilterOptions;
};

// Each case raises in the filter context and, with the same message but the
// SQL context, as a select-list item.
void CheckErrors(const std::vector<ErrorCase>& Cases) {
    for (const ErrorCase& c : Cases) {
        for (bool sql : {false, true}) {
            SCOPED_TRACE(c.Text + (sql ? " (SQL)" : " (filter)"));
            TVORKELExprParser parser;
            auto error = CatchEngineError([&] {
                if (sql) exprtest::LoadSql(parser, c.Text);
                else exprtest::LoadFilter(parser, c.Text);
                parser.ParseExpression1(c.Options);
            });
            ASSERT_TRUE(error.has_value());
            std::string context = sql ? "SELECT SQL statement" : "filter expression";
            std::string message = c.Message + " in " + context;
            EXPECT_EQ(error->Message, message);
            EXPECT_EQ(error->Column, c.Column);
            EXPECT_EQ(error->Line, 1);
            std::string where = " at line 1, column " + std::to_string(c.Column);
            EXPECT_EQ(error->What, sql ? "VORKEL Engine Error # 11949 SQL parsing error - " + message + where
                                       : "VORKEL Engine Error # 10051 Filter error for the table 'T' - " + message +
                                             where);
        }
    }
}

TEST(ExprGrammarErrors, MissingAndUnexpectedTokens) {
    CheckErrors({
        {"Name = ", "Missing expression", 8},
        {"", "Missing expression", 1},
        {"a = 'abc", "Expected ' but instead found 'ab", 5},
        {"(a", "Missing )", 3},
        {"(a b", "Expected ) but instead found b", 4},
        {"a IN 1", "Expected ( but instead found 1", 6},
        {"a IN (1, 2", "Missing )", 11},
        {"a | b", "Expected | but instead found b", 5},
        {"a NOT b", "Expected expression but instead found b", 7},
        {"a IS 5", "Expected NULL or NOT but instead found 5", 6},
        {"a IS NOT 5", "Expected NULL but instead found 5", 10},
        {"a BETWEEN 1 OR 2", "Expected AND but instead found OR", 13},
        {"- - x", "Expected expression but instead found -", 3},
        {"a = )", "Expected expression but instead found )", 5},
        {"a = 1 /* open", "Expected / but instead found /* open", 7},
    });
}

// A filter ends where its expression ends: whatever follows is an error at
// the first extra token, never silently dropped. A complete filter, blanks
// and comments after it included, parses as before.
TEST(ExprGrammarErrors, FilterTextMustEndWithItsExpression) {
    struct Case {
        std::string Text;
        std::string Found;  // empty: the filter parses
        int32_t Line = 1;
        int32_t Column = 0;
    };
    const std::vector<Case> cases = {
        {"A = 1 garbage", "garbage", 1, 7},
        {"A = 1 )", ")", 1, 7},
        {"A = 1; DROP TABLE t", ";", 1, 6},
        {"A(1)", "(", 1, 2},
        {"A = 1\r\n  OR B = 2 C", "C", 2, 12},
        {"A = 1", ""},
        {"(A = 1)  /* done */  ", ""},
        {"A = 1 AND B LIKE 'x%'\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprParser parser;
        exprtest::LoadFilter(parser, c.Text);
        TVORKELExprTree tree;
        auto error = CatchEngineError([&] { tree = parser.ParseFilterExpression(kFilterOptions); });
        if (c.Found.empty()) {
            EXPECT_FALSE(error) << error->What;
            EXPECT_NE(tree, nullptr);
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->Code, VORKEL_INVALIDFILTER);
        EXPECT_EQ(error->Message,
                  "Expected end of expression but instead found " + c.Found + " in filter expression");
        EXPECT_EQ(error->Line, c.Line);
        EXPECT_EQ(error->Column, c.Column);
    }
}

TEST(ExprGrammarErrors, ConstructsWithoutTheirPermission) {
    const TVORKELParseOptions none{};
    CheckErrors({
        {"a LIKE 'x'", "Invalid expression LIKE found", 3, none},
        {"a BETWEEN 1 AND 2", "Invalid expression BETWEEN found", 3, none},
        {"a IN (1)", "Invalid expression IN found", 3, none},
        {"a NOT  LIKE 'x'", "Invalid expression NOT  LIKE found", 3, none},
        {"a NOT IN (1)", "Invalid expression NOT IN found", 3, none},
        {"a IS NULL", "Invalid expression IS NULL found", 3, none},
        {"a IS NOT NULL", "Invalid expression IS NOT NULL found", 3, none},
        {"SUM(a) > 1", "Invalid expression SUM found", 1},
        {"Count = 1", "Invalid expression Count found", 1},
        {"* = 1", "Invalid expression * found", 1},
        {"? = 1", "Invalid expression ? found", 1},
        {"a IN (SELECT b FROM t)", "Invalid expression SELECT found", 7},
        {"t.a = 1", "Invalid expression . found", 2},
        {"t.* = 1", "Invalid expression * found", 3, TVORKELParseOptions{pmAllowTableQualifier}},
        {"t.(", "Expected identifier but instead found (", 3, TVORKELParseOptions{pmAllowTableQualifier}},
        {"SUM(*)", "Invalid expression * found", 5, kSelectOptions},
        {"* + 1", "Invalid expression * + found", 1, kSelectOptions},
        {"t.* LIKE 'x'", "Invalid expression t.* LIKE found", 1, kSelectOptions},
        {"1 + *", "Invalid expression * found", 5, kSelectOptions},
        {"NOT *", "Invalid expression * found", 5, kSelectOptions},
    });
}

TEST(ExprGrammarErrors, ConstantsThatConvertToNothing) {
    CheckErrors({
        {"#256", "Expected character constant but instead found #256", 1},
        {"a = #", "Expected character constant but instead found #", 5},
        {"#99999999999999999999", "Expected character constant but instead found #99999999999999999999", 1},
        {"1.2.3", "Expected numeric expression but instead found 1.2.3", 1},
        {"12e", "Expected numeric expression but instead found 12e", 1},
        {"1e999", "Expected numeric expression but instead found 1e999", 1},
    });
}

TEST(ExprGrammarErrors, FunctionSyntax) {
    CheckErrors({
        {"LEFT = 1", "Expected ( but instead found =", 6},
        {"UPPER(a", "Missing )", 8},
        {"LEFT(a 2)", "Expected FOR or , but instead found 2", 8},
        {"CONCAT(a b)", "Expected WITH or , but instead found b", 10},
        {"SUBSTRING(a 2)", "Expected FROM or , but instead found 2", 13},
        {"REPLACE(a, b c)", "Expected IN or , but instead found c", 14},
        {"REPLACE(a b)", "Expected WITH or , but instead found b", 11},
        {"POS(a b)", "Expected IN or , but instead found b", 7},
        {"CAST(a CHAR(2))", "Expected AS or , but instead found CHAR", 8},
        {"CAST(a AS CHAR)", "Expected ( but instead found )", 15},
        {"CAST(a AS TEXT)", "Expected SQL data type but instead found TEXT", 11},
        {"CAST(a AS NUMERIC(10))", "Expected , but instead found )", 21},
        {"POWER(a b)", "Expected TO or , but instead found b", 9},
        {"MOD(a 2)", "Expected , but instead found 2", 7},
        {"ATAN2(a)", "Expected , but instead found )", 8},
        {"NULLIF(a b)", "Expected , but instead found b", 10},
        {"IF(a THEN 1 2)", "Expected ELSE or , but instead found 2", 13},
        {"IFNULL(a 1)", "Expected THEN or , but instead found 1", 10},
        {"TRIM(a FROM b)", "Expected LEADING, TRAILING, or BOTH but instead found a", 6},
        {"TRIM(BOTH 'x' b)", "Expected FROM or , but instead found b", 15},
        {"EXTRACT(CENTURY FROM d)",
         "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead found "
         "CENTURY",
         9},
        {"TEXTSEARCH('x' Memo)", "Expected IN or , but instead found Memo", 16},
        {"CASE WHEN a THEN 1", "Missing END", 19},
        {"CASE a THEN 1 END", "Expected WHEN but instead found THEN", 8},
        {"CASE WHEN a 1 END", "Expected THEN but instead found 1", 13},
        {"PI(", "Missing )", 4},
        {"RAND(RANGE)", "Expected expression but instead found )", 11},
        {"LASTAUTOINC('t' || 'x')", "Expected ) but instead found |", 17},
    });
}

TEST(ExprGrammarErrors, ErrorsFollowTheCallersLineAndColumnOffsets) {
    TVORKELExprParser parser;
    auto error = CatchEngineError([&] {
        exprtest::LoadSql(parser, "a =\r\n  (b", 3, 10);
        parser.ParseExpression1(kSelectOptions);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->What, "VORKEL Engine Error # 11949 SQL parsing error - Missing ) in SELECT SQL statement at line 4, "
                           "column 5");
    auto first = CatchEngineError([&] {
        exprtest::LoadSql(parser, "a = )", 3, 10);
        parser.ParseExpression1(kSelectOptions);
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Line, 3);
    EXPECT_EQ(first->Column, 14);
}

TEST(ExprGrammarErrors, DeepNestingIsAParseErrorNotAStackOverflow) {
    struct Case {
        std::string Name;
        std::string Text;
        int32_t Column;
    };
    std::string parentheses = std::string(10000, '(') + "a" + std::string(10000, ')');
    std::string functions;
    for (int i = 0; i < 5000; ++i) functions += "ABS(";
    functions += "a" + std::string(5000, ')');
    std::string cases;
    for (int i = 0; i < 3000; ++i) cases += "CASE WHEN ";
    const Case deep[] = {
        {"parentheses", parentheses, TVORKELExprParser::MaxNestingDepth + 1},
        {"functions", functions, 4 * TVORKELExprParser::MaxNestingDepth + 1},
        {"cases", cases, 10 * TVORKELExprParser::MaxNestingDepth + 1},
    };
    for (const Case& c : deep) {
        SCOPED_TRACE(c.Name);
        TVORKELExprParser parser;
        auto error = CatchEngineError([&] {
            exprtest::LoadFilter(parser, c.Text);
            parser.ParseExpression1(kFilterOptions);
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, VORKEL_INVALIDFILTER);
        EXPECT_EQ(error->Column, c.Column);
        EXPECT_EQ(error->Message.substr(0, 19), "Invalid expression ");
    }
    // Just inside the limit still parses.
    const int inside = TVORKELExprParser::MaxNestingDepth - 1;
    std::string fits = std::string(inside, '(') + "a" + std::string(inside, ')');
    EXPECT_EQ(Shape(exprtest::ParseWith(fits, kFilterOptions).get()), "a");
}

std::string Repeat(std::string_view Unit, int Count) {
    std::string text;
    text.reserve(Unit.size() * static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) text += Unit;
    return text;
}

// A chain of operators grows the tree one level per operator without any
// nesting, and the type checker and every other walker recurse once per
// level. The longest chain that fits parses and type-checks; one more level
// is refused, and a chain far too long is refused at the token where the tree
// grew past the bound, without building the rest.
TEST(ExprGrammarErrors, DeepTreesAreAParseErrorNotAStackOverflow) {
    constexpr int kDepth = TVORKELExprParser::MaxTreeDepth;
    constexpr int kNesting = TVORKELExprParser::MaxNestingDepth;
    constexpr int kFar = 100000;
    struct Where {
        int Column;
        std::string Found;  // the token named; empty: any token
    };
    struct Case {
        std::string Name;
        std::string (*Text)(int Count);
        int Fits;  // the largest Count whose tree is within the bound
        Where JustOver;  // where Fits + 1 is refused
        int Far;  // a Count far beyond the bound
        Where FarOver;
    };
    const Case cases[] = {
        {"a+a+...", [](int n) { return "Qty" + Repeat("+Qty", n); }, kDepth - 1, {4 + 4 * (kDepth - 1), "+"}, kFar,
         {4 + 4 * (kDepth - 1), "+"}},
        {"a*a*...", [](int n) { return "Qty" + Repeat("*Qty", n); }, kDepth - 1, {4 + 4 * (kDepth - 1), "*"}, kFar,
         {4 + 4 * (kDepth - 1), "*"}},
        {"x=0 OR x=1 OR ...",
         [](int n) {
             std::string text = "Qty=0";
             for (int i = 1; i <= n; ++i) text += " OR Qty=" + std::to_string(i % 10);
             return text;
         },
         kDepth - 2, {7 + 9 * (kDepth - 2), "OR"}, kFar, {7 + 9 * (kDepth - 2), "OR"}},
        {"a AND a AND ...", [](int n) { return "Active" + Repeat(" AND Active", n); }, kDepth - 1,
         {8 + 11 * (kDepth - 1), "AND"}, kFar, {8 + 11 * (kDepth - 1), "AND"}},
        // NOT takes a comparison and a sign a primary, so a repeated NOT or
        // sign needs parentheses, which the nesting bound may stop first.
        {"NOT (NOT (... x))", [](int n) { return Repeat("NOT (", n) + "Active" + Repeat(")", n); },
         std::min(kDepth, kNesting) - 1, {0, ""}, kFar, {5 * kNesting + 5, "("}},
        {"-(-(... x))", [](int n) { return Repeat("-(", n) + "Qty" + Repeat(")", n); },
         std::min(kDepth, kNesting) - 1, {0, ""}, kFar, {2 * kNesting + 2, "("}},
        // The sign's literal runs on over its operand; only the sign is named.
        {"-(a+a+...)", [](int n) { return "-(Qty" + Repeat("+Qty", n) + ")"; }, kDepth - 2, {1, "-"}, kFar,
         {6 + 4 * (kDepth - 1), "+"}},
        {"ABS(a+a+...)", [](int n) { return "ABS(Qty" + Repeat("+Qty", n) + ")"; }, kDepth - 2, {1, "ABS"}, kFar,
         {8 + 4 * (kDepth - 1), "+"}},
        {"x IN (1, a+a+...)", [](int n) { return "Qty IN (1, Qty" + Repeat("+Qty", n) + ")"; }, kDepth - 2,
         {5, "IN"}, kFar, {15 + 4 * (kDepth - 1), "+"}},
        // The selector is copied under each WHEN, three levels down.
        {"CASE a+a+... WHEN", [](int n) { return "CASE Qty" + Repeat("+Qty", n) + " WHEN 1 THEN 1 END"; },
         kDepth - 4, {1, "CASE"}, kFar, {9 + 4 * (kDepth - 1), "+"}},
        // Short chains, each in the parentheses of the next: the levels add up
        // though neither the nesting nor any one chain is long.
        {"((a+a+a)+a+a)+a+a...", [](int n) { return Repeat("(", n) + "Qty" + Repeat("+Qty+Qty)", n); },
         (kDepth - 1) / 2, {(kDepth - 1) / 2 + 1 + 8 + 9 * (kDepth / 2 - 1), "+"}, 200,
         {200 + 8 + 9 * (kDepth / 2 - 1), "+"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        exprtest::CheckedExpression fits;
        auto parsed = CatchEngineError([&] { fits = exprtest::CheckText(c.Text(c.Fits), exprtest::kFilter); });
        ASSERT_FALSE(parsed) << parsed->What;
        EXPECT_FALSE(fits.Error) << fits.Error->What;

        const std::pair<int, Where> over[] = {{c.Fits + 1, c.JustOver}, {c.Far, c.FarOver}};
        for (const auto& [count, where] : over) {
            SCOPED_TRACE(count);
            TVORKELExprParser parser;
            auto error = CatchEngineError([&, count = count] {
                exprtest::LoadFilter(parser, c.Text(count));
                parser.ParseExpression1(kFilterOptions);
            });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Code, VORKEL_INVALIDFILTER);
            EXPECT_EQ(error->Message.substr(0, 19), "Invalid expression ");
            if (where.Found.empty()) continue;
            EXPECT_EQ(error->Message, "Invalid expression " + where.Found + " found in filter expression");
            EXPECT_EQ(error->Column, where.Column);
        }
    }
}

// The size comes from the type checker's sizing of data-type tokens, which
// CAST and the SQL processor's column definitions both use.
TEST(ExprDataTypes, NamesGiveTypeSubtypeAndSize) {
    struct Case {
        std::string Text;
        uint8_t DataType;
        uint8_t SubType;
        int32_t DataSize;
        uint8_t Decimals;
        std::string Arguments;  // shapes of arguments 1 and 2
        std::string Left = {};
    };
    const Case cases[] = {
        {"DATE", dtDate, 0, 4, 0, ""},
        {"VARCHAR(40)", dtString, stVarChar, 41, 0, "40"},
        {"MEMO", dtBlob, stMemo, 0, 0, ""},
        {"GRAPHIC", dtBlob, stGraphic, 0, 0, ""},
        {"AUTOINC", dtInteger, stAutoInc, 4, 0, ""},
        {"CHARACTER(8)", dtString, stChar, 9, 0, "8"},
        {"char ( 4 )", dtString, stChar, 5, 0, "4"},
        {"FLOAT", dtFloat, 0, 8, 0, ""},
        {"FLOAT(15, 2)", dtFloat, 0, 8, 0, "15,2"},
        {"SMALLINT", dtSmallInt, 0, 2, 0, ""},
        {"WORD", dtWord, 0, 2, 0, ""},
        {"INTEGER", dtInteger, 0, 4, 0, ""},
        {"INT IDENTITY", dtInteger, stAutoInc, 4, 0, ""},
        {"INTEGER NOT NULL", dtInteger, 0, 4, 0, "", "NOT"},
        {"LARGEINT", dtLargeInt, 0, 8, 0, ""},
        {"DECIMAL", dtBcd, 0, 34, 0, ""},
        {"NUMERIC(10, 2)", dtBcd, 0, 34, 2, "10,2"},
        {"MONEY", dtFloat, stMoney, 8, 0, ""},
        {"WIDECHAR(20)", dtString, stWideChar, 21, 0, "20"},
        {"GUID", dtString, stGuid, 39, 0, ""},
        {"BYTES(16)", dtBytes, 0, 16, 0, "16"},
        {"BINARY(16)", dtBytes, 0, 16, 0, "16"},
        {"VARBYTES(16)", dtVarBytes, 0, 16, 0, "16"},
        {"VARBINARY(16)", dtVarBytes, 0, 16, 0, "16"},
        {"TIME", dtTime, 0, 4, 0, ""},
        {"TIMESTAMP", dtTimestamp, 0, 8, 0, ""},
        {"BOOLEAN", dtBoolean, 0, 2, 0, ""},
        {"BOOL", dtBoolean, 0, 2, 0, ""},
        {"BIT", dtBoolean, 0, 2, 0, ""},
        {"BLOB", dtBlob, stBlob, 0, 0, ""},
        {"LONGVARBINARY", dtBlob, stBlob, 0, 0, ""},
        {"LONGVARCHAR", dtBlob, stMemo, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprParser parser;
        exprtest::LoadSql(parser, c.Text);
        TVORKELExprTree field(new TVORKELExprToken);
        ASSERT_TRUE(parser.ParseDataTypeExpression(field.get(), kSelectOptions, false));
        EXPECT_EQ(field->DataType, c.DataType);
        EXPECT_EQ(field->SubType, c.SubType);
        std::string arguments;
        for (std::size_t i = 1; i < field->ArgumentExpTokens.size(); ++i) {
            if (i > 1) arguments += ',';
            arguments += Shape(field->ArgumentExpTokens[i]);
        }
        EXPECT_EQ(arguments, c.Arguments);
        if (!c.Arguments.empty()) {
            EXPECT_EQ(field->GetArgumentToken(0), nullptr);
        }
        EXPECT_EQ(parser.TokenLiteralString(), c.Left);

        TVORKELExprVerifier verifier;
        verifier.ErrorContext = "CREATE SQL statement";
        auto error = CatchEngineError([&] { verifier.VerifyDataTypeToken(field.get()); });
        ASSERT_FALSE(error) << error->Message;
        EXPECT_EQ(field->DataSize(), c.DataSize);
        EXPECT_EQ(field->DataDecimals, c.Decimals);
    }
}

TEST(ExprDataTypes, UnnamedSubtypesAreLeftAsTheyWere) {
    TVORKELExprParser parser;
    exprtest::LoadSql(parser, "FLOAT");
    TVORKELExprToken field;
    field.SubType = 9;
    ASSERT_TRUE(parser.ParseDataTypeExpression(&field, kSelectOptions, false));
    EXPECT_EQ(field.DataType, dtFloat);
    EXPECT_EQ(field.SubType, 9);
}

// Called on its own for a column definition, the type parse bounds its
// length too: the type token stands one level over it.
TEST(ExprDataTypes, ALengthIsBoundByTheTreeDepth) {
    auto length = [](int n) { return "VARCHAR(" + Repeat("(", n) + "40" + Repeat("+1)", n) + ")"; };
    const int fits = TVORKELExprParser::MaxTreeDepth - 2;
    TVORKELExprParser parser;
    exprtest::LoadSql(parser, length(fits));
    TVORKELExprTree field(new TVORKELExprToken);
    ASSERT_TRUE(parser.ParseDataTypeExpression(field.get(), kSelectOptions, false));

    exprtest::LoadSql(parser, length(fits + 1));
    TVORKELExprTree deep(new TVORKELExprToken);
    auto error = CatchEngineError([&] { parser.ParseDataTypeExpression(deep.get(), kSelectOptions, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Invalid expression + found in SELECT SQL statement");
}

TEST(ExprDataTypes, UnknownNamesAndMissingLengths) {
    TVORKELExprParser parser;
    exprtest::LoadSql(parser, "TEXT(10)");
    TVORKELExprTree field(new TVORKELExprToken);
    EXPECT_FALSE(parser.ParseDataTypeExpression(field.get(), kSelectOptions, true));
    EXPECT_EQ(parser.TokenLiteralString(), "TEXT");
    auto unknown = CatchEngineError([&] { parser.ParseDataTypeExpression(field.get(), kSelectOptions, false); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->Message, "Expected SQL data type but instead found TEXT in SELECT SQL statement");

    struct Case {
        std::string Text;
        std::string Message;
    };
    const Case cases[] = {
        {"VARCHAR", "Missing ( in SELECT SQL statement"},
        {"VARCHAR 40", "Expected ( but instead found 40 in SELECT SQL statement"},
        {"CHAR(40", "Missing ) in SELECT SQL statement"},
        {"NUMERIC(10)", "Expected , but instead found ) in SELECT SQL statement"},
        {"DECIMAL(10, 2", "Missing ) in SELECT SQL statement"},
        {"[DATE]", "Expected SQL data type but instead found [DATE] in SELECT SQL statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        exprtest::LoadSql(parser, c.Text);
        TVORKELExprTree token(new TVORKELExprToken);
        auto error = CatchEngineError([&] { parser.ParseDataTypeExpression(token.get(), kSelectOptions, false); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message, c.Message);
    }
}

class CustomFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        auto& hooks = vorkelen::GetEngineManager().Hooks();
        hooks.OnGetCustomFunctions = [](vorkelen::TVORKELFunctionTable& table) {
            auto twoParams = std::make_unique<TVORKELFunctionDefinition>();
            twoParams->SetFunctionName("AddDays");
            twoParams->SetResultType(dtDate);
            twoParams->AddParam(dtDate, 0);
            twoParams->AddParam(dtInteger, 0);
            table.Add(std::move(twoParams));
            auto none = std::make_unique<TVORKELFunctionDefinition>();
            none->SetFunctionName("Answer");
            none->SetResultType(dtString);
            none->SetResultSubType(stGuid);
            table.Add(std::move(none));
            auto shadowed = std::make_unique<TVORKELFunctionDefinition>();
            shadowed->SetFunctionName("Upper");
            shadowed->SetResultType(dtInteger);
            table.Add(std::move(shadowed));
        };
        hooks.LoadFunctionDefinitions();
    }
    void TearDown() override {
        auto& hooks = vorkelen::GetEngineManager().Hooks();
        hooks.FreeFunctionDefinitions();
        hooks.OnGetCustomFunctions = nullptr;
    }
};

TEST_F(CustomFunctions, TakeExactlyTheirDeclaredArguments) {
    TVORKELExprTree call = exprtest::ParseWith("ADDDAYS(d, 1 + 2) > CURRENT_DATE", kFilterOptions);
    EXPECT_EQ(Shape(call.get()), "GT(CUSTOMFUNC(d,ADD(1,2)),CURDATE())");
    const TVORKELExprToken& function = *call->LeftExpToken;
    EXPECT_EQ(function.TokenType, etFUNC);
    EXPECT_EQ(function.TokenLiteral, "ADDDAYS");
    EXPECT_EQ(function.DataType, dtDate);
    EXPECT_EQ(function.DataSize(), 4);
    EXPECT_EQ(function.FunctionDefinition, nullptr);

    TVORKELExprTree answer = exprtest::ParseWith("Answer()", kFilterOptions);
    EXPECT_EQ(Shape(answer.get()), "CUSTOMFUNC()");
    EXPECT_EQ(answer->SubType, stGuid);
    EXPECT_EQ(answer->DataSize(), 39);
    // A built-in name wins over a custom function of the same name.
    EXPECT_EQ(exprtest::ParseWith("Upper(a)", kFilterOptions)->TokenOperator, eoUPPER);
    CheckErrors({
        {"AddDays(1)", "Expected , but instead found )", 10},
        {"AddDays(1, 2, 3)", "Expected ) but instead found ,", 13},
        {"Answer", "Missing (", 7},
        {"AddDays(*, 1)", "Invalid expression * found", 9, kSelectOptions},
    });
}

TEST(ExprSubSelects, ParseThroughTheQueryManagerAndRestoreTheContext) {
    exprtest::FakeStatement statement;
    TVORKELExprTree tree = statement.Parse("a IN (SELECT b FROM t) AND c NOT IN (SELECT d FROM u WHERE e = ?)");
    EXPECT_EQ(Shape(tree.get()), "AND(SUBIN(a,SELECT b FROM t),NOTSUBIN(c,SELECT d FROM u WHERE e = ?))");
    ASSERT_EQ(statement.Top.SubQueries.size(), 2u);
    exprtest::FakeQuery& first = statement.Top.SubQuery(0);
    EXPECT_TRUE(first.WantLiveResult);
    EXPECT_EQ(first.SubSelectType, TVORKELSubSelectType::stSubSelect);
    EXPECT_EQ(first.Parent, &statement.Top);
    EXPECT_EQ(first.ContextDuringParse, &first);
    EXPECT_EQ(first.StatementText, "SELECT b FROM t");
    const TVORKELExprToken& column = *tree->LeftExpToken->ArgumentExpTokens[1];
    EXPECT_EQ(column.TokenType, etFIELD);
    EXPECT_EQ(column.SourceObject, &first);
    EXPECT_EQ(column.Column, 7);
    EXPECT_EQ(tree->LeftExpToken->SourceObject, &statement.Top);
    EXPECT_EQ(statement.Parser.ObjectContext, &statement.Top);
    // The sub-query's own tree was made in its own context.
    EXPECT_EQ(first.Trees[0]->SourceObject, &first);
    EXPECT_EQ(statement.ConstantParameters.size(), 1u);
}

TEST(ExprSubSelects, NestedSubSelectsBelongToTheirOwnQuery) {
    exprtest::FakeStatement statement;
    TVORKELExprTree tree = statement.Parse("a IN (SELECT b FROM t WHERE c IN (SELECT d FROM u))");
    ASSERT_EQ(statement.Top.SubQueries.size(), 1u);
    exprtest::FakeQuery& outer = statement.Top.SubQuery(0);
    ASSERT_EQ(outer.SubQueries.size(), 1u);
    exprtest::FakeQuery& inner = outer.SubQuery(0);
    EXPECT_EQ(inner.Parent, &outer);
    EXPECT_EQ(inner.StatementText, "SELECT d FROM u");
    EXPECT_EQ(statement.QueriesCreated, 2);
}

TEST(ExprSubSelects, AFailingSubSelectRestoresTheContextAndKeepsTheSubQuery) {
    exprtest::FakeStatement statement;
    auto error = CatchEngineError([&] { statement.Parse("a IN (SELECT b FROM t WHERE ) "); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Expected expression but instead found ) in SELECT SQL statement");
    EXPECT_EQ(statement.Parser.ObjectContext, &statement.Top);
    EXPECT_EQ(statement.Top.SubQueries.size(), 1u);

    auto unclosed = CatchEngineError([&] { statement.Parse("a IN (SELECT b FROM t"); });
    ASSERT_TRUE(unclosed);
    EXPECT_EQ(unclosed->Message, "Missing ) in SELECT SQL statement");
}

TEST(ExprSubSelects, OutsideAStatementASubSelectIsInvalid) {
    TVORKELExprParser parser;
    auto error = CatchEngineError([&] {
        exprtest::LoadSql(parser, "a IN (SELECT b FROM t)");
        parser.ParseExpression1(kEveryOption);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Invalid expression SELECT found in SELECT SQL statement");
}

TEST(ExprParameters, AreRegisteredInTheOrderOfTheText) {
    exprtest::FakeStatement statement;
    TVORKELExprTree tree = statement.Parse("a = ? AND b BETWEEN ? AND ?");
    ASSERT_EQ(statement.ConstantParameters.size(), 3u);
    EXPECT_EQ(statement.ConstantParameters[0], tree->LeftExpToken->RightExpToken);
    EXPECT_EQ(statement.ConstantParameters[1], tree->RightExpToken->ArgumentExpTokens[1]);
    EXPECT_EQ(statement.ConstantParameters[2], tree->RightExpToken->ArgumentExpTokens[2]);
    for (TVORKELExprToken* parameter : statement.ConstantParameters) {
        EXPECT_EQ(parameter->TokenType, etCONST);
        EXPECT_TRUE(parameter->IsParameter);
        EXPECT_TRUE(parameter->IsNull);
        EXPECT_EQ(parameter->DataType, 0);
        EXPECT_EQ(parameter->TokenLiteral, "?");
    }
    // A parser without a statement makes parameters but registers none.
    TVORKELExprTree alone = exprtest::ParseWith("a = ?", kEveryOption);
    EXPECT_TRUE(alone->RightExpToken->IsParameter);
}

TEST(ExprParameters, AFailedParseTakesItsParametersOffTheList) {
    exprtest::FakeStatement statement;
    TVORKELExprTree kept = statement.Parse("a = ?");
    ASSERT_EQ(statement.ConstantParameters.size(), 1u);
    auto error = CatchEngineError([&] { statement.Parse("b = ? AND c = ? AND"); });
    ASSERT_TRUE(error);
    ASSERT_EQ(statement.ConstantParameters.size(), 1u);
    EXPECT_EQ(statement.ConstantParameters[0], kept->RightExpToken);
}

TEST(ExprProbe, PrintsParseErrorsOfFiltersAndSelectItems) {
    struct Case {
        std::string Arguments;
        std::string Output;
        int Status;
    };
    const Case cases[] = {
        {"expr --table KINSEN 'Name = '",
         "ERROR 10051 VORKEL Engine Error # 10051 Filter error for the table 'KINSEN' - Missing expression in filter "
         "expression at line 1, column 8\n",
         1},
        {"expr --sql \"'abc\"",
         "ERROR 11949 VORKEL Engine Error # 11949 SQL parsing error - Expected ' but instead found 'ab in SELECT SQL "
         "statement at line 1, column 1\n",
         1},
        {"expr --table T --schema 'Name:VARCHAR(10)' \"Name LIKE 'A%'\"", "4 0 2 0 False\n", 0},
        {"expr --table T 'Count(*) > 1'",
         "ERROR 10051 VORKEL Engine Error # 10051 Filter error for the table 'T' - Invalid expression Count found in "
         "filter expression at line 1, column 1\n",
         1},
        {"expr --sql 'Count(*) > 1'", "4 0 2 0 False\n", 0},
        {"expr --table T --schema 'A:INTEGER' --row 'A=1' 'A = 1 OR A = 2 garbage'",
         "ERROR 10051 VORKEL Engine Error # 10051 Filter error for the table 'T' - Expected end of expression but "
         "instead found garbage in filter expression at line 1, column 16\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments);
        std::string command = std::string(VORKEL_PROBE_PATH) + " " + c.Arguments;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char chunk[256];
        while (std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) output.append(chunk, n);
        int status = pclose(pipe);
        EXPECT_EQ(output, c.Output);
        EXPECT_EQ(WEXITSTATUS(status), c.Status);
    }
}

}  // namespace
