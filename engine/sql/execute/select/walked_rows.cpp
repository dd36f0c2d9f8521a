// Plain rows of a canned, ordered result read through an index of the
// driver that gives the ORDER BY's order when read from its end (ORDER BY
// v DESC over an index on v), instead of in physical order: the index's
// ranges serve the WHERE without a pass over the table, and TOP stops after
// the first n. The result table's primary index still orders the rows.
//
// The result must stay exactly what the physical read gives. Rows with
// equal ORDER BY values are ordered by their record IDs in the result, that
// is by the order in which they were appended: in physical order. The walk
// therefore gathers each run of rows that the result's index holds equal
// and appends it in the physical order of the driver's records.
//
// The driver is put on the walk index before the WHERE filters are built,
// so that they are built once for the index read; it stays there for the
// next run of the statement, whose filters are dropped first.
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/writing/keys_at_end.h"
#include "engine/sql/execute/select/joined_row_walk.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/files/cache/result_files.h"

namespace vorkelsq {

bool TVORKELQueryManager::CanWalkOrderIndex() const {
    if (!FOrderByWalkIndex || FOrderByExistingIndex || FOrderByFields.GetCount() == 0) return false;
    // One source table, rows kept whatever order they come in, no values
    // held open in the rows that wait for their run to end.
    if (FSourceTables.GetCount() != 1 || FMergeQueries.GetCount() != 0 || FMergeType != mtNone) return false;
    if (SubSelectType == TVORKELSubSelectType::stSubSelect || FMaxNumOfRows >= 0 || FHasBlobFields) return false;
    if (FSingleRowResult || FGroupedResult || FDistinctResult || FIdentityOnly) return false;
    const TVORKELSourceTable* driver = SourceTable(0);
    if (driver == nullptr || driver->Cursor() == nullptr) return false;
    return !CannedResultCursor().GetAutoPrimaryIndex();
}

void TVORKELQueryManager::SetDriverOrderForWalk() {
    if (!FOrderByWalkIndex || FOrderByExistingIndex) return;
    TVORKELSourceTable* driver = MasterSourceTable();
    if (driver == nullptr || driver->Cursor() == nullptr) return;
    // The filters of the last run are gone: the switch builds nothing.
    driver->Cursor()->SetIndexPos(CanWalkOrderIndex() ? FOrderByWalkIndexPos : vorkelen::PhysicalOrder);
}

bool TVORKELQueryManager::GenerateWalkedPlainRows() {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    TVORKELSourceTable* driver = MasterSourceTable();
    vorkelen::TVORKELCursor& source = *driver->Cursor();
    const std::size_t recordSize = result.GetRecordSize();
    const std::size_t keySize = result.GetKeySize();
    // The rows of the current run, their driver records' physical numbers
    // and the result key they share.
    std::vector<uint8_t> run;
    std::vector<int32_t> numbers;
    std::vector<uint8_t> runKey(keySize);
    std::vector<uint8_t> key(keySize);
    std::vector<std::size_t> order;
    int32_t kept = 0;
    auto full = [&] { return FTopRows >= 0 && kept >= FTopRows; };
    auto appendRun = [&] {
        order.resize(numbers.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t A, std::size_t B) { return numbers[A] < numbers[B]; });
        for (std::size_t i : order) {
            if (full()) break;
            AppendResultRecord(run.data() + i * recordSize, true);
            ++kept;
        }
        run.clear();
        numbers.clear();
    };
    std::vector<uint8_t> record(recordSize);
    std::optional<vorkelen::TKeysAtEnd> keysAtEnd;
    if (ResultIsPrivate()) keysAtEnd.emplace(result, vorkelen::ResultMemoryLimit());
    TVORKELJoinedRowWalk walk(*this, true);
    while (!full() && walk.Next()) {
        BuildResultRecord(record.data());
        vorkelen::TVORKELCursor::PutRecordID(0, record.data());
        result.GetKeyValues(record.data(), key.data());
        if (!numbers.empty() && result.CompareKeys(runKey.data(), key.data(), static_cast<uint16_t>(keySize)) != 0) {
            appendRun();
        }
        if (numbers.empty()) runKey = key;
        run.insert(run.end(), record.begin(), record.end());
        numbers.push_back(source.GetPhysicalRecordNumber());
    }
    if (!numbers.empty()) appendRun();
    walk.Finish();
    if (keysAtEnd) keysAtEnd->Write();
    return !walk.Aborted();
}

}  // namespace vorkelsq
