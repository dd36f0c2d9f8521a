#include "engine/storage/files/writes/write_journal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/uio.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/storage/files/cache/buffered_file.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/file_object.h"
#include "engine/storage/files/writes/journal_plan.h"
#include "engine/storage/files/writes/journal_sum.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/locks/os_locks.h"
#include "engine/storage/os/files/os_shared_files.h"
#include "platform/core/byte_image.h"

namespace vorkelen {
namespace {

constexpr uint32_t kHeaderMagic = 0x484E4A56;  // "VJNH"
constexpr uint32_t kRecordMagic = 0x524E4A56;  // "VJNR"
constexpr int32_t kHeaderSize = 32;
constexpr int32_t kHeadSize = 32;
constexpr int32_t kSummedHead = 28;
constexpr uint8_t kKindImage = 0;
constexpr uint8_t kKindSize = 1;
// The earlier form: records with 24-byte heads from the file's first byte,
// the journal emptied by cutting it to no bytes.
constexpr uint32_t kOldMagic = 0x4C4E4A56;  // "VJNL"
constexpr int32_t kOldHeadSize = 24;
// A journal an operation left longer than this is cut at its commit, so
// that one large operation (a rebuild, say) does not keep its blocks.
constexpr int64_t kKeptJournalBytes = 1 << 20;
// The room a journal's records get at its first operation: an operation of
// a few pages fits without the buffer moving, which copies it byte by byte
// (its allocator is not the standard one, so no block copy is made).
constexpr std::size_t kFirstRecordsRoom = 16 << 10;

// The journal file is opened at a table handle's first write and kept open,
// shared with the table's other users, until the table is closed; the last
// user removes it then. Its blocks stay between operations: a commit writes
// the header anew with the next operation number, so that an operation
// costs its records and one small write, no cut, allocation, create, open
// or removal.
//
// While an operation has records in it, its writer holds a lock on the
// writer byte: far past any journal's end, below the byte that carries the
// sharing of opens. A writer holding the table lock writes without the lock
// file's write lock, so the write lock alone does not tell whether a journal
// found with records belongs to a writer at work; the writer byte does. A
// journal with records whose writer byte nobody holds is hot.
//
// An operation in a window opened under the table's write lock in the lock
// file takes no writer byte: that lock keeps every other user of the table
// from looking at the journal until it goes back (each look is made under
// the user's own read or write lock, or with the table open exclusively),
// and every other writer's own, so nobody can find its records and take
// them for a stopped writer's. A look that found them anyway, outside such
// a lock, would wait for the write lock before putting anything back.
constexpr int64_t kWriterByte = int64_t{1} << 62;

// Bytes that grow without being cleared first: the records' room is filled
// by the reads and copies that follow (a cleared journal record cost as
// much as the copy it was made for).
template <class T>
struct TUnclearedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TUnclearedAllocator<U>;
    };
    TUnclearedAllocator() = default;
    template <class U>
    TUnclearedAllocator(const TUnclearedAllocator<U>& /*Other*/) noexcept {}
    template <class U>
    void construct(U* At) noexcept {
        ::new (static_cast<void*>(At)) U;
    }
    template <class U, class... TArgs>
    void construct(U* At, TArgs&&... Args) {
        ::new (static_cast<void*>(At)) U(std::forward<TArgs>(Args)...);
    }
};
using TRecordBytes = std::vector<uint8_t, TUnclearedAllocator<uint8_t>>;

// What a flush under way announced it is about to write: taken, with its
// own bytes, by the next journal record.
struct TPlannedRange {
    uint8_t Slot;
    TVORKELEngineFile* File;
    int64_t Offset;
    int64_t Length;
    // The bytes the range will be written with, where a packed block file
    // announced them (null: not known).
    const uint8_t* Bytes = nullptr;
};

