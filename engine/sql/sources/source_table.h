// TVORKELSourceTable: a table a statement reads or writes (a FROM table, the
// table of INSERT, UPDATE or DELETE, a table of LASTAUTOINC or
// IDENT_CURRENT): its database and table name, its correlation name, its
// EXCLUSIVE switch, the orders it is written and joined in, its own cursor
// with the current record, and the joins that start at it. Joined rows are
// read as a nested loop: the last join of a table turns fastest, each
// join's condition is a filter on the target's cursor whose constants are
// taken from the current rows of earlier tables, and a left outer join
// whose target has no matching row gives one row of NULLs.
// TVORKELJoinExpression: one JOIN ... ON clause as parsed.
//
// Ownership: a source table belongs to its query manager's SourceTables or
// ExtraTables list and owns its joins, its join scan condition, its record
// buffer and, once opened, its cursor; the database manager is use-counted
// and released through the session manager. A join expression belongs to its
// query manager's JoinExpressions and owns its condition until preparation
// takes it. Locks: none; one thread per statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/expr/sql_services.h"
#include "engine/sql/model/sql_types.h"
#include "engine/sql/sources/join.h"
#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/support/lists/object_list.h"

namespace vorkelsq {

class TVORKELQueryManager;

// A table reference as a statement writes it, "/" read as "\": a name with
// a directory part names a table of that directory (Directory without its
// trailing "\", InMemory for the in-memory one), a plain name a table of the
// statement's database. TableName is without the data-file extension. A
// "\" that is the trail byte of a double-byte character is no delimiter.
struct TVORKELTableReference {
    std::string TableName;
    std::string Directory;
    bool HasDirectory = false;
    bool InMemory = false;
};
TVORKELTableReference SplitTableReference(const std::string& Value);

class TVORKELSourceTable : public vorkellb::TVORKELBaseObject, public vorkellb::TVORKELSourceTableServices {
public:
    explicit TVORKELSourceTable(TVORKELQueryManager* Owner);
    // Frees the join scan condition and the joins (each drops its filter),
    // the record buffer and the cursor, then releases the database.
    ~TVORKELSourceTable() override;

    TVORKELQueryManager* QueryManager() const { return FQueryManager; }
    vorkelen::TVORKELDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    const std::string& TableName() const { return FTableName; }
    const std::string& AliasName() const { return FAliasName; }
    // The open cursor, null before Open.
    vorkelen::TVORKELCursor* Cursor() const { return static_cast<vorkelen::TVORKELCursor*>(FCursor); }
    uint8_t* CurRecordBuffer() { return FCurRecordBuffer.data(); }
    const uint8_t* CurRecordBuffer() const { return FCurRecordBuffer.data(); }

    // The writer of TableName: "/" becomes "\"; a name with a directory part
    // gives the table's database directory ("Memory" for the in-memory one)
    // and the file name without the data-file extension as TableName; a
    // plain name keeps the statement's database. AliasName takes TableName
    // while it is empty. Nothing happens while the cursor is open.
    void ResolveTableName(const std::string& Value) override;
    // The writer of AliasName; nothing happens while the cursor is open.
    void SetAliasName(const std::string& Value);

    // Opens the database through the session manager and the cursor on the
    // table (read-only unless WantLive), and reads the first record. Errors
    // of the database and the cursor pass on unchanged. Earlier, a table of
    // the same statement already open, lends its database when both name the
    // same folder on disk of a local session: the session would find that
    // same database again, so it takes one more use of it instead.
    void Open(bool WantLive, const TVORKELSourceTable* Earlier = nullptr);

    // The physical field number of a column, 0 when the table has none.
    uint16_t FindField(const std::string& SourceFieldName) const;
    // Number and name of the table's first physical field.
    void FindFirstFieldName(uint16_t& FieldNumber, std::string& FieldName) const;

    // ---- Joins -----------------------------------------------------------------
    vorkellb::TVORKELObjectList& Joins() { return FJoins; }
    TVORKELJoin* Join(int32_t Index) const { return static_cast<TVORKELJoin*>(FJoins.GetObjectAt(Index)); }
    // Adds a join to NewTargetTable, taking NextJoinToken. A join already
    // leading there whose type is JoinType or jtNone absorbs it (takes the
    // type and ANDs the condition); otherwise a new join is appended.
    // WrittenOrder is the new join's place as written, 0 for the target's
    // join order.
    void AddJoin(TVORKELJoinType JoinType, vorkellb::TVORKELExprToken* NextJoinToken,
                 TVORKELSourceTable* NewTargetTable, uint16_t WrittenOrder = 0);
    // Whether a join of exactly that type leads to NewTargetTable.
    bool IsJoinedTo(TVORKELJoinType NewJoinType, const TVORKELSourceTable* NewTargetTable) const;
    TVORKELJoin* GetJoin(TVORKELJoinType NewJoinType, const TVORKELSourceTable* NewTargetTable) const;
    // Where ExistingJoin goes in this table's list: one past the last join
    // whose target its condition depends upon, 0 when none.
    int32_t GetJoinPosition(const TVORKELJoin* ExistingJoin) const;
    // Every target of a join other than jtNone takes this table's join order
    // plus one, recursively.
    void BumpJoinOrders();
    // Reduces the condition of every join that has one.
    void ReduceJoins();
    // Type-checks every join condition as a boolean expression.
    void VerifyJoins(bool AllowUnknownTypes, bool SetupParameters);
    void BuildJoinFilters();
    void ResetJoinFilters();
    // ANDs Condition (taken) into the join scan conditions.
    void AddJoinScanTokens(vorkellb::TVORKELExprToken* Condition);

