// The prepared expression against the evaluator's own walk: the same record,
// the same tree, the same value word, NULL flag and literal value, over a
// table of comparisons (every operator, the type families, strings under two
// locales, NULL on either side) and of AND, OR and NOT around them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/expr/eval/expr_prepared.h"
#include "tests/engine/expr/expr_eval_test_support.h"

namespace exprtest {
namespace {

// A record of the "customer" columns as a record buffer holds them: per
// column a flag byte (0 for NULL) and its native value, in column order.
class TestRecord {
public:
    explicit TestRecord(const TestRow& Row) {
        for (const TestColumn& column : kCustomer) {
            FOffsets.push_back(static_cast<int32_t>(FBytes.size()));
            FBytes.push_back(0);
            const std::size_t valueAt = FBytes.size();
            FBytes.resize(valueAt + static_cast<std::size_t>(column.DataSize), 0);
            const std::string* text = Row.Find(column.Name);
            if (text == nullptr || column.DataType == dtBlob) continue;
            TVORKELExprToken scratch;
            scratch.DataType = column.DataType;
            scratch.SubType = column.SubType;
            scratch.DataDecimals = column.Decimals;
            scratch.ChangeDataSize(column.DataSize);
            LoadLiteral(scratch, *text);
            FBytes[valueAt - 1] = 1;
            std::memcpy(FBytes.data() + valueAt, scratch.Value(), static_cast<std::size_t>(column.DataSize));
        }
    }

    const uint8_t* Data() const { return FBytes.data(); }
    uint8_t* ValueOf(std::string_view Name) { return FBytes.data() + Offset(Name) + 1; }

    // The place of a bound column.
    bool Locate(const TVORKELExprToken& Column, TVORKELFieldPlace& Place) const {
        const std::size_t index = Index(Column.FieldName);
        if (index >= kCustomer.size() || kCustomer[index].DataType == dtBlob) return false;
        Place = {FOffsets[index], kCustomer[index].DataSize};
        return true;
    }
    // The loader a cursor would pass: the flag and the value bytes as they stand.
    TVORKELEvaluateFieldEvent Loader() const {
        return [this](const uint8_t* Record, TVORKELExprToken& Column) {
            TVORKELFieldPlace place;
            ASSERT_TRUE(Locate(Column, place)) << Column.FieldName;
            Column.IsNull = Record[place.Offset] == 0;
            std::memcpy(Column.Value(), Record + place.Offset + 1, static_cast<std::size_t>(place.Size));
        };
    }

private:
    std::size_t Index(std::string_view Name) const {
        for (std::size_t i = 0; i < kCustomer.size(); ++i) {
            if (TestRow::Upper(kCustomer[i].Name) == TestRow::Upper(Name)) return i;
        }
        return kCustomer.size();
    }
    int32_t Offset(std::string_view Name) const { return FOffsets.at(Index(Name)); }

