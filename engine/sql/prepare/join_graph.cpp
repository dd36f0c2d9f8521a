// The join graph of a statement: which tables an expression reads (alias
// sets), the joins built from the FROM list and the JOIN ... ON clauses,
// right outer joins turned round into left outer ones, redundant joins
// removed, and the queries over the graph that preparation and join
// ordering ask. In a join comparison the left operand reads the source side
// and the right operand the target; a table is the target of at most one
// typed join.
#include <algorithm>
#include <set>
#include <vector>

#include "engine/expr/tree/expr_operators.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/model/source_alias_list.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/join_tokens.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

bool SameName(const std::string& A, const std::string& B) { return vorkellb::CompareAnsiTextNoCase(A, B) == 0; }

bool IsBinaryComparison(const TVORKELExprToken* Token) {
    return Token != nullptr && Token->TokenType == vorkellb::etBINARY && vorkellb::IsComparisonOperator(Token->TokenOperator);
}

// Both token kinds are accepted so that the same test serves NOT, which has its operand in
// LeftExpToken, and the two-sided operators.
bool IsLogical(const TVORKELExprToken* Token, vorkellb::TVORKELExprOperator Operator) {
    return Token != nullptr && Token->TokenOperator == Operator &&
           (Token->TokenType == vorkellb::etBINARY || Token->TokenType == vorkellb::etUNARY);
}

bool HasColumns(const TVORKELExprToken* Token) { return vorkellb::ExpressionHasFields(Token); }

