/*
 * Cuts an expression or SQL text into tokens on demand and turns positions in it into lines and
 * columns. SetExpression loads a private copy; each NextToken call then skips blanks and comments,
 * sets the start index FTokenPtr and the end index FPtr, and leaves the code in FToken for the
 * check and text methods. Line breaks are counted while skipping, and columns are worked out from
 * the start of the current line when asked for. MarkSaveToken keeps a second position for tree
 * tokens and errors. The error methods end in RaiseParseError, which hands message and position to
 * the engine manager.
 */
#include "engine/expr/parse/expr_lexer.h"

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkellb {
namespace {

// Zero is not a blank: it ends the text, and SkipBlanks would otherwise run past it.
bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }
bool IsDigit(unsigned char c) { return IsDecimalDigitChar(static_cast<char>(c)); }
bool IsExponentLetter(unsigned char c) { return c == 'E' || c == 'e'; }

}  // namespace

// Folds only a to z, by subtracting 32, so 'a' (97) compares as 'A' (65). Bytes above 127 must
// match exactly.
bool TVORKELExprLexer::EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

void TVORKELExprLexer::SetExpression(std::string_view ExpressionBuffer, int32_t LineOffset, int32_t ColumnOffset) {
    // A zero byte inside the buffer would look like the end of the text to the scanner, so the
    // copy is cut there.
    std::size_t length = ExpressionBuffer.find('\0');
    if (length == std::string_view::npos) length = ExpressionBuffer.size();
    FExpression.assign(ExpressionBuffer.data(), length);
    // The closing zero lets the scanner look one byte ahead of any text byte without a bounds
    // check. FSize counts it, which is why Expression() subtracts one.
    FExpression.push_back('\0');
    FSize = static_cast<int32_t>(FExpression.size());
    FPtr = FTokenPtr = FStringPtr = FLinePtr = 0;
    FSaveTokenPtr = FStatementPtr = FExpressionPtr = FLastPtr = FSaveLinePtr = 0;
    FToken = kTokenEnd;
    FCurLine = FCurSaveTokenLine = LineOffset;
    FColumnOffset = FSaveColumnOffset = ColumnOffset;
}

int32_t TVORKELExprLexer::CurColumn() const {
    // With a column offset of 5, a token at index 3 of the first line is in column 8. After a line
    // break the offset is 1, so the first byte of a later line is in column 1.
    return static_cast<int32_t>(FTokenPtr) - static_cast<int32_t>(FLinePtr) + FColumnOffset;
}

int32_t TVORKELExprLexer::CurSaveTokenColumn() const {
    return static_cast<int32_t>(FSaveTokenPtr) - static_cast<int32_t>(FSaveLinePtr) + FSaveColumnOffset;
}

// Expects FPtr on a CR or LF. Line number, line start and column offset change together here,
// since CurColumn combines them.
void TVORKELExprLexer::AdvanceOverLineBreak() {
    if (At(FPtr) == '\r') {
        ++FPtr;
        if (At(FPtr) == '\n') ++FPtr;
    } else {
        ++FPtr;
    }
    ++FCurLine;
    FColumnOffset = 1;
    FLinePtr = FPtr;
}

void TVORKELExprLexer::SkipBlanks() {
    while (IsBlank(At(FPtr))) {
        if (At(FPtr) == '\n' || At(FPtr) == '\r') {
            AdvanceOverLineBreak();
        } else {
            ++FPtr;
        }
    }
}

