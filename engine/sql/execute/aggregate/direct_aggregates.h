// TDirectAggregates: the per-row work of the grouped generators done on the
// field bytes of the source rows and of the group's record, without a full
// result record per row. Its plan is made once per execution: for every
// result column the source field's place in the source table's record and
// the result field's place in the result record.
//
// A group's first row is still built whole (BuildResultRecord) and becomes
// the group's record; every later row of the group only has its grouping
// columns written into a key row (WriteGroupColumns), which finds the group,
// and its aggregate inputs merged into the group's record in place
// (MergeCurrentRow): the same bytes that building the row and merging it
// (MergeAggregates) would leave there. Shapes whose values go through a
// conversion or a comparison that the bytes alone do not settle (BLOB and
// LIST columns, STDDEV, computed columns evaluated per row, BCD sums,
// counts stored in another type than INTEGER) are not
// planned: Usable() is false and the caller takes the general path.
//
// The current joined row is the one standing in the source tables' record
// buffers; the records given are record buffers of the result cursor. One
// thread per statement, as the statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorkelsq {

class TVORKELQueryManager;
class TVORKELSourceTable;

class TDirectAggregates {
public:
    // Plans Query's result columns for its result cursor on its current
    // index (the "GroupBy" index for grouped rows: its key fields are the
    // grouping columns; none for a single grouped row).
    explicit TDirectAggregates(TVORKELQueryManager& Query, bool Grouped);

    bool Usable() const { return FUsable; }
    // Writes the grouping columns of the current joined row into Row as
    // BuildResultRecord writes them; Row's other columns are left as they are.
    void WriteGroupColumns(uint8_t* Row) const;
    // Merges the current joined row's aggregate inputs into Accumulator.
    void MergeCurrentRow(uint8_t* Accumulator) const;
    // The stored bytes (null flag and value) of the current joined row's
    // source fields of the grouping columns, one after the other, into
    // Bytes (SourceBytesSize of them). Rows with equal bytes write equal
    // grouping columns, so they belong to one group.
    std::size_t SourceBytesSize() const { return FSourceBytesSize; }
    void CopySourceBytes(uint8_t* Bytes) const;

private:
    enum class TKind : uint8_t { Copy, Text, Boolean, Count, Sum, Min, Max, MinText, MaxText };
    struct TColumn {
        TKind Kind = TKind::Copy;
        // Null when the column counts every row (COUNT(*)).
        TVORKELSourceTable* Source = nullptr;
        uint32_t SourceOffset = 0;
        uint16_t SourceSize = 0;
        uint8_t SourceType = 0;
        uint8_t SourceDecimals = 0;
        uint16_t ResultNum = 0;
        uint32_t ResultOffset = 0;
        uint16_t ResultSize = 0;
        uint8_t ResultType = 0;
        uint8_t ResultDecimals = 0;
        // AVG's hidden count column, 0 for none.
        uint32_t CountOffset = 0;
        bool HasCount = false;
    };

    bool PlanColumn(int32_t Index, bool GroupingColumn);

    TVORKELQueryManager& FQuery;
    bool FUsable = false;
    std::vector<TColumn> FGroupColumns;
    std::vector<TColumn> FAggregateColumns;
    std::size_t FSourceBytesSize = 0;
    // A result record in which a text value is put into its stored form.
    mutable std::vector<uint8_t> FTextRecord;
};

}  // namespace vorkelsq
