/*
 * Exercises a set of integers from 1 to BitCount that is stored as a tree of 256-way nodes, with a
 * root at level 0 to 3 and leaves at level 3. Helpers read the set back through its searches and
 * walk its nodes, so a test can compare both the values and the shape of the tree. Fixed cases
 * cover limits, stored objects, root growth and combined sets; random runs then compare long
 * operation sequences with a value-by-value twin or a simple model. SetBitCount has to precede
 * SetBit, since values above the limit are ignored.
 */
#include "engine/storage/support/lists/sparse_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vorkellb::TVORKELBaseObject;
using vorkellb::TVORKELSparseBitmap;
using vorkellb::TVORKELSparseBitmapNode;

// 256 * 256 * 256, as a leaf holds 256 values and levels 2 and 1 each multiply that by 256. It is
// also the whole range of a root at level 1; a root at level 2 covers 65536 values and one at
// level 3 covers 256.
constexpr int32_t Span1 = 16777216;  // values under one child of a level-0 node

std::vector<int32_t> ValuesOf(const TVORKELSparseBitmap& Bitmap) {
    std::vector<int32_t> values;
    // The search excludes its start and moves value to what it finds, so 0 takes in value 1 and
    // each find is the start of the next step.
    int32_t value = 0;
    while (Bitmap.NextBitSet(value)) values.push_back(value);
    return values;
}

std::vector<int32_t> ValuesDownward(const TVORKELSparseBitmap& Bitmap) {
    std::vector<int32_t> values;
    // The start is excluded here too, so a set that holds INT32_MAX would not show that value in
    // this list.
    int32_t value = INT32_MAX;
    while (Bitmap.PriorBitSet(value)) values.push_back(value);
    return values;
}

void SetAll(TVORKELSparseBitmap& Bitmap, const std::vector<int32_t>& Values) {
    for (int32_t v : Values) Bitmap.SetBit(v);
}

// The leaf numbers (value div 256 + 1 of their first value) of a tree, in order.
void CollectLeaves(const TVORKELSparseBitmapNode* Node, int64_t First, std::vector<int64_t>& Leaves) {
    // A root at level 3 is itself a leaf and is listed as leaf 1 even when it holds nothing.
    if (Node->GetLevel() == 3) {
        Leaves.push_back((First - 1) / 256 + 1);
        return;
    }
    // Indexed by the level of the node: how many values lie under one of its children.
    static constexpr int64_t spans[] = {Span1, 65536, 256};
    const int64_t span = spans[Node->GetLevel()];
    // Follows the bits, not the node pointers, so emptied nodes that a set keeps for reuse are not
    // listed. For value 999999 First goes 1, 1, 983041, 999937 from level 0 down to level 3, which
    // gives leaf 999936 / 256 + 1 = 3907.
    int32_t child = 0;
    while (Node->GetBitmap().NextBitSet(child)) CollectLeaves(Node->GetNode(child), First + span * (child - 1), Leaves);
}

std::vector<int64_t> LeavesOf(const TVORKELSparseBitmap& Bitmap) {
    std::vector<int64_t> leaves;
    CollectLeaves(Bitmap.GetRootNode(), 1, leaves);
    return leaves;
}

// In a minimal tree a child exists exactly where its parent's bit says that
// it holds values, and every node hangs under its parent one level down: the
// first place where that fails, or empty.
std::string MinimalShapeFault(const TVORKELSparseBitmapNode* Node, const std::string& Path = "root") {
    if (Node->GetLevel() == 3) return {};
    // Children are numbered from 1, so the indexes just outside the range have to answer null.
    if (Node->GetNode(0) != nullptr || Node->GetNode(257) != nullptr) return Path + ": child outside 1 ... 256";
    for (int32_t child = 1; child <= 256; ++child) {
        const TVORKELSparseBitmapNode* node = Node->GetNode(child);
        const std::string path = Path + "/" + std::to_string(child);
        // Catches both a node left behind under a clear bit and a set bit with no node under it.
        if ((node != nullptr) != Node->GetBitmap().BitSet(child)) return path + ": node and bit disagree";
        if (node == nullptr) continue;
        if (node->GetUpperNode() != Node || node->GetLevel() != Node->GetLevel() + 1) return path + ": misplaced";
        // Only children are tested for emptiness, never the root passed in first, because an empty
        // set still has its root.
        if (node->GetBitmap().TotalBitsSet() == 0) return path + ": empty node in the tree";
        std::string fault = MinimalShapeFault(node, path);
        if (!fault.empty()) return fault;
    }
    return {};
}

// An object that counts how many of its kind are alive.
struct Tracked : TVORKELBaseObject {
    explicit Tracked(int& Alive) : FAlive(Alive) { ++FAlive; }
    ~Tracked() override { --FAlive; }
    int& FAlive;
};

// ---------------------------------------------------------------------------

TEST(SparseBitmapTest, MillionRecordTableMakesOneLeafPerUsedBlockAndSearchesInOrder) {
    // The arguments are whether the tree is kept minimal, whether the set owns its stored objects,
    // and the level the root starts at.
    TVORKELSparseBitmap bitmap(false, true, 0);
    bitmap.SetBitCount(1000000);
    // Set out of order on purpose, as the walks below have to sort them. The six values need five
    // leaves: 1 and 256 are the two ends of leaf 1, 257 opens leaf 2, 65536 ends leaf 256 and
    // 65537 opens leaf 257.
    SetAll(bitmap, {999999, 65537, 1, 257, 65536, 256});
    EXPECT_EQ(LeavesOf(bitmap), (std::vector<int64_t>{1, 2, 256, 257, 3907}));
    EXPECT_EQ(ValuesOf(bitmap), (std::vector<int32_t>{1, 256, 257, 65536, 65537, 999999}));
    EXPECT_EQ(ValuesDownward(bitmap), (std::vector<int32_t>{999999, 65537, 65536, 257, 256, 1}));
    EXPECT_EQ(bitmap.TotalBitsSet(), 6);

    int32_t value = 0;
    EXPECT_FALSE(bitmap.PriorBitSet(value));
    // The limit itself is not in the set, so the search passes from it to the value just below.
    value = 1000000;
    EXPECT_TRUE(bitmap.PriorBitSet(value));
    EXPECT_EQ(value, 999999);
    // A search that finds nothing leaves value where it was, which callers can rely on.
    value = 999999;
    EXPECT_FALSE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 999999);
}

TEST(SparseBitmapTest, ValuesOutsideOneToBitCountAreIgnored) {
    TVORKELSparseBitmap bitmap(true, true, 0);
    bitmap.SetBitCount(1000);
    // Both sides of the range and both ends of the integer type. ClearBit is called too, since it
    // has to ignore such values just as SetBit does.
    for (int32_t v : {0, -1, 1001, INT32_MAX, INT32_MIN}) {
        bitmap.SetBit(v);
        EXPECT_FALSE(bitmap.BitSet(v)) << v;
        bitmap.ClearBit(v);
    }
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    // Ignored values must not build nodes on the way either; no bit of the root leads to a leaf.
    EXPECT_EQ(LeavesOf(bitmap).size(), 0u);
    // BitCount is itself a valid value: the range is 1 to 1000 inclusive.
    bitmap.SetBit(1000);
    EXPECT_TRUE(bitmap.BitSet(1000));

    int32_t value = 1000;
    EXPECT_FALSE(bitmap.NextBitSet(value));
    // A negative start counts as lying before value 1, so the upward search still finds the only
    // member.
    value = -7;
    EXPECT_TRUE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 1000);
    value = 0;
    EXPECT_FALSE(bitmap.PriorBitSet(value));
    // Downward there is nothing below value 1, not even a clear one.
    value = -3;
    EXPECT_FALSE(bitmap.PriorBitClear(value));
}

