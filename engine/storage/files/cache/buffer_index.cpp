/*
 * Implements a hash table from block number to buffer, a recency list linked by slot numbers, and
 * a two-level bitmap of block numbers. The three share no state and never call each other: the
 * caller passes the slot returned by the chain's Add to the table's Insert, so a buffer joins the
 * chain first. The table and the bitmap can each be emptied from a list of the numbers held, and
 * both fall back to a full clear when the list does not match. Slot and bit searches rely on
 * counts and summary bits that every change must update together with the data.
 */
#include "engine/storage/files/cache/buffer_index.h"

#include <algorithm>
#include <array>
#include <climits>

#include "engine/storage/files/cache/buffered_file.h"

namespace vorkelen {

// ---------------------------------------------------------------------------
// TVORKELBufferTable

void TVORKELBufferTable::Grow() {
    // Doubles the table and places every entry anew, since Home depends on the capacity through
    // FShift and FMask. The capacity starts at 64 and only doubles, so it stays a power of two,
    // which the wrap with FMask requires.
    std::vector<TSlot> old = std::move(FSlots);
    const std::size_t capacity = old.empty() ? 64 : old.size() * 2;
    FSlots.assign(capacity, TSlot{});
    FMask = capacity - 1;
    FShift = 32;
    // FShift ends as 32 minus the binary logarithm of the capacity, so that Home keeps just the
    // top bits of the product: 64 slots give 26 and 128 slots give 25.
    for (std::size_t c = capacity; c > 1; c >>= 1) --FShift;
    for (const TSlot& slot : old) {
        if (slot.Buffer == nullptr) continue;
        std::size_t i = Home(slot.Number);
        while (FSlots[i].Buffer != nullptr) i = (i + 1) & FMask;
        FSlots[i] = slot;
    }
}

// The buffer goes into the first empty slot from its home onwards. Nothing looks for an entry with
// the same number; a second one would lie behind the first, where Find does not reach it. With 64
// slots the 33rd buffer makes the table grow, as 33 * 2 exceeds 64.
void TVORKELBufferTable::Insert(TVORKELBuffer* Buffer, int32_t ChainSlot) {
    // At most half full, so that probe runs stay short.
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    const int32_t number = Buffer->Number();
    std::size_t i = Home(number);
    while (FSlots[i].Buffer != nullptr) i = (i + 1) & FMask;
    // The number is copied into the slot, so probes compare without touching the buffer. A buffer
    // whose number changes must therefore be erased under the old number and inserted again.
    FSlots[i] = TSlot{number, ChainSlot, Buffer};
    ++FCount;
}

void TVORKELBufferTable::Erase(int32_t Number) {
    // A table that has never grown has no slots to index, so the probe must not start. Once there
    // are slots, half of them or more are empty, which is what ends each probe loop.
    if (FCount == 0) return;
    std::size_t hole = Home(Number);
    for (;; hole = (hole + 1) & FMask) {
        if (FSlots[hole].Buffer == nullptr) return;
        if (FSlots[hole].Number == Number) break;
    }
    RemoveAt(hole);
}

bool TVORKELBufferTable::EraseHolding(int32_t Number, const TVORKELBuffer* Buffer) {
    if (FCount == 0 || Buffer == nullptr) return false;
    for (std::size_t i = Home(Number);; i = (i + 1) & FMask) {
        const TSlot& slot = FSlots[i];
        if (slot.Buffer == nullptr) return false;
        if (slot.Number == Number) {
            // Numbers are unique, so the first match decides: when it holds another buffer, no
            // later slot can hold this one under the same number.
            if (slot.Buffer != Buffer) return false;
            RemoveAt(i);
            return true;
        }
    }
}

// Expects an occupied slot. Simply emptying it would cut the probe run, and Find would stop there
// before reaching entries placed further on.
void TVORKELBufferTable::RemoveAt(std::size_t Hole) {
    std::size_t hole = Hole;
    // Close the gap: every later entry of the probe run that could not be
    // found across the hole moves into it.
    for (std::size_t next = (hole + 1) & FMask; FSlots[next].Buffer != nullptr; next = (next + 1) & FMask) {
        const std::size_t home = Home(FSlots[next].Number);
        // An entry may stay only if its home lies after the hole and no later than its own slot,
        // counted around the table's end. With the hole at 5, an entry at 6 with home 5 moves,
        // while one at 6 with home 6 stays. With the hole at 63 and the entry at 0, home 0 stays
        // and home 63 moves.
        const bool reachable = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (reachable) continue;
        FSlots[hole] = FSlots[next];
        // The moved entry leaves a new hole, and the rest of the run is checked against that one.
        // The last hole is emptied after the loop.
        hole = next;
    }
    FSlots[hole] = TSlot{};
    --FCount;
}

// The slots stay allocated and FMask and FShift keep matching them, so refilling to the same size
// needs no Grow.
void TVORKELBufferTable::Clear() {
    std::fill(FSlots.begin(), FSlots.end(), TSlot{});
    FCount = 0;
}

void TVORKELBufferTable::Clear(const std::vector<int32_t>& Numbers) {
    constexpr std::size_t kFew = 32;
    // With 64 slots, up to 8 numbers are taken out singly; 9 give 72 and clear the whole table.
    // The size test against FCount matters most: that many distinct entries found are all there
    // are, so setting FCount to 0 at the end is right.
    if (Numbers.size() != FCount || Numbers.size() > kFew || Numbers.size() * 8 > FSlots.size()) return Clear();
    // Every slot is found before any is emptied: an emptied slot would end
    // the probe runs that pass it.
    std::array<std::size_t, kFew> slots;
    std::size_t found = 0;
    for (int32_t number : Numbers) {
        std::size_t i = Home(number);
        while (FSlots[i].Buffer != nullptr && FSlots[i].Number != number) i = (i + 1) & FMask;
        if (FSlots[i].Buffer == nullptr) return Clear();
        // A number given twice would leave an entry behind.
        for (std::size_t k = 0; k < found; ++k) {
            if (slots[k] == i) return Clear();
        }
        // Only the first found elements of slots are ever set or read; the array starts
        // uninitialised.
        slots[found++] = i;
    }
    for (std::size_t k = 0; k < found; ++k) FSlots[slots[k]] = TSlot{};
    FCount = 0;
}

// ---------------------------------------------------------------------------
// TVORKELRecencyChain

int32_t TVORKELRecencyChain::Add(TVORKELBuffer* Buffer) {
    int32_t slot = 0;
    // Freed slots are reused first, so the arrays grow only to the largest number of buffers
    // linked at once. Slot numbers of other buffers never change.
    if (!FFreeSlots.empty()) {
        slot = FFreeSlots.back();
        FFreeSlots.pop_back();
        FBuffers[static_cast<std::size_t>(slot)] = Buffer;
        // Zero never equals FHoldRound, so a reused slot starts as not held, whatever mark its
        // former buffer left.
        FHeldMarks[static_cast<std::size_t>(slot)] = 0;
    } else {
        slot = static_cast<int32_t>(FBuffers.size());
        FBuffers.push_back(Buffer);
        FLinks.emplace_back();
        FHeldMarks.push_back(0);
    }
    // The most recently used place is right behind the held part, or at the front of the memory
    // when FHeldLast is -1.
    LinkAfter(FHeldLast, slot);
    return slot;
}

void TVORKELRecencyChain::Remove(int32_t Slot) {
    // Must come before Unlink: when the slot is FHeldLast, Unhold reads its Prev link to find the
    // new end of the held part, and Unlink resets that link.
    if (IsHeld(Slot)) Unhold(Slot);
    Unlink(Slot);
    FBuffers[static_cast<std::size_t>(Slot)] = nullptr;
    // From here the next Add may hand the slot out again, so the caller must drop its copy of the
    // number.
    FFreeSlots.push_back(Slot);
}

void TVORKELRecencyChain::ReleaseHeld() {
    if (FHeldLast < 0) return;
    // The held part moves from the front of the memory behind the rest, so
    // that memory and chain order agree again.
    const int32_t used = UsedHead();
    // When every buffer is held, the memory order is already the chain order and only the boundary
    // goes. Otherwise the two parts swap places in constant time: held C B followed by E D becomes
    // E D C B, and the search starts at B.
    if (used >= 0) {
        const int32_t heldFirst = FHead;
        FLinks[static_cast<std::size_t>(used)].Prev = -1;
        FHead = used;
        FLinks[static_cast<std::size_t>(FTail)].Next = heldFirst;
        FLinks[static_cast<std::size_t>(heldFirst)].Prev = FTail;
        FLinks[static_cast<std::size_t>(FHeldLast)].Next = -1;
        FTail = FHeldLast;
    }
    FHeldLast = -1;
    // A new round makes every mark stale at once, without visiting the slots. When the counter
    // wraps to 0, the marks are wiped and the round restarts at 1, because 0 means not held and
    // old marks could match again.
    if (++FHoldRound == 0) {
        std::fill(FHeldMarks.begin(), FHeldMarks.end(), 0u);
        FHoldRound = 1;
    }
}

TVORKELBuffer* TVORKELRecencyChain::Next(int32_t Slot) const {
    // The end of the held part is the chain's tail, although its link in memory leads on to the
    // most recently used buffer.
    if (Slot == FHeldLast) return nullptr;
    const int32_t next = FLinks[static_cast<std::size_t>(Slot)].Next;
    // From the least recently used buffer not held on to the held part.
    if (next < 0) return FHeldLast >= 0 ? At(FHead) : nullptr;
    return At(next);
}

TVORKELBuffer* TVORKELRecencyChain::Prev(int32_t Slot) const {
    if (FHeldLast >= 0) {
        // The head of the chain has nothing before it, but its link in memory points to FHeldLast,
        // so it must be caught before the link is followed.
        if (Slot == UsedHead()) return nullptr;
        // From the held part back to the least recently used buffer not held.
        if (Slot == FHead) return FTail != FHeldLast ? At(FTail) : nullptr;
    }
    return At(FLinks[static_cast<std::size_t>(Slot)].Prev);
}

void TVORKELRecencyChain::Clear() {
    FLinks.clear();
    FBuffers.clear();
    FHeldMarks.clear();
    FFreeSlots.clear();
    FHead = -1;
    FTail = -1;
    FHeldLast = -1;
    // Not 0, which marks slots as not held: with round 0 every slot added later would count as
    // held.
    FHoldRound = 1;
}

// ---------------------------------------------------------------------------
// TVORKELBufferOrder

namespace {

// The highest bit set at or below Bit in Words, or -1.
std::ptrdiff_t HighestAtOrBelow(const uint64_t* Words, std::size_t Bit) {
    std::size_t w = Bit / 64;
    const std::size_t offset = Bit % 64;
    // Keeps the bits up to and including offset. Offset 63 is set apart because a shift by 64 is
    // undefined. For Bit 70 the search starts in word 1 with its lowest 7 bits.
    uint64_t word = Words[w] & (offset == 63 ? ~uint64_t{0} : (uint64_t{1} << (offset + 1)) - 1);
    for (;;) {
        // The word is never 0 here, which the count of leading zeros requires. If bit 3 is the
        // highest in word 1, there are 60 leading zeros and the result is 64 + 63 - 60 = 67.
        if (word != 0) return static_cast<std::ptrdiff_t>(w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(word)));
        if (w == 0) return -1;
        word = Words[--w];
    }
}

// The lowest bit set at or above Bit in Words (Count words), or -1.
std::ptrdiff_t LowestAtOrAbove(const uint64_t* Words, std::size_t Count, std::size_t Bit) {
    std::size_t w = Bit / 64;
    // Callers pass the position after the last leaf or group too; leaf 512 falls in word 8 of 8
    // and ends here instead of reading past the array.
    if (w >= Count) return -1;
    uint64_t word = Words[w] & (~uint64_t{0} << (Bit % 64));
    for (;;) {
        if (word != 0) return static_cast<std::ptrdiff_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
        if (++w >= Count) return -1;
        word = Words[w];
    }
}

}  // namespace