// A journal's state between and about its operations: the journal file
// kept open between operations (0: none), the announced ranges, the pending
// operation's number, whether its first record brings the header along (a
// journal found empty or unreadable), whether this handle has written
// through the journal (a handle that only read lets go of a journal it put
// back at once), and whether the operation's end cuts the file.
//
// Also the operation's window under the write lock (journal_plan.h): the
// file sizes noted for it (-1: none) and the bytes the table files read
// within it, each read a span of an arena.
struct TReadCopy {
    uint8_t Slot;
    int64_t Offset;
    int64_t Length;
    std::size_t At;
    // The arena's generation: the current one's bytes are in ReadBytes, the
    // one before's in OlderReadBytes.
    uint64_t Generation = 0;
    // Bytes the pending operation wrote: kept in the arena as they are
    // written, but taken for nothing until the operation commits.
    bool Written = false;
    // A long write whose bytes were not kept: what the file holds there is
    // not known, and no older copy of those bytes counts any more.
    bool Unknown = false;
};
struct TSpan {
    int64_t Start;
    int64_t End;
};
constexpr int kCopyStretchShift = 12;
constexpr int64_t kCopyStretches = 1024;
struct TJournalSide {
    vorkellb::TOSFileHandle Idle = 0;
    std::vector<TPlannedRange> Plan;
    uint64_t Operation = 0;
    bool WriteHeader = false;
    bool Writer = false;
    bool Cut = false;
    bool Window = false;
    // The window was opened under the table's write lock in the lock file,
    // which keeps out every other user of the journal (its operation takes
    // no writer byte); and whether the pending operation holds that byte.
    bool WriteLockKeepsOut = false;
    bool WriterByteHeld = false;
    // Reads are noted under the table's read lock (a handle that writes,
    // outside a transaction): kept for the next window, which takes them as
    // copies from before it.
    bool ReadNotes = false;
    // The journal's header as the look for a left journal found it within
    // the window: no records, the operation number given.
    bool IdleKnown = false;
    uint64_t IdleOperation = 0;
    // The journal as this handle last left or found it, kept past windows:
    // idle at that operation number, its file held open in Idle (this
    // handle's own commit, or its last look at it). Whether no other writer
    // came in since is the caller's to tell (the table's stamp).
    bool KnownIdle = false;
    uint64_t KnownOperation = 0;
    std::array<int64_t, TVORKELWriteJournal::FileSlots> KnownSize{-1, -1, -1};
    // What the table files held, oldest first: bytes read, and the bytes an
    // operation wrote once it is committed. The latest copy of a range is
    // what the file holds as long as no other writer came in between.
    // Their bytes lie in two arenas: copies are added to the current one;
    // when it is full, the older one's copies go, it is emptied and becomes
    // the current one. No kept byte is ever moved.
    std::vector<TReadCopy> Reads;
    std::vector<uint8_t> ReadBytes;
    std::vector<uint8_t> OlderReadBytes;
    uint64_t ReadGeneration = 0;
    // Copies are numbered as they come, Reads[k] being FirstCopy + k; a
    // number below FirstCopy is a copy gone. LatestCopy holds, for each
    // stretch of 4 KiB of each file (at its number modulo kCopyStretches),
    // the number of the latest copy that touched it: no copy newer than
    // the highest of a range's stretches touches the range, so the search
    // for its latest copy starts there, and a range whose stretches hold
    // only gone copies has none. The table (24 KiB) is made, zeroed, with
    // the first copy: a journal whose table is only opened and closed never
    // needs it.
    uint64_t FirstCopy = 1;
    std::unique_ptr<std::array<std::array<uint64_t, kCopyStretches>, TVORKELWriteJournal::FileSlots>> LatestCopy;
    // After an operation committed within its window the copies are kept
    // until the next write lock: its change detection confirms them (no
    // other writer changed the files meanwhile) or drops them. The first
    // CarriedReads copies came from before the window; until confirmed they
    // are not taken.
    bool Carry = false;
    std::size_t CarriedReads = 0;
    bool CarriedConfirmed = false;
    // A write of the window's operation that found no room in the arena:
    // every copy is dropped at its commit.
    bool WritesLost = false;
    // Set while Commit ends the operation, so that Forget keeps the copies.
    bool Committing = false;
    // The operation's records as written to the journal, after room for the
    // header, up to RecordsWritten; past it, records not written yet (a read
    // for them failed), which go with the next write. While the operation's
    // images are kept, ImageAt tells where the bytes of each lie in them, so
    // that a rollback needs no copy of its own made at each write.
    TRecordBytes Records;
    std::size_t RecordsWritten = 0;
    std::vector<std::size_t> ImageAt;
    // Whether this side counts in openWindows and in keptCopies.
    bool CountedWindow = false;
    bool CountedCopies = false;
    // The byte spans the pending operation's images hold, by file slot, in
    // order and disjoint; their memory stays for the next operation.
    std::array<std::vector<TSpan>, TVORKELWriteJournal::FileSlots> Covered;
    // The byte spans of packed blocks whose changed pieces the images hold,
    // by file slot: the write of those very bytes needs nothing more. Only
    // the latest packing of each file counts.
    std::array<std::vector<TSpan>, TVORKELWriteJournal::FileSlots> Announced;
    // The journal's name spelt for the system once: the look for a journal
    // at each lock asks by it.
    std::string SystemName;
};
// Journals of the process with a window open (they note reads) and with
// copies kept past one (they note writes): while there are none, a read or
// a write of a table file costs no look-up of its journal's side.
std::atomic<int32_t> openWindows{0};
std::atomic<int32_t> keptCopies{0};
// The bytes of copies a journal keeps at most: past them the oldest go.
constexpr std::size_t kKeptReadBytes = 256 << 10;
// Writes longer than this keep no copy.
constexpr int32_t kLongestKeptWrite = 16 << 10;
std::mutex sideSection;
std::unordered_map<const TVORKELWriteJournal*, TJournalSide>& Sides() {
    static std::unordered_map<const TVORKELWriteJournal*, TJournalSide> sides;
    return sides;
}
// Raised whenever a side goes, so that no thread takes a side it found
// before for a journal made since at the same address.
std::atomic<uint64_t> sideGeneration{0};
// The journal's side state (the reference stays valid until DropSide). An
// operation asks for it some hundred times: the side found last on this
// thread is answered again, inline and without the section, while no side
// went since; only another journal's side takes the section and the map.
thread_local const TVORKELWriteJournal* lastJournal = nullptr;
thread_local TJournalSide* lastSide = nullptr;
thread_local uint64_t lastGeneration = 0;
[[gnu::noinline]] TJournalSide& FindSide(const TVORKELWriteJournal* Journal, uint64_t Generation) {
    std::lock_guard<std::mutex> guard(sideSection);
    // The map's elements stay where they are while others come and go.
    TJournalSide& side = Sides()[Journal];
    lastJournal = Journal;
    lastSide = &side;
    lastGeneration = Generation;
    return side;
}
inline TJournalSide& SideOf(const TVORKELWriteJournal* Journal) {
    const uint64_t generation = sideGeneration.load(std::memory_order_acquire);
    if (Journal == lastJournal && generation == lastGeneration) [[likely]] return *lastSide;
    return FindSide(Journal, generation);
}
void DropSide(const TVORKELWriteJournal* Journal) {
    std::lock_guard<std::mutex> guard(sideSection);
    Sides().erase(Journal);
    sideGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void Count(std::atomic<int32_t>& Counter, bool& Counted, bool Now) {
    if (Now == Counted) return;
    Counted = Now;
    Counter.fetch_add(Now ? 1 : -1, std::memory_order_relaxed);
}

// Counts the side as its window and copies now stand.
void CountSide(TJournalSide& Side) {
    Count(openWindows, Side.CountedWindow, Side.Window || Side.ReadNotes);
    Count(keptCopies, Side.CountedCopies, Side.Window || Side.Carry || Side.ReadNotes);
}

bool AnyJournalNotes() {
    return openWindows.load(std::memory_order_relaxed) > 0 || keptCopies.load(std::memory_order_relaxed) > 0;
}

// Ends the noting of reads under a read lock: what they kept waits, as
// copies kept past a window do, for the next window's change detection.
void EndReadNotes(TJournalSide& Side) {
    if (!Side.ReadNotes) return;
    Side.ReadNotes = false;
    if (!Side.Reads.empty()) Side.Carry = true;
}

// Ends the window and drops every copy.
void CloseWindow(TJournalSide& Side) {
    Side.Window = false;
    Side.WriteLockKeepsOut = false;
    Side.ReadNotes = false;
    Side.Carry = false;
    CountSide(Side);
    Side.IdleKnown = false;
    Side.KnownSize.fill(-1);
    Side.FirstCopy += Side.Reads.size();
    Side.Reads.clear();
    Side.ReadBytes.clear();
    Side.OlderReadBytes.clear();
    Side.CarriedReads = 0;
    Side.CarriedConfirmed = false;
    Side.WritesLost = false;
}

// Calls Visit with the slot in LatestCopy of each stretch [Offset, Offset +
// Length) reaches (once each, however long the range).
template <class TVisit>
void ForEachStretch(int64_t Offset, int64_t Length, TVisit Visit) {
    const int64_t first = Offset >> kCopyStretchShift;
    const int64_t last = (Offset + std::max<int64_t>(Length, 1) - 1) >> kCopyStretchShift;
    const int64_t end = std::min(last, first + kCopyStretches - 1);
    for (int64_t stretch = first; stretch <= end; ++stretch) {
        Visit(static_cast<std::size_t>(static_cast<uint64_t>(stretch) % static_cast<uint64_t>(kCopyStretches)));
    }
}

// Drops the Count oldest copies (their bytes stay in the arenas, unused,
// until the arena is emptied).
void DropOldest(TJournalSide& Side, std::size_t Count) {
    Count = std::min(Count, Side.Reads.size());
    if (Count == 0) return;
    Side.Reads.erase(Side.Reads.begin(), Side.Reads.begin() + static_cast<std::ptrdiff_t>(Count));
    Side.FirstCopy += Count;
    Side.CarriedReads -= std::min(Side.CarriedReads, Count);
}

// Makes room for Count more bytes of copies (false: more than are kept).
// Each arena holds half the bound; a full current arena makes the older
// one's copies go, and that arena, emptied, becomes the current one: the
// copies are dropped many at once and their bytes never moved.
bool RoomFor(TJournalSide& Side, std::size_t Count) {
    if (Count > kKeptReadBytes / 2) return false;
    if (Side.ReadBytes.size() + Count <= kKeptReadBytes / 2) return true;
    // The older arena's copies come first: all older than the current one's.
    std::size_t older = 0;
    while (older < Side.Reads.size() && Side.Reads[older].Generation != Side.ReadGeneration) ++older;
    DropOldest(Side, older);
    Side.OlderReadBytes.swap(Side.ReadBytes);
    Side.ReadBytes.clear();
    ++Side.ReadGeneration;
    return true;
}

// Adds a copy of Count bytes at Offset of the file in Slot, its bytes to
// be appended to the current arena by the caller (room made first).
void AddCopy(TJournalSide& Side, uint8_t Slot, int64_t Offset, int64_t Count) {
    const uint64_t number = Side.FirstCopy + Side.Reads.size();
    if (!Side.LatestCopy) Side.LatestCopy = std::make_unique<decltype(Side.LatestCopy)::element_type>();
    auto& latest = (*Side.LatestCopy)[Slot];
    ForEachStretch(Offset, Count, [&latest, number](std::size_t At) { latest[At] = number; });
    Side.Reads.push_back({Slot, Offset, Count, Side.ReadBytes.size(), Side.ReadGeneration});
}

// Where a copy's bytes lie.
const uint8_t* BytesOfCopy(const TJournalSide& Side, const TReadCopy& Copy) {
    const std::vector<uint8_t>& arena = Copy.Generation == Side.ReadGeneration ? Side.ReadBytes : Side.OlderReadBytes;
    return arena.data() + Copy.At;
}

// The operation committed within its window: the copies stay, its writes
// among them, until the next write lock confirms them.
void CarryWindow(TJournalSide& Side) {
    if (Side.WritesLost) {
        CloseWindow(Side);
        return;
    }
    for (TReadCopy& copy : Side.Reads) copy.Written = false;
    Side.Window = false;
    Side.WriteLockKeepsOut = false;
    Side.Carry = true;
    CountSide(Side);
    Side.IdleKnown = false;
    Side.KnownSize.fill(-1);
    Side.CarriedReads = 0;
    Side.CarriedConfirmed = false;
}

// Splits [Offset, End) of the file in Slot into the pieces the window's
// copies hold and the pieces they do not: Take(At, Bytes, Count) for the
// first, Read(At, Count) for the rest, in order. Each byte is taken from the
// latest copy touching it, leaving out what the pending operation wrote (no
// old bytes): an older copy may hold bytes written over since. Copies of
// neighbouring blocks (a run of index pages the last operation wrote one by
// one, say) thus serve one range together. A range cut into very many
// pieces (a long write over many small copies) has the rest read from the
// disk in one piece, so that the searches stay few.
constexpr int kMostCopyPieces = 64;
template <class TTake, class TRead>
void SplitByCopies(const TJournalSide& Side, uint8_t Slot, int64_t Offset, int64_t End, TTake Take, TRead Read) {
    // A copy was added, so the table is there.
    const auto& latest = (*Side.LatestCopy)[Slot];
    int64_t at = Offset;
    for (int pieces = 0; at < End; ++pieces) {
        if (pieces == kMostCopyPieces) {
            Read(at, End - at);
            return;
        }
        uint64_t newest = 0;
        ForEachStretch(at, End - at, [&latest, &newest](std::size_t At) { newest = std::max(newest, latest[At]); });
        // Going from the newest copy back: the first that holds the byte at
        // At holds it as the file does; each newer one touching the range
        // starts past At and ends the piece where it starts.
        int64_t limit = End;
        std::size_t holder = SIZE_MAX;
        if (newest >= Side.FirstCopy) {
            const std::size_t from = std::min<std::size_t>(newest - Side.FirstCopy + 1, Side.Reads.size());
            for (std::size_t k = from; k-- > 0;) {
                const TReadCopy& copy = Side.Reads[k];
                if (copy.Written || copy.Slot != Slot || copy.Offset >= limit || copy.Offset + copy.Length <= at) continue;
                if (copy.Offset > at) {
                    limit = copy.Offset;
                    continue;
                }
                holder = k;
                break;
            }
        }
        if (holder == SIZE_MAX) {
            Read(at, limit - at);
            at = limit;
            continue;
        }
        const TReadCopy& copy = Side.Reads[holder];
        const int64_t stop = std::min(limit, copy.Offset + copy.Length);
        // One not yet confirmed by the change detection, or the mark of a
        // long write whose bytes were not kept: the disk tells.
        if (copy.Unknown || (holder < Side.CarriedReads && !Side.CarriedConfirmed)) {
            Read(at, stop - at);
        } else {
            Take(at, BytesOfCopy(Side, copy) + static_cast<std::size_t>(at - copy.Offset), stop - at);
        }
        at = stop;
    }
}

// Old bytes of ranges at most this far apart are read as one stretch (the
// bytes between are read into a scratch piece), up to kLongestStretch bytes
// a read.
constexpr int64_t kStretchGap = 16 << 10;
constexpr int64_t kLongestStretch = 1 << 20;

// Reads the file's bytes from Offset into Pieces in turn, leaving its shared
// position where it was and bypassing the journal (as ReadAt): the count
// read, short at the end, or -1.
int32_t ReadPiecesAt(TVORKELEngineFile& File, int64_t Offset, const std::vector<iovec>& Pieces) {
    TVORKELFile* base = File.BaseFile();
    if (base == nullptr) return -1;
    TVORKELEngineFileLock lock(File);
    const int64_t position = base->Seek(File.Handle(), 0, 1);
    int32_t count = -1;
    if (base->Seek(File.Handle(), Offset, 0) == Offset) {
        count = base->ReadVector(File.Handle(), Pieces.data(), static_cast<int32_t>(Pieces.size()));
    }
    base->Seek(File.Handle(), position, 0);
    return count;
}

// CRC-32 of a head's summed bytes and the record's bytes: a record cut off
// or left over from another operation checks out nowhere, and the sum runs
// many bytes at a step (a byte-wise hash made every image cost several
// times its copying).
uint32_t Checksum(const uint8_t* Head, int32_t HeadBytes, const uint8_t* Bytes, int32_t Count) {
    uLong sum = crc32(0L, Z_NULL, 0);
    sum = crc32(sum, Head, static_cast<uInt>(HeadBytes));
    if (Count > 0) sum = crc32(sum, Bytes, static_cast<uInt>(Count));
    return static_cast<uint32_t>(sum);
}

// A record's head tells in its byte 6 how its checksum was made:
// - 2: the CRC-32C in four lanes (journal_sum.h), written where the
//   processor has a CRC instruction, which takes eight bytes a step in each
//   lane at about a quarter of the instructions of the sum below;
// - 1: RecordSum, a multiply-and-rotate sum that takes eight bytes a step in
//   eight independent lanes, written elsewhere (and by earlier builds);
// - 0: the CRC-32 of journals written before either.
// Each still checks out when read back.
constexpr uint8_t kSumCrc = 0;
constexpr uint8_t kSumMixed = 1;
constexpr uint8_t kSumLanes = 2;

constexpr uint64_t kMix1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kMix2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kMix3 = 0x165667B19E3779F9ULL;

inline uint64_t RotateLeft(uint64_t Value, int Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

// One step of a lane: a bijection of the lane for every word and of the
// word for every lane, so a single changed word always changes the lane.
inline uint64_t StepLane(uint64_t Lane, uint64_t Word) { return RotateLeft(Lane ^ Word, 29) * kMix1; }

// Mixes a lane's end into the sum.
inline uint64_t MixWord(uint64_t Sum, uint64_t Word) {
    return RotateLeft(Sum ^ (RotateLeft(Word * kMix2, 31) * kMix1), 27) * kMix1 + kMix3;
}

uint64_t MixBytes(const uint8_t* Bytes, std::size_t Count, uint64_t Seed) {
    uint64_t lanes[8];
    for (int k = 0; k < 8; ++k) lanes[k] = Seed + kMix2 * static_cast<uint64_t>(k + 1);
    std::size_t at = 0;
    for (; at + 64 <= Count; at += 64) {
        for (int k = 0; k < 8; ++k) {
            lanes[k] = StepLane(lanes[k], platform::ReadLE<uint64_t>(Bytes, at + 8 * static_cast<std::size_t>(k)));
        }
    }
    uint64_t sum = Count;
    for (const uint64_t lane : lanes) sum = MixWord(sum, lane);
    for (; at + 8 <= Count; at += 8) sum = MixWord(sum, platform::ReadLE<uint64_t>(Bytes, at));
    for (; at < Count; ++at) sum = RotateLeft(sum ^ (Bytes[at] * kMix3), 11) * kMix1;
    sum ^= sum >> 33;
    sum *= kMix2;
    sum ^= sum >> 29;
    sum *= kMix3;
    sum ^= sum >> 32;
    return sum;
}

uint32_t RecordSum(const uint8_t* Head, int32_t HeadBytes, const uint8_t* Bytes, int32_t Count) {
    const uint64_t head = MixBytes(Head, static_cast<std::size_t>(HeadBytes), 0);
    const uint64_t sum = MixBytes(Bytes, static_cast<std::size_t>(std::max(Count, 0)), head);
    return static_cast<uint32_t>(sum ^ (sum >> 32));
}

// The checksum records are written with on this processor.
uint8_t WrittenSum() {
    static const uint8_t kind = JournalLaneSumInHardware() ? kSumLanes : kSumMixed;
    return kind;
}

uint32_t SumOfKind(uint8_t Kind, const uint8_t* Head, const uint8_t* Bytes, int32_t Count) {
    if (Kind == kSumLanes) {
        return JournalLaneSum(Head, kSummedHead, Bytes, static_cast<std::size_t>(std::max(Count, 0)));
    }
    return RecordSum(Head, kSummedHead, Bytes, Count);
}

// Whether a record head of this form and its bytes check out.
bool RecordChecksOut(const uint8_t* Head, int32_t Count) {
    const uint32_t stored = platform::ReadLE<uint32_t>(Head, kSummedHead);
    switch (Head[6]) {
        case kSumLanes:
        case kSumMixed: return stored == SumOfKind(Head[6], Head, Head + kHeadSize, Count);
        case kSumCrc: return stored == Checksum(Head, kSummedHead, Head + kHeadSize, Count);
        default: return false;
    }
}

void MakeHeader(uint8_t* Header, uint64_t Operation) {
    std::memset(Header, 0, kHeaderSize);
    platform::WriteLE<uint32_t>(Header, 0, kHeaderMagic);
    platform::WriteLE<uint64_t>(Header, 8, Operation);
    platform::WriteLE<uint32_t>(Header, kSummedHead, Checksum(Header, kSummedHead, nullptr, 0));
}

// What the start of a journal file tells.
enum class TJournalState {
    Empty,    // no bytes
    Idle,     // a header whose operation has no record yet
    Hot,      // a header whose operation has records (a writer at work or stopped)
    OldHot,   // records of the earlier form
    Garbled,  // neither (a header cut off while the journal was made)
};
struct TJournalLook {
    TJournalState State = TJournalState::Empty;
    uint64_t Operation = 0;
};

// The header and the first record's head, read at once (false: unreadable).
bool LookAt(vorkellb::TOSFileHandle Handle, TJournalLook& Look) {
    uint8_t bytes[kHeaderSize + kHeadSize];
    const int32_t count = vorkellb::OSReadFileAt(Handle, bytes, static_cast<int32_t>(sizeof bytes), 0);
    if (count < 0) return false;
    Look = {};
    if (count == 0) return true;
    if (count >= 4 && platform::ReadLE<uint32_t>(bytes, 0) == kOldMagic) {
        Look.State = TJournalState::OldHot;
        return true;
    }
    if (count < kHeaderSize || platform::ReadLE<uint32_t>(bytes, 0) != kHeaderMagic ||
        platform::ReadLE<uint32_t>(bytes, kSummedHead) != Checksum(bytes, kSummedHead, nullptr, 0)) {
        Look.State = TJournalState::Garbled;
        return true;
    }
    Look.Operation = platform::ReadLE<uint64_t>(bytes, 8);
    const uint8_t* head = bytes + kHeaderSize;
    // Whether the record checks out is settled when it is put back: a
    // record cut off there puts nothing back.
    const bool records = count == kHeaderSize + kHeadSize && platform::ReadLE<uint32_t>(head, 0) == kRecordMagic &&
                         platform::ReadLE<uint64_t>(head, 20) == Look.Operation;
    Look.State = records ? TJournalState::Hot : TJournalState::Idle;
    return true;
}

// Closes a journal file kept open between operations and removes it when no
// other user holds it and nothing in it is to be put back (no bytes, the
// records of a finished operation, or a header cut off as the journal was
// made). That is decided under the removal hold, which leaves no other open
// that a writer could be at work through; the writer byte is never taken
// here, so that a user closing the table never refuses another's write.
void CloseKept(vorkellb::TOSFileHandle& Handle, const std::string& FileName) {
    vorkellb::OSCloseAndRemoveIfUnusedAsSpelt(Handle, FileName, [](vorkellb::TOSFileHandle Held) {
        TJournalLook look;
        return LookAt(Held, look) && look.State != TJournalState::Hot && look.State != TJournalState::OldHot;
    });
}

// Appends to Out a record's head, with room after it for Count bytes, and
// gives back where they go; the operation number and the checksum are set
// once the journal is open (SealRecords).
template <class TBytes>
uint8_t* AppendHead(TBytes& Out, uint8_t Slot, uint8_t Kind, int64_t Value, int32_t Count) {
    uint8_t head[kHeadSize] = {};
    platform::WriteLE<uint32_t>(head, 0, kRecordMagic);
    head[4] = Slot;
    head[5] = Kind;
    head[6] = WrittenSum();
    head[7] = 0;
    platform::WriteLE<int64_t>(head, 8, Value);
    platform::WriteLE<int32_t>(head, 16, Count);
    const std::size_t at = Out.size();
    Out.resize(at + kHeadSize + static_cast<std::size_t>(std::max(Count, 0)));
    std::memcpy(Out.data() + at, head, kHeadSize);
    return Out.data() + at + kHeadSize;
}

// Appends a record whose bytes are given.
template <class TBytes>
void AddRecord(TBytes& Out, uint8_t Slot, uint8_t Kind, int64_t Value, const uint8_t* Bytes, int32_t Count) {
    uint8_t* to = AppendHead(Out, Slot, Kind, Value, Count);
    if (Count > 0) std::memcpy(to, Bytes, static_cast<std::size_t>(Count));
}

// Gives the records from byte From of Out the operation's number and their
// checksums.
template <class TBytes>
void SealRecords(TBytes& Out, std::size_t From, uint64_t Operation) {
    std::size_t at = From;
    while (at + kHeadSize <= Out.size()) {
        uint8_t* head = Out.data() + at;
        const int32_t count = platform::ReadLE<int32_t>(head, 16);
        platform::WriteLE<uint64_t>(head, 20, Operation);
        platform::WriteLE<uint32_t>(head, kSummedHead, SumOfKind(head[6], head, head + kHeadSize, count));
        at += kHeadSize + static_cast<std::size_t>(count);
    }
}

// Whether a writer other than this handle holds the writer byte.
bool WriterAtWork(const TJournalSide& Side) {
    // Only tested: a probe that took the byte, even for a moment, could make
    // the writer's own next lock of it fail.
    return Side.Idle > 0 && vorkellb::OSRangeLockedElsewhere(Side.Idle, kWriterByte, 1);
}

// Drops an operation's records; their memory stays for the next one unless
// it grew large.
void ForgetRecords(TJournalSide& Side) {
    if (Side.Records.capacity() > static_cast<std::size_t>(kKeptJournalBytes)) {
        TRecordBytes().swap(Side.Records);
    } else {
        Side.Records.clear();
    }
    Side.RecordsWritten = 0;
    Side.ImageAt.clear();
}

// Adds [Offset, End) to disjoint spans in order, joined where they touch.
void AddSpan(std::vector<TSpan>& Spans, int64_t Offset, int64_t End) {
    auto at = std::upper_bound(Spans.begin(), Spans.end(), Offset,
                               [](int64_t Value, const TSpan& Span) { return Value < Span.Start; });
    if (at != Spans.begin() && std::prev(at)->End >= Offset) {
        --at;
        Offset = at->Start;
        End = std::max(End, at->End);
    }
    auto last = at;
    while (last != Spans.end() && last->Start <= End) {
        End = std::max(End, last->End);
        ++last;
    }
    if (last != at) {
        // The spans joined give way to one.
        *at = {Offset, End};
        Spans.erase(std::next(at), last);
    } else {
        Spans.insert(at, {Offset, End});
    }
}

// A packed block's bytes are compared with the file's in pieces of this
// many bytes; changed pieces at most kChangedJoin bytes apart share one
// image (a record's head and checksum cost about as much).
constexpr int64_t kChangedPiece = 64;
constexpr int64_t kChangedJoin = 128;

// Notes a changed piece [At, End) in the stretch under way, or ends that
// stretch in Out and starts another.
inline void NoteChangedPiece(std::vector<TSpan>& Out, int64_t& Start, int64_t& End, int64_t At, int64_t PieceEnd) {
    if (Start >= 0 && At - End > kChangedJoin) {
        Out.push_back({Start, End});
        Start = -1;
    }
    if (Start < 0) Start = At;
    End = PieceEnd;
}

// The stretches of [0, Count) where New differs from Old, in order, into
// Out (emptied first), each a run of changed pieces.
void ChangedStretchesPortable(const uint8_t* Old, const uint8_t* New, int64_t Count, std::vector<TSpan>& Out) {
    Out.clear();
    int64_t start = -1;
    int64_t end = 0;
    int64_t at = 0;
    for (; at + kChangedPiece <= Count; at += kChangedPiece) {
        uint64_t differ = 0;
        for (int w = 0; w < 8; ++w) {
            uint64_t a = 0;
            uint64_t b = 0;
            std::memcpy(&a, Old + at + 8 * w, 8);
            std::memcpy(&b, New + at + 8 * w, 8);
            differ |= a ^ b;
        }
        if (differ != 0) NoteChangedPiece(Out, start, end, at, at + kChangedPiece);
    }
    if (at < Count && std::memcmp(Old + at, New + at, static_cast<std::size_t>(Count - at)) != 0) {
        NoteChangedPiece(Out, start, end, at, Count);
    }
    if (start >= 0) Out.push_back({start, end});
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i Differ32(const uint8_t* Old, const uint8_t* New) {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Old)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(New)));
}

