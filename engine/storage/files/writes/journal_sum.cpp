#include "engine/storage/files/writes/journal_sum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace vorkelen {
namespace {

// CRC-32C, reflected, one byte a step.
constexpr uint32_t kPolynomial = 0x82F63B78u;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t k = 0; k < 256; ++k) {
        uint32_t value = k;
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (kPolynomial & (0u - (value & 1u)));
        table[k] = value;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t TableBytes(uint32_t Crc, const uint8_t* Bytes, std::size_t Count) {
    for (std::size_t at = 0; at < Count; ++at) Crc = kTable[(Crc ^ Bytes[at]) & 0xFFu] ^ (Crc >> 8);
    return Crc;
}

// The four lane sums as sixteen bytes, each sum little-endian, in lane order.
void LaneBytes(const uint32_t (&Lanes)[4], uint8_t (&Out)[16]) {
    for (int k = 0; k < 4; ++k) {
        for (int b = 0; b < 4; ++b) Out[4 * k + b] = static_cast<uint8_t>(Lanes[k] >> (8 * b));
    }
}

// Bytes in each lane: a quarter of Count, rounded down to eight bytes.
std::size_t LaneLength(std::size_t Count) { return Count / 32 * 8; }

uint32_t SumByTable(const uint8_t* Head, std::size_t HeadBytes, const uint8_t* Bytes, std::size_t Count) {
    const uint32_t seed = TableBytes(0xFFFFFFFFu, Head, HeadBytes);
    const std::size_t lane = LaneLength(Count);
    uint32_t crc = seed;
    if (lane > 0) {
        uint32_t lanes[4];
        for (int k = 0; k < 4; ++k) lanes[k] = TableBytes(seed + static_cast<uint32_t>(k), Bytes + k * lane, lane);
        uint8_t joined[16];
        LaneBytes(lanes, joined);
        crc = TableBytes(seed, joined, sizeof joined);
    }
    return ~TableBytes(crc, Bytes + 4 * lane, Count - 4 * lane);
}

#if defined(__x86_64__)
inline uint64_t Word(const uint8_t* Bytes) {
    uint64_t word;
    std::memcpy(&word, Bytes, 8);
    return word;
}

__attribute__((target("sse4.2"))) uint32_t HardwareBytes(uint32_t Crc, const uint8_t* Bytes, std::size_t Count) {
    std::size_t at = 0;
    uint64_t crc = Crc;
    for (; at + 8 <= Count; at += 8) {
        uint64_t word;
        std::memcpy(&word, Bytes + at, 8);
        crc = _mm_crc32_u64(crc, word);
    }
    auto small = static_cast<uint32_t>(crc);
    for (; at < Count; ++at) small = _mm_crc32_u8(small, Bytes[at]);
    return small;
}

__attribute__((target("sse4.2"))) uint32_t SumInHardware(const uint8_t* Head, std::size_t HeadBytes,
                                                         const uint8_t* Bytes, std::size_t Count) {
    const uint32_t seed = HardwareBytes(0xFFFFFFFFu, Head, HeadBytes);
    const std::size_t lane = LaneLength(Count);
    uint32_t crc = seed;
    if (lane > 0) {
        // Four chains side by side: the instruction's latency is hidden
        // behind the other three.
        uint64_t a = seed, b = seed + 1u, c = seed + 2u, d = seed + 3u;
        const uint8_t* pa = Bytes;
        const uint8_t* pb = Bytes + lane;
        const uint8_t* pc = Bytes + 2 * lane;
        const uint8_t* pd = Bytes + 3 * lane;
        // Four steps of each chain a turn: a record's lanes run to
        // kilobytes, and the loop's own count and test then come once for
        // sixteen instructions instead of four.
        std::size_t at = 0;
        for (; at + 32 <= lane; at += 32) {
            for (std::size_t step = at; step < at + 32; step += 8) {
                a = _mm_crc32_u64(a, Word(pa + step));
                b = _mm_crc32_u64(b, Word(pb + step));
                c = _mm_crc32_u64(c, Word(pc + step));
                d = _mm_crc32_u64(d, Word(pd + step));
            }
        }
        for (; at < lane; at += 8) {
            uint64_t wa, wb, wc, wd;
            std::memcpy(&wa, pa + at, 8);
            std::memcpy(&wb, pb + at, 8);
            std::memcpy(&wc, pc + at, 8);
            std::memcpy(&wd, pd + at, 8);
            a = _mm_crc32_u64(a, wa);
            b = _mm_crc32_u64(b, wb);
            c = _mm_crc32_u64(c, wc);
            d = _mm_crc32_u64(d, wd);
        }
        const uint32_t lanes[4] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c),
                                   static_cast<uint32_t>(d)};
        uint8_t joined[16];
        LaneBytes(lanes, joined);
        crc = HardwareBytes(seed, joined, sizeof joined);
    }
    return ~HardwareBytes(crc, Bytes + 4 * lane, Count - 4 * lane);
}

bool HasCrcInstruction() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}
#endif

// Asked once, at the first use (not at static initialisation, which may
// run after a user's in another file).
bool Hardware() {
#if defined(__x86_64__)
    static const bool hardware = HasCrcInstruction();
    return hardware;
#else
    return false;
#endif
}

}  // namespace

uint32_t JournalLaneSum(const uint8_t* Head, std::size_t HeadBytes, const uint8_t* Bytes, std::size_t Count) {
#if defined(__x86_64__)
    if (Hardware()) return SumInHardware(Head, HeadBytes, Bytes, Count);
#endif
    return SumByTable(Head, HeadBytes, Bytes, Count);
}

uint32_t JournalLaneSumByTable(const uint8_t* Head, std::size_t HeadBytes, const uint8_t* Bytes, std::size_t Count) {
    return SumByTable(Head, HeadBytes, Bytes, Count);
}

bool JournalLaneSumInHardware() { return Hardware(); }

}  // namespace vorkelen