// The members of an alias set, sorted without regard to case.
void SplitAliases(const std::string& Aliases, TVORKELSourceAliasStringList& List) {
    std::size_t start = 0;
    // The bound includes size() so that a trailing separator is handled: for "A;" the second round
    // starts at 2, yields an empty part and ends the loop.
    while (start <= Aliases.size()) {
        const std::size_t end = Aliases.find(';', start);
        const std::string part = Aliases.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int index = 0;
        // Empty parts and repeated names are dropped, so "B;a;b" gives two members. CombineAliases
        // depends on this when it compares sets by their counts.
        if (!part.empty() && !List.Find(part, index)) List.Add(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The search relies on the case-insensitive order of Longer. An empty Shorter is contained in any
// list.
bool ContainsAll(const TVORKELSourceAliasStringList& Longer, const TVORKELSourceAliasStringList& Shorter) {
    for (int i = 0; i < Shorter.Count(); ++i) {
        int index = 0;
        if (!Longer.Find(Shorter[i], index)) return false;
    }
    return true;
}

}  // namespace

// ---- Alias analysis --------------------------------------------------------------------

bool TVORKELQueryManager::CombineAliases(const std::string& A, const std::string& B, std::string& Result) {
    // Returns true when neither alias set contains the other, meaning the two operands read
    // different tables. "A" with "B" gives "A;B" and true; "A;B" with "b" gives "A;B" and false.
    // If one set is empty, the other is the result and the answer is false.
    Result.clear();
    if (A.empty() || B.empty()) {
        Result = A.empty() ? B : A;
        return false;
    }
    if (A.find(';') == std::string::npos && B.find(';') == std::string::npos) {
        if (SameName(A, B)) {
            Result = A;
            return false;
        }
        Result = A + ";" + B;
        return true;
    }
    TVORKELSourceAliasStringList left;
    TVORKELSourceAliasStringList right;
    SplitAliases(A, left);
    SplitAliases(B, right);
    // With duplicates already dropped, equal counts plus containment one way prove that the sets
    // are equal.
    if (left.Count() == right.Count() && ContainsAll(left, right)) {
        Result = A;
        return false;
    }
    if (left.Count() > right.Count() && ContainsAll(left, right)) {
        Result = A;
        return false;
    }
    if (right.Count() > left.Count() && ContainsAll(right, left)) {
        Result = B;
        return false;
    }
    // Sets that overlap partly or not at all leave Result empty here, as with "A;B" and "C". A
    // caller that needs the union has to build it itself.
    return true;
}

// Collects the aliases of the tables an expression reads. The return value says whether it mixes
// tables other than as the two sides of a comparison: A.x + B.y gives "A;B" and true, while A.x =
// B.y gives "A;B" and false. As a side effect, the field tokens it reaches and can resolve get
// their DataSource, alias and field number, but not their type.
bool TVORKELQueryManager::GetExpressionAliases(TVORKELExprToken* Token, std::string& Aliases) {
    Aliases.clear();
    if (Token == nullptr) return false;
    switch (Token->TokenType) {
        case vorkellb::etUNARY: return GetExpressionAliases(Token->LeftExpToken, Aliases);
        case vorkellb::etBINARY: {
            std::string left;
            std::string right;
            const bool leftSplits = GetExpressionAliases(Token->LeftExpToken, left);
            const bool rightSplits = GetExpressionAliases(Token->RightExpToken, right);
            // A split in either operand makes the whole expression split, whatever its operator
            // is.
            if (leftSplits || rightSplits) {
                CombineAliases(left, right, Aliases);
                return true;
            }
            // A comparison with columns on both sides is what a join is made of, so different
            // tables on its two sides do not count as a split.
            if (vorkellb::IsComparisonOperator(Token->TokenOperator) && HasColumns(Token->LeftExpToken) &&
                HasColumns(Token->RightExpToken)) {
                CombineAliases(left, right, Aliases);
                // CombineAliases gives no union when a set has several members and neither
                // contains the other. Joining the strings covers that: "A;B" and "B;C" become
                // "A;B;B;C", and SplitAliases later drops the repeated name.
                if (Aliases.empty()) Aliases = left + ";" + right;
                return false;
            }
            return CombineAliases(left, right, Aliases);
        }
        case vorkellb::etEXTBINARY:
        case vorkellb::etFUNC: {
            // A sub-select test is reported as split at once, with an empty alias set and without
            // visiting its arguments.
            if (Token->TokenOperator == vorkellb::eoSUBIN || Token->TokenOperator == vorkellb::eoNOTSUBIN) return true;
            for (TVORKELExprToken* argument : Token->ArgumentExpTokens) {
                std::string own;
                if (GetExpressionAliases(argument, own)) return true;
                // Arguments without an alias, such as constants, have no influence on the set.
                if (own.empty()) continue;
                if (Aliases.empty()) {
                    Aliases = own;
                    continue;
                }
                std::string combined;
                // The first argument that brings in a different table ends the walk, so the
                // arguments after it are neither collected nor bound by this call.
                if (CombineAliases(Aliases, own, combined)) {
                    Aliases = Aliases + ";" + own;
                    return true;
                }
                Aliases = combined;
            }
            return false;
        }
        case vorkellb::etFIELD: {
            auto* query = dynamic_cast<TVORKELQueryManager*>(Token->SourceObject);
            if (query == nullptr) query = this;
            // Such a column names a result column of the IN sub-select and not a field of a source
            // table, so it contributes no alias.
            if (query != this && query->SubSelectType == TVORKELSubSelectType::stSubSelect && !query->FLiveResult) {
                return false;
            }
            uint16_t fieldNum = 0;
            TVORKELSourceTable* table = query->FindSourceTable(Token->SourceAlias, Token->FieldName, fieldNum, false);
            if (table == nullptr) return false;
            Token->DataSource = table;
            Token->SourceAlias = table->AliasName();
            Token->FieldNumber = fieldNum;
            Aliases = table->AliasName();
            return false;
        }
        default: return false;
    }
}

// Tells whether some comparison in the condition has columns of different tables on its two sides.
// AND, OR and NOT are searched through. A.x = B.y qualifies; A.x = A.y and A.x = 5 do not.
bool TVORKELQueryManager::HasJoinComparison(TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    auto differ = [this](TVORKELExprToken* A, TVORKELExprToken* B) {
        std::string left;
        std::string right;
        std::string combined;
        GetExpressionAliases(A, left);
        GetExpressionAliases(B, right);
        // Operands count as different only when neither alias set contains the other, so a
        // comparison of an "A;B" operand with a "B" operand is not a join comparison.
        return CombineAliases(left, right, combined);
    };
    if (IsLogical(Token, vorkellb::eoNOT)) return HasJoinComparison(Token->LeftExpToken);
    if (Token->TokenType == vorkellb::etBINARY &&
        (Token->TokenOperator == vorkellb::eoAND || Token->TokenOperator == vorkellb::eoOR)) {
        return HasJoinComparison(Token->LeftExpToken) || HasJoinComparison(Token->RightExpToken);
    }
    if (IsBinaryComparison(Token)) {
        return HasColumns(Token->LeftExpToken) && HasColumns(Token->RightExpToken) &&
               differ(Token->LeftExpToken, Token->RightExpToken);
    }
    if (Token->TokenType == vorkellb::etEXTBINARY && Token->ArgumentCount() > 0 &&
        HasColumns(Token->GetArgumentToken(0))) {
        // For LIKE only the second argument is compared with the first; for the other operators of
        // this kind each later argument is, and one that differs is enough.
        if (Token->TokenOperator == vorkellb::eoLIKE || Token->TokenOperator == vorkellb::eoNOTLIKE) {
            TVORKELExprToken* second = Token->GetArgumentToken(1);
            return HasColumns(second) && differ(Token->GetArgumentToken(0), second);
        }
        for (int32_t i = 1; i < Token->ArgumentCount(); ++i) {
            TVORKELExprToken* argument = Token->GetArgumentToken(static_cast<std::size_t>(i));
            if (HasColumns(argument) && differ(Token->GetArgumentToken(0), argument)) return true;
        }
    }
    return false;
}

// ---- Conditions outside the joins --------------------------------------------------------

void TVORKELQueryManager::AddScanCondition(TVORKELExprToken* Condition) {
    // The tree object holds the existing condition while the new one is joined to it with AND, and
    // release() hands the root back to the member. Condition belongs to the query afterwards, so
    // the caller must not free it or add it a second time.
    vorkellb::TVORKELExprTree tree(FScanExpressionTokens);
    vorkellb::AddAndCondition(tree, vorkellb::TVORKELExprTree(Condition));
    FScanExpressionTokens = tree.release();
    // The stored root must not point to a parent, since the condition may have been taken out of a
    // larger expression.
    FScanExpressionTokens->UpperExpToken = nullptr;
    FHasScanExpressions = true;
}

void TVORKELQueryManager::AddTempScanCondition(TVORKELExprToken* Condition) {
    vorkellb::TVORKELExprTree tree(FTempScanExpressionTokens);
    vorkellb::AddAndCondition(tree, vorkellb::TVORKELExprTree(Condition));
    FTempScanExpressionTokens = tree.release();
    FTempScanExpressionTokens->UpperExpToken = nullptr;
    FHasTempScanExpressions = true;
}

// ---- Building the joins ------------------------------------------------------------------

void TVORKELQueryManager::AddCartesianJoins() {
    // Links each table to the next one in list order with an untyped join, so A, B, C gets A to B
    // and B to C. These links hold the FROM list together until RemoveRedundantJoins deletes those
    // that typed joins replace. A single table gets no link and does not set FJoinedResult.
    for (int32_t i = 0; i + 1 < FSourceTables.GetCount(); ++i) {
        SourceTable(i)->AddJoin(jtNone, nullptr, SourceTable(i + 1));
        FJoinedResult = true;
    }
}

// Finds the table from which a join to Target can start, or nullptr when the condition reads no
// other table. It also changes the condition: comparisons are turned round where needed so that
// the left operand reads the source side. The columns must already be bound.
TVORKELSourceTable* TVORKELQueryManager::FindJoinSourceTable(TVORKELExprToken* Token, TVORKELSourceTable* Target) {
    if (Token == nullptr) return nullptr;
    if (Token->TokenType == vorkellb::etBINARY &&
        (Token->TokenOperator == vorkellb::eoAND || Token->TokenOperator == vorkellb::eoOR)) {
        // Both operands are visited even if the first already yields a table, because the visit
        // also turns the comparisons inside them round.
        TVORKELSourceTable* left = FindJoinSourceTable(Token->LeftExpToken, Target);
        TVORKELSourceTable* right = FindJoinSourceTable(Token->RightExpToken, Target);
        if (left == nullptr) return right;
        if (right == nullptr) return left;
        // Of two candidates the one later in join order is taken, since by then the earlier one
        // has been reached too. With A at 1 and B at 2, a condition on C that reads both starts
        // from B.
        return left->FJoinOrder > right->FJoinOrder ? left : right;
    }
    if (IsLogical(Token, vorkellb::eoNOT)) return FindJoinSourceTable(Token->LeftExpToken, Target);
    if (IsBinaryComparison(Token)) {
        const bool leftColumns = HasColumns(Token->LeftExpToken);
        const bool rightColumns = HasColumns(Token->RightExpToken);
        if (leftColumns && rightColumns) {
            TVORKELSourceTable* left = joinwalk::FirstColumnTable(Token->LeftExpToken);
            if (left != nullptr && left != Target) return left;
            TVORKELSourceTable* right = joinwalk::FirstColumnTable(Token->RightExpToken);
            if (right != nullptr && right != Target) {
                // With target B, the condition B.x = A.y has the target on the left. It is
                // reversed so that A.y becomes the left operand, and A is returned.
                vorkellb::ReverseCompareToken(Token);
                return right;
            }
            return nullptr;
        }
        // With columns on one side only, that operand is searched by itself. A plain column yields
        // nullptr, so A.x = 5 does not name a source table.
        if (leftColumns) return FindJoinSourceTable(Token->LeftExpToken, Target);
        if (rightColumns) return FindJoinSourceTable(Token->RightExpToken, Target);
        return nullptr;
    }
    // Arguments are not reordered here; the first argument that reads a table other than Target
    // decides.
    if ((Token->TokenType == vorkellb::etEXTBINARY || Token->TokenType == vorkellb::etFUNC) &&
        Token->ArgumentCount() > 0 && HasColumns(Token->GetArgumentToken(0))) {
        for (TVORKELExprToken* argument : Token->ArgumentExpTokens) {
            if (!HasColumns(argument)) continue;
            TVORKELSourceTable* table = joinwalk::FirstColumnTable(argument);
            if (table != nullptr && table != Target) return table;
        }
    }
    return nullptr;
}

// Checks that a condition reads no table placed after Target in join order, as such a table has no
// row yet when Target is joined. Target itself is allowed. An absent operand counts as fulfilled,
// which lets the recursion pass null children.
bool TVORKELQueryManager::ConditionPrecedesTarget(TVORKELExprToken* Token, const TVORKELSourceTable* Target) {
    if (Token == nullptr) return true;
    if (Token->TokenType == vorkellb::etFIELD) {
        auto* query = dynamic_cast<TVORKELQueryManager*>(Token->SourceObject);
        if (query != nullptr && query != this) return true;  // a sub-select's column
        // A column that has no table yet is bound on the spot. If that fails, DataSource stays
        // null and the column does not stop the condition.
        if (Token->DataSource == nullptr && !Token->FieldName.empty()) BindStatementColumn(*Token);
        auto* table = dynamic_cast<TVORKELSourceTable*>(Token->DataSource);
        if (table != nullptr && table->FJoinOrder > Target->FJoinOrder) return false;
    }
    if (!ConditionPrecedesTarget(Token->LeftExpToken, Target)) return false;
    if (!ConditionPrecedesTarget(Token->RightExpToken, Target)) return false;
    for (TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        if (!ConditionPrecedesTarget(argument, Target)) return false;
    }
    return true;
}

// Turns each stored ON condition into a typed join on its source table. The join orders must
// already be numbered, because the checks below compare them.
void TVORKELQueryManager::AddJoinExpressions(bool AllowUnknownTypes) {
    vorkellb::TVORKELExprVerifier& verifier = Verifier();
    for (int32_t i = 0; i < FJoinExpressions.GetCount(); ++i) {
        auto* expression = static_cast<TVORKELJoinExpression*>(FJoinExpressions.GetObjectAt(i));
        TVORKELExprToken* condition = expression->JoinTokens;
        TVORKELSourceTable* target = expression->TargetTable;
        if (condition == nullptr) continue;
        VerifyJoinExpression(condition, AllowUnknownTypes, true);
        TVORKELSourceTable* source = FindJoinSourceTable(condition, target);
        // The code after this uses source without another test, so it depends on GeneralError not
        // returning.
        if (source == nullptr) {
            verifier.GeneralError(condition->Line, condition->Column,
                                  "JOIN clause expression for table " + target->AliasName() + " is invalid");
        }
        // The source must come before the target and no column may come from a later table. With
        // A, B, C at 1, 2, 3, an ON condition for B that also reads C is rejected because 3 is
        // greater than 2.
        if (source->FJoinOrder >= target->FJoinOrder || !ConditionPrecedesTarget(condition, target)) {
            verifier.GeneralError(condition->Line, condition->Column,
                                  "Table correlation name " + source->AliasName() +
                                      " in JOIN clause expression is invalid");
        }
        // The condition passes to the join, and clearing the pointer first leaves it with a single
        // owner.
        expression->JoinTokens = nullptr;
        source->AddJoin(expression->JoinType, condition, target);
        FJoinedResult = true;
    }
}

void TVORKELQueryManager::ConvertRightOuterJoins() {
    // A cartesian join to a table that a typed join also leads to only
    // linked the FROM list; turning a right outer join round must not follow
    // it back (it would move that table's source behind it). Such joins go
    // later anyway (RemoveRedundantJoins).
    bool rightOuter = false;
    for (int32_t i = 0; i < FSourceTables.GetCount() && !rightOuter; ++i) {
        TVORKELSourceTable* table = SourceTable(i);
        for (int32_t j = 0; j < table->Joins().GetCount(); ++j) {
            if (table->Join(j)->FJoinType == jtRightOuter) rightOuter = true;
        }
    }
    // Leaving here keeps the cartesian joins untouched when there is nothing to turn round.
    if (!rightOuter) return;
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = SourceTable(i);
        // Runs from the last join to the first because Delete moves up the joins behind the
        // deleted one.
        for (int32_t j = table->Joins().GetCount() - 1; j >= 0; --j) {
            TVORKELJoin* join = table->Join(j);
            if (join->FJoinType == jtNone && IsTargetOfOtherJoin(join, join->FTargetTable)) table->Joins().Delete(j);
        }
    }
    bool changed = true;
    // Each round reverses one chain and then starts again from the first table, since the reversal
    // changes both the list order and the joins that the inner loop walks over. The join orders
    // are renumbered from the new list before the next search.
    while (changed) {
        changed = false;
        for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
            TVORKELSourceTable* table = SourceTable(i);
            if (!ChainHasJoinType(jtRightOuter, table)) continue;
            TVORKELSourceTable* root = FindJoinChainRoot(table);
            if (FQueryType != qtSelect && root == MasterSourceTable()) {
                // The table being changed would become the outer join's target.
                Verifier().GeneralError(root->FLine, root->FColumn,
                                        root->TableName() + " table cannot be the target of a RIGHT OUTER JOIN");
            }
            ReverseJoin(jtRightOuter, table);
            NumberJoinOrders();
            changed = true;
            break;
        }
    }
}

