// TCollection and TCollectionItem: an ordered list of items that belong to
// the collection. Every item gets an ID that stays unique for the life of
// the collection. Changes are announced through Update (all items when the
// argument is null) unless an update bracket (BeginUpdate ... EndUpdate) is
// open; the closing EndUpdate announces once for the whole bracket.
// TNamedItem adds a Name, which is also its display name.
//
// Items are made through Add or Insert, which name them (SetItemName) and
// announce them once they are whole. The collection owns its items: Delete, Clear and the collection's
// destructor free them, and an item freed directly leaves its collection.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/component/component.h"

namespace platform {

class TCollection;

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
public:
    explicit TCollectionItem(TCollection* Collection);
    ~TCollectionItem() override;

    UnicodeString ClassName() const override { return u"TCollectionItem"; }

    TCollection* Collection() const { return FCollection; }
    void SetCollection(TCollection* Value);
    int ID() const { return FID; }
    int Index() const;
    void SetIndex(int Value);
    virtual UnicodeString GetDisplayName() const { return ClassName(); }

protected:
    // Announces a change of this item (or of all items).
    void Changed(bool AllItems);

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int FID = 0;
};

class TCollection : public TPersistent {
public:
    // Makes a new item of the collection's item class inside the collection.
    using TItemFactory = std::function<TCollectionItem*(TCollection*)>;

    explicit TCollection(TItemFactory ItemFactory);
    ~TCollection() override;

    UnicodeString ClassName() const override { return u"TCollection"; }

    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* GetItem(int Index) const;
    TCollectionItem* Add();
    TCollectionItem* Insert(int Index);
    void Delete(int Index);
    void Clear();
    TCollectionItem* FindItemID(int ID) const;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // The object the collection belongs to; null here.
    virtual TPersistent* GetOwner() const { return nullptr; }
    // Same item class: replaces the items with copies (item Assign).
    void Assign(const TPersistent* Source) override;

protected:
    friend class TCollectionItem;
    // Runs after a change when no update bracket is open; Item null = all.
    virtual void Update(TCollectionItem* Item) { (void)Item; }
    virtual void Notify(TCollectionItem* Item, TCollectionNotification Action) {
        (void)Item;
        (void)Action;
    }
    // Gives a new item a name (named collections).
    virtual void SetItemName(TCollectionItem* Item) { (void)Item; }
    void Changed();

private:
    void Added(TCollectionItem* Item);
    void InsertItem(TCollectionItem* Item);
    void RemoveItem(TCollectionItem* Item);

    TItemFactory FItemFactory;
    std::vector<TCollectionItem*> FItems;
    int FNextID = 0;
    int FUpdateCount = 0;
};

// A collection that names its owner.
class TOwnedCollection : public TCollection {
public:
    TOwnedCollection(TPersistent* AOwner, TItemFactory ItemFactory)
        : TCollection(std::move(ItemFactory)), FOwner(AOwner) {}
    TPersistent* GetOwner() const override { return FOwner; }

private:
    TPersistent* FOwner;
};

// A collection item with a name.
class TNamedItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    UnicodeString ClassName() const override { return u"TNamedItem"; }

    const UnicodeString& Name() const { return FName; }
    void SetName(const UnicodeString& Value);
    UnicodeString GetDisplayName() const override { return FName; }

private:
    UnicodeString FName;
};

// Runs Action inside Collection's update bracket (no bracket for a null
// collection), closing the bracket also when Action throws.
template <class F>
void InUpdateBracket(TCollection* Collection, F&& Action) {
    if (Collection != nullptr) Collection->BeginUpdate();
    try {
        Action();
    } catch (...) {
        if (Collection != nullptr) Collection->EndUpdate();
        throw;
    }
    if (Collection != nullptr) Collection->EndUpdate();
}

}  // namespace platform
