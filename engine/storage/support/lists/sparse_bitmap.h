// TVORKELSparseBitmap: a set of record numbers 1 ... BitCount kept as a tree
// of 256-way nodes four levels deep, so that a few records of a table of
// millions cost a few nodes. A node of level 0 gives each child 16,777,216
// values, level 1 65,536, level 2 256; a level-3 node is a leaf of 256 bits.
// Inner nodes keep one bit per child saying "not empty", so searches skip
// empty subtrees with one map search per level. Filters, ranges, the filter
// optimiser, expression results and the table manager's lock sets combine
// these sets in place with And, Or and Not.
//
// A root starts at its initial level and grows (gains levels above it) when a
// value beyond its range is set or a set operation needs more room, so sets
// made at different levels combine correctly.
//
// Values outside 1 ... BitCount are ignored by SetBit and ClearBit and
// answered with false by BitSet and the searches; changing BitCount leaves
// the tree alone and the next set operation confines the set to the limit.
// An object may be stored with a value (in the leaf); a bitmap that owns its
// objects frees them when their values are cleared or dropped and when it is
// freed. Assign shares the source's stored objects: only one of two owning
// bitmaps may then keep them.
// A bitmap belongs to one owner and is used on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/support/lists/bitmap.h"

namespace vorkellb {

class TVORKELSparseBitmap;

// One node of the tree. Its operations work on offsets within its own range
// (1 ... the range of its level) and are used by TVORKELSparseBitmap; the
// public part lets an owner look at the shape of the tree.
class TVORKELSparseBitmapNode : public TVORKELBaseObject {
public:
    TVORKELSparseBitmapNode(TVORKELSparseBitmapNode* Owner, int32_t NodeLevel, bool Minimal, bool OwnsObjects);
    ~TVORKELSparseBitmapNode() override;

    // Nodes come and go by the thousand when sets of a large table are
    // built, copied and dropped: their memory is recycled per thread.
    static void* operator new(std::size_t Size);
    static void operator delete(void* Memory, std::size_t Size) noexcept;

    int32_t GetLevel() const { return FLevel; }
    TVORKELSparseBitmapNode* GetUpperNode() const { return FUpperNode; }
    // In a leaf bit i is value i of its range; in an inner node bit c says
    // that child c holds values.
    const TVORKELBitmap& GetBitmap() const { return FBitmap; }
    // Child c (1 ... 256), null when it was never made or has been freed. A
    // child that is kept for reuse exists while its bit is clear.
    const TVORKELSparseBitmapNode* GetNode(int32_t ChildNum) const;

private:
    friend class TVORKELSparseBitmap;
    using Node = TVORKELSparseBitmapNode;

    bool IsLeaf() const { return FLevel >= 3; }
    bool HasBits() const;
    Node* MakeChild(uint32_t ChildNum);
    Node* Child(uint32_t ChildNum) const { return FNodes[ChildNum - 1].get(); }
    void RemoveChild(uint32_t ChildNum);
    void FreeChildren();

    TVORKELBaseObject* StoredObject(uint32_t Value) const;
    void StoreObject(uint32_t Value, TVORKELBaseObject* Object, bool FreeStoredObject);
    void ReleaseObject(uint32_t Value, bool FreeStoredObject);
    void ReleaseAllObjects();
    void DropObjectsOfClearedValues();

    // Single values (offsets 1 ... range).
    bool BitSet(uint32_t Value, TVORKELBaseObject** Object) const;
    void SetBit(uint32_t Value, TVORKELBaseObject* Object, bool StoreIt, bool FreeStoredObject);
    bool ClearBit(uint32_t Value, bool FreeStoredObject);  // true when the node became empty

    // Searches: the lowest value above Value (0 ... range - 1) and the highest
    // below Value (1 ... range + 1).
    bool NextSet(uint32_t& Value, TVORKELBaseObject** Object) const;
    bool PriorSet(uint32_t& Value, TVORKELBaseObject** Object) const;
    bool NextClear(uint32_t& Value) const;
    bool PriorClear(uint32_t& Value) const;
    // Values at or below Limit.
    int64_t Count(uint32_t Limit) const;

    // Set operations limited to 1 ... Limit (Limit >= 1); each answers whether
    // the node still holds values. The source is empty when null, and a
    // source node of a deeper level stands for a node of this level whose
    // child 1 it is.
    bool AndBits(const Node* Source, uint32_t Limit);
    bool OrBits(const Node* Source, uint32_t Limit);
    bool NotBits(uint32_t Limit);
    void SetBits(uint32_t Limit);
    void ClearBits();
    void Assign(const Node& Source);

    bool SourceHas(const Node* Source, uint32_t ChildNum) const;
    const Node* SourceChild(const Node* Source, uint32_t ChildNum) const;
    void LeafCombine(const Node* Source, uint32_t Limit, int Operation);

