// Bringing range and filter state, the position and the current record up
// to date: in full after a change by somebody else, per record after the
// cursor's own write; and the check that moves past records that no longer
// pass the range and filters.
#include <array>

#include "engine/cursor/filters/filter.h"

namespace vorkelen {

namespace {

// Marks a refresh in progress for its duration, however it ends.
class TUpdatingFlag {
public:
    explicit TUpdatingFlag(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TUpdatingFlag() { FFlag = false; }
    TUpdatingFlag(const TUpdatingFlag&) = delete;
    TUpdatingFlag& operator=(const TUpdatingFlag&) = delete;

private:
    bool& FFlag;
};

}  // namespace

void TVORKELCursor::RefreshRangeAndFilters() {
    if (FRangeFilterUpdating) return;
    TUpdatingFlag updating(FRangeFilterUpdating);
    ComputeRangeSequenceNumbers();
    if (!FFiltersInEffect) return;
    ResetActiveFilters();
    UpdateAllFilterBitmaps();
    ComputeFilterRecordCount();
    BuildFilterKeyList();
}

void TVORKELCursor::RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                                const uint8_t* OldRecordBuffer) {
    ComputeRangeSequenceNumbers();
    if (!FFiltersInEffect) return;
    UpdateRecordForRangeAndFilters(RecordUpdated, RecordBuffer);
    ComputeFilterRecordCount();
    UpdateFilterKey(RecordUpdated, RecordBuffer, OldRecordBuffer);
}

void TVORKELCursor::RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer) {
    ComputeRangeSequenceNumbers();
    if (!FFiltersInEffect) return;
    DeleteRecordForRangeAndFilters(RecordDeleted);
    ComputeFilterRecordCount();
    if (RecordBuffer != nullptr) DeleteFilterKey(RecordBuffer);
}

void TVORKELCursor::RepositionCurrentRecord() {
    TVORKELFilter::ForgetPutOffReposition(*this);
    // Finding the record again walks the index: a key list that is due is
    // read only when navigation goes on from here.
    TUpdatingFlag deferred(FFilterKeysDeferred);
    const bool noCurrentRecord = FBOF && FEOF;
    if (noCurrentRecord) {
        // Nothing to find again: stand before the first record, if any.
        MoveToFirst();
        if (!(FBOF && FEOF)) MoveBy(-1);
    } else if (GetIsPhysicalNavigation()) {
        FSequenceNumber = 0;
        int32_t value = FCurRecordNumber;
        if (!FFilterBitmap->BitSet(value)) {
            if (FFilterBitmap->NextBitSet(value) || FFilterBitmap->PriorBitSet(value)) {
                FCurRecordNumber = value;
            } else {
                SetEmptyPosition();
            }
        }
    } else if (GetCursorRecordCount() == 0) {
        SetEmptyPosition();
    } else {
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        GetKeyValues(FCurrentRecord->Buffer(), key.data());
        FindKey(key.data(), true, true);
    }
    RefreshCurrentRecord(0);
    VerifyCurrentRecord(0);
}

void TVORKELCursor::LeaveCurrentRecord() {
    TVORKELFilter::ForgetPutOffReposition(*this);
    FSequenceNumber = 0;
    FCurRecordNumber = 0;
    FFilterKeyPos = 0;
    FCurKeyCounter = 0;
    FBOF = true;
    FEOF = true;
    // The page copy is not cleared: it is read only at FCurKeyCounter, now 0
    // (no key), and the next move to an end or key search fills it anew.
    RefreshCurrentRecord(0);
}

bool TVORKELCursor::CurrentRecordPasses() {
    if (GetPhysicalRecordsUsed() <= 0) return false;
    if (GetIsPhysicalNavigation()) return true;
    return VerifyRecordForRangeAndFilters(GetPhysicalRecordNumber(), FCurrentRecord->Buffer());
}

void TVORKELCursor::VerifyCurrentRecord(uint8_t Direction) {
    const bool forward = Direction != 2;
    // First in the direction asked, then back the other way; a record found
    // on the way back stands at the crack of the first direction.
    for (const bool way : {forward, !forward}) {
        while (!(way ? FEOF : FBOF)) {
            if (CurrentRecordPasses()) {
                if (way != forward) {
                    if (forward) {
                        FEOF = true;
                    } else {
                        FBOF = true;
                    }
                }
                return;
            }
            if (FFiltersInEffect) {
                ComputeFilterRecordCount();
                DeleteFilterKey(FCurrentRecord->Buffer());
            }
            MoveBy(way ? 1 : -1);
            RefreshCurrentRecord(way ? 1 : 2);
        }
    }
    FBOF = true;
    FEOF = true;
}

}  // namespace vorkelen
