/*
 * Keeps items and their collection in step: the item's constructor, destructor and SetCollection
 * go through InsertItem and RemoveItem, which change the list and the item's back pointer
 * together. The loops that delete the last item rely on this, because the item's destructor is
 * what shortens the list. Changes pass through Changed, which reaches Update only while
 * FUpdateCount is zero.
 */
#include "platform/db/component/collection.h"

#include <algorithm>

#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

TCollectionItem::TCollectionItem(TCollection* Collection) { SetCollection(Collection); }

TCollectionItem::~TCollectionItem() {
    if (FCollection != nullptr) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* Value) {
    if (FCollection == Value) return;
    if (FCollection != nullptr) FCollection->RemoveItem(this);
    // InsertItem appends and hands out a fresh ID, so an item that moves to another collection
    // loses its old ID and position.
    if (Value != nullptr) Value->InsertItem(this);
}

int TCollectionItem::Index() const {
    if (FCollection == nullptr) return -1;
    const auto& items = FCollection->FItems;
    const auto it = std::find(items.begin(), items.end(), this);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int Value) {
    const int current = Index();
    if (current < 0 || Value == current) return;
    auto& items = FCollection->FItems;
    if (Value < 0 || Value >= static_cast<int>(items.size())) return;
    items.erase(items.begin() + current);
    // Value is the final position, counted after the erase: in A B C D, moving A to 2 gives B C D,
    // then B C A D.
    items.insert(items.begin() + Value, this);
    Changed(true);
}

void TCollectionItem::Changed(bool AllItems) {
    if (FCollection != nullptr && FCollection->FUpdateCount == 0) FCollection->Update(AllItems ? nullptr : this);
}

TCollection::TCollection(TItemFactory ItemFactory) : FItemFactory(std::move(ItemFactory)) {}

TCollection::~TCollection() {
    FUpdateCount = 1;  // no announcements while the items go
    while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::GetItem(int Index) const {
    if (Index < 0 || Index >= Count()) {
        throw EListError(Utf16ToUtf8(FormatDbMessage(TDbMessage::ListIndexError, {IntToStrU(Index)})));
    }
    return FItems[static_cast<std::size_t>(Index)];
}

TCollectionItem* TCollection::Add() {
    TCollectionItem* item = FItemFactory(this);
    Added(item);
    return item;
}

void TCollection::Added(TCollectionItem* Item) {
    SetItemName(Item);
    Notify(Item, cnAdded);
    Changed();
}

TCollectionItem* TCollection::Insert(int Index) {
    // The bracket folds the announcements of SetIndex and Added into one. The factory has already
    // appended the item, so an out-of-range Index, which SetIndex ignores, leaves it last.
    BeginUpdate();
    TCollectionItem* item = nullptr;
    try {
        item = FItemFactory(this);
        item->SetIndex(Index);
        Added(item);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return item;
}

void TCollection::Delete(int Index) {
    TCollectionItem* item = GetItem(Index);
    // Sent while the item is whole and listed. The delete then sends cnExtracting from the base
    // destructor, when the derived parts of the item are already gone.
    Notify(item, cnDeleting);
    delete item;
}

void TCollection::Clear() {
    if (FItems.empty()) return;
    BeginUpdate();
    try {
        while (!FItems.empty()) delete FItems.back();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int ID) const {
    for (TCollectionItem* item : FItems) {
        if (item->FID == ID) return item;
    }
    return nullptr;
}

void TCollection::EndUpdate() {
    // An unmatched call cannot take the count below zero, but it still announces a change.
    if (FUpdateCount > 0) --FUpdateCount;
    Changed();
}

void TCollection::Changed() {
    if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Assign(const TPersistent* Source) {
    const auto* source = dynamic_cast<const TCollection*>(Source);
    if (source == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    BeginUpdate();
    try {
        // Clear opens a nested bracket; its EndUpdate lowers the count from 2 to 1 at the
        // outermost level, so nothing is announced until the copies are in.
        Clear();
        for (TCollectionItem* item : source->FItems) Add()->Assign(item);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCollection::InsertItem(TCollectionItem* Item) {
    FItems.push_back(Item);
    Item->FCollection = this;
    // The counter only goes up, so the ID of a deleted item is not given out again.
    Item->FID = FNextID++;
}

void TCollection::RemoveItem(TCollectionItem* Item) {
    const auto it = std::find(FItems.begin(), FItems.end(), Item);
    if (it == FItems.end()) return;
    Notify(Item, cnExtracting);
    FItems.erase(it);
    Item->FCollection = nullptr;
    Changed();
}

void TNamedItem::SetName(const UnicodeString& Value) {
    if (FName == Value) return;
    FName = Value;
    Changed(false);
}

}  // namespace platform
