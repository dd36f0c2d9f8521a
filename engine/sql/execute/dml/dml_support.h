// The pieces INSERT, UPDATE and DELETE share: storing one value into a
// column of the target record, the statement's own transaction with its
// commit interval, progress with the option to abort, and change detection
// switched off on the cursors that read the target table.
//
// Locks: none of their own; the transaction frame starts, commits and rolls
// back the target database's transaction. One thread per statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/sql/model/query_manager.h"

namespace vorkelen {
class TVORKELCursor;
class TVORKELDatabaseManager;
}  // namespace vorkelen

namespace vorkelsq {

// Where a value of INSERT or UPDATE is evaluated.
enum class TDmlValueSource : uint8_t {
    Constant,      // INSERT ... VALUES: no record
    ResultRecord,  // INSERT ... SELECT: the current record of the sub-query's result
    SourceRows,    // UPDATE: the current joined source rows
};

// Stores value Index of the statement into its column of Record (a logical
// record buffer of the target cursor). A NULL sets a non-BLOB column NULL; a
// BLOB column is opened for writing (and, for UPDATE, emptied first) and
// takes the value's bytes, which the caller's post writes and
// ReleaseBlobHandles closes. Another value is copied (at most 513 bytes),
// converted to the column's type when it has another one, and put.
// A failed conversion raises 11950 "Internal error: type mismatch between
// column ... in INSERT statement" (or "in UPDATE statement").
void StoreUpdateValue(TVORKELQueryManager& Query, int32_t Index, uint8_t* Record, TDmlValueSource Source,
                      TVORKELQueryManager* ResultQuery = nullptr, const uint8_t* ResultRecord = nullptr);

// Stores every value of the statement into Record.
void StoreUpdateValues(TVORKELQueryManager& Query, uint8_t* Record, TDmlValueSource Source,
                       TVORKELQueryManager* ResultQuery = nullptr, const uint8_t* ResultRecord = nullptr);

// The transaction frame of INSERT ... SELECT, UPDATE and DELETE. Without an
// outer transaction it starts one restricted to the target table and
// commits it, kept open, every CommitInterval rows (an interval below 1 is
// taken as 1); inside an outer transaction it commits only when COMMIT
// INTERVAL was given and never ends it. Query.FRowsAffected follows the
// rules of each case. An own transaction still running when the frame goes
// away (an abort or an exception) is rolled back.
class TDmlTransaction {
public:
    TDmlTransaction(TVORKELQueryManager& Query, vorkelen::TVORKELCursor& Target);
    ~TDmlTransaction();
    TDmlTransaction(const TDmlTransaction&) = delete;
    TDmlTransaction& operator=(const TDmlTransaction&) = delete;

    // The bookkeeping after each processed row.
    void RowDone();
    // The end of a run that was not aborted: the final commit of an own
    // transaction.
    void Finish();
    // The end of an aborted run: an own transaction is rolled back, an outer
    // one left open as it is.
    void Abort();

    // Before the rows of a large change are written in the statement's own
    // transaction: the target table's lock in place of one record lock per
    // row (a lock per row, all kept to the commit, costs the operating
    // system more for every lock held). A change of fewer rows, one in an
    // outer transaction, or one where another user holds a record keeps
    // the record locks.
    void LockTableForRows(std::size_t Rows);

    int32_t Interval() const { return FInterval; }

private:
    void KeepOpenCommit();

    TVORKELQueryManager& FQuery;
    vorkelen::TVORKELCursor& FTarget;
    vorkelen::TVORKELDatabaseManager* FDatabase;
    bool FOuter = false;
    bool FActive = false;  // an own transaction is running
    int32_t FInterval = 1;
    int32_t FCount = 0;
};

// Progress of a row loop through the statement's OnAbortProgress: the
// percentage of Total records met, reported when it has grown by at least
// the target cursor's progress step since the last report.
class TDmlProgress {
public:
    TDmlProgress(TVORKELQueryManager& Query, vorkelen::TVORKELCursor& Target, int32_t Total);
    // Counts one more record met; true when the callback asked to abort.
    bool Met();
    // Reports 100 unless that was the last value reported.
    void Complete();

private:
    bool Report(uint16_t Percent);

    TVORKELQueryManager& FQuery;
    int32_t FTotal;
    uint16_t FStep;
    int32_t FMet = 0;
    int32_t FLast = -1;
};

// Switches change detection off on every source cursor of the statement
// that reads the target table (same database manager, same table name
// without regard to case) and restores each on the way out.
class TNoChangeDetection {
public:
    explicit TNoChangeDetection(TVORKELQueryManager& Query);
    ~TNoChangeDetection();
    TNoChangeDetection(const TNoChangeDetection&) = delete;
    TNoChangeDetection& operator=(const TNoChangeDetection&) = delete;

private:
    std::vector<std::pair<vorkelen::TVORKELCursor*, bool>> FSaved;
};

// The execution-time steps UPDATE and DELETE share with a canned SELECT:
// the WHERE passes, join ordering, the plan's scan and join lines and the
// join filters.
void PrepareRowLoop(TVORKELQueryManager& Query);

// Whether the current joined row passes the scan conditions.
bool RowQualifies(TVORKELQueryManager& Query);

}  // namespace vorkelsq
