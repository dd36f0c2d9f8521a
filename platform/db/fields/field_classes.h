// The field classes, one per field type. Each native buffer is the engine's
// layout of the type (little-endian):
//   string, fixed char, GUID   zero-terminated CP932 text of Size bytes at most
//                              (UTF-16 only at AsString); DataSize Size + 1
//   Smallint / Word            16-bit signed / unsigned
//   Integer, AutoInc           32-bit signed
//   Largeint                   64-bit signed
//   Boolean                    16-bit, non-zero is true
//   Float, Currency            double (Currency is the engine's MONEY float)
//   BCD                        34-byte BCD record; non-native form currency
//   Date                       32-bit day number, 1 January of year 1 = day 1
//   Time                       32-bit milliseconds since midnight
//   DateTime                   double of day number x 86,400,000 + milliseconds
//   Bytes, VarBytes            Size raw bytes
//   Blob, Memo, Graphic        read and written through the dataset's BLOB stream
// A string value written longer than Size is cut to Size bytes (never inside
// a double-byte character).
#pragma once

#include "platform/db/errors/messages.h"
#include "platform/db/fields/field.h"
#include "platform/db/values/bcd.h"
#include "platform/db/values/stream.h"

namespace platform {

// Number, boolean and date access goes by way of text: those accessors call GetAsString or
// SetAsStringValue, which convert between UTF-16 and the byte string that GetAsAnsiString and
// SetAsAnsiStringValue exchange. Only that byte string pair has to know how the value is stored.
class TStringField : public TField {
public:
    explicit TStringField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TStringField"; }
    // The extra byte holds the terminating zero, so a Size of 20 takes 21 bytes in the record.
    int DataSize() const override { return FSize + 1; }
    bool FixedChar() const { return FFixedChar; }
    void SetFixedChar(bool Value);

protected:
    TStringField(TComponent* AOwner, TFieldType Type, int Size);
    void CheckTypeSize(int Value) const override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    UnicodeString GetAsString() const override { return AnsiToUnicode(GetAsAnsiString()); }
    void SetAsStringValue(const UnicodeString& Value) override { SetAsAnsiStringValue(UnicodeToAnsi(Value)); }
    AnsiString GetAsAnsiString() const override;
    void SetAsAnsiStringValue(const AnsiString& Value) override;
    int32_t GetAsInteger() const override { return Variant(GetAsString()).AsInteger(); }
    // Numbers are kept as decimal text, one byte per digit: 12345 needs a Size of at least 5 to be
    // stored whole.
    void SetAsIntegerValue(int32_t Value) override { SetAsStringValue(IntToStrU(Value)); }
    int64_t GetAsLargeInt() const override { return Variant(GetAsString()).AsInt64(); }
    void SetAsLargeIntValue(int64_t Value) override { SetAsStringValue(IntToStrU(Value)); }
    double GetAsFloat() const override { return Variant(GetAsString()).AsDouble(); }
    void SetAsFloatValue(double Value) override { SetAsStringValue(FloatToStrU(Value)); }
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool Value) override { SetAsStringValue(Value ? u"T" : u"F"); }
    TDateTime GetAsDateTime() const override { return Variant(GetAsString()).AsDateTime(); }
    void SetAsDateTimeValue(TDateTime Value) override { SetAsStringValue(DateTimeToStr(Value)); }

private:
    bool FFixedChar = false;
};

// Differs from TStringField only in type code, class name and starting Size. The value is still a
// byte string, so Size counts bytes and not characters: the default 20 holds ten double-byte
// characters.
class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TComponent* AOwner) : TStringField(AOwner, ftWideString, 20) {}
    UnicodeString ClassName() const override { return u"TWideStringField"; }
};

// The starting Size of 38 is the length of a GUID in its braced text form: 32 hexadecimal digits,
// 4 hyphens and 2 braces. With the terminator, DataSize is 39.
class TGuidField : public TStringField {
public:
    explicit TGuidField(TComponent* AOwner) : TStringField(AOwner, ftGuid, 38) {}
    UnicodeString ClassName() const override { return u"TGuidField"; }

protected:
    void CheckTypeSize(int Value) const override;
};

// Shared conversions for the number types. Reading as a variant or as text goes through
// NativeVariant, so a derived class describes its value once, there. Writing from a variant picks
// a setter by the variant's kind, and writing from text picks one by what the text parses as.
class TNumericField : public TField {
public:
    using TField::TField;
    UnicodeString ClassName() const override { return u"TNumericField"; }

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    UnicodeString GetAsString() const override;
    void SetAsStringValue(const UnicodeString& Value) override;
    // A fraction counts as true as well: 0.25 is true although it would round to 0 as an integer.
    // A null field reads as 0 in the number classes below, hence false.
    bool GetAsBoolean() const override { return GetAsFloat() != 0; }
    void SetAsBooleanValue(bool Value) override { SetAsIntegerValue(Value ? 1 : 0); }
    // The value as a variant of the field's own kind, null when null.
    virtual Variant NativeVariant() const = 0;
};

