// A filter comparing an integer column with a constant the column's type
// cannot hold (a fraction, a value beyond the type's range) selects the
// records whose values satisfy it, through an ascending or descending index,
// without one, and in physical order; the extremes of the type are compared
// through the index as exactly as the values between them.
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/cursor/filters/filter_test_support.h"

namespace filter_test {
namespace {

class FilterLossyConstantTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        // Records 1 to 7; I (ascending index), D (descending index) and N
        // (no index) hold the same value, record 7 NULLs.
        const std::vector<std::optional<int32_t>> values = {INT_MIN, -1, 0, 3, 4, INT_MAX, std::nullopt};
        for (const std::optional<int32_t>& v : values) Append({v, v, "a", "a", "a", v, "a"});
    }
};

TEST_F(FilterLossyConstantTest, ConstantsTheTypeCannotHoldSelectTheRecordsTheirValuesSelect) {
    struct Case {
        std::string Condition;  // X stands for the column
        std::set<int32_t> Records;
    };
    const std::set<int32_t> all = {1, 2, 3, 4, 5, 6, 7};
    const std::set<int32_t> nonNull = {1, 2, 3, 4, 5, 6};
    const std::vector<Case> cases = {
        {"X = 3.7", {}},
        // A NULL value is unequal to every value.
        {"X <> 3.7", all},
        {"X < 3.7", {1, 2, 3, 4}},
        {"X <= 3.7", {1, 2, 3, 4}},
        {"X > 3.7", {5, 6}},
        {"X >= 3.7", {5, 6}},
        {"3.7 < X", {5, 6}},
        {"X > -0.5", {3, 4, 5, 6}},
        {"X < -0.5", {1, 2}},
        {"X = 3000000000", {}},
        {"X <> 3000000000", all},
        {"X < 3000000000", nonNull},
        {"X > 2147483647.5", {}},
        {"X >= -3000000000", nonNull},
        {"X <= -3000000000", {}},
        {"X > 2147483647", {}},
        {"X < -2147483648", {}},
        {"X >= 2147483647", {6}},
        {"X <= -2147483648", {1}},
        {"X BETWEEN 3.2 AND 4.5", {5}},
        {"X BETWEEN 3.2 AND 3.8", {}},
        {"X BETWEEN -3000000000 AND 0.5", {1, 2, 3}},
        {"X NOT BETWEEN 3000000000 AND 4000000000", all},
        {"X BETWEEN 3000000000 AND 4000000000", {}},
        {"X IN (3, 3000000000)", {4}},
        {"X IN (3000000000, 3.5)", {}},
        {"X NOT IN (3, 3000000000)", {1, 2, 3, 5, 6, 7}},
        {"X NOT IN (3000000000)", all},
    };
    TVORKELCursor& cursor = Open("F");
    for (const uint8_t order : {PhysicalOrder, ByI, ByD}) {
        cursor.SetIndexPos(order);
        for (const char* column : {"I", "D", "N"}) {
            for (const Case& c : cases) {
                std::string text = c.Condition;
                text.replace(text.find('X'), 1, column);
                SCOPED_TRACE(text + " in order " + std::to_string(order));
                const int32_t handle = AddText(cursor, text);
                cursor.ActivateFilter(handle);
                EXPECT_EQ(WalkSet(cursor), c.Records);
                EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(c.Records.size()));
                cursor.DropFilter(0, false);
            }
        }
    }
}

}  // namespace
}  // namespace filter_test