// Turns the path of joins that leads to Table round, so that Table becomes its start. For A RIGHT
// OUTER JOIN B, the join moves from A to B, becomes a left outer join with A as its target, and
// the list A, B becomes B, A. A table without a source is left as it is, which ends the recursion.
void TVORKELQueryManager::ReverseJoin(TVORKELJoinType JoinType, TVORKELSourceTable* Table) {
    TVORKELSourceTable* source = FindJoinSource(JoinType, Table);
    // A right outer join may lie further up behind inner joins, as ChainHasJoinType also assumes,
    // so the inner join is followed when no right outer join leads here directly. An untyped link
    // is the last choice.
    if (source == nullptr && JoinType == jtRightOuter) source = FindJoinSource(jtInner, Table);
    if (source == nullptr) source = FindJoinSource(jtNone, Table);
    if (source == nullptr) return;
    // The source's own incoming joins are turned first. This can add a join to the source, so its
    // joins are counted only afterwards.
    ReverseJoin(JoinType, source);
    const int32_t joinsBefore = source->Joins().GetCount();
    int32_t index = -1;
    for (int32_t i = 0; i < joinsBefore; ++i) {
        if (source->Join(i)->FTargetTable == Table) {
            index = i;
            break;
        }
    }
    if (index < 0) ExecuteError("Internal error: join optimization error");
    // Extract takes the join out of the list without destroying it, because the same object is
    // inserted under Table below.
    auto* join = static_cast<TVORKELJoin*>(source->Joins().Extract(index));
    join->FTargetTable = source;
    join->FSourceTable = Table;
    // The ends have been swapped, so the operands must be swapped too for the left one to read the
    // source side again.
    join->FlipJoinTokens();
    if (join->FJoinType == jtRightOuter) join->FJoinType = jtLeftOuter;
    Table->Joins().Insert(Table->GetJoinPosition(join), join);
    MoveSourceTable(source, Table, joinsBefore > 1);
    // If the source has further joins, Table is placed directly before it, and the other targets
    // of Table are then moved in between. For inner joins A to B to C reversed at C, the list goes
    // from A, B, C to B, A, C and then to C, B, A.
    if (joinsBefore > 1) {
        for (int32_t i = 0; i < Table->Joins().GetCount(); ++i) {
            TVORKELJoin* other = Table->Join(i);
            if (other != join) MoveSourceTable(source, other->FTargetTable, true);
        }
    }
}

