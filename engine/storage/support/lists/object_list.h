// TVORKELObjectList: the engine's growable list of objects (0-based, grown in
// steps of GetCapacityStep), which frees its items when it owns them.
// TVORKELObjectStack: a growable stack of objects that frees what is left on
// it when it is freed.
// Indices are not range-checked: the caller keeps them within 0 ... Count - 1
// (0 ... Count for Insert). Neither container locks: a list or stack belongs
// to one owner, who serialises its use.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/storage/support/lists/base_object.h"

namespace vorkellb {

// Orders two objects for Sort: exactly -1 (L before R), 0 or 1; any other
// answer counts as 0.
using TVORKELObjectSortCompare = std::function<int32_t(TVORKELBaseObject* L, TVORKELBaseObject* R)>;

class TVORKELObjectList : public TVORKELBaseObject {
public:
    explicit TVORKELObjectList(bool OwnsObjects);
    ~TVORKELObjectList() override;

    virtual int32_t GetCapacityStep() const { return 256; }

    bool GetOwnsObjects() const { return FOwnsObjects; }
    int32_t GetCount() const { return FCount; }
    // Shrinking frees the dropped items, last first, when owning; growing
    // adds null items.
    void AdjustCount(int32_t Value);

    void Add(TVORKELBaseObject* Value);
    void Insert(int32_t Index, TVORKELBaseObject* Value);
    TVORKELBaseObject* GetObjectAt(int32_t Index) const { return FObjects[Index]; }
    // Overwrites a slot; the item there before is not freed.
    void PutObjectAt(int32_t Index, TVORKELBaseObject* Value) { FObjects[Index] = Value; }

    // Removes the item, freeing it when owning.
    void Delete(int32_t Index);
    // Removes the item and hands it to the caller.
    TVORKELBaseObject* Extract(int32_t Index);
    bool Remove(TVORKELBaseObject* Value);
    // The first index holding that very object, -1 when absent.
    int32_t Find(const TVORKELBaseObject* Value) const;
    TVORKELBaseObject* First() const;
    TVORKELBaseObject* Last() const;

    // Moves the item at Index to position NewIndex, the items between closing
    // up or making room (A B C D with Exchange (0, 2) gives B C A D).
    void Exchange(int32_t Index, int32_t NewIndex);
    void Sort(const TVORKELObjectSortCompare& CompareFunc);

    // Frees every item, last first, when owning; Count becomes 0.
    void Clear();
    // Clear, then the items of Value in order (shared, not copied).
    void Assign(const TVORKELObjectList& Value);

private:
    void Grow(int32_t Needed);
    void QuickSort(int32_t L, int32_t R, const TVORKELObjectSortCompare& CompareFunc);

    bool FOwnsObjects;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
    std::vector<TVORKELBaseObject*> FObjects;
};

class TVORKELObjectStack : public TVORKELBaseObject {
public:
    TVORKELObjectStack() = default;
    // Frees every object still on the stack, from the top down.
    ~TVORKELObjectStack() override;

    virtual int32_t GetCapacityStep() const { return 256; }

    int32_t GetCount() const { return FCount; }
    void Push(TVORKELBaseObject* Value);
    // Pushes the objects in order: the last ends on top.
    void Push(std::span<TVORKELBaseObject* const> Value);
    // The top object, removed; null when empty.
    TVORKELBaseObject* Pop();
    // The top object; null when empty.
    TVORKELBaseObject* Peek() const;

private:
    void Grow(int32_t Needed);

    int32_t FCount = 0;
    int32_t FCapacity = 0;
    std::vector<TVORKELBaseObject*> FObjects;
};

}  // namespace vorkellb
