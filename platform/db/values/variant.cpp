/*
 * Builds tagged values and converts them to a requested type. FType decides which member holds the
 * value: FInt for integers, booleans and scaled currency, FDouble for floats and dates, and a
 * separate member for each kind of string and array. The conversions lean on one another, with
 * AsInt64, AsDouble and AsString doing the base work and the TryStrTo parsers reading strings. A
 * conversion without an answer ends in CastError, which throws EVariantError.
 */
#include "platform/db/values/variant.h"

#include <cmath>
#include <limits>

#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

Variant Variant::Null() { return Variant(varNull); }

Variant Variant::FromByte(uint8_t Value) {
    Variant v(varByte);
    v.FInt = Value;
    return v;
}
Variant Variant::FromSmallint(int16_t Value) {
    Variant v(varSmallint);
    v.FInt = Value;
    return v;
}
Variant Variant::FromWord(uint16_t Value) {
    Variant v(varWord);
    v.FInt = Value;
    return v;
}
Variant Variant::FromInteger(int32_t Value) {
    Variant v(varInteger);
    v.FInt = Value;
    return v;
}
Variant Variant::FromLongWord(uint32_t Value) {
    Variant v(varLongWord);
    v.FInt = Value;
    return v;
}
Variant Variant::FromInt64(int64_t Value) {
    Variant v(varInt64);
    v.FInt = Value;
    return v;
}
Variant Variant::FromSingle(float Value) {
    Variant v(varSingle);
    // The float is widened to a double as it is, so 0.1f comes back from AsString as
    // 0.10000000149011612.
    v.FDouble = Value;
    return v;
}
Variant Variant::FromDouble(double Value) {
    Variant v(varDouble);
    v.FDouble = Value;
    return v;
}
Variant Variant::FromCurrency(Currency Value) {
    Variant v(varCurrency);
    // Value is already scaled by 10,000 and is stored unchanged: 12,500 stands for 1.25.
    v.FInt = Value;
    return v;
}
Variant Variant::FromDate(TDateTime Value) {
    Variant v(varDate);
    v.FDouble = Value;
    return v;
}
Variant Variant::FromBoolean(bool Value) { return Variant(Value); }
Variant Variant::FromAnsiString(AnsiString Value) {
    Variant v(varString);
    v.FAnsi = std::move(Value);
    return v;
}
Variant Variant::FromString(UnicodeString Value) { return Variant(std::move(Value)); }
Variant Variant::FromBytes(std::vector<uint8_t> Value) {
    Variant v(static_cast<TVarType>(varArray | varByte));
    v.FBytes = std::move(Value);
    return v;
}
Variant Variant::FromArray(std::vector<Variant> Items) {
    Variant v(static_cast<TVarType>(varArray | varVariant));
    v.FItems = std::move(Items);
    return v;
}

// Goes by the tag alone: booleans, dates and strings of digits give false, although AsDouble
// converts them.
bool Variant::IsNumeric() const {
    switch (FType) {
        case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
        case varShortInt: case varByte: case varWord: case varLongWord: case varInt64:
            return true;
        default:
            return false;
    }
}

UnicodeString Variant::TypeName(TVarType Type) {
    switch (Type) {
        case varEmpty: return u"Empty";
        case varNull: return u"Null";
        case varSmallint: return u"Smallint";
        case varInteger: return u"Integer";
        case varSingle: return u"Single";
        case varDouble: return u"Double";
        case varCurrency: return u"Currency";
        case varDate: return u"Date";
        case varBoolean: return u"Boolean";
        case varShortInt: return u"ShortInt";
        case varByte: return u"Byte";
        case varWord: return u"Word";
        case varLongWord: return u"LongWord";
        case varInt64: return u"Int64";
        case varString: return u"AnsiString";
        case varUString: return u"UnicodeString";
        // An array's tag is varArray combined with its element type, so it matches no case above
        // and is recognized here by its bit.
        default: return (Type & varArray) != 0 ? u"Array" : u"Unknown";
    }
}

// Does not return. The conversions depend on that, because control would otherwise run into the
// next case or leave the function without a value.
void Variant::CastError(TVarType To) const {
    throw EVariantError(
        Utf16ToUtf8(FormatDbMessage(TDbMessage::InvalidVariantConversion, {TypeName(FType), TypeName(To)})));
}

