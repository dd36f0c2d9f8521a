// The lock file of a database directory ("vorkel.lck" by default) and the
// lock protocol between the processes and sessions that share the directory.
//
// The file is the registry of the directory's tables: a list of names whose
// 1-based positions are the tables' IDs, the same in every process. Its bytes
// far beyond the end of the file, near the top of the 64-bit offset range,
// carry the byte-range locks: the read, write and transaction locks of each
// table and of the whole database, and the locks of the list itself. Every
// lock is a non-blocking try, repeated with a yield until a timeout.
//
// Ownership: a database manager owns its TVORKELDatabaseLockManager, which
// owns the lock file object and the entries (TVORKELTableLockManager); table
// managers only point at their entry. Entries live as long as the lock
// manager; an entry's ID never changes.
//
// Locks: a lock manager and its entries are used from the thread of their
// session only. Reading and writing the list runs inside the shared file
// object's I/O section; across processes the list is read under the list's
// read lock and written under its write lock.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/files/engine_file.h"

namespace vorkelen {

class TVORKELDatabaseManager;
class TVORKELDatabaseLockManager;

// The locks one process holds on one table through its lock-file entry.
enum TVORKELLockState : uint8_t { lsReadLocked, lsWriteLocked, lsTransLocked };

// A set of lock states in one byte: bit 0 read, bit 1 write, bit 2 transaction.
class TVORKELLockStates {
public:
    constexpr TVORKELLockStates() = default;
    static constexpr TVORKELLockStates FromByte(uint8_t Value) {
        TVORKELLockStates states;
        states.FBits = static_cast<uint8_t>(Value & 0x07);
        return states;
    }
    constexpr bool Contains(TVORKELLockState State) const { return (FBits & Bit(State)) != 0; }
    constexpr void Include(TVORKELLockState State) { FBits = static_cast<uint8_t>(FBits | Bit(State)); }
    constexpr void Exclude(TVORKELLockState State) { FBits = static_cast<uint8_t>(FBits & ~Bit(State)); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint8_t AsByte() const { return FBits; }
    constexpr bool operator==(const TVORKELLockStates&) const = default;

private:
    static constexpr uint8_t Bit(TVORKELLockState State) { return static_cast<uint8_t>(1u << State); }
    uint8_t FBits = 0;
};

// One table's entry in the lock file and the locks this process holds on the
// table through it. Lock failures raise engine errors naming the table and
// the database.
class TVORKELTableLockManager : public vorkellb::TVORKELBaseObject {
public:
    explicit TVORKELTableLockManager(TVORKELDatabaseLockManager* Owner);

    // Takes the table name from the entry at Buffer (length byte, then the
    // characters); reads at most Available bytes and answers the entry's size,
    // or 0 when the entry does not fit.
    int32_t Read(const uint8_t* Buffer, int32_t Available);
    // Writes the entry at Buffer: the length byte (at most 255) and the
    // characters; answers the entry's size.
    int32_t Write(uint8_t* Buffer) const;

    // One random byte of the table's read range (ReadLockTimeout, 10225).
    // False, with nothing locked, when the entry is already read-, write- or
    // transaction-locked: the lock held covers reading.
    bool ReadLock();
    // Releases the read byte when one is held (10226).
    void ReadUnlock();
    // The table's write range (WriteLockTimeout, 10227), with TransLock first
    // its transaction byte unless that is held already. A read byte this
    // entry holds is given back first, so that the writer does not wait for
    // itself; the write lock covers reading. False when the entry is
    // write-locked already; True only when this call took the transaction
    // byte. When the range cannot be had, a transaction byte taken by this
    // call is given back.
    bool WriteLock(bool TransLock);
    // Releases the write range and, with TransUnlock, the transaction byte
    // (10228); each only when held.
    void WriteUnlock(bool TransUnlock);
    // The table's transaction byte (TransLockTimeout, 10229); False when held already.
    bool TransLock();
    // Releases the transaction byte when held (10230).
    void TransUnlock();

    TVORKELDatabaseLockManager* LockManager() const { return FLockManager; }
    int32_t TableID() const { return FTableID; }
    void SetTableID(int32_t Value) { FTableID = Value; }
    const std::string& TableName() const { return FTableName; }
    // Names longer than an entry holds (255 bytes) are cut.
    void SetTableName(const std::string& Value);
    TVORKELLockStates LockStates() const { return FLockStates; }
    // Marks locks held for the entry by others: a table joining a
    // transaction over all tables is marked transaction-locked, since the
    // database holds every transaction byte. Locks nothing.
    void SetLockStates(TVORKELLockStates Value) { FLockStates = Value; }
    // The database's name in messages.
    std::string ProperDatabaseName() const;

private:
    friend class TVORKELDatabaseLockManager;

    [[noreturn]] void RaiseLockError(uint16_t ErrorCode) const;
    int64_t ReadRangeStart() const;
    int64_t WriteRangeStart() const;
    int64_t TransByte() const;

    TVORKELDatabaseLockManager* FLockManager;
    int32_t FTableID = 0;
    std::string FTableName;
    TVORKELLockStates FLockStates;
    uint16_t FReadLockSlot = 0;
};

// The lock file of one database directory: its table list and the locks of
// the whole database. ReadOnly when the file could be neither created nor
// opened for writing: every lock then succeeds at once without effect and the
// list lives in memory only.
class TVORKELDatabaseLockManager : public vorkellb::TVORKELBaseObject {
public:
    // The largest number of tables a lock file holds.
    static constexpr int32_t MaxTables = 4096;
    // The fixed timeout of the table list's locks, in seconds.
    static constexpr uint16_t TableListLockTimeout = 90;

