/*
 * Keeps files as byte strings in one process-wide table and gives them handles, positions, sharing
 * and byte-range locks like the system's own. A name goes through Resolve to its stored path and
 * from there to a TMemoryFile; NewHandle ties that file to a numbered handle, through which later
 * reads, writes, seeks and locks reach it. Changes to the bytes get a new version, and also mark
 * blocks so that OSRestoreMemoryFile can undo them cheaply after OSWriteMemoryFile. One recursive
 * mutex guards the table, the handles and the files' contents, and it must be free when a sharing
 * lock is taken.
 */
#include "engine/storage/os/files/os_memory_files.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/locks/os_locks.h"
#include "engine/storage/os/files/os_paths.h"

namespace vorkellb {
namespace {

// Relaxed loads and stores are enough because the switch guards no other data; the files have
// their own mutex.
std::atomic<bool> memoryFilesOn{false};

// One locked range of one handle. With both ends inclusive, a range may reach INT64_MAX without
// its end overflowing.
struct TLock {
    int64_t Handle;
    int64_t First;
    int64_t Last;  // inclusive
    short Type;
};

// Owned jointly by the name table and by the handles open on it, so a file whose name is removed
// lives on, bytes and locks included, until its last handle closes.
struct TMemoryFile {
    std::string Bytes;
    // Seconds since the epoch, as std::time gives them.
    int64_t Modified = 0;
    // Renewed, from one count over all files, with every change of Bytes.
    uint64_t Version = 0;
    // Identifies the file itself rather than its name: it is given once, from 1 up, and stays
    // through renames, rewrites and emptying. FileNumber returns 0 for no file.
    uint64_t Number = 0;
    // Sharing locks and byte-range locks of all handles on this file, in no order.
    std::vector<TLock> Locks;
    // For OSRestoreMemoryFile: the bytes of the last whole write (their
    // address and size, as its caller keeps them; null when the file was
    // made or emptied since) and a bit per kRestoreBlock bytes changed since.
    const char* BaseData = nullptr;
    std::size_t BaseSize = 0;
    // Block b is bit b % 64 of word b / 64, so block 130 is bit 2 of word 2. The vector grows only
    // as far as the highest changed block needs.
    std::vector<uint64_t> ChangedBlocks;
};

// Smaller blocks copy less on a restore but need more bits to scan.
constexpr std::size_t kRestoreBlock = 256;

// Notes bytes [First, End) of File as changed since its last whole write.
void NoteChangedBytes(TMemoryFile& File, std::size_t First, std::size_t End) {
    // Without a base a restore rewrites the whole file anyway, so there is nothing to track. The
    // empty range must leave here too, since End - 1 would wrap round for End 0.
    if (File.BaseData == nullptr || First >= End) return;
    // End is exclusive, hence the - 1: bytes 200 to 599 (End 600) give last = 599 / 256 = 2 and
    // mark blocks 0, 1 and 2, while End 512 would stop at block 1.
    const std::size_t last = (End - 1) / kRestoreBlock;
    if (File.ChangedBlocks.size() <= last / 64) File.ChangedBlocks.resize(last / 64 + 1, 0);
    for (std::size_t block = First / kRestoreBlock; block <= last; ++block) {
        File.ChangedBlocks[block / 64] |= uint64_t{1} << (block % 64);
    }
}

// Each open has its own position and write permission, while the bytes and locks belong to the
// shared file.
struct THandle {
    std::shared_ptr<TMemoryFile> File;
    int64_t Position = 0;
    bool Writable = false;
};

struct TState {
    // Recursive because functions that hold it call others that take it again, as
    // OSRestoreMemoryFile does with OSWriteMemoryFile.
    std::recursive_mutex Section;
    std::map<std::string, std::shared_ptr<TMemoryFile>> Files;  // by normalised system path
    // Pointers to the entries stay good while other handles are added, but not once their own
    // entry is erased.
    std::unordered_map<int64_t, THandle> Handles;
    // Only counts up, so a closed handle's number is not given out again. The values must fit an
    // int, since the sharing lock calls take the handle as one.
    int64_t NextHandle = os_detail::kMemoryHandleBase;
    uint64_t NextNumber = 1;
    // One count over all files: a file removed and made again under the same name gets a higher
    // version than before. The first version is 1, which leaves 0 to mean "no such file".
    uint64_t LastVersion = 0;
};

TState& State() {
    static TState* state = new TState;  // never destroyed: handles may close during exit
    return *state;
}

using TGuard = std::lock_guard<std::recursive_mutex>;

// One "/" between parts, no "." parts.
std::string Normalise(std::string_view path) {
    std::string result;
    result.reserve(path.size());
    std::size_t pos = 0;
    const bool absolute = !path.empty() && path.front() == '/';
    // The bound includes path.size() so that a path ending in "/" yields one last empty part,
    // which is skipped: "/a//./b/" becomes "/a/b". A ".." part is kept as it stands.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (!result.empty() || absolute) result += '/';
        result.append(part);
    }
    // The root alone has no parts, so its slash is put back here.
    if (result.empty() && absolute) result.push_back('/');
    return result;
}

// Gives an empty string both for "x" and for "/x"; a caller that must tell them apart looks for
// the slash itself, as RenameFile does.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether Normalise would leave the path as it is, so that the common
// case costs no second copy.
bool IsNormal(std::string_view path) {
    if (path.size() > 1 && path.back() == '/') return false;
    if (path.front() == '.' && (path.size() == 1 || path[1] == '/')) return false;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        // A slash at the very end is reached only for the path "/", which is normal; longer paths
        // ending in one were refused above.
        if (slash + 1 == path.size()) break;
        const char next = path[slash + 1];
        if (next == '/') return false;
        if (next == '.' && (slash + 2 == path.size() || path[slash + 2] == '/')) return false;
    }
    return true;
}

