// Execution of the data-definition, maintenance and transaction statements:
// each runs on the target cursor that preparation made (closed, or closed
// again on every exit path) or on the statement's database manager. The
// operations of table maintenance that the cursor does not offer yet are
// refused with an execution error naming the statement.
#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/support/text_utils.h"

namespace vorkelsq {

namespace {

// Sets the open flags every data-definition and maintenance statement uses.
void SetTargetFlags(vorkelen::TVORKELCursor& Cursor, bool Exclusive) {
    Cursor.SetExclusive(Exclusive);
    Cursor.SetTemporary(false);
    Cursor.SetResultSet(false);
}

// Closes the cursor (without freeing it) on every exit path.
struct CursorCloser {
    explicit CursorCloser(vorkelen::TVORKELCursor* Value) : Cursor(Value) {}
    CursorCloser(const CursorCloser&) = delete;
    CursorCloser& operator=(const CursorCloser&) = delete;
    ~CursorCloser() {
        try {
            if (Cursor->GetIsOpen()) Cursor->CloseCursor(false);
        } catch (...) {
            // The error leaving the statement is the one to report.
        }
    }
    vorkelen::TVORKELCursor* Cursor;
};

const char* KindText(uint8_t QueryType) {
    switch (QueryType) {
        case qtAlterTable: return "ALTER TABLE";
        case qtEmptyTable: return "EMPTY TABLE";
        case qtOptimizeTable: return "OPTIMIZE TABLE";
        case qtExportTable: return "EXPORT TABLE";
        case qtImportTable: return "IMPORT TABLE";
        case qtVerifyTable: return "VERIFY TABLE";
        case qtRepairTable: return "REPAIR TABLE";
        default: return "UPGRADE TABLE";
    }
}

}  // namespace

vorkelen::TVORKELCursor* TVORKELQueryManager::TargetCursor() const {
    return dynamic_cast<vorkelen::TVORKELCursor*>(FResultCursor);
}

void TVORKELQueryManager::ExecuteDefinitionStatement() {
    vorkelen::TVORKELDatabaseManager* database = DatabaseManager();
    switch (FQueryType) {
        case qtStartTransaction:
            if (database->InTransaction()) {
                ExecuteError("Transaction already in progress for " + database->ProperDatabaseName() + " database");
            }
            database->StartTransaction(false, FTransactionTables->Count() > 0 ? FTransactionTables.get() : nullptr);
            return;
        case qtRollback:
            if (!database->InTransaction()) {
                ExecuteError("No transaction in progress for " + database->ProperDatabaseName() + " database");
            }
            database->RollbackTransaction(false);
            return;
        case qtCommit:
            if (!database->InTransaction()) {
                ExecuteError("No transaction in progress for " + database->ProperDatabaseName() + " database");
            }
            database->CommitTransaction(FCommitFlush, true, false);
            return;
        default:
            break;
    }

    vorkelen::TVORKELCursor* cursor = TargetCursor();
    if (cursor == nullptr) ExecuteError("The statement has no target table");
    // The existence test of IF EXISTS and IF NOT EXISTS.
    auto tableExists = [&] {
        return FResultDatabaseManager->TableExists(cursor->GetTableName(), false, false);
    };
    switch (FQueryType) {
        case qtCreateTable: {
            SetTargetFlags(*cursor, true);
            cursor->SetSystemOpen(false);
            if (FOnlyIfNotExists && tableExists()) return;
            std::array<vorkelcn::pVORKELFieldDefinition, MaxFieldDefinitions> fields{};
            for (uint16_t i = 0; i < FFieldCount; ++i) fields[i] = FFieldDefinitions[i].get();
            std::array<vorkelcn::pVORKELIndexDefinition, MaxIndexDefinitions> indexes{};
            for (int32_t i = 0; i < MaxIndexDefinitions; ++i) indexes[i] = FIndexDefinitions[i].get();
            const bool textSettings = FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet;
            cursor->CreateTable(static_cast<int32_t>(FLocaleID), FUserMajorVersion, FUserMinorVersion, FEncrypted,
                                FEncryptionPassword, FDescription, FIndexPageSize, FBlobBlockSize, FLastAutoInc,
                                textSettings ? FStopWords.get() : nullptr, FSpaceChars, FIncludeChars, false,
                                FFieldCount, fields.data(), FIndexCount, indexes.data(), false);
            return;
        }
        case qtDropTable:
            SetTargetFlags(*cursor, true);
            if (FOnlyIfExists && !tableExists()) return;
            cursor->DeleteTable();
            return;
        case qtRenameTable:
            SetTargetFlags(*cursor, true);
            if (FOnlyIfExists && !tableExists()) return;
            cursor->RenameTable(FNewResultTableName);
            return;
        case qtCreateIndex: {
            SetTargetFlags(*cursor, false);
            cursor->SetSystemOpen(false);
            const vorkelcn::TVORKELIndexDefinition* definition = FIndexDefinitions[FIndexCount].get();
            if (definition == nullptr) ExecuteError("The statement has no index definition");
            CursorCloser closer{cursor};
            cursor->OpenCursor(false, false);
            if (FOnlyIfNotExists && cursor->IndexExists(definition->IndexName)) return;
            cursor->CloseCursor(false);
            // Building the index needs the cursor's index creation.
            ExecuteError("CREATE INDEX is not available in this build");
        }
        case qtDropIndex: {
            SetTargetFlags(*cursor, true);
            CursorCloser closer{cursor};
            cursor->OpenCursor(false, false);
            if (vorkellb::CompareAnsiTextNoCase(FResultIndexName, "PRIMARY") == 0) {
                if (FOnlyIfExists && cursor->GetAutoPrimaryIndex()) return;
            } else if (FOnlyIfExists && !cursor->IndexExists(FResultIndexName)) {
                return;
            }
            // Removing the index needs the cursor's index removal.
            ExecuteError("DROP INDEX is not available in this build");
        }
        case qtAlterTable:
        case qtEmptyTable:
        case qtOptimizeTable:
        case qtExportTable:
        case qtImportTable:
        case qtVerifyTable:
        case qtRepairTable:
        case qtUpgradeTable: {
            SetTargetFlags(*cursor, FQueryType == qtExportTable || FQueryType == qtImportTable ? FResultExclusive
                                                                                                : true);
            if (FQueryType == qtAlterTable && !FStructureAltered) return;
            if (FOnlyIfExists && !tableExists()) return;
            // These need the cursor's table maintenance.
            ExecuteError(std::string(KindText(FQueryType)) + " is not available in this build");
        }
        default:
            ExecuteError("Unknown statement kind " + std::to_string(FQueryType));
    }
}

}  // namespace vorkelsq
