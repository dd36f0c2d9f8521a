// The type checker's walk: type-set descriptions, operator and predicate
// checks and result types, column binding, NULL literals, date literals,
// parameters, the boolean transformation, error positions and contexts, and
// the probe's type line.
#include "engine/expr/check/expr_verifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/expr/expr_verifier_test_support.h"

namespace {

using namespace vorkellb;
using namespace vorkelcn;
using namespace exprtest;

// Refusal text for a left operand that = cannot take, such as a WIDECHAR column. The last row of
// the description test builds the same text from type and subtype numbers, so a change in a type's
// name or place in the order must agree with both uses.
const char* const kEqualsLeft =
    "NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
    "Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression";
// The equality list without Bytes, VarBytes, Boolean and Graphic: types that = takes on its left
// but that the ordering operators and BETWEEN refuse there.
const char* const kOrdered =
    "NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, "
    "Timestamp, Memo, or BLOB expression";

// Builds the outcome of a refused operand, e.g. ("NULL, Boolean expression", "Name", 5) gives
// "ERROR Expected NULL, Boolean expression but instead found Name @1:5". The line is fixed at 1,
// so it suits one-line texts, and it leaves out the "in filter expression" ending that the error's
// own Message carries.
std::string Expected(const std::string& Description, const std::string& Found, int Column) {
    return "ERROR Expected " + Description + " but instead found " + Found + " @1:" + std::to_string(Column);
}

// The text depends on the sets, not on the order or size of the numbers: type 12 (Word) comes out
// between SmallInt and AutoInc. Subtype 0 stands for a type's plain name, so {6} with {29} yields
// AutoInc without Integer, and {1} with {32} leaves nothing beyond NULL. The word "or" appears
// once two types follow NULL.
TEST(ExprTypeDescriptions, NameTheTypesInTheEngineOrderWithOrBeforeTheLast) {
    // An initializer_list does not own its elements. The backing arrays live as long as the local
    // array below because it is brace-initialised in place; rows copied out of this function would
    // point at dead memory.
    struct Case {
        std::initializer_list<uint8_t> Types;
        std::initializer_list<uint8_t> SubTypes;
        const char* Text;
    };
    const Case cases[] = {
        {{4, 5, 6, 12, 18}, {0, 29}, "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression"},
        {{4}, {0}, "NULL, Boolean expression"},
        {{1, 3}, {0, 22, 31, 50}, "NULL, FixedChar, GUID, String, Memo, or BLOB expression"},
        {{2, 10, 11}, {0}, "NULL, Date, Time, or Timestamp expression"},
        {{3}, {0, 22, 26}, "NULL, Memo, Graphic, or BLOB expression"},
        {{7}, {0, 21}, "NULL, Currency, or Float expression"},
        {{9, 15}, {0}, "NULL, Bytes, or VarBytes expression"},
        {{6}, {29}, "NULL, AutoInc expression"},
        {{1}, {32}, "NULL expression"},
        {{}, {}, "NULL expression"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}, {0, 21, 22, 26, 29, 31, 50}, kEqualsLeft},
    };
    for (const Case& c : cases) EXPECT_EQ(DescribeDataTypes(DataTypeSet(c.Types), SubTypeSet(c.SubTypes)), c.Text);

    // Token kinds are listed in a fixed order too: etFIELD comes before etCONST although the call
    // names them the other way round. Here two entries are enough for the ", or".
    EXPECT_EQ(DescribeTokenTypes({etFIELD}), "column name");
    EXPECT_EQ(DescribeTokenTypes({etCONST, etFIELD}), "column name, or constant value");
    EXPECT_EQ(DescribeTokenTypes({etFUNC, etUNARY, etEXTBINARY}),
              "unary operator, extended binary operator, or function name");
}

