// Insertion into the active index's B-tree: the descent that raises the key
// statistic of every slot it passes, the insertion into the leaf, the first
// key carried up into the parents, page splits and the growth of a new root.
#include <algorithm>
#include <cstring>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

TVORKELPage* TVORKELCursor::GetPageForChange(int32_t PageNum) {
    // Writers hold the table's write lock, so no change is reported; a
    // refusal has dropped the stale blocks and the next get reads afresh.
    TVORKELPage* page = nullptr;
    while (!GetIndexPage(PageNum, page)) {
    }
    return page;
}

// Pos is the slot the copy goes in after: 0 puts it in front of every key, the page's key count
// appends it. InsertKey moves position on to the new slot, so the record number, key count and
// compression step that follow address the copied key.
void TVORKELCursor::CopySlot(TVORKELPage* Source, int32_t SourceSlot, TVORKELPage* Target, int32_t Pos) {
    int32_t position = Pos;
    Target->InsertKey(Source->GetKey(SourceSlot), position);
    Target->SetRecordNumber(position, Source->GetRecordNumber(SourceSlot));
    Target->SetLowerKeyCount(position, Source->GetLowerKeyCount(SourceSlot));
    Target->AdjustCompressionForKey(position, true, false);
}

void TVORKELCursor::RemoveSlot(TVORKELPage* Page, int32_t Slot) {
    // The compression step reads the slot by its position, so it runs while the key is still
    // there; after the deletion that position would name the next key or none.
    Page->AdjustCompressionForKey(Slot, false, false);
    Page->DeleteKey(Slot);
}

// Uniqueness is not tested here, so a caller that needs it must test before the call.
void TVORKELCursor::InsertKey(const uint8_t* Key, int32_t RecordNumber, const TKeyPlace* Place) {
    ClearParentPages();
    FCurIndexLevel = 1;
    TVORKELTableManager& table = Table();
    if (table.GetRootPageNumber(FIndexPos) == 0) {
        // The first key: a root that is also the only leaf.
        TVORKELPage* created = nullptr;
        NewIndexPage(created);
        THeldPage page(*this);
        page.Slot() = created;
        page->SetPageType(vorkelcn::ptRootLeaf);
        int32_t position = 0;
        page->InsertKey(Key, position);
        page->SetRecordNumber(position, RecordNumber);
        page->AdjustCompressionForKey(position, true, false);
        table.SetRootPageNumber(FIndexPos, page->Number());
        return;
    }
    TTreePath path(*this);
    const int32_t level = DescendForChange(path, Key, Place);
    TVORKELPage* page = path.At(level);
    if (level > 1) CheckPageNotEmpty(page);
    int32_t slot = -1;
    // The slot in Place is only a shortcut: it is tried when the descent ended at the level Place
    // was recorded for, and a negative answer from CheckedSlot falls back to the search of the
    // page.
    if (Place != nullptr && level == Place->Levels) {
        slot = CheckedSlot(page, Key, FKeySize, Place->Slots[static_cast<std::size_t>(level)], false);
    }
    if (slot < 0) slot = LastSlotNotAbove(page, Key, FKeySize);
    // This is the slot the new key goes in after, handed to InsertKeyIntoPage through the shared
    // counters. It is 0 when the key sorts before the whole page.
    FIndexKeyCounters[static_cast<std::size_t>(level - 1)] = slot;
    // Every slot passed on the way down holds one key more.
    for (int32_t l = 1; l < level; ++l) path.At(l)->IncLowerKeyCount(FIndexKeyCounters[static_cast<std::size_t>(l - 1)]);
    FCurIndexLevel = static_cast<uint8_t>(level);
    InsertKeyIntoPage(path, page, Key, 0, RecordNumber);
}

// Starts at FCurIndexLevel and climbs only while the slot at the current level is the first, since
// a change further right leaves the page's first key as it was. With slots 2, 1, 1 at levels 1 to
// 3, a start at level 3 updates slot 1 of the level 2 page, then slot 2 of the root, and stops.
void TVORKELCursor::PropagateFirstKey(TTreePath& Path, const uint8_t* Key) {
    int32_t level = FCurIndexLevel;
    while (level > 1 && FIndexKeyCounters[static_cast<std::size_t>(level - 1)] <= 1) {
        TVORKELPage* parent = Path.At(level - 1);
        if (parent == nullptr) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
        parent->UpdateKey(Key, std::max(FIndexKeyCounters[static_cast<std::size_t>(level - 2)], 1));
        --level;
    }
}

