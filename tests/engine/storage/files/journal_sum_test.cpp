// The journal records' four-lane CRC-32C: the processor's instruction and
// the byte table give the same value as a bit-by-bit reading of its
// definition, at every length and alignment, and it tells a changed byte
// anywhere in a record, lanes swapped, and a record cut short.
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/writes/journal_sum.h"

namespace vorkelen {
namespace {

uint32_t BitwiseCrc32c(uint32_t Crc, const uint8_t* Bytes, std::size_t Count) {
    for (std::size_t at = 0; at < Count; ++at) {
        Crc ^= Bytes[at];
        for (int bit = 0; bit < 8; ++bit) Crc = (Crc >> 1) ^ (0x82F63B78u & (0u - (Crc & 1u)));
    }
    return Crc;
}

// The sum as defined: the head summed from all ones; four runs of a quarter
// of the bytes each (rounded down to eight), each summed from that value
// plus its lane number; their four sums, little-endian, summed from the
// head's value; then the bytes left over; the result inverted.
uint32_t Definition(const uint8_t* Head, std::size_t HeadBytes, const uint8_t* Bytes, std::size_t Count) {
    const uint32_t seed = BitwiseCrc32c(0xFFFFFFFFu, Head, HeadBytes);
    const std::size_t lane = Count / 32 * 8;
    uint32_t crc = seed;
    if (lane > 0) {
        uint8_t joined[16];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t sum = BitwiseCrc32c(seed + k, Bytes + k * lane, lane);
            for (int b = 0; b < 4; ++b) joined[4 * k + b] = static_cast<uint8_t>(sum >> (8 * b));
        }
        crc = BitwiseCrc32c(seed, joined, sizeof joined);
    }
    return ~BitwiseCrc32c(crc, Bytes + 4 * lane, Count - 4 * lane);
}

std::vector<uint8_t> RandomBytes(std::size_t Count, uint32_t Seed) {
    std::mt19937 random(Seed);
    std::vector<uint8_t> bytes(Count);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

TEST(JournalSumTest, EveryWayOfComputingItGivesTheDefinedValue) {
    // The standard check value of CRC-32C: a head alone is the plain CRC.
    const std::string nine = "123456789";
    const auto* digits = reinterpret_cast<const uint8_t*>(nine.data());
    EXPECT_EQ(JournalLaneSum(digits, nine.size(), nullptr, 0), 0xE3069283u);
    EXPECT_EQ(JournalLaneSumByTable(digits, nine.size(), nullptr, 0), 0xE3069283u);

    const std::vector<uint8_t> bytes = RandomBytes(40000, 7);
    const uint8_t* head = bytes.data() + 39000;
    std::vector<std::size_t> counts;
    for (std::size_t count = 0; count <= 300; ++count) counts.push_back(count);
    // Block and page sizes with and without a header's bytes, and odd ones.
    for (const std::size_t count : {511u, 512u, 4096u, 4097u, 4127u, 8192u, 16384u, 16415u, 32768u, 38000u}) {
        counts.push_back(count);
    }
    for (const std::size_t count : counts) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            const uint8_t* at = bytes.data() + offset;
            const uint32_t expected = Definition(head, 28, at, count);
            ASSERT_EQ(JournalLaneSum(head, 28, at, count), expected) << count << " bytes at offset " << offset;
            ASSERT_EQ(JournalLaneSumByTable(head, 28, at, count), expected) << count << " bytes at offset " << offset;
        }
    }
}

TEST(JournalSumTest, AChangedByteSwappedLanesOrACutRecordChangeTheSum) {
    constexpr std::size_t kCount = 16384 + 40;
    const std::vector<uint8_t> head = RandomBytes(28, 1);
    const std::vector<uint8_t> bytes = RandomBytes(kCount, 2);
    const uint32_t sum = JournalLaneSum(head.data(), head.size(), bytes.data(), kCount);
    // A byte changed at the start, middle and end of each lane and of the
    // bytes left over, and in the head.
    const std::size_t lane = kCount / 32 * 8;
    std::vector<std::size_t> points;
    for (std::size_t k = 0; k < 4; ++k) {
        for (const std::size_t at : {std::size_t{0}, lane / 2, lane - 1}) points.push_back(k * lane + at);
    }
    for (std::size_t at = 4 * lane; at < kCount; ++at) points.push_back(at);
    for (const std::size_t at : points) {
        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<uint8_t> changed = bytes;
            changed[at] ^= flip;
            EXPECT_NE(JournalLaneSum(head.data(), head.size(), changed.data(), kCount), sum) << "byte " << at;
        }
    }
    for (std::size_t at = 0; at < head.size(); ++at) {
        std::vector<uint8_t> changed = head;
        changed[at] ^= 0x10;
        EXPECT_NE(JournalLaneSum(changed.data(), changed.size(), bytes.data(), kCount), sum) << "head byte " << at;
    }
    // Two lanes' runs swapped.
    std::vector<uint8_t> swapped = bytes;
    std::swap_ranges(swapped.begin(), swapped.begin() + static_cast<std::ptrdiff_t>(lane),
                     swapped.begin() + static_cast<std::ptrdiff_t>(lane));
    EXPECT_NE(JournalLaneSum(head.data(), head.size(), swapped.data(), kCount), sum);
    // Cut short, or run on into the bytes after it.
    for (const std::size_t count : {kCount - 1, kCount - 8, kCount - 32, kCount / 2}) {
        EXPECT_NE(JournalLaneSum(head.data(), head.size(), bytes.data(), count), sum) << count << " bytes";
    }
}

}  // namespace
}  // namespace vorkelen
