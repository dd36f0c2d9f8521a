// The record and result printing of vorkel-probe's expr command (no command
// of its own).
#include "tests/tools/expr/probe_expr_row.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "tests/tools/probe.h"

namespace probe {
namespace {

using namespace vorkelcn;
using namespace vorkellb;
using platform::ReadLE;
using platform::WriteLE;

// Only the ASCII letters a to z change, so 'a' (97) becomes 'A' (65) and other bytes stay as they
// are. SplitRow and ReadExprRow both fold names through here, which is what lets "id=5" reach a
// field named "Id".
std::string UpperName(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

// "NAME=VALUE;..." by upper-case name.
std::map<std::string, std::string> SplitRow(const std::string& Row) {
    // A semicolon ends an item wherever it stands, so a value cannot contain one.
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < Row.size()) {
        std::size_t end = Row.find(';', start);
        // The last item needs no closing semicolon; it runs to the end of the text.
        if (end == std::string::npos) end = Row.size();
        const std::string item = Row.substr(start, end - start);
        // The split is at the first equals sign, so "A=x=y" gives A the value "x=y". An item
        // without one is skipped, and when a name is repeated the later value wins.
        const std::size_t equals = item.find('=');
        if (equals != std::string::npos) values[UpperName(item.substr(0, equals))] = item.substr(equals + 1);
        // After the last item this puts start past Row.size(), which ends the loop.
        start = end + 1;
    }
    return values;
}

// Callers name T explicitly, because it fixes the width of the stored value: int32_t 5 becomes the
// bytes 05 00 00 00. ExprValueText has to read back the same width.
template <typename T>
std::vector<uint8_t> NativeBytes(T Value) {
    std::vector<uint8_t> bytes(sizeof(T));
    WriteLE<T>(bytes.data(), 0, Value);
    return bytes;
}

// ReadExprRow calls this for non-empty texts only, so no case has to decide what an empty text
// means.
std::vector<uint8_t> ReadValue(const TVORKELFieldDefinition& Field, const std::string& Text) {
    switch (Field.DataType) {
        case dtString: {
            // DataSize counts the terminator, so a string field of size 11 keeps at most 10
            // characters and cuts the rest. The test for zero keeps the unsigned subtraction from
            // wrapping round to a huge length.
            const std::size_t length = std::min<std::size_t>(Text.size(), Field.DataSize > 0 ? Field.DataSize - 1u : 0u);
            std::vector<uint8_t> bytes(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(length));
            bytes.push_back(0);
            return bytes;
        }
        case dtBlob: {
            // Only a memo is taken as plain text with a terminator; other BLOB subtypes are given
            // as hexadecimal.
            if (Field.SubType != stMemo) return ParseHexBytes(Text);
            std::vector<uint8_t> bytes(Text.begin(), Text.end());
            bytes.push_back(0);
            return bytes;
        }
        case dtDate: {
            int32_t day;
            if (!TryEngineStrToDate(Text, day)) RaiseInvalidDate(Text);
            return NativeBytes<int32_t>(day);
        }
        case dtTime: {
            int32_t msecs;
            if (!TryEngineStrToTime(Text, msecs)) RaiseInvalidTime(Text);
            return NativeBytes<int32_t>(msecs);
        }
        case dtTimestamp: {
            TVORKELDayTime dayTime;
            if (!TryEngineStrToDateTime(Text, dayTime)) RaiseInvalidDateTime(Text);
            return NativeBytes<double>(DayTimeToTimestamp(dayTime.Date, dayTime.Time));
        }
        case dtBoolean: return NativeBytes<uint16_t>(EngineStrToBoolean(Text) ? 1 : 0);
        case dtSmallInt: return NativeBytes<int16_t>(static_cast<int16_t>(TextToInteger(Text)));
        case dtWord: return NativeBytes<uint16_t>(static_cast<uint16_t>(TextToInteger(Text)));
        case dtInteger: return NativeBytes<int32_t>(TextToInteger(Text));
        case dtLargeInt: return NativeBytes<int64_t>(TextToInt64(Text));
        case dtFloat: return NativeBytes<double>(EngineStrToFloat(Text));
        case dtBcd: {
            std::vector<uint8_t> bytes(BcdSize);
            CurrencyToBcd(Field.DataDecimals, bytes.data(), EngineStrToCurr(Text));
            return bytes;
        }
        default: {  // BYTES, VARBYTES
            std::vector<uint8_t> bytes = ParseHexBytes(Text);
            // The value is brought to exactly the field's size: with a DataSize of 4, the bytes 01
            // 02 become 01 02 00 00, and anything beyond four bytes is dropped.
            bytes.resize(Field.DataSize);
            return bytes;
        }
    }
}

// The search for the terminator stops at the end of the buffer, so a value that fills it without a
// zero byte is still read within bounds.
std::string TextOf(const TVORKELExprToken& Token) {
    const char* text = reinterpret_cast<const char*>(Token.Value());
    return std::string(text, strnlen(text, static_cast<std::size_t>(Token.ValueBufferSize())));
}

}  // namespace

std::vector<ExprRowValue> ReadExprRow(const std::vector<TVORKELFieldDefinition>& Fields, const std::string& Row) {
    const std::map<std::string, std::string> texts = SplitRow(Row);
    std::vector<ExprRowValue> values(Fields.size());
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        const auto found = texts.find(UpperName(Fields[i].FieldName));
        // Skipping leaves the entry with its initial IsNull of true. "A=" therefore means NULL,
        // and an empty string cannot be given. Names in the row that match no field are ignored.
        if (found == texts.end() || found->second.empty()) continue;
        values[i].IsNull = false;
        values[i].Bytes = ReadValue(Fields[i], found->second);
    }
    return values;
}