std::string_view DirectoryView(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view NameView(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The stored path for a system path: the path itself when it is there,
// else the file of its folder whose name equals it ignoring case.
std::string FindPath(std::string path, bool as_spelt) {
    TState& state = State();
    // The exact spelling wins and costs one lookup. Only a miss walks the table, and as_spelt
    // avoids even that.
    if (as_spelt || state.Files.count(path) != 0) return path;
    const std::string_view directory = DirectoryView(path);
    const std::string_view name = NameView(path);
    const std::string* found = nullptr;
    for (const auto& [stored, file] : state.Files) {
        // The folder must match letter for letter here; only the last part is compared ignoring
        // case.
        if (DirectoryView(stored) != directory) continue;
        // Of several spellings the lowest in byte order is taken, so the answer does not vary:
        // with "/d/A.dat" and "/d/a.dat" stored, "/d/a.DAT" finds "/d/A.dat".
        if (SameNameIgnoringCase(NameView(stored), name) && (found == nullptr || stored < *found)) {
            found = &stored;
        }
    }
    // With no match the caller's path comes back unchanged, so a result does not mean the file
    // exists; FileAt has to be asked.
    return found == nullptr ? path : *found;
}

// The common way from a caller's name to a key of Files. It reads the table, so the section must
// be held, and for as long as the path is to stay true.
std::string Resolve(std::string_view name, bool as_spelt = false) {
    std::string path = ToSystemPath(name);
    if (!path.empty() && !IsNormal(path)) path = Normalise(path);
    return FindPath(std::move(path), as_spelt);
}

std::shared_ptr<TMemoryFile> FileAt(const std::string& path) {
    auto found = State().Files.find(path);
    return found == State().Files.end() ? nullptr : found->second;
}

// The pointer is good only while the section is held, because CloseFile on another thread may
// erase the entry.
THandle* HandleOf(int64_t handle) {
    auto found = State().Handles.find(handle);
    if (found == State().Handles.end()) {
        errno = EBADF;
        return nullptr;
    }
    return &found->second;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Notes a change of File's bytes (or its making): its time and a new version.
// Called with the section held.
void NoteChange(TMemoryFile& File) {
    File.Modified = Now();
    File.Version = ++State().LastVersion;
}

// For functions that return a handle or a negated engine code; FailWith serves those that return
// Boolean.
int64_t Fail(int error) {
    errno = error;
    return -static_cast<int64_t>(OSErrorToEngineCode(error));
}

bool FailWith(int error) {
    errno = error;
    return false;
}

// Whether any open holds the file (its sharing byte is locked).
bool Held(const TMemoryFile& file) {
    return std::any_of(file.Locks.begin(), file.Locks.end(),
                       [](const TLock& lock) { return lock.Last >= os_detail::kSharingByte; });
}

// Handles are compared, not processes, so two opens within this process can refuse each other
// while one handle never refuses itself. Two read locks may overlap. Ends are inclusive: a held 10
// to 19 meets 19 to 25 but not 20 to 25.
bool Conflicts(const TLock& held, int64_t handle, short type, int64_t first, int64_t last) {
    return held.Handle != handle && held.First <= last && first <= held.Last &&
           (held.Type == F_WRLCK || type == F_WRLCK);
}

// A new handle on File that took its sharing lock; 0 with Error set when
// another open holds the file against it. Called without the section held:
// the sharing lock goes through os_locks, whose own lock comes first.
int64_t NewHandle(const std::shared_ptr<TMemoryFile>& file, bool writable, bool exclusive, int& error) {
    TState& state = State();
    int64_t handle;
    {
        TGuard guard(state.Section);
        handle = state.NextHandle++;
        // Entered before the lock is asked for, because SetLock finds the file's lock list through
        // the handle.
        state.Handles[handle] = THandle{file, 0, writable};
    }
    error = os_detail::AcquireSharingLock(static_cast<int>(handle), exclusive, writable);
    if (error != 0) {
        TGuard guard(state.Section);
        // The unlock must come before the erase, since SetLock fails with EBADF for a handle that
        // is no longer listed.
        os_detail::memory::SetLock(handle, F_UNLCK, 0, os_detail::kSharingByte);
        state.Handles.erase(handle);
        return 0;
    }
    return handle;
}

// Reads what there is and returns a short count at the end: with 1000 bytes, 200 asked at offset
// 900 give 100, and at offset 1000 give 0. The position is left to the caller.
int32_t ReadBytes(THandle& handle, void* buffer, int32_t count, int64_t offset) {
    const std::string& bytes = handle.File->Bytes;
    if (offset >= static_cast<int64_t>(bytes.size()) || count == 0) return 0;
    const int64_t available = static_cast<int64_t>(bytes.size()) - offset;
    // The minimum is taken in 64 bits; it cannot exceed count, so narrowing it loses nothing.
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, available));
    std::memcpy(buffer, bytes.data() + offset, static_cast<std::size_t>(n));
    return n;
}

int32_t WriteBytes(THandle& handle, const void* buffer, int32_t count, int64_t offset) {
    if (!handle.Writable) {
        errno = EBADF;
        return -1;
    }
    std::string& bytes = handle.File->Bytes;
    const auto end = static_cast<std::size_t>(offset) + static_cast<std::size_t>(count);
    // Taken before the resize, so that the zeros filling a gap count as changed too: 10 bytes
    // written at offset 150 of a 100-byte file grow it to 160 and note bytes 100 to 159.
    const std::size_t first = std::min(static_cast<std::size_t>(offset), bytes.size());
    if (bytes.size() < end) bytes.resize(end, '\0');
    if (count > 0) std::memcpy(bytes.data() + offset, buffer, static_cast<std::size_t>(count));
    NoteChangedBytes(*handle.File, first, end);
    NoteChange(*handle.File);
    return count;
}

}  // namespace

