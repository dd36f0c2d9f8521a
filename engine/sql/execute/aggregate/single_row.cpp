// The single grouped row: aggregates without GROUP BY. The first joined
// row's record becomes the accumulator and every later row is merged into
// it; without any row every COUNT is 0. The finished row is appended unless
// HAVING is false for it. A lone COUNT(*), MIN or MAX of one table without
// per-row conditions is answered from the table's record count or from an
// end of an index instead of a walk over the rows.
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/execute/aggregate/direct_aggregates.h"
#include "engine/sql/execute/select/joined_row_walk.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"

namespace vorkelsq {

namespace {

using vorkelen::TVORKELCursor;

// Releases the BLOB values a record still holds open on every path out.
class TOpenBlobGuard {
public:
    TOpenBlobGuard(TVORKELCursor& Cursor, uint8_t* Record) : FCursor(Cursor), FRecord(Record) {}
    ~TOpenBlobGuard() {
        if (FRecord == nullptr) return;
        try {
            FCursor.ReleaseBlobHandles(FRecord, false);
        } catch (...) {
            // The failure that ended the generation is the one reported.
        }
    }
    TOpenBlobGuard(const TOpenBlobGuard&) = delete;
    TOpenBlobGuard& operator=(const TOpenBlobGuard&) = delete;
    void Disarm() { FRecord = nullptr; }

private:
    TVORKELCursor& FCursor;
    uint8_t* FRecord;
};

// Restores a cursor's index position on every path out.
class TIndexPositionGuard {
public:
    explicit TIndexPositionGuard(TVORKELCursor& Cursor) : FCursor(Cursor), FPosition(Cursor.GetIndexPos()) {}
    ~TIndexPositionGuard() {
        try {
            FCursor.SetIndexPos(FPosition);
        } catch (...) {
            // The cursor is reset with the statement at the latest.
        }
    }
    TIndexPositionGuard(const TIndexPositionGuard&) = delete;
    TIndexPositionGuard& operator=(const TIndexPositionGuard&) = delete;

private:
    TVORKELCursor& FCursor;
    uint8_t FPosition;
};

}  // namespace

bool TVORKELQueryManager::BuildSimpleFunctionRow(uint8_t* Record) {
    TVORKELCursor& result = CannedResultCursor();
    TVORKELSourceTable* driver = MasterSourceTable();
    TVORKELCursor& source = *driver->Cursor();
    const TVORKELResultField* column = ResultField(0);
    if (column->CalculationType == rcCount) {
        result.InitRecord(Record);
        const int32_t count = source.GetRecordCount();
        result.PutField(column->ResultNum, Record, &count, false, false);
        return true;
    }
    TIndexPositionGuard restore(source);
    source.SetIndexPos(FSimpleFunctionIndexPos);
    const vorkelcn::TVORKELIndexDefinition* index = source.GetIndexDefinition(FSimpleFunctionIndexPos);
    const bool descending = index != nullptr && index->KeyDescendingFields[0];
    // MIN from the lowest key, MAX from the highest; a descending key
    // stores them the other way round.
    const bool forward = (column->CalculationType == rcMin) != descending;
    uint8_t* buffer = driver->CurRecordBuffer();
    if (forward) {
        source.SetToBegin();
    } else {
        source.SetToEnd();
    }
    for (;;) {
        const uint16_t status = forward ? source.GetNextRecord(buffer) : source.GetPriorRecord(buffer);
        if (status != 0) break;
        bool blank = false;
        source.GetField(column->FieldNum, buffer, nullptr, blank);
        if (blank) continue;
        BuildResultRecord(Record);
        return true;
    }
    return false;
}

bool TVORKELQueryManager::GenerateSingleGroupedRow() {
    TVORKELCursor& cursor = CannedResultCursor();
    cursor.SetIndexPos(vorkelen::PrimaryIndexPosition);
    std::vector<uint8_t> accumulator(cursor.GetRecordSize());
    std::vector<uint8_t> row(cursor.GetRecordSize());
    TOpenBlobGuard accumulatorGuard(cursor, accumulator.data());
    TOpenBlobGuard rowGuard(cursor, row.data());
    bool haveRow = false;
    bool completed = true;
    // Per-row conditions are not in the record count or the index.
    const bool simple = FSimpleFunctionResult && FScanExpressionTokens == nullptr &&
                        FTempScanExpressionTokens == nullptr && !FHasScanExpressions && !FHasTempScanExpressions;
    if (simple) {
        haveRow = BuildSimpleFunctionRow(accumulator.data());
    } else {
        // Later rows are merged from their source fields where the columns allow.
        const TDirectAggregates direct(*this, false);
        TVORKELJoinedRowWalk walk(*this);
        while (walk.Next()) {
            if (!haveRow) {
                BuildResultRecord(accumulator.data());
                haveRow = true;
                continue;
            }
            if (direct.Usable()) {
                direct.MergeCurrentRow(accumulator.data());
                continue;
            }
            BuildResultRecord(row.data());
            MergeAggregates(accumulator.data(), row.data());
        }
        walk.Finish();
        completed = !walk.Aborted();
    }
    // Without a row every column is NULL and every COUNT 0 (FinishAggregates).
    if (!haveRow) cursor.InitRecord(accumulator.data());
    if (NeedsFinishing()) FinishAggregates(accumulator.data());
    rowGuard.Disarm();
    if (FHavingExpressionTokens == nullptr || EvaluateHaving(accumulator.data())) {
        accumulatorGuard.Disarm();
        AppendResultRecord(accumulator.data(), true);
    }
    if (FMergeQueries.GetCount() == 0) {
        TrimResultToTop();
        TrimResultToRows(FMaxNumOfRows);
    }
    return completed;
}

}  // namespace vorkelsq
