// The execution plan: the line writer that wraps each item at 80 columns,
// the frame of a query's plan (header, "Tables Involved", result-set
// generation, scan conditions, join execution, sub-query filters, closing
// line), and the forwarders that pass the cursors' progress, log and
// data-loss notifications on to the statement manager's callbacks.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "platform/core/format_settings.h"

namespace vorkelsq {

namespace {

// This is both the wrap limit and the length of the ruled lines. WrapPlanText cuts only lines
// longer than this, so a rule of exactly 80 signs stays on one line, even one made of hyphens,
// which are break characters.
constexpr std::size_t kPlanWidth = 80;
const std::string kCRLF = "\r\n";

// The break character stays at the end of the line it closes, so wrapping adds line ends but drops
// nothing from the text. Because a hyphen counts, a word such as "PARTIALLY-OPTIMIZED" can be
// split after its hyphen.
bool IsBreakAfter(char C) { return C == ' ' || C == ',' || C == '-'; }

// Text with CR LF at each existing CR, LF or CR LF and at each wrap: after
// the last blank, comma or hyphen that keeps the line within 80 columns, or
// at column 80 when the line has none.
std::string WrapPlanText(const std::string& Text) {
    std::string out;
    std::string line;
    // Moves the collected line to the output in pieces of at most 80. The last piece, 80 or
    // shorter, is appended without a line end and is not removed from the line, so a caller that
    // goes on collecting must clear it.
    auto flushWrapped = [&](bool Final) {
        while (line.size() > kPlanWidth) {
            // The full width is the fallback for a line with no break character. The search below
            // runs down from column 80 to column 1, so the cut is at least 1 and each pass
            // shortens the line, which ends the loop.
            std::size_t cut = kPlanWidth;
            for (std::size_t i = kPlanWidth; i > 0; --i) {
                if (IsBreakAfter(line[i - 1])) {
                    cut = i;
                    break;
                }
            }
            out += line.substr(0, cut);
            out += kCRLF;
            line.erase(0, cut);
        }
        if (Final) out += line;
    };
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            flushWrapped(true);
            out += kCRLF;
            // The flush leaves the tail in the line; without this it would be written again with
            // the next line's text.
            line.clear();
            // The LF of a CR LF pair is skipped so that the pair gives one line end. An LF
            // followed by a CR still counts as two.
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
            continue;
        }
        line += c;
    }
    // The text after the last line end has not been written yet. For empty text this adds nothing,
    // and the result is an empty string.
    flushWrapped(true);
    return out;
}

// Blanks and control characters, line ends included, are cut from the end. The comparison is made
// on unsigned bytes because a byte from 0x80 up could be negative as a plain char and would then
// be cut as if it were a blank.
std::string TrimRight(const std::string& Text) {
    std::size_t end = Text.size();
    while (end > 0 && static_cast<unsigned char>(Text[end - 1]) <= ' ') --end;
    return Text.substr(0, end);
}

// The empty name is for a query that is no operand of a set operation; WritePlanHeader asks for a
// name only when the merge type is not mtNone.
const char* MergeTypeName(TVORKELMergeType Type) {
    switch (Type) {
        case mtUnion: return "UNION";
        case mtUnionAll: return "UNION ALL";
        case mtIntersect: return "INTERSECT";
        case mtIntersectAll: return "INTERSECT ALL";
        case mtExcept: return "EXCEPT";
        case mtExceptAll: return "EXCEPT ALL";
        default: return "";
    }
}

const char* LevelName(vorkellb::TVORKELOptimizeLevel Level) {
    switch (Level) {
        case vorkellb::olFull: return "OPTIMIZED";
        case vorkellb::olPartial: return "PARTIALLY-OPTIMIZED";
        default: return "UN-OPTIMIZED";
    }
}

// The general float format with up to 15 significant digits and the user's
// decimal separator.
std::string FormatSeconds(double Seconds) {
    char text[64];
    // Fifteen digits keep binary rounding out of the text: 100 ticks give 0.1 seconds and print as
    // "0.1", where seventeen digits would print 0.10000000000000001.
    std::snprintf(text, sizeof(text), "%.15g", Seconds);
    std::string result = text;
    const char16_t separator = platform::GetFormatSettings().DecimalSeparator;
    // The text is replaced byte by byte, so only a separator below 0x80 fits; with any other the
    // point stays. With a comma, 1234 ticks become "1,234".
    if (separator != u'.' && separator < 0x80) std::replace(result.begin(), result.end(), '.', static_cast<char>(separator));
    return result;
}

