#include "engine/storage/os/files/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "engine/storage/os/locks/os_locks.h"
#include "engine/storage/os/files/os_memory_files.h"
#include "engine/storage/os/files/os_opened_paths.h"
#include "engine/storage/os/files/os_paths.h"
#include "engine/storage/os/files/os_shared_files.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

// How often an open looks again when the name was moved or deleted between
// the open and its sharing lock.
constexpr int kOpenAttempts = 8;

// Restores errno when it goes out of scope, so that clean-up after a failure
// leaves the failure's error for the caller.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved_;
};

TOSFileHandle Failure(int error) {
    errno = error;
    return -static_cast<TOSFileHandle>(OSErrorToEngineCode(error));
}

bool FailWith(int error) {
    errno = error;
    return false;
}

// -1 with errno set, for the functions that return a count or a position.
int32_t FailCount(int error) {
    errno = error;
    return -1;
}

int OpenDescriptor(const std::string& path, int flags, mode_t mode = 0) {
    int descriptor;
    do {
        descriptor = open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

void CloseDescriptor(int descriptor) {
    KeepErrno keep;
    close(descriptor);
}

void CloseHandleDescriptor(int descriptor) {
    KeepErrno keep;
    os_detail::ForgetLocks(descriptor);
    close(descriptor);
}

// Handles are 1 or greater; a descriptor below 3 is moved up.
int LiftDescriptor(int descriptor) {
    if (descriptor >= 3) return descriptor;
    const int lifted = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    CloseDescriptor(descriptor);
    return lifted;
}

bool IsDirectory(int descriptor) {
    struct stat st{};
    return fstat(descriptor, &st) == 0 && S_ISDIR(st.st_mode);
}

// Table, lock and backup files are regular files. Anything else of the name
// is refused: a folder as in use (EISDIR), a FIFO, socket or device as a
// device (ENODEV), since its reads would wait for a writer or never end.
// 0 for a regular file.
int NotRegularFileError(int descriptor, struct stat& st) {
    if (fstat(descriptor, &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
}

// Opens without waiting (a FIFO's open waits for its other end) and refuses
// what is not a regular file. The descriptor keeps O_NONBLOCK: it changes
// nothing for a regular file, so clearing it would cost two calls per open.
// -1 with errno on failure. Opened, when given, gets the open file's status.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0, struct stat* Opened = nullptr) {
    const int descriptor = OpenDescriptor(path, flags | O_NONBLOCK, mode);
    if (descriptor < 0) return -1;
    struct stat st{};
    const int error = NotRegularFileError(descriptor, Opened != nullptr ? *Opened : st);
    if (error != 0) {
        CloseDescriptor(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// 1 when the status allows no writing (no write permission bit at all), else 0.
int32_t WriteMarkOf(const struct stat& Status) {
    return (Status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

// Whether the name still leads to the file whose status is Opened.
bool StillNamed(const struct stat& Opened, const std::string& path) {
    struct stat named_st{};
    return stat(path.c_str(), &named_st) == 0 && Opened.st_dev == named_st.st_dev &&
           Opened.st_ino == named_st.st_ino;
}

// Whether the name still leads to the file open on the descriptor.
bool StillNamed(int descriptor, const std::string& path) {
    struct stat open_st{};
    return fstat(descriptor, &open_st) == 0 && StillNamed(open_st, path);
}

bool EntryExists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

bool SameEntry(const std::string& a, const std::string& b) {
    struct stat sa{};
    struct stat sb{};
    return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + '/' + name;
}

// Opens a file that a delete or rename works on, with the write lock that
// keeps every other open out while it does; -1 with errno on failure.
int OpenForRemoval(const std::string& path) {
    // Never waits: a FIFO's open would wait for its other end.
    bool writable = true;
    int descriptor = OpenDescriptor(path, O_RDWR | O_NONBLOCK);
    if (descriptor < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        writable = false;
        descriptor = OpenDescriptor(path, O_RDONLY | O_NONBLOCK);
    }
    if (descriptor < 0) return -1;
    if (IsDirectory(descriptor)) {
        CloseDescriptor(descriptor);
        errno = EISDIR;
        return -1;
    }
    const int error = os_detail::AcquireRemovalLock(descriptor, writable);
    if (error != 0) {
        CloseDescriptor(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// rename(2) that never replaces; where the file system cannot promise that,
// the target is tested first.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (EntryExists(to)) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Writes every byte, retrying short writes; false with errno on failure.
bool WriteAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(descriptor, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A move to another file system: copy into a new file beside the target,
// write it through, rename it into place and remove the old name. Returns 0
// or an errno; on failure nothing is left at the target.
int MoveAcrossFileSystems(int source, const std::string& from, const std::string& to) {
    struct stat st{};
    if (fstat(source, &st) != 0) return errno;
    std::string stagingName(1, '.');
    stagingName += SystemNamePart(to);
    stagingName += '.';
    stagingName += std::to_string(OSGetProcessID());
    stagingName += '.';
    stagingName += std::to_string(OSGetThreadID());
    stagingName += ".move";
    const std::string staging = JoinPath(SystemDirectoryPart(to), stagingName);
    const int target = OpenDescriptor(staging, O_RDWR | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (target < 0) return errno;

    int error = 0;
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(source, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        if (!WriteAll(target, buffer.data(), static_cast<std::size_t>(n))) {
            error = errno;
            break;
        }
        offset += n;
    }
    if (error == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(target, times);
        if (fsync(target) != 0) error = errno;
    }
    if (close(target) != 0 && error == 0) error = errno;
    if (error == 0) error = RenameNoReplace(staging, to);
    if (error != 0) {
        unlink(staging.c_str());
        return error;
    }
    if (unlink(from.c_str()) != 0) {
        error = errno;
        unlink(to.c_str());
        return error;
    }
    return 0;
}

// The path each of the latest opens was opened by, with the name it was
// asked for, so that what follows an open (the journal's name) need not look
// the name up on disk again. An entry goes with its handle's close; while the
// handle is open, its sharing lock keeps this process's renames and deletes
// off it. An open pushed out by later ones is simply not known any more.
class TOpenedPaths {
public:
    void Remember(std::string_view Name, int Descriptor, const std::string& Path) {
        std::lock_guard<std::mutex> guard(FLock);
        TEntry* slot = nullptr;
        for (TEntry& entry : FEntries) {
            if (entry.descriptor == Descriptor) slot = &entry;
        }
        if (slot == nullptr) {
            slot = &FEntries[FNext];
            FNext = (FNext + 1) % FEntries.size();
        }
        slot->descriptor = Descriptor;
        slot->name.assign(Name);
        slot->path.assign(Path);
    }
    void ForgetHandle(int Descriptor) {
        std::lock_guard<std::mutex> guard(FLock);
        for (TEntry& entry : FEntries) {
            if (entry.descriptor == Descriptor) entry.descriptor = -1;
        }
    }
    std::string PathOf(std::string_view Name) {
        std::lock_guard<std::mutex> guard(FLock);
        for (const TEntry& entry : FEntries) {
            if (entry.descriptor >= 0 && entry.name == Name) return entry.path;
        }
        return {};
    }

private:
    struct TEntry {
        int descriptor = -1;
        std::string name;
        std::string path;
    };
    std::mutex FLock;
    // A table's files open one after another just before its journal's name
    // is wanted: a few entries cover that, reused without allocating.
    std::array<TEntry, 16> FEntries;
    std::size_t FNext = 0;
};

TOpenedPaths& OpenedPaths() {
    static TOpenedPaths paths;
    return paths;
}

TOSFileHandle CreateFileImpl(std::string_view Name, bool must_be_new, bool as_spelt = false) {
    if (os_detail::UsingMemoryFiles()) return os_detail::memory::CreateFile(Name, must_be_new, as_spelt);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const std::string path = as_spelt ? ToSystemPath(Name) : ResolveSystemPath(Name);
        if (must_be_new && EntryExists(path)) return Failure(EEXIST);
        const int flags = O_RDWR | O_CREAT | (must_be_new ? O_EXCL : 0);
        int descriptor = OpenRegularFile(path, flags, 0666);
        if (descriptor < 0) return Failure(errno);
        descriptor = LiftDescriptor(descriptor);
        if (descriptor < 0) return Failure(errno);
        // Lock first, then empty: a file another open holds keeps its bytes.
        const int error = os_detail::AcquireSharingLock(descriptor, true, true);
        if (error != 0) {
            CloseDescriptor(descriptor);
            return Failure(error);
        }
        if (!StillNamed(descriptor, path)) {
            CloseHandleDescriptor(descriptor);
            continue;
        }
        if (ftruncate(descriptor, 0) != 0) {
            const int truncate_error = errno;
            CloseHandleDescriptor(descriptor);
            return Failure(truncate_error);
        }
        OpenedPaths().Remember(Name, descriptor, path);
        return descriptor;
    }
    return Failure(EBUSY);
}

// A sort key that ignores the case of ASCII letters outside double-byte characters.
std::string CaseFoldedKey(const std::string& name) {
    std::string key(name);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (platform::IsCp932LeadByte(c)) {
            ++i;
        } else if (c >= 'a' && c <= 'z') {
            key[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    return key;
}

// The memory files' result as a handle (a failure is already negated).
TOSFileHandle MemoryHandle(int64_t result) { return static_cast<TOSFileHandle>(result); }

bool UsingMemory() { return os_detail::UsingMemoryFiles(); }

}  // namespace

namespace {

// OSOpenFile; Marked, when given, gets what OSGetHandleReadOnly gives for the
// new handle.
TOSFileHandle OpenFileImpl(std::string_view Name, bool ReadOnly, bool Exclusive, int32_t* Marked) {
    if (UsingMemory()) {
        const TOSFileHandle handle = MemoryHandle(os_detail::memory::OpenFile(Name, ReadOnly, Exclusive));
        if (Marked != nullptr && handle > 0) *Marked = OSGetHandleReadOnly(handle);
        return handle;
    }
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // The name as given is tried first; only when it is not there is
        // its letter case looked up in the folder.
        std::string path = ToSystemPath(Name);
        // The device and inode of the open file do not change: its status
        // from the open serves the check after the lock.
        struct stat opened{};
        int descriptor = OpenRegularFile(path, ReadOnly ? O_RDONLY : O_RDWR, 0, &opened);
        if (descriptor < 0 && errno == ENOENT) {
            path = ResolveSystemPath(Name);
            descriptor = OpenRegularFile(path, ReadOnly ? O_RDONLY : O_RDWR, 0, &opened);
        }
        if (descriptor < 0) return Failure(errno);
        descriptor = LiftDescriptor(descriptor);
        if (descriptor < 0) return Failure(errno);
        const int error = os_detail::AcquireSharingLock(descriptor, Exclusive, !ReadOnly);
        if (error != 0) {
            CloseDescriptor(descriptor);
            return Failure(error);
        }
        // Deleted or replaced between the open and the lock: look again.
        if (StillNamed(opened, path)) {
            if (Marked != nullptr) *Marked = WriteMarkOf(opened);
            OpenedPaths().Remember(Name, descriptor, path);
            return descriptor;
        }
        CloseHandleDescriptor(descriptor);
    }
    return Failure(ENOENT);
}

}  // namespace

TOSFileHandle OSOpenFile(std::string_view Name, bool ReadOnly, bool Exclusive, bool /*Temporary*/,
                         bool /*Hidden*/) {
    return OpenFileImpl(Name, ReadOnly, Exclusive, nullptr);
}

TOSFileHandle OSOpenFileMarked(std::string_view Name, bool ReadOnly, bool Exclusive, int32_t& MarkedReadOnly) {
    return OpenFileImpl(Name, ReadOnly, Exclusive, &MarkedReadOnly);
}

TOSFileHandle OSCreateFile(std::string_view Name, bool /*Temporary*/, bool /*Hidden*/) {
    return CreateFileImpl(Name, false);
}

TOSFileHandle OSCreateNewFile(std::string_view Name, bool /*Temporary*/, bool /*Hidden*/) {
    return CreateFileImpl(Name, true);
}

TOSFileHandle OSCreateNewFileAsSpelt(std::string_view Name) { return CreateFileImpl(Name, true, true); }

TOSFileHandle OSOpenSharedFileAsSpelt(std::string_view Name, bool Create) {
    if (UsingMemory()) return MemoryHandle(os_detail::memory::OpenSharedFileAsSpelt(Name, Create));
    const std::string path = ToSystemPath(Name);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        int descriptor = OpenRegularFile(path, O_RDWR | (Create ? O_CREAT : 0), 0666);
        if (descriptor < 0) return Failure(errno);
        descriptor = LiftDescriptor(descriptor);
        if (descriptor < 0) return Failure(errno);
        const int error = os_detail::AcquireSharingLock(descriptor, false, true);
        if (error != 0) {
            CloseDescriptor(descriptor);
            if (error != EBUSY) return Failure(error);
            // A removal holds it for a moment; afterwards the name is free
            // or leads to a new file.
            usleep(1000);
            continue;
        }
        // Removed or replaced between the open and the lock: look again.
        if (StillNamed(descriptor, path)) return descriptor;
        CloseHandleDescriptor(descriptor);
    }
    return Failure(EBUSY);
}

bool OSCloseFile(TOSFileHandle& Handle) {
    if (Handle <= 0) return FailWith(EBADF);
    const int descriptor = static_cast<int>(Handle);
    Handle = 0;
    os_detail::ForgetLocks(descriptor);
    if (os_detail::IsMemoryHandle(descriptor)) return os_detail::memory::CloseFile(descriptor);
    OpenedPaths().ForgetHandle(descriptor);
    // On Linux the descriptor is gone even when close reports an error.
    return close(descriptor) == 0;
}

int32_t OSReadFile(TOSFileHandle Handle, void* Buffer, int32_t Count) {
    if (Handle <= 0) return FailCount(EBADF);
    if (Count < 0) return FailCount(EINVAL);
    if (os_detail::CheckFault(TOSFaultKind::Read) < 0) return -1;
    if (os_detail::IsMemoryHandle(Handle)) return os_detail::memory::Read(Handle, Buffer, Count);
    ssize_t n;
    do {
        n = read(static_cast<int>(Handle), Buffer, static_cast<std::size_t>(Count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t OSWriteFile(TOSFileHandle Handle, const void* Buffer, int32_t Count) {
    if (Handle <= 0) return FailCount(EBADF);
    if (Count < 0) return FailCount(EINVAL);
    if (const int fault = os_detail::CheckFault(TOSFaultKind::Write); fault != 0) {
        if (fault < 0) return -1;
        Count /= 2;
    }
    if (os_detail::IsMemoryHandle(Handle)) return os_detail::memory::Write(Handle, Buffer, Count);
    ssize_t n;
    do {
        n = write(static_cast<int>(Handle), Buffer, static_cast<std::size_t>(Count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int64_t OSSeekFile(TOSFileHandle Handle, int32_t Origin, int64_t Offset) {
    if (Handle <= 0) return FailCount(EBADF);
    int whence;
    switch (Origin) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return FailCount(EINVAL);
    }
    if (os_detail::IsMemoryHandle(Handle)) return os_detail::memory::Seek(Handle, whence, Offset);
    return lseek(static_cast<int>(Handle), Offset, whence);
}

bool OSTruncateFile(TOSFileHandle Handle) {
    if (Handle <= 0) return FailWith(EBADF);
    if (os_detail::CheckFault(TOSFaultKind::Truncate) < 0) return false;
    if (os_detail::IsMemoryHandle(Handle)) {
        const int64_t position = os_detail::memory::Position(Handle);
        return position >= 0 && os_detail::memory::SetSize(Handle, position);
    }
    const int descriptor = static_cast<int>(Handle);
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    return position >= 0 && ftruncate(descriptor, position) == 0;
}

int32_t OSGetHandleReadOnly(TOSFileHandle Handle) {
    if (Handle <= 0) return FailCount(EBADF);
    if (os_detail::IsMemoryHandle(Handle)) return os_detail::memory::Size(Handle) < 0 ? -1 : 0;
    struct stat st{};
    if (fstat(static_cast<int>(Handle), &st) != 0) return -1;
    return WriteMarkOf(st);
}

int32_t OSReadFileAt(TOSFileHandle Handle, void* Buffer, int32_t Count, int64_t Offset) {
    if (Handle <= 0) return FailCount(EBADF);
    if (Count < 0 || Offset < 0) return FailCount(EINVAL);
    if (os_detail::CheckFault(TOSFaultKind::Read) < 0) return -1;
    if (os_detail::IsMemoryHandle(Handle)) return os_detail::memory::ReadAt(Handle, Buffer, Count, Offset);
    ssize_t n;
    do {
        n = pread(static_cast<int>(Handle), Buffer, static_cast<std::size_t>(Count), Offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t OSWriteFileAt(TOSFileHandle Handle, const void* Buffer, int32_t Count, int64_t Offset) {
    if (Handle <= 0) return FailCount(EBADF);
    if (Count < 0 || Offset < 0) return FailCount(EINVAL);
    if (const int fault = os_detail::CheckFault(TOSFaultKind::Write); fault != 0) {
        if (fault < 0) return -1;
        Count /= 2;
    }
    if (os_detail::IsMemoryHandle(Handle)) return os_detail::memory::WriteAt(Handle, Buffer, Count, Offset);
    ssize_t n;
    do {
        n = pwrite(static_cast<int>(Handle), Buffer, static_cast<std::size_t>(Count), Offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t OSWriteFileVectorAt(TOSFileHandle Handle, const struct iovec* Pieces, int32_t Count, int64_t Offset) {
    if (Handle <= 0) return FailCount(EBADF);
    if (Count < 0 || Count > OSMaxIOPieces || Offset < 0) return FailCount(EINVAL);
    int64_t total = 0;
    for (int32_t i = 0; i < Count; ++i) total += static_cast<int64_t>(Pieces[i].iov_len);
    if (total > INT32_MAX) return FailCount(EINVAL);
    // A torn write (the fault plan's half write) keeps the first half of
    // the bytes, as a short pwrite of them would.
    int64_t allowed = total;
    if (const int fault = os_detail::CheckFault(TOSFaultKind::Write); fault != 0) {
        if (fault < 0) return -1;
        allowed = total / 2;
    }
    if (os_detail::IsMemoryHandle(Handle) || allowed < total) {
        int64_t done = 0;
        for (int32_t i = 0; i < Count && done < allowed; ++i) {
            const auto length = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Pieces[i].iov_len), allowed - done));
            int32_t n;
            if (os_detail::IsMemoryHandle(Handle)) {
                n = os_detail::memory::WriteAt(Handle, Pieces[i].iov_base, length, Offset + done);
            } else {
                ssize_t w;
                do {
                    w = pwrite(static_cast<int>(Handle), Pieces[i].iov_base, static_cast<std::size_t>(length), Offset + done);
                } while (w < 0 && errno == EINTR);
                n = w < 0 ? -1 : static_cast<int32_t>(w);
            }
            if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
            done += n;
            if (n < length) break;
        }
        return static_cast<int32_t>(done);
    }
    ssize_t n;
    do {
        n = pwritev(static_cast<int>(Handle), Pieces, Count, Offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t OSReadFileVectorAt(TOSFileHandle Handle, const struct iovec* Pieces, int32_t Count, int64_t Offset) {
    if (Handle <= 0) return FailCount(EBADF);
    if (Count < 0 || Count > OSMaxIOPieces || Offset < 0) return FailCount(EINVAL);
    if (os_detail::CheckFault(TOSFaultKind::Read) < 0) return -1;
    if (os_detail::IsMemoryHandle(Handle)) {
        // The pieces one after another, as preadv fills them.
        int32_t done = 0;
        for (int32_t i = 0; i < Count; ++i) {
            const auto length = static_cast<int32_t>(Pieces[i].iov_len);
            const int32_t n = os_detail::memory::ReadAt(Handle, Pieces[i].iov_base, length, Offset + done);
            if (n < 0) return done > 0 ? done : -1;
            done += n;
            if (n < length) break;
        }
        return done;
    }
    ssize_t n;
    do {
        n = preadv(static_cast<int>(Handle), Pieces, Count, Offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int64_t OSGetFileSize(TOSFileHandle Handle) {
    if (Handle <= 0) return FailCount(EBADF);
    if (os_detail::IsMemoryHandle(Handle)) return os_detail::memory::Size(Handle);
    struct stat st{};
    if (fstat(static_cast<int>(Handle), &st) != 0) return -1;
    return st.st_size;
}

bool OSSetFileSize(TOSFileHandle Handle, int64_t Size) {
    if (Handle <= 0) return FailWith(EBADF);
    if (Size < 0) return FailWith(EINVAL);
    if (os_detail::CheckFault(TOSFaultKind::Truncate) < 0) return false;
    if (os_detail::IsMemoryHandle(Handle)) return os_detail::memory::SetSize(Handle, Size);
    int result;
    do {
        result = ftruncate(static_cast<int>(Handle), Size);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// A flush writes to the device the file's data and what a later read of
// that data needs, its size among them: that is fdatasync (synchronized I/O
// data integrity), so a file that grew or was cut needs no fsync either;
// only the times, which no read needs, may stay behind. A file that cannot
// have its data synced alone gets fsync.
bool OSFlushFile(TOSFileHandle Handle) {
    if (Handle <= 0) return FailWith(EBADF);
    if (os_detail::CheckFault(TOSFaultKind::Flush) < 0) return false;
    if (os_detail::IsMemoryHandle(Handle)) {
        os_detail::NoteFlush(Handle, true, false);
        return os_detail::memory::Size(Handle) >= 0;
    }
    const int descriptor = static_cast<int>(Handle);
    if (fdatasync(descriptor) == 0) {
        os_detail::NoteFlush(Handle, false, false);
        return true;
    }
    if (errno != EINVAL) return false;
    os_detail::NoteFlush(Handle, false, true);
    return fsync(descriptor) == 0;
}

bool OSDeleteFile(std::string_view Name) {
    if (os_detail::CheckFault(TOSFaultKind::Remove) < 0) return false;
    if (UsingMemory()) return os_detail::memory::DeleteFile(Name);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const std::string path = ResolveSystemPath(Name);
        const int descriptor = OpenForRemoval(path);
        if (descriptor < 0) return false;
        if (!StillNamed(descriptor, path)) {
            CloseDescriptor(descriptor);
            continue;
        }
        const bool removed = unlink(path.c_str()) == 0;
        CloseDescriptor(descriptor);
        return removed;
    }
    return FailWith(EBUSY);
}

bool OSDeleteHeldFileAsSpelt(TOSFileHandle& Handle, std::string_view Name) {
    if (Handle <= 0) return FailWith(EBADF);
    if (os_detail::CheckFault(TOSFaultKind::Remove) < 0) {
        KeepErrno keep;
        OSCloseFile(Handle);
        return false;
    }
    if (os_detail::IsMemoryHandle(Handle)) {
        const int64_t held = Handle;
        Handle = 0;
        return os_detail::memory::DeleteHeldFileAsSpelt(held, Name);
    }
    const std::string path = ToSystemPath(Name);
    const int descriptor = static_cast<int>(Handle);
    const bool named = StillNamed(descriptor, path);
    const int error = !named ? ENOENT : unlink(path.c_str()) == 0 ? 0 : errno;
    OSCloseFile(Handle);
    return error == 0 ? true : FailWith(error);
}

bool OSCloseAndRemoveIfUnusedAsSpelt(TOSFileHandle& Handle, std::string_view Name) {
    return OSCloseAndRemoveIfUnusedAsSpelt(Handle, Name, [](TOSFileHandle Held) { return OSGetFileSize(Held) == 0; });
}

bool OSCloseAndRemoveIfUnusedAsSpelt(TOSFileHandle& Handle, std::string_view Name,
                                     bool (*Removable)(TOSFileHandle Handle)) {
    if (Handle <= 0) return FailWith(EBADF);
    const int descriptor = static_cast<int>(Handle);
    int error = 0;
    if (os_detail::IsMemoryHandle(descriptor)) {
        if (os_detail::AcquireRemovalLock(descriptor, true) == 0 && Removable(Handle)) {
            if (os_detail::CheckFault(TOSFaultKind::Remove) < 0) {
                error = errno;
            } else {
                // Closes the handle too; a file no longer under that name stays.
                os_detail::memory::DeleteHeldFileAsSpelt(descriptor, Name);
                Handle = 0;
                return true;
            }
        }
        OSCloseFile(Handle);
        return error == 0 ? true : FailWith(error);
    }
    // The write lock of the sharing byte through this open is had only while
    // no other open holds the file, and keeps every new open off it.
    if (os_detail::AcquireRemovalLock(descriptor, true) == 0 && Removable(Handle)) {
        const std::string path = ToSystemPath(Name);
        if (os_detail::CheckFault(TOSFaultKind::Remove) < 0) {
            error = errno;
        } else if (StillNamed(descriptor, path) && unlink(path.c_str()) != 0) {
            error = errno;
        }
    }
    OSCloseFile(Handle);
    return error == 0 ? true : FailWith(error);
}

bool OSRenameFile(std::string_view OldName, std::string_view NewName) {
    if (os_detail::CheckFault(TOSFaultKind::Rename) < 0) return false;
    if (UsingMemory()) return os_detail::memory::RenameFile(OldName, NewName);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const std::string from = ResolveSystemPath(OldName);
        const int descriptor = OpenForRemoval(from);
        if (descriptor < 0) return false;
        if (!StillNamed(descriptor, from)) {
            CloseDescriptor(descriptor);
            continue;
        }
        // The target's folder as it exists; its name as the caller spells it,
        // unless that name is taken in another letter case.
        const std::string existing_target = ResolveSystemPath(NewName);
        const bool same_file = SameEntry(from, existing_target);
        int error = 0;
        if (EntryExists(existing_target) && !same_file) {
            error = EEXIST;
        } else {
            const std::string to =
                JoinPath(SystemDirectoryPart(existing_target), SystemNamePart(ToSystemPath(NewName)));
            error = RenameNoReplace(from, to);
            if (error == EEXIST && same_file) {
                // Only the letter case changes, on a file system that ignores it.
                error = rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            } else if (error == EXDEV) {
                error = MoveAcrossFileSystems(descriptor, from, to);
            }
        }
        CloseDescriptor(descriptor);
        return error == 0 ? true : FailWith(error);
    }
    return FailWith(EBUSY);
}

bool OSFileExists(std::string_view Name) {
    if (UsingMemory()) return os_detail::memory::Exists(Name, false);
    struct stat st{};
    return stat(ResolveSystemPath(Name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t OSFileSizeAsSpelt(std::string_view Name) {
    if (UsingMemory()) return os_detail::memory::SizeAsSpelt(Name);
    return OSFileSizeAsSpelt(Name, ToSystemPath(Name));
}

std::string OSSystemNameAsSpelt(std::string_view Name) { return ToSystemPath(Name); }

int64_t OSFileSizeAsSpelt(std::string_view Name, const std::string& SystemName) {
    if (UsingMemory()) return os_detail::memory::SizeAsSpelt(Name);
    struct stat st{};
    if (stat(SystemName.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return FailCount(ENOENT);
    return st.st_size;
}

bool OSFileExistsAsSpelt(std::string_view Name) {
    if (UsingMemory()) return os_detail::memory::Exists(Name, true);
    struct stat st{};
    return stat(ToSystemPath(Name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int32_t OSGetFileAge(std::string_view Name) {
    time_t modified = 0;
    if (UsingMemory()) {
        const int64_t time = os_detail::memory::ModifiedTime(Name);
        if (time < 0) return -1;
        modified = static_cast<time_t>(time);
    } else {
        struct stat st{};
        if (stat(ResolveSystemPath(Name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
        modified = st.st_mtime;
    }
    std::tm local{};
    if (localtime_r(&modified, &local) == nullptr) return -1;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return -1;
    const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return static_cast<int32_t>((date << 16) | time);
}

int32_t OSGetFileReadOnly(std::string_view Name) {
    if (UsingMemory()) {
        if (os_detail::memory::Exists(Name, false)) return 0;
        errno = ENOENT;
        return -1;
    }
    struct stat st{};
    if (stat(ResolveSystemPath(Name).c_str(), &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

void ListFiles(std::vector<std::string>& List, std::string_view Mask, bool KeepExtensions) {
    List.clear();
    const std::string system_mask = ToSystemPath(Mask);
    const std::string pattern = SystemNamePart(system_mask);
    std::string directory = SystemDirectoryPart(system_mask);
    if (!directory.empty()) directory = ResolveLetterCase(directory);

    std::vector<std::string> names;
    if (UsingMemory()) {
        os_detail::memory::ListFiles(names, directory, pattern);
    } else {
        DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
        if (dir == nullptr) return;
        const int dir_descriptor = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name.empty() || name.front() == '.') continue;  // ".", ".." and hidden entries
            if (!MatchFileMask(name, pattern)) continue;
            struct stat st{};
            if (fstatat(dir_descriptor, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            names.emplace_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        std::string listed = FromSystemName(name);
        if (!KeepExtensions) {
            const std::size_t point = listed.rfind('.');
            if (point != std::string::npos) listed.resize(point);
        }
        List.push_back(std::move(listed));
    }
    std::sort(List.begin(), List.end(), [](const std::string& a, const std::string& b) {
        const std::string ka = CaseFoldedKey(a);
        const std::string kb = CaseFoldedKey(b);
        return ka != kb ? ka < kb : a < b;
    });
}

std::string OSOpenedSystemPath(std::string_view Name) { return OpenedPaths().PathOf(Name); }

}  // namespace vorkellb
