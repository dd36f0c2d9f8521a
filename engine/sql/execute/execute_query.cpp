// The common frame of a statement's execution: timing, the plan's header and
// closing lines, the sub-queries and merge queries first, then the statement
// by its kind. SELECT, INSERT, UPDATE and DELETE are refused here with an
// execution error until their execution is part of the engine.
#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/os/os_sync.h"

namespace vorkelsq {

namespace {

const char* KindName(uint8_t QueryType) {
    switch (QueryType) {
        case qtSelect: return "SELECT";
        case qtInsert: return "INSERT";
        case qtUpdate: return "UPDATE";
        case qtDelete: return "DELETE";
        default: return "this";
    }
}

}  // namespace

bool TVORKELQueryManager::ExecuteQuery(vorkelen::TVORKELCursor*& ResultSet) {
    // 1.
    const uint32_t start = vorkellb::OSGetTickCount();
    if (GeneratePlan()) WritePlanHeader();
    // 2.
    for (int32_t i = 0; i < FSubQueries.GetCount(); ++i) {
        vorkelen::TVORKELCursor* ignored = nullptr;
        if (!static_cast<TVORKELQueryManager*>(FSubQueries.GetObjectAt(i))->ExecuteQuery(ignored)) return false;
    }
    for (int32_t i = 0; i < FMergeQueries.GetCount(); ++i) {
        vorkelen::TVORKELCursor* ignored = nullptr;
        if (!static_cast<TVORKELQueryManager*>(FMergeQueries.GetObjectAt(i))->ExecuteQuery(ignored)) return false;
    }
    // 3.
    ResultSet = nullptr;
    FRowsAffected = 0;
    switch (FQueryType) {
        case qtSelect:
        case qtInsert:
        case qtUpdate:
        case qtDelete:
            ExecuteError(std::string("Execution of ") + KindName(FQueryType) +
                         " statements is not available in this build");
        default:
            ExecuteDefinitionStatement();
            break;
    }
    // 4.
    const uint32_t end = vorkellb::OSGetTickCount();
    FExecutionTime = end > start ? static_cast<double>(end - start) / 1000.0 : 0.0;
    // 5.
    if (GeneratePlan()) WritePlanClosing();
    return true;
}

void TVORKELQueryManager::SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                                            bool SendProgress) {
    static_cast<void>(NewDatabaseName);
    static_cast<void>(NewTableName);
    static_cast<void>(SendProgress);
    ExecuteError("Saving a result to a table is not available in this build");
}

}  // namespace vorkelsq
