// Execution of the data-definition, maintenance and transaction statements:
// each runs on the target cursor that preparation made (closed, or closed
// again on every exit path) or on the statement's database manager. The
// cursor's progress, data-loss and log events go to the statement's
// callbacks for the length of the operation.
#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/support/text/text_utils.h"

#include <memory>
#include <vector>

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

// Routes the cursor's progress and data-loss events (or, for verify and
// repair, its stepped progress and log lines) to the statement while alive,
// and leaves them unassigned afterwards. The data-loss event is routed only
// when the statement has a handler for it: an assigned handler tells the
// cursor that someone decides about failures, and a failure that is no data
// case must still stop the operation when no one does.
struct EventRouter {
    EventRouter(vorkelen::TVORKELCursor* Value, TVORKELQueryManager* Query, bool RouteDataLost) : Cursor(Value) {
        Cursor->OnProgress = [Query](uint16_t PercentDone) { Query->DoProgress(PercentDone); };
        if (RouteDataLost) {
            Cursor->OnDataLost = [Query](uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                         bool& StopAsking) {
                Query->DoDataLost(Cause, ContextInfo, Continue, StopAsking);
            };
        }
    }
    // The stepped progress and the log lines only.
    EventRouter(vorkelen::TVORKELCursor* Value, TVORKELQueryManager* Query) : Cursor(Value) {
        Cursor->OnSteppedProgress = [Query](const std::string& Step, uint16_t PercentDone) {
            Query->DoSteppedProgress(Step, PercentDone);
        };
        Cursor->OnLog = [Query](const std::string& LogMessage) { Query->DoLog(LogMessage); };
    }
    EventRouter(const EventRouter&) = delete;
    EventRouter& operator=(const EventRouter&) = delete;
    ~EventRouter() {
        Cursor->OnProgress = nullptr;
        Cursor->OnDataLost = nullptr;
        Cursor->OnSteppedProgress = nullptr;
        Cursor->OnLog = nullptr;
    }
    vorkelen::TVORKELCursor* Cursor;
};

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
            vorkelcn::TVORKELIndexDefinition* definition = FIndexDefinitions[FIndexCount].get();
            if (definition == nullptr) ExecuteError("The statement has no index definition");
            CursorCloser closer{cursor};
            // The shared look at the table is a system open: it leaves no
            // table open for a database that keeps tables open, which would
            // keep the exclusive open below out.
            cursor->SetSystemOpen(true);
            cursor->OpenCursor(false, false);
            if (FOnlyIfNotExists && cursor->IndexExists(definition->IndexName)) return;
            cursor->CloseCursor(false);
            cursor->SetSystemOpen(false);
            cursor->SetExclusive(true);
            cursor->OpenCursor(false, false);
            EventRouter router{cursor, this, DataLostHandled()};
            cursor->AddSecondaryIndex(*definition, false, false, false);
            return;
        }
        case qtDropIndex: {
            SetTargetFlags(*cursor, true);
            CursorCloser closer{cursor};
            cursor->OpenCursor(false, false);
            if (vorkellb::CompareAnsiTextNoCase(FResultIndexName, "PRIMARY") == 0) {
                if (FOnlyIfExists && cursor->GetAutoPrimaryIndex()) return;
                cursor->DeleteIndex("");
            } else {
                if (FOnlyIfExists && !cursor->IndexExists(FResultIndexName)) return;
                cursor->DeleteIndex(FResultIndexName);
            }
            return;
        }
        case qtAlterTable: {
            SetTargetFlags(*cursor, true);
            cursor->SetSystemOpen(false);
            if (!FStructureAltered) return;
            if (FOnlyIfExists && !tableExists()) return;
            std::array<vorkelcn::pVORKELFieldDefinition, MaxFieldDefinitions> fields{};
            for (uint16_t i = 0; i < FFieldCount; ++i) fields[i] = FFieldDefinitions[i].get();
            std::array<vorkelcn::pVORKELIndexDefinition, MaxIndexDefinitions> indexes{};
            for (int32_t i = 0; i < MaxIndexDefinitions; ++i) indexes[i] = FIndexDefinitions[i].get();
            const bool textSettings = FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet;
            const vorkellb::TVORKELCharSet noChars{};
            EventRouter router{cursor, this, DataLostHandled()};
            cursor->AlterTable(static_cast<int32_t>(FLocaleID), FUserMajorVersion, FUserMinorVersion, FEncrypted,
                               FEncryptionPassword, FDescription, FIndexPageSize, FBlobBlockSize, FLastAutoInc,
                               textSettings ? FStopWords.get() : nullptr, textSettings ? FSpaceChars : noChars,
                               textSettings ? FIncludeChars : noChars, FNoBackups, false, false, FFieldCount,
                               fields.data(), FIndexCount, indexes.data());
            return;
        }
        case qtExportTable:
        case qtImportTable:
            ExecuteTransfer(*cursor);
            return;
        case qtEmptyTable: {
            SetTargetFlags(*cursor, true);
            if (FOnlyIfExists && !tableExists()) return;
            CursorCloser closer{cursor};
            cursor->OpenCursor(false, false);
            FRowsAffected = cursor->GetRecordCount();
            cursor->EmptyTable();
            return;
        }
        case qtOptimizeTable: {
            SetTargetFlags(*cursor, true);
            if (FOnlyIfExists && !tableExists()) return;
            CursorCloser closer{cursor};
            EventRouter router{cursor, this, false};
            FRowsAffected = cursor->OptimizeTable(FResultIndexName, FNoBackups, false);
            return;
        }
        case qtVerifyTable:
        case qtRepairTable: {
            SetTargetFlags(*cursor, true);
            if (FOnlyIfExists && !tableExists()) return;
            const bool verifyOnly = FQueryType == qtVerifyTable;
            CursorCloser closer{cursor};
            EventRouter router{cursor, this};
            // The findings reach the caller only as log lines.
            cursor->RepairTable(verifyOnly, false, false, false, verifyOnly ? false : FForceIndexRebuild, false);
            return;
        }
        case qtUpgradeTable: {
            SetTargetFlags(*cursor, true);
            if (FOnlyIfExists && !tableExists()) return;
            CursorCloser closer{cursor};
            EventRouter router{cursor, this};
            cursor->UpgradeTable(false, false);
            return;
        }
        default:
            ExecuteError("Unknown statement kind " + std::to_string(FQueryType));
    }
}

