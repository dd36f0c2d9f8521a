/*
 * Drives the import tokenizer over small texts and checks the tokens, positions and errors it
 * gives. The token tests load a text with SetExpression, call NextToken until it gives code 0, and
 * compare the literal and the unquoted form of each token with a table. The error tests put a
 * parser into a known state, provoke one exception and compare its copied fields. Line numbers
 * need the caller's help: the tests call IncLine after a line feed token, as the parser leaves the
 * count alone. The last part repeats the token and error checks with two-byte CP932 characters.
 */
#include "engine/storage/values/text/import_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"

namespace {

using namespace vorkellb;

// The text in a heap block of exactly its bytes and a terminating zero, so
// that a read past the terminator is caught by the address sanitizer.
class ExactBuffer {
public:
    // The length comes from Text and not from a search for a zero, so zero bytes inside the text
    // are copied too. "a,b" takes a block of four bytes, the last one being the terminator.
    explicit ExactBuffer(const std::string& Text) : FBytes(new char[Text.size() + 1]) {
        std::memcpy(FBytes.get(), Text.data(), Text.size());
        FBytes[Text.size()] = 0;
    }
    const char* get() const { return FBytes.get(); }

private:
    std::unique_ptr<char[]> FBytes;
};

// One token in the three forms the parser offers. For 'It''s' the code is 3, the literal keeps the
// quotes as written, and the text is It's, with the outer quotes gone and the doubled one made
// single.
struct Scanned {
    int Code;
    std::string Literal;  // TokenLiteralString
    std::string Text;     // TokenAsString
    bool operator==(const Scanned&) const = default;
};

// GoogleTest finds this operator and prints a failed comparison as readable tokens instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Scanned& s) {
    return out << "{" << s.Code << ", \"" << s.Literal << "\", \"" << s.Text << "\"}";
}

// Every token up to and including the end of the text.
std::vector<Scanned> ScanAll(const std::string& Text, char Delimiter = ',') {
    // The parser hands out pointers into the caller's text, so the buffer is declared first and is
    // destroyed after the parser.
    ExactBuffer buffer(Text);
    TVORKELImportParser parser(nullptr);
    parser.SetFieldDelimiter(Delimiter);
    parser.SetExpression(buffer.get());
    std::vector<Scanned> out;
    // The bound turns a parser that never reaches the end into a failed comparison instead of a
    // hanging test. A case may therefore hold at most 100 tokens, the end token included.
    for (int guard = 0; guard < 100; ++guard) {
        // The cast keeps the code between 0 and 255 whether plain char is signed or not, so it
        // compares directly with the character codes in the tables.
        const int code = static_cast<unsigned char>(parser.NextToken());
        out.push_back({code, parser.TokenLiteralString(), parser.TokenAsString()});
        // The end token is stored before the loop stops, which is why each expected list closes
        // with kEnd.
        if (code == 0) break;
    }
    return out;
}

// In the expected tokens, code 1 is an unquoted field, 3 a field in apostrophes and 4 one in
// double quotes. A delimiter or line end has its own character value as its code, such as 13 for a
// carriage return.
struct TokenCase {
    std::string Text;
    char Delimiter;
    std::vector<Scanned> Tokens;
};

const Scanned kEnd{0, "", ""};

