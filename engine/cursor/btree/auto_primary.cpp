// The record-ID primary index rebuilt from the data file, when the table's
// index file was missing at open and has been recreated empty: the live
// records are read in physical order and counted, and the index is written
// from their keys in key order.
#include <array>
#include <vector>

#include "engine/cursor/btree/tree_bulk.h"
#include "engine/cursor/btree/tree_pages.h"

namespace vorkelen {

namespace {

// The table's write lock for the rebuild (none for exclusive and marked
// read-only cursors); the buffers are flushed before the lock goes, also
// when the rebuild fails.
class TRebuildGuard {
public:
    TRebuildGuard(TVORKELTableManager& Table, bool TakeLock) : FTable(Table), FLocked(TakeLock) {
        if (FLocked) FTable.WriteLockTable();
    }
    ~TRebuildGuard() {
        try {
            FTable.FlushBuffers(true, true, true, false, false);
        } catch (...) {
            // The rebuild's own failure, if any, is the one reported.
        }
        if (FLocked) FTable.WriteUnlockTable();
    }
    TRebuildGuard(const TRebuildGuard&) = delete;
    TRebuildGuard& operator=(const TRebuildGuard&) = delete;

private:
    TVORKELTableManager& FTable;
    bool FLocked;
};

}  // namespace

void TVORKELCursor::RebuildAutoPrimaryIndex() {
    TVORKELTableManager& table = Table();
    TRebuildGuard guard(table, !FExclusive && !FMarkedReadOnly);
    BuildAutoPrimaryIndexKeys();
    // The definitions are written with the index header.
    table.UpdateIndexDefinition(PrimaryIndexPosition, table.GetIndexDefinition(PrimaryIndexPosition));
}

void TVORKELCursor::BuildAutoPrimaryIndexKeys() {
    TVORKELTableManager& table = Table();
    const uint8_t previous = FIndexPos;
    table.SetRecordCount(0);
    SelectIndexPosition(PrimaryIndexPosition);
    const std::size_t keySize = FKeySize;
    const int32_t used = table.GetPhysicalRecordsUsed();
    // The keys are gathered and written bottom-up while they fit in memory.
    const bool gather = FitsBulkBuild(static_cast<uint64_t>(used), keySize);
    std::vector<uint8_t> keys;
    std::vector<int32_t> numbers;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    for (int32_t number = 1; number <= used; ++number) {
        TVORKELRecord* record = nullptr;
        while (!GetRecord(number, false, true, record, 0)) {
        }
        const bool live = record->Status() != vorkelcn::rsFree;
        if (live) GetKeyValues(record->Buffer(), key.data());
        PutRecord(record);
        if (!live) continue;
        table.IncRecordCount();
        if (gather) {
            keys.insert(keys.end(), key.data(), key.data() + keySize);
            numbers.push_back(number);
        } else {
            InsertKey(key.data(), number);
        }
    }
    if (gather) {
        WriteSortedKeys(*this, table, PrimaryIndexPosition, keys, numbers,
                        SortedKeyOrder(*this, keys, numbers, KeyLayout().PlainBytes));
    }
    if (previous == NoIndexChosen) FIndexPos = NoIndexChosen;
    else SelectIndexPosition(previous);
}

}  // namespace vorkelen
