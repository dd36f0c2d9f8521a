// Key ranges of the active index: the bound keys (a partial or non-unique
// bound filled so that both bounds are inclusive), the positions of the
// range's first and last key found through the pages' key statistics, and
// the counts and record numbers that range and filters determine.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/cursor/search/search_support.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

// ---- Setting and clearing ------------------------------------------------------------------

void TVORKELCursor::BuildRangeKey(bool KeysProvided, const uint8_t* Buffer, int32_t FieldCount, bool Low,
                                  uint8_t* Key) {
    if (Buffer == nullptr) {
        // An open side reaches the end of the index, whatever its order.
        if (Low) {
            SetLowestKey(Key);
        } else {
            SetHighestKey(Key);
        }
        return;
    }
    if (KeysProvided) {
        std::memcpy(Key, Buffer, FKeySize);
    } else {
        GetKeyValues(Buffer, Key);
    }
    if ((FieldCount >= 1 && FieldCount < FKeyFieldCount) || !FKeyUnique) {
        const int32_t fields = FieldCount >= 1 && FieldCount < FKeyFieldCount ? FieldCount : FKeyFieldCount;
        const uint16_t length = KeyFieldsLength(fields);
        if (Low) {
            FillKeyLow(Key, length);
        } else {
            FillKeyHigh(Key, length);
        }
    }
}

void TVORKELCursor::SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                             const uint8_t* EndBuffer, int32_t EndFieldCount) {
    CheckNotReset();
    if (GetIsRemote()) return RemoteSetRange(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount);
    TReadScope read(*this);
    if (ApplyRangeBounds(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount)) {
        RepositionCurrentRecord();
    }
}

void TVORKELCursor::SetRangeUnpositioned(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                                         const uint8_t* EndBuffer, int32_t EndFieldCount) {
    CheckNotReset();
    if (GetIsRemote()) return SetRange(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount);
    TReadScope read(*this);
    if (ApplyRangeBounds(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount)) {
        LeaveCurrentRecord();
    }
}

bool TVORKELCursor::ApplyRangeBounds(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                                     const uint8_t* EndBuffer, int32_t EndFieldCount) {
    if (GetIsPhysicalNavigation()) return false;
    // Only the key's own bytes are built and taken over.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
    std::memset(key.data(), 0, FKeySize);
    BuildRangeKey(KeysProvided, BeginBuffer, BeginFieldCount, true, key.data());
    SetRangeBeginKey(key.data());
    std::memset(key.data(), 0, FKeySize);
    BuildRangeKey(KeysProvided, EndBuffer, EndFieldCount, false, key.data());
    SetRangeEndKey(key.data());
    FRangeInEffect = true;
    RefreshRangeAndFilters();
    return true;
}