// The record pointer the evaluator hands over is not used, which is why RunExpr can pass nullptr
// for it; the values come from the captured vectors, which must outlive the loader.
TVORKELEvaluateFieldEvent ExprRowLoader(const std::vector<TVORKELFieldDefinition>& Fields,
                                        const std::vector<ExprRowValue>& Values) {
    return [&Fields, &Values](const uint8_t*, TVORKELExprToken& Column) {
        // Field numbers start at 1, so number 1 reads Values[0]. Zero is tested before the
        // subtraction and counts as unbound.
        const std::size_t index = Column.FieldNumber;
        const ExprRowValue* value = index >= 1 && index <= Values.size() ? &Values[index - 1] : nullptr;
        const bool blob = index >= 1 && index <= Fields.size() && Fields[index - 1].DataType == dtBlob;
        if (value == nullptr || value->IsNull) {
            Column.IsNull = true;
            // A NULL BLOB shrinks to one byte, which the memset below makes zero, so a memo reads
            // as an empty text.
            if (blob) Column.ChangeDataSize(1);
            std::memset(Column.Value(), 0, static_cast<std::size_t>(Column.ValueBufferSize()));
            return;
        }
        // A memo or BLOB value has the size of its bytes; other values keep the field's size.
        if (blob) Column.ChangeDataSize(static_cast<int32_t>(value->Bytes.size()));
        // The buffer is only ever enlarged here; a shorter value leaves its size alone.
        if (Column.ValueBufferSize() < static_cast<int32_t>(value->Bytes.size())) {
            Column.ResizeValueBuffer(static_cast<int32_t>(value->Bytes.size()));
        }
        // Clearing the whole buffer first keeps the tail of an earlier, longer value from showing
        // behind a shorter one.
        std::memset(Column.Value(), 0, static_cast<std::size_t>(Column.ValueBufferSize()));
        if (!value->Bytes.empty()) std::memcpy(Column.Value(), value->Bytes.data(), value->Bytes.size());
        Column.IsNull = false;
    };
}

std::string ExprValueText(const TVORKELExprToken& Token) {
    // This has to come first: the loader zeroes the buffer of a NULL column, which would otherwise
    // print as an ordinary 0 or an empty text.
    if (Token.IsNull) return "NULL";
    const uint8_t* value = Token.Value();
    // The data size is held between 0 and the buffer's size, so the hexadecimal output below
    // cannot run past the buffer.
    const auto size = static_cast<std::size_t>(std::clamp(Token.DataSize(), 0, Token.ValueBufferSize()));
    std::string text;
    switch (Token.DataType) {
        case dtUnknown: return {};
        case dtString: return TextOf(Token);
        case dtBlob: return Token.SubType == stMemo ? TextOf(Token) : HexBytes(value, size);
        case dtDate: {
            const int32_t day = ReadLE<int32_t>(value);
            // A day number that has no date text is printed as the plain number, so an odd result
            // stays visible. Times and timestamps fall back in the same way.
            return TryDayNumberToEngineStr(day, text) ? text : IntegerToText(day);
        }
        case dtTime: {
            const int32_t msecs = ReadLE<int32_t>(value);
            return TryTimeOfDayToEngineStr(true, msecs, text) ? text : IntegerToText(msecs);
        }
        case dtTimestamp: {
            const double stamp = ReadLE<double>(value);
            TVORKELDayTime dayTime;
            if (TryTimestampToDayTime(stamp, dayTime) && TryDayTimeToEngineStr(true, dayTime, text)) return text;
            return EngineFloatToStr(stamp);
        }
        case dtBoolean: return EngineBooleanToStr(ReadLE<uint16_t>(value) != 0);
        // Signedness matters here as well as width: the bytes FF FF print as -1 for a small
        // integer and as 65535 for a word.
        case dtSmallInt: return IntegerToText(ReadLE<int16_t>(value));
        case dtWord: return IntegerToText(ReadLE<uint16_t>(value));
        case dtInteger: return IntegerToText(ReadLE<int32_t>(value));
        case dtLargeInt: return Int64ToText(ReadLE<int64_t>(value));
        case dtFloat: return EngineFloatToStr(ReadLE<double>(value));
        case dtBcd: return CurrencyToFixedText(BcdToCurrency(value), Token.DataDecimals, '.');
        default: return HexBytes(value, size);
    }
}

}  // namespace probe
