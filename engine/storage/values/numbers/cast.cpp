/*
 * Converts a native value from one data type to another inside a single buffer, and tells
 * beforehand whether a value lies in the destination's range. CastNativeValue picks a helper by
 * source type; the helper takes the source out of the buffer before it writes the result over it,
 * so that order must be kept. A failed conversion returns false and leaves a zero, an empty text
 * or the zero date-time constant. Integer narrowing does not count as a failure, which is why
 * NativeValueFits exists: it reads the same buffer without changing it and mirrors the conversion
 * rules.
 */
#include "engine/storage/values/numbers/cast.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;
using platform::ReadLE;
using platform::WriteLE;

bool IsIntegerType(uint8_t type) {
    return type == dtSmallInt || type == dtInteger || type == dtWord || type == dtLargeInt;
}

bool IsBytesType(uint8_t type) { return type == dtBytes || type == dtVarBytes; }

// The source forms CAST knows; BLOB and unknown codes are left alone.
bool IsCastSource(uint8_t type) {
    return type == dtString || type == dtDate || type == dtBoolean || IsIntegerType(type) || type == dtFloat ||
           type == dtBcd || IsBytesType(type) || type == dtTime || type == dtTimestamp;
}

// WORD widens without a sign and the others with one: the bytes FF FF give 65535 as WORD and -1 as
// SMALLINT. Any type not named reads eight bytes, so callers pass integer types only.
int64_t ReadInteger(const void* buffer, uint8_t type) {
    switch (type) {
        case dtSmallInt: return ReadLE<int16_t>(buffer);
        case dtWord: return ReadLE<uint16_t>(buffer);
        case dtInteger: return ReadLE<int32_t>(buffer);
        default: return ReadLE<int64_t>(buffer);
    }
}

// Narrowing keeps the low 16 or 32 bits.
void WriteInteger(void* buffer, uint8_t type, int64_t value) {
    switch (type) {
        case dtSmallInt: WriteLE<int16_t>(buffer, 0, static_cast<int16_t>(static_cast<uint16_t>(value))); break;
        case dtWord: WriteLE<uint16_t>(buffer, 0, static_cast<uint16_t>(value)); break;
        case dtInteger: WriteLE<int32_t>(buffer, 0, static_cast<int32_t>(static_cast<uint32_t>(value))); break;
        default: WriteLE<int64_t>(buffer, 0, value); break;
    }
}

// Writes text.size() + 1 bytes. The text must not lie inside buffer, because memcpy needs separate
// ranges; callers pass text made from a value they have already read.
bool WriteText(void* buffer, std::string_view text) {
    auto* p = static_cast<char*>(buffer);
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return true;
}

bool FailText(void* buffer) {
    static_cast<char*>(buffer)[0] = '\0';
    return false;
}

// Clears the whole destination, so no byte of the source value is left behind in a failed result.
bool FailZero(void* buffer, uint16_t size) {
    std::memset(buffer, 0, size);
    return false;
}

// A double truncated toward zero to 64 bits; false when it does not fit.
bool TruncateToInt64(double value, int64_t& result) {
    const double truncated = std::trunc(value);
    // The upper bound is exclusive because 2^63 is exact as a double while the largest 64-bit
    // integer is not. Writing the test negated also turns NaN away, since its comparisons are
    // false. The cast below is undefined outside this range.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) return false;
    result = static_cast<int64_t>(truncated);
    return true;
}

// value x 10,000 rounded half to even; false outside the currency range.
bool FloatToCurrency(double value, Currency& result) {
    // With the default rounding mode 0.03125 scales to 312.5 and gives 312, while 0.09375 scales
    // to 937.5 and gives 938.
    const double scaled = std::nearbyint(value * static_cast<double>(CurrencyScale));
    if (std::fabs(scaled) < 9007199254740992.0) {
        result = static_cast<Currency>(scaled);
        return true;
    }
    // Beyond 2^53 units a product in doubles loses whole units (922337203685477
    // would come back 0.0336 smaller): scaled in extended precision, which
    // holds every currency value whole. NaN and infinities fail here.
    const long double wide = std::nearbyint(static_cast<long double>(value) * CurrencyScale);
    if (!(wide >= -9223372036854775808.0L && wide < 9223372036854775808.0L)) return false;
    result = static_cast<Currency>(wide);
    return true;
}

