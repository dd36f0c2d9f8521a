// The validity checks of a record before it is written: a required field
// must hold a value (9732), and a field with a minimum or maximum must lie
// within them (9730, 9731). Limits are converted like defaults; strings
// compare with the table's collation, letter case significant, a null
// string as the empty text. For BOOLEAN the limits read the other way
// round: a minimum of FALSE admits only FALSE, a maximum of TRUE only TRUE.
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/support/text/collation.h"
#include "engine/storage/values/numbers/bcd.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

template <typename T>
int CompareNumbers(const uint8_t* Value, const uint8_t* Limit) {
    const T value = platform::ReadLE<T>(Value, 0);
    const T limit = platform::ReadLE<T>(Limit, 0);
    return value < limit ? -1 : (limit < value ? 1 : 0);
}

// -1, 0 or 1: the value against the limit, both native; 0 for a type
// without an order.
int CompareWithLimit(const TVORKELFieldDefinition& Definition, const uint8_t* Value, const uint8_t* Limit,
                     int32_t LocaleID) {
    using namespace vorkelcn;
    switch (Definition.DataType) {
        case dtString: {
            const int result = vorkellb::CompareLocaleText(static_cast<uint32_t>(LocaleID),
                                                           reinterpret_cast<const char*>(Value),
                                                           reinterpret_cast<const char*>(Limit), false, 0);
            return result == -2 ? -1 : result;
        }
        case dtDate:
        case dtTime:
        case dtInteger: return CompareNumbers<int32_t>(Value, Limit);
        case dtTimestamp:
        case dtFloat: return CompareNumbers<double>(Value, Limit);
        case dtSmallInt: return CompareNumbers<int16_t>(Value, Limit);
        case dtWord: return CompareNumbers<uint16_t>(Value, Limit);
        case dtLargeInt: return CompareNumbers<int64_t>(Value, Limit);
        case dtBcd: {
            const vorkellb::Currency value = vorkellb::BcdToCurrency(Value);
            const vorkellb::Currency limit = vorkellb::BcdToCurrency(Limit);
            return value < limit ? -1 : (value > limit ? 1 : 0);
        }
        default: return 0;
    }
}

}  // namespace

void TVORKELCursor::CheckRecordValidity(const uint8_t* RecordBuffer) {
    std::vector<uint8_t> value;
    std::vector<uint8_t> limit;
    const uint16_t count = GetPhysicalFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TVORKELFieldDefinition& definition = *GetPhysicalFieldDefinitionByPos(position);
        if (!definition.Required && definition.Minimum.empty() && definition.Maximum.empty()) continue;
        value.assign(static_cast<std::size_t>(definition.DataSize) + 1, 0);
        bool blank = false;
        ReadField(definition, RecordBuffer, value.data(), blank);
        if (definition.Required && blank) RaiseCursorError(vorkelcn::VORKEL_REQDERR, definition.FieldName);
        if (blank && definition.DataType != vorkelcn::dtString) continue;
        if (blank) value.assign(value.size(), 0);
        const bool isBoolean = definition.DataType == vorkelcn::dtBoolean;
        const bool isTrue = isBoolean && platform::ReadLE<uint16_t>(value.data(), 0) != 0;
        if (!definition.Minimum.empty() && ConvertFieldText(definition, definition.Minimum, limit, false)) {
            const bool fails = isBoolean ? (isTrue && platform::ReadLE<uint16_t>(limit.data(), 0) == 0)
                                         : CompareWithLimit(definition, value.data(), limit.data(), FLocaleID) < 0;
            if (fails) RaiseCursorError(vorkelcn::VORKEL_MINVALERR, definition.FieldName);
        }
        if (!definition.Maximum.empty() && ConvertFieldText(definition, definition.Maximum, limit, false)) {
            const bool fails = isBoolean ? (!isTrue && platform::ReadLE<uint16_t>(limit.data(), 0) != 0)
                                         : CompareWithLimit(definition, value.data(), limit.data(), FLocaleID) > 0;
            if (fails) RaiseCursorError(vorkelcn::VORKEL_MAXVALERR, definition.FieldName);
        }
    }
}

}  // namespace vorkelen
