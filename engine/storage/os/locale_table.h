// The engine's own table of locales: for each locale id the engine offers, the
// language name and the abbreviated language name that the locale list shows,
// and the ICU locale through which text of that locale is compared and
// case-mapped. Which locales exist is this table's decision, not the
// machine's installed locales.
//
// A locale id holds the language id in its low 16 bits and the sort id above
// them. The main table has one entry per language id (sort id 0); the few sort
// orders a language offers besides its default (German phone book, 0x10407)
// are reached through their full id.
//
// The entries are static and immutable: any thread may read them without a
// lock, and pointers to them stay valid for the life of the process.
#pragma once

#include <cstdint>
#include <span>

namespace vorkellb {

struct TVORKELLocaleTableEntry {
    uint32_t LocaleID;            // language id, or language and sort id of a sort variant
    const char* LanguageName;     // "Japanese", "German (Germany)"
    const char* AbbreviatedName;  // "JPN", "DEU"
    const char* ICULocale;        // "ja_JP", "de_DE@collation=phonebook"
};

// The languages, in ascending order of locale id.
std::span<const TVORKELLocaleTableEntry> LocaleTableEntries();

// The sort orders besides a language's default, in ascending order of id.
std::span<const TVORKELLocaleTableEntry> LocaleSortVariantEntries();

// The entry of a locale id: the language entry when the sort id is 0, the
// sort variant otherwise; null for 0 and for ids the table does not hold.
const TVORKELLocaleTableEntry* FindLocaleTableEntry(uint32_t LocaleID);

// The locale of the user's own comparisons (names of databases, tables,
// fields, indexes and files): the machine's 8-bit code page is the Japanese
// one, so the user locale is Japanese.
inline constexpr uint32_t UserDefaultLocaleID = 0x0411;

}  // namespace vorkellb