// The number splits into group, leaf and bit: 5,000,000 goes to group 2, leaf 196, bit 2,880,
// which is bit 0 of word 45.
void TVORKELBufferOrder::Insert(int32_t Number) {
    const auto number = static_cast<std::size_t>(static_cast<uint32_t>(Number));
    const std::size_t g = number >> kGroupShift;
    // The summary words grow with the group list, so each group has its bit and the new ones start
    // clear.
    if (g >= FGroups.size()) {
        FGroups.resize(g + 1);
        FGroupsFilled.resize(g / 64 + 1, 0);
    }
    // A group Clear left allocated holds nothing yet: it is marked too.
    if (!FGroups[g]) FGroups[g] = std::make_unique<TGroup>();
    FGroupsFilled[g / 64] |= uint64_t{1} << (g % 64);
    TGroup& group = *FGroups[g];
    const std::size_t leaf = (number & kGroupMask) >> kLeafShift;
    // A leaf Clear left allocated holds nothing yet: it is marked as a new one is.
    if (!group.Leaves[leaf]) group.Leaves[leaf] = std::make_unique<TLeaf>();
    TLeaf& bits = *group.Leaves[leaf];
    // The count, not the allocation, tells whether the leaf was in use, so LeafCount covers only
    // leaves that hold a number.
    if (bits.Count == 0) {
        group.Filled[leaf / 64] |= uint64_t{1} << (leaf % 64);
        ++group.LeafCount;
    }
    const std::size_t bit = number & kLeafMask;
    uint64_t& word = bits.Words[bit / 64];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    // A number already present leaves the counts as they are; At and Clear depend on them matching
    // the bits.
    if ((word & mask) != 0) return;
    word |= mask;
    ++bits.Count;
    ++group.Count;
    ++FCount;
}

