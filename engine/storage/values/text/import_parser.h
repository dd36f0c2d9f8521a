// TVORKELImportParser: cuts delimited text into tokens for a table import.
// The import hands it one zero-terminated chunk of the file after the other
// and asks for token after token: field texts (plain, in apostrophes or in
// double quotes, a quote doubled inside standing for one), field delimiters,
// carriage returns, line feeds and the end of the text. Lines are counted
// only when the import calls IncLine.
//
// The text is CP932: a field never ends on the second byte of a double-byte
// character, so a delimiter such as | or \ that equals a trail byte splits
// fields only where it stands as a character of its own. The scan never reads
// past the terminating zero byte; at the end every NextToken returns 0.
//
// Every error operation raises the engine error ErrorCode through the engine
// manager, naming ErrorDBName and ErrorTableName, with the current line and
// column and a message that ends in " in " and ErrorContext.
//
// Ownership: the buffer belongs to the caller and must stay unchanged while it
// is tokenised; the owner (the importing cursor) is only recorded. No locks:
// one import uses one parser on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/storage/support/lists/base_object.h"

namespace vorkellb {

// Token codes. A line feed (10), a carriage return (13) and the field
// delimiter have the character itself as their code.
inline constexpr char kImportTokenEnd = 0;
inline constexpr char kImportTokenField = 1;         // an unquoted field
inline constexpr char kImportTokenApostrophed = 3;   // a field in apostrophes
inline constexpr char kImportTokenDoubleQuoted = 4;  // a field in double quotes

class TVORKELImportParser : public TVORKELBaseObject {
public:
    // No buffer yet and line 0; NextToken returns 0 until SetExpression.
    explicit TVORKELImportParser(void* Owner);

    // Starts tokenising the zero-terminated text at line 1 (null: no text).
    void SetExpression(const char* ExpressionBuffer);

    // Reads the next token and returns its code. An unterminated quoted field
    // raises (ExpectedTokenError with the quote).
    char NextToken();
    // Steps the scan position over blanks (character 32; a tab is field
    // text). When the field delimiter is the blank it stays a delimiter and
    // nothing is skipped.
    void SkipBlanks();
    // Counts a new line that starts at the scan position.
    void IncLine();

    // The current token's bytes as they stand, quotes included.
    std::string TokenLiteralString() const;
    // The current token's field text: a quoted field without its quotes and
    // with that quote undoubled; any other token with both quotes undoubled.
    std::string TokenAsString() const;

    bool CheckToken(char Value) const { return FToken == Value; }
    // An unquoted field, or a quoted field, whose text equals Value under the
    // user locale's comparison without regard to case.
    bool CheckTokenSymbol(std::string_view Value) const;
    bool CheckTokenString(std::string_view Value) const;

    // "Missing C in ..." when the current token is the end of the text or a
    // line end, else "Expected C but instead found <token> in ...".
    [[noreturn]] void ExpectedTokenError(char C) const;
    // "Missing E in ..." at the end of the text, else "Expected E but
    // instead found <token> in ...".
    [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression) const;
    // "Invalid expression <token> found  in ...".
    [[noreturn]] void InvalidExpressionError() const;
    // "<InvalidMessage> in ...".
    [[noreturn]] void InvalidError(std::string_view InvalidMessage) const;

    char FieldDelimiter() const { return FFieldDelimiter; }
    void SetFieldDelimiter(char Value) { FFieldDelimiter = Value; }
    uint16_t ErrorCode() const { return FErrorCode; }
    void SetErrorCode(uint16_t Value) { FErrorCode = Value; }
    const std::string& ErrorDBName() const { return FErrorDBName; }
    void SetErrorDBName(std::string Value) { FErrorDBName = std::move(Value); }
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(std::string Value) { FErrorTableName = std::move(Value); }
    const std::string& ErrorContext() const { return FErrorContext; }
    void SetErrorContext(std::string Value) { FErrorContext = std::move(Value); }

    const char* TokenPtr() const { return FTokenPtr; }
    int32_t CurLine() const { return FCurLine; }
    // 1 for a token at the start of the current line; counted in bytes.
    int32_t CurColumn() const { return static_cast<int32_t>(FTokenPtr - FLinePtr) + 1; }

private:
    // Scans a quoted field from the opening quote at FPtr.
    void ScanQuoted(char Quote, char Code);
    // The byte at P, 0 where there is no text.
    static unsigned char ByteAt(const char* P) { return P == nullptr ? 0 : static_cast<unsigned char>(*P); }
    [[noreturn]] void RaiseImportError(const std::string& Message) const;

    void* FOwner = nullptr;
    char FFieldDelimiter = 0;
    uint16_t FErrorCode = 0;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext;
    const char* FExpression = nullptr;
    const char* FPtr = nullptr;
    const char* FTokenPtr = nullptr;
    char FToken = kImportTokenEnd;
    const char* FStringPtr = nullptr;
    int32_t FCurLine = 0;
    const char* FLinePtr = nullptr;
};

}  // namespace vorkellb