void OSUseMemoryFiles(bool On) { memoryFilesOn.store(On, std::memory_order_relaxed); }

bool OSMemoryFilesInUse() { return memoryFilesOn.load(std::memory_order_relaxed); }

// Handles still open keep their files and go on working; only the names are gone. The counts for
// numbers and versions run on, so earlier values are not repeated.
void OSClearMemoryFiles() {
    TGuard guard(State().Section);
    State().Files.clear();
}

// Copies the bytes under the section, so the caller gets one consistent state. When the file is
// missing, Bytes is left as it was.
bool OSReadMemoryFile(std::string_view Name, std::string& Bytes) {
    TGuard guard(State().Section);
    const auto file = FileAt(Resolve(Name));
    if (file == nullptr) return false;
    Bytes = file->Bytes;
    return true;
}

uint64_t OSMemoryFileVersion(std::string_view Name) {
    TGuard guard(State().Section);
    const auto file = FileAt(Resolve(Name));
    return file == nullptr ? 0 : file->Version;
}

// Replaces the contents in place and asks no lock. An existing file keeps its object and Number,
// so handles open on it see the new bytes.
void OSWriteMemoryFile(std::string_view Name, std::string_view Bytes) {
    TGuard guard(State().Section);
    const std::string path = Resolve(Name);
    auto& file = State().Files[path];
    if (file == nullptr) {
        file = std::make_shared<TMemoryFile>();
        file->Number = State().NextNumber++;
    }
    file->Bytes.assign(Bytes);
    // Only the address and size are kept, not a copy. For a later quick restore the caller must
    // keep this buffer alive and unchanged.
    file->BaseData = Bytes.data();
    file->BaseSize = Bytes.size();
    file->ChangedBlocks.assign(file->ChangedBlocks.size(), 0);
    NoteChange(*file);
}

