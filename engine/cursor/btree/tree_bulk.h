// Bulk writing of a B-tree: the keys of every record gathered first, put
// in index order, and written bottom-up, each page filled in turn, in place
// of one insertion per record. Used inside the cursor only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

// Whether the keys of Records records of KeySize bytes are gathered in
// memory for a bulk build: each also takes its record number, its place in
// the sorted order and a slot of the level being written (about 36 bytes),
// and all together stay under 256 MiB. Past that each key is inserted in turn.
inline bool FitsBulkBuild(uint64_t Records, std::size_t KeySize) {
    constexpr uint64_t memoryLimit = uint64_t{256} << 20;
    constexpr uint64_t perRecord = 36;
    return Records * (KeySize + perRecord) <= memoryLimit;
}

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
