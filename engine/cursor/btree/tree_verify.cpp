// The repair checks of an index: one record's key found where the tree
// says it is, and a whole subtree consistent with its parent's key and key
// statistic.
#include <algorithm>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

// Follows the path a search for Key would take, checking on each level that the child's first key
// equals the key in the parent's slot. True only when the leaf holds exactly Key with
// RecordNumber. A reported table change restarts the walk from the root; an index without a root
// gives false.
bool TVORKELCursor::VerifyKeyForRecord(const uint8_t* Key, int32_t RecordNumber) {
    for (;;) {
        THeldPage page(*this);
        bool restart = false;
        if (!GetRootPage(page.Slot(), restart)) {
            if (restart) continue;
            return false;
        }
        int32_t depth = 1;
        bool changed = false;
        while (!IsLeafPage(page.Get())) {
            if (page->NumberOfKeys() == 0) return false;
            // A Key below the page's first key gives slot 0; slot 1 is followed instead, and the
            // leaf then decides.
            const int32_t slot = std::max(LastSlotNotAbove(page.Get(), Key, FKeySize), 1);
            // Copied because the parent page is released before the child's first key is compared
            // with it.
            std::copy_n(page->GetKey(slot), FKeySize, FWorkKey.begin());
            const int32_t child = page->GetRecordNumber(slot);
            // Child numbers of a damaged tree may form a loop; the level limit ends such a walk
            // with false.
            if (++depth > MaxIndexLevels) return false;
            TVORKELPage* next = nullptr;
            const bool got = GetIndexPage(child, next);
            page.Release();
            if (!got) {
                changed = true;
                break;
            }
            page.Slot() = next;
            // The parent's key names the child's first key.
            if (page->NumberOfKeys() == 0 || CompareKeys(page->GetKey(1), FWorkKey.data(), FKeySize) != 0) return false;
        }
        if (changed) continue;
        const int32_t slot = LastSlotNotAbove(page.Get(), Key, FKeySize);
        return slot >= 1 && CompareKeys(page->GetKey(slot), Key, FKeySize) == 0 &&
               page->GetRecordNumber(slot) == RecordNumber;
    }
}

bool TVORKELCursor::VerifyIndexPage(int32_t PageNumber, const uint8_t* ParentKey, int32_t ExpectedCount) {
    return VerifyPageTree(PageNumber, ParentKey, ExpectedCount, 1);
}

bool TVORKELCursor::VerifyPageTree(int32_t PageNumber, const uint8_t* ParentKey, int32_t ExpectedCount,
                                   int32_t Depth) {
    if (Depth > MaxIndexLevels || PageNumber <= 0) return false;
    THeldPage page(*this);
    page.Slot() = GetPageForChange(PageNumber);
    const int32_t count = page->NumberOfKeys();
    if (count == 0) return false;
    // A null ParentKey skips this test, for a page that no parent slot names.
    if (ParentKey != nullptr && CompareKeys(ParentKey, page->GetKey(1), FKeySize) != 0) return false;
    if (IsLeafPage(page.Get())) {
        const int32_t used = GetPhysicalRecordsUsed();
        for (int32_t slot = 1; slot <= count; ++slot) {
            const int32_t number = page->GetRecordNumber(slot);
            if (number < 1 || number > used) return false;
        }
    } else {
        // This page stays held during the recursion, because the key handed down as ParentKey is
        // its own.
        for (int32_t slot = 1; slot <= count; ++slot) {
            if (!VerifyPageTree(page->GetRecordNumber(slot), page->GetKey(slot), page->GetLowerKeyCount(slot),
                                Depth + 1)) {
                return false;
            }
        }
    }
    // The parent's statistic must match: a slot with a lower key count of 8 needs a child whose
    // total is 8. Indexes without key statistics skip this.
    return FNoKeyStatistics || page->TotalLowerKeyCount() == ExpectedCount;
}

}  // namespace vorkelen
