/*
 * Carries one SQL statement through preparing, executing, saving its result and release. Each step
 * either runs locally, through the parser, verifier and query manager owned here, or is handed to
 * the matching Remote method when FRemote is set. PrepareStatement must succeed before
 * ExecuteStatement, which checks FPrepared. Reset frees the helpers for good, so preparing,
 * executing or saving after it raises an error.
 */
#include "engine/sql/statement/statement_manager.h"

#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelsq {

namespace {

constexpr const char* kStatementContext = "SQL statement";

}  // namespace

// A null DatabaseManager also gives a null session, so such a statement takes the local paths and
// is not registered anywhere.
TVORKELStatementManager::TVORKELStatementManager(vorkelen::TVORKELDatabaseManager* DatabaseManager)
    : TVORKELStatementManager(DatabaseManager != nullptr ? DatabaseManager->SessionManager() : nullptr,
                              DatabaseManager) {}

TVORKELStatementManager::TVORKELStatementManager(vorkelen::TVORKELSessionManager* SessionManager,
                                                 vorkelen::TVORKELDatabaseManager* DatabaseManager)
    : FSessionManager(SessionManager),
      FDatabaseManager(DatabaseManager),
      FParser(std::make_unique<vorkellb::TVORKELExprParser>(this)),
      FVerifier(std::make_unique<vorkellb::TVORKELExprVerifier>(this)),
      FQueryManager(std::make_unique<TVORKELQueryManager>(this)),
      FPlan(std::make_unique<platform::TStringList>()) {
    FParser->ErrorCode = vorkelcn::VORKEL_SQLPARSE;
    FParser->ErrorContext = kStatementContext;
    FVerifier->ErrorCode = vorkelcn::VORKEL_SQLPARSE;
    FVerifier->ErrorContext = kStatementContext;
    // Both a remote session and a database are needed; a remote session without a database still
    // takes the local paths.
    FRemote = FSessionManager != nullptr && FSessionManager->IsRemote() && FDatabaseManager != nullptr;
    if (FRemote) RemoteCreate();
    if (FDatabaseManager != nullptr) {
        // Registration comes last. If an earlier step threw, no destructor would run for this
        // object, and the database would be left with a pointer to a statement that never existed.
        FDatabaseManager->AddStatementManager(this);
        FRegistered = true;
    }
}

TVORKELStatementManager::~TVORKELStatementManager() {
    if (FRegistered) {
        // The flag is cleared before the call so that a second pass cannot remove the statement
        // twice. Leaving the database's list comes before Reset, so the database no longer lists a
        // statement that is being taken apart.
        FRegistered = false;
        FDatabaseManager->RemoveStatementManager(this);
    }
    Reset();
}

void TVORKELStatementManager::Reset() {
    if (FIsReset) return;
    // Set before any work, so a nested call returns at once and the destructor may follow an
    // explicit Reset.
    FIsReset = true;
    // Only the pointer is dropped here; the cursor itself is not deleted.
    FResultCursor = nullptr;
    if (FRemote) RemoteReset();
    ConstantParameters.clear();
    // Each reference is cleared before its object goes, so that nothing the
    // query manager frees can reach a half-freed statement.
    std::unique_ptr<TVORKELQueryManager> query = std::move(FQueryManager);
    query.reset();
    std::unique_ptr<vorkellb::TVORKELExprParser> parser = std::move(FParser);
    parser.reset();
    std::unique_ptr<vorkellb::TVORKELExprVerifier> verifier = std::move(FVerifier);
    verifier.reset();
    std::unique_ptr<platform::TStringList> plan = std::move(FPlan);
    plan.reset();
}

// Callers go on to use FParser and FQueryManager, which Reset has left null, so they rely on
// ExecuteError not returning.
void TVORKELStatementManager::CheckNotReset() const {
    if (FIsReset) ExecuteError("The statement has been reset and can no longer be prepared or executed");
}

// The new manager is separate from FQueryManager and belongs to the caller, but it has this same
// statement as its owner.
std::unique_ptr<vorkellb::TVORKELQueryManagerServices> TVORKELStatementManager::CreateQueryManager() {
    return std::make_unique<TVORKELQueryManager>(this);
}

