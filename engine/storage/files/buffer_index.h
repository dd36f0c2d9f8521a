// The block cache's ways of finding and ordering its buffers.
//
// TVORKELBufferTable maps a block number to its cached buffer in constant
// time (open addressing with linear probing); every cache hit goes through
// it. TVORKELRecencyChain is the most-recently-used chain, kept in dense
// arrays indexed by a slot number that each buffer holds (and that the
// table keeps beside it), so that moving a buffer to the head touches the
// chain's own memory only. TVORKELBufferOrder keeps the same buffers sorted by block number in
// short sorted chunks, so that a buffer comes and goes by moving at most a
// chunk's worth of pointers; it answers what the block order is needed for:
// the cached neighbours of a missing block (read-ahead bounds), the walk in
// block order (the write-back of an exclusive file) and the position of a
// buffer in that order (statistics and tests).
//
// Neither owns its buffers: the buffered file does, and keeps both in step
// (a buffer is in both or in neither, under its current number). Block
// numbers are unique in each. No locking: the owning file's caller
// serialises.
#pragma once

#include <cstddef>
#include <cstdint>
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
    void Clear();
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

    std::vector<TSlot> FSlots;
    std::size_t FMask = 0;
    int FShift = 32;
    std::size_t FCount = 0;
};

class TVORKELRecencyChain {
public:
    // Gives the buffer a free slot and puts it at the head; the slot.
    int32_t Add(TVORKELBuffer* Buffer);
    // Unlinks the buffer in Slot and frees the slot.
    void Remove(int32_t Slot);
    void MoveToHead(int32_t Slot) {
        if (Slot == FHead) return;
        Unlink(Slot);
        LinkAtHead(Slot);
    }
    TVORKELBuffer* Head() const { return At(FHead); }
    TVORKELBuffer* Tail() const { return At(FTail); }
    // The neighbour towards the tail (less recently used) or the head.
    TVORKELBuffer* Next(int32_t Slot) const { return At(FLinks[static_cast<std::size_t>(Slot)].Next); }
    TVORKELBuffer* Prev(int32_t Slot) const { return At(FLinks[static_cast<std::size_t>(Slot)].Prev); }
    void Clear();

private:
    struct TLink {
        int32_t Prev = -1;
        int32_t Next = -1;
    };
    TVORKELBuffer* At(int32_t Slot) const { return Slot < 0 ? nullptr : FBuffers[static_cast<std::size_t>(Slot)]; }
    void Unlink(int32_t Slot) {
        TLink& link = FLinks[static_cast<std::size_t>(Slot)];
        if (link.Prev >= 0) FLinks[static_cast<std::size_t>(link.Prev)].Next = link.Next; else FHead = link.Next;
        if (link.Next >= 0) FLinks[static_cast<std::size_t>(link.Next)].Prev = link.Prev; else FTail = link.Prev;
        link = TLink{};
    }
    void LinkAtHead(int32_t Slot) {
        TLink& link = FLinks[static_cast<std::size_t>(Slot)];
        link.Prev = -1;
        link.Next = FHead;
        if (FHead >= 0) FLinks[static_cast<std::size_t>(FHead)].Prev = Slot;
        FHead = Slot;
        if (FTail < 0) FTail = Slot;
    }

    std::vector<TLink> FLinks;
    std::vector<TVORKELBuffer*> FBuffers;
    std::vector<int32_t> FFreeSlots;
    int32_t FHead = -1;
    int32_t FTail = -1;
};

class TVORKELBufferOrder {
public:
    // Adds a buffer at the place of its number, which must not be present.
    void Insert(TVORKELBuffer* Buffer);
    // Removes this buffer, found under its current number; false when the
    // number is not there or belongs to another buffer.
    bool Erase(TVORKELBuffer* Buffer);
    // The cached buffer with the largest number below Number, or null.
    TVORKELBuffer* Before(int32_t Number) const;
    // The cached buffer with the smallest number above Number, or null.
    TVORKELBuffer* After(int32_t Number) const;
    // The buffer at Index in block order (a walk over the chunks).
    TVORKELBuffer* At(std::size_t Index) const;
    // The last buffer in block order, removed; null when empty.
    TVORKELBuffer* PopBack();
    std::size_t Count() const { return FCount; }
    void Clear();

    // Calls Action for every buffer in block order. Action must not change
    // the order.
    template <typename TAction>
    void ForEach(TAction&& Action) const {
        for (const auto& chunk : FChunks) {
            for (const TEntry& entry : chunk) Action(entry.Buffer);
        }
    }

private:
    // A chunk splits when it passes twice this size and merges with its
    // neighbour when both together fit in it.
    static constexpr std::size_t kChunkSize = 64;

    // The number is kept beside the pointer, so that searches stay within
    // the chunk's memory.
    struct TEntry {
        int32_t Number;
        TVORKELBuffer* Buffer;
    };
    using TChunk = std::vector<TEntry>;

    // The first chunk whose last number is at or above Number (the chunk
    // count when there is none).
    std::size_t ChunkFor(int32_t Number) const;

    std::vector<TChunk> FChunks;
    // The last block number of each chunk, for the search over chunks.
    std::vector<int32_t> FLastNumbers;
    std::size_t FCount = 0;
};

}  // namespace vorkelen
