// The active index of a cursor: its position (0 primary, 1 to 30 secondary,
// 255 physical order), the copy of its definition, the switch by position or
// by name, and the table's index count.
#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {

void TVORKELCursor::SelectIndexPosition(uint8_t Value) {
    if (Value == FIndexPos) return;
    // Only the entries of the last index's key fields can be set: the rest
    // are null already. A filter switches index for every record it checks.
    const std::size_t lastFieldCount = std::min<std::size_t>(FKeyFieldCount, vorkelcn::MaxKeyFields);
    std::fill_n(FKeyFieldDefinitions.begin(), lastFieldCount, nullptr);
    FIndexPos = Value;
    FKeyFieldCount = 0;
    // The layout is built again when first needed; its entries are read
    // only up to its field count.
    FKeyLayout.IndexPos = NoIndexChosen;
    FKeyLayout.KeySize = 0;
    FKeyLayout.FieldCount = 0;
    FKeyLayout.LocaleID = -1;
    FKeyLayout.FieldsEnd = 0;
    FKeyLayout.PlainBytes = true;
    // The copy of the definition, where no index (or no readable one) is chosen.
    auto clearDefinition = [this] {
        FIndexName.clear();
        FKeySize = 0;
        FKeyFields.fill(0);
        FKeyCompressionType = 0;
        FKeyDescending = false;
        FKeyUnique = false;
        FKeyCaseInsensitive = false;
        FKeyDescendingFields.fill(false);
        FNoKeyStatistics = false;
    };
    if (Value == PhysicalOrder) {
        clearDefinition();
        FFiltersInEffect = true;
    } else {
        const vorkelcn::TVORKELIndexDefinition* definition = GetIndexDefinition(Value);
        if (definition == nullptr) {
            clearDefinition();
            RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
        }
        FIndexName = definition->IndexName;
        FKeySize = definition->KeySize;
        FKeyFieldCount = definition->KeyFieldCount;
        FKeyFields = definition->KeyFields;
        FKeyCompressionType = definition->KeyCompressionType;
        FKeyDescending = definition->KeyDescending;
        FKeyUnique = definition->KeyUnique;
        FKeyCaseInsensitive = definition->KeyCaseInsensitive;
        FKeyDescendingFields = definition->KeyDescendingFields;
        FNoKeyStatistics = definition->NoKeyStatistics;
        for (uint8_t i = 0; i < FKeyFieldCount && i < vorkelcn::MaxKeyFields; ++i) {
            FKeyFieldDefinitions[i] = GetIsRemote() ? const_cast<vorkelcn::TVORKELFieldDefinition*>(FRemoteTable->FieldByNumber(static_cast<uint16_t>(FKeyFields[i])))
                                                     : Table().GetFieldDefinitionByNumber(static_cast<uint16_t>(FKeyFields[i]));
        }
    }
    // The page copy takes the new index's key settings with no key in it;
    // its bytes are not cleared (a 4 KiB fill at every switch, two for each
    // Locate through another index): with no key nothing reads them, and a
    // key search or a step copies a whole leaf in before any is read.
    if (FCurrentPage) FCurrentPage->InitializeForRead(FIndexPos);
}

void TVORKELCursor::SetIndexPos(uint8_t Value) {
    if (Value == FIndexPos) return;
    TReadScope scope(*this);
    // Clearing the range: a range belongs to the index it was set on.
    FRangeInEffect = false;
    FKeptLeaf.Page = 0;
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    SelectIndexPosition(Value);
    UpdateFiltersInEffect();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

void TVORKELCursor::SetIndexName(const std::string& Value) {
    if (!GetIsPhysicalNavigation() && vorkellb::CompareAnsiTextNoCase(Value, FIndexName) == 0) return;
    if (GetIsRemote()) return RemoteSetIndexName(Value);
    const uint8_t count = GetIndexCount();
    for (uint8_t position = 0; position <= count; ++position) {
        const vorkelcn::TVORKELIndexDefinition* definition = Table().GetIndexDefinition(position);
        if (definition != nullptr && vorkellb::CompareAnsiTextNoCase(definition->IndexName, Value) == 0) {
            SetIndexPos(position);
            return;
        }
    }
    GetEngineManager().RaiseError(vorkelcn::VORKEL_INVALIDINDEXNAME, {.DatabaseName = GetProperDatabaseName(),
                                                                      .TableName = GetProperTableName(),
                                                                      .IndexName = Value});
}

uint8_t TVORKELCursor::GetIndexCount() const {
    if (FRemoteTable) return FRemoteTable->IndexHeader.IndexCount;
    return Table().GetIndexCount();
}

void TVORKELCursor::SetIndexCount(uint8_t Value) { Table().SetIndexCount(Value); }

bool TVORKELCursor::GetAutoPrimaryIndex() const { return Table().GetAutoPrimaryIndex(); }

const vorkelcn::TVORKELIndexDefinition* TVORKELCursor::GetIndexDefinition(uint8_t CurIndexPos) const {
    if (FRemoteTable) return CurIndexPos < FRemoteTable->Indexes.size() ? FRemoteTable->Indexes[CurIndexPos].get() : nullptr;
    return Table().GetIndexDefinition(CurIndexPos);
}

}  // namespace vorkelen
