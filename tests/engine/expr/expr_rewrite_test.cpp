// Tree rewriting: folding of field-free sub-trees, coercion of constants to
// the column's type, compare tokens with prefix lengths, the wildcard test,
// the tree predicates and the tree edits.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/eval/expr_in_list.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/expr/expr_verifier_test_support.h"

namespace {

using namespace vorkellb;
using namespace vorkelcn;
using exprtest::CatchEngineError;
using platform::ReadLE;
using platform::WriteLE;

// ---- A table to filter ------------------------------------------------------------------

struct Column {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
    // The size in bytes of the native value, which the verify handler passes to ChangeDataSize and
    // the loader then copies. A column whose size does not fit its type would make the loader copy
    // too few or too many bytes.
    int32_t DataSize;
    // The scale the loader hands to the cast and that a coerced constant takes over. Only Amount
    // has one, so 1.23456 compared with it ends at 1.23 or 1.24, depending on the operator.
    uint8_t Decimals;
};

// The columns cover the string, integer, float, BCD, date, timestamp and boolean types, because
// the shape cases below depend on how a constant is converted to each of them. The sizes also
// appear in expectations elsewhere, such as 34 bytes and 2 decimals for a NULL folded against
// Amount, so a changed entry here changes those tests too.
constexpr Column kColumns[] = {
    {"Name", dtString, stNone, 21, 0},   {"Code", dtString, stChar, 5, 0}, {"Qty", dtInteger, stNone, 4, 0},
    {"Small", dtSmallInt, stNone, 2, 0}, {"W", dtWord, stNone, 2, 0},      {"Big", dtLargeInt, stNone, 8, 0},
    {"Price", dtFloat, stNone, 8, 0},    {"Amount", dtBcd, stNone, 34, 2}, {"D", dtDate, stNone, 4, 0},
    {"TS", dtTimestamp, stNone, 8, 0},   {"Flag", dtBoolean, stNone, 2, 0},
};

// Searches the table in order, ignoring letter case, and returns a pointer into the constant
// table, so it stays valid for the whole run. An unknown name gives nullptr, which the verify
// handler in CheckedFilter turns into a refusal of the field.
const Column* FindColumn(const std::string& Name) {
    for (const Column& column : kColumns) {
        if (CompareAnsiTextNoCase(column.Name, Name) == 0) return &column;
    }
    return nullptr;
}

// One record: column name to literal text, no entry or nullopt for NULL.
using Row = std::map<std::string, std::optional<std::string>>;

// Loads a column's value from a Row passed as the record buffer.
TVORKELEvaluateFieldEvent RowLoader() {
    // The lambda captures nothing, so each call can build a new loader and it may outlive its
    // caller. It depends on the record pointer being the address of a live Row, which is what
    // Matches passes. Any other buffer would be read as a map.
    return [](const uint8_t* RecordData, TVORKELExprToken& Field) {
        const Row& row = *reinterpret_cast<const Row*>(RecordData);
        // The map is searched with exact letter case, although FindColumn ignores case. A Row key
        // must therefore be spelled as the filter spells the column. A key in another case is not
        // found, and the column then silently counts as NULL.
        const auto found = row.find(Field.FieldName);
        // The same token is loaded again for each record, so the whole buffer is cleared first.
        // Without this a NULL column would still hold the bytes of the record before it, and a
        // short string could be followed by the rest of a longer one.
        std::memset(Field.Value(), 0, static_cast<std::size_t>(Field.ValueBufferSize()));
        if (found == row.end() || !found->second) {
            Field.IsNull = true;
            return;
        }
        // The cast works in place: the literal text goes in at the front and the native value
        // comes out in the same bytes. The buffer is larger than any column here, and its zero
        // fill supplies the terminator that the size()+1 below counts. A literal must stay under
        // 1024 bytes.
        std::vector<uint8_t> work(1024, 0);
        std::memcpy(work.data(), found->second->data(), found->second->size());
        // An ASSERT in this lambda ends only the lambda, not the test that started the evaluation.
        // A literal that cannot be cast is reported as a failure, but the evaluation goes on with
        // a zeroed value and the NULL flag it had before.
        ASSERT_TRUE(CastNativeValue(dtString, static_cast<uint16_t>(found->second->size() + 1), 0, work.data(),
                                    Field.DataDecimals, static_cast<uint16_t>(Field.DataSize()), Field.DataType))
            << *found->second;
        std::memcpy(Field.Value(), work.data(), static_cast<std::size_t>(Field.DataSize()));
        Field.IsNull = false;
    };
}

// A filter parsed and checked as the cursor does it.
TVORKELExprTree CheckedFilter(const std::string& Text) {
    TVORKELExprTree tree = exprtest::ParseWith(Text, exprtest::kFilterOptions);
    TVORKELExprVerifier verifier;
    // The error code, table name and context are set before the check runs, so that an error
    // raised during it is reported as one of a filter on table T.
    verifier.ErrorCode = VORKEL_INVALIDFILTER;
    verifier.ErrorTableName = "T";
    verifier.ErrorContext = "filter expression";
    // Binds a field to the column table: it copies type, subtype, size and decimals into the
    // token, so that the later checks and the loader know the native form. Returning false tells
    // the verifier that the name is not a column.
    verifier.OnVerifyField.Handler = [](TVORKELExprToken& Field) {
        const Column* column = FindColumn(Field.FieldName);
        if (column == nullptr) return false;
        // Each column gets the same number, so the number cannot tell two columns apart in these
        // tests. RowLoader goes by FieldName instead.
        Field.FieldNumber = 1;
        Field.SourceAlias.clear();
        Field.DataType = column->DataType;
        Field.SubType = column->SubType;
        Field.ChangeDataSize(column->DataSize);
        Field.DataDecimals = column->Decimals;
        return true;
    };
    verifier.VerifyExpression(tree.get(), true, false, true);
    return tree;
}

struct Options {
    bool CaseInsensitive = false;
    bool NoPartialCompare = false;
};

// Returns a new tree with its own owner and leaves the input usable, so a test can evaluate both
// forms side by side. The locale is 0 throughout. The result is null where the rewriting yields
// nothing, so a caller that passes unusual tokens must test it before use.
TVORKELExprTree Rewritten(TVORKELExprToken* Tree, Options With = {}) {
    return RewriteExpressionTree(Tree, 0, With.CaseInsensitive, With.NoPartialCompare, RowLoader());
}

bool Matches(TVORKELExprToken* Tree, const Row& Record) {
    // The result is written into the root token itself, so one tree can be evaluated for many
    // records in turn, but not for two at once. The Row is passed by address as the record buffer,
    // and RowLoader casts it back.
    EvaluateExpression(Tree, reinterpret_cast<const uint8_t*>(&Record), 0, RowLoader());
    // A nonzero word counts as a match and the NULL flag is not looked at. The root must therefore
    // be a token with a two-byte logical value.
    return ReadLE<uint16_t>(Tree->Value()) != 0;
}

// ---- Describing a rewritten tree ----------------------------------------------------------

std::string ConstantText(const TVORKELExprToken& Token) {
    // The type prefix is part of the text on purpose: "smallint:5" and "int:5" hold the same
    // number, yet a shape case must fail when a constant was left in the wrong type. Only strings
    // and logical values have no prefix, as their quotes or words already tell them apart.
    std::string text;
    switch (Token.DataType) {
        case dtUnknown: text = "?"; break;
        case dtString: text = "'" + std::string(reinterpret_cast<const char*>(Token.Value())) + "'"; break;
        case dtBoolean: text = ReadLE<uint16_t>(Token.Value()) != 0 ? "TRUE" : "FALSE"; break;
        case dtSmallInt: text = "smallint:" + std::to_string(ReadLE<int16_t>(Token.Value())); break;
        case dtInteger: text = "int:" + std::to_string(ReadLE<int32_t>(Token.Value())); break;
        case dtWord: text = "word:" + std::to_string(ReadLE<uint16_t>(Token.Value())); break;
        case dtLargeInt: text = "largeint:" + std::to_string(ReadLE<int64_t>(Token.Value())); break;
        case dtFloat: text = "float:" + EngineFloatToStr(ReadLE<double>(Token.Value())); break;
        case dtBcd: text = "bcd:" + EngineCurrToStr(BcdToCurrency(Token.Value())); break;
        case dtDate: text = "date:" + std::to_string(ReadLE<int32_t>(Token.Value())); break;
        case dtTimestamp: text = "ts:" + EngineFloatToStr(ReadLE<double>(Token.Value())); break;
        default: text = "type" + std::to_string(Token.DataType); break;
    }
    // For a NULL the value text is replaced by the type number, so the cases can check that a NULL
    // took the column's type: "Qty = NULL" expects NULL:6 and "Name = ''" expects NULL:1.
    if (Token.IsNull) text = Token.DataType == dtUnknown ? "NULL" : "NULL:" + std::to_string(Token.DataType);
    // The mark is added last, so it shows on values and NULLs alike. It stands for a constant that
    // did not fit its type and was moved to the nearest limit, as in "smallint:32767!" for 100000.
    if (Token.InvalidValue) text += "!";
    return text;
}

// FIELD and CONST tokens as their name and value; every other token as its
// kind, operator and flags with its operands: CMP EQ pl=2(Name,'Sm').
std::string Describe(const TVORKELExprToken* Token) {
    if (Token == nullptr) return "_";
    // Fields and constants return before the flags and operands are written, so a case flag or
    // prefix length set on one of them would not show up in a shape.
    switch (Token->TokenType) {
        case etFIELD: return Token->FieldName;
        case etCONST: return ConstantText(*Token);
        default: break;
    }
    // The names are indexed directly by TokenType, so their order must follow the numbering of the
    // token types. An inserted or moved token type would give wrong names here, or read past the
    // end of the array.
    static const char* const kKinds[] = {"NULL", "UN", "BIN", "CMP", "EXT", "FIELD", "CONST", "TUPLE", "FUNC"};
    std::string out = std::string(kKinds[Token->TokenType]) + " " + exprtest::kOperatorNames[Token->TokenOperator];
    // Flags appear only when set, which keeps plain comparisons short and makes an unexpected flag
    // fail the text comparison: "BIN EQ(Name,'Smith')" against "CMP EQ ci(Name,'Smith')".
    if (Token->CaseInsensitive) out += " ci";
    if (Token->PartialLength != 0) out += " pl=" + std::to_string(Token->PartialLength);
    out += "(";
    bool first = true;
    auto add = [&](const TVORKELExprToken* child) {
        if (!first) out += ",";
        first = false;
        out += Describe(child);
    };
    // Left and right operands come first, then the argument list. IN, BETWEEN and functions keep
    // their operands as arguments, and for IN and BETWEEN the tested value is the first of them,
    // hence "EXT IN(Qty,int:1,int:3)".
    if (Token->LeftExpToken != nullptr) add(Token->LeftExpToken);
    if (Token->RightExpToken != nullptr) add(Token->RightExpToken);
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) add(argument);
    return out + ")";
}

