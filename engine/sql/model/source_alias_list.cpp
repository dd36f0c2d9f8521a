/*
 * Keeps alias names in case-insensitive order. CompareStrings, Find and Sort all rest on one
 * comparison, so an item sits where the search looks for it.
 */
#include "engine/sql/model/source_alias_list.h"

#include "engine/storage/support/text/text_utils.h"

namespace vorkelsq {

TVORKELSourceAliasStringList::TVORKELSourceAliasStringList() { SetSorted(true); }

int TVORKELSourceAliasStringList::CompareStrings(const platform::AnsiString& S1,
                                                 const platform::AnsiString& S2) const {
    return vorkellb::CompareAnsiTextNoCase(S1, S2);
}

bool TVORKELSourceAliasStringList::Find(const platform::AnsiString& S, int& Index) const {
    int low = 0;
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int compare = vorkellb::CompareAnsiTextNoCase(Get(middle), S);
        if (compare < 0) {
            low = middle + 1;
        } else {
            // An equal item also moves the search left, so low stops at the first duplicate: with
            // a, B, b, c and S "b", Index is 1. An empty list gives Index 0 and false.
            high = middle - 1;
            if (compare == 0) found = true;
        }
    }
    Index = low;
    return found;
}

void TVORKELSourceAliasStringList::Sort() {
    const bool sorted = GetSorted();
    // The flag comes back only if it was set, so an unmarked list is ordered but stays unmarked.
    if (sorted) SetSorted(false);
    CustomSort([](const TStringList& List, int Index1, int Index2) {
        return vorkellb::CompareAnsiTextNoCase(List.Get(Index1), List.Get(Index2));
    });
    // Re-marking the list sorted sorts it again with CompareStrings, which
    // is the same order.
    if (sorted) SetSorted(true);
}

}  // namespace vorkelsq
