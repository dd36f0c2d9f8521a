// TVORKELBitmap: a dense array of bits numbered from 1 to BitCount, kept in
// 32-bit words (bit v is bit (v - 1) mod 32 of word (v - 1) div 32). The
// handle registry keeps its used handles in one and every node of a sparse
// bitmap keeps its 256 bits in one. Bits above BitCount are always 0.
// Single-bit operations do not check their value: the caller keeps it within
// 1 ... BitCount. Searches and counts skip whole words.
// Owned by one holder and used on one thread at a time; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/support/lists/base_object.h"

namespace vorkellb {

class TVORKELSparseBitmapNode;

class TVORKELBitmap : public TVORKELBaseObject {
public:
    TVORKELBitmap();

    int32_t GetBitCount() const { return FBitCount; }
    // Changes the number of bits; new bits are 0 and the bits beyond the new
    // count are cleared.
    void SetBitCount(int32_t Value);

    bool BitSet(int32_t Value) const { return (FBitmap[(Value - 1) >> 5] >> ((Value - 1) & 31)) & 1u; }
    void SetBit(int32_t Value) { FBitmap[(Value - 1) >> 5] |= 1u << ((Value - 1) & 31); }
    void ClearBit(int32_t Value) { FBitmap[(Value - 1) >> 5] &= ~(1u << ((Value - 1) & 31)); }

    int32_t TotalBitsSet() const;

    // The lowest set (clear) bit above Value, not above BitCount; start with 0.
    // Value is left unchanged when there is none.
    bool NextBitSet(int32_t& Value) const;
    bool NextBitClear(int32_t& Value) const;
    // The highest set (clear) bit below Value; Value may be BitCount + 1.
    bool PriorBitSet(int32_t& Value) const;
    bool PriorBitClear(int32_t& Value) const;

    // Walk the set bits above (below) Value: each moves Value onto the bit and
    // adds 1 to ResultValue; true as soon as ResultValue equals MaxBits, else
    // true when at least one bit was found.
    bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
    bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;

    // In-place combination over bits 1 ... BitCount; Source should have at
    // least as many words (missing words count as 0).
    void AndBits(const TVORKELBitmap& Source);
    void OrBits(const TVORKELBitmap& Source);
    void XorBits(const TVORKELBitmap& Source);
    void NotBits();

    void ClearBits();
    void SetBits();

    void Assign(const TVORKELBitmap& Source);

private:
    friend class TVORKELSparseBitmapNode;

    static constexpr int32_t InlineWords = 8;

    void Reallocate(int32_t NewCapacity);
    // Mask of the used bits of the last word (all ones when it is used whole).
    uint32_t EdgeMask() const;
    uint32_t SourceWord(const TVORKELBitmap& Source, int32_t Index) const;

    // The words live inline while they fit in InlineWords (every sparse
    // bitmap node), else on the heap.
    std::array<uint32_t, InlineWords> FInline{};
    std::vector<uint32_t> FHeap;
    uint32_t* FBitmap;
    int32_t FWordCount = 0;
    int32_t FCapacity = 0;
    int32_t FBitCount = 0;
    int32_t FAllocatedBitCount = 0;
    int32_t FEdgeBitCount = 0;
};

}  // namespace vorkellb