// The table lookup must work for operands in either order where the operator allows it: Date +
// SmallInt and LargeInt + Time both keep the date or time type. Narrow integers widen (Word +
// SmallInt is Integer), a LargeInt partner gives LargeInt, and integer division gives Float rather
// than an integer.
TEST(ExprBinaryResults, FollowThePairThenTheSwappedPair) {
    struct Case {
        TVORKELExprOperator Operator;
        // A Result of 0 means the pair has no result type, as for Date + Date. A 0 as operand is
        // an unknown type, and comparing two of those still yields Boolean.
        uint8_t Left, Right, Result;
    };
    const Case cases[] = {
        {eoEQ, 0, 0, dtBoolean},           {eoAND, dtBoolean, dtBoolean, dtBoolean},
        {eoLE, dtString, dtString, dtBoolean},
        {eoADD, dtString, dtString, dtString},  {eoADD, dtString, dtBlob, dtBlob},
        {eoADD, dtBlob, dtString, dtBlob},      {eoADD, dtBlob, dtBlob, dtBlob},
        {eoADD, dtDate, dtSmallInt, dtDate},    {eoADD, dtLargeInt, dtTime, dtTime},
        {eoADD, dtWord, dtSmallInt, dtInteger}, {eoADD, dtLargeInt, dtInteger, dtLargeInt},
        {eoADD, dtInteger, dtLargeInt, dtLargeInt}, {eoADD, dtBcd, dtFloat, dtFloat},
        {eoADD, dtBcd, dtWord, dtBcd},          {eoADD, dtLargeInt, dtBcd, dtBcd},
        {eoADD, dtBoolean, dtInteger, 0},       {eoADD, dtDate, dtDate, 0},
        {eoSUB, dtDate, dtDate, dtInteger},     {eoSUB, dtTime, dtTime, dtInteger},
        {eoSUB, dtTimestamp, dtDate, dtFloat},  {eoSUB, dtTimestamp, dtTime, dtFloat},
        {eoSUB, dtTimestamp, dtInteger, dtTimestamp}, {eoSUB, dtBcd, dtBcd, dtBcd},
        {eoMUL, dtSmallInt, dtSmallInt, dtInteger}, {eoMUL, dtDate, dtInteger, 0},
        {eoDIV, dtInteger, dtInteger, dtFloat}, {eoDIV, dtLargeInt, dtSmallInt, dtFloat},
        {eoDIV, dtBcd, dtFloat, dtFloat},       {eoDIV, dtBcd, dtInteger, dtBcd},
        {eoDIV, dtInteger, dtBcd, dtBcd},       {eoMOD, dtSmallInt, dtWord, dtInteger},
        {eoMOD, dtSmallInt, dtLargeInt, dtLargeInt}, {eoMOD, dtFloat, dtInteger, 0},
    };
    for (const Case& c : cases) {
        // The casts make a failure print the type numbers; a uint8_t sent to a stream comes out as
        // a raw character.
        EXPECT_EQ(BinaryResultType(c.Operator, c.Left, c.Right), c.Result)
            << int(c.Operator) << ' ' << int(c.Left) << ' ' << int(c.Right);
    }
}

// The left operand is checked first, against what the operator takes; the right one is then
// checked against what fits the left one's type. An accepted filter ends as "4 0 2 0", that is
// type Boolean, no subtype, size 2, no decimals. A refused one names the offending operand and its
// column: in "Name = 5" the 5 stands at column 8.
TEST(ExprVerifierFilters, CheckOperandsAgainstTheOperatorTables) {
    // Partners of a number. Boolean is missing, so "Price = Active" fails, yet "Qty = Active"
    // passes because an integer column takes the wider Boolean family.
    const std::string numeric = "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
    const std::string numberPartner =
        "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
    // Partners of a Boolean: whole numbers fit, so "Active = 1" passes, while the fractional 1.5
    // is refused.
    const std::string booleanFamily = "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
    // Serves two rules: both operands of MOD must be whole numbers, and so must whatever is added
    // to a date.
    const std::string integers = "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
    const std::string text = "NULL, FixedChar, GUID, String, Memo, or BLOB expression";
    // Named when a string literal beside a date or time column does not convert, as with February
    // 30 or 25:00. The text lists the three types whatever the column is, unlike a column of the
    // wrong kind, where "OrderDate = OrderTime" asks for Date or Timestamp.
    const std::string dateTime = "NULL, Date, Time, or Timestamp expression";
    // Several pairs stand here in both directions because the check is not symmetric: "Notes =
    // Data" passes while "Data = Notes" is refused at its right operand. Keep both rows when
    // changing the operator tables.
    const struct {
        const char* Text;
        // This member shares its name with the helper function. The calls in the rows below stand
        // outside the struct, so they still reach the function.
        std::string Expected;
    } cases[] = {
        {"Name = 'x'", "4 0 2 0"},
        {"Name = 5", Expected(text, "5", 8)},
        {"Code = Ident", "4 0 2 0"},
        {"Notes = Name", "4 0 2 0"},
        {"Name <> Notes", "4 0 2 0"},
        {"Notes = Data", "4 0 2 0"},
        {"Data = Notes", Expected("NULL expression", "Notes", 8)},
        {"Photo = Photo", Expected("NULL expression", "Photo", 9)},
        {"Name = Wide", Expected("NULL, FixedChar, GUID, or String expression", "Wide", 8)},
        {"Wide = 'a'", Expected(kEqualsLeft, "Wide", 1)},
        {"Photo > Data", Expected(kOrdered, "Photo", 1)},
        {"Data < Data", Expected("NULL expression", "Data", 8)},
        {"Hash = VarHash", "4 0 2 0"},
        {"Hash = Name", Expected("NULL, Bytes, or VarBytes expression", "Name", 8)},
        {"Active = 1", "4 0 2 0"},
        {"Active = 1.5", Expected(booleanFamily, "1.5", 10)},
        {"Active > FALSE", Expected(kOrdered, "Active", 1)},
        {"Qty = Active", "4 0 2 0"},
        {"Price = Active", Expected(numeric, "Active", 9)},
        {"Amount >= Cash", "4 0 2 0"},
        {"Qty > 'x'", Expected(numeric, "'x'", 7)},
        {"OrderDate = Stamp", "4 0 2 0"},
        {"OrderDate = OrderTime", Expected("NULL, Date, or Timestamp expression", "OrderTime", 13)},
        {"OrderTime < OrderTime", "4 0 2 0"},
        {"OrderTime = Stamp", Expected("NULL, Time expression", "Stamp", 13)},
        {"OrderDate = '2024-02-30'", Expected(dateTime, "'2024-02-30'", 13)},
        {"'2024-02-01' < OrderDate", "4 0 2 0"},
        {"Stamp >= '2024-02-01 10:30'", "4 0 2 0"},
        {"OrderTime = '10:30'", "4 0 2 0"},
        {"OrderTime = '25:00'", Expected(dateTime, "'25:00'", 13)},
        {"Active AND Price", Expected("NULL, Boolean expression", "Price", 12)},
        {"Name OR Active", Expected("NULL, Boolean expression", "Name", 1)},
        {"NOT Name", Expected("NULL, Boolean expression", "Name", 5)},
        {"-Name = 1", Expected(numeric, "Name", 2)},
        {"Qty MOD 2 = 1", "4 0 2 0"},
        {"Price MOD 2 = 1", Expected(integers, "Price", 1)},
        {"Qty MOD Price = 1", Expected(integers, "Price", 9)},
        {"OrderDate - 1 > OrderDate", "4 0 2 0"},
        {"Stamp - OrderTime > 0", "4 0 2 0"},
        {"1 - OrderDate = 1", Expected(numeric, "OrderDate", 5)},
        {"OrderDate + OrderDate = 1", Expected(integers, "OrderDate", 13)},
        {"Name + 1 = 'a'", Expected(text, "1", 8)},
        {"Price * Name > 1", Expected(numeric, "Name", 9)},
        {"Unknown = 1", "ERROR Expected column name but instead found Unknown @1:1"},
        {"Qty BETWEEN 1 AND 'x'", Expected(numeric, "'x'", 19)},
        {"Qty IN (1, 2.5, Active)", "4 0 2 0"},
        {"OrderDate IN ('2024-01-01', '2024-13-01')", Expected(dateTime, "'2024-13-01'", 29)},
        {"Name LIKE 'A%'", "4 0 2 0"},
        {"Notes NOT LIKE 'a%'", "4 0 2 0"},
        {"Qty LIKE '1%'", Expected("NULL, Memo expression", "Qty", 1)},
        {"Name LIKE 'a' ESCAPE 5", Expected("NULL, Memo expression", "5", 22)},
    };
    for (const auto& c : cases) EXPECT_EQ(OutcomeOf(c.Text, kFilter), c.Expected) << c.Text;
}

