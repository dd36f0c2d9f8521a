// Searching the active index's B-tree: the in-page searches, the descent
// from the root (started over whenever a page read reports that the table
// changed under the cursor), positioning by key in the plain, range, filter
// and filter-key-list modes, by ordinal through the per-slot key statistics,
// and on the first and last key.
#include <algorithm>
#include <cstring>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/cursor/filters/filter.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

// ---- In-page searches ----------------------------------------------------------------------

bool TVORKELCursor::IsLeafPage(const TVORKELPage* Page) {
    // A tree of one page has a root that is also a leaf, so both page types end a descent.
    return Page->PageType() == vorkelcn::ptLeaf || Page->PageType() == vorkelcn::ptRootLeaf;
}

// A page with no keys has no slot to return, so the searches that promise a slot of 1 or more call
// this first and raise an error instead of reading a key that is not there.
void TVORKELCursor::CheckPageNotEmpty(TVORKELPage* Page) {
    if (Page->NumberOfKeys() == 0) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
}

namespace {

// The in-page binary searches compare keys that order as plain bytes (no
// collated text, nothing descending, not the full-text index) directly,
// without a look at the key layout at every step: eight bytes at a time as
// big-endian words, then four, then byte by byte, inline (the keys are short, and a
// call to memcmp cost more than the comparison). Only the sign counts.
[[gnu::always_inline]] inline int CompareAsBytes(const uint8_t* Key1, const uint8_t* Key2, uint16_t Length) {
    std::size_t i = 0;
    // Byte order decides, so the first differing byte must weigh most: the loaded words are
    // swapped before they are compared. A length of 13 takes one step of eight, one of four and
    // one single byte.
    for (; i + 8 <= Length; i += 8) {
        uint64_t left;
        uint64_t right;
        // Keys may start at any address, so the words are copied out rather than read through a
        // cast pointer.
        std::memcpy(&left, Key1 + i, 8);
        std::memcpy(&right, Key2 + i, 8);
        if (left != right) return __builtin_bswap64(left) < __builtin_bswap64(right) ? -1 : 1;
    }
    if (i + 4 <= Length) {
        uint32_t left;
        uint32_t right;
        std::memcpy(&left, Key1 + i, 4);
        std::memcpy(&right, Key2 + i, 4);
        if (left != right) return __builtin_bswap32(left) < __builtin_bswap32(right) ? -1 : 1;
        i += 4;
    }
    for (; i < Length; ++i) {
        if (Key1[i] != Key2[i]) return Key1[i] < Key2[i] ? -1 : 1;
    }
    return 0;
}

// The keys of a page lie in slots of one size, one after another: the
// searches step through them from the first without a call per key.
struct TPageKeys {
    // Reads key 1, so the page should hold at least one. With a single key the stride is 0, which
    // is enough because only At(1) is then asked for.
    explicit TPageKeys(TVORKELPage* Page)
        : First(Page->GetKey(1)), Stride(Page->NumberOfKeys() > 1 ? Page->GetKey(2) - First : 0) {}
    const uint8_t* At(int32_t KeyCounter) const { return First + static_cast<std::ptrdiff_t>(KeyCounter - 1) * Stride; }
    // Points into the page itself, so it is good only while the page is held and its keys stay
    // where they are.
    const uint8_t* First;
    std::ptrdiff_t Stride;
};

}  // namespace

