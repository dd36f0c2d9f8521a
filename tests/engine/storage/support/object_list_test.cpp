/*
 * Tests a list and a stack of object pointers, mainly for order and ownership. The test objects
 * raise a shared counter when built and lower it when destroyed, so the counter shows exactly when
 * a container frees something. An owning list deletes what it drops, while a non-owning one leaves
 * that to the caller. Sorting is checked against std::sort and depends on the exact values the
 * compare function returns.
 */
#include "engine/storage/support/lists/object_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vorkellb;

// Holds a reference to the counter, so the counter must outlive the item; the tests declare it
// before the container.
struct Item : TVORKELBaseObject {
    Item(int& Alive, std::string AName) : Name(std::move(AName)), FAlive(Alive) { ++FAlive; }
    ~Item() override { --FAlive; }
    std::string Name;
    int& FAlive;
};

// Shows an empty slot as "-", which makes null entries visible in the expected texts.
std::string Names(const TVORKELObjectList& List) {
    std::string names;
    for (int32_t i = 0; i < List.GetCount(); ++i) {
        auto* item = static_cast<Item*>(List.GetObjectAt(i));
        names += item ? item->Name : "-";
    }
    return names;
}

// Fills a non-owning list with the items named by the letters of Text.
struct Letters {
    explicit Letters(const std::string& Text) {
        for (char c : Text) Items.push_back(std::make_unique<Item>(Alive, std::string(1, c)));
    }
    // Hands out raw pointers that Items still owns, so the list must be a non-owning one or the
    // objects would be deleted twice.
    void FillList(TVORKELObjectList& List) {
        for (auto& item : Items) List.Add(item.get());
    }
    TVORKELBaseObject* operator[](size_t i) { return Items[i].get(); }
    // Declared before Items, so it still exists when the items are destroyed and count themselves
    // down.
    int Alive = 0;
    std::vector<std::unique_ptr<Item>> Items;
};

TEST(ObjectListTest, InsertExchangeAndFindKeepTheOrder) {
    struct Case {
        const char* Start;
        int32_t Index, NewIndex;
        const char* Result;
    };
    // Exchange moves one entry rather than swapping two. For "ABCD" with 0 and 2, A is taken out,
    // leaving BCD, and put back at index 2, giving "BCAD"; a swap would give "CBAD".
    const Case exchanges[] = {
        {"ABCD", 0, 2, "BCAD"}, {"ABC", 2, 0, "CAB"}, {"ABCD", 1, 1, "ABCD"},
        {"ABCD", 3, 0, "DABC"}, {"ABCD", 0, 3, "BCDA"},
    };
    for (const Case& c : exchanges) {
        Letters letters(c.Start);
        TVORKELObjectList list(false);
        letters.FillList(list);
        list.Exchange(c.Index, c.NewIndex);
        EXPECT_EQ(Names(list), c.Result) << c.Start << " " << c.Index << "->" << c.NewIndex;
    }

    Letters letters("ABX");
    TVORKELObjectList list(false);
    list.Add(letters[0]);
    list.Add(letters[1]);
    list.Insert(0, letters[2]);
    EXPECT_EQ(Names(list), "XAB");
    // An index equal to the count appends. The same pointer may stand in the list twice, and Find
    // reports the first place.
    list.Insert(3, letters[2]);
    EXPECT_EQ(Names(list), "XABX");
    EXPECT_EQ(list.Find(letters[2]), 0);
    EXPECT_EQ(list.Find(letters[1]), 2);
    EXPECT_EQ(list.Find(nullptr), -1);
    EXPECT_EQ(list.First(), letters[2]);
    EXPECT_EQ(list.Last(), letters[2]);
    list.PutObjectAt(3, letters[0]);
    EXPECT_EQ(Names(list), "XABA");
}

TEST(ObjectListTest, OwningListFreesOnDeleteClearShrinkAndDestructionButNotOnExtract) {
    int alive = 0;
    // Lives outside the block so that it outlasts the list, and after the counter so that it is
    // destroyed before it.
    std::unique_ptr<Item> extracted;
    {
        TVORKELObjectList list(true);
        EXPECT_TRUE(list.GetOwnsObjects());
        EXPECT_EQ(list.First(), nullptr);
        EXPECT_EQ(list.Last(), nullptr);
        for (const char* name : {"A", "B", "C", "D", "E", "F"}) list.Add(new Item(alive, name));
        EXPECT_EQ(alive, 6);

        list.Delete(1);
        EXPECT_EQ(Names(list), "ACDEF");
        EXPECT_EQ(alive, 5);

        // Extract passes ownership to the caller: the list gets shorter but the counter stays at
        // 5.
        extracted.reset(static_cast<Item*>(list.Extract(0)));
        EXPECT_EQ(extracted->Name, "A");
        EXPECT_EQ(Names(list), "CDEF");
        EXPECT_EQ(alive, 5);

        EXPECT_TRUE(list.Remove(list.GetObjectAt(1)));
        // The extracted item is no longer in the list, so Remove reports false and does not free
        // it.
        EXPECT_FALSE(list.Remove(extracted.get()));
        EXPECT_EQ(Names(list), "CEF");
        EXPECT_EQ(alive, 4);

        // Shrinking frees E and F, leaving C and the extracted item alive. Growing afterwards adds
        // null slots, which Clear must be able to pass over.
        list.AdjustCount(1);
        EXPECT_EQ(Names(list), "C");
        EXPECT_EQ(alive, 2);
        list.AdjustCount(3);
        EXPECT_EQ(Names(list), "C--");

        list.Add(new Item(alive, "G"));
        list.Clear();
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(alive, 1);
        list.Add(new Item(alive, "H"));
    }
    EXPECT_EQ(alive, 1);  // only the extracted item is left
}