TEST(ImportParser, CutsDelimitedTextIntoTokens) {
    const TokenCase cases[] = {
        {"a,b\r\n", ',', {{1, "a", "a"}, {',', ",", ","}, {1, "b", "b"}, {13, "\r", "\r"}, {10, "\n", "\n"}, kEnd}},
        {"a\rb\nc", ',', {{1, "a", "a"}, {13, "\r", "\r"}, {1, "b", "b"}, {10, "\n", "\n"}, {1, "c", "c"}, kEnd}},
        {"", ',', {kEnd}},
        {"a,,b", ',', {{1, "a", "a"}, {',', ",", ","}, {',', ",", ","}, {1, "b", "b"}, kEnd}},
        {",", ',', {{',', ",", ","}, kEnd}},
        // Blanks before a field are skipped, blanks after it belong to it.
        {"  a b ,c", ',', {{1, "a b ", "a b "}, {',', ",", ","}, {1, "c", "c"}, kEnd}},
        {"a,  ", ',', {{1, "a", "a"}, {',', ",", ","}, kEnd}},
        {"  \r", ',', {{13, "\r", "\r"}, kEnd}},
        // A tab is field text.
        {"\tx\t,y", ',', {{1, "\tx\t", "\tx\t"}, {',', ",", ","}, {1, "y", "y"}, kEnd}},
        // Apostrophes and double quotes.
        {"'It''s'", ',', {{3, "'It''s'", "It's"}, kEnd}},
        {"\"say \"\"hi\"\"\"", ',', {{4, "\"say \"\"hi\"\"\"", "say \"hi\""}, kEnd}},
        {"''", ',', {{3, "''", ""}, kEnd}},
        {"\"\"", ',', {{4, "\"\"", ""}, kEnd}},
        {"''''", ',', {{3, "''''", "'"}, kEnd}},
        {"'a,b\"\"c'", ',', {{3, "'a,b\"\"c'", "a,b\"\"c"}, kEnd}},
        {"\"a''b\"", ',', {{4, "\"a''b\"", "a''b"}, kEnd}},
        {"'a' ,b", ',', {{3, "'a'", "a"}, {',', ",", ","}, {1, "b", "b"}, kEnd}},
        // Nothing after a closing quote is skipped.
        {"'x'y", ',', {{3, "'x'", "x"}, {1, "y", "y"}, kEnd}},
        // Quotes inside an unquoted field are ordinary; doubled ones of either kind are undoubled.
        {"a'b\"c", ',', {{1, "a'b\"c", "a'b\"c"}, kEnd}},
        {"a''b\"\"c", ',', {{1, "a''b\"\"c", "a'b\"c"}, kEnd}},
        // Other delimiters.
        {"a,b;c", ';', {{1, "a,b", "a,b"}, {';', ";", ";"}, {1, "c", "c"}, kEnd}},
        {"a\tb", '\t', {{1, "a", "a"}, {9, "\t", "\t"}, {1, "b", "b"}, kEnd}},
        // A blank delimiter stays a delimiter, so an empty field between two is not lost.
        {"a b  'c'", ' ', {{1, "a", "a"}, {' ', " ", " "}, {1, "b", "b"}, {' ', " ", " "}, {' ', " ", " "},
                          {3, "'c'", "c"}, kEnd}},
    };
    // The trace adds the input text to a failure message, since the compared token lists alone do
    // not tell which row they came from.
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        EXPECT_EQ(ScanAll(c.Text, c.Delimiter), c.Tokens);
    }
}

TEST(ImportParser, EndOfTextRepeatsAndNeverLooksBeyondTheTerminator) {
    // The explicit length keeps the bytes after the inner zero. A parser that stepped over the
    // zero would find a comma and a field there, and the checks below would fail.
    const std::string text("a\0,b", 4);
    TVORKELImportParser parser(nullptr);
    parser.SetFieldDelimiter(',');
    parser.SetExpression(text.data());
    EXPECT_EQ(parser.NextToken(), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(parser.NextToken(), 0);
        // The token pointer rests on the zero itself, one past the a, and stays there however
        // often the end is read again.
        EXPECT_EQ(parser.TokenPtr(), text.data() + 1);
        EXPECT_EQ(parser.TokenLiteralString(), "");
    }
}

TEST(ImportParser, WithoutATextEveryTokenIsTheEnd) {
    TVORKELImportParser parser(nullptr);
    EXPECT_EQ(parser.CurLine(), 0);
    EXPECT_EQ(parser.CurColumn(), 1);
    EXPECT_EQ(parser.NextToken(), 0);
    EXPECT_EQ(parser.TokenLiteralString(), "");
    EXPECT_EQ(parser.TokenAsString(), "");
    parser.SetExpression(nullptr);
    EXPECT_EQ(parser.CurLine(), 1);
    EXPECT_EQ(parser.NextToken(), 0);
}

