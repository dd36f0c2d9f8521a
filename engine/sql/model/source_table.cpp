/*
 * Settles a source table's database, table and alias names from the text of a statement, and frees
 * what tables and join expressions own. ResolveTableName splits a path-like name itself and asks
 * the query manager for the directory of a plain one. Once a cursor exists, the names no longer
 * change.
 */
#include "engine/sql/model/source_table.h"

#include <algorithm>

#include "engine/sql/model/query_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/path_utils.h"

namespace vorkelsq {

namespace {

// The directory part of a path (up to its last "\"), and the rest.
void SplitPath(const std::string& Path, std::string& Directory, std::string& FileName) {
    // A "\" that is the trail byte of a double-byte character is no delimiter.
    std::size_t last = std::string::npos;
    for (std::size_t i = 0; i < Path.size(); ++i) {
        const auto c = static_cast<unsigned char>(Path[i]);
        if (platform::IsCp932LeadByte(c) && i + 1 < Path.size()) {
            ++i;
            continue;
        }
        // A colon also ends the directory, so "C:orders" gives "C:" and "orders".
        if (c == '\\' || c == ':') last = i;
    }
    if (last == std::string::npos) {
        Directory.clear();
        FileName = Path;
    } else {
        Directory = Path.substr(0, last + 1);
        FileName = Path.substr(last + 1);
    }
}

}  // namespace

TVORKELSourceTable::TVORKELSourceTable(TVORKELQueryManager* Owner) : FQueryManager(Owner) {}

TVORKELSourceTable::~TVORKELSourceTable() {
    vorkellb::FreeExpressionTree(FJoinScanTokens);
    FJoins.Clear();
    // The cursor and the database come with the opening of source tables;
    // until a table is opened both are null.
    delete FCursor;
    FCursor = nullptr;
}

void TVORKELSourceTable::ResolveTableName(const std::string& Value) {
    if (FCursor != nullptr) return;
    std::string name = Value;
    // Replacing byte by byte cannot hit half of a double-byte character, because CP932 trail bytes
    // start at 0x40, above "/".
    std::replace(name.begin(), name.end(), '/', '\\');
    const std::string& extension = vorkelen::GetEngineManager().DataExtension();
    std::string tableName;
    if (vorkellb::IsPathLikeName(name)) {
        std::string directory;
        std::string fileName;
        SplitPath(name, directory, fileName);
        // With ".dat" as the extension, "data/orders.dat" ends as database "data" and table
        // "orders".
        tableName = vorkellb::ExtractNameWithoutExtension(fileName, extension);
        FDatabaseName = vorkellb::IsInMemoryDirectory(directory) ? std::string("Memory")
                                                                 : vorkellb::StripTrailingBackslashes(directory);
    } else {
        tableName = vorkellb::ExtractNameWithoutExtension(name, extension);
        vorkelen::TVORKELDatabaseManager* database = FQueryManager->DatabaseManager();
        // Without a database manager the database name is left empty.
        FDatabaseName = database != nullptr ? database->Directory() : std::string();
    }
    FTableName = tableName;
    // A later call keeps the alias the first one filled in, even though the table name changes.
    if (FAliasName.empty()) FAliasName = FTableName;
}

void TVORKELSourceTable::SetAliasName(const std::string& Value) {
    if (FCursor != nullptr) return;
    FAliasName = Value;
}

TVORKELJoinExpression::TVORKELJoinExpression(TVORKELQueryManager* Owner, TVORKELSourceTable* TargetTable,
                                             vorkellb::TVORKELExprToken* NextJoinToken, TVORKELJoinType JoinType)
    : JoinType(JoinType), TargetTable(TargetTable), JoinTokens(NextJoinToken), FQueryManager(Owner) {}

// Code that takes the condition over must null JoinTokens, or the tree is freed twice. TargetTable
// is not freed here.
TVORKELJoinExpression::~TVORKELJoinExpression() { vorkellb::FreeExpressionTree(JoinTokens); }

}  // namespace vorkelsq