// Integer fields of 2 or 4 bytes, signed or not, with a value range.
class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TIntegerField"; }
    int DataSize() const override { return FBytes; }

protected:
    // Bytes must be 2 or 4: the accessors test only for 2 and handle another width as a 32-bit
    // value, while DataSize reports the number as given. Signed matters for 2 bytes alone.
    TIntegerField(TComponent* AOwner, TFieldType Type, int Bytes, bool Signed);
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override;
    // Unsigned 16-bit values (up to 65535) and signed 32-bit values both fit in int32_t, so the
    // 32-bit read loses nothing and can serve the wider accessors.
    int64_t GetAsLargeInt() const override { return GetAsInteger(); }
    void SetAsLargeIntValue(int64_t Value) override;
    double GetAsFloat() const override { return GetAsInteger(); }
    void SetAsFloatValue(double Value) override;
    Variant NativeVariant() const override;

private:
    int FBytes;
    bool FSigned;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* AOwner) : TIntegerField(AOwner, ftSmallint, 2, true) {}
    UnicodeString ClassName() const override { return u"TSmallintField"; }
};

// Accepts 0 to 65535. A value such as 40000 has its top bit set, so it must be read unsigned; read
// as a Smallint, the same bytes would give -25536.
class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* AOwner) : TIntegerField(AOwner, ftWord, 2, false) {}
    UnicodeString ClassName() const override { return u"TWordField"; }
};

// Stored and range-checked as a plain 32-bit integer. The type code is what marks the column as
// auto-increment; the inherited setters do not refuse a value on that account.
class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner, ftAutoInc, 4, true) {}
    UnicodeString ClassName() const override { return u"TAutoIncField"; }
};

// The 64-bit accessors touch the buffer and the others build on them, the opposite of
// TIntegerField, whose wider reads start from 32 bits. Reading through the narrower accessor would
// fail for values outside int32_t.
class TLargeintField : public TNumericField {
public:
    explicit TLargeintField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TLargeintField"; }
    int DataSize() const override { return 8; }

protected:
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override { SetAsLargeIntValue(Value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t Value) override;
    double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
    void SetAsFloatValue(double Value) override;
    Variant NativeVariant() const override;
};

// Derives from TField and not from TNumericField, so its text form is a word and its variant a
// boolean, where a number field would give digits and a number.
class TBooleanField : public TField {
public:
    explicit TBooleanField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TBooleanField"; }
    int DataSize() const override { return 2; }

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool Value) override;
    UnicodeString GetAsString() const override;
    void SetAsStringValue(const UnicodeString& Value) override;
};

class TFloatField : public TNumericField {
public:
    explicit TFloatField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TFloatField"; }
    int DataSize() const override { return 8; }

protected:
    TFloatField(TComponent* AOwner, TFieldType Type);
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t Value) override { SetAsFloatValue(Value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t Value) override { SetAsFloatValue(static_cast<double>(Value)); }
    double GetAsFloat() const override;
    void SetAsFloatValue(double Value) override;
    Variant NativeVariant() const override;
};

// Changes only the type code and the class name. The value is still a double, unlike the scaled
// Currency that TBCDField exchanges with its dataset, and NativeVariant gives a double variant.
class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* AOwner) : TFloatField(AOwner, ftCurrency) {}
    UnicodeString ClassName() const override { return u"TCurrencyField"; }
};

// Native form: the 34-byte BCD record; the dataset's DataConvert turns it
// into currency and back (scale: the field's Size).
class TBCDField : public TNumericField {
public:
    explicit TBCDField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TBCDField"; }
    int DataSize() const override { return static_cast<int>(BcdRecordSize); }

protected:
    void CheckTypeSize(int Value) const override;
    int32_t GetAsInteger() const override;
    // Currency counts units of 1/CurrencyScale, so the integer is multiplied up: 7 becomes 7 x
    // CurrencyScale. The cast comes first so that the product is formed in Currency.
    void SetAsIntegerValue(int32_t Value) override { SetAsCurrencyValue(static_cast<Currency>(Value) * CurrencyScale); }
    int64_t GetAsLargeInt() const override { return GetAsInteger(); }
    // The cast to double comes before the division, which keeps the fraction; an integer division
    // would drop it.
    double GetAsFloat() const override { return static_cast<double>(GetAsCurrency()) / CurrencyScale; }
    void SetAsFloatValue(double Value) override { SetAsCurrencyValue(Variant(Value).AsCurrency()); }
    Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(Currency Value) override;
    Variant NativeVariant() const override;
};

