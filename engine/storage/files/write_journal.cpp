#include "engine/storage/files/write_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "engine/storage/files/buffered_file.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/journal_plan.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/os_locks.h"
#include "engine/storage/os/os_shared_files.h"
#include "platform/core/byte_image.h"

namespace vorkelen {
namespace {

constexpr uint32_t kMagic = 0x4C4E4A56;  // "VJNL"
constexpr int32_t kHeadSize = 24;
constexpr uint8_t kKindImage = 0;
constexpr uint8_t kKindSize = 1;

// The journal file is opened at a table handle's first write and kept open,
// shared with the table's other users, until the table is closed; the last
// user removes it then. Commit empties it (cuts it to no bytes), so that an
// operation costs its records and one cut, no create, open or removal.
//
// While an operation has records in it, its writer holds a lock on the
// writer byte: far past any journal's end, below the byte that carries the
// sharing of opens. A writer holding the table lock writes without the lock
// file's write lock, so the write lock alone does not tell whether a journal
// found with records belongs to a writer at work; the writer byte does. A
// journal with records whose writer byte nobody holds is hot.
constexpr int64_t kWriterByte = int64_t{1} << 62;

// Between operations a journal's open file waits here, by journal: the
// journal's own handle is set only while an operation (or a recovery) holds
// the writer byte, which is what Pending tells its callers.
std::mutex idleSection;
std::unordered_map<const TVORKELWriteJournal*, vorkellb::TOSFileHandle>& IdleHandles() {
    static std::unordered_map<const TVORKELWriteJournal*, vorkellb::TOSFileHandle> handles;
    return handles;
}

// Takes the journal's idle handle away (0: none).
vorkellb::TOSFileHandle TakeIdle(const TVORKELWriteJournal* Journal) {
    std::lock_guard<std::mutex> guard(idleSection);
    auto found = IdleHandles().find(Journal);
    if (found == IdleHandles().end()) return 0;
    const vorkellb::TOSFileHandle handle = found->second;
    IdleHandles().erase(found);
    return handle;
}

vorkellb::TOSFileHandle PeekIdle(const TVORKELWriteJournal* Journal) {
    std::lock_guard<std::mutex> guard(idleSection);
    auto found = IdleHandles().find(Journal);
    return found == IdleHandles().end() ? 0 : found->second;
}

void KeepIdle(const TVORKELWriteJournal* Journal, vorkellb::TOSFileHandle& Handle) {
    std::lock_guard<std::mutex> guard(idleSection);
    IdleHandles()[Journal] = Handle;
    Handle = 0;
}

// What the flush under way announced it is about to write, by journal:
// taken, with its own bytes, by the next journal record.
struct TPlannedRange {
    uint8_t Slot;
    TVORKELEngineFile* File;
    int64_t Offset;
    int64_t Length;
};
std::unordered_map<const TVORKELWriteJournal*, std::vector<TPlannedRange>>& Plans() {
    static std::unordered_map<const TVORKELWriteJournal*, std::vector<TPlannedRange>> plans;
    return plans;
}

// Takes the journal's announced ranges away (into Ranges, emptied first).
void TakePlan(const TVORKELWriteJournal* Journal, std::vector<TPlannedRange>& Ranges) {
    Ranges.clear();
    std::lock_guard<std::mutex> guard(idleSection);
    auto found = Plans().find(Journal);
    if (found != Plans().end()) Ranges.swap(found->second);
}

void DropPlan(const TVORKELWriteJournal* Journal, bool Erase) {
    std::lock_guard<std::mutex> guard(idleSection);
    auto found = Plans().find(Journal);
    if (found == Plans().end()) return;
    if (Erase) {
        Plans().erase(found);
    } else {
        found->second.clear();
    }
}

// Old bytes of ranges at most this far apart are read as one stretch (the
// bytes between come along), up to kLongestStretch bytes a read.
constexpr int64_t kStretchGap = 16 << 10;
constexpr int64_t kLongestStretch = 1 << 20;

// Whether a writer holds the writer byte of the journal: alive, at work.
bool WriterAtWork(const TVORKELWriteJournal* Journal, const std::string& FileName) {
    vorkellb::TOSFileHandle handle = TakeIdle(Journal);
    const bool openedHere = handle <= 0;
    if (openedHere) handle = vorkellb::OSOpenSharedFileAsSpelt(FileName, false);
    if (handle <= 0) return false;
    // Only tested: a probe that took the byte, even for a moment, could make
    // the writer's own next lock of it fail.
    const bool held = vorkellb::OSRangeLockedElsewhere(handle, kWriterByte, 1);
    if (openedHere) {
        vorkellb::OSCloseFile(handle);
    } else {
        KeepIdle(Journal, handle);
    }
    return held;
}

// CRC-32 of the head's first 20 bytes and the bytes: a record cut off or
// left over from another operation checks out nowhere, and the sum runs
// many bytes at a step (a byte-wise hash made every image cost several
// times its copying).
uint32_t Checksum(const uint8_t* Head, const uint8_t* Bytes, int32_t Count) {
    uLong sum = crc32(0L, Z_NULL, 0);
    sum = crc32(sum, Head, 20);
    if (Count > 0) sum = crc32(sum, Bytes, static_cast<uInt>(Count));
    return static_cast<uint32_t>(sum);
}

}  // namespace

void AnnounceJournalRange(TVORKELWriteJournal& Journal, uint8_t Slot, TVORKELEngineFile& File, int64_t Offset,
                          int64_t Length) {
    if (!Journal.Active() || Slot >= TVORKELWriteJournal::FileSlots || Offset < 0 || Length <= 0) return;
    std::lock_guard<std::mutex> guard(idleSection);
    Plans()[&Journal].push_back({Slot, &File, Offset, Length});
}

bool AnnounceJournalBlocks(TVORKELWriteJournal& Journal, uint8_t Slot, TVORKELBufferedFile& File, int32_t HeaderBytes,
                           bool WithHeader) {
    if (!Journal.Active() || Slot >= TVORKELWriteJournal::FileSlots) return false;
    const int64_t blockSize = File.IOBlockSize();
    const int64_t headerSize = File.HeaderSize();
    bool blocks = false;
    // A shared file lists every flagged block for writing as it is put
    // back, so the walk ends once that many are found (they were used last
    // and lie near the chain's head); an exclusive one lists them only when
    // it flushes.
    int64_t left = File.Exclusive() ? INT64_MAX : File.WriteBufferCount();
    std::lock_guard<std::mutex> guard(idleSection);
    std::vector<TPlannedRange>& plan = Plans()[&Journal];
    for (const TVORKELBuffer* buffer = File.FirstBuffer(); buffer != nullptr && left > 0;
         buffer = buffer->NextBuffer()) {
        if (!buffer->WriteFlag() || buffer->Number() <= 0) continue;
        plan.push_back({Slot, &File, headerSize + static_cast<int64_t>(buffer->Number() - 1) * blockSize, blockSize});
        blocks = true;
        --left;
    }
    if (!blocks && !WithHeader) return false;
    if (HeaderBytes > 0) plan.push_back({Slot, &File, 0, HeaderBytes});
    return true;
}

TVORKELWriteJournal::~TVORKELWriteJournal() {
    if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
    vorkellb::TOSFileHandle idle = TakeIdle(this);
    if (idle > 0) vorkellb::OSCloseFile(idle);
    DropPlan(this, true);
}

void TVORKELWriteJournal::Start(const std::string& FileName) {
    Stop();
    FFileName = FileName;
    FActive = !FileName.empty();
}

void TVORKELWriteJournal::Stop() {
    // A journal still pending here belongs to a write that never finished:
    // its file stays for the next user to put back.
    if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
    // An empty one goes with its last user; left behind (its last user was
    // killed), an empty journal is no hot one.
    vorkellb::TOSFileHandle idle = TakeIdle(this);
    if (idle > 0) vorkellb::OSCloseAndRemoveIfUnusedAsSpelt(idle, FFileName);
    FActive = false;
    Forget();
}

void TVORKELWriteJournal::Forget() {
    FJournalEnd = 0;
    FStates = {};
    FImages.clear();
    for (auto& spans : FCovered) spans.clear();
    FImageBytes = 0;
    FImagesKept = true;
    DropPlan(this, false);
}

bool TVORKELWriteJournal::OpenJournal() {
    if (FHandle > 0) return true;
    vorkellb::TOSFileHandle handle = TakeIdle(this);
    if (handle <= 0) {
        // Shared with every other user of the table: one writer at a time
        // writes to it, holding the writer byte.
        handle = vorkellb::OSOpenSharedFileAsSpelt(FFileName, true);
        if (handle <= 0) return false;
    }
    // Held by a writer of another handle, or holding records nobody put
    // back yet (a writer stopped half-way while this one held the table
    // lock): never written over.
    if (!vorkellb::OSLockFile(handle, kWriterByte, 1)) {
        KeepIdle(this, handle);
        return false;
    }
    if (vorkellb::OSGetFileSize(handle) != 0) {
        vorkellb::OSUnlockFile(handle, kWriterByte, 1);
        KeepIdle(this, handle);
        return false;
    }
    FHandle = handle;
    return true;
}

void TVORKELWriteJournal::RaiseWriteError() const {
    GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = FFileName});
}