TEST(SparseBitmapTest, LoweringBitCountHidesValuesUntilASetOperationDropsThem) {
    TVORKELSparseBitmap bitmap(true, true, 0);
    bitmap.SetBitCount(1000);
    SetAll(bitmap, {10, 500, 900});
    // 900 is now above the limit, so tests, both walks and the count must pass over it although no
    // call has cleared it.
    bitmap.SetBitCount(600);
    EXPECT_FALSE(bitmap.BitSet(900));
    EXPECT_EQ(ValuesOf(bitmap), (std::vector<int32_t>{10, 500}));
    EXPECT_EQ(ValuesDownward(bitmap), (std::vector<int32_t>{500, 10}));
    EXPECT_EQ(bitmap.TotalBitsSet(), 2);

    TVORKELSparseBitmap empty(true, true, 0);
    bitmap.OrBits(empty);  // confines the tree to the new limit
    // Raising the limit again tells dropped from hidden: 900 would reappear here if it were still
    // in the tree.
    bitmap.SetBitCount(1000);
    EXPECT_EQ(ValuesOf(bitmap), (std::vector<int32_t>{10, 500}));
}

TEST(SparseBitmapTest, ClearSearchesNeverAnswerAboveBitCount) {
    TVORKELSparseBitmap bitmap(false, true, 0);
    bitmap.SetBitCount(300);
    // 300 ends inside leaf 2, which covers 257 to 512. The bits for 301 to 512 are unset there,
    // and the clear searches must not offer them as answers.
    bitmap.SetBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 300);
    int32_t value = 0;
    EXPECT_FALSE(bitmap.NextBitClear(value));
    // One above the limit, so that 300 itself is among the values looked at.
    value = 301;
    EXPECT_FALSE(bitmap.PriorBitClear(value));
    // 256 and 1 are the last and first values of leaf 1, where a search that is off by one at a
    // leaf border would go wrong.
    bitmap.ClearBit(256);
    bitmap.ClearBit(1);
    value = 0;
    EXPECT_TRUE(bitmap.NextBitClear(value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(bitmap.NextBitClear(value));
    EXPECT_EQ(value, 256);
    EXPECT_FALSE(bitmap.NextBitClear(value));
    // A start far above the limit is treated as just above it. 257 to 300 are set, so the first
    // clear value below is 256.
    value = 100000;
    EXPECT_TRUE(bitmap.PriorBitClear(value));
    EXPECT_EQ(value, 256);
    EXPECT_TRUE(bitmap.PriorBitClear(value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(bitmap.PriorBitClear(value));

    // An empty set: every value is clear, from the first to BitCount.
    TVORKELSparseBitmap empty(true, true, 0);
    // No value has been set, so the answers come from the limit and not from bits in a leaf. 70000
    // is found from 69999, and from 70000 there is nothing more.
    empty.SetBitCount(70000);
    value = 69999;
    EXPECT_TRUE(empty.NextBitClear(value));
    EXPECT_EQ(value, 70000);
    EXPECT_FALSE(empty.NextBitClear(value));
    value = INT32_MAX;
    EXPECT_TRUE(empty.PriorBitClear(value));
    EXPECT_EQ(value, 70000);
}

TEST(SparseBitmapTest, CountingWalksReportWhetherMaxBitsWasReached) {
    TVORKELSparseBitmap bitmap(true, true, 0);
    bitmap.SetBitCount(1000);
    SetAll(bitmap, {2, 5, 9, 12});
    int32_t value = 0, result = 0;
    // Ten are asked for and four exist. The walk answers false but still leaves value on the last
    // one found and their number in result.
    EXPECT_FALSE(bitmap.NextBitsSet(value, result, 10));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(result, 4);
    value = 0, result = 0;
    // With a maximum of 3 the walk stops on 9, the third member, and does not go on to 12.
    EXPECT_TRUE(bitmap.NextBitsSet(value, result, 3));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(result, 3);
    value = 1000, result = 0;
    EXPECT_FALSE(bitmap.NextBitsSet(value, result, 3));
    EXPECT_EQ(result, 0);

    TVORKELSparseBitmap other(true, true, 0);
    other.SetBitCount(1000);
    SetAll(other, {1, 2, 3, 256, 257});
    value = 300, result = 0;
    // Counts 257, 256, 3 and 2 and stops there. The first two lie in different leaves, so the walk
    // also crosses a leaf border.
    EXPECT_TRUE(other.PriorBitsSet(value, result, 4));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(result, 4);
    value = 0, result = 0;
    EXPECT_FALSE(other.PriorBitsSet(value, result, 4));
    EXPECT_EQ(result, 0);
}

TEST(SparseBitmapTest, NotAndAndStayWithinBitCount) {
    TVORKELSparseBitmap bitmap(true, true, 0);
    bitmap.SetBitCount(300);
    bitmap.SetBit(1);
    // Turns {1} into 2 to 300, which is 299 values. The rest of leaf 2, from 301 to 512, has to
    // stay out of the set.
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 299);
    int32_t value = 0;
    EXPECT_TRUE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 2);
    value = INT32_MAX;
    EXPECT_TRUE(bitmap.PriorBitSet(value));
    EXPECT_EQ(value, 300);

    TVORKELSparseBitmap wide(true, true, 0);
    wide.SetBitCount(100000);
    wide.SetBits();
    // The other set reaches far beyond this one, but an intersection cannot add members, whatever
    // the other limit is.
    bitmap.AndBits(wide);
    EXPECT_EQ(bitmap.TotalBitsSet(), 299);
    // With the limit out of the way, a stray value above 300 would now change the count or be
    // found by the search.
    bitmap.SetBitCount(100000);
    EXPECT_EQ(bitmap.TotalBitsSet(), 299);
    value = 300;
    EXPECT_FALSE(bitmap.NextBitSet(value));
}

// Raising BitCount afterwards shows what the tree really holds: nothing above
// the limit the operation ran with.
TEST(SparseBitmapTest, WholeSetOperationsLeaveNothingAboveTheLimitInTheTree) {
    TVORKELSparseBitmap full(true, true, 0);
    full.SetBitCount(100000);
    full.SetBits();
    struct Case {
        const char* Name;
        void (*Run)(TVORKELSparseBitmap& Bitmap, const TVORKELSparseBitmap& Full);
        int32_t Expected;
    };
    // At limit 300 each run begins with 1 and 290 visible and 5000 hidden. Not leaves 300 - 2 =
    // 298, a full set and a union with one give 300, and an intersection with the full set keeps
    // the 2 visible values.
    const Case cases[] = {
        {"not", [](TVORKELSparseBitmap& b, const TVORKELSparseBitmap&) { b.NotBits(); }, 298},
        {"set", [](TVORKELSparseBitmap& b, const TVORKELSparseBitmap&) { b.SetBits(); }, 300},
        {"or", [](TVORKELSparseBitmap& b, const TVORKELSparseBitmap& f) { b.OrBits(f); }, 300},
        {"and", [](TVORKELSparseBitmap& b, const TVORKELSparseBitmap& f) { b.AndBits(f); }, 2},
    };
    for (const Case& c : cases) {
        for (int32_t level = 0; level <= 3; ++level) {
            // Levels 0 and 2 run as minimal trees, 1 and 3 as trees that keep their nodes. A root
            // starting at level 3 covers only 256 values and has to grow for 290 and 5000.
            TVORKELSparseBitmap bitmap(level % 2 == 0, true, level);
            bitmap.SetBitCount(100000);
            bitmap.SetBit(1);
            bitmap.SetBit(290);  // in the leaf that the limit cuts
            bitmap.SetBit(5000);  // beyond the limit below: dropped by every operation
            bitmap.SetBitCount(300);
            c.Run(bitmap, full);
            // The count stops at BitCount, so the limit has to go back up before leftovers can be
            // counted.
            bitmap.SetBitCount(100000);
            EXPECT_EQ(bitmap.TotalBitsSet(), c.Expected) << c.Name << " at level " << level;
        }
    }
}

TEST(SparseBitmapTest, ClearingTheLastValueOfALeafFreesItOnlyWhenMinimal) {
    for (bool minimal : {true, false}) {
        TVORKELSparseBitmap bitmap(minimal, true, 0);
        bitmap.SetBitCount(100000000);
        bitmap.SetBit(50000000);
        const TVORKELSparseBitmapNode* root = bitmap.GetRootNode();
        // 50000000 / 16777216 is 2, so the value lies under child 3. The short formula works
        // because the value is not a multiple of the span; a multiple would be the last value of
        // the child before.
        const int32_t child = 50000000 / Span1 + 1;
        ASSERT_NE(root->GetNode(child), nullptr);
        bitmap.ClearBit(50000000);
        EXPECT_EQ(bitmap.TotalBitsSet(), 0);
        // The bit in the root has to go in both modes, because walks follow the bits and must not
        // enter an emptied child.
        EXPECT_EQ(root->GetBitmap().TotalBitsSet(), 0);
        EXPECT_EQ(bitmap.GetRootNode(), root);  // the root itself stays
        if (minimal) {
            // The emptied leaf takes its emptied parents with it, up to but not including the
            // root.
            EXPECT_EQ(root->GetNode(child), nullptr);
        } else {
            // Kept, cleared, down to the leaf, for reuse.
            const TVORKELSparseBitmapNode* node = root->GetNode(child);
            // Here a node may exist under a clear bit, which is why MinimalShapeFault is applied
            // only to minimal sets.
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->GetBitmap().TotalBitsSet(), 0);
            EXPECT_EQ(node->GetUpperNode(), root);
        }
    }

    // A leaf that still holds a value stays, and so do its parents.
    TVORKELSparseBitmap bitmap(true, true, 0);
    bitmap.SetBitCount(1000);
    // 3 and 4 share leaf 1, and 600 lies in leaf 3. Leaf 1 therefore has to survive the first
    // ClearBit and go with the second.
    SetAll(bitmap, {3, 4, 600});
    bitmap.ClearBit(3);
    EXPECT_EQ(LeavesOf(bitmap), (std::vector<int64_t>{1, 3}));
    bitmap.ClearBit(4);
    EXPECT_EQ(LeavesOf(bitmap), (std::vector<int64_t>{3}));
}

