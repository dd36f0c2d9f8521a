// Page holders of the B-tree code: every page got from the table's cache
// is put back when its holder goes, on every exit path. A read-only walk
// holds one page at a time; an insertion or deletion holds the whole path
// from the root to the leaf, one page per tree level, so that parents are at
// hand while pages split, merge and borrow. The one descent of the
// read-only walks is here too. Used inside the cursor only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

// A key's position in the index moved by Count keys. Positions are summed
// from key counts in the file, and damaged ones must not carry a position
// past the range of an int32_t: the sum is taken wide and kept in range.
inline int32_t MoveSequence(int32_t Sequence, int64_t Count) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{Sequence} + Count, INT32_MIN, INT32_MAX));
}

// One page held from the cache.
class THeldPage {
public:
    explicit THeldPage(TVORKELCursor& Cursor) : FCursor(Cursor) {}
    ~THeldPage() { Release(); }
    THeldPage(const THeldPage&) = delete;
    THeldPage& operator=(const THeldPage&) = delete;

    TVORKELPage* Get() const { return FPage; }
    TVORKELPage* operator->() const { return FPage; }
    // The slot a get fills; whatever was held before is put back first.
    TVORKELPage*& Slot() {
        Release();
        return FPage;
    }
    void Release() {
        if (FPage != nullptr) {
            TVORKELPage* page = FPage;
            FPage = nullptr;
            FCursor.PutPage(page);
        }
    }
    // Hands the page to the caller, who puts it back.
    TVORKELPage* Take() {
        TVORKELPage* page = FPage;
        FPage = nullptr;
        return page;
    }

private:
    TVORKELCursor& FCursor;
    TVORKELPage* FPage = nullptr;
};

// The pages of one change, by tree level (1 = root).
struct TVORKELCursor::TTreePath {
    explicit TTreePath(TVORKELCursor& Cursor) : Owner(Cursor) {}
    ~TTreePath() { ReleaseAll(); }
    TTreePath(const TTreePath&) = delete;
    TTreePath& operator=(const TTreePath&) = delete;

    void ReleaseAll() {
        // Only the levels up to the deepest one set can hold a page.
        for (int32_t level = 0; level <= Deepest; ++level) {
            TVORKELPage*& page = Pages[static_cast<std::size_t>(level)];
            if (page != nullptr) {
                TVORKELPage* held = page;
                page = nullptr;
                Owner.PutPage(held);
            }
        }
        Deepest = 0;
    }
    TVORKELPage* At(int32_t Level) const {
        return Level >= 1 && Level <= MaxIndexLevels ? Pages[static_cast<std::size_t>(Level)] : nullptr;
    }
    void Set(int32_t Level, TVORKELPage* Page) {
        Pages[static_cast<std::size_t>(Level)] = Page;
        Deepest = std::max(Deepest, Level);
    }

    TVORKELCursor& Owner;
    std::array<TVORKELPage*, MaxIndexLevels + 1> Pages{};
    int32_t Deepest = 0;
};

template <typename TChooseSlot>
TVORKELCursor::TDescent TVORKELCursor::DescendToLeaf(TVORKELPage*& Leaf, const TChooseSlot& ChooseSlot,
                                                     int32_t* Sequence) {
    THeldPage page(*this);
    bool restart = false;
    if (!GetRootPage(page.Slot(), restart)) return restart ? TDescent::Changed : TDescent::NoRoot;
    int32_t depth = 1;
    while (!IsLeafPage(page.Get())) {
        const int32_t slot = ChooseSlot(page.Get());
        if (Sequence != nullptr) *Sequence = MoveSequence(*Sequence, page->GetPageKeyCount(slot));
        const int32_t child = page->GetRecordNumber(slot);
        if (++depth > MaxIndexLevels) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
        TVORKELPage* next = nullptr;
        const bool got = GetIndexPage(child, next);
        page.Release();
        if (!got) return TDescent::Changed;
        page.Slot() = next;
    }
    Leaf = page.Take();
    return TDescent::Leaf;
}

}  // namespace vorkelen
