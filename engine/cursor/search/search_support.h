// Scoped helpers of the search operations: a cached record held until the
// scope ends, and the mark of a lookup by key. Used inside the cursor only.
#pragma once

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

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

// Marks a lookup by key for its duration (TVORKELCursor::FLookingUp): the
// record found is read alone, without the records after it.
class TLookupScope {
public:
    explicit TLookupScope(bool& Flag) : FFlag(Flag), FSaved(Flag) { FFlag = true; }
    ~TLookupScope() { FFlag = FSaved; }
    TLookupScope(const TLookupScope&) = delete;
    TLookupScope& operator=(const TLookupScope&) = delete;

private:
    bool& FFlag;
    bool FSaved;
};

}  // namespace vorkelen