// Line and column describe the first character of the current token, counted from 1. In the second
// line two blanks are skipped, so x is at column 3, and 'y' starts at 5 and takes three
// characters, which puts the carriage return at 8.
TEST(ImportParser, LinesAndColumnsFollowIncLine) {
    // The import counts a line after each line feed; the tokenizer never does.
    const std::string text = "a,bc\r\n  x,'y'\r\nz";
    struct Step {
        int Code;
        std::string Literal;
        int Line;
        int Column;
    };
    const Step steps[] = {
        {1, "a", 1, 1},    {',', ",", 1, 2}, {1, "bc", 1, 3}, {13, "\r", 1, 5}, {10, "\n", 1, 6},
        {1, "x", 2, 3},    {',', ",", 2, 4}, {3, "'y'", 2, 5}, {13, "\r", 2, 8}, {10, "\n", 2, 9},
        {1, "z", 3, 1},    {0, "", 3, 2},
    };
    TVORKELImportParser parser(nullptr);
    parser.SetFieldDelimiter(',');
    parser.SetExpression(text.c_str());
    EXPECT_EQ(parser.CurLine(), 1);
    EXPECT_EQ(parser.CurColumn(), 1);
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.Literal));
        EXPECT_EQ(parser.NextToken(), step.Code);
        EXPECT_EQ(parser.TokenLiteralString(), step.Literal);
        EXPECT_EQ(parser.CurLine(), step.Line);
        EXPECT_EQ(parser.CurColumn(), step.Column);
        if (step.Code == 10) parser.IncLine();
    }
    // A new chunk starts again at line 1.
    const std::string next = "q";
    parser.SetExpression(next.c_str());
    EXPECT_EQ(parser.NextToken(), 1);
    EXPECT_EQ(parser.CurLine(), 1);
    EXPECT_EQ(parser.CurColumn(), 1);
}

// CheckTokenSymbol matches unquoted fields only and CheckTokenString quoted ones only, with either
// kind of quote. Both compare the whole unquoted text, so "AB" does not match abc and "'Abc'" does
// not match the field 'Abc'.
TEST(ImportParser, ChecksTokensByCodeAndByTextWithoutRegardToCase) {
    const std::string text = "abc,'Abc',\"ABC\",a''b";
    TVORKELImportParser parser(nullptr);
    parser.SetFieldDelimiter(',');
    parser.SetExpression(text.c_str());

    parser.NextToken();
    EXPECT_TRUE(parser.CheckToken(1));
    EXPECT_TRUE(parser.CheckTokenSymbol("ABC"));
    EXPECT_FALSE(parser.CheckTokenSymbol("AB"));
    EXPECT_FALSE(parser.CheckTokenString("abc"));

    parser.NextToken();
    EXPECT_TRUE(parser.CheckToken(','));
    EXPECT_FALSE(parser.CheckTokenSymbol(","));

    parser.NextToken();
    EXPECT_TRUE(parser.CheckToken(3));
    EXPECT_TRUE(parser.CheckTokenString("abc"));
    EXPECT_FALSE(parser.CheckTokenString("'Abc'"));
    EXPECT_FALSE(parser.CheckTokenSymbol("abc"));

    // The first call moves onto the comma and the second onto the next field.
    parser.NextToken();
    parser.NextToken();
    EXPECT_TRUE(parser.CheckToken(4));
    EXPECT_TRUE(parser.CheckTokenString("abc"));
    EXPECT_FALSE(parser.CheckTokenSymbol("abc"));

    parser.NextToken();
    parser.NextToken();
    // The symbol check sees the text after undoubling: a''b in the input is compared as a'b, here
    // against its upper-case form.
    EXPECT_TRUE(parser.CheckTokenSymbol("A'B"));
}

// ---- Errors ----------------------------------------------------------------------

struct Caught {
    // A copy of the exception's fields, so that they can be checked after the handler has ended
    // and the exception is gone. Message is the bare text, while What is the full text with the
    // error number and table name around it.
    uint16_t Code = 0;
    std::string Message;
    std::string What;
    std::string DatabaseName;
    std::string TableName;
    int32_t Line = 0;
    int32_t Column = 0;
};

// An empty result means that Body ran to its end without raising. Exceptions of other types are
// not caught here and fail the test in GoogleTest.
template <typename Fn>
std::optional<Caught> CatchEngineError(Fn&& Body) {
    try {
        Body();
    } catch (const vorkelen::EVORKELEngineError& e) {
        return Caught{e.ErrorCode, e.ErrorMessage, e.what(), e.ErrorDatabaseName, e.ErrorTableName,
                      e.ErrorLine,  e.ErrorColumn};
    }
    return std::nullopt;
}

// A parser set up as the import sets it up.
struct ImportSetup {
    explicit ImportSetup(const std::string& Text) : Buffer(Text) {
        Parser.SetFieldDelimiter(',');
        Parser.SetErrorCode(vorkelcn::VORKEL_IMPORTERROR);
        Parser.SetErrorDBName("Data");
        Parser.SetErrorTableName("KINSEN");
        Parser.SetErrorContext("import data");
        Parser.SetExpression(Buffer.get());
    }
    // Buffer stands before Parser because members are built in this order and destroyed in
    // reverse. The constructor body gives the parser a pointer into Buffer, which must stay valid
    // for the parser's whole life.
    ExactBuffer Buffer;
    TVORKELImportParser Parser{nullptr};
};