bool TVORKELBufferOrder::Erase(int32_t Number) {
    const auto number = static_cast<std::size_t>(static_cast<uint32_t>(Number));
    const std::size_t g = number >> kGroupShift;
    if (g >= FGroups.size() || !FGroups[g]) return false;
    TGroup& group = *FGroups[g];
    const std::size_t leaf = (number & kGroupMask) >> kLeafShift;
    if (!group.Leaves[leaf]) return false;
    TLeaf& bits = *group.Leaves[leaf];
    const std::size_t bit = number & kLeafMask;
    uint64_t& word = bits.Words[bit / 64];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if ((word & mask) == 0) return false;
    word &= ~mask;
    --FCount;
    --group.Count;
    // Unlike the two Clear methods, Erase frees an emptied leaf, and its group after the last
    // leaf. The summary bit must go with it, as searches follow a set bit to its leaf or group
    // without a null check.
    if (--bits.Count == 0) {
        group.Leaves[leaf].reset();
        group.Filled[leaf / 64] &= ~(uint64_t{1} << (leaf % 64));
        if (--group.LeafCount == 0) {
            FGroups[g].reset();
            FGroupsFilled[g / 64] &= ~(uint64_t{1} << (g % 64));
        }
    }
    return true;
}

bool TVORKELBufferOrder::Contains(int32_t Number) const {
    const auto number = static_cast<std::size_t>(static_cast<uint32_t>(Number));
    const std::size_t g = number >> kGroupShift;
    if (g >= FGroups.size() || !FGroups[g]) return false;
    const std::unique_ptr<TLeaf>& leaf = FGroups[g]->Leaves[(number & kGroupMask) >> kLeafShift];
    if (!leaf) return false;
    const std::size_t bit = number & kLeafMask;
    return (leaf->Words[bit / 64] >> (bit % 64) & 1) != 0;
}

