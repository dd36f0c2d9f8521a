/*
 * Implements a hash table from block number to buffer, a recency list linked by slot indexes, and
 * a sorted sequence split into chunks. The slot that the chain's Add returns is what the table's
 * Insert stores beside the buffer, so a lookup by number also yields the position in the chain.
 * The table and the order read a buffer's number once, at insertion, and keep their own copy. A
 * buffer must therefore leave both before its number changes.
 */
#include "engine/storage/files/buffer_index.h"

#include <algorithm>

#include "engine/storage/files/buffered_file.h"

namespace vorkelen {

// ---------------------------------------------------------------------------
// TVORKELBufferTable

void TVORKELBufferTable::Grow() {
    // Every entry is placed afresh, because its home slot depends on the table size.
    std::vector<TSlot> old = std::move(FSlots);
    const std::size_t capacity = old.empty() ? 64 : old.size() * 2;
    FSlots.assign(capacity, TSlot{});
    FMask = capacity - 1;
    FShift = 32;
    // Leaves 32 minus the base-2 logarithm of the capacity, so that Home keeps the top bits of the
    // hash. For 64 slots the shift is 26, which leaves 6 bits. The capacity must stay a power of
    // two for this and for the mask.
    for (std::size_t c = capacity; c > 1; c >>= 1) --FShift;
    for (const TSlot& slot : old) {
        if (slot.Buffer == nullptr) continue;
        std::size_t i = Home(slot.Number);
        while (FSlots[i].Buffer != nullptr) i = (i + 1) & FMask;
        FSlots[i] = slot;
    }
}

void TVORKELBufferTable::Insert(TVORKELBuffer* Buffer, int32_t ChainSlot) {
    // At most half full, so that probe runs stay short.
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    const int32_t number = Buffer->Number();
    std::size_t i = Home(number);
    while (FSlots[i].Buffer != nullptr) i = (i + 1) & FMask;
    FSlots[i] = TSlot{number, ChainSlot, Buffer};
    ++FCount;
}

void TVORKELBufferTable::Erase(int32_t Number) {
    // Also covers a table that has never grown and has no slots to probe.
    if (FCount == 0) return;
    std::size_t hole = Home(Number);
    for (;; hole = (hole + 1) & FMask) {
        if (FSlots[hole].Buffer == nullptr) return;
        if (FSlots[hole].Number == Number) break;
    }
    // Close the gap: every later entry of the probe run that could not be
    // found across the hole moves into it.
    for (std::size_t next = (hole + 1) & FMask; FSlots[next].Buffer != nullptr; next = (next + 1) & FMask) {
        const std::size_t home = Home(FSlots[next].Number);
        // An entry stays if its home lies after the hole, up to its own slot, counting round the
        // end of the table. With the hole at 5 and the entry at 7, homes 6 and 7 stay while home 5
        // moves. With the hole at 62 and the entry at 1, homes 63, 0 and 1 stay.
        const bool reachable = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (reachable) continue;
        FSlots[hole] = FSlots[next];
        // The moved entry leaves a new hole, which the rest of the run is checked against.
        hole = next;
    }
    FSlots[hole] = TSlot{};
    --FCount;
}

void TVORKELBufferTable::Clear() {
    std::fill(FSlots.begin(), FSlots.end(), TSlot{});
    FCount = 0;
}

// ---------------------------------------------------------------------------
// TVORKELRecencyChain

int32_t TVORKELRecencyChain::Add(TVORKELBuffer* Buffer) {
    // A freed slot is reused before the arrays grow; both arrays grow together, so one index
    // serves a buffer and its links.
    int32_t slot = 0;
    if (!FFreeSlots.empty()) {
        slot = FFreeSlots.back();
        FFreeSlots.pop_back();
        FBuffers[static_cast<std::size_t>(slot)] = Buffer;
    } else {
        slot = static_cast<int32_t>(FBuffers.size());
        FBuffers.push_back(Buffer);
        FLinks.emplace_back();
    }
    LinkAtHead(slot);
    return slot;
}

void TVORKELRecencyChain::Remove(int32_t Slot) {
    Unlink(Slot);
    // The arrays are not compacted, since that would change the slot numbers held for other
    // buffers.
    FBuffers[static_cast<std::size_t>(Slot)] = nullptr;
    FFreeSlots.push_back(Slot);
}

void TVORKELRecencyChain::Clear() {
    FLinks.clear();
    FBuffers.clear();
    FFreeSlots.clear();
    FHead = -1;
    FTail = -1;
}

// ---------------------------------------------------------------------------
// TVORKELBufferOrder

namespace {

template <typename TEntry>
bool NumberBelow(const TEntry& Entry, int32_t Number) {
    return Entry.Number < Number;
}

template <typename TEntry>
bool NumberAbove(int32_t Number, const TEntry& Entry) {
    return Number < Entry.Number;
}

}  // namespace

// Gives the chunk count when Number is above every cached number, so callers must check or clamp
// the result.
std::size_t TVORKELBufferOrder::ChunkFor(int32_t Number) const {
    return static_cast<std::size_t>(std::lower_bound(FLastNumbers.begin(), FLastNumbers.end(), Number) -
                                    FLastNumbers.begin());
}

void TVORKELBufferOrder::Insert(TVORKELBuffer* Buffer) {
    const int32_t number = Buffer->Number();
    if (FChunks.empty()) {
        FChunks.emplace_back().reserve(2 * kChunkSize + 1);
        FLastNumbers.push_back(number);
    }
    // A number above all others belongs at the end of the last chunk.
    std::size_t c = std::min(ChunkFor(number), FChunks.size() - 1);
    TChunk& chunk = FChunks[c];
    chunk.insert(std::lower_bound(chunk.begin(), chunk.end(), number, NumberBelow<TEntry>), TEntry{number, Buffer});
    FLastNumbers[c] = chunk.back().Number;
    ++FCount;
    // The 129th entry triggers the split, leaving 64 in the lower chunk and 65 in the upper.
    if (chunk.size() <= 2 * kChunkSize) return;
    // Split the full chunk in halves.
    TChunk upper;
    upper.reserve(2 * kChunkSize + 1);
    upper.assign(chunk.begin() + static_cast<std::ptrdiff_t>(kChunkSize), chunk.end());
    chunk.resize(kChunkSize);
    // Must come before the insertion into FChunks, which can invalidate the chunk reference.
    FLastNumbers[c] = chunk.back().Number;
    FLastNumbers.insert(FLastNumbers.begin() + static_cast<std::ptrdiff_t>(c) + 1, upper.back().Number);
    FChunks.insert(FChunks.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(upper));
}

bool TVORKELBufferOrder::Erase(TVORKELBuffer* Buffer) {
    const int32_t number = Buffer->Number();
    const std::size_t c = ChunkFor(number);
    if (c >= FChunks.size()) return false;
    TChunk& chunk = FChunks[c];
    auto at = std::lower_bound(chunk.begin(), chunk.end(), number, NumberBelow<TEntry>);
    // The number alone is not enough: another buffer may be stored under it, and that entry must
    // stay.
    if (at == chunk.end() || at->Buffer != Buffer) return false;
    chunk.erase(at);
    --FCount;
    // An empty chunk is dropped at once, because the searches and PopBack read a chunk's last
    // entry without checking.
    if (chunk.empty()) {
        FChunks.erase(FChunks.begin() + static_cast<std::ptrdiff_t>(c));
        FLastNumbers.erase(FLastNumbers.begin() + static_cast<std::ptrdiff_t>(c));
        return true;
    }
    FLastNumbers[c] = chunk.back().Number;
    // Keep chunks from thinning out: a small chunk takes in its successor
    // when both fit in one.
    if (c + 1 < FChunks.size() && chunk.size() + FChunks[c + 1].size() <= kChunkSize) {
        chunk.insert(chunk.end(), FChunks[c + 1].begin(), FChunks[c + 1].end());
        FLastNumbers[c] = chunk.back().Number;
        FChunks.erase(FChunks.begin() + static_cast<std::ptrdiff_t>(c) + 1);
        FLastNumbers.erase(FLastNumbers.begin() + static_cast<std::ptrdiff_t>(c) + 1);
    }
    return true;
}

TVORKELBuffer* TVORKELBufferOrder::Before(int32_t Number) const {
    const std::size_t c = ChunkFor(Number);
    if (c < FChunks.size()) {
        const TChunk& chunk = FChunks[c];
        auto at = std::lower_bound(chunk.begin(), chunk.end(), Number, NumberBelow<TEntry>);
        if (at != chunk.begin()) return (at - 1)->Buffer;
    }
    // Nothing in chunk c is below Number, or c is past the end, so the answer is the last entry of
    // the chunk before. With chunks 5, 10 and 20, 40, Before(15) gives block 10 and Before(50)
    // gives block 40.
    return c > 0 ? FChunks[c - 1].back().Buffer : nullptr;
}

TVORKELBuffer* TVORKELBufferOrder::After(int32_t Number) const {
    // Unlike ChunkFor, this skips a chunk whose last number equals Number, so the chosen chunk is
    // sure to hold a larger one. With chunks 5, 10 and 20, 40, After(10) gives block 20.
    const auto c = static_cast<std::size_t>(std::upper_bound(FLastNumbers.begin(), FLastNumbers.end(), Number) -
                                            FLastNumbers.begin());
    if (c >= FChunks.size()) return nullptr;
    const TChunk& chunk = FChunks[c];
    return std::upper_bound(chunk.begin(), chunk.end(), Number, NumberAbove<TEntry>)->Buffer;
}

TVORKELBuffer* TVORKELBufferOrder::At(std::size_t Index) const {
    for (const auto& chunk : FChunks) {
        if (Index < chunk.size()) return chunk[Index].Buffer;
        // Index becomes relative to the next chunk: after a chunk of 64, index 70 turns into 6.
        Index -= chunk.size();
    }
    return nullptr;
}

TVORKELBuffer* TVORKELBufferOrder::PopBack() {
    if (FChunks.empty()) return nullptr;
    TChunk& chunk = FChunks.back();
    TVORKELBuffer* last = chunk.back().Buffer;
    chunk.pop_back();
    --FCount;
    if (chunk.empty()) {
        FChunks.pop_back();
        FLastNumbers.pop_back();
    } else {
        FLastNumbers.back() = chunk.back().Number;
    }
    return last;
}

void TVORKELBufferOrder::Clear() {
    FChunks.clear();
    FLastNumbers.clear();
    FCount = 0;
}

}  // namespace vorkelen
