/*
 * Stores a set of positive record numbers as a tree of 256-bit nodes, at most four levels deep,
 * where a set bit in an upper node means that the child holds something. The bitmap class limits
 * values to FBitCount, grows the root as needed and hands the work to the nodes, which split a
 * value into a child number and a remainder. Beside the tree it tracks a shape: 1 to FFullTo
 * without FHole, or unknown when FFullTo is -1. While FPending is set the nodes are empty and the
 * shape alone is the content, so Materialize must run before nodes are used.
 */
#include "engine/storage/support/lists/sparse_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/core/sanitizers.h"

#if defined(VORKEL_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace vorkellb {

namespace {

constexpr int32_t LeafLevel = 3;
constexpr uint32_t NodeWidth = 256;
constexpr int32_t LeafWords = 8;

// Each child of a node of this level covers 1 << SpanShift values:
// 16,777,216, 65,536, 256, and 1 for the bits of a leaf.
constexpr uint32_t SpanShift(int32_t Level) {
    switch (Level) {
        case 0: return 24;
        case 1: return 16;
        case 2: return 8;
        default: return 0;
    }
}

// The values a node of this level covers; a level-0 node covers every
// positive 32-bit record number with its children 1 ... 128.
constexpr uint32_t NodeRange(int32_t Level) {
    return Level == 0 ? 1u << 31 : (1u << SpanShift(Level)) * NodeWidth;
}

uint32_t RoundUpToStep(uint32_t Value, uint32_t Step) {
    return Value % Step == 0 ? Value : Step * (Value / Step + 1);
}

// Mask of the bits of leaf word Index that lie at or below Limit.
uint32_t LimitMask(int32_t Index, uint32_t Limit) {
    // Word Index holds the values first + 1 to first + 32. For Limit 40, word 0 is taken whole,
    // word 1 gives (1 << 8) - 1 for the values 33 to 40, and word 2 gives 0. The two early returns
    // keep the shift between 1 and 31, since shifting a 32-bit word by 32 is undefined.
    const uint32_t first = static_cast<uint32_t>(Index) * 32;
    if (Limit >= first + 32) return ~0u;
    if (Limit <= first) return 0u;
    return (1u << (Limit - first)) - 1u;
}

// The lowest set bit of a node's 256 above Value (0 ... 255), as
// TVORKELBitmap::NextBitSet answers it, without the call: the walks over a
// node's children and a leaf's values run it once per child.
inline bool NextNodeBit(const uint32_t* Words, int32_t& Value) {
    // Values count from 1 and bits from 0, so Value is itself the index of the next bit to look
    // at. From Value 37 the search starts in word 1 with its low five bits masked off (values 33
    // to 37). If bit 9 is the lowest one left, the answer is 32 + 9 + 1 = 42. On false Value is
    // unchanged.
    const int32_t start = Value < 0 ? 0 : Value;
    if (start >= static_cast<int32_t>(NodeWidth)) return false;
    int32_t index = start >> 5;
    uint32_t word = Words[index] & (~0u << (start & 31));
    while (word == 0) {
        if (++index >= LeafWords) return false;
        word = Words[index];
    }
    Value = index * 32 + std::countr_zero(word) + 1;
    return true;
}

enum LeafOperation { LeafAnd, LeafOr, LeafNot, LeafFill };

// Set bits of a word without a call into the runtime library (the build
// targets processors without a population-count instruction).
inline uint32_t CountBits(uint32_t Word) {
    // Adds up neighbouring bits in fields of two, four and eight bits; the multiplication then
    // sums the four bytes into the top one. For 0xF the steps give 0xA, then 4, then 0x04040404,
    // whose top byte is 4.
    Word = Word - ((Word >> 1) & 0x55555555u);
    Word = (Word & 0x33333333u) + ((Word >> 2) & 0x33333333u);
    return (((Word + (Word >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// Memory of freed nodes, kept per thread for the next nodes. The list is
// plain data, so that it stays usable by sets freed after the thread's
// objects were destroyed; the keeper returns it to the heap at thread end.
// Under the address sanitizer a kept node is poisoned past its link, so
// that a use after free is still caught.
constexpr int32_t MaxKeptNodes = 8192;

#if defined(VORKEL_ADDRESS_SANITIZER)
void PoisonKeptNode(void* Memory, std::size_t Size) {
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(Memory) + sizeof(void*), Size - sizeof(void*));
}
void UnpoisonKeptNode(void* Memory, std::size_t Size) { ASAN_UNPOISON_MEMORY_REGION(Memory, Size); }
#else
void PoisonKeptNode(void*, std::size_t) {}
void UnpoisonKeptNode(void*, std::size_t) {}
#endif

// A linked list threaded through the freed blocks themselves: the first pointer-sized bytes of a
// block hold the address of the next one. Closed tells operator delete that the keeper has already
// run on this thread.
struct TFreeNodes {
    void* First;
    int32_t Count;
    bool Closed;
};
thread_local TFreeNodes FreeNodes{nullptr, 0, false};

struct TFreeNodesKeeper {
    bool Used = false;
    ~TFreeNodesKeeper() {
        // Closed is set first, so that nodes deleted from now on go straight to the heap instead
        // of onto a list that nobody empties any more.
        FreeNodes.Closed = true;
        while (FreeNodes.First != nullptr) {
            void* next = *static_cast<void**>(FreeNodes.First);
            UnpoisonKeptNode(FreeNodes.First, sizeof(TVORKELSparseBitmapNode));
            ::operator delete(FreeNodes.First);
            FreeNodes.First = next;
        }
        FreeNodes.Count = 0;
    }
};
thread_local TFreeNodesKeeper FreeNodesKeeper;

}  // namespace

void* TVORKELSparseBitmapNode::operator new(std::size_t Size) {
    // Kept blocks all have the size of a node, so a request of another size, such as one for a
    // larger derived class, must go to the heap.
    if (Size == sizeof(TVORKELSparseBitmapNode) && FreeNodes.First != nullptr) {
        void* memory = FreeNodes.First;
        // The link lies in the part of a kept block that is not poisoned, so it can be read before
        // the rest is unpoisoned.
        FreeNodes.First = *static_cast<void**>(memory);
        --FreeNodes.Count;
        UnpoisonKeptNode(memory, Size);
#if !defined(VORKEL_ADDRESS_SANITIZER)
        // Kept nodes are scattered: the next one is fetched while this one
        // is built, so that a tree of many leaves is not built at memory speed.
        if (FreeNodes.First != nullptr) {
            const char* next = static_cast<const char*>(FreeNodes.First);
            for (std::size_t line = 0; line < Size; line += 64) __builtin_prefetch(next + line, 1);
        }
#endif
        return memory;
    }
    return ::operator new(Size);
}

void TVORKELSparseBitmapNode::operator delete(void* Memory, std::size_t Size) noexcept {
    if (Memory == nullptr) return;
    // The same size test as in operator new keeps blocks of other sizes off the list. The count
    // bounds what one thread holds back; further nodes are returned to the heap.
    if (Size == sizeof(TVORKELSparseBitmapNode) && !FreeNodes.Closed && FreeNodes.Count < MaxKeptNodes) {
        // The keeper's destructor must run at thread end: touch it once.
        if (FreeNodes.Count == 0) FreeNodesKeeper.Used = true;
        *static_cast<void**>(Memory) = FreeNodes.First;
        FreeNodes.First = Memory;
        ++FreeNodes.Count;
        PoisonKeptNode(Memory, Size);
        return;
    }
    ::operator delete(Memory);
}

// ---------------------------------------------------------------------------
// Nodes

TVORKELSparseBitmapNode::TVORKELSparseBitmapNode(TVORKELSparseBitmapNode* Owner, int32_t NodeLevel, bool Minimal,
                                                 bool OwnsObjects)
    : FLevel(std::clamp(NodeLevel, 0, LeafLevel)), FUpperNode(Owner), FMinimal(Minimal), FOwnsObjects(OwnsObjects) {
    // What SetBitCount(256) makes of a new map, without its general path:
    // eight inline words, already zero.
    static_assert(TVORKELBitmap::InlineWords == LeafWords);
    // The five fields must agree with NodeWidth and LeafWords (256 / 32 = 8), because the node
    // methods read the map's words directly, as exactly eight.
    FBitmap.FBitCount = NodeWidth;
    FBitmap.FAllocatedBitCount = NodeWidth;
    FBitmap.FEdgeBitCount = 0;
    FBitmap.FWordCount = LeafWords;
    FBitmap.FCapacity = LeafWords;
}

// FObjects holds plain pointers, so the owned objects have to be freed here. The children and the
// spare go afterwards with their smart pointers and do the same for their own objects.
TVORKELSparseBitmapNode::~TVORKELSparseBitmapNode() {
    ReleaseAllObjects();
}

// A node returned here may be empty: a tree that is not minimal keeps its cleared children. Only
// the bit in FBitmap tells whether the child holds values.
const TVORKELSparseBitmapNode* TVORKELSparseBitmapNode::GetNode(int32_t ChildNum) const {
    if (ChildNum < 1 || ChildNum > static_cast<int32_t>(FNodes.size())) return nullptr;
    return FNodes[ChildNum - 1].get();
}

// Answers for the whole subtree without descending, because a node's bit for a child is cleared as
// soon as that child becomes empty.
bool TVORKELSparseBitmapNode::HasBits() const {
    for (int32_t i = 0; i < LeafWords; ++i)
        if (FBitmap.FBitmap[i] != 0) return true;
    return false;
}

// Returns the child, making it when needed, but leaves its bit alone. The caller sets the bit once
// the child holds something or calls RemoveChild. The slots grow in steps of 32, so child 33 makes
// room for 64; growing moves the pointers, not the nodes.
TVORKELSparseBitmapNode* TVORKELSparseBitmapNode::MakeChild(uint32_t ChildNum) {
    if (ChildNum > FNodes.size()) FNodes.resize(RoundUpToStep(ChildNum, 32));
    auto& slot = FNodes[ChildNum - 1];
    if (!slot) {
        // A spare is an empty child of this node's level + 1 and settings.
        if (FSpare)
            slot = std::move(FSpare);
        else
            slot = std::make_unique<Node>(this, FLevel + 1, FMinimal, FOwnsObjects);
        FNumNodes = std::max<int32_t>(FNumNodes, ChildNum);
    }
    return slot.get();
}

void TVORKELSparseBitmapNode::RemoveChild(uint32_t ChildNum) {
    if (FMinimal) {
        auto& slot = FNodes[ChildNum - 1];
        // Out of the tree either way; an empty one is kept as the spare
        // (a minimal node's children are all gone once it is empty).
        if (!FSpare && !slot->HasBits()) {
            // Also brings FNumObjects back to 0, so the spare starts without objects when
            // MakeChild uses it again.
            slot->ReleaseAllObjects();
            FSpare = std::move(slot);
        } else {
            slot.reset();
        }
    } else {
        // A tree that is not minimal empties the child in place and keeps its memory for the next
        // values in that range.
        FNodes[ChildNum - 1]->ClearBits();
    }
    FBitmap.ClearBit(ChildNum);
}

// The spare goes too: it was made for the level below this node, and Assign calls this when the
// node changes its level.
void TVORKELSparseBitmapNode::FreeChildren() {
    FNodes.clear();
    FSpare.reset();
    FNumNodes = 0;
}

// FObjects is only as long as the stored objects made it, so a value beyond its end has no object.
TVORKELBaseObject* TVORKELSparseBitmapNode::StoredObject(uint32_t Value) const {
    return Value <= FObjects.size() ? FObjects[Value - 1] : nullptr;
}

void TVORKELSparseBitmapNode::StoreObject(uint32_t Value, TVORKELBaseObject* Object, bool FreeStoredObject) {
    if (Value > FObjects.size()) {
        // Storing null where there is no slot changes nothing, so the array is not grown for it.
        if (!Object) return;
        FObjects.resize(RoundUpToStep(Value, 32), nullptr);
    }
    TVORKELBaseObject*& slot = FObjects[Value - 1];
    // The comparison with Object matters when the same pointer is stored again: without it the
    // object would be freed and its dead pointer kept.
    if (slot && slot != Object && FreeStoredObject && FOwnsObjects) delete slot;
    slot = Object;
    if (Object) FNumObjects = std::max<int32_t>(FNumObjects, Value);
}

void TVORKELSparseBitmapNode::ReleaseObject(uint32_t Value, bool FreeStoredObject) {
    if (Value > FObjects.size()) return;
    TVORKELBaseObject*& slot = FObjects[Value - 1];
    if (slot && FreeStoredObject && FOwnsObjects) delete slot;
    slot = nullptr;
}

void TVORKELSparseBitmapNode::ReleaseAllObjects() {
    for (int32_t v = 1; v <= FNumObjects; ++v) ReleaseObject(v, true);
    FNumObjects = 0;
}

void TVORKELSparseBitmapNode::DropObjectsOfClearedValues() {
    for (int32_t v = 1; v <= FNumObjects; ++v)
        if (FObjects[v - 1] && !FBitmap.BitSet(v)) ReleaseObject(v, true);
}

bool TVORKELSparseBitmapNode::BitSet(uint32_t Value, TVORKELBaseObject** Object) const {
    const Node* node = this;
    while (!node->IsLeaf()) {
        const uint32_t shift = SpanShift(node->FLevel), span = 1u << shift;
        // Value counts from 1 inside the node, hence the - 1 before the shift and the + 1 after
        // it. At level 2, value 300 gives child (299 >> 8) + 1 = 2 and the remainder (299 & 255) +
        // 1 = 44, and indeed 256 + 44 = 300. The other methods split values the same way.
        const uint32_t child = ((Value - 1) >> shift) + 1;
        if (!node->FBitmap.BitSet(child)) return false;
        Value = ((Value - 1) & (span - 1)) + 1;
        node = node->Child(child);
    }
    if (!node->FBitmap.BitSet(Value)) return false;
    if (Object) *Object = node->StoredObject(Value);
    return true;
}

void TVORKELSparseBitmapNode::SetBit(uint32_t Value, TVORKELBaseObject* Object, bool StoreIt,
                                     bool FreeStoredObject) {
    Node* node = this;
    while (!node->IsLeaf()) {
        const uint32_t shift = SpanShift(node->FLevel), span = 1u << shift;
        const uint32_t child = ((Value - 1) >> shift) + 1;
        // The child is made before its bit is set, because the walks follow a set bit to the child
        // without testing for null.
        Node* next = node->MakeChild(child);
        node->FBitmap.SetBit(child);
        Value = ((Value - 1) & (span - 1)) + 1;
        node = next;
    }
    node->FBitmap.SetBit(Value);
    if (StoreIt) node->StoreObject(Value, Object, FreeStoredObject);
}

// Answers true only when this call emptied the node, which tells the level above to remove it and
// to ask the same of itself. A false answer ends the climb. In a leaf, the object stored for Value
// is released even when the bit was already clear.
bool TVORKELSparseBitmapNode::ClearBit(uint32_t Value, bool FreeStoredObject) {
    if (IsLeaf()) {
        const bool wasSet = FBitmap.BitSet(Value);
        FBitmap.ClearBit(Value);
        ReleaseObject(Value, FreeStoredObject);
        return wasSet && !HasBits();
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    const uint32_t child = ((Value - 1) >> shift) + 1;
    if (!FBitmap.BitSet(child)) return false;
    if (!Child(child)->ClearBit(((Value - 1) & (span - 1)) + 1, FreeStoredObject)) return false;
    RemoveChild(child);
    return !HasBits();
}

// Finds the lowest value above Value, which must be below the node's range; 0 starts at the
// beginning. Value and Object stay untouched on false.
bool TVORKELSparseBitmapNode::NextSet(uint32_t& Value, TVORKELBaseObject** Object) const {
    if (IsLeaf()) {
        int32_t bit = static_cast<int32_t>(Value);
        if (!NextNodeBit(FBitmap.FBitmap, bit)) return false;
        Value = bit;
        if (Object) *Object = StoredObject(bit);
        return true;
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    // Selects the child that holds Value + 1. At level 2, Value 255 gives child 1 with offset 255,
    // while Value 256 gives child 2 with offset 0, its very beginning.
    int32_t child = static_cast<int32_t>((Value >> shift) + 1);
    uint32_t offset = (Value & (span - 1));
    if (!FBitmap.BitSet(child)) {
        if (!NextNodeBit(FBitmap.FBitmap, child)) return false;
        offset = 0;
    }
    for (;;) {
        uint32_t found = offset;
        if (Child(child)->NextSet(found, Object)) {
            Value = found + span * (child - 1);
            return true;
        }
        // The first child may hold values only at or below the offset, so the search moves on to
        // the next child with a set bit and starts there from 0.
        if (!NextNodeBit(FBitmap.FBitmap, child)) return false;
        offset = 0;
    }
}

bool TVORKELSparseBitmapNode::PriorSet(uint32_t& Value, TVORKELBaseObject** Object) const {
    // Nothing lies below 1, and the test keeps Value - 2 further down from wrapping round.
    if (Value <= 1) return false;
    if (IsLeaf()) {
        int32_t bit = static_cast<int32_t>(Value);
        if (!FBitmap.PriorBitSet(bit)) return false;
        Value = bit;
        if (Object) *Object = StoredObject(bit);
        return true;
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    const uint32_t last = Value - 2;  // the highest candidate, 0-based
    int32_t child = static_cast<int32_t>((last >> shift) + 1);
    // The bound is exclusive, like Value itself. At level 2, Value 258 gives last 256, child 2 and
    // bound 2, so only value 1 of that child is a candidate. Value 257 gives child 1 and bound
    // 257, which is the whole child, the same as span + 1 for the children before it.
    uint32_t bound = (last & (span - 1)) + 2;
    if (!FBitmap.BitSet(child)) {
        if (!FBitmap.PriorBitSet(child)) return false;
        bound = span + 1;
    }
    for (;;) {
        uint32_t found = bound;
        if (Child(child)->PriorSet(found, Object)) {
            Value = found + span * (child - 1);
            return true;
        }
        if (!FBitmap.PriorBitSet(child)) return false;
        bound = span + 1;
    }
}

bool TVORKELSparseBitmapNode::NextClear(uint32_t& Value) const {
    if (IsLeaf()) {
        int32_t bit = static_cast<int32_t>(Value);
        if (!FBitmap.NextBitClear(bit)) return false;
        Value = bit;
        return true;
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    // This is 256 on the levels below the top and 128 at level 0, where the range ends at 1 << 31.
    const uint32_t lastChild = NodeRange(FLevel) >> shift;
    uint32_t offset = (Value & (span - 1));
    for (uint32_t child = (Value >> shift) + 1; child <= lastChild; ++child, offset = 0) {
        if (!FBitmap.BitSet(child)) {
            // A child without its bit holds nothing, so the first candidate is clear and no
            // descent is needed. At level 2 with Value 300 the offset is 44; if child 2 is absent,
            // the answer is 45 + 256 = 301.
            Value = offset + 1 + span * (child - 1);
            return true;
        }
        uint32_t found = offset;
        if (Child(child)->NextClear(found)) {
            Value = found + span * (child - 1);
            return true;
        }
    }
    return false;
}

bool TVORKELSparseBitmapNode::PriorClear(uint32_t& Value) const {
    if (Value <= 1) return false;
    if (IsLeaf()) {
        int32_t bit = static_cast<int32_t>(Value);
        if (!FBitmap.PriorBitClear(bit)) return false;
        Value = bit;
        return true;
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    const uint32_t last = Value - 2;
    uint32_t bound = (last & (span - 1)) + 2;
    // Going down, each earlier child is searched from its top with the bound span + 1. The
    // unsigned counter reaches 0 after child 1 and so ends the loop.
    for (uint32_t child = (last >> shift) + 1; child >= 1; --child, bound = span + 1) {
        if (!FBitmap.BitSet(child)) {
            Value = bound - 1 + span * (child - 1);
            return true;
        }
        uint32_t found = bound;
        if (Child(child)->PriorClear(found)) {
            Value = found + span * (child - 1);
            return true;
        }
    }
    return false;
}

int64_t TVORKELSparseBitmapNode::Count(uint32_t Limit) const {
    if (IsLeaf()) {
        const uint32_t* words = FBitmap.FBitmap;
        uint32_t total = 0;
        // Most leaves below the limit are counted whole, so the masks are worked out only for a
        // leaf that the limit cuts.
        if (Limit >= NodeWidth) {
            for (int32_t i = 0; i < LeafWords; ++i) total += CountBits(words[i]);
        } else {
            for (int32_t i = 0; i < LeafWords; ++i) total += CountBits(words[i] & LimitMask(i, Limit));
        }
        return total;
    }
    // Must come before Limit - 1, which would wrap round for 0.
    if (Limit == 0) return 0;
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    const int32_t lastChild = static_cast<int32_t>(((Limit - 1) >> shift) + 1);
    // Only the last child is cut by the limit. With Limit 300 at level 2, child 1 is counted up to
    // 256 and child 2 up to 44.
    const uint32_t lastLimit = ((Limit - 1) & (span - 1)) + 1;
    int64_t total = 0;
    int32_t child = 0;
    while (NextNodeBit(FBitmap.FBitmap, child) && child <= lastChild)
        total += Child(child)->Count(child == lastChild ? lastLimit : span);
    return total;
}

// A source of another level is a smaller tree that belongs under child 1. It is passed down
// unchanged until the levels match, so the answer for child 1 can be true although the source is
// empty. The callers therefore go by what the combined child returns.
bool TVORKELSparseBitmapNode::SourceHas(const Node* Source, uint32_t ChildNum) const {
    if (!Source) return false;
    if (Source->FLevel == FLevel) return Source->FBitmap.BitSet(ChildNum);
    return ChildNum == 1;
}

const TVORKELSparseBitmapNode* TVORKELSparseBitmapNode::SourceChild(const Node* Source, uint32_t ChildNum) const {
    if (!Source) return nullptr;
    if (Source->FLevel == FLevel) return Source->GetNode(ChildNum);
    return ChildNum == 1 ? Source : nullptr;
}

// A null source counts as all zeros. The mask applies to each operation, so values above Limit are
// dropped whatever the operation is, and objects of values that vanish are released with them.
void TVORKELSparseBitmapNode::LeafCombine(const Node* Source, uint32_t Limit, int Operation) {
    uint32_t* words = FBitmap.FBitmap;
    const uint32_t* source = Source ? Source->FBitmap.FBitmap : nullptr;
    for (int32_t i = 0; i < LeafWords; ++i) {
        const uint32_t mask = LimitMask(i, Limit);
        const uint32_t other = source ? source[i] : 0u;
        switch (Operation) {
            case LeafAnd: words[i] = words[i] & other & mask; break;
            case LeafOr: words[i] = (words[i] | other) & mask; break;
            case LeafNot: words[i] = ~words[i] & mask; break;
            default: words[i] = mask; break;
        }
    }
    DropObjectsOfClearedValues();
}

// Limit must be at least 1 here and in the other combining methods, which compute Limit - 1. The
// result tells whether the node still holds values; the caller removes it when it does not.
bool TVORKELSparseBitmapNode::AndBits(const Node* Source, uint32_t Limit) {
    if (IsLeaf()) {
        LeafCombine(Source, Limit, LeafAnd);
        return HasBits();
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    const int32_t lastChild = static_cast<int32_t>(((Limit - 1) >> shift) + 1);
    const uint32_t lastLimit = ((Limit - 1) & (span - 1)) + 1;
    int32_t child = 0;
    while (NextNodeBit(FBitmap.FBitmap, child)) {
        // The order of the tests spares the descent for children past the limit or absent from the
        // source. Removing a child during the walk does no harm, as the next search looks only at
        // higher bits.
        if (child > lastChild || !SourceHas(Source, child) ||
            !Child(child)->AndBits(SourceChild(Source, child), child == lastChild ? lastLimit : span))
            RemoveChild(child);
    }
    return HasBits();
}

bool TVORKELSparseBitmapNode::OrBits(const Node* Source, uint32_t Limit) {
    if (IsLeaf()) {
        LeafCombine(Source, Limit, LeafOr);
        return HasBits();
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    const int32_t lastChild = static_cast<int32_t>(((Limit - 1) >> shift) + 1);
    const uint32_t lastLimit = ((Limit - 1) & (span - 1)) + 1;
    // Starting from lastChild, the walk meets only children wholly above the limit.
    int32_t child = lastChild;
    while (NextNodeBit(FBitmap.FBitmap, child)) RemoveChild(child);
    // The last child is confined to the limit even where the source adds nothing.
    if (lastLimit < span && FBitmap.BitSet(lastChild) && !SourceHas(Source, lastChild) &&
        !Child(lastChild)->OrBits(nullptr, lastLimit))
        RemoveChild(lastChild);
    // With a null source the method only cuts the node down to Limit, which is how
    // ConfineToBitCount uses it.
    if (!Source) return HasBits();
    // The child is made first and judged afterwards: the source may add nothing within the limit,
    // and then the empty child is removed again so that no bit stands for it.
    auto combine = [&](int32_t c) {
        Node* node = MakeChild(c);
        if (node->OrBits(SourceChild(Source, c), c == lastChild ? lastLimit : span))
            FBitmap.SetBit(c);
        else
            RemoveChild(c);
    };
    if (Source->FLevel == FLevel) {
        int32_t c = 0;
        while (NextNodeBit(Source->FBitmap.FBitmap, c) && c <= lastChild) combine(c);
    } else {
        combine(1);
    }
    return HasBits();
}

bool TVORKELSparseBitmapNode::NotBits(uint32_t Limit) {
    if (IsLeaf()) {
        LeafCombine(nullptr, Limit, LeafNot);
        return HasBits();
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    const int32_t lastChild = static_cast<int32_t>(((Limit - 1) >> shift) + 1);
    const uint32_t lastLimit = ((Limit - 1) & (span - 1)) + 1;
    int32_t child = lastChild;
    while (NextNodeBit(FBitmap.FBitmap, child)) RemoveChild(child);
    // Children without a bit have to be visited as well, since their clear values become set. A
    // child that was full ends up empty and is removed.
    for (int32_t c = 1; c <= lastChild; ++c) {
        const uint32_t limit = c == lastChild ? lastLimit : span;
        Node* node = MakeChild(c);
        bool holds;
        if (FBitmap.BitSet(c)) {
            holds = node->NotBits(limit);
        } else {
            node->SetBits(limit);  // an empty child turns full
            holds = true;
        }
        if (holds)
            FBitmap.SetBit(c);
        else
            RemoveChild(c);
    }
    return HasBits();
}

// Builds nodes for the whole range: 100,000 values under a level-1 root take 391 leaves and two
// level-2 nodes. SetBits of the bitmap avoids this by keeping only the shape while it can. Objects
// of values that remain set are kept.
void TVORKELSparseBitmapNode::SetBits(uint32_t Limit) {
    if (IsLeaf()) {
        LeafCombine(nullptr, Limit, LeafFill);
        return;
    }
    const uint32_t shift = SpanShift(FLevel), span = 1u << shift;
    const int32_t lastChild = static_cast<int32_t>(((Limit - 1) >> shift) + 1);
    const uint32_t lastLimit = ((Limit - 1) & (span - 1)) + 1;
    int32_t child = lastChild;
    while (NextNodeBit(FBitmap.FBitmap, child)) RemoveChild(child);
    for (int32_t c = 1; c <= lastChild; ++c) {
        MakeChild(c)->SetBits(c == lastChild ? lastLimit : span);
        FBitmap.SetBit(c);
    }
}

void TVORKELSparseBitmapNode::ClearBits() {
    if (IsLeaf()) {
        ReleaseAllObjects();
        FBitmap.ClearBits();
        return;
    }
    int32_t child = 0;
    while (NextNodeBit(FBitmap.FBitmap, child)) RemoveChild(child);
}

void TVORKELSparseBitmapNode::Assign(const Node& Source) {
    if (FLevel != Source.FLevel) {
        // Children of another level cannot be reused.
        FreeChildren();
        ReleaseAllObjects();
        FBitmap.ClearBits();
        FLevel = Source.FLevel;
    }
    if (IsLeaf()) {
        // Both maps are the eight inline words of a node.
        std::memcpy(FBitmap.FBitmap, Source.FBitmap.FBitmap, sizeof(uint32_t) * LeafWords);
        if (FNumObjects == 0 && Source.FNumObjects == 0) return;
        const int32_t count = std::max(FNumObjects, Source.FNumObjects);
        for (int32_t v = 1; v <= count; ++v) StoreObject(v, Source.StoredObject(v), true);
        FNumObjects = Source.FNumObjects;
        return;
    }
    int32_t child = 0;
    // Children that the source also has are reused with their memory; only the others are removed.
    while (NextNodeBit(FBitmap.FBitmap, child))
        if (!Source.FBitmap.BitSet(child)) RemoveChild(child);
    child = 0;
    while (NextNodeBit(Source.FBitmap.FBitmap, child)) {
        MakeChild(child)->Assign(*Source.Child(child));
        FBitmap.SetBit(child);
    }
}

// ---------------------------------------------------------------------------
// The bitmap

TVORKELSparseBitmap::TVORKELSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel)
    : FRootNode(std::make_unique<TVORKELSparseBitmapNode>(nullptr, InitialLevel, Minimal, OwnsObjects)) {}

TVORKELSparseBitmap::~TVORKELSparseBitmap() = default;

// The highest value the present root can hold: 256 for a single leaf, then 65,536, 16,777,216 and
// 1 << 31. Values above it must not reach the node methods, whose child numbers would run past the
// node.
uint32_t TVORKELSparseBitmap::RootRange() const {
    return NodeRange(FRootNode->FLevel);
}

// Puts new roots above the old one, which becomes child 1, so the values keep their numbers. For
// value 70,000 a leaf root goes through level 2 (65,536) to level 1 (16,777,216). Level 0 covers
// each positive 32-bit value, so the level does not fall below 0.
void TVORKELSparseBitmap::GrowRoot(uint32_t Value) {
    while (Value > RootRange()) {
        TVORKELSparseBitmapNode* old = FRootNode.get();
        auto root = std::make_unique<TVORKELSparseBitmapNode>(nullptr, old->FLevel - 1, old->FMinimal,
                                                               old->FOwnsObjects);
        if (old->HasBits() || !old->FMinimal) {
            root->FNodes.resize(32);
            old->FUpperNode = root.get();
            root->FNodes[0] = std::move(FRootNode);
            root->FNumNodes = 1;
            if (old->HasBits()) root->FBitmap.SetBit(1);
        }
        // If the old root was not moved under the new one, this assignment frees it.
        FRootNode = std::move(root);
    }
}

bool TVORKELSparseBitmap::GrowRootToBitCount() {
    if (FBitCount <= 0) {
        FRootNode->ClearBits();
        return false;
    }
    GrowRoot(FBitCount);
    return true;
}

// Const because the set of values stays the same, yet it writes nodes. Callers must therefore
// serialise even reading calls such as NextBitClear on one bitmap. The shape stays valid
// afterwards; only FPending ends.
void TVORKELSparseBitmap::Materialize() const {
    if (!FPending) return;
    FPending = false;
    // Built as SetBits builds a full set, then the hole taken out; the
    // nodes were empty.
    auto& self = const_cast<TVORKELSparseBitmap&>(*this);
    if (FFullTo <= 0) return;
    self.GrowRoot(static_cast<uint32_t>(FFullTo));
    FRootNode->SetBits(static_cast<uint32_t>(FFullTo));
    if (FHole != 0) FRootNode->ClearBit(static_cast<uint32_t>(FHole), true);
}

// Walks down the first children of a taller source until the levels match; null means that the
// source has nothing in this range. What lies outside cannot survive an And, and OrBits grows the
// root first so that nothing within the limit is lost.
const TVORKELSparseBitmapNode* TVORKELSparseBitmap::SourceAtRootLevel(const TVORKELSparseBitmap& Source) const {
    Source.Materialize();
    const TVORKELSparseBitmapNode* source = Source.FRootNode.get();
    while (source && source->FLevel < FRootNode->FLevel)
        source = source->FBitmap.BitSet(1) ? source->Child(1) : nullptr;
    return source;
}

void TVORKELSparseBitmap::ConfineToBitCount() {
    if (FBitCount <= 0)
        FRootNode->ClearBits();
    else
        FRootNode->OrBits(nullptr, std::min<uint32_t>(FBitCount, RootRange()));
}

bool TVORKELSparseBitmap::BitSet(int32_t Value) const {
    if (FPending) return InRange(Value) && Value <= FFullTo && Value != FHole;
    if (!InRange(Value) || static_cast<uint32_t>(Value) > RootRange()) return false;
    return FRootNode->BitSet(Value, nullptr);
}

bool TVORKELSparseBitmap::BitSet(int32_t Value, TVORKELBaseObject*& StoredObject) const {
    StoredObject = nullptr;
    if (FPending) return BitSet(Value);
    if (!InRange(Value) || static_cast<uint32_t>(Value) > RootRange()) return false;
    return FRootNode->BitSet(Value, &StoredObject);
}

// With FFullTo 10 and FHole 4, setting 4 closes the hole, setting 11 raises FFullTo to 11, and
// setting 13 leaves a gap that the shape cannot express, so it becomes unknown.
void TVORKELSparseBitmap::NoteSet(int32_t Value) {
    if (FFullTo < 0) return;
    if (FHole == Value)
        FHole = 0;
    else if (Value == FFullTo + 1)
        FFullTo = Value;
    else if (Value > FFullTo)
        FFullTo = -1;
}

// The shape has room for one hole. With FFullTo 10, clearing 4 records it and clearing 7 as well
// makes the shape unknown. Clearing 10, the last value, is also recorded as a hole and does not
// shorten the range.
void TVORKELSparseBitmap::NoteCleared(int32_t Value) {
    if (FFullTo < 0 || Value > FFullTo || Value == FHole) return;
    if (FHole == 0)
        FHole = Value;
    else
        FFullTo = -1;
}

void TVORKELSparseBitmap::SetBit(int32_t Value) {
    if (!InRange(Value)) return;
    // Filling the hole or the next value keeps the shape, and one already
    // in it changes nothing.
    if (FPending && (Value == FHole || Value == FFullTo + 1 || Value <= FFullTo)) {
        NoteSet(Value);
        return;
    }
    // The order matters: Materialize builds the nodes from the old shape, so NoteSet may change it
    // only afterwards. Noting a distant value first would set FFullTo to -1 and the pending values
    // would be lost.
    Materialize();
    GrowRoot(Value);
    FRootNode->SetBit(Value, nullptr, false, false);
    NoteSet(Value);
}

void TVORKELSparseBitmap::SetBit(int32_t Value, TVORKELBaseObject* StoredObject, bool FreeStoredObject) {
    if (!InRange(Value)) return;
    // The shape has no place for objects, so a value with an object needs real nodes even where
    // SetBit without one would only adjust the shape.
    Materialize();
    GrowRoot(Value);
    FRootNode->SetBit(Value, StoredObject, true, FreeStoredObject);
    NoteSet(Value);
}

void TVORKELSparseBitmap::ClearBit(int32_t Value, bool FreeStoredObject) {
    if (!InRange(Value)) return;
    // A value outside the shape, or a first hole, leaves it known.
    if (FPending && (Value > FFullTo || Value == FHole || FHole == 0)) {
        NoteCleared(Value);
        return;
    }
    Materialize();
    if (static_cast<uint32_t>(Value) > RootRange()) return;
    FRootNode->ClearBit(Value, FreeStoredObject);
    NoteCleared(Value);
}

int32_t TVORKELSparseBitmap::TotalBitsSet() const {
    if (FBitCount <= 0) return 0;
    if (FPending) {
        const int32_t last = std::min(FFullTo, FBitCount);
        // The hole counts only when it lies within the limit: FFullTo 10, FHole 9 and FBitCount 8
        // give 8.
        return last - (FHole != 0 && FHole <= last ? 1 : 0);
    }
    return static_cast<int32_t>(FRootNode->Count(std::min<uint32_t>(FBitCount, RootRange())));
}

bool TVORKELSparseBitmap::NextBitSet(int32_t& Value) const {
    TVORKELBaseObject* object = nullptr;
    return NextBitSet(Value, object);
}

bool TVORKELSparseBitmap::NextBitSet(int32_t& Value, TVORKELBaseObject*& StoredObject) const {
    if (Value >= FBitCount) return false;
    if (FPending) {
        int32_t next = std::max(Value, 0) + 1;
        // One step is enough because there is a single hole: with FHole 4, Value 3 moves on to 5.
        if (next == FHole) ++next;
        if (next > FFullTo || next > FBitCount) return false;
        Value = next;
        StoredObject = nullptr;
        return true;
    }
    uint32_t found = static_cast<uint32_t>(std::max(Value, 0));
    if (found >= RootRange()) return false;
    TVORKELBaseObject* object = nullptr;
    if (!FRootNode->NextSet(found, &object) || found > static_cast<uint32_t>(FBitCount)) return false;
    Value = static_cast<int32_t>(found);
    StoredObject = object;
    return true;
}

bool TVORKELSparseBitmap::PriorBitSet(int32_t& Value) const {
    TVORKELBaseObject* object = nullptr;
    return PriorBitSet(Value, object);
}

bool TVORKELSparseBitmap::PriorBitSet(int32_t& Value, TVORKELBaseObject*& StoredObject) const {
    if (Value <= 0 || FBitCount <= 0) return false;
    if (FPending) {
        int32_t prior = std::min({Value - 1, FBitCount, FFullTo});
        if (prior == FHole) --prior;
        if (prior < 1) return false;
        Value = prior;
        StoredObject = nullptr;
        return true;
    }
    // PriorSet takes an exclusive bound, hence the + 1 on both limits. The unsigned type leaves
    // room for RootRange() + 1 at level 0 and for the highest bit count.
    uint32_t found = std::min<uint32_t>({static_cast<uint32_t>(Value), static_cast<uint32_t>(FBitCount) + 1,
                                         RootRange() + 1});
    TVORKELBaseObject* object = nullptr;
    if (!FRootNode->PriorSet(found, &object)) return false;
    Value = static_cast<int32_t>(found);
    StoredObject = object;
    return true;
}

bool TVORKELSparseBitmap::NextBitClear(int32_t& Value) const {
    if (Value >= FBitCount) return false;
    Materialize();
    uint32_t found = static_cast<uint32_t>(std::max(Value, 0));
    if (found >= RootRange() || !FRootNode->NextClear(found)) {
        // Everything up to the end of the root's range is set, or the search
        // starts beyond it: the next value is the first one past it.
        found = std::max(found, RootRange()) + 1;
    }
    if (found > static_cast<uint32_t>(FBitCount)) return false;
    Value = static_cast<int32_t>(found);
    return true;
}

bool TVORKELSparseBitmap::PriorBitClear(int32_t& Value) const {
    if (Value <= 1 || FBitCount <= 0) return false;
    Materialize();
    uint32_t found = std::min<uint32_t>(static_cast<uint32_t>(Value), static_cast<uint32_t>(FBitCount) + 1);
    // The highest candidate is found - 1. With a root range of 256, Value 300 gives 299 at once,
    // while Value 257 still has to search the nodes for 256 and below.
    if (found - 1 > RootRange()) {
        found = found - 1;  // beyond the root's range nothing is set
    } else if (!FRootNode->PriorClear(found)) {
        return false;
    }
    Value = static_cast<int32_t>(found);
    return true;
}

// ResultValue is not reset: coming in with 3 and MaxBits 10, the call moves over seven more
// values. False means that the values ran out first; Value then stands on the last one found and
// ResultValue holds the count reached. PriorBitsSet does the same downwards.
bool TVORKELSparseBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
    if (Value >= FBitCount) return false;
    int32_t bit = Value;
    while (NextBitSet(bit)) {
        Value = bit;
        if (++ResultValue >= MaxBits) return true;
    }
    return false;
}

bool TVORKELSparseBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
    if (Value <= 0) return false;
    int32_t bit = Value;
    while (PriorBitSet(bit)) {
        Value = bit;
        if (++ResultValue >= MaxBits) return true;
    }
    return false;
}

void TVORKELSparseBitmap::AndBits(const TVORKELSparseBitmap& Source) {
    Materialize();
    Source.Materialize();
    FFullTo = -1;
    // A set combined with itself does not change, so it is only cut to the bit count. This branch
    // also keeps a limit of 0 away from the node methods.
    if (&Source == this || FBitCount <= 0) {
        ConfineToBitCount();
        return;
    }
    FRootNode->AndBits(SourceAtRootLevel(Source), std::min<uint32_t>(FBitCount, RootRange()));
}

void TVORKELSparseBitmap::OrBits(const TVORKELSparseBitmap& Source) {
    Materialize();
    Source.Materialize();
    FFullTo = -1;
    if (&Source == this || FBitCount <= 0) {
        ConfineToBitCount();
        return;
    }
    // Room for the source's highest value within the limit.
    const TVORKELSparseBitmapNode* sourceRoot = Source.FRootNode.get();
    // One above the highest value that matters, as PriorSet needs. With FBitCount 100,000 and a
    // level-2 source this is 65,537; if the source's highest value is 300, the root grows to hold
    // 300 and not the full bit count.
    uint32_t highest = std::min<uint32_t>(FBitCount, NodeRange(sourceRoot->FLevel)) + 1;
    if (sourceRoot->PriorSet(highest, nullptr)) GrowRoot(highest);
    FRootNode->OrBits(SourceAtRootLevel(Source), std::min<uint32_t>(FBitCount, RootRange()));
}

void TVORKELSparseBitmap::NotBits() {
    Materialize();
    FFullTo = -1;
    // Clear values up to the bit count become set, so the root has to cover all of them first.
    if (GrowRootToBitCount()) FRootNode->NotBits(FBitCount);
}

void TVORKELSparseBitmap::SetBits() {
    // A set that is full but for a hole and a few values at its end (the
    // filter of a table walked in physical order, after an append or a
    // delete) gets those values alone; the result is the same set.
    constexpr int32_t MaxValuesToAdd = 64;
    if (FPending && FBitCount <= 0) FPending = false;  // its nodes are empty
    if (FBitCount > 0 && (FPending || !FRootNode->HasBits())) {
        // An empty set, or one only the shape holds, becomes the full shape.
        FFullTo = FBitCount;
        FHole = 0;
        FPending = true;
        return;
    }
    // With FFullTo 990 and FBitCount 1,000, only the hole and the values 991 to 1,000 are set. The
    // loop ends because SetBit raises FFullTo through NoteSet each time.
    if (FFullTo >= 0 && FFullTo <= FBitCount && FBitCount - FFullTo <= MaxValuesToAdd) {
        if (FHole != 0) SetBit(FHole);
        while (FFullTo < FBitCount) SetBit(FFullTo + 1);
        return;
    }
    if (GrowRootToBitCount()) FRootNode->SetBits(FBitCount);
    FFullTo = std::max(FBitCount, 0);
    FHole = 0;
}

void TVORKELSparseBitmap::ClearBits() {
    FPending = false;
    FRootNode->ClearBits();
    // An empty set is a known shape, not an unknown one: setting 1, 2, 3 and so on from here keeps
    // the shape usable.
    FFullTo = 0;
    FHole = 0;
}

void TVORKELSparseBitmap::Assign(const TVORKELSparseBitmap& Source) {
    if (&Source == this) return;
    // The source's nodes are copied, so they must exist first. This bitmap keeps its own minimal
    // and ownership settings but takes over the source's root level, bit count and shape.
    Source.Materialize();
    FPending = false;
    FBitCount = Source.FBitCount;
    FRootNode->Assign(*Source.FRootNode);
    FFullTo = Source.FFullTo;
    FHole = Source.FHole;
}

}  // namespace vorkellb
