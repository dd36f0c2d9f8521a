// A new record with the default values of its table, and the conversion of a
// default or limit text to a field's native value that the validity checks
// share: the engine's literal text forms, CURRENT_GUID, CURRENT_DATE,
// CURRENT_TIME and CURRENT_TIMESTAMP in any letter case, TRUE and FALSE.
// A text that does not convert raises the conversion routine's error.
#include <cstdint>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

bool SameNoCase(const std::string& Text, const char* Keyword) {
    const std::size_t length = std::strlen(Keyword);
    if (Text.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = Text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != Keyword[i]) return false;
    }
    return true;
}

vorkellb::TVORKELDayTime DayTimeOf(vorkellb::TDateTime Value, const std::string& Text) {
    vorkellb::TVORKELDayTime dayTime;
    if (!vorkellb::TryDateTimeToDayTime(Value, dayTime)) vorkellb::RaiseInvalidDateTime(Text);
    return dayTime;
}

template <typename T>
void PutValue(std::vector<uint8_t>& Value, T Number) {
    Value.assign(sizeof(T), 0);
    platform::WriteLE<T>(Value.data(), 0, Number);
}

// A 16-bit field's number: a text beyond the field's range fails as a text
// that is no number does, rather than being stored wrapped.
int32_t SmallFieldInteger(const std::string& Text, int32_t Low, int32_t High) {
    const int32_t value = vorkellb::TextToInteger(Text);
    if (value < Low || value > High) vorkellb::RaiseConvertError("'%s' is not a valid integer value", {Text});
    return value;
}

}  // namespace

bool TVORKELCursor::ConvertFieldText(const TVORKELFieldDefinition& Definition, const std::string& Text,
                                     std::vector<uint8_t>& Value, bool Defaults) {
    using namespace vorkelcn;
    switch (Definition.DataType) {
        case dtString: {
            const std::string text = Defaults && SameNoCase(Text, "CURRENT_GUID") ? vorkellb::NewGUIDText() : Text;
            Value.assign(text.begin(), text.end());
            Value.push_back(0);
            return true;
        }
        case dtDate: {
            const int32_t day = SameNoCase(Text, "CURRENT_DATE")
                                    ? vorkellb::DayNumberOfToday()
                                    : DayTimeOf(vorkellb::EngineStrToDate(Text), Text).Date;
            PutValue<int32_t>(Value, day);
            return true;
        }
        case dtTime: {
            const int32_t time = SameNoCase(Text, "CURRENT_TIME")
                                     ? vorkellb::LocalDayTimeNow().Time
                                     : DayTimeOf(vorkellb::EngineStrToTime(Text), Text).Time;
            PutValue<int32_t>(Value, time);
            return true;
        }
        case dtTimestamp: {
            vorkellb::TVORKELDayTime dayTime;
            if (SameNoCase(Text, "CURRENT_TIMESTAMP")) {
                dayTime = vorkellb::LocalDayTimeNow();
            } else if (SameNoCase(Text, "CURRENT_DATE")) {
                dayTime = {vorkellb::DayNumberOfToday(), 0};
            } else if (SameNoCase(Text, "CURRENT_TIME")) {
                // The time of day on 30 December 1899, day 0 of the calendar date-time.
                dayTime = {vorkellb::DateDelta, vorkellb::LocalDayTimeNow().Time};
            } else {
                dayTime = DayTimeOf(vorkellb::EngineStrToDateTime(Text), Text);
            }
            PutValue<double>(Value, vorkellb::DayTimeToTimestamp(dayTime.Date, dayTime.Time));
            return true;
        }
        case dtBoolean:
            PutValue<uint16_t>(Value, vorkellb::EngineStrToBoolean(Text) ? 1 : 0);
            return true;
        case dtSmallInt:
            PutValue<int16_t>(Value, static_cast<int16_t>(SmallFieldInteger(Text, INT16_MIN, INT16_MAX)));
            return true;
        case dtWord:
            PutValue<uint16_t>(Value, static_cast<uint16_t>(SmallFieldInteger(Text, 0, UINT16_MAX)));
            return true;
        case dtInteger:
            PutValue<int32_t>(Value, vorkellb::TextToInteger(Text));
            return true;
        case dtLargeInt:
            PutValue<int64_t>(Value, vorkellb::TextToInt64(Text));
            return true;
        case dtFloat:
            PutValue<double>(Value, vorkellb::EngineStrToFloat(Text));
            return true;
        case dtBcd:
            Value.assign(vorkellb::BcdSize, 0);
            vorkellb::CurrencyToBcd(Definition.DataDecimals, Value.data(), vorkellb::EngineStrToCurr(Text));
            return true;
        default:
            // BYTES and VARBYTES have no text form: such a default leaves the field null.
            return false;
    }
}

void TVORKELCursor::InitRecord(uint8_t* RecordBuffer) {
    ClearRecord(RecordBuffer);
    if (!FHasDefaultValues) return;
    std::vector<uint8_t> value;
    const uint16_t count = GetPhysicalFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TVORKELFieldDefinition& definition = *GetPhysicalFieldDefinitionByPos(position);
        if (definition.Default.empty() || definition.DataType == vorkelcn::dtBlob) continue;
        if (!ConvertFieldText(definition, definition.Default, value, true)) continue;
        WriteField(definition, RecordBuffer, value.data(), false);
    }
    CalculateFields(RecordBuffer);
}

}  // namespace vorkelen
