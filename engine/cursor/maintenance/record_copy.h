// The record copy shared by optimize and copy: the live records of a source
// cursor, walked in its current order, appended to a target cursor opened
// exclusively on a new table, field by field (null stays null, BLOB values
// whole), with the record ID kept, the hash computed for the target's
// layout, no unique-key checks and the AUTOINC values as they are. Progress
// goes to the source cursor's OnProgress. Used inside engine/cursor only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

// Source and target field numbers of one copied field.
using TFieldPairs = std::vector<std::pair<uint16_t, uint16_t>>;

// Percentages of a whole-table operation: reported when grown by the
// session's step since the last report, and 100 once at the end.
class TTableProgress {
public:
    explicit TTableProgress(TVORKELCursor& Cursor);
    void Report(int64_t Done, int64_t Total);
    void Finish();

private:
    TVORKELCursor& FCursor;
    int32_t FGrowth;
    int32_t FLast = -1;
};

// Puts the next source record into Buffer (the source's record size);
// false past the last one.
using TRecordFeed = std::function<bool(std::vector<uint8_t>& Buffer)>;

// Told each record as the target stored it (its bytes, the target's record
// size) and its record number, once it is appended.
using TAppendedRecord = std::function<void(const uint8_t* Stored, int32_t Number)>;

// Returns the number of records copied. With ComputeExpressions the
// source's expression fields are computed for each record first. The
// records come from Feed when one is given, else from a walk of Source
// from its first record.
int32_t CopyRecords(TVORKELCursor& Source, TVORKELCursor& Target, const TFieldPairs& Fields,
                    bool ComputeExpressions, TTableProgress& Progress, const TRecordFeed& Feed = {},
                    const TAppendedRecord& Appended = {});

// Fills the newly created Target with Source's records as CopyRecords does,
// runs AfterCopy (when given) once the records are in, takes over Source's
// last AUTOINC value and record ID and closes Target. On failure Target is
// closed and its table deleted before the failure goes on. Returns the
// number of records copied. A caller that writes the records itself gives
// Copy, which then takes CopyRecords' place and returns the same count.
int32_t FillNewTable(TVORKELCursor& Source, TVORKELCursor& Target, const TFieldPairs& Fields,
                     bool ComputeExpressions, TTableProgress& Progress,
                     const std::function<void()>& AfterCopy = {}, const TRecordFeed& Feed = {},
                     const TAppendedRecord& Appended = {}, const std::function<int32_t()>& Copy = {});

}  // namespace vorkelen
