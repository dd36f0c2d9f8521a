#include "engine/cursor/writing/keys_at_end.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/cursor/btree/tree_bulk.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/tables/data_file.h"

namespace vorkelen {

namespace {

// The fills of this thread, the latest first.
thread_local TKeysAtEnd* LatestFill = nullptr;

// Fewer keys than this go into an index one by one at the end.
constexpr std::size_t FewKeys = 8;

// The most bytes of staged records written in one transfer.
constexpr std::size_t RecordRunBytes = std::size_t{256} << 10;
// The first records of a fill go through the cache: a small result is read
// back from there, and a run would cost it more than it saves.
constexpr int32_t CachedRecords = 16;

}  // namespace

TKeysAtEnd::TKeysAtEnd(TVORKELCursor& Cursor, int64_t LimitBytes)
    : FCursor(Cursor), FLimitBytes(LimitBytes), FPrevious(LatestFill) {
    LatestFill = this;
    if (!Cursor.GetIsOpen() || Cursor.GetIsRemote() || Cursor.GetCachedUpdates() || Cursor.FTableManager == nullptr) {
        return;
    }
    TVORKELTableManager& table = Cursor.Table();
    if (table.GetPhysicalRecordsUsed() != 0) return;
    const uint8_t count = Cursor.GetIndexCount();
    for (uint16_t position = 0; position <= count; ++position) {
        if (table.GetRootPageNumber(static_cast<uint8_t>(position)) != 0) return;
    }
    FIndexCount = static_cast<std::size_t>(count) + 1;
    if (FIndexCount > FFirst.size()) FMore.resize(FIndexCount - FFirst.size());
    FActive = true;
}

TKeysAtEnd::~TKeysAtEnd() {
    try {
        Write();
    } catch (...) {
        // The fill's own failure, or the next use of the table, reports it.
    }
    LatestFill = FPrevious;
}

TKeysAtEnd* TKeysAtEnd::Of(const TVORKELCursor& Cursor) {
    for (TKeysAtEnd* fill = LatestFill; fill != nullptr; fill = fill->FPrevious) {
        if (&fill->FCursor == &Cursor) return fill->FActive ? fill : nullptr;
    }
    return nullptr;
}

bool TKeysAtEnd::Keep(const uint8_t* Key, int32_t Number) {
    TIndexKeys* kept = FActive ? IndexAt(FCursor.FIndexPos) : nullptr;
    if (kept == nullptr || !kept->Kept) return false;
    TIndexKeys& index = *kept;
    const std::size_t keySize = FCursor.GetKeySize();
    const std::size_t count = index.Numbers.size() + 1;
    if (static_cast<int64_t>(count * (keySize + sizeof(int32_t))) > FLimitBytes || !FitsBulkBuild(count, keySize)) {
        // This index goes on one key at a time from here.
        WriteActive(index);
        return false;
    }
    index.Keys.insert(index.Keys.end(), Key, Key + keySize);
    index.Numbers.push_back(Number);
    return true;
}

uint8_t* TKeysAtEnd::StageRecord(int32_t Number) {
    if (!FActive) return nullptr;
    TVORKELTableManager& table = FCursor.Table();
    TVORKELDataFile& file = table.GetDataFile();
    const auto blockSize = static_cast<std::size_t>(std::max(file.IOBlockSize(), 0));
    if (Number <= CachedRecords || table.GetEncrypted() || blockSize == 0 ||
        blockSize < FCursor.GetPhysicalRecordSize() || Number != file.IOBlocksUsed() + 1 ||
        !file.WritableUncached(Number)) {
        return nullptr;
    }
    // A run holds adjacent blocks only; a record the cache took in between
    // ends it.
    if (FRunCount != 0 && Number != FRunFirst + static_cast<int32_t>(FRunCount)) WriteRecords();
    const std::size_t slots = std::max<std::size_t>(RecordRunBytes / blockSize, 1);
    if (FRunCount == slots) WriteRecords();
    // The run grows with the fill, up to its most.
    if (FRun.size() < (FRunCount + 1) * blockSize) {
        FRun.resize(std::min(std::max(FRun.size() * 2, (FRunCount + 1) * blockSize), slots * blockSize));
    }
    if (FRunCount == 0) FRunFirst = Number;
    uint8_t* slot = FRun.data() + FRunCount * blockSize;
    std::memset(slot, 0, blockSize);
    ++FRunCount;
    return slot;
}

void TKeysAtEnd::WriteRecords() {
    if (FRunCount == 0) return;
    TVORKELDataFile& file = FCursor.Table().GetDataFile();
    const auto bytes = static_cast<int32_t>(FRunCount * static_cast<std::size_t>(file.IOBlockSize()));
    const auto blocks = static_cast<int32_t>(FRunCount);
    FRunCount = 0;
    iovec piece{FRun.data(), static_cast<std::size_t>(bytes)};
    file.WriteUncached(FRunFirst, blocks, &piece, 1, bytes);
}

void TKeysAtEnd::Write() {
    // The records first: the table is complete before its keys are built.
    WriteRecords();
    if (!FActive) return;
    FActive = false;
    const uint8_t before = FCursor.FIndexPos;
    bool written = false;
    for (std::size_t position = 0; position < FIndexCount; ++position) {
        TIndexKeys& index = *IndexAt(position);
        if (!index.Kept) continue;
        if (index.Numbers.empty()) {
            index.Kept = false;
            continue;
        }
        if (position != FCursor.FIndexPos) FCursor.SelectIndexPosition(static_cast<uint8_t>(position));
        WriteActive(index);
        written = true;
    }
    if (!written) return;
    if (FCursor.FIndexPos != before) FCursor.SelectIndexPosition(before);
    // The index file changed as after the appends that insert their keys.
    FCursor.FlushBuffers(false, false, false, true, false);
}

TKeysAtEnd::TIndexKeys* TKeysAtEnd::IndexAt(std::size_t Position) {
    if (Position >= FIndexCount) return nullptr;
    return Position < FFirst.size() ? &FFirst[Position] : &FMore[Position - FFirst.size()];
}

void TKeysAtEnd::WriteActive(TIndexKeys& Index) {
    Index.Kept = false;
    const std::vector<uint8_t> keys = std::move(Index.Keys);
    const std::vector<int32_t> numbers = std::move(Index.Numbers);
    Index.Keys = {};
    Index.Numbers = {};
    const std::size_t count = numbers.size();
    if (count == 0) return;
    const std::size_t keySize = FCursor.GetKeySize();
    if (count < FewKeys) {
        // A bulk write costs more than inserting so few keys in turn.
        for (std::size_t i = 0; i < count; ++i) FCursor.InsertKey(keys.data() + i * keySize, numbers[i]);
        return;
    }
    // A fill mostly comes in key order already: then no sort is needed.
    bool sorted = true;
    for (std::size_t i = 1; i < numbers.size() && sorted; ++i) {
        const int order = FCursor.CompareKeys(keys.data() + (i - 1) * keySize, keys.data() + i * keySize,
                                              static_cast<uint16_t>(keySize));
        sorted = order < 0 || (order == 0 && numbers[i - 1] < numbers[i]);
    }
    std::vector<std::size_t> order;
    if (sorted) {
        order.resize(numbers.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
    } else {
        order = SortedKeyOrder(FCursor, keys, numbers, FCursor.KeyLayout().PlainBytes);
    }
    WriteSortedKeys(FCursor, FCursor.Table(), FCursor.FIndexPos, keys, numbers, order);
}

}  // namespace vorkelen
