/*
 * Builds up and tears down one query object and answers its small questions about rights, ordering
 * and context. Raw pointers in the owning lists make this query responsible for its source tables,
 * sub-queries and merge queries, so the destructor frees a whole tree of queries in a fixed order.
 * The result goes through ReleaseResult, which first offers a temporary table to the session
 * through KeepResult and deletes the cursor only when that is refused. Session, database, parser
 * and verifier all come from the statement manager, which is referred to and not owned.
 */
#include "engine/sql/model/query_manager.h"

#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/cursor/core/cursor.h"
#include "engine/sql/results/result_pool.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/files/cache/result_files.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/values/field_definition.h"

namespace vorkelsq {

using vorkellb::FreeExpressionTree;

// The two string lists are made here because TransactionTables() dereferences its pointer without
// a test; FFields stays null until something needs it.
TVORKELQueryManager::TVORKELQueryManager(TVORKELStatementManager* Owner)
    : FStatementManager(Owner),
      FStopWords(std::make_unique<platform::TStringList>()),
      FTransactionTables(std::make_unique<platform::TStringList>()) {}

TVORKELQueryManager::~TVORKELQueryManager() {
    FFields.reset();
    FTransactionTables.reset();
    FStopWords.reset();
    // Every table's joins are cleared while all the source tables still exist; only then are the
    // tables themselves freed.
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) SourceTable(i)->Joins().Clear();
    FSourceTables.Clear();
    FExtraTables.Clear();
    FLastSmallestTable.Clear();
    FJoinExpressions.Clear();
    // The source tables are already cleared, so an in-place result's cursor has to be taken as
    // gone: ReleaseResult and KeepResult test FInPlaceResult before they would delete or read
    // through FResultCursor.
    ReleaseResult();
    // Hidden aggregate columns join ResultFields when the select list is
    // analysed; those of a statement that never got that far belong to no
    // owning list yet and are freed here.
    for (int32_t i = 0; i < FHiddenResultFields.GetCount(); ++i) {
        TVORKELBaseObject* hidden = FHiddenResultFields.GetObjectAt(i);
        // This has to run before FResultFields is cleared: a hidden column found there is freed by
        // that owning list, and deleting it here too would free it twice. FHiddenResultFields does
        // not own its items, so clearing it only drops pointers.
        if (FResultFields.Find(hidden) < 0) delete hidden;
    }
    FResultFields.Clear();
    FHiddenResultFields.Clear();
    FUpdateFields.Clear();
    FUpdateValues.Clear();
    FCreateFields.Clear();
    FCreateIndexes.Clear();
    FCreateTextIndex.reset();
    FreeFieldDefinitions();
    FreeIndexDefinitions();
    FOrderByFields.Clear();
    FGroupByFields.Clear();
    FreeExpressionTree(FWhereExpressionTokens);
    FreeExpressionTree(FHavingExpressionTokens);
    FreeExpressionTree(FScanExpressionTokens);
    FreeExpressionTree(FTempScanExpressionTokens);
    // Each query in these two owning lists runs this same destructor, which frees the queries
    // below it in turn.
    FSubQueries.Clear();
    FMergeQueries.Clear();
}

// When KeepResult succeeds it has already set both result pointers to null, so nothing is left to
// do. Otherwise the cursor is deleted first and its database closed after it; a second call finds
// null pointers and changes nothing.
void TVORKELQueryManager::ReleaseResult() {
    FResultEmpty = false;
    if (KeepResult()) return;
    // An in-place result is the driver table's own cursor, which its source
    // table closes.
    if (!FInPlaceResult) delete FResultCursor;
    FResultCursor = nullptr;
    if (FResultDatabaseManager != nullptr) {
        vorkelen::TVORKELSessionManager* session = SessionManager();
        vorkelen::TVORKELDatabaseManager* database = FResultDatabaseManager;
        FResultDatabaseManager = nullptr;
        if (session != nullptr) session->CloseDatabase(database, false);
    }
}