// The evaluator has no order for BYTES and VARBYTES, so no ordering
// comparison of them gets past the checker; equality still does.
TEST(ExprVerifierFilters, RejectOrderingComparisonsOfBytes) {
    for (const char* text : {"Hash > VarHash", "Hash < Hash", "VarHash >= Hash", "VarHash <= VarHash"}) {
        // The refused operand is the left one, so the expected name is cut from the front of the
        // text: four characters for Hash, seven for VarHash. A row starting with another column
        // would need its own length.
        EXPECT_EQ(OutcomeOf(text, kFilter), Expected(kOrdered, std::string(text).substr(0, text[0] == 'H' ? 4 : 7), 1))
            << text;
    }
    EXPECT_EQ(OutcomeOf("Hash <> VarHash", kFilter), "4 0 2 0");
    // A select item lets unknown types pass, but the type of Hash is known, so the ordering check
    // refuses it just as in a filter.
    EXPECT_EQ(OutcomeOf("Hash > VarHash", kSelectItem), Expected(kOrdered, "Hash", 1));
}

// BETWEEN is computed as >= and <=: its value and bounds must have an order,
// while IN compares for equality only.
TEST(ExprVerifierFilters, BetweenNeedsValuesThatOrder) {
    const std::string numeric = "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
    // BETWEEN is Boolean by itself, so an accepted row gives the same outcome in both modes. The
    // value is checked before the bounds: "Active BETWEEN ..." fails at column 1, whereas in "Qty
    // BETWEEN Active AND 2" Qty has an order and the lower bound is refused at column 13.
    for (const CheckMode* mode : {&kFilter, &kSelectItem}) {
        ExpectOutcomes(*mode, {
                                  {"Active BETWEEN FALSE AND TRUE", Expected(kOrdered, "Active", 1)},
                                  {"Active NOT BETWEEN FALSE AND TRUE", Expected(kOrdered, "Active", 1)},
                                  {"Hash BETWEEN Hash AND VarHash", Expected(kOrdered, "Hash", 1)},
                                  {"VarHash NOT BETWEEN Hash AND Hash", Expected(kOrdered, "VarHash", 1)},
                                  {"Qty BETWEEN Active AND 2", Expected(numeric, "Active", 13)},
                                  {"Qty BETWEEN 1 AND Price", "4 0 2 0"},
                                  {"Name BETWEEN 'a' AND Code", "4 0 2 0"},
                                  {"OrderDate BETWEEN '2024-01-01' AND Stamp", "4 0 2 0"},
                                  {"OrderTime NOT BETWEEN '10:00' AND '11:00'", "4 0 2 0"},
                                  {"Active IN (TRUE, 1)", "4 0 2 0"},
                                  {"Hash IN (VarHash)", "4 0 2 0"},
                              });
    }
}