std::ptrdiff_t TVORKELBufferOrder::GroupFloor(const TGroup& Group, std::size_t Offset) {
    const std::size_t leaf = Offset >> kLeafShift;
    // A leaf that exists may still be empty after a Clear; the scan then gives -1 and the search
    // goes on through the summary bits.
    if (Group.Leaves[leaf]) {
        const std::ptrdiff_t bit = HighestAtOrBelow(Group.Leaves[leaf]->Words, Offset & kLeafMask);
        if (bit >= 0) return static_cast<std::ptrdiff_t>(leaf << kLeafShift) + bit;
    }
    if (leaf == 0) return -1;
    // The first marked leaf below holds at least one number, so one more scan from its top bit
    // must succeed. For leaf 0 the subtraction would wrap, hence the return above.
    const std::ptrdiff_t filled = HighestAtOrBelow(Group.Filled, leaf - 1);
    if (filled < 0) return -1;
    const auto at = static_cast<std::size_t>(filled);
    return static_cast<std::ptrdiff_t>(at << kLeafShift) + HighestAtOrBelow(Group.Leaves[at]->Words, kLeafMask);
}

std::ptrdiff_t TVORKELBufferOrder::GroupCeiling(const TGroup& Group, std::size_t Offset) {
    const std::size_t leaf = Offset >> kLeafShift;
    if (Group.Leaves[leaf]) {
        const std::ptrdiff_t bit = LowestAtOrAbove(Group.Leaves[leaf]->Words, kLeafWords, Offset & kLeafMask);
        if (bit >= 0) return static_cast<std::ptrdiff_t>(leaf << kLeafShift) + bit;
    }
    // Leaves above are taken from the summary, and the lowest number of the first one marked is
    // the answer.
    const std::ptrdiff_t filled = LowestAtOrAbove(Group.Filled, kGroupWords, leaf + 1);
    if (filled < 0) return -1;
    const auto at = static_cast<std::size_t>(filled);
    return static_cast<std::ptrdiff_t>(at << kLeafShift) + LowestAtOrAbove(Group.Leaves[at]->Words, kLeafWords, 0);
}

