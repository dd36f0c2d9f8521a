#include "engine/sql/statement/statement_manager.h"

#include "engine/sql/model/query_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelsq {

TVORKELStatementManager::TVORKELStatementManager(vorkelen::TVORKELSessionManager* SessionManager,
                                                 vorkelen::TVORKELDatabaseManager* DatabaseManager)
    : FSessionManager(SessionManager),
      FDatabaseManager(DatabaseManager),
      FParser(std::make_unique<vorkellb::TVORKELExprParser>(this)),
      FVerifier(std::make_unique<vorkellb::TVORKELExprVerifier>(this)) {
    FParser->ErrorCode = vorkelcn::VORKEL_SQLPARSE;
    FParser->ErrorContext = "SQL statement";
    FVerifier->ErrorCode = vorkelcn::VORKEL_SQLPARSE;
    FVerifier->ErrorContext = "SQL statement";
}

TVORKELStatementManager::~TVORKELStatementManager() = default;

std::unique_ptr<vorkellb::TVORKELQueryManagerServices> TVORKELStatementManager::CreateQueryManager() {
    return std::make_unique<TVORKELQueryManager>(this);
}

void TVORKELStatementManager::ExecuteError(const std::string& ErrorMessage) const {
    std::string database;
    if (FDatabaseManager != nullptr) database = FDatabaseManager->ProperDatabaseName();
    vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_SQLEXEC,
                                            {.DatabaseName = database, .Message = ErrorMessage});
}

}  // namespace vorkelsq