// Puts the file back to its last whole write by copying only the changed blocks. It falls back to
// a whole write when the file is missing, has no base, or Bytes is another buffer; the test is by
// address and size, not by content.
void OSRestoreMemoryFile(std::string_view Name, std::string_view Bytes) {
    TGuard guard(State().Section);
    const auto file = FileAt(Resolve(Name));
    if (file == nullptr || file->BaseData == nullptr || file->BaseData != Bytes.data() ||
        file->BaseSize != Bytes.size()) {
        OSWriteMemoryFile(Name, Bytes);
        return;
    }
    std::string& bytes = file->Bytes;
    // A file that was neither resized nor written to since keeps its version and time, so whoever
    // compares versions sees no change.
    bool restored = bytes.size() != Bytes.size();
    // Bytes past the old end are cut; bytes a cut took away were noted as
    // changed and come back below.
    bytes.resize(Bytes.size(), '\0');
    for (std::size_t word = 0; word < file->ChangedBlocks.size(); ++word) {
        // Takes the set bits from the lowest up; bits & (bits - 1) drops the one just handled.
        for (uint64_t bits = file->ChangedBlocks[word]; bits != 0; bits &= bits - 1) {
            const std::size_t first = (word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))) * kRestoreBlock;
            // Blocks wholly past the base's end were cut off by the resize, and the remaining bits
            // of this word lie higher still.
            if (first >= Bytes.size()) break;
            // The last block may be partial: for a base of 1000 bytes block 3 starts at 768 and
            // copies 232.
            std::memcpy(bytes.data() + first, Bytes.data() + first, std::min(kRestoreBlock, Bytes.size() - first));
            restored = true;
        }
        file->ChangedBlocks[word] = 0;
    }
    if (restored) NoteChange(*file);
}

// Unlike DeleteFile this does not ask whether the file is held: the name goes at once, and open
// handles keep the bytes.
bool OSRemoveMemoryFile(std::string_view Name) {
    TGuard guard(State().Section);
    return State().Files.erase(Resolve(Name)) != 0;
}

// Which is given the stored path and runs with the section held, in the middle of the walk, so it
// must not add or remove files itself.
std::size_t OSRemoveMemoryFiles(const std::function<bool(std::string_view)>& Which) {
    TGuard guard(State().Section);
    return std::erase_if(State().Files, [&](const auto& entry) { return Which(entry.first); });
}

// The stored paths in byte order, as the map keeps them.
std::vector<std::string> OSMemoryFileNames() {
    TGuard guard(State().Section);
    std::vector<std::string> names;
    for (const auto& entry : State().Files) names.push_back(entry.first);
    return names;
}

