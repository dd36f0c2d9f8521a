/*
 * Holds named parameters whose values are variants with a field type beside them. The typed
 * setters fix the type and then go through SetValue, which stores the value and marks it bound; an
 * untyped parameter takes its type from the first value that has a matching one. The list finds
 * parameters by name, and AssignValues uses that lookup to copy from another list.
 */
#include "platform/db/params/params.h"

#include "platform/db/component/component.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field.h"

namespace platform {
namespace {

TFieldType TypeOfVariant(const Variant& Value) {
    switch (Value.VarType()) {
        case varSmallint: case varShortInt: case varByte: return ftSmallint;
        case varWord: return ftWord;
        case varInteger: case varLongWord: return ftInteger;
        case varInt64: return ftLargeint;
        case varSingle: case varDouble: return ftFloat;
        case varCurrency: return ftCurrency;
        case varDate: return ftDateTime;
        case varBoolean: return ftBoolean;
        case varString: case varUString: return ftString;
        // Null and empty values give ftUnknown, so the parameter's type stays open until a later
        // value settles it.
        default: return Value.IsByteArray() ? ftBlob : ftUnknown;
    }
}

}  // namespace

void TParam::SetValue(const Variant& Value) {
    // A type already set is kept: an integer given to an ftString parameter leaves it ftString.
    // The typed setters therefore set FDataType before calling here.
    if (FDataType == ftUnknown) FDataType = TypeOfVariant(Value);
    FValue = Value;
    FBound = true;
}

void TParam::SetAsString(const UnicodeString& Value) {
    FDataType = ftString;
    SetValue(Variant(Value));
}

void TParam::SetAsInteger(int32_t Value) {
    FDataType = ftInteger;
    SetValue(Variant::FromInteger(Value));
}

void TParam::SetAsFloat(double Value) {
    FDataType = ftFloat;
    SetValue(Variant::FromDouble(Value));
}

void TParam::SetAsBoolean(bool Value) {
    FDataType = ftBoolean;
    SetValue(Variant::FromBoolean(Value));
}

void TParam::SetAsDateTime(TDateTime Value) {
    FDataType = ftDateTime;
    SetValue(Variant::FromDate(Value));
}

void TParam::Assign(const TPersistent* Source) {
    if (const auto* param = dynamic_cast<const TParam*>(Source)) {
        FDataType = param->FDataType;
        FParamType = param->FParamType;
        FValue = param->FValue;
        FBound = param->FBound;
        FName = param->FName;
        return;
    }
    if (const auto* field = dynamic_cast<const TField*>(Source)) {
        AssignField(field);
        return;
    }
    TCollectionItem::Assign(Source);
}

void TParam::AssignField(const TField* Field) {
    FDataType = Field->DataType();
    FName = Field->FieldName();
    // A null field still leaves the parameter bound, with a null value. FParamType is not touched,
    // since a field has no parameter kind.
    FValue = Field->IsNull() ? Variant::Null() : Field->Value();
    FBound = true;
}

TParams::TParams(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* c) -> TCollectionItem* { return new TParam(c); }) {}

TParam* TParams::CreateParam(TFieldType DataType, const UnicodeString& Name, TParamType ParamType) {
    TParam* param = AddParameter();
    param->SetDataType(DataType);
    param->SetName(Name);
    param->SetParamType(ParamType);
    return param;
}

TParam* TParams::FindParam(const UnicodeString& Name) const {
    // If names repeat, the lowest index wins.
    for (int i = 0; i < Count(); ++i) {
        if (SameTextU(Items(i)->Name(), Name)) return Items(i);
    }
    return nullptr;
}

TParam* TParams::ParamByName(const UnicodeString& Name) const {
    TParam* param = FindParam(Name);
    if (param == nullptr) {
        // The owner is named in the error only if it is a component; otherwise the cast yields
        // null.
        DatabaseError(FormatDbMessage(TDbMessage::ParameterNotFound, {Name}), dynamic_cast<TComponent*>(GetOwner()));
    }
    return param;
}

void TParams::AssignValues(const TParams& Source) {
    for (int i = 0; i < Source.Count(); ++i) {
        TParam* param = FindParam(Source.Items(i)->Name());
        // Assign takes over type, kind and bound flag as well as the value. Source names without a
        // match here are skipped, and for repeated names the last one wins.
        if (param != nullptr) param->Assign(Source.Items(i));
    }
}

}  // namespace platform
