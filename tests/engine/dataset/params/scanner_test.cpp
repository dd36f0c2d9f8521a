// The SQL script scanner: scripts cut into statements with their start
// lines and columns, parameters replaced by "?" with their names and types.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/params/vorkel_params.h"
#include "platform/core/text.h"

namespace {

using namespace vorkeltb;
using platform::TFieldType;

// A parameter as the scanner reports it. The defaulted comparison lets whole lists of them be
// compared with EXPECT_EQ.
struct ScannedParam {
    std::string Name;
    TFieldType Type;
    bool operator==(const ScannedParam&) const = default;
};

// One statement cut from a script. Line and Column give its first character in the whole script,
// both counted from 1.
struct Scanned {
    std::string Text;
    int Line;
    int Column;
    std::vector<ScannedParam> Params;
    bool operator==(const Scanned&) const = default;
};

// GoogleTest finds this function by the argument's type and prints a failed comparison with it, in
// place of a dump of the struct's bytes.
void PrintTo(const Scanned& S, std::ostream* Os) {
    *Os << "{\"" << S.Text << "\" at " << S.Line << ":" << S.Column << " params";
    for (const auto& p : S.Params) *Os << " " << p.Name << "/" << static_cast<int>(p.Type);
    *Os << "}";
}

// Cuts a whole script the way a caller has to: position, line and column go into each call and
// come back moved on, so they must be kept between calls and start at 1. The loop ends once the
// 1-based position has passed the last UTF-16 unit.
std::vector<Scanned> ScanAll(const std::string& Script) {
    const platform::UnicodeString sql = platform::Utf8ToUtf16(Script);
    TVORKELParams params;
    std::vector<Scanned> out;
    int32_t position = 1, line = 1, column = 1;
    while (position <= static_cast<int32_t>(sql.size())) {
        platform::UnicodeString text;
        int32_t startLine = 0, startColumn = 0;
        params.ScanStatement(sql, position, text, true, startLine, startColumn, line, column);
        Scanned s{platform::Utf16ToUtf8(text), startLine, startColumn, {}};
        // The collection is rebuilt by each collecting scan, so it holds the parameters of the
        // statement just cut and has to be read before the next call.
        for (int i = 0; i < params.Count(); ++i) {
            s.Params.push_back({platform::Utf16ToUtf8(params.Item(i)->Name()), params.Item(i)->DataType()});
        }
        out.push_back(s);
    }
    return out;
}

struct ScanCase {
    const char* Label;
    std::string Script;
    std::vector<Scanned> Expected;
};

TEST(ScriptScannerTest, CutsScriptsIntoStatementsWithPositionsAndParameters) {
    using platform::ftBlob;
    using platform::ftDate;
    using platform::ftFixedChar;
    using platform::ftInteger;
    using platform::ftString;
    using platform::ftUnknown;
    const std::vector<ScanCase> cases = {
        {"parameter beside a quoted colon",
         "SELECT * FROM t WHERE a = :A AND b = ':B'",
         {{"SELECT * FROM t WHERE a = ? AND b = ':B'", 1, 1, {{"A", ftUnknown}}}}},
        {"quoted and bracketed names, a type",
         "UPDATE t SET x = :\"my name\", y = :[other one], z = :n::INTEGER",
         {{"UPDATE t SET x = ?, y = ?, z = ?", 1, 1,
           {{"my name", ftUnknown}, {"other one", ftUnknown}, {"n", ftInteger}}}}},
        {"doubled quote in a quoted parameter name", "SELECT :\"a\"\"b\"::varchar",
         {{"SELECT ?", 1, 1, {{"a\"b", ftString}}}}},
        {"types of the table", "X(:a::DATE, :b::char, :c::MEMO, :d::BLOB, :e::NOTATYPE)",
         {{"X(?, ?, ?, ?, ?)", 1, 1,
           {{"a", ftDate}, {"b", ftFixedChar}, {"c", platform::ftMemo}, {"d", ftBlob}, {"e", ftUnknown}}}}},
        {"a lone colon becomes ? without a parameter", "SELECT a : b", {{"SELECT a ? b", 1, 1, {}}}},
        {"three statements on one line", "a;b;c",
         {{"a", 1, 1, {}}, {"b", 1, 3, {}}, {"c", 1, 5, {}}}},
        {"semicolons inside quotes, brackets and comments",
         "SELECT ';' , [x;y] -- c;d\n/* e;f */ FROM t; DELETE",
         {{"SELECT ';' , [x;y] -- c;d\n/* e;f */ FROM t ", 1, 1, {}}, {"DELETE", 2, 19, {}}}},
        {"blanks and comments after the semicolon stay with the statement",
         "A;  -- tail\r\n  /* more */\r\nB",
         {{"A  -- tail\r\n  /* more */\r\n", 1, 1, {}}, {"B", 3, 1, {}}}},
        {"LF, CR and CR LF line ends", "A;\nB;\rC;\r\nD\r\n\r\n;E",
         {{"A\n", 1, 1, {}}, {"B\r", 2, 1, {}}, {"C\r\n", 3, 1, {}}, {"D\r\n\r\n", 4, 1, {}}, {"E", 6, 2, {}}}},
        {"CR-only script with indented second statement", "CREATE\r  X;\r   DROP Y",
         {{"CREATE\r  X\r   ", 1, 1, {}}, {"DROP Y", 3, 4, {}}}},
        {"block comment counts its lines", "/* one\ntwo */ A; B",
         {{"/* one\ntwo */ A ", 1, 1, {}}, {"B", 2, 11, {}}}},
        {"unterminated block comment runs to the end", "A /* ; ", {{"A /* ; ", 1, 1, {}}}},
        {"Japanese in a line comment: 」 does not end it",
         "SELECT 1 -- 「注」; ここ\nFROM t; B",
         {{"SELECT 1 -- 「注」; ここ\nFROM t ", 1, 1, {}}, {"B", 2, 9, {}}}},
        {"kanji parameter names run to the next non-name character",
         "SELECT * FROM 金銭 WHERE 摘要 = :摘要名,:年月日::DATE",
         {{"SELECT * FROM 金銭 WHERE 摘要 = ?,?", 1, 1, {{"摘要名", ftUnknown}, {"年月日", ftDate}}}}},
        {"doubled quote inside a string", "SELECT 'it''s ; here' ; X",
         {{"SELECT 'it''s ; here'  ", 1, 1, {}}, {"X", 1, 25, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(ScanAll(c.Script), c.Expected);
    }
}

TEST(ScriptScannerTest, WithoutCollectingTheParametersStayAsTheyAre) {
    TVORKELParams params;
    params.CreateParam(platform::ftInteger, u"Kept");
    const platform::UnicodeString sql = u"SELECT :x";
    int32_t position = 1, line = 1, column = 1, startLine = 0, startColumn = 0;
    platform::UnicodeString text;
    params.ScanStatement(sql, position, text, false, startLine, startColumn, line, column);
    // The marker replaces the parameter even when nothing is collected; what stays untouched is
    // the collection, which still holds Kept.
    EXPECT_EQ(text, u"SELECT ?");
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.Item(0)->Name(), u"Kept");
    // One past the nine characters of the script, the value on which a loop like the one in
    // ScanAll stops.
    EXPECT_EQ(position, 10);
}

TEST(ScriptScannerTest, BlankStatementsAreThoseOfOnlyBlanksAndComments) {
    EXPECT_TRUE(IsBlankStatement(u""));
    EXPECT_TRUE(IsBlankStatement(u" \r\n -- note\r\n /* x */ "));
    // A line comment ends with its line, so the x on the second line counts as a statement.
    EXPECT_FALSE(IsBlankStatement(u" -- note\r\n x"));
}

}  // namespace
