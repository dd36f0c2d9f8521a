// Grouped rows (GROUP BY): every joined row is built into a result record
// and looked up in the result's "GroupBy" index; a row of a known group is
// merged into that group's row, a new group is appended. While the groups'
// rows take little memory and hold no BLOB value, they are kept and merged
// in memory under the index's own keys and comparison, and appended in the
// order of their first rows when the walk ends, as they would have been one
// by one (the same record numbers, IDs and values); past that size the rows
// so far are appended and the rest goes through the index. Then the running
// sums follow the primary order, each row gets its AVG, STDDEV and aggregate
// expressions finished, HAVING removes rows, and TOP and the row limit trim
// the result. Aggregation reads every row: the row limit never stops the
// walk, so the aggregates always cover all the data.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/files/cache/result_files.h"
#include "engine/sql/execute/select/joined_row_walk.h"
#include "engine/sql/model/query_manager.h"

namespace vorkelsq {

namespace {

using vorkelen::TVORKELCursor;

constexpr const char* GroupByIndexName = "GroupBy";
// Keys of the active index in its order, compared as the tree compares them
// (the record-ID suffix of a non-unique index left out), so that two rows
// share a group exactly when the index would find one for the other.
struct TGroupKeyOrder {
    TVORKELCursor* Cursor;
    uint16_t Length;
    bool operator()(const std::string& Left, const std::string& Right) const {
        return Cursor->CompareKeys(reinterpret_cast<const uint8_t*>(Left.data()),
                                   reinterpret_cast<const uint8_t*>(Right.data()), Length) < 0;
    }
};

// The groups met so far, in the order of their first rows.
class TPendingGroups {
public:
    explicit TPendingGroups(TVORKELCursor& Cursor) : FCursor(Cursor), FGroups(Order(Cursor)) {}

    // The group row of Row's key, or null when the group is new (Row is then
    // kept as its row).
    std::vector<uint8_t>* Find(const std::vector<uint8_t>& Row) {
        // Only the key's own bytes are set and compared.
        FCursor.GetKeyValues(Row.data(), FKey.data());
        FKeyText.assign(reinterpret_cast<const char*>(FKey.data()), FGroups.key_comp().Length);
        // Equal bytes are the same group without a comparison; the compared
        // look-up decides for bytes not met before (a key the index takes
        // as equal to another spelt otherwise).
        if (const auto seen = FByBytes.find(FKeyText); seen != FByBytes.end()) return &FRows[seen->second];
        auto [it, added] = FGroups.try_emplace(FKeyText, FRows.size());
        FByBytes.emplace(FKeyText, it->second);
        if (!added) return &FRows[it->second];
        FRows.push_back(Row);
        FBytes += Row.size() + it->first.size();
        return nullptr;
    }
    // Kept in memory as long as one result may be (the result memory limit).
    bool Full() const { return static_cast<int64_t>(FBytes) > vorkelen::ResultMemoryLimit(); }
    std::vector<std::vector<uint8_t>>& Rows() { return FRows; }
    void Clear() {
        FGroups.clear();
        FByBytes.clear();
        FRows.clear();
        FBytes = 0;
    }

private:
    static TGroupKeyOrder Order(TVORKELCursor& Cursor) {
        const vorkelcn::TVORKELIndexDefinition* index = Cursor.GetIndexDefinition(Cursor.GetIndexPos());
        const uint16_t size = Cursor.GetKeySize();
        const bool unique = index != nullptr && index->KeyUnique;
        return {&Cursor, static_cast<uint16_t>(unique || size < 4 ? size : size - 4)};
    }

    TVORKELCursor& FCursor;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FKey;
    std::string FKeyText;
    std::map<std::string, std::size_t, TGroupKeyOrder> FGroups;
    std::unordered_map<std::string, std::size_t> FByBytes;
    std::vector<std::vector<uint8_t>> FRows;
    std::size_t FBytes = 0;
};

bool HasBlobColumn(TVORKELCursor& Cursor) {
    for (uint16_t field = 1; field <= Cursor.GetFieldCount(); ++field) {
        if (Cursor.GetFieldDefinition(field)->DataType == vorkelcn::dtBlob) return true;
    }
    return false;
}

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
        // BLOB values (LIST) stay open in their rows, so those rows go to the
        // table at once.
        bool inMemory = !HasBlobColumn(cursor);
        TPendingGroups pending(cursor);
        const auto appendPending = [&] {
            for (std::vector<uint8_t>& kept : pending.Rows()) AppendResultRecord(kept.data(), true);
            pending.Clear();
        };
        TVORKELJoinedRowWalk walk(*this);
        while (walk.Next()) {
            BuildResultRecord(row.data());
            if (inMemory) {
                if (std::vector<uint8_t>* kept = pending.Find(row)) MergeAggregates(kept->data(), row.data());
                if (pending.Full()) {
                    appendPending();
                    inMemory = false;
                }
                continue;
            }
            if (cursor.ExactFind(row.data(), group.data())) {
                // The group's row keeps its record number.
                MergeAggregates(group.data(), row.data());
                cursor.ModifyRecord(group.data(), false, false, true);
            } else {
                AppendResultRecord(row.data(), true);
            }
        }
        walk.Finish();
        // An aborted walk keeps the groups generated so far.
        appendPending();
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
