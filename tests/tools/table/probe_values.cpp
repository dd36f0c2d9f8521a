// vorkel-probe commands on engine values:
//   key TYPE VALUE [--desc] [--nocase]   the key bytes of one key field, flag byte first
//   literal TYPE TEXT                    the value read from its literal text and written back
//   cast FROMTYPE VALUE TOTYPE           VALUE cast as the evaluator's CAST does, or NULL
// TYPE is an SQL type name (INTEGER, VARCHAR(20), CHAR(4), BCD(10,2), ...).
// Values are read and printed as engine literal text (times in 24-hour form);
// BYTES and VARBYTES values as hexadecimal bytes. A literal that does not read
// prints "ERROR convert <message>".
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/values/key_builder.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "tests/tools/probe.h"

namespace {

using namespace vorkelcn;
using namespace vorkellb;
using platform::ReadLE;
using platform::WriteLE;

// The work buffer of the evaluator's CAST.
constexpr std::size_t kWorkSize = 513;

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

// Reads an SQL type name with its length or precision and scale.
TVORKELFieldDefinition ParseType(const std::string& text) {
    const std::string upper = Upper(text);
    const std::size_t open = upper.find('(');
    const std::string name = upper.substr(0, open);
    std::vector<int64_t> arguments;
    if (open != std::string::npos) {
        std::string inside = upper.substr(open + 1, upper.find(')') - open - 1);
        std::size_t start = 0;
        while (start <= inside.size()) {
            std::size_t comma = inside.find(',', start);
            if (comma == std::string::npos) comma = inside.size();
            arguments.push_back(probe::ToInt(inside.substr(start, comma - start)));
            start = comma + 1;
        }
    }
    struct Name {
        const char* name;
        uint8_t type, subType;
    };
    static const Name kNames[] = {
        {"SMALLINT", dtSmallInt, 0}, {"WORD", dtWord, 0},          {"INTEGER", dtInteger, 0},
        {"INT", dtInteger, 0},       {"LARGEINT", dtLargeInt, 0},  {"AUTOINC", dtInteger, stAutoInc},
        {"DECIMAL", dtBcd, 0},       {"NUMERIC", dtBcd, 0},        {"BCD", dtBcd, 0},
        {"FLOAT", dtFloat, 0},       {"MONEY", dtFloat, stMoney},  {"CHARACTER", dtString, stChar},
        {"CHAR", dtString, stChar},  {"VARCHAR", dtString, 0},     {"WIDECHAR", dtString, stWideChar},
        {"GUID", dtString, stGuid},  {"BYTES", dtBytes, 0},        {"BINARY", dtBytes, 0},
        {"VARBYTES", dtVarBytes, 0}, {"VARBINARY", dtVarBytes, 0}, {"DATE", dtDate, 0},
        {"TIME", dtTime, 0},         {"TIMESTAMP", dtTimestamp, 0}, {"BOOLEAN", dtBoolean, 0},
        {"BOOL", dtBoolean, 0},      {"BIT", dtBoolean, 0},        {"BLOB", dtBlob, stBlob},
        {"MEMO", dtBlob, stMemo},    {"GRAPHIC", dtBlob, stGraphic},
    };
    TVORKELFieldDefinition f;
    const Name* found = nullptr;
    for (const Name& n : kNames) {
        if (name == n.name) found = &n;
    }
    if (found == nullptr) throw std::invalid_argument("unknown type: " + text);
    f.DataType = found->type;
    f.SubType = found->subType;
    // The lengths and scales the dialect accepts: a required length of 1 to
    // 512 (256 for WIDECHAR), a BCD scale of 0 to 4. Anything else is a usage
    // error, never a size the work buffer cannot hold.
    const bool needsLength = (f.DataType == dtString && f.SubType != stGuid) || f.DataType == dtBytes ||
                             f.DataType == dtVarBytes;
    if (needsLength) {
        const int64_t limit = f.SubType == stWideChar ? MaxWideCharLength : MaxFieldLength;
        if (arguments.size() != 1 || arguments[0] < 1 || arguments[0] > limit) {
            throw std::invalid_argument("length must be from 1 to " + std::to_string(limit) + ": " + text);
        }
        f.Length = static_cast<uint16_t>(arguments[0]);
    }
    if (f.DataType == dtBcd && arguments.size() >= 2) {
        if (arguments[1] < 0 || arguments[1] > 4) throw std::invalid_argument("scale must be from 0 to 4: " + text);
        f.Decimals = static_cast<uint8_t>(arguments[1]);
    }
    vorkelen::SetFieldDataSize(f);
    vorkelen::SetFieldDataDecimals(f);
    return f;
}

// The native form of a value given as literal text; raises the conversion error.
void ReadLiteral(const TVORKELFieldDefinition& f, const std::string& text, uint8_t* buffer) {
    switch (f.DataType) {
        case dtString: {
            const std::size_t n = std::min<std::size_t>(text.size(), f.DataSize ? f.DataSize - 1u : 0u);
            std::memcpy(buffer, text.data(), n);
            buffer[n] = 0;
            return;
        }
        case dtDate: {
            int32_t day;
            if (!TryEngineStrToDate(text, day)) RaiseInvalidDate(text);
            WriteLE<int32_t>(buffer, 0, day);
            return;
        }
        case dtTime: {
            int32_t msecs;
            if (!TryEngineStrToTime(text, msecs)) RaiseInvalidTime(text);
            WriteLE<int32_t>(buffer, 0, msecs);
            return;
        }
        case dtTimestamp: {
            TVORKELDayTime dt;
            if (!TryEngineStrToDateTime(text, dt)) RaiseInvalidDateTime(text);
            WriteLE<double>(buffer, 0, DayTimeToTimestamp(dt.Date, dt.Time));
            return;
        }
        case dtBoolean: WriteLE<uint16_t>(buffer, 0, EngineStrToBoolean(text) ? 1 : 0); return;
        case dtSmallInt: WriteLE<int16_t>(buffer, 0, static_cast<int16_t>(TextToInteger(text))); return;
        case dtWord: WriteLE<uint16_t>(buffer, 0, static_cast<uint16_t>(TextToInteger(text))); return;
        case dtInteger: WriteLE<int32_t>(buffer, 0, TextToInteger(text)); return;
        case dtLargeInt: WriteLE<int64_t>(buffer, 0, TextToInt64(text)); return;
        case dtFloat: WriteLE<double>(buffer, 0, EngineStrToFloat(text)); return;
        case dtBcd: CurrencyToBcd(f.Decimals, buffer, EngineStrToCurr(text)); return;
        case dtBytes:
        case dtVarBytes: {
            // No hex digits at all is the empty (all-zero) value.
            const std::vector<uint8_t> bytes = probe::ParseHexBytes(text);
            std::memset(buffer, 0, f.DataSize);
            if (!bytes.empty()) std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), f.DataSize));
            return;
        }
        default: throw std::invalid_argument("no literal text for this type");
    }
}

