// The checksum of a journal record: CRC-32C (the Castagnoli polynomial)
// taken in four lanes, so that the processor's CRC instruction, where it
// has one, runs four independent chains at once instead of waiting on one.
// The bytes are cut into four runs of equal length (a multiple of eight
// bytes); each run is summed on its own, the four sums are then summed in
// order together with the bytes left over. The value is the same whichever
// way it is computed: the instruction and the byte table give the same sum,
// so a journal written on one machine is read on any other.
//
// Ownership: none (pure functions). Locks: none; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorkelen {

// The record sum of a head's first HeadBytes and a record's Count bytes,
// the fastest way this processor offers.
uint32_t JournalLaneSum(const uint8_t* Head, std::size_t HeadBytes, const uint8_t* Bytes, std::size_t Count);
// The same sum through a byte table alone, whatever the processor.
uint32_t JournalLaneSumByTable(const uint8_t* Head, std::size_t HeadBytes, const uint8_t* Bytes, std::size_t Count);
// Whether JournalLaneSum uses the processor's CRC instruction.
bool JournalLaneSumInHardware();

}  // namespace vorkelen
