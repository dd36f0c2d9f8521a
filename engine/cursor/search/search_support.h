// Scoped helpers of the cursor's operations: a cached record held until the
// scope ends, and a flag of the cursor raised for a scope. Used inside the
// cursor only.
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

// Raises one of the cursor's flags for its duration, however it ends, and
// puts back what it was: a lookup by key (FLookingUp, the record found read
// alone), a range filter being recomputed.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : FFlag(Flag), FSaved(Flag) { FFlag = true; }
    ~TFlagScope() { FFlag = FSaved; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
    bool FSaved;
};

}  // namespace vorkelen
