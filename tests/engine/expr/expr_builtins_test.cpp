// The built-in functions: string, date-time, numeric and conditional
// functions, CAST, full-text search, LASTAUTOINC, CURRENT_*, and the
// per-row part of the aggregates, with their NULL rules and edge values.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "engine/expr/functions/expr_builtins.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/engine_values.h"
#include "tests/engine/expr/expr_eval_test_support.h"

namespace exprtest {
namespace {

// A start below 1 counts as 1 without shortening the requested length, so FROM -3 FOR 2 still
// gives two characters. An empty result is NULL. LEFT and RIGHT differ when the count exceeds the
// text: LEFT gives the whole text, RIGHT gives NULL.
TEST(ExprStringFunctions, SubstringLeftRightAndRepeat) {
    ExpectValues({
        {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
        {"SUBSTRING('abcdef' FROM -3 FOR 2)", "ab"},
        {"SUBSTRING('abc' FROM 5)", "NULL"},
        {"SUBSTRING('abc' FROM 4)", "NULL"},
        {"SUBSTRING('abcdef' FROM 3)", "cdef"},
        {"SUBSTRING('abcdef', 2, 3)", "bcd"},
        {"SUBSTRING('abcdef' FROM 5 FOR 10)", "ef"},
        {"SUBSTRING('abcdef' FROM 2 FOR -1)", "NULL"},
        {"LEFT('abc' FOR 5)", "abc"},
        {"LEFT('abc', 2)", "ab"},
        {"LEFT('abc' FOR 0)", "NULL"},
        {"LEFT('abc' FOR -1)", "NULL"},
        {"RIGHT('abc' FOR 5)", "NULL"},
        {"RIGHT('abcdef' FOR 2)", "ef"},
        {"RIGHT('abc' FOR 3)", "abc"},
        {"RIGHT('abc' FOR 0)", "NULL"},
        {"REPEAT('ab' FOR 3)", "ababab"},
        {"REPEAT('ab' FOR 0)", "NULL"},
        {"REPEAT('ab' FOR -2)", "NULL"},
        {"REPEAT('' FOR 5)", "NULL"},
    });
    // The built text's size is its real length.
    ExpectTypedValues({{"SUBSTRING('abcdef' FROM 3)", "1 0 5 0 cdef"},
                       {"LEFT('abc' FOR 2147483647)", "1 0 4 0 abc"},
                       {"RIGHT('abc' FOR 2147483647)", "1 0 1 0 NULL"},
                       {"REPEAT('ab', 3)", "1 0 7 0 ababab"}});
}

// Positions count from 1, and 0 means not found, also for an empty search text or a NULL one to
// search in. OCCURS steps past each match, so 'aa' occurs twice in 'aaaa', not three times.
// REPLACE goes on after the inserted text and does not search it again. LENGTH of NULL is 0, while
// UPPER and LOWER pass the NULL on.
TEST(ExprStringFunctions, SearchReplaceLengthAndCase) {
    const TestRow row{{"Name", "Smith"}};
    ExpectValues({
                     {"POSITION('c' IN 'abcabc')", "3"},
                     {"POS('x', 'abc')", "0"},
                     {"POSITION('x' IN NULL)", "0"},
                     {"POSITION('' IN 'abc')", "0"},
                     {"OCCURS('ab' IN 'ababab')", "3"},
                     {"OCCURS('aa' IN 'aaaa')", "2"},
                     {"OCCURS('a' IN Code)", "0"},
                     {"REPLACE('a' WITH 'xy' IN 'banana')", "bxynxynxy"},
                     {"REPLACE('an', '', 'banana')", "ba"},
                     {"REPLACE('banana' WITH 'x' IN 'banana')", "x"},
                     {"REPLACE('banana' WITH '' IN 'banana')", "NULL"},
                     {"REPLACE('q' WITH 'x' IN 'banana')", "banana"},
                     {"LENGTH(NULL)", "0"},
                     {"LENGTH('abc')", "3"},
                     {"LENGTH(Name)", "5"},
                     {"LENGTH(Code)", "0"},
                     {"UPPER('abc')", "ABC"},
                     {"LOWER(Name)", "smith"},
                     {"UCASE(Name) + '!'", "SMITH!"},
                     {"UPPER(Code)", "NULL"},
                     {"LOWER(Notes)", "NULL"},
                 },
                 row);
    // This case has a row of its own because the row above leaves Notes NULL to test the NULL
    // rule.
    ExpectValues({{"UPPER(Notes)", "A LONG MEMO"}}, TestRow{{"Notes", "a long memo"}});
}

// The size REPLACE reports holds the longest text its arguments allow (every
// character of the text a match, each replaced by the whole replacement), at
// most 512 characters or the text's own length, and no value is longer.
TEST(ExprStringFunctions, ReplaceReportsASizeItsValueNeverExceeds) {
    const TestRow row{{"Name", "aaaaaaaaaaaaaaaaaaaa"}, {"Code", "bb"}};
    // The reported size includes the terminator. Code can hold 4 characters and Name 20, so the
    // fourth case reports 4 * 20 + 1 = 81 although its value has only 40. For 300 characters the
    // 600 needed are cut to the limit of 512; for 600 characters the text's own length is the
    // larger bound, so 601 is reported. A null Value stands for a text that fills the reported
    // size exactly.
    const struct {
        const char* Text;
        int32_t Reported;
        const char* Value;
    } cases[] = {
        {"REPLACE('a' WITH 'bb' IN 'aaa')", 7, "bbbbbb"},
        {"REPLACE('aa' WITH 'b' IN 'aaaa')", 5, "bb"},
        {"REPLACE('a' WITH '' IN 'abc')", 4, "bc"},
        {"REPLACE('a' WITH Code IN Name)", 81, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {"REPLACE('a' WITH 'bb' IN REPEAT('a' FOR 300))", 513, nullptr},
        {"REPLACE('a' WITH 'bb' IN REPEAT('a' FOR 600))", 601, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // The size is read from a tree that was only checked, never evaluated, since it is the
        // type check's promise that the value below is held to.
        const int32_t reported = CheckText(c.Text, kSelectItem).Tree->DataSize();
        EXPECT_EQ(reported, c.Reported);
        const Evaluated evaluated = EvaluateText(c.Text, row);
        ASSERT_FALSE(evaluated.Error) << evaluated.Text();
        const std::string value = evaluated.Text();
        EXPECT_LE(static_cast<int32_t>(value.size()) + 1, reported);
        if (c.Value != nullptr) EXPECT_EQ(value, c.Value);
        else EXPECT_EQ(value, std::string(static_cast<std::size_t>(reported - 1), 'b'));
    }
    // A cut never splits a double-byte character (ポ is 83 7C).
    const std::string cut = ValueOf("REPLACE('a' WITH 'x\x83\x7C' IN REPEAT('a' FOR 300))");
    // Each replacement has 3 bytes, so 170 of them take 510 of the 512. The next 'x' fits as byte
    // 511, but byte 512 would be the first half of a double-byte character, so it is left out.
    // Byte 505 is the first byte of such a character, since 504 is a multiple of 3 and holds an
    // 'x'.
    EXPECT_EQ(cut.size(), 511u);
    EXPECT_EQ(cut.substr(505), "\x83\x7Cx\x83\x7Cx");
}

// An empty search text matches nowhere, and a NULL search column acts the same: Code has no value
// in this row, yet the result is the text and not NULL.
TEST(ExprStringFunctions, ReplaceWithAnEmptySearchTextKeepsTheText) {
    ExpectValues({{"REPLACE('' WITH 'x' IN 'abc')", "abc"}, {"REPLACE(Code, 'x', Name)", "abc"}},
                 TestRow{{"Name", "abc"}});
}

// Only the first character of the trim text counts: 'xy' strips the leading x characters of
// 'xxayy' but leaves the y characters at the end. A text trimmed away completely becomes NULL.
TEST(ExprStringFunctions, TrimFormsTrimTheirEvaluatedCharacter) {
    ExpectValues({
        {"TRIM(BOTH '*' FROM '**a*b**')", "a*b"},
        {"TRIM(LEADING '*' FROM '**a*b**')", "a*b**"},
        {"TRIM(TRAILING '*' FROM '**a*b**')", "**a*b"},
        {"TRIM(BOTH '*' FROM '****')", "NULL"},
        {"ALLTRIM('   ')", "NULL"},
        {"ALLTRIM('  a b  ')", "a b"},
        {"LTRIM('  a ')", "a "},
        {"RTRIM(' a  ')", " a"},
        {"TRIM(BOTH 'xy' FROM 'xxayy')", "ayy"},
    });
    // The character comes from a column, so it must be evaluated.
    ExpectValues({{"TRIM(BOTH Code FROM Name)", "a"}, {"TRIM(LEADING Code FROM Name)", "axx"}},
                 TestRow{{"Code", "x"}, {"Name", "xxaxx"}});
    // With Code NULL there is no character to trim, and the text comes back whole instead of NULL.
    ExpectValues({{"TRIM(BOTH Code FROM Name)", "xxaxx"}}, TestRow{{"Name", "xxaxx"}});
}

// The length is tested before the text is built, so 2000000000 copies of two characters end in the
// engine's out-of-memory code and not in a huge allocation. A result of 400000 characters is still
// within the bound.
TEST(ExprStringFunctions, HugeCountsFailInsteadOfAllocating) {
    const std::string tooLarge = "ERROR " + std::to_string(vorkelcn::VORKEL_OSENOMEM) + " ";
    EXPECT_EQ(ValueOf("REPEAT('ab', 2000000000)"), tooLarge);
    EXPECT_EQ(ValueOf("REPEAT(Name, Qty)", TestRow{{"Name", "abc"}, {"Qty", "2147483647"}}), tooLarge);
    // 4294967297 is 2^32 + 1, which leaves a count of 1 and therefore a single copy.
    EXPECT_EQ(ValueOf("REPEAT(Name, Big)", TestRow{{"Name", "abc"}, {"Big", "4294967297"}}), "abc")
        << "the count is the low 32 bits of a LARGEINT";
    EXPECT_EQ(ValueOf("REPEAT(Code, Qty)", TestRow{{"Qty", "2147483647"}}), "NULL") << "an empty text costs nothing";
    EXPECT_EQ(ValueOf("LENGTH(REPEAT('abcd', 100000))"), "400000");
    // Nor does the type check size a constant count beyond the bound.
    CheckedExpression checked = CheckText("REPEAT('ab', 1000000000)", kSelectItem);
    // The check accepts the expression and keeps its buffer small; the error appears only once the
    // expression is evaluated.
    ASSERT_FALSE(checked.Error);
    EXPECT_LT(checked.Tree->ValueBufferSize(), 4096);
    EXPECT_EQ(ValueOf("REPEAT('ab', 1000000000)"), tooLarge);
}

// The texts are longer than 513 bytes in each of the two branches and in each conditional form,
// because a branch copied through a buffer of fixed size would be cut.
TEST(ExprStringFunctions, ConditionalFunctionsCarryTextsLongerThan513Bytes) {
    const std::string a300(300, 'a'), b300(300, 'b');
    std::string ab700;
    for (int i = 0; i < 700; ++i) ab700 += "ab";
    const TestRow row{{"Qty", "1"}};
    // The c_str() pointers of the temporary strings stay valid only until this call ends. Moving
    // the list into a variable declared before the call would leave them dangling.
    ExpectValues({{"IF(Qty > 0, REPEAT('a', 300) + REPEAT('b', 300), 'x')", (a300 + b300).c_str()},
                  {"IF(Qty > 5, 'x', REPEAT('a', 300) || REPEAT('b', 300))", (a300 + b300).c_str()},
                  {"IF(Qty > 0 THEN REPEAT('ab', 700) ELSE 'x')", ab700.c_str()},
                  {"CASE WHEN Qty > 0 THEN REPEAT('x', 700) ELSE 'y' END", std::string(700, 'x').c_str()},
                  {"COALESCE(Name, REPEAT('z', 800))", std::string(800, 'z').c_str()},
                  {"IFNULL(Name, REPEAT('w', 600), 'v')", std::string(600, 'w').c_str()},
                  {"LENGTH(IF(Qty > 0, REPEAT('a', 300) + REPEAT('b', 300), 'x'))", "600"}},
                 row);
    // The size follows the chosen branch as it was built: 300 + 300 characters and a terminator.
    Evaluated chosen = EvaluateText("IF(Qty > 0, REPEAT('a', 300) + REPEAT('b', 300), 'x')", row);
    EXPECT_EQ(chosen.Root().DataSize(), 601);
}

// Weeks begin on Monday and follow the ISO rule, so Sunday 2021-01-03 still belongs to week 53 and
// the Monday after it to week 1. DAYOFWEEK runs from 1 for Monday to 7 for Sunday.
TEST(ExprDateFunctions, ExtractParts) {
    const TestRow row{{"Stamp", "2024-03-01 10:20:30.45"}, {"OrderTime", "23:00"}, {"OrderDate", "2024-03-03"}};
    // The fraction .45 is read as 45 milliseconds, not 450. Parts that a type lacks are 0, such as
    // the year of a TIME. Hours are brought back into one day: 23:00 plus 7200000 ms gives hour 1,
    // and one millisecond before midnight gives 23. A NULL argument gives NULL.
    ExpectValues({
                     {"EXTRACT(WEEK FROM CAST('2021-01-03' AS DATE))", "53"},
                     {"EXTRACT(WEEK FROM CAST('2021-01-04' AS DATE))", "1"},
                     {"EXTRACT(WEEK FROM CAST('2020-12-31' AS DATE))", "53"},
                     {"EXTRACT(DAYOFWEEK FROM OrderDate)", "7"},
                     {"EXTRACT(DAYOFWEEK FROM CAST('2024-03-04' AS DATE))", "1"},
                     {"EXTRACT(DAYOFYEAR FROM OrderDate)", "63"},
                     {"EXTRACT(YEAR FROM OrderDate)", "2024"},
                     {"EXTRACT(MONTH, OrderDate)", "3"},
                     {"EXTRACT(DAY FROM OrderDate)", "3"},
                     {"EXTRACT(HOUR FROM OrderDate)", "0"},
                     {"EXTRACT(YEAR FROM '2024-05-06')", "2024"},
                     {"EXTRACT(HOUR FROM '10:30')", "10"},
                     {"EXTRACT(YEAR FROM Stamp)", "2024"},
                     {"EXTRACT(MONTH FROM Stamp)", "3"},
                     {"EXTRACT(DAY FROM Stamp)", "1"},
                     {"EXTRACT(HOUR FROM Stamp)", "10"},
                     {"EXTRACT(MINUTE FROM Stamp)", "20"},
                     {"EXTRACT(SECOND FROM Stamp)", "30"},
                     {"EXTRACT(MSECOND FROM Stamp)", "45"},
                     {"EXTRACT(WEEK FROM Stamp)", "9"},
                     {"EXTRACT(DAYOFYEAR FROM Stamp)", "61"},
                     {"EXTRACT(HOUR FROM OrderTime)", "23"},
                     {"EXTRACT(YEAR FROM OrderTime)", "0"},
                     {"EXTRACT(WEEK FROM OrderTime)", "0"},
                     {"EXTRACT(HOUR FROM OrderTime + 7200000)", "1"},
                     {"EXTRACT(HOUR FROM CAST('00:00' AS TIME) - 1)", "23"},
                     {"EXTRACT(YEAR FROM NULL)", "NULL"},
                     {"EXTRACT(YEAR FROM Small + CAST('2024-01-01' AS DATE))", "NULL"},
                 },
                 row);
}

// Each function returns only its own unit after the larger ones are taken out: 90061000 ms is 1
// day, 1 hour, 1 minute and 1 second, so four of them answer 1. A year is 365 days, or 31536000000
// ms, which is why two years and a day give 2 for YEARSFROMMSECS and 1 for DAYSFROMMSECS. A
// fraction of a millisecond is dropped.
TEST(ExprDateFunctions, MillisecondCountsSplitIntoUnits) {
    ExpectTypedValues({
        {"DAYSFROMMSECS(90000000)", "6 0 4 0 1"},
        {"HOURSFROMMSECS(90000000)", "6 0 4 0 1"},
        {"MINSFROMMSECS(90061000)", "6 0 4 0 1"},
        {"SECSFROMMSECS(90061000)", "6 0 4 0 1"},
        {"MSECSFROMMSECS(1234)", "6 0 4 0 234"},
        {"YEARSFROMMSECS(31536000000 * 2 + 86400000)", "6 0 4 0 2"},
        {"DAYSFROMMSECS(31536000000 * 2 + 86400000)", "6 0 4 0 1"},
        {"HOURSFROMMSECS(3600000.9)", "6 0 4 0 1"},
        {"DAYSFROMMSECS(NULL)", "6 0 4 0 NULL"},
    });
    // The difference of two timestamps is a FLOAT of milliseconds, here 36000000, and can go
    // straight into these functions.
    ExpectValues({{"HOURSFROMMSECS(Stamp - CAST('2024-03-01' AS DATE))", "10"}},
                 TestRow{{"Stamp", "2024-03-01 10:00"}});
}

TEST(ExprNumericFunctions, ArgumentsReadAsIntegersAndExtendedNumbers) {
    // One buffer serves all the types, and 34 bytes are what a BCD value needs. Each write starts
    // at offset 0 and overlays the one before, so the order of the writes and checks matters.
    uint8_t value[34] = {};
    platform::WriteLE<int64_t>(value, 0, 0x100000005LL);
    EXPECT_EQ(NativeValueToInteger(dtLargeInt, value), 5) << "the low 32 bits";
    EXPECT_EQ(NativeValueToFloat(dtLargeInt, value), 4294967301.0L);
    // The same two bytes are read with and without a sign: all bits set is 65535 as a WORD and -1
    // as a SMALLINT.
    platform::WriteLE<uint16_t>(value, 0, 65535);
    EXPECT_EQ(NativeValueToInteger(dtWord, value), 65535);
    EXPECT_EQ(NativeValueToInteger(dtSmallInt, value), -1);
    EXPECT_EQ(NativeValueToInteger(dtFloat, value), 0);
    platform::WriteLE<int32_t>(value, 0, 738946);
    EXPECT_EQ(NativeValueToFloat(dtDate, value), 0.0L) << "a DATE reads as 0";
    EXPECT_EQ(NativeValueToFloat(dtTime, value), 0.0L);
    // Currency counts ten-thousandths, so 102500 stands for 10.25, stored with two decimals.
    CurrencyToBcd(2, value, 102500);
    EXPECT_EQ(NativeValueToFloat(dtBcd, value), 10.25L);
    platform::WriteLE<double>(value, 0, -2.5);
    EXPECT_EQ(NativeValueToFloat(dtFloat, value), -2.5L);
}

// Today's day number is taken before and after the evaluations, so the test also holds when
// midnight passes between them; either day is accepted.
TEST(ExprDateFunctions, CurrentDateTimeAndTimestampComeFromTheLocalClock) {
    const int32_t before = DayNumberOfToday();
    Evaluated date = EvaluateText("CURRENT_DATE");
    Evaluated time = EvaluateText("CURRENT_TIME");
    Evaluated stamp = EvaluateText("CURRENT_TIMESTAMP()");
    const int32_t after = DayNumberOfToday();
    ASSERT_FALSE(date.Error || time.Error || stamp.Error);
    const int32_t day = platform::ReadLE<int32_t>(date.Root().Value());
    EXPECT_TRUE(day == before || day == after) << day;
    const int32_t msecs = platform::ReadLE<int32_t>(time.Root().Value());
    EXPECT_GE(msecs, 0);
    EXPECT_LT(msecs, MSecsPerDay);
    TVORKELDayTime dayTime;
    // A TIMESTAMP is one double, so it has to be split into day and time before its day can be
    // compared.
    ASSERT_TRUE(TryTimestampToDayTime(platform::ReadLE<double>(stamp.Root().Value()), dayTime));
    EXPECT_TRUE(dayTime.Date == before || dayTime.Date == after);
    EXPECT_EQ(TypeOf(date.Root()), "2 0 4 0");
    EXPECT_EQ(TypeOf(stamp.Root()), "11 0 8 0");
}

// ROUND takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3, unlike the currency
// rounding, where ties go to the even unit. The argument's type is kept: an INTEGER stays as it
// is, and a DECIMAL keeps its scale, so 10.25 to one place is written 10.30.
TEST(ExprNumericFunctions, RoundingAndIntegerParts) {
    const TestRow row{{"Qty", "7"}, {"Amount", "10.25"}, {"Small", "-32768"}, {"Units", "9"}, {"Big", "-5"}};
    // CEILING and FLOOR give a LARGEINT and stop at its limit, as 1E30 shows. ABS keeps the
    // argument's width, so the lowest SMALLINT, -32768, has no positive counterpart and comes back
    // unchanged, as does the lowest INTEGER. Price and Cash have no value in the row and give NULL
    // with their own types.
    ExpectTypedValues(
        {
            {"ROUND(2.5)", "7 0 8 0 3"},
            {"ROUND(-2.5)", "7 0 8 0 -3"},
            {"ROUND(2.4)", "7 0 8 0 2"},
            {"ROUND(1.2345 TO 2)", "7 0 8 0 1.23"},
            {"ROUND(1.2355, 3)", "7 0 8 0 1.236"},
            {"TRUNCATE(2.79 TO 1)", "7 0 8 0 2.7"},
            {"TRUNC(-2.79)", "7 0 8 0 -2"},
            {"ROUND(Qty)", "6 0 4 0 7"},
            {"ROUND(Qty TO 2)", "6 0 4 0 7"},
            {"ROUND(Amount TO 1)", "8 0 34 2 10.30"},
            {"TRUNCATE(Amount, 1)", "8 0 34 2 10.20"},
            {"ROUND(Price)", "7 0 8 0 NULL"},
            {"CEILING(2.1)", "18 0 8 0 3"},
            {"CEIL(-2.1)", "18 0 8 0 -2"},
            {"FLOOR(-2.1)", "18 0 8 0 -3"},
            {"FLOOR(2.0)", "18 0 8 0 2"},
            {"FLOOR(Amount)", "18 0 8 0 10"},
            {"CEILING(1E30)", "18 0 8 0 9223372036854775807"},
            {"ABS(-5)", "6 0 4 0 5"},
            {"ABS(-2.5)", "7 0 8 0 2.5"},
            {"ABS(Small)", "5 0 2 0 -32768"},
            {"ABS(Units)", "12 0 2 0 9"},
            {"ABS(Big)", "18 0 8 0 5"},
            {"ABS(-Amount)", "8 0 34 2 10.25"},
            {"ABS(-2147483647 - 1)", "6 0 4 0 -2147483648"},
            {"ABS(Cash)", "7 21 8 0 NULL"},
            {"SIGN(-0.5)", "6 0 4 0 -1"},
            {"SIGN(0)", "6 0 4 0 0"},
            {"SIGN(Amount)", "6 0 4 0 1"},
            {"MOD(7, 2)", "6 0 4 0 1"},
            {"MOD(Big, 2)", "18 0 8 0 -1"},
        },
        row);
}

// Arguments outside a function's domain and results too large for a FLOAT give NULL, with SQRT(-1)
// the exception. Values are computed in extended precision, so the range has to be tested again
// for the stored double: EXP(1000) is about 10^434 and COT(1E-320) about 10^320, both past the
// double's limit near 1.8 * 10^308. ATAN2 takes y first, so ATAN2(1, 0) is half of PI.
TEST(ExprNumericFunctions, TranscendentalFunctionsAndTheirErrors) {
    ExpectValues({
        {"LOG(0)", "NULL"},
        {"LOG(-1)", "NULL"},
        {"LOG10(0)", "NULL"},
        {"ACOS(2)", "NULL"},
        {"ASIN(-2)", "NULL"},
        {"EXP(100000)", "NULL"},
        {"EXP(1000)", "NULL"},  // beyond a FLOAT, though not beyond the extended range
        {"EXP(709)", "8.21840746155497E307"},
        {"COT(0)", "NULL"},
        {"COT(1E-320)", "NULL"},
        {"SQRT(-1)", "NaN"},  // not caught
        {"SQRT(16)", "4"},
        {"LOG(EXP(1))", "1"},
        {"LOG10(1000)", "3"},
        {"EXP(0)", "1"},
        {"ACOS(1)", "0"},
        {"ASIN(0)", "0"},
        {"ATAN(0)", "0"},
        {"ATAN2(1, 1)", "0.785398163397448"},
        {"ATAN2(1, 0)", "1.5707963267949"},
        {"ATAN2(NULL, 1)", "NULL"},
        {"COS(0)", "1"},
        {"SIN(0)", "0"},
        {"TAN(0)", "0"},
        {"COT(1)", "0.642092615934331"},
        {"DEGREES(PI)", "180"},
        {"RADIANS(180)", "3.14159265358979"},
        {"PI()", "3.14159265358979"},
        {"POWER(2 TO 10)", "1024"},
        {"POWER(2, 0.5)", "1.4142135623731"},
        {"POWER(NULL, 2)", "NULL"},
        {"POWER(2, NULL)", "NULL"},
        {"SQRT(NULL)", "NULL"},
    });
}

// With a range of n the result is a whole number from 0 to n - 1, though stored as a FLOAT;
// without one it is a fraction below 1. Chance decides the values, so the test checks bounds over
// repeated draws and never an exact number.
TEST(ExprNumericFunctions, RandDrawsFromItsRange) {
    for (int i = 0; i < 50; ++i) {
        Evaluated drawn = EvaluateText("RAND(10)");
        ASSERT_FALSE(drawn.Error);
        EXPECT_EQ(drawn.Root().DataType, dtFloat);
        const double value = platform::ReadLE<double>(drawn.Root().Value());
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 9.0);
        EXPECT_EQ(value, std::trunc(value));
        const double unit = platform::ReadLE<double>(EvaluateText("RAND()").Root().Value());
        EXPECT_GE(unit, 0.0);
        EXPECT_LT(unit, 1.0);
    }
    // A range of 1 leaves only 0 to draw, and zero or negative ranges also give 0.
    ExpectValues({{"RAND(0)", "0"}, {"RAND(-5)", "0"}, {"RAND(RANGE 1)", "0"}});
    // Qty has no value here. A NULL range acts as if no range were given, so the result is neither
    // NULL nor 0 by rule.
    const double nullRange = platform::ReadLE<double>(EvaluateText("RAND(Qty)").Root().Value());
    EXPECT_GE(nullRange, 0.0);
    EXPECT_LT(nullRange, 1.0);
}

// The result type must hold every branch, whichever is chosen: IF(Qty > 0, 1, 2.5) gives its 1 as
// a FLOAT, and 'no' has the size of 'yes', 4. IFNULL takes its second argument when the first is
// NULL and its third otherwise.
TEST(ExprConditionalFunctions, ChooseAndConvertTheirValues) {
    const TestRow row{{"Qty", "5"}, {"Name", "x"}};
    // A comparison with NULL is not true, so CASE WHEN Small = 1 falls to its ELSE. A CASE with no
    // match and no ELSE gives NULL but keeps the type of its branches. IF(Qty, 1, 2) accepts a
    // number as the condition, and 5 counts as true.
    ExpectTypedValues(
        {
            {"IF(Qty > 0, 'yes', 'no')", "1 0 4 0 yes"},
            {"IF(Qty > 9 THEN 'yes' ELSE 'no')", "1 0 4 0 no"},
            {"IF(Qty, 1, 2)", "6 0 4 0 1"},
            {"IF(Qty > 0, 1, 2.5)", "7 0 8 0 1"},
            {"IFNULL(NULL THEN 'a' ELSE 'b')", "1 0 2 0 a"},
            {"IFNULL(Qty, 0, Qty)", "6 0 4 0 5"},
            {"IFNULL(Small, 0, Small)", "6 0 4 0 0"},
            {"NULLIF(1, 1)", "6 0 4 0 NULL"},
            {"NULLIF(1, 2)", "6 0 4 0 1"},
            {"NULLIF(Small, 2)", "5 0 2 0 NULL"},
            {"NULLIF(Qty, 5)", "6 0 4 0 NULL"},
            {"COALESCE(Small, Big)", "18 0 8 0 NULL"},
            {"COALESCE(Small, Qty, 7)", "6 0 4 0 5"},
            {"COALESCE(Code, Name)", "1 0 21 0 x"},
            {"CASE WHEN Qty > 5 THEN 'big' WHEN Qty > 0 THEN 'small' ELSE 'none' END", "1 0 6 0 small"},
            {"CASE Qty WHEN 1 THEN 'one' WHEN 5 THEN 'five' END", "1 0 5 0 five"},
            {"CASE Qty WHEN 1 THEN 'one' END", "1 0 4 0 NULL"},
            {"CASE WHEN Small = 1 THEN 1 ELSE 2 END", "6 0 4 0 2"},
        },
        row);
}

// Text that is not wholly a number, or names a day the calendar lacks, gives NULL and no error.
// Text too long for its target is cut instead: 'a long memo text' as CHAR(5) is 'a lon', with a
// size of 6. Numbers lose their fraction without rounding, so 3.7 becomes 3, and a DATE turns into
// a TIMESTAMP at midnight.
TEST(ExprCast, ConvertsOrGivesNull) {
    const TestRow row{{"Notes", "a long memo text"}, {"Amount", "10.25"}, {"OrderDate", "2024-03-01"},
                      {"Name", "abc"},   {"Data", "bin"}};
    ExpectTypedValues(
        {
            {"CAST('12x' AS INTEGER)", "6 0 4 0 NULL"},
            {"CAST('12' AS INTEGER)", "6 0 4 0 12"},
            {"CAST(' 12' AS SMALLINT)", "5 0 2 0 12"},
            {"CAST('2024-02-30' AS DATE)", "2 0 4 0 NULL"},
            {"CAST(3.7 AS INTEGER)", "6 0 4 0 3"},
            {"CAST(Notes AS CHAR(5))", "1 31 6 0 a lon"},
            {"CAST(Amount AS VARCHAR(10))", "1 0 11 0 10.25"},
            {"CAST(Amount AS INTEGER)", "6 0 4 0 10"},
            {"CAST(OrderDate AS TIMESTAMP)", "11 0 8 0 2024-03-01 00:00"},
            {"CAST(OrderDate AS CHAR(20))", "1 31 21 0 2024-03-01"},
            {"CAST(Name AS MEMO)", "3 22 21 0 abc"},
            {"CAST(Data AS MEMO)", "3 22 4 0 bin"},
            {"CAST(NULL AS INTEGER)", "6 0 4 0 NULL"},
            {"CAST(Small AS MEMO)", "3 22 1 0 NULL"},
            {"CAST('abcdef' AS CHAR(3))", "1 31 4 0 abc"},
            {"CAST(REPEAT('x', 600) AS VARCHAR(512))", ("1 0 513 0 " + std::string(512, 'x')).c_str()},
            {"CAST(1 = 1 AS INTEGER)", "6 0 4 0 1"},
        },
        row);
}

// Parses and checks a select item, then gives the column token argument 1
// of its first function node the data source.
Evaluated WithColumnSource(std::string_view Text, TVORKELExprOperator Operator, TVORKELBaseObject* Source,
                           const TestRow& Row) {
    Evaluated evaluated{CheckText(Text, kSelectItem), std::nullopt};
    EXPECT_FALSE(evaluated.Checked.Error) << Text;
    TVORKELExprToken* function = FindOperator(evaluated.Checked.Tree.get(), Operator);
    EXPECT_NE(function, nullptr) << Text;
    // The checks above report a failure but let the function run on, so the pointers are tested
    // again before use.
    if (function != nullptr && function->GetArgumentToken(1) != nullptr) {
        function->GetArgumentToken(1)->DataSource = Source;
    }
    // The source has to be in place before this evaluation, because the search functions look for
    // their cursor through the column token. An engine error is kept in the result, so the caller
    // can test it.
    evaluated.Error = CatchEngineError(
        [&] { EvaluateExpression(evaluated.Checked.Tree.get(), nullptr, 0, RowLoader(Row)); });
    return evaluated;
}

TEST(ExprTextSearch, AsksTheCursorBehindTheColumn) {
    const TestRow row{{"Name", "red fox"}};
    FakeCursor cursor;
    Evaluated found = WithColumnSource("TEXTSEARCH('fox' IN Name)", eoTEXTSEARCH, &cursor, row);
    EXPECT_EQ(found.Typed(), "4 0 2 0 True");
    EXPECT_EQ(cursor.SearchedFieldNum, 1);
    EXPECT_EQ(cursor.SearchedFieldName, "Name");
    EXPECT_EQ(cursor.SearchText, "fox");
    // TEXTSEARCH passes the column's full width, not the length of the value: Name has a DataSize
    // of 21, while 'red fox' has 7 characters. TEXTOCCURS below passes 7.
    EXPECT_EQ(cursor.ValueLength, 20) << "the column's DataSize less one";
    EXPECT_EQ(WithColumnSource("TEXTSEARCH('cat' IN Name)", eoTEXTSEARCH, &cursor, row).Text(), "False");

    cursor.Occurrences = 4;
    Evaluated counted = WithColumnSource("TEXTOCCURS('fox' IN Name)", eoTEXTOCCURS, &cursor, row);
    EXPECT_EQ(counted.Text(), "4");
    EXPECT_EQ(cursor.ValueLength, 7) << "the text's length before its terminator";

    // Through a query's source table.
    FakeSourceTable table;
    // The functions accept either the cursor itself or a table that holds one in FCursor, and both
    // ways must give the same answers.
    table.FCursor = &cursor;
    EXPECT_EQ(WithColumnSource("TEXTSEARCH('fox', Name)", eoTEXTSEARCH, &table, row).Text(), "True");
    EXPECT_EQ(WithColumnSource("TEXTOCCURS('fox', Name)", eoTEXTOCCURS, &table, row).Text(), "4");
}

// A column without a source, a table without a cursor and a source of another kind are all
// ordinary cases. They give False or 0, never NULL or an error.
TEST(ExprTextSearch, WithoutACursorNothingIsFound) {
    const TestRow row{{"Name", "red fox"}};
    EXPECT_EQ(WithColumnSource("TEXTSEARCH('fox' IN Name)", eoTEXTSEARCH, nullptr, row).Text(), "False");
    EXPECT_EQ(WithColumnSource("TEXTOCCURS('fox' IN Name)", eoTEXTOCCURS, nullptr, row).Text(), "0");
    FakeSourceTable closed;
    EXPECT_EQ(WithColumnSource("TEXTSEARCH('fox' IN Name)", eoTEXTSEARCH, &closed, row).Text(), "False");
    FakeSubQuery other;
    EXPECT_EQ(WithColumnSource("TEXTSEARCH('fox' IN Name)", eoTEXTSEARCH, &other, row).Text(), "False");
}

// One checked tree is evaluated twice, first without and then with a source table, so the number
// is fetched at each evaluation and not fixed by the check. The row loader can be empty because no
// column is read.
TEST(ExprLastAutoInc, ReadsTheSourceTablesCursor) {
    FakeCursor cursor;
    cursor.LastAutoIncID = 42;
    FakeSourceTable table;
    table.FCursor = &cursor;
    for (const char* text : {"LASTAUTOINC('customer')", "IDENT_CURRENT('customer')"}) {
        CheckedExpression checked = CheckText(text, kSelectItem);
        ASSERT_FALSE(checked.Error) << text;
        EvaluateExpression(checked.Tree.get(), nullptr, 0, {});
        EXPECT_EQ(ValueText(*checked.Tree), "0") << "no source table (a cursor's filter)";
        checked.Tree->DataSource = &table;
        EvaluateExpression(checked.Tree.get(), nullptr, 0, {});
        EXPECT_EQ(ValueText(*checked.Tree), "42") << text;
    }
}

TEST(ExprMiscFunctions, CurrentGuidIsANewBracedGuid) {
    const std::string first = ValueOf("CURRENT_GUID");
    const std::string second = ValueOf("CURRENT_GUID()");
    EXPECT_NE(first, second);
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters. The opening brace moves
    // each hyphen one place on, to 9, 14, 19 and 24.
    ASSERT_EQ(first.size(), 38u);
    EXPECT_EQ(first.front(), '{');
    EXPECT_EQ(first.back(), '}');
    for (std::size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(first[i], '-') << first;
}

// Evaluated for a single row, an aggregate just hands on its argument with its type, NULL
// included; nothing is summed or compared here.
TEST(ExprMiscFunctions, AggregatesTakeTheirArgumentsValue) {
    TestRow row{{"Qty", "5"}, {"Name", "a"}};
    ExpectTypedValues({{"SUM(Qty)", "6 0 4 0 5"}, {"MAX(Name)", "1 0 21 0 a"}, {"AVG(Small)", "5 0 2 0 NULL"}},
                      row);
    EXPECT_EQ(ValueOf("LIST(Name, Code)", row), "a");
    // Load counts are kept under the column's name in capitals. The expressions evaluated before
    // LIST do not use Code, so this single load is the separator's.
    EXPECT_EQ(row.Loads["CODE"], 1) << "LIST evaluates its separator";
    EXPECT_EQ(ValueOf("COUNT(*)", row), "NULL");
    EXPECT_EQ(row.Loads["*"], 1) << "COUNT(*) loads the all-columns token";
}

TEST(ExprMiscFunctions, AssignConvertedValueCutsTextsAndCopiesBlobs) {
    TVORKELExprToken source, result;
    source.DataType = dtString;
    // The sizes include the terminator: 2001 bytes hold 2000 characters, and a result of 11 bytes
    // has room for 10.
    source.ChangeDataSize(2001);
    std::memset(source.Value(), 'q', 2000);
    result.DataType = dtString;
    result.ChangeDataSize(11);
    AssignConvertedValue(result, source);
    EXPECT_EQ(ValueText(result), std::string(10, 'q'));

    // With 3000 bytes the result has more room than the text needs, and it must then hold exactly
    // the 2000 characters, with nothing added.
    result.ChangeDataSize(3000);
    AssignConvertedValue(result, source);
    EXPECT_EQ(ValueText(result), std::string(2000, 'q'));

    // The source still holds its characters when the flag is set, and the result holds them from
    // the previous copy. A first byte of 0 therefore shows that assigning NULL clears the result's
    // buffer and does not only set its flag.
    source.IsNull = true;
    AssignConvertedValue(result, source);
    EXPECT_TRUE(result.IsNull);
    EXPECT_EQ(result.Value()[0], 0);
}

}  // namespace
}  // namespace exprtest