void TVORKELCursor::InsertKeyIntoPage(TTreePath& Path, TVORKELPage* Page, const uint8_t* Key, int32_t Count,
                                      int32_t Number) {
    const int32_t level = FCurIndexLevel;
    // A reference into the shared counters: once InsertKey has moved it to the new slot,
    // PropagateFirstKey reads the same value.
    int32_t& position = FIndexKeyCounters[static_cast<std::size_t>(level - 1)];
    Page->InsertKey(Key, position);
    Page->SetRecordNumber(position, Number);
    Page->SetLowerKeyCount(position, Count);
    Page->AdjustCompressionForKey(position, true, false);
    if (position == 1) PropagateFirstKey(Path, Key);
    if (!Page->PageDataOverflowed()) return;

    TVORKELPage* created = nullptr;
    NewIndexPage(created);
    THeldPage newPage(*this);
    newPage.Slot() = created;
    // Read before the split, because SplitPage retypes the old page as a plain leaf or internal
    // page.
    const bool wasRoot = Page->PageType() == vorkelcn::ptRoot || Page->PageType() == vorkelcn::ptRootLeaf;
    SplitPage(Page, newPage.Get());
    if (wasRoot) {
        if (level != 1) RaiseCursorError(vorkelcn::VORKEL_TABLEFULL);
        TVORKELPage* createdRoot = nullptr;
        NewIndexPage(createdRoot);
        THeldPage root(*this);
        root.Slot() = createdRoot;
        root->SetPageType(vorkelcn::ptRoot);
        int32_t slot = 0;
        root->InsertKey(Page->GetKey(1), slot);
        root->SetRecordNumber(slot, Page->Number());
        root->SetLowerKeyCount(slot, Page->TotalLowerKeyCount());
        // slot is 1 after the first insertion, so the new page's key lands behind it in slot 2.
        root->InsertKey(newPage->GetKey(1), slot);
        root->SetRecordNumber(slot, newPage->Number());
        root->SetLowerKeyCount(slot, newPage->TotalLowerKeyCount());
        Table().SetRootPageNumber(FIndexPos, root->Number());
        return;
    }
    TVORKELPage* parent = Path.At(level - 1);
    if (parent == nullptr) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
    // The descent already counted the new key in this slot, so the split only divides the total: a
    // leaf of 9 keys leaves 5 here and 4 in the slot added below. The levels above keep their
    // counts.
    parent->SetLowerKeyCount(FIndexKeyCounters[static_cast<std::size_t>(level - 2)], Page->TotalLowerKeyCount());
    // The recursive call takes its level, and with it its slot counter, from this field. That
    // counter still names the old page's slot, so the new page's key goes in right after it; a
    // parent that overflows in turn splits the same way.
    FCurIndexLevel = static_cast<uint8_t>(level - 1);
    // The parent's key is copied out: the insertion may move the new page's slots.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> firstKey;
    std::memcpy(firstKey.data(), newPage->GetKey(1), FKeySize);
    InsertKeyIntoPage(Path, parent, firstKey.data(), newPage->TotalLowerKeyCount(), newPage->Number());
    FCurIndexLevel = static_cast<uint8_t>(level);
}

void TVORKELCursor::SplitPage(TVORKELPage* Old, TVORKELPage* New) {
    const int32_t count = Old->NumberOfKeys();
    // The old page keeps the odd key: 9 keys split into 5 and 4.
    const int32_t keep = count - count / 2;
    const bool leaf = IsLeafPage(Old);
    const uint8_t type = leaf ? vorkelcn::ptLeaf : vorkelcn::ptInternal;
    New->SetPageType(type);
    for (int32_t slot = keep + 1; slot <= count; ++slot) CopySlot(Old, slot, New, New->NumberOfKeys());
    // Cuts off the moved slots in one step, after they were copied. No compression step runs for
    // them, which is why the packed sizes are recomputed below.
    Old->SetNumberOfKeys(static_cast<uint16_t>(keep));
    Old->SetPageType(type);

    New->SetLeftNumber(Old->Number());
    // The new page must take over the right link before the old page's link is pointed at the new
    // page, or the rest of the chain would be lost.
    New->SetRightNumber(Old->RightNumber());
    if (Old->RightNumber() != 0) {
        THeldPage right(*this);
        right.Slot() = GetPageForChange(Old->RightNumber());
        right->SetLeftNumber(New->Number());
    }
    Old->SetRightNumber(New->Number());
    Old->SetIsDirty(true);
    New->SetIsDirty(true);
    Old->RecalcCompressedSize();
    New->RecalcCompressedSize();

    if (!leaf || FKeyCompressionType == vorkelcn::icNone) return;
    // Compressed leaves: the halves are balanced by their packed sizes.
    const int32_t room = GetIndexPageBufferSize();
    // Keys move from the end of the old page to the front of the new one, or the reverse in the
    // next loop, so key order holds across the pair. Each loop leaves at least one key in the page
    // it takes from.
    while (Old->CompressedSize() > room && Old->NumberOfKeys() > 1) {
        CopySlot(Old, Old->NumberOfKeys(), New, 0);
        RemoveSlot(Old, Old->NumberOfKeys());
        New->RecalcCompressedSize();
    }
    while (New->CompressedSize() > room && New->NumberOfKeys() > 1) {
        CopySlot(New, 1, Old, Old->NumberOfKeys());
        RemoveSlot(New, 1);
        New->RecalcCompressedSize();
    }
    // The second loop may have filled the old page again, so both sizes are taken afresh before
    // the final check, which raises if either half still does not fit.
    Old->RecalcCompressedSize();
    New->RecalcCompressedSize();
    if (Old->CompressedSize() > room || New->CompressedSize() > room) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
}

bool TVORKELCursor::IsIndexUnique(uint8_t IndexPos) {
    // The primary index counts as unique without a look at its definition; another position
    // without a definition counts as not unique.
    if (IndexPos == PrimaryIndexPosition) return true;
    const vorkelcn::TVORKELIndexDefinition* definition = Table().GetIndexDefinition(IndexPos);
    return definition != nullptr && definition->KeyUnique;
}

void TVORKELCursor::RaiseKeyViolation() {
    RaiseCursorError(vorkelcn::VORKEL_KEYVIOL, {}, FIndexName.empty() ? std::string("Primary") : FIndexName);
}

void TVORKELCursor::ModifyKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
    // DeleteKey raises when OldKey is not in the index, and NewKey is then not inserted. If OldKey
    // was the only key, the root number is 0 afterwards and InsertKey starts a new root leaf.
    DeleteKey(OldKey);
    InsertKey(NewKey, RecordNumber);
}

}  // namespace vorkelen
