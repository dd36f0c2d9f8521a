// The type rules of function nodes: built-in functions, aggregates, IF,
// IFNULL, NULLIF, COALESCE, CASE, CAST (with the sizing of data-type tokens),
// custom functions, the fixed types of `?` arguments and the source table of
// LASTAUTOINC.
#include "engine/expr/check/expr_type_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/expr/expr_verifier_test_support.h"

namespace {

using namespace vorkellb;
using namespace vorkelcn;
using namespace exprtest;

// These lists are compared with the checker's messages word for word, so the order of the type
// names and the commas count. A type added to a rule changes the text here too.
const std::string kNumeric = "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
const std::string kNumberPartner =
    "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
const std::string kBooleanFamily = "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
const std::string kIntegers = "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
const std::string kText = "NULL, FixedChar, GUID, String, Memo, or BLOB expression";
// Names fewer types than the rules that report it accept: UPPER(Name) passes with a string column,
// yet UPPER(Qty) is refused with this text.
const std::string kMemo = "NULL, Memo expression";
const std::string kDateTime = "NULL, Date, Time, or Timestamp expression";
const std::string kToNumber =
    "NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
    "or BCD expression";
const std::string kCastTarget =
    "NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
    "Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression";
// Length errors carry position 1:1, wherever the length stands in the text, unlike scale errors,
// which point at the scale.
const std::string kLength = "ERROR Length argument must be greater than 0 and less than or equal to 512 @1:1";

// Column counts from 1 and is the place of the offending argument, not of the function. In
// UPPER(Qty) the name and bracket fill columns 1 to 6, so the error is at 1:7.
std::string Expected(const std::string& Description, const std::string& Found, int Column) {
    return "ERROR Expected " + Description + " but instead found " + Found + " @1:" + std::to_string(Column);
}

// Column is that of the first alternative, even when several are NULL: in IF(Active, NULL, NULL)
// it is 12, where the first NULL starts.
std::string NonNull(const std::string& Name, int Column) {
    return "ERROR At least one of the " + Name + " expression arguments must be a non-NULL value @1:" +
           std::to_string(Column);
}

// Expected holds either a type or an error. A type is four numbers, namely data type, subtype,
// data size and decimals, so "8 0 34 2" is a BCD of 34 bytes with 2 decimals; an error starts with
// ERROR and ends with its line and column.
struct RuleCase {
    const char* Text;
    std::string Expected;
};

// Accepted and refused texts can share a list because OutcomeOf returns both outcomes as strings.
// The check does not stop at a mismatch, so one run reports every wrong case along with its text.
void ExpectRules(const CheckMode& Mode, std::initializer_list<RuleCase> Cases) {
    for (const RuleCase& c : Cases) EXPECT_EQ(OutcomeOf(c.Text, Mode), c.Expected) << c.Text;
}

// Functions that return text take type and subtype from an argument, so LOWER(Notes) stays a memo
// and TRIM of Code keeps subtype 31. Joining is different: CONCAT(Name WITH Code) becomes a plain
// string, and one memo among the arguments makes the result a memo.
TEST(ExprStringFunctions, CheckTextArgumentsAndTakeTheirResultFromAnArgument) {
    // Sizes include one closing byte. REPEAT('ab', 3) is 2 * 3 + 1 = 7, and joining counts that
    // byte once: Name and Code give 21 + 5 - 1 = 25. REPLACE allows for the longest outcome, 20
    // characters that each become 'bb', so 20 * 2 + 1 = 41. A count of 0 gives 1, and so does
    // 4294967295, which does not fit a signed 32-bit number. Where the count is a column the
    // argument's size stays, as it does for LEFT(Name, 3).
    ExpectRules(kSelectItem, {
                                 {"UPPER(Name)", "1 0 21 0"},
                                 {"LOWER(Notes)", "3 22 8 0"},
                                 {"UPPER(NULL)", "0 0 0 0"},
                                 {"UCASE(Photo)", Expected(kMemo, "Photo", 7)},
                                 {"UPPER(Qty)", Expected(kMemo, "Qty", 7)},
                                 {"UPPER(Wide)", Expected("NULL, FixedChar, GUID, or String expression", "Wide", 7)},
                                 {"SUBSTRING(Name FROM 2 FOR 3)", "1 0 21 0"},
                                 {"SUBSTRING(Code, 2)", "1 31 5 0"},
                                 {"SUBSTRING(Name, 'a')", Expected(kIntegers, "'a'", 17)},
                                 {"REPLACE('a' WITH 'bb' IN Name)", "1 0 41 0"},
                                 {"REPLACE('a', 'b', Notes)", "3 22 8 0"},
                                 {"POS('a' IN Name)", "6 0 4 0"},
                                 {"OCCURS('a', Name)", "6 0 4 0"},
                                 {"TRIM(BOTH ' ' FROM Code)", "1 31 5 0"},
                                 {"ALLTRIM(Name)", "1 0 21 0"},
                                 {"RTRIM(Qty)", Expected(kMemo, "Qty", 7)},
                                 {"LENGTH(Name)", "6 0 4 0"},
                                 {"LENGTH(5)", Expected(kMemo, "5", 8)},
                                 {"LEFT(Name, 3)", "1 0 21 0"},
                                 {"RIGHT(Name FOR 'x')", Expected(kIntegers, "'x'", 16)},
                                 {"REPEAT('ab', 3)", "1 0 7 0"},
                                 {"REPEAT('ab', 0)", "1 0 1 0"},
                                 {"REPEAT('abc', 4294967295)", "1 0 1 0"},
                                 {"REPEAT(Name, Qty)", "1 0 21 0"},
                                 {"CONCAT(Name WITH Code)", "1 0 25 0"},
                                 {"CONCAT(Name, Notes)", "3 22 28 0"},
                                 {"CONCAT(Name, 1)", Expected(kMemo, "1", 14)},
                             });
}

// Sizes of texts add up through nested concatenations. Beyond the bound on
// texts the evaluation builds (which then fails) the checker sets no size, so
// it reserves nothing of that size and the sum cannot overflow.
TEST(ExprStringFunctions, ConcatenationSizesStopAtTheBoundOnBuiltTexts) {
    // Each REPEAT is 34,000,001 bytes; two of them pass 64 MiB.
    ExpectRules(kSelectItem, {
                                 {"REPEAT('ab', 3) + 'c'", "1 0 8 0"},
                                 {"CONCAT(REPEAT('ab', 3), Notes)", "3 22 14 0"},
                                 {"REPEAT('ab', 17000000) + 'c'", "1 0 34000002 0"},
                                 {"REPEAT('ab', 17000000) + REPEAT('ab', 17000000)", "1 0 0 0"},
                                 {"CONCAT(REPEAT('ab', 17000000), REPEAT('ab', 17000000))", "1 0 0 0"},
                             });
}

// Two things are checked: whether the source type may be cast to the target, and whether the
// target's own length or scale is in range. An unsuitable source is reported at its own column.
// WIDECHAR is refused at the CAST itself when the source is Name, but accepted for NULL.
TEST(ExprCast, ChecksTheCastMatrixAndSizesTheTargetType) {
    // Character targets add a closing byte and byte targets do not: CHAR(16) has size 17,
    // BYTES(16) has 16. The limit applies to the length as written, so CHAR(512) passes with size
    // 513 and CHAR(513) fails. A BLOB target has no length of its own and takes the 21 of Name.
    // DECIMAL takes its decimals from the scale, at most 4, and NUMERIC without one gets 0.
    ExpectRules(kSelectItem, {
                                 {"CAST(Qty AS CHAR(16))", "1 31 17 0"},
                                 {"CAST(Qty AS BYTES(16))", "9 0 16 0"},
                                 {"CAST('2024-01-02' AS DATE)", "2 0 4 0"},
                                 {"CAST(Stamp AS DATE)", "2 0 4 0"},
                                 {"CAST(OrderTime AS TIMESTAMP)", "11 0 8 0"},
                                 {"CAST(Hash AS INTEGER)", "6 0 4 0"},
                                 {"CAST(Qty AS LARGEINT)", "18 0 8 0"},
                                 {"CAST(Qty AS WORD)", "12 0 2 0"},
                                 {"CAST(Qty AS MONEY)", "7 21 8 0"},
                                 {"CAST(1 AS BOOLEAN)", "4 0 2 0"},
                                 {"CAST(Notes AS VARCHAR(10))", "1 0 11 0"},
                                 {"CAST(Qty AS GUID)", "1 50 39 0"},
                                 {"CAST(Name AS BLOB)", "3 0 21 0"},
                                 {"CAST(Name AS CHAR(512))", "1 31 513 0"},
                                 {"CAST(Qty AS DECIMAL(10, 4))", "8 0 34 4"},
                                 {"CAST(Qty AS NUMERIC)", "8 0 34 0"},
                                 {"CAST(NULL AS WIDECHAR(256))", "1 32 257 0"},
                                 {"CAST(Notes AS INTEGER)", Expected(kToNumber, "Notes", 6)},
                                 {"CAST(Ident AS FLOAT)", Expected(kToNumber, "Ident", 6)},
                                 {"CAST(OrderDate AS TIME)",
                                  Expected("NULL, FixedChar, String, Bytes, VarBytes, Time, or Timestamp expression",
                                           "OrderDate", 6)},
                                 {"CAST(Qty AS TIMESTAMP)",
                                  Expected("NULL, FixedChar, String, Bytes, VarBytes, Date, Time, or Timestamp "
                                           "expression",
                                           "Qty", 6)},
                                 {"CAST(Name AS WIDECHAR(10))", Expected(kCastTarget, "CAST", 1)},
                                 {"CAST(Name AS CHAR(0))", kLength},
                                 {"CAST(Name AS CHAR(513))", kLength},
                                 {"CAST(NULL AS WIDECHAR(300))", kLength},
                                 {"CAST(Name AS VARBYTES(600))", kLength},
                                 {"CAST(Name AS BYTES(0))", kLength},
                                 {"CAST(Amount AS DECIMAL(10, 5))",
                                  "ERROR Scale argument must be an integer less than or equal to 4 but greater than "
                                  "or equal to 0 @1:28"},
                                 {"CAST(Qty AS CHAR(2.5))", Expected(kIntegers, "2.5", 18)},
                             });
    // A boolean CAST in a filter is compared with TRUE.
    CheckedExpression filter = CheckText("CAST(Qty AS BOOLEAN)", kFilter);
    // The tree is read next, so a refused text has to end the test here.
    ASSERT_FALSE(filter.Error);
    // A filter needs a condition at its root, so the checker puts a comparison with TRUE above the
    // CAST; the tree that comes back has a new root.
    EXPECT_EQ(Shape(filter.Tree.get()), "EQ(CAST(Qty),TRUE)");
}

// CastSourceTypes returns false when the target sets no limit on its source, and true when the two
// sets it filled in have to be respected. The sets mean something only after true, which is why
// they are read for the date target alone.
TEST(ExprCast, MatrixAcceptsAnySourceForTextAndByteTargets) {
    TVORKELDataTypeSet types;
    TVORKELSubTypeSet subTypes;
    for (uint8_t target : {dtString, dtBlob, dtBytes, dtVarBytes}) EXPECT_FALSE(CastSourceTypes(target, types, subTypes));
    ASSERT_TRUE(CastSourceTypes(dtDate, types, subTypes));
    EXPECT_EQ(DescribeDataTypes(types, subTypes),
              "NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression");
}

// Column definitions of the SQL processor are sized by the same rule.
TEST(ExprCast, DataTypeTokensOfColumnDefinitionsAreSizedAndChecked) {
    // Expected is either the type of an accepted definition or the first word of the error. The
    // limits are tested from both sides: WIDECHAR(256) passes with size 257 and WIDECHAR(257)
    // fails, while VARBYTES(512) passes with size 512, having no closing byte. MEMO has no length
    // and gets size 0.
    const struct {
        const char* Type;
        const char* Expected;
    } cases[] = {
        {"VARCHAR(20)", "1 0 21 0"},   {"CHAR(512)", "1 31 513 0"},     {"WIDECHAR(256)", "1 32 257 0"},
        {"GUID", "1 50 39 0"},         {"BYTES(16)", "9 0 16 0"},       {"VARBYTES(512)", "15 0 512 0"},
        {"DECIMAL(10,4)", "8 0 34 4"}, {"MONEY", "7 21 8 0"},           {"INTEGER IDENTITY", "6 29 4 0"},
        {"SMALLINT", "5 0 2 0"},       {"TIMESTAMP", "11 0 8 0"},       {"MEMO", "3 22 0 0"},
        {"WIDECHAR(257)", "Length"},   {"VARCHAR(513)", "Length"},      {"BYTES(0)", "Length"},
        {"NUMERIC(9,5)", "Scale"},
    };
    for (const auto& c : cases) {
        TVORKELExprParser parser;
        LoadSql(parser, c.Type);
        // The parser fills in a token that the caller owns, so it is created first and must
        // outlive the check.
        TVORKELExprTree token(new TVORKELExprToken);
        ASSERT_TRUE(parser.ParseDataTypeExpression(token.get(), {}, false));
        TVORKELExprVerifier verifier;
        // Becomes part of the message, as "in CREATE SQL statement", so it has to be set before
        // the check runs.
        verifier.ErrorContext = "CREATE SQL statement";
        auto error = CatchEngineError([&] { verifier.VerifyDataTypeToken(token.get()); });
        // Both branches compare with the same column of the table, so a case that goes the wrong
        // way fails as well: an accepted WIDECHAR(257) would yield four numbers, not the word
        // Length.
        if (error) {
            // rfind with position 0 can match only at the very start, which makes this a test for
            // a prefix.
            EXPECT_EQ(error->Message.rfind(c.Expected, 0), 0u) << c.Type << ": " << error->Message;
            EXPECT_NE(error->Message.find(" in CREATE SQL statement"), std::string::npos) << c.Type;
        } else {
            EXPECT_EQ(TypeOf(*token), c.Expected) << c.Type;
        }
    }
}

// Constant text is accepted where a date or time is needed if it can be read as one; a text column
// such as Name is refused, since its content is not known during the check. '2024-13-45' is
// refused too, as it has no valid month or day.
TEST(ExprDateTimeFunctions, ReadTextAsADateATimeOrATimestamp) {
    ExpectRules(kSelectItem, {
                                 {"EXTRACT(YEAR FROM '2024-05-06')", "6 0 4 0"},
                                 {"EXTRACT(MONTH FROM Stamp)", "6 0 4 0"},
                                 {"EXTRACT(HOUR FROM Name)", Expected(kDateTime, "Name", 19)},
                                 {"EXTRACT(YEAR FROM Qty)", Expected(kDateTime, "Qty", 19)},
                                 {"EXTRACT(DAY FROM '2024-13-45')", Expected(kDateTime, "'2024-13-45'", 18)},
                                 {"YEARSFROMMSECS(Stamp - OrderDate)", "6 0 4 0"},
                                 {"DAYSFROMMSECS(Name)", Expected(kNumeric, "Name", 15)},
                                 {"CURRENT_DATE", "2 0 4 0"},
                                 {"CURRENT_TIME", "10 0 4 0"},
                                 {"CURRENT_TIMESTAMP", "11 0 8 0"},
                                 {"CURRENT_GUID", "1 0 39 0"},
                             });
    // The expected values come from the engine's own conversions, so no internal day number is
    // written into the test. The assertions matter: a failed conversion could leave 0 behind, and
    // the comparisons below would then test the wrong thing.
    int32_t day = 0;
    int32_t msecs = 0;
    ASSERT_TRUE(TryEngineStrToDate("2024-05-06", day));
    ASSERT_TRUE(TryEngineStrToTime("10:30", msecs));
    // The form of the text decides the type: a date alone becomes a date, a time alone a time, and
    // both together a timestamp. The part to extract plays no role in it.
    const struct {
        const char* Text;
        const char* ArgumentType;
        double Value;
    } cases[] = {
        {"EXTRACT(YEAR FROM '2024-05-06')", "2 0 4 0", double(day)},
        {"EXTRACT(HOUR FROM '10:30')", "10 0 4 0", double(msecs)},
        {"EXTRACT(MINUTE FROM '2024-05-06 10:30')", "11 0 8 0", DayTimeToTimestamp(day, msecs)},
    };
    for (const auto& c : cases) {
        CheckedExpression checked = CheckText(c.Text, kSelectItem);
        ASSERT_FALSE(checked.Error) << c.Text;
        // Slot 0 is the text itself. The check rewrites this constant in place, so its type and
        // value are no longer those of a string.
        const TVORKELExprToken& argument = *checked.Tree->GetArgumentToken(0);
        EXPECT_EQ(TypeOf(argument), c.ArgumentType) << c.Text;
        // A timestamp is stored as an 8-byte double, dates and times as 4-byte integers. Reading
        // the wrong width would give a meaningless number; as a double holds every 32-bit integer
        // exactly, one comparison serves all three.
        const double value = argument.DataType == dtTimestamp ? platform::ReadLE<double>(argument.Value())
                                                               : platform::ReadLE<int32_t>(argument.Value());
        EXPECT_EQ(value, c.Value) << c.Text;
    }
}

// The result must hold any alternative. 'yes' and 'no' give 3 + 1 = 4 bytes, 1 and 2.5 give a
// float, and decimals of 2 and 4 give 4. IFNULL(Name, 'a', 'bcd') has size 4 and not 21, because
// Name is only tested and is not a possible result. Alternatives from different families are
// refused at the one that does not fit those before it, and at least one has to be something other
// than NULL.
TEST(ExprConditionalFunctions, TakeTheWidestOfTheirAlternatives) {
    ExpectRules(kSelectItem,
                {
                    {"IF(Qty > 0, 'yes', 'no')", "1 0 4 0"},
                    {"IF(Qty > 0, 1, 2.5)", "7 0 8 0"},
                    {"IF(Qty, 1, 2)", "6 0 4 0"},
                    {"IF(Price, 1, 2)", Expected(kBooleanFamily, "Price", 4)},
                    {"IF(Active, NULL, NULL)", NonNull("IF", 12)},
                    {"IF(Active, NULL, Name)", "1 0 21 0"},
                    {"IF(Active, Name, 1)", Expected(kText, "1", 18)},
                    {"IF(Active, Amount, 1)", "8 0 34 2"},
                    {"IF(Active, OrderDate, '2024-01-01')", "2 0 4 0"},
                    {"IF(Active, CAST(1 AS DECIMAL(10,2)), CAST(1 AS DECIMAL(10,4)))", "8 0 34 4"},
                    {"IFNULL(Name, 'a', 'bcd')", "1 0 4 0"},
                    {"IFNULL(Name, NULL, '')", NonNull("IFNULL", 14)},
                    {"NULLIF(Qty, 0)", "6 0 4 0"},
                    {"NULLIF(NULL, '')", NonNull("NULLIF", 8)},
                    {"COALESCE(NULL, '')", NonNull("COALESCE", 10)},
                    {"COALESCE(NULL, Name)", "1 0 21 0"},
                    {"COALESCE(Qty, Big, Small)", "18 0 8 0"},
                    {"COALESCE(OrderDate, '2024-01-01')", "2 0 4 0"},
                    {"COALESCE(Name, Qty)", Expected(kText, "Qty", 16)},
                    {"CASE WHEN Active THEN 1 END", "6 0 4 0"},
                    {"CASE WHEN Active THEN NULL END", NonNull("CASE..THEN", 23)},
                    {"CASE Qty WHEN 1 THEN 'a' WHEN 2 THEN 'bb' ELSE 'c' END", "1 0 3 0"},
                    {"CASE WHEN Price THEN 1 END", Expected(kBooleanFamily, "Price", 11)},
                    {"CASE WHEN Active THEN 1 ELSE 'x' END", Expected(kNumberPartner, "'x'", 30)},
                    {"CASE Name WHEN 1 THEN 2 END", Expected(kText, "1", 16)},
                });
    // In a filter the alternatives' boolean result is compared with TRUE;
    // CASE keeps its own node.
    const struct {
        // The same kinds of function as above, now as a whole filter, where the result must be a
        // condition. Qty and Small may stand beside the boolean Active, or as alternatives of IF,
        // because integers belong to the boolean family.
        const char* Text;
        const char* Shape;
    } filters[] = {
        {"COALESCE(Active, Qty)", "EQ(COALESCE(Active,Qty),TRUE)"},
        {"IF(Active, Qty, Small)", "EQ(IF(Active,Qty,Small),TRUE)"},
        {"NULLIF(Active, FALSE)", "EQ(NULLIF(Active,FALSE,NOTDEFINED()),TRUE)"},
        {"CASE WHEN Active THEN TRUE END", "CASE(CASEOPTION(Active),CASERESULT(TRUE,NULL))"},
    };
    for (const auto& c : filters) {
        CheckedExpression checked = CheckText(c.Text, kFilter);
        // The message is read only when the assertion fails, which is exactly when an error is
        // present.
        ASSERT_FALSE(checked.Error) << c.Text << ": " << checked.Error->Message;
        // NULLIF shows a third argument, NOTDEFINED(), which the text does not have: it is the
        // work node the checker adds. CASE gets no comparison above it and is itself the root.
        EXPECT_EQ(Shape(checked.Tree.get()), c.Shape) << c.Text;
        // With or without the added comparison, the root of a checked filter is a 2-byte boolean.
        EXPECT_EQ(TypeOf(*checked.Tree), "4 0 2 0") << c.Text;
    }
}

// Checking NULLIF adds a boolean node as third argument, next to the two from the text. As a tree
// can be checked more than once, the checker has to recognise that node and use it again.
TEST(ExprConditionalFunctions, NullIfGetsOneBooleanWorkNode) {
    TVORKELExprTree tree = ParseWith("NULLIF(Name, 'x')", kSelectOptions);
    TVORKELExprVerifier verifier;
    SetErrorContext(verifier, kSelectItem);
    // Column names are resolved through this callback, so it must be in place before
    // VerifyExpression meets Name.
    verifier.OnVerifyField = BindColumns(kCustomer);
    // The second pass gets the tree the first one changed. If each pass added a node, the count
    // would be 4 here.
    for (int pass = 0; pass < 2; ++pass) {
        verifier.VerifyExpression(tree.get(), false, true, false);
        ASSERT_EQ(tree->ArgumentCount(), 3);
        const TVORKELExprToken& work = *tree->GetArgumentToken(2);
        EXPECT_EQ(TypeOf(work), "4 0 2 0");
        // The added node is linked to its parent like a parsed one, so code that walks upward from
        // it reaches the NULLIF.
        EXPECT_EQ(work.UpperExpToken, tree.get());
        // The result keeps the type of the first argument, Name, and is not affected by the
        // boolean node.
        EXPECT_EQ(TypeOf(*tree), "1 0 21 0");
    }
}

// ABS, ROUND and TRUNCATE keep the type of their argument, down to the 2 decimals of Amount and
// the money subtype of Cash. Others have a fixed result whatever they are given: SQRT and POWER a
// float, CEILING and FLOOR an 8-byte integer, SIGN a 4-byte one. MOD accepts integers only and
// lies between the two: 4 bytes for Small and Units, 8 bytes as soon as Big takes part.
TEST(ExprNumericFunctions, CheckNumbersAndGiveTheirFixedOrArgumentType) {
    ExpectRules(kSelectItem, {
                                 {"ABS(Amount)", "8 0 34 2"},
                                 {"ABS(Small)", "5 0 2 0"},
                                 {"ABS(Name)", Expected(kNumeric, "Name", 5)},
                                 {"ROUND(Price, 2)", "7 0 8 0"},
                                 {"ROUND(Cash)", "7 21 8 0"},
                                 {"TRUNCATE(Amount TO 1)", "8 0 34 2"},
                                 {"ROUND(Price, 2.5)", Expected(kIntegers, "2.5", 14)},
                                 {"MOD(Small, Units)", "6 0 4 0"},
                                 {"MOD(Qty, Big)", "18 0 8 0"},
                                 {"MOD(Price, 2)", Expected(kIntegers, "Price", 5)},
                                 {"SQRT(Qty)", "7 0 8 0"},
                                 {"COS(Name)", Expected(kNumeric, "Name", 5)},
                                 {"POWER(2 TO 10)", "7 0 8 0"},
                                 {"ATAN2(1, 2)", "7 0 8 0"},
                                 {"CEILING(Price)", "18 0 8 0"},
                                 {"FLOOR(2.5)", "18 0 8 0"},
                                 {"PI", "7 0 8 0"},
                                 {"RAND", "7 0 8 0"},
                                 {"RAND(10)", "7 0 8 0"},
                                 {"RAND(2.5)", Expected(kIntegers, "2.5", 6)},
                                 {"SIGN(Amount)", "6 0 4 0"},
                             });
}

// Text search works on a stored column, so a constant after IN is refused even though it is text.
// LASTAUTOINC is the reverse: its table must be known during the check, so a column is refused,
// and the constant has to be text, which rules out 5.
TEST(ExprSearchFunctions, NeedAColumnToSearchAndAConstantTableName) {
    ExpectRules(kSelectItem, {
                                 {"TEXTSEARCH('word' IN Notes)", "4 0 2 0"},
                                 {"TEXTSEARCH('word' IN 'text')", "ERROR Expected column name but instead found 'text' @1:22"},
                                 {"TEXTSEARCH(1 IN Notes)", Expected(kMemo, "1", 12)},
                                 {"TEXTOCCURS('w' IN Name)", "6 0 4 0"},
                                 {"LASTAUTOINC('customer')", "6 0 4 0"},
                                 {"LASTAUTOINC(Name)", "ERROR Expected constant value but instead found Name @1:13"},
                                 {"IDENT_CURRENT(5)", Expected(kMemo, "5", 15)},
                             });
    CheckedExpression filter = CheckText("TEXTSEARCH('word' IN Notes)", kFilter);
    // As a select item the search is a plain boolean value; as a whole filter it is put under a
    // comparison with TRUE, like the boolean functions above.
    EXPECT_EQ(Shape(filter.Tree.get()), "EQ(TEXTSEARCH('word',Notes),TRUE)");
}

// Sums get a wider type than their column so that many rows fit: Small goes from 2 bytes to 4, and
// Qty from 4 to 8. Amount and Cash are not widened and keep their type and decimals. With a bare
// NULL there is no type to go by, and SUM and MIN fall back to a float. COUNT takes a memo because
// it needs no value from it, while MAX has to compare values and refuses one. LIST gives a memo of
// size 0, since its length depends on the rows.
TEST(ExprAggregates, CheckTheirArgumentAndWidenSums) {
    ExpectRules(kSelectItem,
                {
                    {"SUM(Qty)", "18 0 8 0"},
                    {"SUM(ID)", "18 0 8 0"},
                    {"SUM(Small)", "6 0 4 0"},
                    {"SUM(Units)", "6 0 4 0"},
                    {"SUM(Amount)", "8 0 34 2"},
                    {"SUM(Cash)", "7 21 8 0"},
                    {"SUM(NULL)", "7 0 8 0"},
                    {"SUM(Name)", Expected(kNumeric, "Name", 5)},
                    {"RUNSUM(Big)", "18 0 8 0"},
                    {"AVG(Small)", "6 0 4 0"},
                    {"AVG(OrderDate)", "2 0 4 0"},
                    {"AVG(Name)",
                     Expected("NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or "
                              "Timestamp expression",
                              "Name", 5)},
                    {"COUNT(*)", "6 0 4 0"},
                    {"COUNT(Notes)", "6 0 4 0"},
                    {"MIN(ID)", "6 0 4 0"},
                    {"MAX(Name)", "1 0 21 0"},
                    {"MAX(Notes)",
                     Expected("NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
                              "Float, BCD, Date, Time, or Timestamp expression",
                              "Notes", 5)},
                    {"MIN(NULL)", "7 0 8 0"},
                    {"STDDEV(Qty)", "7 0 8 0"},
                    {"LIST(Name)", "3 22 0 0"},
                    {"LIST(Name, ', ')", "3 22 0 0"},
                    {"LIST(Qty)", Expected(kMemo, "Qty", 6)},
                    {"LIST(Name, 1)", Expected(kMemo, "1", 12)},
                });
}

// Where a function's rule fixes the type, a ? gets it from its position: a string of 512 bytes, a
// 4-byte integer or a float. Where the rule depends on the other arguments, the outcome varies.
// COALESCE(?, Name) takes the type and size of Name. In IF(Active, ?, 1) the ? gets the integer
// type with size 0, but in IF(Active, 1, ?) it stays untyped. MOD fixes nothing and refuses an
// untyped argument.
TEST(ExprParameters, OfFunctionsGetFixedTypesWhateverSetupParametersSays) {
    const std::string string = "1 0 512 0";
    const std::string integer = "6 0 4 0";
    const std::string floating = "7 0 8 0";
    const struct {
        // Types lists one entry for each ? in the order of the text, separated by bars; a refused
        // text gives its error message instead.
        const char* Text;
        std::string Types;
    } cases[] = {
        {"SUBSTRING(?, ?, ?) = 'a'", string + "|" + integer + "|" + integer},
        {"UPPER(?) = 'A'", string},
        {"LEFT(? FOR ?) = 'a'", string + "|" + integer},
        {"REPLACE(? WITH ? IN ?) = 'a'", string + "|" + string + "|" + string},
        {"POS(? IN Name) > 0", string},
        {"TRIM(LEADING ? FROM ?) = 'a'", string + "|" + string},
        {"CONCAT(?, ?) = 'a'", string + "|" + string},
        {"EXTRACT(YEAR FROM ?) = 2024", "11 0 8 0"},
        {"DAYSFROMMSECS(?) = 1", "18 0 8 0"},
        {"ABS(?) > 1", floating},
        {"ROUND(?, ?) > 1", floating + "|" + integer},
        {"POWER(?, ?) > 0", floating + "|" + floating},
        {"RAND(?) > 0", integer},
        {"TEXTSEARCH(? IN Notes)", string},
        {"LASTAUTOINC(?) > 0", string},
        {"COALESCE(?, Name) = 'a'", "1 0 21 0"},
        {"IF(Active, ?, 1) = 1", "6 0 0 0"},
        {"IF(Active, 1, ?) = 1", "0 0 0 0"},
        {"CAST(? AS INTEGER) = 1", "0 0 0 0"},
        {"MOD(?, 2) = 1",
         "ERROR Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found ? in SELECT "
         "SQL statement @1:5"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParameterTypes(c.Text), c.Types) << c.Text;
    // The same call with the parameter set-up turned off gives the same types, so they come from
    // the function's rule and not from that setting.
    EXPECT_EQ(ParameterTypes("SUBSTRING(?, ?) = 'a'", false), string + "|" + integer);
}

// Registers three functions for each test through the hooks of the engine manager. The manager is
// reached through a global accessor and is not owned by the fixture, so whatever SetUp installs
// stays visible to later tests until TearDown removes it.
class ExprCustomFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        auto& hooks = vorkelen::GetEngineManager().Hooks();
        // The callback only describes the functions and runs when the definitions are loaded. Each
        // definition is moved into the table, which owns it from then on, so the local pointers
        // must not be used after Add.
        hooks.OnGetCustomFunctions = [](vorkelen::TVORKELFunctionTable& table) {
            auto addDays = std::make_unique<TVORKELFunctionDefinition>();
            addDays->SetFunctionName("AddDays");
            addDays->SetResultType(dtDate);
            // Parameters are matched by position, so the order of the AddParam calls is the order
            // of the arguments in the SQL text: first the date, then the number of days.
            addDays->AddParam(dtDate, 0);
            addDays->AddParam(dtInteger, 0);
            table.Add(std::move(addDays));
            auto isGood = std::make_unique<TVORKELFunctionDefinition>();
            isGood->SetFunctionName("IsGood");
            isGood->SetResultType(dtBoolean);
            isGood->AddParam(dtString, stVarChar);
            table.Add(std::move(isGood));
            auto tally = std::make_unique<TVORKELFunctionDefinition>();
            tally->SetFunctionName("Tally");
            tally->SetResultType(dtInteger);
            tally->AddParam(dtBlob, stMemo);
            table.Add(std::move(tally));
        };
        // Has to follow the assignment above, because loading is what calls the callback; with the
        // two swapped the three functions would be unknown to the parser.
        hooks.LoadFunctionDefinitions();
    }
    // Undoes both halves of SetUp. Without the reset, a later load in the same process would
    // register these functions again.
    void TearDown() override {
        auto& hooks = vorkelen::GetEngineManager().Hooks();
        hooks.FreeFunctionDefinitions();
        hooks.OnGetCustomFunctions = nullptr;
    }
};