void TVORKELExprLexer::SkipComments() {
    // Loops because a comment may be followed by blanks and then another comment; it returns at
    // the first byte that starts neither.
    for (;;) {
        SkipBlanks();
        // The line comment stops before its line break, so that SkipBlanks on the next round
        // counts the line.
        if (At(FPtr) == '-' && At(FPtr + 1) == '-') {
            while (!AtEndOfText(FPtr) && At(FPtr) != '\n' && At(FPtr) != '\r') ++FPtr;
            continue;
        }
        if (At(FPtr) == '/' && At(FPtr + 1) == '*') {
            // Where the comment starts, for the error when it never ends.
            const std::size_t start = FPtr;
            const int32_t startLine = FCurLine;
            const std::size_t startLinePtr = FLinePtr;
            const int32_t startColumnOffset = FColumnOffset;
            FPtr += 2;
            while (!AtEndOfText(FPtr) && !(At(FPtr) == '*' && At(FPtr + 1) == '/')) {
                if (At(FPtr) == '\n' || At(FPtr) == '\r') {
                    AdvanceOverLineBreak();
                } else {
                    ++FPtr;
                }
            }
            if (AtEndOfText(FPtr)) {
                // Reported at the unclosed "/*" itself, so that line and column
                // name the same place as the found text.
                FTokenPtr = start;
                FCurLine = startLine;
                FLinePtr = startLinePtr;
                FColumnOffset = startColumnOffset;
                ExpectedTokenError('/');
            }
            FPtr += 2;
            continue;
        }
        return;
    }
}

// Expects FPtr on the opening delimiter. For 'a''b' with doubling allowed, p goes from a (1) to
// the doubled pair (2), over it to b (4), stops at the last apostrophe (5) and ends at 6, one past
// the token.
void TVORKELExprLexer::ScanDelimited(char Closing, uint8_t Code, bool DoubledClosingAllowed) {
    std::size_t p = FPtr + 1;
    for (;;) {
        unsigned char c = At(p);
        // A delimited token may not span lines, so a line break counts as a missing closing
        // delimiter just as the end of the text does.
        if (c == 0 || c == '\n' || c == '\r') {
            // Unterminated: the found text stops one byte short of the line end.
            FPtr = FStringPtr = p - 1;
            FToken = Code;
            ExpectedTokenError(Closing);
        }
        if (c == static_cast<unsigned char>(Closing)) {
            if (DoubledClosingAllowed && At(p + 1) == static_cast<unsigned char>(Closing)) {
                p += 2;
                continue;
            }
            ++p;
            break;
        }
        ++p;
    }
    FPtr = FStringPtr = p;
    FToken = Code;
}

uint8_t TVORKELExprLexer::NextToken() {
    // Keeps the end of the previous token before blanks and comments are skipped.
    // StatementAsString and ExpressionAsString cut there, so their text has no trailing blanks or
    // comments.
    FLastPtr = FPtr;
    SkipComments();
    FTokenPtr = FPtr;
    unsigned char c = At(FPtr);
    uint8_t code;
    if (IsIdentifierStartChar(static_cast<char>(c))) {
        ++FPtr;
        while (IsIdentifierChar(static_cast<char>(At(FPtr))) || IsIdentifierExtraChar(static_cast<char>(At(FPtr)))) {
            ++FPtr;
        }
        code = kTokenIdentifier;
    } else if (c == '#') {
        ++FPtr;
        while (IsDigit(At(FPtr))) ++FPtr;
        code = kTokenCharCode;
    } else if (c == '\'') {
        ScanDelimited('\'', kTokenString, true);
        return FToken;
    } else if (c == '"') {
        ScanDelimited('"', kTokenQuotedName, true);
        return FToken;
    } else if (c == '[') {
        ScanDelimited(']', kTokenBracketedName, false);
        return FToken;
    } else if (IsDigit(c)) {
        while (IsDigit(At(FPtr))) ++FPtr;
        code = kTokenInteger;
        // Plain digits such as 12 leave this loop at once and stay an integer. Any further byte
        // taken makes the token a float, so 1.5, 2E3 and also 1.2.3 come out as one float token
        // whose spelling is judged later by the parser.
        for (;;) {
            unsigned char b = At(FPtr);
            // A sign belongs to the number only right after an exponent letter: 1E-3 is one token,
            // while 1-3 is three.
            bool signAfterExponent = (b == '+' || b == '-') && IsExponentLetter(At(FPtr - 1));
            if (!(IsDigit(b) || b == '.' || IsExponentLetter(b) || signAfterExponent)) break;
            ++FPtr;
            code = kTokenFloat;
        }
    } else if (c == '.' && IsDigit(At(FPtr + 1))) {
        ++FPtr;
        // Unlike the loop above, a second dot ends the token, so .5.6 is read as .5 and then .6.
        for (;;) {
            unsigned char b = At(FPtr);
            bool signAfterExponent = (b == '+' || b == '-') && IsExponentLetter(At(FPtr - 1));
            if (!(IsDigit(b) || IsExponentLetter(b) || signAfterExponent)) break;
            ++FPtr;
        }
        code = kTokenFloat;
    } else if (c == 0) {
        // FPtr stays on the zero byte, so further calls keep returning kTokenEnd.
        code = kTokenEnd;
    } else {
        ++FPtr;
        // Bytes 1 to 32 were skipped as blanks, so a single-character code is at least 33 and
        // cannot collide with the named codes 0 to 7.
        code = c;
    }
    FToken = code;
    return code;
}