// With Insert, V is moved directly before A. Without it, A takes the position V had: moving A in
// the list A, B, C to V = C gives B, C, A.
void TVORKELQueryManager::MoveSourceTable(TVORKELSourceTable* A, TVORKELSourceTable* V, bool Insert) {
    const int32_t a = FSourceTables.Find(A);
    const int32_t v = FSourceTables.Find(V);
    if (a < 0 || v < 0) ExecuteError("Internal error: join optimization error");
    if (Insert) {
        TVORKELBaseObject* moving = FSourceTables.Extract(v);
        // A is looked up again because taking V out shifts A down by one when V stood before it.
        FSourceTables.Insert(FSourceTables.Find(A), moving);
    } else {
        TVORKELBaseObject* moving = FSourceTables.Extract(a);
        // The index was read before A was taken out, so an A that stood before V ends up directly
        // behind it.
        FSourceTables.Insert(v, moving);
    }
}

// Leaves each table as the target of at most one typed join. An untyped link is dropped when a
// typed join leads to the same table, but two typed joins to one table are an error in the
// statement.
void TVORKELQueryManager::RemoveRedundantJoins() {
    for (int32_t t = 0; t < FSourceTables.GetCount(); ++t) {
        TVORKELSourceTable* table = SourceTable(t);
        for (int32_t j = table->Joins().GetCount() - 1; j >= 0; --j) {
            TVORKELJoin* join = table->Join(j);
            TVORKELSourceTable* target = join->FTargetTable;
            if (IsTargetOfOtherJoin(join, target)) {
                if (join->FJoinType != jtNone) {
                    const TVORKELExprToken* at = join->GetJoinTokens();
                    // The error points at the join condition, or at the table's place in the
                    // statement when the join has none.
                    Verifier().GeneralError(at != nullptr ? at->Line : target->FLine,
                                            at != nullptr ? at->Column : target->FColumn,
                                            "Table correlation name " + target->AliasName() +
                                                " is the target of multiple join conditions in the WHERE or JOIN "
                                                "clause");
                }
                table->Joins().Delete(j);
            } else if (join->FJoinType == jtNone && target->FJoinOrder == 1) {
                table->Joins().Delete(j);
            }
        }
    }
}

