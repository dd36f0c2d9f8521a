#include "engine/storage/support/lists/list_comparers.h"

#include <cstring>

#include "engine/storage/support/text/collation.h"
#include "engine/storage/support/text/icu_collation.h"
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

bool FileNameKey(std::string_view FileName, std::string& Key) {
    // The comparison's last word is the identical level on the case-folded
    // texts: equal names have equal decompositions of their folded forms,
    // which is the key (its UTF-16 units' bytes). Plain ASCII needs no ICU
    // for it (folding lowers the letters, decomposition changes nothing),
    // and there the identical level tells every other difference, so the
    // key is exact.
    const std::string_view name = TrimBlanks(FileName);
    Key.resize(1 + name.size() * sizeof(char16_t));
    Key[0] = 'u';
    bool ascii = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == 0 || c >= 0x80) {
            ascii = false;
            break;
        }
        const auto unit = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        std::memcpy(Key.data() + 1 + i * sizeof(char16_t), &unit, sizeof(char16_t));
    }
    if (ascii) return true;
    std::u16string form;
    if (vorkellb::icu_collation::FoldedDecomposedForm(name.data(), name.size(), form)) {
        Key.resize(1);
        Key.append(reinterpret_cast<const char*>(form.data()), form.size() * sizeof(char16_t));
    } else {
        // Folding failed: such a name is equal only to its own bytes.
        Key.assign(1, 'b');
        Key.append(name);
    }
    return false;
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