// The way a case provokes its error: by reading one more token, or by calling one of the parser's
// raising methods on the token read last.
enum class Raise { ByScanning, ExpectedComma, ExpectedLineFeed, ExpectedField, Invalid, InvalidMessage };

struct ErrorCase {
    std::string Text;
    int TokensBefore;  // tokens read before the raise
    Raise How;
    std::string Message;
    int Line;
    int Column;
};

TEST(ImportParser, ErrorsCarryTheirMessageContextAndPosition) {
    const ErrorCase cases[] = {
        // An unterminated quote: the found text stops one character short of the line end.
        {"'abc\r\n", 0, Raise::ByScanning, "Expected ' but instead found 'ab in import data", 1, 1},
        {"x,\"abc", 2, Raise::ByScanning, "Expected \" but instead found \"ab in import data", 1, 3},
        {"a\r\n'bc\nd'", 3, Raise::ByScanning, "Expected ' but instead found 'b in import data", 2, 1},
        {"'x''y", 0, Raise::ByScanning, "Expected ' but instead found 'x'' in import data", 1, 1},
        {"'", 0, Raise::ByScanning, "Expected ' but instead found  in import data", 1, 1},
        {"'\r", 0, Raise::ByScanning, "Expected ' but instead found  in import data", 1, 1},
        {"a,b", 1, Raise::ExpectedComma, "Expected , but instead found a in import data", 1, 1},
        {"a\r", 2, Raise::ExpectedComma, "Missing , in import data", 1, 2},
        {"a\n", 2, Raise::ExpectedComma, "Missing , in import data", 1, 2},
        {"a", 2, Raise::ExpectedComma, "Missing , in import data", 1, 2},
        {"a,'b c'", 3, Raise::ExpectedComma, "Expected , but instead found 'b c' in import data", 1, 3},
        {"x", 1, Raise::ExpectedLineFeed, "Expected \n but instead found x in import data", 1, 1},
        {"a\r", 2, Raise::ExpectedField, "Expected field value but instead found \r in import data", 1, 2},
        {"a", 2, Raise::ExpectedField, "Missing field value in import data", 1, 2},
        {" zz,", 1, Raise::Invalid, "Invalid expression zz found  in import data", 1, 2},
        {"", 0, Raise::InvalidMessage, "Too many fields in import data", 1, 1},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text) + " " + testing::PrintToString(c.Message));
        ImportSetup setup(c.Text);
        TVORKELImportParser& parser = setup.Parser;
        // As the import does: a line is counted when a token follows a line feed.
        bool afterLineFeed = false;
        auto next = [&] {
            if (afterLineFeed) parser.IncLine();
            afterLineFeed = parser.NextToken() == 10;
        };
        auto error = CatchEngineError([&] {
            for (int i = 0; i < c.TokensBefore; ++i) next();
            // The raising methods leave by exception, so their cases have no break. If one of them
            // returned, control would run on into the next case and the message check would see
            // the wrong text.
            switch (c.How) {
                case Raise::ByScanning:
                    next();
                    break;
                case Raise::ExpectedComma:
                    parser.ExpectedTokenError(',');
                case Raise::ExpectedLineFeed:
                    parser.ExpectedTokenError('\n');
                case Raise::ExpectedField:
                    parser.ExpectedExpressionError("field value");
                case Raise::Invalid:
                    parser.InvalidExpressionError();
                case Raise::InvalidMessage:
                    parser.InvalidError("Too many fields");
            }
        });
        // This must be fatal, because the lines below dereference the optional.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_IMPORTERROR);
        EXPECT_EQ(error->Message, c.Message);
        EXPECT_EQ(error->What,
                  "VORKEL Engine Error # 11309 An error occurred during the import into the table 'KINSEN' - " +
                      c.Message);
        EXPECT_EQ(error->DatabaseName, "Data");
        EXPECT_EQ(error->TableName, "KINSEN");
        EXPECT_EQ(error->Line, c.Line);
        EXPECT_EQ(error->Column, c.Column);
        if (c.How == Raise::ByScanning) {
            // The token is the quoted field that failed.
            const char quote = c.Message[std::strlen("Expected ")];
            EXPECT_TRUE(parser.CheckToken(quote == '"' ? 4 : 3));
        }
    }
}

