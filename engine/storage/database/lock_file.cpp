// The lock file and its lock protocol.
//
// File layout (little-endian): UpdateCount (int32, raised before every
// rewrite, the largest value followed by 1), TotalLength (int32: 4 plus the
// entries' length), then one entry per table in ID order: a length byte and
// that many bytes of the table name. The file is TotalLength + 4 bytes long.
// Entries are only ever appended, so a table's ID is its position for as
// long as the file exists.
#include "engine/storage/database/lock_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/files/os_memory_files.h"
#include "engine/storage/os/files/os_paths.h"
#include "engine/storage/os/locks/os_sync.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/byte_image.h"
#include "platform/core/random.h"

namespace vorkelen {
namespace {

constexpr int32_t kHeaderSize = 8;
constexpr int32_t kMaxNameLength = 255;
// TotalLength of a full list of the longest names.
constexpr int64_t kMaxTotalLength = 4 + int64_t{TVORKELDatabaseLockManager::MaxTables} * (kMaxNameLength + 1);
// How long a missing lock file is tried to be made, and a failing open
// repeated, before the database is taken as read-only.
constexpr uint32_t kOpenWindow = 3;
constexpr uint32_t kOpenWindowInMemory = 130;

std::atomic<uint32_t> g_timeout_override{0};

// The wait of a timeout given in seconds, or the test drivers' override.
uint32_t WaitMilliseconds(uint16_t TimeoutSeconds) {
    if (TimeoutSeconds == 0) return 0;
    const uint32_t override_ms = g_timeout_override.load();
    return override_ms > 0 ? override_ms : uint32_t{TimeoutSeconds} * 1000u;
}

uint32_t ElapsedSince(uint32_t Start) { return vorkellb::TicksElapsed(Start, vorkellb::OSGetTickCount()); }

// A read slot: uniform over 1 to 65,534.
uint16_t DrawSlot() {
    const auto slot = static_cast<uint16_t>(platform::Random(65535));
    return slot == 0 ? 1 : slot;
}

// 11025 naming the lock file: it was moved away under this process.
[[noreturn]] void RaiseLockFileMoved(TVORKELDatabaseLockManager& Manager) {
    GetEngineManager().RaiseError(vorkelcn::VORKEL_OSENOTSAM, {.DatabaseName = Manager.ProperDatabaseName(),
                                                              .TableName = Manager.LockFile().FileName()});
}

}  // namespace

void OverrideLockFileTimeouts(uint32_t Milliseconds) { g_timeout_override.store(Milliseconds); }

// ---------------------------------------------------------------------------
// TVORKELTableLockManager

TVORKELTableLockManager::TVORKELTableLockManager(TVORKELDatabaseLockManager* Owner) : FLockManager(Owner) {}

void TVORKELTableLockManager::SetTableName(const std::string& Value) {
    FTableName = Value.size() > kMaxNameLength ? Value.substr(0, kMaxNameLength) : Value;
}

int32_t TVORKELTableLockManager::Read(const uint8_t* Buffer, int32_t Available) {
    if (Available < 1) return 0;
    const int32_t length = Buffer[0];
    if (1 + length > Available) return 0;
    FTableName.assign(reinterpret_cast<const char*>(Buffer + 1), static_cast<std::size_t>(length));
    return 1 + length;
}

int32_t TVORKELTableLockManager::Write(uint8_t* Buffer) const {
    const auto length = static_cast<uint8_t>(FTableName.size());
    Buffer[0] = length;
    FTableName.copy(reinterpret_cast<char*>(Buffer + 1), length);
    return 1 + length;
}

std::string TVORKELTableLockManager::ProperDatabaseName() const { return FLockManager->ProperDatabaseName(); }

void TVORKELTableLockManager::RaiseLockError(uint16_t ErrorCode) const {
    GetEngineManager().RaiseError(ErrorCode, {.DatabaseName = ProperDatabaseName(), .TableName = FTableName});
}

int64_t TVORKELTableLockManager::ReadRangeStart() const {
    const auto& manager = GetEngineManager();
    return manager.ReadLockByte() - FTableID * manager.ReadLockRange();
}

int64_t TVORKELTableLockManager::WriteRangeStart() const {
    const auto& manager = GetEngineManager();
    return manager.WriteLockByte() - FTableID * manager.WriteLockRange();
}

int64_t TVORKELTableLockManager::TransByte() const { return GetEngineManager().TransLockByte() - FTableID; }

bool TVORKELTableLockManager::ReadLock() {
    if (!FLockStates.Empty()) return false;
    if (!FLockManager->LockRandomByte(FReadLockSlot, GetEngineManager().ReadLockTimeout(), ReadRangeStart())) {
        RaiseLockError(vorkelcn::VORKEL_READLOCK);
    }
    FLockStates.Include(lsReadLocked);
    return true;
}

void TVORKELTableLockManager::ReadUnlock() {
    if (!FLockStates.Contains(lsReadLocked)) return;
    if (!FLockManager->UnlockRandomByte(FReadLockSlot, ReadRangeStart())) RaiseLockError(vorkelcn::VORKEL_READUNLOCK);
    FLockStates.Exclude(lsReadLocked);
}

bool TVORKELTableLockManager::WriteLock(bool TransLock) {
    if (FLockStates.Contains(lsWriteLocked)) return false;
    // The read byte lies inside the write range: holding it, this entry
    // would wait for itself until the timeout.
    ReadUnlock();
    const auto& manager = GetEngineManager();
    bool result = false;
    if (TransLock && !FLockStates.Contains(lsTransLocked)) {
        if (!FLockManager->LockRangeWait(manager.WriteLockTimeout(), 1, TransByte())) {
            RaiseLockError(vorkelcn::VORKEL_WRITELOCK);
        }
        FLockStates.Include(lsTransLocked);
        result = true;
    }
    if (!FLockManager->LockRangeWait(manager.WriteLockTimeout(), manager.WriteLockRange(), WriteRangeStart())) {
        if (result) {
            FLockManager->UnlockRange(1, TransByte());
            FLockStates.Exclude(lsTransLocked);
        }
        RaiseLockError(vorkelcn::VORKEL_WRITELOCK);
    }
    if (!FLockManager->LockFileStillNamed()) {
        // The range is held on a file nobody else may be using any more:
        // writing under it would go on without any exclusion.
        FLockManager->UnlockRange(manager.WriteLockRange(), WriteRangeStart());
        if (result) {
            FLockManager->UnlockRange(1, TransByte());
            FLockStates.Exclude(lsTransLocked);
        }
        RaiseLockFileMoved(*FLockManager);
    }
    FLockStates.Include(lsWriteLocked);
    return result;
}

void TVORKELTableLockManager::WriteUnlock(bool TransUnlock) {
    if (!FLockStates.Contains(lsWriteLocked)) return;
    if (!FLockManager->UnlockRange(GetEngineManager().WriteLockRange(), WriteRangeStart())) {
        RaiseLockError(vorkelcn::VORKEL_WRITEUNLOCK);
    }
    FLockStates.Exclude(lsWriteLocked);
    if (TransUnlock && FLockStates.Contains(lsTransLocked)) {
        if (!FLockManager->UnlockRange(1, TransByte())) RaiseLockError(vorkelcn::VORKEL_WRITEUNLOCK);
        FLockStates.Exclude(lsTransLocked);
    }
}

bool TVORKELTableLockManager::TransLock() {
    if (FLockStates.Contains(lsTransLocked)) return false;
    if (!FLockManager->LockRangeWait(GetEngineManager().TransLockTimeout(), 1, TransByte())) {
        RaiseLockError(vorkelcn::VORKEL_TRANSLOCK);
    }
    if (!FLockManager->LockFileStillNamed()) {
        FLockManager->UnlockRange(1, TransByte());
        RaiseLockFileMoved(*FLockManager);
    }
    FLockStates.Include(lsTransLocked);
    return true;
}

void TVORKELTableLockManager::TransUnlock() {
    if (!FLockStates.Contains(lsTransLocked)) return;
    if (!FLockManager->UnlockRange(1, TransByte())) RaiseLockError(vorkelcn::VORKEL_TRANSUNLOCK);
    FLockStates.Exclude(lsTransLocked);
}

// ---------------------------------------------------------------------------
// TVORKELDatabaseLockManager: construction and the lock primitives

TVORKELDatabaseLockManager::TVORKELDatabaseLockManager(TVORKELDatabaseManager* Owner) : FDatabaseManager(Owner) {}

TVORKELDatabaseLockManager::~TVORKELDatabaseLockManager() {
    FTableLockManagers.clear();
    try {
        FLockFile.CloseFile();
    } catch (...) {
        // Nothing can be reported from here; the registry frees what is left.
    }
}

std::string TVORKELDatabaseLockManager::ProperDatabaseName() const { return FDatabaseManager->ProperDatabaseName(); }

std::string TVORKELDatabaseLockManager::LockFileFullName() const {
    return FDatabaseManager->Directory() + GetEngineManager().LockFileName();
}

void TVORKELDatabaseLockManager::RaiseDamaged() const {
    GetEngineManager().RaiseError(vorkelcn::VORKEL_HEADERCORRUPT,
                                  {.DatabaseName = ProperDatabaseName(), .TableName = LockFileFullName()});
}

void TVORKELDatabaseLockManager::RaiseDatabaseError(uint16_t ErrorCode) const {
    GetEngineManager().RaiseError(ErrorCode, {.DatabaseName = ProperDatabaseName()});
}

bool TVORKELDatabaseLockManager::LockRandomByte(uint16_t& Slot, uint16_t Timeout, int64_t RangeStart) {
    Slot = DrawSlot();
    if (FReadOnly) return true;
    const uint32_t limit = WaitMilliseconds(Timeout);
    const uint32_t start = vorkellb::OSGetTickCount();
    while (ElapsedSince(start) < limit) {
        if (FLockFile.LockRegion(RangeStart + Slot - 1, 1, true)) return true;
        vorkellb::OSYield();
        Slot = DrawSlot();
    }
    return false;
}

bool TVORKELDatabaseLockManager::UnlockRandomByte(uint16_t Slot, int64_t RangeStart) {
    if (FReadOnly) return true;
    return FLockFile.LockRegion(RangeStart + Slot - 1, 1, false);
}

bool TVORKELDatabaseLockManager::LockRangeWait(uint16_t Timeout, int64_t Length, int64_t Offset) {
    if (FReadOnly) return true;
    const uint32_t limit = WaitMilliseconds(Timeout);
    const uint32_t start = vorkellb::OSGetTickCount();
    while (ElapsedSince(start) < limit) {
        if (FLockFile.LockRegion(Offset, Length, true)) return true;
        vorkellb::OSYield();
    }
    return false;
}

bool TVORKELDatabaseLockManager::UnlockRange(int64_t Length, int64_t Offset) {
    if (FReadOnly) return true;
    return FLockFile.LockRegion(Offset, Length, false);
}

// ---------------------------------------------------------------------------
// Opening

TVORKELDatabaseLockManager::TOpenFailure TVORKELDatabaseLockManager::ClassifyOpenFailure(uint16_t ErrorCode,
                                                                                       int32_t OSErrorCode) {
    switch (ErrorCode) {
        case vorkelcn::VORKEL_OSEACCES:
            // Refused for good by the system, or only held by another open.
            if (OSErrorCode == EACCES || OSErrorCode == EPERM || OSErrorCode == EROFS) return TOpenFailure::Forbidden;
            return TOpenFailure::Busy;
        case vorkelcn::VORKEL_OSENOENT:
            return TOpenFailure::Missing;
        case vorkelcn::VORKEL_LOCKREADLOCK:
            return TOpenFailure::Busy;
        default:
            return TOpenFailure::Other;
    }
}

void TVORKELDatabaseLockManager::Open() {
    const bool in_memory = FDatabaseManager->InMemory();
    FLockFile.SetInMemory(in_memory);
    FLockFile.SetHidden(true);
    FLockFile.SetFileName(LockFileFullName());
    const uint32_t window = in_memory ? kOpenWindowInMemory : kOpenWindow;
    const uint32_t busy_limit = WaitMilliseconds(TableListLockTimeout);
    const uint32_t start = vorkellb::OSGetTickCount();
    // The last failure to make a missing lock file, other than a refusal.
    std::exception_ptr unmade;
    for (;;) {
        const uint32_t elapsed = ElapsedSince(start);
        if (!FLockFile.Exists()) {
            if (elapsed >= busy_limit) {
                // A process held up past the wait (a loaded machine, a short
                // wait) still reports what stood in the way of the lock file.
                if (unmade) {
                    RaiseUnusableLockFile(unmade);
                    return;
                }
                break;
            }
            try {
                // Made here or by another process meanwhile: either way it
                // exists now and is opened below.
                CreateLockFile();
                unmade = nullptr;
                continue;
            } catch (const EVORKELEngineError& error) {
                if (ClassifyOpenFailure(error.ErrorCode, error.OSErrorCode) == TOpenFailure::Forbidden) break;
                // Anything else in the way (a directory or a link loop of
                // that name, a full disk) is reported: a database taken as
                // read-only would let every lock succeed unguarded.
                if (elapsed >= window) {
                    RaiseUnusableLockFile(std::current_exception());
                    return;
                }
                unmade = std::current_exception();
            }
            vorkellb::OSYield();
            continue;
        }
        try {
            OpenAndLoad();
            return;
        } catch (const EVORKELEngineError& error) {
            FLockFile.CloseFile();
            FReadOnly = false;
            if (error.ErrorCode == vorkelcn::VORKEL_HEADERCORRUPT) throw;
            switch (ClassifyOpenFailure(error.ErrorCode, error.OSErrorCode)) {
                case TOpenFailure::Forbidden:
                    FReadOnly = true;
                    return;
                case TOpenFailure::Missing:
                    if (elapsed >= busy_limit) throw;
                    break;
                case TOpenFailure::Busy:
                    // Another open holds the file, or a writer the list:
                    // wait for it as for any lock of the list.
                    if (elapsed >= busy_limit) throw;
                    break;
                case TOpenFailure::Other:
                    if (elapsed >= window) throw;
                    break;
            }
        }
        vorkellb::OSYield();
    }
    // Missing and not makeable: the list lives in memory only.
    FTableLockManagers.clear();
    FUpdateCount = 0;
    FReadOnly = true;
}

void TVORKELDatabaseLockManager::RaiseUnusableLockFile(std::exception_ptr CreateError) {
    // What stands under the lock file's name answers for itself; when the
    // open finds nothing there, the creation's error is raised under that
    // name. A file another process made meanwhile is simply used.
    try {
        OpenAndLoad();
        return;
    } catch (const EVORKELEngineError& error) {
        FLockFile.CloseFile();
        FReadOnly = false;
        if (error.ErrorCode != vorkelcn::VORKEL_OSENOENT) throw;
    }
    try {
        std::rethrow_exception(CreateError);
    } catch (const EVORKELEngineError& error) {
        // The creation worked under a temporary name; the error is the lock file's.
        errno = error.OSErrorCode;
        GetEngineManager().OSError();
        GetEngineManager().RaiseError(error.ErrorCode,
                                      {.DatabaseName = ProperDatabaseName(), .TableName = LockFileFullName()});
    }
}

bool TVORKELDatabaseLockManager::CreateLockFile() {
    auto& engine_manager = GetEngineManager();
    const std::string final_name = LockFileFullName();
    const bool in_memory = FLockFile.InMemory();
    const std::string temp_name = engine_manager.FileRegistry().GetTempFileName(
        FDatabaseManager->Directory(), "~" + engine_manager.LockFileName(), in_memory, true);
    // The file object works under the temporary name until the move.
    struct TRestoreName {
        TVORKELEngineFile& File;
        std::string Name;
        ~TRestoreName() {
            File.SetFileName(Name);
            File.SetExclusive(false);
        }
    } restore{FLockFile, final_name};
    FLockFile.SetFileName(temp_name);
    FLockFile.SetExclusive(true);

    auto forget_list = [this] {
        FTableLockManagers.clear();
        FUpdateCount = 0;
    };
    auto remove_temporary = [this] {
        try {
            FLockFile.DeleteFile();
        } catch (const EVORKELEngineError&) {
            // A stray temporary file harms nobody.
        }
    };

    FLockFile.CreateFile();
    try {
        FUpdateCount = 0;
        InitializeTableList();
        SaveTableList();
        FLockFile.CloseFile();
    } catch (...) {
        FLockFile.CloseFile();
        remove_temporary();
        forget_list();
        throw;
    }
    try {
        FLockFile.RenameFile(final_name);
        return true;
    } catch (const EVORKELEngineError&) {
        remove_temporary();
        forget_list();
        FLockFile.SetFileName(final_name);
        if (FLockFile.Exists()) return false;
        throw;
    }
}

TVORKELDatabaseLockManager::TFileIdentity TVORKELDatabaseLockManager::IdentityOf(const std::string& Name) {
    if (vorkellb::os_detail::UsingMemoryFiles()) {
        const uint64_t number = vorkellb::os_detail::memory::FileNumber(Name);
        if (number == 0) return {};
        return {0, number, true};
    }
    // The name as spelt is asked first: one call whenever it is there, as it
    // is on every lock. Only a name not there as spelt is looked for in
    // another letter case, which keeps a spelling as written when it exists.
    struct stat st{};
    const std::string spelt = vorkellb::ToSystemPath(Name);
    if (stat(spelt.c_str(), &st) != 0) {
        if (errno != ENOENT || stat(vorkellb::ResolveLetterCase(spelt).c_str(), &st) != 0) return {};
    }
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

bool TVORKELDatabaseLockManager::LockFileStillNamed() const {
    if (!FIdentityNoted || FReadOnly || FLockFile.InMemory()) return true;
    return FOpenedIdentity.Known && IdentityOf(FLockFile.FileName()) == FOpenedIdentity;
}

void TVORKELDatabaseLockManager::OpenAndLoad() {
    FLockFile.SetExclusive(false);
    FLockFile.SetReadOnly(false);
    const bool physical = !FLockFile.InMemory();
    const TFileIdentity before = physical ? IdentityOf(FLockFile.FileName()) : TFileIdentity{};
    FLockFile.OpenFile();
    if (physical) {
        // The file under the name before and after the open must be the same
        // one; otherwise it stays unknown and the first write lock is refused.
        const TFileIdentity after = IdentityOf(FLockFile.FileName());
        FOpenedIdentity = before == after ? after : TFileIdentity{};
        FIdentityNoted = true;
    }
    FReadOnly = FLockFile.ReadOnly() || FLockFile.MarkedReadOnly();
    // A list made by this process from the directory is the file's list.
    if (!FTableLockManagers.empty()) return;
    // An empty lock file (a creation cut short) is filled afresh from the
    // directory under the list's write lock, when no table lock is held.
    if (!FReadOnly && FLockFile.GetSize() == 0) {
        WriteLockLockFile();
        bool rangeHeld = false;
        const auto& manager = GetEngineManager();
        const int64_t length = manager.TransWriteLockRange();
        const int64_t offset = manager.WriteLockByte() - length;
        try {
            // Another process may have filled it meanwhile.
            if (FLockFile.GetSize() == 0) {
                // A table lock held on the empty file means a process still works
                // with IDs of its own: the file is left to it and refused here.
                if (!FLockFile.LockRegion(offset, length, true)) RaiseDamaged();
                rangeHeld = true;
                FUpdateCount = 0;
                InitializeTableList();
                SaveTableList();
                FLockFile.LockRegion(offset, length, false);
                rangeHeld = false;
            }
        } catch (...) {
            if (rangeHeld) FLockFile.LockRegion(offset, length, false);
            FTableLockManagers.clear();
            FUpdateCount = 0;
            try {
                WriteUnlockLockFile();
            } catch (const EVORKELEngineError&) {
                // The setup's failure is the one to report.
            }
            throw;
        }
        WriteUnlockLockFile();
    }
    ReadLockLockFile();
    try {
        LoadTableList();
    } catch (...) {
        try {
            ReadUnlockLockFile();
        } catch (const EVORKELEngineError&) {
            // The load's failure is the one to report.
        }
        throw;
    }
    ReadUnlockLockFile();
}

// ---------------------------------------------------------------------------
// The table list

void TVORKELDatabaseLockManager::ResizeLockFileBuffer(int32_t NewSize) {
    if (NewSize <= 0) {
        std::vector<uint8_t>().swap(FLockFileBuffer);
        return;
    }
    FLockFileBuffer.assign(static_cast<std::size_t>(NewSize), 0);
}

void TVORKELDatabaseLockManager::InitializeTableList() {
    FTableLockManagers.clear();
    std::vector<std::string> names;
    FDatabaseManager->ListTableNames(names, false);
    for (const std::string& name : names) {
        if (static_cast<int32_t>(FTableLockManagers.size()) >= MaxTables) break;
        auto entry = std::make_unique<TVORKELTableLockManager>(this);
        entry->SetTableID(static_cast<int32_t>(FTableLockManagers.size()) + 1);
        entry->SetTableName(name);
        FTableLockManagers.push_back(std::move(entry));
    }
}

void TVORKELDatabaseLockManager::LoadTableList() {
    if (FReadOnly) return;
    TVORKELEngineFileLock io(FLockFile);
    struct TFreeBuffer {
        TVORKELDatabaseLockManager& Owner;
        ~TFreeBuffer() { Owner.ResizeLockFileBuffer(0); }
    } free_buffer{*this};

    // The update count comes first: while it is the one this manager last
    // loaded or saved, the list is unchanged and the file's size, checked
    // then, need not be asked for again.
    uint8_t header[kHeaderSize] = {};
    FLockFile.Seek(0, 0);
    const bool whole_count = FLockFile.Read(header, 4, true) == 4;
    const auto update_count = platform::ReadLE<int32_t>(header, 0);
    if (whole_count && FUpdateCount != 0 && update_count == FUpdateCount) return;
    const int64_t file_size = FLockFile.GetSize();
    if (file_size < kHeaderSize) RaiseDamaged();
    if (update_count == FUpdateCount) return;
    FLockFile.Seek(4, 0);
    FLockFile.Read(header + 4, 4, false);
    const auto total_length = platform::ReadLE<int32_t>(header, 4);
    // The stored length must fit the file and a full list before anything
    // is allocated for it.
    if (total_length < 4 || total_length > kMaxTotalLength || int64_t{total_length} + 4 > file_size) RaiseDamaged();
    const int32_t entries_length = total_length - 4;
    ResizeLockFileBuffer(entries_length);
    if (entries_length > 0) FLockFile.Read(FLockFileBuffer.data(), entries_length, false);

    // Entries already known must be where they were; only new ones are
    // appended, and only once the whole list proved sound.
    const auto known = static_cast<int32_t>(FTableLockManagers.size());
    std::vector<std::unique_ptr<TVORKELTableLockManager>> added;
    int32_t position = 0;
    int32_t id = 0;
    while (position < entries_length) {
        ++id;
        if (id > MaxTables) RaiseDamaged();
        auto entry = std::make_unique<TVORKELTableLockManager>(this);
        const int32_t size = entry->Read(FLockFileBuffer.data() + position, entries_length - position);
        if (size == 0) RaiseDamaged();
        if (id <= known) {
            if (entry->TableName() != FTableLockManagers[static_cast<std::size_t>(id - 1)]->TableName()) {
                RaiseDamaged();
            }
        } else {
            entry->SetTableID(id);
            added.push_back(std::move(entry));
        }
        position += size;
    }
    if (id < known) RaiseDamaged();
    for (auto& entry : added) FTableLockManagers.push_back(std::move(entry));
    FUpdateCount = update_count;
}

void TVORKELDatabaseLockManager::SaveTableList() {
    if (FReadOnly) return;
    TVORKELEngineFileLock io(FLockFile);
    struct TFreeBuffer {
        TVORKELDatabaseLockManager& Owner;
        ~TFreeBuffer() { Owner.ResizeLockFileBuffer(0); }
    } free_buffer{*this};

    FUpdateCount = vorkellb::IncrementWithWrap(FUpdateCount);
    int32_t total_length = 4;
    for (const auto& entry : FTableLockManagers) total_length += static_cast<int32_t>(entry->TableName().size()) + 1;
    ResizeLockFileBuffer(total_length + 4);
    uint8_t* buffer = FLockFileBuffer.data();
    platform::WriteLE<int32_t>(buffer, 0, FUpdateCount);
    platform::WriteLE<int32_t>(buffer, 4, total_length);
    int32_t position = kHeaderSize;
    for (const auto& entry : FTableLockManagers) position += entry->Write(buffer + position);
    FLockFile.Seek(0, 0);
    FLockFile.Write(buffer, total_length + 4);
    FLockFile.Flush();
}

void TVORKELDatabaseLockManager::ReadLockLockFile() {
    const auto& manager = GetEngineManager();
    if (!LockRandomByte(FLockSlot, TableListLockTimeout, manager.FileLockByte() - manager.FileLockRange())) {
        RaiseDatabaseError(vorkelcn::VORKEL_LOCKREADLOCK);
    }
}

void TVORKELDatabaseLockManager::ReadUnlockLockFile() {
    const auto& manager = GetEngineManager();
    if (!UnlockRandomByte(FLockSlot, manager.FileLockByte() - manager.FileLockRange())) {
        RaiseDatabaseError(vorkelcn::VORKEL_LOCKREADUNLOCK);
    }
}

void TVORKELDatabaseLockManager::WriteLockLockFile() {
    const auto& manager = GetEngineManager();
    if (!LockRangeWait(TableListLockTimeout, manager.FileLockRange(), manager.FileLockByte() - manager.FileLockRange())) {
        RaiseDatabaseError(vorkelcn::VORKEL_LOCKWRITELOCK);
    }
}

void TVORKELDatabaseLockManager::WriteUnlockLockFile() {
    const auto& manager = GetEngineManager();
    if (!UnlockRange(manager.FileLockRange(), manager.FileLockByte() - manager.FileLockRange())) {
        RaiseDatabaseError(vorkelcn::VORKEL_LOCKWRITEUNLOCK);
    }
}

int32_t TVORKELDatabaseLockManager::FindTable(const std::string& TableName) const {
    for (std::size_t i = 0; i < FTableLockManagers.size(); ++i) {
        if (vorkellb::CompareAnsiTextNoCase(FTableLockManagers[i]->TableName(), TableName) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void TVORKELDatabaseLockManager::CheckTableLimit() const {
    if (static_cast<int32_t>(FTableLockManagers.size()) > MaxTables - 1) RaiseDatabaseError(vorkelcn::VORKEL_DATABASEFULL);
}

TVORKELTableLockManager* TVORKELDatabaseLockManager::AddTable(const std::string& TableName,
                                                              const std::function<void()>& BeforeAdding) {
    WriteLockLockFile();
    TVORKELTableLockManager* result = nullptr;
    try {
        // A name registered in a file that has since been replaced would get
        // an ID the other processes do not share.
        if (!LockFileStillNamed()) RaiseLockFileMoved(*this);
        LoadTableList();
        const int32_t index = FindTable(TableName);
        if (index >= 0) {
            result = FTableLockManagers[static_cast<std::size_t>(index)].get();
        } else {
            if (BeforeAdding) BeforeAdding();
            CheckTableLimit();
            auto entry = std::make_unique<TVORKELTableLockManager>(this);
            entry->SetTableID(static_cast<int32_t>(FTableLockManagers.size()) + 1);
            entry->SetTableName(TableName);
            result = entry.get();
            FTableLockManagers.push_back(std::move(entry));
            try {
                SaveTableList();
            } catch (...) {
                // The file does not hold the new entry: neither does the list.
                FTableLockManagers.pop_back();
                throw;
            }
        }
    } catch (...) {
        try {
            WriteUnlockLockFile();
        } catch (const EVORKELEngineError&) {
            // The step's failure is the one to report.
        }
        throw;
    }
    WriteUnlockLockFile();
    return result;
}

// ---------------------------------------------------------------------------
// Locks of the whole database

void TVORKELDatabaseLockManager::LockDatabaseRange(uint16_t Timeout, int64_t Range, int64_t LastByte,
                                                   TVORKELLockState State, bool CheckName) {
    if (!LockRangeWait(Timeout, Range, LastByte - Range)) RaiseDatabaseError(vorkelcn::VORKEL_TRANSLOCK);
    if (CheckName && !LockFileStillNamed()) {
        UnlockRange(Range, LastByte - Range);
        RaiseLockFileMoved(*this);
    }
    for (auto& entry : FTableLockManagers) entry->FLockStates.Include(State);
}

void TVORKELDatabaseLockManager::UnlockDatabaseRange(int64_t Range, int64_t LastByte, TVORKELLockState State) {
    if (!UnlockRange(Range, LastByte - Range)) RaiseDatabaseError(vorkelcn::VORKEL_TRANSUNLOCK);
    for (auto& entry : FTableLockManagers) entry->FLockStates.Exclude(State);
}

void TVORKELDatabaseLockManager::TransLockDatabase(bool CheckName) {
    const auto& manager = GetEngineManager();
    LockDatabaseRange(manager.TransLockTimeout(), manager.TransLockRange(), manager.TransLockByte(), lsTransLocked,
                      CheckName);
}

void TVORKELDatabaseLockManager::TransUnlockDatabase() {
    const auto& manager = GetEngineManager();
    UnlockDatabaseRange(manager.TransLockRange(), manager.TransLockByte(), lsTransLocked);
}

void TVORKELDatabaseLockManager::TransWriteLockDatabase() {
    const auto& manager = GetEngineManager();
    LockDatabaseRange(manager.WriteLockTimeout(), manager.TransWriteLockRange(), manager.WriteLockByte(),
                      lsWriteLocked);
}

void TVORKELDatabaseLockManager::TransWriteUnlockDatabase() {
    const auto& manager = GetEngineManager();
    UnlockDatabaseRange(manager.TransWriteLockRange(), manager.WriteLockByte(), lsWriteLocked);
}

}  // namespace vorkelen
