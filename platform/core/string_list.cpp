/*
 * Keeps strings and their object pointers together in one vector, in free or sorted order.
 * Additions and inserts end in InsertItem, and changes to the items run between Changing and
 * Changed, which stay silent while FUpdateCount is above zero. In a sorted list Find gives both
 * the lookup result and the insertion place, and its halving relies on the items standing in
 * CompareStrings order, so Put and Insert are refused there.
 */
#include "platform/core/string_list.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace platform {

void TStringList::CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count()) {
        throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
    }
}

const AnsiString& TStringList::Get(int Index) const {
    CheckIndex(Index);
    return FItems[static_cast<std::size_t>(Index)].String;
}

void TStringList::Put(int Index, const AnsiString& S) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(Index);
    Changing();
    FItems[static_cast<std::size_t>(Index)].String = S;
    Changed();
}

void* TStringList::GetObject(int Index) const {
    CheckIndex(Index);
    return FItems[static_cast<std::size_t>(Index)].Object;
}

void TStringList::PutObject(int Index, void* Object) {
    CheckIndex(Index);
    Changing();
    FItems[static_cast<std::size_t>(Index)].Object = Object;
    Changed();
}

int TStringList::Add(AnsiString S) { return AddItem(std::move(S), nullptr); }

int TStringList::AddObject(AnsiString S, void* Object) { return AddItem(std::move(S), Object); }

int TStringList::AddItem(AnsiString&& S, void* Object) {
    int index = Count();
    // Find overwrites index even when it returns false, so a new string goes to its sorted place;
    // an unsorted list keeps Count() and appends. With dupAccept a found string is inserted in
    // front of its equals.
    if (FSorted && Find(S, index)) {
        if (FDuplicates == dupIgnore) return index;
        if (FDuplicates == dupError) throw EStringListError("String list does not allow duplicates");
    }
    InsertItem(index, std::move(S), Object);
    return index;
}

void TStringList::Insert(int Index, const AnsiString& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int Index, const AnsiString& S, void* Object) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    if (Index < 0 || Index > Count()) {
        throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
    }
    InsertItem(Index, AnsiString(S), Object);
}

void TStringList::InsertItem(int Index, AnsiString&& S, void* Object) {
    Changing();
    FItems.emplace(FItems.begin() + Index, std::move(S), Object);
    Changed();
}

void TStringList::Delete(int Index) {
    CheckIndex(Index);
    Changing();
    FItems.erase(FItems.begin() + Index);
    Changed();
}

void TStringList::Clear() {
    // An already empty list announces no change.
    if (FItems.empty()) return;
    Changing();
    FItems.clear();
    Changed();
}

void TStringList::Reserve(int Capacity) {
    if (Capacity > 0) FItems.reserve(static_cast<std::size_t>(Capacity));
}

void TStringList::BeginUpdate() {
    // Announced before the count rises, since Changing is silent once it is above zero. Nested
    // calls only count.
    if (FUpdateCount == 0) Changing();
    ++FUpdateCount;
}

void TStringList::EndUpdate() {
    // An unmatched call is ignored, so the count cannot go negative and upset later pairs.
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) Changed();
}

void TStringList::Changing() {
    if (FUpdateCount == 0 && OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
    if (FUpdateCount == 0 && OnChange) OnChange(*this);
}

bool TStringList::Find(const AnsiString& S, int& Index) const {
    bool found = false;
    int low = 0;
    int high = Count() - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int c = CompareStrings(FItems[static_cast<std::size_t>(middle)].String, S);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = true;
                // Makes low pass high and ends the loop at this match. With dupAccept the search
                // goes on to the left and ends at the first of several equal items.
                if (FDuplicates != dupAccept) low = middle;
            }
        }
    }
    Index = low;
    return found;
}

