/*
 * Implements the fields that hold raw bytes and the mapping from a field type to the class that
 * serves it. TBytesField moves its value through a native buffer of the record, while TBlobField
 * asks the dataset for a stream for each read or write and therefore needs a dataset attached. The
 * variant setters of both end in the AnsiString setter, where the string carries bytes and not
 * necessarily text. DefaultFieldClass returns creation functions, and TDataSet::GetFieldClass uses
 * it as the default choice.
 */
#include <cstring>

#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field_classes.h"

namespace platform {

// --- TBytesField ---

TBytesField::TBytesField(TComponent* AOwner) : TBytesField(AOwner, ftBytes) {}

TBytesField::TBytesField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
    SetDataType(Type);
    FSize = 16;
}

// Bytes fields take any declared size from 0 up, where TField itself accepts only 0.
void TBytesField::CheckTypeSize(int Value) const {
    if (Value < 0) DatabaseError(DbMessage(TDbMessage::InvalidFieldSize), this);
}

// The result has the declared size and not the length of the data once written, so padding zeros
// are part of it. Null gives an empty string.
AnsiString TBytesField::GetAsAnsiString() const {
    std::vector<uint8_t> buffer;
    if (!ReadNative(buffer)) return AnsiString();
    return AnsiString(buffer.begin(), buffer.begin() + FSize);
}

void TBytesField::SetAsAnsiStringValue(const AnsiString& Value) {
    // The zeroed buffer pads a short value and the copy limit cuts a long one: with FSize 16, a
    // value of 3 bytes is followed by 13 zeros, and one of 20 bytes loses its last 4.
    std::vector<uint8_t> buffer = NativeBuffer();
    std::memcpy(buffer.data(), Value.data(), std::min(Value.size(), static_cast<std::size_t>(FSize)));
    SetData(buffer.data());
}

Variant TBytesField::GetAsVariant() const {
    std::vector<uint8_t> buffer;
    if (!ReadNative(buffer)) return Variant::Null();
    // The buffer has a spare byte and may be sized for a wider column, so it is trimmed to the
    // declared size before it becomes the variant.
    buffer.resize(static_cast<std::size_t>(FSize));
    return Variant::FromBytes(std::move(buffer));
}

void TBytesField::SetVarValue(const Variant& Value) {
    if (Value.IsNull() || Value.IsEmpty()) {
        Clear();
    } else if (Value.IsByteArray()) {
        const auto& bytes = Value.AsBytes();
        // The string is built from a range and later copied by length, so zero bytes inside the
        // array survive.
        SetAsAnsiStringValue(AnsiString(bytes.begin(), bytes.end()));
    } else {
        SetAsAnsiStringValue(Value.AsAnsiString());
    }
}

// --- TBlobField ---

TBlobField::TBlobField(TComponent* AOwner) : TBlobField(AOwner, ftBlob) {}

TBlobField::TBlobField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }

void TBlobField::CheckTypeSize(int Value) const {
    if (Value < 0) DatabaseError(DbMessage(TDbMessage::InvalidFieldSize), this);
}

// Opens a read stream just to ask its size; a dataset that returns no stream counts as size 0. The
// const_cast is there because CreateBlobStream takes a non-const field even for reading.
int TBlobField::BlobSize() const {
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return stream ? static_cast<int>(stream->Size()) : 0;
}

void TBlobField::LoadFromStream(TStream& Stream) {
    std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, bmWrite);
    if (!blob) return;
    // Rewinds the source so that all of it is stored, wherever the caller left its position.
    // SaveToStream does not move its target beforehand.
    Stream.SetPosition(0);
    blob->CopyFrom(Stream, Stream.Size());
}

void TBlobField::SaveToStream(TStream& Stream) const {
    std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    if (!blob) return;
    const int64_t size = blob->Size();
    if (size > 0) Stream.CopyFrom(*blob, size);
}

// Relies on a bmWrite stream replacing the old value: the stream is opened and destroyed with
// nothing written to it. The base class clears through SetData(nullptr) instead.
void TBlobField::Clear() {
    std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, bmWrite);
}

AnsiString TBlobField::GetAsAnsiString() const {
    std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    if (!blob) return AnsiString();
    AnsiString value(static_cast<std::size_t>(blob->Size()), '\0');
    // The string already has its full length and is filled in place. The count is passed as
    // int32_t, so a value is limited to 2147483647 bytes.
    blob->ReadBuffer(value.data(), static_cast<int32_t>(value.size()));
    return value;
}

void TBlobField::SetAsAnsiStringValue(const AnsiString& Value) {
    std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, bmWrite);
    if (blob) blob->WriteBuffer(Value.data(), static_cast<int32_t>(Value.size()));
}

Variant TBlobField::GetAsVariant() const {
    // Null has to be asked for first, because GetAsAnsiString can only answer with an empty string
    // and would make null look like an empty value.
    if (IsNull()) return Variant::Null();
    const AnsiString bytes = GetAsAnsiString();
    return Variant::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TBlobField::SetVarValue(const Variant& Value) {
    if (Value.IsNull() || Value.IsEmpty()) {
        Clear();
    } else {
        SetAsAnsiStringValue(Value.AsAnsiString());
    }
}

// Gives the memo as text, where TBlobField gives a byte array.
Variant TMemoField::GetAsVariant() const {
    if (IsNull()) return Variant::Null();
    return Variant(GetAsString());
}

// --- Field classes by type ---

namespace {
template <typename T>
TField* Make(TComponent* Owner) {
    return new T(Owner);
}
// ftFixedChar shares TStringField with ftString; the flag set here is what tells the two apart.
TField* MakeFixedChar(TComponent* Owner) {
    auto* field = new TStringField(Owner);
    field->SetFixedChar(true);
    return field;
}
}  // namespace

// A type without a case gives null, so the caller must test the result before calling it.
// ftFmtMemo and ftOraClob get the plain TBlobField, so their variants are byte arrays, unlike
// those of ftMemo.
TFieldClass DefaultFieldClass(TFieldType Type) {
    switch (Type) {
        case ftString: return &Make<TStringField>;
        case ftFixedChar: return &MakeFixedChar;
        case ftWideString: return &Make<TWideStringField>;
        case ftGuid: return &Make<TGuidField>;
        case ftSmallint: return &Make<TSmallintField>;
        case ftInteger: return &Make<TIntegerField>;
        case ftWord: return &Make<TWordField>;
        case ftAutoInc: return &Make<TAutoIncField>;
        case ftLargeint: return &Make<TLargeintField>;
        case ftBoolean: return &Make<TBooleanField>;
        case ftFloat: return &Make<TFloatField>;
        case ftCurrency: return &Make<TCurrencyField>;
        case ftBCD: return &Make<TBCDField>;
        case ftDate: return &Make<TDateField>;
        case ftTime: return &Make<TTimeField>;
        case ftDateTime: return &Make<TDateTimeField>;
        case ftBytes: return &Make<TBytesField>;
        case ftVarBytes: return &Make<TVarBytesField>;
        case ftBlob: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
        case ftOraClob:
            return &Make<TBlobField>;
        case ftMemo: return &Make<TMemoField>;
        case ftGraphic: return &Make<TGraphicField>;
        default: return nullptr;
    }
}

TFieldClass TDataSet::GetFieldClass(TFieldType FieldType) const { return DefaultFieldClass(FieldType); }

}  // namespace platform