void TVORKELWriteJournal::AppendRecord(std::vector<uint8_t>& Out, uint8_t Slot, uint8_t Kind, int64_t Value,
                                       const uint8_t* Bytes, int32_t Count) {
    const std::size_t at = Out.size();
    Out.resize(at + kHeadSize + static_cast<std::size_t>(Count));
    uint8_t* head = Out.data() + at;
    platform::WriteLE<uint32_t>(head, 0, kMagic);
    head[4] = Slot;
    head[5] = Kind;
    head[6] = 0;
    head[7] = 0;
    platform::WriteLE<int64_t>(head, 8, Value);
    platform::WriteLE<int32_t>(head, 16, Count);
    if (Count > 0) std::memcpy(head + kHeadSize, Bytes, static_cast<std::size_t>(Count));
    platform::WriteLE<uint32_t>(head, 20, Checksum(head, head + kHeadSize, Count));
}

bool TVORKELWriteJournal::Covered(uint8_t Slot, int64_t Offset, int64_t End) const {
    const std::map<int64_t, int64_t>& spans = FCovered[Slot];
    auto next = spans.upper_bound(Offset);
    if (next == spans.begin()) return false;
    --next;
    return next->second >= End;
}

void TVORKELWriteJournal::NoteCovered(uint8_t Slot, int64_t Offset, int64_t End) {
    // Kept as disjoint spans, joined where they touch, so that a look-up is
    // one search however many images an operation holds.
    std::map<int64_t, int64_t>& spans = FCovered[Slot];
    auto at = spans.upper_bound(Offset);
    if (at != spans.begin() && std::prev(at)->second >= Offset) {
        --at;
        Offset = at->first;
        End = std::max(End, at->second);
    }
    while (at != spans.end() && at->first <= End) {
        End = std::max(End, at->second);
        at = spans.erase(at);
    }
    spans.emplace(Offset, End);
}

