// Provisional bodies of operations that belong to topics still to be built
// (filters, BLOBs, cached updates). Each does what an open and a close need of it
// now; the topic's own file replaces it here.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

// ---- Filters: the no-filter case ----------------------------------

void TVORKELCursor::ComputeFilterRecordCount() {
    if (!FFiltersInEffect) return;
    const int32_t slots = GetPhysicalRecordsUsed();
    if (slots <= 0) {
        FFilterRecordCount = 0;
        return;
    }
    if (!GetIsPhysicalNavigation() || (FFilters && FFilters->GetCount() > 0)) {
        FFilterRecordCount = FFilterBitmap->TotalBitsSet();
        return;
    }
    // No filter (physical order): every record slot is visited.
    FFilterBitmap->SetBitCount(slots);
    FFilterBitmap->SetBits();
    FFilterRecordCount = Table().GetRecordCount();
}

bool TVORKELCursor::HasActiveCallbackFilter() const { return false; }

// ---- Filters, BLOBs, cached updates -------------------------------------------------------

void TVORKELCursor::AddFilter(const std::string*, vorkellb::TVORKELExprToken* NextToken, bool FreeTokens,
                              const TVORKELFilterEvent&, bool, bool, bool, bool, int32_t& FilterHandle) {
    FilterHandle = 0;
    if (FreeTokens) vorkellb::FreeExpressionTree(NextToken);
    RaiseCursorError(vorkelcn::VORKEL_INVALIDFILTER);
}

void TVORKELCursor::ActivateFilter(int32_t) { RaiseCursorError(vorkelcn::VORKEL_NOSUCHFILTER); }

void TVORKELCursor::DropFilter(int32_t, bool) {}

void TVORKELCursor::DropAllFilters() {
    if (FFilterHandles) FFilterHandles->FreeObjects();
    if (FFilters) FFilters->Clear();
}

void TVORKELCursor::FreeCachedUpdatesCursor() {
    TVORKELCursor* cursor = FCacheCursor;
    FCacheCursor = nullptr;
    delete cursor;
}

}  // namespace vorkelen