// Bit k set where piece k of the four at Old and New differs.
__attribute__((target("avx2"))) inline unsigned ChangedOfFour(const uint8_t* Old, const uint8_t* New) {
    unsigned changed = 0;
    for (int k = 0; k < 4; ++k) {
        const __m256i piece = _mm256_or_si256(Differ32(Old + 64 * k, New + 64 * k),
                                              Differ32(Old + 64 * k + 32, New + 64 * k + 32));
        changed |= static_cast<unsigned>(_mm256_testz_si256(piece, piece) == 0) << k;
    }
    return changed;
}

// Whether the four pieces at Old and New are the same.
__attribute__((target("avx2"))) inline bool SameFour(const uint8_t* Old, const uint8_t* New) {
    __m256i differ = Differ32(Old, New);
    for (int k = 32; k < 4 * kChangedPiece; k += 32) differ = _mm256_or_si256(differ, Differ32(Old + k, New + k));
    return _mm256_testz_si256(differ, differ) != 0;
}

// The same where the processor has the instructions, four pieces a look:
// a run of looks that each find a change is one stretch from the first
// changed piece of its first look to the last of its last (the pieces
// left alone within it are too few to part it, or nearly so).
__attribute__((target("avx2"))) void ChangedStretchesWide(const uint8_t* Old, const uint8_t* New, int64_t Count,
                                                          std::vector<TSpan>& Out) {
    Out.clear();
    constexpr int64_t kLook = 4 * kChangedPiece;
    int64_t start = -1;
    int64_t end = 0;
    int64_t at = 0;
    while (at + kLook <= Count) {
        if (SameFour(Old + at, New + at)) {
            at += kLook;
            continue;
        }
        const int64_t first = at + std::countr_zero(ChangedOfFour(Old + at, New + at)) * kChangedPiece;
        int64_t last = at;
        at += kLook;
        while (at + kLook <= Count && !SameFour(Old + at, New + at)) {
            last = at;
            at += kLook;
        }
        const int64_t stop = last + (32 - std::countl_zero(ChangedOfFour(Old + last, New + last))) * kChangedPiece;
        NoteChangedPiece(Out, start, end, first, stop);
    }
    for (; at + kChangedPiece <= Count; at += kChangedPiece) {
        const __m256i piece = _mm256_or_si256(Differ32(Old + at, New + at), Differ32(Old + at + 32, New + at + 32));
        if (_mm256_testz_si256(piece, piece) == 0) NoteChangedPiece(Out, start, end, at, at + kChangedPiece);
    }
    if (at < Count && std::memcmp(Old + at, New + at, static_cast<std::size_t>(Count - at)) != 0) {
        NoteChangedPiece(Out, start, end, at, Count);
    }
    if (start >= 0) Out.push_back({start, end});
}
#endif