std::string ExpressionText(const vorkellb::TVORKELExprToken* Tree) {
    std::string text;
    if (Tree != nullptr) vorkellb::ExpressionToText(Tree, text);
    return text;
}

}  // namespace

// Each call adds one item to the plan list, even when wrapping puts several CR LF separated lines
// into it. Without a statement manager or a plan list the text is dropped. GeneratePlan is not
// tested here: the callers do that, which also spares them building the text.
void TVORKELQueryManager::AddPlanLine(const std::string& Text) {
    platform::TStringList* plan = FStatementManager != nullptr ? FStatementManager->Plan() : nullptr;
    if (plan != nullptr) plan->Add(WrapPlanText(Text));
}

void TVORKELQueryManager::AddPlanBlank() { AddPlanLine(std::string()); }

// ExecuteQuery calls this before it runs the sub-queries and merge queries, so their sections
// follow the header of the query that contains them. The merge type is tested before the sub-query
// case, so an operand of a set operation is headed by its operation, such as "UNION ALL query".
void TVORKELQueryManager::WritePlanHeader() {
    const std::string equals(kPlanWidth, '=');
    const std::string dashes(kPlanWidth, '-');
    if (IsTopQuery() && FMergeType == mtNone) {
        AddPlanLine(equals);
        AddPlanLine("SQL statement (Executed with 4.50 Build 6)");
        AddPlanLine(equals);
    } else if (FMergeType != mtNone) {
        AddPlanLine(dashes);
        AddPlanLine(std::string(MergeTypeName(FMergeType)) + " query");
        AddPlanLine(dashes);
    } else {
        AddPlanLine(dashes);
        AddPlanLine("Sub-query");
        AddPlanLine(dashes);
    }
    AddPlanBlank();
    std::string text = StatementText;
    if (IsTopQuery() && FMergeType == mtNone && FStatementManager != nullptr) text = FStatementManager->SQLText();
    // Line ends left at the end of the statement would each become a further line in the wrapped
    // text, on top of the blank item that follows.
    AddPlanLine(TrimRight(text));
    AddPlanBlank();
}

// Needs FRowsAffected and FExecutionTime, so ExecuteQuery calls it after the statement has run and
// the time is taken. The time of a top query includes its sub-queries and merge queries. When one
// of those returns false, ExecuteQuery returns at once and the outer query gets no closing lines.
void TVORKELQueryManager::WritePlanClosing() {
    if (IsTopQuery() && FMergeType == mtNone) {
        const std::string equals(kPlanWidth, '=');
        AddPlanLine(equals);
        AddPlanLine(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " + FormatSeconds(FExecutionTime) +
                    " seconds");
        AddPlanLine(equals);
    } else {
        AddPlanLine(std::string(kPlanWidth, '-'));
        AddPlanBlank();
    }
}

// Does more than write: it also refreshes the source cursors, and StartExecution relies on that
// whether or not a plan is wanted. Returning early when there is no plan would let a repeated
// execution read stale tables.
void TVORKELQueryManager::WriteTablesInvolved() {
    const bool plan = GeneratePlan();
    if (plan) {
        AddPlanLine("Tables Involved");
        AddPlanLine("---------------");
        AddPlanBlank();
    }
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = SourceTable(i);
        auto* cursor = dynamic_cast<vorkelen::TVORKELCursor*>(table->FCursor);
        if (cursor == nullptr) continue;
        // Without strict change detection a cursor compares the table's
        // files with its table manager's headers only when it misses the
        // cache: Refresh compares them now, so that another session's or
        // process's writes are seen however much of the table is cached.
        cursor->Refresh();
        // A canned result reads every source table from an end of its
        // range next: finding each cursor's last record again is wasted.
        // The range of the last execution's read by key is replaced before
        // any read; counting its keys now would be wasted as well.
        if (FLiveResult || FInPlaceResult || cursor->GetIsRemote()) {
            cursor->ForceRefresh();
        } else {
            // The range has to go before the refresh on the next line, since that refresh is what
            // would count its keys.
            if (FDriverOnKeyIndex && FSourceTables.GetCount() == 1) cursor->ClearRange();
            cursor->ForceRefreshUnpositioned();
        }
        // Must stay below the refreshes, which are needed without a plan too. The row count
        // written next is then the refreshed one.
        if (!plan) continue;
        AddPlanLine(table->TableName() + " (" + table->AliasName() + ") table opened " +
                    (cursor->GetExclusive() ? "exclusive" : "shared") + ", has " +
                    std::to_string(cursor->GetRecordCount()) + " rows");
    }
    if (plan) AddPlanBlank();
}

