// TVORKELFieldDef and TVORKELFieldDefs: a table's field definitions with
// what an engine field carries beyond the platform's field definition
// (default, minimum and maximum texts, description, character case,
// compression). The table keeps them beside the platform's field
// definitions and fills both from the same engine definitions.
//
// Setting DataType resets Size to the type's default size; setting Size
// applies the size rule once both are set. Add and Insert refuse an empty
// name and leave the collection without the new item when they fail.
#pragma once

#include <cstdint>

#include "engine/storage/values/data_types.h"
#include "platform/db/defs/def_collection.h"
#include "platform/db/fields/field.h"
#include "platform/db/fields/field_types.h"

namespace vorkeltb {

class TVORKELFieldDefs;

// Everything that describes one field; what Add and Insert take and what the
// engine definition converts to and from.
struct TVORKELFieldValues {
    int FieldNo = 0;
    platform::UnicodeString Name;
    platform::TFieldType DataType = platform::ftUnknown;
    int Size = 0;
    bool Required = false;
    platform::UnicodeString DefaultValue;
    platform::UnicodeString MinValue;
    platform::UnicodeString MaxValue;
    platform::UnicodeString Description;
    vorkelcn::TFieldCharCase CharCase = vorkelcn::fcNoChange;
    uint8_t Compression = 0;
};

class TVORKELFieldDef : public platform::TNamedItem {
public:
    explicit TVORKELFieldDef(platform::TCollection* Collection) : TNamedItem(Collection) {}
    // Checks the size rule first, then makes the item in Owner.
    static TVORKELFieldDef* Create(TVORKELFieldDefs* Owner, const TVORKELFieldValues& Values);

    platform::UnicodeString ClassName() const override { return u"TVORKELFieldDef"; }

    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int Value) { FFieldNo = Value; }
    int Size() const { return FSize; }
    void SetSize(int Value);
    platform::TFieldType DataType() const { return FDataType; }
    void SetDataType(platform::TFieldType Value);
    platform::TFieldAttributes Attributes() const { return FAttributes; }
    void SetAttributes(platform::TFieldAttributes Value);
    bool Required() const { return (FAttributes & platform::faRequired) != 0; }
    void SetRequired(bool Value);
    const platform::UnicodeString& DefaultValue() const { return FDefaultValue; }
    void SetDefaultValue(const platform::UnicodeString& Value);
    const platform::UnicodeString& MinValue() const { return FMinValue; }
    void SetMinValue(const platform::UnicodeString& Value);
    const platform::UnicodeString& MaxValue() const { return FMaxValue; }
    void SetMaxValue(const platform::UnicodeString& Value);
    const platform::UnicodeString& Description() const { return FDescription; }
    void SetDescription(const platform::UnicodeString& Value);
    vorkelcn::TFieldCharCase CharCase() const { return FCharCase; }
    void SetCharCase(vorkelcn::TFieldCharCase Value);
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t Value);

    // The field class the collection's dataset uses for DataType; null when
    // the collection has no dataset or the type no class.
    platform::TFieldClass FieldClass() const;
    // A field of FieldClass owned by Owner; raises "項目 '%s' の型がわかりません"
    // for a type without a class.
    platform::TField* CreateField(platform::TComponent* Owner, platform::TField* ParentField = nullptr,
                                  const platform::UnicodeString& FieldName = {}, bool CreateChildren = true);

    // From a platform field definition: number, name, type, size, attributes;
    // from a TVORKELFieldDef also the engine's extras.
    void Assign(const platform::TPersistent* Source) override;
    // To a platform field definition.
    void AssignTo(platform::TPersistent* Dest) const override;

private:
    int FFieldNo = 0;
    int FSize = 0;
    platform::TFieldType FDataType = platform::ftUnknown;
    platform::TFieldAttributes FAttributes = 0;
    platform::UnicodeString FDefaultValue;
    platform::UnicodeString FMinValue;
    platform::UnicodeString FMaxValue;
    platform::UnicodeString FDescription;
    vorkelcn::TFieldCharCase FCharCase = vorkelcn::fcNoChange;
    uint8_t FCompression = 0;
};

class TVORKELFieldDefs : public platform::TDefCollection {
public:
    // DataSet is the table the collection belongs to; Owner is the dataset
    // unless given.
    explicit TVORKELFieldDefs(platform::TDataSet* DataSet, platform::TPersistent* Owner = nullptr);

    platform::UnicodeString ClassName() const override { return u"TVORKELFieldDefs"; }

    TVORKELFieldDef* Items(int Index) const { return static_cast<TVORKELFieldDef*>(GetItem(Index)); }
    TVORKELFieldDef* AddFieldDef() { return static_cast<TVORKELFieldDef*>(TCollection::Add()); }
    TVORKELFieldDef* InsertFieldDef(int InsertPos) {
        return static_cast<TVORKELFieldDef*>(TCollection::Insert(InsertPos));
    }
    // Appends (InsertPos < 0) or inserts an item with Values; raises
    // "項目名がありません" for an empty name and the size rule's error.
    TVORKELFieldDef* Add(const TVORKELFieldValues& Values) { return Insert(-1, Values); }
    TVORKELFieldDef* Insert(int InsertPos, const TVORKELFieldValues& Values);
    // Raises "項目 '%s' が見つかりません".
    TVORKELFieldDef* Find(const platform::UnicodeString& Name) const;
    // Refreshes the dataset's platform field definitions (which fill this
    // collection too), carrying the Updated mark both ways.
    void Update();

protected:
    // The collection's own per-item update, still reached beside the one above.
    using platform::TDefCollection::Update;
    void SetItemName(platform::TCollectionItem* Item) override;
};

}  // namespace vorkeltb