using TChangedStretches = void (*)(const uint8_t*, const uint8_t*, int64_t, std::vector<TSpan>&);
TChangedStretches PickChangedStretches() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return ChangedStretchesWide;
#endif
    return ChangedStretchesPortable;
}

// Calls Changed(From, Count) for each stretch of [0, Count) where New
// differs from Old, in order.
template <class TChanged>
void ForEachChangedStretch(const uint8_t* Old, const uint8_t* New, int64_t Count, TChanged Changed) {
    static const TChangedStretches changedStretches = PickChangedStretches();
    thread_local std::vector<TSpan> stretches;
    changedStretches(Old, New, Count, stretches);
    for (const TSpan& stretch : stretches) Changed(stretch.Start, stretch.End - stretch.Start);
}

// Whether one of the disjoint spans in order holds all of [Offset, End).
bool SpanHolds(const std::vector<TSpan>& Spans, int64_t Offset, int64_t End) {
    auto next = std::upper_bound(Spans.begin(), Spans.end(), Offset,
                                 [](int64_t Value, const TSpan& Span) { return Value < Span.Start; });
    if (next == Spans.begin()) return false;
    --next;
    return next->End >= End;
}

}  // namespace

void AnnounceJournalRange(TVORKELWriteJournal& Journal, uint8_t Slot, TVORKELEngineFile& File, int64_t Offset,
                          int64_t Length) {
    if (!Journal.Active() || Slot >= TVORKELWriteJournal::FileSlots || Offset < 0 || Length <= 0) return;
    TJournalSide& side = SideOf(&Journal);
    // A range the images hold already (a file's flush announcing again what
    // the table's flush announced): the next write of it finds it held.
    if (SpanHolds(side.Covered[Slot], Offset, Offset + Length)) return;
    side.Plan.push_back({Slot, &File, Offset, Length});
}

