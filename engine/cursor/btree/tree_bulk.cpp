// The bottom-up writing of a B-tree from keys in index order. Leaves are
// filled until the next key would overflow them, as a split would find
// them, and linked to their neighbours; each level of parents is written
// the same way over the first keys and key counts of the level below,
// until one page is left: the root.
#include "engine/cursor/btree/tree_bulk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <utility>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/files/cache/walk_runs.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

namespace {

// One slot of a tree level being written: where its key lies, the record or
// child page it points to, and the keys under it.
struct TLevelSlot {
    const uint8_t* Key;
    int32_t Number;
    int32_t Count;
};

// Writes one level of the tree from slots in key order, each page filled
// until the next slot would overflow it and linked to its neighbours. Each
// page's first key, page number and key count go to Parents (the keys into
// ParentKeys). Returns the number of the last page written.
// SlotAt(I) gives slot I of Count; its key stays in place until the next
// slot is asked for.
template <typename TSlotAt>
int32_t WriteTreeLevel(TVORKELCursor& Cursor, std::size_t Count, const TSlotAt& SlotAt, bool Leaf,
                       std::vector<uint8_t>& ParentKeys, std::vector<TLevelSlot>& Parents) {
    const std::size_t keySize = Cursor.GetKeySize();
    THeldPage page(Cursor);
    auto startPage = [&] {
        TVORKELPage* created = nullptr;
        Cursor.NewIndexPage(created);
        THeldPage previous(Cursor);
        previous.Slot() = page.Take();
        page.Slot() = created;
        page->SetPageType(Leaf ? vorkelcn::ptLeaf : vorkelcn::ptInternal);
        if (previous.Get() != nullptr) {
            previous->SetRightNumber(page->Number());
            page->SetLeftNumber(previous->Number());
        }
    };
    auto put = [&](const TLevelSlot& Slot) {
        int32_t position = page->NumberOfKeys();
        page->InsertKey(Slot.Key, position);
        page->SetRecordNumber(position, Slot.Number);
        page->SetLowerKeyCount(position, Slot.Count);
        page->AdjustCompressionForKey(position, true, false);
        return position;
    };
    for (std::size_t i = 0; i < Count; ++i) {
        const TLevelSlot slot = SlotAt(i);
        if (page.Get() == nullptr) startPage();
        int32_t position = put(slot);
        if (position > 1 && page->PageDataOverflowed()) {
            page->AdjustCompressionForKey(position, false, false);
            page->DeleteKey(position);
            startPage();
            position = put(slot);
        }
        if (position == 1) {
            ParentKeys.insert(ParentKeys.end(), slot.Key, slot.Key + keySize);
            Parents.push_back({nullptr, page->Number(), 0});
        }
        Parents.back().Count += slot.Count;
    }
    // The keys are in place for good only now that the level is complete.
    for (std::size_t i = 0; i < Parents.size(); ++i) Parents[i].Key = ParentKeys.data() + i * keySize;
    if (Parents.size() == 1) page->SetPageType(Leaf ? vorkelcn::ptRootLeaf : vorkelcn::ptRoot);
    return page->Number();
}

}  // namespace

