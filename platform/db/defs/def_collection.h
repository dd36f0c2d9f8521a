// TDefCollection: a named collection of definitions that belongs to a
// dataset. Its Updated mark says whether the definitions reflect the
// dataset's source; Update brackets a refresh so the collection's change
// announcements (OnUpdate and the dataset's DefChanged) run once, and only
// for changes made from outside a refresh.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/component/collection.h"

namespace platform {

class TDataSet;

class TDefCollection : public TOwnedCollection {
public:
    TDefCollection(TDataSet* DataSet, TPersistent* AOwner, TItemFactory ItemFactory);

    UnicodeString ClassName() const override { return u"TDefCollection"; }

    TDataSet* DataSet() const { return FDataSet; }
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool Value) { FUpdated = Value; }
    // The item of that name (case-insensitive) or null; its position or -1.
    TNamedItem* Find(const UnicodeString& Name) const;
    int IndexOf(const UnicodeString& Name) const;
    void GetItemNames(std::vector<UnicodeString>& List) const;

    // Announces changes made from outside a refresh.
    std::function<void(TDefCollection* Sender)> OnUpdate;

protected:
    // Runs Refresh inside an update bracket unless the collection is marked
    // updated; then marks it updated.
    void UpdateDefs(const std::function<void()>& Refresh);
    void Update(TCollectionItem* Item) override;
    // Unnamed items of a dataset's collection keep their place; names must
    // be unique, which Add checks.
    bool InternalUpdating() const { return FInternalUpdateCount > 0; }

private:
    TDataSet* FDataSet;
    bool FUpdated = false;
    int FInternalUpdateCount = 0;
};

}  // namespace platform
