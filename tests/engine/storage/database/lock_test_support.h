// Helpers of the lock-file, session and database manager tests: an active
// engine with a scratch folder of tables, a look at a file's byte-range locks
// from outside (F_OFD_GETLK on a descriptor of the test's own), and a table
// manager double that keeps the lock protocol of a real one: it registers its
// table in the lock file when opened shared and takes or releases its
// transaction byte in transactions over a list of tables.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/database_table_services.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/database/lock_file.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace lock_test {

using namespace vorkelen;

// The lowest and highest bytes any lock of the lock protocol reaches; the
// byte above them carries the sharing of opens.
inline constexpr int64_t kLockRegionStart = 0x7FFFFFFF00000000;
inline constexpr int64_t kLockRegionEnd = 0x7FFFFFFFFFFFFFFE;

// What F_OFD_GETLK reports for a write lock over a range: whether anybody
// (another process, or another open of this one) holds a conflicting lock,
// and that lock's range.
struct TSeenLock {
    bool Locked = false;
    int64_t Start = 0;
    int64_t Length = 0;
};

inline TSeenLock SeenLock(const std::string& Path, int64_t Start, int64_t Length) {
    // A query needs no write access; a file this user may not write is read.
    int fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + Path);
    struct flock query{};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = Start;
    query.l_len = Length;
    const int rc = fcntl(fd, F_OFD_GETLK, &query);
    close(fd);
    if (rc != 0) throw std::runtime_error("F_OFD_GETLK failed");
    return {query.l_type != F_UNLCK, static_cast<int64_t>(query.l_start), static_cast<int64_t>(query.l_len)};
}

// Exactly Length bytes from Start are locked as one range and, unless
// others may hold the neighbouring bytes, the bytes just outside it are free.
// The system reports adjacent ranges locked through one open as one range.
inline void ExpectLockedExactly(const std::string& Path, int64_t Start, int64_t Length, bool NeighboursFree = true) {
    const TSeenLock seen = SeenLock(Path, Start, Length);
    EXPECT_TRUE(seen.Locked) << "no lock at " << Start;
    EXPECT_EQ(seen.Start, Start);
    EXPECT_EQ(seen.Length, Length);
    if (!NeighboursFree) return;
    EXPECT_FALSE(SeenLock(Path, Start - 1, 1).Locked) << "byte before " << Start;
    EXPECT_FALSE(SeenLock(Path, Start + Length, 1).Locked) << "byte after " << Start;
}

// No byte of the lock protocol's region is locked by anybody.
inline void ExpectNoProtocolLock(const std::string& Path) {
    const TSeenLock seen = SeenLock(Path, kLockRegionStart, kLockRegionEnd - kLockRegionStart + 1);
    EXPECT_FALSE(seen.Locked) << "lock at " << seen.Start << " length " << seen.Length;
}

// The engine activated, a scratch folder with the given tables (empty data
// files) and the lock-file timeouts shortened to a fraction of a second.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetEngineManager().Initialize("vorkel.lck");
        OverrideLockFileTimeouts(kShortTimeout);
        dir_ = std::make_unique<os_test::ScratchDir>();
    }
    void TearDown() override {
        OverrideLockFileTimeouts(0);
        SetTableManagerFactory(nullptr);
        dir_.reset();
    }

    void MakeTables(const std::vector<std::string>& names) const {
        for (const auto& name : names) os_test::WriteBytes(*dir_ / (name + ".dat"), "");
    }
    std::string Dir() const { return dir_->Path().string(); }
    std::string LockPath() const { return *dir_ / "vorkel.lck"; }
    std::string LockBytes() const { return os_test::ReadBytes(LockPath()); }

    static int64_t TransByte(int32_t id) { return GetEngineManager().TransLockByte() - id; }
    static int64_t WriteRange(int32_t id) {
        return GetEngineManager().WriteLockByte() - id * GetEngineManager().WriteLockRange();
    }

    static constexpr uint32_t kShortTimeout = 150;
    std::unique_ptr<os_test::ScratchDir> dir_;
};

// Records what the table manager doubles do, in order.
struct TTableLog {
    std::vector<std::string> Lines;
    void Add(const std::string& line) { Lines.push_back(line); }
};

// A table manager double: use counts and flags as the database manager sees
// them, the lock-file entry of a shared open, and the transaction bytes of
// transactions over a list of tables.
class TFakeTable : public TVORKELDatabaseTableServices {
public:
    TFakeTable(TVORKELDatabaseManager& owner, TTableLog* log) : owner_(owner), log_(log) {}
    ~TFakeTable() override {
        if (log_ != nullptr) log_->Add("free " + name_);
        if (on_free) on_free(*this);
    }

