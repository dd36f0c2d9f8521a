// Provisional bodies of operations that belong to topics still to be built
// (navigation, change detection, locks, the B-tree, filters, BLOBs, table
// creation, cached updates). Each does what an open and a close need of it
// now; the topic's own file replaces it here.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

// ---- Navigation: the index choice loads the definition only ------------------------

void TVORKELCursor::SelectIndexPosition(uint8_t Value) {
    FIndexPos = Value;
    FIndexName.clear();
    FKeySize = 0;
    FKeyFieldCount = 0;
    FKeyFields.fill(0);
    FKeyCompressionType = 0;
    FKeyDescending = false;
    FKeyUnique = false;
    FKeyCaseInsensitive = false;
    FKeyFieldDefinitions.fill(nullptr);
    FKeyDescendingFields.fill(false);
    FNoKeyStatistics = false;
    if (Value == PhysicalOrder) return;
    const vorkelcn::TVORKELIndexDefinition* definition = Table().GetIndexDefinition(Value);
    if (definition == nullptr) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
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
        FKeyFieldDefinitions[i] = Table().GetFieldDefinitionByNumber(static_cast<uint16_t>(FKeyFields[i]));
    }
    if (FCurrentPage) FCurrentPage->Initialize(FIndexPos);
}

void TVORKELCursor::SetToBegin() {
    BeginRead();
    ReadUnlockTable();
    FCurRecordNumber = 0;
    FBOF = true;
    FEOF = false;
}

void TVORKELCursor::BeginRead() {
    if (GetSessionManager()->StrictChangeDetection()) ReadLockTable();
}

// ---- Change detection -------------------------------------------------------------------

void TVORKELCursor::SynchLastUpdateStamps() {
    FLastDataUpdateStamp = Table().GetLastDataUpdateStamp();
    FLastIndexUpdateStamp = Table().GetLastIndexUpdateStamp();
    FLastBlobUpdateStamp = Table().GetLastBlobUpdateStamp();
}

void TVORKELCursor::RefreshRangeAndFilters() {}

// ---- Locks ----------------------------------------------------------------------------------

bool TVORKELCursor::ReadLockTable() {
    if (FExclusive || FMarkedReadOnly) return false;
    return Table().ReadLockTable();
}

void TVORKELCursor::ReadUnlockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    Table().ReadUnlockTable();
}

// ---- The B-tree -------------------------------------------------------------------------------

void TVORKELCursor::RebuildAutoPrimaryIndex() {}

// ---- Table creation: the closed table's data header -----------------------------------------

void TVORKELCursor::GetDataHeader(vorkelcn::TVORKELDataHeader& Header, std::string& Password) {
    // Read through a system open of the table until table creation reads
    // the header file itself.
    TVORKELDatabaseTableServices* services =
        FDatabaseManager->OpenTable(FTableName, FErrorTableName, false, FTemporary, false, false, true, true);
    auto* table = dynamic_cast<TVORKELTableManager*>(services);
    try {
        if (table == nullptr) RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
        table->GetDataHeader(Header);
        Password = table->GetPassword();
    } catch (...) {
        FDatabaseManager->CloseTable(services, false, false, false, true);
        throw;
    }
    FDatabaseManager->CloseTable(services, false, false, false, true);
}

// ---- Filters, BLOBs, cached updates -------------------------------------------------------

void TVORKELCursor::DropAllFilters() {
    if (FFilterHandles) FFilterHandles->FreeObjects();
    if (FFilters) FFilters->Clear();
}

void TVORKELCursor::FreeAllBlobs() {
    if (FBlobBuffers) FBlobBuffers->FreeObjects();
}

void TVORKELCursor::FreeCachedUpdatesCursor() {
    TVORKELCursor* cursor = FCacheCursor;
    FCacheCursor = nullptr;
    delete cursor;
}

}  // namespace vorkelen