// A declared type stands for its family. A date parameter takes the timestamp Stamp, an integer
// one takes Small, a string one takes the memo Notes, and a memo one takes the string Name but not
// the graphic Photo. Types outside the family are refused at the argument's own column. The
// accepted cases show the boolean type of the whole condition, not the result type of the
// function.
TEST_F(ExprCustomFunctions, CheckEachArgumentAgainstItsDeclaredTypeFamily) {
    ExpectRules(kFilter, {
                             {"AddDays(OrderDate, 1) > OrderDate", "4 0 2 0"},
                             {"AddDays(Stamp, Small) > OrderDate", "4 0 2 0"},
                             {"AddDays(OrderDate, 'x') > OrderDate", Expected(kNumberPartner, "'x'", 20)},
                             {"AddDays(Name, 1) > OrderDate", Expected("NULL, Date, or Timestamp expression", "Name", 9)},
                             {"IsGood(Code)", "4 0 2 0"},
                             {"IsGood(Notes)", "4 0 2 0"},
                             {"Tally(Name) > 1", "4 0 2 0"},
                             {"Tally(Photo) > 1", Expected(kMemo, "Photo", 7)},
                         });
    // A custom function declared as boolean can be a whole filter and gets the same comparison
    // with TRUE as a built-in one.
    EXPECT_EQ(Shape(CheckText("IsGood(Name)", kFilter).Tree.get()), "EQ(CUSTOMFUNC(Name),TRUE)");
    // A `?` argument is not typed by the declaration and passes only where
    // unknown types are allowed.
    EXPECT_EQ(ParameterTypes("AddDays(?, 1) > OrderDate"),
              "ERROR Expected NULL, Date, or Timestamp expression but instead found ? in SELECT SQL statement @1:9");
    // The last argument allows unknown types. The ? is then accepted but stays type 0, although
    // AddDays declares a date there.
    EXPECT_EQ(ParameterTypes("AddDays(?, 1) > OrderDate", true, true), "0 0 0 0");
}

