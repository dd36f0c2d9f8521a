// The enumerations of the SQL processor: statement kinds, set operations,
// aggregate calculations of result columns, join types and the database
// rights a statement kind needs. Values are fixed: plan texts and the
// statement manager report them as numbers.
#pragma once

#include <cstdint>

#include "engine/expr/sql_services.h"

namespace vorkelsq {

// The statement kind held in a query manager's QueryType.
enum TVORKELQueryType : uint8_t {
    qtNone = 0,
    qtSelect = 1,
    qtInsert = 2,
    qtUpdate = 3,
    qtDelete = 4,
    qtCreateTable = 5,
    qtAlterTable = 6,
    qtEmptyTable = 7,
    qtOptimizeTable = 8,
    qtExportTable = 9,
    qtImportTable = 10,
    qtVerifyTable = 11,
    qtRepairTable = 12,
    qtUpgradeTable = 13,
    qtDropTable = 14,
    qtRenameTable = 15,
    qtCreateIndex = 16,
    qtDropIndex = 17,
    qtStartTransaction = 18,
    qtRollback = 19,
    qtCommit = 20,
    qtBackup = 21,   // reserved: the parser never produces it
    qtRestore = 22,  // reserved: the parser never produces it
};

using vorkellb::TVORKELSubSelectType;

enum TVORKELMergeType : uint8_t {
    mtNone = 0,
    mtUnion = 1,
    mtUnionAll = 2,
    mtIntersect = 3,
    mtIntersectAll = 4,
    mtExcept = 5,
    mtExceptAll = 6,
};

// How a result column is computed from the source rows.
enum TVORKELResultCalculation : uint8_t {
    rcNone = 0,
    rcSum = 1,
    rcRunSum = 2,
    rcMin = 3,
    rcMax = 4,
    rcAvg = 5,
    rcStdDev = 6,
    rcStdDevSum = 7,
    rcCount = 8,
    rcList = 9,
};

// jtFullOuter is declared only: the parser refuses FULL joins.
enum TVORKELJoinType : uint8_t {
    jtNone = 0,
    jtInner = 1,
    jtLeftOuter = 2,
    jtRightOuter = 3,
    jtFullOuter = 4,
};

// The rights of a database user, bit k of the engine's rights word standing
// for the k-th value.
enum TDatabaseRight : uint8_t {
    drRead = 0,
    drInsert = 1,
    drUpdate = 2,
    drDelete = 3,
    drCreate = 4,
    drAlter = 5,
    drDrop = 6,
    drRename = 7,
    drMaintain = 8,
    drBackup = 9,
    drRestore = 10,
};

}  // namespace vorkelsq
