// TEXTSEARCH in filters: answered from the full-text index on an indexed
// memo, record by record on an unindexed copy of the same texts, the two
// select the same records for whole words, prefixes, stop words, stop words
// only and an empty search.
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/filters/filter.h"
#include "tests/engine/cursor/blobs/blob_test_support.h"

namespace blob_test {
namespace {

class FilterTextSearchTest : public BlobTest {
protected:
    std::set<int32_t> Selected(TVORKELCursor& C, const std::string& Text, vorkellb::TVORKELOptimizeLevel& Level) {
        int32_t handle = 0;
        C.AddFilter(&Text, nullptr, false, {}, false, true, false, false, handle);
        Level = C.FindFilter(handle)->GetOptimizeLevel();
        C.ActivateFilter(handle);
        std::set<int32_t> numbers;
        std::vector<uint8_t> buffer(C.GetRecordSize());
        C.SetToBegin();
        while (C.GetNextRecord(buffer.data()) == 0) numbers.insert(C.GetPhysicalRecordNumber());
        EXPECT_EQ(C.GetRecordCount(), static_cast<int32_t>(numbers.size())) << Text;
        C.DropFilter(handle, false);
        return numbers;
    }
};

TEST_F(FilterTextSearchTest, TheIndexedMemoAndAnUnindexedCopyGiveTheSameRecords) {
    TVORKELCursor& c = Open("Notes", true);
    const std::vector<std::string> texts = {"The cat and the dog", "A catalogue of dogs", "cat", "Dogma is not a dog",
                                            "nothing here", "CAT DOG", "the", "category: cats, catalogues"};
    for (const std::string& text : texts) {
        std::vector<uint8_t> buffer = NewBuffer(c);
        SetBlob(c, buffer, kBody, text);
        SetBlob(c, buffer, kPacked, text);
        Append(c, buffer);
    }
    // The writer of these tests keeps the full-text keys only: read in data-file order.
    c.SetIndexPos(PhysicalOrder);
    const std::vector<std::pair<std::string, std::set<int32_t>>> searches = {
        {"cat", {1, 3, 6}},          {"cat dog", {1, 6}},        {"ca*", {1, 2, 3, 6, 8}},
        {"dog* cat*", {1, 2, 6}},    {"the cat", {1, 3, 6}},     {"the and", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"", {1, 2, 3, 4, 5, 6, 7, 8}}, {"mouse", {}},           {"CATALOGUE*", {2, 8}}};
    for (const auto& [words, expected] : searches) {
        SCOPED_TRACE(words);
        vorkellb::TVORKELOptimizeLevel level = vorkellb::olNone;
        const std::set<int32_t> indexed = Selected(c, "TEXTSEARCH('" + words + "' IN Body)", level);
        EXPECT_EQ(level, vorkellb::olFull);
        const std::set<int32_t> compared = Selected(c, "TEXTSEARCH('" + words + "' IN Body) = TRUE", level);
        EXPECT_EQ(level, vorkellb::olFull);
        const std::set<int32_t> copy = Selected(c, "TEXTSEARCH('" + words + "' IN Packed)", level);
        EXPECT_EQ(level, vorkellb::olNone);
        EXPECT_EQ(indexed, expected);
        EXPECT_EQ(compared, expected);
        EXPECT_EQ(copy, expected);
        // Compared with FALSE it is answered record by record.
        const std::set<int32_t> negated = Selected(c, "TEXTSEARCH('" + words + "' IN Body) = FALSE", level);
        EXPECT_EQ(level, vorkellb::olNone);
        for (int32_t number : expected) EXPECT_FALSE(negated.contains(number));
    }
    EXPECT_EQ(0, OpenCount(c));
}

}  // namespace
}  // namespace blob_test
