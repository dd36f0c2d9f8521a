/*
 * Turns a field's native value into the bytes it takes in an index key, choosing the encoding by
 * the field's data type. The width and the bytes both come from the same field definition, so a
 * caller sizes its buffer with GetFieldKeySize and then has EncodeFieldKeyValue fill it. Nothing
 * is kept between calls.
 */
#include "engine/storage/values/key_builder.h"

#include <cstring>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/support/text/collation.h"
#include "engine/storage/support/key_encoding.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

using namespace vorkelcn;
using platform::ReadLE;

uint16_t GetFieldKeySize(const TVORKELFieldDefinition& FieldDefinition) {
    return KeySizeOfType(FieldDefinition.DataType, FieldDefinition.DataSize);
}

void EncodeFieldKeyValue(const TVORKELFieldDefinition& FieldDefinition, const void* Value, void* Destination,
                         uint32_t LocaleID, bool CaseInsensitive) {
    switch (FieldDefinition.DataType) {
        case dtString: {
            const uint16_t size = FieldDefinition.DataSize;
            // A zero size would make size - 1u wrap and lift the limit on the text scan.
            if (size == 0) return;
            auto* out = static_cast<char*>(Destination);
            // The text always ends within the key, so every key of the field is one text.
            const std::size_t length = strnlen(static_cast<const char*>(Value), size - 1u);
            std::memcpy(out, Value, length);
            std::memset(out + length, 0, size - length);
            // Upper-casing is given no length, so the zero fill has to come first to end the text.
            if (CaseInsensitive) vorkellb::UpperCaseWithLocale(LocaleID, out);
            return;
        }
        case dtDate:
        case dtInteger:
        case dtTime: vorkellb::EncodeSortableInteger(ReadLE<int32_t>(Value), Destination); return;
        case dtBoolean:
        case dtWord: vorkellb::EncodeBigEndianWord(ReadLE<uint16_t>(Value), Destination); return;
        case dtSmallInt: vorkellb::EncodeSortableSmallInt(ReadLE<int16_t>(Value), Destination); return;
        case dtFloat:
        case dtTimestamp: vorkellb::EncodeSortableDouble(ReadLE<double>(Value), Destination); return;
        // Digits past the fourth decimal are rounded away, so 1.00001 and 1.00002 share a key.
        case dtBcd: vorkellb::EncodeSortableCurrency(vorkellb::BcdToCurrency(Value), Destination); return;
        case dtLargeInt: vorkellb::EncodeSortableInt64(ReadLE<int64_t>(Value), Destination); return;
        default: std::memcpy(Destination, Value, FieldDefinition.DataSize); return;
    }
}

}  // namespace vorkelen
