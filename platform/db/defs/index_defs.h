// TIndexDef and TIndexDefs: a dataset's index descriptions (name, key
// fields, descending and case-insensitive fields, options ixPrimary ...
// ixNonMaintained). Update asks the dataset for them (UpdateIndexDefs) unless
// the collection is marked updated.
#pragma once

#include "platform/db/defs/def_collection.h"
#include "platform/db/fields/field_types.h"

namespace platform {

class TIndexDef : public TNamedItem {
public:
    explicit TIndexDef(TCollection* Collection) : TNamedItem(Collection) {}

    UnicodeString ClassName() const override { return u"TIndexDef"; }

    // Key fields separated by ";"; empty for an expression index.
    UnicodeString Fields() const { return (FOptions & ixExpression) != 0 ? UnicodeString() : FFields; }
    void SetFields(const UnicodeString& Value);
    const UnicodeString& Expression() const { return FExpression; }
    void SetExpression(const UnicodeString& Value);
    const UnicodeString& DescFields() const { return FDescFields; }
    void SetDescFields(const UnicodeString& Value);
    const UnicodeString& CaseInsFields() const { return FCaseInsFields; }
    void SetCaseInsFields(const UnicodeString& Value);
    TIndexOptions Options() const { return FOptions; }
    void SetOptions(TIndexOptions Value);
    const UnicodeString& Source() const { return FSource; }
    void SetSource(const UnicodeString& Value) { FSource = Value; }

    void Assign(const TPersistent* Source) override;

private:
    UnicodeString FFields;
    UnicodeString FExpression;
    UnicodeString FDescFields;
    UnicodeString FCaseInsFields;
    UnicodeString FSource;
    TIndexOptions FOptions = 0;
};

class TIndexDefs : public TDefCollection {
public:
    explicit TIndexDefs(TDataSet* DataSet);

    UnicodeString ClassName() const override { return u"TIndexDefs"; }

    TIndexDef* Items(int Index) const { return static_cast<TIndexDef*>(GetItem(Index)); }
    TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
    // Raises "インデックス名 '%s' が重複しています" for a name already there.
    TIndexDef* Add(const UnicodeString& Name, const UnicodeString& Fields, TIndexOptions Options);
    // Raises "インデックス '%s' が見つかりません".
    TIndexDef* Find(const UnicodeString& Name) const;
    // The index whose fields equal Fields, else the first whose fields begin
    // with them as whole names; null when none.
    TIndexDef* GetIndexForFields(const UnicodeString& Fields, bool CaseInsensitive);
    // GetIndexForFields, raising "項目 '%s' のインデックスを持っていません".
    TIndexDef* FindIndexForFields(const UnicodeString& Fields);
    void Update();

protected:
    // The collection's own per-item update, still reached beside the one above.
    using TDefCollection::Update;
};

}  // namespace platform
