// Join ordering at execution: the inner-join target with the fewest rows
// becomes the driver of the nested loop when the re-ordered joins are at
// least as optimisable as before and every join condition still reads only
// tables joined before its target; the plan describes the joins before and
// after.
#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelsq {

namespace {

// A table with no cursor counts as zero rows here, so in the comparisons below it ranks among the
// smallest instead of failing.
int32_t RowsOf(TVORKELSourceTable* Table) {
    vorkelen::TVORKELCursor* cursor = Table->Cursor();
    return cursor != nullptr ? cursor->GetRecordCount() : 0;
}

std::string ConditionText(const vorkellb::TVORKELExprToken* Tree) {
    std::string text;
    if (Tree != nullptr) vorkellb::ExpressionToText(Tree, text);
    return text;
}

const char* const kBreak = "\r\n\r\n";

}  // namespace

// Rates each join that has a condition, stores the rating in the join, and folds the ratings into
// one level for the statement. The fold starts at olFull, so a statement without any join
// condition reports olFull. Since it writes to the joins, calling it is more than a query.
vorkellb::TVORKELOptimizeLevel TVORKELQueryManager::GetJoinOptimizeLevel() {
    vorkellb::TVORKELOptimizeLevel total = vorkellb::olFull;
    for (int32_t t = 0; t < FSourceTables.GetCount(); ++t) {
        TVORKELSourceTable* table = SourceTable(t);
        for (int32_t j = 0; j < table->Joins().GetCount(); ++j) {
            TVORKELJoin* join = table->Join(j);
            // A join without tokens takes no part in the total and keeps whatever level it held
            // before.
            if (join->GetJoinTokens() == nullptr) continue;
            join->FJoinOptimizeLevel = join->GetJoinConditionOptimizeLevel(join->GetJoinTokens());
            total = vorkelen::TVORKELCursor::EvaluateAndOptimizeLevels(total, join->FJoinOptimizeLevel);
        }
    }
    return total;
}

// Picks the inner-join target with the fewest rows, or null when no table qualifies. The filters
// run before the row comparison, so an excluded table cannot hide a larger one that is allowed.
TVORKELSourceTable* TVORKELQueryManager::FindSmallestTable(bool StopAtJoinScan) const {
    TVORKELSourceTable* driver = MasterSourceTable();
    const bool select = FQueryType == qtSelect;
    TVORKELSourceTable* candidate = nullptr;
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = SourceTable(i);
        // Tested for each table ahead of the other filters, so with StopAtJoinScan a single table
        // carrying a join scan rules out re-ordering altogether, even if a candidate was already
        // found.
        if (StopAtJoinScan && table->FJoinScanTokens != nullptr) return nullptr;
        if (!select && table == driver) continue;
        TVORKELSourceTable* source = FindJoinSource(jtInner, table);
        if (source == nullptr) continue;
        // Reversing an inner chain that hangs below a left outer join would change which rows the
        // outer join preserves.
        if (ChainHasJoinType(jtLeftOuter, source)) continue;
        // Outside SELECT the master table must keep its place, so tables whose join chain starts
        // at it are passed over too.
        if (!select && FindJoinChainRoot(table) == driver) continue;
        if (FLastSmallestTable.Find(table) >= 0) continue;
        // The test is <=, so on a tie the earlier table stays: with targets of 500, 40 and 40 rows
        // the first 40 wins.
        if (candidate != nullptr && RowsOf(candidate) <= RowsOf(table)) continue;
        candidate = table;
    }
    return candidate;
}

bool TVORKELQueryManager::CanReorderJoins() {
    if (FNoJoinOptimizations) return false;
    TVORKELSourceTable* candidate = FindSmallestTable(true);
    TVORKELSourceTable* driver = MasterSourceTable();
    return candidate != nullptr && candidate != driver && RowsOf(candidate) < RowsOf(driver);
}

// Returns the driver from before the call, whether or not anything was reversed, so that
// OptimizeJoinOrder can hand it to MakeDriver to undo the attempt.
TVORKELSourceTable* TVORKELQueryManager::MakeSmallestTableDriver() {
    TVORKELSourceTable* previous = MasterSourceTable();
    TVORKELSourceTable* candidate = FindSmallestTable(false);
    if (candidate != nullptr && RowsOf(candidate) < RowsOf(previous)) {
        ReverseJoin(jtInner, candidate);
        // The reversal changes which tables come first, so the order numbers are renewed at once,
        // ahead of the condition check in OptimizeJoinOrder.
        NumberJoinOrders();
    }
    return previous;
}

void TVORKELQueryManager::MakeDriver(TVORKELSourceTable* Table) {
    ReverseJoin(jtInner, Table);
    NumberJoinOrders();
}