bool AnnounceJournalBlocks(TVORKELWriteJournal& Journal, uint8_t Slot, TVORKELBufferedFile& File, int32_t HeaderBytes,
                           bool WithHeader, bool Pack) {
    if (!Journal.Active() || Slot >= TVORKELWriteJournal::FileSlots) return false;
    const int64_t blockSize = File.IOBlockSize();
    const int64_t headerSize = File.HeaderSize();
    bool blocks = false;
    if (Pack && File.PackWriteList()) {
        TJournalSide& side = SideOf(&Journal);
        // An earlier packing's bytes are gone.
        side.Announced[Slot].clear();
        for (std::size_t k = 0; k < File.PackedCount(); ++k) {
            if (File.PackedNumber(k) <= 0) continue;
            side.Plan.push_back({Slot, &File, headerSize + static_cast<int64_t>(File.PackedNumber(k) - 1) * blockSize,
                                 blockSize, File.PackedBytes(k)});
        }
        if (HeaderBytes > 0) side.Plan.push_back({Slot, &File, 0, HeaderBytes});
        return true;
    }
    // A shared file lists every flagged block for writing as it is put
    // back, so the walk ends once that many are found (they were used last
    // and lie near the chain's head); an exclusive one lists them only when
    // it flushes.
    int64_t left = File.Exclusive() ? INT64_MAX : File.WriteBufferCount();
    std::vector<TPlannedRange>& plan = SideOf(&Journal).Plan;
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

void DropAnnouncedJournalBytes(TVORKELWriteJournal& Journal, uint8_t Slot, const TVORKELEngineFile& File) {
    if (!Journal.Active() || Slot >= TVORKELWriteJournal::FileSlots) return;
    TJournalSide& side = SideOf(&Journal);
    for (TPlannedRange& range : side.Plan) {
        if (range.File == &File) range.Bytes = nullptr;
    }
    side.Announced[Slot].clear();
}

void AnnounceTableFlush(TVORKELWriteJournal& Journal, int32_t HeaderBytes, TVORKELBufferedFile& Data,
                        TVORKELBufferedFile& Index, TVORKELBufferedFile* Blob, bool WithDataHeader, bool WithIndexHeader,
                        bool WithBlobHeader, bool Pack) {
    if (!Journal.Active()) return;
    bool other = false;
    if (Blob != nullptr && Blob->IsOpen()) {
        other = AnnounceJournalBlocks(Journal, 2, *Blob, HeaderBytes, WithBlobHeader, Pack);
    }
    if (Index.IsOpen() && AnnounceJournalBlocks(Journal, 1, Index, HeaderBytes, WithIndexHeader, Pack)) other = true;
    if (Data.IsOpen()) AnnounceJournalBlocks(Journal, 0, Data, HeaderBytes, other || WithDataHeader, Pack);
}

void OpenJournalWindow(TVORKELWriteJournal& Journal, bool WriteLockKeepsOut) {
    if (!Journal.Active()) return;
    TJournalSide& side = SideOf(&Journal);
    // What was read under a read lock just before waits for this window's
    // change detection, as copies kept from an earlier window do.
    EndReadNotes(side);
    if (side.Carry) {
        // The copies kept since the last operation wait for the change
        // detection under this lock.
        side.Carry = false;
        side.CarriedReads = side.Reads.size();
        side.CarriedConfirmed = false;
    } else {
        CloseWindow(side);
    }
    side.Window = true;
    side.WriteLockKeepsOut = WriteLockKeepsOut;
    CountSide(side);
}

void ConfirmJournalCopies(TVORKELWriteJournal& Journal) {
    if (!Journal.Active() || !AnyJournalNotes()) return;
    TJournalSide& side = SideOf(&Journal);
    if (side.Window) side.CarriedConfirmed = true;
}

void ForgetJournalCopies(TVORKELWriteJournal& Journal) {
    if (!Journal.Active() || !AnyJournalNotes()) return;
    TJournalSide& side = SideOf(&Journal);
    if (side.Window) {
        DropOldest(side, side.CarriedReads);
    } else {
        CloseWindow(side);
    }
}

void EndJournalWindow(TVORKELWriteJournal& Journal, bool KeepCopies) {
    if (!Journal.Active() || !AnyJournalNotes()) return;
    TJournalSide& side = SideOf(&Journal);
    if (!side.Window) return;
    if (KeepCopies && !Journal.Pending()) {
        CarryWindow(side);
    } else {
        CloseWindow(side);
    }
}

void NoteJournalWrite(TVORKELWriteJournal& Journal, uint8_t Slot, int64_t Offset, const void* Bytes, int32_t Count) {
    if (!Journal.Active() || Slot >= TVORKELWriteJournal::FileSlots) return;
    TJournalSide& side = SideOf(&Journal);
    if (!side.Window && !side.Carry && !side.ReadNotes) return;
    // Outside an operation's window, or a file cut: the copies may no
    // longer be what the file holds.
    if (!side.Window || Count <= 0 || Offset < 0) {
        CloseWindow(side);
        return;
    }
    // A long write (BLOB blocks, say) is seldom written over by the next
    // operation, and its copy would push the others out of the arena: only
    // a mark is kept, which stops the search for older copies of its bytes.
    if (Count > kLongestKeptWrite) {
        AddCopy(side, Slot, Offset, Count);
        side.Reads.back().Written = true;
        side.Reads.back().Unknown = true;
        return;
    }
    // Straight into the arena, once: the copy counts from the commit on.
    if (side.WritesLost || !RoomFor(side, static_cast<std::size_t>(Count))) {
        side.WritesLost = true;
        return;
    }
    AddCopy(side, Slot, Offset, Count);
    side.Reads.back().Written = true;
    const auto* bytes = static_cast<const uint8_t*>(Bytes);
    side.ReadBytes.insert(side.ReadBytes.end(), bytes, bytes + Count);
}

void NoteJournalFileSize(TVORKELWriteJournal& Journal, uint8_t Slot, int64_t Size) {
    if (!Journal.Active() || Slot >= TVORKELWriteJournal::FileSlots) return;
    TJournalSide& side = SideOf(&Journal);
    if (side.Window) side.KnownSize[Slot] = Size;
}

void CloseJournalWindow(TVORKELWriteJournal& Journal) {
    if (!Journal.Active() || !AnyJournalNotes()) return;
    TJournalSide& side = SideOf(&Journal);
    if (side.Window || side.ReadNotes) CloseWindow(side);
}

bool JournalIdleKnown(const TVORKELWriteJournal& Journal) {
    if (!Journal.Active() || Journal.Pending()) return false;
    const TJournalSide& side = SideOf(&Journal);
    return side.KnownIdle && side.Idle > 0;
}

void TakeJournalAsIdle(TVORKELWriteJournal& Journal) {
    TJournalSide& side = SideOf(&Journal);
    if (!side.Window || !side.KnownIdle) return;
    side.IdleKnown = true;
    side.IdleOperation = side.KnownOperation;
}

void OpenJournalReads(TVORKELWriteJournal& Journal) {
    if (!Journal.Active()) return;
    TJournalSide& side = SideOf(&Journal);
    // A handle that only reads never needs them.
    if (side.Window || !side.Writer) return;
    side.ReadNotes = true;
    CountSide(side);
}

void EndJournalReads(TVORKELWriteJournal& Journal) {
    if (!Journal.Active() || !AnyJournalNotes()) return;
    TJournalSide& side = SideOf(&Journal);
    if (!side.ReadNotes) return;
    EndReadNotes(side);
    CountSide(side);
}

bool JournalWindowsOpen() { return openWindows.load(std::memory_order_relaxed) > 0; }

bool JournalNotesWrites() { return AnyJournalNotes(); }

void NoteJournalRead(TVORKELWriteJournal& Journal, uint8_t Slot, int64_t Offset, const void* Bytes, int32_t Count) {
    iovec piece{const_cast<void*>(Bytes), static_cast<std::size_t>(std::max(Count, 0))};
    NoteJournalReadVector(Journal, Slot, Offset, &piece, 1, Count);
}

void NoteJournalReadVector(TVORKELWriteJournal& Journal, uint8_t Slot, int64_t Offset, const iovec* Pieces,
                           int32_t PieceCount, int32_t Count) {
    if (!Journal.Active() || Slot >= TVORKELWriteJournal::FileSlots || Offset < 0 || Count <= 0) return;
    TJournalSide& side = SideOf(&Journal);
    // Within a window, or under a read lock for the next one: that window
    // takes them only once its change detection has found that no other
    // writer came in since (a writer holding the table lock may be at work
    // on the files under a read lock; its commit raises the stamp).
    if (!(side.Window || side.ReadNotes) || !RoomFor(side, static_cast<std::size_t>(Count))) return;
    AddCopy(side, Slot, Offset, Count);
    // A short read keeps what it reached.
    std::size_t left = static_cast<std::size_t>(Count);
    for (int32_t k = 0; k < PieceCount && left > 0; ++k) {
        const std::size_t take = std::min(left, Pieces[k].iov_len);
        const auto* bytes = static_cast<const uint8_t*>(Pieces[k].iov_base);
        side.ReadBytes.insert(side.ReadBytes.end(), bytes, bytes + take);
        left -= take;
    }
}

TVORKELWriteJournal::~TVORKELWriteJournal() {
    if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
    TJournalSide& side = SideOf(this);
    CloseWindow(side);
    if (side.Idle > 0) vorkellb::OSCloseFile(side.Idle);
    DropSide(this);
}

void TVORKELWriteJournal::Start(const std::string& FileName) {
    Stop();
    FFileName = FileName;
    SideOf(this).SystemName = FileName.empty() ? std::string() : vorkellb::OSSystemNameAsSpelt(FileName);
    FActive = !FileName.empty();
}

void TVORKELWriteJournal::Stop() {
    // A journal still pending here belongs to a write that never finished:
    // its file stays for the next user to put back.
    if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
    // One whose records no longer count goes with its last user; left
    // behind (its last user was killed), it is no hot one.
    TJournalSide& side = SideOf(this);
    if (side.Idle > 0) CloseKept(side.Idle, FFileName);
    side.KnownIdle = false;
    FActive = false;
    side.Writer = false;
    Forget();
}

void TVORKELWriteJournal::Forget() {
    FJournalEnd = 0;
    FStates = {};
    FImages.clear();
    for (auto& spans : SideOf(this).Covered) spans.clear();
    for (auto& spans : SideOf(this).Announced) spans.clear();
    FImageBytes = 0;
    FImagesKept = true;
    TJournalSide& side = SideOf(this);
    side.Plan.clear();
    ForgetRecords(side);
    // The operation is over. Committed within its window, what the window
    // kept and wrote is what the files hold; put back or failed, that may
    // no longer be so.
    if (!side.Committing) {
        CloseWindow(side);
    } else if (side.Window) {
        CarryWindow(side);
    }
}

bool TVORKELWriteJournal::OpenJournal() {
    if (FHandle > 0) return true;
    TJournalSide& side = SideOf(this);
    vorkellb::TOSFileHandle handle = side.Idle;
    side.Idle = 0;
    if (handle <= 0) {
        // Shared with every other user of the table: one writer at a time
        // writes to it, holding the writer byte.
        handle = vorkellb::OSOpenSharedFileAsSpelt(FFileName, true);
        if (handle <= 0) return false;
    }
    // Held by a writer of another handle, or holding records nobody put
    // back yet (a writer stopped half-way while this one held the table
    // lock): never written over. Under the table's write lock no other
    // writer is at work, and nobody looks at the journal (see kWriterByte).
    const bool writerByte = !(side.Window && side.WriteLockKeepsOut);
    if (writerByte && !vorkellb::OSLockFile(handle, kWriterByte, 1)) {
        side.Idle = handle;
        return false;
    }
    TJournalLook look;
    // Within the window the look made under the write lock still holds:
    // only a writer of the table changes the journal.
    bool usable = false;
    if (side.Window && side.IdleKnown) {
        look = {TJournalState::Idle, side.IdleOperation};
        usable = true;
    } else {
        usable = LookAt(handle, look) && look.State != TJournalState::Hot && look.State != TJournalState::OldHot;
    }
    // A header cut off as the journal was made: nothing of that operation
    // reached a table file; the journal starts afresh.
    if (usable && look.State == TJournalState::Garbled) usable = vorkellb::OSSetFileSize(handle, 0);
    if (!usable) {
        if (writerByte) vorkellb::OSUnlockFile(handle, kWriterByte, 1);
        side.Idle = handle;
        return false;
    }
    side.WriterByteHeld = writerByte;
    side.KnownIdle = false;
    side.WriteHeader = look.State != TJournalState::Idle;
    side.Operation = side.WriteHeader ? 1 : look.Operation;
    FHandle = handle;
    side.Writer = true;
    return true;
}

void TVORKELWriteJournal::RaiseWriteError() const {
    GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = FFileName});
}