// Every token's parent link points at its parent in the same tree.
void ExpectParentLinks(const TVORKELExprToken* Token) {
    // Goes down through both operands and the arguments, checking each link before it descends.
    // The parent of the token passed in is not checked, so a test that needs the root to have none
    // must say so itself.
    if (Token == nullptr) return;
    auto check = [&](const TVORKELExprToken* child) {
        if (child == nullptr) return;
        EXPECT_EQ(child->UpperExpToken, Token) << Describe(child);
        ExpectParentLinks(child);
    };
    check(Token->LeftExpToken);
    check(Token->RightExpToken);
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) check(argument);
}

// Turns a date text into the engine's day number, so that expected values do not spell the number
// out. A text that does not parse is reported and gives 0. Multiplied by 86400000.0, the day
// number is the matching timestamp in milliseconds.
int32_t DayOf(const char* Text) {
    int32_t day = 0;
    EXPECT_TRUE(TryEngineStrToDate(Text, day)) << Text;
    return day;
}

// ---- The shape of rewritten trees ---------------------------------------------------------

struct ShapeCase {
    const char* Filter;
    Options With;
    // The Describe text of the rewritten tree. It is a std::string because the date and timestamp
    // cases build theirs from DayOf.
    std::string Expected;
};

class RewriteShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RewriteShapeTest, RewritesTheCheckedFilterIntoItsExecutionTree) {
    const ShapeCase& c = GetParam();
    TVORKELExprTree tree = CheckedFilter(c.Filter);
    // The text of the input is taken before the rewriting, to be compared with the text
    // afterwards. This is what shows that the rewriting builds a new tree and does not edit the
    // one it is given, which other tests rely on when they evaluate both.
    const std::string before = [&] {
        std::string text;
        ExpressionToText(tree.get(), text);
        return text;
    }();
    TVORKELExprTree rewritten = Rewritten(tree.get(), c.With);
    EXPECT_EQ(Describe(rewritten.get()), c.Expected) << c.Filter;
    // ExpectParentLinks starts below the root, so the missing parent of the root is checked here.
    // A link left over from the input tree would point at a token the new tree does not own.
    EXPECT_EQ(rewritten->UpperExpToken, nullptr);
    ExpectParentLinks(rewritten.get());
    // The input keeps its shape.
    std::string after;
    ExpressionToText(tree.get(), after);
    EXPECT_EQ(after, before);
}

// The values are given by position, so they follow the field order of Options: case-insensitive
// first, then no partial comparison.
constexpr Options kCase{true, false};
constexpr Options kWhole{false, true};

