// The logical fields of a cursor that presents other fields than its table's
// (an SQL result set, a cached-updates cursor): the given definitions are
// checked and copied, and each expression field gets a value slot after the
// stored record.
#include <memory>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

// The record size after one more slot; false when it would pass the
// longest record.
bool GrowRecordSize(uint16_t& RecordSize, const TVORKELFieldDefinition& Field) {
    const int32_t grown = RecordSize + Field.DataSize + 1;
    if (grown > vorkelcn::MaxRecordLength) return false;
    RecordSize = static_cast<uint16_t>(grown);
    return true;
}

}  // namespace

void TVORKELCursor::SetFieldMapping(uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions) {
    CheckNotReset();
    CheckFieldDefinitions(FieldCount, FieldDefinitions, false, true);
    // Everything is computed first, so that a refused mapping changes nothing.
    std::vector<std::unique_ptr<TVORKELFieldDefinition>> mapped;
    mapped.reserve(FieldCount);
    // Slots follow the stored record, so a second mapping replaces the first.
    uint16_t recordSize = FIsOpen ? GetPhysicalRecordSize() : FRecordSize;
    bool hasExpressions = false;
    for (uint16_t i = 0; i < FieldCount; ++i) {
        auto definition = std::make_unique<TVORKELFieldDefinition>(*FieldDefinitions[i]);
        if (definition->ExpressionField) {
            hasExpressions = true;
            definition->Offset = recordSize;
            if (!GrowRecordSize(recordSize, *definition)) RaiseCursorError(vorkelcn::VORKEL_RECTOOBIG);
        }
        mapped.push_back(std::move(definition));
    }
    FreeFieldDefinitions();
    FFieldDefinitions = std::move(mapped);
    FFieldCount = FieldCount;
    FRecordSize = recordSize;
    FHasExpressionFields = hasExpressions;
    for (TVORKELRecordPtr* record : {&FCurrentRecord, &FLastRecord, &FScratchRecord, &FHashRecord}) {
        if (*record && (*record)->Size() < FRecordSize) (*record)->SetSize(FRecordSize);
    }
}

void TVORKELCursor::SetDefaultFieldMapping() {
    CheckNotReset();
    uint16_t recordSize = FIsOpen ? GetPhysicalRecordSize() : FRecordSize;
    bool hasExpressions = false;
    const std::string database =
        FDatabaseManager->Directory().empty() ? FDatabaseManager->Name() : FDatabaseManager->Directory();
    for (auto& definition : FFieldDefinitions) {
        if (definition->ExpressionField) {
            hasExpressions = true;
            definition->Offset = recordSize;
            if (!GrowRecordSize(recordSize, *definition)) RaiseCursorError(vorkelcn::VORKEL_RECTOOBIG);
        }
        definition->FieldOrigin =
            vorkellb::CutTextAtChar(FTableName + "." + definition->FieldName, MaxFieldOriginLength);
        definition->OriginFieldNum = definition->FieldNum;
        definition->FieldDatabaseOrigin = vorkellb::CutTextAtChar(database, MaxFieldOriginLength);
    }
    FRecordSize = recordSize;
    FHasExpressionFields = hasExpressions;
    for (TVORKELRecordPtr* record : {&FCurrentRecord, &FLastRecord, &FScratchRecord, &FHashRecord}) {
        if (*record && (*record)->Size() < FRecordSize) (*record)->SetSize(FRecordSize);
    }
}

}  // namespace vorkelen
