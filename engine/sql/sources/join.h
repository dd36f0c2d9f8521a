// TVORKELJoin: a join from one source table to a later one in the join
// order, with its condition. For each current row of the earlier tables the
// condition is a filter on the target's cursor in which every value of an
// earlier table is a constant linked (ParamExpToken) to the sub-tree it
// came from; resetting the filter re-evaluates only those constants, so an
// index on the target's join column answers each source row without a scan.
//
// Ownership: a join belongs to the Joins list of the table that holds it and
// owns its condition and, while built, its filter on the target's cursor
// (dropped in the destructor). SourceTable and TargetTable are references.
// Locks: none; one thread per statement.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/tree/expr_token.h"
#include "engine/sql/model/sql_types.h"
#include "engine/storage/support/lists/base_object.h"

namespace vorkelsq {

class TVORKELSourceTable;
class TVORKELQueryManager;

class TVORKELJoin : public vorkellb::TVORKELBaseObject {
public:
    TVORKELJoin(TVORKELSourceTable* Owner, TVORKELSourceTable* TargetTable, vorkellb::TVORKELExprToken* NextJoinToken,
                TVORKELJoinType JoinType);
    ~TVORKELJoin() override;

    TVORKELQueryManager* QueryManager() const;
    vorkellb::TVORKELExprToken* GetJoinTokens() const { return FJoinTokens; }
    // With a condition (taken): the join takes JoinType and ANDs it into its
    // condition. Null does nothing.
    void AddJoinTokens(TVORKELJoinType JoinType, vorkellb::TVORKELExprToken* NextJoinToken);
    // Turns every comparison of the condition round (found through NOT and
    // every binary operator other than the comparisons).
    void FlipJoinTokens();
    // Splits the condition: single-table parts of an inner join go to the
    // statement's WHERE condition, parts that cannot be a filter to the
    // target's join scan conditions; the rest stays.
    void ReduceJoinExpression();
    // Whether the condition, or a join of the target, depends on ParentTable.
    bool DependsUpon(const TVORKELSourceTable* ParentTable) const;

    // The filter tree of the condition for the target's cursor (new, owned
    // by the caller); null without a condition.
    vorkellb::TVORKELExprToken* BuildJoinFilterExpression(vorkellb::TVORKELExprToken* Token) const;
    // The target cursor's level for the condition, without costs.
    vorkellb::TVORKELOptimizeLevel GetJoinConditionOptimizeLevel(vorkellb::TVORKELExprToken* Token) const;
    // Adds the filter to the target's cursor (once per execution) and writes
    // the plan lines.
    void BuildJoinFilter();
    // Drops the filter from the target's cursor.
    void ResetJoinFilter();
    // For the current row of the source tables: resets the filter and reads
    // the target's first (FromEnd: last) joined row. The target of a left
    // outer join stands on its empty row (its columns read NULL) when no row
    // matches; see TVORKELSourceTable::FirstRecordRead.
    bool InitializeJoin(bool FromEnd = false);
    // Whether the target has a row that matches with the joins written
    // before Order alone (the group an outer join of that order pads). A
    // left outer join always has one. Moves the cursors.
    bool GroupHasRow(uint16_t Order, bool FromEnd);

    int32_t JoinFilterHandle() const { return FJoinFilterHandle; }

    TVORKELJoinType FJoinType;
    TVORKELSourceTable* FTargetTable;
    vorkellb::TVORKELOptimizeLevel FJoinOptimizeLevel = vorkellb::olNone;
    // The join's place in the statement as written: its target's place in
    // the FROM list (a join taken from WHERE comes after every one of them).
    // Turning a right outer join round keeps it, so the joins of an outer
    // join's target written before the outer join form the group it pads,
    // and those written after it read the padded row like any other.
    uint16_t FWrittenOrder = 0;

private:
    friend class TVORKELSourceTable;
    friend class TVORKELQueryManager;  // reverses joins when the join order changes

    // A condition made only of equalities that bind every field of a unique
    // index of the target to values of earlier tables holds for one record
    // or none: each source row is answered by one key search, without
    // building the filter's sets. Only whole-number fields of the same type
    // on both sides take this path, so the key searched holds exactly the
    // values the filter would compare with.
    struct TKeyLookup {
        // The bound fields in the index's key order, and for each the value
        // of earlier tables it equals (a sub-tree of the condition, or of a
        // solved equality kept beside the filter; not owned).
        std::vector<int16_t> Fields;
        std::vector<vorkellb::TVORKELExprToken*> Sources;
        // A record buffer of the target holding the values searched.
        std::vector<uint8_t> Values;
        // The index searched, which the target reads in while the join's
        // filter stands, and the one it read in before.
        uint8_t IndexPos = 0;
        uint8_t IndexBefore = 0;
    };
    // Finds the lookup shape in the filter tree about to be added.
    void PlanKeyLookup(const vorkellb::TVORKELExprToken* Tree);
    // Serves the current source row by a key search; false where the filter
    // must answer it (a NULL value, a cursor that cannot search by key).
    bool LookUpKey();
    // Resets the filter for the current source row and tells the target how
    // it is reached (outer join, padded group, a condition that holds for no
    // row).
    void PrepareTarget();
    bool ReduceJoinCondition(vorkellb::TVORKELExprToken* Token, vorkellb::TVORKELExprToken* Parent, bool InOr);
    // Moves P out of the condition into the statement's WHERE condition or
    // the target's scan conditions (a copy; the caller collapses the node).
    void MoveToWhere(vorkellb::TVORKELExprToken* Token);
    void MoveToScan(vorkellb::TVORKELExprToken* Token);
    bool IsSingleTable(const vorkellb::TVORKELExprToken* Token) const;
    bool IsUnoptimizable(vorkellb::TVORKELExprToken* Token) const;
    bool TreatAsPart(vorkellb::TVORKELExprToken* Token, vorkellb::TVORKELExprToken* Parent, bool InOr);

    TVORKELSourceTable* FSourceTable;
    vorkellb::TVORKELExprToken* FJoinTokens;
    int32_t FJoinFilterHandle = 0;
    bool FJoinFilterReset = false;
    std::unique_ptr<TKeyLookup> FKeyLookup;
    // The filter was applied for some source row since it was built (it is
    // inactive while key searches serve the rows).
    bool FFilterInUse = false;
    // The other source tables whose columns the condition's ANDed
    // comparisons read: the condition holds for no row while one of them
    // stands on its empty row. Found once for the condition and target it
    // was found for, instead of walking the tree for every source row.
    std::vector<const TVORKELSourceTable*> FComparedTables;
    const vorkellb::TVORKELExprToken* FComparedFor = nullptr;
    const TVORKELSourceTable* FComparedTarget = nullptr;
    bool FComparedKnown = false;
    // Whether a table of FComparedTables stands on its empty row.
    bool ComparesWithEmptyRow();
};

}  // namespace vorkelsq
