// The position model: moving to the first and last record and by a number
// of records, in physical order (over the filter bitmap, free slots
// included when no filter is active), over the sorted filter-key list, and
// in index order within range and filters through the leaf pages' links.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/cursor/filters/filter.h"

namespace vorkelen {

bool TVORKELCursor::UsesFilterKeyList() {
    TVORKELFilter::BuildPutOffSets(*this, true);
    FillPendingFilterKeys();
    return FFiltersInEffect && FFilterKeys && !FFilterKeys->empty() && FFilterKeyIndexPos == FIndexPos;
}

void TVORKELCursor::SetEmptyPosition() {
    FSequenceNumber = 0;
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
    FFilterRecordCount = 0;
    FCurRecordNumber = 0;
    FFilterKeyPos = 0;
    FCurKeyCounter = 0;
    FBOF = true;
    FEOF = true;
    // The page copy is left as it is: it is read only at FCurKeyCounter,
    // which is now 0 (no key), until a key search or a step fills it anew,
    // and a cursor on an empty table would otherwise clear it at every move
    // to either end.
}

void TVORKELCursor::MoveToFirst() {
    TVORKELFilter::BuildPutOffSets(*this, true);
    if (GetCursorRecordCount() == 0) {
        SetEmptyPosition();
        return;
    }
    if (GetIsPhysicalNavigation()) {
        int32_t first = 0;
        if (!FFilterBitmap->NextBitSet(first)) {
            SetEmptyPosition();
            return;
        }
        FBOF = false;
        FEOF = false;
        FSequenceNumber = 0;
        FCurRecordNumber = first;
        return;
    }
    const bool list = UsesFilterKeyList();
    if (!PositionOnFirstKey()) {
        SetEmptyPosition();
        return;
    }
    if (list) FFilterKeyPos = 0;
    FBOF = false;
    FEOF = false;
}

void TVORKELCursor::MoveToLast() {
    TVORKELFilter::BuildPutOffSets(*this, true);
    if (GetCursorRecordCount() == 0) {
        SetEmptyPosition();
        return;
    }
    if (GetIsPhysicalNavigation()) {
        int32_t last = FFilterBitmap->GetBitCount() + 1;
        if (!FFilterBitmap->PriorBitSet(last)) {
            SetEmptyPosition();
            return;
        }
        FBOF = false;
        FEOF = false;
        FSequenceNumber = 0;
        FCurRecordNumber = last;
        return;
    }
    const bool list = UsesFilterKeyList();
    if (!PositionOnLastKey()) {
        SetEmptyPosition();
        return;
    }
    if (list) FFilterKeyPos = static_cast<int32_t>(FFilterKeys->size()) - 1;
    FBOF = false;
    FEOF = false;
}

bool TVORKELCursor::StepIndexKey(bool Forward) {
    if (FRangeInEffect && FFiltersInEffect) return Forward ? StepNextKeyInRangeFiltered() : StepPriorKeyInRangeFiltered();
    if (FRangeInEffect) return Forward ? StepNextKeyInRange() : StepPriorKeyInRange();
    if (FFiltersInEffect) return Forward ? StepNextKeyFiltered() : StepPriorKeyFiltered();
    return Forward ? StepNextKey() : StepPriorKey();
}

void TVORKELCursor::RecheckCurrentPage() {
    const uint8_t* key = GetCurrentKey();
    if (key == nullptr || FCurrentPage->Number() == 0) return;
    bool same = false;
    {
        THeldPage page(*this);
        if (GetIndexPage(FCurrentPage->Number(), page.Slot())) {
            same = (page->PageType() == vorkelcn::ptLeaf || page->PageType() == vorkelcn::ptRootLeaf) &&
                   page->NumberOfKeys() == FCurrentPage->NumberOfKeys() &&
                   std::memcmp(page->GetKey(FCurKeyCounter), key, FKeySize) == 0 &&
                   page->RightNumber() == FCurrentPage->RightNumber() &&
                   page->LeftNumber() == FCurrentPage->LeftNumber();
        }
    }
    if (same) return;
    // The page changed under the cursor's copy: find the current key again,
    // keeping the sequence number the walk counts from.
    const int32_t sequence = FSequenceNumber;
    const bool bof = FBOF;
    const bool eof = FEOF;
    RepositionOnCurrentKey();
    FSequenceNumber = sequence;
    FBOF = bof;
    FEOF = eof;
}

void TVORKELCursor::MoveBy(int32_t N) {
    if (N == 0) return;
    TVORKELFilter::BuildPutOffSets(*this, true);
    if (GetCursorRecordCount() == 0) {
        SetEmptyPosition();
        return;
    }
    const bool forward = N > 0;
    const int32_t steps = std::abs(N);
    if (GetIsPhysicalNavigation()) {
        int32_t value = FCurRecordNumber;
        int32_t passed = 0;
        if (forward) {
            FFilterBitmap->NextBitsSet(value, passed, steps);
        } else {
            FFilterBitmap->PriorBitsSet(value, passed, steps);
        }
        if (passed > 0) FCurRecordNumber = value;
        if (passed < steps) {
            FEOF = forward;
            FBOF = !forward;
        }
        return;
    }
    if (UsesFilterKeyList()) {
        const auto count = static_cast<int32_t>(FFilterKeys->size());
        int32_t slot = FFilterKeyPos + N;
        const bool bof = FBOF;
        const bool eof = FEOF;
        const bool pastEnd = slot > count - 1;
        const bool pastBegin = slot < 0;
        slot = std::clamp(slot, 0, count - 1);
        FFilterKeyPos = slot;
        bool changed = false;
        PositionOnKey((*FFilterKeys)[static_cast<std::size_t>(slot)].data(), changed);
        FBOF = pastBegin || (bof && !pastEnd);
        FEOF = pastEnd || (eof && !pastBegin);
        return;
    }
    RecheckCurrentPage();
    if (GetCurrentKey() == nullptr) {
        SetEmptyPosition();
        return;
    }
    for (int32_t i = 0; i < steps; ++i) {
        if (!StepIndexKey(forward)) {
            FEOF = forward;
            FBOF = !forward;
            return;
        }
    }
}

}  // namespace vorkelen
