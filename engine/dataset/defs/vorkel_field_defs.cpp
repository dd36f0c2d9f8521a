/*
 * Keeps a table's field definitions and turns them into platform fields or platform definitions.
 * Values come in through Insert, which runs the setters one by one inside an update bracket, or
 * through Assign, which writes the members directly. The type has to be set before the size,
 * because setting the type replaces the size. CreateField asks the collection's dataset for the
 * class that goes with the type, so a definition can make a field only while its collection
 * belongs to a dataset.
 */
#include "engine/dataset/defs/vorkel_field_defs.h"

#include "engine/dataset/defs/field_type_map.h"
#include "platform/db/dataset/dataset.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field_classes.h"

namespace vorkeltb {

using namespace platform;

namespace {

// Null for a null collection, for one that is not a TDefCollection and for one without a dataset,
// so callers have to allow for null.
TDataSet* DataSetOf(const TCollection* Collection) {
    const auto* defs = dynamic_cast<const TDefCollection*>(Collection);
    return defs != nullptr ? defs->DataSet() : nullptr;
}

}  // namespace

// The size rule runs before Owner is touched, so a refused size adds nothing. It is stricter than
// Insert alone: a string type with size 0 is refused here, while SetSize lets 0 through.
TVORKELFieldDef* TVORKELFieldDef::Create(TVORKELFieldDefs* Owner, const TVORKELFieldValues& Values) {
    CheckFieldSize(Values.DataType, Values.Size);
    return Owner->Add(Values);
}

// A size of 0, or any size while the type is still ftUnknown, is stored unchecked, so a definition
// can be filled in steps. The check comes after the store: when it raises, the new value is
// already in the definition, and Insert relies on its catch block to remove the item.
void TVORKELFieldDef::SetSize(int Value) {
    FSize = Value;
    Changed(false);
    if (FDataType != ftUnknown && FSize != 0) CheckFieldSize(FDataType, FSize);
}

// Any size set earlier is lost here. A string definition of size 50 drops to 20 when its type is
// set again, so SetSize has to follow.
void TVORKELFieldDef::SetDataType(TFieldType Value) {
    FDataType = Value;
    FSize = DefaultFieldSize(Value);
    Changed(false);
}

void TVORKELFieldDef::SetAttributes(TFieldAttributes Value) {
    FAttributes = Value;
    Changed(false);
}

// Changes the faRequired bit alone, so faReadonly, faFixed and the rest survive, and leaves the
// notification to SetAttributes.
void TVORKELFieldDef::SetRequired(bool Value) {
    SetAttributes(static_cast<TFieldAttributes>(Value ? (FAttributes | faRequired) : (FAttributes & ~faRequired)));
}

void TVORKELFieldDef::SetDefaultValue(const UnicodeString& Value) {
    FDefaultValue = Value;
    Changed(false);
}

void TVORKELFieldDef::SetMinValue(const UnicodeString& Value) {
    FMinValue = Value;
    Changed(false);
}

void TVORKELFieldDef::SetMaxValue(const UnicodeString& Value) {
    FMaxValue = Value;
    Changed(false);
}

void TVORKELFieldDef::SetDescription(const UnicodeString& Value) {
    FDescription = Value;
    Changed(false);
}

void TVORKELFieldDef::SetCharCase(vorkelcn::TFieldCharCase Value) {
    FCharCase = Value;
    Changed(false);
}

void TVORKELFieldDef::SetCompression(uint8_t Value) {
    FCompression = Value;
    Changed(false);
}

TFieldClass TVORKELFieldDef::FieldClass() const {
    // A definition held by another kind of collection gets no class, even if that collection has a
    // dataset.
    if (dynamic_cast<const TVORKELFieldDefs*>(Collection()) == nullptr) return nullptr;
    TDataSet* dataSet = DataSetOf(Collection());
    return dataSet != nullptr ? dataSet->GetFieldClass(FDataType) : nullptr;
}

TField* TVORKELFieldDef::CreateField(TComponent* Owner, TField* ParentField, const UnicodeString& FieldName,
                                     bool CreateChildren) {
    (void)ParentField;
    (void)CreateChildren;
    // The class is looked up before anything is allocated, so an unknown type raises with nothing
    // to free.
    const TFieldClass fieldClass = FieldClass();
    TDataSet* dataSet = DataSetOf(Collection());
    if (fieldClass == nullptr) DatabaseError(FormatDbMessage(TDbMessage::UnknownFieldType, {Name()}), dataSet);
    TField* field = fieldClass(Owner);
    // A setter that raises must not leave a half-built field behind, so the field is deleted
    // before the error goes on to the caller.
    try {
        field->SetSize(FSize);
        field->SetFieldName(FieldName.empty() ? Name() : FieldName);
        field->SetRequired(Required());
        field->SetReadOnly((FAttributes & faReadonly) != 0);
        // Either the faFixed attribute or the type ftFixedChar makes the text fixed-length. The
        // cast leaves out field classes that are not string fields.
        if (auto* text = dynamic_cast<TStringField*>(field);
            text != nullptr && ((FAttributes & faFixed) != 0 || FDataType == ftFixedChar)) {
            text->SetFixedChar(true);
        }
        // Attached last, so the dataset receives a field whose size, name and flags are already in
        // place.
        field->SetDataSet(dataSet);
    } catch (...) {
        delete field;
        throw;
    }
    return field;
}

void TVORKELFieldDef::Assign(const TPersistent* Source) {
    if (const auto* source = dynamic_cast<const TVORKELFieldDef*>(Source)) {
        // The members are copied without the setters: SetDataType would reset the size and SetSize
        // would apply the size rule. A source string of size 50 therefore arrives as 50, with one
        // Changed call for the whole copy.
        InUpdateBracket(Collection(), [&] {
            FFieldNo = source->FFieldNo;
            SetName(source->Name());
            FDataType = source->FDataType;
            FSize = source->FSize;
            FAttributes = source->FAttributes;
            FDefaultValue = source->FDefaultValue;
            FMinValue = source->FMinValue;
            FMaxValue = source->FMaxValue;
            FDescription = source->FDescription;
            FCharCase = source->FCharCase;
            FCompression = source->FCompression;
            Changed(false);
        });
        return;
    }
    if (const auto* source = dynamic_cast<const TFieldDef*>(Source)) {
        // A platform definition has no engine extras, so the default, minimum and maximum texts,
        // description, character case and compression keep what they held before.
        InUpdateBracket(Collection(), [&] {
            FFieldNo = source->FieldNo();
            SetName(source->Name());
            FDataType = source->DataType();
            FSize = source->Size();
            FAttributes = source->Attributes();
            Changed(false);
        });
        return;
    }
    TNamedItem::Assign(Source);
}

void TVORKELFieldDef::AssignTo(TPersistent* Dest) const {
    auto* dest = dynamic_cast<TFieldDef*>(Dest);
    if (dest == nullptr) {
        Dest->Assign(this);
        return;
    }
    // The engine extras are not passed on. Precision and the calculated-field mark are set to 0
    // and false, so a reused destination does not keep its old ones.
    InUpdateBracket(dest->Collection(), [&] {
        dest->SetFieldNo(FFieldNo);
        dest->SetName(Name());
        dest->SetDataType(FDataType);
        dest->SetSize(FSize);
        dest->SetPrecision(0);
        dest->SetAttributes(FAttributes);
        dest->SetInternalCalcField(false);
    });
}

// The static_casts in Items, AddFieldDef and InsertFieldDef rely on this factory making a
// TVORKELFieldDef for every new item. Owner also decides whether SetItemName generates names.
TVORKELFieldDefs::TVORKELFieldDefs(TDataSet* DataSet, TPersistent* Owner)
    : TDefCollection(DataSet, Owner != nullptr ? Owner : DataSet,
                     [](TCollection* c) { return new TVORKELFieldDef(c); }) {}

TVORKELFieldDef* TVORKELFieldDefs::Insert(int InsertPos, const TVORKELFieldValues& Values) {
    if (Values.Name.empty()) DatabaseError(DbMessage(TDbMessage::FieldNameMissing), DataSet());
    TVORKELFieldDef* def = nullptr;
    InUpdateBracket(this, [&] {
        try {
            def = InsertPos < 0 ? AddFieldDef() : InsertFieldDef(InsertPos);
            def->SetFieldNo(Values.FieldNo);
            def->SetName(Values.Name);
            // The type comes first: for a string of size 50 it puts in 20, then SetSize stores and
            // checks 50. The other way round the definition would end with 20.
            def->SetDataType(Values.DataType);
            def->SetSize(Values.Size);
            def->SetRequired(Values.Required);
            def->SetDefaultValue(Values.DefaultValue);
            def->SetMinValue(Values.MinValue);
            def->SetMaxValue(Values.MaxValue);
            def->SetDescription(Values.Description);
            def->SetCharCase(Values.CharCase);
            def->SetCompression(Values.Compression);
        } catch (...) {
            // If making the item itself failed, def is still null and the delete does nothing.
            delete def;
            throw;
        }
    });
    return def;
}

TVORKELFieldDef* TVORKELFieldDefs::Find(const UnicodeString& Name) const {
    const int index = IndexOf(Name);
    if (index < 0) DatabaseError(FormatDbMessage(TDbMessage::FieldNotFound, {Name}), DataSet());
    return Items(index);
}

void TVORKELFieldDefs::Update() {
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr) return;
    // The Updated mark is handed over before the refresh and fetched back after it. Without the
    // first copy, a mark cleared here would not reach the platform's collection.
    dataSet->FieldDefs().SetUpdated(Updated());
    dataSet->FieldDefs().Update();
    SetUpdated(dataSet->FieldDefs().Updated());
}

void TVORKELFieldDefs::SetItemName(TCollectionItem* Item) {
    TPersistent* owner = GetOwner();
    // Names are generated only for a collection owned by something other than its dataset, and
    // only for items that have none.
    if (owner == DataSet()) return;
    auto* item = static_cast<TNamedItem*>(Item);
    if (!item->Name().empty()) return;
    const auto* component = dynamic_cast<const TComponent*>(owner);
    const UnicodeString className = item->ClassName();
    // Owner name, characters 1 to 5 of the class name, then ID + 1: under a component named
    // "Table1", the item with ID 0 becomes "Table1VORKE1".
    item->SetName((component != nullptr ? component->Name() : UnicodeString()) + className.substr(1, 5) +
                  IntToStrU(item->ID() + 1));
}

}  // namespace vorkeltb