void TVORKELWriteJournal::BeforeWrite(uint8_t Slot, TVORKELEngineFile& File, int64_t Offset, int32_t Count) {
    if (!FActive || Slot >= FileSlots || Offset < 0) return;
    FStaging.clear();
    // This write's bytes and whatever the flush under way announced.
    thread_local std::vector<TPlannedRange> ranges;
    TakePlan(this, ranges);
    ranges.push_back({Slot, &File, Offset, std::max(Count, 0)});
    for (const TPlannedRange& range : ranges) {
        TFileState& state = FStates[range.Slot];
        if (state.Touched) continue;
        const int64_t size = range.File->GetSize();
        if (size < 0) RaiseWriteError();
        state.SizeBefore = size;
        state.Touched = true;
        AppendRecord(FStaging, range.Slot, kKindSize, size, nullptr, 0);
    }
    // Bytes past the size before the operation need no image: the file is
    // cut back to that size. What the images hold already needs none either.
    // The rest, in order and joined where it touches.
    std::size_t kept = 0;
    for (const TPlannedRange& range : ranges) {
        const int64_t end = std::min(range.Offset + range.Length, FStates[range.Slot].SizeBefore);
        if (end <= range.Offset || Covered(range.Slot, range.Offset, end)) continue;
        ranges[kept++] = {range.Slot, range.File, range.Offset, end - range.Offset};
    }
    ranges.resize(kept);
    std::sort(ranges.begin(), ranges.end(), [](const TPlannedRange& A, const TPlannedRange& B) {
        return A.Slot != B.Slot ? A.Slot < B.Slot : A.Offset < B.Offset;
    });
    kept = 0;
    for (const TPlannedRange& range : ranges) {
        if (kept > 0) {
            TPlannedRange& last = ranges[kept - 1];
            if (last.Slot == range.Slot && last.Offset + last.Length >= range.Offset) {
                last.Length = std::max(last.Length, range.Offset + range.Length - last.Offset);
                continue;
            }
        }
        ranges[kept++] = range;
    }
    ranges.resize(kept);
    // Each stretch of nearby ranges of one file is one read.
    thread_local std::vector<uint8_t> stretch;
    std::size_t first = 0;
    while (first < ranges.size()) {
        const TPlannedRange& head = ranges[first];
        std::size_t last = first + 1;
        while (last < ranges.size() && ranges[last].Slot == head.Slot &&
               ranges[last].Offset - (ranges[last - 1].Offset + ranges[last - 1].Length) <= kStretchGap &&
               ranges[last].Offset + ranges[last].Length - head.Offset <= kLongestStretch) {
            ++last;
        }
        const int64_t length = ranges[last - 1].Offset + ranges[last - 1].Length - head.Offset;
        stretch.resize(static_cast<std::size_t>(length));
        const int32_t read = head.File->ReadAt(head.Offset, stretch.data(), static_cast<int32_t>(length));
        if (read < 0) RaiseWriteError();
        for (std::size_t k = first; k < last; ++k) {
            const TPlannedRange& range = ranges[k];
            // A file shorter than it was counted reads short: the rest is past its end.
            const int64_t count = std::min(range.Length, head.Offset + read - range.Offset);
            if (count <= 0) break;
            const uint8_t* bytes = stretch.data() + (range.Offset - head.Offset);
            AppendRecord(FStaging, range.Slot, kKindImage, range.Offset, bytes, static_cast<int32_t>(count));
            NoteCovered(range.Slot, range.Offset, range.Offset + count);
            FImageBytes += count;
            if (FImageBytes > kKeptImageBytes && FImagesKept) {
                // A large operation (a rebuild, say): the file alone keeps the bytes.
                FImagesKept = false;
                for (TImage& image : FImages) std::vector<uint8_t>().swap(image.Bytes);
            }
            TImage image{range.Slot, range.Offset, count, {}};
            if (FImagesKept) image.Bytes.assign(bytes, bytes + count);
            FImages.push_back(std::move(image));
        }
        first = last;
    }
    if (stretch.size() > static_cast<std::size_t>(kLongestStretch)) std::vector<uint8_t>().swap(stretch);
    if (FStaging.empty()) return;
    if (!OpenJournal()) {
        // The operation's first record: nothing of it reached a file.
        Forget();
        RaiseWriteError();
    }
    const auto size = static_cast<int32_t>(FStaging.size());
    const int32_t written = vorkellb::OSWriteFileAt(FHandle, FStaging.data(), size, FJournalEnd);
    // A record cut off checks out nowhere; what follows starts after it.
    if (written > 0) FJournalEnd += written;
    if (written != size) RaiseWriteError();
    if (FSyncWrites && !vorkellb::OSFlushFile(FHandle)) RaiseWriteError();
}