std::ptrdiff_t TVORKELBufferOrder::Floor(std::size_t Number) const {
    if (FGroups.empty()) return -1;
    std::size_t g = Number >> kGroupShift;
    std::size_t offset = Number & kGroupMask;
    // A number beyond the last group is higher than everything listed, so the search covers the
    // whole last group.
    if (g >= FGroups.size()) {
        g = FGroups.size() - 1;
        offset = kGroupMask;
    }
    if (FGroups[g]) {
        const std::ptrdiff_t found = GroupFloor(*FGroups[g], offset);
        if (found >= 0) return static_cast<std::ptrdiff_t>(g << kGroupShift) + found;
    }
    if (g == 0) return -1;
    // Groups in between that are null or empty have no summary bit, so they are skipped 64 to a
    // word.
    const std::ptrdiff_t filled = HighestAtOrBelow(FGroupsFilled.data(), g - 1);
    if (filled < 0) return -1;
    const auto at = static_cast<std::size_t>(filled);
    return static_cast<std::ptrdiff_t>(at << kGroupShift) + GroupFloor(*FGroups[at], kGroupMask);
}

std::ptrdiff_t TVORKELBufferOrder::Ceiling(std::size_t Number) const {
    const std::size_t g = Number >> kGroupShift;
    if (g >= FGroups.size()) return -1;
    if (FGroups[g]) {
        const std::ptrdiff_t found = GroupCeiling(*FGroups[g], Number & kGroupMask);
        if (found >= 0) return static_cast<std::ptrdiff_t>(g << kGroupShift) + found;
    }
    const std::ptrdiff_t filled = LowestAtOrAbove(FGroupsFilled.data(), FGroupsFilled.size(), g + 1);
    if (filled < 0) return -1;
    const auto at = static_cast<std::size_t>(filled);
    return static_cast<std::ptrdiff_t>(at << kGroupShift) + GroupCeiling(*FGroups[at], 0);
}

int32_t TVORKELBufferOrder::Before(int32_t Number) const {
    // Below 1 there is no block number to find, and 0 is the answer for none.
    if (Number <= 1 || FCount == 0) return 0;
    const std::ptrdiff_t found = Floor(static_cast<std::size_t>(Number - 1));
    return found < 0 ? 0 : static_cast<int32_t>(found);
}

int32_t TVORKELBufferOrder::After(int32_t Number) const {
    if (FCount == 0 || Number == INT32_MAX) return 0;
    // Negative input counts as 0, so the search starts at 1. INT32_MAX is returned early above
    // because adding 1 to it would overflow.
    const std::ptrdiff_t found = Ceiling(static_cast<std::size_t>(std::max(Number, 0) + 1));
    return found < 0 ? 0 : static_cast<int32_t>(found);
}

