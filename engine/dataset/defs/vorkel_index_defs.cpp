/*
 * Keeps a table's index definitions and finds them by name or by key fields. Add refuses a name
 * already present and leaves the building to Create, which appends an item and fills it through
 * the setters. The field list, the descending list and the option bits depend on each other, and
 * the setters adjust one when another changes, so their order matters. Searches by fields first
 * ask the dataset to bring the definitions up to date.
 */
#include "engine/dataset/defs/vorkel_index_defs.h"

#include "platform/db/dataset/dataset.h"
#include "platform/db/defs/index_defs.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

// Does not look for duplicate names; that check is in Add. A setter that raises takes the new item
// away again.
TVORKELIndexDef* TVORKELIndexDef::Create(TVORKELIndexDefs* Owner, const TVORKELIndexValues& Values) {
    TVORKELIndexDef* def = Owner->AddIndexDef();
    try {
        def->SetName(Values.Name);
        def->SetFields(Values.Fields);
        def->SetDescFields(Values.DescFields);
        // SetDescFields may just have added ixDescending, and storing Values.Options alone would
        // drop it: DescFields "B" with Options 0 has to end as ixDescending. The fields must be
        // set by now too, because fields "A;B" with ixDescending and no DescFields make SetOptions
        // copy "A;B" into the descending list.
        def->SetOptions(static_cast<TIndexOptions>(Values.Options | (def->Options() & ixDescending)));
        def->SetCompression(Values.Compression);
        def->SetNoKeyStatistics(Values.NoKeyStatistics);
    } catch (...) {
        delete def;
        throw;
    }
    return def;
}

UnicodeString TVORKELIndexDef::Fields() const {
    return (FOptions & ixExpression) != 0 ? UnicodeString() : FFieldExpression;
}

void TVORKELIndexDef::SetFields(const UnicodeString& Value) {
    // Equal text is not enough to return early: if ixExpression is set, the same text must still
    // go through so that the bit is cleared and it counts as field names.
    if ((FOptions & ixExpression) == 0 && FFieldExpression == Value) return;
    FOptions = static_cast<TIndexOptions>(FOptions & ~ixExpression);
    FFieldExpression = Value;
    Changed(false);
}

// A non-empty list switches ixDescending on, but emptying the list leaves the bit as it was.
void TVORKELIndexDef::SetDescFields(const UnicodeString& Value) {
    if (FDescFields == Value) return;
    if (!Value.empty()) FOptions = static_cast<TIndexOptions>(FOptions | ixDescending);
    FDescFields = Value;
    Changed(false);
}

void TVORKELIndexDef::SetOptions(TIndexOptions Value) {
    if (FOptions == Value) return;
    // Stored before Fields() is called, since Fields() reads ixExpression from FOptions. An
    // expression index therefore yields an empty descending list, not its expression.
    FOptions = Value;
    if ((FOptions & ixDescending) != 0 && FDescFields.empty()) FDescFields = Fields();
    Changed(false);
}

void TVORKELIndexDef::SetCompression(vorkelcn::TIndexCompression Value) {
    FCompression = Value;
    Changed(false);
}

void TVORKELIndexDef::SetNoKeyStatistics(bool Value) {
    FNoKeyStatistics = Value;
    Changed(false);
}

UnicodeString TVORKELIndexDef::GetDisplayName() const {
    if (Name().empty() && (FOptions & ixPrimary) != 0) return u"<Primary>";
    return Name();
}

void TVORKELIndexDef::Assign(const TPersistent* Source) {
    if (const auto* source = dynamic_cast<const TVORKELIndexDef*>(Source)) {
        // Copied member by member, because the setters would alter the combination: SetFields
        // clears ixExpression, and SetOptions may fill an empty descending list.
        InUpdateBracket(Collection(), [&] {
            SetName(source->Name());
            FFieldExpression = source->FFieldExpression;
            FDescFields = source->FDescFields;
            FOptions = source->FOptions;
            FCompression = source->FCompression;
            FNoKeyStatistics = source->FNoKeyStatistics;
            Changed(false);
        });
        return;
    }
    if (const auto* source = dynamic_cast<const TIndexDef*>(Source)) {
        InUpdateBracket(Collection(), [&] {
            SetName(source->Name());
            FFieldExpression = source->Fields();
            FDescFields = source->DescFields();
            FOptions = source->Options();
            // Reset to the defaults, so a reused definition does not keep the compression or
            // statistics setting of its previous index.
            FCompression = vorkelcn::icNone;
            FNoKeyStatistics = false;
            Changed(false);
        });
        return;
    }
    TNamedItem::Assign(Source);
}

