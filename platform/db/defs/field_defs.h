// TFieldDef and TFieldDefs: the dataset's description of its source's
// columns (name, type, size, attributes, source field number). The dataset
// fills them in InternalInitFieldDefs; default fields are created from them
// and persistent fields are bound to them by name.
#pragma once

#include "platform/db/defs/def_collection.h"
#include "platform/db/fields/field.h"
#include "platform/db/fields/field_types.h"

namespace platform {

class TFieldDefs;

class TFieldDef : public TNamedItem {
public:
    explicit TFieldDef(TCollection* Collection) : TNamedItem(Collection) {}

    UnicodeString ClassName() const override { return u"TFieldDef"; }

    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int Value) { FFieldNo = Value; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType Value);
    int Size() const { return FSize; }
    void SetSize(int Value);
    int Precision() const { return FPrecision; }
    void SetPrecision(int Value) { FPrecision = Value; }
    TFieldAttributes Attributes() const { return FAttributes; }
    void SetAttributes(TFieldAttributes Value);
    bool Required() const { return (FAttributes & faRequired) != 0; }
    void SetRequired(bool Value);
    bool InternalCalcField() const { return FInternalCalcField; }
    void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }

    // The field class the dataset uses for DataType; null when it has none.
    TFieldClass FieldClass() const;
    // A field of that class owned by Owner and listed with the collection's
    // dataset, named FieldName (the definition's name when empty); raises
    // "項目 '%s' の型がわかりません" for a type without a field class.
    TField* CreateField(TComponent* Owner, TField* ParentField = nullptr, const UnicodeString& FieldName = {},
                        bool CreateChildren = true);

    void Assign(const TPersistent* Source) override;

private:
    int FFieldNo = 0;
    TFieldType FDataType = ftUnknown;
    int FSize = 0;
    int FPrecision = 0;
    TFieldAttributes FAttributes = 0;
    bool FInternalCalcField = false;
};

class TFieldDefs : public TDefCollection {
public:
    explicit TFieldDefs(TDataSet* DataSet);

    UnicodeString ClassName() const override { return u"TFieldDefs"; }

    TFieldDef* Items(int Index) const { return static_cast<TFieldDef*>(GetItem(Index)); }
    TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
    // Raises "項目名がありません" for an empty name.
    TFieldDef* Add(const UnicodeString& Name, TFieldType DataType, int Size = 0, bool Required = false);
    // The definition of that name; raises "項目 '%s' が見つかりません".
    TFieldDef* Find(const UnicodeString& Name) const;
    // Asks the dataset for its definitions unless marked updated.
    void Update();

protected:
    // The collection's own per-item update, still reached beside the one above.
    using TDefCollection::Update;
};

}  // namespace platform
