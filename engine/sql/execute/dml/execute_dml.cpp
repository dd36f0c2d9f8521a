// Execution of INSERT, UPDATE and DELETE on the target table, the first
// source table, whose cursor does the record work. INSERT ... VALUES writes
// one row with no transaction of its own; INSERT ... SELECT, UPDATE and
// DELETE run their rows inside the transaction frame (dml_support.h).
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/execute/dml/dml_support.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"

namespace vorkelsq {

namespace {

// Closes the BLOB values a record buffer holds open, however the write ends.
class TRecordBlobs {
public:
    TRecordBlobs(vorkelen::TVORKELCursor& Cursor, uint8_t* Record) : FCursor(Cursor), FRecord(Record) {}
    ~TRecordBlobs() {
        try {
            FCursor.ReleaseBlobHandles(FRecord, false);
        } catch (...) {
            // Closing a value that was never written loses nothing.
        }
    }
    TRecordBlobs(const TRecordBlobs&) = delete;
    TRecordBlobs& operator=(const TRecordBlobs&) = delete;

private:
    vorkelen::TVORKELCursor& FCursor;
    uint8_t* FRecord;
};

// Frees the engine's BLOB buffers of the source cursors after a row.
void FreeSourceBlobs(TVORKELQueryManager& Query) {
    for (int32_t i = 0; i < Query.FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = Query.SourceTable(i);
        vorkelen::TVORKELCursor* cursor = table->Cursor();
        if (cursor == nullptr || cursor->GetBlobFieldCount() == 0) continue;
        cursor->UpdateBlobBlocks(table->CurRecordBuffer(), false, false);
        cursor->FreeAllBlobs(false, false);
    }
}

// Changes the target's current record; returns its record number.
int32_t UpdateCurrentRow(TVORKELQueryManager& Query, TVORKELSourceTable& Target) {
    vorkelen::TVORKELCursor& cursor = *Target.Cursor();
    uint8_t* record = Target.CurRecordBuffer();
    cursor.CheckError(cursor.GetCurrentRecord(record, true));
    try {
        TRecordBlobs blobs(cursor, record);
        StoreUpdateValues(Query, record, TDmlValueSource::SourceRows);
        cursor.ModifyRecord(record, true, false, false);
    } catch (...) {
        try {
            cursor.CancelRecord();
        } catch (...) {
            // The error that stopped the change is the one reported.
        }
        throw;
    }
    cursor.CheckError(cursor.GetCurrentRecord(record, false));
    return vorkelen::TVORKELCursor::GetRecordNo(record);
}

// The row loop of UPDATE and DELETE; false when aborted.
bool ChangeRows(TVORKELQueryManager& Query, bool Update) {
    Query.FRowsAffected = 0;
    PrepareRowLoop(Query);
    TVORKELSourceTable& target = *Query.MasterSourceTable();
    vorkelen::TVORKELCursor& cursor = *target.Cursor();
    TNoChangeDetection detection(Query);
    TDmlTransaction frame(Query, cursor);
    TDmlProgress progress(Query, cursor, cursor.GetRecordCount());
    int32_t lastMet = -1;
    int32_t lastUpdated = -1;
    bool row = Query.FirstJoinedRow();
    while (row) {
        const int32_t driverRecord = vorkelen::TVORKELCursor::GetRecordNo(target.CurRecordBuffer());
        if (driverRecord != lastMet) {
            lastMet = driverRecord;
            if (progress.Met()) {
                frame.Abort();
                return false;
            }
        }
        if (!RowQualifies(Query)) {
            row = Query.NextJoinedRow();
            continue;
        }
        if (!Update) {
            cursor.DeleteRecord(target.CurRecordBuffer(), false);
            frame.RowDone();
            row = Query.RefreshJoinedRow();
            continue;
        }
        // The record just changed may come up again as the next row.
        if (!Query.FJoinedResult && driverRecord == lastUpdated) {
            row = Query.NextJoinedRow();
            continue;
        }
        lastUpdated = UpdateCurrentRow(Query, target);
        frame.RowDone();
        FreeSourceBlobs(Query);
        row = Query.NextJoinedRow();
    }
    frame.Finish();
    progress.Complete();
    return true;
}

}  // namespace

bool TVORKELQueryManager::ExecuteInsertValues() {
    FRowsAffected = 0;
    TVORKELSourceTable& target = *MasterSourceTable();
    vorkelen::TVORKELCursor& cursor = *target.Cursor();
    uint8_t* record = target.CurRecordBuffer();
    cursor.InitRecord(record);
    {
        TRecordBlobs blobs(cursor, record);
        StoreUpdateValues(*this, record, TDmlValueSource::Constant);
        cursor.AppendRecord(record, true, true, false, false, false);
    }
    FRowsAffected = 1;
    return true;
}

bool TVORKELQueryManager::ExecuteInsertSelect() {
    FRowsAffected = 0;
    auto* select = static_cast<TVORKELQueryManager*>(FSubQueries.GetObjectAt(0));
    auto* result = static_cast<vorkelen::TVORKELCursor*>(select->FResultCursor);
    if (result == nullptr) ExecuteError("Internal error: the INSERT statement's query has no result");
    TVORKELSourceTable& target = *MasterSourceTable();
    vorkelen::TVORKELCursor& cursor = *target.Cursor();
    uint8_t* record = target.CurRecordBuffer();
    std::vector<uint8_t> resultRecord(result->GetRecordSize(), 0);
    TDmlTransaction frame(*this, cursor);
    TDmlProgress progress(*this, cursor, result->GetRecordCount());
    result->SetToBegin();
    while (result->GetNextRecord(resultRecord.data()) == 0) {
        if (progress.Met()) {
            frame.Abort();
            return false;
        }
        if (vorkelen::TVORKELCursor::GetRecordStatus(resultRecord.data()) != 0) continue;
        cursor.InitRecord(record);
        {
            TRecordBlobs blobs(cursor, record);
            StoreUpdateValues(*this, record, TDmlValueSource::ResultRecord, select, resultRecord.data());
            cursor.AppendRecord(record, true, true, false, false, false);
        }
        frame.RowDone();
        result->FreeAllBlobs(false, false);
    }
    frame.Finish();
    progress.Complete();
    return true;
}

bool TVORKELQueryManager::ExecuteUpdate() { return ChangeRows(*this, true); }

bool TVORKELQueryManager::ExecuteDelete() { return ChangeRows(*this, false); }

}  // namespace vorkelsq