    std::string GetTableName() const override { return name_; }
    void SetTableName(const std::string& value) override { name_ = value; }
    void SetErrorTableName(const std::string& value) override { error_name_ = value; }
    std::string GetProperTableName() const override { return error_name_.empty() ? name_ : error_name_; }
    bool GetExclusive() const override { return exclusive_; }
    void SetExclusive(bool value) override { exclusive_ = value; }
    void SetTemporary(bool value) override { temporary_ = value; }
    void SetReadOnly(bool value) override { read_only_ = value; }
    uint16_t GetUseCount() const override { return use_count_; }
    void IncClientUseCount() override { ++client_use_count_; }
    void DecClientUseCount() override {
        if (client_use_count_ > 0) --client_use_count_;
    }
    bool GetInTransaction() const override { return in_transaction_; }
    TVORKELTableLockManager* GetTableLockManager() const override { return entry_; }

    void OpenTable(bool system_open, bool) override {
        if (fail_open) throw std::runtime_error("open failed");
        if (!system_open) ++use_count_;
        if (open_) return;
        open_ = true;
        if (!exclusive_ && !read_only_ && owner_.LockManager() != nullptr) {
            entry_ = owner_.LockManager()->AddTable(name_);
        }
        Log("open");
    }
    void CloseTable(bool, bool system_open) override {
        if (!open_) return;
        if (!system_open && use_count_ > 0) --use_count_;
        if (in_transaction_ || use_count_ > 0) return;
        if (owner_.KeepTablesOpen() && !exclusive_ && !system_open) return;
        open_ = false;
        Log("close");
    }
    void CreateTable(const TVORKELTableCreateParams&) override {
        ++use_count_;
        open_ = true;
        Log("create");
    }
    void RenameTable(TVORKELDatabaseManager*, const std::string& new_name, bool) override {
        Log("rename to " + new_name);
    }
    void DeleteTable() override { Log("delete"); }
    void Reset() override { Log("reset"); }

    void StartTransaction() override {
        if (read_only_ || in_transaction_) return;
        if (fail_start) throw std::runtime_error("start failed");
        if (entry_ != nullptr) {
            if (owner_.RestrictedTransaction()) {
                entry_->TransLock();
            } else {
                TVORKELLockStates states = entry_->LockStates();
                states.Include(lsTransLocked);
                entry_->SetLockStates(states);
            }
        }
        in_transaction_ = true;
        Log("start");
    }
    void CommitTransaction(bool, bool release_locks) override {
        if (!in_transaction_) return;
        if (release_locks) {
            in_transaction_ = false;
            if (entry_ != nullptr && owner_.RestrictedTransaction()) entry_->TransUnlock();
        }
        Log(release_locks ? "commit" : "intermediate commit");
    }
    void RollbackTransaction() override {
        if (!in_transaction_) return;
        in_transaction_ = false;
        if (entry_ != nullptr && owner_.RestrictedTransaction()) entry_->TransUnlock();
        Log("rollback");
    }

    bool IsOpen() const { return open_; }
    bool Temporary() const { return temporary_; }
    bool ReadOnly() const { return read_only_; }
    uint16_t ClientUseCount() const { return client_use_count_; }

    bool fail_open = false;
    bool fail_start = false;
    std::function<void(TFakeTable&)> on_free;

private:
    void Log(const std::string& what) {
        if (log_ != nullptr) log_->Add(what + " " + name_);
    }

    TVORKELDatabaseManager& owner_;
    TTableLog* log_;
    std::string name_;
    std::string error_name_;
    bool exclusive_ = false;
    bool temporary_ = false;
    bool read_only_ = false;
    bool open_ = false;
    bool in_transaction_ = false;
    uint16_t use_count_ = 0;
    uint16_t client_use_count_ = 0;
    TVORKELTableLockManager* entry_ = nullptr;
};

// Installs TFakeTable as the table manager of every database manager.
inline void UseFakeTables(TTableLog* log) {
    SetTableManagerFactory([log](TVORKELDatabaseManager& owner) -> std::unique_ptr<TVORKELDatabaseTableServices> {
        return std::make_unique<TFakeTable>(owner, log);
    });
}

inline TFakeTable& Fake(TVORKELDatabaseTableServices* table) { return *static_cast<TFakeTable*>(table); }

}  // namespace lock_test
