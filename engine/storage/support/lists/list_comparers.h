// The comparison routines of the engine's sorted lists, used for binary
// search and sorting: each compares a list item (by the value it is sorted
// on) with a key or with another item and returns -1 when the first is
// smaller, 0 when equal, 1 when greater. The lists' owners pass the values;
// nothing here keeps state or locks. FindSortedItem is the binary search
// they serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorkelen {

// A filter-key item's key bytes with a key, through the cursor's key
// comparison over the cursor's key size. TCursor is the cursor services
// (files/cursor_services.h), which sit above this library.
template <class TCursor>
int CompareFilterKeyItem(TCursor& Cursor, uint16_t KeySize, const uint8_t* ItemKey, const uint8_t* Key) {
    return Cursor.CompareKeys(ItemKey, Key, KeySize);
}

// Two characters of a locale's character map, by the locale's one-character
// comparison (case kept).
int CompareCharMapItems(uint32_t LocaleID, char A, char B);

// Two locale names by the user locale's case-sensitive comparison.
int CompareLocaleNames(std::string_view Name1, std::string_view Name2);

// A file object's name with a file name, both trimmed, letter case ignored.
int CompareFileNameItem(std::string_view ItemFileName, std::string_view FileName);
// A file name's key for that comparison's equality, into Key: names it finds
// equal have equal keys. True for a name of bytes 1 to 127 only (after the
// trimming): two such names with equal keys are equal; any other pair with
// equal keys must still be compared.
bool FileNameKey(std::string_view FileName, std::string& Key);

// An in-process lock item's 64-bit offset with an offset.
int CompareLockOffsetItem(int64_t ItemOffset, int64_t Offset);

// A cached buffer's block number with a block number.
int CompareBufferNumberItem(int32_t ItemNumber, int32_t Number);

// A table manager's table name with a table name, both trimmed, case ignored.
int CompareTableNameItem(std::string_view ItemTableName, std::string_view TableName);

// Two table managers by the table ID of their lock-file entries: a manager
// without an entry (an exclusively opened table) sorts before one with an
// entry; two without entries are equal.
int CompareTableManagerLockOrder(std::optional<int32_t> TableID1, std::optional<int32_t> TableID2);

// Binary search of a list sorted by one of the comparers above, where
// CompareWithKey(Item) compares an item with the key sought. True with Index
// at the match; false with Index where the key would be inserted.
template <class TList, class TCompareWithKey>
bool FindSortedItem(const TList& List, TCompareWithKey CompareWithKey, int32_t& Index) {
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(List.size()) - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const int compare = CompareWithKey(List[static_cast<std::size_t>(middle)]);
        if (compare < 0) {
            low = middle + 1;
        } else if (compare > 0) {
            high = middle - 1;
        } else {
            Index = middle;
            return true;
        }
    }
    Index = low;
    return false;
}

}  // namespace vorkelen
