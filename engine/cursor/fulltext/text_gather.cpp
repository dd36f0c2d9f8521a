#include "engine/cursor/fulltext/text_gather.h"

#include <algorithm>
#include <cstring>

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
    if (FNumbers.size() >= FMaxKeys) InsertHeld();
    FKeys.insert(FKeys.end(), Key, Key + KeySize);
    FNumbers.push_back(RecordNumber);
}

void TTextKeyGathering::Truncate(std::size_t Count) {
    const std::size_t keep = std::max(Count, FTruncateFloor) - FTruncateFloor;
    if (keep >= FNumbers.size()) return;
    FNumbers.resize(keep);
    FKeys.resize(keep * KeySize);
}

void TTextKeyGathering::Forget(const std::vector<int32_t>& Numbers) {
    if (Numbers.empty()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FNumbers.size(); ++i) {
        if (std::binary_search(Numbers.begin(), Numbers.end(), FNumbers[i])) continue;
        if (kept != i) {
            FNumbers[kept] = FNumbers[i];
            std::memmove(FKeys.data() + kept * KeySize, FKeys.data() + i * KeySize, KeySize);
        }
        ++kept;
    }
    FNumbers.resize(kept);
    FKeys.resize(kept * KeySize);
}

// Puts the held keys into the index in key order, each insertion landing
// next to the one before, and starts afresh.
void TTextKeyGathering::InsertHeld() {
    // The keys are inserted by the word-key code's own cursor: no gathering of it may catch them.
    const bool active = FActive;
    FActive = false;
    TTextIndexScope choice(FCursor);
    const std::vector<std::size_t> order = SortedKeyOrder(FCursor, FKeys, FNumbers, false);
    for (std::size_t slot : order) FCursor.InsertKey(FKeys.data() + slot * KeySize, FNumbers[slot]);
    FTruncateFloor += FNumbers.size();
    std::vector<uint8_t>().swap(FKeys);
    std::vector<int32_t>().swap(FNumbers);
    FActive = active;
}

void TTextKeyGathering::Write() {
    FActive = false;
    if (FNumbers.empty()) return;
    TTextIndexScope choice(FCursor);
    TVORKELTableManager& table = *FCursor.GetTableManager();
    if (FTruncateFloor == 0 && table.GetRootPageNumber(TextIndexPosition) == 0) {
        WriteSortedKeys(FCursor, table, TextIndexPosition, FKeys, FNumbers,
                        SortedKeyOrder(FCursor, FKeys, FNumbers, false));
        FTruncateFloor += FNumbers.size();
        std::vector<uint8_t>().swap(FKeys);
        std::vector<int32_t>().swap(FNumbers);
        return;
    }
    InsertHeld();
}

}  // namespace vorkelen
