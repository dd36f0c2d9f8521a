#include "engine/storage/os/locks/os_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "engine/storage/os/files/os_memory_files.h"

namespace vorkellb {
namespace {

// Open-file-description locks: they belong to the open, not to the process,
// so two opens of one file conflict even inside one process, and closing one
// descriptor leaves the locks of other opens alone. They never wait here.
//
// The ranges locked through a descriptor are kept as runs: consecutive ranges
// of one length, each locked on its own, share one entry, so that a long run
// of neighbouring locks (the records a transaction appends) costs no entry
// each. A run remembers the length of its ranges, so that an unlock is still
// held to a range exactly as it was locked.
struct LockRun {
    int64_t First = 0;  // first byte of the run
    int64_t Piece = 1;  // length of each range locked in it
};

// Last byte of a run -> the run; runs never overlap, and two neighbouring
// runs of one piece length are always one.
using LockRuns = std::map<int64_t, LockRun>;

struct DescriptorLocks {
    bool Writable = false;
    short SharingType = F_UNLCK;  // the lock held on the sharing byte
    LockRuns Ranges;              // locked through this descriptor
};

// The first run that reaches Offset or beyond.
LockRuns::iterator RunFrom(LockRuns& runs, int64_t offset) { return runs.lower_bound(offset); }

// Whether a range starts at Offset in a run as one of its pieces.
bool StartsAPiece(const LockRun& run, int64_t offset) {
    return offset >= run.First && (offset - run.First) % run.Piece == 0;
}

// Whether a range ends at Last in a run as one of its pieces (counted from
// the run's start without adding one, which could pass the last offset).
bool EndsAPiece(const LockRun& run, int64_t last) { return (last - run.First) % run.Piece == run.Piece - 1; }

// Enters a newly locked range that overlaps none held, joining the runs of
// its length that it touches. Throws only before anything changed.
void AddRange(LockRuns& runs, int64_t offset, int64_t length) {
    const int64_t last = offset + (length - 1);
    auto above = RunFrom(runs, offset);  // starts past Last: no overlap
    auto below = above == runs.begin() ? runs.end() : std::prev(above);
    const bool joinsAbove =
        above != runs.end() && above->second.Piece == length && above->second.First - 1 == last;
    const bool joinsBelow = below != runs.end() && below->second.Piece == length && below->first + 1 == offset;
    if (joinsAbove) {
        above->second.First = joinsBelow ? below->second.First : offset;
        if (joinsBelow) runs.erase(below);
    } else if (joinsBelow) {
        // The run's key is its last byte: moved, not allocated again.
        auto node = runs.extract(below);
        node.key() = last;
        runs.insert(above, std::move(node));
    } else {
        runs.emplace_hint(above, last, LockRun{offset, length});
    }
}

std::mutex& TableSection() {
    static std::mutex section;
    return section;
}

std::unordered_map<int, DescriptorLocks>& Table() {
    static std::unordered_map<int, DescriptorLocks> table;
    return table;
}

// 0 or the errno of F_OFD_SETLK.
int SetLock(int descriptor, short type, int64_t start, int64_t length) {
    if (os_detail::IsMemoryHandle(descriptor)) return os_detail::memory::SetLock(descriptor, type, start, length);
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    while (fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// 0 when no other open holds a lock that conflicts with a lock of this type
// on the range; EBUSY when one does; another errno when the test fails.
int TestLock(int descriptor, short type, int64_t start, int64_t length) {
    if (os_detail::IsMemoryHandle(descriptor)) return os_detail::memory::TestLock(descriptor, type, start, length);
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (fcntl(descriptor, F_OFD_GETLK, &lock) != 0) return errno;
    return lock.l_type == F_UNLCK ? 0 : EBUSY;
}

bool IsConflict(int error) { return error == EAGAIN || error == EACCES; }

// An "in use" refusal for a sharing conflict, the system's error otherwise.
int AsSharingError(int error) { return IsConflict(error) ? EBUSY : error; }

// Checks a handle and a range; sets errno and returns false when unusable.
bool ValidRange(TOSFileHandle handle, int64_t offset, int64_t length) {
    if (handle <= 0 || handle > INT_MAX) {
        errno = EBADF;
        return false;
    }
    if (length < 1 || offset < 0 || offset > os_detail::kSharingByte - (length - 1)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// The locks of an open descriptor; null (errno EBADF) for one the table does
// not know. The caller holds TableSection().
DescriptorLocks* FindLocks(int descriptor) {
    auto found = Table().find(descriptor);
    if (found == Table().end()) {
        errno = EBADF;
        return nullptr;
    }
    return &found->second;
}

// Takes a range's lock off the descriptor; a range over the sharing byte
// leaves that byte with the open's own sharing lock (a downgrade, which
// always succeeds). 0 or the errno of F_OFD_SETLK.
int ReleaseRange(int descriptor, const DescriptorLocks& locks, int64_t offset, int64_t length) {
    const int64_t last = offset + (length - 1);
    if (last == os_detail::kSharingByte && locks.SharingType != F_UNLCK) {
        int error = 0;
        if (length > 1) error = SetLock(descriptor, F_UNLCK, offset, length - 1);
        if (error == 0) error = SetLock(descriptor, locks.SharingType, os_detail::kSharingByte, 1);
        return error;
    }
    return SetLock(descriptor, F_UNLCK, offset, length);
}

}  // namespace

bool OSRangeLockedElsewhere(TOSFileHandle Handle, int64_t Offset, int64_t Length) {
    if (!ValidRange(Handle, Offset, Length)) return false;
    return TestLock(static_cast<int>(Handle), F_WRLCK, Offset, Length) == EBUSY;
}

bool OSLockFile(TOSFileHandle Handle, int64_t Offset, int64_t Length) {
    if (!ValidRange(Handle, Offset, Length)) return false;
    const int descriptor = static_cast<int>(Handle);
    const int64_t last = Offset + (Length - 1);

    std::lock_guard<std::mutex> guard(TableSection());
    DescriptorLocks* found = FindLocks(descriptor);
    if (found == nullptr) return false;
    DescriptorLocks& locks = *found;
    // The system would silently merge a range this open already holds, so a
    // second lock through the same handle is refused here.
    const auto held = RunFrom(locks.Ranges, Offset);
    if (held != locks.Ranges.end() && held->second.First <= last) {
        errno = EAGAIN;
        return false;
    }
    // A descriptor opened for reading only cannot hold a write lock; its
    // read lock still keeps every writer's lock off the range.
    int error = SetLock(descriptor, locks.Writable ? F_WRLCK : F_RDLCK, Offset, Length);
    if (error == 0 && !locks.Writable) {
        // Read locks of other opens do not refuse it, so it looks for them
        // once its own lock is in place: of two readers racing for one range
        // at most one keeps it.
        error = TestLock(descriptor, F_WRLCK, Offset, Length);
        if (error != 0) {
            ReleaseRange(descriptor, locks, Offset, Length);
            if (error == EBUSY) error = EAGAIN;
        }
    }
    if (error != 0) {
        errno = error;
        return false;
    }
    try {
        AddRange(locks.Ranges, Offset, Length);
    } catch (...) {
        // Not kept without its entry: the entry is what unlocks it.
        ReleaseRange(descriptor, locks, Offset, Length);
        throw;
    }
    return true;
}

namespace {

// Releases the held ranges that cover [Offset, Offset + Length) exactly; with
// Run false that must be one range, as it was locked.
bool UnlockHeldRanges(TOSFileHandle Handle, int64_t Offset, int64_t Length, bool Run) {
    if (!ValidRange(Handle, Offset, Length)) return false;
    const int descriptor = static_cast<int>(Handle);
    const int64_t last = Offset + (Length - 1);

    std::lock_guard<std::mutex> guard(TableSection());
    DescriptorLocks* found = FindLocks(descriptor);
    if (found == nullptr) return false;
    DescriptorLocks& locks = *found;
    LockRuns& runs = locks.Ranges;
    // The runs from the one holding Offset to the one holding the last byte
    // must follow one another without a gap, the range starting and ending
    // on the bounds of ranges as they were locked.
    const auto from = RunFrom(runs, Offset);
    bool covered = from != runs.end() && StartsAPiece(from->second, Offset) &&
                   (Run || from->second.Piece == Length);
    auto to = from;
    while (covered && to->first < last) {
        const auto next = std::next(to);
        covered = Run && next != runs.end() && next->second.First - 1 == to->first;
        if (covered) to = next;
    }
    if (!covered || !EndsAPiece(to->second, last)) {
        errno = ENOLCK;
        return false;
    }
    // A range inside a run splits it; the lower part's entry is made before
    // anything is released, so that nothing can fail after the release.
    const bool split = from == to && from->second.First < Offset && from->first > last;
    LockRuns::iterator lower = runs.end();
    if (split) lower = runs.emplace_hint(from, Offset - 1, LockRun{from->second.First, from->second.Piece});
    const int error = ReleaseRange(descriptor, locks, Offset, Length);
    if (error != 0) {
        if (split) runs.erase(lower);
        errno = error;
        return false;
    }
    if (split) {
        from->second.First = last + 1;
        return true;
    }
    // The runs wholly inside go; the first keeps what lies below Offset, the
    // last what lies beyond the range.
    const bool keepsLower = from->second.First < Offset;
    auto eraseFrom = keepsLower ? std::next(from) : from;
    auto eraseTo = to;
    if (to->first > last) to->second.First = last + 1;
    else ++eraseTo;
    runs.erase(eraseFrom, eraseTo);
    if (keepsLower) {
        auto node = runs.extract(from);
        node.key() = Offset - 1;
        runs.insert(std::move(node));
    }
    return true;
}

}  // namespace

bool OSUnlockFileRun(TOSFileHandle Handle, int64_t Offset, int64_t Length) {
    return UnlockHeldRanges(Handle, Offset, Length, true);
}

bool OSUnlockFile(TOSFileHandle Handle, int64_t Offset, int64_t Length) {
    return UnlockHeldRanges(Handle, Offset, Length, false);
}

namespace os_detail {

int AcquireSharingLock(int Descriptor, bool Exclusive, bool Writable) {
    short type = F_RDLCK;
    int error = 0;
    if (Exclusive && Writable) {
        type = F_WRLCK;
        error = SetLock(Descriptor, F_WRLCK, kSharingByte, 1);
    } else {
        // A read-only descriptor cannot take the write lock of an exclusive
        // open: it makes sure nobody holds the file and then shares it.
        if (Exclusive) error = TestLock(Descriptor, F_WRLCK, kSharingByte, 1);
        if (error == 0) error = SetLock(Descriptor, F_RDLCK, kSharingByte, 1);
    }
    if (error != 0) return AsSharingError(error);

    std::lock_guard<std::mutex> guard(TableSection());
    DescriptorLocks& locks = Table()[Descriptor];
    locks = DescriptorLocks{};
    locks.Writable = Writable;
    locks.SharingType = type;
    return 0;
}

int AcquireRemovalLock(int Descriptor, bool Writable) {
    const int error = Writable ? SetLock(Descriptor, F_WRLCK, kSharingByte, 1)
                               : TestLock(Descriptor, F_WRLCK, kSharingByte, 1);
    return error == 0 ? 0 : AsSharingError(error);
}

void ForgetLocks(int Descriptor) {
    std::lock_guard<std::mutex> guard(TableSection());
    Table().erase(Descriptor);
}

}  // namespace os_detail
}  // namespace vorkellb