    std::vector<uint8_t> FBytes;
    std::vector<int32_t> FOffsets;
};

struct Outcome {
    std::string Text;
    uint16_t Word = 0;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Outcome& Value) {
    return Out << Value.Text << " (word " << Value.Word << ")";
}

// A compare token as the rewriting prepares one: the case and prefix length.
struct CompareForm {
    bool CompareToken = false;
    int32_t PartialLength = 0;
    bool CaseInsensitive = false;
};

TVORKELExprTree CheckedFilter(std::string_view Text, const CompareForm& Form) {
    CheckedExpression checked = CheckText(Text, kFilter);
    EXPECT_FALSE(checked.Error) << Text << ": " << (checked.Error ? checked.Error->Message : "");
    if (checked.Tree != nullptr && Form.CompareToken) {
        checked.Tree->TokenType = etCOMPARE;
        checked.Tree->PartialLength = Form.PartialLength;
        checked.Tree->CaseInsensitive = Form.CaseInsensitive;
    }
    return std::move(checked.Tree);
}

Outcome OutcomeOf(const TVORKELExprToken& Root) { return {ValueText(Root), RawWord(Root)}; }

// The evaluator's walk, and the prepared form with columns placed in the
// record and with columns loaded; all three must agree. Returns how many
// nodes the placed form prepared.
int32_t ExpectSameResults(std::string_view Text, const TestRecord& Record, uint32_t LocaleID,
                          const CompareForm& Form = {}) {
    TVORKELExprTree walked = CheckedFilter(Text, Form);
    TVORKELExprTree placed = CheckedFilter(Text, Form);
    TVORKELExprTree loaded = CheckedFilter(Text, Form);
    if (walked == nullptr || placed == nullptr || loaded == nullptr) return 0;
    EvaluateExpression(walked.get(), Record.Data(), LocaleID, Record.Loader());
    const auto locate = [&Record](const TVORKELExprToken& Column, TVORKELFieldPlace& Place) {
        return Record.Locate(Column, Place);
    };
    TVORKELPreparedExpression placedForm(placed.get(), LocaleID, Record.Loader(), locate);
    TVORKELPreparedExpression loadedForm(loaded.get(), LocaleID, Record.Loader());
    // Twice, so nothing left from the first evaluation changes the second.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(placedForm.Matches(Record.Data()), RawWord(*walked) != 0) << Text << " locale " << LocaleID;
        EXPECT_EQ(loadedForm.Matches(Record.Data()), RawWord(*walked) != 0) << Text << " locale " << LocaleID;
        placedForm.Evaluate(Record.Data());
        EXPECT_EQ(OutcomeOf(*placed), OutcomeOf(*walked)) << Text << " locale " << LocaleID;
        loadedForm.Evaluate(Record.Data());
        EXPECT_EQ(OutcomeOf(*loaded), OutcomeOf(*walked)) << Text << " locale " << LocaleID;
    }
    return placedForm.PreparedNodeCount();
}

const char* const kOperators[] = {"=", "<>", ">", "<", ">=", "<="};

TEST(ExprPreparedExpression, ComparisonsAgreeWithTheEvaluatorForEveryOperatorTypeAndNull) {
    struct Pair {
        const char* Left;
        const char* Right;
        bool Prepared;  // the comparison gets a typed form
    };
    const Pair pairs[] = {
        {"Qty", "500", true},         {"Small", "Units", true},  {"Big", "Price", true},
        {"Price", "10.5", true},      {"Qty", "Price", true},    {"OrderTime", "OrderTime", true},
        {"Stamp", "Stamp", true},     {"OrderDate", "OrderDate", true},
        {"Name", "'delta'", true},    {"Name", "Code", true},    {"Code", "'Delta'", true},
        {"Amount", "Qty", false},     {"OrderDate", "Stamp", false},
    };
    const TestRow rows[] = {
        {{"Qty", "700"}, {"Small", "-1"}, {"Units", "65535"}, {"Big", "10"}, {"Price", "10.5"},
         {"OrderTime", "10:30"}, {"Stamp", "2024-03-01 00:00"}, {"OrderDate", "2024-03-01"}, {"Name", "delta"},
         {"Code", "Delta"}, {"Amount", "700.00"}, {"Active", "1"}},
        {{"Qty", "500"}, {"Small", "7"}, {"Units", "7"}, {"Big", "-3"}, {"Price", "-0.25"}, {"Name", "Delta"},
         {"Code", "delta"}, {"Amount", "12.5"}, {"Active", "0"}},
        {{"Qty", "-2"}, {"Name", "a"}, {"Code", "B"}, {"Price", "1e300"}, {"Big", "9007199254740993"}},
        {},  // every column NULL
    };
    for (const TestRow& row : rows) {
        const TestRecord record(row);
        for (const Pair& pair : pairs) {
            for (const char* op : kOperators) {
                for (const bool swapped : {false, true}) {
                    const std::string text = swapped ? std::string(pair.Right) + " " + op + " " + pair.Left
                                                     : std::string(pair.Left) + " " + op + " " + pair.Right;
                    for (const uint32_t locale : {0u, 1041u}) {
                        const int32_t prepared = ExpectSameResults(text, record, locale);
                        if (!swapped) {
                            EXPECT_EQ(prepared > 0, pair.Prepared) << text;
                        }
                    }
                }
            }
        }
    }
}

TEST(ExprPreparedExpression, CompareTokensKeepTheirCaseAndPrefixRules) {
    const TestRow row{{"Name", "Delta Force"}, {"Code", "DELTA"}};
    const TestRecord record(row);
    const TestRecord empty(TestRow{});
    const CompareForm forms[] = {{true, 0, false}, {true, 0, true}, {true, 5, false}, {true, 5, true}};
    for (const CompareForm& form : forms) {
        for (const char* text : {"Name = 'delta'", "Name <> 'DELTA FORCE'", "Name = Code", "Name > 'delta'"}) {
            for (const uint32_t locale : {0u, 1041u}) {
                ExpectSameResults(text, record, locale, form);
                ExpectSameResults(text, empty, locale, form);
            }
        }
    }
}

TEST(ExprPreparedExpression, AStringFillingItsPlaceEndsThere) {
    // A value without a terminator in its place reads as the whole place.
    TestRecord record(TestRow{{"Code", "x"}});
    std::memcpy(record.ValueOf("Code"), "abcde", 5);
    for (const char* constant : {"'abcd'", "'abcde'", "'abcdef'", "'abcdd'", "'b'"}) {
        for (const char* op : kOperators) {
            ExpectSameResults(std::string("Code ") + op + " " + constant, record, 0);
        }
    }
}

TEST(ExprPreparedExpression, TextsOfEveryLengthAgreeWithTheEvaluatorWhereverTheyDiffer) {
    // Texts are compared in whole words for short lengths: every length up
    // to the column's, against the same text, one differing in its first,
    // a middle or its last byte, and one a byte shorter or longer.
    const std::string alphabet = "abcdefghijklmnopqrstu";
    for (std::size_t length = 1; length <= 20; ++length) {
        const std::string value = alphabet.substr(0, length);
        const TestRecord record(TestRow{{"Name", value}});
        std::vector<std::string> constants = {value, value + "x", value.substr(0, length - 1)};
        for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
            std::string changed = value;
            changed[at] = 'Z';
            constants.push_back(changed);
        }
        for (const std::string& constant : constants) {
            if (constant.empty()) continue;
            for (const char* op : {"=", "<>"}) {
                ExpectSameResults("Name " + std::string(op) + " '" + constant + "'", record, 0);
            }
        }
    }
}