void TVORKELWriteJournal::Empty() {
    if (FHandle > 0) {
        // Cut to no bytes (and, where writes go through to the device, that
        // cut made lasting) before the writer byte goes: from then on the
        // journal is no hot one for anybody. A failed cut keeps the
        // operation pending, so that its caller takes it back.
        if (FJournalEnd > 0 &&
            (!vorkellb::OSSetFileSize(FHandle, 0) || (FSyncWrites && !vorkellb::OSFlushFile(FHandle)))) {
            RaiseWriteError();
        }
        vorkellb::OSUnlockFile(FHandle, kWriterByte, 1);
        KeepIdle(this, FHandle);
    }
    Forget();
}

void TVORKELWriteJournal::Commit() {
    if (!FActive) return;
    // An operation that wrote nothing still leaves its announced ranges and
    // file states behind, which the next operation must not take for its own.
    if (!Pending()) {
        Forget();
        return;
    }
    Empty();
}

void TVORKELWriteJournal::Apply(const std::vector<TImage>& Images, const std::array<TFileState, FileSlots>& Sizes) {
    for (auto it = Images.rbegin(); it != Images.rend(); ++it) {
        TVORKELEngineFile* file = FFiles[it->Slot];
        if (file == nullptr) continue;
        if (!file->WriteAt(it->Offset, it->Bytes.data(), static_cast<int32_t>(it->Bytes.size()))) RaiseWriteError();
    }
    for (uint8_t slot = 0; slot < FileSlots; ++slot) {
        TVORKELEngineFile* file = FFiles[slot];
        if (!Sizes[slot].Touched || file == nullptr) continue;
        if (file->GetSize() > Sizes[slot].SizeBefore && !file->CutAt(Sizes[slot].SizeBefore)) RaiseWriteError();
        if (FSyncWrites) file->Flush();
    }
}

