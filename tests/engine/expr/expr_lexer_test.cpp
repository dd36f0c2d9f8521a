#include "engine/expr/parse/expr_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/expr/expr_test_support.h"

namespace {

using namespace vorkellb;
using exprtest::CatchEngineError;

struct Scanned {
    int Code;
    std::string Literal;
    std::string Text;  // TokenAsString
    bool operator==(const Scanned&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Scanned& s) {
    return out << "{" << s.Code << ", \"" << s.Literal << "\", \"" << s.Text << "\"}";
}

std::vector<Scanned> ScanAll(std::string_view text) {
    TVORKELExprLexer lexer;
    exprtest::LoadFilter(lexer, text);
    std::vector<Scanned> out;
    while (lexer.Token() != kTokenEnd) {
        out.push_back({lexer.Token(), lexer.TokenLiteralString(), lexer.TokenAsString()});
        lexer.NextToken();
    }
    return out;
}

struct TokenCase {
    std::string Text;
    std::vector<Scanned> Tokens;
};

TEST(ExprLexer, CutsTextIntoTokensWithTheirCodesAndTexts) {
    const TokenCase cases[] = {
        {"'it''s'", {{3, "'it''s'", "it's"}}},
        {"[a''b]", {{2, "[a''b]", "a'b"}}},
        {"\"a\"\"b\"", {{4, "\"a\"\"b\"", "a\"b"}}},
        {"[x y]", {{2, "[x y]", "x y"}}},
        {"''", {{3, "''", ""}}},
        {"12e-3", {{7, "12e-3", "12e-3"}}},
        {"12-3", {{6, "12", "12"}, {'-', "-", "-"}, {6, "3", "3"}}},
        {".5", {{7, ".5", ".5"}}},
        {".x", {{'.', ".", "."}, {1, "x", "x"}}},
        {"1.2.3", {{7, "1.2.3", "1.2.3"}}},
        {"12e", {{7, "12e", "12e"}}},
        {"1E+5+2", {{7, "1E+5", "1E+5"}, {'+', "+", "+"}, {6, "2", "2"}}},
        {".5.5", {{7, ".5", ".5"}, {7, ".5", ".5"}}},
        {"#65", {{5, "#65", "#65"}}},
        {"#", {{5, "#", "#"}}},
        {"#x", {{5, "#", "#"}, {1, "x", "x"}}},
        {"a!$@b", {{1, "a!$@b", "a!$@b"}}},
        {"!a", {{'!', "!", "!"}, {1, "a", "a"}}},
        {"ab\xFF" "cd", {{1, "ab", "ab"}, {255, "\xFF", "\xFF"}, {1, "cd", "cd"}}},
        {"\x81\x40\xFE_1", {{1, "\x81\x40\xFE_1", "\x81\x40\xFE_1"}}},
        {"_x9", {{1, "_x9", "_x9"}}},
        {"a<>=b", {{1, "a", "a"}, {'<', "<", "<"}, {'>', ">", ">"}, {'=', "=", "="}, {1, "b", "b"}}},
        {"(?,*);|/", {{'(', "(", "("}, {'?', "?", "?"}, {',', ",", ","}, {'*', "*", "*"}, {')', ")", ")"},
                      {';', ";", ";"}, {'|', "|", "|"}, {'/', "/", "/"}}},
        {"a -- note\nb", {{1, "a", "a"}, {1, "b", "b"}}},
        {"a /* x\n y */b", {{1, "a", "a"}, {1, "b", "b"}}},
        {"a/**/b", {{1, "a", "a"}, {1, "b", "b"}}},
        {"-- only a comment", {}},
        {"", {}},
        {std::string("a\0b", 3), {{1, "a", "a"}}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ScanAll(c.Text), c.Tokens);
    }
}

TEST(ExprLexer, EndOfTextIsCodeZeroAndStays) {
    TVORKELExprLexer lexer;
    exprtest::LoadFilter(lexer, "  ");
    EXPECT_EQ(lexer.Token(), kTokenEnd);
    EXPECT_EQ(lexer.NextToken(), kTokenEnd);
    EXPECT_EQ(lexer.TokenLiteralString(), "");
}

TEST(ExprLexer, KeywordTestsIgnoreCaseButNeverMatchNames) {
    TVORKELExprLexer lexer;
    exprtest::LoadFilter(lexer, "sElEcT [select] \"select\" 'Select'");
    EXPECT_TRUE(lexer.CheckTokenSymbol("SELECT"));
    EXPECT_TRUE(lexer.TokenIsSymbol());
    lexer.NextToken();
    EXPECT_FALSE(lexer.CheckTokenSymbol("SELECT"));
    EXPECT_TRUE(lexer.TokenIsSymbol());
    lexer.NextToken();
    EXPECT_FALSE(lexer.CheckTokenSymbol("SELECT"));
    EXPECT_TRUE(lexer.TokenIsSymbol());
    lexer.NextToken();
    EXPECT_FALSE(lexer.CheckTokenSymbol("SELECT"));
    EXPECT_TRUE(lexer.TokenIsString());
    EXPECT_TRUE(lexer.CheckTokenString("SELECT"));
    EXPECT_FALSE(lexer.SkipToken('('));
    EXPECT_TRUE(lexer.SkipToken(kTokenString));
    EXPECT_EQ(lexer.Token(), kTokenEnd);
}

struct PositionCase {
    std::string Text;
    int32_t LineOffset;
    int32_t ColumnOffset;
    std::vector<std::string> Literals;
    std::vector<std::pair<int32_t, int32_t>> Positions;
};

TEST(ExprLexer, CountsLinesAndColumns) {
    const PositionCase cases[] = {
        {"a\nb", 1, 1, {"a", "b"}, {{1, 1}, {2, 1}}},
        {"a\rb", 1, 1, {"a", "b"}, {{1, 1}, {2, 1}}},
        {"a\r\nb", 1, 1, {"a", "b"}, {{1, 1}, {2, 1}}},
        {"a\n\rb", 1, 1, {"a", "b"}, {{1, 1}, {3, 1}}},
        {"a\r\n\r\n  b", 5, 1, {"a", "b"}, {{5, 1}, {7, 3}}},
        // The column offset applies to the first line only.
        {"  a\n  b", 1, 10, {"a", "b"}, {{1, 12}, {2, 3}}},
        {"a -- note\r\nb", 1, 1, {"a", "b"}, {{1, 1}, {2, 1}}},
        {"x /* one\r\ntwo */ y", 3, 8, {"x", "y"}, {{3, 8}, {4, 8}}},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprLexer lexer;
        lexer.SetExpression(c.Text, c.LineOffset, c.ColumnOffset);
        for (std::size_t i = 0; i < c.Literals.size(); ++i) {
            lexer.NextToken();
            EXPECT_EQ(lexer.TokenLiteralString(), c.Literals[i]);
            EXPECT_EQ(lexer.CurLine(), c.Positions[i].first);
            EXPECT_EQ(lexer.CurColumn(), c.Positions[i].second);
        }
        EXPECT_EQ(lexer.NextToken(), kTokenEnd);
    }
}

TEST(ExprLexer, SavedTokenLiteralRunsToTheEndOfTheCurrentToken) {
    TVORKELExprLexer lexer;
    exprtest::LoadFilter(lexer, "a NOT /* c */ LIKE b");
    lexer.NextToken();
    lexer.MarkSaveToken();
    lexer.NextToken();
    EXPECT_EQ(lexer.SaveTokenLiteralString(), "NOT /* c */ LIKE");
    EXPECT_EQ(lexer.CurSaveTokenLine(), 1);
    EXPECT_EQ(lexer.CurSaveTokenColumn(), 3);
    TVORKELExprTree token = lexer.GetNewExpToken();
    EXPECT_EQ(token->TokenLiteral, "NOT /* c */ LIKE");
    EXPECT_EQ(token->Line, 1);
    EXPECT_EQ(token->Column, 3);
}

// A token saved on the first line keeps the caller's column offset when the
// scanner has gone on to a later line, where columns start at 1.
TEST(ExprLexer, ASavedTokenKeepsTheColumnOfItsOwnLine) {
    TVORKELExprLexer lexer;
    exprtest::LoadSql(lexer, "a NOT\r\n  LIKE", 3, 10);
    lexer.NextToken();
    lexer.MarkSaveToken();
    lexer.NextToken();
    EXPECT_EQ(lexer.CurLine(), 4);
    EXPECT_EQ(lexer.CurColumn(), 3);
    EXPECT_EQ(lexer.CurSaveTokenLine(), 3);
    EXPECT_EQ(lexer.CurSaveTokenColumn(), 12);
    TVORKELExprTree token = lexer.GetNewExpToken();
    EXPECT_EQ(token->Line, 3);
    EXPECT_EQ(token->Column, 12);
    auto error = CatchEngineError([&] { lexer.InvalidExpressionError(true); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Invalid expression NOT\r\n  LIKE found in SELECT SQL statement");
    EXPECT_EQ(error->Line, 3);
    EXPECT_EQ(error->Column, 12);
}

TEST(ExprLexer, StatementAndExpressionMarksEndBeforeTheCurrentToken) {
    TVORKELExprLexer lexer;
    exprtest::LoadSql(lexer, "SELECT a +\r\n b FROM t");
    lexer.MarkStatement();
    lexer.NextToken();
    lexer.MarkExpression();
    while (!lexer.CheckTokenSymbol("FROM")) lexer.NextToken();
    EXPECT_EQ(lexer.StatementAsString(), "SELECT a +\r\n b");
    EXPECT_EQ(lexer.ExpressionAsString(), "a + b");
    EXPECT_EQ(lexer.Expression(), "SELECT a +\r\n b FROM t");
}

struct ErrorCase {
    std::string Text;
    bool Sql;
    std::string What;
    int32_t Line;
    int32_t Column;
};

TEST(ExprLexer, UnterminatedTokensRaiseTheExpectedForm) {
    const ErrorCase cases[] = {
        {"'abc", false,
         "VORKEL Engine Error # 10051 Filter error for the table 'T' - Expected ' but instead found 'ab in filter "
         "expression at line 1, column 1",
         1, 1},
        {"x = 'abc\r\n'", true,
         "VORKEL Engine Error # 11949 SQL parsing error - Expected ' but instead found 'ab in SELECT SQL statement at "
         "line 1, column 5",
         1, 5},
        {"a\n \"ab", false,
         "VORKEL Engine Error # 10051 Filter error for the table 'T' - Expected \" but instead found \"a in filter "
         "expression at line 2, column 2",
         2, 2},
        {"[ab", true,
         "VORKEL Engine Error # 11949 SQL parsing error - Expected ] but instead found [a in SELECT SQL statement at "
         "line 1, column 1",
         1, 1},
        // An unclosed comment is reported where it starts, also when it spans lines.
        {"a = 1 /* never\nclosed", false,
         "VORKEL Engine Error # 10051 Filter error for the table 'T' - Expected / but instead found /* never\nclosed "
         "in filter expression at line 1, column 7",
         1, 7},
        {"a\r\n  /* x", true,
         "VORKEL Engine Error # 11949 SQL parsing error - Expected / but instead found /* x in SELECT SQL statement "
         "at line 2, column 3",
         2, 3},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprLexer lexer;
        auto error = CatchEngineError([&] {
            if (c.Sql) exprtest::LoadSql(lexer, c.Text);
            else exprtest::LoadFilter(lexer, c.Text);
            while (lexer.NextToken() != kTokenEnd) {
            }
        });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->What, c.What);
        EXPECT_EQ(error->Line, c.Line);
        EXPECT_EQ(error->Column, c.Column);
    }
}

TEST(ExprLexer, TheThreeErrorFormsCarryContextNamesAndPosition) {
    TVORKELExprLexer lexer;
    lexer.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
    lexer.ErrorTableName = "KINSEN";
    lexer.ErrorDBName = "Data";
    lexer.ErrorContext = "filter expression";
    lexer.SetExpression("a  bc", 1, 1);
    lexer.NextToken();
    lexer.MarkSaveToken();
    lexer.NextToken();

    auto expected = CatchEngineError([&] { lexer.ExpectedTokenError(')'); });
    ASSERT_TRUE(expected);
    EXPECT_EQ(expected->Message, "Expected ) but instead found bc in filter expression");
    EXPECT_EQ(expected->What,
              "VORKEL Engine Error # 10051 Filter error for the table 'KINSEN' - Expected ) but instead found bc in "
              "filter expression at line 1, column 4");

    auto description = CatchEngineError([&] { lexer.ExpectedExpressionError("identifier", true); });
    ASSERT_TRUE(description);
    EXPECT_EQ(description->Message, "Expected identifier but instead found a  bc in filter expression");
    EXPECT_EQ(description->Column, 1);

    auto invalid = CatchEngineError([&] { lexer.InvalidExpressionError(false); });
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->Message, "Invalid expression bc found in filter expression");
    EXPECT_EQ(invalid->Column, 4);

    lexer.NextToken();  // the end of the text
    auto missingToken = CatchEngineError([&] { lexer.ErrorIfNotSkipToken(')'); });
    ASSERT_TRUE(missingToken);
    EXPECT_EQ(missingToken->Message, "Missing ) in filter expression");
    EXPECT_EQ(missingToken->Column, 6);
    auto missingWord = CatchEngineError([&] { lexer.ErrorIfNotSymbol("AND"); });
    ASSERT_TRUE(missingWord);
    EXPECT_EQ(missingWord->Message, "Missing AND in filter expression");
}

}  // namespace
