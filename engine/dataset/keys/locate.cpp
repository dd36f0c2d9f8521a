// TVORKELDataSet: Locate and Lookup. The searched values are written through
// the fields into one record image (the spare record buffer, shown in the
// filter state) and handed with the fields' physical numbers to the
// cursor's Locate.
#include <array>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/keys/on_exit.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

namespace {

inline constexpr std::size_t MaxLocateFields = 128;

}  // namespace

bool TVORKELDataSet::LocateRecord(const UnicodeString& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> fields;
    GetFieldList(fields, KeyFields);
    if (fields.empty()) DatabaseError(u"No fields specified for locate", this);
    if (fields.size() > MaxLocateFields) DatabaseError(u"Too many fields for locate", this);
    if (FHandle == nullptr) return false;

    const bool partial = (Options & loPartialKey) != 0;
    uint8_t* buffer = TempBuffer();
    uint8_t* const savedFilterBuffer = FFilterBuffer;
    const TDataSetState saved = SetTempState(dsFilter);
    FHandle->SetSuppressFieldTrimming(partial);
    TOnExit restore([&] {
        FHandle->SetSuppressFieldTrimming(false);
        FFilterBuffer = savedFilterBuffer;
        RestoreState(saved);
    });
    FFilterBuffer = buffer;
    FHandle->ClearRecord(buffer);

    for (std::size_t i = 0; i < fields.size(); ++i) {
        TField* field = fields[i];
        // A single value is the first field's; the others stay null.
        if (!KeyValues.IsVariantArray() && i > 0) break;
        const Variant& value = KeyValues.IsVariantArray() ? KeyValues[static_cast<int>(i)] : KeyValues;
        if (field->IsBlob()) {
            DatabaseError(FormatText(u"Blob field '%s' not allowed in locate or lookup", {field->FieldName()}),
                          this);
        }
        if (value.IsNull()) {
            field->Clear();
        } else if (field->DataType() == ftLargeint) {
            field->SetAsLargeInt(value.AsInt64());
        } else if (field->DataType() == ftString) {
            field->SetAsAnsiString(value.AsAnsiString());
        } else {
            field->SetValue(value);
        }
    }

    // The cursor compares that many bytes of the stored text, so the length
    // is the value's in bytes, not in characters.
    uint16_t lastPartialLength = 0;
    if (partial && fields.back()->DataType() == ftString) {
        lastPartialLength = static_cast<uint16_t>(fields.back()->AsAnsiString().size());
    }

    std::array<int16_t, MaxLocateFields> fieldNumbers{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The cursor raises for a name it lacks (a calculated field, say).
        const std::string name = UnicodeToAnsi(fields[i]->FieldName());
        const vorkelcn::pVORKELFieldDefinition definition =
            FHandle->FieldExists(name) ? FHandle->GetPhysicalFieldDefinitionForFieldName(name) : nullptr;
        if (definition == nullptr) {
            DatabaseError(FormatText(u"項目 '%s' が見つかりません", {fields[i]->FieldName()}), this);
        }
        fieldNumbers[i] = static_cast<int16_t>(definition->FieldNum);
    }
    return FHandle->Locate(static_cast<uint16_t>(fields.size()), fieldNumbers.data(), buffer,
                           (Options & loCaseInsensitive) != 0, lastPartialLength, buffer);
}

bool TVORKELDataSet::Locate(const UnicodeString& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
    DoBeforeScroll();
    bool result = LocateRecord(KeyFields, KeyValues, Options);
    if (!result) return false;
    try {
        Resync(rmExact | rmCenter);
    } catch (const vorkelen::EVORKELEngineError& e) {
        if (e.ErrorCode != vorkelcn::VORKEL_NOCURRREC) throw;
        result = false;
    }
    DoAfterScroll();
    return result;
}

Variant TVORKELDataSet::Lookup(const UnicodeString& KeyFields, const Variant& KeyValues,
                               const UnicodeString& ResultFields) {
    Variant result = Variant::Null();
    if (!LocateRecord(KeyFields, KeyValues, 0)) return result;
    const TDataSetState saved = SetTempState(dsCalcFields);
    TOnExit restore([&] { RestoreState(saved); });
    CalculateFields(TempBuffer());
    result = GetFieldValues(ResultFields);
    return result;
}

}  // namespace vorkeltb