// Date-time access with four virtual steps: FromNative and ToNative for the bytes, FormatValue and
// ParseValue for the text. A derived class replaces these steps to change its layout and wording,
// and inherits the accessors declared here.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TDateTimeField"; }
    int DataSize() const override { return 8; }

protected:
    TDateTimeField(TComponent* AOwner, TFieldType Type);
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    UnicodeString GetAsString() const override;
    void SetAsStringValue(const UnicodeString& Value) override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    void SetAsFloatValue(double Value) override { SetAsDateTimeValue(Value); }
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime Value) override;
    // Native bytes to and from a date-time.
    virtual TDateTime FromNative(const uint8_t* Buffer) const;
    // Buffer must have room for DataSize bytes, and an override has to agree with its own class: 8
    // bytes here, 4 in the date and time classes.
    virtual void ToNative(TDateTime Value, uint8_t* Buffer) const;
    virtual UnicodeString FormatValue(TDateTime Value) const { return DateTimeToStr(Value); }
    virtual bool ParseValue(const UnicodeString& Text, TDateTime& Value) const { return TryStrToDateTime(Text, Value); }
};

// The native form is half as wide as the base class's, so DataSize, FromNative and ToNative are
// replaced together; keeping the base pair would treat 4 bytes as 8.
class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}
    UnicodeString ClassName() const override { return u"TDateField"; }
    int DataSize() const override { return 4; }

protected:
    TDateTime FromNative(const uint8_t* Buffer) const override;
    void ToNative(TDateTime Value, uint8_t* Buffer) const override;
    UnicodeString FormatValue(TDateTime Value) const override { return DateToStr(Value); }
    bool ParseValue(const UnicodeString& Text, TDateTime& Value) const override { return TryStrToDate(Text, Value); }
};

// Has the same width as TDateField but a different unit in the buffer, so the native bytes of the
// two classes are not interchangeable.
class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}
    UnicodeString ClassName() const override { return u"TTimeField"; }
    int DataSize() const override { return 4; }

protected:
    TDateTime FromNative(const uint8_t* Buffer) const override;
    void ToNative(TDateTime Value, uint8_t* Buffer) const override;
    UnicodeString FormatValue(TDateTime Value) const override;
    bool ParseValue(const UnicodeString& Text, TDateTime& Value) const override { return TryStrToTime(Text, Value); }
};

// Size is the whole buffer, with no terminator added: a Size of 16 gives a DataSize of 16, where a
// string field would give 17.
class TBytesField : public TField {
public:
    explicit TBytesField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TBytesField"; }
    int DataSize() const override { return FSize; }

protected:
    TBytesField(TComponent* AOwner, TFieldType Type);
    void CheckTypeSize(int Value) const override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    AnsiString GetAsAnsiString() const override;
    void SetAsAnsiStringValue(const AnsiString& Value) override;
    UnicodeString GetAsString() const override { return AnsiToUnicode(GetAsAnsiString()); }
    void SetAsStringValue(const UnicodeString& Value) override { SetAsAnsiStringValue(UnicodeToAnsi(Value)); }
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(TComponent* AOwner) : TBytesField(AOwner, ftVarBytes) {}
    UnicodeString ClassName() const override { return u"TVarBytesField"; }
};

// BLOB fields read and write their whole value through the dataset's
// CreateBlobStream; IsNull asks the dataset's field data.
class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* AOwner);
    UnicodeString ClassName() const override { return u"TBlobField"; }
    // Lets code that holds a plain TField tell that the value is reached through a stream and not
    // in the record buffer.
    bool IsBlob() const override { return true; }
    int BlobSize() const;
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;
    void Clear() override;

protected:
    TBlobField(TComponent* AOwner, TFieldType Type);
    void CheckTypeSize(int Value) const override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& Value) override;
    AnsiString GetAsAnsiString() const override;
    void SetAsAnsiStringValue(const AnsiString& Value) override;
    UnicodeString GetAsString() const override { return AnsiToUnicode(GetAsAnsiString()); }
    void SetAsStringValue(const UnicodeString& Value) override { SetAsAnsiStringValue(UnicodeToAnsi(Value)); }
};

// Replaces only how the value is read as a variant; writing from a variant, byte string access and
// streaming are inherited from TBlobField.
class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* AOwner) : TBlobField(AOwner, ftMemo) {}
    UnicodeString ClassName() const override { return u"TMemoField"; }

protected:
    Variant GetAsVariant() const override;
};

// Adds a type code and a class name only. The image bytes are handled like other BLOB data and are
// not interpreted here.
class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* AOwner) : TBlobField(AOwner, ftGraphic) {}
    UnicodeString ClassName() const override { return u"TGraphicField"; }
};

// The field class of each type the dataset layer supports; null for the
// others (ADT, array, reference, dataset, cursor and later kinds).
TFieldClass DefaultFieldClass(TFieldType Type);

}  // namespace platform