TEST(ObjectListTest, NonOwningListFreesNothing) {
    Letters letters("ABC");
    {
        TVORKELObjectList list(false);
        letters.FillList(list);
        list.Delete(0);
        list.AdjustCount(0);
        letters.FillList(list);
    }
    EXPECT_EQ(letters.Alive, 3);
}

TEST(ObjectListTest, AssignSharesTheItems) {
    Letters letters("PQR");
    TVORKELObjectList source(false), target(false);
    letters.FillList(source);
    target.Add(letters[2]);
    // Replaces the former content and copies pointers, not objects. Both lists are non-owning; two
    // owning lists sharing items would free them twice.
    target.Assign(source);
    EXPECT_EQ(Names(target), "PQR");
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(target.GetObjectAt(i), source.GetObjectAt(i));
    // Assigning a list to itself must not empty it before the entries are read.
    target.Assign(target);
    EXPECT_EQ(Names(target), "PQR");
}

TEST(ObjectListTest, ListsGrowPastTheirCapacityStep) {
    int alive = 0;
    TVORKELObjectList list(true);
    EXPECT_EQ(list.GetCapacityStep(), 256);
    // i / 2 is at most the current count, so the index is valid; inserting in the middle makes
    // entries shift while the list grows past several steps of 256.
    for (int i = 0; i < 1000; ++i) list.Insert(i / 2, new Item(alive, std::to_string(i)));
    EXPECT_EQ(list.GetCount(), 1000);
    EXPECT_EQ(alive, 1000);
    list.AdjustCount(10);
    EXPECT_EQ(alive, 10);
}

int32_t ByName(TVORKELBaseObject* L, TVORKELBaseObject* R) {
    const std::string& l = static_cast<Item*>(L)->Name;
    const std::string& r = static_cast<Item*>(R)->Name;
    return l < r ? -1 : (l == r ? 0 : 1);
}

TEST(ObjectListTest, SortOrdersByTheCompareFunction) {
    std::mt19937 random(3);
    for (int count : {0, 1, 2, 3, 17, 500}) {
        int alive = 0;
        TVORKELObjectList list(true);
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            // At most 100 different names, so 500 draws are sure to repeat some. They sort as
            // text, "10" before "9", in the list and in the expected vector alike.
            std::string name = std::to_string(random() % 100);  // with duplicates
            expected.push_back(name);
            list.Add(new Item(alive, name));
        }
        list.Sort(ByName);
        std::sort(expected.begin(), expected.end());
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(static_cast<Item*>(list.GetObjectAt(i))->Name, expected[i]) << count;
    }
}

TEST(ObjectListTest, SortNeedsExactlyMinusOneZeroOrOne) {
    Letters letters("CAB");
    TVORKELObjectList list(false);
    letters.FillList(list);
    // Returns -5, 0 or 5: the signs are right, but Sort does not reach the order, so a compare
    // function must not return a plain difference.
    list.Sort([](TVORKELBaseObject* L, TVORKELBaseObject* R) { return ByName(L, R) * 5; });
    EXPECT_NE(Names(list), "ABC");
    list.Sort(ByName);
    EXPECT_EQ(Names(list), "ABC");
}

TEST(ObjectStackTest, PushPopAndPeek) {
    int alive = 0;
    {
        TVORKELObjectStack stack;
        EXPECT_EQ(stack.Pop(), nullptr);
        EXPECT_EQ(stack.Peek(), nullptr);
        EXPECT_EQ(stack.GetCapacityStep(), 256);
        auto* a = new Item(alive, "A");
        auto* b = new Item(alive, "B");
        // Pushed in array order, which leaves b on top.
        std::array<TVORKELBaseObject*, 2> both = {a, b};
        stack.Push(both);
        EXPECT_EQ(stack.GetCount(), 2);
        EXPECT_EQ(stack.Peek(), b);
        EXPECT_EQ(stack.Pop(), b);
        EXPECT_EQ(stack.Peek(), a);
        // Pop gives up ownership, so the caller has to delete b; Peek leaves it with the stack.
        delete b;
        // With a still on the stack this makes 601 entries, well past the capacity step of 256.
        for (int i = 0; i < 600; ++i) stack.Push(new Item(alive, "x"));
        EXPECT_EQ(stack.GetCount(), 601);
        EXPECT_EQ(alive, 601);
    }
    EXPECT_EQ(alive, 0);  // the stack freed what was left on it
}

}  // namespace
