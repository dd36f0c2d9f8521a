// The operating-system layer's byte-range locks and the sharing of open
// files between processes.
//
// A lock is exclusive and never waits: it fails at once when any byte of the
// range is locked through another handle (of this process or another) or
// through the same handle. Ranges may lie far beyond the end of the file, up
// to the byte 0x7FFFFFFFFFFFFFFF. That last byte also carries the sharing of
// opens (see os_files.h), so a range that covers it cannot be locked while
// another open holds the file; unlocking such a range gives the handle its
// sharing back. An unlock must name a range exactly as it was locked through
// that handle.
// Closing a handle releases its locks. The functions are safe between
// threads; they hold an internal lock only while they run.
#pragma once

#include <cstdint>

#include "engine/storage/os/files/os_files.h"

namespace vorkellb {

// Locks Length bytes from Offset through Handle; false (errno EAGAIN or
// EACCES) when any of them is locked already, EINVAL for a length below 1 or
// a range outside the valid offsets, EBADF for an unknown handle.
bool OSLockFile(TOSFileHandle Handle, int64_t Offset, int64_t Length);
// Unlocks a range locked through Handle; false (errno ENOLCK) when the handle
// holds no lock of exactly that offset and length.
bool OSUnlockFile(TOSFileHandle Handle, int64_t Offset, int64_t Length);
// Unlocks Length bytes from Offset that Handle locked as consecutive ranges
// covering them exactly, in one call to the system; false (errno ENOLCK)
// when the ranges held do not cover them so, nothing then unlocked.
bool OSUnlockFileRun(TOSFileHandle Handle, int64_t Offset, int64_t Length);
// Whether another open holds a lock on any of Length bytes from Offset; the
// test takes no lock, so it never stands in the way of the holder.
bool OSRangeLockedElsewhere(TOSFileHandle Handle, int64_t Offset, int64_t Length);

// The sharing of opens, for the file functions of this layer only.
namespace os_detail {

// The byte that every open locks to hold the file against other opens.
inline constexpr int64_t kSharingByte = 0x7FFFFFFFFFFFFFFF;

// Takes the sharing lock of a newly opened descriptor (read lock shared,
// write lock exclusive) and starts the descriptor's lock bookkeeping.
// Returns 0, or an errno: EBUSY when another open holds the file against it.
int AcquireSharingLock(int Descriptor, bool Exclusive, bool Writable);
// Takes the write lock that a delete or rename holds on a descriptor of its
// own while it works; not kept in the bookkeeping. 0 or an errno (EBUSY).
int AcquireRemovalLock(int Descriptor, bool Writable);
// Ends the bookkeeping of a descriptor that is about to be closed.
void ForgetLocks(int Descriptor);

}  // namespace os_detail
}  // namespace vorkellb
