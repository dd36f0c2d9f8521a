// Deletion from the active index's B-tree: the descent that lowers the key
// statistic of every slot it passes, the removal from the leaf, empty leaves
// unlinked and freed, internal pages below half their capacity merged into
// or refilled from a sibling under the same parent, and the root collapsing
// onto its only child. No root is left without keys: an emptied root leaf
// empties the index, and an internal root left with a single key is
// replaced by its child after every deletion.
#include <algorithm>
#include <cstring>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

void TVORKELCursor::DeleteKey(const uint8_t* Key) {
    // The key must exist: the descent below finds its leaf slot the way
    // KeyExists would and raises before any page changes when it is not
    // there, so the tree is walked once.
    ClearParentPages();
    FCurIndexLevel = 1;
    {
        TTreePath path(*this);
        const int32_t level = DescendForChange(path, Key);
        TVORKELPage* page = path.At(level);
        CheckPageNotEmpty(page);
        const int32_t position = LastSlotNotAbove(page, Key, FKeySize);
        if (position < 1 || CompareKeys(page->GetKey(position), Key, FKeySize) != 0) {
            RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
        }
        FIndexKeyCounters[static_cast<std::size_t>(level - 1)] = position;
        for (int32_t l = 1; l < level; ++l) path.At(l)->DecLowerKeyCount(FIndexKeyCounters[static_cast<std::size_t>(l - 1)]);
        FCurIndexLevel = static_cast<uint8_t>(level);
        DeleteKeyFromPage(path, page);
    }
    CollapseRoot();
}

void TVORKELCursor::DeleteKeyFromPage(TTreePath& Path, TVORKELPage* Page) {
    const int32_t level = FCurIndexLevel;
    int32_t& position = FIndexKeyCounters[static_cast<std::size_t>(level - 1)];
    Page->AdjustCompressionForKey(position, false, false);
    Page->DeleteKey(position);
    if (Page->NumberOfKeys() > 0) {
        position = std::max(position, 1);
        PropagateFirstKey(Path, Page->GetKey(position));
    }
    if (!IsLeafPage(Page)) {
        if (level > 1) {
            if (Page->NumberOfKeys() < Page->MaximumKeys() / 2) RebalanceInternalPage(Path, Page);
        } else if (Page->NumberOfKeys() == 0) {
            FreeIndexPage(Page);
            Table().SetRootPageNumber(FIndexPos, 0);
        }
        return;
    }
    if (Page->NumberOfKeys() > 0) return;
    if (level > 1) {
        UnlinkAndFreePage(Page);
        FCurIndexLevel = static_cast<uint8_t>(level - 1);
        DeleteKeyFromPage(Path, Path.At(level - 1));
        FCurIndexLevel = static_cast<uint8_t>(level);
    } else {
        FreeIndexPage(Page);
        Table().SetRootPageNumber(FIndexPos, 0);
    }
}