// Whole groups, then leaves, then words are skipped by subtracting their counts from Index until
// it falls inside one. Those left empty by Clear have count 0 and are passed over the same way.
// The cost grows with the groups and leaves walked.
int32_t TVORKELBufferOrder::At(std::size_t Index) const {
    if (Index >= FCount) return 0;
    for (std::size_t g = 0; g < FGroups.size(); ++g) {
        if (!FGroups[g]) continue;
        const TGroup& group = *FGroups[g];
        if (Index >= group.Count) {
            Index -= group.Count;
            continue;
        }
        for (std::size_t leaf = 0; leaf < kGroupLeaves; ++leaf) {
            if (!group.Leaves[leaf]) continue;
            const TLeaf& bits = *group.Leaves[leaf];
            if (Index >= static_cast<std::size_t>(bits.Count)) {
                Index -= static_cast<std::size_t>(bits.Count);
                continue;
            }
            for (std::size_t i = 0; i < kLeafWords; ++i) {
                const auto inWord = static_cast<std::size_t>(__builtin_popcountll(bits.Words[i]));
                if (Index >= inWord) {
                    Index -= inWord;
                    continue;
                }
                uint64_t word = bits.Words[i];
                // Each step drops the lowest set bit. For the word 10110 in binary and Index 2,
                // bits 1 and 2 go, and the lowest one left is bit 4.
                for (; Index > 0; --Index) word &= word - 1;
                return static_cast<int32_t>((g << kGroupShift) + (leaf << kLeafShift) + i * 64 +
                                            static_cast<std::size_t>(__builtin_ctzll(word)));
            }
        }
    }
    return 0;
}

int32_t TVORKELBufferOrder::PopBack() {
    if (FCount == 0) return 0;
    // Before looks strictly below its argument, so the largest possible number has to be asked for
    // on its own.
    const int32_t number = Contains(INT32_MAX) ? INT32_MAX : Before(INT32_MAX);
    Erase(number);
    return number;
}

void TVORKELBufferOrder::Clear() {
    // Only the leaves in use are visited and emptied; they and their groups
    // stay allocated, unmarked, for the numbers that come next (a cache
    // emptied and filled again, as a canned result's is at each execution,
    // then allocates nothing).
    for (std::size_t gw = 0; gw < FGroupsFilled.size(); ++gw) {
        // The loop works on a copy of the summary word, which is reset only after all its groups
        // are emptied.
        for (uint64_t groups = FGroupsFilled[gw]; groups != 0; groups &= groups - 1) {
            TGroup& group = *FGroups[gw * 64 + static_cast<std::size_t>(__builtin_ctzll(groups))];
            for (std::size_t lw = 0; lw < kGroupWords; ++lw) {
                for (uint64_t leaves = group.Filled[lw]; leaves != 0; leaves &= leaves - 1) {
                    *group.Leaves[lw * 64 + static_cast<std::size_t>(__builtin_ctzll(leaves))] = TLeaf{};
                }
                group.Filled[lw] = 0;
            }
            group.Count = 0;
            group.LeafCount = 0;
        }
        FGroupsFilled[gw] = 0;
    }
    FCount = 0;
}

void TVORKELBufferOrder::Clear(const std::vector<int32_t>& Numbers) {
    // Clearing a leaf clears all its words: for the one or two buffers of a
    // canned result, emptied at each execution, flipping their bits is less.
    constexpr std::size_t kFew = 32;
    // The size test makes a list of distinct held numbers the complete content, so FCount reaches
    // 0 by itself in the loop.
    if (Numbers.size() != FCount || Numbers.size() > kFew) return Clear();
    for (int32_t value : Numbers) {
        const auto number = static_cast<std::size_t>(static_cast<uint32_t>(value));
        const std::size_t g = number >> kGroupShift;
        const std::size_t leaf = (number & kGroupMask) >> kLeafShift;
        TLeaf* bits = g < FGroups.size() && FGroups[g] ? FGroups[g]->Leaves[leaf].get() : nullptr;
        const std::size_t bit = number & kLeafMask;
        const uint64_t mask = uint64_t{1} << (bit % 64);
        // A number not held (or given twice): the list is not the order's.
        if (bits == nullptr || (bits->Words[bit / 64] & mask) == 0) return Clear();
        // Bits are flipped while the list is still being checked. That is sound because counts and
        // summary bits are corrected for each number, so a Clear called halfway still finds every
        // leaf in use.
        bits->Words[bit / 64] &= ~mask;
        --FCount;
        TGroup& group = *FGroups[g];
        --group.Count;
        // An emptied leaf and group stay allocated, unmarked, as Clear leaves them.
        if (--bits->Count == 0) {
            group.Filled[leaf / 64] &= ~(uint64_t{1} << (leaf % 64));
            if (--group.LeafCount == 0) FGroupsFilled[g / 64] &= ~(uint64_t{1} << (g % 64));
        }
    }
}

}  // namespace vorkelen
