// A parameter's value in the engine layout: its size, writing it into a
// buffer and taking it back from one.
#include <cmath>
#include <cstring>

#include "engine/dataset/params/vorkel_params.h"
#include "platform/core/byte_image.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/values/bcd.h"

namespace vorkeltb {

using namespace platform;

namespace {

// Translates a parameter's value between its Variant and the engine's bytes. LayoutOf reduces the
// many field types to a few layouts, and GetDataSize, GetData and SetData each switch on the
// result. A caller asks GetDataSize for the room, lets GetData fill it, and hands stored bytes to
// SetData to get the value back. The three switches have to agree on the width of each layout,
// since GetData is given no buffer size to check against.
enum class TLayout { Text, Int16, Int32, Date, Time, Double, Money, Stamp, Bcd, Int64, Bytes, Raw };

// ftMemo is missing here because LayoutOf already treats it as terminated text.
bool IsBlobKind(TFieldType Type) {
    return Type == ftBlob || Type == ftGraphic || Type == ftFmtMemo || Type == ftParadoxOle || Type == ftDBaseOle ||
           Type == ftTypedBinary;
}

// The layout of a type; raises the unknown-type or unsupported-type error.
TLayout LayoutOf(TFieldType Type, const UnicodeString& Name) {
    switch (Type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
        case ftMemo: return TLayout::Text;
        case ftSmallint:
        case ftWord:
        case ftBoolean: return TLayout::Int16;
        case ftInteger:
        case ftAutoInc: return TLayout::Int32;
        case ftDate: return TLayout::Date;
        case ftTime: return TLayout::Time;
        case ftFloat: return TLayout::Double;
        case ftCurrency: return TLayout::Money;
        case ftDateTime: return TLayout::Stamp;
        case ftBCD: return TLayout::Bcd;
        case ftLargeint: return TLayout::Int64;
        case ftBytes:
        case ftVarBytes: return TLayout::Bytes;
        case ftUnknown: DatabaseError(FormatText(u"項目 '%s' の型がわかりません", {Name}));
        default:
            if (IsBlobKind(Type)) return TLayout::Raw;
            DatabaseError(FormatText(u"項目 '%s' はサポートされていない種類です。", {Name}));
    }
}

}  // namespace

// The size depends on the current value for text, byte arrays and BLOB kinds, so it has to be
// asked again after a change. Text counts ANSI bytes plus a terminator: "abc" gives 4, and a null
// text gives 1.
int32_t TVORKELParam::GetDataSize() const {
    switch (LayoutOf(DataType(), FName)) {
        case TLayout::Text: return static_cast<int32_t>((IsNull() ? std::string() : Value().AsAnsiString()).size()) + 1;
        case TLayout::Int16: return 2;
        case TLayout::Int32:
        case TLayout::Date:
        case TLayout::Time: return 4;
        case TLayout::Double:
        case TLayout::Money:
        case TLayout::Stamp:
        case TLayout::Int64: return 8;
        case TLayout::Bcd: return static_cast<int32_t>(BcdRecordSize);
        // A value that is not a byte array counts as 0 bytes, and GetData accordingly writes
        // nothing for it.
        case TLayout::Bytes: return Value().IsByteArray() ? static_cast<int32_t>(Value().AsBytes().size()) : 0;
        case TLayout::Raw: return static_cast<int32_t>(AsBlob().size());
    }
    return 0;
}

// Buffer must have room for GetDataSize bytes. The layout is worked out before the null test, so a
// parameter of unknown type raises an error even when it is null.
void TVORKELParam::GetData(uint8_t* Buffer) const {
    const TLayout layout = LayoutOf(DataType(), FName);
    if (IsNull()) {
        std::memset(Buffer, 0, static_cast<std::size_t>(GetDataSize()));
        return;
    }
    const Variant& value = Value();
    switch (layout) {
        case TLayout::Text: {
            const std::string text = value.AsAnsiString();
            std::memcpy(Buffer, text.data(), text.size());
            Buffer[text.size()] = 0;
            break;
        }
        case TLayout::Int16:
            // A word above 32767 keeps its bit pattern: 40000 is stored as -25536, and SetData
            // casts it back to 40000.
            WriteLE<int16_t>(Buffer, 0,
                             static_cast<int16_t>(DataType() == ftBoolean ? (value.AsBoolean() ? 1 : 0)
                                                                          : value.AsInteger()));
            break;
        case TLayout::Int32: WriteLE<int32_t>(Buffer, 0, value.AsInteger()); break;
        case TLayout::Date: WriteLE<int32_t>(Buffer, 0, DateTimeToDayNumber(value.AsDateTime())); break;
        case TLayout::Time: WriteLE<int32_t>(Buffer, 0, DateTimeToTimeMs(value.AsDateTime())); break;
        case TLayout::Double: WriteLE<double>(Buffer, 0, value.AsDouble()); break;
        case TLayout::Money:
            // Currency is a scaled integer, while the engine's bytes hold the amount itself as a
            // double.
            WriteLE<double>(Buffer, 0, static_cast<double>(value.AsCurrency()) / static_cast<double>(CurrencyScale));
            break;
        case TLayout::Stamp: WriteLE<double>(Buffer, 0, DateTimeToTimeStampMs(value.AsDateTime())); break;
        case TLayout::Bcd: {
            TBcd bcd{};
            // The 4 decimals match the DataDecimals that BuildStatementParams puts in the
            // definition of a BCD parameter.
            CurrToBCD(value.AsCurrency(), bcd, 32, 4);
            std::memcpy(Buffer, bcd.data(), bcd.size());
            break;
        }
        case TLayout::Int64: WriteLE<int64_t>(Buffer, 0, value.AsInt64()); break;
        case TLayout::Bytes:
            if (value.IsByteArray() && !value.AsBytes().empty()) {
                std::memcpy(Buffer, value.AsBytes().data(), value.AsBytes().size());
            }
            break;
        case TLayout::Raw: {
            const std::string bytes = AsBlob();
            if (!bytes.empty()) std::memcpy(Buffer, bytes.data(), bytes.size());
            break;
        }
    }
}

// Size bounds the text, BCD and raw layouts. The fixed-width numbers, dates and times ignore it
// and read their full 2, 4 or 8 bytes, so Buffer must hold them.
void TVORKELParam::SetData(const uint8_t* Buffer, int32_t Size) {
    const TFieldType type = DataType();
    Variant value;
    switch (LayoutOf(type, FName)) {
        case TLayout::Text: {
            // Reading stops at the terminator or at Size, whichever comes first, so text that
            // fills its slot without a terminator is still read correctly.
            const std::size_t length = Size > 0 ? strnlen(reinterpret_cast<const char*>(Buffer), Size) : 0;
            value = Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(Buffer), length));
            break;
        }
        case TLayout::Int16: {
            const int16_t number = ReadLE<int16_t>(Buffer, 0);
            if (type == ftBoolean) {
                value = Variant::FromBoolean(number != 0);
            } else if (type == ftWord) {
                // Going through uint16_t keeps the upper half of the range positive.
                value = Variant::FromWord(static_cast<uint16_t>(number));
            } else {
                value = Variant::FromSmallint(number);
            }
            break;
        }
        case TLayout::Int32: value = Variant::FromInteger(ReadLE<int32_t>(Buffer, 0)); break;
        case TLayout::Date: value = Variant::FromDate(DayNumberToDateTime(ReadLE<int32_t>(Buffer, 0))); break;
        case TLayout::Time: value = Variant::FromDate(TimeMsToDateTime(ReadLE<int32_t>(Buffer, 0))); break;
        case TLayout::Double: value = Variant::FromDouble(ReadLE<double>(Buffer, 0)); break;
        case TLayout::Money:
            value = Variant::FromCurrency(
                static_cast<Currency>(std::llround(ReadLE<double>(Buffer, 0) * static_cast<double>(CurrencyScale))));
            break;
        case TLayout::Stamp: value = Variant::FromDate(TimeStampMsToDateTime(ReadLE<double>(Buffer, 0))); break;
        case TLayout::Bcd: {
            TBcd bcd{};
            // Copies no more than the BCD record holds; when Size is smaller, the remaining bytes
            // stay zero from the initialisation.
            std::memcpy(bcd.data(), Buffer, std::min<std::size_t>(bcd.size(), static_cast<std::size_t>(Size)));
            Currency money = 0;
            BCDToCurr(bcd, money);
            value = Variant::FromCurrency(money);
            break;
        }
        case TLayout::Int64: value = Variant::FromInt64(ReadLE<int64_t>(Buffer, 0)); break;
        // Byte arrays are not read back.
        case TLayout::Bytes: return;
        case TLayout::Raw:
            // The length comes from Size and not from a terminator, so zero bytes inside the data
            // are kept.
            value = Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(Buffer), Size > 0 ? Size : 0));
            break;
    }
    // The bytes layout returns before this point, so such a parameter keeps the value it had.
    SetValue(value);
}

}  // namespace vorkeltb
