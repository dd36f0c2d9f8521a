// TVORKELLocaleStringList: a sorted string list that sorts and searches with
// the engine collation (collation.h) under its locale, letter case ignored,
// and ignores an item equal to one already present. The full-text stop-word
// lists and the word lists of the text index use it.
//
// A list belongs to one owner (a cursor's text index or a table manager) and
// is not locked.
#pragma once

#include <cstdint>

#include "platform/core/string_list.h"

namespace vorkellb {

class TVORKELLocaleStringList : public platform::TStringList {
public:
    // An empty list: sorted, duplicates ignored, locale 0.
    TVORKELLocaleStringList();

    uint32_t GetLocaleID() const { return FLocaleID; }
    // Does not re-sort the items already in the list.
    void SetLocaleID(uint32_t Value) { FLocaleID = Value; }

    // Binary search over the whole list with CompareLocaleText, case ignored;
    // Index is the first equal item or the insertion point.
    bool Find(const platform::AnsiString& S, int& Index) const override;
    // Sorts an unsorted list with CompareLocaleText, case ignored.
    void Sort() override;

    // As Find, but an item ending in "*" equals every text that begins with
    // the item's other characters.
    virtual bool FindUsingPartials(const platform::AnsiString& S, int& Index) const;
    // As Find, but starting with the low bound at the incoming Index and
    // comparing PartialLength bytes only.
    virtual bool FindPartial(const platform::AnsiString& S, int& Index, uint16_t PartialLength) const;

private:
    uint32_t FLocaleID = 0;
};

}  // namespace vorkellb