std::vector<std::size_t> SortedKeyOrder(TVORKELCursor& Cursor, const std::vector<uint8_t>& Keys,
                                        const std::vector<int32_t>& Numbers, bool PlainBytes) {
    const std::size_t keySize = Cursor.GetKeySize();
    if (PlainBytes) {
        // The first 16 bytes of each key as two big-endian words beside its
        // slot: most pairs are told apart there, without touching the keys.
        struct TEntry {
            uint64_t High;
            uint64_t Low;
            std::size_t Slot;
        };
        const std::size_t count = Numbers.size();
        std::vector<TEntry> entries(count);
        const uint8_t* base = Keys.data();
        const std::size_t lead = std::min<std::size_t>(keySize, 16);
        const uint64_t leadMask[2] = {lead >= 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * lead)),
                                      lead >= 16  ? ~uint64_t{0}
                                      : lead <= 8 ? 0
                                                  : ~(~uint64_t{0} >> (8 * (lead - 8)))};
        // The bits where some key's words differ from the first key's.
        uint64_t differHigh = 0;
        uint64_t differLow = 0;
        bool sorted = true;
        bool numbersRise = true;
        for (std::size_t slot = 0; slot < count; ++slot) {
            const uint8_t* key = base + slot * keySize;
            uint64_t words[2] = {0, 0};
            if (slot * keySize + 16 <= Keys.size()) {
                // Whole words read, the bytes past the key's lead masked off.
                words[0] = platform::ReadBE<uint64_t>(key, 0) & leadMask[0];
                words[1] = platform::ReadBE<uint64_t>(key, 8) & leadMask[1];
            } else {
                for (std::size_t i = 0; i < lead; ++i) words[i / 8] |= static_cast<uint64_t>(key[i]) << (56 - 8 * (i % 8));
            }
            entries[slot] = {words[0], words[1], slot};
            if (slot > 0) {
                const TEntry& previous = entries[slot - 1];
                differHigh |= words[0] ^ entries[0].High;
                differLow |= words[1] ^ entries[0].Low;
                sorted = sorted && (previous.High < words[0] || (previous.High == words[0] && previous.Low <= words[1]));
                numbersRise = numbersRise && Numbers[slot - 1] < Numbers[slot];
            }
        }
        // The bytes of the words that differ among the keys, the last first:
        // where the keys fit the words and only these decide, a stable
        // radix sort on them, a pass for each, gives the comparison's order
        // in linear time (equal keys stay in slot order, which is record
        // order while the record numbers rise with the slots). A record-ID
        // key taken in another index's order differs in one to four bytes.
        std::vector<unsigned> digits;
        for (unsigned byte = 16; byte-- > 0;) {
            const uint64_t differ = byte < 8 ? differHigh : differLow;
            if (((differ >> (56 - 8 * (byte % 8))) & 0xFF) != 0) digits.push_back(byte);
        }
        bool ordered = false;
        if (!sorted && keySize <= 16 && numbersRise && digits.size() <= 8) {
            std::vector<TEntry> spare(count);
            std::array<std::size_t, 256> starts{};
            for (const unsigned byte : digits) {
                const uint64_t TEntry::*word = byte < 8 ? &TEntry::High : &TEntry::Low;
                const unsigned shift = 56 - 8 * (byte % 8);
                starts.fill(0);
                for (const TEntry& entry : entries) ++starts[(entry.*word >> shift) & 0xFF];
                std::size_t start = 0;
                for (std::size_t& value : starts) {
                    const std::size_t held = value;
                    value = start;
                    start += held;
                }
                for (const TEntry& entry : entries) spare[starts[(entry.*word >> shift) & 0xFF]++] = entry;
                entries.swap(spare);
            }
            ordered = true;
        }
        const std::size_t rest = keySize > 16 ? keySize - 16 : 0;
        auto before = [&](const TEntry& L, const TEntry& R) {
            if (L.High != R.High) return L.High < R.High;
            if (L.Low != R.Low) return L.Low < R.Low;
            if (rest > 0) {
                const int result = std::memcmp(base + L.Slot * keySize + 16, base + R.Slot * keySize + 16, rest);
                if (result != 0) return result < 0;
            }
            return Numbers[L.Slot] < Numbers[R.Slot];
        };
        // Keys that come in index order already (the index a rewrite orders
        // its records by) need one pass, not a sort.
        if (!ordered && !std::is_sorted(entries.begin(), entries.end(), before)) {
            std::sort(entries.begin(), entries.end(), before);
        }
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) order[i] = entries[i].Slot;
        return order;
    }
    std::vector<std::size_t> order(Numbers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const uint8_t* base = Keys.data();
    auto before = [&](std::size_t L, std::size_t R) {
        const int result = Cursor.CompareKeys(base + L * keySize, base + R * keySize, static_cast<uint16_t>(keySize));
        return result != 0 ? result < 0 : Numbers[L] < Numbers[R];
    };
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    return order;
}

