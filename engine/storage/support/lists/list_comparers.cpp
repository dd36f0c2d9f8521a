#include "engine/storage/support/lists/list_comparers.h"

#include "engine/storage/support/text/collation.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {
namespace {

template <typename T>
int CompareValues(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

int CompareCharMapItems(uint32_t LocaleID, char A, char B) { return vorkellb::CompareLocaleChars(LocaleID, A, B); }

int CompareLocaleNames(std::string_view Name1, std::string_view Name2) {
    return vorkellb::CompareAnsiText(Name1, Name2);
}

int CompareFileNameItem(std::string_view ItemFileName, std::string_view FileName) {
    return vorkellb::CompareAnsiTextNoCase(TrimBlanks(ItemFileName), TrimBlanks(FileName));
}

int CompareLockOffsetItem(int64_t ItemOffset, int64_t Offset) { return CompareValues(ItemOffset, Offset); }

int CompareBufferNumberItem(int32_t ItemNumber, int32_t Number) { return CompareValues(ItemNumber, Number); }

int CompareTableNameItem(std::string_view ItemTableName, std::string_view TableName) {
    return vorkellb::CompareAnsiTextNoCase(TrimBlanks(ItemTableName), TrimBlanks(TableName));
}

int CompareTableManagerLockOrder(std::optional<int32_t> TableID1, std::optional<int32_t> TableID2) {
    if (!TableID1) return TableID2 ? -1 : 0;
    if (!TableID2) return 1;
    return CompareValues(*TableID1, *TableID2);
}

}  // namespace vorkelen