// Puts the list into the order of the FJoinOrder values. NumberJoinOrders works the other way and
// derives those values from the list positions.
void TVORKELQueryManager::SortSourceTables() { FSourceTables.Sort(CompareJoinOrder); }

// Orders count from 1, so the first table gets 1. This has to follow any move within the list, or
// comparisons of FJoinOrder use old positions.
void TVORKELQueryManager::NumberJoinOrders() {
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) SourceTable(i)->FJoinOrder = static_cast<uint16_t>(i + 1);
}

void TVORKELQueryManager::ReduceJoins() {
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) SourceTable(i)->ReduceJoins();
}

void TVORKELQueryManager::VerifyJoins(bool AllowUnknownTypes, bool SetupParameters) {
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) SourceTable(i)->VerifyJoins(AllowUnknownTypes, SetupParameters);
}

// ---- Queries over the graph -----------------------------------------------------------------

TVORKELSourceTable* TVORKELQueryManager::FindJoinSource(TVORKELJoinType JoinType,
                                                        const TVORKELSourceTable* Table) const {
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* source = SourceTable(i);
        if (source->IsJoinedTo(JoinType, Table)) return source;
    }
    return nullptr;
}

bool TVORKELQueryManager::HasInnerJoinSource(const TVORKELSourceTable* Table) const {
    return FindJoinSource(jtInner, Table) != nullptr;
}

