/*
 * Describes columns and turns each description into a field object. A definition reaches its
 * dataset through the collection that holds it, and the dataset chooses the field class for the
 * data type. The setters here report each change to the collection, while Add and Assign bracket
 * several changes in one update. Refreshing goes through UpdateDefs, which asks the dataset to
 * fill the collection.
 */
#include "platform/db/defs/field_defs.h"

#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

void TFieldDef::SetDataType(TFieldType Value) {
    FDataType = Value;
    Changed(false);
}

void TFieldDef::SetSize(int Value) {
    FSize = Value;
    Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes Value) {
    FAttributes = Value;
    Changed(false);
}

// Changes the faRequired bit alone and keeps the other attributes; SetAttributes reports the
// change.
void TFieldDef::SetRequired(bool Value) {
    SetAttributes(Value ? static_cast<TFieldAttributes>(FAttributes | faRequired)
                        : static_cast<TFieldAttributes>(FAttributes & ~faRequired));
}

TFieldClass TFieldDef::FieldClass() const {
    const auto* defs = dynamic_cast<const TDefCollection*>(Collection());
    // A definition outside such a collection, or in one without a dataset, has nobody to choose a
    // class, and CreateField then raises its error.
    if (defs == nullptr || defs->DataSet() == nullptr) return nullptr;
    return defs->DataSet()->GetFieldClass(FDataType);
}

TField* TFieldDef::CreateField(TComponent* Owner, TField* ParentField, const UnicodeString& FieldName,
                               bool CreateChildren) {
    (void)ParentField;
    (void)CreateChildren;
    const TFieldClass fieldClass = FieldClass();
    const auto* defs = dynamic_cast<const TDefCollection*>(Collection());
    TDataSet* dataSet = defs != nullptr ? defs->DataSet() : nullptr;
    if (fieldClass == nullptr) DatabaseError(FormatDbMessage(TDbMessage::UnknownFieldType, {Name()}), dataSet);
    TField* field = fieldClass(Owner);
    // The new field is deleted if any setting is refused. It joins the dataset last, when its name
    // and size are already in place.
    try {
        field->SetSize(FSize);
        field->SetFieldName(FieldName.empty() ? Name() : FieldName);
        field->SetRequired(Required());
        field->SetReadOnly((FAttributes & faReadonly) != 0);
        field->SetDataSet(dataSet);
    } catch (...) {
        delete field;
        throw;
    }
    return field;
}

void TFieldDef::Assign(const TPersistent* Source) {
    const auto* source = dynamic_cast<const TFieldDef*>(Source);
    if (source == nullptr) {
        TNamedItem::Assign(Source);
        return;
    }
    TCollection* collection = Collection();
    if (collection != nullptr) collection->BeginUpdate();
    try {
        SetName(source->Name());
        // Copied straight into the members, so the setters' separate change reports are skipped.
        // EndUpdate must run on both paths to match BeginUpdate.
        FFieldNo = source->FFieldNo;
        FDataType = source->FDataType;
        FSize = source->FSize;
        FPrecision = source->FPrecision;
        FAttributes = source->FAttributes;
        FInternalCalcField = source->FInternalCalcField;
    } catch (...) {
        if (collection != nullptr) collection->EndUpdate();
        throw;
    }
    if (collection != nullptr) collection->EndUpdate();
}

TFieldDefs::TFieldDefs(TDataSet* DataSet)
    : TDefCollection(DataSet, DataSet, [](TCollection* c) -> TCollectionItem* { return new TFieldDef(c); }) {}

TFieldDef* TFieldDefs::Add(const UnicodeString& Name, TFieldType DataType, int Size, bool Required) {
    if (Name.empty()) DatabaseError(DbMessage(TDbMessage::FieldNameMissing), DataSet());
    BeginUpdate();
    TFieldDef* def = nullptr;
    try {
        def = AddFieldDef();
        def->SetName(Name);
        def->SetDataType(DataType);
        def->SetSize(Size);
        def->SetRequired(Required);
        // Field numbers start at 1: the definition at index 0 gets number 1.
        def->SetFieldNo(def->Index() + 1);
    } catch (...) {
        // def is still null if AddFieldDef itself threw, and deleting null does nothing. The
        // half-built definition is destroyed before the update bracket closes.
        delete def;
        EndUpdate();
        throw;
    }
    EndUpdate();
    return def;
}

TFieldDef* TFieldDefs::Find(const UnicodeString& Name) const {
    const int index = IndexOf(Name);
    if (index < 0) DatabaseError(FormatDbMessage(TDbMessage::FieldNotFound, {Name}), DataSet());
    return Items(index);
}

void TFieldDefs::Update() {
    UpdateDefs([this] {
        // Without a dataset nothing is filled in, yet UpdateDefs still marks the collection
        // updated.
        if (DataSet() != nullptr) DataSet()->InitFieldDefs();
    });
}

}  // namespace platform