TEST(ExprSourceTables, LastAutoIncOfAStatementGetsAnExtraTableOfItsQuery) {
    // Declared first so that it is destroyed last: the verifier keeps a pointer to it, and the
    // checked tokens point at tables it owns.
    FakeStatement statement;
    TVORKELExprTree tree = statement.Parse("LASTAUTOINC('orders') + IDENT_CURRENT('[dir]/items')", kSelectOptions);
    // The statement passed here is what makes the extra tables possible; the verifiers in the
    // tests above are created without one.
    TVORKELExprVerifier verifier(&statement);
    SetErrorContext(verifier, kSelectItem);
    verifier.OnVerifyField = BindColumns(kCustomer, &statement.Top);
    verifier.VerifyExpression(tree.get(), false, true, false);
    // One table for each function, in the order of the text. The name is taken over whole, so
    // '[dir]/items' keeps its directory part.
    ASSERT_EQ(statement.Top.ExtraTables.size(), 2u);
    EXPECT_EQ(statement.Top.ExtraTables[0]->FTableName, "orders");
    EXPECT_EQ(statement.Top.ExtraTables[1]->FTableName, "[dir]/items");
    // Each function node points at its own table in the query's list, which it does not own. The
    // cast gives the table's address as a TVORKELBaseObject, the form in which it is compared with
    // DataSource.
    EXPECT_EQ(tree->LeftExpToken->DataSource, dynamic_cast<TVORKELBaseObject*>(statement.Top.ExtraTables[0].get()));
    EXPECT_EQ(tree->RightExpToken->DataSource, dynamic_cast<TVORKELBaseObject*>(statement.Top.ExtraTables[1].get()));

    // A second check keeps the tables it made.
    verifier.VerifyExpression(tree.get(), false, true, false);
    // Expressions may be checked repeatedly, and a table added on each pass would make the query's
    // list grow to 4 here.
    EXPECT_EQ(statement.Top.ExtraTables.size(), 2u);

    // A cursor's filter gets no table.
    CheckedExpression filter = CheckText("LASTAUTOINC('orders') > 0", kFilter);
    ASSERT_FALSE(filter.Error);
    // The function is the left operand of the comparison. Without a statement there is no query to
    // hold a table, so the check succeeds and leaves the source null; code that uses DataSource
    // has to expect that.
    EXPECT_EQ(filter.Tree->LeftExpToken->DataSource, nullptr);
}

}  // namespace