void TVORKELWriteJournal::Rollback() {
    if (!FActive) return;
    if (FJournalEnd == 0) {
        // Nothing reached the journal, so nothing reached the table files.
        Empty();
        return;
    }
    if (!FImagesKept) {
        ApplyJournalFile();
        return;
    }
    const std::vector<TImage> images = std::move(FImages);
    const std::array<TFileState, FileSlots> sizes = FStates;
    FImages.clear();
    try {
        Apply(images, sizes);
        Empty();
    } catch (...) {
        // The journal file keeps every record; a later recovery applies them
        // (the closed handle lets go of the writer byte).
        if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
        Forget();
        throw;
    }
}

bool TVORKELWriteJournal::IsHot() {
    if (!FActive || Pending()) return false;
    // Through the handle kept, without looking the name up (a journal is
    // never removed while another user holds it).
    const vorkellb::TOSFileHandle idle = PeekIdle(this);
    const int64_t size = idle > 0 ? vorkellb::OSGetFileSize(idle) : vorkellb::OSFileSizeAsSpelt(FFileName);
    if (size == 0 || (size < 0 && idle <= 0)) return false;
    // Records of a writer at work (one holding the table lock writes
    // without the lock file's write lock) are no hot journal: nobody waits
    // for the write lock to find that out.
    return !WriterAtWork(this, FFileName);
}

void TVORKELWriteJournal::RecoverHot() {
    if (!FActive || Pending()) return;
    vorkellb::TOSFileHandle handle = TakeIdle(this);
    const bool openedHere = handle <= 0;
    if (openedHere) {
        handle = vorkellb::OSOpenSharedFileAsSpelt(FFileName, false);
        if (handle <= 0) {
            // Gone meanwhile: nothing to put back.
            if (errno == ENOENT) return;
            GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = FFileName});
        }
    }
    if (!vorkellb::OSLockFile(handle, kWriterByte, 1)) {
        const int error = errno;
        if (openedHere) vorkellb::OSCloseFile(handle);
        else KeepIdle(this, handle);
        // Its writer is at work (one holding the table lock).
        if (error == EAGAIN || error == EACCES) return;
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = FFileName});
    }
    FHandle = handle;
    ApplyJournalFile();
    // Kept by a handle that writes; otherwise let go, and removed when no
    // other user holds it.
    if (openedHere) {
        handle = TakeIdle(this);
        if (handle > 0) vorkellb::OSCloseAndRemoveIfUnusedAsSpelt(handle, FFileName);
    }
}

void TVORKELWriteJournal::ApplyJournalFile() {
    const int64_t size = vorkellb::OSGetFileSize(FHandle);
    std::vector<uint8_t> content(static_cast<std::size_t>(std::max<int64_t>(size, 0)));
    if (size < 0 || (size > 0 && vorkellb::OSReadFileAt(FHandle, content.data(), static_cast<int32_t>(size), 0) != size)) {
        vorkellb::OSCloseFile(FHandle);
        Forget();
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = FFileName});
    }
    std::vector<TImage> images;
    std::array<TFileState, FileSlots> sizes{};
    std::size_t at = 0;
    while (at + kHeadSize <= content.size()) {
        const uint8_t* head = content.data() + at;
        const int32_t count = platform::ReadLE<int32_t>(head, 16);
        if (platform::ReadLE<uint32_t>(head, 0) != kMagic || head[4] >= FileSlots || count < 0 ||
            at + kHeadSize + static_cast<std::size_t>(count) > content.size() ||
            platform::ReadLE<uint32_t>(head, 20) != Checksum(head, head + kHeadSize, count)) {
            break;
        }
        const uint8_t slot = head[4];
        const int64_t value = platform::ReadLE<int64_t>(head, 8);
        if (head[5] == kKindSize) {
            if (!sizes[slot].Touched) sizes[slot] = {true, value};
        } else {
            images.push_back({slot, value, count, std::vector<uint8_t>(head + kHeadSize, head + kHeadSize + count)});
        }
        at += kHeadSize + static_cast<std::size_t>(count);
    }
    Forget();
    // Emptied once everything is put back.
    FJournalEnd = size;
    const bool sync = FSyncWrites;
    // What is put back reaches the device before the journal goes.
    FSyncWrites = true;
    try {
        Apply(images, sizes);
        Empty();
    } catch (...) {
        if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
        Forget();
        FSyncWrites = sync;
        throw;
    }
    FSyncWrites = sync;
}

}  // namespace vorkelen