namespace os_detail {

bool UsingMemoryFiles() { return memoryFilesOn.load(std::memory_order_relaxed); }

namespace memory {

int64_t OpenFile(std::string_view Name, bool ReadOnly, bool Exclusive) {
    std::shared_ptr<TMemoryFile> file;
    {
        TGuard guard(State().Section);
        file = FileAt(Resolve(Name));
    }
    // The section is already released here, as NewHandle needs. The shared pointer keeps the file
    // alive even if its name is removed in between.
    if (file == nullptr) return Fail(ENOENT);
    int error = 0;
    const int64_t handle = NewHandle(file, !ReadOnly, Exclusive, error);
    return handle != 0 ? handle : Fail(error);
}

// Works in two steps with the sharing lock taken between them, outside the section. A new file is
// not entered in Files until its lock is held, so a failed create leaves no name behind.
int64_t CreateFile(std::string_view Name, bool MustBeNew, bool AsSpelt) {
    std::string path;
    std::shared_ptr<TMemoryFile> file;
    {
        TGuard guard(State().Section);
        path = Resolve(Name, AsSpelt);
        file = FileAt(path);
        if (file != nullptr && MustBeNew) return Fail(EEXIST);
        if (file == nullptr) {
            file = std::make_shared<TMemoryFile>();
            file->Number = State().NextNumber++;
            NoteChange(*file);
        }
    }
    int error = 0;
    const int64_t handle = NewHandle(file, true, true, error);
    if (handle == 0) return Fail(error);
    TGuard guard(State().Section);
    // Emptied only once the lock is held: a file another open holds keeps its bytes.
    file->Bytes.clear();
    // The emptied file no longer derives from the last whole write, so the next restore must be a
    // whole one.
    file->BaseData = nullptr;
    NoteChange(*file);
    // Enters a new file, and also puts back an existing one whose name was removed while the lock
    // was being taken.
    State().Files[path] = file;
    return handle;
}

bool CloseFile(int64_t Handle) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    if (handle == nullptr) return false;
    auto& locks = handle->File->Locks;
    // The locks are stored with the file and would outlive the handle, so they go first. Those of
    // other handles on the same file stay.
    locks.erase(std::remove_if(locks.begin(), locks.end(), [&](const TLock& lock) { return lock.Handle == Handle; }),
                locks.end());
    // May free the file, if its name is gone and this was the last handle; handle and locks must
    // not be used after it.
    State().Handles.erase(Handle);
    return true;
}

int32_t Read(int64_t Handle, void* Buffer, int32_t Count) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    if (handle == nullptr) return -1;
    const int32_t n = ReadBytes(*handle, Buffer, Count, handle->Position);
    handle->Position += n;
    return n;
}

int32_t Write(int64_t Handle, const void* Buffer, int32_t Count) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    if (handle == nullptr) return -1;
    const int32_t n = WriteBytes(*handle, Buffer, Count, handle->Position);
    // A failed write returns -1, which must not move the position back by one.
    if (n > 0) handle->Position += n;
    return n;
}

int32_t ReadAt(int64_t Handle, void* Buffer, int32_t Count, int64_t Offset) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    return handle == nullptr ? -1 : ReadBytes(*handle, Buffer, Count, Offset);
}

int32_t WriteAt(int64_t Handle, const void* Buffer, int32_t Count, int64_t Offset) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    return handle == nullptr ? -1 : WriteBytes(*handle, Buffer, Count, Offset);
}

// A Whence other than SEEK_CUR or SEEK_END counts from the start. A position past the end is
// allowed and does not grow the file until something is written there; a refused seek leaves the
// position alone.
int64_t Seek(int64_t Handle, int Whence, int64_t Offset) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    if (handle == nullptr) return -1;
    int64_t base = 0;
    if (Whence == SEEK_CUR) base = handle->Position;
    if (Whence == SEEK_END) base = static_cast<int64_t>(handle->File->Bytes.size());
    // The overflow test subtracts, so that it cannot overflow itself. A negative Offset needs
    // none, as base is never below 0: from the end of a 100-byte file, -10 gives 90 and -101 is
    // refused.
    if ((Offset > 0 && base > INT64_MAX - Offset) || base + Offset < 0) {
        errno = EINVAL;
        return -1;
    }
    handle->Position = base + Offset;
    return handle->Position;
}

int64_t Position(int64_t Handle) { return Seek(Handle, SEEK_CUR, 0); }

int64_t Size(int64_t Handle) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    return handle == nullptr ? -1 : static_cast<int64_t>(handle->File->Bytes.size());
}

bool SetSize(int64_t Handle, int64_t Size) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    if (handle == nullptr) return false;
    if (!handle->Writable) return FailWith(EINVAL);
    // The limit is 2^40 bytes (1 TiB), tested before the resize tries to allocate the memory.
    if (Size > (int64_t{1} << 40)) return FailWith(EFBIG);
    const std::size_t before = handle->File->Bytes.size();
    handle->File->Bytes.resize(static_cast<std::size_t>(Size), '\0');
    // The range between the old and new size is what changed, whichever is larger. Cutting 1000
    // bytes to 300 notes 300 to 999, so a restore brings blocks 1 to 3 back.
    NoteChangedBytes(*handle->File, std::min(before, static_cast<std::size_t>(Size)),
                     std::max(before, static_cast<std::size_t>(Size)));
    NoteChange(*handle->File);
    return true;
}