// The literal text of a native value.
std::string WriteLiteral(const TVORKELFieldDefinition& f, const uint8_t* buffer) {
    std::string text;
    switch (f.DataType) {
        case dtString: return std::string(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), f.DataSize));
        case dtDate: TryDayNumberToEngineStr(ReadLE<int32_t>(buffer), text); return text;
        case dtTime: TryTimeOfDayToEngineStr(true, ReadLE<int32_t>(buffer), text); return text;
        case dtTimestamp: {
            TVORKELDayTime dt;
            if (TryTimestampToDayTime(ReadLE<double>(buffer), dt)) TryDayTimeToEngineStr(true, dt, text);
            return text;
        }
        case dtBoolean: return EngineBooleanToStr(ReadLE<uint16_t>(buffer) != 0);
        case dtSmallInt: return IntegerToText(ReadLE<int16_t>(buffer));
        case dtWord: return IntegerToText(ReadLE<uint16_t>(buffer));
        case dtInteger: return IntegerToText(ReadLE<int32_t>(buffer));
        case dtLargeInt: return Int64ToText(ReadLE<int64_t>(buffer));
        case dtFloat: return EngineFloatToStr(ReadLE<double>(buffer));
        case dtBcd: return EngineCurrToStr(BcdToCurrency(buffer));
        default: return probe::HexBytes(buffer, f.DataSize);
    }
}

// Runs a command body, printing a conversion error the way the commands report it.
int ReportingConversionErrors(auto&& body) {
    try {
        return body();
    } catch (const platform::EConvertError& e) {
        probe::PrintLine(std::string("ERROR convert ") + e.what());
        return 1;
    }
}

int Literal(const probe::Args& args) {
    const probe::Args positional = probe::Positional(args);
    if (positional.size() != 2) return probe::Fail(2, "usage: literal TYPE TEXT");
    const TVORKELFieldDefinition f = ParseType(positional[0]);
    return ReportingConversionErrors([&] {
        uint8_t buffer[kWorkSize] = {};
        ReadLiteral(f, positional[1], buffer);
        probe::PrintLine(WriteLiteral(f, buffer));
        return 0;
    });
}

int Cast(const probe::Args& args) {
    const probe::Args positional = probe::Positional(args);
    if (positional.size() != 3) return probe::Fail(2, "usage: cast FROMTYPE VALUE TOTYPE");
    const TVORKELFieldDefinition from = ParseType(positional[0]);
    const TVORKELFieldDefinition to = ParseType(positional[2]);
    return ReportingConversionErrors([&] {
        uint8_t work[kWorkSize] = {};
        ReadLiteral(from, positional[1], work);
        if (!CastNativeValue(from.DataType, from.DataSize, from.DataDecimals, work, to.DataDecimals, to.DataSize,
                             to.DataType)) {
            probe::PrintLine("NULL");
            return 0;
        }
        // The result takes DataSize bytes of the work buffer; a text ends at its last byte.
        uint8_t result[kWorkSize] = {};
        std::memcpy(result, work, std::min<std::size_t>(to.DataSize, kWorkSize));
        if (to.DataType == dtString && to.DataSize > 0) result[to.DataSize - 1] = 0;
        probe::PrintLine(WriteLiteral(to, result));
        return 0;
    });
}

int Key(const probe::Args& args) {
    const probe::Args positional = probe::Positional(args);
    if (positional.size() != 2) return probe::Fail(2, "usage: key TYPE VALUE [--desc] [--nocase]");
    const TVORKELFieldDefinition f = ParseType(positional[0]);
    // A descending key field keeps its bytes: the key comparison reverses its order.
    const bool caseInsensitive = probe::Flag(args, "--nocase");
    return ReportingConversionErrors([&] {
        uint8_t value[kWorkSize] = {};
        ReadLiteral(f, positional[1], value);
        std::vector<uint8_t> key(1u + vorkelen::GetFieldKeySize(f));
        key[0] = 1;
        vorkelen::EncodeFieldKeyValue(f, value, key.data() + 1, 0, caseInsensitive);
        probe::PrintLine(probe::HexBytes(key.data(), key.size()));
        return 0;
    });
}

const probe::ProbeCommand kLiteral("literal", Literal);
const probe::ProbeCommand kCast("cast", Cast);
const probe::ProbeCommand kKey("key", Key);

}  // namespace
