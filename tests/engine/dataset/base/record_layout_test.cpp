// The record buffer layout of engine datasets.
#include <gtest/gtest.h>

#include <vector>

#include "engine/dataset/base/record_layout.h"

namespace {

using namespace vorkeltb;

// Checks where the parts of a record buffer lie and that writing the record info touches nothing
// else. Each offset is the sum of the parts before it: 100 + 12 = 112, plus 8 bytes of record info
// = 120, plus a 4-byte bookmark = 124.
TEST(RecordLayout, RecordCalculatedFieldsRecordInfoAndBookmarkInOrder) {
    const TVORKELRecordLayout layout(100, 12, 4);
    EXPECT_EQ(layout.RecInfoOfs(), 112u);
    EXPECT_EQ(layout.BookmarkOfs(), 120u);
    EXPECT_EQ(layout.RecBufSize(), 124u);

    std::vector<uint8_t> buffer(layout.RecBufSize(), 0);
    // 70000 does not fit in 16 bits, so a shortened record number would not read back equal.
    layout.SetRecordNumber(buffer.data(), 70000);
    layout.SetBookmarkFlag(buffer.data(), platform::bfInserted);
    EXPECT_EQ(layout.RecordNumber(buffer.data()), 70000);
    EXPECT_EQ(layout.BookmarkFlag(buffer.data()), platform::bfInserted);
    // The record info stays inside its 8 bytes.
    for (uint32_t i = 0; i < layout.RecInfoOfs(); ++i) EXPECT_EQ(buffer[i], 0) << i;
    for (uint32_t i = layout.BookmarkOfs(); i < layout.RecBufSize(); ++i) EXPECT_EQ(buffer[i], 0) << i;
}

TEST(RecordLayout, LargestRecordAndBookmarkDoNotWrapAt16Bits) {
    // The largest record with calculated fields and the largest index key.
    const TVORKELRecordLayout layout(65528, 300, 4110);
    // 65528 + 300 is already above 65535; in 16 bits the offset would wrap to 292 and land inside
    // the record.
    EXPECT_EQ(layout.RecInfoOfs(), 65828u);
    EXPECT_EQ(layout.BookmarkOfs(), 65836u);
    EXPECT_EQ(layout.RecBufSize(), 69946u);
    std::vector<uint8_t> buffer(layout.RecBufSize(), 0);
    layout.SetRecordNumber(buffer.data(), 5);
    EXPECT_EQ(layout.RecordNumber(buffer.data()), 5);
    // The low byte of the record number is found at the record info offset itself, so the write
    // did not go to a wrapped address.
    EXPECT_EQ(buffer[65828], 5);
}

}  // namespace
