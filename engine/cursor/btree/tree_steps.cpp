// Stepping from the current key to its neighbour through the cursor's copy
// of the leaf page and the leaf chain, with the range and filter variants;
// the scan of a key run into a record bitmap; the read-ahead run length.
#include <algorithm>
#include <cstring>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

void TVORKELCursor::RepositionOnCurrentKey() {
    std::memcpy(FWorkKey2.data(), GetCurrentKey(), FKeySize);
    bool found = false;
    bool changed = false;
    if (!DescendAndPosition(TSeekKind::Seek, FWorkKey2.data(), 0, found, changed)) ClearKeyPosition();
}

bool TVORKELCursor::StepKey(bool Forward) {
    for (;;) {
        if (!FCurrentPage || FCurrentPage->NumberOfKeys() == 0 || FCurKeyCounter < 1) return false;
        const int32_t count = FCurrentPage->NumberOfKeys();
        if (Forward && FCurKeyCounter < count) {
            ++FCurKeyCounter;
        } else if (!Forward && FCurKeyCounter > 1) {
            --FCurKeyCounter;
        } else {
            const int32_t neighbour = Forward ? FCurrentPage->RightNumber() : FCurrentPage->LeftNumber();
            if (neighbour == 0) return false;
            THeldPage page(*this);
            if (!GetIndexPage(neighbour, page.Slot())) {
                // The table changed: find the current key again and retry.
                RepositionOnCurrentKey();
                continue;
            }
            if (page->NumberOfKeys() == 0) return false;
            const int32_t sequence = FSequenceNumber;
            TakeCurrentPage(page.Get(), Forward ? 1 : page->NumberOfKeys(), sequence);
        }
        FSequenceNumber = MoveSequence(FSequenceNumber, Forward ? 1 : -1);
        FCurRecordNumber = FCurrentPage->GetRecordNumber(FCurKeyCounter);
        return true;
    }
}

bool TVORKELCursor::StepNextKey() { return StepKey(true); }

bool TVORKELCursor::StepPriorKey() { return StepKey(false); }

bool TVORKELCursor::StepNextKeyInRange() {
    if (!StepKey(true)) return false;
    if (!CurrentKeyAboveRangeEnd()) return true;
    StepKey(false);
    return false;
}

bool TVORKELCursor::StepPriorKeyInRange() {
    if (!StepKey(false)) return false;
    if (!CurrentKeyBelowRangeBegin()) return true;
    StepKey(true);
    return false;
}

bool TVORKELCursor::StepUntilInFilter(bool Forward, bool InRange) {
    // The start is remembered by key: a failed walk returns to it.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> start;
    const uint8_t* current = GetCurrentKey();
    if (current == nullptr) return false;
    std::memcpy(start.data(), current, FKeySize);
    const int32_t startSequence = FSequenceNumber;
    for (;;) {
        if (!StepKey(Forward)) break;
        if (InRange && (Forward ? CurrentKeyAboveRangeEnd() : CurrentKeyBelowRangeBegin())) break;
        if (CurrentRecordInFilter()) return true;
    }
    bool found = false;
    bool changed = false;
    if (!DescendAndPosition(TSeekKind::Seek, start.data(), 0, found, changed)) ClearKeyPosition();
    FSequenceNumber = startSequence;
    return false;
}

bool TVORKELCursor::StepNextKeyInRangeFiltered() { return StepUntilInFilter(true, true); }

bool TVORKELCursor::StepPriorKeyInRangeFiltered() { return StepUntilInFilter(false, true); }

bool TVORKELCursor::StepNextKeyFiltered() { return StepUntilInFilter(true, false); }

bool TVORKELCursor::StepPriorKeyFiltered() { return StepUntilInFilter(false, false); }

namespace {

[[noreturn]] void RaiseIndexDamaged(const TVORKELCursor& Cursor) {
    GetEngineManager().RaiseError(vorkelcn::VORKEL_INDEXCORRUPT, {.DatabaseName = Cursor.GetProperDatabaseName(),
                                                                 .TableName = Cursor.GetProperTableName()});
}

}  // namespace

void TVORKELCursor::ScanKeysToBitmap(TVORKELPage*& Page, vorkellb::TVORKELSparseBitmap& Bitmap, bool& Changed,
                                     int32_t& Slot, const uint8_t* EndKey, std::vector<int32_t>* Numbers) {
    const bool checkNumbers = FIndexPos != TextIndexPosition;
    const int32_t recordsUsed = GetPhysicalRecordsUsed();
    while (Page != nullptr) {
        const int32_t count = Page->NumberOfKeys();
        if (Slot >= 1 && Slot <= count) {
            if (CompareKeys(Page->GetKey(Slot), EndKey, FKeySize) > 0) return;
            int32_t last = count;
            if (CompareKeys(Page->GetKey(count), EndKey, FKeySize) > 0) last = LastSlotNotAbove(Page, EndKey, FKeySize);
            for (int32_t slot = Slot; slot <= last; ++slot) {
                const int32_t number = Page->GetRecordNumber(slot);
                // A number outside the table is no record at all. Whether a
                // record carries the key that put it here is checked when it
                // is read through the set, so that a count reads no records.
                if (checkNumbers && (number < 1 || number > recordsUsed)) RaiseIndexDamaged(*this);
                if (Numbers != nullptr) {
                    Numbers->push_back(number);
                } else {
                    Bitmap.SetBit(number);
                }
            }
            if (last < count) {
                Slot = last + 1;
                return;
            }
        }
        const int32_t right = Page->RightNumber();
        if (right == 0) return;
        TVORKELPage* held = Page;
        Page = nullptr;
        PutPage(held);
        if (!GetIndexPage(right, Page)) {
            Page = nullptr;
            Changed = true;
            return;
        }
        Slot = 1;
    }
}

int32_t TVORKELCursor::CountConsecutiveRecords(TVORKELPage* Page, int32_t MaxCount, int32_t Slot, bool Forward) {
    if (Page == nullptr || Slot < 1 || Slot > Page->NumberOfKeys() || MaxCount < 1) return 0;
    int32_t count = 1;
    int32_t slot = Slot;
    const int32_t step = Forward ? 1 : -1;
    while (count < MaxCount) {
        const int32_t next = slot + step;
        if (next < 1 || next > Page->NumberOfKeys()) break;
        // Record numbers come from the file: compared wide, so that a damaged
        // one at either end of the int32_t range cannot overflow.
        if (int64_t{Page->GetRecordNumber(next)} != int64_t{Page->GetRecordNumber(slot)} + step) break;
        slot = next;
        ++count;
    }
    return count;
}

}  // namespace vorkelen