    // ---- Reading ---------------------------------------------------------------
    // Reads of this table alone, skipping records whose status byte is not 0
    // and records that fail the join scan conditions. At an end the cursor
    // has cleared the buffer, so every column reads NULL.
    void FirstRecord();
    void LastRecord();
    void NextRecord();
    void PriorRecord();
    // Reads on from the cursor's current position (after the current record
    // was deleted or changed).
    void RefreshRecord();

    // Joined reads: whether a joined row stands. Joins are computed in the
    // order written: ((a LEFT JOIN b) JOIN c) first pads b where a has no
    // match, then joins c to that row, so a padded b (NULL columns) matches
    // no c and the row is dropped; a b row that matched a but finds no c is
    // dropped too, not replaced by the empty row. A right outer join turned
    // round pads the whole group written before it: in
    // (a JOIN b) RIGHT JOIN c the empty row stands for a and b together.
    bool FirstRecordRead(TVORKELJoinType JoinType);
    bool LastRecordRead(TVORKELJoinType JoinType);
    bool NextRecordRead();
    bool PriorRecordRead();
    bool RefreshRecordRead();
    bool PriorJoinReadNext(int32_t JoinPos);
    bool PriorJoinReadPrior(int32_t JoinPos);

    uint16_t FJoinOrder = 0;
    uint16_t FOutputOrder = 0;
    bool FExclusive = false;
    uint16_t FRecordSize = 0;
    std::vector<uint8_t> FCurRecordBuffer;
    bool FBeginOfTable = false;
    bool FEndOfTable = false;
    // The last read ran off the table: the buffer is cleared and every
    // column reads NULL (the empty row of an outer join).
    bool FNoRow = false;
    // Set by the join to this table: its condition compares with a column of
    // an empty row (NULL only by absence: a stored NULL key must not match
    // it), or this table is padded with its group; reads find nothing.
    bool FMatchesNothing = false;
    // Set by the join to this table: the written order of the left outer
    // join it is the target of (0: none), and of the padded group that
    // holds this table on its empty row (0: none).
    uint16_t FOuterOrder = 0;
    uint16_t FPaddedBy = 0;
    // The written order of the padded group this table stands on the empty
    // row of; 0 on a real row.
    uint16_t FPadOrder = 0;
    // Set by the join to this table when a key search served the current
    // source row: reads give FKeyRecord (when FKeyFound) and then the end,
    // in place of the cursor's filtered reads.
    bool FKeyServed = false;
    bool FKeyFound = false;
    std::vector<uint8_t> FKeyRecord;
    vorkellb::TVORKELExprToken* FJoinScanTokens = nullptr;
    int32_t FLine = 0;
    int32_t FColumn = 0;

private:
    void ReadNextQualifying();
    void ReadPriorQualifying();
    // The first (and only) row a key search served, or the end; false at
    // the end, where the buffer is cleared.
    bool ReadKeyRecord(bool Found);
    // Whether the current record is skipped.
    bool SkipCurrent();
    // Initialises every join in list order; true when all succeeded
    // (StopAtFailure: stops at the first that fails; FromEnd: each target
    // starts from its last row).
    bool InitializeJoins(bool StopAtFailure, bool FromEnd = false);
    // After a joined read found no row: stands on the empty row where an
    // outer join or a padded group asks for it and initialises the joins
    // from there; false where no row stands.
    bool ReadEmptyRow(TVORKELJoinType JoinType, bool FromEnd, bool RanOffAtOnce);
    // Whether a join of this table or of a table joined from it was written
    // after Order.
    bool HasJoinsWrittenAfter(uint16_t Order) const;
    friend class TVORKELJoin;  // asks GroupHasRow
    bool GroupHasRow(uint16_t Order, bool FromEnd);

    TVORKELQueryManager* FQueryManager;
    vorkelen::TVORKELDatabaseManager* FDatabaseManager = nullptr;
    // Whether FDatabaseManager was found by FDatabaseName as a folder on disk
    // (neither the in-memory database nor through a server's callbacks).
    bool FDatabaseByFolder = false;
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
