// OpenCursor and CloseCursor: the table manager taken from and handed back
// to the database manager, the logical field map, the four record buffers
// and the current page, and the position state of a fresh open.
#include <exception>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

// Does nothing on a cursor that is already open. InitializeOnly skips OpenTable and builds the
// cursor's state on a table manager that must already be attached; NoRemoteCall matters only to a
// remote cursor.
void TVORKELCursor::OpenCursor(bool NoRemoteCall, bool InitializeOnly) {
    CheckNotReset();
    if (FIsOpen) return;
    FreeFieldDefinitions();
    // CreateRecordBuffers makes the page for this position, before SelectIndexPosition picks the
    // real one.
    FIndexPos = NoIndexChosen;
    if (GetIsRemote()) {
        if (!NoRemoteCall) RemoteOpenCursor();
        // The local set-up below is not run for a remote cursor, and FIsOpen is not set here on
        // this path.
        return;
    }
    if (!InitializeOnly) {
        TVORKELDatabaseTableServices* table =
            FDatabaseManager->OpenTable(FTableName, FErrorTableName, FExclusive, FTemporary, FResultSet,
                                        FSourceTable, FSystemOpen, !(FRepairing || FAlteringStructure));
        // The cast gives null if the services object is not a table manager. The table is then
        // handed back before the error is raised, as CloseCursor would not do it: FIsOpen is still
        // false.
        FTableManager = dynamic_cast<TVORKELTableManager*>(table);
        if (FTableManager == nullptr) {
            FDatabaseManager->CloseTable(table, false, FResultSet, FSourceTable, FSystemOpen);
            RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
        }
    } else if (FTableManager == nullptr) {
        RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
    }
    // Set before the set-up starts, because CloseCursor returns at once on a cursor that is not
    // open. Were it set at the end, a failure halfway would leave the table and the buffers
    // behind.
    FIsOpen = true;
    try {
        TVORKELTableManager& table = *FTableManager;
        // The flag is only ever raised here: a cursor already set to read-only stays so on a
        // writable table.
        if (table.GetReadOnly()) FReadOnly = true;
        FMarkedReadOnly = table.GetMarkedReadOnly();
        if (FMarkedReadOnly) FReadOnly = true;
        FLocaleID = table.GetLocaleID();
        FCharMap = GetEngineManager().GetLocaleCharMap(FLocaleID);
        // BuildFieldMap loops up to this count, so it has to be set first.
        FFieldCount = table.GetFieldCount();
        FRecordSize = table.GetRecordSize();
        SynchLastUpdateStamps();
        BuildFieldMap();
        CreateRecordBuffers();
        ClearPositionState();
        // ClearPositionState has just set the end to 0, so the count must follow it. A table of
        // 250 records gives the sequence 1 to 250; an empty one gives 1 to 0.
        FEndSequenceNumber = table.GetRecordCount();
        if (table.GetMissingIndex()) {
            RebuildAutoPrimaryIndex();
            // Read again in case the rebuild changed the number of records.
            FEndSequenceNumber = table.GetRecordCount();
        }
        // A repairing cursor is open from here on but has no index chosen, no range or filters
        // refreshed and no first position.
        if (FRepairing) return;
        SelectIndexPosition(FSourceTable ? PhysicalOrder : PrimaryIndexPosition);
        RefreshRangeAndFilters();
        SetToBegin();
    } catch (...) {
        try {
            CloseCursor(true);
        } catch (...) {
            // The open's failure is the one to report.
        }
        // Once the inner handler is left, the open's exception is the current one again, so this
        // rethrows it and not a failure of the close.
        throw;
    }
}