void TVORKELWriteJournal::AppendRecord(std::vector<uint8_t>& Out, uint8_t Slot, uint8_t Kind, int64_t Value,
                                       const uint8_t* Bytes, int32_t Count) {
    AddRecord(Out, Slot, Kind, Value, Bytes, Count);
}

bool TVORKELWriteJournal::Covered(uint8_t Slot, int64_t Offset, int64_t End) const {
    return SpanHolds(SideOf(this).Covered[Slot], Offset, End);
}

void TVORKELWriteJournal::NoteCovered(uint8_t Slot, int64_t Offset, int64_t End) {
    // Kept as disjoint spans in order, joined where they touch, so that a
    // look-up is one search however many images an operation holds; an
    // operation's spans are few, and their memory stays for the next one.
    AddSpan(SideOf(this).Covered[Slot], Offset, End);
}

void TVORKELWriteJournal::BeforeWrite(uint8_t Slot, TVORKELEngineFile& File, int64_t Offset, int32_t Count,
                                      bool Announced) {
    if (!FActive || Slot >= FileSlots || Offset < 0) return;
    TJournalSide& window = SideOf(this);
    TRecordBytes& records = window.Records;
    // Most writes of a flush: nothing announced since, the file's size
    // before the operation known, and the range past it or held by the
    // images already (or, for packed bytes announced with the flush, their
    // changed pieces held), with every record written.
    if (window.Plan.empty() && FStates[Slot].Touched && records.size() == window.RecordsWritten) {
        const int64_t end = std::min(Offset + std::max(Count, 0), FStates[Slot].SizeBefore);
        if (end <= Offset || Covered(Slot, Offset, end)) return;
        if (Announced && SpanHolds(window.Announced[Slot], Offset, end)) return;
    }
    // Room for the header, written with the first record of a new journal.
    if (records.size() < static_cast<std::size_t>(kHeaderSize)) {
        records.reserve(kFirstRecordsRoom);
        records.assign(kHeaderSize, 0);
        window.RecordsWritten = kHeaderSize;
    }
    // This write's bytes and whatever the flush under way announced.
    thread_local std::vector<TPlannedRange> ranges;
    ranges.clear();
    ranges.swap(window.Plan);
    ranges.push_back({Slot, &File, Offset, std::max(Count, 0)});
    for (const TPlannedRange& range : ranges) {
        TFileState& state = FStates[range.Slot];
        if (state.Touched) continue;
        // The size the write lock's headers tell, or the system's answer.
        const int64_t known = window.Window ? window.KnownSize[range.Slot] : -1;
        const int64_t size = known >= 0 ? known : range.File->GetSize();
        if (size < 0) RaiseWriteError();
        state.SizeBefore = size;
        state.Touched = true;
        AddRecord(records, range.Slot, kKindSize, size, nullptr, 0);
    }
    // An image whose record lies at At of the records (its bytes after the head).
    auto noteImage = [this, &window](const TPlannedRange& Range, std::size_t At, int64_t Count) {
        NoteCovered(Range.Slot, Range.Offset, Range.Offset + Count);
        FImageBytes += Count;
        if (FImageBytes > kKeptImageBytes && FImagesKept) {
            // A large operation (a rebuild, say): the file alone keeps the bytes.
            FImagesKept = false;
            window.ImageAt.clear();
        }
        FImages.push_back({Range.Slot, Range.Offset, Count, {}});
        if (FImagesKept) window.ImageAt.push_back(At + kHeadSize);
    };
    // Packed blocks announced with their bytes: only the pieces that differ
    // from what the file holds (every byte no image holds yet is still the
    // operation's old one) get images; the rest the write leaves as it is.
    // Their images follow those of the other ranges, so that the data
    // header's stays the operation's first and is put back last.
    std::size_t kept = 0;
    thread_local std::vector<TPlannedRange> packed;
    packed.clear();
    for (const TPlannedRange& range : ranges) {
        if (range.Bytes != nullptr) {
            packed.push_back(range);
        } else {
            ranges[kept++] = range;
        }
    }
    ranges.resize(kept);
    for (const TPlannedRange& range : packed) {
        const int64_t end = std::min(range.Offset + range.Length, FStates[range.Slot].SizeBefore);
        if (end > range.Offset) AddSpan(window.Announced[range.Slot], range.Offset, end);
    }
    // This write itself (the last range): packed bytes whose changed pieces
    // are held.
    if (Announced && !ranges.empty()) {
        const TPlannedRange& own = ranges.back();
        const int64_t end = std::min(own.Offset + own.Length, FStates[Slot].SizeBefore);
        if (end > own.Offset && SpanHolds(window.Announced[Slot], own.Offset, end)) ranges.pop_back();
    }
    // Bytes past the size before the operation need no image: the file is
    // cut back to that size. What the images hold already needs none either.
    // The rest, in order and joined where it touches.
    kept = 0;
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
    // What the window's copies hold of a range (reads of it within the
    // window, or confirmed ones from before) is taken from them; only the
    // rest is read again.
    if (window.Window && !window.Reads.empty()) {
        thread_local std::vector<TPlannedRange> unread;
        unread.clear();
        for (const TPlannedRange& range : ranges) {
            auto take = [&](int64_t At, const uint8_t* Bytes, int64_t Count) {
                const std::size_t at = records.size();
                AddRecord(records, range.Slot, kKindImage, At, Bytes, static_cast<int32_t>(Count));
                noteImage({range.Slot, range.File, At, Count}, at, Count);
            };
            auto read = [&](int64_t At, int64_t Count) {
                if (!unread.empty() && unread.back().Slot == range.Slot &&
                    unread.back().Offset + unread.back().Length == At) {
                    unread.back().Length += Count;
                } else {
                    unread.push_back({range.Slot, range.File, At, Count});
                }
            };
            SplitByCopies(window, range.Slot, range.Offset, range.Offset + range.Length, take, read);
        }
        ranges.swap(unread);
    }
    // Each stretch of nearby ranges of one file is one read, straight into
    // the records' room (not cleared first); the bytes between the ranges
    // land in a scratch piece.
    thread_local std::vector<iovec> pieces;
    thread_local std::vector<std::size_t> recordAt;
    thread_local std::unique_ptr<uint8_t[]> gap;
    std::size_t first = 0;
    while (first < ranges.size()) {
        const TPlannedRange& head = ranges[first];
        std::size_t last = first + 1;
        while (last < ranges.size() && ranges[last].Slot == head.Slot &&
               ranges[last].Offset - (ranges[last - 1].Offset + ranges[last - 1].Length) <= kStretchGap &&
               ranges[last].Offset + ranges[last].Length - head.Offset <= kLongestStretch &&
               static_cast<int32_t>(2 * (last - first + 1)) <= vorkellb::OSMaxIOPieces) {
            ++last;
        }
        recordAt.clear();
        for (std::size_t k = first; k < last; ++k) {
            const TPlannedRange& range = ranges[k];
            recordAt.push_back(records.size());
            AppendHead(records, range.Slot, kKindImage, range.Offset, static_cast<int32_t>(range.Length));
        }
        pieces.clear();
        int64_t end = head.Offset;
        for (std::size_t k = first; k < last; ++k) {
            const TPlannedRange& range = ranges[k];
            if (range.Offset > end) {
                if (!gap) gap = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(kStretchGap));
                pieces.push_back({gap.get(), static_cast<std::size_t>(range.Offset - end)});
            }
            pieces.push_back({records.data() + recordAt[k - first] + kHeadSize, static_cast<std::size_t>(range.Length)});
            end = range.Offset + range.Length;
        }
        const int32_t read = ReadPiecesAt(*head.File, head.Offset, pieces);
        if (read < 0) {
            // Nothing of this stretch is taken.
            records.resize(recordAt.front());
            RaiseWriteError();
        }
        for (std::size_t k = first; k < last; ++k) {
            const TPlannedRange& range = ranges[k];
            const std::size_t at = recordAt[k - first];
            // A file shorter than it was counted reads short: the rest is past its end.
            const int64_t count = std::min(range.Length, head.Offset + read - range.Offset);
            if (count <= 0) {
                records.resize(at);
                break;
            }
            if (count < range.Length) {
                platform::WriteLE<int32_t>(records.data() + at, 16, static_cast<int32_t>(count));
                records.resize(at + kHeadSize + static_cast<std::size_t>(count));
            }
            noteImage(range, at, count);
            if (count < range.Length) break;
        }
        first = last;
    }
    ranges.clear();
    // The packed blocks' changed pieces.
    if (!packed.empty()) {
        auto keepChanged = [&](const TPlannedRange& Range, int64_t At, const uint8_t* Old, int64_t Length) {
            const uint8_t* bytes = Range.Bytes + (At - Range.Offset);
            ForEachChangedStretch(Old, bytes, Length, [&](int64_t From, int64_t Changed) {
                const std::size_t at = records.size();
                AddRecord(records, Range.Slot, kKindImage, At + From, Old + From, static_cast<int32_t>(Changed));
                noteImage({Range.Slot, Range.File, At + From, Changed}, at, Changed);
            });
        };
        thread_local std::vector<TPlannedRange> unread;
        unread.clear();
        for (const TPlannedRange& range : packed) {
            const int64_t end = std::min(range.Offset + range.Length, FStates[range.Slot].SizeBefore);
            if (end <= range.Offset) continue;
            if (!Covered(range.Slot, range.Offset, end)) {
                auto read = [&](int64_t At, int64_t Length) {
                    unread.push_back({range.Slot, range.File, At, Length, range.Bytes + (At - range.Offset)});
                };
                if (window.Window && !window.Reads.empty()) {
                    SplitByCopies(
                        window, range.Slot, range.Offset, end,
                        [&](int64_t At, const uint8_t* Old, int64_t Length) { keepChanged(range, At, Old, Length); },
                        read);
                } else {
                    read(range.Offset, end - range.Offset);
                }
            }
        }
        // The rest read from the file, each stretch of nearby ranges of one
        // file in one read.
        std::sort(unread.begin(), unread.end(), [](const TPlannedRange& A, const TPlannedRange& B) {
            return A.Slot != B.Slot ? A.Slot < B.Slot : A.Offset < B.Offset;
        });
        thread_local std::unique_ptr<uint8_t[]> old;
        thread_local std::size_t oldSize = 0;
        for (std::size_t first = 0; first < unread.size();) {
            const TPlannedRange& head = unread[first];
            std::size_t last = first + 1;
            int64_t end = head.Offset + head.Length;
            while (last < unread.size() && unread[last].Slot == head.Slot && unread[last].File == head.File &&
                   unread[last].Offset >= end && unread[last].Offset - end <= kStretchGap &&
                   unread[last].Offset + unread[last].Length - head.Offset <= kLongestStretch) {
                end = unread[last].Offset + unread[last].Length;
                ++last;
            }
            const auto length = static_cast<std::size_t>(end - head.Offset);
            if (oldSize < length) {
                old = std::make_unique_for_overwrite<uint8_t[]>(length);
                oldSize = length;
            }
            thread_local std::vector<iovec> piece(1);
            piece[0] = {old.get(), length};
            const int32_t read = ReadPiecesAt(*head.File, head.Offset, piece);
            if (read < 0) RaiseWriteError();
            for (std::size_t k = first; k < last; ++k) {
                const TPlannedRange& range = unread[k];
                // A file shorter than it was counted reads short: the rest is past its end.
                const int64_t count = std::min(range.Length, head.Offset + read - range.Offset);
                if (count <= 0) break;
                keepChanged(range, range.Offset, old.get() + (range.Offset - head.Offset), count);
            }
            first = last;
        }
        unread.clear();
        packed.clear();
    }
    const std::size_t from = window.RecordsWritten;
    if (records.size() == from) return;
    if (!OpenJournal()) {
        // The operation's first record: nothing of it reached a file.
        Forget();
        RaiseWriteError();
    }
    TJournalSide& side = window;
    SealRecords(records, from, side.Operation);
    // The operation's first records bring the header along, in the same
    // write: cut off, neither counts, and no table byte was written. So the
    // operation's number stands in the file beside its records even when
    // the write lock spared the look at the journal and took the number
    // this handle last knew (TakeJournalAsIdle).
    const bool withHeader = side.WriteHeader || FJournalEnd == 0;
    if (withHeader) MakeHeader(records.data(), side.Operation);
    const std::size_t start = withHeader ? 0 : from;
    // An empty head ends the records in the same write, so that nothing an
    // earlier operation left further on is read as this one's.
    const std::size_t recordsEnd = records.size();
    records.resize(recordsEnd + kHeadSize);
    std::memset(records.data() + recordsEnd, 0, kHeadSize);
    const uint8_t* bytes = records.data() + start;
    const auto size = static_cast<int32_t>(records.size() - start);
    const int64_t at = withHeader ? 0 : kHeaderSize + FJournalEnd;
    const int32_t written = vorkellb::OSWriteFileAt(FHandle, bytes, size, at);
    records.resize(recordsEnd);
    const int32_t recordBytes = std::min(written, static_cast<int32_t>(recordsEnd - start));
    side.RecordsWritten = records.size();
    // Once the file alone keeps the bytes, the written records need not stay.
    if (!FImagesKept) {
        records.resize(kHeaderSize);
        side.RecordsWritten = kHeaderSize;
    }
    // A record cut off checks out nowhere; what follows starts after it.
    if (withHeader && recordBytes >= kHeaderSize) {
        side.WriteHeader = false;
        FJournalEnd += recordBytes - kHeaderSize;
    } else if (!withHeader && recordBytes > 0) {
        FJournalEnd += recordBytes;
    }
    if (written != size) RaiseWriteError();
    // Forced writes: the records reach the device before any table byte they
    // cover is written, so that a power loss finds them to put back. One
    // flush for all a table flush announced; a later write of the operation
    // flushes again only when it brings records of its own.
    if (FSyncWrites && !vorkellb::OSFlushFile(FHandle)) RaiseWriteError();
}

