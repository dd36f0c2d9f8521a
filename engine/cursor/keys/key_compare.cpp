// Comparison of two keys of the active index in index order. Fields are
// compared in key order over the first CompareLength bytes: as unsigned
// bytes (flag byte and value together), or, for a string field of a table
// with a locale, the flag bytes and then the texts by the table's collation
// with letter case kept; a descending field reverses its result. Bytes after
// the key fields (the record-ID suffix) compare as ascending bytes. Keys of
// the full-text index compare whole, whatever the length asked.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/support/text/collation.h"
#include "engine/storage/support/key_encoding.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

namespace {

int SignOf(int Value) { return (Value > 0) - (Value < 0); }

int CompareBytes(const uint8_t* Left, const uint8_t* Right, std::size_t Count) {
    return Count == 0 ? 0 : SignOf(std::memcmp(Left, Right, Count));
}

constexpr std::size_t TextWordOffset = 3;
constexpr uint16_t TextWordSize = 61;
constexpr std::size_t TextIDOffset = TextWordOffset + TextWordSize;

// Full-text keys of a table without a locale, compared as the general way
// compares them (the word as a zero-terminated text of at most 61 bytes,
// unsigned), from the first byte at which the keys differ: most keys of a
// descent share their field and a good part of their word.
int CompareTextIndexKeysBinary(const uint8_t* Key1, const uint8_t* Key2) {
    // The record IDs, big-endian: the last word of the key.
    auto compareIDs = [&] {
        const auto a = platform::ReadBE<uint32_t>(Key1, TextIDOffset);
        const auto b = platform::ReadBE<uint32_t>(Key2, TextIDOffset);
        return a < b ? -1 : (a > b ? 1 : 0);
    };
    std::size_t i = TextIDOffset;
    for (std::size_t at = 0; at < TextIDOffset; at += 8) {
        const auto a = platform::ReadBE<uint64_t>(Key1, at);
        const auto b = platform::ReadBE<uint64_t>(Key2, at);
        if (a != b) {
            // Read big-endian, the first differing byte is the highest one.
            i = at + static_cast<std::size_t>(__builtin_clzll(a ^ b)) / 8;
            break;
        }
    }
    if (i == TextIDOffset) return compareIDs();
    // A zero byte that both words hold before the difference ends them
    // equal: what follows it in the word slot is not compared.
    for (std::size_t k = TextWordOffset; k < i; ++k) {
        if (Key1[k] == 0) return compareIDs();
    }
    return Key1[i] < Key2[i] ? -1 : 1;
}

}  // namespace

int TVORKELCursor::CompareTextIndexKeys(const uint8_t* Key1, const uint8_t* Key2) const {
    if (FLocaleID == 0) return CompareTextIndexKeysBinary(Key1, Key2);
    int result = CompareBytes(Key1, Key2, TextWordOffset);
    if (result != 0) return result;
    result = vorkellb::CompareLocaleText(static_cast<uint32_t>(FLocaleID),
                                         reinterpret_cast<const char*>(Key1 + TextWordOffset),
                                         reinterpret_cast<const char*>(Key2 + TextWordOffset), false, TextWordSize);
    if (result != 0) return result < 0 ? -1 : 1;
    return CompareBytes(Key1 + TextIDOffset, Key2 + TextIDOffset, 4);
}

int TVORKELCursor::CompareKeys(const uint8_t* Key1, const uint8_t* Key2, uint16_t Length) {
    if (FIndexPos == TextIndexPosition) return CompareTextIndexKeys(Key1, Key2);
    const TKeyLayout& layout = KeyLayout();
    const int32_t n = Length;
    if (layout.PlainBytes) return CompareBytes(Key1, Key2, static_cast<std::size_t>(n));
    int32_t offset = 0;
    for (int32_t i = 0; i < layout.FieldCount && offset < n; ++i) {
        const bool descending = FKeyDescendingFields[static_cast<std::size_t>(i)];
        const int32_t size = layout.Size[static_cast<std::size_t>(i)];
        offset = layout.Offset[static_cast<std::size_t>(i)];
        if (offset >= n) break;
        int result;
        if (!IsCollatedString(layout.DataType[static_cast<std::size_t>(i)])) {
            const int32_t count = std::min(size + 1, n - offset);
            result = CompareBytes(Key1 + offset, Key2 + offset, static_cast<std::size_t>(count));
            offset += count;
        } else {
            result = SignOf(static_cast<int>(Key1[offset]) - static_cast<int>(Key2[offset]));
            const int32_t characters = std::min(size, n - offset - 1);
            if (result == 0 && characters > 0) {
                result = vorkellb::CompareLocaleText(static_cast<uint32_t>(FLocaleID),
                                                     reinterpret_cast<const char*>(Key1 + offset + 1),
                                                     reinterpret_cast<const char*>(Key2 + offset + 1), false,
                                                     static_cast<uint16_t>(characters));
                if (result != 0) result = result < 0 ? -1 : 1;
            }
            offset += characters + 1;
        }
        if (result != 0) return descending ? -result : result;
    }
    offset = std::max<int32_t>(offset, layout.FieldsEnd);
    if (offset < n) return CompareBytes(Key1 + offset, Key2 + offset, static_cast<std::size_t>(n - offset));
    return 0;
}

}  // namespace vorkelen