// Looks for a join of this type into Table or into a table above it that is reached through inner
// joins. For A RIGHT OUTER JOIN B INNER JOIN C the answer for C is true by way of B. An outer join
// of another type ends the climb.
bool TVORKELQueryManager::ChainHasJoinType(TVORKELJoinType JoinType, const TVORKELSourceTable* Table) const {
    std::set<const TVORKELSourceTable*> seen;
    // The set of visited tables ends the climb when the joins form a circle.
    while (Table != nullptr && seen.insert(Table).second) {
        if (FindJoinSource(JoinType, Table) != nullptr) return true;
        Table = FindJoinSource(jtInner, Table);
    }
    return false;
}

// Climbs typed joins to the table where the chain starts, trying inner, then left outer, then
// right outer sources. Untyped links are not followed, so a table that only such links lead to is
// its own root. In a circle, the first table met twice is returned.
TVORKELSourceTable* TVORKELQueryManager::FindJoinChainRoot(TVORKELSourceTable* Table) const {
    std::set<const TVORKELSourceTable*> seen;
    while (Table != nullptr && seen.insert(Table).second) {
        TVORKELSourceTable* source = FindJoinSource(jtInner, Table);
        if (source == nullptr) source = FindJoinSource(jtLeftOuter, Table);
        if (source == nullptr) source = FindJoinSource(jtRightOuter, Table);
        if (source == nullptr) return Table;
        Table = source;
    }
    return Table;
}

