// TVORKELJoinedRowWalk: the walk over a statement's joined rows that every
// SELECT row generator shares. It reads from FirstJoinedRow on with
// NextJoinedRow, skips a row whose scan condition or temporary scan
// condition is false, releases the source tables' BLOB buffers after each
// row when BLOB columns take part, and reports progress through the
// statement's abort-progress callback: k counts the distinct physical
// records of the driver met so far (from 1), Trunc(k / driver record count
// x 100) is reported whenever it has grown by at least the statement's
// ProgressPercent since the last report, and Finish reports 100 unless that
// was the last value reported or the walk was aborted.
//
// Use:
//     TVORKELJoinedRowWalk walk(Query);
//     while (walk.Next()) { if (Query.RowGenerationStops(kept)) break; ... }
//     walk.Finish();
//     return !walk.Aborted();
//
// The current joined row stands in the source tables' record buffers while
// Next's last answer was true. Locks: a table read lock that one row's reads
// take stays with the walk for a stretch of joined rows (the driver's record
// count / the engine's MaxReadLockCount, at least 1) and is released between
// stretches and at the end, as a long filter evaluation does, so that a join
// does not lock and unlock its tables once per row. One thread per
// statement.
#pragma once

#include <cstdint>
#include <memory>

namespace vorkelsq {

class TVORKELQueryManager;

// Read scopes on a SELECT's local source tables from the refresh at the
// start of its execution until its row walk holds its own: the refresh, the
// key ranges and counts of the plan and the first rows are read under one
// read lock per table, not each under a lock of its own. The walk releases
// the hold once it holds the tables itself, so that its stretches still end
// as they always did; the hold's end releases what the walk did not take
// over. Begins no read. One per statement at a time, named in the query
// manager while it stands.
class TVORKELSourceReadHold {
public:
    explicit TVORKELSourceReadHold(TVORKELQueryManager& Query);
    ~TVORKELSourceReadHold();
    TVORKELSourceReadHold(const TVORKELSourceReadHold&) = delete;
    TVORKELSourceReadHold& operator=(const TVORKELSourceReadHold&) = delete;

    // Ends the scopes (the locks stay where another scope holds them).
    void Release() noexcept;

private:
    struct TScopes;
    TVORKELQueryManager& FQuery;
    std::unique_ptr<TScopes> FScopes;
};

class TVORKELJoinedRowWalk {
public:
    // Notes the driver's record count (under its filters) for the progress.
    // FromEnd reads the rows from the last one backwards.
    explicit TVORKELJoinedRowWalk(TVORKELQueryManager& Query, bool FromEnd = false);
    // Releases the source tables' BLOB buffers (also after an exception).
    ~TVORKELJoinedRowWalk();
    TVORKELJoinedRowWalk(const TVORKELJoinedRowWalk&) = delete;
    TVORKELJoinedRowWalk& operator=(const TVORKELJoinedRowWalk&) = delete;

    // The first joined row on the first call, the next one after; false at
    // the end of the rows or when the callback asked to abort (Aborted).
    bool Next();
    bool Aborted() const { return FAborted; }
    // The end of a walk that was not aborted: 100 unless already reported.
    void Finish();
    // Distinct driver records met so far.
    int32_t DriverRecordsMet() const { return FDriverRecords; }

private:
    // Counts the driver's current record when it is a new one and reports
    // the percentage; false when the callback asked to abort.
    bool CountDriverRecord();
    void ReleaseSourceBlobs() noexcept;
    // Begins (again) the stretch during which the source tables keep a read
    // lock they take; ends the one before.
    void HoldReadLocks();

    struct TReadHold;
    TVORKELQueryManager& FQuery;
    std::unique_ptr<TReadHold> FReadHold;
    int32_t FHeldRows = 0;
    int32_t FReadLockCadence = 1;
    bool FFromEnd = false;
    bool FStarted = false;
    bool FAborted = false;
    int32_t FDriverTotal = 0;
    int32_t FDriverRecords = 0;
    int32_t FLastDriverRecord = -1;
    int32_t FLastReported = 0;
    bool FAnyReported = false;
};

}  // namespace vorkelsq
