/*
 * Stores, searches and combines bits in an array of 32-bit words that sits inline or on the heap,
 * with FBitmap pointing at whichever is current. SetBitCount settles the sizes and calls
 * Reallocate; the searches mask the first word they look at and then step over whole words.
 * Operations that could turn on bits past the bit count mask the last word again, because the
 * set-bit searches and TotalBitsSet rely on those bits being 0.
 */
#include "engine/storage/support/lists/bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorkellb {

TVORKELBitmap::TVORKELBitmap() : FBitmap(FInline.data()) {}

// Keeps the words in use that still fit. FWordCount must still hold the old count here, so
// SetBitCount updates it only after this call.
void TVORKELBitmap::Reallocate(int32_t NewCapacity) {
    if (NewCapacity == FCapacity) return;
    const int32_t keep = std::min(FWordCount, NewCapacity);
    if (NewCapacity <= InlineWords) {
        if (FBitmap != FInline.data()) {
            std::memcpy(FInline.data(), FBitmap, sizeof(uint32_t) * keep);
            FHeap.clear();
            FHeap.shrink_to_fit();
            FBitmap = FInline.data();
        }
    } else {
        std::vector<uint32_t> words(NewCapacity, 0);
        // The copy comes before the swap because FBitmap may point into FHeap, whose old buffer is
        // released when words goes out of scope.
        std::memcpy(words.data(), FBitmap, sizeof(uint32_t) * keep);
        FHeap.swap(words);
        FBitmap = FHeap.data();
    }
    FCapacity = NewCapacity;
}

uint32_t TVORKELBitmap::EdgeMask() const {
    // A remainder of 0 means the last word is used whole; the shift formula would give 0 there and
    // wipe it. For 40 bits the remainder is 8 and the mask 0xFF.
    return FEdgeBitCount == 0 ? ~0u : (1u << FEdgeBitCount) - 1u;
}

uint32_t TVORKELBitmap::SourceWord(const TVORKELBitmap& Source, int32_t Index) const {
    return Index < Source.FWordCount ? Source.FBitmap[Index] : 0u;
}

