// The block cache's ways of finding and ordering its buffers.
//
// TVORKELBufferTable maps a block number to its cached buffer in constant
// time (open addressing with linear probing); every cache hit goes through
// it. TVORKELRecencyChain is the most-recently-used chain, kept in dense
// arrays indexed by a slot number that each buffer holds (and that the
// table keeps beside it), so that moving a buffer to the head touches the
// chain's own memory only. TVORKELBufferOrder keeps the block numbers of
// the same buffers as a bitmap, so that a buffer comes and goes by flipping
// a bit; it answers what the block order is needed for:
// the cached neighbours of a missing block (read-ahead bounds), the walk in
// block order (the write-back of an exclusive file) and the position of a
// buffer in that order (statistics and tests).
//
// None owns the buffers: the buffered file does, and keeps the three in
// step (a buffer is in all or in none, under its current number); the
// order holds numbers only, the table gives their buffers. Block numbers
// are unique in each. No locking: the owning file's caller
// serialises.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorkelen {

class TVORKELBuffer;

class TVORKELBufferTable {
public:
    // The buffer cached under Number, or null; ChainSlot receives its slot
    // in the recency chain.
    TVORKELBuffer* Find(int32_t Number, int32_t& ChainSlot) const {
        if (FCount == 0) return nullptr;
        for (std::size_t i = Home(Number);; i = (i + 1) & FMask) {
            const TSlot& slot = FSlots[i];
            if (slot.Buffer == nullptr) return nullptr;
            if (slot.Number == Number) {
                ChainSlot = slot.ChainSlot;
                return slot.Buffer;
            }
        }
    }
    TVORKELBuffer* Find(int32_t Number) const {
        int32_t chainSlot = 0;
        return Find(Number, chainSlot);
    }
    // Adds a buffer under its current number, which must not be present,
    // with its chain slot.
    void Insert(TVORKELBuffer* Buffer, int32_t ChainSlot);
    // Removes the entry for Number; nothing when there is none.
    void Erase(int32_t Number);
    // Removes the entry for Number when it holds Buffer, in one probe run;
    // false, with nothing removed, when it does not.
    bool EraseHolding(int32_t Number, const TVORKELBuffer* Buffer);
    void Clear();
    // Clear for a table that holds exactly the buffers numbered Numbers:
    // only their slots are emptied when they are few beside the slots.
    void Clear(const std::vector<int32_t>& Numbers);
    std::size_t Count() const { return FCount; }

private:
    struct TSlot {
        int32_t Number = 0;
        int32_t ChainSlot = 0;
        TVORKELBuffer* Buffer = nullptr;
    };

    // Fibonacci hashing: consecutive block numbers spread over the table.
    std::size_t Home(int32_t Number) const {
        return static_cast<std::size_t>((static_cast<uint32_t>(Number) * 0x9E3779B9u) >> FShift) & FMask;
    }
    void Grow();
    // Takes the entry at Hole out and closes the gap behind it.
    void RemoveAt(std::size_t Hole);

    std::vector<TSlot> FSlots;
    std::size_t FMask = 0;
    int FShift = 32;
    std::size_t FCount = 0;
};

