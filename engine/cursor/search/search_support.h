// Scoped helper of the search operations: a cached record held until the
// scope ends. Used inside the cursor only.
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

}  // namespace vorkelen
