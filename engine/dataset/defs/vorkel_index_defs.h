// TVORKELIndexDef and TVORKELIndexDefs: a table's index definitions with
// what an engine index carries beyond the platform's index definition (key
// compression, key statistics).
//
// Fields holds the key field names separated by ";" (empty for an
// expression index); a non-empty DescFields adds ixDescending, and options
// with ixDescending and no DescFields make every key field descending.
#pragma once

#include "engine/storage/values/data_types.h"
#include "platform/db/defs/def_collection.h"
#include "platform/db/fields/field_types.h"

namespace vorkeltb {

class TVORKELIndexDefs;

// Everything that describes one index.
struct TVORKELIndexValues {
    platform::UnicodeString Name;
    platform::UnicodeString Fields;
    platform::UnicodeString DescFields;
    platform::TIndexOptions Options = 0;
    vorkelcn::TIndexCompression Compression = vorkelcn::icNone;
    bool NoKeyStatistics = false;
};

class TVORKELIndexDef : public platform::TNamedItem {
public:
    explicit TVORKELIndexDef(platform::TCollection* Collection) : TNamedItem(Collection) {}
    static TVORKELIndexDef* Create(TVORKELIndexDefs* Owner, const TVORKELIndexValues& Values);

    platform::UnicodeString ClassName() const override { return u"TVORKELIndexDef"; }

    platform::UnicodeString Fields() const;
    void SetFields(const platform::UnicodeString& Value);
    const platform::UnicodeString& FieldExpression() const { return FFieldExpression; }
    const platform::UnicodeString& DescFields() const { return FDescFields; }
    void SetDescFields(const platform::UnicodeString& Value);
    platform::TIndexOptions Options() const { return FOptions; }
    void SetOptions(platform::TIndexOptions Value);
    vorkelcn::TIndexCompression Compression() const { return FCompression; }
    void SetCompression(vorkelcn::TIndexCompression Value);
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    void SetNoKeyStatistics(bool Value);

    // The name; "<Primary>" for an unnamed primary index.
    platform::UnicodeString GetDisplayName() const override;
    // From a platform index definition (no compression, key statistics) or
    // from a TVORKELIndexDef.
    void Assign(const platform::TPersistent* Source) override;
    // To a platform index definition: name, fields, descending fields, options.
    void AssignTo(platform::TPersistent* Dest) const override;

private:
    platform::UnicodeString FFieldExpression;
    platform::UnicodeString FDescFields;
    platform::TIndexOptions FOptions = 0;
    vorkelcn::TIndexCompression FCompression = vorkelcn::icNone;
    bool FNoKeyStatistics = false;
};

class TVORKELIndexDefs : public platform::TDefCollection {
public:
    explicit TVORKELIndexDefs(platform::TDataSet* DataSet);

    platform::UnicodeString ClassName() const override { return u"TVORKELIndexDefs"; }

    TVORKELIndexDef* Items(int Index) const { return static_cast<TVORKELIndexDef*>(GetItem(Index)); }
    TVORKELIndexDef* AddIndexDef() { return static_cast<TVORKELIndexDef*>(TCollection::Add()); }
    // Raises "インデックス名 '%s' が重複しています" for a name already there.
    TVORKELIndexDef* Add(const TVORKELIndexValues& Values);
    // Raises "インデックス '%s' が見つかりません".
    TVORKELIndexDef* Find(const platform::UnicodeString& Name) const;
    // The first index whose fields equal Fields, else the first whose fields
    // begin with them as whole names; expression indexes are skipped, and
    // with CaseInsensitive the case-sensitive ones. Null when none.
    TVORKELIndexDef* GetIndexForFields(const platform::UnicodeString& Fields, bool CaseInsensitive);
    // Raises "項目 '%s' のインデックスを持っていません" when there is none.
    TVORKELIndexDef* FindIndexForFields(const platform::UnicodeString& Fields);
    // Asks the dataset for its index definitions.
    void Update();

protected:
    // The collection's own per-item update, still reached beside the one above.
    using platform::TDefCollection::Update;
};

}  // namespace vorkeltb
