// The BLOB field of a record buffer, as the BLOB operations of the cursor
// read and write it: a null-flag byte at the field's offset, the Int32 first
// block number (or the negated handle of an open value) at offset + 1 and the
// Int32 BLOB signature at offset + 5. A definition of either field map serves:
// a BLOB field has the same offset in both.
#pragma once

#include <cstdint>

#include "engine/storage/tables/blob_buffer.h"
#include "engine/storage/values/field_definition.h"
#include "platform/core/byte_image.h"

namespace vorkelen::blobfield {

inline int32_t Value(const vorkelcn::TVORKELFieldDefinition& Definition, const uint8_t* RecordBuffer) {
    return platform::ReadLE<int32_t>(RecordBuffer, static_cast<std::size_t>(Definition.Offset) + 1);
}

inline int32_t Signature(const vorkelcn::TVORKELFieldDefinition& Definition, const uint8_t* RecordBuffer) {
    return platform::ReadLE<int32_t>(RecordBuffer, static_cast<std::size_t>(Definition.Offset) + 5);
}

inline bool IsNull(const vorkelcn::TVORKELFieldDefinition& Definition, const uint8_t* RecordBuffer) {
    return RecordBuffer[Definition.Offset] == 0;
}

// A block number keeps the null flag as it is.
inline void PutBlockNumber(const vorkelcn::TVORKELFieldDefinition& Definition, uint8_t* RecordBuffer,
                           int32_t BlockNumber) {
    platform::WriteLE<int32_t>(RecordBuffer, static_cast<std::size_t>(Definition.Offset) + 1, BlockNumber);
}

inline void PutSignature(const vorkelcn::TVORKELFieldDefinition& Definition, uint8_t* RecordBuffer,
                         int32_t Signature) {
    platform::WriteLE<int32_t>(RecordBuffer, static_cast<std::size_t>(Definition.Offset) + 5, Signature);
}

// The negated handle of an open value; the field holds a value exactly when
// the open value is not empty.
inline void PutHandle(const vorkelcn::TVORKELFieldDefinition& Definition, uint8_t* RecordBuffer,
                      const TVORKELBlobBuffer& Buffer) {
    PutBlockNumber(Definition, RecordBuffer, -Buffer.GetHandle());
    RecordBuffer[Definition.Offset] = Buffer.Size() != 0 ? 1 : 0;
}

}  // namespace vorkelen::blobfield