bool Exists(std::string_view Name, bool AsSpelt) {
    TGuard guard(State().Section);
    return FileAt(Resolve(Name, AsSpelt)) != nullptr || FailWith(ENOENT);
}

bool DeleteFile(std::string_view Name) {
    TGuard guard(State().Section);
    const std::string path = Resolve(Name);
    const auto file = FileAt(path);
    if (file == nullptr) return FailWith(ENOENT);
    // Any open stops the delete, a shared one included, because each takes a lock at the sharing
    // byte.
    if (Held(*file)) return FailWith(EBUSY);
    State().Files.erase(path);
    return true;
}

// The name is removed while the handle still has its locks, and only then are they given up. The
// handle is closed even when the name does not match, in which case the result is false with
// ENOENT.
bool DeleteHeldFileAsSpelt(int64_t Handle, std::string_view Name) {
    bool named = false;
    {
        TGuard guard(State().Section);
        THandle* handle = HandleOf(Handle);
        if (handle == nullptr) return false;
        const std::string path = Resolve(Name, true);
        // Compares the file itself, so a different file that has since taken the name is not
        // removed.
        named = FileAt(path) == handle->File;
        if (named) State().Files.erase(path);
    }
    // Called with the section released, to keep the order in which os_locks' own lock comes before
    // it.
    ForgetLocks(static_cast<int>(Handle));
    CloseFile(Handle);
    return named ? true : FailWith(ENOENT);
}

// Opens for writing and sharing, and never empties the file. A new file enters Files before its
// lock is taken, so another opener arriving in between gets the same file.
int64_t OpenSharedFileAsSpelt(std::string_view Name, bool Create) {
    std::shared_ptr<TMemoryFile> file;
    {
        TGuard guard(State().Section);
        const std::string path = Resolve(Name, true);
        file = FileAt(path);
        if (file == nullptr) {
            if (!Create) return Fail(ENOENT);
            file = std::make_shared<TMemoryFile>();
            file->Number = State().NextNumber++;
            NoteChange(*file);
            State().Files[path] = file;
        }
    }
    int error = 0;
    const int64_t handle = NewHandle(file, true, false, error);
    return handle != 0 ? handle : Fail(error);
}

int64_t SizeAsSpelt(std::string_view Name) {
    TGuard guard(State().Section);
    const auto file = FileAt(Resolve(Name, true));
    if (file == nullptr) {
        errno = ENOENT;
        return -1;
    }
    return static_cast<int64_t>(file->Bytes.size());
}

bool RenameFile(std::string_view OldName, std::string_view NewName) {
    TGuard guard(State().Section);
    const std::string from = Resolve(OldName);
    const auto file = FileAt(from);
    if (file == nullptr) return FailWith(ENOENT);
    if (Held(*file)) return FailWith(EBUSY);
    const std::string existing = Resolve(NewName);
    const auto target = FileAt(existing);
    // Finding the file itself under the new name is allowed: that is a change of letter case only,
    // such as "a.dat" to "A.DAT".
    if (target != nullptr && target != file) return FailWith(EEXIST);
    // The target's folder as it is; its name as the caller spells it.
    const std::string to = DirectoryOf(existing).empty() && existing.find('/') == std::string::npos
                               ? NameOf(Normalise(ToSystemPath(NewName)))
                               : DirectoryOf(existing) + '/' + NameOf(Normalise(ToSystemPath(NewName)));
    // Erased before the new name is set, because the two paths may be equal and the other order
    // would then lose the file.
    State().Files.erase(from);
    State().Files[to] = file;
    return true;
}

int64_t ModifiedTime(std::string_view Name) {
    TGuard guard(State().Section);
    const auto file = FileAt(Resolve(Name));
    return file == nullptr ? -1 : file->Modified;
}

