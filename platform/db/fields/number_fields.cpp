/*
 * Moves number and boolean values between native record buffers and the typed accessors. A read
 * goes through TNativeRead and is decoded as little-endian, with null giving 0, false or a null
 * variant; a write fills a buffer from NativeBuffer and hands it to SetData. Variants and text are
 * sorted by kind and passed on to a typed setter. BCD values differ: they cross as Currency, in
 * the dataset's converted form.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/byte_image.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/fields/native_read.h"

namespace platform {
namespace {

// Does not return, so callers can use it as a guard and carry on with a value known to fit.
[[noreturn]] void RangeError(const TField* Field, const UnicodeString& Text) {
    DatabaseError(FormatDbMessage(TDbMessage::InvalidInteger, {Text}) + u" (" + Field->DisplayName() + u")");
}

}  // namespace

// --- TNumericField ---

Variant TNumericField::GetAsVariant() const { return NativeVariant(); }

// Null and empty variants both clear the field. Currency has its own setter so that it is not
// first turned into a double, and whole numbers take the 64-bit path, where an integer field
// checks its range.
void TNumericField::SetVarValue(const Variant& Value) {
    if (Value.IsNull() || Value.IsEmpty()) {
        Clear();
        return;
    }
    switch (Value.VarType()) {
        case varCurrency: SetAsCurrencyValue(Value.AsCurrency()); break;
        case varSingle: case varDouble: case varDate: SetAsFloatValue(Value.AsDouble()); break;
        case varString: case varUString: SetAsStringValue(Value.AsString()); break;
        default: SetAsLargeIntValue(Value.AsInt64()); break;
    }
}

UnicodeString TNumericField::GetAsString() const {
    const Variant value = NativeVariant();
    return value.IsNull() ? UnicodeString() : value.AsString();
}

void TNumericField::SetAsStringValue(const UnicodeString& Value) {
    if (Value.empty()) {
        Clear();
        return;
    }
    int64_t whole = 0;
    // The integer form is tried first: parsed as a double, 9007199254740993 would become
    // 9007199254740992 before a 64-bit field saw it. Text with a fraction goes on to the float
    // setter, where an integer field rounds it, so 2.5 is stored as 3.
    if (TryStrToInt64U(Value, whole)) {
        SetAsLargeIntValue(whole);
        return;
    }
    double d = 0;
    if (!TryStrToFloatU(Value, d)) {
        throw EConvertError(Utf16ToUtf8(FormatDbMessage(TDbMessage::InvalidFloat, {Value})));
    }
    SetAsFloatValue(d);
}

// --- TIntegerField ---

TIntegerField::TIntegerField(TComponent* AOwner) : TIntegerField(AOwner, ftInteger, 4, true) {}

TIntegerField::TIntegerField(TComponent* AOwner, TFieldType Type, int Bytes, bool Signed)
    : TNumericField(AOwner), FBytes(Bytes), FSigned(Signed) {
    SetDataType(Type);
}

int32_t TIntegerField::GetAsInteger() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return 0;
    // Both 16-bit types are promoted to int, each by its own sign rule: the bytes FF FF give -1
    // when signed and 65535 when not.
    if (FBytes == 2) return FSigned ? ReadLE<int16_t>(buffer.Data()) : ReadLE<uint16_t>(buffer.Data());
    return ReadLE<int32_t>(buffer.Data());
}

void TIntegerField::SetAsIntegerValue(int32_t Value) { SetAsLargeIntValue(Value); }

void TIntegerField::SetAsLargeIntValue(int64_t Value) {
    // The limits are compared in 64 bits, before the value is narrowed. Without the check, 65536
    // written to a Word field would be cut to 0.
    const int64_t low = FBytes == 2 ? (FSigned ? -32768 : 0) : std::numeric_limits<int32_t>::min();
    const int64_t high = FBytes == 2 ? (FSigned ? 32767 : 65535) : std::numeric_limits<int32_t>::max();
    if (Value < low || Value > high) RangeError(this, IntToStrU(Value));
    std::vector<uint8_t> buffer = NativeBuffer();
    if (FBytes == 2) {
        // The unsigned write serves both signs, because the low 16 bits are the same: -1 is stored
        // as FF FF.
        WriteLE<uint16_t>(buffer.data(), 0, static_cast<uint16_t>(Value));
    } else {
        WriteLE<int32_t>(buffer.data(), 0, static_cast<int32_t>(Value));
    }
    SetData(buffer.data());
}

void TIntegerField::SetAsFloatValue(double Value) {
    // llround has no defined result for infinities, NaN or values beyond 64 bits, so those are
    // refused first; 9e18 lies just under the int64_t limit. The field's own range is checked
    // after rounding: a Word takes 65535.4 as 65535 and refuses 65535.5, which becomes 65536.
    if (!std::isfinite(Value) || std::fabs(Value) > 9e18) RangeError(this, FloatToStrU(Value));
    SetAsLargeIntValue(std::llround(Value));
}

Variant TIntegerField::NativeVariant() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return Variant::Null();
    const int32_t v = FBytes == 2 ? (FSigned ? ReadLE<int16_t>(buffer.Data()) : ReadLE<uint16_t>(buffer.Data()))
                                  : ReadLE<int32_t>(buffer.Data());
    // The variant's kind follows the type code and not the width, so auto-increment fields come
    // out as plain integer variants.
    switch (DataType()) {
        case ftSmallint: return Variant::FromSmallint(static_cast<int16_t>(v));
        case ftWord: return Variant::FromWord(static_cast<uint16_t>(v));
        default: return Variant::FromInteger(v);
    }
}

// --- TLargeintField ---

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftLargeint); }

int64_t TLargeintField::GetAsLargeInt() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return 0;
    return ReadLE<int64_t>(buffer.Data());
}

int32_t TLargeintField::GetAsInteger() const {
    const int64_t v = GetAsLargeInt();
    // A value that does not fit is refused, not truncated: 3000000000 raises the error, where a
    // bare cast would give -1294967296.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        RangeError(this, IntToStrU(v));
    }
    return static_cast<int32_t>(v);
}

void TLargeintField::SetAsLargeIntValue(int64_t Value) {
    std::vector<uint8_t> buffer = NativeBuffer();
    WriteLE<int64_t>(buffer.data(), 0, Value);
    SetData(buffer.data());
}

void TLargeintField::SetAsFloatValue(double Value) {
    if (!std::isfinite(Value) || std::fabs(Value) > 9.2e18) RangeError(this, FloatToStrU(Value));
    SetAsLargeIntValue(std::llround(Value));
}

Variant TLargeintField::NativeVariant() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return Variant::Null();
    return Variant::FromInt64(ReadLE<int64_t>(buffer.Data()));
}

// --- TBooleanField ---

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

bool TBooleanField::GetAsBoolean() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return false;
    return ReadLE<uint16_t>(buffer.Data()) != 0;
}

void TBooleanField::SetAsBooleanValue(bool Value) {
    std::vector<uint8_t> buffer = NativeBuffer();
    WriteLE<uint16_t>(buffer.data(), 0, Value ? 1 : 0);
    SetData(buffer.data());
}

Variant TBooleanField::GetAsVariant() const {
    // The null test must come first, since GetAsBoolean gives false for null and the two would
    // look alike.
    if (IsNull()) return Variant::Null();
    return Variant::FromBoolean(GetAsBoolean());
}

void TBooleanField::SetVarValue(const Variant& Value) {
    if (Value.IsNull() || Value.IsEmpty()) {
        Clear();
    } else {
        SetAsBooleanValue(Value.AsBoolean());
    }
}

UnicodeString TBooleanField::GetAsString() const {
    if (IsNull()) return UnicodeString();
    return GetAsBoolean() ? u"True" : u"False";
}

void TBooleanField::SetAsStringValue(const UnicodeString& Value) {
    if (Value.empty()) {
        Clear();
        return;
    }
    const UnicodeString upper = UpperCaseU(Value);
    // The text is already in upper case, so yes and Yes both match. The words GetAsString writes
    // are accepted back; unknown text raises a conversion error before anything is stored.
    if (upper == u"TRUE" || upper == u"T" || upper == u"YES" || upper == u"Y" || upper == u"1") {
        SetAsBooleanValue(true);
    } else if (upper == u"FALSE" || upper == u"F" || upper == u"NO" || upper == u"N" || upper == u"0") {
        SetAsBooleanValue(false);
    } else {
        throw EConvertError(Utf16ToUtf8(FormatDbMessage(TDbMessage::InvalidBoolean, {Value})));
    }
}

// --- TFloatField ---

TFloatField::TFloatField(TComponent* AOwner) : TFloatField(AOwner, ftFloat) {}

TFloatField::TFloatField(TComponent* AOwner, TFieldType Type) : TNumericField(AOwner) { SetDataType(Type); }

double TFloatField::GetAsFloat() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return 0;
    return ReadLE<double>(buffer.Data());
}

void TFloatField::SetAsFloatValue(double Value) {
    std::vector<uint8_t> buffer = NativeBuffer();
    WriteLE<double>(buffer.data(), 0, Value);
    SetData(buffer.data());
}

int32_t TFloatField::GetAsInteger() const { return Variant(GetAsFloat()).AsInteger(); }

int64_t TFloatField::GetAsLargeInt() const { return Variant(GetAsFloat()).AsInt64(); }

Variant TFloatField::NativeVariant() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return Variant::Null();
    return Variant::FromDouble(ReadLE<double>(buffer.Data()));
}

// --- TBCDField ---

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
    SetDataType(ftBCD);
    FSize = 4;
}

void TBCDField::CheckTypeSize(int Value) const {
    // Size is the scale here and not a byte count, so 0 is valid and DataSize does not depend on
    // it.
    if (Value < 0 || Value > 32) DatabaseError(DbMessage(TDbMessage::InvalidFieldSize), this);
}

Currency TBCDField::GetAsCurrency() const {
    Currency value = 0;
    // Passing false asks for the converted form, so a Currency is written to the local variable
    // and not the much longer BCD record, which would overrun it. A null field gives 0.
    if (!GetData(&value, false)) return 0;
    return value;
}

void TBCDField::SetAsCurrencyValue(Currency Value) { SetData(&Value, false); }

int32_t TBCDField::GetAsInteger() const {
    return Variant::FromCurrency(GetAsCurrency()).AsInteger();
}

Variant TBCDField::NativeVariant() const {
    if (IsNull()) return Variant::Null();
    return Variant::FromCurrency(GetAsCurrency());
}

}  // namespace platform
