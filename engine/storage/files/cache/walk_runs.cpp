#include "engine/storage/files/cache/walk_runs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/files/cache/buffered_file.h"

namespace vorkelen {

namespace {

// A slot as the file holds it, in Target: deciphered, then zeros up to Size.
void FinishRecord(TVORKELBufferedFile& File, uint8_t* Target, int32_t Size) {
    const int32_t slot = File.IOBlockSize();
    TVORKELTableManagerServices* table = File.TableManager();
    if (table != nullptr && table->GetEncrypted()) table->Decrypt(Target, slot);
    if (Size > slot) std::memset(Target + slot, 0, static_cast<std::size_t>(Size - slot));
}

void CopyRecord(TVORKELBufferedFile& File, const TWalkRun& Run, int32_t Number, uint8_t* Target, int32_t Size) {
    const int32_t slot = File.IOBlockSize();
    std::memcpy(Target, Run.Bytes.data() + static_cast<std::size_t>(Number - Run.First) * static_cast<std::size_t>(slot),
                static_cast<std::size_t>(slot));
    FinishRecord(File, Target, Size);
}

// Whether a walk may read record Number past the cache: a slot of the file
// that the cache does not hold (a cached one may carry this user's writes
// not yet flushed).
bool ReadablePastCache(TVORKELBufferedFile& File, int32_t Number, int32_t Size) {
    const int32_t slot = File.IOBlockSize();
    return slot > 0 && Size >= slot && Number >= 1 && Number <= File.IOBlocksUsed() &&
           File.CachedBuffer(Number) == nullptr;
}

// The change check a cache miss makes; true when it found the table
// changed (the cache is empty then and the headers read again).
bool MissFindsChange(TVORKELBufferedFile& File, TVORKELCursorServices* Cursor) {
    TVORKELTableManagerServices* table = File.TableManager();
    return table != nullptr && !table->GetStrictChangeDetection() && Cursor != nullptr &&
           Cursor->ReadLockTableCheckChanges();
}

}  // namespace

bool TakeWalkRecord(TVORKELBufferedFile& File, int32_t Number, uint8_t* Target, int32_t Size) {
    TWalkRun* run = File.WalkRun();
    if (run == nullptr || !run->Holds(Number)) return false;
    // A slot past the file's end (it was cut back since) or one the cache
    // holds, which may be newer than the run, is not the run's.
    if (Number > File.IOBlocksUsed() || Size < File.IOBlockSize() || File.CachedBuffer(Number) != nullptr) {
        return false;
    }
    CopyRecord(File, *run, Number, Target, Size);
    return true;
}

TWalkRead ReadWalkRecord(TVORKELBufferedFile& File, TVORKELCursorServices* Cursor, int32_t Number, uint8_t Direction,
                         int32_t Ahead, uint8_t* Target, int32_t Size) {
    const int32_t slot = File.IOBlockSize();
    if ((Direction != 1 && Direction != 2) || !ReadablePastCache(File, Number, Size)) return TWalkRead::NotTaken;
    // The change check may empty the cache and read the header again.
    if (MissFindsChange(File, Cursor)) return TWalkRead::Changed;
    const int32_t used = File.IOBlocksUsed();
    if (!ReadablePastCache(File, Number, Size)) return TWalkRead::NotTaken;
    TWalkRun& run = File.MakeWalkRun();
    const int32_t longest = std::max(WalkRunBytes / slot, 1);
    int32_t length = std::clamp(Ahead, 1, longest);
    // Going on: the record lies just past the run in its direction, within
    // the run's length (a walk along an index passes over deleted slots).
    const int32_t past = Direction == 1 ? Number - (run.First + run.Count) : (run.First - 1) - Number;
    const bool goesOn = run.Count > 0 && Direction == run.Direction && past >= 0 && past < run.Length;
    if (goesOn) length = std::max(length, std::min(run.Length, longest / 2) * 2);
    int32_t first = Number;
    int32_t count = 0;
    if (Direction == 1) {
        count = std::min(length, used - Number + 1);
    } else {
        count = std::min(length, Number);
        first = Number - count + 1;
    }
    run.Count = 0;
    run.Bytes.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(slot));
    const int32_t whole = File.ReadRun(first, count, run.Bytes.data());
    run.First = first;
    run.Count = whole;
    run.Length = length;
    run.Direction = Direction;
    // A file shorter than its header says: the cache's read decides.
    if (Number - first >= whole) return TWalkRead::NotTaken;
    CopyRecord(File, run, Number, Target, Size);
    return TWalkRead::Taken;
}

TWalkRead ReadLoneWalkRecord(TVORKELBufferedFile& File, TVORKELCursorServices* Cursor, int32_t Number,
                             uint8_t* Target, int32_t Size) {
    if (!ReadablePastCache(File, Number, Size)) return TWalkRead::NotTaken;
    if (MissFindsChange(File, Cursor)) return TWalkRead::Changed;
    if (!ReadablePastCache(File, Number, Size)) return TWalkRead::NotTaken;
    // A file shorter than its header says: the cache's read decides.
    if (File.ReadRun(Number, 1, Target) < 1) return TWalkRead::NotTaken;
    FinishRecord(File, Target, Size);
    return TWalkRead::Taken;
}

void NoteWalkBlocksWritten(TVORKELBufferedFile& File, int32_t First, int32_t Count, const uint8_t* Bytes) {
    TWalkRun* run = File.WalkRun();
    if (run == nullptr || run->Count <= 0) return;
    const int32_t from = std::max(First, run->First);
    const int32_t to = std::min(First + Count, run->First + run->Count);
    if (from >= to) return;
    const auto size = static_cast<std::size_t>(File.IOBlockSize());
    std::memcpy(run->Bytes.data() + static_cast<std::size_t>(from - run->First) * size,
                Bytes + static_cast<std::size_t>(from - First) * size, static_cast<std::size_t>(to - from) * size);
}

void DropWalkRun(TVORKELBufferedFile& File) {
    if (TWalkRun* run = File.WalkRun()) run->Count = 0;
}

}  // namespace vorkelen