void TVORKELIndexDef::AssignTo(TPersistent* Dest) const {
    auto* dest = dynamic_cast<TIndexDef*>(Dest);
    if (dest == nullptr) {
        Dest->Assign(this);
        return;
    }
    InUpdateBracket(dest->Collection(), [&] {
        dest->SetName(Name());
        // Fields() is empty for an expression index, so the expression text is never passed off as
        // a list of field names.
        dest->SetFields(Fields());
        dest->SetDescFields(FDescFields);
        dest->SetOptions(FOptions);
    });
}

TVORKELIndexDefs::TVORKELIndexDefs(TDataSet* DataSet)
    : TDefCollection(DataSet, DataSet, [](TCollection* c) { return new TVORKELIndexDef(c); }) {}

TVORKELIndexDef* TVORKELIndexDefs::Add(const TVORKELIndexValues& Values) {
    // Checked before an item exists, so a duplicate leaves the collection as it was.
    if (IndexOf(Values.Name) >= 0) {
        DatabaseError(FormatDbMessage(TDbMessage::DuplicateIndexName, {Values.Name}), DataSet());
    }
    return TVORKELIndexDef::Create(this, Values);
}

TVORKELIndexDef* TVORKELIndexDefs::Find(const UnicodeString& Name) const {
    const int index = IndexOf(Name);
    if (index < 0) DatabaseError(FormatDbMessage(TDbMessage::IndexNotFound, {Name}), DataSet());
    return Items(index);
}

TVORKELIndexDef* TVORKELIndexDefs::GetIndexForFields(const UnicodeString& Fields, bool CaseInsensitive) {
    Update();
    const UnicodeString wanted = UpperCaseU(Fields);
    auto usable = [&](const TVORKELIndexDef* def) {
        if ((def->Options() & ixExpression) != 0) return false;
        return !CaseInsensitive || (def->Options() & ixCaseInsensitive) != 0;
    };
    // Full matches get a pass of their own so that they win over longer indexes placed earlier:
    // with "A;B" first and "A" second, a search for "A" returns the second.
    for (int i = 0; i < Count(); ++i) {
        TVORKELIndexDef* def = Items(i);
        if (usable(def) && SameTextU(def->Fields(), Fields)) return def;
    }
    for (int i = 0; i < Count(); ++i) {
        TVORKELIndexDef* def = Items(i);
        if (!usable(def)) continue;
        const UnicodeString fields = UpperCaseU(def->Fields());
        if (fields.size() < wanted.size() || fields.compare(0, wanted.size(), wanted) != 0) continue;
        // The prefix must end at a whole field name. "ID" matches "ID;NAME", where the next
        // character is ";", but not "IDX", where it is "X".
        if (fields.size() == wanted.size() || fields[wanted.size()] == u';') return def;
    }
    return nullptr;
}

TVORKELIndexDef* TVORKELIndexDefs::FindIndexForFields(const UnicodeString& Fields) {
    TVORKELIndexDef* def = GetIndexForFields(Fields, false);
    if (def == nullptr) DatabaseError(FormatDbMessage(TDbMessage::NoIndexForFields, {Fields}), DataSet());
    return def;
}

void TVORKELIndexDefs::Update() {
    TDataSet* dataSet = DataSet();
    // Without a dataset there is nothing to ask, and searches use the definitions already held.
    if (dataSet == nullptr) return;
    UpdateDefs([dataSet] { dataSet->UpdateIndexDefs(); });
}

}  // namespace vorkeltb