// Keeps the first failure, carries the clean-up through to the end and only then rethrows. A
// caller that catches the exception therefore holds a closed cursor. FreeIfTemporary is passed on
// to CloseTable.
void TVORKELCursor::CloseCursor(bool FreeIfTemporary) {
    if (!FIsOpen) return;
    std::exception_ptr failure;
    try {
        FreeCachedUpdatesCursor();
        if (!GetIsRemote()) {
            FreeAllBlobs();
            DropAllFilters();
            FFiltersInEffect = false;
            if (FFilterKeys) FFilterKeys->clear();
            FFilterKeysPending = false;
            FRangeInEffect = false;
            FBeginBuffer.fill(0);
            FEndBuffer.fill(0);
            ReleaseRecordBuffers();
            FCurKeyCounter = 0;
            FSequenceNumber = 0;
            FBeginSequenceNumber = 0;
            FEndSequenceNumber = 0;
            FFilterRecordCount = 0;
            FBOF = false;
            FEOF = false;
            // Has to come before the table is handed back and before the dirty flag is cleared
            // below. It is skipped if an earlier step in this block throws.
            if (FTextParamsDirty) WriteTextIndexParams();
        } else {
            RemoteCloseCursor();
            FreeAllBlobs();
            DropAllFilters();
            FFiltersInEffect = false;
            FRangeInEffect = false;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    FCallbackRecordObject.reset();
    FCacheCallbackRecordObject.reset();
    // Whatever failed above, the records go back and the table is handed back.
    ReleaseRecordBuffers();
    if (FTableManager != nullptr) {
        // The member is cleared before CloseTable runs, so the cursor keeps no pointer to the
        // table even if that call throws.
        TVORKELTableManager* table = FTableManager;
        // A scope that outlives the table's opening no longer counts there.
        EndReadScope();
        FTableManager = nullptr;
        try {
            FDatabaseManager->CloseTable(table, FreeIfTemporary, FResultSet, FSourceTable, FSystemOpen);
        } catch (...) {
            // An earlier failure is kept in preference to this one.
            if (!failure) failure = std::current_exception();
        }
    }
    FLocaleID = 0;
    // The map came from the engine manager and is only let go here, not freed.
    FCharMap = nullptr;
    FreeFieldDefinitions();
    FFieldCount = 0;
    FRecordSize = 0;
    FHasValidityChecks = false;
    FHasDefaultValues = false;
    FHasExpressionFields = false;
    FHasAutoIncFields = false;
    FTextParamsRead = false;
    FTextParamsDirty = false;
    FIndexPos = NoIndexChosen;
    // The event handlers do not survive a close; whoever reopens the cursor has to set them again.
    OnSteppedProgress = nullptr;
    OnLog = nullptr;
    OnProgress = nullptr;
    OnDataLost = nullptr;
    // Cleared after the work but before the rethrow, so a failed close is not run a second time.
    FIsOpen = false;
    if (failure) std::rethrow_exception(failure);
}

// ---- Parts of the open --------------------------------------------------------------

void TVORKELCursor::BuildFieldMap() {
    FHasValidityChecks = false;
    FHasDefaultValues = false;
    FHasExpressionFields = false;
    FHasAutoIncFields = false;
    // Every field has the same database origin: cut once.
    const std::string database = FResultSet ? std::string()
                                            : vorkellb::CutTextAtChar(FDatabaseManager->Directory().empty()
                                                                          ? FDatabaseManager->Name()
                                                                          : FDatabaseManager->Directory(),
                                                                      MaxFieldOriginLength);
    // This frees no expression trees. OpenCursor has already called FreeFieldDefinitions, which
    // does so for a remote cursor.
    FFieldDefinitions.clear();
    FFieldDefinitions.reserve(FFieldCount);
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        // Each definition is a copy, so the origins written below do not reach the source
        // definition. Positions count from 1 for the table manager and from 0 in the remote list:
        // position 1 reads Fields[0].
        auto definition = std::make_unique<TVORKELFieldDefinition>(GetIsRemote() ? *FRemoteTable->Fields[position - 1u] : *Table().GetFieldDefinitionByPos(position));
        if (definition->DataType == vorkelcn::dtInteger && definition->SubType == vorkelcn::stAutoInc) {
            FHasAutoIncFields = true;
        }
        if (definition->Required || !definition->Minimum.empty() || !definition->Maximum.empty()) {
            FHasValidityChecks = true;
        }
        if (!definition->Default.empty()) FHasDefaultValues = true;
        // For a plain table, field "id" of "orders" gets the origin "orders.id". A result set that
        // is not a source table gets only its own field numbers; one that is a source table keeps
        // the origins its definitions came with.
        if (!FResultSet) {
            definition->FieldOrigin =
                vorkellb::CutTextAtChar(FTableName + "." + definition->FieldName, MaxFieldOriginLength);
            definition->OriginFieldNum = definition->FieldNum;
            definition->FieldDatabaseOrigin = database;
        } else if (!FSourceTable) {
            definition->OriginFieldNum = definition->FieldNum;
        }
        FFieldDefinitions.push_back(std::move(definition));
    }
}

// Only a remote cursor frees the expression trees, and it must do so before the list is cleared,
// while the pointers can still be reached.
void TVORKELCursor::FreeFieldDefinitions() {
    if (GetIsRemote()) {
        for (auto& definition : FFieldDefinitions) {
            if (definition->ExpressionTokens != nullptr) vorkellb::FreeExpressionTree(definition->ExpressionTokens);
        }
    }
    FFieldDefinitions.clear();
}

// The records and the page come from the table manager and go back to it in ReleaseRecordBuffers,
// so the table must still be attached at that point.
void TVORKELCursor::CreateRecordBuffers() {
    TVORKELTableManager& table = Table();
    FCurrentRecord = table.CreateRecord();
    FLastRecord = table.CreateRecord();
    FScratchRecord = table.CreateRecord();
    FHashRecord = table.CreateRecord();
    FCurrentPage = table.CreatePage(FIndexPos);
}

// Runs twice in a local close: the second call covers a failure before the first and otherwise
// finds the pointers empty. Without a table manager the pointers are only reset.
void TVORKELCursor::ReleaseRecordBuffers() {
    if (FTableManager != nullptr) {
        for (TVORKELRecordPtr* record : {&FCurrentRecord, &FLastRecord, &FScratchRecord, &FHashRecord}) {
            if (*record) FTableManager->FreeRecord(*record);
        }
        if (FCurrentPage) FTableManager->FreePage(FCurrentPage);
    }
    FCurrentRecord.reset();
    FLastRecord.reset();
    FScratchRecord.reset();
    FHashRecord.reset();
    FCurrentPage.reset();
}

// Begin 1 with end 0 is an empty sequence until OpenCursor fills in the record count. CloseCursor
// sets its counters to 0 by itself and does not use this.
void TVORKELCursor::ClearPositionState() {
    FCurKeyCounter = 1;
    FSequenceNumber = 1;
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = 0;
    FRangeInEffect = false;
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    FFiltersInEffect = false;
    FFilterRecordCount = 0;
    FFilterKeyPos = 0;
    FBOF = false;
    FEOF = false;
}

}  // namespace vorkelen