// The table manager's lock sets: a value or two held at a time, set and
// cleared over and over while the next record numbers move through leaves,
// inner nodes and root levels. Emptied nodes come back for the next values:
// neither their bits nor their stored objects may come back with them, and
// the tree shows only what holds values.
TEST(SparseBitmapTest, AMinimalSetWhoseValuesComeAndGoStaysExact) {
    struct Case {
        const char* Name;
        int32_t InitialLevel;
        std::vector<int32_t> Values;  // taken in turn; Held of them at a time
        size_t Held;
    };
    // The values lie on both sides of leaf, level 2 and level 1 borders. With one held at a time
    // the tree runs empty after each value; with two, one value stays while its neighbour's nodes
    // come and go. A value must not be repeated while it is still held, or the expected list would
    // contain it twice.
    const Case cases[] = {
        {"one value after another", 0, {5, 6, 256, 257, 513, 65536, 65537, 70000, Span1, Span1 + 1, 3, INT32_MAX}, 1},
        {"back and forth over leaves", 0, {1, 300, 2, 65600, 4, Span1 + 300, 1, 300}, 1},
        {"two at a time", 0, {10, 11, 256, 257, 65536, 65537, 9, 100000, Span1 + 5, 7}, 2},
        {"shallow root grown", 2, {1, 256, 257, 65536, 65537, 300, Span1 + 2, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int alive = 0;
        {
            TVORKELSparseBitmap bitmap(true, true, c.InitialLevel);
            bitmap.SetBitCount(INT32_MAX);
            std::vector<int32_t> held;
            std::vector<TVORKELBaseObject*> objects;
            for (size_t i = 0; i < c.Values.size(); ++i) {
                const int32_t value = c.Values[i];
                SCOPED_TRACE(testing::Message() << "value " << value);
                // Every other value carries an object, so that a reused leaf
                // is tried both with and without one.
                TVORKELBaseObject* object = i % 2 == 0 ? new Tracked(alive) : nullptr;
                if (object != nullptr)
                    bitmap.SetBit(value, object, true);
                else
                    bitmap.SetBit(value);
                held.push_back(value);
                objects.push_back(object);
                // held keeps the order of setting, which decides what is cleared next, so a copy
                // is sorted for the comparison.
                std::vector<int32_t> sorted = held;
                std::sort(sorted.begin(), sorted.end());
                ASSERT_EQ(ValuesOf(bitmap), sorted);
                for (size_t h = 0; h < held.size(); ++h) {
                    // Starts as a non-null pointer that is never followed. For a value without an
                    // object, BitSet has to write null over it; leaving it alone would fail the
                    // comparison.
                    TVORKELBaseObject* stored = reinterpret_cast<TVORKELBaseObject*>(1);
                    ASSERT_TRUE(bitmap.BitSet(held[h], stored));
                    EXPECT_EQ(stored, objects[h]);
                }
                ASSERT_EQ(MinimalShapeFault(bitmap.GetRootNode()), "");
                // The oldest value leaves first. Its place in objects goes too, so that both
                // vectors stay in step.
                if (held.size() == c.Held) {
                    bitmap.ClearBit(held.front());
                    held.erase(held.begin());
                    objects.erase(objects.begin());
                }
                // ClearBit without a second argument frees the stored object, so those alive are
                // exactly the objects of the values still held.
                EXPECT_EQ(alive, static_cast<int>(std::count_if(objects.begin(), objects.end(),
                                                                [](TVORKELBaseObject* o) { return o != nullptr; })));
                ASSERT_EQ(MinimalShapeFault(bitmap.GetRootNode()), "");
            }
            for (int32_t value : held) bitmap.ClearBit(value);
            EXPECT_EQ(alive, 0);
            EXPECT_EQ(bitmap.TotalBitsSet(), 0);
            EXPECT_EQ(LeavesOf(bitmap), std::vector<int64_t>{});
            EXPECT_EQ(MinimalShapeFault(bitmap.GetRootNode()), "");
            // Filled again after emptying, by value and whole.
            SetAll(bitmap, {1, 70000, Span1 + 9});
            EXPECT_EQ(ValuesOf(bitmap), (std::vector<int32_t>{1, 70000, Span1 + 9}));
            EXPECT_EQ(MinimalShapeFault(bitmap.GetRootNode()), "");
            bitmap.SetBitCount(600);
            // SetBits has to drop 70000 and Span1 + 9, which are above the new limit, and fill the
            // rest. 600 values need three leaves: 1 to 256, 257 to 512 and the start of the third.
            bitmap.SetBits();
            EXPECT_EQ(bitmap.TotalBitsSet(), 600);
            EXPECT_EQ(LeavesOf(bitmap), (std::vector<int64_t>{1, 2, 3}));
            EXPECT_EQ(MinimalShapeFault(bitmap.GetRootNode()), "");
            // A copy of an empty set whose root has another level changes the
            // root's level: nodes set aside for the old level must not come back.
            bitmap.ClearBits();
            bitmap.SetBit(5);
            bitmap.ClearBit(5);
            TVORKELSparseBitmap shallow(true, true, 2);
            shallow.SetBitCount(256);
            bitmap.Assign(shallow);
            // Assign also took over the limit of 256, so without this call the larger values below
            // would be ignored.
            bitmap.SetBitCount(INT32_MAX);
            SetAll(bitmap, {1000, 2, 70000, Span1 + 9});
            // 70000 is alone under its level 2 node, so that node and its leaf are both emptied.
            // 65537 lies in the same range of 65536 values but in another leaf, and needs nodes
            // there again at once.
            bitmap.ClearBit(70000);
            bitmap.SetBit(65537);
            EXPECT_EQ(ValuesOf(bitmap), (std::vector<int32_t>{2, 1000, 65537, Span1 + 9}));
            EXPECT_EQ(MinimalShapeFault(bitmap.GetRootNode()), "");
        }
        EXPECT_EQ(alive, 0);
    }
}

TEST(SparseBitmapTest, OwnedStoredObjectsAreFreedWithTheirValues) {
    int alive = 0;
    {
        // The block ends before the last check, so that the destructor's own freeing is tested as
        // well.
        TVORKELSparseBitmap bitmap(true, true, 0);
        bitmap.SetBitCount(1000);
        auto* first = new Tracked(alive);
        bitmap.SetBit(10, first, true);
        bitmap.SetBit(20, new Tracked(alive), true);
        bitmap.SetBit(30, new Tracked(alive), true);
        bitmap.SetBit(40, new Tracked(alive), true);
        EXPECT_EQ(alive, 4);

        TVORKELBaseObject* object = nullptr;
        EXPECT_TRUE(bitmap.BitSet(10, object));
        EXPECT_EQ(object, first);
        // The search delivers the object stored with the value it finds, not the one at the start
        // value.
        int32_t value = 10;
        EXPECT_TRUE(bitmap.NextBitSet(value, object));
        EXPECT_EQ(value, 20);
        EXPECT_NE(object, nullptr);
        value = 10;
        EXPECT_FALSE(bitmap.PriorBitSet(value, object));

        bitmap.SetBit(10, new Tracked(alive), true);  // replaces and frees the first
        EXPECT_EQ(alive, 4);
        bitmap.SetBit(10);  // a plain set keeps the stored object
        EXPECT_TRUE(bitmap.BitSet(10, object));
        EXPECT_NE(object, nullptr);

        bitmap.ClearBit(20, true);
        EXPECT_EQ(alive, 3);
        // The pointer has to be fetched before the value is cleared, as the set no longer knows
        // the object afterwards.
        bitmap.BitSet(30, object);
        bitmap.ClearBit(30, false);  // handed back to the caller
        EXPECT_EQ(alive, 3);
        delete object;
        EXPECT_EQ(alive, 2);
        // A value that is not in the set writes null to object, which also replaces the pointer
        // just deleted.
        EXPECT_FALSE(bitmap.BitSet(30, object));
        EXPECT_EQ(object, nullptr);

        // A set operation that drops a value frees its object.
        bitmap.SetBitCount(35);
        TVORKELSparseBitmap empty(true, true, 0);
        bitmap.OrBits(empty);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(SparseBitmapTest, ClearBitsFreesOwnedObjectsAndForgetsOthers) {
    int alive = 0;
    // Lives on the stack, so a set must not delete it. Its count of 1 is part of the expected
    // numbers below.
    Tracked kept(alive);
    {
        TVORKELSparseBitmap borrowed(false, false, 0);
        borrowed.SetBitCount(100);
        borrowed.SetBit(5, &kept, true);
        borrowed.ClearBits();
        EXPECT_EQ(alive, 1);
        // This set keeps its nodes, so value 5 can land in the same leaf again. The old pointer
        // must not come back with it, and a plain SetBit has to show null.
        borrowed.SetBit(5);
        TVORKELBaseObject* object = &kept;
        EXPECT_TRUE(borrowed.BitSet(5, object));
        EXPECT_EQ(object, nullptr);
    }
    TVORKELSparseBitmap owning(false, true, 0);
    owning.SetBitCount(100);
    // Two are alive from here until ClearBits; the 1 left at the end is the object on the stack.
    owning.SetBit(5, new Tracked(alive), true);
    owning.ClearBits();
    EXPECT_EQ(alive, 1);
}

TEST(SparseBitmapTest, AssignCopiesTheTreeAndSharesStoredObjects) {
    int alive = 0;
    Tracked shared(alive);
    // Neither set owns its objects, because after Assign both hold the same pointer and two owners
    // would each free it.
    TVORKELSparseBitmap source(true, false, 1);
    source.SetBitCount(20000000);
    SetAll(source, {1, 70000, 19999999});
    // The value is already in the set, so this only attaches an object to it.
    source.SetBit(70000, &shared, false);
    TVORKELSparseBitmap target(false, false, 0);
    target.SetBitCount(5);
    target.SetBit(3);
    // Replaces everything in the target: value 3 goes, the limit of 5 becomes that of the source,
    // and a tree with another starting level is taken over.
    target.Assign(source);
    EXPECT_EQ(target.GetBitCount(), 20000000);
    EXPECT_EQ(ValuesOf(target), (std::vector<int32_t>{1, 70000, 19999999}));
    TVORKELBaseObject* object = nullptr;
    EXPECT_TRUE(target.BitSet(70000, object));
    EXPECT_EQ(object, &shared);
    // Emptying the source must not touch the copy: nodes are copied, and only the stored objects
    // are shared.
    source.ClearBits();
    EXPECT_EQ(ValuesOf(target), (std::vector<int32_t>{1, 70000, 19999999}));
    target.Assign(source);
    EXPECT_TRUE(ValuesOf(target).empty());
}

TEST(SparseBitmapTest, RootGrowsWhenAValueBeyondItsRangeIsSet) {
    struct Case {
        int32_t Level;
        int32_t Value;
    };
    // Mostly the first value past the range of each starting level, plus some far beyond. The
    // largest is INT32_MAX - 1, since ValuesDownward starts at INT32_MAX and would not list that
    // value itself.
    for (const Case c : {Case{1, Span1 + 1}, Case{1, 2000000000}, Case{2, 65537}, Case{3, 257}, Case{3, INT32_MAX - 1}}) {
        for (bool minimal : {true, false}) {
            TVORKELSparseBitmap bitmap(minimal, true, c.Level);
            bitmap.SetBitCount(INT32_MAX);
            // Set while the root is still shallow, so growing has to carry existing content under
            // the new root without moving it to other values.
            bitmap.SetBit(5);
            bitmap.SetBit(c.Value);
            // Level numbers fall as the tree grows upward, with 0 at the top.
            EXPECT_LT(bitmap.GetRootNode()->GetLevel(), c.Level);
            EXPECT_TRUE(bitmap.BitSet(5));
            EXPECT_TRUE(bitmap.BitSet(c.Value));
            EXPECT_EQ(ValuesOf(bitmap), (std::vector<int32_t>{5, c.Value}));
            EXPECT_EQ(ValuesDownward(bitmap), (std::vector<int32_t>{c.Value, 5}));
            EXPECT_EQ(bitmap.TotalBitsSet(), 2);
            bitmap.ClearBit(c.Value);
            EXPECT_EQ(ValuesOf(bitmap), (std::vector<int32_t>{5}));
        }
    }
}

// Sets made at different initial levels combine as sets of the same values.
TEST(SparseBitmapTest, SetOperationsBetweenRootsOfDifferentLevelsCombineCorrectly) {
    // Both lists have values at the borders of leaves and of higher nodes. They share 200, 257,
    // 65537, Span1 and 30000000, which is the whole intersection.
    const std::vector<int32_t> left = {1, 200, 256, 257, 65536, 65537, 70000, Span1, Span1 + 1, 30000000};
    const std::vector<int32_t> right = {2, 200, 257, 65537, 100000, Span1, 30000000, 40000000};
    // Between 30000000 and 40000000, so one value of the right set lies beyond the left set's
    // limit.
    const int32_t bitCount = 35000000;
    for (int32_t leftLevel = 0; leftLevel <= 3; ++leftLevel) {
        for (int32_t rightLevel = 0; rightLevel <= 3; ++rightLevel) {
            for (int operation = 0; operation < 2; ++operation) {
                SCOPED_TRACE(testing::Message() << "levels " << leftLevel << "/" << rightLevel << " op "
                                                << (operation == 0 ? "and" : "or"));
                // Values set one range at a time make the roots grow one step at a time.
                TVORKELSparseBitmap a(leftLevel % 2 == 0, true, leftLevel);
                a.SetBitCount(bitCount);
                SetAll(a, left);
                // The parity is the opposite of the one used for a, so equal levels pair a minimal
                // tree with one that keeps its nodes, while levels of different parity pair two of
                // the same kind.
                TVORKELSparseBitmap b(rightLevel % 2 == 1, true, rightLevel);
                // A wider limit than that of a; the result has to follow the limit of a. 40000000
                // is therefore a member here and must still be absent after the union.
                b.SetBitCount(INT32_MAX);
                SetAll(b, right);

                std::set<int32_t> expected;
                const std::set<int32_t> l(left.begin(), left.end()), r(right.begin(), right.end());
                if (operation == 0) {
                    for (int32_t v : l)
                        if (r.count(v)) expected.insert(v);
                    a.AndBits(b);
                } else {
                    // The union has the 10 values on the left plus 2 and 100000, so 12 in all.
                    expected = l;
                    for (int32_t v : r)
                        if (v <= bitCount) expected.insert(v);
                    a.OrBits(b);
                }
                EXPECT_EQ(ValuesOf(a), std::vector<int32_t>(expected.begin(), expected.end()));
                EXPECT_EQ(a.TotalBitsSet(), static_cast<int32_t>(expected.size()));
            }
        }
    }
}

// Roots that never grew (values only in their own range) beside level-0 sets.
TEST(SparseBitmapTest, ShallowRootsCombineWithLevelZeroSets) {
    for (int32_t level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        TVORKELSparseBitmap shallow(true, true, level);
        // A limit of 256 keeps the values within reach of even a level 3 root, so none of these
        // roots has to grow.
        shallow.SetBitCount(256);
        SetAll(shallow, {1, 100, 256});
        TVORKELSparseBitmap deep(false, true, 0);
        deep.SetBitCount(100000);
        SetAll(deep, {100, 256, 257, 99999});

        TVORKELSparseBitmap work(true, true, 0);
        work.Assign(deep);
        work.AndBits(shallow);
        EXPECT_EQ(ValuesOf(work), (std::vector<int32_t>{100, 256}));
        // AndBits changed work in place, so it needs a fresh copy before the union.
        work.Assign(deep);
        work.OrBits(shallow);
        EXPECT_EQ(ValuesOf(work), (std::vector<int32_t>{1, 100, 256, 257, 99999}));

        TVORKELSparseBitmap narrow(false, true, level);
        narrow.Assign(shallow);
        // Assign brought the limit of 256 with it. Without raising it, the union would be cut off
        // before 257.
        narrow.SetBitCount(100000);
        narrow.OrBits(deep);
        EXPECT_EQ(ValuesOf(narrow), (std::vector<int32_t>{1, 100, 256, 257, 99999}));
        narrow.Assign(shallow);
        narrow.SetBitCount(100000);
        // Now everything but 1, 100 and 256. Intersecting that with deep gives deep without the
        // shallow values, which leaves 257 and 99999.
        narrow.NotBits();
        EXPECT_EQ(narrow.TotalBitsSet(), 100000 - 3);
        narrow.AndBits(deep);
        EXPECT_EQ(ValuesOf(narrow), (std::vector<int32_t>{257, 99999}));
    }
}

// A table walked in physical order keeps a set of every record slot and sets
// it whole again after each append or delete. Whatever happened to the set
// in between (values set or cleared, the limit moved, another set assigned
// or combined), SetBits leaves exactly 1 ... BitCount, and the set answers
// as that set afterwards.
// A full set made by SetBits on an empty one (the visible set of a table
// opened for a walk in physical order) answers every question, and takes
// appends, deletes, growth and whole-set operations, exactly as the same set
// made value by value does.
TEST(SparseBitmapTest, AFullSetMadeWholeAnswersAsOneMadeValueByValue) {
    // One value, the last leaf slot but one, an exactly full leaf, one value into the second leaf,
    // and twelve leaves with the last one partly filled.
    for (const int32_t start : {1, 255, 256, 257, 3000}) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        // The seed comes from the start value, so a failure repeats with the same steps.
        std::mt19937 random(static_cast<uint32_t>(start));
        // Gives 0 to n - 1. n has to be above 0, or the remainder would divide by zero.
        auto below = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
        TVORKELSparseBitmap whole(true, false);
        TVORKELSparseBitmap byValue(true, false);
        int32_t count = start;
        whole.SetBitCount(count);
        whole.SetBits();
        byValue.SetBitCount(count);
        for (int32_t v = 1; v <= count; ++v) byValue.SetBit(v);
        auto clears = [](const TVORKELSparseBitmap& Bitmap, bool Upward, int32_t From) {
            std::vector<int32_t> values;
            int32_t v = From;
            while (Upward ? Bitmap.NextBitClear(v) : Bitmap.PriorBitClear(v)) values.push_back(v);
            return values;
        };
        // A failed ASSERT in here returns only from the lambda, so the loop below has to ask
        // HasFatalFailure before it goes on.
        auto same = [&](int step, int kind) {
            SCOPED_TRACE(testing::Message() << "step " << step << ", change " << kind);
            ASSERT_EQ(whole.TotalBitsSet(), byValue.TotalBitsSet());
            // Goes past the range at both ends, so 0, -1 and the values just above the limit are
            // compared too.
            for (int32_t v = -1; v <= count + 2; ++v) ASSERT_EQ(whole.BitSet(v), byValue.BitSet(v)) << v;
            for (int i = 0; i < 8; ++i) {
                // From -1 to count + 1, which lets searches start outside the range on either
                // side.
                const int32_t from = below(count + 3) - 1;
                int32_t a = from, b = from;
                ASSERT_EQ(whole.NextBitSet(a), byValue.NextBitSet(b)) << from;
                ASSERT_EQ(a, b) << from;
                a = from, b = from;
                ASSERT_EQ(whole.PriorBitSet(a), byValue.PriorBitSet(b)) << from;
                ASSERT_EQ(a, b) << from;
            }
            ASSERT_EQ(ValuesOf(whole), ValuesOf(byValue));
            ASSERT_EQ(ValuesDownward(whole), ValuesDownward(byValue));
        };
        for (int step = 0; step < 300; ++step) {
            const int kind = below(9);
            if (kind == 0) {
                // An append, the visible set refreshed.
                ++count;
                // The limit has to rise first; the other way round SetBit would ignore the new
                // value.
                for (TVORKELSparseBitmap* b : {&whole, &byValue}) {
                    b->SetBitCount(count);
                    b->SetBit(count);
                }
            } else if (kind == 1 && count > 0) {
                // A delete, then perhaps the slot taken again.
                const int32_t v = 1 + below(count);
                whole.ClearBit(v);
                byValue.ClearBit(v);
                // Compared while the slot is still free, since setting it again would hide a fault
                // in the delete.
                same(step, kind);
                if (below(2) == 0) {
                    whole.SetBit(v);
                    byValue.SetBit(v);
                }
            } else if (kind == 2) {
                // Growth without values, then perhaps a refresh of the whole.
                count += below(70);
                whole.SetBitCount(count);
                byValue.SetBitCount(count);
                same(step, kind);
                if (below(2) == 0) {
                    whole.SetBits();
                    byValue.SetBits();
                }
            } else if (kind == 3 && count > 0) {
                // A value set far beyond the shape's end.
                count += 300;
                whole.SetBitCount(count);
                byValue.SetBitCount(count);
                whole.SetBit(count);
                byValue.SetBit(count);
            } else if (kind == 4) {
                // From 0 upward and from count + 1 downward, so that the first and the last value
                // can both be reported.
                ASSERT_EQ(clears(whole, true, 0), clears(byValue, true, 0)) << "step " << step;
                ASSERT_EQ(clears(whole, false, count + 1), clears(byValue, false, count + 1)) << "step " << step;
            } else if (kind == 5 && count > 0) {
                // A tree that keeps its nodes, with up to 20 random members; repeats are harmless.
                TVORKELSparseBitmap other(false, false);
                other.SetBitCount(count);
                for (int i = 0; i < 20; ++i) other.SetBit(1 + below(count));
                if (below(2) == 0) {
                    whole.AndBits(other);
                    byValue.AndBits(other);
                } else {
                    whole.OrBits(other);
                    byValue.OrBits(other);
                }
            } else if (kind == 6) {
                // A full set, made again the way a new cursor makes it.
                whole.ClearBits();
                whole.SetBits();
                byValue.ClearBits();
                for (int32_t v = 1; v <= count; ++v) byValue.SetBit(v);
            } else if (kind == 7) {
                // Only one of the two sets makes the round trip. It must not change any value, so
                // byValue needs no matching step.
                TVORKELSparseBitmap copy(true, false);
                copy.Assign(whole);
                whole.Assign(copy);
            } else {
                whole.NotBits();
                byValue.NotBits();
            }
            same(step, kind);
            if (HasFatalFailure()) return;
        }
        // Both trees are minimal, so equal values also have to mean equal leaves, however the sets
        // were built.
        EXPECT_EQ(LeavesOf(whole), LeavesOf(byValue));
    }
}

TEST(SparseBitmapTest, SetBitsAfterAnyChangeLeavesExactlyOneToBitCount) {
    for (const bool minimal : {false, true}) {
        std::mt19937 random(minimal ? 7u : 11u);
        auto below = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
        TVORKELSparseBitmap bitmap(minimal, true);
        TVORKELSparseBitmap other(false, true);
        int32_t count = 0;
        for (int step = 0; step < 4000; ++step) {
            // 11 has no branch, so SetBits is also tried on a set that nothing has changed.
            const int kind = below(12);
            if (kind == 0) {
                // Only the number moves here; the limit and the values follow in the common part
                // after the branches.
                count += 1 + below(3);  // appends
            } else if (kind == 1 && count > 0) {
                bitmap.ClearBit(1 + below(count));  // a delete
            } else if (kind == 2 && count > 0) {
                bitmap.ClearBit(1 + below(count));  // two deletes between refreshes
                bitmap.ClearBit(1 + below(count));
            } else if (kind == 3) {
                // Cuts off up to 299 values and stops at 0, so an empty range comes up too.
                count = std::max(0, count - below(300));  // a cut
            } else if (kind == 4) {
                count += 60 + below(20);  // more appends than are set one by one
            } else if (kind == 5 && count > 0) {
                bitmap.SetBit(1 + below(count));
                bitmap.ClearBit(count);
                // The limit is still count at this point, so this value has to be ignored.
                bitmap.SetBit(count + 1);
            } else if (kind == 6) {
                other.SetBitCount(count + below(5));
                other.ClearBits();
                if (count > 0) other.SetBit(1 + below(count));
                // Assign replaces the limit as well as the values; the common part below sets the
                // limit back to count.
                bitmap.Assign(other);
            } else if (kind == 7) {
                other.SetBitCount(count);
                other.SetBits();
                bitmap.AndBits(other);
            } else if (kind == 8) {
                bitmap.NotBits();
            } else if (kind == 9) {
                bitmap.ClearBits();
            } else if (kind == 10) {
                bitmap.SetBitCount(count + 1);
                // Truly enters the tree, as the limit was raised first. Lowering the limit below
                // only hides it, and SetBits has to remove it.
                bitmap.SetBit(count + 1);  // a value the next limit hides
            }
            bitmap.SetBitCount(count);
            bitmap.SetBits();
            std::vector<int32_t> want(static_cast<std::size_t>(count));
            for (int32_t v = 1; v <= count; ++v) want[static_cast<std::size_t>(v - 1)] = v;
            ASSERT_EQ(ValuesOf(bitmap), want) << "step " << step << ", change " << kind;
            ASSERT_EQ(bitmap.TotalBitsSet(), count) << "step " << step;
            int32_t next = count;
            ASSERT_FALSE(bitmap.NextBitSet(next)) << "step " << step;
            // Room for a hundred values above the old end: leftovers that the lower limit hid
            // would be found from count upward.
            bitmap.SetBitCount(count + 100);  // nothing beyond the old limit is set
            int32_t beyond = count;
            ASSERT_FALSE(bitmap.NextBitSet(beyond)) << "step " << step << ": " << beyond;
            // Put back so that the next change starts from a set whose limit is count.
            bitmap.SetBitCount(count);
        }
    }
}

// ---------------------------------------------------------------------------
// Random operations against a model. The model keeps the set as a small
// std::set and a complement flag, so that Not and the set operations with
// complemented sources stay cheap to follow even over tens of millions of
// values: the set is {v in 1 ... BitCount : (v in Values) != Complement}.

struct SetModel {
    // The exceptions: members when Complement is false, non-members when it is true. They have to
    // stay within 1 to BitCount, as Count subtracts their number.
    std::set<int32_t> Values;
    bool Complement = false;
    int32_t BitCount = 0;

    bool Has(int32_t v) const { return v >= 1 && v <= BitCount && (Values.count(v) != 0) != Complement; }
    int64_t Count() const { return Complement ? BitCount - static_cast<int64_t>(Values.size()) : Values.size(); }

    void Set(int32_t v, bool On) {
        if (v < 1 || v > BitCount) return;
        // Adding a member to a plain set and removing one from a complemented set both put v into
        // Values. With BitCount 10, Complement true and Values {3}, Set(3, true) erases 3 and the
        // set is full.
        if (On != Complement)
            Values.insert(v);
        else
            Values.erase(v);
    }

    // The next value above From that is in the set (Member) or not.
    bool Next(int32_t From, bool Member, int32_t& Result) const {
        if (From >= BitCount) return false;
        // Held in 64 bits because the loop below can step past BitCount, which may be INT32_MAX.
        int64_t v = std::max(From, 0);
        if (Member != Complement) {  // the members are Values
            auto it = Values.upper_bound(static_cast<int32_t>(v));
            if (it == Values.end()) return false;
            Result = *it;
            return true;
        }
        // What is looked for lies outside Values, so each step passes one element of Values. The
        // loop stays short however large BitCount is.
        for (++v; v <= BitCount && Values.count(static_cast<int32_t>(v)); ++v) {
        }
        if (v > BitCount) return false;
        Result = static_cast<int32_t>(v);
        return true;
    }

    bool Prior(int32_t From, bool Member, int32_t& Result) const {
        if (From <= 0) return false;
        // A start above the range counts as one above BitCount. The sum needs 64 bits when
        // BitCount is INT32_MAX.
        const int64_t bound = std::min<int64_t>(From, int64_t{BitCount} + 1);
        if (Member != Complement) {
            auto it = Values.lower_bound(static_cast<int32_t>(std::min<int64_t>(bound, INT32_MAX)));
            if (it == Values.begin()) return false;
            // lower_bound gives the first element not below the bound, so the one before it is the
            // largest below; at begin there is none.
            Result = *std::prev(it);
            return true;
        }
        int64_t v = bound - 1;
        while (v >= 1 && Values.count(static_cast<int32_t>(v))) --v;
        if (v < 1) return false;
        Result = static_cast<int32_t>(v);
        return true;
    }
};

struct RandomConfig {
    int32_t BitCount;
    int32_t InitialLevel;
    bool Minimal;
};

class SparseBitmapModelTest : public testing::TestWithParam<RandomConfig> {};

TEST_P(SparseBitmapModelTest, RandomOperationsMatchASetModel) {
    const RandomConfig config = GetParam();
    const int32_t bitCount = config.BitCount;
    // Complementing a set of billions of values is not what the engine does;
    // the widest configuration sticks to sparse sets.
    const bool complements = bitCount <= 50000000;
    // Seeded from BitCount, so each configuration has its own sequence and repeats it on each run.
    std::mt19937 random(static_cast<uint32_t>(bitCount) ^ 0x5A17u);
    auto below = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };

    // Both sides of the leaf, level 2 and level 1 borders, and the limit itself. In small
    // configurations some of these lie above the limit and test that they are ignored.
    std::vector<int64_t> hotspots = {1, 2, 255, 256, 257, 65535, 65536, 65537, Span1, Span1 + 1, bitCount};
    std::vector<int32_t> recent = {1};
    auto pickValue = [&]() -> int32_t {
        const int32_t kind = below(100);
        int64_t v;
        if (kind < 35) {
            v = hotspots[below(static_cast<int32_t>(hotspots.size()))] + below(7) - 3;
        } else if (kind < 65) {
            // Up to 300 either way from an earlier value, which reaches into the same leaf and its
            // neighbours. Without this, sets and clears would rarely meet in a wide range.
            v = int64_t{recent[below(static_cast<int32_t>(recent.size()))]} + below(601) - 300;
        } else if (kind < 95) {
            v = 1 + static_cast<int64_t>(random() % static_cast<uint32_t>(bitCount));
        } else {
            const int64_t outside[] = {0, -1, int64_t{bitCount} + 1, int64_t{bitCount} + 1000, INT32_MAX};
            v = outside[below(5)];
        }
        // Limit plus something can exceed the type. When the limit is INT32_MAX, those outside
        // values are pulled back to INT32_MAX and are valid after all.
        v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
        if (v >= 1 && v <= bitCount && recent.size() < 64) recent.push_back(static_cast<int32_t>(v));
        if (recent.size() >= 64) recent[below(64)] = static_cast<int32_t>(std::clamp<int64_t>(v, 1, bitCount));
        return static_cast<int32_t>(v);
    };

    TVORKELSparseBitmap bitmap(config.Minimal, true, config.InitialLevel);
    bitmap.SetBitCount(bitCount);
    SetModel model;
    model.BitCount = bitCount;

    // A source set for And, Or and Assign, with its own level, limit and model.
    auto makeSource = [&](SetModel& sourceModel, bool sameBitCount) {
        // One source in three is complemented, but only where the configuration allows it.
        const bool complement = complements && below(3) == 0;
        int64_t limit = bitCount;
        // Assign takes over the limit, so its sources need the same BitCount; And and Or also have
        // to cope with larger and smaller ones.
        if (!sameBitCount) {
            // A complemented source must reach at least bitCount. With a lower limit, values above
            // it would be non-members by range while the flag called them members.
            if (complement)
                limit = int64_t{bitCount} + below(1000);
            else
                limit = below(2) ? int64_t{bitCount} + 5000 : int64_t{bitCount} / 2 + 1;
        }
        sourceModel = SetModel();
        sourceModel.BitCount = static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
        auto source = std::make_unique<TVORKELSparseBitmap>(below(2) == 0, true, below(4));
        source->SetBitCount(sourceModel.BitCount);
        const int32_t n = below(40);
        for (int32_t i = 0; i < n; ++i) {
            // One value in four lies close below the source's own limit, where the last leaf is
            // cut. It may fall to 0 or less in a small set, and then both the source and its model
            // ignore it.
            int32_t v = below(4) == 0 ? sourceModel.BitCount - below(3000) : pickValue();
            source->SetBit(v);
            sourceModel.Set(v, true);
        }
        if (complement) {
            // Runs after the values are set, so that Values in the model become the non-members
            // without being changed.
            source->NotBits();
            sourceModel.Complement = true;
        }
        return source;
    };

    auto checkWhole = [&](int step) {
        SCOPED_TRACE(testing::Message() << "full check after step " << step);
        ASSERT_EQ(bitmap.TotalBitsSet(), model.Count());
        // The smaller side of the set is walked: members, or non-members when complemented.
        std::vector<int32_t> walked;
        // Walks only the side that Values lists. The other side could have tens of millions of
        // values.
        int32_t v = 0;
        if (!model.Complement) {
            while (bitmap.NextBitSet(v)) walked.push_back(v);
        } else {
            while (bitmap.NextBitClear(v)) walked.push_back(v);
        }
        ASSERT_EQ(walked, std::vector<int32_t>(model.Values.begin(), model.Values.end()));
        // Nodes emptied on the way are reused: none may stay visible.
        if (config.Minimal) {
            ASSERT_EQ(MinimalShapeFault(bitmap.GetRootNode()), "");
        }
    };

    const int operations = 100000;
    // Operations on the whole set get costly with large limits, so they are rationed: 60 for large
    // sets and 2000 for small ones. Once the ration is used up, kind is drawn again among the
    // single-value operations.
    int wholeSetBudget = bitCount > 100000 ? 60 : 2000;
    for (int step = 0; step < operations; ++step) {
        int kind = below(1000);
        if (kind >= 960 && wholeSetBudget <= 0) kind = below(960);
        const int32_t v = pickValue();
        // got starts at v, so the comparisons below also check that a failed search leaves it
        // unchanged.
        int32_t got = v, want = 0;
        if (kind < 300) {
            bitmap.SetBit(v);
            model.Set(v, true);
        } else if (kind < 500) {
            bitmap.ClearBit(v);
            model.Set(v, false);
        } else if (kind < 650) {
            ASSERT_EQ(bitmap.BitSet(v), model.Has(v)) << "test " << v << " at step " << step;
        } else if (kind < 730) {
            const bool found = model.Next(v, true, want);
            ASSERT_EQ(bitmap.NextBitSet(got), found) << "next set from " << v << " at step " << step;
            ASSERT_EQ(got, found ? want : v) << "next set from " << v << " at step " << step;
        } else if (kind < 810) {
            const bool found = model.Prior(v, true, want);
            ASSERT_EQ(bitmap.PriorBitSet(got), found) << "prior set from " << v << " at step " << step;
            ASSERT_EQ(got, found ? want : v) << "prior set from " << v << " at step " << step;
        } else if (kind < 880) {
            const bool found = model.Next(v, false, want);
            ASSERT_EQ(bitmap.NextBitClear(got), found) << "next clear from " << v << " at step " << step;
            ASSERT_EQ(got, found ? want : v) << "next clear from " << v << " at step " << step;
        } else if (kind < 960) {
            const bool found = model.Prior(v, false, want);
            ASSERT_EQ(bitmap.PriorBitClear(got), found) << "prior clear from " << v << " at step " << step;
            ASSERT_EQ(got, found ? want : v) << "prior clear from " << v << " at step " << step;
        } else {
            --wholeSetBudget;
            // Without complements only counting, And, Or and Assign are drawn. Not, SetBits and
            // ClearBits come after them and are left out.
            const int wholeKind = below(complements ? 7 : 4);
            if (wholeKind == 0) {
                ASSERT_EQ(bitmap.TotalBitsSet(), model.Count()) << "count at step " << step;
            } else if (wholeKind == 1 || wholeKind == 2) {
                SetModel sourceModel;
                auto source = makeSource(sourceModel, false);
                SetModel result;
                result.BitCount = bitCount;
                const bool isAnd = wholeKind == 1;
                // Outside both Values sets every value has the same membership
                // (complemented sources reach at least this bitmap's BitCount).
                result.Complement = isAnd ? model.Complement && sourceModel.Complement
                                          : model.Complement || sourceModel.Complement;
                // Works out the membership of x from both models and records it only if it differs
                // from the default of the result. It reads model, so model may be replaced only
                // after both loops.
                auto keep = [&](int32_t x) {
                    if (x < 1 || x > bitCount) return;
                    const bool member = isAnd ? model.Has(x) && sourceModel.Has(x) : model.Has(x) || sourceModel.Has(x);
                    if (member != result.Complement) result.Values.insert(x);
                };
                // Every value whose membership is not the default of the result lies in
                // one of the two Values sets.
                for (int32_t x : model.Values) keep(x);
                for (int32_t x : sourceModel.Values) keep(x);
                if (isAnd)
                    bitmap.AndBits(*source);
                else
                    bitmap.OrBits(*source);
                model = result;
            } else if (wholeKind == 3) {
                SetModel sourceModel;
                // The same limit is required, as model takes over the source's model whole and
                // later steps go on using bitCount.
                auto source = makeSource(sourceModel, true);
                bitmap.Assign(*source);
                model = sourceModel;
            } else if (wholeKind == 4) {
                bitmap.NotBits();
                model.Complement = !model.Complement;
            } else if (wholeKind == 5) {
                bitmap.SetBits();
                // A full set has no exceptions: empty Values with the flag set means every value
                // from 1 to BitCount.
                model.Values.clear();
                model.Complement = true;
            } else {
                bitmap.ClearBits();
                model.Values.clear();
                model.Complement = false;
            }
        }
        // The full comparison walks the whole list of exceptions, so it runs once in 10000 steps
        // and once more at the end.
        if (step % 10000 == 9999) checkWhole(step);
        if (HasFatalFailure()) return;
    }
    checkWhole(operations);
}

// Node memory is recycled per thread: sets made on one thread and freed on
// another, or freed while their thread ends, keep their values and leave
// nothing behind (the leak checker of the sanitizer build sees every node).
TEST(SparseBitmapTest, SetsCrossThreadsAndOutliveTheirThreadIntact) {
    std::vector<int32_t> values;
    // The step of 997 is wider than a leaf, so each of the 1004 values has a leaf of its own and
    // many nodes change hands.
    for (int32_t v = 7; v <= 1000000; v += 997) values.push_back(v);
    auto made = std::make_unique<TVORKELSparseBitmap>(false, true, 0);
    std::thread maker([&] {
        made->SetBitCount(1000000);
        SetAll(*made, values);
        TVORKELSparseBitmap scratch(true, false, 1);  // freed as the thread ends
        scratch.SetBitCount(1000000);
        SetAll(scratch, values);
        // Emptied and filled again, so that nodes released on this thread can be used again on it
        // before the set goes away.
        scratch.ClearBits();
        SetAll(scratch, values);
    });
    // The thread has to be finished before the set it filled is read here.
    maker.join();
    EXPECT_EQ(ValuesOf(*made), values);
    TVORKELSparseBitmap copy(false, false, 0);
    copy.Assign(*made);
    // The copy must not depend on the nodes of its source, which go away here.
    made.reset();  // its nodes join this thread's recycled memory
    EXPECT_EQ(ValuesOf(copy), values);
    TVORKELSparseBitmap again(true, false, 0);
    again.SetBitCount(1000000);
    again.Assign(copy);
    // Leaves 1000000 - 1004 = 998996 values. The second NotBits has to bring back exactly the
    // first set, so no stale bits may sit in the nodes used in between.
    again.NotBits();
    EXPECT_EQ(again.TotalBitsSet(), 1000000 - static_cast<int32_t>(values.size()));
    again.NotBits();
    EXPECT_EQ(ValuesOf(again), values);
}

// 300 at level 3 makes the root grow; 65536 at level 2 and Span1 at level 1 just fit their roots,
// and Span1 + 1 is one too many. INT32_MAX is the configuration that runs without complements.
INSTANTIATE_TEST_SUITE_P(
    BitCounts, SparseBitmapModelTest,
    testing::Values(RandomConfig{300, 3, true}, RandomConfig{1000, 0, false}, RandomConfig{65536, 2, true},
                    RandomConfig{1000000, 0, true}, RandomConfig{Span1, 1, false}, RandomConfig{Span1 + 1, 1, true},
                    RandomConfig{40000000, 0, false}, RandomConfig{INT32_MAX, 0, true}),
    [](const testing::TestParamInfo<RandomConfig>& info) {
        // GoogleTest wants unique names made of letters, digits and underscores, so the fields are
        // joined without separators, as in BitCount300Level3Minimal.
        return "BitCount" + std::to_string(info.param.BitCount) + "Level" + std::to_string(info.param.InitialLevel) +
               (info.param.Minimal ? "Minimal" : "Kept");
    });

}  // namespace
