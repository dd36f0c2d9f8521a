/*
 * Holds raw object pointers in a vector sized to the capacity, of which the first FCount slots are
 * in use. Additions go through Grow. Removals take an item out of its slot before freeing it, so a
 * destructor that looks into the list does not meet the dying object. The list frees items only
 * when it owns them. The stack repeats the layout and frees what is left by popping it.
 */
#include "engine/storage/support/lists/object_list.h"

#include <utility>

namespace vorkellb {

namespace {

// Rounds up to a multiple of Step. With a step of 256, 256 stays 256, while 257 gives 256 * (1 +
// 1) = 512.
int32_t RoundUpToStep(int32_t Value, int32_t Step) {
    return Value % Step == 0 ? Value : Step * (Value / Step + 1);
}

// Compare results other than -1, 0 and 1 count as 0.
int32_t CompareResult(const TVORKELObjectSortCompare& CompareFunc, TVORKELBaseObject* L, TVORKELBaseObject* R) {
    const int32_t result = CompareFunc(L, R);
    return result == -1 || result == 1 ? result : 0;
}

}  // namespace

TVORKELObjectList::TVORKELObjectList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

TVORKELObjectList::~TVORKELObjectList() {
    Clear();
}

void TVORKELObjectList::Grow(int32_t Needed) {
    if (FCapacity >= Needed) return;
    FCapacity = RoundUpToStep(Needed, GetCapacityStep());
    FObjects.resize(FCapacity, nullptr);
}

void TVORKELObjectList::AdjustCount(int32_t Value) {
    if (Value < 0) Value = 0;
    // Each dropped item leaves the list before it is freed, so that a
    // destructor that removes its object from this list finds nothing.
    while (FCount > Value) {
        // FCount drops before the delete and is read again in each round, so a destructor that
        // removes further items merely ends the loop sooner.
        TVORKELBaseObject* item = FObjects[--FCount];
        FObjects[FCount] = nullptr;
        if (FOwnsObjects) delete item;
    }
    if (Value > FCount) {
        Grow(Value);
        for (int32_t i = FCount; i < Value; ++i) FObjects[i] = nullptr;
        FCount = Value;
    }
}

void TVORKELObjectList::Add(TVORKELBaseObject* Value) {
    Grow(FCount + 1);
    FObjects[FCount++] = Value;
}

void TVORKELObjectList::Insert(int32_t Index, TVORKELBaseObject* Value) {
    Grow(FCount + 1);
    // Shifts from the end down so that each item is copied before its slot is overwritten. With
    // Index equal to FCount nothing moves and the item is appended.
    for (int32_t i = FCount; i > Index; --i) FObjects[i] = FObjects[i - 1];
    FObjects[Index] = Value;
    ++FCount;
}

void TVORKELObjectList::Delete(int32_t Index) {
    TVORKELBaseObject* item = Extract(Index);
    if (FOwnsObjects) delete item;
}

TVORKELBaseObject* TVORKELObjectList::Extract(int32_t Index) {
    TVORKELBaseObject* item = FObjects[Index];
    for (int32_t i = Index; i < FCount - 1; ++i) FObjects[i] = FObjects[i + 1];
    FObjects[--FCount] = nullptr;
    return item;
}

// Takes out the first slot holding Value; a second entry of the same pointer stays in the list.
bool TVORKELObjectList::Remove(TVORKELBaseObject* Value) {
    const int32_t index = Find(Value);
    if (index < 0) return false;
    Delete(index);
    return true;
}

int32_t TVORKELObjectList::Find(const TVORKELBaseObject* Value) const {
    for (int32_t i = 0; i < FCount; ++i)
        if (FObjects[i] == Value) return i;
    return -1;
}

TVORKELBaseObject* TVORKELObjectList::First() const {
    return FCount > 0 ? FObjects[0] : nullptr;
}

TVORKELBaseObject* TVORKELObjectList::Last() const {
    return FCount > 0 ? FObjects[FCount - 1] : nullptr;
}

void TVORKELObjectList::Exchange(int32_t Index, int32_t NewIndex) {
    if (Index == NewIndex) return;
    TVORKELBaseObject* item = FObjects[Index];
    if (Index < NewIndex) {
        for (int32_t i = Index; i < NewIndex; ++i) FObjects[i] = FObjects[i + 1];
    } else {
        for (int32_t i = Index; i > NewIndex; --i) FObjects[i] = FObjects[i - 1];
    }
    FObjects[NewIndex] = item;
}

void TVORKELObjectList::Sort(const TVORKELObjectSortCompare& CompareFunc) {
    if (FCount > 1) QuickSort(0, FCount - 1, CompareFunc);
}

// Recurses into the left part and loops on the right one. Equal items may change their order.
// CompareFunc must be consistent and answer 0 for an object against itself, because the scans from
// both ends have no bounds check and rely on the pivot, or items already swapped, to stop them.
void TVORKELObjectList::QuickSort(int32_t L, int32_t R, const TVORKELObjectSortCompare& CompareFunc) {
    int32_t i;
    do {
        i = L;
        int32_t j = R;
        TVORKELBaseObject* pivot =
            FObjects[(static_cast<uint32_t>(L) + static_cast<uint32_t>(R)) >> 1];
        do {
            while (CompareResult(CompareFunc, FObjects[i], pivot) == -1) ++i;
            while (CompareResult(CompareFunc, FObjects[j], pivot) == 1) --j;
            // Both indices also move on when they meet, otherwise the loop would not end.
            if (i <= j) {
                if (i != j) std::swap(FObjects[i], FObjects[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (L < j) QuickSort(L, j, CompareFunc);
        L = i;
    } while (i < R);
}

void TVORKELObjectList::Clear() {
    AdjustCount(0);
}

void TVORKELObjectList::Assign(const TVORKELObjectList& Value) {
    // Without this check Clear would empty the source before it is copied.
    if (&Value == this) return;
    Clear();
    for (int32_t i = 0; i < Value.FCount; ++i) Add(Value.FObjects[i]);
}

// ---------------------------------------------------------------------------

TVORKELObjectStack::~TVORKELObjectStack() {
    while (FCount > 0) delete Pop();
}

void TVORKELObjectStack::Grow(int32_t Needed) {
    if (FCapacity >= Needed) return;
    FCapacity = RoundUpToStep(Needed, GetCapacityStep());
    FObjects.resize(FCapacity, nullptr);
}

void TVORKELObjectStack::Push(TVORKELBaseObject* Value) {
    Grow(FCount + 1);
    FObjects[FCount++] = Value;
}

// Grows once for the whole span, so the loop can write by index without further checks.
void TVORKELObjectStack::Push(std::span<TVORKELBaseObject* const> Value) {
    Grow(FCount + static_cast<int32_t>(Value.size()));
    for (TVORKELBaseObject* item : Value) FObjects[FCount++] = item;
}

TVORKELBaseObject* TVORKELObjectStack::Pop() {
    if (FCount == 0) return nullptr;
    TVORKELBaseObject* item = FObjects[--FCount];
    FObjects[FCount] = nullptr;
    return item;
}

TVORKELBaseObject* TVORKELObjectStack::Peek() const {
    return FCount > 0 ? FObjects[FCount - 1] : nullptr;
}

}  // namespace vorkellb