// Binary search for the last key that is not above Key; 0 means that every key is above it or the
// page is empty. Among equal keys the last one wins: in 10, 20, 20, 30 a search for 20 tries slots
// 2, 3 and 4 and returns 3.
int32_t TVORKELCursor::LastSlotNotAbove(TVORKELPage* Page, const uint8_t* Key, uint16_t Length) {
    int32_t low = 1;
    int32_t high = Page->NumberOfKeys();
    int32_t result = 0;
    // Has to come before TPageKeys, which reads the first key.
    if (high == 0) return result;
    const bool bytes = FIndexPos != TextIndexPosition && KeyLayout().PlainBytes;
    const TPageKeys keys(Page);
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const uint8_t* key = keys.At(middle);
        if ((bytes ? CompareAsBytes(key, Key, Length) : CompareKeys(key, Key, Length)) <= 0) {
            result = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return result;
}

// Tests a remembered slot with at most two comparisons instead of a full search. It returns Hint
// only where LastSlotNotAbove would give the same slot (raised to 1 for a child search), otherwise
// -1. With keys 10, 20, 30 and hint 2, a search for 25 keeps 2, while 35 gives -1 because 30 is
// not above it.
int32_t TVORKELCursor::CheckedSlot(TVORKELPage* Page, const uint8_t* Key, uint16_t Length, int32_t Hint,
                                   bool Child) {
    const int32_t count = Page->NumberOfKeys();
    // On a leaf, hint 0 is a real answer, "below every key"; a child search has no such slot. A
    // hint past the count comes from a page that held more keys.
    if (Hint < (Child ? 1 : 0) || Hint > count) return -1;
    const bool bytes = FIndexPos != TextIndexPosition && KeyLayout().PlainBytes;
    const TPageKeys keys(Page);
    const auto compare = [&](int32_t Slot) {
        const uint8_t* key = keys.At(Slot);
        return bytes ? CompareAsBytes(key, Key, Length) : CompareKeys(key, Key, Length);
    };
    // The first slot of a child search also stands for "every key above".
    const bool lowHolds = Hint == 0 || (Child && Hint == 1) || compare(Hint) <= 0;
    // The next key must be strictly above: if it is equal, a later duplicate is the right slot and
    // the hint fails.
    const bool highHolds = Hint == count || compare(Hint + 1) > 0;
    return lowHolds && highHolds ? Hint : -1;
}

// The mirror of LastSlotNotAbove: the first key that is not below Key, and the first one among
// equals. In 10, 20, 20, 30 a search for 20 returns 2. When every key is below, the result is one
// past the last slot, so callers must limit it before they read a key.
int32_t TVORKELCursor::FirstSlotNotBelow(TVORKELPage* Page, const uint8_t* Key, uint16_t Length) {
    int32_t low = 1;
    int32_t high = Page->NumberOfKeys();
    int32_t result = high + 1;
    if (high == 0) return result;
    const bool bytes = FIndexPos != TextIndexPosition && KeyLayout().PlainBytes;
    const TPageKeys keys(Page);
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const uint8_t* key = keys.At(middle);
        if ((bytes ? CompareAsBytes(key, Key, Length) : CompareKeys(key, Key, Length)) >= 0) {
            result = middle;
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return result;
}

// Picks the slot on one page, for inner pages and the leaf alike, so a descent calls it once per
// level. The result lies within 1 and the key count. Found is set to true only on a leaf and is
// not reset on the other paths, so the caller clears it before each descent.
int32_t TVORKELCursor::SeekInPage(TVORKELPage* Page, TSeekKind Kind, const uint8_t* Key, int32_t& Ordinal,
                                  bool& Found) {
    CheckPageNotEmpty(Page);
    const int32_t count = Page->NumberOfKeys();
    const bool leaf = IsLeafPage(Page);
    switch (Kind) {
        case TSeekKind::First: return 1;
        case TSeekKind::Last: return count;
        case TSeekKind::BySequence: {
            // An ordinal outside the leaf lands on its nearest key.
            if (leaf) return std::clamp(Ordinal, 1, count);
            // The counts come from the file: a damaged negative one must not
            // carry the ordinal past the range of an int32_t.
            for (int32_t slot = 1; slot < count; ++slot) {
                const int32_t keys = Page->GetLowerKeyCount(slot);
                // Ordinal is reduced by the keys of each child passed over, so the next level
                // counts from its own start. With children of 40, 50 and 30 keys, ordinal 75
                // becomes 35 and slot 2 is taken. The last child takes whatever remains without a
                // look at its count.
                if (Ordinal <= keys) return slot;
                Ordinal = MoveSequence(Ordinal, -int64_t{keys});
            }
            return count;
        }
        // Slot 1 is also returned when every key is above, so the caller has to compare the key it
        // lands on.
        case TSeekKind::UpperBound: return std::max(LastSlotNotAbove(Page, Key, FKeySize), 1);
        case TSeekKind::LowerBound:
            if (!leaf) return std::max(LastSlotNotAbove(Page, Key, FKeySize), 1);
            // When every key of this leaf is below Key, the last slot is returned; the wanted key
            // then starts the next leaf, and the caller steps on to it.
            return std::min(FirstSlotNotBelow(Page, Key, FKeySize), count);
        case TSeekKind::Seek:
        case TSeekKind::SoftSeek: {
            if (!leaf) return std::max(LastSlotNotAbove(Page, Key, FKeySize), 1);
            int32_t slot;
            // On a miss the soft search lands on the next higher key and the plain one on the next
            // lower, each kept within this leaf.
            if (Kind == TSeekKind::SoftSeek) {
                slot = std::min(FirstSlotNotBelow(Page, Key, FKeySize), count);
            } else {
                slot = std::max(LastSlotNotAbove(Page, Key, FKeySize), 1);
            }
            // The slot may have been forced into the page, so only a comparison tells whether the
            // key was met.
            Found = CompareKeys(Page->GetKey(slot), Key, FKeySize) == 0;
            return slot;
        }
        case TSeekKind::RangeSeek:
        case TSeekKind::SoftRangeSeek: {
            // Linear, as ranges are short walks: an equal key ends the search,
            // a key past the range end or past the search key steps back.
            for (int32_t slot = 1; slot <= count; ++slot) {
                const uint8_t* key = Page->GetKey(slot);
                const int compare = CompareKeys(key, Key, FKeySize);
                if (compare == 0) {
                    if (leaf) Found = true;
                    return slot;
                }
                // With keys 10, 20, 30, a range end of 25 and a search for 15 on a leaf, 20 is
                // above the search key but not past the end, so the soft search takes slot 2 and
                // the plain one slot 1. For a search of 22, key 30 is past the end and both step
                // back to slot 2.
                if (CompareKeys(key, FEndBuffer.data(), FKeySize) > 0 || (!leaf && compare > 0)) {
                    return std::max(slot - 1, 1);
                }
                if (leaf && compare > 0) return Kind == TSeekKind::SoftRangeSeek ? slot : std::max(slot - 1, 1);
            }
            return count;
        }
    }
    return 1;
}

// ---- Descent ----------------------------------------------------------------------------------

int32_t TVORKELCursor::ChildSlotFor(TVORKELPage* Page, const uint8_t* Key, uint16_t Length) {
    // A key below the first one on the page still belongs to the first child, hence the lower
    // limit of 1 on an empty-checked page.
    CheckPageNotEmpty(Page);
    return std::max(LastSlotNotAbove(Page, Key, Length), 1);
}

// Walks to the leaf and keeps every page in Path, which owns them from the moment they are set, so
// an error raised halfway still puts them back. Returns the level of the leaf. Place may be null;
// otherwise it offers slots remembered by an earlier DescendExact.
int32_t TVORKELCursor::DescendForChange(TTreePath& Path, const uint8_t* Key, const TKeyPlace* Place) {
    // Writers hold the table's write lock: a refused root is read again.
    TVORKELPage* page = nullptr;
    for (;;) {
        bool restart = false;
        if (GetRootPage(page, restart)) break;
        // Without a restart request there is no root to read again, and looping would not end.
        if (!restart) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
    }
    Path.Set(1, page);
    int32_t level = 1;
    while (!IsLeafPage(page)) {
        int32_t position = -1;
        // Place->Levels counts the leaf too, so only the levels above it are used as child hints.
        // Levels of 0 switches the hints off.
        if (Place != nullptr && level < Place->Levels) {
            position = CheckedSlot(page, Key, FKeySize, Place->Slots[static_cast<std::size_t>(level)], true);
        }
        if (position < 0) position = ChildSlotFor(page, Key, FKeySize);
        // Both arrays count from 0 while levels count from 1: the slot taken on the root goes to
        // index 0, and the number of the root page, as parent of level 2, goes to index 1 of
        // FParentPages.
        FIndexKeyCounters[static_cast<std::size_t>(level - 1)] = position;
        // Tested before the next level is read, so page links that run in a circle end in an error
        // and not in a write past the end of the arrays.
        if (level >= MaxIndexLevels) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
        TVORKELPage* child = GetPageForChange(page->GetRecordNumber(position));
        ++level;
        Path.Set(level, child);
        FParentPages[static_cast<std::size_t>(level - 1)] = page->Number();
        page = child;
    }
    return level;
}

// Repeats the whole descent until it passes without a table change, then makes the leaf the
// cursor's current page. Changed is only ever set to true, so the caller starts it at false.
// Returns false only when there is no root, and the old position is then left as it was.
bool TVORKELCursor::DescendAndPosition(TSeekKind Kind, const uint8_t* Key, int32_t Ordinal, bool& Found,
                                       bool& Changed) {
    for (;;) {
        Found = false;
        // Numbers the first key of the leaf once the descent has added the counts of what it
        // passed: with 40 added it is 41, and slot 5 gives 45.
        int32_t sequence = 1;
        // A copy for each round, because SeekInPage uses the ordinal up on its way down.
        int32_t ordinal = Ordinal;
        THeldPage page(*this);
        const TDescent descent = DescendToLeaf(
            page.Slot(), [&](TVORKELPage* Page) { return SeekInPage(Page, Kind, Key, ordinal, Found); }, &sequence);
        if (descent == TDescent::Changed) {
            Changed = true;
            continue;
        }
        if (descent == TDescent::NoRoot) return false;
        const int32_t slot = SeekInPage(page.Get(), Kind, Key, ordinal, Found);
        TakeCurrentPage(page.Get(), slot, MoveSequence(sequence, slot - 1));
        return true;
    }
}

// Looks for the last key equal to Key in its first Length bytes without moving the cursor. On true
// the caller owns Leaf and must put it back, whether Found is set or not; on false no page is
// held. Slot is at least 1, so without Found it may name a key that is above.
bool TVORKELCursor::DescendExact(const uint8_t* Key, uint16_t Length, TVORKELPage*& Leaf, int32_t& Slot,
                                 bool& Found, TKeyPlace* Place) {
    for (;;) {
        Found = false;
        Leaf = nullptr;
        // Stays 0 unless the whole path fits into PlaceLevels, so a path recorded in part is not
        // used as a hint.
        if (Place != nullptr) Place->Levels = 0;
        int32_t level = 0;
        THeldPage page(*this);
        const TDescent descent = DescendToLeaf(
            page.Slot(),
            [&](TVORKELPage* Page) {
                const int32_t slot = ChildSlotFor(Page, Key, Length);
                if (Place != nullptr && ++level <= PlaceLevels) Place->Slots[static_cast<std::size_t>(level)] = slot;
                return slot;
            },
            nullptr);
        if (descent == TDescent::Changed) continue;
        if (descent == TDescent::NoRoot) return false;
        CheckPageNotEmpty(page.Get());
        Slot = LastSlotNotAbove(page.Get(), Key, Length);
        if (Place != nullptr && ++level <= PlaceLevels) {
            // Stored before the limit of 1 is applied below: 0 here says that the key sorts before
            // the whole leaf, which CheckedSlot accepts for a leaf.
            Place->Slots[static_cast<std::size_t>(level)] = Slot;
            Place->Levels = level;
        }
        Found = Slot >= 1 && CompareKeys(page->GetKey(Slot), Key, Length) == 0;
        Slot = std::max(Slot, 1);
        Leaf = page.Take();
        return true;
    }
}

// ---- Position -----------------------------------------------------------------------------------

void TVORKELCursor::TakeCurrentPage(TVORKELPage* Page, int32_t Slot, int32_t SequenceNumber) {
    // The cursor's own page is made on first use and then filled again on each move; the caller
    // keeps ownership of the page passed in.
    if (!FCurrentPage) FCurrentPage = Table().CreatePage(FIndexPos);
    FCurrentPage->Copy(*Page);
    FCurKeyCounter = Slot;
    FSequenceNumber = SequenceNumber;
    FCurRecordNumber = Page->GetRecordNumber(Slot);
}

void TVORKELCursor::ClearKeyPosition() {
    if (FCurrentPage) {
        FCurrentPage->Initialize(FIndexPos);
    }
    FCurKeyCounter = 0;
    FSequenceNumber = 0;
    FCurRecordNumber = 0;
    // Both flags set together mean that there is no record to stand on.
    FBOF = true;
    FEOF = true;
}

int32_t TVORKELCursor::KeyRecordCount() {
    // The filter count goes before the range count, and the range before the table's total.
    if (FFiltersInEffect) return FFilterRecordCount;
    if (FRangeInEffect) {
        // A bound without keys on its side makes the range empty.
        if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
        // Both ends belong to the range: 5 to 9 is 5 keys. An end before the beginning, as 6 to 5,
        // counts as 0.
        return std::max(FEndSequenceNumber - FBeginSequenceNumber + 1, 0);
    }
    return Table().GetRecordCount();
}

bool TVORKELCursor::CurrentRecordInFilter() const {
    if (!FFiltersInEffect) return true;
    // Building a set put off changes what the cursor shows, not where it stands.
    TVORKELFilter::BuildPutOffSets(const_cast<TVORKELCursor&>(*this), false);
    // With filters in effect but no bitmap, no record passes.
    return FFilterBitmap && FFilterBitmap->BitSet(FCurRecordNumber);
}

bool TVORKELCursor::CurrentKeyAboveRangeEnd() {
    const uint8_t* key = GetCurrentKey();
    // A missing current key counts as outside on this side and on the lower one, so a range test
    // does not accept it.
    return key == nullptr || CompareKeys(key, FEndBuffer.data(), FKeySize) > 0;
}

bool TVORKELCursor::CurrentKeyBelowRangeBegin() {
    const uint8_t* key = GetCurrentKey();
    return key == nullptr || CompareKeys(key, FBeginBuffer.data(), FKeySize) < 0;
}

// ---- Searches by key --------------------------------------------------------------------------

bool TVORKELCursor::FindKeyInFilterKeys(const uint8_t* Key, bool IsSoftSeek) {
    // Index is the entry that matches or, on a miss, the place the search ended at; a place at the
    // count or beyond means the key is above the whole list.
    int32_t index = 0;
    bool changed = false;
    if (FindFilterKey(Key, index)) {
        FFilterKeyPos = index;
        PositionOnKey((*FFilterKeys)[static_cast<std::size_t>(index)].data(), changed);
        FBOF = false;
        FEOF = false;
        return true;
    }
    // A plain search that misses leaves the cursor on the key it stood on.
    if (!IsSoftSeek) {
        FBOF = false;
        FEOF = false;
        return false;
    }
    const auto count = static_cast<int32_t>(FFilterKeys->size());
    const bool above = index >= count;
    // Past the end of the list the cursor rests on the last entry with FEOF set: with 3 entries
    // and index 3 it takes entry 2. The list must hold at least one entry here.
    FFilterKeyPos = above ? count - 1 : index;
    PositionOnKey((*FFilterKeys)[static_cast<std::size_t>(FFilterKeyPos)].data(), changed);
    FBOF = false;
    FEOF = above;
    return false;
}

// Moves from a hidden record to the nearest visible one, forward first. If only an earlier one
// exists, FEOF tells that nothing was left ahead. FEOF is not cleared here, so callers that read
// it afterwards clear it first.
bool TVORKELCursor::SettleOnFilteredKey(bool InRange) {
    if (CurrentRecordInFilter()) return true;
    if (StepUntilInFilter(true, InRange)) return true;
    if (StepUntilInFilter(false, InRange)) {
        FEOF = true;
        return true;
    }
    ClearKeyPosition();
    return false;
}

// Returns true only for an exact match on a visible record; a soft search can return false and
// still have moved to a neighbour. The search itself depends on the mode: the filter's key list,
// the range, or the whole index, with the filter bitmap applied after the last two.
bool TVORKELCursor::FindKey(const uint8_t* Key, bool IsSoftSeek, bool KeepBounds) {
    if (KeyRecordCount() == 0) {
        ClearKeyPosition();
        return false;
    }
    // The searches overwrite both flags, so the old ones are kept for KeepBounds.
    const bool wasBOF = FBOF;
    const bool wasEOF = FEOF;
    bool found = false;
    bool changed = false;
    bool positioned = true;
    bool atEOF = false;
    if (UsesFilterKeyList()) {
        found = FindKeyInFilterKeys(Key, IsSoftSeek);
        atEOF = FEOF;
    } else if (FRangeInEffect) {
        // A key outside the range is not searched for: the cursor goes to the nearer end of the
        // range and found stays false.
        if (CompareKeys(Key, FBeginBuffer.data(), FKeySize) < 0) {
            positioned = PositionOnFirstKey();
        } else if (CompareKeys(Key, FEndBuffer.data(), FKeySize) > 0) {
            positioned = PositionOnLastKey();
        } else {
            positioned = DescendAndPosition(IsSoftSeek ? TSeekKind::SoftRangeSeek : TSeekKind::RangeSeek, Key, 0,
                                            found, changed);
            if (positioned && FFiltersInEffect && !CurrentRecordInFilter()) {
                found = false;
                if (IsSoftSeek) {
                    FEOF = false;
                    positioned = SettleOnFilteredKey(true);
                    atEOF = FEOF;
                }
            }
        }
    } else {
        positioned = DescendAndPosition(IsSoftSeek ? TSeekKind::SoftSeek : TSeekKind::Seek, Key, 0, found, changed);
        // With leaves 10, 20 and 30, 40, a soft search for 25 goes down to the first leaf and
        // stops on 20, its last slot. One step forward reaches 30, the key wanted.
        if (positioned && IsSoftSeek && CompareKeys(GetCurrentKey(), Key, FKeySize) < 0) {
            // The key reached lies below: the next key, or the end.
            if (!StepNextKey()) atEOF = true;
        }
        if (positioned && FFiltersInEffect && !CurrentRecordInFilter()) {
            found = false;
            if (IsSoftSeek) {
                FEOF = false;
                positioned = SettleOnFilteredKey(false);
                // An end reached by the step above must survive, even if the filter search did not
                // set FEOF.
                atEOF = atEOF || FEOF;
            }
        }
    }
    if (!positioned) {
        ClearKeyPosition();
        return false;
    }
    FBOF = false;
    FEOF = atEOF;
    if (KeepBounds) {
        const bool inRange = FRangeInEffect;
        const bool filtered = FFiltersInEffect;
        auto step = [&](bool Forward) {
            if (inRange && filtered) return Forward ? StepNextKeyInRangeFiltered() : StepPriorKeyInRangeFiltered();
            if (inRange) return Forward ? StepNextKeyInRange() : StepPriorKeyInRange();
            if (filtered) return Forward ? StepNextKeyFiltered() : StepPriorKeyFiltered();
            return Forward ? StepNextKey() : StepPriorKey();
        };
        // A cursor that stood at the beginning stays there only if no key lies before the new one.
        // The trial step back is undone when it succeeds, so the key found remains the current
        // one; the end is tried the same way below.
        if (wasBOF) {
            if (step(false)) step(true);
            else FBOF = true;
        } else {
            FBOF = false;
        }
        if (wasEOF) {
            if (step(true)) step(false);
            else FEOF = true;
        } else {
            FEOF = atEOF;
        }
    }
    return found;
}

bool TVORKELCursor::FindExactKey(const uint8_t* Key) {
    // Keys of an index that is not unique are compared without their last four bytes, so 24 bytes
    // become 20 and keys that differ only there match. Sizes under 4 are kept whole, as the
    // subtraction would wrap around.
    const auto length = static_cast<uint16_t>(FKeyUnique || FKeySize < 4 ? FKeySize : FKeySize - 4);
    TVORKELPage* leaf = nullptr;
    int32_t slot = 0;
    bool found = false;
    if (!DescendExact(Key, length, leaf, slot, found)) return false;
    THeldPage held(*this);
    // DescendExact handed the leaf over; the holder puts it back on both outcomes. A miss leaves
    // the cursor's position alone.
    held.Slot() = leaf;
    if (found) {
        // The sequence number is not kept by the exact search.
        TakeCurrentPage(leaf, slot, 0);
        FBOF = false;
        FEOF = false;
    }
    return found;
}

// Returns whether the key was met exactly. On a miss the cursor still moves, to a neighbouring
// key; the position is cleared only when there is no root.
bool TVORKELCursor::PositionOnKey(const uint8_t* Key, bool& Changed) {
    bool found = false;
    if (!DescendAndPosition(TSeekKind::Seek, Key, 0, found, Changed)) {
        ClearKeyPosition();
        return false;
    }
    FBOF = false;
    FEOF = false;
    return found;
}

// Unlike PositionOnKey, this keeps the old position and flags when there is no root.
bool TVORKELCursor::SearchKey(const uint8_t* Key) {
    bool found = false;
    bool changed = false;
    if (!DescendAndPosition(TSeekKind::Seek, Key, 0, found, changed)) return false;
    FBOF = false;
    FEOF = false;
    return found;
}

// Compares the full key and leaves the cursor where it is. Place is filled on a miss too, so
// DescendForChange can follow the same path for an insertion.
bool TVORKELCursor::KeyExists(const uint8_t* Key, TKeyPlace* Place) {
    TVORKELPage* leaf = nullptr;
    int32_t slot = 0;
    bool found = false;
    if (!DescendExact(Key, FKeySize, leaf, slot, found, Place)) return false;
    PutPage(leaf);
    return found;
}

// ---- First and last key -------------------------------------------------------------------------

bool TVORKELCursor::PositionOnFirstKey() {
    bool found = false;
    bool changed = false;
    if (KeyRecordCount() == 0) {
        ClearKeyPosition();
        return false;
    }
    if (UsesFilterKeyList()) {
        FFilterKeyPos = 0;
        PositionOnKey(FFilterKeys->front().data(), changed);
        return true;
    }
    bool positioned;
    if (FRangeInEffect) {
        // The descent is made only when PositionOnKeptLeaf returns false.
        positioned = PositionOnKeptLeaf() ||
                     DescendAndPosition(TSeekKind::LowerBound, FBeginBuffer.data(), 0, found, changed);
        if (positioned && CurrentKeyBelowRangeBegin()) positioned = StepNextKey();
        // The first key at or above the beginning may already be past the end. With keys 10 and 20
        // and a range of 12 to 18 the cursor lands on 20, and the range has no key.
        if (positioned && CurrentKeyAboveRangeEnd()) positioned = false;
    } else {
        positioned = DescendAndPosition(TSeekKind::First, nullptr, 0, found, changed);
    }
    // Comes after the range tests, so that the walk to a visible record starts inside the range.
    if (positioned && !CurrentRecordInFilter()) positioned = StepUntilInFilter(true, FRangeInEffect);
    if (!positioned) {
        ClearKeyPosition();
        return false;
    }
    FBOF = false;
    FEOF = false;
    return true;
}

bool TVORKELCursor::PositionOnLastKey() {
    bool found = false;
    bool changed = false;
    if (KeyRecordCount() == 0) {
        ClearKeyPosition();
        return false;
    }
    if (UsesFilterKeyList()) {
        FFilterKeyPos = static_cast<int32_t>(FFilterKeys->size()) - 1;
        PositionOnKey(FFilterKeys->back().data(), changed);
        return true;
    }
    bool positioned;
    if (FRangeInEffect) {
        positioned = DescendAndPosition(TSeekKind::UpperBound, FEndBuffer.data(), 0, found, changed);
        // The search gives slot 1 even when the whole leaf is above the range end; the key before
        // it is then the candidate. It still has to be tested against the beginning: for keys 10
        // and 20 and a range of 12 to 18, 10 is rejected.
        if (positioned && CurrentKeyAboveRangeEnd()) positioned = StepPriorKey();
        if (positioned && CurrentKeyBelowRangeBegin()) positioned = false;
    } else {
        positioned = DescendAndPosition(TSeekKind::Last, nullptr, 0, found, changed);
    }
    if (positioned && !CurrentRecordInFilter()) positioned = StepUntilInFilter(false, FRangeInEffect);
    if (!positioned) {
        ClearKeyPosition();
        return false;
    }
    FBOF = false;
    FEOF = false;
    return true;
}

// ---- Positions by ordinal -------------------------------------------------------------------------

void TVORKELCursor::SetToSequenceNumber(int32_t N) {
    TVORKELFilter::BuildPutOffSets(*this, false);
    if (GetIsPhysicalNavigation()) {
        FBOF = false;
        FEOF = false;
        if (FFiltersInEffect && FFilterBitmap) {
            int32_t value = 0;
            int32_t result = 0;
            if (N <= 0) {
                FBOF = true;
                return;
            }
            // Counts N visible records from the start. If records 3, 7 and 9 are visible, N = 2
            // gives record 7, while N = 4 finds only 3 of them and ends at FEOF.
            FFilterBitmap->NextBitsSet(value, result, N);
            if (result < N) {
                FEOF = true;
                return;
            }
            FCurRecordNumber = value;
        } else {
            const int32_t used = GetPhysicalRecordsUsed();
            if (N > used) FEOF = true;
            else if (N < 1) FBOF = true;
            else FCurRecordNumber = N;
        }
        FSequenceNumber = N;
        return;
    }
    if (UsesFilterKeyList()) {
        const auto count = static_cast<int32_t>(FFilterKeys->size());
        if (N > count) {
            FEOF = true;
            return;
        }
        if (N < 1) {
            FBOF = true;
            return;
        }
        bool changed = false;
        FFilterKeyPos = N - 1;
        PositionOnKey((*FFilterKeys)[static_cast<std::size_t>(FFilterKeyPos)].data(), changed);
        // PositionOnKey left the key's number within the whole index; here the place in the list
        // counts.
        FSequenceNumber = N;
        return;
    }
    // The first and last keys give the limits for N, in numbers of the whole index. If a range
    // covers keys 41 to 60, N = 30 stays on the first with FBOF, N = 75 on the last with FEOF, and
    // N = 50 goes on to the descent.
    if (!PositionOnFirstKey()) return;
    if (N < FSequenceNumber) {
        FBOF = true;
        return;
    }
    // Saved now, because moving to the last key overwrites FSequenceNumber.
    const int32_t first = FSequenceNumber;
    if (!PositionOnLastKey()) return;
    if (N > FSequenceNumber) {
        FEOF = true;
        return;
    }
    // The cursor is on the last key by now, so it has to go back to the first.
    if (N == first) {
        PositionOnFirstKey();
        return;
    }
    bool found = false;
    bool changed = false;
    if (!DescendAndPosition(TSeekKind::BySequence, nullptr, N, found, changed)) {
        ClearKeyPosition();
        return;
    }
    FBOF = false;
    FEOF = false;
    // The key with number N may be hidden by the filter; the nearest visible one is taken instead,
    // within the range if there is one.
    if (FFiltersInEffect && !CurrentRecordInFilter()) SettleOnFilteredKey(FRangeInEffect);
}

void TVORKELCursor::SetToPhysicalRecordNumber(int32_t N) {
    TVORKELFilter::BuildPutOffSets(*this, false);
    FBOF = false;
    FEOF = false;
    // The record is chosen without the index, so its place among the keys is not known.
    FSequenceNumber = 0;
    const int32_t used = GetPhysicalRecordsUsed();
    // With 100 records in use, N = 250 becomes 100. The inner limit of 1 keeps the bounds in order
    // for an empty table, as std::clamp requires.
    N = std::clamp(N, 1, std::max(used, 1));
    if (!FFiltersInEffect || !FFilterBitmap) {
        FCurRecordNumber = N;
        return;
    }
    // The bit search looks above its start value, so starting one lower lets N itself match. With
    // records 3 and 9 visible, N = 5 gives 9, and N = 10 falls through to the search below, which
    // gives 9 too.
    int32_t value = N - 1;
    if (FFilterBitmap->NextBitSet(value)) {
        FCurRecordNumber = value;
        return;
    }
    // Nothing at or above N is visible: the nearest one lies below it (from
    // N itself, so that a damaged count of INT32_MAX is not stepped past).
    value = N;
    if (FFilterBitmap->PriorBitSet(value)) {
        FCurRecordNumber = value;
        return;
    }
    // No visible record on either side.
    ClearKeyPosition();
}

}  // namespace vorkelen
