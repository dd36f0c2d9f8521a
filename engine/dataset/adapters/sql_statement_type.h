// The statement kind as the query component and the SQL trigger report it,
// and its mapping from the engine's statement codes (1 SELECT ... 22
// RESTORE); any other code is stUnknown.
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
    stAlterTable,
    stEmptyTable,
    stOptimizeTable,
    stExportTable,
    stImportTable,
    stVerifyTable,
    stRepairTable,
    stUpgradeTable,
    stDropTable,
    stRenameTable,
    stCreateIndex,
    stDropIndex,
    stStartTransaction,
    stRollbackTransaction,
    stCommitTransaction,
    stBackup,
    stRestore
};

TSQLStatementType StatementTypeToSQLStatementType(uint8_t StatementType);

}  // namespace vorkeltb