void TVORKELWriteJournal::Empty() {
    TJournalSide& side = SideOf(this);
    const bool cut = side.Cut;
    side.Cut = false;
    if (FHandle > 0) {
        // The header given the next operation's number (or the file cut to
        // no bytes), and, where writes go through to the device, that made
        // lasting, before the writer byte goes: from then on the records
        // count for nobody, and no later operation's records can be taken
        // for them. A failed write keeps the operation pending, so that its
        // caller takes it back. With forced writes this flush keeps the
        // reported success: the table files are on the device by now, and
        // a header left at this operation's number after a power loss would
        // make the next open put back what the caller was told is written.
        if (FJournalEnd > 0) {
            bool done = false;
            bool idle = false;
            if (cut || side.WriteHeader || kHeaderSize + FJournalEnd > kKeptJournalBytes) {
                done = vorkellb::OSSetFileSize(FHandle, 0);
            } else {
                uint8_t header[kHeaderSize];
                MakeHeader(header, side.Operation + 1);
                done = vorkellb::OSWriteFileAt(FHandle, header, kHeaderSize, 0) == kHeaderSize;
                idle = true;
            }
            if (!done || (FSyncWrites && !vorkellb::OSFlushFile(FHandle))) RaiseWriteError();
            side.KnownIdle = idle;
            side.KnownOperation = side.Operation + 1;
        }
        if (side.WriterByteHeld) vorkellb::OSUnlockFile(FHandle, kWriterByte, 1);
        side.WriterByteHeld = false;
        side.Idle = FHandle;
        FHandle = 0;
    }
    Forget();
}

