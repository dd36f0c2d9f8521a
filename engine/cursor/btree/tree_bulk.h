// Bulk writing of a B-tree: the keys of every record gathered first, put
// in index order, and written bottom-up, each page filled in turn, in place
// of one insertion per record. Used inside the cursor only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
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
// PlainBytes: the index's keys compare as plain bytes (the cursor's key
// layout says so), which lets the sort work on the keys' bytes in place of a
// comparison call for each pair: a radix sort in linear time where few byte
// positions differ among the keys, otherwise a sort on their leading bytes.
std::vector<std::size_t> SortedKeyOrder(TVORKELCursor& Cursor, const std::vector<uint8_t>& Keys,
                                        const std::vector<int32_t>& Numbers, bool PlainBytes);

// Writes the active index (at IndexPos, empty) from the keys taken in
// Order and makes its root the index's root page.
void WriteSortedKeys(TVORKELCursor& Cursor, TVORKELTableManager& Table, uint8_t IndexPos,
                     const std::vector<uint8_t>& Keys, const std::vector<int32_t>& Numbers,
                     const std::vector<std::size_t>& Order);
// The same from keys laid out one at a time: KeyAt(I, Key) writes the I-th
// key in index order into Key (the one before it is no longer needed), and
// Numbers[I] is the record it points at.
void WriteSortedKeysFrom(TVORKELCursor& Cursor, TVORKELTableManager& Table, uint8_t IndexPos,
                         const std::vector<int32_t>& Numbers,
                         const std::function<void(std::size_t, uint8_t*)>& KeyAt);

// Copies stored record Number into Buffer; false for a free slot.
using TStoredRecordReader = std::function<bool(int32_t Number, std::vector<uint8_t>& Buffer)>;

// Copies stored record Number of a pass over the whole table in file order
// (records Number to Used still to come), by a cursor that has the table
// exclusively, into Buffer as a read through the cache gives it; false for
// a free slot. The records come from long runs of the data file; one the
// block cache holds (it may carry writes not yet flushed), or one read after
// the change check found the table changed, comes through the cache.
bool ReadRecordOfPass(TVORKELCursor& Cursor, int32_t Number, int32_t Used, std::vector<uint8_t>& Buffer);
// The same for a slot whatever its status: Buffer takes its bytes.
void ReadSlotOfPass(TVORKELCursor& Cursor, int32_t Number, int32_t Used, std::vector<uint8_t>& Buffer);

// The keys of several indexes taken from records in one pass: each batch of
// records gives its keys to every index, the cursor selecting each index
// once a batch. The caller makes sure all the keys fit (FitsBulkBuild over
// the sum of their sizes) and selects its own index afterwards.
class TGatheredKeys {
public:
    explicit TGatheredKeys(std::vector<uint8_t> Positions);
    // Count live records as stored (Records[K] is record Numbers[K]), the
    // record numbers rising from batch to batch.
    void Add(TVORKELCursor& Cursor, const uint8_t* const* Records, const int32_t* Numbers, std::size_t Count);
    std::size_t Count() const { return FNumbers.size(); }
    // Writes each index (defined, empty, and with no unique key to refuse)
    // bottom-up from its keys, in the order of Positions. PlainBytes tells,
    // for the selected index, whether its keys compare as bytes.
    void Write(TVORKELCursor& Cursor, TVORKELTableManager& Table, const std::function<bool()>& PlainBytes);

private:
    std::vector<uint8_t> FPositions;
    std::vector<std::vector<uint8_t>> FKeys;
    std::vector<int32_t> FNumbers;
};

// Writes the indexes at Positions (defined, empty, and with no unique key
// to refuse) bottom-up from the keys of the live records among the first
// Used, read through Read once for all of them. The caller makes sure the
// keys of all of them fit (FitsBulkBuild) and selects its own index afterwards.
// PlainBytes tells, for the selected index, whether its keys compare as bytes.
void WriteIndexesFromRecords(TVORKELCursor& Cursor, TVORKELTableManager& Table, const std::vector<uint8_t>& Positions,
                             int32_t Used, const TStoredRecordReader& Read, const std::function<bool()>& PlainBytes);

// For each of Order's slots, the number of its run of equal keys (the
// active index's full keys): equal keys share a number, and the runs are
// numbered from 0 in Order.
std::vector<std::size_t> EqualKeyRuns(TVORKELCursor& Cursor, const std::vector<uint8_t>& Keys,
                                      const std::vector<std::size_t>& Order);

// The records (slots 0 to Count-1, in physical order) that a unique check
// made record by record would refuse: Runs holds, for each unique index,
// each slot's run of equal keys. A record is refused when, in any of them,
// a record before it that was kept shares its run; a refused record holds
// no key, so it refuses none after it. Each refused slot comes with the
// position in Runs of the first index it breaks; in physical order.
std::vector<std::pair<std::size_t, std::size_t>> RefusedByUniqueKeys(
    const std::vector<std::vector<std::size_t>>& Runs, std::size_t Count);

}  // namespace vorkelen
