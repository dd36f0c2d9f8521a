#include "engine/sql/execute/select/joined_row_walk.h"

#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"

namespace vorkelsq {

TVORKELJoinedRowWalk::TVORKELJoinedRowWalk(TVORKELQueryManager& Query, bool FromEnd)
    : FQuery(Query), FFromEnd(FromEnd) {
    TVORKELSourceTable* driver = FQuery.MasterSourceTable();
    if (driver != nullptr && driver->Cursor() != nullptr) FDriverTotal = driver->Cursor()->GetRecordCount();
}

TVORKELJoinedRowWalk::~TVORKELJoinedRowWalk() { ReleaseSourceBlobs(); }

bool TVORKELJoinedRowWalk::Next() {
    if (FAborted) return false;
    for (;;) {
        bool standing = false;
        if (!FStarted) {
            FStarted = true;
            standing = FFromEnd ? FQuery.LastJoinedRow() : FQuery.FirstJoinedRow();
        } else {
            ReleaseSourceBlobs();
            standing = FFromEnd ? FQuery.PriorJoinedRow() : FQuery.NextJoinedRow();
        }
        if (!standing) return false;
        if (!CountDriverRecord()) return false;
        if (FQuery.FHasScanExpressions && FQuery.FScanExpressionTokens != nullptr && !FQuery.EvaluateScan()) continue;
        if (FQuery.FHasTempScanExpressions && FQuery.FTempScanExpressionTokens != nullptr &&
            !FQuery.EvaluateTempScan()) {
            continue;
        }
        return true;
    }
}

bool TVORKELJoinedRowWalk::CountDriverRecord() {
    TVORKELSourceTable* driver = FQuery.MasterSourceTable();
    const int32_t record = driver->Cursor()->GetPhysicalRecordNumber();
    if (record == FLastDriverRecord && FDriverRecords > 0) return true;
    FLastDriverRecord = record;
    ++FDriverRecords;
    if (FDriverTotal <= 0) return true;
    int64_t percent = static_cast<int64_t>(FDriverRecords) * 100 / FDriverTotal;
    if (percent > 100) percent = 100;
    if (percent - FLastReported < FQuery.ProgressPercent()) return true;
    bool abort = false;
    FQuery.DoAbortProgress(static_cast<uint16_t>(percent), abort);
    FLastReported = static_cast<int32_t>(percent);
    FAnyReported = true;
    if (abort) FAborted = true;
    return !FAborted;
}

void TVORKELJoinedRowWalk::Finish() {
    ReleaseSourceBlobs();
    if (FAborted || (FAnyReported && FLastReported == 100)) return;
    bool abort = false;
    FQuery.DoAbortProgress(100, abort);
    FLastReported = 100;
    FAnyReported = true;
}

void TVORKELJoinedRowWalk::ReleaseSourceBlobs() noexcept {
    if (!FQuery.FHasBlobFields) return;
    for (int32_t i = 0; i < FQuery.SourceTables().GetCount(); ++i) {
        TVORKELSourceTable* table = FQuery.SourceTable(i);
        vorkelen::TVORKELCursor* cursor = table->Cursor();
        if (cursor == nullptr) continue;
        try {
            cursor->ReleaseBlobHandles(table->CurRecordBuffer(), false);
            cursor->FreeAllBlobs(false, false);
        } catch (...) {
            // The cursor frees its buffers when it closes at the latest.
        }
    }
}

}  // namespace vorkelsq