    int32_t FLevel;
    TVORKELBitmap FBitmap;
    TVORKELSparseBitmapNode* FUpperNode;
    bool FMinimal;
    bool FOwnsObjects;
    std::vector<std::unique_ptr<TVORKELSparseBitmapNode>> FNodes;  // child c at c - 1
    int32_t FNumNodes = 0;
    std::vector<TVORKELBaseObject*> FObjects;  // value v's object at v - 1 (leaves only)
    int32_t FNumObjects = 0;
    // A minimal node's last child that became empty, out of the tree but
    // kept with its arrays (and its own spare) for the next child it makes:
    // a set whose few values come and go, as the held record locks do, then
    // builds and frees no node per value. One per node, freed with it.
    std::unique_ptr<TVORKELSparseBitmapNode> FSpare;
};

class TVORKELSparseBitmap : public TVORKELBaseObject {
public:
    // Minimal: emptied nodes leave the tree (one per node is kept aside for reuse).
    // OwnsObjects: stored objects are freed by the bitmap.
    // InitialLevel: the level of the root (0 covers every record number).
    TVORKELSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel = 0);
    ~TVORKELSparseBitmap() override;

    int32_t GetBitCount() const { return FBitCount; }
    void SetBitCount(int32_t Value) { FBitCount = Value; }

    bool BitSet(int32_t Value) const;
    // Also returns the object stored with the value (null when none or absent).
    bool BitSet(int32_t Value, TVORKELBaseObject*& StoredObject) const;
    void SetBit(int32_t Value);
    // Stores an object with the value; one stored there before is freed when
    // FreeStoredObject is set and the bitmap owns its objects.
    void SetBit(int32_t Value, TVORKELBaseObject* StoredObject, bool FreeStoredObject);
    // Clears the value and its stored object (freed when asked and owned).
    void ClearBit(int32_t Value, bool FreeStoredObject = true);

    int32_t TotalBitsSet() const;

    // The next value above (below) Value; start with 0. Value is left
    // unchanged when there is none.
    bool NextBitSet(int32_t& Value) const;
    bool NextBitSet(int32_t& Value, TVORKELBaseObject*& StoredObject) const;
    bool PriorBitSet(int32_t& Value) const;
    bool PriorBitSet(int32_t& Value, TVORKELBaseObject*& StoredObject) const;
    // The next value above (below) Value that is not in the set, never above BitCount.
    bool NextBitClear(int32_t& Value) const;
    bool PriorBitClear(int32_t& Value) const;

    // Walk the values above (below) Value, adding 1 to ResultValue for each
    // and leaving Value on the last one counted, until ResultValue reaches
    // MaxBits (true) or the values run out (false).
    bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
    bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;

    // In-place intersection, union and complement, limited to 1 ... BitCount.
    void AndBits(const TVORKELSparseBitmap& Source);
    void OrBits(const TVORKELSparseBitmap& Source);
    void NotBits();
    void SetBits();
    void ClearBits();
    // BitCount and the whole tree copied; stored objects are shared.
    void Assign(const TVORKELSparseBitmap& Source);

    const TVORKELSparseBitmapNode* GetRootNode() const {
        Materialize();
        return FRootNode.get();
    }

private:
    uint32_t RootRange() const;
    // Adds levels above the root until Value lies within its range.
    void GrowRoot(uint32_t Value);
    // Grows the root over every value up to BitCount; false, with every bit
    // cleared, when the bitmap has no values.
    bool GrowRootToBitCount();
    void ConfineToBitCount();
    // The node of Source that stands at this root's level: a source with a
    // wider root meets this root in its chain of first children (null when
    // that chain ends first).
    const TVORKELSparseBitmapNode* SourceAtRootLevel(const TVORKELSparseBitmap& Source) const;
    bool InRange(int32_t Value) const { return Value >= 1 && Value <= FBitCount; }
    // Follows a change to one value in the known shape of the set.
    void NoteSet(int32_t Value);
    void NoteCleared(int32_t Value);
    // Builds the nodes of a set that its shape alone holds (FPending).
    void Materialize() const;

    int32_t FBitCount = 0;
    std::unique_ptr<TVORKELSparseBitmapNode> FRootNode;
    // The set's shape while it is known: exactly 1 ... FFullTo, less FHole
    // when FHole is not 0; FFullTo is -1 when the shape is not known. It lets
    // SetBits on a set that was full before a few appends or one removal set
    // only what is missing instead of filling every leaf again.
    int32_t FFullTo = 0;
    int32_t FHole = 0;
    // The shape alone holds the set and the nodes hold nothing yet: SetBits
    // on an empty set (the visible set of a table opened for a walk in
    // physical order) leaves the leaves unbuilt until something other than
    // a membership test, a count, a walk by value or a change at the shape's
    // hole or end needs them, so that opening a large table costs nothing
    // per record.
    mutable bool FPending = false;
};

}  // namespace vorkellb