class TVORKELRecencyChain {
public:
    // The least recently used end of the chain may hold buffers that the
    // search for a free buffer passed over (dirty, listed or in use). They
    // keep their places at the tail, but the search sees them last: it
    // starts at the least recently used buffer that is not held, and a
    // buffer passed over is not looked at again until the held part is
    // released (after a write cleaned buffers) or the rest is used up. The
    // held part is kept in front of the chain's memory for that; Head, Tail,
    // Next and Prev answer the chain's order with it at the tail.
    //
    // Gives the buffer a free slot and puts it at the head; the slot.
    int32_t Add(TVORKELBuffer* Buffer);
    // Unlinks the buffer in Slot and frees the slot.
    void Remove(int32_t Slot);
    // To the head of the chain; a held buffer leaves the held part.
    void MoveToHead(int32_t Slot) {
        if (IsHeld(Slot)) {
            Unhold(Slot);
        } else if (Slot == UsedHead()) {
            return;
        }
        Unlink(Slot);
        LinkAfter(FHeldLast, Slot);
    }
    // Adds a buffer that is not held to the held part, as its most recent
    // member: searches meet the buffers passed over in the order they were
    // passed.
    void Hold(int32_t Slot) {
        FHeldMarks[static_cast<std::size_t>(Slot)] = FHoldRound;
        Unlink(Slot);
        LinkAfter(-1, Slot);
        if (FHeldLast < 0) FHeldLast = Slot;
    }
    bool IsHeld(int32_t Slot) const { return FHeldMarks[static_cast<std::size_t>(Slot)] == FHoldRound; }
    // The held buffers are searched again from the tail, where they are.
    void ReleaseHeld();
    // The search for a free buffer: the buffers not held from the least
    // recently used one towards the head, then the held ones from the one
    // passed first.
    TVORKELBuffer* SearchFirst() const { return At(FTail); }
    TVORKELBuffer* SearchNext(int32_t Slot) const { return At(FLinks[static_cast<std::size_t>(Slot)].Prev); }
    // The chain from its head (most recently used) to its tail.
    TVORKELBuffer* Head() const {
        const int32_t used = UsedHead();
        return At(used >= 0 ? used : FHead);
    }
    TVORKELBuffer* Tail() const { return At(FHeldLast >= 0 ? FHeldLast : FTail); }
    // The neighbour towards the tail (less recently used) or the head.
    TVORKELBuffer* Next(int32_t Slot) const;
    TVORKELBuffer* Prev(int32_t Slot) const;
    void Clear();

private:
    struct TLink {
        int32_t Prev = -1;
        int32_t Next = -1;
    };
    TVORKELBuffer* At(int32_t Slot) const { return Slot < 0 ? nullptr : FBuffers[static_cast<std::size_t>(Slot)]; }
    // The most recently used buffer that is not held; -1 when there is none.
    int32_t UsedHead() const { return FHeldLast < 0 ? FHead : FLinks[static_cast<std::size_t>(FHeldLast)].Next; }
    // Takes a held buffer out of the held part (it stays linked where it is).
    void Unhold(int32_t Slot) {
        if (Slot == FHeldLast) FHeldLast = FLinks[static_cast<std::size_t>(Slot)].Prev;
        FHeldMarks[static_cast<std::size_t>(Slot)] = 0;
    }
    void Unlink(int32_t Slot) {
        TLink& link = FLinks[static_cast<std::size_t>(Slot)];
        if (link.Prev >= 0) FLinks[static_cast<std::size_t>(link.Prev)].Next = link.Next; else FHead = link.Next;
        if (link.Next >= 0) FLinks[static_cast<std::size_t>(link.Next)].Prev = link.Prev; else FTail = link.Prev;
        link = TLink{};
    }
    // Links Slot behind Before, or in front of the chain's memory when Before is -1.
    void LinkAfter(int32_t Before, int32_t Slot) {
        TLink& link = FLinks[static_cast<std::size_t>(Slot)];
        const int32_t after = Before < 0 ? FHead : FLinks[static_cast<std::size_t>(Before)].Next;
        link.Prev = Before;
        link.Next = after;
        if (Before >= 0) FLinks[static_cast<std::size_t>(Before)].Next = Slot; else FHead = Slot;
        if (after >= 0) FLinks[static_cast<std::size_t>(after)].Prev = Slot; else FTail = Slot;
    }

    // In memory: the held part (FHead ... FHeldLast, the buffer passed
    // first last), then the rest from the most recently used to FTail.
    std::vector<TLink> FLinks;
    std::vector<TVORKELBuffer*> FBuffers;
    // A slot is held while its mark equals the current round; releasing
    // the held part starts a new round.
    std::vector<uint32_t> FHeldMarks;
    std::vector<int32_t> FFreeSlots;
    int32_t FHead = -1;
    int32_t FTail = -1;
    // The buffer passed first, the last of the held part; -1 when it is empty.
    int32_t FHeldLast = -1;
    uint32_t FHoldRound = 1;
};