// The setters are called again after SetExpression, and the error still carries the new values, so
// they are taken when the error is raised. The found text again loses its last character: 'open is
// reported as 'ope.
TEST(ImportParser, ErrorsAreRaisedUnderTheCodeAndContextTheCallerSet) {
    ImportSetup setup("'open");
    setup.Parser.SetErrorCode(vorkelcn::VORKEL_INVALIDFILTER);
    setup.Parser.SetErrorContext("clipboard");
    setup.Parser.SetErrorTableName("T");
    auto error = CatchEngineError([&] { setup.Parser.NextToken(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_INVALIDFILTER);
    EXPECT_EQ(error->Message, "Expected ' but instead found 'ope in clipboard");
    EXPECT_EQ(error->TableName, "T");
}

// ---- CP932 -----------------------------------------------------------------------

// 表 is 95 5C and ポ is 83 7C: their second bytes are \ and |.
const std::string kHyou = "\x95\x5C";
const std::string kPo = "\x83\x7C";

// A lead byte and its second byte are read as one character. With a backslash as delimiter, the
// bytes 95 5C 5C 78 give the field 95 5C, then the delimiter, then x; a search byte by byte would
// cut after 95. Commas, quotes, line ends and the terminator lie below 40 hex, where CP932 has no
// second bytes, so a lone lead byte before them stands by itself.
TEST(ImportParser, ASecondByteNeverEndsAField) {
    const TokenCase cases[] = {
        {kHyou + "\\x", '\\', {{1, kHyou, kHyou}, {'\\', "\\", "\\"}, {1, "x", "x"}, kEnd}},
        {"a" + kHyou + kHyou + "\\" + kHyou, '\\',
         {{1, "a" + kHyou + kHyou, "a" + kHyou + kHyou}, {'\\', "\\", "\\"}, {1, kHyou, kHyou}, kEnd}},
        {kPo + "|a", '|', {{1, kPo, kPo}, {'|', "|", "|"}, {1, "a", "a"}, kEnd}},
        {kPo + kPo + "|", '|', {{1, kPo + kPo, kPo + kPo}, {'|', "|", "|"}, kEnd}},
        // A delimiter that appears only as second bytes splits nothing.
        {"\x94\x7B\x94\x7B", '{', {{1, "\x94\x7B\x94\x7B", "\x94\x7B\x94\x7B"}, kEnd}},
        {"'" + kHyou + "''s'", '\\', {{3, "'" + kHyou + "''s'", kHyou + "'s"}, kEnd}},
        {"\"" + kPo + "\"|x", '|', {{4, "\"" + kPo + "\"", kPo}, {'|', "|", "|"}, {1, "x", "x"}, kEnd}},
        // A lead byte without a second byte stays one character and swallows
        // no delimiter, quote, line end or terminator.
        {"\x81,a", ',', {{1, "\x81", "\x81"}, {',', ",", ","}, {1, "a", "a"}, kEnd}},
        {"\x81\r", ',', {{1, "\x81", "\x81"}, {13, "\r", "\r"}, kEnd}},
        {"\x81", ',', {{1, "\x81", "\x81"}, kEnd}},
        {"'\x81'", ',', {{3, "'\x81'", "\x81"}, kEnd}},
        {"\"\x81\"", ',', {{4, "\"\x81\"", "\x81"}, kEnd}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        EXPECT_EQ(ScanAll(c.Text, c.Delimiter), c.Tokens);
    }
}

// The character dropped from the found text is a whole one, of one or two bytes. In 'a表 both bytes
// of 表 go and 'a is left; dropping a single byte would leave half a character in the message.
TEST(ImportParser, AnUnterminatedQuoteStopsAtTheTerminatorAndWholeCharacters) {
    struct Case {
        std::string Text;
        std::string Found;
    };
    const Case cases[] = {
        // The found text ends before the last whole character, never inside one.
        {"'a" + kHyou + "\r\n", "'a"},
        {"'" + kHyou + "b\r\n", "'" + kHyou},
        {"'" + kHyou + kPo, "'" + kHyou},
        // A lead byte right before the terminator does not carry the scan past it.
        {"'ab\x81", "'ab"},
        {"'\x81", "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        // The setup copies the text into an ExactBuffer, so a lead byte that pulled the scan over
        // the terminator would read outside the block.
        ImportSetup setup(c.Text);
        auto error = CatchEngineError([&] { setup.Parser.NextToken(); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->Message, "Expected ' but instead found " + c.Found + " in import data");
        // After the failure the parser's current token holds the same shortened text as the
        // message.
        EXPECT_EQ(setup.Parser.TokenLiteralString(), c.Found);
    }
}

}  // namespace