// ExecuteSelect calls this before any row is generated, so the text is derived from the query's
// flags alone and not from what the execution did.
void TVORKELQueryManager::WriteResultSetPlan() {
    if (!GeneratePlan()) return;
    auto* driver = MasterSourceTable();
    const std::string driverName = driver != nullptr ? driver->TableName() : std::string();
    // Shared by live results and by canned results that are read along an existing index. If the
    // driver's cursor or the index definition is not found, the index name stays empty and the
    // line is still written.
    auto orderedByIndex = [&](uint8_t Position) {
        if (Position == vorkelen::PhysicalOrder) {
            AddPlanLine("Result set will be in physical record order for the table " + driverName);
        } else if (Position == vorkelen::PrimaryIndexPosition) {
            AddPlanLine("Result set will be ordered by the primary index for the table " + driverName);
        } else {
            std::string indexName;
            auto* cursor = driver != nullptr ? dynamic_cast<vorkelen::TVORKELCursor*>(driver->FCursor) : nullptr;
            if (cursor != nullptr && cursor->GetIndexDefinition(Position) != nullptr) {
                indexName = cursor->GetIndexDefinition(Position)->IndexName;
            }
            AddPlanLine("Result set will be ordered by the secondary index " + indexName + " for the table " +
                        driverName);
        }
        AddPlanBlank();
    };
    AddPlanLine("Result Set Generation");
    AddPlanLine("---------------------");
    AddPlanBlank();
    if (FInPlaceResult) {
        AddPlanLine("Result set will be live");
        AddPlanBlank();
        AddPlanLine("Result set will consist of one or more rows");
        AddPlanBlank();
        // A live result is the driver's own cursor, so its order can only be that of one of the
        // driver's indexes or the physical order; no temporary index is considered here.
        orderedByIndex(FOrderedResult ? FOrderByIndexPos : vorkelen::PhysicalOrder);
        return;
    }
    AddPlanLine("Result set will be canned");
    AddPlanBlank();
    // The cases are tested in the same order in which ExecuteSelect picks its row generator:
    // single row, grouped, distinct, plain. A query with several of these flags set is thus
    // described by the generator that runs; keep both orders alike.
    if (FSingleRowResult) {
        AddPlanLine("Result set will consist of one grouped row");
        AddPlanBlank();
    } else if (FGroupedResult) {
        AddPlanLine("Result set will consist of one or more grouped rows");
        AddPlanBlank();
        AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
        AddPlanBlank();
        for (int32_t i = 0; i < FGroupByFields.GetCount(); ++i) {
            auto* item = static_cast<TVORKELGroupByField*>(FGroupByFields.GetObjectAt(i));
            // An item without a field name is a computed expression and is shown by its literal
            // text.
            AddPlanLine(item->FieldName.empty() ? item->ExpressionLiteral : item->FieldName);
        }
        AddPlanBlank();
        if (FHasHavingExpression) {
            AddPlanLine("The expression:");
            AddPlanBlank();
            AddPlanLine(ExpressionText(FHavingExpressionTokens));
            AddPlanBlank();
            AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
            AddPlanBlank();
        }
    } else if (FDistinctResult) {
        AddPlanLine("Result set will consist of one or more distinct rows");
        AddPlanBlank();
        AddPlanLine(
            "Duplicate result set rows will be removed using a temporary index on all of the result set columns");
        AddPlanBlank();
    } else {
        AddPlanLine("Result set will consist of one or more rows");
        AddPlanBlank();
    }
    if (FOrderedResult) {
        // The same flag makes the generators of plain and distinct rows set the driver to
        // FOrderByIndexPos, so no sorting index is reported in this case.
        if (FOrderByExistingIndex) {
            orderedByIndex(FOrderByIndexPos);
        } else {
            AddPlanLine(FOrderByCaseInsensitive
                            ? "Result set will be ordered by the following column(s) using a case-insensitive "
                              "temporary index:"
                            : "Result set will be ordered by the following column(s) using a case-sensitive "
                              "temporary index:");
            AddPlanBlank();
            for (int32_t i = 0; i < FOrderByFields.GetCount(); ++i) {
                auto* item = static_cast<TVORKELOrderByField*>(FOrderByFields.GetObjectAt(i));
                const std::string name = item->FieldName.empty() ? item->ExpressionLiteral : item->FieldName;
                AddPlanLine(name + " " + (item->Descending ? "DESC" : "ASC"));
            }
            AddPlanBlank();
        }
    } else if (FGroupedResult && !FSingleRowResult) {
        AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
        AddPlanBlank();
    }
    if (FMergeQueries.GetCount() > 0) {
        AddPlanLine(
            "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, and "
            "any distinct merging will use a temporary index");
        AddPlanBlank();
    }
}

