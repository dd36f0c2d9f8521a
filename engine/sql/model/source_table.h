// TVORKELSourceTable: a table a statement reads or writes (a FROM table, the
// table of INSERT, UPDATE or DELETE, a table of LASTAUTOINC or
// IDENT_CURRENT), as the parser names it: its database and table name, its
// correlation name, its EXCLUSIVE switch, the orders it is written and joined
// in, and where it is written. TVORKELJoinExpression: one JOIN ... ON clause
// as parsed. Opening the tables on cursors and evaluating joins build on
// these.
//
// Ownership: a source table belongs to its query manager's SourceTables or
// ExtraTables list and owns its join list, its join scan condition, its
// record buffer and, once opened, its cursor; the database manager is
// released through the session manager. A join expression belongs to its
// query manager's JoinExpressions and owns its condition until preparation
// takes it. Locks: none; one thread per statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/expr_token.h"
#include "engine/expr/sql_services.h"
#include "engine/sql/model/sql_types.h"
#include "engine/storage/support/base_object.h"
#include "engine/storage/support/object_list.h"

namespace vorkelen {
class TVORKELDatabaseManager;
}

namespace vorkelsq {

class TVORKELQueryManager;

class TVORKELSourceTable : public vorkellb::TVORKELBaseObject, public vorkellb::TVORKELSourceTableServices {
public:
    explicit TVORKELSourceTable(TVORKELQueryManager* Owner);
    ~TVORKELSourceTable() override;

    TVORKELQueryManager* QueryManager() const { return FQueryManager; }
    vorkelen::TVORKELDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    const std::string& TableName() const { return FTableName; }
    const std::string& AliasName() const { return FAliasName; }

    // The writer of TableName: "/" becomes "\"; a name with a directory part
    // gives the table's database directory ("Memory" for the in-memory one)
    // and the file name without the data-file extension as TableName; a
    // plain name keeps the statement's database. AliasName takes TableName
    // while it is empty. Nothing happens while the cursor is open.
    void ResolveTableName(const std::string& Value) override;
    // The writer of AliasName; nothing happens while the cursor is open.
    void SetAliasName(const std::string& Value);

    vorkellb::TVORKELObjectList& Joins() { return FJoins; }

    uint16_t FJoinOrder = 0;
    uint16_t FOutputOrder = 0;
    bool FExclusive = false;
    uint16_t FRecordSize = 0;
    std::vector<uint8_t> FCurRecordBuffer;
    bool FBeginOfTable = false;
    bool FEndOfTable = false;
    vorkellb::TVORKELExprToken* FJoinScanTokens = nullptr;
    int32_t FLine = 0;
    int32_t FColumn = 0;

private:
    TVORKELQueryManager* FQueryManager;
    vorkelen::TVORKELDatabaseManager* FDatabaseManager = nullptr;
    std::string FDatabaseName;
    std::string FAliasName;
    vorkellb::TVORKELObjectList FJoins{true};
};

// One JOIN ... ON clause: the joined table is the target, the ON condition
// the tokens.
class TVORKELJoinExpression : public vorkellb::TVORKELBaseObject {
public:
    TVORKELJoinExpression(TVORKELQueryManager* Owner, TVORKELSourceTable* TargetTable,
                          vorkellb::TVORKELExprToken* NextJoinToken, TVORKELJoinType JoinType);
    ~TVORKELJoinExpression() override;

    TVORKELQueryManager* QueryManager() const { return FQueryManager; }

    TVORKELJoinType JoinType;
    TVORKELSourceTable* TargetTable;
    vorkellb::TVORKELExprToken* JoinTokens;

private:
    TVORKELQueryManager* FQueryManager;
};

}  // namespace vorkelsq
