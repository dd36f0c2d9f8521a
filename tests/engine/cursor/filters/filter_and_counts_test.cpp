// Counts of an AND of conditions on two indexes, taken from index leaves
// alone. On a table whose ranges cross many leaves (small pages, wide
// values, duplicates, NULLs and deleted records) every count equals the
// records the same condition accepts when evaluated record by record, reads
// no record, and the records navigation walks afterwards are the same; with
// the smaller side on the left or the right, ranges of one or two parts (<>,
// NOT BETWEEN), ascending, descending and case-insensitive indexes, and the
// AND below an OR, a NOT or another AND.
#include <random>

#include "tests/engine/cursor/filters/filter_test_support.h"

namespace filter_test {
namespace {

class FilterAndCountsTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        std::mt19937 random(63);
        auto pick = [&](int N) { return static_cast<int>(random() % static_cast<unsigned>(N)); };
        auto integer = [&](int Values) -> std::optional<int32_t> {
            if (pick(20) == 0) return std::nullopt;
            return pick(Values);
        };
        auto text = [&]() -> std::optional<std::string> {
            if (pick(20) == 0) return std::nullopt;
            std::string value(1, static_cast<char>((pick(2) == 0 ? 'a' : 'A') + pick(6)));
            value += static_cast<char>('a' + pick(4));
            return value;
        };
        for (int i = 0; i < 2500; ++i) {
            TValues values;
            values.I = integer(100);
            values.D = integer(50);
            values.S = text();
            values.C = text();
            values.R = text();
            values.N = pick(7);
            Append(values);
        }
        // Deleted slots among the live ones.
        for (int32_t number = 3; number <= 2500; number += 17) Delete(number);
    }
};

TEST_F(FilterAndCountsTest, AndOfTwoIndexesCountsFromLeavesAsRecordByRecordEvaluation) {
    struct TCase {
        const char* Text;
        bool CaseInsensitive = false;
        // N has no index: its records are read.
        bool ReadsRecords = false;
    };
    const std::vector<TCase> cases = {
        // Both small, the smaller side on the left, then on the right.
        {"I < 10 AND D < 5"}, {"I < 3 AND D < 40"}, {"I < 90 AND D = 7"}, {"I = 3 AND D > 2"},
        // Ranges of two parts, BETWEEN and NOT BETWEEN, an empty side.
        {"I <> 50 AND D < 3"}, {"D <> 7 AND I BETWEEN 20 AND 40"}, {"I BETWEEN 20 AND 40 AND D NOT BETWEEN 10 AND 30"},
        {"I > 200 AND D < 5"}, {"I BETWEEN 40 AND 20 AND D > 1"},
        // NULL keys and NULL constants.
        {"I = NULL AND D < 10"}, {"I <> NULL AND D = NULL"}, {"I >= NULL AND D < 4"}, {"D = NULL AND I > 95"},
        // Strings: a prefix, a descending index, a case-insensitive one.
        {"S LIKE 'b%' AND I < 30"}, {"S > 'c' AND D BETWEEN 5 AND 9"}, {"R < 'c' AND I >= 95"},
        {"R >= 'D' AND D <> 0"}, {"UPPER(C) = 'AB' AND I > 50", true}, {"D < 20 AND UPPER(C) >= 'E'", true},
        // Below an OR, a NOT and another AND; one side not answered by an index.
        {"(I < 10 AND D < 5) OR S = 'ab'"}, {"NOT (I < 50 AND D < 25)"}, {"I < 60 AND D < 30 AND S > 'b'"},
        {"(I < 60 AND D < 30) AND (S > 'b' AND R < 'e')"}, {"I < 20 AND D < 10 AND N = 3", false, true}};
    TVORKELCursor& cursor = Open("F");
    auto& data = cursor.GetTableManager()->GetDataFile();
    for (const uint8_t order : {PhysicalOrder, ByI, ByD}) {
        cursor.SetIndexPos(order);
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Text) + " in order " + std::to_string(order));
            const int32_t handle = AddText(cursor, c.Text, c.CaseInsensitive);
            TVORKELFilter& filter = *cursor.FindFilter(handle);
            const int32_t reads = data.CacheHits() + data.CacheMisses();
            cursor.ActivateFilter(handle);
            const int32_t count = cursor.GetRecordCount();
            EXPECT_TRUE(filter.GetSetPending());
            if (!c.ReadsRecords) {
                EXPECT_EQ(data.CacheHits() + data.CacheMisses(), reads) << "the count read records";
            }
            const std::set<int32_t> expected = EvaluatedSet(cursor, filter.GetFilterTokens());
            EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
            EXPECT_EQ(WalkSet(cursor), expected);
            EXPECT_EQ(cursor.GetRecordCount(), count);
            cursor.DropFilter(handle, false);
        }
    }
}

// A count from the index switches to each condition's index and back: the
// cursor, stood on a record before the filter came, goes on from that record
// afterwards, in its own order, over exactly the records the condition
// accepts. ANDs, and single comparisons, BETWEEN and IN counted alike.
TEST_F(FilterAndCountsTest, TheCursorGoesOnFromWhereItStoodAfterACountFromTheIndex) {
    TVORKELCursor& cursor = Open("F");
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    for (const uint8_t order : {ByI, ByD, ByS}) {
        for (const char* text : {"I < 60 AND D < 30", "D <> 7 AND I BETWEEN 20 AND 40", "(I < 10 AND D < 5) OR S = 'ab'",
                                 "S > 'c' AND D BETWEEN 5 AND 9", "I < 60", "D BETWEEN 5 AND 9",
                                 "I IN (3, 40, 41, 77)", "D NOT BETWEEN 10 AND 30"}) {
            SCOPED_TRACE(std::string(text) + " in order " + std::to_string(order));
            cursor.SetIndexPos(order);
            const std::vector<int32_t> all = Walk(cursor);
            const int32_t handle = AddText(cursor, text);
            const std::set<int32_t> accepted = EvaluatedSet(cursor, cursor.FindFilter(handle)->GetFilterTokens());
            // Stood on an accepted record a third of the way in.
            std::size_t at = all.size() / 3;
            while (at < all.size() && accepted.count(all[at]) == 0) ++at;
            ASSERT_LT(at, all.size());
            cursor.SetToBegin();
            for (std::size_t i = 0; i <= at; ++i) ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
            ASSERT_EQ(cursor.GetPhysicalRecordNumber(), all[at]);
            cursor.ActivateFilter(handle);
            EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(accepted.size()));
            std::vector<int32_t> expected;
            for (std::size_t i = at + 1; i < all.size(); ++i) {
                if (accepted.count(all[i]) != 0) expected.push_back(all[i]);
            }
            std::vector<int32_t> walked;
            while (cursor.GetNextRecord(buffer.data()) == 0) walked.push_back(cursor.GetPhysicalRecordNumber());
            EXPECT_EQ(walked, expected);
            cursor.DropFilter(handle, false);
        }
    }
}

}  // namespace
}  // namespace filter_test
