// The evaluator: the walk over the tree, column loading, NOT, AND and OR,
// the comparisons with their NULL rules over the type pairs, the compare
// tokens, and the predicates LIKE, IN, IN (SELECT ...) and BETWEEN.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/eval/expr_in_list.h"
#include "tests/engine/expr/expr_eval_test_support.h"

namespace exprtest {
namespace {

// Two NULLs count as equal here, so =, >= and <= hold between them, while a single NULL makes
// every tested comparison of a number False except <>. The result is plain True or False, not
// unknown, which is why NOT (NULL = 5) is True. The figures before each value pin the result type
// as well, so a NULL operand must not change it.
TEST(ExprEvaluatorNulls, ComparisonsFollowTheNullRulesAndAreNeverNull) {
    ExpectTypedValues({
        {"NULL = NULL", "4 0 2 0 True"},
        {"NULL <> NULL", "4 0 2 0 False"},
        {"NULL >= NULL", "4 0 2 0 True"},
        {"NULL <= NULL", "4 0 2 0 True"},
        {"NULL > NULL", "4 0 2 0 False"},
        {"NULL < NULL", "4 0 2 0 False"},
        {"5 = NULL", "4 0 2 0 False"},
        {"5 <> NULL", "4 0 2 0 True"},
        {"5 >= NULL", "4 0 2 0 False"},
        {"NULL < 5", "4 0 2 0 False"},
        {"NOT (NULL = 5)", "4 0 2 0 True"},
        // Ordering comparisons of a text read the NULL literal as empty text.
        {"'abc' >= NULL", "4 0 2 0 True"},
        {"'abc' <= NULL", "4 0 2 0 False"},
        {"'abc' = NULL", "4 0 2 0 False"},
    });
}

TEST(ExprEvaluatorNulls, NullColumnsCompareByTheSameRules) {
    // Only Qty is set. Every other column used below is absent from the row and therefore reads as
    // NULL.
    const TestRow row{{"Qty", "5"}};
    ExpectValues({
                     {"Small = Big", "True"},      // both NULL
                     {"Qty = Small", "False"},     // one NULL
                     {"Qty <> Small", "True"},
                     {"Price >= Amount", "True"},  // both NULL
                     {"Qty > Small", "False"},
                     {"Name IS NULL", "True"},
                     {"Qty IS NOT NULL", "True"},
                 },
                 row);
}

TEST(ExprEvaluatorCompare, TypePairsCompareByTheirRules) {
    // Some values are picked to expose a wrong conversion. Units 65535 and Small -1 share the same
    // 16 bits, so they would compare equal if signedness were ignored. Active holds 5 and Big
    // holds 1, so they match only by truth, not by number.
    const TestRow row{{"Active", "5"},         {"Units", "65535"},       {"Small", "-1"},
                      {"Amount", "2.5"},       {"Price", "2.5"},         {"Big", "1"},
                      {"OrderDate", "2024-03-01"}, {"Stamp", "2024-03-01 00:00"}, {"OrderTime", "10:30"},
                      {"Hash", "abc"},         {"VarHash", "abc"},       {"Name", "abc"},
                      {"Notes", "abc"},        {"Qty", "2"}};
    ExpectValues({
                     // Strings compare case-sensitively, memos as texts.
                     {"Name = 'abc'", "True"},
                     {"Name = 'ABC'", "False"},
                     {"Name < 'abd'", "True"},
                     {"Notes = Name", "True"},
                     // A BOOLEAN counts by its truth against integers.
                     {"Active = 5", "True"},
                     {"Active = Big", "True"},
                     {"Active = 0", "False"},
                     {"Big = Active", "True"},
                     {"Active <> FALSE", "True"},
                     // WORD is unsigned, SMALLINT signed.
                     {"Units = Small", "False"},
                     {"Units > Small", "True"},
                     {"Units = 65535", "True"},
                     // BCD compares in currency units.
                     {"Amount = Price", "True"},
                     {"Amount = 2.5", "True"},
                     {"Amount > Qty", "True"},
                     {"Qty < Amount", "True"},
                     {"Price = 2.5", "True"},
                     {"Qty < 2.0000001", "True"},
                     // A DATE is the TIMESTAMP of its midnight.
                     {"OrderDate = Stamp", "True"},
                     {"Stamp >= OrderDate", "True"},
                     {"OrderTime > CAST('10:29' AS TIME)", "True"},
                     // BYTES and VARBYTES compare their bytes.
                     {"Hash = VarHash", "True"},
                     {"Hash <> VarHash", "False"},
                 },
                 row);
    // One millisecond past midnight is enough to put the timestamp after the date, so the time
    // part must not be dropped in the comparison.
    ExpectValues({{"OrderDate < Stamp", "True"}}, TestRow{{"OrderDate", "2024-03-01"}, {"Stamp", "2024-03-01 00:00:00.001"}});
    // The two decimals of 2.00 must not matter against an integer 2.
    ExpectValues({{"Amount = Qty", "True"}}, TestRow{{"Amount", "2.00"}, {"Qty", "2"}});
    // These neighbours round to the same double, so the comparison holds only if it is done on
    // 64-bit integers.
    ExpectValues({{"9223372036854775807 > 9223372036854775806", "True"}});
}

TEST(ExprEvaluatorCompare, LargeIntegersCompareExactlyAndNaNIsUnordered) {
    // 9007199254740993 is 2 to the power 53 plus 1, the first positive integer a double cannot
    // hold. Converted to double it would become 9007199254740992, and all three results below
    // would flip.
    const TestRow row{{"Big", "9007199254740993"}, {"Price", "9007199254740992"}};
    ExpectValues({{"Big = 9007199254740992", "False"}, {"Big > 9007199254740992", "True"}, {"Big > Price", "True"}},
                 row);
    // SQRT(-1) yields NaN, which unlike NULL does not equal itself: = and the ordering operators
    // are False and only <> is True. NULL = NULL is True, so a NaN must not be routed through the
    // NULL rules.
    ExpectValues({{"SQRT(-1) = SQRT(-1)", "False"},
                  {"SQRT(-1) <> 1.0", "True"},
                  {"SQRT(-1) >= 1.0", "False"},
                  {"SQRT(-1) < 1.0", "False"}});
}

TEST(ExprEvaluatorCompare, ResultsDependOnTheLocaleOfTheComparison) {
    // Locale 0 compares bytes; a table locale collates (case still counts).
    EXPECT_EQ(EvaluateText("'a' < 'B'", {}, kSelectItem, 0).Text(), "False");
    // By bytes 'a' is 97 and 'B' is 66, so the order above is False. Collation puts a before B
    // whatever the case, and the same expression turns True.
    EXPECT_EQ(EvaluateText("'a' < 'B'", {}, kSelectItem, 1041).Text(), "True");
    // Collation changes the order only. Equality under a table locale still tells 'a' from 'A', so
    // a case-insensitive match needs the flag of a compare token.
    EXPECT_EQ(EvaluateText("'a' = 'A'", {}, kSelectItem, 1041).Text(), "False");
}

TEST(ExprEvaluatorLogic, AndOrShortCircuitOnTheLeftValueWord) {
    // The row records in Loads how often each column was loaded, keyed by the upper-case column
    // name. That makes a skipped operand visible even where the result would be the same.
    TestRow row{{"Qty", "5"}};
    EXPECT_EQ(ValueOf("Qty > 10 AND Small = 1", row), "False");
    EXPECT_EQ(row.Loads.count("SMALL"), 0u) << "the right operand of a false AND is not evaluated";
    EXPECT_EQ(ValueOf("Qty > 1 OR Small = 1", row), "True");
    EXPECT_EQ(row.Loads.count("SMALL"), 0u) << "the right operand of a true OR is not evaluated";
    // A true left side does not decide an AND, so Small has to be loaded, exactly once, although
    // the row has no value for it and it reads as NULL.
    EXPECT_EQ(ValueOf("Qty > 1 AND Small IS NULL", row), "True");
    EXPECT_EQ(row.Loads["SMALL"], 1);
    // In the first two cases the left side leaves the result open and the right side settles it.
    // NOT binds looser than the comparison, so the last case negates Qty = 5 as a whole.
    ExpectValues({{"Qty < 1 OR Qty = 5", "True"}, {"Qty = 5 AND Qty < 1", "False"}, {"NOT Qty = 5", "False"}}, row);
}

TEST(ExprEvaluatorLogic, ShortCircuitCopiesTheLeftValueWordAsItIs) {
    // A BOOLEAN column holding 5 decides an OR: its word passes unchanged,
    // while an evaluated AND is normalised to 1.
    const TestRow row{{"Active", "5"}};
    // The word 5 is nonzero, so the left side alone decides the OR and Qty is not needed. Code
    // that reads a BOOLEAN result must therefore test for nonzero instead of comparing with 1.
    Evaluated orResult = EvaluateText("Active OR Qty = 1", row);
    ASSERT_FALSE(orResult.Error);
    EXPECT_EQ(RawWord(orResult.Root()), 5);
    // The left 5 does not decide an AND, so the right side is evaluated too and the result is
    // written anew as 1 instead of being copied.
    Evaluated andResult = EvaluateText("Active AND Active", row);
    EXPECT_EQ(RawWord(andResult.Root()), 1);
    // The negation is logical, not bitwise: flipping the bits of 5 would give -6, which is nonzero
    // and would still count as true.
    Evaluated notResult = EvaluateText("NOT Active", row);
    EXPECT_EQ(RawWord(notResult.Root()), 0);
    Evaluated comparison = EvaluateText("Active = 5", row);
    EXPECT_EQ(RawWord(comparison.Root()), 1) << "true is written as 1";
}

TEST(ExprEvaluatorLogic, FiltersTransformBareBooleansAndEvaluateThem) {
    const TestRow row{{"Active", "1"}, {"Qty", "3"}};
    // Qty becomes Qty = TRUE, which an INTEGER meets by its truth.
    EXPECT_EQ(EvaluateText("Active AND Qty", row, kFilter).Text(), "True");
    // The row does not set Units, so the condition on it is False by the rule for a single NULL.
    // NOT turns that into True, while the next case uses it directly and fails.
    EXPECT_EQ(EvaluateText("Active AND NOT Units", row, kFilter).Text(), "True");
    EXPECT_EQ(EvaluateText("Active AND Units", row, kFilter).Text(), "False");
}

// LIKE follows the same two-valued scheme as the comparisons. A NULL text matches no pattern, not
// even '%', so LIKE is False and NOT LIKE is True, and a NULL pattern matches nothing either. With
// ESCAPE '!' the pattern 'a!%b' stands for the literal text a%b, so its percent sign is no
// wildcard.
TEST(ExprEvaluatorPredicates, LikeAndNotLike) {
    const TestRow row{{"Name", "Smith"}, {"Code", "a%b"}};
    ExpectValues({
                     {"Name LIKE 'S%'", "True"},
                     {"Name LIKE 's%'", "False"},
                     {"Name LIKE '_mith'", "True"},
                     {"Name NOT LIKE 'S%'", "False"},
                     {"Code LIKE 'a!%b' ESCAPE '!'", "True"},
                     {"Code LIKE 'a!%c' ESCAPE '!'", "False"},
                     {"NULL LIKE '%'", "False"},
                     {"NULL NOT LIKE 'a%'", "True"},
                     {"Ident LIKE '%'", "False"},
                     {"Name LIKE NULL", "False"},
                 },
                 row);
}

// Membership is decided with the rules of =, so a NULL finds a NULL item, and a NULL item leaves 5
// IN (1, NULL) False instead of unknown. NOT IN is the exact opposite, which makes NULL NOT IN (1,
// 2) True. Items may differ in type from the tested value: 2 matches 2.0.
TEST(ExprEvaluatorPredicates, InNotInAndTheirNullRules) {
    ExpectValues({
        {"3 IN (1, 2, 3)", "True"},
        {"4 IN (1, 2, 3)", "False"},
        {"4 NOT IN (1, 2, 3)", "True"},
        {"NULL IN (1, NULL)", "True"},
        {"NULL IN (1, 2)", "False"},
        {"NULL NOT IN (1, 2)", "True"},
        {"5 IN (1, NULL)", "False"},
        {"'b' IN ('a', 'b')", "True"},
        {"2 IN (1.5, 2.0)", "True"},
    });
}

TEST(ExprEvaluatorPredicates, InStopsAtTheFirstMatchingItem) {
    TestRow row{{"Qty", "3"}};
    // The match on the constant 3 comes before both columns, so neither may be loaded. Qty also
    // holds 3, which is why only the load counts can show where the search stopped.
    EXPECT_EQ(ValueOf("3 IN (1, 2, 3, Qty, Small)", row), "True");
    EXPECT_EQ(row.Loads.count("QTY"), 0u);
    EXPECT_EQ(row.Loads.count("SMALL"), 0u);
    // Without a match the whole list is walked: 4 differs from 1 and from Qty's 3, and Small is
    // NULL. Each column is loaded once.
    EXPECT_EQ(ValueOf("4 IN (1, Qty, Small)", row), "False");
    EXPECT_EQ(row.Loads["QTY"], 1);
    EXPECT_EQ(row.Loads["SMALL"], 1);
}

TEST(ExprEvaluatorPredicates, ALongListOfSmallAndLargeIntegersIsSearchedInOrder) {
    // Literals below 32768 are SMALLINT, larger ones INTEGER: the list
    // still sorts as one, and every answer is the linear search's.
    std::string list = "(";
    // Yields 1, 2001, 4001 and so on up to 78001. The change of literal type falls between 32001
    // and 34001, and together with the 100000 appended next the list has 41 distinct items.
    for (int i = 0; i < 40; ++i) list += std::to_string(i * 2000 + 1) + ", ";
    list += "100000)";
    // The second string is the answer for IN. The values cover the first and last item, both sides
    // of the type change, gaps between items, and numbers below and between the largest items.
    for (const auto& [tested, expected] : std::vector<std::pair<std::string, std::string>>{
             {"1", "True"}, {"2001", "True"}, {"32001", "True"}, {"34001", "True"}, {"78001", "True"},
             {"100000", "True"}, {"2", "False"}, {"80001", "False"}, {"-8", "False"},
             {"32767", "False"}, {"NULL", "False"}}) {
        for (const char* op : {" IN ", " NOT IN "}) {
            const std::string text = tested + op + list;
            Evaluated evaluated = EvaluateText(text);
            ASSERT_FALSE(evaluated.Error) << text;
            const bool negated = std::string(op) == " NOT IN ";
            // NOT IN must give the opposite of IN for every tested value. NULL follows this too:
            // no item is NULL, so IN is False and NOT IN is True.
            const std::string want = tested == "NULL" ? (negated ? "True" : "False")
                                     : negated       ? (expected == "True" ? "False" : "True")
                                                     : expected;
            EXPECT_EQ(evaluated.Text(), want) << text;
            // Searched in order: sorted items, or (a tested INTEGER every item
            // fits) the packed array of values the type checker made.
            const vorkellb::TVORKELExprToken* packed = vorkellb::PackedInListOf(evaluated.Root());
            // The packed form is optional: a null pointer means the list was not packed, and then
            // the sorted arguments must hold the items. Either way all 41 have to be there, so no
            // item got lost on the way.
            if (packed != nullptr) {
                EXPECT_EQ(vorkellb::PackedInListValueCount(*packed), 41) << text;
            } else {
                EXPECT_EQ(evaluated.Root().SortedArguments.size(), 41u) << text;
            }
        }
    }
}

// BETWEEN behaves like value >= low AND value <= high with the comparison rules for NULL, and both
// bounds are inclusive. So 5 BETWEEN 1 AND NULL fails on its second half, while NULL BETWEEN NULL
// AND NULL passes both halves. NOT BETWEEN inverts the finished result, so a NULL bound makes it
// True.
TEST(ExprEvaluatorPredicates, BetweenAndNotBetween) {
    const TestRow row{{"OrderDate", "2024-03-01"}};
    ExpectValues({
                     {"5 BETWEEN 1 AND 10", "True"},
                     {"5 BETWEEN 6 AND 10", "False"},
                     {"5 BETWEEN 1 AND 5", "True"},
                     {"5 BETWEEN 1 AND NULL", "False"},
                     {"5 NOT BETWEEN 1 AND NULL", "True"},
                     {"5 BETWEEN NULL AND 10", "False"},
                     {"NULL BETWEEN NULL AND NULL", "True"},
                     {"NULL BETWEEN 1 AND 10", "False"},
                     {"5 NOT BETWEEN 1 AND 10", "False"},
                     {"'b' BETWEEN 'a' AND 'c'", "True"},
                     {"OrderDate BETWEEN '2024-01-01' AND '2024-12-31'", "True"},
                 },
                 row);
}

// An IN (SELECT ...) token over a sub-query stand-in: 5 [NOT] IN (SELECT ...).
TVORKELExprTree SubSelectTree(TVORKELExprOperator Operator, FakeSubQuery& Query) {
    // The tree is put together by hand, without parser or type checker, so types and sizes that
    // checking would normally settle must be set here.
    TVORKELExprTree root(new TVORKELExprToken);
    root->TokenType = etEXTBINARY;
    root->TokenOperator = Operator;
    root->DataType = dtBoolean;
    root->ChangeDataSize(2);
    auto* tested = new TVORKELExprToken;
    tested->TokenType = etCONST;
    tested->DataType = dtInteger;
    // The size is set before the write so that the value has room for the four bytes of the
    // integer 5.
    tested->ChangeDataSize(4);
    platform::WriteLE<int32_t>(tested->Value(), 0, 5);
    auto* column = new TVORKELExprToken;
    column->TokenType = etFIELD;
    // The token only points at the caller's query, which must outlive the tree. The tests declare
    // the query before the trees, so it is destroyed after them.
    column->SourceObject = &Query;
    // The order counts: argument 0 is the tested value and argument 1 the column that leads to the
    // sub-query.
    root->SetArgumentToken(0, tested);
    root->SetArgumentToken(1, column);
    return root;
}

TEST(ExprEvaluatorPredicates, SubSelectInAsksTheSubQueryForEachEvaluation) {
    FakeSubQuery query;
    TVORKELExprTree in = SubSelectTree(eoSUBIN, query);
    TVORKELExprTree notIn = SubSelectTree(eoNOTSUBIN, query);
    for (int32_t count : {0, 2}) {
        // The record count stands for the rows the filtered sub-query finds: 0 means no match,
        // anything else a match.
        query.Cursor.RecordCount = count;
        // No record and no loader are passed. The column of the sub-query is not loaded like a row
        // column, which would raise an error without a loader.
        EvaluateExpression(in.get(), nullptr, 0, {});
        EXPECT_EQ(ValueText(*in), count != 0 ? "True" : "False");
        EXPECT_EQ(query.LastToken, in.get()) << "the filter is built from the IN token";
        EvaluateExpression(notIn.get(), nullptr, 0, {});
        EXPECT_EQ(ValueText(*notIn), count != 0 ? "False" : "True");
    }
    // Two trees evaluated for two counts make four builds, so no result is carried over from one
    // evaluation to the next.
    EXPECT_EQ(query.Builds, 4);
    // The last evaluation of this tree saw two records, yet the word is 1: the count is reduced to
    // a truth value, not copied.
    EXPECT_EQ(RawWord(*in), 1);
}

TEST(ExprEvaluatorPredicates, SubSelectWithoutAQueryManagerIsFalse) {
    FakeSubQuery query;
    TVORKELExprTree in = SubSelectTree(eoSUBIN, query);
    // With the link cut the evaluator has no sub-query to ask. It must answer False without
    // raising, since an exception here would fail the test.
    in->GetArgumentToken(1)->SourceObject = nullptr;
    EvaluateExpression(in.get(), nullptr, 0, {});
    EXPECT_EQ(ValueText(*in), "False");
}

// Turns the root comparison of a checked tree into a compare token as the
// rewriting prepares it.
Evaluated CompareToken(std::string_view Text, const TestRow& Row, int32_t PartialLength, bool CaseInsensitive,
                       uint32_t LocaleID = 0) {
    // The text is checked as an ordinary comparison first, so both operands have their types
    // before the root is altered.
    Evaluated evaluated{CheckText(Text, kSelectItem), std::nullopt};
    EXPECT_FALSE(evaluated.Checked.Error) << Text;
    TVORKELExprToken& root = *evaluated.Checked.Tree;
    // Only the token type changes. The operator stays, so the same token still tells = from <>.
    root.TokenType = etCOMPARE;
    root.PartialLength = PartialLength;
    root.CaseInsensitive = CaseInsensitive;
    // An engine error is kept in the result instead of thrown, so a failing case shows up in the
    // text the caller compares.
    evaluated.Error = CatchEngineError([&] { EvaluateExpression(&root, nullptr, LocaleID, RowLoader(Row)); });
    return evaluated;
}

TEST(ExprEvaluatorCompareTokens, PrefixAndCaseInsensitiveMatches) {
    // A partial length above 0 asks for a match on that many leading characters, and 0 for the
    // whole text. With 3, 'abcdef' matches 'abc' but 'ab' is too short. <> gives the opposite of
    // the match, and NULL operands keep the rules of ordinary comparisons whatever the length.
    const struct {
        const char* Text;
        const char* Name;  // nullptr: NULL
        int32_t PartialLength;
        bool CaseInsensitive;
        const char* Expected;
    } cases[] = {
        {"Name = 'ABC'", "abc", 0, false, "False"},
        {"Name = 'ABC'", "abc", 0, true, "True"},
        {"Name <> 'ABC'", "abc", 0, true, "False"},
        {"Name = 'abc'", "abcdef", 3, false, "True"},
        {"Name = 'abc'", "ab", 3, false, "False"},
        {"Name = 'abc'", "abcdef", 0, false, "False"},
        {"Name = 'ABC'", "abcdef", 3, true, "True"},
        {"Name <> 'abc'", "abcdef", 3, false, "False"},
        {"Name = 'abc'", nullptr, 3, false, "False"},
        {"Name <> 'abc'", nullptr, 0, false, "True"},
        {"Name = NULL", nullptr, 0, false, "True"},
    };
    for (const auto& c : cases) {
        TestRow row;
        // Name is left unset for a null pointer, which is what makes the column NULL. An empty
        // string would be a value.
        if (c.Name != nullptr) row.Set("Name", c.Name);
        EXPECT_EQ(CompareToken(c.Text, row, c.PartialLength, c.CaseInsensitive).Text(), c.Expected)
            << c.Text << " with " << (c.Name ? c.Name : "NULL") << " partial " << c.PartialLength;
    }
    // The flag has to work under a table locale as well, where an ordinary = keeps 'abc' and 'ABC'
    // apart.
    EXPECT_EQ(CompareToken("Name = 'ABC'", TestRow{{"Name", "abc"}}, 0, true, 1041).Text(), "True");
}

TEST(ExprEvaluatorCompareTokens, NonTextOperandsCompareAsOrdinaryComparisons) {
    // Partial length and case flag are set on purpose although the operands are integers: they
    // must have no effect.
    EXPECT_EQ(CompareToken("Qty = 5", TestRow{{"Qty", "5"}}, 3, true).Text(), "True");
    EXPECT_EQ(CompareToken("Qty <> 5", TestRow{{"Qty", "5"}}, 0, false).Text(), "False");
}

TEST(ExprEvaluatorColumns, AColumnWithoutALoaderFailsNamingTheColumn) {
    CheckedExpression checked = CheckText("Qty > 1", kSelectItem);
    ASSERT_FALSE(checked.Error);
    // Checking succeeds because the column exists. The error arises only when the evaluator needs
    // the value and the loader is empty.
    auto error = CatchEngineError([&] { EvaluateExpression(checked.Tree.get(), nullptr, 0, {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE);
    EXPECT_EQ(error->Message, "Internal error: Column \"Qty\" specified illegally");
    // Line and column are 0: the error names the column but carries no position in the expression
    // text.
    EXPECT_EQ(error->Line, 0);
    EXPECT_EQ(error->Column, 0);
}

TEST(ExprEvaluatorColumns, TheLoaderGetsTheRecordAndConstantsKeepTheirValues) {
    CheckedExpression checked = CheckText("Qty + 1", kSelectItem);
    ASSERT_FALSE(checked.Error);
    const uint8_t record[4] = {7, 0, 0, 0};
    const uint8_t* seen = nullptr;
    // The loader writes straight into the token's value buffer. Four bytes fit because Qty is an
    // INTEGER, and the record above holds 7 with its lowest byte first.
    TVORKELEvaluateFieldEvent loader = [&](const uint8_t* RecordData, TVORKELExprToken& Column) {
        seen = RecordData;
        std::memcpy(Column.Value(), RecordData, 4);
    };
    // Both flags are raised beforehand to show which tokens an evaluation writes. The root is
    // computed as 7 + 1 and clears its flag, while the constant is left alone and keeps both flag
    // and value.
    checked.Tree->InvalidValue = true;
    checked.Tree->RightExpToken->InvalidValue = true;
    EvaluateExpression(checked.Tree.get(), record, 0, loader);
    EXPECT_EQ(seen, record);
    EXPECT_EQ(ValueText(*checked.Tree), "8");
    EXPECT_FALSE(checked.Tree->InvalidValue);
    EXPECT_TRUE(checked.Tree->RightExpToken->InvalidValue) << "a constant keeps its flag";
    EXPECT_EQ(ValueText(*checked.Tree->RightExpToken), "1");
    EXPECT_EQ(ValueText(*checked.Tree->LeftExpToken), "7") << "inner tokens keep the value of this evaluation";
}

TEST(ExprEvaluatorColumns, LoaderErrorsEndTheEvaluation) {
    // Qty loads as 5, so the left side is true and the AND must go on to Small, whose loader
    // raises. A false left side would skip Small and hide the error.
    CheckedExpression checked = CheckText("Qty > 1 AND Small > 1", kSelectItem);
    ASSERT_FALSE(checked.Error);
    TVORKELEvaluateFieldEvent loader = [](const uint8_t*, TVORKELExprToken& Column) {
        if (Column.FieldName == "Small") vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = "T"});
        platform::WriteLE<int32_t>(Column.Value(), 0, 5);
    };
    auto error = CatchEngineError([&] { EvaluateExpression(checked.Tree.get(), nullptr, 0, loader); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_READERR);
    EXPECT_EQ(ValueText(*checked.Tree->LeftExpToken), "True") << "tokens evaluated so far keep their values";
}

TEST(ExprEvaluatorUnary, MinusAndPlusByType) {
    const TestRow row{{"Small", "-32768"}, {"Units", "1"},  {"Qty", "-2147483648"}, {"Big", "5"},
                      {"Amount", "2.25"},  {"Price", "1.5"}, {"Stamp", "2024-01-01 00:00"}};
    // Unary operators keep the operand's type instead of widening it, so results wrap. The
    // negatives of -32768 and -2147483648 do not fit and come out unchanged, and minus 1 in an
    // unsigned WORD becomes 65535. Cash is not set and stays NULL with its type intact. The
    // smallest 64-bit integer is reached by a subtraction because its positive counterpart does
    // not fit.
    ExpectTypedValues({
                          {"-Small", "5 0 2 0 -32768"},
                          {"-Units", "12 0 2 0 65535"},
                          {"-Qty", "6 0 4 0 -2147483648"},
                          {"-Big", "18 0 8 0 -5"},
                          {"-Amount", "8 0 34 2 -2.25"},
                          {"+Amount", "8 0 34 2 2.25"},
                          {"-Price", "7 0 8 0 -1.5"},
                          {"+Qty", "6 0 4 0 -2147483648"},
                          {"-Cash", "7 21 8 0 NULL"},
                          {"-9223372036854775807 - 1", "18 0 8 0 -9223372036854775808"},
                      },
                      row);
}

TEST(ExprEvaluatorLocale, ResultsDoNotDependOnTheProcessLocale) {
    const ValueCase cases[] = {
        {"7 / 2", "3.5"},
        {"CAST(2.5 AS CHAR(10))", "2.5"},
        {"CAST('2.75' AS FLOAT) + 0.25", "3"},
        {"CAST('1.5' AS DECIMAL(10,2)) * 2", "3.00"},
        {"ROUND(2.345, 2)", "2.35"},
        {"CAST(1.25 AS VARCHAR(10)) + 'x'", "1.25x"},
        {"UPPER('abc') = 'ABC'", "True"},
    };
    // The results are collected before the locale changes, so the second pass has something to be
    // measured against.
    std::vector<std::string> underC;
    for (const ValueCase& c : cases) {
        underC.push_back(ValueOf(c.Text));
        EXPECT_EQ(underC.back(), c.Expected) << c.Text;
    }
    // From here on the process uses a decimal comma, if such a locale is installed. A conversion
    // that followed it would stop at the point in '2.75', read 2, and make that sum 2.25.
    ProcessLocaleGuard german;
    // The expected values were already checked above, so a machine without such a locale loses
    // only the second pass.
    if (!german.Active()) GTEST_SKIP() << "no process locale with a decimal comma could be set";
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ValueOf(cases[i].Text), underC[i]) << cases[i].Text;
}

}  // namespace
}  // namespace exprtest

namespace exprtest {
namespace {

// The largest value buffer anywhere in the tree.
int32_t LargestValueBuffer(const TVORKELExprToken* Token) {
    // Operands a token does not have are null pointers, which ends the recursion.
    if (Token == nullptr) return 0;
    int32_t largest = std::max({Token->ValueBufferSize(), LargestValueBuffer(Token->LeftExpToken),
                                LargestValueBuffer(Token->RightExpToken)});
    // Arguments are held apart from the left and right operands, so a walk over those two alone
    // would overlook the buffers below a function call.
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        largest = std::max(largest, LargestValueBuffer(argument));
    }
    return largest;
}

// Terms of LEFT(REPEAT('x' FOR Count) FOR 1) joined by ||.
std::string ChainOfHugeTexts(int Terms, int Count) {
    // Each term builds a text of Count characters and keeps one of them. Three terms give "xxx",
    // however large Count is, so the memory in play has nothing to do with the size of the result.
    std::string text;
    for (int i = 0; i < Terms; ++i) {
        if (i > 0) text += " || ";
        text += "LEFT(REPEAT('x' FOR " + std::to_string(Count) + ") FOR 1)";
    }
    return text;
}

// One evaluation keeps only the texts it is still working on: a huge
// intermediate text is released once its parent has used it, and all the
// texts one evaluation builds are bounded together, so a short expression
// cannot hold or churn through gigabytes.
TEST(ExprEvaluatorMemory, IntermediateTextsAreReleasedAndBoundedPerEvaluation) {
    // 32 intermediate texts of 60,000,000 bytes: beyond the work budget.
    const std::string huge = ChainOfHugeTexts(32, 60000000);
    const std::string outOfMemory = "ERROR " + std::to_string(vorkelcn::VORKEL_OSENOMEM) + " ";
    for (const CheckMode& mode : {kSelectItem, kFilter}) {
        // A filter needs a condition, so there the chain becomes one side of a comparison.
        const std::string text = mode.Sql ? huge : "(" + huge + ") = 'x'";
        const Evaluated evaluated = EvaluateText(text, {}, mode);
        EXPECT_EQ(evaluated.Text(), outOfMemory) << (mode.Sql ? "select item" : "filter");
        // One text of 60,000,000 bytes fits this bound of 67,108,865, so the failure has to come
        // from the sum of all texts, not from a single one being too long.
        EXPECT_LE(LargestValueBuffer(evaluated.Checked.Tree.get()), 64 * 1024 * 1024 + 1);
    }

    // Within the budget the value is computed, no inner node keeps its
    // megabyte, and the budget starts afresh with every evaluation.
    const std::string small = ChainOfHugeTexts(3, 1000000);
    CheckedExpression checked = CheckText(small, kSelectItem);
    ASSERT_FALSE(checked.Error);
    // The same tree is used for all rounds, so anything an evaluation left behind in its tokens
    // would meet the next one.
    for (int round = 0; round < 3; ++round) {
        EvaluateExpression(checked.Tree.get(), nullptr, 0, RowLoader({}));
    }
    EXPECT_EQ(ValueText(*checked.Tree), "xxx");
    // 65,536 bytes is far below the 1,000,000 of one intermediate text, so a single one left in
    // any token fails the test.
    EXPECT_LE(LargestValueBuffer(checked.Tree.get()), 64 * 1024);
}

TEST(ExprProbeEvaluation, PrintsTheValueAfterTheTypeAgainstTheRow) {
    // The expected line has the type figures first, then the value. An INTEGER sum wraps instead
    // of widening, and 10.25 * 10.25 = 105.0625 is cut to two decimals. Adding to a DATE counts
    // days, to a TIME or TIMESTAMP milliseconds: 60000 moves 13:05 to 13:06. An empty value in the
    // row, or no row, gives NULL, and so does a failed cast, without an error.
    const struct {
        std::string Arguments;
        std::string Output;
    } cases[] = {
        {"expr --sql '7 / 2'", "7 0 8 0 3.5\n"},
        {"expr --sql '2147483647 + 1'", "6 0 4 0 -2147483648\n"},
        {"expr --table T --schema 'Qty:INTEGER,Name:VARCHAR(10)' --row 'Qty=5;Name=abc' \"Qty > 3 AND Name = 'abc'\"",
         "4 0 2 0 True\n"},
        {"expr --table T --schema 'Qty:INTEGER,Name:VARCHAR(10)' --row 'Qty=;Name=abc' 'Qty IS NULL'", "4 0 2 0 True\n"},
        {"expr --table T --schema 'Qty:INTEGER' 'Qty IS NULL'", "4 0 2 0 True\n"},
        {"expr --sql --schema 'D:DATE' --row 'D=2024-02-28' 'D + 1'", "2 0 4 0 2024-02-29\n"},
        {"expr --sql --schema 'T:TIME' --row 'T=13:05' 'T + 60000'", "10 0 4 0 13:06\n"},
        {"expr --sql --schema 'S:TIMESTAMP' --row 'S=2024-03-01 18:30:15' 'S + 1000'",
         "11 0 8 0 2024-03-01 18:30:16\n"},
        {"expr --sql --schema 'Amount:BCD(10,2)' --row 'Amount=10.25' 'Amount * Amount'", "8 0 34 2 105.06\n"},
        {"expr --sql --schema 'Name:VARCHAR(10)' --row 'Name=abcdef' 'SUBSTRING(Name FROM 3)'", "1 0 11 0 cdef\n"},
        {"expr --sql --schema 'Notes:MEMO' --row 'Notes=hello' 'UPPER(Notes)'", "3 22 8 0 HELLO\n"},
        {"expr --sql \"CAST('12x' AS INTEGER)\"", "6 0 4 0 NULL\n"},
        {"expr --sql 'NULL IN (1, NULL)'", "4 0 2 0 True\n"},
    };
    for (const auto& c : cases) {
        auto [output, status] = RunProbe(c.Arguments);
        EXPECT_EQ(output, c.Output) << c.Arguments;
        // A NULL result is a normal outcome, so the exit status stays 0 for it too.
        EXPECT_EQ(status, 0) << c.Arguments;
    }
}

TEST(ExprProbeEvaluation, ReportsEvaluationErrors) {
    // Two characters repeated 2,000,000,000 times would need 4,000,000,000 bytes, more than a
    // signed 32-bit length can express. The request must end in the out-of-memory error, not in a
    // wrapped size.
    auto [output, status] = RunProbe("expr --sql \"REPEAT('ab', 2000000000)\"");
    EXPECT_EQ(output, "ERROR 11016 VORKEL Engine Error # 11016 There is insufficient operating system memory "
                      "available for the current operation\n");
    // A script can tell the failure by the exit status alone, without reading the message.
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace exprtest
