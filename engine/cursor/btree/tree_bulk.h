// Bulk writing of a B-tree: the keys of every record gathered first, put
// in index order, and written bottom-up, each page filled in turn, in place
// of one insertion per record. Used inside the cursor only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

// The positions of Keys (the active index's keys, KeySize bytes each, of
// the records Numbers) in index order; equal keys by record number.
std::vector<std::size_t> SortedKeyOrder(TVORKELCursor& Cursor, const std::vector<uint8_t>& Keys,
                                        const std::vector<int32_t>& Numbers);

// Writes the active index (at IndexPos, empty) from the keys taken in
// Order and makes its root the index's root page.
void WriteSortedKeys(TVORKELCursor& Cursor, TVORKELTableManager& Table, uint8_t IndexPos,
                     const std::vector<uint8_t>& Keys, const std::vector<int32_t>& Numbers,
                     const std::vector<std::size_t>& Order);

}  // namespace vorkelen