void TVORKELCursor::ResetRange() {
    CheckNotReset();
    if (GetIsRemote()) return RemoteResetRange();
    TReadScope read(*this);
    ClearRange();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

namespace {

// Bytes of a bound that any key of the table can have touched: a bound is
// only ever written with the key of one of the table's indexes, so past the
// longest one it is still zero from its last clearing. The bounds of a
// point read are cleared and set at every execution; clearing the whole
// 4 KiB of each cost more than the rest of the setting.
std::size_t TouchedBoundBytes(const TVORKELCursor& Cursor, uint16_t KeySize) {
    if (!Cursor.GetIsOpen()) return vorkelcn::MaxKeyBufferSize;
    std::size_t bytes = KeySize;
    const uint8_t count = Cursor.GetIndexCount();
    for (uint16_t position = 0; position <= count && position < PhysicalOrder; ++position) {
        const vorkelcn::TVORKELIndexDefinition* index = Cursor.GetIndexDefinition(static_cast<uint8_t>(position));
        if (index != nullptr) bytes = std::max<std::size_t>(bytes, index->KeySize);
    }
    if (const vorkelcn::TVORKELIndexDefinition* text = Cursor.GetIndexDefinition(TextIndexPosition)) {
        bytes = std::max<std::size_t>(bytes, text->KeySize);
    }
    return std::min<std::size_t>(bytes, vorkelcn::MaxKeyBufferSize);
}

void WriteBound(std::array<uint8_t, vorkelcn::MaxKeyBufferSize>& Bound, const uint8_t* Key, uint16_t KeySize,
                std::size_t Touched) {
    std::memcpy(Bound.data(), Key, KeySize);
    if (Touched > KeySize) std::memset(Bound.data() + KeySize, 0, Touched - KeySize);
}

}  // namespace

void TVORKELCursor::SetRangeBeginKey(const uint8_t* Key) {
    WriteBound(FBeginBuffer, Key, FKeySize, TouchedBoundBytes(*this, FKeySize));
}

void TVORKELCursor::SetRangeEndKey(const uint8_t* Key) {
    WriteBound(FEndBuffer, Key, FKeySize, TouchedBoundBytes(*this, FKeySize));
}

void TVORKELCursor::ClearRange() {
    FRangeInEffect = false;
    FKeptLeaf.Page = 0;
    if (GetIsRemote()) return;
    const std::size_t touched = TouchedBoundBytes(*this, FKeySize);
    std::memset(FBeginBuffer.data(), 0, touched);
    std::memset(FEndBuffer.data(), 0, touched);
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = GetTotalRecordCount();
}

// ---- Positions of the bounds ---------------------------------------------------------------

int32_t TVORKELCursor::RangeBoundSequence(const uint8_t* Key, bool Lower, bool* OnKey) {
    // Started over whenever a page read reports that the table changed.
    for (;;) {
        THeldPage page(*this);
        int32_t sequence = 1;
        const TDescent descent = DescendToLeaf(
            page.Slot(), [&](TVORKELPage* Page) { return ChildSlotFor(Page, Key, FKeySize); }, &sequence);
        if (descent == TDescent::Changed) continue;
        if (descent == TDescent::NoRoot) return 0;
        CheckPageNotEmpty(page.Get());
        const int32_t count = page->NumberOfKeys();
        if (OnKey != nullptr) *OnKey = false;
        if (Lower) {
            const int32_t slot = std::min(FirstSlotNotBelow(page.Get(), Key, FKeySize), count);
            sequence = MoveSequence(sequence, slot - 1);
            const int32_t order = CompareKeys(page->GetKey(slot), Key, FKeySize);
            if (order >= 0) {
                if (OnKey != nullptr) *OnKey = order == 0;
                if (order == 0 && FKeyUnique) KeepLeaf(page.Get(), slot, sequence);
                return sequence;
            }
            // Every key of this leaf lies below: the range starts on the right
            // neighbour, when that has a key inside.
            const int32_t right = page->RightNumber();
            if (right == 0) return 0;
            TVORKELPage* neighbour = nullptr;
            const bool got = GetIndexPage(right, neighbour);
            page.Release();
            if (!got) continue;
            page.Slot() = neighbour;
            if (page->NumberOfKeys() == 0) return 0;
            const int32_t first = CompareKeys(page->GetKey(1), Key, FKeySize);
            if (first < 0) return 0;
            if (OnKey != nullptr) *OnKey = first == 0;
            return MoveSequence(sequence, 1);
        }
        const int32_t slot = std::max(LastSlotNotAbove(page.Get(), Key, FKeySize), 1);
        sequence = MoveSequence(sequence, slot - 1);
        if (CompareKeys(page->GetKey(slot), Key, FKeySize) <= 0) return sequence;
        const int32_t left = page->LeftNumber();
        if (left == 0) return 0;
        TVORKELPage* neighbour = nullptr;
        const bool got = GetIndexPage(left, neighbour);
        page.Release();
        if (!got) continue;
        page.Slot() = neighbour;
        const int32_t keys = page->NumberOfKeys();
        if (keys == 0 || CompareKeys(page->GetKey(keys), Key, FKeySize) > 0) return 0;
        return MoveSequence(sequence, -1);
    }
}

void TVORKELCursor::KeepLeaf(TVORKELPage* Page, int32_t Slot, int32_t Sequence) {
    TVORKELTableManager& table = Table();
    FKeptLeaf.Page = Page->Number();
    FKeptLeaf.Slot = Slot;
    FKeptLeaf.Sequence = Sequence;
    FKeptLeaf.Keys = Page->NumberOfKeys();
    FKeptLeaf.Left = Page->LeftNumber();
    FKeptLeaf.Right = Page->RightNumber();
    FKeptLeaf.DataStamp = table.GetLastDataUpdateStamp();
    FKeptLeaf.IndexStamp = table.GetLastIndexUpdateStamp();
    FKeptLeaf.BlobStamp = table.GetLastBlobUpdateStamp();
    FKeptLeaf.IndexPos = FIndexPos;
}

bool TVORKELCursor::PositionOnKeptLeaf() {
    const TKeptLeaf kept = FKeptLeaf;
    FKeptLeaf.Page = 0;
    if (kept.Page == 0 || kept.IndexPos != FIndexPos || !FKeyUnique) return false;
    TVORKELTableManager& table = Table();
    if (kept.DataStamp != table.GetLastDataUpdateStamp() || kept.IndexStamp != table.GetLastIndexUpdateStamp() ||
        kept.BlobStamp != table.GetLastBlobUpdateStamp()) {
        return false;
    }
    THeldPage page(*this);
    // A refused page (the table changed) leaves the position to a descent.
    if (!GetIndexPage(kept.Page, page.Slot())) return false;
    // The same checks as for the page a position stands on: a leaf with the
    // same keys count and links, and the range's key at the slot.
    if (!IsLeafPage(page.Get()) || page->NumberOfKeys() != kept.Keys || kept.Slot < 1 || kept.Slot > kept.Keys ||
        page->LeftNumber() != kept.Left || page->RightNumber() != kept.Right ||
        CompareKeys(page->GetKey(kept.Slot), FBeginBuffer.data(), FKeySize) != 0) {
        return false;
    }
    TakeCurrentPage(page.Get(), kept.Slot, kept.Sequence);
    return true;
}

void TVORKELCursor::ComputeRangeSequenceNumbers() {
    FKeptLeaf.Page = 0;
    if (GetIsPhysicalNavigation() || FIndexPos == NoIndexChosen || !FRangeInEffect || FFiltersInEffect) {
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = GetTotalRecordCount();
        return;
    }
    if (CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) > 0) {
        FBeginSequenceNumber = 0;
        FEndSequenceNumber = 0;
        return;
    }
    bool beginOnKey = false;
    FBeginSequenceNumber = RangeBoundSequence(FBeginBuffer.data(), true, &beginOnKey);
    // A unique index holds a key at most once: a range of one key ends on
    // the key its begin found, or just before that position when the key is
    // absent (every key below it is then every key not above it).
    if (FKeyUnique && FBeginSequenceNumber > 0 &&
        CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) == 0) {
        FEndSequenceNumber = beginOnKey ? FBeginSequenceNumber : FBeginSequenceNumber - 1;
        return;
    }
    FEndSequenceNumber = RangeBoundSequence(FEndBuffer.data(), false);
}

// ---- Counts and numbers ----------------------------------------------------------------------

int32_t TVORKELCursor::GetRecordCount() {
    if (GetIsRemote() || !FIsOpen) return FRecordCount;
    return GetCursorRecordCount();
}

void TVORKELCursor::IncTotalRecordCount() { Table().IncRecordCount(); }
void TVORKELCursor::DecTotalRecordCount() { Table().DecRecordCount(); }

}  // namespace vorkelen
