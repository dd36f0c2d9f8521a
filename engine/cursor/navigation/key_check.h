// The check that a record reached through an index key carries that key, so
// that a damaged index pointer never hands out or changes another record.
// Used inside the cursor only.
#pragma once

#include <array>
#include <cstdint>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

// Raises 8965 (VORKEL_INDEXCORRUPT) naming the table when the live record in
// RecordBuffer does not carry the key at the cursor's position in its active
// index, unless the cursor's copy of the leaf page is merely older than the
// page now stored. Nothing in physical order, in the full-text index or for
// a remote table. The error carries the entry's key values (ErrorKeyValues).
// The record's key is built into KeyBuffer (room for the longest key); true
// when it was built there (false when there was nothing to check).
bool CheckRecordCarriesCurrentKey(TVORKELCursor& Cursor, const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
inline void CheckRecordCarriesCurrentKey(TVORKELCursor& Cursor, const uint8_t* RecordBuffer) {
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
    CheckRecordCarriesCurrentKey(Cursor, RecordBuffer, key.data());
}

// For a record in the result of the cursor's active filters: raises 8965
// naming the table when an index range that answered part of a filter
// disagrees with the record's own key (see TVORKELFilter::CheckRecordInRanges).
// The sets themselves are built from the index alone, so that counting them
// reads no record.
void CheckRecordInFilterSets(TVORKELCursor& Cursor, int32_t RecordNumber, const uint8_t* RecordBuffer);

}  // namespace vorkelen
