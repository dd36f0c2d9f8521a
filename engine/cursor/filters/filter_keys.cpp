// The sorted filter-key list: when few records pass the filters (at most
// the engine's FilterIndexThreshhold percent of the record slots), the keys
// of the passing records in the active index, in index order, so that
// navigation and searches step through them instead of walking the index.
// The list follows the cursor's own writes record by record.
#include <algorithm>
#include <array>

#include "engine/cursor/filters/filter.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

void TVORKELCursor::BuildFilterKeyList() {
    if (!FFiltersInEffect || !FFilterKeys) return;
    FFilterKeys->clear();
    FFilterKeysPending = false;
    const int32_t slots = GetPhysicalRecordsUsed();
    if (slots <= 0 || GetIsPhysicalNavigation() || FIndexPos == NoIndexChosen || FRangeInEffect ||
        FFilterRecordCount <= 0) {
        return;
    }
    const double percent = static_cast<double>(FFilterRecordCount) / static_cast<double>(slots) * 100.0;
    if (percent > static_cast<double>(GetEngineManager().FilterIndexThreshhold())) return;
    // Reading the keys costs one record read per passing record: that waits
    // until navigation in this index needs them, so that a filter that is
    // only counted never reads a record.
    FFilterKeyIndexPos = FIndexPos;
    FFilterKeysPending = true;
}

void TVORKELCursor::FillPendingFilterKeys() {
    TVORKELFilter::BuildPutOffSets(*this, false);
    if (!FFilterKeysPending || FFilterKeysDeferred || !FFiltersInEffect || !FFilterKeys ||
        FFilterKeyIndexPos != FIndexPos) {
        return;
    }
    FFilterKeysPending = false;
    FFilterKeys->clear();
    if (GetPhysicalRecordsUsed() <= 0) return;
    FFilterKeys->reserve(static_cast<std::size_t>(std::max(FFilterRecordCount, 0)));
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    int32_t number = 0;
    while (FFilterBitmap->NextBitSet(number)) {
        TVORKELRecord* record = ReadFilterRecord(number, false);
        const bool live = record->Status() != vorkelcn::rsFree;
        if (live) GetKeyValues(record->Buffer(), key.data());
        PutRecord(record);
        if (live) FFilterKeys->emplace_back(key.begin(), key.begin() + FKeySize);
    }
    std::sort(FFilterKeys->begin(), FFilterKeys->end(),
              [this](const std::vector<uint8_t>& Left, const std::vector<uint8_t>& Right) {
                  return CompareKeys(Left.data(), Right.data(), FKeySize) < 0;
              });
    // The cursor was positioned through the index meanwhile: the list
    // position follows the current key.
    const uint8_t* current = FBOF && FEOF ? nullptr : GetCurrentKey();
    if (FFilterKeys->empty() || current == nullptr) return;
    int32_t index = 0;
    FindFilterKey(current, index);
    FFilterKeyPos = std::clamp(index, 0, static_cast<int32_t>(FFilterKeys->size()) - 1);
}

void TVORKELCursor::UpdateFilterKey(int32_t RecordNumber, const uint8_t* NewRecordBuffer,
                                    const uint8_t* OldRecordBuffer) {
    TVORKELFilter::BuildPutOffSets(*this, false);
    // A list still to be read is read from the records as they are then.
    if (FFilterKeysPending || !FFilterKeys || FFilterKeys->empty() || FFilterKeyIndexPos != FIndexPos) return;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    if (OldRecordBuffer != nullptr) {
        GetKeyValues(OldRecordBuffer, key.data());
        int32_t index = 0;
        if (FindFilterKey(key.data(), index)) FFilterKeys->erase(FFilterKeys->begin() + index);
    }
    if (GetPhysicalRecordsUsed() <= 0 || !FFilterBitmap->BitSet(RecordNumber)) return;
    GetKeyValues(NewRecordBuffer, key.data());
    int32_t index = 0;
    if (FindFilterKey(key.data(), index)) return;
    FFilterKeys->insert(FFilterKeys->begin() + index, std::vector<uint8_t>(key.begin(), key.begin() + FKeySize));
}

void TVORKELCursor::DeleteFilterKey(const uint8_t* RecordBuffer) {
    if (FFilterKeysPending || !FFilterKeys || FFilterKeys->empty() || FFilterKeyIndexPos != FIndexPos) return;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    GetKeyValues(RecordBuffer, key.data());
    int32_t index = 0;
    if (FindFilterKey(key.data(), index)) FFilterKeys->erase(FFilterKeys->begin() + index);
}

}  // namespace vorkelen