void TVORKELStatementManager::PrepareStatement(const std::string& SQLText, int32_t SQLLineOffset,
                                               int32_t SQLColumnOffset) {
    CheckNotReset();
    FSQLText = SQLText;
    if (FRemote) {
        RemotePrepare(SQLText, SQLLineOffset, SQLColumnOffset);
        FPrepared = true;
        return;
    }
    const std::string database = FDatabaseManager != nullptr ? FDatabaseManager->ProperDatabaseName() : std::string();
    // 1. The parser: the statement's error settings and its text.
    FParser->ErrorCode = vorkelcn::VORKEL_SQLPARSE;
    // The parser is reused between prepares, so its error settings are written again each time and
    // none carry over from the previous text.
    FParser->ErrorDBName = database;
    FParser->ErrorTableName.clear();
    FParser->ErrorContext = kStatementContext;
    FParser->ObjectContext = FQueryManager.get();
    FParser->SetExpression(SQLText, SQLLineOffset, SQLColumnOffset);
    // Loads the first token, so that ParseQuery starts with one already current.
    FParser->NextToken();
    // 2. The checker with the same settings.
    FVerifier->ErrorCode = vorkelcn::VORKEL_SQLPARSE;
    FVerifier->ErrorDBName = database;
    FVerifier->ErrorTableName.clear();
    FVerifier->ErrorContext = kStatementContext;
    // 3. The parser appends every `?` it reads.
    ConstantParameters.clear();
    // 4.
    FQueryManager->ParseQuery(nullptr);
    FStatementType = FQueryManager->QueryType();
    // 5. Only a SELECT takes the caller's wishes.
    if (FStatementType == qtSelect) {
        FQueryManager->WantLiveResult = FWantLiveResult;
        FQueryManager->FMaxNumOfRows = FMaxNumOfRows;
    } else {
        // For an INSERT, UPDATE or DELETE the caller's live-result and row-limit settings are
        // overridden and have no effect.
        FQueryManager->WantLiveResult = true;
        FQueryManager->FMaxNumOfRows = -1;
    }
    // 6.
    FQueryManager->PrepareQuery();
    // Reached only when parsing and preparing have raised nothing. This is the flag
    // ExecuteStatement tests.
    FPrepared = true;
    FIsLiveResult = FQueryManager->IsLiveResult();
    FInPlaceResult = FQueryManager->InPlaceResult();
    FSelectAllColumns = FQueryManager->SelectAllColumns();
    // A text with `a = ? AND b = ?` gives 2.
    FParametersCount = static_cast<int32_t>(ConstantParameters.size());
    // 7. The table the statement works on.
    FTableName.clear();
    if (FStatementType == qtInsert || FStatementType == qtUpdate || FStatementType == qtDelete) {
        if (TVORKELSourceTable* table = FQueryManager->MasterSourceTable()) FTableName = table->TableName();
    } else if (FStatementType >= qtCreateTable && FStatementType <= qtDropIndex) {
        if (FQueryManager->FResultCursor != nullptr) FTableName = FQueryManager->FResultCursor->FTableName;
    }
}

void TVORKELStatementManager::ExecuteStatement(vorkelen::TVORKELCursor*& ResultSet, uint16_t ParamCount,
                                               const vorkelcn::pVORKELFieldDefinition* ParamDefinitions,
                                               const uint8_t* ParamBuffer, bool GeneratePlan, std::string& Plan,
                                               bool SendProgress, bool SendDataLost, bool SendLog) {
    CheckNotReset();
    Plan.clear();
    if (!FPrepared) ExecuteError("The statement has not been prepared");
    ResultSet = nullptr;
    if (FRemote) {
        // The parameter hides the member of the same name, hence the explicit `this->`.
        this->GeneratePlan = GeneratePlan;
        RemoteExecute(ParamCount, ParamDefinitions, ParamBuffer, SendProgress, SendDataLost, SendLog, Plan);
        ResultSet = FResultCursor;
        return;
    }
    // The Send flags only tell a server which callbacks to send back; here
    // the callbacks are called whenever they are assigned.
    // 1.
    this->GeneratePlan = GeneratePlan;
    FPlan->Clear();
    // 2.
    if (ParamCount != 0) SetStatementParameters(ParamCount, ParamDefinitions, ParamBuffer);
    // 3.
    ResultSet = nullptr;
    // Cleared before the run, so that an execution that throws leaves no pointer to an earlier
    // result.
    FResultCursor = nullptr;
    FQueryManager->ExecuteQuery(ResultSet);
    FResultCursor = ResultSet;
    // 4.
    FExecutionTime = FQueryManager->ExecutionTime();
    FRowsAffected = FQueryManager->RowsAffected();
    // 5. Only after a success.
    vorkelen::GetEngineManager().Hooks().SQLTrigger(FSessionManager, FDatabaseManager, FStatementType, FSQLText,
                                                    FExecutionTime, FRowsAffected);
    // 6. Lines joined by CR LF.
    if (GeneratePlan) {
        for (int i = 0; i < FPlan->Count(); ++i) {
            // The separator goes before each line but the first, so a plan of two lines holds one
            // CR LF and has none at its end.
            if (i > 0) Plan += "\r\n";
            Plan += (*FPlan)[i];
        }
    }
}

// SendProgress matters only to the remote call; the local one passes a fixed false.
void TVORKELStatementManager::SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                                                bool SendProgress) {
    CheckNotReset();
    if (FRemote) {
        RemoteSaveResult(NewDatabaseName, NewTableName, SendProgress);
        return;
    }
    FQueryManager->SaveResultToTable(NewDatabaseName, NewTableName, false);
}

// Gives 0 where there is no locale to report: remotely for anything but a SELECT with a result
// cursor, locally once Reset has freed the query manager. It may therefore be called after a
// Reset.
uint32_t TVORKELStatementManager::LocaleID() const {
    if (FRemote) {
        return FStatementType == qtSelect && FRemoteResultCursor != nullptr
                   ? static_cast<uint32_t>(FRemoteResultCursor->GetLocaleID())
                   : 0;
    }
    return FQueryManager != nullptr ? FQueryManager->LocaleID() : 0;
}

// Raises VORKEL_SQLEXEC, whereas the parser and verifier are set to VORKEL_SQLPARSE, so a caller
// can tell misuse of the statement from an error in its text. The database name stays empty when
// there is no database.
void TVORKELStatementManager::ExecuteError(const std::string& ErrorMessage) const {
    std::string database;
    if (FDatabaseManager != nullptr) database = FDatabaseManager->ProperDatabaseName();
    vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_SQLEXEC,
                                            {.DatabaseName = database, .Message = ErrorMessage});
}

}  // namespace vorkelsq
