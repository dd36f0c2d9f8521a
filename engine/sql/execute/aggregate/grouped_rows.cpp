// Grouped rows (GROUP BY): every joined row is built into a result record
// and looked up in the result's "GroupBy" index; a row of a known group is
// merged into that group's row, a new group is appended. While the groups'
// rows take little memory and hold no BLOB value, they are kept and merged
// in memory under the index's own keys and comparison, and appended in the
// order of their first rows when the walk ends, as they would have been one
// by one (the same record numbers, IDs and values); past that size the rows
// so far are appended and the rest goes through the index. Where the
// columns allow it (TDirectAggregates), only a group's first row is built
// whole: a later row finds its group by the bytes of its grouping source
// fields and is merged from its source fields in place. Then the running
// sums follow the primary order, each row gets its AVG, STDDEV and aggregate
// expressions finished, HAVING removes rows, and TOP and the row limit trim
// the result. Aggregation reads every row: the row limit never stops the
// walk, so the aggregates always cover all the data.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/execute/aggregate/direct_aggregates.h"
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

    // The group row of Row's key, or null when the group is not known yet
    // (nothing is kept then). Only Row's key columns are read.
    std::vector<uint8_t>* Lookup(const std::vector<uint8_t>& Row) {
        FCursor.GetKeyValues(Row.data(), FKey.data());
        FKeyText.assign(reinterpret_cast<const char*>(FKey.data()), FGroups.key_comp().Length);
        if (const auto seen = FByBytes.find(FKeyText); seen != FByBytes.end()) return &FRows[seen->second];
        const auto found = FGroups.find(FKeyText);
        if (found == FGroups.end()) return nullptr;
        FByBytes.emplace(FKeyText, found->second);
        return &FRows[found->second];
    }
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
    std::size_t IndexOf(const std::vector<uint8_t>* Row) const {
        return static_cast<std::size_t>(Row - FRows.data());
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

// Source bytes longer than this find their group through the key alone.
constexpr std::size_t MaxSourceBytes = 256;

// The groups met so far by the bytes of their rows' grouping source fields:
// an open-addressing table of byte strings of one width, each with the
// index of its group's row. Bytes that differ may still be one group (the
// key decides those); equal bytes are always one group.
class TSourceBytesGroups {
public:
    explicit TSourceBytesGroups(std::size_t Width) : FWidth(Width), FBytes(Width) {}

    // Where the bytes of the row to look up or add are put.
    uint8_t* Bytes() { return FBytes.data(); }
    // The group of the bytes in Bytes(), or null.
    const std::size_t* Find() {
        FHash = Hash(FBytes.data());
        if (FSlots.empty()) return nullptr;
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t slot = FHash & mask;; slot = (slot + 1) & mask) {
            const uint32_t entry = FSlots[slot];
            if (entry == 0) return nullptr;
            const std::size_t at = entry - 1;
            if (FHashes[at] == FHash && std::memcmp(&FKeys[at * FWidth], FBytes.data(), FWidth) == 0) {
                return &FGroups[at];
            }
        }
    }
    // Notes the bytes of the last Find as those of Group.
    void Add(std::size_t Group) {
        if ((FGroups.size() + 1) * 2 > FSlots.size()) Grow();
        FKeys.insert(FKeys.end(), FBytes.begin(), FBytes.end());
        FHashes.push_back(FHash);
        FGroups.push_back(Group);
        Place(FGroups.size() - 1);
    }
    void Clear() {
        FSlots.clear();
        FKeys.clear();
        FHashes.clear();
        FGroups.clear();
    }

private:
    // FNV-1a over the bytes, mixed so that the low bits used for the slot
    // depend on all of them.
    uint64_t Hash(const uint8_t* Data) const {
        uint64_t hash = 14695981039346656037ULL;
        for (std::size_t i = 0; i < FWidth; ++i) hash = (hash ^ Data[i]) * 1099511628211ULL;
        return (hash ^ (hash >> 29)) * 0x9E3779B97F4A7C15ULL >> 17;
    }
    void Place(std::size_t Entry) {
        const std::size_t mask = FSlots.size() - 1;
        std::size_t slot = FHashes[Entry] & mask;
        while (FSlots[slot] != 0) slot = (slot + 1) & mask;
        FSlots[slot] = static_cast<uint32_t>(Entry + 1);
    }
    void Grow() {
        FSlots.assign(std::max<std::size_t>(64, FSlots.size() * 2), 0);
        for (std::size_t entry = 0; entry < FGroups.size(); ++entry) Place(entry);
    }

    std::size_t FWidth;
    std::vector<uint8_t> FBytes;
    uint64_t FHash = 0;
    std::vector<uint32_t> FSlots;
    std::vector<uint8_t> FKeys;
    std::vector<uint64_t> FHashes;
    std::vector<std::size_t> FGroups;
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
        // A row of a known group is merged from its source fields; only a
        // group's first row is built whole. Its group is found by the bytes
        // of its grouping columns' source fields, or failing that by the key
        // its grouping columns make.
        const TDirectAggregates direct(*this, true);
        const bool bySourceBytes = direct.Usable() && direct.SourceBytesSize() <= MaxSourceBytes;
        TSourceBytesGroups groupsByBytes(bySourceBytes ? direct.SourceBytesSize() : 0);
        TVORKELJoinedRowWalk walk(*this);
        while (walk.Next()) {
            if (inMemory && direct.Usable()) {
                if (bySourceBytes) {
                    direct.CopySourceBytes(groupsByBytes.Bytes());
                    if (const std::size_t* known = groupsByBytes.Find()) {
                        direct.MergeCurrentRow(pending.Rows()[*known].data());
                        continue;
                    }
                }
                direct.WriteGroupColumns(row.data());
                std::vector<uint8_t>* kept = pending.Lookup(row);
                if (kept != nullptr) {
                    direct.MergeCurrentRow(kept->data());
                } else {
                    BuildResultRecord(row.data());
                    kept = pending.Find(row);
                    if (kept != nullptr) MergeAggregates(kept->data(), row.data());
                }
                if (bySourceBytes) {
                    groupsByBytes.Add(kept != nullptr ? pending.IndexOf(kept) : pending.Rows().size() - 1);
                }
                if (pending.Full()) {
                    appendPending();
                    groupsByBytes.Clear();
                    inMemory = false;
                }
                continue;
            }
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
