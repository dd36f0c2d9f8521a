// Grouped rows (GROUP BY): every joined row is built into a result record
// and looked up in the result's "GroupBy" index; a row of a known group is
// merged into that group's row, a new group is appended. Then the running
// sums follow the primary order, each row gets its AVG, STDDEV and aggregate
// expressions finished, HAVING removes rows, and TOP and the row limit trim
// the result. Aggregation reads every row: the row limit never stops the
// walk, so the aggregates always cover all the data.
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/execute/select/joined_row_walk.h"
#include "engine/sql/model/query_manager.h"

namespace vorkelsq {

namespace {

using vorkelen::TVORKELCursor;

constexpr const char* GroupByIndexName = "GroupBy";

// Releases the BLOB values a record still holds open on every path out.
class TRecordBlobGuard {
public:
    TRecordBlobGuard(TVORKELCursor& Cursor, std::vector<uint8_t>& Record) : FCursor(Cursor), FRecord(Record) {}
    ~TRecordBlobGuard() {
        if (!FArmed) return;
        try {
            FCursor.ReleaseBlobHandles(FRecord.data(), false);
        } catch (...) {
            // The failure that ended the generation is the one reported.
        }
    }
    TRecordBlobGuard(const TRecordBlobGuard&) = delete;
    TRecordBlobGuard& operator=(const TRecordBlobGuard&) = delete;
    void Disarm() { FArmed = false; }

private:
    TVORKELCursor& FCursor;
    std::vector<uint8_t>& FRecord;
    bool FArmed = true;
};

}  // namespace

bool TVORKELQueryManager::GenerateGroupedRows() {
    TVORKELCursor& cursor = CannedResultCursor();
    cursor.SetIndexName(GroupByIndexName);
    std::vector<uint8_t> row(cursor.GetRecordSize());
    std::vector<uint8_t> group(cursor.GetRecordSize());
    bool completed = true;
    {
        TRecordBlobGuard rowGuard(cursor, row);
        TRecordBlobGuard groupGuard(cursor, group);
        TVORKELJoinedRowWalk walk(*this);
        while (walk.Next()) {
            BuildResultRecord(row.data());
            if (cursor.ExactFind(row.data(), group.data())) {
                // The group's row keeps its record number.
                MergeAggregates(group.data(), row.data());
                cursor.ModifyRecord(group.data(), false, false, true);
            } else {
                AppendResultRecord(row.data(), true);
            }
        }
        walk.Finish();
        completed = !walk.Aborted();
        rowGuard.Disarm();
        groupGuard.Disarm();
    }

    std::vector<uint8_t>& record = row;
    // Running sums, in the order of the primary index. The record numbers
    // are taken first, so that a changed key cannot move a row under the walk.
    if (FHasRunSums) {
        std::vector<int32_t> order;
        cursor.SetIndexPos(vorkelen::PrimaryIndexPosition);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) order.push_back(cursor.GetPhysicalRecordNumber());
        cursor.SetIndexPos(vorkelen::PhysicalOrder);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (!cursor.SetToRecordNumber(order[i]) || cursor.GetCurrentRecord(record.data(), false) != 0 ||
                TVORKELCursor::GetRecordStatus(record.data()) != 0) {
                continue;
            }
            if (i > 0) {
                AddRunningSums(record.data(), group.data());
                cursor.ModifyRecord(record.data(), false, false, true);
                cursor.GetCurrentRecord(record.data(), false);
            }
            group = record;
        }
    }
    // Finished aggregates, then HAVING.
    const bool finishing = NeedsFinishing();
    if (finishing || FHavingExpressionTokens != nullptr) {
        TRecordBlobGuard guard(cursor, record);
        cursor.SetIndexPos(vorkelen::PhysicalOrder);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            // Physical order also passes the free slots.
            if (TVORKELCursor::GetRecordStatus(record.data()) != 0) continue;
            if (finishing) {
                FinishAggregates(record.data());
                cursor.ModifyRecord(record.data(), false, false, true);
                cursor.GetCurrentRecord(record.data(), false);
            }
            if (FHavingExpressionTokens != nullptr && !EvaluateHaving(record.data())) {
                cursor.DeleteRecord(record.data(), false);
            }
        }
        guard.Disarm();
    }
    cursor.SetIndexPos(vorkelen::PrimaryIndexPosition);
    // The whole result is merged first when there are set operations; they
    // apply TOP themselves.
    if (FMergeQueries.GetCount() == 0) {
        TrimResultToTop();
        TrimResultToRows(FMaxNumOfRows);
    }
    return completed;
}

}  // namespace vorkelsq
