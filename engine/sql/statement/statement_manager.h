// TVORKELStatementManager: one SQL statement on its way through the engine.
// This is the part the statement parsers stand on: the shared expression
// parser that is the parser's token source (error code 11949), the type
// checker with the same error settings, the statement's `?` parameters, the
// session and database the statement runs in, and the execution error.
// Preparing and executing statements build on it.
//
// Ownership: the statement manager owns its parser and checker. Query
// managers made by CreateQueryManager belong to the caller (the top query to
// the statement, the others to the query they are added to). The session and
// database managers are references. Locks: none; one thread per statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_verifier.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/support/base_object.h"

namespace vorkelen {
class TVORKELDatabaseManager;
class TVORKELSessionManager;
}  // namespace vorkelen

namespace vorkelsq {

class TVORKELStatementManager : public vorkellb::TVORKELHandleObject,
                                public vorkellb::TVORKELStatementManagerServices {
public:
    // Both managers may be null for a statement that is only parsed.
    TVORKELStatementManager(vorkelen::TVORKELSessionManager* SessionManager,
                            vorkelen::TVORKELDatabaseManager* DatabaseManager);
    ~TVORKELStatementManager() override;

    // A new, empty TVORKELQueryManager of this statement.
    std::unique_ptr<vorkellb::TVORKELQueryManagerServices> CreateQueryManager() override;

    vorkellb::TVORKELExprParser& Parser() { return *FParser; }
    vorkellb::TVORKELExprVerifier& Verifier() { return *FVerifier; }
    vorkelen::TVORKELSessionManager* SessionManager() const { return FSessionManager; }
    vorkelen::TVORKELDatabaseManager* DatabaseManager() const { return FDatabaseManager; }

    // Raises 11950 "SQL execution error - " + the message, with the
    // database's name.
    [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

    bool GeneratePlan = false;
    uint8_t ProgressPercent = 0;

private:
    vorkelen::TVORKELSessionManager* FSessionManager;
    vorkelen::TVORKELDatabaseManager* FDatabaseManager;
    std::unique_ptr<vorkellb::TVORKELExprParser> FParser;
    std::unique_ptr<vorkellb::TVORKELExprVerifier> FVerifier;
};

}  // namespace vorkelsq
