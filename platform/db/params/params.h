// TParams and TParam: the platform's parameter list (name, field type,
// parameter kind, value, bound flag) that provider support and queries pass
// values in. A parameter is bound once a value is assigned.
#pragma once

#include "platform/db/component/collection.h"
#include "platform/db/fields/field_types.h"
#include "platform/db/values/variant.h"

namespace platform {

class TField;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TCollectionItem {
public:
    explicit TParam(TCollection* Collection) : TCollectionItem(Collection) {}

    UnicodeString ClassName() const override { return u"TParam"; }
    UnicodeString GetDisplayName() const override { return FName.empty() ? TCollectionItem::GetDisplayName() : FName; }

    const UnicodeString& Name() const { return FName; }
    void SetName(const UnicodeString& Value) { FName = Value; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType Value) { FDataType = Value; }
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType Value) { FParamType = Value; }
    bool Bound() const { return FBound; }
    void SetBound(bool Value) { FBound = Value; }
    bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
    void Clear() { FValue = Variant::Null(); }

    const Variant& Value() const { return FValue; }
    // Stores the value and marks the parameter bound; an unknown type is
    // taken from the value's kind.
    void SetValue(const Variant& Value);

    UnicodeString AsString() const { return IsNull() ? UnicodeString() : FValue.AsString(); }
    void SetAsString(const UnicodeString& Value);
    int32_t AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
    void SetAsInteger(int32_t Value);
    double AsFloat() const { return IsNull() ? 0 : FValue.AsDouble(); }
    void SetAsFloat(double Value);
    bool AsBoolean() const { return IsNull() ? false : FValue.AsBoolean(); }
    void SetAsBoolean(bool Value);
    TDateTime AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }
    void SetAsDateTime(TDateTime Value);

    // Type, value, bound flag and name from another parameter or a field.
    void Assign(const TPersistent* Source) override;
    void AssignField(const TField* Field);

private:
    UnicodeString FName;
    TFieldType FDataType = ftUnknown;
    TParamType FParamType = ptUnknown;
    Variant FValue = Variant::Null();
    bool FBound = false;
};

class TParams : public TOwnedCollection {
public:
    explicit TParams(TPersistent* AOwner = nullptr);

    UnicodeString ClassName() const override { return u"TParams"; }

    TParam* Items(int Index) const { return static_cast<TParam*>(GetItem(Index)); }
    TParam* AddParameter() { return static_cast<TParam*>(TCollection::Add()); }
    TParam* CreateParam(TFieldType DataType, const UnicodeString& Name, TParamType ParamType);
    // Case-insensitive; null when absent.
    TParam* FindParam(const UnicodeString& Name) const;
    // FindParam, raising "パラメータ '%s' が見つかりません".
    TParam* ParamByName(const UnicodeString& Name) const;
    // Copies each parameter of Source into the one of the same name here.
    void AssignValues(const TParams& Source);
};

}  // namespace platform
