// Keys written at the end of a fill: a table filled by appends alone from
// empty (an SQL result as it is made) need not insert each record's keys
// one by one, a descent and a search per key and index. While a
// TKeysAtEnd of the cursor lives, its appends keep their keys aside in
// memory and Write then builds each index bottom-up from them, in key order
// (equal keys by record number, as inserting them in turn gives).
//
// Nothing may read the indexes before Write: the fill only appends. Past
// the byte limit an index is written from what is kept so far and takes
// later keys one by one, as before. A cursor is used by one thread at a
// time; the appends look for their fill on this thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorkelen {

class TVORKELCursor;

class TKeysAtEnd {
public:
    // Takes effect only when the table holds no record and no index key;
    // otherwise the appends insert their keys as always. LimitBytes bounds
    // the memory the kept keys of one index take.
    TKeysAtEnd(TVORKELCursor& Cursor, int64_t LimitBytes);
    // Writes what is still kept; a failure then is dropped (the fill's own
    // failure, if any, is the one reported).
    ~TKeysAtEnd();
    TKeysAtEnd(const TKeysAtEnd&) = delete;
    TKeysAtEnd& operator=(const TKeysAtEnd&) = delete;

    // Writes every index from its kept keys; later appends insert theirs.
    // The cursor stays on the index it was on.
    void Write();

    // For AppendRecord: the fill of Cursor on this thread, or null.
    static TKeysAtEnd* Of(const TVORKELCursor& Cursor);
    // Keeps the key of record Number for the active index; false when that
    // index takes its keys one by one (the caller inserts the key).
    bool Keep(const uint8_t* Key, int32_t Number);

    // For the append of a private table's record Number, the next block at
    // the end of the data file: the place in a run of such records, which
    // Write (or a full run) writes past the cache in one transfer, so that
    // no cache buffer is found, cleared and flushed for each record. Null
    // when the record goes through the cache instead (an enciphered table,
    // a free slot reused, a block the cache holds). The caller counts the
    // block in the header and fills the whole block.
    uint8_t* StageRecord(int32_t Number);

private:
    // The kept keys of one index, one after another, and their records'
    // numbers: the bulk writer's own inputs.
    struct TIndexKeys {
        bool Kept = true;
        std::vector<uint8_t> Keys;
        std::vector<int32_t> Numbers;
    };

    // Writes the active index from its kept keys and stops keeping them.
    void WriteActive(TIndexKeys& Index);
    // Writes the staged records.
    void WriteRecords();
    // The keys of the index at Position, or null when it has none.
    TIndexKeys* IndexAt(std::size_t Position);

    TVORKELCursor& FCursor;
    int64_t FLimitBytes;
    bool FActive = false;
    // Most tables filled this way have one index or two: theirs are held
    // here without an allocation, those of any further indexes in FMore.
    std::size_t FIndexCount = 0;
    std::array<TIndexKeys, 2> FFirst;
    std::vector<TIndexKeys> FMore;
    // The staged records: FRunCount blocks from record FRunFirst on.
    std::vector<uint8_t> FRun;
    int32_t FRunFirst = 0;
    std::size_t FRunCount = 0;
    TKeysAtEnd* FPrevious;
};

}  // namespace vorkelen
