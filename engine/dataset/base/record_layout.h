// The layout of an engine dataset's record buffer: the engine record, the
// calculated fields, 8 bytes of record info (the 32-bit record number, then
// the bookmark-flag byte) and the cursor's bookmark of the record.
//
// Offsets and the whole size are 32-bit: the largest record (65,528 bytes,
// more for result sets with expression fields) with calculated fields, the
// record info and the largest bookmark passes 65,535 bytes.
#pragma once

#include <cstdint>

#include "platform/db/fields/field_types.h"

namespace vorkeltb {

inline constexpr uint32_t RecordInfoSize = 8;

class TVORKELRecordLayout {
public:
    TVORKELRecordLayout() = default;
    TVORKELRecordLayout(uint32_t RecordSize, uint32_t CalcFieldsSize, uint32_t BookmarkSize);

    uint32_t RecordSize() const { return FRecordSize; }
    uint32_t CalcFieldsSize() const { return FCalcFieldsSize; }
    uint32_t BookmarkSize() const { return FBookmarkSize; }
    // RecordSize + CalcFieldsSize.
    uint32_t RecInfoOfs() const { return FRecordSize + FCalcFieldsSize; }
    // RecInfoOfs + 8.
    uint32_t BookmarkOfs() const { return RecInfoOfs() + RecordInfoSize; }
    // RecordSize + CalcFieldsSize + 8 + BookmarkSize.
    uint32_t RecBufSize() const { return BookmarkOfs() + FBookmarkSize; }

    // The record info of a buffer of this layout.
    int32_t RecordNumber(const uint8_t* Buffer) const;
    void SetRecordNumber(uint8_t* Buffer, int32_t Value) const;
    platform::TBookmarkFlag BookmarkFlag(const uint8_t* Buffer) const;
    void SetBookmarkFlag(uint8_t* Buffer, platform::TBookmarkFlag Value) const;

private:
    uint32_t FRecordSize = 0;
    uint32_t FCalcFieldsSize = 0;
    uint32_t FBookmarkSize = 0;
};

}  // namespace vorkeltb
