// TVORKELParam and TVORKELParams: values, typed access, assignment between
// parameters, fields, string lists and streams, lookup by name and the
// collection operations.
#include "engine/dataset/params/vorkel_params.h"

#include <cmath>

#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/core/string_list.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/params/params.h"

namespace vorkeltb {

using namespace platform;

namespace {

// Holds SQL parameter values by name and moves them between parameters, dataset fields, platform
// lists and streams. Type and value are read and written through ParamRef, which leads to the
// first parameter of the same name, while name and bound flag are read from the item itself. The
// SetAs methods and the assignments set a type first and then pass the value to SetValue, which
// updates the null and bound flags. BLOB, table and query contents travel through LoadFromStream
// and SaveToStream. Changes to the collection end in Update, which drops the cached references.
bool IsStringType(TFieldType Type) {
    return Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftGuid || Type == ftMemo;
}

// A parameter without a collection, one in another kind of collection, or a list without an owner
// counts as not designing.
bool IsDesigning(const TCollection* Collection) {
    const auto* params = dynamic_cast<const TVORKELParams*>(Collection);
    return params != nullptr && params->OwnerComponent() != nullptr &&
           params->OwnerComponent()->HasState(csDesigning);
}

// A value converted to the variant kind of a field type; Null when no kind
// fits or the conversion fails.
Variant ConvertToType(const Variant& Value, TFieldType Type) {
    try {
        switch (Type) {
            case ftSmallint: return Variant::FromSmallint(static_cast<int16_t>(Value.AsInteger()));
            case ftWord: return Variant::FromWord(static_cast<uint16_t>(Value.AsInteger()));
            case ftInteger:
            case ftAutoInc: return Variant::FromInteger(Value.AsInteger());
            case ftLargeint: return Variant::FromInt64(Value.AsInt64());
            case ftBoolean: return Variant::FromBoolean(Value.AsBoolean());
            case ftFloat: return Variant::FromDouble(Value.AsDouble());
            case ftCurrency:
            case ftBCD: return Variant::FromCurrency(Value.AsCurrency());
            case ftDate:
            case ftTime:
            case ftDateTime: return Variant::FromDate(Value.AsDateTime());
            default:
                // Text, memo and BLOB kinds are held alike as 8-bit text. Types with no case here,
                // ftUnknown included, give Null, and the callers then mark the parameter null.
                if (IsStringType(Type) || Type == ftBlob || Type == ftGraphic) {
                    return Variant::FromAnsiString(Value.AsAnsiString());
                }
                return Variant::Null();
        }
    } catch (const Exception&) {
        // A failed conversion costs the value but raises nothing, so the change of type still
        // completes.
        return Variant::Null();
    }
}

}  // namespace

// ---- TVORKELParam --------------------------------------------------------------------

TVORKELParam* TVORKELParam::ParamRef() const {
    // The lookup result is kept until Update resets it. With the names A, B, A the third item
    // resolves to the first, so both use one FData. An unnamed item, or one whose name finds
    // nothing, refers to itself, so the result is not null.
    if (FParamRef == nullptr) {
        const auto* params = dynamic_cast<const TVORKELParams*>(Collection());
        if (params != nullptr && !FName.empty()) {
            FParamRef = params->FindParam(FName);
        }
        if (FParamRef == nullptr) FParamRef = const_cast<TVORKELParam*>(this);
    }
    return FParamRef;
}

void TVORKELParam::SetName(const UnicodeString& Value) {
    FName = Value;
    // A new name can make this item share another's value or change which item is first, so the
    // cached references must be looked up again.
    Changed(true);
}

TFieldType TVORKELParam::DataType() const { return ParamRef()->FDataType; }

void TVORKELParam::SetDataType(TFieldType Value) {
    TVORKELParam* ref = ParamRef();
    ref->FDataType = Value;
    // At design time the value is carried over to the new type. Otherwise it is discarded, even
    // when the type stays the same, so callers set the type before the value.
    if (IsDesigning(Collection())) {
        if (!ref->IsNull()) {
            ref->FData = ConvertToType(ref->FData, Value);
            ref->FNull = ref->FData.IsNull() || ref->FData.IsEmpty();
        }
    } else {
        ref->FData = Variant();
        ref->FNull = true;
    }
}

void TVORKELParam::ConvertDataType(TFieldType Value) {
    TVORKELParam* ref = ParamRef();
    // An unchanged type leaves the value untouched. Otherwise the text "12" moved to ftInteger
    // becomes the integer 12, and text that does not convert leaves the parameter null.
    if (ref->FDataType == Value) return;
    ref->FDataType = Value;
    if (!ref->IsNull()) {
        ref->FData = ConvertToType(ref->FData, Value);
        ref->FNull = ref->FData.IsNull() || ref->FData.IsEmpty();
    }
}

const Variant& TVORKELParam::Value() const { return ParamRef()->FData; }

void TVORKELParam::SetValue(const Variant& Value) {
    TVORKELParam* ref = ParamRef();
    // Empty and Null differ here: an empty variant unbinds the parameter, while Null leaves it
    // null but bound. The flag goes to the shared parameter and to this one, because Bound reads
    // the item's own field.
    ref->FBound = !Value.IsEmpty();
    FBound = ref->FBound;
    ref->FNull = Value.IsEmpty() || Value.IsNull();
    // A type set earlier wins over the variant's kind. On a fresh parameter a double gives ftFloat
    // and a currency value gives ftBCD, not ftCurrency; a kind without a case leaves the type
    // unknown.
    if (ref->FDataType == ftUnknown) {
        switch (Value.VarType()) {
            case varSmallint:
            case varShortInt:
            case varByte: ref->FDataType = ftSmallint; break;
            case varInteger:
            case varLongWord: ref->FDataType = ftInteger; break;
            case varSingle:
            case varDouble: ref->FDataType = ftFloat; break;
            case varCurrency: ref->FDataType = ftBCD; break;
            case varDate: ref->FDataType = ftDateTime; break;
            case varString:
            case varUString: ref->FDataType = ftString; break;
            case varBoolean: ref->FDataType = ftBoolean; break;
            case varWord: ref->FDataType = ftWord; break;
            case varInt64: ref->FDataType = ftLargeint; break;
            default: break;
        }
    }
    // Text is held as 8-bit text in the system code page.
    ref->FData = Value.VarType() == varUString ? Variant::FromAnsiString(Value.AsAnsiString()) : Value;
}

bool TVORKELParam::IsNull() const {
    const TVORKELParam* ref = ParamRef();
    return ref->FNull || ref->FData.IsNull() || ref->FData.IsEmpty();
}

// Type, name and bound flag survive, so a bound parameter stays bound with a null value.
void TVORKELParam::Clear() {
    TVORKELParam* ref = ParamRef();
    ref->FNull = true;
    ref->FData = Variant();
}

bool TVORKELParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
// The order matters in this and the other SetAs methods: outside design mode SetDataType discards
// the stored value, so the value has to come second. SetValue then finds a known type and infers
// none.
void TVORKELParam::SetAsBoolean(bool Value) {
    SetDataType(ftBoolean);
    SetValue(Variant::FromBoolean(Value));
}
double TVORKELParam::AsFloat() const { return IsNull() ? 0.0 : Value().AsDouble(); }
void TVORKELParam::SetAsFloat(double Value) {
    SetDataType(ftFloat);
    SetValue(Variant::FromDouble(Value));
}
Currency TVORKELParam::AsCurrency() const { return IsNull() ? 0 : Value().AsCurrency(); }
void TVORKELParam::SetAsCurrency(Currency Value) {
    SetDataType(ftCurrency);
    SetValue(Variant::FromCurrency(Value));
}
// Stores the same currency variant as SetAsCurrency; DataType alone tells the two apart.
void TVORKELParam::SetAsBCD(Currency Value) {
    SetDataType(ftBCD);
    SetValue(Variant::FromCurrency(Value));
}
int32_t TVORKELParam::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
void TVORKELParam::SetAsInteger(int32_t Value) {
    SetDataType(ftInteger);
    SetValue(Variant::FromInteger(Value));
}
// The variant stays a 32-bit integer, as in SetAsWord, and the narrower width is carried by
// DataType alone. ConvertToType, in contrast, builds a variant of the narrow kind.
void TVORKELParam::SetAsSmallInt(int32_t Value) {
    SetDataType(ftSmallint);
    SetValue(Variant::FromInteger(Value));
}
void TVORKELParam::SetAsWord(int32_t Value) {
    SetDataType(ftWord);
    SetValue(Variant::FromInteger(Value));
}
int64_t TVORKELParam::AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
void TVORKELParam::SetAsLargeInt(int64_t Value) {
    SetDataType(ftLargeint);
    SetValue(Variant::FromInt64(Value));
}

UnicodeString TVORKELParam::AsString() const {
    if (IsNull()) return UnicodeString();
    // The choice follows DataType, not the variant's kind, so a value of another kind in an
    // ftBoolean parameter is converted to Boolean first.
    if (DataType() == ftBoolean) return Value().AsBoolean() ? u"True" : u"False";
    return Value().AsString();
}
void TVORKELParam::SetAsString(const UnicodeString& Value) {
    SetDataType(ftString);
    SetValue(Variant::FromAnsiString(UnicodeToAnsi(Value)));
}
void TVORKELParam::SetAsMemo(const UnicodeString& Value) {
    SetDataType(ftMemo);
    SetValue(Variant::FromAnsiString(UnicodeToAnsi(Value)));
}

std::string TVORKELParam::AsBlob() const {
    if (IsNull()) return std::string();
    const Variant& value = Value();
    // SetAsBlob stores text, but SetValue may have stored a byte array; both come out as the same
    // kind of byte string. The array's length is used, so zero bytes inside it are kept.
    if (value.IsByteArray()) return std::string(value.AsBytes().begin(), value.AsBytes().end());
    return value.AsAnsiString();
}
void TVORKELParam::SetAsBlob(const std::string& Value) {
    SetDataType(ftBlob);
    SetValue(Variant::FromAnsiString(Value));
}

TDateTime TVORKELParam::AsDateTime() const { return IsNull() ? 0.0 : Value().AsDateTime(); }
void TVORKELParam::SetAsDateTime(TDateTime Value) {
    SetDataType(ftDateTime);
    SetValue(Variant::FromDate(Value));
}
// The value is stored whole, so a time part passed here remains in the variant; only the type
// marks it as a date.
void TVORKELParam::SetAsDate(TDateTime Value) {
    SetDataType(ftDate);
    SetValue(Variant::FromDate(Value));
}
void TVORKELParam::SetAsTime(TDateTime Value) {
    SetDataType(ftTime);
    SetValue(Variant::FromDate(Value));
}
// Goes straight to SetValue, so a known type stays: on an ftInteger parameter "42" is stored as
// text under ftInteger. An unknown type becomes ftString.
void TVORKELParam::SetText(const UnicodeString& Value) { SetValue(Variant::FromAnsiString(UnicodeToAnsi(Value))); }

void TVORKELParam::Assign(const TStringList& Source) { SetAsMemo(AnsiToUnicode(Source.GetText())); }

void TVORKELParam::AssignFieldValue(const TField* Field, const Variant& Value) {
    if (Field == nullptr) return;
    TFieldType type = Field->DataType();
    // The fixed-width test comes first, and the size rule applies to the remaining fields. A memo
    // field of size 600 becomes ftString, one of size 512 stays ftMemo.
    if (const auto* text = dynamic_cast<const TStringField*>(Field); text != nullptr && text->FixedChar()) {
        type = ftFixedChar;
    } else if (type == ftMemo && Field->Size() > 512) {
        type = ftString;
    }
    SetDataType(type);
    if (Value.IsNull() || Value.IsEmpty()) {
        Clear();
    } else {
        SetValue(Value);
    }
    // Clear does not touch the flag, so it is set here to make a null field value count as bound
    // too.
    FBound = true;
    ParamRef()->FBound = true;
}

void TVORKELParam::AssignField(const TField* Field) {
    if (Field == nullptr) return;
    AssignFieldValue(Field, Field->Value());
    SetName(Field->FieldName());
}

void TVORKELParam::Assign(const TPersistent* Source) {
    if (const auto* param = dynamic_cast<const TVORKELParam*>(Source)) {
        SetDataType(param->DataType());
        if (param->IsNull()) {
            Clear();
        } else {
            SetValue(param->Value());
        }
        // Set after the value, since SetValue derives the flag from the variant and would
        // overwrite it. A source that is bound but null is copied as such.
        FBound = param->Bound();
        // Set last: while a fresh item has no name, ParamRef is the item itself, so a copied value
        // lands there and not in an earlier item of the same name.
        FName = param->Name();
        return;
    }
    if (const auto* param = dynamic_cast<const TParam*>(Source)) {
        SetDataType(param->DataType());
        if (param->IsNull()) {
            Clear();
        } else if (param->Value().IsByteArray()) {
            // Bytes become 8-bit text, the form SetAsBlob uses, with the vector's length, so zero
            // bytes are kept.
            const std::vector<uint8_t>& bytes = param->Value().AsBytes();
            SetValue(Variant::FromAnsiString(std::string(bytes.begin(), bytes.end())));
        } else {
            SetValue(param->Value());
        }
        FBound = param->Bound();
        FName = param->Name();
        return;
    }
    if (const auto* field = dynamic_cast<const TField*>(Source)) {
        AssignField(field);
        return;
    }
    // A table's or an open result's table stream as a BLOB value.
    if (const auto* table = dynamic_cast<const TVORKELTable*>(Source)) {
        // Ends in SetAsBlob, so the parameter becomes ftBlob and keeps its own name. The query
        // branch works the same way.
        TMemoryStream stream;
        const_cast<TVORKELTable*>(table)->SaveToStream(stream);
        LoadFromStream(stream);
        return;
    }
    if (const auto* query = dynamic_cast<const TVORKELQuery*>(Source)) {
        TMemoryStream stream;
        const_cast<TVORKELQuery*>(query)->SaveToStream(stream);
        LoadFromStream(stream);
        return;
    }
    TCollectionItem::Assign(Source);
}

void TVORKELParam::AssignTo(TPersistent* Dest) const {
    if (auto* field = dynamic_cast<TField*>(Dest)) {
        // Clear leaves an empty variant behind, so a null parameter is handed over as an explicit
        // Null.
        field->SetValue(IsNull() ? Variant::Null() : Value());
        return;
    }
    if (auto* param = dynamic_cast<TParam*>(Dest)) {
        InUpdateBracket(param->Collection(), [&] {
            param->SetDataType(DataType());
            if (IsNull()) {
                param->Clear();
            } else {
                param->SetValue(Value());
            }
            // Follows Clear or SetValue so that the flag of this parameter is the one that
            // remains.
            param->SetBound(Bound());
            param->SetName(Name());
        });
        return;
    }
    if (auto* table = dynamic_cast<TVORKELTable*>(Dest)) {
        TMemoryStream stream;
        SaveToStream(stream);
        table->LoadFromStream(stream);
        return;
    }
    if (auto* query = dynamic_cast<TVORKELQuery*>(Dest)) {
        TMemoryStream stream;
        SaveToStream(stream);
        query->LoadFromStream(stream);
        return;
    }
    TCollectionItem::AssignTo(Dest);
}

void TVORKELParam::LoadFromStream(TStream& Stream, TFieldType) {
    const int64_t size = Stream.Size();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The whole stream is loaded wherever the caller left it: with 10 bytes and the position at 4,
    // all 10 are read. An empty stream skips the read and stores an empty string.
    Stream.SetPosition(0);
    if (size > 0) Stream.Read(bytes.data(), static_cast<int32_t>(size));
    SetAsBlob(bytes);
}

void TVORKELParam::LoadFromFile(const UnicodeString& FileName, TFieldType BlobType) {
    TFileStream stream(Utf16ToUtf8(FileName), fmOpenRead);
    LoadFromStream(stream, BlobType);
}

void TVORKELParam::SaveToStream(TStream& Stream) const {
    const std::string bytes = AsBlob();
    // A null parameter has no bytes, so nothing is written, but the position still moves to 0.
    Stream.SetPosition(0);
    if (!bytes.empty()) Stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TVORKELParam::SaveToFile(const UnicodeString& FileName) const {
    TFileStream stream(Utf16ToUtf8(FileName), fmCreate);
    SaveToStream(stream);
}

// ---- TVORKELParams -------------------------------------------------------------------

TVORKELParams::TVORKELParams(TComponent* Owner)
    : TCollection([](TCollection* Collection) { return new TVORKELParam(Collection); }), FOwner(Owner) {}

TPersistent* TVORKELParams::GetOwner() const { return FOwner; }

TVORKELParam* TVORKELParams::Items(int Index) const { return Item(Index)->ParamRef(); }

void TVORKELParams::Update(TCollectionItem* Item) {
    (void)Item;
    // One added, removed or renamed item can change which one is first for a name, so the whole
    // list is reset whatever Item says. A kept reference could point to a deleted item. The
    // parameter hides the method Item, hence this->.
    for (int i = 0; i < Count(); ++i) this->Item(i)->FParamRef = nullptr;
}

void TVORKELParams::Assign(const TPersistent* Source) {
    if (const auto* params = dynamic_cast<const TVORKELParams*>(Source)) {
        InUpdateBracket(this, [&] {
            Clear();
            // Item gives each copy its own name and bound flag, while Assign reads type and value
            // through the source's references, so a duplicate name receives the shared value.
            for (int i = 0; i < params->Count(); ++i) AddParam()->Assign(params->Item(i));
        });
        return;
    }
    if (const auto* params = dynamic_cast<const TParams*>(Source)) {
        InUpdateBracket(this, [&] {
            Clear();
            for (int i = 0; i < params->Count(); ++i) AddParam()->Assign(params->Items(i));
        });
        return;
    }
    TCollection::Assign(Source);
}

void TVORKELParams::AssignTo(TPersistent* Dest) const {
    if (auto* params = dynamic_cast<TVORKELParams*>(Dest)) {
        params->Assign(this);
        return;
    }
    if (auto* params = dynamic_cast<TParams*>(Dest)) {
        InUpdateBracket(params, [&] {
            // The platform list is rebuilt from nothing, so parameters it held before do not
            // survive.
            params->Clear();
            for (int i = 0; i < Count(); ++i) Item(i)->AssignTo(params->AddParameter());
        });
        return;
    }
    TCollection::AssignTo(Dest);
}

void TVORKELParams::AssignValues(const TVORKELParams& Source) {
    for (int i = 0; i < Source.Count(); ++i) {
        // Parameters without a counterpart in Source keep their values, and source names not found
        // here are skipped. A null source value clears the target. Assign also copies the name, so
        // the source's letter case is taken over. The overload for TParams follows the same rules.
        if (TVORKELParam* param = FindParam(Source.Item(i)->Name())) param->Assign(Source.Item(i));
    }
}

void TVORKELParams::AssignValues(const TParams& Source) {
    for (int i = 0; i < Source.Count(); ++i) {
        if (TVORKELParam* param = FindParam(Source.Items(i)->Name())) param->Assign(Source.Items(i));
    }
}

TVORKELParam* TVORKELParams::CreateParam(TFieldType FldType, const UnicodeString& ParamName) {
    TVORKELParam* param = AddParam();
    // The name is set before the type, so SetDataType already resolves through it. Creating "ID"
    // as ftString when "id" exists sets the type of that first parameter and, outside design mode,
    // clears its value.
    param->FName = ParamName;
    param->SetDataType(FldType);
    return param;
}

bool TVORKELParams::IsEqual(const TVORKELParams& Value) const {
    if (Count() != Value.Count()) return false;
    for (int i = 0; i < Count(); ++i) {
        const TVORKELParam* a = Items(i);
        const TVORKELParam* b = Value.Items(i);
        // Kinds must match before values are compared, so an integer 5 and a 64-bit 5 are unequal.
        // Type and value come through the references, name and bound flag from the items
        // themselves.
        if (a->Value().VarType() != b->Value().VarType()) return false;
        if (!a->Value().IsEmpty() && a->Value() != b->Value()) return false;
        if (Item(i)->Name() != Value.Item(i)->Name() || a->DataType() != b->DataType() ||
            a->IsNull() != b->IsNull() || Item(i)->Bound() != Value.Item(i)->Bound()) {
            return false;
        }
    }
    return true;
}

TVORKELParam* TVORKELParams::FindParam(const UnicodeString& Value) const {
    for (int i = 0; i < Count(); ++i) {
        // Must use Item, not Items: Items calls ParamRef, which calls this method, and the search
        // would recurse without end.
        if (SameTextU(Item(i)->Name(), Value)) return Item(i);
    }
    return nullptr;
}

TVORKELParam* TVORKELParams::ParamByName(const UnicodeString& Value) const {
    TVORKELParam* param = FindParam(Value);
    // DatabaseError raises, so a caller that gets a result can use it without a null test.
    if (param == nullptr) DatabaseError(FormatText(u"パラメータ '%s' が見つかりません", {Value}), FOwner);
    return param;
}

void TVORKELParams::ReadBinaryData(TStream& Stream) {
    auto readBytes = [&Stream](void* Buffer, int32_t Count) {
        // A short read raises instead of leaving part of the buffer at zero. A count of 0 reads
        // nothing, which lets empty names and values through.
        if (Count > 0 && Stream.Read(Buffer, Count) != Count) {
            throw EStreamError("Stream read error");
        }
    };
    auto readInt = [&readBytes]() {
        uint8_t bytes[4]{};
        readBytes(bytes, 4);
        // Lowest byte first: 2C 01 00 00 gives 44 + 256 = 300. The top byte is shifted as unsigned
        // to keep its high bit from overflowing a signed int.
        return static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                    (static_cast<uint32_t>(bytes[3]) << 24));
    };
    InUpdateBracket(this, [&] {
        Clear();
        const int32_t count = readInt();
        for (int32_t i = 0; i < count; ++i) {
            TVORKELParam* param = AddParam();
            const int32_t nameLength = readInt();
            // Tested before the cast to size_t, which would turn -1 into a huge length.
            if (nameLength < 0) throw EStreamError("Stream read error");
            std::string name(static_cast<std::size_t>(nameLength), '\0');
            readBytes(name.data(), nameLength);
            param->FName = AnsiToUnicode(name);
            uint8_t type = 0;
            readBytes(&type, 1);
            param->FDataType = static_cast<TFieldType>(type);
            // An unknown type has no size and no value in the stream; the two flag bytes follow in
            // both cases.
            if (param->FDataType != ftUnknown) {
                const int32_t size = readInt();
                if (size < 0) throw EStreamError("Stream read error");
                std::vector<uint8_t> value(static_cast<std::size_t>(size));
                readBytes(value.data(), size);
                param->SetData(value.data(), size);
            }
            uint8_t flag = 0;
            readBytes(&flag, 1);
            // The null flag comes after the value, so it replaces whatever SetData stored, while
            // the type stays.
            if (flag != 0) {
                param->FData = Variant::Null();
                param->FNull = true;
            }
            readBytes(&flag, 1);
            param->FBound = flag != 0;
        }
    });
}

}  // namespace vorkeltb
