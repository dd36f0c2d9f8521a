/*
 * Finds definitions by name and controls when a collection is refreshed and its changes announced.
 * UpdateDefs raises a counter while the refresh callback runs, and Update stays silent as long as
 * that counter is above zero. Outside a refresh, Update tells the OnUpdate handler first and then
 * the dataset.
 */
#include "platform/db/defs/def_collection.h"

#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/messages.h"

namespace platform {

TDefCollection::TDefCollection(TDataSet* DataSet, TPersistent* AOwner, TItemFactory ItemFactory)
    : TOwnedCollection(AOwner, std::move(ItemFactory)), FDataSet(DataSet) {}

TNamedItem* TDefCollection::Find(const UnicodeString& Name) const {
    const int index = IndexOf(Name);
    return index < 0 ? nullptr : static_cast<TNamedItem*>(GetItem(index));
}

int TDefCollection::IndexOf(const UnicodeString& Name) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameTextU(static_cast<TNamedItem*>(GetItem(i))->Name(), Name)) return i;
    }
    return -1;
}

void TDefCollection::GetItemNames(std::vector<UnicodeString>& List) const {
    List.clear();
    for (int i = 0; i < Count(); ++i) {
        const UnicodeString& name = static_cast<TNamedItem*>(GetItem(i))->Name();
        if (!name.empty()) List.push_back(name);
    }
}

void TDefCollection::UpdateDefs(const std::function<void()>& Refresh) {
    if (FUpdated) return;
    ++FInternalUpdateCount;
    BeginUpdate();
    try {
        Refresh();
    } catch (...) {
        EndUpdate();
        --FInternalUpdateCount;
        throw;
    }
    EndUpdate();
    // Lowered only after EndUpdate, so an Update call made from inside it still counts as
    // internal.
    --FInternalUpdateCount;
    // Reached only on success: a refresh that throws leaves the mark unset, and the next call
    // tries again.
    FUpdated = true;
}

void TDefCollection::Update(TCollectionItem* Item) {
    (void)Item;
    if (FInternalUpdateCount > 0) return;
    if (OnUpdate) OnUpdate(this);
    if (FDataSet != nullptr) FDataSet->DefChanged(this);
}

}  // namespace platform
