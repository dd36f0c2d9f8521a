// TVORKELDatabaseTableServices: what a database manager asks of the table
// managers it owns: their names and open flags, their use counts, their
// lock-file entry, the life of the table (open, close, create, rename,
// delete) and their part in the database's transactions. The table manager
// implements it; the database manager makes its table managers (through
// SetTableManagerFactory's factory when one is installed), keeps them in its
// sorted list and frees them. Tests use a small double.
//
// A table manager belongs to one database manager and is used from its
// session's thread; nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/values/field_definition.h"

namespace vorkelen {

class TVORKELDatabaseManager;
class TVORKELTableLockManager;

// The inputs of a table's creation. The definitions are not owned: the
// caller keeps them alive for the call.
struct TVORKELTableCreateParams {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    // At most 100 characters are kept.
    std::string Description;
    int32_t IndexPageSize = 0;
    int32_t BlobBlockSize = 0;
    // -1: no value given (0 is stored).
    int32_t LastAutoIncID = -1;
    std::vector<vorkelcn::pVORKELFieldDefinition> FieldDefinitions;
    // Number of secondary indexes.
    uint8_t IndexCount = 0;
    // Position 0 the primary index, 1 to IndexCount the secondary ones, 31 the full-text index.
    std::array<vorkelcn::pVORKELIndexDefinition, 32> IndexDefinitions{};
    bool UseTemporaryFlag = false;
    bool IsResultSet = false;
};

class TVORKELDatabaseTableServices : public vorkellb::TVORKELBaseObject {
public:
    // The table name: the data file's name without directory and extension.
    virtual std::string GetTableName() const = 0;
    virtual void SetTableName(const std::string& Value) = 0;
    // The name errors use when not empty.
    virtual void SetErrorTableName(const std::string& Value) = 0;
    // The error table name when not empty, else the table name.
    virtual std::string GetProperTableName() const = 0;

    virtual bool GetExclusive() const = 0;
    virtual void SetExclusive(bool Value) = 0;
    virtual void SetTemporary(bool Value) = 0;
    virtual void SetReadOnly(bool Value) = 0;

    // Opens by cursors; system opens do not count.
    virtual uint16_t GetUseCount() const = 0;
    virtual void IncClientUseCount() = 0;
    // Not below 0.
    virtual void DecClientUseCount() = 0;
    virtual bool GetInTransaction() const = 0;
    // The table's lock-file entry; null for exclusive, marked read-only and
    // remote tables. Transactions over a list of tables take the tables'
    // transaction bytes in ascending order of its TableID.
    virtual TVORKELTableLockManager* GetTableLockManager() const = 0;

    // One more user (unless SystemOpen); the files are opened when the table
    // is not open yet. A failure leaves the table as it was and is raised on.
    virtual void OpenTable(bool SystemOpen, bool DoHeaderChecks) = 0;
    // One user less (unless SystemOpen); the files are closed when no user,
    // no transaction and no keeping open holds them.
    virtual void CloseTable(bool FreeIfTemporary, bool SystemOpen) = 0;
    // Creates the table's files; the table is then open for its creator.
    virtual void CreateTable(const TVORKELTableCreateParams& Params) = 0;
    // Moves the table's files to NewTableName in NewDatabaseManager's
    // directory, or to the backup extensions in place.
    virtual void RenameTable(TVORKELDatabaseManager* NewDatabaseManager, const std::string& NewTableName,
                             bool BackupExtensions) = 0;
    virtual void DeleteTable() = 0;
    // Called for every table manager when the database resets its cursors.
    virtual void Reset() = 0;

    // Joining, committing and leaving a transaction of the database.
    virtual void StartTransaction() = 0;
    virtual void CommitTransaction(bool ForceFlush, bool ReleaseLocks) = 0;
    virtual void RollbackTransaction() = 0;
};

// Makes a new, closed table manager owned by the caller for Owner.
using TVORKELTableManagerFactory =
    std::function<std::unique_ptr<TVORKELDatabaseTableServices>(TVORKELDatabaseManager& Owner)>;

// Installs the factory every database manager makes its table managers with
// (tests install doubles); an empty factory restores the engine's own
// TVORKELTableManager.
void SetTableManagerFactory(TVORKELTableManagerFactory Factory);

}  // namespace vorkelen
