// The arithmetic operators: integer wrap-around in 32 and 64 bits, division
// and MOD (zero divisors), FLOAT and BCD pairs, date and time arithmetic, the
// NULL rule, and string concatenation.
#include <gtest/gtest.h>

#include <string>

#include "engine/expr/eval/expr_arithmetic.h"
#include "tests/engine/expr/expr_eval_test_support.h"

namespace exprtest {
namespace {

// Each expected string ends in the value; the number before it is the decimal scale and the one
// before that the size in bytes, so these cases pin the result type along with the sum. A result
// is cut to its width without an error: 100000 * 100000 is 10000000000, and taking away 2 *
// 4294967296 leaves 1410065408. A literal too large for 32 bits, such as 3000000000, makes the
// operation 64 bits wide, where 12 * 10^18 less 2^64 gives the negative value expected.
TEST(ExprArithmeticIntegers, WrapAroundWithoutErrors) {
    ExpectTypedValues({
        {"2147483647 + 1", "6 0 4 0 -2147483648"},
        {"-2147483647 - 2", "6 0 4 0 2147483647"},
        {"100000 * 100000", "6 0 4 0 1410065408"},
        {"9223372036854775807 + 1", "18 0 8 0 -9223372036854775808"},
        {"3000000000 * 4000000000", "18 0 8 0 -6446744073709551616"},
        {"(-2147483647 - 1) * -1", "6 0 4 0 -2147483648"},
        {"7 + 2", "6 0 4 0 9"},
        {"7 - 9", "6 0 4 0 -2"},
    });
    // SMALLINT is sign-extended, WORD zero-extended; both compute in 32 bits.
    ExpectTypedValues({{"Small + Units", "6 0 4 0 65534"},
                       {"Small * Units", "6 0 4 0 -65535"},
                       {"Units + Big", "18 0 8 0 65536"}},
                      TestRow{{"Small", "-1"}, {"Units", "65535"}, {"Big", "1"}});
}

// The slash gives a FLOAT even for two integers, so the lowest 32-bit integer divided by -1 can be
// 2147483648, which no INTEGER holds. MOD stays in integers, and the lowest value MOD -1 needs
// care at both widths, because the plain C++ remainder is undefined there; the expected answer is
// 0. The last case is 2^53 + 1, more than a double represents exactly, and is shown with 15
// digits.
TEST(ExprArithmeticIntegers, DivisionIsExactAndModKeepsTheDividendsSign) {
    ExpectTypedValues({
        {"7 / 2", "7 0 8 0 3.5"},
        {"-7 / 2", "7 0 8 0 -3.5"},
        {"7 MOD 2", "6 0 4 0 1"},
        {"-7 MOD 2", "6 0 4 0 -1"},
        {"7 MOD -2", "6 0 4 0 1"},
        {"MOD(-7, 2)", "6 0 4 0 -1"},
        {"7 / 0", "7 0 8 0 NULL"},
        {"7 MOD 0", "6 0 4 0 NULL"},
        {"7.5 / 0", "7 0 8 0 NULL"},
        {"7 / 0.0", "7 0 8 0 NULL"},
        {"(-2147483647 - 1) / -1", "7 0 8 0 2147483648"},
        {"(-2147483647 - 1) MOD -1", "6 0 4 0 0"},
        {"(-9223372036854775807 - 1) MOD -1", "18 0 8 0 0"},
        {"9223372036854775807 MOD 10", "18 0 8 0 7"},
        {"9007199254740993 / 1", "7 0 8 0 9.00719925474099E15"},
    });
}

// A zero divisor sets only the NULL flag, while a NULL operand also clears the value, as the next
// test shows. The tree is evaluated twice so that the buffer holds a known 3.5 before the division
// by zero.
TEST(ExprArithmeticIntegers, ZeroDivisorLeavesTheBufferAsItWas) {
    Evaluated quotient = EvaluateText("Qty / Small", TestRow{{"Qty", "7"}, {"Small", "2"}});
    ASSERT_EQ(quotient.Text(), "3.5");
    TVORKELExprToken& root = *quotient.Checked.Tree;
    TestRow zero{{"Qty", "7"}, {"Small", "0"}};
    EvaluateExpression(&root, nullptr, 0, RowLoader(zero));
    EXPECT_TRUE(root.IsNull);
    // With the flag cleared by hand, ValueText reads the bytes left in the buffer instead of
    // answering NULL.
    root.IsNull = false;
    EXPECT_EQ(ValueText(root), "3.5") << "a zero divisor does not touch the value";
}

// The first evaluation leaves 42 in the buffer, so the 0 read after the second one must have been
// written by the NULL rule and cannot be a leftover.
TEST(ExprArithmeticNulls, NullOperandsGiveZeroFilledNulls) {
    Evaluated sum = EvaluateText("Qty + 1", TestRow{{"Qty", "41"}});
    ASSERT_EQ(sum.Text(), "42");
    TestRow empty;
    EvaluateExpression(sum.Checked.Tree.get(), nullptr, 0, RowLoader(empty));
    EXPECT_TRUE(sum.Root().IsNull);
    EXPECT_EQ(platform::ReadLE<int32_t>(sum.Root().Value()), 0) << "zero-filled";
    // No row is passed, so every column here is NULL. Even Stamp - Stamp is NULL, not 0.
    ExpectValues({
        {"NULL + 1", "NULL"},
        {"Qty * 2", "NULL"},
        {"Price - 1.5", "NULL"},
        {"Amount + 1", "NULL"},
        {"OrderDate + 1", "NULL"},
        {"Stamp - Stamp", "NULL"},
        {"-Qty", "NULL"},
    });
}

// A FLOAT on either side makes the result a FLOAT, and a LARGEINT operand is widened to it. Cash +
// 1 keeps the subtype 21 of its column.
TEST(ExprArithmeticFloats, ExtendedPrecisionStoredAsDoubles) {
    ExpectTypedValues({
                          {"1.5 + 1", "7 0 8 0 2.5"},
                          {"1 - 0.25", "7 0 8 0 0.75"},
                          {"Price * 4", "7 0 8 0 10"},
                          {"Price / 0.5", "7 0 8 0 5"},
                          {"Big + 0.5", "7 0 8 0 9.00719925474099E15"},
                          {"Cash + 1", "7 21 8 0 3.5"},
                      },
                      TestRow{{"Price", "2.5"}, {"Big", "9007199254740993"}, {"Cash", "2.5"}});
}

// The result takes the scale of the DECIMAL side, whichever side that is: 10.25 * 10.25 is
// 105.0625 and is written as 105.06. A FLOAT operand turns the result into a FLOAT, which keeps
// all the decimals, as in 5.125.
TEST(ExprArithmeticBcd, ResultsAreRoundedCurrencyWrittenWithTheCheckedScale) {
    const TestRow row{{"Amount", "10.25"}, {"Qty", "1"}, {"Price", "0.5"}};
    ExpectTypedValues(
        {
            {"Amount + Qty", "8 0 34 2 11.25"},
            {"Qty + Amount", "8 0 34 2 11.25"},
            {"Amount - Qty", "8 0 34 2 9.25"},
            {"Qty - Amount", "8 0 34 2 -9.25"},
            {"Amount * Amount", "8 0 34 2 105.06"},
            {"Amount * 3", "8 0 34 2 30.75"},
            {"Amount / 4", "8 0 34 2 2.56"},
            {"Amount / Amount", "8 0 34 2 1.00"},
            {"Amount / 0", "8 0 34 2 NULL"},
            {"Amount - Amount", "8 0 34 2 0.00"},
            {"Qty / CAST(0 AS DECIMAL(10,2))", "8 0 34 2 NULL"},
            // With a FLOAT the result is a FLOAT.
            {"Amount + Price", "7 0 8 0 10.75"},
            {"Price - Amount", "7 0 8 0 -9.75"},
            {"Amount * Price", "7 0 8 0 5.125"},
            {"Amount / Price", "7 0 8 0 20.5"},
            {"Price / Amount", "7 0 8 0 0.0487804878048781"},
            {"Amount / 0.0", "7 0 8 0 NULL"},
        },
        row);
    // Two steps show here. The result is first rounded to four decimals, so 2 / 3 becomes 0.6667,
    // and is then cut, not rounded, to the checked scale, which gives 0.66 at scale 2. In the same
    // way 1.5 * 0.25 = 0.375 ends as 0.37. With two DECIMAL operands of different scales, the
    // larger scale wins in either order.
    ExpectTypedValues({
        {"1 / CAST(3 AS DECIMAL(10,2))", "8 0 34 2 0.33"},
        {"CAST(2 AS DECIMAL(10,2)) / 3", "8 0 34 2 0.66"},
        {"CAST(1 AS DECIMAL(10,4)) / 3", "8 0 34 4 0.3333"},
        {"CAST(2 AS DECIMAL(10,4)) / 3", "8 0 34 4 0.6667"},
        {"CAST(1 AS DECIMAL(10,0)) + CAST(0.25 AS DECIMAL(10,2))", "8 0 34 2 1.25"},
        {"CAST(0.25 AS DECIMAL(10,2)) + CAST(1 AS DECIMAL(10,0))", "8 0 34 2 1.25"},
        {"CAST(1.5 AS DECIMAL(10,1)) * CAST(0.25 AS DECIMAL(10,2))", "8 0 34 2 0.37"},
    });
}

// The unit is a ten-thousandth of the amount. Values beyond 64 bits stop at the nearest limit
// instead of wrapping, and a NaN becomes 0.
TEST(ExprArithmeticBcd, CurrencyRoundingIsToTheNearestUnitTiesToEven) {
    EXPECT_EQ(RoundToCurrency(2.5L), 2);
    EXPECT_EQ(RoundToCurrency(3.5L), 4);
    EXPECT_EQ(RoundToCurrency(-2.5L), -2);
    EXPECT_EQ(RoundToCurrency(2.4999L), 2);
    EXPECT_EQ(RoundToCurrency(1e30L), INT64_MAX);
    EXPECT_EQ(RoundToCurrency(-1e30L), INT64_MIN);
    EXPECT_EQ(RoundToCurrency(std::nanl("")), 0);
}

TEST(ExprArithmeticDates, DatesMoveByDaysAndTimesByMilliseconds) {
    // Big is 2^32 + 1, so its low 32 bits are 1 and adding it to a date moves the date by one day.
    // The date lies just before a leap day, which makes a wrong calendar step visible.
    const TestRow row{{"OrderDate", "2024-02-28"}, {"OrderTime", "23:00"}, {"Stamp", "2024-03-01 10:00"},
                      {"Big", "4294967297"}, {"Small", "-1"}};
    // A TIME does not wrap at midnight: 23:00 is 82800000 ms, and 7200000 more gives 90000000,
    // past the 86400000 of a day. Differences of dates or times are INTEGERs, those with a
    // TIMESTAMP FLOATs. The last value is day number 738946 times 86400000, plus 36000000 for
    // 10:00, less 82800000.
    ExpectTypedValues(
        {
            {"OrderDate + 1", "2 0 4 0 2024-02-29"},
            {"1 + OrderDate", "2 0 4 0 2024-02-29"},
            {"OrderDate + Big", "2 0 4 0 2024-02-29"},
            {"Big + OrderDate", "2 0 4 0 2024-02-29"},
            {"OrderDate - 28", "2 0 4 0 2024-01-31"},
            {"OrderDate + Small", "2 0 4 0 2024-02-27"},
            {"CAST('2024-03-01' AS DATE) - OrderDate", "6 0 4 0 2"},
            {"OrderDate - CAST('2024-03-01' AS DATE)", "6 0 4 0 -2"},
            {"OrderTime + 7200000", "10 0 4 0 90000000 ms"},
            {"CAST('00:00' AS TIME) - 1", "10 0 4 0 -1 ms"},
            {"OrderTime - CAST('22:00' AS TIME)", "6 0 4 0 3600000"},
            {"OrderTime + 1000", "10 0 4 0 23:00:01"},
            {"Stamp + 1", "11 0 8 0 2024-03-01 10:00:00.1"},  // milliseconds unpadded
            {"1 + Stamp", "11 0 8 0 2024-03-01 10:00:00.1"},
            {"Stamp - 3600000", "11 0 8 0 2024-03-01 09:00"},
            {"Stamp - CAST('2024-03-01 09:00' AS TIMESTAMP)", "7 0 8 0 3600000"},
            {"Stamp - CAST('2024-03-01' AS DATE)", "7 0 8 0 36000000"},
            {"Stamp - OrderTime", "7 0 8 0 63844887600000"},  // 2024-03-01 10:00 less 23 hours, in ms
        },
        row);
}

// Unlike arithmetic, joining never turns NULL here; two NULL columns give an empty text. The size
// is the sum of both widths plus one terminator: Name holds 20 characters and 'x' one, hence 22. A
// MEMO counts with its real length, so Name + Notes is 20 + 4 + 1 = 25.
TEST(ExprArithmeticConcatenation, TextsJoinAsTheyStandWhateverTheirNullFlags) {
    const TestRow row{{"Name", "abc"}, {"Notes", "memo"}};
    ExpectTypedValues(
        {
            {"Name + 'x'", "1 0 22 0 abcx"},
            {"Name || 'x'", "1 0 22 0 abcx"},
            {"Name + Code", "1 0 25 0 abc"},  // Code is NULL: its empty text joins
            {"Code + Name", "1 0 25 0 abc"},
            {"Name + Notes", "3 22 25 0 abcmemo"},
            {"CONCAT(Name WITH 'yz')", "1 0 23 0 abcyz"},
            {"CONCAT(Code, Ident)", "1 0 43 0 "},
        },
        row);
}

TEST(ExprArithmeticConcatenation, BlobOperandsWithoutTerminatorsFit) {
    // A BLOB value that fills its whole 1024-byte buffer, with no zero byte:
    // the result is sized from the two lengths.
    const std::string bytes(1024, 'z');
    Evaluated joined = EvaluateText("'<' + Data + '>'", TestRow{{"Data", bytes}});
    ASSERT_FALSE(joined.Error) << joined.Text();
    EXPECT_EQ(joined.Text(), "<" + bytes + ">");
    EXPECT_EQ(joined.Root().DataType, dtBlob);
    // The least room needed is 1 + 1024 + 1 bytes and a terminator, 1027 in all.
    EXPECT_GE(joined.Root().DataSize(), 1027);
    Evaluated shortBlob = EvaluateText("Name + Data", TestRow{{"Name", "ab"}, {"Data", "xyz"}});
    EXPECT_EQ(shortBlob.Text(), "abxyz");
}

// The final size is 900 + 900 characters plus the terminator, so it follows the texts actually
// built.
TEST(ExprArithmeticConcatenation, LongTextsGrowTheResultBuffer) {
    Evaluated joined = EvaluateText("REPEAT('a', 900) + REPEAT('b', 900)");
    ASSERT_FALSE(joined.Error) << joined.Text();
    EXPECT_EQ(joined.Text(), std::string(900, 'a') + std::string(900, 'b'));
    EXPECT_EQ(joined.Root().DataSize(), 1801);
}

}  // namespace
}  // namespace exprtest