// The text is a view into buffer itself, so each case parses it completely into a local before the
// first write.
bool CastFromString(void* buffer, std::string_view text, uint8_t destDecimals, uint16_t destSize, uint8_t destType) {
    switch (destType) {
        case dtDate: {
            int32_t day;
            const bool ok = TryEngineStrToDate(text, day);
            WriteLE<int32_t>(buffer, 0, ok ? day : ZeroDateTimeDate);
            return ok;
        }
        case dtTime: {
            int32_t msecs;
            const bool ok = TryEngineStrToTime(text, msecs);
            WriteLE<int32_t>(buffer, 0, ok ? msecs : ZeroDateTimeTime);
            return ok;
        }
        case dtTimestamp: {
            TVORKELDayTime dt;
            const bool ok = TryEngineStrToDateTime(text, dt);
            WriteLE<double>(buffer, 0, ok ? DayTimeToTimestamp(dt.Date, dt.Time) : ZeroDateTimeTimestamp);
            return ok;
        }
        case dtBoolean: {
            bool value = false;
            const bool ok = TryEngineStrToBoolean(text, value);
            WriteLE<uint16_t>(buffer, 0, ok && value ? 1 : 0);
            return ok;
        }
        case dtSmallInt:
        case dtWord:
        case dtInteger: {
            // SMALLINT and WORD are parsed as 32 bits too and then narrowed: "70000" is stored as
            // 4464 and still returns true. NativeValueFits reports that case.
            int32_t value = 0;
            const bool ok = TryTextToInteger(text, value);
            WriteInteger(buffer, destType, ok ? value : 0);
            return ok;
        }
        case dtLargeInt: {
            int64_t value = 0;
            const bool ok = TryTextToInt64(text, value);
            WriteLE<int64_t>(buffer, 0, ok ? value : 0);
            return ok;
        }
        case dtFloat: {
            double value = 0;
            const bool ok = TryEngineStrToFloat(text, value);
            WriteLE<double>(buffer, 0, ok ? value : 0.0);
            return ok;
        }
        case dtBcd: {
            Currency value = 0;
            // The separator is the user's, the same one CastFromBcd writes with, so a BCD turned
            // into text can be read back under the same setting.
            if (!TryLocaleTextToCurrency(text, UserDecimalSeparator(), value)) {
                return FailZero(buffer, destSize);
            }
            CurrencyToBcd(destDecimals, buffer, value);
            return true;
        }
        case dtBytes:
        case dtVarBytes:
            // The text's bytes stay; everything after its terminator up to DestSize is zero.
            if (text.size() < destSize) std::memset(static_cast<char*>(buffer) + text.size(), 0, destSize - text.size());
            return true;
        default: return FailZero(buffer, destSize);
    }
}

