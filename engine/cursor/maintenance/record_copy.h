// The record copy shared by optimize and copy: the live records of a source
// cursor, walked in its current order, appended to a target cursor opened
// exclusively on a new table, field by field (null stays null, BLOB values
// whole), with the record ID kept, the hash computed for the target's
// layout, no unique-key checks and the AUTOINC values as they are. Progress
// goes to the source cursor's OnProgress. Used inside engine/cursor only.
#pragma once

#include <cstddef>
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

// Each field of a record moved whole: its bytes as a read and a write of it
// leave them (no value under a null flag, a boolean 0 or 1, a string as a
// field write stores it).
struct TMovedField {
    const vorkelcn::TVORKELFieldDefinition* Definition;
    uint16_t Offset;  // of the null flag, the value after it
    uint16_t Size;
    uint8_t Kind;  // 0 bytes as they are, 1 boolean, 2 string
};

// Copies the records Feed gives (Source's, in the order wanted) into Target,
// exclusive and empty, whose slots lay out each of Fields as Source's do, of
// the same size as its I/O blocks, with nothing else written with a record
// (no BLOB, full-text key, expression or cached update). Each slot is built
// as an append stores it (the fields as written, the record ID kept, the
// record number 0, the hash over the fields) straight into runs of slots
// written past the cache, the header's counters and stamps moved as each
// append moves them (both stamps once a record). The caller holds Target's
// write lock, marked changing. LongestText: the largest string field's size;
// WriteString stores the text of a string field into a slot as Target's
// field write does. Staged, when given, sees each run of slots as stored
// before it is written (and enciphered): Count slots of Target's record size,
// the first of them record First. Returns the number of records copied.
using TStringWrite =
    std::function<void(const vorkelcn::TVORKELFieldDefinition& Field, uint8_t* Slot, const char* Text)>;
using TStagedRun = std::function<void(const uint8_t* Slots, std::size_t Count, int32_t First)>;
int32_t CopyRecordsWhole(TVORKELCursor& Source, TVORKELCursor& Target, const std::vector<TMovedField>& Fields,
                         std::size_t LongestText, const TStringWrite& WriteString, const TRecordFeed& Feed,
                         TTableProgress& Progress, const TStagedRun& Staged = {});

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