bool TVORKELQueryManager::JoinConditionsValid() {
    for (int32_t t = 0; t < FSourceTables.GetCount(); ++t) {
        TVORKELSourceTable* table = SourceTable(t);
        for (int32_t j = 0; j < table->Joins().GetCount(); ++j) {
            TVORKELJoin* join = table->Join(j);
            if (!ConditionPrecedesTarget(join->GetJoinTokens(), join->FTargetTable)) return false;
        }
    }
    return true;
}

void TVORKELQueryManager::DescribeJoins(std::string& Text) {
    TVORKELSourceTable* driver = MasterSourceTable();
    Text = "The driver table is the " + driver->TableName() + " table (" + driver->AliasName() + ")";
    for (int32_t t = 0; t < FSourceTables.GetCount(); ++t) {
        TVORKELSourceTable* table = SourceTable(t);
        for (int32_t j = 0; j < table->Joins().GetCount(); ++j) {
            TVORKELJoin* join = table->Join(j);
            TVORKELSourceTable* target = join->FTargetTable;
            Text += kBreak;
            const std::string joined = "The " + table->TableName() + " table (" + table->AliasName() +
                                       ") is joined to the " + target->TableName() + " table (" +
                                       target->AliasName() + ") with ";
            // A join of type jtNone has no expression to print, so its sentence ends with the type
            // name.
            if (join->FJoinType == jtNone) {
                Text += joined + "a " + vorkellb::JoinTypeToText(jtNone);
                continue;
            }
            const vorkellb::TVORKELExprToken* condition = join->GetJoinTokens();
            // The scan tokens belong to the target table, not to the join. When both exist the
            // text shows them as one expression, condition first, linked by AND.
            const vorkellb::TVORKELExprToken* scan = target->FJoinScanTokens;
            if (condition == nullptr && scan == nullptr) continue;
            Text += joined + "the " + vorkellb::JoinTypeToText(join->FJoinType) + " expression:" + kBreak;
            if (condition != nullptr) {
                Text += ConditionText(condition);
                if (scan != nullptr) Text += " AND " + ConditionText(scan);
            } else {
                Text += ConditionText(scan);
            }
        }
    }
}

void TVORKELQueryManager::OptimizeJoinOrder() {
    const bool plan = GeneratePlan();
    // 1.
    const vorkellb::TVORKELOptimizeLevel before = GetJoinOptimizeLevel();
    // 2.
    if (plan) {
        std::string description;
        DescribeJoins(description);
        AddPlanLine("Join Ordering");
        AddPlanLine("-------------");
        AddPlanBlank();
        AddPlanLine(description);
        AddPlanBlank();
        if (!FNoJoinOptimizations) {
            AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
            AddPlanLine(
                "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the "
                "joins in their declared order");
            AddPlanBlank();
        }
    }
    // 3.
    FLastSmallestTable.Clear();
    int32_t attempts = 0;
    bool kept = false;
    const int32_t rounds = FSourceTables.GetCount();
    // A rejected driver is remembered in FLastSmallestTable, so each attempt moves on to the next
    // smallest table. With a driver of 5000 rows and targets of 40 and 300, the first attempt
    // tries 40; if that is undone, the second tries 300. One round per table is therefore enough.
    for (int32_t round = 0; round < rounds && !kept; ++round) {
        if (!CanReorderJoins()) continue;
        ++attempts;
        TVORKELSourceTable* previous = MakeSmallestTableDriver();
        FLastSmallestTable.Add(MasterSourceTable());
        const vorkellb::TVORKELOptimizeLevel after = GetJoinOptimizeLevel();
        // Only a drop in level counts against the new order: full to partial or none, or partial
        // to none. When the level was olNone before, no result can be worse, and
        // JoinConditionsValid alone decides.
        const bool lessOptimisable = (before == vorkellb::olFull && after != vorkellb::olFull) ||
                                     (before == vorkellb::olPartial && after == vorkellb::olNone);
        if (!lessOptimisable && JoinConditionsValid()) {
            kept = true;
        } else {
            // Puts the earlier driver back before the next round, so each attempt is measured from
            // the same starting driver.
            MakeDriver(previous);
        }
    }
    FLastSmallestTable.Clear();
    // 4.
    if (!plan) return;
    // The description is built again because it must read the joins as they now stand, after the
    // reversal.
    if (kept) {
        std::string description;
        DescribeJoins(description);
        AddPlanLine("Optimized Join Ordering");
        AddPlanLine("-----------------------");
        AddPlanBlank();
        AddPlanLine(description);
    } else if (attempts > 0 || !FNoJoinOptimizations) {
        AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
    } else {
        AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
                    "clause");
    }
    AddPlanBlank();
}

}  // namespace vorkelsq