void TVORKELWriteJournal::Commit() {
    if (!FActive) return;
    TJournalSide& side = SideOf(this);
    side.Committing = true;
    try {
        // An operation that wrote nothing still leaves its announced ranges
        // and file states behind, which the next operation must not take for
        // its own.
        if (!Pending()) {
            Forget();
        } else {
            Empty();
        }
    } catch (...) {
        side.Committing = false;
        throw;
    }
    side.Committing = false;
}

void TVORKELWriteJournal::CommitForCuts(const std::array<int64_t, FileSlots>& Sizes) {
    if (!FActive) return;
    if (!OpenJournal()) RaiseWriteError();
    TJournalSide& side = SideOf(this);
    const uint64_t operation = side.Operation + 1;
    std::vector<uint8_t> out(kHeaderSize, 0);
    for (uint8_t slot = 0; slot < FileSlots; ++slot) {
        if (Sizes[slot] >= 0) AppendRecord(out, slot, kKindSize, Sizes[slot], nullptr, 0);
    }
    SealRecords(out, kHeaderSize, operation);
    MakeHeader(out.data(), operation);
    const auto recordsEnd = static_cast<int32_t>(out.size());
    // Header and records in one write from the first byte, ended by an
    // empty head: the records of the finished operation stop counting as
    // the new ones start to.
    out.resize(out.size() + kHeadSize, 0);
    const auto size = static_cast<int32_t>(out.size());
    if (vorkellb::OSWriteFileAt(FHandle, out.data(), size, 0) != size) RaiseWriteError();
    if (FSyncWrites && !vorkellb::OSFlushFile(FHandle)) RaiseWriteError();
    side.Operation = operation;
    side.WriteHeader = false;
    side.Plan.clear();
    FJournalEnd = recordsEnd - kHeaderSize;
    ForgetRecords(side);
    FImages.clear();
    for (auto& spans : SideOf(this).Covered) spans.clear();
    for (auto& spans : SideOf(this).Announced) spans.clear();
    FImageBytes = 0;
    FImagesKept = true;
    FStates = {};
    for (uint8_t slot = 0; slot < FileSlots; ++slot) {
        if (Sizes[slot] >= 0) FStates[slot] = {true, Sizes[slot]};
    }
}

void TVORKELWriteJournal::Apply(const std::vector<TImage>& Images, const std::array<TFileState, FileSlots>& Sizes) {
    // Last first. An operation's first record holds its ranges by file and
    // offset, the data file's header first: that header, and the stamp that
    // other users compare before they look for a journal, is put back after
    // every other byte, so a put-back stopped half-way still shows a changed
    // stamp. (The cuts that follow take off only blocks nothing reached
    // before the operation.)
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
    const TJournalSide& side = SideOf(this);
    if (!FImagesKept || side.ImageAt.size() != FImages.size()) {
        ApplyJournalFile();
        return;
    }
    std::vector<TImage> images = std::move(FImages);
    FImages.clear();
    // The images' bytes, from the records that carried them to the journal.
    for (std::size_t k = 0; k < images.size(); ++k) {
        const uint8_t* bytes = side.Records.data() + side.ImageAt[k];
        images[k].Bytes.assign(bytes, bytes + images[k].Length);
    }
    const std::array<TFileState, FileSlots> sizes = FStates;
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
    TJournalSide& side = SideOf(this);
    side.KnownIdle = false;
    if (side.Idle <= 0) {
        // A handle that has not written yet looks for the name first, so
        // that a table without a journal costs one call; a journal found is
        // kept open for the next look.
        if (vorkellb::OSFileSizeAsSpelt(FFileName, side.SystemName) <= 0) return false;
        side.Idle = vorkellb::OSOpenSharedFileAsSpelt(FFileName, false);
        if (side.Idle <= 0) {
            side.Idle = 0;
            return false;
        }
    }
    TJournalLook look;
    // Unreadable: taken as hot, so that the put-back reports it.
    if (LookAt(side.Idle, look) && look.State != TJournalState::Hot && look.State != TJournalState::OldHot) {
        if (look.State == TJournalState::Idle) {
            side.KnownIdle = true;
            side.KnownOperation = look.Operation;
            if (side.Window) {
                side.IdleKnown = true;
                side.IdleOperation = look.Operation;
            }
        }
        return false;
    }
    // Records: another writer is at work or stopped half-way, so the copies
    // of what the files held are no longer to be trusted.
    CloseWindow(side);
    // Records of a writer at work (one holding the table lock writes
    // without the lock file's write lock) are no hot journal: nobody waits
    // for the write lock to find that out.
    return !WriterAtWork(side);
}

void TVORKELWriteJournal::RecoverHot() {
    if (!FActive || Pending()) return;
    TJournalSide& side = SideOf(this);
    side.KnownIdle = false;
    if (side.Idle <= 0) {
        side.Idle = vorkellb::OSOpenSharedFileAsSpelt(FFileName, false);
        if (side.Idle <= 0) {
            side.Idle = 0;
            // Gone meanwhile: nothing to put back.
            if (errno == ENOENT) return;
            GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = FFileName});
        }
    }
    if (!vorkellb::OSLockFile(side.Idle, kWriterByte, 1)) {
        const int error = errno;
        // Its writer is at work (one holding the table lock).
        if (error == EAGAIN || error == EACCES) return;
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = FFileName});
    }
    FHandle = side.Idle;
    side.Idle = 0;
    side.WriterByteHeld = true;
    ApplyJournalFile();
    // Kept by a handle that writes; otherwise let go, and removed when no
    // other user holds it.
    if (!side.Writer && side.Idle > 0) vorkellb::OSCloseAndRemoveIfUnusedAsSpelt(side.Idle, FFileName);
}

bool RemoveJournalUnlessHot(const std::string& FileName) {
    vorkellb::TOSFileHandle handle = vorkellb::OSOpenSharedFileAsSpelt(FileName, false);
    if (handle <= 0) return errno == ENOENT;
    CloseKept(handle, FileName);
    return vorkellb::OSFileSizeAsSpelt(FileName) < 0;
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
    auto take = [&](const uint8_t* head, int32_t headSize, int32_t count) {
        const uint8_t slot = head[4];
        const int64_t value = platform::ReadLE<int64_t>(head, 8);
        if (head[5] == kKindSize) {
            if (!sizes[slot].Touched) sizes[slot] = {true, value};
        } else {
            images.push_back({slot, value, count, std::vector<uint8_t>(head + headSize, head + headSize + count)});
        }
    };
    // Records of the earlier form from the first byte; of this form after a
    // header, those of the header's operation alone.
    const bool old = content.size() >= 4 && platform::ReadLE<uint32_t>(content.data(), 0) == kOldMagic;
    const bool current = !old && content.size() >= static_cast<std::size_t>(kHeaderSize) &&
                         platform::ReadLE<uint32_t>(content.data(), 0) == kHeaderMagic &&
                         platform::ReadLE<uint32_t>(content.data(), kSummedHead) ==
                             Checksum(content.data(), kSummedHead, nullptr, 0);
    const std::size_t headSize = old ? kOldHeadSize : kHeadSize;
    const uint64_t operation = current ? platform::ReadLE<uint64_t>(content.data(), 8) : 0;
    std::size_t at = old ? 0 : kHeaderSize;
    while ((old || current) && at + headSize <= content.size()) {
        const uint8_t* head = content.data() + at;
        const int32_t count = platform::ReadLE<int32_t>(head, 16);
        if (count < 0 || head[4] >= FileSlots || at + headSize + static_cast<std::size_t>(count) > content.size()) break;
        if (old) {
            if (platform::ReadLE<uint32_t>(head, 0) != kOldMagic ||
                platform::ReadLE<uint32_t>(head, 20) != Checksum(head, 20, head + kOldHeadSize, count)) {
                break;
            }
        } else if (platform::ReadLE<uint32_t>(head, 0) != kRecordMagic ||
                   platform::ReadLE<uint64_t>(head, 20) != operation || !RecordChecksOut(head, count)) {
            break;
        }
        take(head, static_cast<int32_t>(headSize), count);
        at += headSize + static_cast<std::size_t>(count);
    }
    Forget();
    // Emptied once everything is put back.
    FJournalEnd = size;
    const bool sync = FSyncWrites;
    // What is put back reaches the device before the journal goes.
    FSyncWrites = true;
    try {
        Apply(images, sizes);
        SideOf(this).Cut = true;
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