void TVORKELQueryManager::ExecuteTransfer(vorkelen::TVORKELCursor& Cursor) {
    SetTargetFlags(Cursor, FResultExclusive);
    if (FOnlyIfExists && !FResultDatabaseManager->TableExists(Cursor.GetTableName(), false, false)) return;
    const bool import = FQueryType == qtImportTable;
    CursorCloser closer{&Cursor};
    Cursor.OpenCursor(false, false);
    // Zero-filled copies of the columns' definitions, in the listed order or,
    // without a list, in table order (the list then names every field for the
    // length of the statement). An import with headers takes its columns
    // from the file's first line instead.
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> copies;
    bool namesFilled = false;
    struct FieldsReset {
        std::unique_ptr<platform::TStringList>& Fields;
        bool& Filled;
        ~FieldsReset() {
            if (Filled) Fields.reset();
        }
    } fieldsReset{FFields, namesFilled};
    if (!(import && FHeaders)) {
        if (FFields && FFields->Count() > 0) {
            for (int32_t i = 0; i < FFields->Count(); ++i) {
                const vorkelcn::TVORKELFieldDefinition* field = Cursor.GetFieldDefinitionByName((*FFields)[i]);
                copies.push_back(std::make_unique<vorkelcn::TVORKELFieldDefinition>(*field));
            }
        } else {
            if (!FFields) FFields = std::make_unique<platform::TStringList>();
            namesFilled = true;
            for (uint16_t i = 1; i <= Cursor.GetFieldCount(); ++i) {
                const vorkelcn::TVORKELFieldDefinition* field = Cursor.GetFieldDefinitionByPos(i);
                copies.push_back(std::make_unique<vorkelcn::TVORKELFieldDefinition>(*field));
                FFields->Add(field->FieldName);
            }
        }
    }
    std::vector<vorkelcn::pVORKELFieldDefinition> columns;
    for (auto& copy : copies) columns.push_back(copy.get());
    const auto count = static_cast<uint16_t>(columns.size());
    EventRouter router{&Cursor, this, DataLostHandled()};
    if (import) {
        FRowsAffected = Cursor.ImportTable(FResultFile, FDelimiter, count, columns.data(), FDateFormat, FTimeFormat,
                                           FDecSeparator, FHeaders, false);
    } else {
        FRowsAffected = Cursor.ExportTable(FResultFile, FDelimiter, count, columns.data(), FDateFormat, FTimeFormat,
                                           FDecSeparator, FHeaders, false);
    }
}

}  // namespace vorkelsq
