// The statement kind as the query component and the SQL trigger report it,
// and its mapping from the engine's statement codes (1 SELECT ... 22
// RESTORE); any other code is stUnknown. The kinds are declared in the
// component's order, which is not the order of the codes.
#pragma once

#include <cstdint>

namespace vorkeltb {

enum TSQLStatementType : uint8_t {
    stUnknown,
    stSelect,
    stInsert,
    stUpdate,
    stDelete,
    stCreateTable,
    stCreateIndex,
    stAlterTable,
    stEmptyTable,
    stOptimizeTable,
    stExportTable,
    stImportTable,
    stVerifyTable,
    stRepairTable,
    stUpgradeTable,
    stDropIndex,
    stDropTable,
    stRenameTable,
    stStartTransaction,
    stRollbackTransaction,
    stCommitTransaction,
    stBackup,
    stRestore
};

TSQLStatementType StatementTypeToSQLStatementType(uint8_t StatementType);

}  // namespace vorkeltb