std::string TVORKELExprLexer::TokenLiteralString() const {
    // Start and end coincide at the end of the text, where the token has no literal.
    if (FPtr <= FTokenPtr) return {};
    return FExpression.substr(FTokenPtr, FPtr - FTokenPtr);
}

std::string TVORKELExprLexer::SaveTokenLiteralString() const {
    if (FPtr <= FSaveTokenPtr) return {};
    // Blanks and comments between the two tokens are included, so NOT  LIKE keeps its inner
    // spacing.
    return FExpression.substr(FSaveTokenPtr, FPtr - FSaveTokenPtr);
}

std::string TVORKELExprLexer::TokenAsString() const {
    switch (FToken) {
        case kTokenString:
        case kTokenBracketedName:
        case kTokenQuotedName: {
            std::size_t first = FTokenPtr + 1;
            // FStringPtr is one past the closing delimiter. For 'abc' starting at 0 it is 5, so
            // first is 1, last is 4 and three bytes are taken.
            std::size_t last = FStringPtr > first ? FStringPtr - 1 : first;
            std::string inner = FExpression.substr(first, last - first);
            // Strings collapse doubled apostrophes; names collapse both kinds.
            return CollapseDoubledQuotes(FToken == kTokenString ? '\'' : ' ', inner);
        }
        default:
            return CollapseDoubledQuotes(' ', TokenLiteralString());
    }
}

bool TVORKELExprLexer::TokenIsSymbol() const {
    return FToken == kTokenIdentifier || FToken == kTokenBracketedName || FToken == kTokenQuotedName;
}

bool TVORKELExprLexer::CheckTokenSymbol(std::string_view Value) const {
    if (FToken != kTokenIdentifier) return false;
    // Compares a view into the loaded text, so testing one token against many keywords makes no
    // copies.
    return EqualsIgnoringCase(std::string_view(FExpression).substr(FTokenPtr, FPtr - FTokenPtr), Value);
}

bool TVORKELExprLexer::CheckTokenString(std::string_view Value) const {
    // The comparison is made on the text without its delimiters and with doubled apostrophes
    // already made single.
    return FToken == kTokenString && EqualsIgnoringCase(TokenAsString(), Value);
}

bool TVORKELExprLexer::SkipToken(uint8_t Value) {
    if (!CheckToken(Value)) return false;
    NextToken();
    return true;
}

void TVORKELExprLexer::ErrorIfNotToken(uint8_t Value) {
    // The code goes into the message as a character, so this suits the single-character codes.
    if (!CheckToken(Value)) ExpectedTokenError(static_cast<char>(Value));
}

void TVORKELExprLexer::ErrorIfNotSkipToken(uint8_t Value) {
    ErrorIfNotToken(Value);
    NextToken();
}

void TVORKELExprLexer::ErrorIfNotSymbol(std::string_view Value) {
    // On success the keyword stays the current token; the caller has to read past it with
    // NextToken.
    if (!CheckTokenSymbol(Value)) ExpectedExpressionError(Value, false);
}