// Appends to Names without clearing it, in the byte order of the stored paths. Pattern is matched
// against the name alone, and names starting with a dot are passed over.
void ListFiles(std::vector<std::string>& Names, const std::string& Directory, std::string_view Pattern) {
    TGuard guard(State().Section);
    const std::string directory = Normalise(Directory);
    for (const auto& entry : State().Files) {
        if (DirectoryOf(entry.first) != directory) continue;
        const std::string name = NameOf(entry.first);
        if (name.empty() || name.front() == '.' || !MatchFileMask(name, Pattern)) continue;
        Names.push_back(name);
    }
}

uint64_t FileNumber(std::string_view Name) {
    TGuard guard(State().Section);
    const auto file = FileAt(Resolve(Name));
    return file == nullptr ? 0 : file->Number;
}

// Sets or, with F_UNLCK, removes a lock, and returns 0 or an errno value rather than setting errno
// for a conflict. It never waits: a conflict gives EAGAIN at once.
int SetLock(int64_t Handle, short Type, int64_t Start, int64_t Length) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    if (handle == nullptr) return EBADF;
    const int64_t first = Start;
    // Length - 1 is worked out first so that a range ending at INT64_MAX does not overflow: Start
    // 1 with Length INT64_MAX ends exactly there.
    const int64_t last = Start + (Length - 1);
    auto& locks = handle->File->Locks;
    if (Type != F_UNLCK) {
        // All conflicts are looked for before anything is changed, so a refused request leaves the
        // handle's earlier locks as they were.
        for (const TLock& held : locks) {
            if (Conflicts(held, Handle, Type, first, last)) return EAGAIN;
        }
    }
    // This handle's locks over the range give way (split where they reach
    // beyond it), as one open's locks are replaced or merged by the system.
    // The list is changed in place, so that locking costs no allocation
    // once the list has grown to its working size.
    for (std::size_t i = 0; i < locks.size();) {
        TLock& held = locks[i];
        if (held.Handle != Handle || held.Last < first || held.First > last) {
            ++i;
            continue;
        }
        const bool below = held.First < first;
        const bool above = held.Last > last;
        if (below && above) {
            // The upper part is copied before held is cut, and held is not touched after the
            // push_back, which may move the list. Unlocking 40 to 59 of a held 0 to 99 leaves 0 to
            // 39 and 60 to 99.
            const TLock upper{Handle, last + 1, held.Last, held.Type};
            held.Last = first - 1;
            locks.push_back(upper);  // outside the range: the loop passes it
            ++i;
        } else if (below) {
            held.Last = first - 1;
            ++i;
        } else if (above) {
            held.First = last + 1;
            ++i;
        } else {
            // The last entry fills the gap, as order does not matter. The index stays put because
            // the moved entry has not been looked at yet.
            held = locks.back();
            locks.pop_back();
        }
    }
    if (Type != F_UNLCK) locks.push_back({Handle, first, last, Type});
    return 0;
}

// Asks whether SetLock would meet a conflict, without taking anything; a conflict is EBUSY here,
// not EAGAIN.
int TestLock(int64_t Handle, short Type, int64_t Start, int64_t Length) {
    TGuard guard(State().Section);
    THandle* handle = HandleOf(Handle);
    if (handle == nullptr) return EBADF;
    const int64_t last = Start + (Length - 1);
    for (const TLock& held : handle->File->Locks) {
        if (Conflicts(held, Handle, Type, Start, last)) return EBUSY;
    }
    return 0;
}

// The letter case must match exactly, unlike in Exists without AsSpelt.
bool PathExists(const std::string& Path) {
    TGuard guard(State().Section);
    return State().Files.count(Normalise(Path)) != 0;
}

std::string FindNameIgnoringCase(const std::string& Directory, std::string_view Name) {
    TGuard guard(State().Section);
    // Normalise removes the doubled slash that arises when Directory already ends in one.
    const std::string found = FindPath(Normalise(Directory + "/" + std::string(Name)), false);
    const auto file = FileAt(found);
    // FindPath also returns a path that is not stored, so the file is checked. The result is the
    // name as stored, without its folder, or empty when there is none.
    return file == nullptr ? std::string() : NameOf(found);
}

}  // namespace memory
}  // namespace os_detail
}  // namespace vorkellb
