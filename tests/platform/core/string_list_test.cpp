#include "platform/core/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<std::string> Items(const TStringList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    return items;
}

TEST(StringListTest, UnsortedListKeepsOrderAndObjects) {
    TStringList list;
    int one = 1, two = 2;
    EXPECT_EQ(list.Add("b"), 0);
    EXPECT_EQ(list.AddObject("a", &one), 1);
    list.InsertObject(0, "c", &two);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(list.GetObject(0), &two);
    EXPECT_EQ(list.GetObject(1), nullptr);
    EXPECT_EQ(list.GetObject(2), &one);
    list.Put(1, "B");
    list.PutObject(1, &one);
    EXPECT_EQ(list[1], "B");
    EXPECT_EQ(list.GetObject(1), &one);
    EXPECT_EQ(list.IndexOf("A"), 2);  // not case-sensitive by default
    EXPECT_EQ(list.IndexOf("x"), -1);
    list.Delete(0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"B", "a"}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// Reserve only makes room: the items stay, and nothing is announced. An
// item added from the list itself is copied before the list grows, and a
// string handed over whole arrives whole.
TEST(StringListTest, ReserveChangesNothingAndAddsCopyTheirStringFirst) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&changes](TStringList&) { ++changes; };
    const std::string long_text(100, 'x');
    list.Add(long_text);
    list.Reserve(1000);
    list.Reserve(0);
    list.Reserve(-5);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Items(list), std::vector<std::string>{long_text});
    // Past the reserved room as well, so that the list's storage moves
    // while an item of its own is being added.
    for (int i = 0; i < 1500; ++i) list.Add(list[i]);
    EXPECT_EQ(Items(list), std::vector<std::string>(1501, long_text));
    std::string moved = long_text + "y";
    list.AddObject(std::move(moved), &changes);
    EXPECT_EQ(list[1501], long_text + "y");
    EXPECT_EQ(list.GetObject(1501), &changes);
    EXPECT_EQ(changes, 1502);
}

TEST(StringListTest, SortedListPlacesItemsAndHandlesDuplicates) {
    TStringList list;
    list.SetSorted(true);
    for (const char* s : {"pear", "Apple", "fig", "apple"}) list.Add(s);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Apple", "fig", "pear"}));
    int index = -1;
    EXPECT_TRUE(list.Find("APPLE", index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(list.Find("grape", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.Add("FIG"), 1);  // ignored: the index of the item already there

    list.SetDuplicates(dupAccept);
    list.Add("FIG");
    EXPECT_EQ(list.Count(), 4);
    list.SetDuplicates(dupError);
    EXPECT_THROW(list.Add("pear"), EStringListError);
    EXPECT_THROW(list.Insert(0, "x"), EStringListError);
    EXPECT_THROW(list.Put(0, "x"), EStringListError);

    TStringList cased;
    cased.SetCaseSensitive(true);
    cased.SetSorted(true);
    cased.Add("b");
    cased.Add("B");
    cased.Add("a");
    EXPECT_EQ(Items(cased), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(StringListTest, TurningSortingOnSortsTheItems) {
    TStringList list;
    for (const char* s : {"c", "A", "b"}) list.Add(s);
    list.Sort();  // an unsorted list sorts on demand
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "b", "c"}));
    list.Insert(0, "z");
    list.SetSorted(true);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "b", "c", "z"}));
    list.CustomSort([](const TStringList& l, int a, int b) { return l[b].compare(l[a]); });
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "b", "c", "z"}));  // already sorted: unchanged
}

TEST(StringListTest, DefaultComparisonNeverFoldsASecondByte) {
    // ヂ is 83 61 and ア is 83 41: folding the second byte would make them equal.
    TStringList list;
    list.SetSorted(true);
    list.Add("\x83\x61");
    list.Add("\x83\x41");
    EXPECT_EQ(list.Count(), 2);
}

TEST(StringListTest, TextJoinsWithCrLfAndSplitsAtAnyLineBreak) {
    TStringList list;
    list.Add("a");
    list.Add("");
    list.Add("b");
    EXPECT_EQ(list.GetText(), "a\r\n\r\nb\r\n");
    list.SetText("x\ry\nz\r\n\r\nw\r\n");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"x", "y", "z", "", "w"}));
    list.SetText("last");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"last"}));
    list.SetText("");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetText(), "");
}

TEST(StringListTest, IndexesOutOfRangeAreRefused) {
    TStringList list;
    list.Add("a");
    EXPECT_THROW(list.Get(1), EStringListError);
    EXPECT_THROW(list.Get(-1), EStringListError);
    EXPECT_THROW(list.GetObject(1), EStringListError);
    EXPECT_THROW(list.Delete(1), EStringListError);
    EXPECT_THROW(list.Insert(2, "x"), EStringListError);
    list.Insert(1, "end");
    EXPECT_EQ(list[1], "end");
}

}  // namespace
}  // namespace platform
