/*
 * Orders and searches the items by one comparison, CompareLocaleText with case ignored, so that
 * the order Sort makes is the one the searches rely on. The finds differ in where they start and
 * in how many bytes they compare, and each passes its comparison to SearchByHalves as a lambda.
 */
#include "engine/storage/support/text/locale_string_list.h"

#include "engine/storage/support/text/collation.h"

#include <algorithm>

namespace vorkellb {
namespace {

// The search by halves shared by the three finds: Compare(item) answers how
// the item at an index compares with the text looked for.
template <typename CompareItem>
bool SearchByHalves(int Low, int High, int& Index, CompareItem Compare) {
    bool found = false;
    while (Low <= High) {
        const int middle = (Low + High) / 2;
        const int c = Compare(middle);
        if (c < 0) {
            Low = middle + 1;
        } else {
            // A hit sets Low to middle with High just below it, which ends the loop with Index on
            // that item. Without a hit Low ends at the insertion point: "b" in the list "a", "c"
            // moves Low to 1, then High to 0, and gives Index 1.
            High = middle - 1;
            if (c == 0) {
                found = true;
                Low = middle;
            }
        }
    }
    Index = Low;
    return found;
}

}  // namespace

TVORKELLocaleStringList::TVORKELLocaleStringList() {
    SetSorted(true);
    SetDuplicates(platform::dupIgnore);
}

bool TVORKELLocaleStringList::Find(const platform::AnsiString& S, int& Index) const {
    return SearchByHalves(0, Count() - 1, Index, [&](int i) {
        return CompareLocaleText(FLocaleID, Get(i).c_str(), S.c_str(), true, 0);
    });
}

void TVORKELLocaleStringList::Sort() {
    const uint32_t locale = FLocaleID;
    CustomSort([locale](const platform::TStringList& list, int a, int b) {
        return CompareLocaleText(locale, list.Get(a).c_str(), list.Get(b).c_str(), true, 0);
    });
}

bool TVORKELLocaleStringList::FindUsingPartials(const platform::AnsiString& S, int& Index) const {
    return SearchByHalves(0, Count() - 1, Index, [&](int i) {
        const platform::AnsiString& item = Get(i);
        const bool partial = !item.empty() && item.back() == '*';
        // The item "foo*" gives length 3; an item without the star gives 0, the value Find passes.
        // The cap keeps a very long item from wrapping in 16 bits.
        const auto length = static_cast<uint16_t>(partial ? std::min<std::size_t>(item.size() - 1, 0xFFFF) : 0);
        return CompareLocaleText(FLocaleID, item.c_str(), S.c_str(), true, length);
    });
}

bool TVORKELLocaleStringList::FindPartial(const platform::AnsiString& S, int& Index,
                                          uint16_t PartialLength) const {
    // The incoming Index is copied as the low bound before the search overwrites it, and a
    // negative one counts as 0.
    return SearchByHalves(Index < 0 ? 0 : Index, Count() - 1, Index, [&](int i) {
        return CompareLocaleText(FLocaleID, Get(i).c_str(), S.c_str(), true, PartialLength);
    });
}

}  // namespace vorkellb