class TVORKELBufferOrder {
public:
    // Block numbers are 1 or greater; 0 answers "none" below.
    // Adds a number, which must not be present.
    void Insert(int32_t Number);
    // Removes a number; false when it is not there.
    bool Erase(int32_t Number);
    bool Contains(int32_t Number) const;
    // The largest cached number below Number, or 0.
    int32_t Before(int32_t Number) const;
    // The smallest cached number above Number, or 0.
    int32_t After(int32_t Number) const;
    // The number at Index in block order (a walk over the leaves), or 0.
    int32_t At(std::size_t Index) const;
    // The largest number, removed; 0 when empty.
    int32_t PopBack();
    std::size_t Count() const { return FCount; }
    void Clear();
    // Clear, given every number held (Numbers, in any order): a few are
    // taken out bit by bit, without clearing whole leaves; any other list
    // clears the whole order.
    void Clear(const std::vector<int32_t>& Numbers);

    // Calls Action for every number in ascending order. Action must not
    // change the order.
    template <typename TAction>
    void ForEach(TAction&& Action) const {
        for (std::size_t gw = 0; gw < FGroupsFilled.size(); ++gw) {
            for (uint64_t groups = FGroupsFilled[gw]; groups != 0; groups &= groups - 1) {
                const std::size_t g = gw * 64 + static_cast<std::size_t>(__builtin_ctzll(groups));
                const TGroup& group = *FGroups[g];
                for (std::size_t lw = 0; lw < kGroupWords; ++lw) {
                    for (uint64_t leaves = group.Filled[lw]; leaves != 0; leaves &= leaves - 1) {
                        const std::size_t l = lw * 64 + static_cast<std::size_t>(__builtin_ctzll(leaves));
                        const TLeaf& bits = *group.Leaves[l];
                        const std::size_t base = (g << kGroupShift) + (l << kLeafShift);
                        for (std::size_t i = 0; i < kLeafWords; ++i) {
                            for (uint64_t word = bits.Words[i]; word != 0; word &= word - 1) {
                                Action(static_cast<int32_t>(base + i * 64 +
                                                            static_cast<std::size_t>(__builtin_ctzll(word))));
                            }
                        }
                    }
                }
            }
        }
    }

private:
    // A bit per block number, in leaves of 4,096 numbers that exist only
    // while they hold one, gathered in groups of 512 leaves that exist only
    // while they hold a leaf; a summary bit per leaf in its group and per
    // group in the order. A buffer comes and goes by flipping one bit,
    // whatever the order of the blocks read and recycled, and the neighbours
    // of a number are a scan of a few words. Only the list of groups is
    // dense (a pointer per 2,097,152 numbers), so that a damaged block
    // number near the top of the range costs a few kilobytes, not a table
    // of every leaf below it.
    static constexpr std::size_t kLeafShift = 12;
    static constexpr std::size_t kLeafWords = (std::size_t{1} << kLeafShift) / 64;
    static constexpr std::size_t kLeafMask = (std::size_t{1} << kLeafShift) - 1;
    static constexpr std::size_t kGroupLeaves = 512;
    static constexpr std::size_t kGroupWords = kGroupLeaves / 64;
    static constexpr std::size_t kGroupShift = kLeafShift + 9;
    static constexpr std::size_t kGroupMask = (std::size_t{1} << kGroupShift) - 1;
    struct TLeaf {
        uint64_t Words[kLeafWords] = {};
        int32_t Count = 0;
    };
    struct TGroup {
        std::unique_ptr<TLeaf> Leaves[kGroupLeaves];
        uint64_t Filled[kGroupWords] = {};
        std::size_t Count = 0;  // numbers held
        int32_t LeafCount = 0;
    };

    // The largest number at or below Number, or -1; the smallest at or
    // above it, or -1.
    std::ptrdiff_t Floor(std::size_t Number) const;
    std::ptrdiff_t Ceiling(std::size_t Number) const;
    // The same within one group, Offset counted from the group's start.
    static std::ptrdiff_t GroupFloor(const TGroup& Group, std::size_t Offset);
    static std::ptrdiff_t GroupCeiling(const TGroup& Group, std::size_t Offset);

    std::vector<std::unique_ptr<TGroup>> FGroups;
    std::vector<uint64_t> FGroupsFilled;
    std::size_t FCount = 0;
};

}  // namespace vorkelen
