/*
 * Keeps index definitions and picks one that serves a given list of fields. The setters keep the
 * option flags in step with the field lists and the expression, and report changes to the
 * collection. A search first refreshes the definitions through the dataset, unless they are marked
 * updated, and then looks for an exact match before a longer index that starts with the wanted
 * fields.
 */
#include "platform/db/defs/index_defs.h"

#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

void TIndexDef::SetFields(const UnicodeString& Value) {
    // Equal text ends the call only for an index without ixExpression. An expression index must go
    // on, because setting fields also turns it back into a field index.
    if ((FOptions & ixExpression) == 0 && FFields == Value) return;
    FOptions = static_cast<TIndexOptions>(FOptions & ~ixExpression);
    FFields = Value;
    Changed(false);
}

void TIndexDef::SetExpression(const UnicodeString& Value) {
    FExpression = Value;
    // An empty expression clears the text but leaves the flag as it was; SetFields or SetOptions
    // can remove it.
    if (!Value.empty()) FOptions = static_cast<TIndexOptions>(FOptions | ixExpression);
    Changed(false);
}

void TIndexDef::SetDescFields(const UnicodeString& Value) {
    if (FDescFields == Value) return;
    // A list of descending fields switches ixDescending on, but emptying the list does not switch
    // it off. SetCaseInsFields treats ixCaseInsensitive the same way.
    if (!Value.empty()) FOptions = static_cast<TIndexOptions>(FOptions | ixDescending);
    FDescFields = Value;
    Changed(false);
}

void TIndexDef::SetCaseInsFields(const UnicodeString& Value) {
    if (FCaseInsFields == Value) return;
    if (!Value.empty()) FOptions = static_cast<TIndexOptions>(FOptions | ixCaseInsensitive);
    FCaseInsFields = Value;
    Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions Value) {
    if (FOptions == Value) return;
    FOptions = Value;
    Changed(false);
}

void TIndexDef::Assign(const TPersistent* Source) {
    const auto* source = dynamic_cast<const TIndexDef*>(Source);
    if (source == nullptr) {
        TNamedItem::Assign(Source);
        return;
    }
    TCollection* collection = Collection();
    if (collection != nullptr) collection->BeginUpdate();
    SetName(source->Name());
    FFields = source->FFields;
    FExpression = source->FExpression;
    FDescFields = source->FDescFields;
    FCaseInsFields = source->FCaseInsFields;
    FSource = source->FSource;
    FOptions = source->FOptions;
    if (collection != nullptr) collection->EndUpdate();
}

TIndexDefs::TIndexDefs(TDataSet* DataSet)
    : TDefCollection(DataSet, DataSet, [](TCollection* c) -> TCollectionItem* { return new TIndexDef(c); }) {}

TIndexDef* TIndexDefs::Add(const UnicodeString& Name, const UnicodeString& Fields, TIndexOptions Options) {
    // Checked before anything is added, so a duplicate name, compared without regard to case,
    // leaves the collection unchanged.
    if (IndexOf(Name) >= 0) DatabaseError(FormatDbMessage(TDbMessage::DuplicateIndexName, {Name}), DataSet());
    BeginUpdate();
    TIndexDef* def = nullptr;
    try {
        def = AddIndexDef();
        def->SetName(Name);
        def->SetFields(Fields);
        // Comes after SetFields, which clears ixExpression, so the options end up exactly as
        // passed.
        def->SetOptions(Options);
    } catch (...) {
        delete def;
        EndUpdate();
        throw;
    }
    EndUpdate();
    return def;
}

TIndexDef* TIndexDefs::Find(const UnicodeString& Name) const {
    const int index = IndexOf(Name);
    if (index < 0) DatabaseError(FormatDbMessage(TDbMessage::IndexNotFound, {Name}), DataSet());
    return Items(index);
}

TIndexDef* TIndexDefs::GetIndexForFields(const UnicodeString& Fields, bool CaseInsensitive) {
    Update();
    const UnicodeString wanted = UpperCaseU(Fields);
    // Two full passes, so an exact match late in the collection wins over a longer index near its
    // start.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < Count(); ++i) {
            TIndexDef* def = Items(i);
            if ((def->Options() & ixExpression) != 0) continue;
            // The test works one way: a search that does not ask for case insensitivity also
            // accepts case-insensitive indexes.
            if (CaseInsensitive && (def->Options() & ixCaseInsensitive) == 0) continue;
            const UnicodeString fields = UpperCaseU(def->Fields());
            if (pass == 0 && fields == wanted) return def;
            // The wanted list must end at a field boundary: "A;B" matches "A;B;C", but not "A;BC",
            // where the character after the prefix is C instead of a semicolon.
            if (pass == 1 && fields.size() > wanted.size() && fields.compare(0, wanted.size(), wanted) == 0 &&
                fields[wanted.size()] == u';') {
                return def;
            }
        }
    }
    return nullptr;
}

// Same search without the case demand, but a missing index raises an error instead of giving null.
TIndexDef* TIndexDefs::FindIndexForFields(const UnicodeString& Fields) {
    TIndexDef* def = GetIndexForFields(Fields, false);
    if (def == nullptr) DatabaseError(FormatDbMessage(TDbMessage::NoIndexForFields, {Fields}), DataSet());
    return def;
}

void TIndexDefs::Update() {
    UpdateDefs([this] {
        if (DataSet() != nullptr) DataSet()->UpdateIndexDefs();
    });
}

}  // namespace platform
