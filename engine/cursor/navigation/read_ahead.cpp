// What the block caches ask the cursor on a miss: how many records or BLOB
// blocks lie ahead in the direction of travel, so that a scan reads many per
// disk access; and the walk over an index's pages that the index statistics
// count.
#include <algorithm>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// Whether the record at Slot of Page comes right after one in the data
// cache: lookups by key one after another in file order (a join over
// ascending keys, Locate after Locate) then read ahead as a walk does.
bool FollowsCachedRecord(TVORKELCursor& Cursor, const TVORKELPage& Page, int32_t Slot) {
    if (Slot < 1 || Slot > Page.NumberOfKeys() || Cursor.GetTableManager() == nullptr) return false;
    const int32_t number = Page.GetRecordNumber(Slot);
    return number > 1 && Cursor.GetTableManager()->GetDataFile().CachedBuffer(number - 1) != nullptr;
}

}  // namespace

int32_t TVORKELCursor::GetDataReadAheadCount(int32_t BufferCount, int32_t Direction) {
    int32_t count = 0;
    if (GetIsPhysicalNavigation()) {
        int32_t value = FCurRecordNumber;
        const vorkellb::TVORKELSparseBitmap* bitmap = FReadAheadBitmap != nullptr ? FReadAheadBitmap : FFilterBitmap.get();
        if (FReadAheadBitmapFull && bitmap == FReadAheadBitmap && BufferCount > 0) {
            // Every value of the set is there: as many as lie that way.
            const int32_t all = bitmap->GetBitCount();
            const int32_t left = Direction == 2 ? std::min(value - 1, all) : all - std::max(value, 0);
            count = std::clamp(left, 0, BufferCount);
        } else if (bitmap != nullptr && BufferCount > 0) {
            if (Direction == 2) {
                bitmap->PriorBitsSet(value, count, BufferCount);
            } else {
                bitmap->NextBitsSet(value, count, BufferCount);
            }
        }
        count = std::max(count, 1);
    } else if (FLookingUp && !(FCurrentPage && FollowsCachedRecord(*this, *FCurrentPage, FCurKeyCounter))) {
        // A lookup by key lands anywhere in the file: the records after the
        // one found are no likelier to be read next than any others, unless
        // the lookups follow the file's order.
        count = 1;
    } else if (FCurrentPage) {
        // A walk within a range reads no further than the range's records,
        // however many follow them in the file; at least two, so that the
        // record of a one-key range (a point read by key) is read in a run
        // and stays there for a second read of it, as a move to the range's
        // start and a step onto it make.
        int32_t most = BufferCount;
        if (FRangeInEffect && FBeginSequenceNumber > 0 && FEndSequenceNumber >= FBeginSequenceNumber) {
            most = std::min(most, std::max(FEndSequenceNumber - FBeginSequenceNumber + 1, 2));
        }
        count = CountConsecutiveRecords(FCurrentPage.get(), most, FCurKeyCounter, Direction != 2);
    }
    // The dataset's local read size is a minimum.
    const int32_t result = std::max({count, FReadAheadRecords, 1});
    ++FTotalReadAheads;
    FTotalSizeReadAheads += result;
    return result;
}

int32_t TVORKELCursor::GetBlobReadAheadCount(int32_t BufferCount) {
    return std::max(std::min(FReadAheadBlocks, BufferCount), std::min(1, BufferCount));
}

int32_t TVORKELCursor::GetBlobBlockCount(int32_t Length, int32_t Offset) {
    if (Length == 0 || Offset >= Length) return 1;
    const int32_t size = GetBlobBlockBufferSize();
    return (Length - Offset + size - 1) / size;
}

void TVORKELCursor::WalkIndexSpace(int32_t PageNumber, TIndexSpace& Space) {
    auto walk = [&](auto& Self, int32_t Number, int32_t Depth) -> void {
        if (Depth > MaxIndexLevels) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
        TVORKELPage* page = nullptr;
        // A refusal dropped the stale pages; the next read is from disk.
        while (!GetIndexPage(Number, page)) {
        }
        const uint8_t type = page->PageType();
        const int32_t keys = page->NumberOfKeys();
        if (type == vorkelcn::ptLeaf || type == vorkelcn::ptRootLeaf) {
            ++Space.ExternalPages;
            Space.KeyCount += keys;
            Space.ExternalSpace += FKeyCompressionType != vorkelcn::icNone
                                       ? page->CompressedSize()
                                       : static_cast<int64_t>(keys) * (FKeySize + 4);
            PutPage(page);
            return;
        }
        std::vector<int32_t> children;
        children.reserve(static_cast<std::size_t>(keys));
        for (int32_t slot = 1; slot <= keys; ++slot) children.push_back(page->GetRecordNumber(slot));
        PutPage(page);
        for (int32_t child : children) Self(Self, child, Depth + 1);
        ++Space.InternalPages;
        Space.InternalSpace += static_cast<int64_t>(keys) * (FKeySize + 8);
    };
    walk(walk, PageNumber, 1);
}

}  // namespace vorkelen
