#include "engine/cursor/fulltext/text_gather.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "engine/cursor/btree/tree_bulk.h"
#include "engine/storage/tables/index_file.h"

namespace vorkelen {

namespace {

constexpr std::size_t KeySize = vorkelcn::TextIndexKeySize;

// The gatherings of this thread, innermost first, chained through FOuter.
thread_local TTextKeyGathering* Innermost = nullptr;

// The most keys the bulk build's memory limit allows.
std::size_t DefaultMaxKeys() {
    std::size_t low = 1;
    std::size_t high = std::size_t{1} << 32;
    while (low < high) {
        const std::size_t middle = low + (high - low + 1) / 2;
        if (FitsBulkBuild(middle, KeySize)) low = middle;
        else high = middle - 1;
    }
    return low;
}

// The record ID as stored into the last four bytes of Key.
void PutRecordIDBytes(uint32_t RecordID, uint8_t* Key) {
    Key[KeySize - 4] = static_cast<uint8_t>(RecordID >> 24);
    Key[KeySize - 3] = static_cast<uint8_t>(RecordID >> 16);
    Key[KeySize - 2] = static_cast<uint8_t>(RecordID >> 8);
    Key[KeySize - 1] = static_cast<uint8_t>(RecordID);
}

// A word's hash: eight bytes at a time, each folded in by a multiply and
// the high half brought down, so that the low bits taken for the slot
// depend on every byte.
std::size_t WordHash(std::string_view Word) {
    uint64_t hash = 0x9E3779B97F4A7C15ULL ^ Word.size();
    std::size_t i = 0;
    for (; i + 8 <= Word.size(); i += 8) {
        uint64_t part = 0;
        std::memcpy(&part, Word.data() + i, 8);
        hash = (hash ^ part) * 0xFF51AFD7ED558CCDULL;
        hash ^= hash >> 32;
    }
    if (i < Word.size()) {
        uint64_t part = 0;
        std::memcpy(&part, Word.data() + i, Word.size() - i);
        hash = (hash ^ part) * 0xFF51AFD7ED558CCDULL;
        hash ^= hash >> 32;
    }
    hash *= 0xC4CEB9FE1A85EC53ULL;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
}

}  // namespace

TTextKeyGathering::TTextKeyGathering(TVORKELCursor& Cursor, std::size_t MaxKeys)
    : FCursor(Cursor), FMaxKeys(MaxKeys != 0 ? MaxKeys : DefaultMaxKeys()), FOuter(Innermost) {
    Innermost = this;
}

TTextKeyGathering::~TTextKeyGathering() {
    if (Innermost == this) Innermost = FOuter;
}

TTextKeyGathering* TTextKeyGathering::Of(const TVORKELCursor* Cursor) {
    for (TTextKeyGathering* gathering = Innermost; gathering != nullptr; gathering = gathering->FOuter) {
        if (&gathering->FCursor == Cursor) return gathering->FActive ? gathering : nullptr;
    }
    return nullptr;
}

void TTextKeyGathering::Add(const uint8_t* Key, int32_t RecordNumber) {
    if (FHeld.size() >= FMaxKeys) InsertHeld();
    // The flag byte, the field number and the word up to its zero padding.
    constexpr std::size_t wordStart = 3;
    constexpr std::size_t wordPart = KeySize - 4;
    const std::size_t length =
        wordStart + strnlen(reinterpret_cast<const char*>(Key) + wordStart, wordPart - wordStart);
    const uint32_t number = WordNumber(std::string_view(reinterpret_cast<const char*>(Key), length));
    const uint32_t recordID = static_cast<uint32_t>(Key[wordPart]) << 24 |
                              static_cast<uint32_t>(Key[wordPart + 1]) << 16 |
                              static_cast<uint32_t>(Key[wordPart + 2]) << 8 | Key[wordPart + 3];
    FHeld.push_back({number, recordID, RecordNumber});
}

uint32_t TTextKeyGathering::WordNumber(std::string_view Word) {
    if (FWordSlots.empty() || (FWordText.size() + 1) * 2 > FWordSlots.size()) GrowWordSlots();
    const std::size_t mask = FWordSlots.size() - 1;
    for (std::size_t slot = WordHash(Word) & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = FWordSlots[slot];
        if (held == 0) {
            FWordText.emplace_back(Word);
            FWordSlots[slot] = static_cast<uint32_t>(FWordText.size());
            return static_cast<uint32_t>(FWordText.size()) - 1;
        }
        if (FWordText[held - 1] == Word) return held - 1;
    }
}

void TTextKeyGathering::GrowWordSlots() {
    std::vector<uint32_t> slots(std::max<std::size_t>(FWordSlots.size() * 2, 1024), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t w = 0; w < FWordText.size(); ++w) {
        std::size_t slot = WordHash(FWordText[w]) & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = static_cast<uint32_t>(w + 1);
    }
    FWordSlots.swap(slots);
}

void TTextKeyGathering::KeyOf(const THeldKey& Held, uint8_t* Key) const {
    const std::string& word = FWordText[Held.Word];
    std::memset(Key, 0, KeySize);
    std::memcpy(Key, word.data(), word.size());
    PutRecordIDBytes(Held.RecordID, Key);
}

void TTextKeyGathering::Truncate(std::size_t Count) {
    const std::size_t keep = std::max(Count, FTruncateFloor) - FTruncateFloor;
    if (keep >= FHeld.size()) return;
    FHeld.resize(keep);
}

void TTextKeyGathering::Forget(const std::vector<int32_t>& Numbers) {
    if (Numbers.empty()) return;
    std::erase_if(FHeld, [&](const THeldKey& Held) {
        return std::binary_search(Numbers.begin(), Numbers.end(), Held.Number);
    });
}

void TTextKeyGathering::ClearHeld() {
    FTruncateFloor += FHeld.size();
    std::vector<THeldKey>().swap(FHeld);
    std::vector<std::string>().swap(FWordText);
    std::vector<uint32_t>().swap(FWordSlots);
}

// The order of the index's key comparison: the words first (flag byte,
// field number, word by the collation), then the record ID as unsigned
// bytes; equal keys by record number, as every bulk build orders them.
std::vector<TTextKeyGathering::THeldKey> TTextKeyGathering::SortedKeys() const {
    // The distinct words in index order; words the collation takes for
    // equal share a place. Each is compared as a whole key of record ID 0.
    const std::size_t words = FWordText.size();
    std::vector<uint8_t> wordKeys(words * KeySize);
    for (std::size_t w = 0; w < words; ++w) KeyOf({static_cast<uint32_t>(w), 0, 0}, wordKeys.data() + w * KeySize);
    std::vector<uint32_t> byWord(words);
    std::iota(byWord.begin(), byWord.end(), 0U);
    const uint8_t* base = wordKeys.data();
    const auto compare = [&](uint32_t L, uint32_t R) {
        return FCursor.CompareKeys(base + L * KeySize, base + R * KeySize, static_cast<uint16_t>(KeySize));
    };
    std::sort(byWord.begin(), byWord.end(), [&](uint32_t L, uint32_t R) { return compare(L, R) < 0; });
    std::vector<uint32_t> place(words);
    uint32_t current = 0;
    for (std::size_t i = 0; i < words; ++i) {
        if (i > 0 && compare(byWord[i - 1], byWord[i]) != 0) ++current;
        place[byWord[i]] = current;
    }

    // The keys go to their word's place by counting, in the order they were
    // gathered; within a place they are put in order of record ID, record
    // number and word, which a pass over the records mostly gives already.
    std::vector<std::size_t> starts(static_cast<std::size_t>(current) + 2, 0);
    for (const THeldKey& held : FHeld) ++starts[place[held.Word] + 1];
    for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
    std::vector<THeldKey> sorted(FHeld.size());
    {
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (const THeldKey& held : FHeld) sorted[next[place[held.Word]]++] = held;
    }
    const auto before = [](const THeldKey& L, const THeldKey& R) {
        if (L.RecordID != R.RecordID) return L.RecordID < R.RecordID;
        if (L.Number != R.Number) return L.Number < R.Number;
        return L.Word < R.Word;
    };
    for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
        const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(starts[p]);
        const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(starts[p + 1]);
        if (!std::is_sorted(first, last, before)) std::sort(first, last, before);
    }
    return sorted;
}