bool CastFromNumber(void* buffer, uint8_t sourceType, uint8_t destDecimals, uint16_t destSize, uint8_t destType) {
    // BOOLEAN, the integers and FLOAT: one rule per destination.
    const bool isBoolean = sourceType == dtBoolean;
    const bool isFloat = sourceType == dtFloat;
    // Any nonzero stored word is true and counts as 1, so a true held as 0xFFFF becomes the number
    // 1, not 65535. ReadInteger sees only integer types here, because CastNativeValue has sent the
    // other sources elsewhere.
    const int64_t integer = isBoolean ? (ReadLE<uint16_t>(buffer) != 0 ? 1 : 0)
                            : isFloat ? 0
                                      : ReadInteger(buffer, sourceType);
    const double floating = isFloat ? ReadLE<double>(buffer) : 0.0;
    const bool nonZero = isFloat ? floating != 0.0 : integer != 0;

    if (destType == dtString) {
        if (isBoolean) return WriteText(buffer, EngineBooleanToStr(nonZero));
        if (isFloat) return WriteText(buffer, EngineFloatToStr(floating));
        return WriteText(buffer, Int64ToText(integer));
    }
    if (destType == dtBoolean) {
        // Any nonzero number is true, fractions included: 0.25 is not truncated to 0 first.
        WriteLE<uint16_t>(buffer, 0, isBoolean ? static_cast<uint16_t>(integer) : nonZero ? 0xFFFF : 0);
        return true;
    }
    if (IsIntegerType(destType)) {
        if (!isFloat) {
            // Cannot fail, even when the value is out of range: -1 becomes 65535 as WORD. A caller
            // that cares asks NativeValueFits first.
            WriteInteger(buffer, destType, integer);
            return true;
        }
        int64_t truncated = 0;
        // Only the 64-bit range is tested here. 70000.9 to SMALLINT truncates to 70000, is
        // narrowed to 4464 and returns true.
        const bool ok = TruncateToInt64(floating, truncated);
        WriteInteger(buffer, destType, ok ? truncated : 0);
        return ok;
    }
    if (destType == dtFloat) {
        // A FLOAT source does not get here, since equal types return early, so integer holds the
        // value. Beyond 2^53 the result is the nearest double.
        WriteLE<double>(buffer, 0, static_cast<double>(integer));
        return true;
    }
    if (destType == dtBcd) {
        Currency value = 0;
        if (isFloat) {
            if (!FloatToCurrency(floating, value)) return FailZero(buffer, destSize);
        } else if (__builtin_mul_overflow(integer, CurrencyScale, &value)) {
            // Scaling by 10,000 overflows for a LARGEINT above 922337203685477, although the
            // number itself is valid.
            return FailZero(buffer, destSize);
        }
        CurrencyToBcd(destDecimals, buffer, value);
        return true;
    }
    // The number's native bytes stay as they are; no size is applied and nothing is cleared after
    // them.
    if (IsBytesType(destType)) return true;
    return FailZero(buffer, destSize);
}

bool CastFromBcd(void* buffer, uint8_t sourceDecimals, uint16_t destSize, uint8_t destType) {
    Currency value = 0;
    // Read once up front, because the branches below overwrite the packed digits.
    const bool readable = TryBcdToCurrency(buffer, value);
    switch (destType) {
        case dtString:
            if (!readable) return FailText(buffer);
            // The places shown come from the caller's sourceDecimals, not from the places byte of
            // the image.
            return WriteText(buffer, CurrencyToFixedText(value, sourceDecimals, UserDecimalSeparator()));
        case dtBoolean:
            WriteLE<uint16_t>(buffer, 0, readable && value != 0 ? 0xFFFF : 0);
            return readable;
        case dtSmallInt:
        case dtInteger:
        case dtWord:
        case dtLargeInt:
            // Integer division truncates toward zero: -2.75 is -27500 and gives -2. Narrowing to
            // the smaller types keeps the low bits, as for integer sources.
            WriteInteger(buffer, destType, readable ? value / CurrencyScale : 0);
            return readable;
        case dtFloat:
            WriteLE<double>(buffer, 0, readable ? static_cast<double>(value) / CurrencyScale : 0.0);
            return readable;
        case dtBytes:
        // Keeps the packed image as raw bytes, so readability does not matter and the result is
        // true even for an image that does not parse.
        case dtVarBytes: return true;
        default: return FailZero(buffer, destSize);
    }
}