// Untyped joins are not counted as other joins, though Join itself may be untyped. That is how
// RemoveRedundantJoins finds links that a typed join has made needless.
bool TVORKELQueryManager::IsTargetOfOtherJoin(const TVORKELJoin* Join, const TVORKELSourceTable* Table) const {
    for (int32_t t = 0; t < FSourceTables.GetCount(); ++t) {
        TVORKELSourceTable* source = SourceTable(t);
        for (int32_t j = 0; j < source->Joins().GetCount(); ++j) {
            const TVORKELJoin* other = source->Join(j);
            if (other != Join && other->FJoinType != jtNone && other->FTargetTable == Table) return true;
        }
    }
    return false;
}

// Searches from Source along typed joins in their own direction, through any number of tables.
// With joins A to B and B to C, C is joined through A but A is not joined through C. Asking about
// Source itself gives true only if the joins lead back to it.
bool TVORKELQueryManager::IsJoinedThrough(const TVORKELSourceTable* Source, const TVORKELSourceTable* Table) const {
    std::vector<const TVORKELSourceTable*> pending{Source};
    std::set<const TVORKELSourceTable*> seen{Source};
    while (!pending.empty()) {
        const TVORKELSourceTable* table = pending.back();
        pending.pop_back();
        // The const is cast away to call the join accessors; the search itself changes nothing in
        // the table.
        auto* mutableTable = const_cast<TVORKELSourceTable*>(table);
        for (int32_t j = 0; j < mutableTable->Joins().GetCount(); ++j) {
            const TVORKELJoin* join = mutableTable->Join(j);
            if (join->FJoinType == jtNone) continue;
            if (join->FTargetTable == Table) return true;
            // Each table is queued once, so circular joins cannot keep the loop running.
            if (seen.insert(join->FTargetTable).second) pending.push_back(join->FTargetTable);
        }
    }
    return false;
}

}  // namespace vorkelsq