int64_t Variant::AsInt64() const {
    switch (FType) {
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64: case varBoolean:
            // True converts to -1, and AsDouble and AsCurrency follow this because they take
            // booleans through AsInt64.
            return FType == varBoolean ? (FInt != 0 ? -1 : 0) : FInt;
        case varCurrency: return static_cast<int64_t>(std::llround(static_cast<double>(FInt) / CurrencyScale));
        case varSingle: case varDouble: case varDate: {
            // The limit lies just under 2^63, about 9.22e18, beyond which the result of llround
            // does not fit.
            if (!std::isfinite(FDouble) || std::fabs(FDouble) > 9.2e18) CastError(varInt64);
            return static_cast<int64_t>(std::llround(FDouble));
        }
        case varString: case varUString: {
            int64_t value = 0;
            // The exact integer parse goes first because a double holds 53 bits, and
            // 9007199254740993 would lose its last digit. Text such as 2.7 takes the second route
            // and gives 3; the size test there also turns nan away.
            if (TryStrToInt64U(AsString(), value)) return value;
            double d = 0;
            if (TryStrToFloatU(AsString(), d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(std::llround(d));
            CastError(varInt64);
        }
        default: CastError(varInt64);
    }
}

int32_t Variant::AsInteger() const {
    const int64_t value = AsInt64();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        CastError(varInteger);
    }
    return static_cast<int32_t>(value);
}

double Variant::AsDouble() const {
    switch (FType) {
        case varSingle: case varDouble: case varDate: return FDouble;
        case varCurrency: return static_cast<double>(FInt) / CurrencyScale;
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64: case varBoolean:
            return static_cast<double>(AsInt64());
        case varString: case varUString: {
            double value = 0;
            if (TryStrToFloatU(AsString(), value)) return value;
            CastError(varDouble);
        }
        default: CastError(varDouble);
    }
}

Currency Variant::AsCurrency() const {
    switch (FType) {
        case varCurrency: return FInt;
        case varString: case varUString: {
            Currency value = 0;
            // Strings are parsed digit by digit rather than through AsDouble, so large amounts
            // keep their last places.
            if (TryStrToCurrU(AsString(), value)) return value;
            CastError(varCurrency);
        }
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64: case varBoolean: {
            const int64_t v = AsInt64();
            // Checked before the multiplication, which could overflow: the largest whole amount is
            // 922,337,203,685,477.
            if (v > INT64_MAX / CurrencyScale || v < INT64_MIN / CurrencyScale) CastError(varCurrency);
            return v * CurrencyScale;
        }
        // Floats and dates arrive here, along with types that AsDouble rejects; for Null the error
        // therefore names Double as the target, not Currency.
        default: {
            const double d = AsDouble() * CurrencyScale;
            if (!std::isfinite(d) || std::fabs(d) > 9.2e18) CastError(varCurrency);
            return static_cast<Currency>(std::llround(d));
        }
    }
}

TDateTime Variant::AsDateTime() const {
    if (FType == varString || FType == varUString) {
        TDateTime value = 0;
        if (TryStrToDateTime(AsString(), value)) return value;
        CastError(varDate);
    }
    // Numbers are taken as days, so 1.5 is noon on 31 December 1899.
    return AsDouble();
}

bool Variant::AsBoolean() const {
    switch (FType) {
        case varBoolean: return FInt != 0;
        case varString: case varUString: {
            const UnicodeString text = AsString();
            if (SameTextU(text, u"True")) return true;
            if (SameTextU(text, u"False")) return false;
            double d = 0;
            if (TryStrToFloatU(text, d)) return d != 0;
            CastError(varBoolean);
        }
        // The number is compared without rounding, so 0.2 is true although AsInt64 would give 0.
        default: return AsDouble() != 0;
    }
}

UnicodeString Variant::AsString() const {
    switch (FType) {
        // Empty gives empty text, but Null throws in the default branch, as arrays do.
        case varEmpty: return UnicodeString();
        case varUString: return FText;
        case varString: return AnsiToUnicode(FAnsi);
        case varBoolean: return FInt != 0 ? u"True" : u"False";
        case varSingle: case varDouble: return FloatToStrU(FDouble);
        case varCurrency: return CurrToStrU(FInt);
        case varDate: return DateTimeToStr(FDouble);
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64:
            return IntToStrU(FInt);
        default: CastError(varUString);
    }
}

AnsiString Variant::AsAnsiString() const {
    if (FType == varString) return FAnsi;
    // The bytes are copied unchanged, with no passage through Unicode that could alter them.
    if (IsByteArray()) return AnsiString(FBytes.begin(), FBytes.end());
    return UnicodeToAnsi(AsString());
}

const std::vector<uint8_t>& Variant::AsBytes() const {
    if (!IsByteArray()) CastError(static_cast<TVarType>(varArray | varByte));
    // The reference points into this variant, so it must not be used after the variant is gone.
    return FBytes;
}

const Variant& Variant::operator[](int Index) const {
    if (Index < 0 || Index >= ArrayCount()) {
        throw EVariantError(Utf16ToUtf8(FormatDbMessage(TDbMessage::ListIndexError, {IntToStrU(Index)})));
    }
    return FItems[static_cast<std::size_t>(Index)];
}

bool Variant::operator==(const Variant& Other) const {
    // No conversion takes place: Integer 1 and Int64 1 are unequal, while two Nulls are equal.
    // Floats follow the IEEE rules, so a NaN differs from itself.
    if (FType != Other.FType) return false;
    switch (FType) {
        case varEmpty: case varNull: return true;
        case varSingle: case varDouble: case varDate: return FDouble == Other.FDouble;
        case varString: return FAnsi == Other.FAnsi;
        case varUString: return FText == Other.FText;
        default:
            if (IsByteArray()) return FBytes == Other.FBytes;
            // Compares the elements through this same operator, so nested arrays are followed all
            // the way down.
            if (IsArray()) return FItems == Other.FItems;
            return FInt == Other.FInt;
    }
}

}  // namespace platform
