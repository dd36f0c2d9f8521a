/*
 * Exercises a sorted string list whose order and equality come from a locale. Texts are added in
 * mixed order, then read back by position or searched for; searching relies on the list being
 * sorted by the same comparison. Locale 0 compares upper-cased bytes, other locales use their
 * collation, and two further searches accept partial matches.
 */
#include "engine/storage/support/text/locale_string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/text.h"

namespace vorkellb {
namespace {

std::vector<std::string> Items(const platform::TStringList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    return items;
}

TEST(LocaleStringListTest, StartsSortedIgnoringDuplicatesUnderLocaleZero) {
    TVORKELLocaleStringList list;
    EXPECT_TRUE(list.GetSorted());
    EXPECT_EQ(list.GetDuplicates(), platform::dupIgnore);
    EXPECT_EQ(list.GetLocaleID(), 0u);
    EXPECT_EQ(list.Add("Apple"), 0);
    // A duplicate returns the index of the entry already there, and the first spelling stays.
    EXPECT_EQ(list.Add("APPLE"), 0);
    EXPECT_EQ(list.Count(), 1);
    int index = -1;
    EXPECT_TRUE(list.Find("apple", index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(list[0], "Apple");
    EXPECT_EQ(list.IndexOf("aPPle"), 0);
}

TEST(LocaleStringListTest, FindGivesTheInsertionPointOfAnAbsentText) {
    TVORKELLocaleStringList list;
    for (const char* word : {"pear", "Apple", "fig", "banana"}) list.Add(word);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Apple", "banana", "fig", "pear"}));
    int index = -1;
    // "cherry" belongs between "banana" at 1 and "fig" at 2, so the index is 2; a text beyond the
    // last entry gives the count, 4.
    EXPECT_FALSE(list.Find("cherry", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("zzz", index));
    EXPECT_EQ(index, 4);
    EXPECT_TRUE(list.Find("FIG", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.IndexOf("cherry"), -1);
}

TEST(LocaleStringListTest, SortsByTheCollationOfItsLocale) {
    TVORKELLocaleStringList list;
    // Set before the first Add, so that the words are placed by this locale from the start.
    list.SetLocaleID(0x0409);
    for (const char* word : {"b", "_a", "A", "c"}) list.Add(word);
    // Under a locale the underscore sorts before letters; letters ignore case.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"_a", "A", "b", "c"}));

    // The direction of the case folding shows here: "_" is 5F, above "A" to "Z" but below "a" to
    // "z", so lower-casing would put "_a" first.
    TVORKELLocaleStringList bytes;
    for (const char* word : {"b", "_a", "A", "c"}) bytes.Add(word);
    // Under locale 0 the upper-cased bytes decide: "A" < "B" < "C" < "_".
    EXPECT_EQ(Items(bytes), (std::vector<std::string>{"A", "b", "c", "_a"}));

    // Turning sorting off and on again sorts with the list's own comparison.
    TVORKELLocaleStringList resorted;
    resorted.SetSorted(false);
    for (const char* word : {"c", "B", "a"}) resorted.Add(word);
    EXPECT_EQ(Items(resorted), (std::vector<std::string>{"c", "B", "a"}));
    resorted.SetSorted(true);
    EXPECT_EQ(Items(resorted), (std::vector<std::string>{"a", "B", "c"}));
}

TEST(LocaleStringListTest, JapaneseWordsUnderTheJapaneseLocale) {
    TVORKELLocaleStringList list;
    list.SetLocaleID(0x0411);
    for (const char* word : {"さくら", "あめ", "かぜ", "ＡＢＣ", "abc"}) list.Add(platform::Utf8ToAnsi(word));
    EXPECT_EQ(list.Count(), 5);  // width still tells ＡＢＣ from abc
    int index = -1;
    EXPECT_TRUE(list.Find(platform::Utf8ToAnsi("かぜ"), index));
    EXPECT_EQ(list[index], platform::Utf8ToAnsi("かぜ"));
    // Half-width "abc" is in the list too, so the search has to ignore case while still respecting
    // width.
    EXPECT_TRUE(list.Find(platform::Utf8ToAnsi("ａｂｃ"), index));
    EXPECT_EQ(list[index], platform::Utf8ToAnsi("ＡＢＣ"));
    EXPECT_LT(list.IndexOf(platform::Utf8ToAnsi("あめ")), list.IndexOf(platform::Utf8ToAnsi("さくら")));
}

TEST(LocaleStringListTest, PartialFinds) {
    TVORKELLocaleStringList list;
    for (const char* word : {"abc*", "dog", "zebra"}) list.Add(word);
    int index = -1;
    // The part before "*" is compared as a prefix without regard to case. The rest may be empty,
    // as the search for "abc" shows.
    EXPECT_TRUE(list.FindUsingPartials("ABCDEF", index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(list.FindUsingPartials("abc", index));
    EXPECT_FALSE(list.FindUsingPartials("abd", index));
    EXPECT_TRUE(list.FindUsingPartials("DOG", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.FindUsingPartials("dogs", index));  // only an item ending in "*" is partial
    // Plain Find treats the "*" in the item as an ordinary character.
    EXPECT_FALSE(list.Find("abcdef", index));

    index = 0;
    // Compares the first 5 characters, so "ZEBRAS" meets "zebra".
    EXPECT_TRUE(list.FindPartial("ZEBRAS", index, 5));
    EXPECT_EQ(index, 2);
    index = 0;
    EXPECT_TRUE(list.FindPartial("dot", index, 2));
    EXPECT_EQ(index, 1);
    // The search starts at the incoming index.
    index = 2;
    // "dog" at 1 lies before the starting index and is not seen; a miss leaves the index as it
    // was.
    EXPECT_FALSE(list.FindPartial("dot", index, 2));
    EXPECT_EQ(index, 2);
}

}  // namespace
}  // namespace vorkellb