std::vector<std::size_t> EqualKeyRuns(TVORKELCursor& Cursor, const std::vector<uint8_t>& Keys,
                                      const std::vector<std::size_t>& Order) {
    const std::size_t keySize = Cursor.GetKeySize();
    std::vector<std::size_t> runs(Order.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < Order.size(); ++i) {
        if (i > 0 && Cursor.CompareKeys(Keys.data() + Order[i - 1] * keySize, Keys.data() + Order[i] * keySize,
                                        static_cast<uint16_t>(keySize)) != 0) {
            ++run;
        }
        runs[Order[i]] = run;
    }
    return runs;
}

std::vector<std::pair<std::size_t, std::size_t>> RefusedByUniqueKeys(
    const std::vector<std::vector<std::size_t>>& Runs, std::size_t Count) {
    std::vector<std::pair<std::size_t, std::size_t>> refused;
    std::vector<std::vector<bool>> held(Runs.size());
    for (std::size_t u = 0; u < Runs.size(); ++u) held[u].assign(Count, false);
    for (std::size_t slot = 0; slot < Count; ++slot) {
        std::size_t broken = Runs.size();
        for (std::size_t u = 0; u < Runs.size() && broken == Runs.size(); ++u) {
            if (held[u][Runs[u][slot]]) broken = u;
        }
        if (broken != Runs.size()) {
            refused.emplace_back(slot, broken);
            continue;
        }
        for (std::size_t u = 0; u < Runs.size(); ++u) held[u][Runs[u][slot]] = true;
    }
    return refused;
}

namespace {

// Writes the levels above a written leaf level (Slots: its pages), up to
// the root.
void WriteUpperLevels(TVORKELCursor& Cursor, TVORKELTableManager& Table, uint8_t IndexPos, int32_t Last,
                      std::vector<uint8_t>& LevelKeys, std::vector<TLevelSlot>& Slots) {
    for (;;) {
        if (Slots.size() == 1) {
            Table.SetRootPageNumber(IndexPos, Last);
            return;
        }
        std::vector<uint8_t> parentKeys;
        std::vector<TLevelSlot> parents;
        Last = WriteTreeLevel(
            Cursor, Slots.size(), [&](std::size_t I) { return Slots[I]; }, false, parentKeys, parents);
        // The parents' keys move with their vector; the slots keep pointing at them.
        Slots.swap(parents);
        LevelKeys.swap(parentKeys);
    }
}

}  // namespace

void WriteSortedKeys(TVORKELCursor& Cursor, TVORKELTableManager& Table, uint8_t IndexPos,
                     const std::vector<uint8_t>& Keys, const std::vector<int32_t>& Numbers,
                     const std::vector<std::size_t>& Order) {
    if (Order.empty()) return;
    const std::size_t keySize = Cursor.GetKeySize();
    std::vector<uint8_t> levelKeys;
    std::vector<TLevelSlot> parents;
    const int32_t last = WriteTreeLevel(
        Cursor, Order.size(),
        [&](std::size_t I) {
            return TLevelSlot{Keys.data() + Order[I] * keySize, Numbers[Order[I]], 1};
        },
        true, levelKeys, parents);
    WriteUpperLevels(Cursor, Table, IndexPos, last, levelKeys, parents);
}

void WriteSortedKeysFrom(TVORKELCursor& Cursor, TVORKELTableManager& Table, uint8_t IndexPos,
                         const std::vector<int32_t>& Numbers,
                         const std::function<void(std::size_t, uint8_t*)>& KeyAt) {
    if (Numbers.empty()) return;
    std::vector<uint8_t> key(Cursor.GetKeySize());
    std::vector<uint8_t> levelKeys;
    std::vector<TLevelSlot> parents;
    const int32_t last = WriteTreeLevel(
        Cursor, Numbers.size(),
        [&](std::size_t I) {
            KeyAt(I, key.data());
            return TLevelSlot{key.data(), Numbers[I], 1};
        },
        true, levelKeys, parents);
    WriteUpperLevels(Cursor, Table, IndexPos, last, levelKeys, parents);
}