void TVORKELBitmap::SetBitCount(int32_t Value) {
    if (Value < 0) Value = 0;
    if (Value == FBitCount) return;
    const int32_t oldWordCount = FWordCount;
    FBitCount = Value;
    FEdgeBitCount = Value & 31;
    // 300 bits round up to 320, which is 10 words; the capacity then rounds up to 16 words and
    // goes on the heap. Up to 256 bits fit in the 8 inline words.
    FAllocatedBitCount = static_cast<int32_t>((static_cast<uint32_t>(Value) + 31u) & ~31u);
    const int32_t newWordCount = FAllocatedBitCount >> 5;
    Reallocate((newWordCount + 7) & ~7);
    // Words left over from an earlier, larger size may hold old bits, so each word that comes into
    // use is cleared.
    for (int32_t i = oldWordCount; i < newWordCount; ++i) FBitmap[i] = 0;
    FWordCount = newWordCount;
    // Clearing the tail on a shrink makes those bits read as 0 if the bitmap later grows within
    // the same word.
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

int32_t TVORKELBitmap::TotalBitsSet() const {
    int32_t total = 0;
    for (int32_t i = 0; i < FWordCount; ++i) {
        const uint32_t word = FBitmap[i];
        if (word == 0) continue;
        total += word == ~0u ? 32 : std::popcount(word);
    }
    return total;
}

bool TVORKELBitmap::NextBitSet(int32_t& Value) const {
    const int32_t start = std::max(Value, 0);
    if (start >= FBitCount) return false;
    int32_t index = start >> 5;
    // Bit Value has 0-based index Value - 1, so starting at index Value leaves out Value itself.
    // With bits 3 and 9 set and Value 5, the word 0x104 is masked to 0x100, whose 8 trailing zeros
    // give bit 9.
    uint32_t word = FBitmap[index] & (~0u << (start & 31));
    while (word == 0) {
        if (++index >= FWordCount) return false;
        word = FBitmap[index];
    }
    Value = index * 32 + std::countr_zero(word) + 1;
    return true;
}

bool TVORKELBitmap::NextBitClear(int32_t& Value) const {
    const int32_t start = std::max(Value, 0);
    if (start >= FBitCount) return false;
    int32_t index = start >> 5;
    uint32_t word = ~FBitmap[index] & (~0u << (start & 31));
    while (word == 0) {
        if (++index >= FWordCount) return false;
        word = ~FBitmap[index];
    }
    const int32_t found = index * 32 + std::countr_zero(word) + 1;
    // Inverting turns the unused bits of the last word into ones, so a hit there must be rejected.
    // With 40 bits all set, the search lands on 41 and fails.
    if (found > FBitCount) return false;
    Value = found;
    return true;
}

bool TVORKELBitmap::PriorBitSet(int32_t& Value) const {
    // Larger values are clamped to one past the last bit. The sum is done in 64 bits because the
    // bit count plus 1 could overflow 32.
    const int32_t below = std::min<int64_t>(Value, int64_t{FBitCount} + 1);
    if (below <= 1) return false;
    const int32_t last = below - 2;  // 0-based index of the highest candidate
    int32_t index = last >> 5;
    // Keeps the bits up to and including index last. For Value 10, last is 8 and the mask is
    // 0x1FF, which covers bits 1 to 9.
    uint32_t word = FBitmap[index] & (~0u >> (31 - (last & 31)));
    while (word == 0) {
        if (--index < 0) return false;
        word = FBitmap[index];
    }
    Value = index * 32 + (31 - std::countl_zero(word)) + 1;
    return true;
}

bool TVORKELBitmap::PriorBitClear(int32_t& Value) const {
    const int32_t below = std::min<int64_t>(Value, int64_t{FBitCount} + 1);
    if (below <= 1) return false;
    const int32_t last = below - 2;
    int32_t index = last >> 5;
    // No check against the bit count is needed after inverting, since last is at most FBitCount -
    // 1 and the mask drops what lies above it.
    uint32_t word = ~FBitmap[index] & (~0u >> (31 - (last & 31)));
    while (word == 0) {
        if (--index < 0) return false;
        word = ~FBitmap[index];
    }
    Value = index * 32 + (31 - std::countl_zero(word)) + 1;
    return true;
}

bool TVORKELBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
    bool found = false;
    int32_t bit = Value;
    while (NextBitSet(bit)) {
        found = true;
        Value = bit;
        // ResultValue is not reset here, so a count can run on over several calls. Starting at 7
        // with MaxBits 10 and two set bits left, it ends at 9 and the result is still true; the
        // caller must compare the count to know whether the limit was reached.
        if (++ResultValue == MaxBits) return true;
    }
    return found;
}

bool TVORKELBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
    bool found = false;
    int32_t bit = Value;
    while (PriorBitSet(bit)) {
        found = true;
        Value = bit;
        if (++ResultValue == MaxBits) return true;
    }
    return found;
}

void TVORKELBitmap::AndBits(const TVORKELBitmap& Source) {
    for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] &= SourceWord(Source, i);
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TVORKELBitmap::OrBits(const TVORKELBitmap& Source) {
    for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] |= SourceWord(Source, i);
    // A Source with more bits can bring in ones above this bitmap's count within the shared last
    // word.
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TVORKELBitmap::XorBits(const TVORKELBitmap& Source) {
    for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] ^= SourceWord(Source, i);
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TVORKELBitmap::NotBits() {
    for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = ~FBitmap[i];
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TVORKELBitmap::ClearBits() {
    for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = 0;
}

void TVORKELBitmap::SetBits() {
    for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = ~0u;
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TVORKELBitmap::Assign(const TVORKELBitmap& Source) {
    if (&Source == this) return;
    // Taking over the size first gives both bitmaps the same word count, so the loop stays inside
    // both arrays.
    SetBitCount(Source.FBitCount);
    for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = Source.FBitmap[i];
}

}  // namespace vorkellb
