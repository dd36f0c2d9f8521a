#include "engine/storage/os/os_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "engine/storage/os/os_memory_files.h"

namespace vorkellb {
namespace {

// Open-file-description locks: they belong to the open, not to the process,
// so two opens of one file conflict even inside one process, and closing one
// descriptor leaves the locks of other opens alone. They never wait here.
struct DescriptorLocks {
    bool Writable = false;
    short SharingType = F_UNLCK;           // the lock held on the sharing byte
    std::map<int64_t, int64_t> Ranges;     // first byte -> length, locked through this descriptor
};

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
    auto after = locks.Ranges.upper_bound(last);
    if (after != locks.Ranges.begin()) {
        auto before = std::prev(after);
        if (before->first + (before->second - 1) >= Offset) {
            errno = EAGAIN;
            return false;
        }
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
    locks.Ranges.emplace(Offset, Length);
    return true;
}

namespace {

// Releases the held ranges that cover [Offset, Offset + Length) exactly; with
// Run false that must be one range, as it was locked.
bool UnlockHeldRanges(TOSFileHandle Handle, int64_t Offset, int64_t Length, bool Run) {
    if (!ValidRange(Handle, Offset, Length)) return false;
    const int descriptor = static_cast<int>(Handle);

    std::lock_guard<std::mutex> guard(TableSection());
    DescriptorLocks* found = FindLocks(descriptor);
    if (found == nullptr) return false;
    DescriptorLocks& locks = *found;
    const auto first = locks.Ranges.find(Offset);
    // Counted by lengths, not end offsets: a range may end at the largest
    // offset there is.
    auto after = first;
    int64_t covered = 0;
    while (after != locks.Ranges.end() && covered < Length && after->first - Offset == covered &&
           after->second <= Length - covered && (Run || after == first)) {
        covered += after->second;
        ++after;
    }
    if (first == locks.Ranges.end() || covered != Length) {
        errno = ENOLCK;
        return false;
    }
    const int error = ReleaseRange(descriptor, locks, Offset, Length);
    if (error != 0) {
        errno = error;
        return false;
    }
    locks.Ranges.erase(first, after);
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