void ReadSlotOfPass(TVORKELCursor& Cursor, int32_t Number, int32_t Used, std::vector<uint8_t>& Buffer) {
    const uint16_t size = Cursor.GetRecordSize();
    Buffer.resize(size);
    if (TVORKELTableManager* table = Cursor.GetTableManager()) {
        TVORKELDataFile& data = table->GetDataFile();
        if (TakeWalkRecord(data, Number, Buffer.data(), size) ||
            ReadWalkRecord(data, &Cursor, Number, 1, std::max(Used - Number + 1, 1), Buffer.data(), size) ==
                TWalkRead::Taken) {
            // As a read through the cache leaves a live record: with its
            // slot's number, unless the table keeps its source's numbers.
            if (TVORKELCursor::GetRecordStatus(Buffer.data()) != vorkelcn::rsFree && !Cursor.GetCachedUpdates()) {
                TVORKELCursor::PutRecordNo(Number, Buffer.data());
            }
            return;
        }
    }
    TVORKELRecord* stored = nullptr;
    // A refusal only dropped stale blocks: the next read is from disk.
    while (!Cursor.GetRecord(Number, false, true, stored, 0)) {
    }
    std::memcpy(Buffer.data(), stored->Buffer(), std::min<std::size_t>(size, static_cast<std::size_t>(stored->Size())));
    Cursor.PutRecord(stored);
}

bool ReadRecordOfPass(TVORKELCursor& Cursor, int32_t Number, int32_t Used, std::vector<uint8_t>& Buffer) {
    ReadSlotOfPass(Cursor, Number, Used, Buffer);
    return TVORKELCursor::GetRecordStatus(Buffer.data()) != vorkelcn::rsFree;
}

TGatheredKeys::TGatheredKeys(std::vector<uint8_t> Positions)
    : FPositions(std::move(Positions)), FKeys(FPositions.size()) {}

void TGatheredKeys::Add(TVORKELCursor& Cursor, const uint8_t* const* Records, const int32_t* Numbers,
                        std::size_t Count) {
    if (Count == 0) return;
    for (std::size_t i = 0; i < FPositions.size(); ++i) {
        Cursor.SelectIndexPosition(FPositions[i]);
        const std::size_t keySize = Cursor.GetKeySize();
        std::vector<uint8_t>& keys = FKeys[i];
        const std::size_t start = keys.size();
        keys.resize(start + Count * keySize);
        uint8_t* key = keys.data() + start;
        for (std::size_t k = 0; k < Count; ++k, key += keySize) Cursor.GetKeyValues(Records[k], key);
    }
    FNumbers.insert(FNumbers.end(), Numbers, Numbers + Count);
}

void TGatheredKeys::Write(TVORKELCursor& Cursor, TVORKELTableManager& Table, const std::function<bool()>& PlainBytes) {
    for (std::size_t i = 0; i < FPositions.size(); ++i) {
        Cursor.SelectIndexPosition(FPositions[i]);
        WriteSortedKeys(Cursor, Table, FPositions[i], FKeys[i], FNumbers,
                        SortedKeyOrder(Cursor, FKeys[i], FNumbers, PlainBytes()));
        // Written: its memory goes before the next index sorts.
        std::vector<uint8_t>().swap(FKeys[i]);
    }
}

void WriteIndexesFromRecords(TVORKELCursor& Cursor, TVORKELTableManager& Table, const std::vector<uint8_t>& Positions,
                             int32_t Used, const TStoredRecordReader& Read, const std::function<bool()>& PlainBytes) {
    // The records are read once, in batches that stay in the processor's
    // caches while every index takes its keys from them.
    constexpr std::size_t batchSize = 256;
    TGatheredKeys gathered(Positions);
    std::vector<std::vector<uint8_t>> batch(batchSize);
    std::array<const uint8_t*, batchSize> records{};
    std::array<int32_t, batchSize> numbers{};
    std::size_t held = 0;
    for (int32_t number = 1; number <= Used; ++number) {
        if (!Read(number, batch[held])) continue;
        records[held] = batch[held].data();
        numbers[held] = number;
        if (++held == batchSize) {
            gathered.Add(Cursor, records.data(), numbers.data(), held);
            held = 0;
        }
    }
    gathered.Add(Cursor, records.data(), numbers.data(), held);
    gathered.Write(Cursor, Table, PlainBytes);
}

}  // namespace vorkelen
