/*
 * Reads and writes the record info inside a raw record buffer, at offsets computed from the sizes
 * given at construction; a buffer must therefore be used with the layout it was allocated for.
 */
#include "engine/dataset/base/record_layout.h"

#include "platform/core/byte_image.h"

namespace vorkeltb {

TVORKELRecordLayout::TVORKELRecordLayout(uint32_t RecordSize, uint32_t CalcFieldsSize, uint32_t BookmarkSize)
    : FRecordSize(RecordSize), FCalcFieldsSize(CalcFieldsSize), FBookmarkSize(BookmarkSize) {}

int32_t TVORKELRecordLayout::RecordNumber(const uint8_t* Buffer) const {
    return platform::ReadLE<int32_t>(Buffer, RecInfoOfs());
}

void TVORKELRecordLayout::SetRecordNumber(uint8_t* Buffer, int32_t Value) const {
    platform::WriteLE<int32_t>(Buffer, RecInfoOfs(), Value);
}

platform::TBookmarkFlag TVORKELRecordLayout::BookmarkFlag(const uint8_t* Buffer) const {
    // The flag follows the four-byte record number: with sizes 100 and 20, the number fills bytes
    // 120 to 123 and the flag is byte 124.
    return static_cast<platform::TBookmarkFlag>(Buffer[RecInfoOfs() + 4]);
}

void TVORKELRecordLayout::SetBookmarkFlag(uint8_t* Buffer, platform::TBookmarkFlag Value) const {
    Buffer[RecInfoOfs() + 4] = static_cast<uint8_t>(Value);
}

}  // namespace vorkeltb