bool TVORKELQueryManager::KeepResult() {
    // The shape is used up by the first call whatever the outcome, so a later call returns false
    // at once. The explicit clear is needed because a moved-from string has no guaranteed content.
    std::string shape = std::move(FResultShape);
    FResultShape.clear();
    // A shape is only noted for the temporary result table this query made
    // or took.
    if (shape.empty() || FInPlaceResult || FResultCursor == nullptr || FResultDatabaseManager == nullptr) return false;
    vorkelen::TVORKELSessionManager* session = SessionManager();
    auto* cursor = static_cast<vorkelen::TVORKELCursor*>(FResultCursor);
    if (session == nullptr || cursor->GetDatabaseManager() != FResultDatabaseManager) return false;
    // Only a table as it was made, in no state a caller left behind, and
    // small enough to be wholly in memory.
    if (!cursor->GetIsOpen() || cursor->GetIsReset() || cursor->GetCachedUpdates() || cursor->GetInTransaction() ||
        cursor->GetRangeInEffect() || cursor->GetFiltersInEffect() || cursor->GetRecordSize() != FResultRecordSize ||
        cursor->GetFieldCount() != FResultFieldCount || cursor->GetIndexCount() != FResultIndexCount) {
        return false;
    }
    // Counts 64 bytes on top of each record, widened to 64 bits before multiplying so that a large
    // table cannot overflow. For example, 1000 records of 136 bytes count as 200000 bytes, which
    // is kept only if the memory limit is at least 800000.
    const int64_t bytes = static_cast<int64_t>(cursor->GetRecordCount()) * (cursor->GetRecordSize() + 64);
    if (bytes > vorkelen::ResultMemoryLimit() / 4) return false;
    std::unique_ptr<vorkelen::TVORKELCursor> owned(cursor);
    if (!KeepResultTable(*session, owned, std::move(shape))) {
        // On refusal the cursor is detached without being deleted, because FResultCursor still
        // points to it and ReleaseResult deletes it next.
        static_cast<void>(owned.release());
        return false;
    }
    // The kept table holds the use count on its database.
    FResultCursor = nullptr;
    // Cleared so that a later ReleaseResult does not close the database under the kept table.
    FResultDatabaseManager = nullptr;
    return true;
}

void TVORKELQueryManager::FreeFieldDefinitions() {
    // Drops the whole slot array; the next indexed access makes a new, empty one.
    FFieldDefinitions.Clear();
    FFieldCount = 0;
}

void TVORKELQueryManager::FreeIndexDefinitions() {
    for (int32_t i = 0; i <= FIndexCount && i < MaxIndexDefinitions; ++i) FIndexDefinitions[i].reset();
    FIndexDefinitions[MaxIndexDefinitions - 1].reset();
    FIndexCount = 0;
    // Leaves all the slots empty whatever FIndexCount said, so definitions stored beyond the count
    // go too.
    for (auto& definition : FIndexDefinitions) definition.reset();
}

std::unique_ptr<vorkellb::TVORKELSourceTableServices> TVORKELQueryManager::CreateSourceTable() {
    return std::make_unique<TVORKELSourceTable>(this);
}

void TVORKELQueryManager::AddExtraTable(std::unique_ptr<vorkellb::TVORKELSourceTableServices> Table) {
    auto* table = dynamic_cast<TVORKELSourceTable*>(Table.get());
    if (table == nullptr) return;  // not one of ours: nothing can own it here
    // Ownership leaves the smart pointer only after the cast has succeeded; on the early return
    // above, Table still owns the object and frees it.
    Table.release();
    FExtraTables.Add(table);
}

void TVORKELQueryManager::AddSubQuery(std::unique_ptr<vorkellb::TVORKELQueryManagerServices> NewSubQuery) {
    auto* query = dynamic_cast<TVORKELQueryManager*>(NewSubQuery.get());
    // An object of another class, or null, is dropped silently, and NewSubQuery frees it on
    // return.
    if (query == nullptr) return;
    NewSubQuery.release();
    AddSubQuery(query);
}

void TVORKELQueryManager::AddSubQuery(TVORKELQueryManager* NewSubQuery) { FSubQueries.Add(NewSubQuery); }

void TVORKELQueryManager::AddMergeQuery(TVORKELQueryManager* NewMergeQuery) { FMergeQueries.Add(NewMergeQuery); }

