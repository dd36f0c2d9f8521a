// Execution of SELECT: a live result gets the WHERE conditions as filters on
// the driver's cursor; a canned result is emptied and refilled by one row
// generator (single grouped row, grouped rows, distinct rows, the identity
// row or plain rows), then merged with the set operations' operands, and
// left on its primary index at its first row.
#include <optional>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/writing/keys_at_end.h"
#include "engine/sql/execute/select/joined_row_walk.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/files/cache/result_files.h"
#include "engine/storage/tables/data_file.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"

namespace vorkelsq {

namespace {

// Releases the BLOB values a result record holds open, on every path; a
// result without a BLOB field holds none.
class TResultBlobGuard {
public:
    TResultBlobGuard(vorkelen::TVORKELCursor& Cursor, uint8_t* Record)
        : FCursor(Cursor), FRecord(Cursor.GetBlobFieldCount() == 0 ? nullptr : Record) {}
    ~TResultBlobGuard() {
        if (FRecord == nullptr) return;
        try {
            FCursor.ReleaseBlobHandles(FRecord, false);
        } catch (...) {
            // The result cursor frees its buffers when it closes at the latest.
        }
    }
    TResultBlobGuard(const TResultBlobGuard&) = delete;
    TResultBlobGuard& operator=(const TResultBlobGuard&) = delete;

private:
    vorkelen::TVORKELCursor& FCursor;
    uint8_t* FRecord;
};

// Index positions of a canned result.
constexpr uint8_t kSecondIndexPosition = 1;

}  // namespace

bool TVORKELQueryManager::ExecuteSelect() {
    // 1. A live result: only the WHERE filters on the driver's cursor.
    if (FInPlaceResult) {
        WriteResultSetPlan();
        if (FHasWhereExpression && FWhereExpressionTokens != nullptr) {
            AddWherePlanHeader(false);
            OptimizeWhere(false);
        }
        FRowsAffected = CannedResultCursor().GetRecordCount();
        FIsOpen = true;
        return true;
    }
    // 2. A canned result; an INTO table is made at its first run.
    WriteResultSetPlan();
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    if (!result.GetIsOpen()) CreateResultTable();
    result.DropAllFilters();
    if (!FResultEmpty) result.EmptyTable();
    FResultEmpty = false;
    // The fields may have changed since the last execution (a table altered).
    FColumnCopies.clear();
    const bool operand = FMergeType != mtNone || SubSelectType == TVORKELSubSelectType::stSubSelect;
    if (FDistinctResult) {
        result.SetIndexPos(kSecondIndexPosition);
    } else if (FGroupedResult && !FSingleRowResult) {
        result.SetIndexPos(kSecondIndexPosition);
    } else if (FSingleRowResult) {
        result.SetIndexPos(vorkelen::PrimaryIndexPosition);
    } else if (operand) {
        result.SetIndexPos(vorkelen::PhysicalOrder);
    } else {
        result.SetIndexPos(vorkelen::PrimaryIndexPosition);
    }
    bool completed = true;
    if (FIdentityOnly) {
        GenerateIdentityRow();
    } else {
        SetDriverOrderForWalk();
        const bool where = FHasWhereExpression && FWhereExpressionTokens != nullptr;
        if (where) {
            AddWherePlanHeader(true);
            OptimizeWhere(true);
        }
        if (FJoinedResult && !FOrderByExistingIndex) OptimizeJoinOrder();
        if (where) {
            AddWherePlanHeader(false);
            OptimizeWhere(false);
        }
        WriteScanPlan();
        if (FJoinedResult) WriteJoinPlan();
        BuildAllJoinFilters();
        if (FSingleRowResult) {
            completed = GenerateSingleGroupedRow();
        } else if (FGroupedResult) {
            completed = GenerateGroupedRows();
        } else if (FDistinctResult) {
            completed = GenerateDistinctRows();
        } else {
            completed = GeneratePlainRows();
        }
    }
    // The set operations merge their operands' rows into this result.
    if (completed && FMergeQueries.GetCount() != 0) completed = ExecuteSetOperations();
    // The result is read from its start: the record the generation ended
    // on is not found again first (a result on a server refreshes there).
    if (result.GetIsRemote()) {
        result.ForceRefresh();
    } else {
        result.ForceRefreshUnpositioned();
    }
    result.SetIndexPos(vorkelen::PrimaryIndexPosition);
    result.SetToBegin();
    // 3.
    FRowsAffected = result.GetRecordCount();
    FIsOpen = true;
    return completed;
}

bool TVORKELQueryManager::RowGenerationStops(int32_t RowsKept) const {
    if (FMaxNumOfRows >= 0 && RowsKept >= FMaxNumOfRows) return true;
    if (FTopRows < 0) return false;
    if (FMergeQueries.GetCount() != 0 || FHasHavingExpression || FGroupedResult || FDistinctResult) return false;
    const bool temporaryOrder = FOrderByFields.GetCount() != 0 && !FOrderByExistingIndex;
    return !temporaryOrder && RowsKept == FTopRows;
}

void TVORKELQueryManager::AppendResultRecord(uint8_t* Record, bool SetRecordHash) {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    TResultBlobGuard blobs(result, Record);
    // A private result: the generators find their place in it with a search
    // of their own, and it is read from its start once complete, so the
    // cursor need not find each record again in the index after writing it
    // (the record, its keys and BLOBs are written alike); only the count of
    // records the cursor sees is kept up to date, for TOP and the trimming
    // of rows. An INTO table, a result on a server, or one with a filter or
    // range takes the full write with the cursor's refresh.
    if (!ResultIsPrivate()) return result.AppendRecord(Record, true, SetRecordHash, true, true, false);
    result.AppendPrivateRecord(Record, SetRecordHash);
    result.ComputeRangeSequenceNumbers();
}

bool TVORKELQueryManager::ResultIsPrivate() {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    return FResultTableName.empty() && !result.GetIsRemote() && !result.GetFiltersInEffect() &&
           !result.GetRangeInEffect();
}

void TVORKELQueryManager::TrimResultToRows(int32_t Rows) {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    result.SetIndexPos(vorkelen::PrimaryIndexPosition);
    if (Rows < 0) return;
    std::vector<uint8_t> record(result.GetRecordSize());
    while (result.GetRecordCount() > Rows) {
        result.SetToEnd();
        if (result.GetPriorRecord(record.data()) != 0) break;
        result.DeleteRecord(record.data(), true);
    }
}

bool TVORKELQueryManager::GeneratePlainRows() {
    if (CanWalkOrderIndex() && MasterSourceTable()->Cursor()->GetIndexPos() == FOrderByWalkIndexPos) {
        return GenerateWalkedPlainRows();
    }
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    TVORKELSourceTable* driver = MasterSourceTable();
    // With one source table and the automatic primary index the result rows
    // keep the record IDs of their source records.
    const bool takeOverIDs = result.GetAutoPrimaryIndex() && FSourceTables.GetCount() == 1;
    result.SetSuppressRecordIDs(takeOverIDs);
    if (FOrderByExistingIndex) driver->Cursor()->SetIndexPos(FOrderByIndexPos);
    const bool temporaryOrder = FOrderByFields.GetCount() != 0 && !FOrderByExistingIndex;
    const bool topInsertion = FTopRows >= 0 && FMergeQueries.GetCount() == 0 && temporaryOrder;
    const uint8_t indexBefore = result.GetIndexPos();
    if (topInsertion) result.SetIndexPos(vorkelen::PrimaryIndexPosition);
    std::vector<uint8_t> record(result.GetRecordSize());
    std::vector<uint8_t> last(result.GetRecordSize());
    const auto orderFields = static_cast<int32_t>(FOrderByFields.GetCount());
    // Rows that are only appended to a new private result have the result's
    // keys written once all are in.
    std::optional<vorkelen::TKeysAtEnd> keysAtEnd;
    if (!topInsertion && ResultIsPrivate()) keysAtEnd.emplace(result, vorkelen::ResultMemoryLimit());
    TVORKELJoinedRowWalk walk(*this);
    int32_t kept = 0;
    while (walk.Next()) {
        if (RowGenerationStops(kept)) break;
        BuildResultRecord(record.data());
        TResultBlobGuard blobs(result, record.data());
        if (takeOverIDs) {
            vorkelen::TVORKELCursor::PutRecordID(vorkelen::TVORKELCursor::GetRecordID(driver->CurRecordBuffer()),
                                                 record.data());
        }
        if (!topInsertion || result.GetRecordCount() < FTopRows) {
            AppendResultRecord(record.data(), true);
            ++kept;
            continue;
        }
        // The row's place in the whole order: it goes in only within the
        // first n, and then the last row of the order goes out.
        if (FTopRows == 0) continue;
        const bool atOrBelow = result.CompareFind(record.data(), orderFields);
        int32_t position = result.GetRecordNumber();
        if (atOrBelow || position == 0) ++position;
        if (position > FTopRows) continue;
        AppendResultRecord(record.data(), true);
        result.SetToEnd();
        if (result.GetPriorRecord(last.data()) == 0) result.DeleteRecord(last.data(), true);
        ++kept;
    }
    walk.Finish();
    if (keysAtEnd) keysAtEnd->Write();
    result.SetSuppressRecordIDs(false);
    if (topInsertion) result.SetIndexPos(indexBefore);
    return !walk.Aborted();
}

bool TVORKELQueryManager::GenerateDistinctRows() {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    TVORKELSourceTable* driver = MasterSourceTable();
    if (FOrderByExistingIndex) driver->Cursor()->SetIndexPos(FOrderByIndexPos);
    result.SetIndexPos(kSecondIndexPosition);
    std::vector<uint8_t> record(result.GetRecordSize());
    const std::size_t header = vorkelcn::RecordPrefixSize;
    TVORKELJoinedRowWalk walk(*this);
    int32_t kept = 0;
    while (walk.Next()) {
        if (RowGenerationStops(kept)) break;
        BuildResultRecord(record.data());
        TResultBlobGuard blobs(result, record.data());
        // Equal rows have equal field areas, null flags included.
        const vorkellb::TMD5Digest digest =
            vorkellb::MD5DigestOfBuffer(record.data() + header, record.size() - header);
        vorkelen::TVORKELCursor::PutRecordHash(digest, record.data());
        if (result.ExactFind(record.data(), nullptr)) continue;
        AppendResultRecord(record.data(), false);
        ++kept;
    }
    walk.Finish();
    if (!walk.Aborted() && FMergeQueries.GetCount() == 0) TrimResultToTop();
    return !walk.Aborted();
}

void TVORKELQueryManager::GenerateIdentityRow() {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    std::vector<uint8_t> record(result.GetRecordSize());
    result.InitRecord(record.data());
    std::vector<uint8_t> value(8, 0);
    vorkelen::TVORKELSessionManager* session = SessionManager();
    platform::WriteLE<int32_t>(value.data(), 0, session != nullptr ? session->SessionLastAutoInc() : 0);
    result.PutField(1, record.data(), value.data(), false, false);
    AppendResultRecord(record.data(), true);
}

}  // namespace vorkelsq