    explicit TVORKELDatabaseLockManager(TVORKELDatabaseManager* Owner);
    // Frees the entries and closes the lock file.
    ~TVORKELDatabaseLockManager() override;

    // Opens the lock file of the owner's directory, creating it (filled with
    // the tables the directory holds) when it is missing, and loads the list.
    // A new file is written under a temporary name and moved into place, so
    // that no other process sees it half-written. A file held by another open
    // is tried again until the table list's timeout; only a folder or file
    // that cannot be written (no permission, read-only medium) makes the
    // database read-only; any other failure (a directory or a link loop of
    // that name, a full disk) raises the lock file's error. A damaged file
    // raises 8961.
    void Open();

    // The entry of the table, registering the name in the lock file when it
    // is new (10223, 9480; 8961 for a damaged file). BeforeAdding, when
    // given, runs under the list's write lock only for a name about to be
    // registered, and keeps it out of the file by raising.
    TVORKELTableLockManager* AddTable(const std::string& TableName,
                                      const std::function<void()>& BeforeAdding = {});
    // Index (0-based) of the entry with that name, letter case ignored; -1
    // when absent. Looks at the list in memory only.
    int32_t FindTable(const std::string& TableName) const;
    // 9480 when the list is full.
    void CheckTableLimit() const;

    // Every table's transaction byte as one range (TransLockTimeout, 10229 /
    // 10230); every entry is marked transaction-locked or no longer so.
    // Without CheckName the lock file is not looked for under its name: a
    // caller with no table open leaves that to each table's registration,
    // which looks under the list's lock before the table is read.
    void TransLockDatabase() { TransLockDatabase(true); }
    void TransLockDatabase(bool CheckName);
    void TransUnlockDatabase();
    // Every table's read and write range as one range (WriteLockTimeout,
    // 10229 / 10230); every entry is marked write-locked or no longer so.
    void TransWriteLockDatabase();
    void TransWriteUnlockDatabase();

    TVORKELDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    TVORKELEngineFile& LockFile() { return FLockFile; }
    const std::vector<std::unique_ptr<TVORKELTableLockManager>>& TableLockManagers() const {
        return FTableLockManagers;
    }
    bool ReadOnly() const { return FReadOnly; }
    int32_t UpdateCount() const { return FUpdateCount; }
    std::string ProperDatabaseName() const;
    // Whether the lock file's name still leads to the file this manager
    // opened; a file deleted, renamed away or replaced since would be locked
    // where processes opening the database afterwards never look.
    bool LockFileStillNamed() const;

    // The lock primitives. Slot is drawn anew (1 to 65,534) before each try
    // and the last one is kept for the unlock; Timeout is in seconds (0 makes
    // no try). Each answers true at once when ReadOnly.
    bool LockRandomByte(uint16_t& Slot, uint16_t Timeout, int64_t RangeStart);
    bool UnlockRandomByte(uint16_t Slot, int64_t RangeStart);
    bool LockRangeWait(uint16_t Timeout, int64_t Length, int64_t Offset);
    bool UnlockRange(int64_t Length, int64_t Offset);

private:
    enum class TOpenFailure { Busy, Forbidden, Missing, Other };

    void InitializeTableList();
    void LoadTableList();
    void SaveTableList();
    void ReadLockLockFile();
    void ReadUnlockLockFile();
    void WriteLockLockFile();
    void WriteUnlockLockFile();
    void ResizeLockFileBuffer(int32_t NewSize);

    // Writes a complete new lock file under a temporary name and moves it to
    // the lock file's name. False when another process's file got there first.
    bool CreateLockFile();
    // Opens the existing file shared and loads the list.
    void OpenAndLoad();
    // After the lock file could not be made: raises the error of opening
    // whatever holds its name (a directory, a link loop, a FIFO), or
    // CreateError when nothing does. Returns only when the open succeeds.
    void RaiseUnusableLockFile(std::exception_ptr CreateError);
    static TOpenFailure ClassifyOpenFailure(uint16_t ErrorCode, int32_t OSErrorCode);
    [[noreturn]] void RaiseDamaged() const;
    [[noreturn]] void RaiseDatabaseError(uint16_t ErrorCode) const;
    std::string LockFileFullName() const;
    // The Range bytes below LastByte as one range (10229 when not had within
    // Timeout / 10230); every entry gets State or loses it.
    void LockDatabaseRange(uint16_t Timeout, int64_t Range, int64_t LastByte, TVORKELLockState State,
                           bool CheckName = true);
    void UnlockDatabaseRange(int64_t Range, int64_t LastByte, TVORKELLockState State);

    TVORKELDatabaseManager* FDatabaseManager;
    TVORKELEngineFile FLockFile;
    std::vector<uint8_t> FLockFileBuffer;
    int32_t FUpdateCount = 0;
    uint16_t FLockSlot = 0;
    std::vector<std::unique_ptr<TVORKELTableLockManager>> FTableLockManagers;
    bool FReadOnly = false;
    // The file opened as the lock file (device and inode), noted at its open;
    // Known is false when the name led to another file during the open.
    struct TFileIdentity {
        uint64_t Device = 0;
        uint64_t Inode = 0;
        bool Known = false;
        bool operator==(const TFileIdentity&) const = default;
    };
    static TFileIdentity IdentityOf(const std::string& Name);
    bool FIdentityNoted = false;
    TFileIdentity FOpenedIdentity;
};

// For test drivers: when above 0, every wait of the lock protocol (the table
// list, table and database locks, a lock file held by another open) ends
// after this many milliseconds instead of its timeout in seconds. 0 restores
// the timeouts.
void OverrideLockFileTimeouts(uint32_t Milliseconds);

}  // namespace vorkelen
