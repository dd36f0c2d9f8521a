// Execution of INSERT, UPDATE and DELETE on the target table, the first
// source table, whose cursor does the record work. INSERT ... VALUES writes
// one row with no transaction of its own; INSERT ... SELECT, UPDATE and
// DELETE run their rows inside the transaction frame (dml_support.h).
#include <array>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/execute/dml/dml_support.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "platform/core/byte_image.h"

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

// One qualifying row of UPDATE or DELETE: the target's record number and
// the record buffers of the other source tables as the row met them.
struct TQualifyingRow {
    int32_t Record = 0;
    // How many target records the walk had met by then (the progress).
    int32_t Met = 0;
    std::vector<std::vector<uint8_t>> Sources;
};

// The row loop of UPDATE and DELETE; false when aborted. Every row is
// decided first, against the table as it was before the statement, and
// only then are the rows changed: a change to a column that the walk
// follows (an index the conditions use) would otherwise move rows under
// the walk, skipping some and meeting others twice.
bool ChangeRows(TVORKELQueryManager& Query, bool Update) {
    Query.FRowsAffected = 0;
    PrepareRowLoop(Query);
    TVORKELSourceTable& target = *Query.MasterSourceTable();
    vorkelen::TVORKELCursor& cursor = *target.Cursor();
    TNoChangeDetection detection(Query);
    TDmlTransaction frame(Query, cursor);
    TDmlProgress progress(Query, cursor, cursor.GetRecordCount());
    const bool keepSources = Update && Query.FJoinedResult;
    std::vector<TQualifyingRow> rows;
    int32_t lastMet = -1;
    int32_t met = 0;
    for (bool row = Query.FirstJoinedRow(); row; row = Query.NextJoinedRow()) {
        const int32_t driverRecord = cursor.GetPhysicalRecordNumber();
        if (driverRecord != lastMet) {
            lastMet = driverRecord;
            ++met;
        }
        if (!RowQualifies(Query)) continue;
        // A deleted record goes once, however many joined rows meet it.
        if (!Update && !rows.empty() && rows.back().Record == driverRecord) continue;
        TQualifyingRow& qualifying = rows.emplace_back();
        qualifying.Record = driverRecord;
        qualifying.Met = met;
        if (!keepSources) continue;
        for (int32_t i = 0; i < Query.FSourceTables.GetCount(); ++i) {
            TVORKELSourceTable* table = Query.SourceTable(i);
            if (table == &target) {
                qualifying.Sources.emplace_back();
            } else {
                qualifying.Sources.push_back(table->FCurRecordBuffer);
            }
        }
    }
    // The changes, by record number: the walk's filters and index order no
    // longer matter.
    frame.LockTableForRows(rows.size());
    const uint8_t indexPos = cursor.GetIndexPos();
    cursor.DropFilter(0, false);
    cursor.SetIndexPos(vorkelen::PhysicalOrder);
    uint8_t* record = target.CurRecordBuffer();
    // Each row is found by its physical record number, which in physical
    // order is the record's bookmark: a direct step, where counting the
    // records before it would cost the whole table per row.
    std::array<uint8_t, 4> bookmark{};
    // The progress is reported as the walk met the records, so that an
    // abort keeps what a commit interval already committed.
    int32_t reported = 0;
    auto report = [&](int32_t Met) {
        while (reported < Met) {
            ++reported;
            if (progress.Met()) return true;
        }
        return false;
    };
    for (const TQualifyingRow& qualifying : rows) {
        if (report(qualifying.Met)) {
            frame.Abort();
            return false;
        }
        platform::WriteLE<int32_t>(bookmark.data(), 0, qualifying.Record);
        if (!cursor.SetToBookmark(bookmark.data(), false, false)) continue;
        cursor.CheckError(cursor.GetCurrentRecord(record, false));
        if (vorkelen::TVORKELCursor::GetRecordStatus(record) != 0) continue;
        if (!Update) {
            cursor.DeleteRecord(record, false);
            frame.RowDone();
            continue;
        }
        for (std::size_t i = 0; i < qualifying.Sources.size(); ++i) {
            TVORKELSourceTable* table = Query.SourceTable(static_cast<int32_t>(i));
            if (table != &target) table->FCurRecordBuffer = qualifying.Sources[i];
        }
        UpdateCurrentRow(Query, target);
        frame.RowDone();
        FreeSourceBlobs(Query);
    }
    if (report(met)) {
        frame.Abort();
        return false;
    }
    cursor.SetIndexPos(indexPos);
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
