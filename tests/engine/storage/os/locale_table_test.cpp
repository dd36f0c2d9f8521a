/*
 * Checks the locale table by lookup and by a walk over its entries. The first test ties known ids
 * to their names, abbreviations and ICU locales, and expects null for ids the table lacks. The
 * second passes the plain entries, then the sort variants, through one shared check, so a name or
 * abbreviation used twice fails even when the two uses are in different lists.
 */
#include "engine/storage/os/locale_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/storage/support/text/collation.h"

namespace vorkellb {
namespace {

TEST(LocaleTableTest, LookupByIdGivesNamesAndIcuLocale) {
    struct Case {
        uint32_t id;
        const char* name;
        const char* abbreviation;
        const char* icu;
    };
    const Case cases[] = {
        {0x0411, "Japanese", "JPN", "ja_JP"},
        {0x0409, "English (United States)", "ENU", "en_US"},
        {0x0407, "German (Germany)", "DEU", "de_DE"},
        {0x10407, "German (German Phone Book)", "DEP", "de_DE@collation=phonebook"},
        {0x0804, "Chinese (PRC)", "CHS", "zh_CN"},
        {0x0C0A, "Spanish (International Sort)", "ESN", "es_ES"},
    };
    for (const Case& c : cases) {
        const TVORKELLocaleTableEntry* entry = FindLocaleTableEntry(c.id);
        ASSERT_NE(entry, nullptr) << c.id;
        EXPECT_EQ(entry->LocaleID, c.id);
        EXPECT_STREQ(entry->LanguageName, c.name);
        EXPECT_STREQ(entry->AbbreviatedName, c.abbreviation);
        EXPECT_STREQ(entry->ICULocale, c.icu);
    }
    EXPECT_EQ(FindLocaleTableEntry(0), nullptr);
    EXPECT_EQ(FindLocaleTableEntry(0x7FFF), nullptr);
    // 0x20411 is the known id 0x0411 with 2 in its upper 16 bits. The lookup must compare the
    // whole id, not fall back to the lower half.
    EXPECT_EQ(FindLocaleTableEntry(0x20411), nullptr);
    EXPECT_EQ(FindLocaleTableEntry(UserDefaultLocaleID)->LocaleID, 0x0411u);
}

TEST(LocaleTableTest, EveryEntryIsUniqueAndCompares) {
    std::set<std::string> names, abbreviations;
    uint32_t previous = 0;
    // Captures the sets by reference, so they keep filling across both loops below.
    auto check = [&](const TVORKELLocaleTableEntry& entry) {
        EXPECT_TRUE(names.insert(entry.LanguageName).second) << entry.LanguageName;
        EXPECT_TRUE(abbreviations.insert(entry.AbbreviatedName).second) << entry.AbbreviatedName;
        EXPECT_EQ(std::string(entry.AbbreviatedName).size(), 3u);
        // Compares addresses, not contents: the lookup must lead back to this very element, so a
        // second entry with the same id would fail here.
        EXPECT_EQ(FindLocaleTableEntry(entry.LocaleID), &entry);
        // The collator opens and orders two letters.
        EXPECT_EQ(CompareLocaleText(entry.LocaleID, "a", "b", false, 0), -1) << entry.LanguageName;
        EXPECT_EQ(CompareLocaleText(entry.LocaleID, "abc", "ABC", true, 0), 0) << entry.LanguageName;
    };
    for (const TVORKELLocaleTableEntry& entry : LocaleTableEntries()) {
        // Starting from 0, a strict rise rules out id 0, duplicates and unsorted entries at once.
        EXPECT_GT(entry.LocaleID, previous);
        EXPECT_EQ(entry.LocaleID >> 16, 0u);
        previous = entry.LocaleID;
        check(entry);
    }
    EXPECT_GE(LocaleTableEntries().size(), 30u);
    for (const TVORKELLocaleTableEntry& entry : LocaleSortVariantEntries()) {
        EXPECT_NE(entry.LocaleID >> 16, 0u);
        // A variant must have a plain entry under its lower 16 bits, as 0x10407 has 0x0407.
        EXPECT_NE(FindLocaleTableEntry(entry.LocaleID & 0xFFFF), nullptr);
        check(entry);
    }
}

}  // namespace
}  // namespace vorkellb
