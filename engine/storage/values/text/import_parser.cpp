/*
 * Walks one zero-terminated CP932 text with a single scan position and hands out one token per
 * NextToken call. NextToken skips blanks, marks where the token starts, then takes a quoted field
 * through ScanQuoted, a single delimiter or line-end byte, or a plain field up to the next such
 * byte. Token text is not stored: the text, check and error methods rebuild it from the start and
 * end pointers, so they describe the current token only and need the buffer to be still in place.
 */
#include "engine/storage/values/text/import_parser.h"

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Length of the character at P (P[0] is not the terminator): 2 for a lead byte
// followed by a trail byte, else 1. The terminator, a line end, a quote or a
// blank is never a trail byte, so a lone lead byte cannot swallow any of them.
std::size_t CharLength(const char* P) {
    const auto lead = static_cast<unsigned char>(P[0]);
    return platform::IsCp932LeadByte(lead) && IsTrailByte(static_cast<unsigned char>(P[1])) ? 2 : 1;
}

bool IsLineEndOrEnd(unsigned char c) { return c == 0 || c == '\r' || c == '\n'; }

}  // namespace

TVORKELImportParser::TVORKELImportParser(void* Owner) : FOwner(Owner) {}

// The delimiter and the error settings are kept, so they carry over from one chunk to the next;
// the line count starts again at 1.
void TVORKELImportParser::SetExpression(const char* ExpressionBuffer) {
    FExpression = ExpressionBuffer;
    FPtr = FTokenPtr = FStringPtr = FLinePtr = ExpressionBuffer;
    FToken = kImportTokenEnd;
    FCurLine = 1;
}

void TVORKELImportParser::SkipBlanks() {
    if (FPtr == nullptr || FFieldDelimiter == ' ') return;
    while (*FPtr == ' ') ++FPtr;
}

// Belongs after the line-end token has been taken: FPtr then stands on the first byte of the new
// line, which becomes column 1.
void TVORKELImportParser::IncLine() {
    ++FCurLine;
    FLinePtr = FPtr;
}

void TVORKELImportParser::ScanQuoted(char Quote, char Code) {
    const char* p = FPtr + 1;
    // Start of the last character scanned, where the found text of an
    // unterminated field stops; the opening quote while there is none.
    const char* lastChar = FPtr;
    for (;;) {
        if (IsLineEndOrEnd(static_cast<unsigned char>(*p))) {
            // Set before the raise because the message quotes the token up to FPtr: an
            // unterminated 'abc is reported as 'ab. The call does not return, so the loop ends
            // here.
            FPtr = FStringPtr = lastChar;
            FToken = Code;
            ExpectedTokenError(Quote);
        }
        if (*p == Quote) {
            // Reading p[1] stays inside the text because *p is not the terminator. In 'it''s' the
            // second quote is followed by another, so both are passed over; the last one stands
            // alone and closes the field.
            if (p[1] != Quote) break;
            lastChar = p + 1;
            p += 2;
            continue;
        }
        lastChar = p;
        p += CharLength(p);
    }
    // The scan resumes right behind the closing quote, so 'ab'cd gives a quoted field and then the
    // plain field cd.
    FPtr = FStringPtr = p + 1;
    FToken = Code;
}

char TVORKELImportParser::NextToken() {
    if (FPtr == nullptr) {
        FToken = kImportTokenEnd;
        return FToken;
    }
    SkipBlanks();
    FTokenPtr = FPtr;
    const char c = *FPtr;
    if (c == '\'') {
        ScanQuoted('\'', kImportTokenApostrophed);
    } else if (c == '"') {
        ScanQuoted('"', kImportTokenDoubleQuoted);
    } else if (c == 0) {
        // The scan stays on the terminator, so every later call ends here too.
        FToken = kImportTokenEnd;
    } else if (c == '\r' || c == '\n' || c == FFieldDelimiter) {
        // The terminator was ruled out before this branch, so a delimiter that is still 0 cannot
        // move the scan past the end. Two delimiters in a row give two delimiter tokens with no
        // field between them.
        ++FPtr;
        FToken = c;
    } else {
        const char* p = FPtr;
        while (!IsLineEndOrEnd(static_cast<unsigned char>(*p)) && *p != FFieldDelimiter) p += CharLength(p);
        FPtr = p;
        FToken = kImportTokenField;
    }
    return FToken;
}

std::string TVORKELImportParser::TokenLiteralString() const {
    if (FTokenPtr == nullptr || FPtr <= FTokenPtr) return {};
    return std::string(FTokenPtr, FPtr);
}

std::string TVORKELImportParser::TokenAsString() const {
    if (FToken == kImportTokenApostrophed || FToken == kImportTokenDoubleQuoted) {
        const char* first = FTokenPtr + 1;
        const char* last = FStringPtr - 1;  // the closing quote
        // True for an empty field such as '' and also after an unterminated one, where FStringPtr
        // may still be on the opening quote.
        if (last <= first) return {};
        return CollapseDoubledQuotes(FToken == kImportTokenApostrophed ? '\'' : '"', std::string_view(first, last - first));
    }
    return CollapseDoubledQuotes(' ', TokenLiteralString());
}

bool TVORKELImportParser::CheckTokenSymbol(std::string_view Value) const {
    return FToken == kImportTokenField && CompareAnsiTextNoCase(TokenAsString(), Value) == 0;
}

bool TVORKELImportParser::CheckTokenString(std::string_view Value) const {
    return (FToken == kImportTokenApostrophed || FToken == kImportTokenDoubleQuoted) &&
           CompareAnsiTextNoCase(TokenAsString(), Value) == 0;
}

void TVORKELImportParser::RaiseImportError(const std::string& Message) const {
    // The column comes from the start of the token, not from the scan position.
    vorkelen::GetEngineManager().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                                         .TableName = FErrorTableName,
                                                         .Message = Message + " in " + FErrorContext,
                                                         .Line = FCurLine,
                                                         .Column = CurColumn()});
}

void TVORKELImportParser::ExpectedTokenError(char C) const {
    std::string message;
    // An unterminated quoted field takes the other branch, since its token starts at the opening
    // quote.
    if (IsLineEndOrEnd(ByteAt(FTokenPtr))) {
        message = "Missing ";
        message += C;
    } else {
        message = "Expected ";
        message += C;
        message += " but instead found " + TokenLiteralString();
    }
    RaiseImportError(message);
}

void TVORKELImportParser::ExpectedExpressionError(std::string_view ExpectedExpression) const {
    // A line end counts as found text here, unlike in ExpectedTokenError; only the terminator or
    // no text at all is "Missing".
    if (ByteAt(FTokenPtr) != 0) {
        RaiseImportError("Expected " + std::string(ExpectedExpression) + " but instead found " +
                         TokenLiteralString());
    }
    RaiseImportError("Missing " + std::string(ExpectedExpression));
}

void TVORKELImportParser::InvalidExpressionError() const {
    RaiseImportError("Invalid expression " + TokenLiteralString() + " found ");
}

void TVORKELImportParser::InvalidError(std::string_view InvalidMessage) const {
    RaiseImportError(std::string(InvalidMessage));
}

}  // namespace vorkellb