TEST(ExprPreparedExpression, LogicAroundComparisonsAgreesWithTheEvaluator) {
    const char* const filters[] = {
        "Qty > 500 AND Name = 'delta' OR Price < 10.0",
        "NOT (Qty = 500) AND NOT Name < 'b'",
        "Active OR Qty = 1",          // a BOOLEAN word deciding an OR passes as it is
        "NOT Active AND Qty <> 1",
        "Name LIKE 'd%' AND Qty > 1 OR Amount > 10",  // predicates and BCD left to the walk
        "UPPER(Name) = 'DELTA' OR Qty * 2 > 1000",
    };
    const TestRow rows[] = {
        {{"Qty", "700"}, {"Name", "delta"}, {"Price", "50"}, {"Active", "5"}, {"Amount", "3.00"}},
        {{"Qty", "500"}, {"Name", "alpha"}, {"Price", "5"}, {"Active", "0"}},
        {{"Active", "1"}},
        {},
    };
    for (const TestRow& row : rows) {
        const TestRecord record(row);
        for (const char* filter : filters) {
            EXPECT_GT(ExpectSameResults(filter, record, 0), 0) << filter;
        }
    }
}

TEST(ExprPreparedExpression, EdgeValuesConstantsOnEitherSideAndNestedLogicAgreeWithTheEvaluator) {
    // Comparisons at the ends of each type's range, integer columns against
    // fractions and floats against integers, constants written on the left,
    // converted date and time constants, texts around a column's length, and
    // logic that passes a word other than the true word up through OR.
    const char* const filters[] = {
        "Small = -32768",        "Small >= 32767",         "-1 > Small",           "Small <> 7",
        "Units = 65535",         "0 < Units",              "Units <= 65534",       "Qty = 2147483647",
        "Qty < -2147483647",     "2147483647 <= Qty",      "Qty > 10.5",           "Qty = 500.0",
        "10.5 > Qty",            "Big = 9223372036854775807", "Big > 9007199254740992", "-3 >= Big",
        "Big = 9007199254740993.0", "Price = 0",           "Price > -0.5",         "0 <= Price",
        "Price < 1e308",         "Price >= 3",             "3 = Price",            "Price <> 10",
        "Price = Qty",           "Units > Small",          "OrderDate = '2024-03-01'", "'2024-03-01' < OrderDate",
        "OrderTime >= '10:30'",  "Stamp = Stamp",          "Name = 'delta'",       "'delta' = Name",
        "Name <> 'delt'",        "Name = 'deltaa'",        "Name = 'abcdefghijklmnopqrst'",
        "Name = 'abcdefghijklmnopqrstu'", "Name <> 'abcdefghijklmnopqrst'", "Code = 'Delta'", "Name < 'delta'",
        "NOT (Qty > 1 OR Name = 'a')", "(Active OR Qty > 1) AND Price < 0", "Active OR Active",
        "Qty > 1 OR Active",     "NOT (NOT Active)",         "(Qty = 1 OR Active) OR Small = 0",
        "Active AND (Small < 0 OR Units > 0)", "NOT (Active AND Qty < 0) OR Big = 1",
    };
    const TestRow rows[] = {
        {{"Small", "-32768"}, {"Units", "65535"}, {"Qty", "2147483647"}, {"Big", "9223372036854775807"},
         {"Price", "0"}, {"OrderDate", "2024-03-01"}, {"OrderTime", "10:30"}, {"Stamp", "2024-03-01 12:00"},
         {"Name", "abcdefghijklmnopqrst"}, {"Code", "Delta"}, {"Active", "5"}},
        {{"Small", "32767"}, {"Units", "0"}, {"Qty", "-2147483647"}, {"Big", "9007199254740993"},
         {"Price", "3"}, {"OrderDate", "2024-02-29"}, {"OrderTime", "10:29"}, {"Name", "delta"}, {"Active", "0"}},
        {{"Small", "7"}, {"Units", "7"}, {"Qty", "10"}, {"Big", "-3"}, {"Price", "-1e308"}, {"Name", "delt"},
         {"Active", "1"}},
        {{"Qty", "500"}, {"Price", "10"}, {"Name", "deltaa"}},
        {},  // every column NULL
    };
    for (const TestRow& row : rows) {
        const TestRecord record(row);
        for (const char* filter : filters) {
            for (const uint32_t locale : {0u, 1041u}) ExpectSameResults(filter, record, locale);
        }
    }
    // Values no literal gives: a NaN, negative zero and infinities in a FLOAT.
    for (const double value : {std::nan(""), -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        TestRecord record(TestRow{{"Price", "1"}, {"Qty", "0"}});
        std::memcpy(record.ValueOf("Price"), &value, sizeof(value));
        for (const char* filter : {"Price = 0", "Price <> 0", "Price < 1e308", "Price >= 0", "Price > Qty",
                                   "Price = Price", "NOT Price <= 0", "Price < 0 OR Price >= 0"}) {
            ExpectSameResults(filter, record, 0);
        }
    }
}

}  // namespace
}  // namespace exprtest
