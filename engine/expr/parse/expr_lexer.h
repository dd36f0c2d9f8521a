// TVORKELExprLexer: the tokenizer of the expression language and of the SQL
// statement parser, with its position tracking and the three parse errors.
// TVORKELExprParser (expr_parser.h) adds the grammar on top of it.
//
// The text is 8-bit (CP932), keywords are case-insensitive; 'text' is a
// string, "name" and [name] are names; -- and /* */ are comments. CR, LF and
// CR LF each count one line; the caller's column offset applies to the first
// line only.
//
// Every parse error is an engine error raised through the engine manager under
// ErrorCode, with ErrorContext ending the message and ErrorTableName and
// ErrorDBName as its names. After an error the caller loads a new text.
//
// Ownership: the lexer keeps a private copy of the text. Tokens made by
// GetNewExpToken belong to the caller. Locks: none; one thread per lexer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// Token codes. Any other code is a single character, the code being the
// character itself: ( 40, ) 41, * 42, + 43, , 44, - 45, . 46, / 47, ; 59,
// < 60, = 61, > 62, ? 63, | 124, and so on.
inline constexpr uint8_t kTokenEnd = 0;
inline constexpr uint8_t kTokenIdentifier = 1;     // also every keyword
inline constexpr uint8_t kTokenBracketedName = 2;  // [name]
inline constexpr uint8_t kTokenString = 3;         // 'text'
inline constexpr uint8_t kTokenQuotedName = 4;     // "name"
inline constexpr uint8_t kTokenCharCode = 5;       // # followed by digits (maybe none)
inline constexpr uint8_t kTokenInteger = 6;        // digits only
inline constexpr uint8_t kTokenFloat = 7;

class TVORKELExprLexer : public TVORKELBaseObject {
public:

    // Loads a copy of the text (up to its first zero byte) and resets the
    // scanner; LineOffset is the number of its first line and ColumnOffset the
    // column of its first character. Call NextToken next.
    void SetExpression(std::string_view ExpressionBuffer, int32_t LineOffset, int32_t ColumnOffset);

    // Reads the next token and returns its code.
    uint8_t NextToken();

    uint8_t Token() const { return FToken; }
    // The loaded text.
    std::string_view Expression() const { return std::string_view(FExpression).substr(0, FSize > 0 ? FSize - 1 : 0); }
    int32_t CurLine() const { return FCurLine; }
    int32_t CurColumn() const;
    int32_t CurSaveTokenLine() const { return FCurSaveTokenLine; }
    int32_t CurSaveTokenColumn() const;

    // The current token as written, and the text from the saved token's start
    // to the end of the current token.
    std::string TokenLiteralString() const;
    std::string SaveTokenLiteralString() const;
    // The current token without delimiters and with doubled quotes made single.
    std::string TokenAsString() const;

    bool TokenIsSymbol() const;
    bool TokenIsString() const { return FToken == kTokenString; }
    // The keyword test: an identifier (never a bracketed or quoted name) equal
    // to Value without regard to case.
    bool CheckTokenSymbol(std::string_view Value) const;
    bool CheckTokenString(std::string_view Value) const;
    bool CheckToken(uint8_t Value) const { return FToken == Value; }
    // Reads past the token when it has the code; false otherwise.
    bool SkipToken(uint8_t Value);

    void ErrorIfNotToken(uint8_t Value);
    void ErrorIfNotSkipToken(uint8_t Value);
    void ErrorIfNotSymbol(std::string_view Value);

    void MarkStatement() { FStatementPtr = FTokenPtr; }
    void MarkExpression() { FExpressionPtr = FTokenPtr; }
    // The text from the mark to the end of the token before the current one.
    std::string StatementAsString() const;
    // The same from the expression mark, without CR and LF.
    std::string ExpressionAsString() const;

    // Saves the current token as the start of the node being built.
    void MarkSaveToken();
    // A new token positioned at the saved token, its literal running from the
    // saved token to the end of the current one, its SourceObject the
    // ObjectContext.
    TVORKELExprTree GetNewExpToken() const;

    // "Missing X in ..." at the end of the text, else "Expected X but instead
    // found <token> in ...", at the current token.
    [[noreturn]] void ExpectedTokenError(char ExpectedToken) const;
    // The same with a description; Saved reports at the saved token instead.
    [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression, bool Saved) const;
    // "Invalid expression <token> found in ...".
    [[noreturn]] void InvalidExpressionError(bool Saved) const;
    // The same naming Found at a position of a token already built.
    [[noreturn]] void InvalidExpressionError(std::string_view Found, int32_t Line, int32_t Column) const;
    // "Expected X but instead found <Found> in ..." at a token already read.
    [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression, std::string_view Found,
                                              int32_t Line, int32_t Column) const;

    uint16_t ErrorCode = 0;
    std::string ErrorDBName;
    std::string ErrorTableName;
    std::string ErrorContext;
    // Stamped on every new token as its SourceObject; for SQL the current query
    // manager, which also receives sub-queries.
    TVORKELBaseObject* ObjectContext = nullptr;

protected:
    // Keyword and name comparison without regard to ASCII letter case.
    static bool EqualsIgnoringCase(std::string_view Left, std::string_view Right);
    // The current identifier as written; empty for any other token.
    std::string_view TokenSymbol() const {
        if (FToken != kTokenIdentifier) return {};
        return std::string_view(FExpression).substr(FTokenPtr, FPtr - FTokenPtr);
    }

    void SkipBlanks();
    void SkipComments();

private:
    unsigned char At(std::size_t Pos) const { return static_cast<unsigned char>(FExpression[Pos]); }
    void AdvanceOverLineBreak();
    void ScanDelimited(char Closing, uint8_t Code, bool DoubledClosingAllowed);
    [[noreturn]] void RaiseParseError(const std::string& Message, int32_t Line, int32_t Column) const;
    bool AtEndOfText(std::size_t Pos) const { return At(Pos) == 0; }
    std::string FoundText(bool Saved) const { return Saved ? SaveTokenLiteralString() : TokenLiteralString(); }

    // The private copy, always followed by a zero byte.
    std::string FExpression;
    int32_t FSize = 0;
    std::size_t FPtr = 0;
    std::size_t FTokenPtr = 0;
    std::size_t FSaveTokenPtr = 0;
    uint8_t FToken = kTokenEnd;
    std::size_t FStringPtr = 0;
    std::size_t FStatementPtr = 0;
    std::size_t FExpressionPtr = 0;
    std::size_t FLastPtr = 0;
    int32_t FCurLine = 0;
    std::size_t FLinePtr = 0;
    int32_t FCurSaveTokenLine = 0;
    std::size_t FSaveLinePtr = 0;
    int32_t FColumnOffset = 0;
    int32_t FSaveColumnOffset = 0;
};

}  // namespace vorkellb
