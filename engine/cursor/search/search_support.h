// Scoped helpers of the search operations: the read that BeginRead starts,
// ended with the release of the table's read lock, and a cached record held
// until the scope ends. Used inside the cursor only.
#pragma once

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

// BeginRead now; the read lock (when one was taken) is released on every exit.
class TReadScope {
public:
    explicit TReadScope(TVORKELCursor& Cursor) : FCursor(Cursor) { FCursor.BeginRead(); }
    ~TReadScope() {
        try {
            FCursor.ReadUnlockTable();
        } catch (...) {
            // A release that fails cannot be reported from here; the
            // operation's own outcome stands.
        }
    }
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;

private:
    TVORKELCursor& FCursor;
};

// A record got from the cache, put back when the holder goes.
class THeldRecord {
public:
    THeldRecord(TVORKELCursor& Cursor, TVORKELRecord* Record) : FCursor(Cursor), FRecord(Record) {}
    ~THeldRecord() {
        if (FRecord != nullptr) FCursor.PutRecord(FRecord);
    }
    THeldRecord(const THeldRecord&) = delete;
    THeldRecord& operator=(const THeldRecord&) = delete;

private:
    TVORKELCursor& FCursor;
    TVORKELRecord* FRecord;
};

}  // namespace vorkelen