// A NULL literal fits every type, so IS NULL and = NULL work on every column
// a comparison accepts; a `?` is no NULL literal.
TEST(ExprVerifierFilters, AcceptNullLiteralsBesideAnyComparableColumn) {
    // Walks the shared column table, so a column added there is tested here without further work.
    // One whose type is comparable with nothing would need the same exemption as the WIDECHAR
    // column.
    for (const TestColumn& column : kCustomer) {
        const std::string name = column.Name;
        for (const std::string& text : {name + " IS NULL", name + " IS NOT NULL", name + " = NULL",
                                        "NULL = " + name, name + " <> NULL", "NOT (" + name + " = NULL)"}) {
            // A WIDECHAR column is comparable with nothing; after a NULL on
            // the left nothing further is checked.
            const bool wideOnTheLeft = column.SubType == stWideChar && text.rfind("NULL", 0) != 0;
            const std::string outcome = OutcomeOf(text, kFilter);
            if (wideOnTheLeft) {
                // rfind with position 0 looks for a prefix, and returns 0 just when the outcome
                // starts with the error text. The rest is left open because the column differs
                // between the texts: Wide stands at 1 in "Wide = NULL" but at 6 in "NOT (Wide =
                // NULL)".
                EXPECT_EQ(outcome.rfind("ERROR Expected", 0), 0u) << text;
            } else {
                EXPECT_EQ(outcome, "4 0 2 0") << text;
            }
        }
    }
    // A NULL alone at the root keeps no type and is not turned into a comparison with TRUE, while
    // NOT NULL becomes Boolean. "NULL > Name" passes although "Name > NULL" below does not: a NULL
    // on the left ends the check.
    ExpectOutcomes(kFilter, {
                                {"NULL IS NULL", "4 0 2 0"},
                                {"Name >= NULL", "4 0 2 0"},
                                {"Notes <= NULL", "4 0 2 0"},
                                {"NULL > Name", "4 0 2 0"},
                                {"Qty < NULL", "4 0 2 0"},
                                {"Name LIKE NULL", "4 0 2 0"},
                                {"Qty IN (1, NULL)", "4 0 2 0"},
                                {"Name BETWEEN NULL AND 'z'", "4 0 2 0"},
                                {"NOT NULL", "4 0 2 0"},
                                {"NULL", "0 0 0 0"},
                            });
    // A text > or < the NULL literal has no result (only >= and <= read the
    // literal as empty text), so it is refused, also where unknown types pass.
    const std::string text = "NULL, FixedChar, GUID, String, Memo, or BLOB expression";
    for (const CheckMode* mode : {&kFilter, &kSelectItem}) {
        // The descriptions open with NULL even in these refusals. In the last row "NULL
        // expression" means that no type fits beside a BLOB under <, and the literal is refused
        // all the same.
        ExpectOutcomes(*mode, {
                                  {"Name > NULL", Expected(text, "NULL", 8)},
                                  {"Code < NULL", Expected(text, "NULL", 8)},
                                  {"Notes > NULL", Expected(text, "NULL", 9)},
                                  {"'abc' < NULL", Expected(text, "NULL", 9)},
                                  {"Data < NULL", Expected("NULL expression", "NULL", 8)},
                              });
    }
    FakeStatement statement;
    TVORKELExprTree tree = statement.Parse("? = NULL", TVORKELParseOptions{pmAllowParameters});
    TVORKELExprVerifier verifier;
    SetErrorContext(verifier, kWhere);
    // The second argument decides whether unknown types pass. With false the untyped ? is refused
    // as the left operand of =; a real NULL literal in its place would have been accepted.
    auto error = CatchEngineError([&] { verifier.VerifyExpression(tree.get(), true, false, true); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Expected " + std::string(kEqualsLeft) + " but instead found ? in SELECT SQL statement");
}

// String sizes count one extra byte, which a concatenation keeps once: Name is 21, so Name + Name
// is 21 + 21 - 1 = 41. The same sum holds with a memo of size 8: Name + Notes gives 21 + 8 - 1 =
// 28 and Notes + Notes gives 15.
TEST(ExprVerifierSelectItems, GiveEachOperatorItsResultTypeSizeAndDecimals) {
    // Subtype 21 marks Currency and survives arithmetic from either side, as in "Qty * Cash", but
    // a comparison drops it. A BCD result keeps the two decimals of Amount, even in "3 / Amount".
    // A sign keeps the operand's type, so -Small stays SmallInt where Small * 2 widens to Integer.
    ExpectOutcomes(kSelectItem, {
                                    {"Name + Name", "1 0 41 0"},
                                    {"Code || Name", "1 0 25 0"},
                                    {"Name + Notes", "3 22 28 0"},
                                    {"Notes + Notes", "3 22 15 0"},
                                    {"OrderDate - OrderDate", "6 0 4 0"},
                                    {"OrderTime - OrderTime", "6 0 4 0"},
                                    {"Stamp - OrderDate", "7 0 8 0"},
                                    {"Stamp - 1", "11 0 8 0"},
                                    {"OrderDate + 1", "2 0 4 0"},
                                    {"1 + OrderDate", "2 0 4 0"},
                                    {"OrderTime + Big", "10 0 4 0"},
                                    {"7 / 2", "7 0 8 0"},
                                    {"Small + Units", "6 0 4 0"},
                                    {"Small * 2", "6 0 4 0"},
                                    {"Big + Qty", "18 0 8 0"},
                                    {"Qty - Big", "18 0 8 0"},
                                    {"Price + Qty", "7 0 8 0"},
                                    {"Amount + Price", "7 0 8 0"},
                                    {"Amount + 1", "8 0 34 2"},
                                    {"Amount * Amount", "8 0 34 2"},
                                    {"3 / Amount", "8 0 34 2"},
                                    {"Cash + 1", "7 21 8 0"},
                                    {"Qty * Cash", "7 21 8 0"},
                                    {"Cash / Price", "7 21 8 0"},
                                    {"Cash > 1", "4 0 2 0"},
                                    {"Qty MOD Big", "18 0 8 0"},
                                    {"Small MOD Units", "6 0 4 0"},
                                    {"-Amount", "8 0 34 2"},
                                    {"-Small", "5 0 2 0"},
                                    {"+Cash", "7 21 8 0"},
                                    {"NOT Active", "4 0 2 0"},
                                    {"Active", "4 0 2 0"},
                                    {"Qty", "6 0 4 0"},
                                    {"Wide", "1 32 21 0"},
                                    {"Qty > 1 AND Name = 'a'", "4 0 2 0"},
                                    {"Qty BETWEEN 1 AND 2", "4 0 2 0"},
                                });
}

// Collects each node's parent as the checker linked it.
void ExpectParentLinks(const TVORKELExprToken* Node, const TVORKELExprToken* Parent) {
    // Leaves and the empty side of a unary operator end the recursion here.
    if (Node == nullptr) return;
    EXPECT_EQ(Node->UpperExpToken, Parent) << Shape(Node);
    ExpectParentLinks(Node->LeftExpToken, Node);
    ExpectParentLinks(Node->RightExpToken, Node);
    // The operands of IN, BETWEEN, LIKE and function calls hang in the argument list, not on the
    // left and right links, so both routes must be walked.
    for (const TVORKELExprToken* argument : Node->ArgumentExpTokens) ExpectParentLinks(argument, Node);
}

// Wrapping happens just where a truth value is needed. Comparisons stay as they are, a bare Active
// inside IF or in an IN list is left alone, and so is the arithmetic "Qty + 1" at the root, which
// a filter refuses later as not Boolean.
TEST(ExprVerifierBooleans, TurnBareOperandsOfNotAndOrAndTheRootIntoComparisonsWithTrue) {
    const struct {
        const char* Text;
        const char* Shape;
    } cases[] = {
        {"Active", "EQ(Active,TRUE)"},
        {"NOT Active", "NOT(EQ(Active,TRUE))"},
        {"Active = FALSE", "EQ(Active,FALSE)"},
        {"Active AND Qty", "AND(EQ(Active,TRUE),EQ(Qty,TRUE))"},
        {"Active OR Qty > 1", "OR(EQ(Active,TRUE),GT(Qty,1))"},
        {"NOT ID", "NOT(EQ(ID,TRUE))"},
        {"TRUE", "EQ(TRUE,TRUE)"},
        {"IF(Active, TRUE, FALSE)", "EQ(IF(Active,TRUE,FALSE),TRUE)"},
        {"Qty + 1", "ADD(Qty,1)"},
        {"Qty IN (Active, 2)", "IN(Qty,Active,2)"},
    };
    for (const auto& c : cases) {
        CheckedExpression checked = CheckText(c.Text, kFilter);
        // Stops the test before the tree of a failed check is read; the streamed message is
        // evaluated on failure, when the error exists.
        ASSERT_FALSE(checked.Error) << c.Text << ": " << checked.Error->Message;
        EXPECT_EQ(Shape(checked.Tree.get()), c.Shape) << c.Text;
        // A wrapped operand gains a new node between itself and its old parent, so its upward link
        // has to be set again along with that of the new TRUE constant.
        ExpectParentLinks(checked.Tree.get(), nullptr);
    }

    // The node keeps its place and position; the copy takes the column and
    // has none; the new constant is a BOOLEAN 1.
    CheckedExpression active = CheckText("NOT ID", kFilter);
    // The root is NOT, so its left child is the node that held ID and is now the comparison.
    const TVORKELExprToken& equal = *active.Tree->LeftExpToken;
    EXPECT_EQ(TypeOf(equal), "4 0 2 0");
    EXPECT_EQ(equal.TokenLiteral, "=");
    // Column 5 is where ID stands in "NOT ID". An error about the inserted = therefore still
    // points into the text as written.
    EXPECT_EQ(equal.Column, 5);
    EXPECT_EQ(equal.ArgumentCount(), 0);
    EXPECT_EQ(TypeOf(*equal.LeftExpToken), "6 29 4 0");
    EXPECT_EQ(equal.LeftExpToken->FieldNumber, 9);
    EXPECT_EQ(equal.LeftExpToken->Column, 0);
    EXPECT_EQ(TypeOf(*equal.RightExpToken), "4 0 2 0");
    EXPECT_EQ(platform::ReadLE<uint16_t>(equal.RightExpToken->Value()), 1);

    // Select items are not transformed.
    EXPECT_EQ(Shape(CheckText("NOT Active", kSelectItem).Tree.get()), "NOT(Active)");
}

// One expression mixes binary operators, NOT, an IN list, IF, UPPER and LIKE, so links through
// child pointers and through argument lists are checked at several depths, including below a
// wrapped operand.
TEST(ExprVerifierBooleans, LinkEveryNodeToItsParent) {
    CheckedExpression checked =
        CheckText("NOT Active AND (Qty IN (1, 2) OR IF(Active, 1, 2) > 0 OR UPPER(Name) LIKE 'A%')", kFilter);
    ASSERT_FALSE(checked.Error);
    ExpectParentLinks(checked.Tree.get(), nullptr);
}

// The expected numbers come from the engine's own conversions, so the test does not fix how a day
// or a time is encoded. What it fixes is that the literal's node changes type and holds the native
// value in place of its text, on whichever side it stands.
TEST(ExprVerifierLiterals, BecomeNativeValuesOfTheirDateOrTimePartner) {
    int32_t day = 0;
    ASSERT_TRUE(TryEngineStrToDate("2024-02-01", day));
    int32_t msecs = 0;
    ASSERT_TRUE(TryEngineStrToTime("10:30", msecs));
    const struct {
        const char* Text;
        bool LiteralOnTheRight;
        const char* Type;
        int64_t Value;
    } cases[] = {
        {"OrderDate = '2024-02-01'", true, "2 0 4 0", day},
        {"'2024-02-01' < OrderDate", false, "2 0 4 0", day},
        {"OrderTime >= '10:30'", true, "10 0 4 0", msecs},
    };
    for (const auto& c : cases) {
        CheckedExpression checked = CheckText(c.Text, kFilter);
        ASSERT_FALSE(checked.Error) << c.Text;
        const TVORKELExprToken& literal =
            c.LiteralOnTheRight ? *checked.Tree->RightExpToken : *checked.Tree->LeftExpToken;
        EXPECT_EQ(TypeOf(literal), c.Type) << c.Text;
        EXPECT_EQ(platform::ReadLE<int32_t>(literal.Value()), c.Value) << c.Text;
    }
    CheckedExpression stamp = CheckText("Stamp BETWEEN '2024-02-01' AND '2024-02-01 10:30'", kFilter);
    ASSERT_FALSE(stamp.Error);
    // Argument 0 is the tested value, 1 the lower bound and 2 the upper. The lower bound has no
    // time part, yet it becomes a Timestamp of size 8 because its partner Stamp is one, not a Date
    // of size 4.
    EXPECT_EQ(TypeOf(*stamp.Tree->GetArgumentToken(1)), "11 0 8 0");
    EXPECT_EQ(platform::ReadLE<double>(stamp.Tree->GetArgumentToken(2)->Value()), DayTimeToTimestamp(day, msecs));
    // Beside a parameter that took a DATE type (and no size) the literal keeps
    // the size of its native value.
    FakeStatement statement;
    // The parameter takes its type from OrderDate and passes it on to the literal. It has size 0,
    // and a literal that copied that size would have no room for its four-byte day number.
    TVORKELExprTree between = statement.Parse("? BETWEEN OrderDate AND '2024-02-01'", kWhere.Options);
    TVORKELExprVerifier verifier;
    SetErrorContext(verifier, kWhere);
    verifier.OnVerifyField = BindColumns(kCustomer);
    verifier.VerifyExpression(between.get(), true, false, true);
    const TVORKELExprToken& high = *between->GetArgumentToken(2);
    EXPECT_EQ(TypeOf(high), "2 0 4 0");
    ASSERT_NE(high.Value(), nullptr);
    EXPECT_EQ(platform::ReadLE<int32_t>(high.Value()), day);
    // Only against a date or time: a string column leaves the text alone.
    CheckedExpression text = CheckText("Name = '2024-02-01'", kFilter);
    // The text stays a string: ten characters plus one give size 11.
    EXPECT_EQ(TypeOf(*text.Tree->RightExpToken), "1 0 11 0");
}

// Parameters are reported in order, joined by |. Strings bring their size and BCD its decimals,
// while numbers and dates leave the size at 0. With two BETWEEN bounds of different types, Date
// and Timestamp, the parameter ends as Timestamp. Two parameters facing each other have nothing to
// take a type from, and the error points at the left one.
TEST(ExprVerifierParameters, TakeTheTypeOfTheOperandTheyMeet) {
    EXPECT_EQ(ParameterTypes("Name = ?"), "1 0 21 0");
    EXPECT_EQ(ParameterTypes("? > Price"), "7 0 0 0");
    EXPECT_EQ(ParameterTypes("Amount <= ?"), "8 0 0 2");
    EXPECT_EQ(ParameterTypes("Qty IN (?, 2, ?)"), "6 0 0 0|6 0 0 0");
    EXPECT_EQ(ParameterTypes("? BETWEEN OrderDate AND Stamp"), "11 0 0 0");
    EXPECT_EQ(ParameterTypes("Name LIKE ?"), "1 0 21 0");
    EXPECT_EQ(ParameterTypes("Notes + ? = 'a'"), "3 22 1 0");
    EXPECT_EQ(ParameterTypes("? = ?"), "ERROR Cannot infer parameter type in SELECT SQL statement @1:1");
    EXPECT_EQ(ParameterTypes("Qty = 1 AND ? = ?"), "ERROR Cannot infer parameter type in SELECT SQL statement @1:13");
    // Without SetupParameters a parameter stays untyped and passes only
    // where unknown types are allowed.
    EXPECT_EQ(ParameterTypes("Name = ?", false, true), "0 0 0 0");
    // Both switches are off here, so the parameter gets no type and the comparison with Qty
    // refuses it. The row above differs in letting unknown types pass.
    EXPECT_EQ(ParameterTypes("Qty > ?", false, false),
              "ERROR Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
              "instead found ? in SELECT SQL statement @1:7");
}

TEST(ExprVerifierColumns, FailForUnknownNamesAndStayUnboundWithoutACallback) {
    CheckedExpression unknown = CheckText("Qty = 1 OR Nothing = 2", kFilter);
    ASSERT_TRUE(unknown.Error);
    EXPECT_EQ(Outcome(unknown), "ERROR Expected column name but instead found Nothing @1:12");

    // No callback: columns keep no type, and fail the first check unless
    // unknown types are allowed.
    TVORKELExprTree tree = ParseWith("Name LIKE 'x'", kFilterOptions);
    TVORKELExprVerifier verifier;
    SetErrorContext(verifier, kFilter);
    auto error = CatchEngineError([&] { verifier.VerifyExpression(tree.get(), true, false, true); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Expected NULL, Memo expression but instead found Name in filter expression");
    // A check writes into the nodes it visits, so the second attempt gets a newly parsed tree. The
    // verifier itself is reused, which also requires that the failed check leave nothing behind in
    // it.
    tree = ParseWith("Name LIKE 'x'", kFilterOptions);
    // Differs from the refused call above in the second argument alone, which lets the untyped
    // Name through. The column then keeps type 0 and field number 0, the state of an unbound
    // column.
    verifier.VerifyExpression(tree.get(), true, true, true);
    EXPECT_EQ(TypeOf(*tree->GetArgumentToken(0)), "0 0 0 0");
    EXPECT_EQ(tree->GetArgumentToken(0)->FieldNumber, 0);

    // A * column is never bound.
    TVORKELExprTree all = ParseWith("COUNT(*)", kSelectOptions);
    // The handler answers false for whatever it is given. The check passes because the star is not
    // handed to it, and COUNT still gets its Integer type.
    verifier.OnVerifyField.Handler = [](TVORKELExprToken&) { return false; };
    verifier.VerifyExpression(all.get(), false, true, false);
    EXPECT_EQ(TypeOf(*all), "6 0 4 0");
}

TEST(ExprVerifierColumns, KeepTheFlagsOfAnOuterCheckWhenTheCallbackChecksAnother) {
    TVORKELExprVerifier verifier;
    SetErrorContext(verifier, kFilter);
    TVORKELVerifyFieldEvent bind = BindColumns(kCustomer);
    bool nested = false;
    // The inner check runs on the same verifier while the outer one is halfway, and with opposite
    // flags. If those leaked out, the outer root would stay a plain Active instead of becoming
    // EQ(Active,TRUE).
    verifier.OnVerifyField.Handler = [&](TVORKELExprToken& Token) {
        // The inner check calls this handler again for its own column; without the flag the two
        // would recurse without end.
        if (!nested) {
            nested = true;
            TVORKELExprTree inner = ParseWith("Active", kSelectOptions);
            verifier.VerifyExpression(inner.get(), false, true, false);
            EXPECT_EQ(Shape(inner.get()), "Active");
        }
        return bind.Handler(Token);
    };
    TVORKELExprTree tree = ParseWith("Active", kFilterOptions);
    verifier.VerifyExpression(tree.get(), true, false, true);
    EXPECT_EQ(Shape(tree.get()), "EQ(Active,TRUE)");
}

// The caller's context decides the error code and the wording: the same mistake gives 10051 with
// the table name in a filter and 11949 in a select item. Message holds the bare sentence, and What
// adds the prefix and the position.
TEST(ExprVerifierErrors, CarryTheCallersCodeTableContextAndPosition) {
    CheckedExpression filter = CheckText("Name = 5", kFilter);
    ASSERT_TRUE(filter.Error);
    EXPECT_EQ(filter.Error->Code, VORKEL_INVALIDFILTER);
    EXPECT_EQ(filter.Error->What,
              "VORKEL Engine Error # 10051 Filter error for the table 'customer' - Expected NULL, FixedChar, GUID, "
              "String, Memo, or BLOB expression but instead found 5 in filter expression at line 1, column 8");

    CheckedExpression sql = CheckText("Name = 5", kSelectItem);
    ASSERT_TRUE(sql.Error);
    EXPECT_EQ(sql.Error->Code, VORKEL_SQLPARSE);
    EXPECT_EQ(sql.Error->What,
              "VORKEL Engine Error # 11949 SQL parsing error - Expected NULL, FixedChar, GUID, String, Memo, or BLOB "
              "expression but instead found 5 in SELECT SQL statement at line 1, column 8");

    // Positions follow the caller's line offset; general errors are placed at
    // the operand written last.
    TVORKELExprParser parser;
    LoadSql(parser, "Qty = 1 AND\r\n  Name = 5", 3, 7);
    TVORKELExprTree tree = parser.ParseExpression1(kSelectOptions);
    TVORKELExprVerifier verifier;
    SetErrorContext(verifier, kSelectItem);
    verifier.OnVerifyField = BindColumns(kCustomer);
    auto error = CatchEngineError([&] { verifier.VerifyExpression(tree.get(), false, true, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Line, 4);
    EXPECT_EQ(error->Column, 10);
    error = CatchEngineError([&] { verifier.GeneralError(tree.get(), "Something wrong"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Something wrong in SELECT SQL statement");
    EXPECT_EQ(error->Line, 4);
    EXPECT_EQ(error->Column, 10);
    error = CatchEngineError([&] { verifier.GeneralError(2, 3, "Other"); });
    EXPECT_EQ(error->Message, "Other in SELECT SQL statement");
    EXPECT_EQ(error->Line, 2);
    EXPECT_EQ(error->Column, 3);
    // Unlike the general error, this one is placed at the node's own token. The first = is the
    // fifth character of a line starting at column 7, hence 5 + 7 - 1 = 11.
    error = CatchEngineError([&] { verifier.ExpectedExpressionError(tree->LeftExpToken, "a number"); });
    EXPECT_EQ(error->Message, "Expected a number but instead found = in SELECT SQL statement");
    EXPECT_EQ(error->Column, 11);
}

TEST(ExprProbe, PrintsTheTypeOfAWellTypedExpressionOrItsTypeError) {
    const struct {
        // A whole command line in one string, so expressions that contain string literals are
        // wrapped in double quotes and the others in single quotes.
        std::string Arguments;
        std::string Output;
        int Status;
    } cases[] = {
        {"expr --table customer --schema 'Name:VARCHAR(20)' 'Name = 5'",
         "ERROR 10051 VORKEL Engine Error # 10051 Filter error for the table 'customer' - Expected NULL, FixedChar, "
         "GUID, String, Memo, or BLOB expression but instead found 5 in filter expression at line 1, column 8\n",
         1},
        {"expr --table customer --schema 'Name:VARCHAR(20)' 'Name IS NULL'", "4 0 2 0 True\n", 0},
        {"expr --table customer --schema 'Name:VARCHAR(20)' 'Name = NULL'", "4 0 2 0 True\n", 0},
        {"expr --table customer --schema 'Hash:BYTES(8)' \"Hash = 'x'\"",
         "ERROR 10051 VORKEL Engine Error # 10051 Filter error for the table 'customer' - Expected NULL, Bytes, or "
         "VarBytes expression but instead found 'x' in filter expression at line 1, column 8\n",
         1},
        {"expr --table customer --schema 'Qty:INTEGER' 'Qty + 1'",
         "ERROR 10051 VORKEL Engine Error # 10051 Filter error for the table 'customer' - filter expression must be "
         "a boolean expression at line 0, column 0\n",
         1},
        {"expr --table customer --schema 'Qty:INTEGER' 'Qty'", "4 0 2 0 False\n", 0},
        {"expr --sql \"REPEAT('ab', 3)\"", "1 0 7 0 ababab\n", 0},
        {"expr --sql 'IF(1 > 0, 1, 2.5)'", "7 0 8 0 1\n", 0},
        {"expr --sql --schema 'Amount:BCD(10,2),Qty:INTEGER' 'Amount + Qty'", "8 0 34 2 NULL\n", 0},
        {"expr --sql --table T --schema 'Notes:MEMO' 'T.Notes'", "3 22 8 0 NULL\n", 0},
        {"expr --sql \"COALESCE(NULL, '')\"",
         "ERROR 11949 VORKEL Engine Error # 11949 SQL parsing error - At least one of the COALESCE expression "
         "arguments must be a non-NULL value in SELECT SQL statement at line 1, column 10\n",
         1},
    };
    for (const auto& c : cases) {
        auto [output, status] = RunProbe(c.Arguments);
        EXPECT_EQ(output, c.Output) << c.Arguments;
        EXPECT_EQ(status, c.Status) << c.Arguments;
    }
}

}  // namespace
