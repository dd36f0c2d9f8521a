// Provisional bodies of operations that belong to topics still to be built
// (ranges, filters, BLOBs, table creation, cached updates). Each does what an open and a close need of it
// now; the topic's own file replaces it here.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

// ---- Ranges and filters: the no-range, no-filter case ----------------------------------

void TVORKELCursor::ComputeRangeSequenceNumbers() {
    // A range keeps the sequence numbers it was given until ranges count
    // their keys themselves.
    if (FRangeInEffect && !FFiltersInEffect && !GetIsPhysicalNavigation()) return;
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = Table().GetRecordCount();
}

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

// ---- Table creation: the closed table's data header -----------------------------------------

void TVORKELCursor::GetDataHeader(vorkelcn::TVORKELDataHeader& Header, std::string& Password) {
    // Read through a system open of the table until table creation reads
    // the header file itself.
    TVORKELDatabaseTableServices* services =
        FDatabaseManager->OpenTable(FTableName, FErrorTableName, false, FTemporary, false, false, true, true);
    auto* table = dynamic_cast<TVORKELTableManager*>(services);
    try {
        if (table == nullptr) RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
        table->GetDataHeader(Header);
        Password = table->GetPassword();
    } catch (...) {
        FDatabaseManager->CloseTable(services, false, false, false, true);
        throw;
    }
    FDatabaseManager->CloseTable(services, false, false, false, true);
}

// ---- Filters, BLOBs, cached updates -------------------------------------------------------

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

namespace vorkelen {

// ---- Table creation: the read-only guard of writes --------------------------------------------

void TVORKELCursor::CheckNotReadOnly() {
    if (FReadOnly) RaiseCursorError(vorkelcn::VORKEL_OSEACCES);
}

}  // namespace vorkelen