bool CastFromDateTime(void* buffer, uint8_t sourceType, uint16_t destSize, uint8_t destType) {
    // Comes before any decoding: a byte destination takes the native date or time bytes even when
    // they hold no valid date.
    if (IsBytesType(destType)) return true;
    std::string text;
    switch (sourceType) {
        case dtDate: {
            const int32_t day = ReadLE<int32_t>(buffer);
            if (destType == dtString) {
                return TryDayNumberToEngineStr(day, text) ? WriteText(buffer, text) : FailText(buffer);
            }
            if (destType == dtTimestamp) {
                // A date alone becomes midnight of that day.
                WriteLE<double>(buffer, 0, DayTimeToTimestamp(day, 0));
                return true;
            }
            break;
        }
        case dtTime: {
            const int32_t msecs = ReadLE<int32_t>(buffer);
            if (destType == dtString) {
                return TryTimeOfDayToEngineStr(true, msecs, text) ? WriteText(buffer, text) : FailText(buffer);
            }
            if (destType == dtTimestamp) {
                // A time alone is placed on the current day, so the same TIME gives different
                // timestamps on different days.
                WriteLE<double>(buffer, 0, DayTimeToTimestamp(DayNumberOfToday(), msecs));
                return true;
            }
            break;
        }
        default: {  // TIMESTAMP
            TVORKELDayTime dt;
            // Decoded once for the three destinations below; each of them checks ok, and a failure
            // leaves an empty text or 0.
            const bool ok = TryTimestampToDayTime(ReadLE<double>(buffer), dt);
            if (destType == dtString) {
                return ok && TryDayTimeToEngineStr(true, dt, text) ? WriteText(buffer, text) : FailText(buffer);
            }
            if (destType == dtDate) {
                WriteLE<int32_t>(buffer, 0, ok ? dt.Date : 0);
                return ok;
            }
            if (destType == dtTime) {
                WriteLE<int32_t>(buffer, 0, ok ? dt.Time : 0);
                return ok;
            }
            break;
        }
    }
    // Reached by pairs that have no conversion, such as DATE to TIME or TIMESTAMP to INTEGER.
    return FailZero(buffer, destSize);
}

bool CastFromBytes(void* buffer, uint16_t sourceSize, uint16_t destSize, uint8_t destType) {
    // BLOB and unknown destinations are refused here, so the code below deals only with types CAST
    // knows.
    if (destType == dtBlob || !IsCastSource(destType)) return FailZero(buffer, destSize);
    auto* p = static_cast<uint8_t*>(buffer);
    if (destType == dtString) {
        // A string always ends within its size: bytes past the source are zero.
        if (destSize == 0) return true;
        // Ten bytes cast to a string of size 5 get a zero at byte 4, which leaves at most four
        // characters.
        if (destSize <= sourceSize) p[destSize - 1] = 0;
        else std::memset(p + sourceSize, 0, destSize - sourceSize);
        return true;
    }
    // Nothing is parsed: the bytes are taken over as the destination's own form, and a shorter
    // destination has its last byte zeroed.
    if (destSize < sourceSize && destSize > 0) p[destSize - 1] = 0;
    return true;
}

}  // namespace

// Buffer holds the source on entry and the result on return, so it has to be large enough for both
// forms. SourceDecimals matters only for BCD to text, DestDecimals only when a BCD is written from
// text or a number.
bool CastNativeValue(uint8_t SourceType, uint16_t SourceSize, uint8_t SourceDecimals, void* Buffer,
                     uint8_t DestDecimals, uint16_t DestSize, uint8_t DestType) {
    if (SourceType == DestType) {
        // Equal types need no conversion, but a string cut from size 20 to 10 needs a terminator
        // at byte 9, leaving at most nine characters.
        if (SourceType == dtString && SourceSize > DestSize && DestSize > 0) {
            static_cast<char*>(Buffer)[DestSize - 1] = '\0';
        }
        return true;
    }
    // A source CAST does not know keeps its bytes and still returns true, so true does not prove
    // that a conversion took place.
    if (!IsCastSource(SourceType)) return true;
    switch (SourceType) {
        case dtString: {
            const char* text = static_cast<const char*>(Buffer);
            // A SourceSize of 0 means no known limit, and the text must then be terminated. With a
            // size, a text that fills it completely may lack the terminator.
            const std::size_t length = SourceSize > 0 ? strnlen(text, SourceSize) : std::strlen(text);
            return CastFromString(Buffer, std::string_view(text, length), DestDecimals, DestSize, DestType);
        }
        case dtDate:
        case dtTime:
        case dtTimestamp: return CastFromDateTime(Buffer, SourceType, DestSize, DestType);
        case dtBcd: return CastFromBcd(Buffer, SourceDecimals, DestSize, DestType);
        case dtBytes:
        case dtVarBytes: return CastFromBytes(Buffer, SourceSize, DestSize, DestType);
        default:
            // BOOLEAN, the integers and FLOAT; they do not become dates or times.
            if (DestType == dtDate || DestType == dtTime || DestType == dtTimestamp) return FailZero(Buffer, DestSize);
            return CastFromNumber(Buffer, SourceType, DestDecimals, DestSize, DestType);
    }
}