void TVORKELQueryManager::ExecuteError(const std::string& ErrorMessage) const {
    FStatementManager->ExecuteError(ErrorMessage);
}

bool TVORKELQueryManager::RightOfQueryType(uint8_t QueryType, TDatabaseRight& Right) {
    switch (QueryType) {
        case qtSelect:
        case qtExportTable:
            Right = drRead;
            return true;
        case qtInsert:
        case qtImportTable:
            Right = drInsert;
            return true;
        case qtUpdate:
            Right = drUpdate;
            return true;
        case qtDelete:
        case qtEmptyTable:
            Right = drDelete;
            return true;
        case qtCreateTable:
        case qtCreateIndex:
            Right = drCreate;
            return true;
        case qtAlterTable:
            Right = drAlter;
            return true;
        case qtDropTable:
        case qtDropIndex:
            Right = drDrop;
            return true;
        case qtRenameTable:
            Right = drRename;
            return true;
        case qtOptimizeTable:
        case qtVerifyTable:
        case qtRepairTable:
        case qtUpgradeTable:
            Right = drMaintain;
            return true;
        case qtBackup:
            Right = drBackup;
            return true;
        case qtRestore:
            Right = drRestore;
            return true;
        // Right is left untouched here, and DoCheckRights then asks for nothing. A new statement
        // kind that needs a right must therefore get a case above.
        default:
            return false;
    }
}

void TVORKELQueryManager::DoCheckRights(vorkelen::TVORKELDatabaseManager* Database) const {
    TDatabaseRight right{};
    if (!RightOfQueryType(FQueryType, right)) return;
    vorkelen::TVORKELSessionManager* session = SessionManager();
    if (session != nullptr) session->DoCheckRights(Database, right);
}

namespace {

int32_t CompareOrders(uint16_t Left, uint16_t Right) {
    if (Left < Right) return -1;
    return Left > Right ? 1 : 0;
}

}  // namespace

// The casts are unchecked, so this and CompareJoinOrder may only sort lists that hold nothing but
// TVORKELSourceTable items.
int32_t TVORKELQueryManager::CompareOutputOrder(vorkellb::TVORKELBaseObject* L, vorkellb::TVORKELBaseObject* R) {
    return CompareOrders(static_cast<TVORKELSourceTable*>(L)->FOutputOrder,
                         static_cast<TVORKELSourceTable*>(R)->FOutputOrder);
}

int32_t TVORKELQueryManager::CompareJoinOrder(vorkellb::TVORKELBaseObject* L, vorkellb::TVORKELBaseObject* R) {
    return CompareOrders(static_cast<TVORKELSourceTable*>(L)->FJoinOrder,
                         static_cast<TVORKELSourceTable*>(R)->FJoinOrder);
}

vorkelen::TVORKELSessionManager* TVORKELQueryManager::SessionManager() const {
    return FStatementManager != nullptr ? FStatementManager->SessionManager() : nullptr;
}

vorkelen::TVORKELDatabaseManager* TVORKELQueryManager::DatabaseManager() const {
    return FStatementManager != nullptr ? FStatementManager->DatabaseManager() : nullptr;
}

// The driver is whichever table stands first in the list now, so moving source tables changes the
// answer.
TVORKELSourceTable* TVORKELQueryManager::MasterSourceTable() const {
    return FSourceTables.GetCount() > 0 ? SourceTable(0) : nullptr;
}

uint8_t TVORKELQueryManager::ProgressPercent() const {
    return FStatementManager != nullptr ? FStatementManager->ProgressPercent : 0;
}

bool TVORKELQueryManager::GeneratePlan() const {
    return FStatementManager != nullptr && FStatementManager->GeneratePlan;
}

// Parser, Verifier and ExecuteError need a statement manager; the accessors above instead fall
// back to null, 0 or false without one.
vorkellb::TVORKELExprParser& TVORKELQueryManager::Parser() const { return FStatementManager->Parser(); }

vorkellb::TVORKELExprVerifier& TVORKELQueryManager::Verifier() const { return FStatementManager->Verifier(); }

}  // namespace vorkelsq