void TVORKELCursor::RebalanceInternalPage(TTreePath& Path, TVORKELPage* Page) {
    const int32_t level = FCurIndexLevel;
    TVORKELPage* parent = Path.At(level - 1);
    if (parent == nullptr) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
    int32_t& parentPosition = FIndexKeyCounters[static_cast<std::size_t>(level - 2)];
    const int32_t p = parentPosition;
    const int32_t parentCount = parent->NumberOfKeys();
    const int32_t maximum = Page->MaximumKeys();
    auto deleteParentSlot = [&]() {
        parentPosition = p;
        FCurIndexLevel = static_cast<uint8_t>(level - 1);
        DeleteKeyFromPage(Path, parent);
        FCurIndexLevel = static_cast<uint8_t>(level);
    };

    if (parentCount == 1) {
        // The only child of its parent (possible only when a page holds two
        // or three keys): an emptied page goes like an emptied leaf.
        if (Page->NumberOfKeys() == 0) {
            UnlinkAndFreePage(Page);
            deleteParentSlot();
        }
        return;
    }
    if (p > 1) {
        THeldPage left(*this);
        left.Slot() = GetPageForChange(parent->GetRecordNumber(p - 1));
        if (left->NumberOfKeys() + Page->NumberOfKeys() < maximum) {
            // Merge into the left page, which takes over the right link.
            for (int32_t slot = 1; slot <= Page->NumberOfKeys(); ++slot) {
                CopySlot(Page, slot, left.Get(), left->NumberOfKeys());
            }
            left->SetRightNumber(Page->RightNumber());
            if (Page->RightNumber() != 0) {
                THeldPage right(*this);
                right.Slot() = GetPageForChange(Page->RightNumber());
                right->SetLeftNumber(left->Number());
            }
            FreeIndexPage(Page);
            parent->SetLowerKeyCount(p - 1, left->TotalLowerKeyCount());
            deleteParentSlot();
            return;
        }
        // Borrow from the left: it keeps the larger half.
        const int32_t keep = (left->NumberOfKeys() + Page->NumberOfKeys() + 1) / 2;
        while (left->NumberOfKeys() > keep) {
            CopySlot(left.Get(), left->NumberOfKeys(), Page, 0);
            RemoveSlot(left.Get(), left->NumberOfKeys());
        }
        parent->UpdateKey(Page->GetKey(1), p);
        parent->SetLowerKeyCount(p, Page->TotalLowerKeyCount());
        parent->SetLowerKeyCount(p - 1, left->TotalLowerKeyCount());
        return;
    }
    THeldPage right(*this);
    right.Slot() = GetPageForChange(parent->GetRecordNumber(p + 1));
    if (right->NumberOfKeys() + Page->NumberOfKeys() < maximum) {
        // Merge into the right page, which takes over the left link.
        for (int32_t slot = Page->NumberOfKeys(); slot >= 1; --slot) CopySlot(Page, slot, right.Get(), 0);
        right->SetLeftNumber(Page->LeftNumber());
        if (Page->LeftNumber() != 0) {
            THeldPage left(*this);
            left.Slot() = GetPageForChange(Page->LeftNumber());
            left->SetRightNumber(right->Number());
        }
        FreeIndexPage(Page);
        parent->UpdateKey(right->GetKey(1), p + 1);
        parent->SetLowerKeyCount(p + 1, right->TotalLowerKeyCount());
        deleteParentSlot();
        return;
    }
    // Borrow from the right: this page keeps the smaller half.
    const bool wasEmpty = Page->NumberOfKeys() == 0;
    const int32_t keep = (right->NumberOfKeys() + Page->NumberOfKeys()) / 2;
    while (Page->NumberOfKeys() < keep) {
        CopySlot(right.Get(), 1, Page, Page->NumberOfKeys());
        RemoveSlot(right.Get(), 1);
    }
    parent->SetLowerKeyCount(p, Page->TotalLowerKeyCount());
    parent->UpdateKey(right->GetKey(1), p + 1);
    parent->SetLowerKeyCount(p + 1, right->TotalLowerKeyCount());
    if (wasEmpty) {
        // A page that was empty has a new first key: its parent slot and,
        // through the first slots, the pages above name it.
        std::memcpy(FWorkKey.data(), Page->GetKey(1), FKeySize);
        parent->UpdateKey(FWorkKey.data(), p);
        FCurIndexLevel = static_cast<uint8_t>(level - 1);
        PropagateFirstKey(Path, FWorkKey.data());
        FCurIndexLevel = static_cast<uint8_t>(level);
    }
}

void TVORKELCursor::UnlinkAndFreePage(TVORKELPage* Page) {
    const int32_t left = Page->LeftNumber();
    const int32_t right = Page->RightNumber();
    if (left != 0) {
        THeldPage page(*this);
        page.Slot() = GetPageForChange(left);
        page->SetRightNumber(right);
    }
    if (right != 0) {
        THeldPage page(*this);
        page.Slot() = GetPageForChange(right);
        page->SetLeftNumber(left);
    }
    FreeIndexPage(Page);
}

void TVORKELCursor::CollapseRoot() {
    TVORKELTableManager& table = Table();
    for (int32_t depth = 0; depth < MaxIndexLevels; ++depth) {
        const int32_t rootNumber = table.GetRootPageNumber(FIndexPos);
        if (rootNumber == 0) return;
        THeldPage root(*this);
        root.Slot() = GetPageForChange(rootNumber);
        if (root->PageType() != vorkelcn::ptRoot) return;
        if (root->NumberOfKeys() == 0) {
            FreeIndexPage(root.Get());
            table.SetRootPageNumber(FIndexPos, 0);
            return;
        }
        if (root->NumberOfKeys() != 1) return;
        THeldPage child(*this);
        child.Slot() = GetPageForChange(root->GetRecordNumber(1));
        child->SetPageType(IsLeafPage(child.Get()) ? vorkelcn::ptRootLeaf : vorkelcn::ptRoot);
        child->SetLeftNumber(0);
        child->SetRightNumber(0);
        table.SetRootPageNumber(FIndexPos, child->Number());
        FreeIndexPage(root.Get());
    }
}

}  // namespace vorkelen