// The case's name: its filter's text, then the options set.
std::string FilterCaseName(std::size_t Index, const char* Filter, Options With) {
    // The same filter occurs with different options, and GoogleTest needs a distinct name for each
    // case of a suite, made only of letters, digits and underscores. The option suffixes also show
    // which variant failed.
    std::string name = exprtest::ParamNameFromText(Index, Filter);
    if (With.CaseInsensitive) name += "_CaseInsensitive";
    if (With.NoPartialCompare) name += "_NoPartialCompare";
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteShapeTest,
    ::testing::Values(
        // Trailing asterisks: a compare token with a prefix length, or with
        // the no-partial-compare option the whole text asterisks included.
        ShapeCase{"Name = 'Sm*'", {}, "CMP EQ pl=2(Name,'Sm')"},
        ShapeCase{"Name = 'Sm***'", {}, "CMP EQ pl=2(Name,'Sm')"},
        ShapeCase{"Name <> 'Sm*'", {}, "CMP NE pl=2(Name,'Sm')"},
        ShapeCase{"Name = 'Sm*'", kWhole, "CMP EQ(Name,'Sm*')"},
        ShapeCase{"Name = 'Sm*'", kCase, "CMP EQ ci pl=2(Name,'Sm')"},
        ShapeCase{"Name = 'Smith'", {}, "BIN EQ(Name,'Smith')"},
        ShapeCase{"Name = 'Smith'", kCase, "CMP EQ ci(Name,'Smith')"},
        ShapeCase{"Name = 'a*b*'", {}, "BIN EQ(Name,'a*b*')"},
        ShapeCase{"Name = '*b'", {}, "BIN EQ(Name,'*b')"},
        ShapeCase{"Name > 'Sm*'", {}, "BIN GT(Name,'Sm*')"},
        ShapeCase{"Name = ''", {}, "BIN EQ(Name,NULL:1)"},
        ShapeCase{"Code = 'AB*'", {}, "CMP EQ pl=2(Code,'AB')"},
        // Only asterisks: a comparison that holds for every record (EQ) or
        // for none (NE).
        ShapeCase{"Name = '*'", {}, "BIN EQ(TRUE,TRUE)"},
        ShapeCase{"Name <> '**'", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Name = '*'", kWhole, "CMP EQ(Name,'*')"},
        // LIKE with a prefix pattern; the options are not used.
        ShapeCase{"Name LIKE 'ab%'", {}, "CMP EQ pl=2(Name,'ab')"},
        ShapeCase{"Name LIKE 'ab%'", kCase, "CMP EQ pl=2(Name,'ab')"},
        ShapeCase{"Name LIKE 'ab%'", kWhole, "CMP EQ pl=2(Name,'ab')"},
        ShapeCase{"Name NOT LIKE 'ab%%'", {}, "CMP NE pl=2(Name,'ab')"},
        ShapeCase{"Name LIKE 'a_%'", {}, "EXT LIKE(Name,'a_%')"},
        ShapeCase{"Name LIKE 'abc'", {}, "EXT LIKE(Name,'abc')"},
        ShapeCase{"Name LIKE '%b'", {}, "EXT LIKE(Name,'%b')"},
        ShapeCase{"Name LIKE '%'", {}, "BIN EQ(TRUE,TRUE)"},
        ShapeCase{"Name NOT LIKE '%%'", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Name LIKE 'a\\%%' ESCAPE '\\'", {}, "CMP EQ pl=2(Name,'a%')"},
        ShapeCase{"Name LIKE 'a\\_%' ESCAPE '\\'", {}, "EXT LIKE(Name,'a\\_%','\\')"},
        ShapeCase{"Name LIKE '\\%' ESCAPE '\\'", {}, "EXT LIKE(Name,'\\%','\\')"},
        ShapeCase{"UPPER(Name) LIKE UPPER('ab%')", {}, "CMP EQ ci pl=2(FUNC UPPER(Name),'AB')"},
        // UPPER or LOWER on both sides: the comparison ignores case.
        ShapeCase{"UPPER(Name) = UPPER('smith')", {}, "BIN EQ ci(FUNC UPPER(Name),'SMITH')"},
        ShapeCase{"UPPER(Name) = UPPER('smith')", kCase, "CMP EQ ci(FUNC UPPER(Name),'SMITH')"},
        ShapeCase{"LOWER(Name) = LOWER('SMITH')", {}, "BIN EQ ci(FUNC LOWER(Name),'smith')"},
        ShapeCase{"LOWER(Name) = UPPER('x')", {}, "BIN EQ(FUNC LOWER(Name),'X')"},
        ShapeCase{"UPPER(Name) = 'SM*'", {}, "CMP EQ pl=2(FUNC UPPER(Name),'SM')"},
        // Constants take the type of the column they are compared with.
        ShapeCase{"Small < 2 + 3", {}, "BIN LT(Small,smallint:5)"},
        ShapeCase{"Big = 3000000000", {}, "BIN EQ(Big,largeint:3000000000)"},
        ShapeCase{"Price = 5", {}, "BIN EQ(Price,float:5)"},
        ShapeCase{"Amount = 1.25", {}, "BIN EQ(Amount,bcd:1.25)"},
        // A constant the type cannot hold: the comparison is rewritten with
        // the type's nearest values, or decided for every record.
        ShapeCase{"Qty = 3.7", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Qty <> 3.7", {}, "BIN EQ(TRUE,TRUE)"},
        ShapeCase{"Qty < 3.7", {}, "BIN LE(Qty,int:3)"},
        ShapeCase{"Qty >= 3.7", {}, "BIN GE(Qty,int:4)"},
        ShapeCase{"Qty > -3.7", {}, "BIN GE(Qty,int:-3)"},
        ShapeCase{"Qty <= -3.7", {}, "BIN LE(Qty,int:-4)"},
        ShapeCase{"Small = 100000", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Small < 100000", {}, "BIN LE(Small,smallint:32767!)"},
        ShapeCase{"Small > 100000", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Small >= -100000", {}, "BIN GE(Small,smallint:-32768!)"},
        ShapeCase{"Small < -100000", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"W = -1", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"W > -1", {}, "BIN GE(W,word:0!)"},
        ShapeCase{"W = 70000", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Big = 2.9", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Big > 1e19", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Qty = 3000000000", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Amount = 1.23456", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Amount < 1.23456", {}, "BIN LE(Amount,bcd:1.23)"},
        ShapeCase{"Amount > 1.23456", {}, "BIN GE(Amount,bcd:1.24)"},
        ShapeCase{"Amount > -1.23456", {}, "BIN GE(Amount,bcd:-1.23)"},
        ShapeCase{"Qty BETWEEN 1.5 AND 3.5", {}, "EXT BETWEEN(Qty,int:2,int:3)"},
        ShapeCase{"Small BETWEEN 100000 AND 200000", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Small NOT BETWEEN 100000 AND 200000", {}, "BIN EQ(TRUE,TRUE)"},
        ShapeCase{"Qty IN (3000000000)", {}, "BIN NE(TRUE,TRUE)"},
        ShapeCase{"Qty NOT IN (3000000000, 2.5)", {}, "BIN EQ(TRUE,TRUE)"},
        ShapeCase{"Qty NOT IN (3000000000, NULL)", {}, "EXT NOTIN(Qty,NULL:6)"},
        ShapeCase{"Amount = 7", {}, "BIN EQ(Amount,bcd:7)"},
        ShapeCase{"Flag = 5", {}, "BIN EQ(Flag,TRUE)"},
        ShapeCase{"Flag = 0", {}, "BIN EQ(Flag,FALSE)"},
        ShapeCase{"Qty = NULL", {}, "BIN EQ(Qty,NULL:6)"},
        ShapeCase{"Qty IS NULL", {}, "BIN EQ(Qty,NULL:6)"},
        ShapeCase{"Qty = Small + 1", {}, "BIN EQ(Qty,BIN ADD(Small,int:1))"},
        // Field-free sub-trees are computed once, wherever they stand.
        ShapeCase{"5 < Qty", {}, "BIN LT(int:5,Qty)"},
        ShapeCase{"1 = 1", {}, "BIN EQ(int:1,int:1)"},
        ShapeCase{"NOT (1 = 2)", {}, "TRUE"},
        ShapeCase{"NOT (Qty = 2)", {}, "UN NOT(BIN EQ(Qty,int:2))"},
        ShapeCase{"Qty = -(2 + 3)", {}, "BIN EQ(Qty,int:-5)"},
        ShapeCase{"Qty + (1 + 2) > 4", {}, "BIN GT(BIN ADD(Qty,int:3),int:4)"},
        ShapeCase{"Qty > 1 AND 2 = 3", {}, "BIN AND(BIN GT(Qty,int:1),FALSE)"},
        ShapeCase{"Flag", {}, "BIN EQ(Flag,TRUE)"},
        ShapeCase{"Name = 'Sm*' OR Qty > 1 + 1", {}, "BIN OR(CMP EQ pl=2(Name,'Sm'),BIN GT(Qty,int:2))"},
        // IN and BETWEEN: the values take the tested value's type.
        ShapeCase{"Qty IN (1, 2 + 1, 3.9)", {}, "EXT IN(Qty,int:1,int:3)"},
        ShapeCase{"Small BETWEEN 1 AND 70000", {}, "EXT BETWEEN(Small,smallint:1,smallint:32767!)"},
        ShapeCase{"Qty NOT BETWEEN Small AND 2", {}, "EXT NOTBETWEEN(Qty,Small,int:2)"},
        ShapeCase{"UPPER(Name) IN (UPPER('a'), UPPER('b'))", {}, "EXT IN ci(FUNC UPPER(Name),'A','B')"},
        ShapeCase{"UPPER(Name) IN (UPPER('a'), 'B')", {}, "EXT IN(FUNC UPPER(Name),'A','B')"},
        // Functions: field-free arguments folded, the CASE lists kept as lists.
        ShapeCase{"LEFT(Name, 1 + 1) = 'ab'", {}, "BIN EQ(FUNC LEFT(Name,int:2),'ab')"},
        ShapeCase{"CASE WHEN Qty = 1 THEN 'a' ELSE 'b' END = 'a'", {},
                  "BIN EQ(FUNC CASE(FUNC CASEOPTION(BIN EQ(Qty,int:1)),FUNC CASERESULT('a','b')),'a')"},
        // Dates and timestamps.
        ShapeCase{"D = '2024-01-02'", {}, "BIN EQ(D,date:" + std::to_string(DayOf("2024-01-02")) + ")"},
        ShapeCase{"D = CAST('2024-01-02 13:00:00' AS TIMESTAMP)", {},
                  "BIN EQ(D,date:" + std::to_string(DayOf("2024-01-02")) + ")"},
        ShapeCase{"TS > CAST('2024-01-02' AS DATE)", {},
                  "BIN GT(TS,ts:" + EngineFloatToStr(DayOf("2024-01-02") * 86400000.0) + ")"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) {
        return FilterCaseName(info.index, info.param.Filter, info.param.With);
    });

// ---- Rewritten filters over records -----------------------------------------------------

struct MatchCase {
    const char* Filter;
    Options With;
    std::vector<std::optional<std::string>> Names;  // one record per name
    std::string Expected;                            // 1 for each matching record, else 0
};

class RewriteMatchTest : public ::testing::TestWithParam<MatchCase> {};

// Rewrites the filter once and runs the same tree over the records in turn, so a value left in the
// tree by one record would show as a wrong digit for the next. The digits are gathered into one
// string, so a failure shows the whole pattern at once.
TEST_P(RewriteMatchTest, RewrittenFilterMatchesTheRecordsThePatternNames) {
    const MatchCase& c = GetParam();
    TVORKELExprTree tree = CheckedFilter(c.Filter);
    TVORKELExprTree rewritten = Rewritten(tree.get(), c.With);
    std::string matches;
    for (const std::optional<std::string>& name : c.Names) {
        // Small holds 32767 in each record, the limit to which 100000 is moved when coerced to
        // SMALLINT. If "Small = 100000" were evaluated with the moved constant, it would wrongly
        // match here.
        matches += Matches(rewritten.get(), Row{{"Name", name}, {"Small", "32767"}}) ? '1' : '0';
    }
    EXPECT_EQ(matches, c.Expected) << c.Filter;
}

// The position of a name is the position of its digit in Expected. The list holds two longer
// names, the bare prefix, the prefix in capitals, a text shorter than the prefix, one with a real
// asterisk, a lower-case one and NULL. With prefix "Sm" and case respected this gives 11100100.
const std::vector<std::optional<std::string>> kNames = {"Smith", "Small", "Sm",    "SM",
                                                         "S",     "Sm*",   "smith", std::nullopt};

// The last digit shows how NULL behaves: it differs from every prefix, so "Name <> 'Sm*'" matches
// it. "Name = '*'" matches it too, because that comparison was replaced by TRUE = TRUE and no
// longer reads the column.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteMatchTest,
    ::testing::Values(
        //                                                 Smith Small Sm SM S Sm* smith NULL
        MatchCase{"Name = 'Sm*'", {}, kNames, "11100100"},
        MatchCase{"Name = 'Sm*'", kWhole, kNames, "00000100"},
        MatchCase{"Name = 'Sm*'", kCase, kNames, "11110110"},
        MatchCase{"Name <> 'Sm*'", {}, kNames, "00011011"},
        MatchCase{"Name = '*'", {}, kNames, "11111111"},
        MatchCase{"Name <> '*'", {}, kNames, "00000000"},
        MatchCase{"Name = 'smith'", {}, kNames, "00000010"},
        MatchCase{"Name = 'smith'", kCase, kNames, "10000010"},
        MatchCase{"UPPER(Name) = UPPER('smith')", {}, kNames, "10000010"},
        MatchCase{"Name LIKE 'Sm%'", {}, kNames, "11100100"},
        MatchCase{"Name NOT LIKE 'Sm%'", {}, kNames, "00011011"},
        MatchCase{"Name LIKE '%'", {}, kNames, "11111111"},
        MatchCase{"Name NOT LIKE '%'", {}, kNames, "00000000"},
        MatchCase{"Name LIKE 'Sm\\*%' ESCAPE '\\'", {}, kNames, "00000100"},
        // The constant is beyond the column's range: no value equals it.
        MatchCase{"Small = 100000", {}, {"x"}, "0"}),
    [](const ::testing::TestParamInfo<MatchCase>& info) {
        return FilterCaseName(info.index, info.param.Filter, info.param.With);
    });

// A NULL is never LIKE anything as long as the LIKE is not rewritten.
TEST(RewriteTest, UnrewrittenLikeOfNullIsFalse) {
    TVORKELExprTree tree = CheckedFilter("Name LIKE '%'");
    EXPECT_FALSE(Matches(tree.get(), Row{{"Name", std::nullopt}}));
    // The rewriting turns a pattern made only of percent signs into TRUE = TRUE, which does not
    // look at Name. The same NULL record that failed the checked tree therefore passes the
    // rewritten one.
    TVORKELExprTree rewritten = Rewritten(tree.get());
    EXPECT_TRUE(Matches(rewritten.get(), Row{{"Name", std::nullopt}}));
}

// Compare tokens, tuples and unset tokens are the rewriting's own output and
// never stand in a parsed tree: they rewrite to nothing.
TEST(RewriteTest, TokensAParsedTreeNeverHoldsRewriteToNothing) {
    // The parser gives no such tokens, so the type of a checked comparison is overwritten by hand.
    // Its operands stay attached and are freed with the tree as usual.
    for (TVORKELExprTokenType type : {etNULL, etCOMPARE, etTUPLE}) {
        TVORKELExprTree tree = CheckedFilter("Name = 'x'");
        tree->TokenType = type;
        EXPECT_EQ(Rewritten(tree.get()), nullptr) << int(type);
    }
    // A missing tree takes the same way out as an unsupported token, so callers may pass null.
    EXPECT_EQ(Rewritten(nullptr), nullptr);
}

// ---- Folding ---------------------------------------------------------------------------

// A custom function that counts its calls and records its argument.
class CountingFunction : public ::testing::Test {
protected:
    // The function list is filled through a hook, so the hook must be in place before the
    // definitions are loaded, and both before a test checks a filter that calls CNT. The engine
    // manager is shared by the whole process, which is why TearDown has to undo each of these
    // steps.
    void SetUp() override {
        auto& hooks = vorkelen::GetEngineManager().Hooks();
        hooks.OnGetCustomFunctions = [](vorkelen::TVORKELFunctionTable& Table) {
            auto definition = std::make_unique<TVORKELFunctionDefinition>();
            definition->SetFunctionName("CNT");
            definition->SetResultType(dtInteger);
            definition->AddParam(dtInteger, stNone);
            Table.Add(std::move(definition));
        };
        hooks.LoadFunctionDefinitions();
        hooks.OnCustomFunction = [this](const std::string&, uint16_t, TVORKELFieldDefinition* const* Definitions,
                                        const uint8_t* Buffer, uint8_t, uint8_t, std::vector<uint8_t>& Result) {
            // The argument's value starts one byte behind the offset of its parameter definition.
            // Reading at the offset itself would take that leading byte as part of the number.
            const int32_t value = ReadLE<int32_t>(Buffer + Definitions[0]->Offset + 1);
            Calls.push_back(value);
            Result.resize(4);
            // Returning ten times the argument makes each call recognizable in a folded constant:
            // CNT(1) + CNT(2) gives 10 + 20 = 30.
            WriteLE<int32_t>(Result.data(), 0, value * 10);
        };
    }
    void TearDown() override {
        auto& hooks = vorkelen::GetEngineManager().Hooks();
        // The call hook holds a pointer to this fixture, which is destroyed after the test. Left
        // in place, a later call from another test would write into a dead object.
        hooks.OnCustomFunction = nullptr;
        hooks.OnGetCustomFunctions = nullptr;
        hooks.FreeFunctionDefinitions();
    }

    // The arguments in the order of the calls. GoogleTest builds a new fixture for each test, so
    // the list starts empty every time.
    std::vector<int32_t> Calls;
};

// Traced by hand: CNT(1) + CNT(2) folds to 30, CNT(3) to 30, and NOT (CNT(4) = 0) is NOT (40 = 0),
// which folds to TRUE. The recorded arguments 1, 2, 3, 4 show both that no call is repeated and
// that the sub-trees are folded from left to right.
TEST_F(CountingFunction, EachConstantSubTreeIsEvaluatedOnceInTextOrder) {
    TVORKELExprTree tree = CheckedFilter("Qty > CNT(1) + CNT(2) AND (Qty < CNT(3) OR Name = 'x') AND NOT (CNT(4) = 0)");
    TVORKELExprTree rewritten = Rewritten(tree.get());
    EXPECT_EQ(Calls, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Describe(rewritten.get()),
              "BIN AND(BIN AND(BIN GT(Qty,int:30),BIN OR(BIN LT(Qty,int:30),BIN EQ(Name,'x'))),TRUE)");

    // Per record only the column work is left.
    int matched = 0;
    for (int qty = 0; qty < 50; ++qty) {
        matched += Matches(rewritten.get(), Row{{"Qty", std::to_string(qty)}, {"Name", "x"}}) ? 1 : 0;
    }
    // Name is 'x' in each record, so the OR holds and only Qty > 30 decides. Of the quantities 0
    // to 49 those from 31 to 49 pass, which makes 19.
    EXPECT_EQ(matched, 19);
    EXPECT_EQ(Calls.size(), 4u);

    // The tree that was not rewritten calls the function for every record.
    Matches(tree.get(), Row{{"Qty", "35"}, {"Name", "x"}});
    // Only growth is checked, not a number of calls, so the test does not depend on how many of
    // the four calls the evaluator makes for this record.
    EXPECT_GT(Calls.size(), 4u);
}

TEST_F(CountingFunction, FoldingErrorLeavesTheRewritingAndFreesThePartialTree) {
    TVORKELExprTree tree = CheckedFilter("Qty = 1 AND Qty > CNT(2)");
    // The definitions are dropped between checking and rewriting: the filter passes the check
    // while CNT is known, and evaluating it during folding then fails. The failing call stands in
    // the second operand of the AND, after a comparison that can be rewritten. TearDown frees the
    // definitions again, so freeing them twice has to be harmless.
    vorkelen::GetEngineManager().Hooks().FreeFunctionDefinitions();
    const auto error = CatchEngineError([&] { Rewritten(tree.get()); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Code, VORKEL_SQLPARSE);
    // The error comes before the hook is reached, so no argument was recorded.
    EXPECT_TRUE(Calls.empty());
}

TEST(FoldConstantExpressionTest, NewConstantTakesTheReferencesTypeAndTheSourcesText) {
    TVORKELExprTree tree = CheckedFilter("Small = 40000 + 1");
    const TVORKELExprToken* column = tree->LeftExpToken;
    // The sum is 40001, beyond SMALLINT. The new constant takes type and size from the column,
    // holds the limit 32767 and is marked invalid, while its literal keeps the source text "40000
    // + 1" so that it still prints as it was written.
    TVORKELExprTree folded = FoldConstantExpression(column, tree->RightExpToken, nullptr, 0, RowLoader());
    EXPECT_EQ(folded->TokenType, etCONST);
    EXPECT_EQ(folded->TokenLiteral, "40000 + 1");
    EXPECT_EQ(folded->DataType, dtSmallInt);
    EXPECT_EQ(folded->DataSize(), 2);
    EXPECT_EQ(ReadLE<int16_t>(folded->Value()), 32767);
    EXPECT_TRUE(folded->InvalidValue);
    EXPECT_FALSE(folded->IsNull);

    // A string stays a string; a NULL takes the reference's type.
    TVORKELExprTree text = CheckedFilter("Name = UPPER('ab')");
    // The first folded tree is released by this assignment, so nothing taken from it may be used
    // afterwards.
    folded = FoldConstantExpression(text->LeftExpToken, text->RightExpToken, nullptr, 0, RowLoader());
    EXPECT_EQ(ConstantText(*folded), "'AB'");
    EXPECT_EQ(folded->TokenLiteral, "UPPER('ab')");
    TVORKELExprTree null = CheckedFilter("Amount = NULL");
    folded = FoldConstantExpression(null->LeftExpToken, null->RightExpToken, nullptr, 0, RowLoader());
    EXPECT_TRUE(folded->IsNull);
    // A NULL has no value to convert, so type, scale and size are all copied from the reference
    // column: BCD with 2 decimals in 34 bytes.
    EXPECT_EQ(folded->DataType, dtBcd);
    EXPECT_EQ(folded->DataDecimals, 2);
    EXPECT_EQ(folded->DataSize(), 34);
}

// ---- Coercion of native values -------------------------------------------------------

struct Native {
    uint8_t Type;
    // Always 34 bytes, the size of the largest value used here, BCD. Smaller values stand at the
    // front with zeros behind them.
    std::vector<uint8_t> Bytes;
};

// Builds the native bytes of a number for the type asked for. The value must lie in that type's
// range, since converting a double that does not fit into an integer is undefined in C++. Types
// without a branch, such as dtString and dtTime, keep all bytes zero.
Native Make(uint8_t Type, double Value) {
    Native n{Type, std::vector<uint8_t>(34, 0)};
    switch (Type) {
        case dtBoolean:
        case dtWord: WriteLE<uint16_t>(n.Bytes.data(), 0, static_cast<uint16_t>(Value)); break;
        case dtSmallInt: WriteLE<int16_t>(n.Bytes.data(), 0, static_cast<int16_t>(Value)); break;
        case dtInteger:
        case dtDate: WriteLE<int32_t>(n.Bytes.data(), 0, static_cast<int32_t>(Value)); break;
        case dtLargeInt: WriteLE<int64_t>(n.Bytes.data(), 0, static_cast<int64_t>(Value)); break;
        case dtFloat:
        case dtTimestamp: WriteLE<double>(n.Bytes.data(), 0, Value); break;
        // The value is scaled to ten-thousandths and rounded, not cut off, because a product such
        // as 1.2345 * 10000 can land just below the whole number and would lose its last digit.
        // More than four decimals cannot be expressed this way.
        case dtBcd: CurrencyToBcd(4, n.Bytes.data(), static_cast<Currency>(std::llround(Value * 10000))); break;
        default: break;
    }
    return n;
}

// The output read back as a number (BCD as its value).
double ReadBack(uint8_t Type, const uint8_t* Bytes) {
    switch (Type) {
        case dtBoolean:
        case dtWord: return ReadLE<uint16_t>(Bytes);
        case dtSmallInt: return ReadLE<int16_t>(Bytes);
        case dtInteger:
        case dtDate: return ReadLE<int32_t>(Bytes);
        // A double holds whole numbers exactly up to 2 to the power of 53, about 9.007e15. The
        // LARGEINT results in the table stay below that, so comparing them as doubles is exact.
        case dtLargeInt: return static_cast<double>(ReadLE<int64_t>(Bytes));
        case dtFloat:
        case dtTimestamp: return ReadLE<double>(Bytes);
        case dtBcd: return static_cast<double>(BcdToCurrency(Bytes)) / 10000.0;
        // NAN equals nothing, itself included, so a case with an unsupported target type fails its
        // comparison instead of passing by accident.
        default: return NAN;
    }
}

struct CoerceCase {
    uint8_t From;
    double Value;
    uint8_t To;
    // The scale asked for in a BCD target, as in 1.23456 giving 1.2346 at 4 and 1.23 at 2. The
    // cases with other targets pass 0.
    uint8_t Decimals;
    double Expected;
    // Whether the value had to be moved to a limit of the target type. Losing a fraction is not an
    // overflow: 32767.9 becomes SMALLINT 32767 without it.
    bool Overflow;
};

class CoerceNativeValueTest : public ::testing::TestWithParam<CoerceCase> {};

const char* TypeName(uint8_t DataType) {
    switch (DataType) {
        case dtBoolean: return "Boolean";
        case dtSmallInt: return "SmallInt";
        case dtWord: return "Word";
        case dtInteger: return "Integer";
        case dtLargeInt: return "LargeInt";
        case dtFloat: return "Float";
        case dtBcd: return "Bcd";
        case dtDate: return "Date";
        case dtTimestamp: return "Timestamp";
        default: return "Other";
    }
}

// "7_IntegerToSmallInt_Overflow": the index, the two types, and whether the value saturates.
std::string CoerceCaseName(const ::testing::TestParamInfo<CoerceCase>& Info) {
    // The index comes first because the same pair of types occurs several times, and the names in
    // a suite must differ.
    std::string name = std::to_string(Info.index);
    name += '_';
    name += TypeName(Info.param.From);
    name += "To";
    name += TypeName(Info.param.To);
    if (Info.param.Overflow) name += "_Overflow";
    return name;
}

TEST_P(CoerceNativeValueTest, ConvertsAndSaturates) {
    const CoerceCase& c = GetParam();
    const Native source = Make(c.From, c.Value);
    uint8_t output[34];
    // The output starts with a filler pattern, so bytes the conversion fails to write are not
    // mistaken for a zero result.
    std::memset(output, 0xEE, sizeof(output));
    // The flag starts as the opposite of what is expected, so the conversion has to set it in both
    // directions. A function that left it alone would fail each case.
    bool overflow = !c.Overflow;
    ASSERT_TRUE(CoerceNativeValue(c.From, source.Bytes.data(), c.To, c.Decimals, output, overflow))
        << int(c.From) << " -> " << int(c.To);
    EXPECT_EQ(ReadBack(c.To, output), c.Expected) << int(c.From) << " " << c.Value << " -> " << int(c.To);
    EXPECT_EQ(overflow, c.Overflow) << int(c.From) << " " << c.Value << " -> " << int(c.To);
}

// One day number for the date cases. Multiplied by 86400000.0 it becomes the timestamp of that
// day's start in milliseconds.
constexpr int32_t kDay = 738000;

// Fractions are cut toward zero for integers, -12.9 giving -12, but rounded for BCD. Range is
// judged after the cut. SMALLINT -1 to WORD keeps its bits and gives 65535 without overflow, while
// INTEGER -1 gives 0 with it. A NaN gives 0 with overflow. A timestamp is rounded to whole
// milliseconds before its day is taken, so 86399999.6 into a day already counts as the next one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoerceNativeValueTest,
    ::testing::Values(
        // To BOOLEAN.
        CoerceCase{dtSmallInt, -3, dtBoolean, 0, 1, false},
        CoerceCase{dtInteger, 0, dtBoolean, 0, 0, false},
        CoerceCase{dtWord, 65535, dtBoolean, 0, 1, false},
        CoerceCase{dtLargeInt, 5e12, dtBoolean, 0, 1, false},
        // To SMALLINT.
        CoerceCase{dtBoolean, 7, dtSmallInt, 0, 1, false},
        CoerceCase{dtBoolean, 0, dtSmallInt, 0, 0, false},
        CoerceCase{dtInteger, 100000, dtSmallInt, 0, 32767, true},
        CoerceCase{dtInteger, -100000, dtSmallInt, 0, -32768, true},
        CoerceCase{dtInteger, -32768, dtSmallInt, 0, -32768, false},
        CoerceCase{dtFloat, -12.9, dtSmallInt, 0, -12, false},
        CoerceCase{dtFloat, 32767.9, dtSmallInt, 0, 32767, false},
        CoerceCase{dtFloat, -40000.7, dtSmallInt, 0, -32768, true},
        CoerceCase{dtBcd, 123.4567, dtSmallInt, 0, 123, false},
        CoerceCase{dtBcd, -99999.5, dtSmallInt, 0, -32768, true},
        CoerceCase{dtLargeInt, 5e12, dtSmallInt, 0, 32767, true},
        CoerceCase{dtWord, 40000, dtSmallInt, 0, 32767, true},
        CoerceCase{dtWord, 32767, dtSmallInt, 0, 32767, false},
        // To INTEGER.
        CoerceCase{dtBoolean, 1, dtInteger, 0, 1, false},
        CoerceCase{dtSmallInt, -5, dtInteger, 0, -5, false},
        CoerceCase{dtWord, 65535, dtInteger, 0, 65535, false},
        CoerceCase{dtFloat, 3e10, dtInteger, 0, 2147483647, true},
        CoerceCase{dtFloat, -2.99, dtInteger, 0, -2, false},
        CoerceCase{dtFloat, NAN, dtInteger, 0, 0, true},
        CoerceCase{dtBcd, -7.9999, dtInteger, 0, -7, false},
        CoerceCase{dtLargeInt, -3e9, dtInteger, 0, -2147483648.0, true},
        // To WORD.
        CoerceCase{dtBoolean, 1, dtWord, 0, 1, false},
        CoerceCase{dtSmallInt, -1, dtWord, 0, 65535, false},
        CoerceCase{dtInteger, -1, dtWord, 0, 0, true},
        CoerceCase{dtInteger, 70000, dtWord, 0, 65535, true},
        CoerceCase{dtFloat, 65535.99, dtWord, 0, 65535, false},
        CoerceCase{dtBcd, 12.5, dtWord, 0, 12, false},
        CoerceCase{dtLargeInt, -1, dtWord, 0, 0, true},
        // To LARGEINT.
        CoerceCase{dtBoolean, 1, dtLargeInt, 0, 1, false},
        CoerceCase{dtSmallInt, -7, dtLargeInt, 0, -7, false},
        CoerceCase{dtInteger, -2147483648.0, dtLargeInt, 0, -2147483648.0, false},
        CoerceCase{dtWord, 65535, dtLargeInt, 0, 65535, false},
        CoerceCase{dtFloat, -2.9, dtLargeInt, 0, -2, false},
        CoerceCase{dtFloat, 1e15 + 0.5, dtLargeInt, 0, 1e15, false},
        CoerceCase{dtBcd, 12345.6789, dtLargeInt, 0, 12345, false},
        // To FLOAT.
        CoerceCase{dtSmallInt, -3, dtFloat, 0, -3, false},
        CoerceCase{dtLargeInt, 9e15, dtFloat, 0, 9e15, false},
        CoerceCase{dtBcd, 1.2345, dtFloat, 0, 1.2345, false},
        // To BCD.
        CoerceCase{dtInteger, 5, dtBcd, 2, 5, false},
        CoerceCase{dtFloat, 1.23456, dtBcd, 4, 1.2346, false},
        CoerceCase{dtFloat, 1.23456, dtBcd, 2, 1.23, false},
        CoerceCase{dtFloat, -0.00004, dtBcd, 4, 0, false},
        CoerceCase{dtWord, 65535, dtBcd, 0, 65535, false},
        CoerceCase{dtLargeInt, -12, dtBcd, 1, -12, false},
        // To DATE.
        CoerceCase{dtTimestamp, kDay * 86400000.0 + 43200000.0, dtDate, 0, kDay, false},
        CoerceCase{dtTimestamp, kDay * 86400000.0 + 86399999.6, dtDate, 0, kDay + 1, false},
        // To TIMESTAMP.
        CoerceCase{dtDate, kDay, dtTimestamp, 0, kDay * 86400000.0, false}),
    CoerceCaseName);

// Equal types are in the list on purpose: the function converts between different types and also
// refuses INTEGER to INTEGER, so a caller has to copy such values itself.
TEST(CoerceNativeValueTest, PairsWithoutARuleWriteNothing) {
    const struct {
        uint8_t From;
        uint8_t To;
    } pairs[] = {{dtInteger, dtInteger}, {dtString, dtInteger}, {dtInteger, dtString}, {dtFloat, dtBoolean},
                 {dtBcd, dtBoolean},     {dtDate, dtInteger},  {dtInteger, dtDate},  {dtTime, dtTimestamp},
                 {dtBoolean, dtFloat},   {dtBoolean, dtBcd},   {dtBcd, dtBcd},       {dtDate, dtDate}};
    for (const auto& pair : pairs) {
        const Native source = Make(pair.From, 1);
        uint8_t output[34];
        std::memset(output, 0xEE, sizeof(output));
        // The flag starts as true, so the check below shows that it is cleared even when there is
        // no conversion, while the output keeps its filler.
        bool overflow = true;
        EXPECT_FALSE(CoerceNativeValue(pair.From, source.Bytes.data(), pair.To, 0, output, overflow))
            << int(pair.From) << " -> " << int(pair.To);
        EXPECT_EQ(output[0], 0xEE);
        EXPECT_FALSE(overflow);
    }
}

// ---- The wildcard test -------------------------------------------------------------------

TEST(HasOnlyTrailingWildcardsTest, TrueForAPrefixFollowedByUnescapedWildcards) {
    // At least one unescaped wildcard must end the text and at least nothing else may follow it,
    // so the empty text and "ab" fail. An Escape of 0 means that there is none, and a backslash is
    // then an ordinary character. With the escape, a backslash and a percent sign form one
    // ordinary character, so a second percent sign is needed to make the test true.
    const struct {
        const char* Text;
        char Wildcard;
        char Escape;
        bool Expected;
    } cases[] = {
        {"", '*', 0, false},         {"*", '*', 0, true},           {"***", '*', 0, true},
        {"Sm*", '*', 0, true},       {"Sm**", '*', 0, true},        {"*a", '*', 0, false},
        {"*a*", '*', 0, false},      {"a*b", '*', 0, false},        {"a*b*", '*', 0, false},
        {"ab", '*', 0, false},       {"ab%", '*', 0, false},        {"ab%", '%', 0, true},
        {"a\\%%", '%', '\\', true},  {"\\%", '%', '\\', false},     {"\\%%", '%', '\\', true},
        {"%\\%", '%', '\\', false},  {"a\\", '%', '\\', false},     {"a%\\", '%', '\\', false},
        {"\\\\%", '%', '\\', true},  {"a\\%", '%', 0, true},
        // A double-byte character is one ordinary character, whatever its
        // second byte: 0x83 0x5C is one character, not an escape.
        {"\x83\x5C%", '%', '\\', true}, {"\x83\x5C", '%', '\\', false}, {"%\x83\x5C", '%', '\\', false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasOnlyTrailingWildcards(c.Text, c.Wildcard, c.Escape), c.Expected)
            << c.Text << " " << c.Wildcard << " " << int(c.Escape);
    }
}

// A LIKE pattern whose second byte of a double-byte character equals the
// escape or "_" is still a prefix pattern.
TEST(RewriteTest, DoubleByteCharactersAreNeverEscapesOrWildcards) {
    TVORKELExprTree tree = CheckedFilter("Name LIKE '\x83\x5C\x83\x5F%' ESCAPE '\\'");
    TVORKELExprTree rewritten = Rewritten(tree.get());
    // The prefix length is counted in bytes, not characters: two double-byte characters give 4.
    // The percent sign is gone from the constant.
    EXPECT_EQ(Describe(rewritten.get()), "CMP EQ pl=4(Name,'\x83\x5C\x83\x5F')");
}

// ---- Tree predicates ---------------------------------------------------------------------

TEST(ExpressionPredicatesTest, FindTheirObjectsWhereTheyWalk) {
    // A field inside an aggregate counts as a field but not as a non-aggregate one: "SUM(A) > 1"
    // gives 010101, while "SUM(A) > B" sets the third digit because of B. CURRENT_DATE is a
    // function call without arguments and sets none of them, not even the one for constants.
    const struct {
        const char* Text;
        const char* Expected;  // Not, Fields, NonAggregateFields, Constants, TextSearch, Aggregates
    } cases[] = {
        {"A = 1", "011100"},
        {"NOT A", "111000"},
        {"1 + 2", "000100"},
        {"NOT (A = 1) AND B = 2", "111100"},
        {"IF(NOT A THEN 1 ELSE 2)", "111100"},
        {"SUM(A) > 1", "010101"},
        {"SUM(A) > B", "011001"},
        {"COUNT(*)", "010001"},
        {"UPPER(LIST(A, ',')) = 'X'", "010101"},
        {"-MAX(A)", "010001"},
        {"A BETWEEN MIN(B) AND 3", "011101"},
        {"TEXTSEARCH('x' IN A)", "011110"},
        {"IF(TEXTSEARCH('x' IN A) THEN 1 ELSE 2)", "011110"},
        {"CURRENT_DATE", "000000"},
    };
    for (const auto& c : cases) {
        // The texts are only parsed, not checked against a table, so the names A and B need no
        // columns behind them.
        TVORKELExprTree tree = exprtest::ParseWith(c.Text, exprtest::kSelectOptions);
        std::string found;
        // The order of the calls has to follow the order of the digits in Expected. Swapping two
        // of them would compare one predicate with the other's answer.
        for (bool b : {ExpressionHasNot(tree.get()), ExpressionHasFields(tree.get()),
                       ExpressionHasNonAggregateFields(tree.get()), ExpressionHasConstants(tree.get()),
                       ExpressionHasTextSearch(tree.get()), ExpressionHasAggregates(tree.get())}) {
            found += b ? '1' : '0';
        }
        EXPECT_EQ(found, c.Expected) << c.Text;
    }
    EXPECT_FALSE(ExpressionHasFields(nullptr));
    EXPECT_FALSE(ExpressionHasNot(nullptr));
}

// Compare tokens are walked by every predicate but the aggregate search; a
// unary token is tested for NOT but not walked into.
TEST(ExpressionPredicatesTest, CompareAndUnaryTokensAreWalkedAsThePredicateSays) {
    // The parser gives a plain comparison, so the type is changed by hand. With SUM(A) below it,
    // the aggregate search returning false shows that it does not enter a compare token, although
    // the field search does.
    TVORKELExprTree compare = exprtest::ParseWith("SUM(A) = 'x'", exprtest::kSelectOptions);
    compare->TokenType = etCOMPARE;
    EXPECT_TRUE(ExpressionHasFields(compare.get()));
    EXPECT_TRUE(ExpressionHasConstants(compare.get()));
    EXPECT_FALSE(ExpressionHasAggregates(compare.get()));
    EXPECT_FALSE(ExpressionHasNonAggregateFields(compare.get()));

    TVORKELExprTree minus = exprtest::ParseWith("-A", exprtest::kSelectOptions);
    TVORKELExprTree inner = exprtest::ParseWith("NOT B", exprtest::kSelectOptions);
    TVORKELExprToken* field = minus->LeftExpToken;
    // The parent owns its operand through a plain pointer, so the old operand is freed here and
    // the new one released from its owner on the next line. Without the release both trees would
    // free the same token.
    FreeExpressionTree(field);
    minus->LeftExpToken = inner.release();
    // The NOT sits beneath the minus. The search tests the minus itself, finds no NOT and stops
    // there, while the field search goes further down and finds B.
    EXPECT_FALSE(ExpressionHasNot(minus.get()));
    EXPECT_TRUE(ExpressionHasFields(minus.get()));
}

// ---- Tree edits --------------------------------------------------------------------------

std::string TextOf(const TVORKELExprToken* Tree) {
    std::string text;
    ExpressionToText(Tree, text);
    return text;
}

TEST(TreeEditsTest, MirrorSwapAndReverseComparisons) {
    const struct {
        const char* Text;
        const char* Mirrored;  // operator after MirrorCompareOperator
    } cases[] = {{"A > 5", "LT"}, {"A < 5", "GT"}, {"A >= 5", "LE"}, {"A <= 5", "GE"},
                 {"A = 5", "EQ"}, {"A <> 5", "NE"}, {"A + 5", "ADD"}};
    // Mirroring changes the operator alone and leaves the operands where they are, so by itself it
    // changes the meaning. An operator that is not a comparison, such as the plus in the last
    // case, stays as it is.
    for (const auto& c : cases) {
        TVORKELExprTree tree = exprtest::ParseWith(c.Text, exprtest::kSelectOptions);
        MirrorCompareOperator(tree.get());
        EXPECT_STREQ(exprtest::kOperatorNames[tree->TokenOperator], c.Mirrored) << c.Text;
    }

    TVORKELExprTree tree = exprtest::ParseWith("5 < A", exprtest::kSelectOptions);
    // Swapping moves the operands alone: "5 < A" turns into "A < 5", which is a different
    // condition. The token is edited in place and returned, so no new tree has to be freed.
    EXPECT_EQ(SwapOperandTokens(tree.get()), tree.get());
    EXPECT_EQ(TextOf(tree.get()), "A < 5");
    // The second swap restores "5 < A". Reversing then does both steps, operands and operator, and
    // gives "A > 5", which means the same as the text it started from.
    SwapOperandTokens(tree.get());
    ReverseCompareToken(tree.get());
    EXPECT_EQ(tree->TokenOperator, eoGT);
    EXPECT_EQ(exprtest::Shape(tree.get()), "GT(A,5)");
}

TEST(TreeEditsTest, ExchangeExprTokensSwapsPlacesAndParents) {
    TVORKELExprTree tree = CheckedFilter("Qty = 1 AND Small = 2");
    TVORKELExprToken* left = tree->LeftExpToken;
    TVORKELExprToken* right = tree->RightExpToken;
    // The two pointers still name the same tokens afterwards, only in each other's place. From
    // here on, "right" is the Small comparison and stands on the left of the AND.
    ExchangeExprTokens(left, right);
    EXPECT_EQ(TextOf(tree.get()), "Small = 2 AND Qty = 1");
    ExpectParentLinks(tree.get());

    // Operands of one parent, and tokens at different depths.
    ExchangeExprTokens(right->LeftExpToken, right->RightExpToken);
    EXPECT_EQ(TextOf(tree.get()), "2 = Small AND Qty = 1");
    // The first operands of the two comparisons are now 2 and Qty. Exchanging them across the AND
    // gives "Qty = Small" and "2 = 1", and both tokens must get the other comparison as their
    // parent.
    ExchangeExprTokens(tree->LeftExpToken->LeftExpToken, tree->RightExpToken->LeftExpToken);
    EXPECT_EQ(TextOf(tree.get()), "Qty = Small AND 2 = 1");
    ExpectParentLinks(tree.get());

    // Arguments keep their slots.
    TVORKELExprTree in = CheckedFilter("Qty IN (1, 2) AND Small BETWEEN 3 AND 4");
    // Slot 0 holds the tested value, so slot 2 of the IN is the constant 2 and slot 1 of the
    // BETWEEN is its lower bound 3. Each one takes over the slot of the other, and the order of
    // the remaining arguments does not change.
    ExchangeExprTokens(in->LeftExpToken->ArgumentExpTokens[2], in->RightExpToken->ArgumentExpTokens[1]);
    EXPECT_EQ(TextOf(in.get()), "Qty IN (1 , 3) AND Small BETWEEN 2 AND 4");
    ExpectParentLinks(in.get());
}

TEST(TreeEditsTest, AddAndConditionJoinsConditionsWithAnd) {
    TVORKELExprTree tree;
    // With an empty tree the condition itself becomes the tree, without an AND around it. The
    // condition is handed over by value, so the tree owns it from then on.
    AddAndCondition(tree, exprtest::ParseWith("A = 1", exprtest::kFilterOptions));
    EXPECT_EQ(TextOf(tree.get()), "A = 1");
    AddAndCondition(tree, exprtest::ParseWith("B = 2", exprtest::kFilterOptions));
    AddAndCondition(tree, exprtest::ParseWith("C = 3 OR D = 4", exprtest::kFilterOptions));
    EXPECT_EQ(TextOf(tree.get()), "A = 1 AND B = 2 AND C = 3 OR D = 4");
    // The printed text has no parentheses, so it does not show how the conditions are grouped. The
    // shape does: the OR stays together as the right operand of the last AND, and the earlier
    // conditions nest to the left.
    EXPECT_EQ(exprtest::Shape(tree.get()), "AND(AND(EQ(A,1),EQ(B,2)),OR(EQ(C,3),EQ(D,4)))");
    EXPECT_EQ(tree->TokenType, etBINARY);
    // The joining token is built by hand and not by the parser or the verifier, so its literal,
    // type and size have to be filled in for it to print and evaluate like a checked AND.
    EXPECT_EQ(tree->TokenLiteral, "AND");
    EXPECT_EQ(tree->DataType, dtBoolean);
    EXPECT_EQ(tree->DataSize(), 2);
    EXPECT_EQ(tree->LeftExpToken->UpperExpToken, tree.get());
    EXPECT_EQ(tree->RightExpToken->UpperExpToken, tree.get());
    // The first condition was the root once and moves down a level with each joined condition. Its
    // parent link has to follow to the AND that now holds it.
    EXPECT_EQ(tree->LeftExpToken->LeftExpToken->UpperExpToken, tree->LeftExpToken);
}

// ---- The probe's filters and select items --------------------------------------------------

// A filter is evaluated as its rewritten tree, a select item as checked: the
// same comparison differs where the rewriting changes its meaning.
TEST(ExprProbeRewrite, FiltersRunTheirExecutionTreeAndSelectItemsTheCheckedTree) {
    const std::string name = "--schema 'Name:VARCHAR(20)' ";
    // The paired rows give the same record and comparison to a filter (--table) and to a select
    // item (--sql). "Name = 'Sm*'" is a prefix test only in the first, so Smith gives True there
    // and False in the second. "Qty = 3.7" is False for 3 in both, so neither of them cuts the
    // constant down to 3.
    const struct {
        std::string Arguments;
        std::string Output;
    } cases[] = {
        {"expr --table T " + name + "--row 'Name=Smith' \"Name = 'Sm*'\"", "4 0 2 0 True\n"},
        {"expr --table T " + name + "--row 'Name=Small' \"Name = 'Sm*'\"", "4 0 2 0 True\n"},
        {"expr --table T " + name + "--row 'Name=smith' \"Name = 'Sm*'\"", "4 0 2 0 False\n"},
        {"expr --sql " + name + "--row 'Name=Smith' \"Name = 'Sm*'\"", "4 0 2 0 False\n"},
        {"expr --sql " + name + "--row 'Name=Sm*' \"Name = 'Sm*'\"", "4 0 2 0 True\n"},
        {"expr --table T " + name + "\"Name = '*'\"", "4 0 2 0 True\n"},
        {"expr --table T " + name + "--row 'Name=x' \"Name <> '*'\"", "4 0 2 0 False\n"},
        {"expr --table T " + name + "\"Name LIKE '%'\"", "4 0 2 0 True\n"},
        {"expr --sql " + name + "\"Name LIKE '%'\"", "4 0 2 0 False\n"},
        {"expr --table T --schema 'Small:SMALLINT' --row 'Small=32767' 'Small = 100000'", "4 0 2 0 False\n"},
        {"expr --sql --schema 'Small:SMALLINT' --row 'Small=32767' 'Small = 100000'", "4 0 2 0 False\n"},
        {"expr --table T --schema 'Qty:INTEGER' --row 'Qty=3' 'Qty = 3.7'", "4 0 2 0 False\n"},
        {"expr --sql --schema 'Qty:INTEGER' --row 'Qty=3' 'Qty = 3.7'", "4 0 2 0 False\n"},
    };
    for (const auto& c : cases) {
        auto [output, status] = exprtest::RunProbe(c.Arguments);
        EXPECT_EQ(output, c.Output) << c.Arguments;
        EXPECT_EQ(status, 0) << c.Arguments;
    }
}

}  // namespace

// ---- Long IN lists of integers ------------------------------------------------------------

namespace {

// Joins the items as they are written, so texts in quotes, decimals and NULL work as well as
// integers, and the second packing test uses it for them.
std::string IntegerList(const std::vector<std::string>& Items) {
    std::string list;
    for (const std::string& item : Items) list += (list.empty() ? "" : ", ") + item;
    return "(" + list + ")";
}

}  // namespace

// A long list of integer constants becomes one packed array once checked (a
// few bytes per item instead of a token each) and stays one in the execution
// tree; every record gets the answer of the chain of equalities the list
// stands for, checked and rewritten alike.
TEST(RewriteTest, ALongIntegerListIsPackedAndAnswersAsItsItems) {
    struct Case {
        std::string Column;
        std::vector<std::string> Items;
        std::vector<std::string> Values;  // tested values, "" for NULL
    };
    // 9007199254740993 is the first whole number a double cannot hold. Testing its neighbour
    // 9007199254740992 as well shows that LARGEINT items are compared as integers, since both
    // would be the same value as doubles. Some lists repeat an item or hold a NULL, and the limits
    // of each type appear as items or tested values.
    const Case cases[] = {
        {"Qty",
         {"40", "3", "-1", "17", "29", "0", "8", "12", "99", "3", "25", "1"},
         {"40", "3", "-1", "2", "0", "100", "-2147483648", "2147483647", ""}},
        {"Qty",
         {"5", "NULL", "70000", "-70000", "2147483647", "-2147483648", "6", "7", "8", "5"},
         {"5", "70000", "-70000", "2147483647", "-2147483648", "4", ""}},
        {"Small", {"-32768", "32767", "0", "1", "2", "3", "4", "5", "6"}, {"-32768", "32767", "0", "7", "-1", ""}},
        {"W", {"0", "65535", "1", "2", "3", "4", "5", "6", "7"}, {"0", "65535", "8", "65534", ""}},
        {"Big",
         {"9007199254740993", "-9223372036854775807", "2", "3", "4", "5", "6", "7", "NULL"},
         {"9007199254740993", "9007199254740992", "-9223372036854775807", "2", "8", ""}},
    };
    for (const Case& c : cases) {
        for (const char* op : {" IN ", " NOT IN "}) {
            const std::string text = c.Column + op + IntegerList(c.Items);
            SCOPED_TRACE(text);
            std::string chain;
            for (const std::string& item : c.Items) chain += (chain.empty() ? "" : " OR ") + c.Column + " = " + item;
            // NOT IN is compared with the negated chain of equalities, not with a chain of
            // inequalities, so that NULL items and NULL values are judged by the same rules on
            // both sides.
            chain = std::string(op) == " IN " ? "(" + chain + ")" : "NOT (" + chain + ")";
            TVORKELExprTree tree = CheckedFilter(text);
            TVORKELExprTree equalities = CheckedFilter(chain);
            ASSERT_NE(tree, nullptr);
            ASSERT_NE(equalities, nullptr);
            // The two arguments are the tested value and a single token that holds the packed
            // list. Unpacked, there would be one argument for each item and one more for the
            // tested value.
            ASSERT_EQ(tree->ArgumentCount(), 2);
            ASSERT_NE(PackedInListOf(*tree), nullptr);
            ExpectParentLinks(tree.get());
            TVORKELExprTree rewritten = Rewritten(tree.get());
            ASSERT_EQ(rewritten->ArgumentCount(), 2);
            ASSERT_NE(PackedInListOf(*rewritten), nullptr);
            ExpectParentLinks(rewritten.get());
            TVORKELExprTree expected = Rewritten(equalities.get());
            for (const std::string& value : c.Values) {
                Row record;
                // An empty text leaves the column out of the record, which the loader reads as
                // NULL.
                if (!value.empty()) record[c.Column] = value;
                const bool answer = Matches(expected.get(), record);
                EXPECT_EQ(Matches(rewritten.get(), record), answer) << c.Column << " = " << value;
                EXPECT_EQ(Matches(tree.get(), record), answer) << c.Column << " = " << value;
            }
        }
    }
}

// A long list of constants of any other type the column has (texts, FLOAT,
// DATE, TIMESTAMP; integers in a FLOAT list) is packed as well, and every
// record gets the answer of the chain of equalities, checked and rewritten
// alike, and the answer written here: texts by the collation, letter case
// and trailing blanks included; NULL items and a NULL tested value by their
// rules (the literal '' is a NULL item).
TEST(RewriteTest, ALongListOfAnyTypeIsPackedAndAnswersAsItsItems) {
    using Value = std::optional<std::string>;  // nullopt: NULL
    struct Case {
        std::string Column;
        std::vector<std::string> Items;
        std::vector<std::pair<Value, bool>> Values;  // a tested value and IN's answer
    };
    // Values that look alike are placed on both sides of a match: "Apple" against 'apple', "plums"
    // against 'plum', -0 against 0, 8.12 against 8.125. The tested empty text is a value and not
    // NULL, so it does not match the '' item, while a NULL value does. With no NULL item in the
    // list, a NULL value is not found.
    const Case cases[] = {
        {"Name",
         {"'pear'", "'apple'", "'Zed'", "'fig '", "'kiwi'", "'lime'", "'date'", "'plum'", "'apple'", "''"},
         {{"apple", true}, {"Apple", false}, {"APPLE", false}, {"Zed", true}, {"zed", false}, {"fig ", true},
          {"plum", true}, {"plums", false}, {"", false}, {std::nullopt, true}}},
        {"Name",
         {"'b'", "NULL", "'a'", "'c'", "'d'", "'e'", "'f'", "'g'", "'h'"},
         {{"a", true}, {"h", true}, {"i", false}, {std::nullopt, true}}},
        {"Price",
         {"1.5", "2", "-3.25", "1e300", "-0.5", "7", "0", "8.125", "9007199254740992"},
         {{"1.5", true}, {"2", true}, {"2.0", true}, {"-3.25", true}, {"3.25", false}, {"0", true}, {"-0", true},
          {"1e300", true}, {"8.125", true}, {"8.12", false}, {"9007199254740992", true}, {std::nullopt, false}}},
        {"Price", {"1", "2", "3", "4", "5", "6", "7", "NULL", "9.5"}, {{"9.5", true}, {"8", false}, {std::nullopt, true}}},
        {"D",
         {"'2024-01-03'", "'2024-01-31'", "'1999-12-31'", "'2024-02-29'", "'0001-01-01'", "'2024-01-01'",
          "'2024-01-30'", "'2024-01-07'"},
         {{"2024-01-03", true}, {"2024-02-29", true}, {"0001-01-01", true}, {"2024-01-02", false},
          {std::nullopt, false}}},
        {"TS",
         {"'2024-01-03 10:00:00'", "'2024-01-03 10:00:01'", "'1999-12-31 23:59:59'", "'2024-01-01 00:00:00'",
          "'2024-01-05 12:30:00'", "'2024-01-06 12:30:00'", "'2024-01-07 12:30:00'", "'2024-01-08 12:30:00'"},
         {{"2024-01-03 10:00:00", true}, {"2024-01-03 10:00:01", true}, {"2024-01-03 10:00:02", false},
          {"1999-12-31 23:59:59", true}, {std::nullopt, false}}},
    };
    for (const Case& c : cases) {
        for (const char* op : {" IN ", " NOT IN "}) {
            const bool in = std::string(op) == " IN ";
            const std::string text = c.Column + op + IntegerList(c.Items);
            SCOPED_TRACE(text);
            std::string chain;
            for (const std::string& item : c.Items) chain += (chain.empty() ? "" : " OR ") + c.Column + " = " + item;
            chain = in ? "(" + chain + ")" : "NOT (" + chain + ")";
            TVORKELExprTree tree = CheckedFilter(text);
            TVORKELExprTree equalities = CheckedFilter(chain);
            ASSERT_NE(tree, nullptr);
            ASSERT_NE(equalities, nullptr);
            ASSERT_EQ(tree->ArgumentCount(), 2);
            ASSERT_NE(PackedInListOf(*tree), nullptr);
            ExpectParentLinks(tree.get());
            TVORKELExprTree rewritten = Rewritten(tree.get());
            ASSERT_EQ(rewritten->ArgumentCount(), 2);
            ASSERT_NE(PackedInListOf(*rewritten), nullptr);
            std::string printed;
            ExpressionToText(rewritten.get(), printed);
            std::string written;
            for (const std::string& item : c.Items) written += (written.empty() ? "" : " , ") + item;
            // The rewritten list prints its items in the written order, repeated ones included,
            // although it is packed. The text of the items therefore survives the packing.
            EXPECT_EQ(printed, c.Column + op + "(" + written + ")");
            TVORKELExprTree expected = Rewritten(equalities.get());
            for (const auto& [value, answer] : c.Values) {
                Row record;
                if (value) record[c.Column] = *value;
                const std::string shown = value ? *value : "NULL";
                // The chain of equalities is also held against the answer written in the table.
                // Otherwise an error shared by the chain and the packed list would go unnoticed.
                // For NOT IN the expected answer is turned round, also for NULL.
                EXPECT_EQ(Matches(expected.get(), record), in == answer) << c.Column << " = " << shown;
                EXPECT_EQ(Matches(rewritten.get(), record), in == answer) << c.Column << " = " << shown;
                EXPECT_EQ(Matches(tree.get(), record), in == answer) << c.Column << " = " << shown;
            }
            // The index optimiser gets every item back as a constant.
            ExpandPackedInList(*rewritten);
            // One argument per item and one for the tested value. In these lists a repeated item
            // such as 'apple' is still counted twice, unlike in the integer list of the expansion
            // test further down.
            EXPECT_EQ(rewritten->ArgumentExpTokens.size(), c.Items.size() + 1);
            ExpectParentLinks(rewritten.get());
            for (const auto& [value, answer] : c.Values) {
                Row record;
                if (value) record[c.Column] = *value;
                EXPECT_EQ(Matches(rewritten.get(), record), in == answer) << "expanded, " << c.Column;
            }
        }
    }
}

// Lists that are not all plain constants the column's type holds keep their
// items one by one: an expression among the constants, FLOATs against a
// DECIMAL column, and short lists; an item the column cannot hold is left
// out, and matches neither the column's largest value nor any other.
TEST(RewriteTest, OtherListsKeepTheirItems) {
    // LeftOut is the number of items the rewriting drops because the column cannot hold them, 1
    // for the lists with 100000. The seven-item list is too short to be packed. A Qty of 8 is
    // found only through the item Small + 1, as Small is 7 in the record.
    const struct {
        std::string Text;
        std::string Value;
        int32_t LeftOut;
    } cases[] = {
        {"Name IN ('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', Code)", "Smith", 0},
        {"Amount IN (1.5, 2, 3, 4, 5, 6, 7, 8, 9)", "2", 0},
        {"Small IN (1, 2, 3, 4, 5, 6, 7, 8, 100000)", "32767", 1},
        {"Small NOT IN (1, 2, 3, 4, 5, 6, 7, 8, 100000)", "32767", 1},
        {"Small IN (1, 2, 3, 4, 5, 6, 7, 8, 100000)", "8", 1},
        {"Qty IN (1, 2, 3, 4, 5, 6, 7, Small + 1, 9)", "7", 0},
        {"Qty IN (1, 2, 3, 4, 5, 6, 7, Small + 1, 9)", "8", 0},
        {"Qty IN (1, 2, 3, 4, 5, 6, 7)", "7", 0},
    };
    for (const auto& [text, value, leftOut] : cases) {
        SCOPED_TRACE(text + " with " + value);
        TVORKELExprTree tree = CheckedFilter(text);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(PackedInListOf(*tree), nullptr);
        TVORKELExprTree rewritten = Rewritten(tree.get());
        EXPECT_EQ(rewritten->ArgumentCount(), tree->ArgumentCount() - leftOut);
        EXPECT_EQ(PackedInListOf(*rewritten), nullptr);
        // One record serves all the filters, although "Smith" is no number for Qty or Amount. That
        // does no harm, because the loader casts a column's text only when the filter names that
        // column.
        const Row record{{"Name", value}, {"Amount", value}, {"Small", "7"}, {"Qty", value}, {"Code", "x"}};
        EXPECT_EQ(Matches(rewritten.get(), record), Matches(tree.get(), record));
    }
}

// The index optimiser asks for the items back: every value once, ascending,
// in the column's type, then the NULL items.
TEST(RewriteTest, APackedListExpandsIntoItsValues) {
    // Ten items that are out of order, with 3 written twice and a NULL in the middle. Expanding
    // gives eight distinct values in ascending order and the NULL at the end, nine items in all.
    TVORKELExprTree tree = CheckedFilter("Small IN (9, 3, NULL, 7, 3, 1, 5, 2, 4, 100)");
    TVORKELExprTree rewritten = Rewritten(tree.get());
    ASSERT_NE(PackedInListOf(*rewritten), nullptr);
    std::string text;
    ExpressionToText(rewritten.get(), text);
    EXPECT_EQ(text, "Small IN (9 , 3 , NULL , 7 , 3 , 1 , 5 , 2 , 4 , 100)");
    // The text is taken before this call, since the packed list still prints as it was written.
    // Expanding changes the token in place and puts a constant for each value after the tested
    // column.
    ExpandPackedInList(*rewritten);
    EXPECT_EQ(Describe(rewritten.get()),
              "EXT IN(Small,smallint:1,smallint:2,smallint:3,smallint:4,smallint:5,smallint:7,smallint:9,"
              "smallint:100,NULL:5)");
    ExpectParentLinks(rewritten.get());
    // The loop includes the tested column and the NULL item, so the NULL too must have the two
    // bytes of a SMALLINT.
    for (const TVORKELExprToken* item : rewritten->ArgumentExpTokens) EXPECT_EQ(item->DataSize(), 2);
}

// A tree sent to a remote engine carries its lists item by item: every
// packed list of the tree is expanded.
TEST(RewriteTest, EveryPackedListOfATreeExpands) {
    TVORKELExprTree tree = CheckedFilter(
        "Small IN (1, 2, 3, 4, 5, 6, 7, 8) AND NOT (Qty NOT IN (10, 20, 30, 40, 50, 60, 70, -80, NULL))");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(PackedInListOf(*tree->LeftExpToken), nullptr);
    // Called on the root, which is an AND and no list itself, so the call has to walk down both
    // operands and through the NOT to reach the second list. It works on a checked tree as well,
    // without a rewriting before it.
    ExpandPackedInLists(tree.get());
    EXPECT_EQ(Describe(tree.get()),
              "BIN AND(EXT IN(Small,smallint:1,smallint:2,smallint:3,smallint:4,smallint:5,smallint:6,smallint:7,"
              "smallint:8),UN NOT(EXT NOTIN(Qty,int:-80,int:10,int:20,int:30,int:40,int:50,int:60,int:70,NULL:6)))");
    ExpectParentLinks(tree.get());
}