// Called after both passes of OptimizeWhere.
void TVORKELQueryManager::WriteScanPlan() {
    if (!GeneratePlan() || !FHasScanExpressions || FScanExpressionTokens == nullptr) return;
    AddPlanLine("Scan Expression Execution");
    AddPlanLine("-------------------------");
    AddPlanBlank();
    AddPlanLine("The expression:");
    AddPlanBlank();
    AddPlanLine(ExpressionText(FScanExpressionTokens));
    AddPlanBlank();
    AddPlanLine(
        "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is generated");
    AddPlanBlank();
}

void TVORKELQueryManager::WriteJoinPlan() {
    if (!GeneratePlan()) return;
    AddPlanLine("Join Execution");
    AddPlanLine("--------------");
    AddPlanBlank();
    if (FJoinOptimizeCosts) {
        AddPlanLine("Costs ARE being taken into account when executing this join");
        AddPlanLine(
            "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
            "considering costs when optimizing this join");
    } else {
        AddPlanLine("Costs ARE NOT being taken into account when executing this join");
        AddPlanLine(
            "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider "
            "costs when optimizing this join");
    }
    AddPlanBlank();
}

// The first parameter hides the helper function of the same name inside this method, so the caller
// must pass finished text rather than a token tree.
void TVORKELQueryManager::WriteSubQueryFilterPlan(const std::string& ExpressionText, bool Rewritten,
                                                  vorkellb::TVORKELOptimizeLevel Level, int64_t Cost) {
    if (!GeneratePlan()) return;
    AddPlanLine("Sub-Query Execution");
    AddPlanLine("-------------------");
    AddPlanBlank();
    AddPlanLine("The expression:");
    AddPlanBlank();
    AddPlanLine(ExpressionText);
    AddPlanBlank();
    // With Rewritten true, olPartial and a cost of 120 the sentence is 98 characters long. Column
    // 80 falls on the last letter of "bytes", which is no break character, so WrapPlanText cuts
    // after the blank in column 75 and "bytes per candidate row" starts the second line.
    AddPlanLine(std::string(Rewritten ? "has been rewritten and is " : "is ") + LevelName(Level) +
                " and is estimated to cost " + std::to_string(Cost) + " bytes per candidate row");
    AddPlanBlank();
}

// ---- Forwarders -----------------------------------------------------------------

void TVORKELQueryManager::DoAbortProgress(uint16_t PercentDone, bool& Abort) {
    if (FStatementManager != nullptr && FStatementManager->OnAbortProgress) {
        FStatementManager->OnAbortProgress(PercentDone, Abort);
    }
}

void TVORKELQueryManager::DoProgress(uint16_t PercentDone) {
    if (FStatementManager != nullptr && FStatementManager->OnProgress) FStatementManager->OnProgress(PercentDone);
}

void TVORKELQueryManager::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) {
    if (FStatementManager != nullptr && FStatementManager->OnSteppedProgress) {
        FStatementManager->OnSteppedProgress(Step, PercentDone);
    }
}

// Continue and StopAsking are answers from the handler; with none set they come back unchanged.
// DataLostHandled tells a caller beforehand whether there is a handler to answer.
void TVORKELQueryManager::DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                     bool& StopAsking) {
    if (FStatementManager != nullptr && FStatementManager->OnDataLost) {
        FStatementManager->OnDataLost(Cause, ContextInfo, Continue, StopAsking);
    }
}

bool TVORKELQueryManager::DataLostHandled() const {
    return FStatementManager != nullptr && static_cast<bool>(FStatementManager->OnDataLost);
}

void TVORKELQueryManager::DoLog(const std::string& LogMessage) {
    if (FStatementManager != nullptr && FStatementManager->OnLog) FStatementManager->OnLog(LogMessage);
}

}  // namespace vorkelsq
