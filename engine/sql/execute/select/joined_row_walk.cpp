#include "engine/sql/execute/select/joined_row_walk.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelsq {

namespace {

// The read scopes of a statement's local source cursors, ended last opened
// first. The first few live in place, so that holding the tables of a
// statement with few sources (each execution of a point query holds them
// twice) allocates nothing.
class TReadScopes {
public:
    TReadScopes() = default;
    TReadScopes(const TReadScopes&) = delete;
    TReadScopes& operator=(const TReadScopes&) = delete;
    ~TReadScopes() { Clear(); }

    // A scope that begins no read on Cursor.
    void Hold(vorkelen::TVORKELCursor& Cursor) {
        if (FInPlace < kInPlace) {
            FScopes[FInPlace].emplace(Cursor, false);
            ++FInPlace;
            return;
        }
        FMore.push_back(std::make_unique<vorkelen::TVORKELCursor::TReadScope>(Cursor, false));
    }
    // Ends every scope, the last opened first; an unlock that fails (the
    // lock file gone) is swallowed by the scope itself.
    void Clear() noexcept {
        while (!FMore.empty()) FMore.pop_back();
        while (FInPlace > 0) FScopes[--FInPlace].reset();
    }

private:
    static constexpr std::size_t kInPlace = 4;
    std::array<std::optional<vorkelen::TVORKELCursor::TReadScope>, kInPlace> FScopes;
    std::size_t FInPlace = 0;
    std::vector<std::unique_ptr<vorkelen::TVORKELCursor::TReadScope>> FMore;
};

// Holds a scope for each open local source cursor of Query.
void HoldSources(TVORKELQueryManager& Query, TReadScopes& Scopes) {
    for (int32_t i = 0; i < Query.SourceTables().GetCount(); ++i) {
        vorkelen::TVORKELCursor* cursor = Query.SourceTable(i)->Cursor();
        if (cursor == nullptr || !cursor->GetIsOpen() || cursor->GetIsRemote()) continue;
        Scopes.Hold(*cursor);
    }
}

}  // namespace

// One read scope per local source cursor: while it stands, a read lock that
// a read of the cursor takes is kept until the scope ends.
struct TVORKELJoinedRowWalk::TReadHold {
    TReadScopes Scopes;
};

struct TVORKELSourceReadHold::TScopes {
    TReadScopes Scopes;
};

TVORKELSourceReadHold::TVORKELSourceReadHold(TVORKELQueryManager& Query)
    : FQuery(Query), FScopes(std::make_unique<TScopes>()) {
    HoldSources(FQuery, FScopes->Scopes);
    FQuery.FSourceReadHold = this;
}

TVORKELSourceReadHold::~TVORKELSourceReadHold() {
    Release();
    FQuery.FSourceReadHold = nullptr;
}

void TVORKELSourceReadHold::Release() noexcept { FScopes->Scopes.Clear(); }

TVORKELJoinedRowWalk::TVORKELJoinedRowWalk(TVORKELQueryManager& Query, bool FromEnd)
    : FQuery(Query), FFromEnd(FromEnd) {
    TVORKELSourceTable* driver = FQuery.MasterSourceTable();
    if (driver != nullptr && driver->Cursor() != nullptr) FDriverTotal = driver->Cursor()->GetRecordCount();
    const int32_t maxReadLockCount = std::max<int32_t>(vorkelen::GetEngineManager().MaxReadLockCount(), 1);
    FReadLockCadence = std::max(1, FDriverTotal / maxReadLockCount);
}

TVORKELJoinedRowWalk::~TVORKELJoinedRowWalk() {
    ReleaseSourceBlobs();
    // The scopes end last opened first.
    if (FReadHold) FReadHold->Scopes.Clear();
}

void TVORKELJoinedRowWalk::HoldReadLocks() {
    if (!FReadHold) FReadHold = std::make_unique<TReadHold>();
    FReadHold->Scopes.Clear();
    FHeldRows = 0;
    // Begins no read: each read of the walk looks for changes itself.
    HoldSources(FQuery, FReadHold->Scopes);
    // The walk holds the tables now: the statement's hold from its start ends.
    if (FQuery.FSourceReadHold != nullptr) FQuery.FSourceReadHold->Release();
}

bool TVORKELJoinedRowWalk::Next() {
    if (FAborted) return false;
    for (;;) {
        bool standing = false;
        if (!FStarted) {
            FStarted = true;
            HoldReadLocks();
            standing = FFromEnd ? FQuery.LastJoinedRow() : FQuery.FirstJoinedRow();
        } else {
            ReleaseSourceBlobs();
            // The driver read by the whole of a unique key, with no other
            // condition: the row read is the only one there is.
            if (FQuery.FDriverReadByKey) return false;
            standing = FFromEnd ? FQuery.PriorJoinedRow() : FQuery.NextJoinedRow();
        }
        if (!standing) return false;
        // The stretch counts the joined rows read, so that a driver record
        // with many joined rows does not keep the locks for all of them.
        if (++FHeldRows > FReadLockCadence) HoldReadLocks();
        if (!CountDriverRecord()) return false;
        if (FQuery.FHasScanExpressions && FQuery.FScanExpressionTokens != nullptr && !FQuery.EvaluateScan()) continue;
        if (FQuery.FHasTempScanExpressions && FQuery.FTempScanExpressionTokens != nullptr &&
            !FQuery.EvaluateTempScan()) {
            continue;
        }
        return true;
    }
}

bool TVORKELJoinedRowWalk::CountDriverRecord() {
    // Without a join every row read is a driver record of its own.
    if (FQuery.SourceTables().GetCount() > 1) {
        const int32_t record = FQuery.MasterSourceTable()->Cursor()->GetPhysicalRecordNumber();
        if (record == FLastDriverRecord && FDriverRecords > 0) return true;
        FLastDriverRecord = record;
    }
    ++FDriverRecords;
    if (FDriverTotal <= 0) return true;
    int64_t percent = static_cast<int64_t>(FDriverRecords) * 100 / FDriverTotal;
    if (percent > 100) percent = 100;
    if (percent - FLastReported < FQuery.ProgressPercent()) return true;
    bool abort = false;
    FQuery.DoAbortProgress(static_cast<uint16_t>(percent), abort);
    FLastReported = static_cast<int32_t>(percent);
    FAnyReported = true;
    if (abort) FAborted = true;
    return !FAborted;
}

void TVORKELJoinedRowWalk::Finish() {
    ReleaseSourceBlobs();
    if (FReadHold) FReadHold->Scopes.Clear();
    if (FAborted || (FAnyReported && FLastReported == 100)) return;
    bool abort = false;
    FQuery.DoAbortProgress(100, abort);
    FLastReported = 100;
    FAnyReported = true;
}

void TVORKELJoinedRowWalk::ReleaseSourceBlobs() noexcept {
    if (!FQuery.FHasBlobFields) return;
    for (int32_t i = 0; i < FQuery.SourceTables().GetCount(); ++i) {
        TVORKELSourceTable* table = FQuery.SourceTable(i);
        vorkelen::TVORKELCursor* cursor = table->Cursor();
        if (cursor == nullptr) continue;
        try {
            cursor->ReleaseBlobHandles(table->CurRecordBuffer(), false);
            cursor->FreeAllBlobs(false, false);
        } catch (...) {
            // The cursor frees its buffers when it closes at the latest.
        }
    }
}

}  // namespace vorkelsq
