// Walk runs of the data file: a walk that takes records in file order (a
// scan along an index whose record numbers run in order, or in physical
// order) reads them in long runs past the block cache and takes each record
// from its run, so that it makes a few large reads, installs no cache
// buffer per record and copies each record once, into the caller's record.
//
// A run counts as cached blocks: it is read after the change detection a
// cache miss makes, is kept up to date with every block the file writes, and
// is dropped whenever the cache is emptied (the change detection found the
// table changed, a failed write was put back, the file was cut back or
// closed). A record the cache holds, which may carry this user's writes not
// yet flushed, is never taken from a run.
//
// Each file holds its one run, which belongs to the one engine user who
// drives the file at a time (the table manager's locks), like its cache.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/files/cursor_services.h"

namespace vorkelen {

class TVORKELBufferedFile;

enum class TWalkRead : uint8_t {
    Taken,     // the record was copied
    NotTaken,  // read it through the cache
    Changed,   // the change detection found the table changed; nothing read
};

// Records First ... First + Count - 1 as the file holds them; Length
// records were asked for, in Direction.
struct TWalkRun {
    std::vector<uint8_t> Bytes;
    int32_t First = 0;
    int32_t Count = 0;
    int32_t Length = 0;
    uint8_t Direction = 0;

    bool Holds(int32_t Number) const { return Count > 0 && Number >= First && Number - First < Count; }
};

// The longest run a walk reads.
inline constexpr int32_t WalkRunBytes = 256 * 1024;

// Copies record slot Number of the data file File into Target (Size bytes:
// the slot, deciphered, then zeros) from the current run, when the cache
// does not hold it and the run does.
bool TakeWalkRecord(TVORKELBufferedFile& File, int32_t Number, uint8_t* Target, int32_t Size);

// For a miss of record Number on a walk in Direction (1 forward, 2
// backward) whose next Ahead records lie in file order: the change check of
// a miss, then a run that holds the record, which is copied as
// TakeWalkRecord does. A run that goes on from the last one in the same
// direction is twice as long, up to WalkRunBytes.
TWalkRead ReadWalkRecord(TVORKELBufferedFile& File, TVORKELCursorServices* Cursor, int32_t Number, uint8_t Direction,
                         int32_t Ahead, uint8_t* Target, int32_t Size);

// For a miss of record Number on a walk whose next record lies elsewhere in
// the file (a walk along an index whose record numbers jump): the change
// check of a miss, then the one slot read straight into Target as
// TakeWalkRecord copies one. Neither the cache nor the run takes it: such a
// walk reads each record once, and installing it would only push out what
// the cache holds and cost a copy. The run of a walk in file order stays
// as it is.
TWalkRead ReadLoneWalkRecord(TVORKELBufferedFile& File, TVORKELCursorServices* Cursor, int32_t Number,
                             uint8_t* Target, int32_t Size);

// What the block cache tells the walk run of its file: blocks First ...
// First + Count - 1 were written with Bytes (as the file now holds them);
// the cache was emptied.
void NoteWalkBlocksWritten(TVORKELBufferedFile& File, int32_t First, int32_t Count, const uint8_t* Bytes);
void DropWalkRun(TVORKELBufferedFile& File);

}  // namespace vorkelen