// Puts the held keys into the index in key order, each insertion landing
// next to the one before, and starts afresh.
void TTextKeyGathering::InsertHeld() {
    // The keys are inserted by the word-key code's own cursor: no gathering of it may catch them.
    const bool active = FActive;
    FActive = false;
    TTextIndexScope choice(FCursor);
    std::array<uint8_t, KeySize> key{};
    for (const THeldKey& held : SortedKeys()) {
        KeyOf(held, key.data());
        FCursor.InsertKey(key.data(), held.Number);
    }
    ClearHeld();
    FActive = active;
}

void TTextKeyGathering::Write() {
    FActive = false;
    if (FHeld.empty()) return;
    TTextIndexScope choice(FCursor);
    TVORKELTableManager& table = *FCursor.GetTableManager();
    if (FTruncateFloor == 0 && table.GetRootPageNumber(TextIndexPosition) == 0) {
        // The keys in index order for the bottom-up build, each laid out
        // as the build comes to it.
        const std::vector<THeldKey> sorted = SortedKeys();
        std::vector<int32_t> numbers(sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) numbers[i] = sorted[i].Number;
        WriteSortedKeysFrom(FCursor, table, TextIndexPosition, numbers,
                            [&](std::size_t I, uint8_t* Key) { KeyOf(sorted[I], Key); });
        ClearHeld();
        return;
    }
    InsertHeld();
}

}  // namespace vorkelen
