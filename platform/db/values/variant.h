// Variant: a value of one of the kinds the dataset layer and its users
// branch on. Every kind stays distinct: empty (never assigned) is not null,
// a byte is not a small integer, an 8-bit string is not a UTF-16 string.
// Kinds are made through the named factories; the implicit constructors
// cover the common int, double, bool and UTF-16 text.
//
// Conversions (AsInteger, AsString, ...) follow the usual rules: numbers and
// Booleans convert among themselves, text parses locale-independently, a
// date converts as its TDateTime number. Null and empty convert to nothing
// and raise EVariantError, except that AsString of empty is the empty text.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/db/values/date_time.h"

namespace platform {

enum TVarType : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100,   // 8-bit (CP932) string
    varUString = 0x0102,  // UTF-16 string
    varArray = 0x2000,
};

class Variant {
public:
    Variant() = default;
    Variant(int Value) : FType(varInteger), FInt(Value) {}
    Variant(double Value) : FType(varDouble), FDouble(Value) {}
    Variant(bool Value) : FType(varBoolean), FInt(Value ? 1 : 0) {}
    Variant(const char16_t* Value) : FType(varUString), FText(Value) {}
    Variant(UnicodeString Value) : FType(varUString), FText(std::move(Value)) {}

    static Variant Null();
    static Variant FromByte(uint8_t Value);
    static Variant FromSmallint(int16_t Value);
    static Variant FromWord(uint16_t Value);
    static Variant FromInteger(int32_t Value);
    static Variant FromLongWord(uint32_t Value);
    static Variant FromInt64(int64_t Value);
    static Variant FromSingle(float Value);
    static Variant FromDouble(double Value);
    static Variant FromCurrency(Currency Value);
    static Variant FromDate(TDateTime Value);
    static Variant FromBoolean(bool Value);
    static Variant FromAnsiString(AnsiString Value);
    static Variant FromString(UnicodeString Value);
    static Variant FromBytes(std::vector<uint8_t> Value);  // varArray | varByte
    static Variant FromArray(std::vector<Variant> Items);  // varArray | varVariant

    TVarType VarType() const { return FType; }
    bool IsEmpty() const { return FType == varEmpty; }
    bool IsNull() const { return FType == varNull; }
    bool IsArray() const { return (FType & varArray) != 0; }
    bool IsByteArray() const { return FType == (varArray | varByte); }
    bool IsVariantArray() const { return FType == (varArray | varVariant); }
    bool IsNumeric() const;
    bool IsText() const { return FType == varString || FType == varUString; }

    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    UnicodeString AsString() const;
    AnsiString AsAnsiString() const;
    const std::vector<uint8_t>& AsBytes() const;

    // Elements of a variant array.
    int ArrayCount() const { return static_cast<int>(FItems.size()); }
    const Variant& operator[](int Index) const;

    // Same kind and same value (arrays element by element).
    bool operator==(const Variant& Other) const;
    bool operator!=(const Variant& Other) const { return !(*this == Other); }

    // The kind's name for messages ("Null", "Integer", ...).
    static UnicodeString TypeName(TVarType Type);

private:
    explicit Variant(TVarType Type) : FType(Type) {}
    [[noreturn]] void CastError(TVarType To) const;

    TVarType FType = varEmpty;
    int64_t FInt = 0;
    double FDouble = 0;
    AnsiString FAnsi;
    UnicodeString FText;
    std::vector<uint8_t> FBytes;
    std::vector<Variant> FItems;
};

}  // namespace platform