std::string TVORKELExprLexer::StatementAsString() const {
    // FLastPtr is the end of the token before the current one, so the token after the wanted text
    // must already have been read. The result is empty when nothing has been read since the mark.
    if (FLastPtr <= FStatementPtr) return {};
    return FExpression.substr(FStatementPtr, FLastPtr - FStatementPtr);
}

std::string TVORKELExprLexer::ExpressionAsString() const {
    if (FLastPtr <= FExpressionPtr) return {};
    return RemoveLineBreaks(FExpression.substr(FExpressionPtr, FLastPtr - FExpressionPtr));
}

// Must be called while the token is still current, before NextToken moves FTokenPtr and possibly
// the line.
void TVORKELExprLexer::MarkSaveToken() {
    FSaveTokenPtr = FTokenPtr;
    FCurSaveTokenLine = FCurLine;
    FSaveLinePtr = FLinePtr;
    // The saved token's own line decides its column offset, also once the
    // scanner has moved on to a later line.
    FSaveColumnOffset = FColumnOffset;
}

TVORKELExprTree TVORKELExprLexer::GetNewExpToken() const {
    TVORKELExprTree token(new TVORKELExprToken);
    // The literal reaches to the end of the current token. A caller that goes on to read a
    // compound operator therefore has to set the literal again.
    token->TokenLiteral = SaveTokenLiteralString();
    token->Line = FCurSaveTokenLine;
    token->Column = CurSaveTokenColumn();
    token->SourceObject = ObjectContext;
    return token;
}

void TVORKELExprLexer::RaiseParseError(const std::string& Message, int32_t Line, int32_t Column) const {
    vorkelen::GetEngineManager().RaiseError(ErrorCode, {.DatabaseName = ErrorDBName,
                                                        .TableName = ErrorTableName,
                                                        .Message = Message,
                                                        .Line = Line,
                                                        .Column = Column});
}

void TVORKELExprLexer::ExpectedTokenError(char ExpectedToken) const {
    unsigned char first = At(FTokenPtr);
    std::string message;
    // At the end of the text there is nothing to quote, so a lacking parenthesis gives "Missing
    // )", while a comma in its place gives "Expected ) but instead found ,".
    if (first == 0 || first == '\n' || first == '\r') {
        message = "Missing ";
        message += ExpectedToken;
    } else {
        message = "Expected ";
        message += ExpectedToken;
        message += " but instead found " + TokenLiteralString();
    }
    RaiseParseError(message + " in " + ErrorContext, CurLine(), CurColumn());
}

void TVORKELExprLexer::ExpectedExpressionError(std::string_view ExpectedExpression, bool Saved) const {
    std::string message;
    // The end test looks at the current token even when Saved is set; Saved chooses the quoted
    // text and the position.
    if (AtEndOfText(FTokenPtr)) {
        message = "Missing " + std::string(ExpectedExpression);
    } else {
        message = "Expected " + std::string(ExpectedExpression) + " but instead found " + FoundText(Saved);
    }
    RaiseParseError(message + " in " + ErrorContext, Saved ? CurSaveTokenLine() : CurLine(),
                    Saved ? CurSaveTokenColumn() : CurColumn());
}

void TVORKELExprLexer::InvalidExpressionError(bool Saved) const {
    RaiseParseError("Invalid expression " + FoundText(Saved) + " found in " + ErrorContext,
                    Saved ? CurSaveTokenLine() : CurLine(), Saved ? CurSaveTokenColumn() : CurColumn());
}

void TVORKELExprLexer::ExpectedExpressionError(std::string_view ExpectedExpression, std::string_view Found,
                                               int32_t Line, int32_t Column) const {
    RaiseParseError("Expected " + std::string(ExpectedExpression) + " but instead found " + std::string(Found) +
                        " in " + ErrorContext,
                    Line, Column);
}

void TVORKELExprLexer::InvalidExpressionError(std::string_view Found, int32_t Line, int32_t Column) const {
    RaiseParseError("Invalid expression " + std::string(Found) + " found in " + ErrorContext, Line, Column);
}

}  // namespace vorkellb
