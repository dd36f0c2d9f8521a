/*
 * Reads and writes text fields through the record's native byte buffer, in which double-byte
 * characters follow code page 932. Reads stop at the first zero byte; writes cut the value to the
 * field's size at a character boundary and hand the buffer to SetData. Boolean and variant access
 * builds on these text accessors.
 */
#include <cstring>

#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/fields/native_read.h"

namespace platform {
namespace {

// The longest prefix of Text that fits Size bytes without splitting a
// double-byte character.
std::size_t FittingLength(const AnsiString& Text, std::size_t Size) {
    // Only whole characters are counted: two double-byte characters with Size 3 give 2, because
    // the second would end at byte 4. A lead byte at the very end of Text has no partner and is
    // left out too.
    std::size_t p = 0;
    while (p < Text.size()) {
        const std::size_t width = IsCp932LeadByte(static_cast<unsigned char>(Text[p])) ? 2 : 1;
        if (p + width > Size || p + width > Text.size()) break;
        p += width;
    }
    return p;
}

}  // namespace

TStringField::TStringField(TComponent* AOwner) : TStringField(AOwner, ftString, 20) {}

TStringField::TStringField(TComponent* AOwner, TFieldType Type, int Size) : TField(AOwner) {
    SetDataType(Type);
    FSize = Size;
}

void TStringField::SetFixedChar(bool Value) {
    // Only ftString and ftFixedChar are swapped for each other; a field of another type keeps it
    // and just takes the flag.
    FFixedChar = Value;
    if (Value && DataType() == ftString) SetDataType(ftFixedChar);
    if (!Value && DataType() == ftFixedChar) SetDataType(ftString);
}

void TStringField::CheckTypeSize(int Value) const {
    if (Value < 0) DatabaseError(DbMessage(TDbMessage::InvalidFieldSize), this);
}

AnsiString TStringField::GetAsAnsiString() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return AnsiString();
    // The buffer is one byte longer than anything the dataset writes, so the
    // search always ends inside it.
    const char* text = reinterpret_cast<const char*>(buffer.Data());
    return AnsiString(text, strnlen(text, buffer.Size()));
}

void TStringField::SetAsAnsiStringValue(const AnsiString& Value) {
    std::vector<uint8_t> buffer = NativeBuffer();
    const std::size_t length = FittingLength(Value, static_cast<std::size_t>(FSize));
    std::memcpy(buffer.data(), Value.data(), length);
    SetData(buffer.data());
}

bool TStringField::GetAsBoolean() const {
    const UnicodeString text = GetAsString();
    if (text.empty()) return false;
    // Only the first character counts, so "Yes" and "true" give true while "1" gives false.
    const char16_t c = text[0];
    return c == u'T' || c == u't' || c == u'Y' || c == u'y';
}

Variant TStringField::GetAsVariant() const {
    if (IsNull()) return Variant::Null();
    return Variant(GetAsString());
}

void TStringField::SetVarValue(const Variant& Value) {
    if (Value.IsNull() || Value.IsEmpty()) {
        Clear();
    } else if (Value.VarType() == varString) {
        // Byte strings are stored directly, without a detour through UTF-16.
        SetAsAnsiStringValue(Value.AsAnsiString());
    } else {
        SetAsStringValue(Value.AsString());
    }
}

void TGuidField::CheckTypeSize(int Value) const {
    if (Value != 38) DatabaseError(DbMessage(TDbMessage::InvalidFieldSize), this);
}

}  // namespace platform