int TStringList::IndexOf(const AnsiString& S) const {
    if (FSorted) {
        int index;
        return Find(S, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i) {
        if (CompareStrings(FItems[static_cast<std::size_t>(i)].String, S) == 0) return i;
    }
    return -1;
}

void TStringList::Sort() {
    CustomSort([](const TStringList& list, int a, int b) { return list.CompareStrings(list.Get(a), list.Get(b)); });
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
    // A sorted list is left alone, so callers that must reorder one clear FSorted first.
    if (FSorted || Count() < 2) return;
    // Sorts a permutation, so that the comparison sees the items at their
    // original indexes; a stable merge stays in bounds whatever the
    // comparison answers.
    std::vector<int> order(FItems.size());
    std::iota(order.begin(), order.end(), 0);
    // For the items "b", "a" the order becomes 1, 0. Equal items keep their relative order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(*this, a, b) < 0; });
    Changing();
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    // Each index occurs once in order, so no item is moved from twice.
    for (int i : order) sorted.push_back(std::move(FItems[static_cast<std::size_t>(i)]));
    FItems = std::move(sorted);
    Changed();
}

void TStringList::SetSorted(bool Value) {
    if (FSorted == Value) return;
    // Sorts before the flag is set, because CustomSort returns at once when FSorted is true.
    if (Value) Sort();
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
    if (FCaseSensitive == Value) return;
    FCaseSensitive = Value;
    if (FSorted) {
        // The new case rule can change the order Find depends on. The flag is lowered so that Sort
        // really runs, then raised again.
        FSorted = false;
        Sort();
        FSorted = true;
    }
}

AnsiString TStringList::GetText() const {
    AnsiString text;
    for (const Item& item : FItems) {
        text += item.String;
        text += "\r\n";
    }
    return text;
}

void TStringList::SetText(std::string_view Text) {
    BeginUpdate();
    // Ends the update on every way out, including an exception from Add, such as a duplicate
    // refused under dupError.
    struct EndGuard {
        TStringList& list;
        ~EndGuard() { list.EndUpdate(); }
    } guard{*this};
    Clear();
    std::size_t p = 0;
    // A zero byte ends the text even when more follows.
    while (p < Text.size() && Text[p] != 0) {
        const std::size_t start = p;
        while (p < Text.size() && Text[p] != 0 && Text[p] != '\r' && Text[p] != '\n') ++p;
        Add(AnsiString(Text.substr(start, p - start)));
        // CR LF is taken as one break, while two breaks in a row leave an empty item: "a\r\n\r\nb"
        // gives "a", "" and "b".
        if (p < Text.size() && Text[p] == '\r') ++p;
        if (p < Text.size() && Text[p] == '\n') ++p;
    }
}

// Compares bytes while tracking double-byte characters, so that a second byte in the range of a to
// z keeps its value. Folding goes to upper case, which places "a" before "_" (0x41 against 0x5F);
// with FCaseSensitive it comes after (0x61).
int TStringList::CompareStrings(const AnsiString& S1, const AnsiString& S2) const {
    const std::size_t n = std::min(S1.size(), S2.size());
    bool trail1 = false, trail2 = false;
    for (std::size_t i = 0; i < n; ++i) {
        auto c1 = static_cast<unsigned char>(S1[i]);
        auto c2 = static_cast<unsigned char>(S2[i]);
        // A byte counts as a lead byte only when it is not itself the second half of a character,
        // as the two ranges overlap.
        const bool lead1 = !trail1 && IsCp932LeadByte(c1);
        const bool lead2 = !trail2 && IsCp932LeadByte(c2);
        if (!FCaseSensitive) {
            if (!trail1 && c1 >= 'a' && c1 <= 'z') c1 = static_cast<unsigned char>(c1 - 'a' + 'A');
            if (!trail2 && c2 >= 'a' && c2 <= 'z') c2 = static_cast<unsigned char>(c2 - 'a' + 'A');
        }
        if (c1 != c2) return c1 < c2 ? -1 : 1;
        trail1 = lead1;
        trail2 = lead2;
    }
    // When the common part is equal the shorter string comes first, so "ab" precedes "abc".
    return S1.size() < S2.size() ? -1 : (S1.size() > S2.size() ? 1 : 0);
}

}  // namespace platform