namespace {

// Both bounds are inclusive. False means the type is not an integer, and low and high are then
// left unset.
bool IntegerRange(uint8_t type, int64_t& low, int64_t& high) {
    switch (type) {
        case dtSmallInt:
            low = std::numeric_limits<int16_t>::min();
            high = std::numeric_limits<int16_t>::max();
            return true;
        case dtWord:
            low = 0;
            high = std::numeric_limits<uint16_t>::max();
            return true;
        case dtInteger:
            low = std::numeric_limits<int32_t>::min();
            high = std::numeric_limits<int32_t>::max();
            return true;
        case dtLargeInt:
            low = std::numeric_limits<int64_t>::min();
            high = std::numeric_limits<int64_t>::max();
            return true;
        default: return false;
    }
}

}  // namespace

// Answers only the range question. Input that cannot be read at all counts as fitting, because
// CastNativeValue itself fails on it; a caller needs both results to know that a value arrived
// intact.
bool NativeValueFits(uint8_t SourceType, uint16_t SourceSize, const void* Buffer, uint8_t DestType) {
    // Among FLOAT destinations only an infinite or NaN FLOAT source is refused.
    if (DestType == dtFloat) return SourceType != dtFloat || std::isfinite(ReadLE<double>(Buffer));
    if (DestType == dtBcd) {
        // A packed decimal is made from the currency form: what that cannot
        // hold does not fit.
        Currency value = 0;
        switch (SourceType) {
            case dtSmallInt:
            case dtWord:
            case dtInteger:
            // Only the overflow flag matters; the product in value is not used.
            case dtLargeInt: return !__builtin_mul_overflow(ReadInteger(Buffer, SourceType), CurrencyScale, &value);
            case dtFloat: {
                const double number = ReadLE<double>(Buffer);
                // NaN counts as fitting because the conversion rejects it anyway; an infinity does
                // not fit.
                return std::isnan(number) || FloatToCurrency(number, value);
            }
            default: return true;
        }
    }
    int64_t low = 0;
    int64_t high = 0;
    // Destinations other than the integers have no range to test here.
    if (!IntegerRange(DestType, low, high)) return true;
    switch (SourceType) {
        case dtSmallInt:
        case dtWord:
        case dtInteger:
        case dtLargeInt: {
            const int64_t value = ReadInteger(Buffer, SourceType);
            return value >= low && value <= high;
        }
        case dtFloat: {
            // Truncated first, as the conversion does, so 32767.9 fits SMALLINT and 32768.0 does
            // not. Adding 1.0 to the high bound and comparing with less-than keeps this right for
            // 64 bits, where the bound as a double is already 2^63.
            const double value = std::trunc(ReadLE<double>(Buffer));
            if (std::isnan(value)) return true;  // fails its conversion
            // The bounds as doubles: the 64-bit ones are exact powers of two.
            return value >= static_cast<double>(low) && value < static_cast<double>(high) + 1.0;
        }
        case dtBcd: {
            Currency value = 0;
            if (!TryBcdToCurrency(Buffer, value)) return true;
            // The same truncating division as in CastFromBcd, so 32767.9999 still fits SMALLINT.
            const int64_t whole = value / CurrencyScale;
            return whole >= low && whole <= high;
        }
        case dtString: {
            const char* text = static_cast<const char*>(Buffer);
            const std::size_t length = SourceSize > 0 ? strnlen(text, SourceSize) : std::strlen(text);
            // Read as CastNativeValue reads it: a 32-bit integer text, kept
            // in the low 16 bits for SMALLINT and WORD.
            int32_t value = 0;
            // A LARGEINT text is parsed straight to 64 bits and never narrowed, so there is
            // nothing to lose; a text that does not parse fails in the conversion.
            if (DestType == dtLargeInt || !TryTextToInteger(std::string_view(text, length), value)) return true;
            // "40000" fits WORD but not SMALLINT, and "-1" fits SMALLINT but not WORD.
            return value >= low && value <= high;
        }
        default: return true;
    }
}

}  // namespace vorkellb
