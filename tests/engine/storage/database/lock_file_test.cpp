// The lock file and its lock protocol: the table list on disk, table IDs
// across sessions and processes, the lock bytes, waiting and its timeouts,
// damaged and unwritable lock files.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/os/locks/os_sync.h"
#include "platform/core/byte_image.h"
#include "tests/engine/storage/database/lock_test_support.h"

namespace {

using namespace lock_test;
using os_test::ProbeProcess;
using os_test::RunProbe;

// The layout's fixed points: the top transaction byte and the top of the
// read and write ranges.
constexpr int64_t kTransLockByte = 0x7FFFFFFFFFFF0000;
constexpr int64_t kWriteLockByte = 0x7FFFFFFFFFFEF000;
constexpr int64_t kWriteLockRange = 0xFFFF;

std::string Entry(const std::string& name) { return std::string(1, static_cast<char>(name.size())) + name; }

std::string LockFileImage(int32_t update_count, const std::string& entries, int32_t total_length = -1) {
    std::string image(8, '\0');
    platform::WriteLE<int32_t>(image.data(), 0, update_count);
    platform::WriteLE<int32_t>(image.data(), 4,
                               total_length >= 0 ? total_length : static_cast<int32_t>(entries.size()) + 4);
    return image + entries;
}

// The names of a lock file's entries, in ID order.
std::vector<std::string> ListedNames(const std::string& image) {
    std::vector<std::string> names;
    const auto total = platform::ReadLE<int32_t>(image.data(), 4);
    std::size_t position = 8;
    while (position < static_cast<std::size_t>(total) + 4) {
        const auto length = static_cast<unsigned char>(image[position]);
        names.push_back(image.substr(position + 1, length));
        position += 1 + length;
    }
    return names;
}

int32_t UpdateCountOf(const std::string& image) { return platform::ReadLE<int32_t>(image.data(), 0); }

// Exit statuses of a probe run as "nobody" that could not start.
constexpr int kNobodyCannotReach = 77;
constexpr int kCannotBecomeNobody = 78;

// Runs vorkel-probe to its end as the unprivileged user "nobody" (user and
// group 65534): root writes into any folder, so only another user shows what
// a folder without write permission does. The status is kNobodyCannotReach
// when that user cannot run the probe or enter Folder, kCannotBecomeNobody
// when this process may not switch users.
os_test::ProbeResult RunProbeAsNobody(const std::vector<std::string>& args, const std::string& folder) {
    constexpr uid_t kNobody = 65534;
    std::vector<std::string> argv_text{VORKEL_PROBE_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kCannotBecomeNobody);
        if (access(argv[0], X_OK) != 0 || access(folder.c_str(), R_OK | X_OK) != 0) _exit(kNobodyCannotReach);
        if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(kCannotBecomeNobody);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    os_test::ProbeResult result;
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        result.Lines.push_back(output.substr(start, end - start));
    }
    return result;
}

class LockFileTest : public LockTest {
protected:
    TVORKELDatabaseManager* Open(TVORKELSessionManager& session) {
        return session.OpenDatabase("", Dir(), false, false, false);
    }
    TVORKELTableLockManager& EntryOf(TVORKELDatabaseManager* database, const std::string& table) {
        return *database->LockManager()->AddTable(table);
    }
};

TEST_F(LockFileTest, NewLockFileListsTheFolderTablesInListingOrder) {
    MakeTables({"KINSEN", "JPDiary", "KAMOKU"});
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = Open(session);
    TVORKELDatabaseLockManager& lock_manager = *database->LockManager();

    EXPECT_FALSE(lock_manager.ReadOnly());
    const std::string image = LockBytes();
    EXPECT_EQ(image.size(), 30u);
    EXPECT_EQ(image, LockFileImage(1, Entry("JPDiary") + Entry("KAMOKU") + Entry("KINSEN")));
    const std::vector<std::pair<std::string, int32_t>> ids = {{"JPDiary", 1}, {"kamoku", 2}, {"KINSEN", 3}};
    for (const auto& [name, id] : ids) {
        const int32_t index = lock_manager.FindTable(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_EQ(lock_manager.TableLockManagers()[static_cast<std::size_t>(index)]->TableID(), id);
    }
    // The file was written under another name and moved into place: nothing
    // else is left in the folder.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_->Path())) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"JPDiary.dat", "KAMOKU.dat", "KINSEN.dat", "vorkel.lck"}));
    // Registering a table already listed rewrites nothing.
    EXPECT_EQ(EntryOf(database, "KINSEN").TableID(), 3);
    EXPECT_EQ(LockBytes(), image);
}

TEST_F(LockFileTest, TablesRegisteredElsewhereAreSeenAtTheNextRegistration) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    TVORKELSessionManager first(&GetEngineManager());
    TVORKELSessionManager second(&GetEngineManager());
    TVORKELDatabaseManager* a = Open(first);
    TVORKELDatabaseManager* b = Open(second);

    EXPECT_EQ(EntryOf(a, "NewTable").TableID(), 4);
    EXPECT_EQ(b->LockManager()->FindTable("NewTable"), -1);  // known only after a reread
    EXPECT_EQ(EntryOf(b, "newtable").TableID(), 4);

    ASSERT_EQ(RunProbe({"try", Dir(), "Other", "read"}).Lines, std::vector<std::string>{"OK"});
    EXPECT_EQ(EntryOf(b, "Other").TableID(), 5);
    EXPECT_EQ(EntryOf(a, "OTHER").TableID(), 5);
    EXPECT_EQ(ListedNames(LockBytes()), (std::vector<std::string>{"JPDiary", "KAMOKU", "KINSEN", "NewTable", "Other"}));
    EXPECT_EQ(UpdateCountOf(LockBytes()), 3);
}

TEST_F(LockFileTest, ProcessesRegisteringAtOnceGetDistinctIdsAndNoneIsReadOnly) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    // Every process starts while no lock file exists: they race to create it
    // and then to register their table.
    std::vector<std::unique_ptr<ProbeProcess>> probes;
    const int count = 8;
    for (int i = 1; i <= count; ++i) {
        probes.push_back(std::make_unique<ProbeProcess>(std::vector<std::string>{
            "hold", Dir(), "Table" + std::to_string(i), "write", os_test::kHoldUntilStopped, "--timeout-ms", "60000"}));
    }
    for (auto& probe : probes) ASSERT_EQ(probe->ReadLine(), "HELD");

    const std::vector<std::string> names = ListedNames(LockBytes());
    ASSERT_EQ(names.size(), 3u + count);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"JPDiary", "KAMOKU", "KINSEN"}));
    std::map<std::string, int32_t> ids;
    for (std::size_t i = 0; i < names.size(); ++i) ids[names[i]] = static_cast<int32_t>(i) + 1;
    EXPECT_EQ(ids.size(), names.size()) << "a table is listed twice";
    for (int i = 1; i <= count; ++i) {
        const std::string name = "Table" + std::to_string(i);
        ASSERT_TRUE(ids.contains(name)) << name;
        // Each holds its table's bytes for real: no process fell back to
        // read-only. Neighbouring tables' bytes belong to other processes.
        ExpectLockedExactly(LockPath(), WriteRange(ids[name]), kWriteLockRange, false);
        ExpectLockedExactly(LockPath(), TransByte(ids[name]), 1, false);
    }
    for (auto& probe : probes) probe->Stop();
    ExpectNoProtocolLock(LockPath());
}

TEST_F(LockFileTest, UpdateCountWrapsFromTheLargestIntegerToOne) {
    MakeTables({"JPDiary"});
    {
        TVORKELSessionManager session(&GetEngineManager());
        Open(session);
    }
    std::string image = LockBytes();
    platform::WriteLE<int32_t>(image.data(), 0, 2147483647);
    os_test::WriteBytes(LockPath(), image);

    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = Open(session);
    EXPECT_EQ(EntryOf(database, "KINSEN").TableID(), 2);
    EXPECT_EQ(UpdateCountOf(LockBytes()), 1);
    EXPECT_EQ(ListedNames(LockBytes()), (std::vector<std::string>{"JPDiary", "KINSEN"}));
}

TEST_F(LockFileTest, TheTable4097RaisesDatabaseFull) {
    std::string entries;
    for (int i = 1; i <= TVORKELDatabaseLockManager::MaxTables; ++i) {
        const std::string number = std::to_string(i);
        std::string name(1, 'T');
        name.append(4 - number.size(), '0');
        name += number;
        entries += Entry(name);
    }
    const std::string image = LockFileImage(5, entries);
    os_test::WriteBytes(LockPath(), image);

    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = Open(session);
    EXPECT_EQ(EntryOf(database, "T0002").TableID(), 2);
    EXPECT_EQ(EntryOf(database, "T4096").TableID(), 4096);
    try {
        EntryOf(database, "Extra");
        FAIL() << "no error";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorCode, 9480);
        EXPECT_STREQ(error.what(), ("VORKEL Engine Error # 9480 The database '" + Dir() +
                                    "' is full and cannot contain any more tables")
                                       .c_str());
    }
    EXPECT_EQ(LockBytes(), image);
    // The list's write lock was given back.
    ExpectNoProtocolLock(LockPath());
}

TEST_F(LockFileTest, DamagedLockFilesRaiseHeaderCorrupt) {
    std::string too_many;
    for (int i = 0; i <= TVORKELDatabaseLockManager::MaxTables; ++i) too_many += Entry("A");
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"shorter than its header", std::string("\x01\x00\x00", 3)},
        {"total length below 4", LockFileImage(1, "", 3)},
        {"total length beyond any list", LockFileImage(1, Entry("A"), 0x7FFFFFFF)},
        {"total length beyond the file", LockFileImage(1, Entry("A"), 100)},
        {"entry beyond the list", LockFileImage(1, "\x05" "ABC")},
        {"more than 4,096 entries", LockFileImage(1, too_many)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        os_test::WriteBytes(LockPath(), c.image);
        TVORKELSessionManager session(&GetEngineManager());
        try {
            Open(session);
            ADD_FAILURE() << "no error";
        } catch (const EVORKELEngineError& error) {
            EXPECT_EQ(error.ErrorCode, 8961);
        }
        EXPECT_EQ(LockBytes(), c.image);
    }
}

TEST_F(LockFileTest, ListsThatLoseOrChangeKnownEntriesRaiseHeaderCorrupt) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"an entry lost", LockFileImage(7, Entry("JPDiary") + Entry("KAMOKU"))},
        {"an entry renamed", LockFileImage(7, Entry("JPDiary") + Entry("KAMOKX") + Entry("KINSEN"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(LockPath());
        TVORKELSessionManager session(&GetEngineManager());
        TVORKELDatabaseManager* database = Open(session);
        os_test::WriteBytes(LockPath(), c.image);
        try {
            EntryOf(database, "NewTable");
            ADD_FAILURE() << "no error";
        } catch (const EVORKELEngineError& error) {
            EXPECT_EQ(error.ErrorCode, 8961);
        }
        EXPECT_EQ(database->LockManager()->TableLockManagers().size(), 3u);
    }
}

TEST_F(LockFileTest, WriteLockGivesBackItsOwnReadByteInsteadOfWaitingForItself) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELTableLockManager& entry = EntryOf(Open(session), "KINSEN");

    ASSERT_TRUE(entry.ReadLock());
    EXPECT_TRUE(entry.WriteLock(true));
    EXPECT_FALSE(entry.LockStates().Contains(lsReadLocked));
    EXPECT_TRUE(entry.LockStates().Contains(lsWriteLocked));
    EXPECT_TRUE(entry.LockStates().Contains(lsTransLocked));
    ExpectLockedExactly(LockPath(), WriteRange(3), kWriteLockRange);
    ExpectLockedExactly(LockPath(), TransByte(3), 1);
    entry.ReadUnlock();  // the read byte is gone already: nothing to release
    entry.WriteUnlock(true);
    EXPECT_TRUE(entry.LockStates().Empty());
    ExpectNoProtocolLock(LockPath());
}

TEST_F(LockFileTest, LocksAlreadyCoveredTakeNothingMore) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELTableLockManager& entry = EntryOf(Open(session), "KAMOKU");

    ASSERT_TRUE(entry.TransLock());
    EXPECT_FALSE(entry.TransLock());
    EXPECT_FALSE(entry.ReadLock());  // the transaction byte covers reading
    // The transaction byte was held before: the write range is taken, the answer is false.
    EXPECT_FALSE(entry.WriteLock(false));
    EXPECT_EQ(entry.LockStates(), TVORKELLockStates::FromByte(0b110));
    EXPECT_FALSE(entry.WriteLock(true));
    ExpectLockedExactly(LockPath(), WriteRange(2), kWriteLockRange);
    entry.WriteUnlock(false);
    EXPECT_EQ(entry.LockStates(), TVORKELLockStates::FromByte(0b100));
    ExpectLockedExactly(LockPath(), TransByte(2), 1);
    entry.TransUnlock();
    EXPECT_TRUE(entry.LockStates().Empty());
    ExpectNoProtocolLock(LockPath());
}

TEST_F(LockFileTest, AnotherProcessWriteLockMakesReadLocksFailAfterTheTimeout) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    ProbeProcess writer({"hold", Dir(), "KINSEN", "write", os_test::kHoldUntilStopped});
    ASSERT_EQ(writer.ReadLine(), "HELD");

    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "read", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"ERROR 10225 VORKEL Engine Error # 10225 Cannot read lock the table 'KINSEN'"});
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELTableLockManager& entry = EntryOf(Open(session), "KINSEN");
    try {
        entry.ReadLock();
        FAIL() << "no error";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorCode, 10225);
        EXPECT_STREQ(error.what(), "VORKEL Engine Error # 10225 Cannot read lock the table 'KINSEN'");
    }
    EXPECT_TRUE(entry.LockStates().Empty());
    // Other tables are not touched by it.
    EXPECT_EQ(RunProbe({"try", Dir(), "KAMOKU", "write", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"OK"});
    writer.Stop();
    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "read"}).Lines, std::vector<std::string>{"OK"});
}

TEST_F(LockFileTest, FailedWriteLockGivesBackTheTransactionByteItTook) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = Open(session);
    TVORKELTableLockManager& entry = EntryOf(database, "KINSEN");
    {
        ProbeProcess reader({"hold", Dir(), "KINSEN", "read", os_test::kHoldUntilStopped});
        ASSERT_EQ(reader.ReadLine(), "HELD");
        try {
            entry.WriteLock(true);
            FAIL() << "no error";
        } catch (const EVORKELEngineError& error) {
            EXPECT_EQ(error.ErrorCode, 10227);
            EXPECT_STREQ(error.what(), "VORKEL Engine Error # 10227 Cannot write lock the table 'KINSEN'");
        }
        EXPECT_TRUE(entry.LockStates().Empty());
        EXPECT_FALSE(SeenLock(LockPath(), TransByte(3), 1).Locked);
    }
    {
        ProbeProcess transaction({"hold", Dir(), "KINSEN", "trans", os_test::kHoldUntilStopped});
        ASSERT_EQ(transaction.ReadLine(), "HELD");
        try {
            entry.TransLock();
            FAIL() << "no error";
        } catch (const EVORKELEngineError& error) {
            EXPECT_EQ(error.ErrorCode, 10229);
            EXPECT_STREQ(error.what(),
                         ("VORKEL Engine Error # 10229 Transaction cannot lock the database '" + Dir() + "'").c_str());
        }
        // A writer inside its own transaction waits for no transaction byte.
        EXPECT_FALSE(entry.WriteLock(false));
        entry.WriteUnlock(false);
        EXPECT_TRUE(entry.LockStates().Empty());
    }
}

TEST_F(LockFileTest, AnotherProcessSeesTheLockBytesOfTheLayout) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    ASSERT_EQ(TransByte(3), kTransLockByte - 3);
    ASSERT_EQ(WriteRange(3), kWriteLockByte - 3 * kWriteLockRange);
    {
        ProbeProcess holder({"hold", Dir(), "KINSEN", "write", os_test::kHoldUntilStopped});
        ASSERT_EQ(holder.ReadLine(), "HELD");
        ExpectLockedExactly(LockPath(), kTransLockByte - 3, 1);
        ExpectLockedExactly(LockPath(), kWriteLockByte - 3 * kWriteLockRange, kWriteLockRange);
        EXPECT_FALSE(SeenLock(LockPath(), kWriteLockByte - 2 * kWriteLockRange, kWriteLockRange).Locked);
    }
    {
        ProbeProcess holder({"hold", Dir(), "KINSEN", "trans", os_test::kHoldUntilStopped});
        ASSERT_EQ(holder.ReadLine(), "HELD");
        ExpectLockedExactly(LockPath(), kTransLockByte - 3, 1);
        EXPECT_FALSE(SeenLock(LockPath(), kWriteLockByte - 3 * kWriteLockRange, kWriteLockRange).Locked);
    }
    {
        ProbeProcess holder({"hold", Dir(), "KINSEN", "read", os_test::kHoldUntilStopped});
        ASSERT_EQ(holder.ReadLine(), "HELD");
        // One byte at a random slot of the table's range: 1 to 65,534.
        const TSeenLock seen = SeenLock(LockPath(), kWriteLockByte - 3 * kWriteLockRange, kWriteLockRange);
        EXPECT_TRUE(seen.Locked);
        EXPECT_EQ(seen.Length, 1);
        EXPECT_GE(seen.Start, kWriteLockByte - 3 * kWriteLockRange);
        EXPECT_LE(seen.Start, kWriteLockByte - 3 * kWriteLockRange + 65533);
        EXPECT_FALSE(SeenLock(LockPath(), kTransLockByte - 3, 1).Locked);
    }
    ExpectNoProtocolLock(LockPath());
}

TEST_F(LockFileTest, DatabaseLocksCoverEveryTableAndMarkTheEntries) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = Open(session);
    TVORKELDatabaseLockManager& lock_manager = *database->LockManager();
    TVORKELTableLockManager& entry = EntryOf(database, "KAMOKU");

    lock_manager.TransLockDatabase();
    ExpectLockedExactly(LockPath(), kTransLockByte - 4096, 4096);
    EXPECT_TRUE(entry.LockStates().Contains(lsTransLocked));
    EXPECT_EQ(RunProbe({"try", Dir(), "JPDiary", "trans", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"ERROR 10229 VORKEL Engine Error # 10229 Transaction cannot lock the database '" +
                                       Dir() + "'"});
    lock_manager.TransUnlockDatabase();

    lock_manager.TransWriteLockDatabase();
    ExpectLockedExactly(LockPath(), kWriteLockByte - 4096 * kWriteLockRange, 4096 * kWriteLockRange);
    EXPECT_TRUE(entry.LockStates().Contains(lsWriteLocked));
    EXPECT_FALSE(entry.WriteLock(true));  // held through the database
    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "read", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"ERROR 10225 VORKEL Engine Error # 10225 Cannot read lock the table 'KINSEN'"});
    // Both at once, as a commit over all tables holds them: the ranges meet
    // and the system reports them as one.
    lock_manager.TransLockDatabase();
    ExpectLockedExactly(LockPath(), kWriteLockByte - 4096 * kWriteLockRange, 4096 * kWriteLockRange + 4096);
    lock_manager.TransWriteUnlockDatabase();
    lock_manager.TransUnlockDatabase();
    EXPECT_TRUE(entry.LockStates().Empty());
    ExpectNoProtocolLock(LockPath());
}

TEST_F(LockFileTest, LockFileHeldByAnotherOpenIsWaitedForUntilTheTimeout) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    {
        TVORKELSessionManager session(&GetEngineManager());
        Open(session);
    }
    vorkellb::TOSFileHandle holder = vorkellb::OSOpenFile(LockPath(), false, true, false, false);
    ASSERT_GT(holder, 0);
    {
        // Held past the timeout: an error, not a read-only database.
        TVORKELSessionManager session(&GetEngineManager());
        try {
            Open(session);
            FAIL() << "no error";
        } catch (const EVORKELEngineError& error) {
            EXPECT_EQ(error.ErrorCode, 11013);
        }
    }
    // Released while the open waits: the database opens for writing.
    OverrideLockFileTimeouts(60000);
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = nullptr;
    std::thread opener([&] { database = Open(session); });
    vorkellb::OSSleep(50);
    vorkellb::OSCloseFile(holder);
    opener.join();
    ASSERT_NE(database, nullptr);
    EXPECT_FALSE(database->ReadOnly());
    EXPECT_EQ(EntryOf(database, "KINSEN").TableID(), 3);
}

TEST_F(LockFileTest, ProgramStartingWhileAnotherHoldsTheLockFileIsNotLeftReadOnly) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    {
        TVORKELSessionManager session(&GetEngineManager());
        Open(session);
    }
    ProbeProcess first({"open", LockPath(), "exclusive", "300"});
    ASSERT_EQ(first.ReadLine(), "OPEN");
    ProbeProcess second({"hold", Dir(), "KINSEN", "write", os_test::kHoldUntilStopped, "--timeout-ms", "60000"});
    ASSERT_EQ(second.ReadLine(), "HELD");
    // It holds the table for real, which a read-only database never does.
    ExpectLockedExactly(LockPath(), WriteRange(3), kWriteLockRange);
}

TEST_F(LockFileTest, FolderWithoutWritePermissionOpensReadOnly) {
    MakeTables({"JPDiary"});
    namespace fs = std::filesystem;
    fs::permissions(dir_->Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    if (geteuid() != 0) {
        TVORKELSessionManager session(&GetEngineManager());
        TVORKELDatabaseManager* database = Open(session);
        EXPECT_TRUE(database->ReadOnly());
        TVORKELTableLockManager& entry = EntryOf(database, "JPDiary");
        EXPECT_TRUE(entry.ReadLock());
        entry.ReadUnlock();
        EXPECT_FALSE(fs::exists(LockPath()));
        return;
    }
    // Root may write into a folder without write permission: the program
    // runs as an unprivileged user instead.
    const os_test::ProbeResult held = RunProbeAsNobody({"hold", Dir(), "JPDiary", "write", "0"}, Dir());
    if (held.Status == kNobodyCannotReach || held.Status == kCannotBecomeNobody) {
        GTEST_SKIP() << "running as root, which writes into any folder, and the user nobody cannot run the probe "
                        "on this folder (status "
                     << held.Status << ")";
    }
    // The database opens without an error; the write lock is had at once
    // and without effect, since no lock file could be made.
    EXPECT_EQ(held.Lines, std::vector<std::string>{"HELD"});
    EXPECT_EQ(held.Status, 0);
    EXPECT_EQ(RunProbeAsNobody({"create", Dir(), "NewTable", "ID:INTEGER"}, Dir()).Lines,
              std::vector<std::string>{
                  "ERROR 11013 VORKEL Engine Error # 11013 Access denied to table or backup file 'NewTable'"});
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_->Path())) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>{"JPDiary.dat"});
}

// Something under the lock file's name that is no usable file (a folder, a
// link that loops, a FIFO) is an error of the lock file, never a read-only
// database in which every lock succeeds and two processes write unguarded.
TEST_F(LockFileTest, LockFileNameHeldByNoUsableFileRaisesInsteadOfLockingNothing) {
    struct Case {
        const char* What;
        std::function<void(const std::string&)> Make;
        uint16_t Code;
    };
    const std::vector<Case> cases = {
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }, vorkelcn::VORKEL_OSEACCES},
        {"link loop", [](const std::string& path) { std::filesystem::create_symlink("vorkel.lck", path); },
         vorkelcn::VORKEL_OSEACCES},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, vorkelcn::VORKEL_OSENODEV},
    };
    MakeTables({"KINSEN"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(LockPath());
        c.Make(LockPath());
        // The fixture's wait, and a wait that ends before the tries to make
        // the file do, as a process held up on a loaded machine sees it.
        for (const uint32_t wait : {kShortTimeout, 1u}) {
            SCOPED_TRACE(wait);
            OverrideLockFileTimeouts(wait);
            TVORKELSessionManager session(&GetEngineManager());
            try {
                Open(session);
                ADD_FAILURE() << "the database opened";
            } catch (const EVORKELEngineError& error) {
                EXPECT_EQ(error.ErrorCode, c.Code);
                // Named as the lock file, with this system's separators.
                EXPECT_NE(std::string(error.what()).find("/vorkel.lck'"), std::string::npos) << error.what();
            }
        }
        OverrideLockFileTimeouts(kShortTimeout);
        // Another process cannot take a lock it would only pretend to hold.
        const os_test::ProbeResult held = RunProbe({"try", Dir(), "KINSEN", "write"});
        EXPECT_EQ(held.Status, 1);
        ASSERT_EQ(held.Lines.size(), 1u);
        EXPECT_EQ(held.Lines[0].rfind("ERROR " + std::to_string(c.Code), 0), 0u) << held.Lines[0];
    }
}

TEST_F(LockFileTest, LockFileWithoutWritePermissionMakesEveryLockSucceedWithoutEffect) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    {
        TVORKELSessionManager session(&GetEngineManager());
        Open(session);
    }
    const std::string image = LockBytes();
    std::filesystem::permissions(LockPath(), std::filesystem::perms::owner_read);
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = Open(session);
    EXPECT_TRUE(database->ReadOnly());
    EXPECT_TRUE(database->LockManager()->ReadOnly());
    TVORKELTableLockManager& entry = EntryOf(database, "NewTable");
    EXPECT_TRUE(entry.ReadLock());
    EXPECT_TRUE(entry.WriteLock(true));
    ExpectNoProtocolLock(LockPath());
    entry.WriteUnlock(true);
    EXPECT_EQ(LockBytes(), image);
}

TEST_F(LockFileTest, InMemoryDatabaseKeepsItsLockFileInMemory) {
    // A lock file written to disk by mistake would land in the working
    // folder: make that this test's own empty folder, so that one another
    // program left behind cannot be taken for it.
    struct WorkingFolder {
        std::filesystem::path Previous = std::filesystem::current_path();
        explicit WorkingFolder(const std::string& folder) { std::filesystem::current_path(folder); }
        ~WorkingFolder() { std::filesystem::current_path(Previous); }
    } working(Dir());
    ASSERT_FALSE(std::filesystem::exists("vorkel.lck"));
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = session.OpenDatabase("Memory", "", false, false, false);
    ASSERT_TRUE(database->InMemory());
    EXPECT_TRUE(database->LockManager()->LockFile().InMemory());
    EXPECT_FALSE(database->ReadOnly());
    EXPECT_EQ(EntryOf(database, "Scratch").TableID(), 1);
    EXPECT_TRUE(GetEngineManager().FileRegistry().FileExists("vorkel.lck", true, true));
    EXPECT_FALSE(std::filesystem::exists("vorkel.lck"));
    TVORKELSessionManager other(&GetEngineManager());
    EXPECT_EQ(EntryOf(other.OpenDatabase("MEMORY", "", false, false, false), "Scratch").TableID(), 1);
}

// A process that opened the database before its lock file was deleted,
// renamed away or replaced by a copy holds its locks on a file nobody else
// uses: another process, opening afterwards, gets the same table's write
// lock on the file now under the name. Every lock that lets this process
// write must be refused instead of being taken unopposed.
TEST_F(LockFileTest, LockFileGoneFromUnderItsNameRefusesEveryWriteLock) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }},
        {"renamed away", [](const std::string& path) { std::filesystem::rename(path, path + ".old"); }},
        {"replaced by a copy",
         [](const std::string& path) {
             std::filesystem::copy_file(path, path + ".copy");
             std::filesystem::rename(path + ".copy", path);
         }},
    };
    const std::string moved =
        "VORKEL Engine Error # 11025 The table or backup file '" + LockPath() + "' has been moved";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(LockPath());
        std::filesystem::remove(LockPath() + ".old");
        MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
        TVORKELSessionManager session(&GetEngineManager());
        TVORKELDatabaseManager* database = Open(session);
        TVORKELTableLockManager& entry = EntryOf(database, "KINSEN");
        // Sound while the file stands: the lock is had and given back.
        EXPECT_FALSE(entry.WriteLock(false));
        entry.WriteUnlock(false);

        c.change(LockPath());
        ProbeProcess other({"hold", Dir(), "KINSEN", "write", os_test::kHoldUntilStopped});
        ASSERT_EQ(other.ReadLine(), "HELD");

        const std::vector<std::pair<const char*, std::function<void()>>> locks = {
            {"write lock", [&] { entry.WriteLock(false); }},
            {"write lock with the transaction byte", [&] { entry.WriteLock(true); }},
            {"transaction lock", [&] { entry.TransLock(); }},
            {"database write lock", [&] { database->LockManager()->TransWriteLockDatabase(); }},
            {"registering a table", [&] { EntryOf(database, "NewTable"); }},
        };
        for (const auto& [what, lock] : locks) {
            SCOPED_TRACE(what);
            try {
                lock();
                ADD_FAILURE() << "taken without exclusion";
            } catch (const EVORKELEngineError& error) {
                EXPECT_EQ(error.ErrorCode, 11025);
                EXPECT_EQ(error.what(), moved);
            }
            EXPECT_TRUE(entry.LockStates().Empty());
        }
        other.Stop();
    }
}

// The check of the lock file under its name finds a file spelt in another
// letter case on disk, and still notices when that file is replaced.
TEST_F(LockFileTest, ALockFileSpeltInAnotherCaseIsCheckedUnderItsOwnSpelling) {
    MakeTables({"KINSEN"});
    {
        TVORKELSessionManager session(&GetEngineManager());
        Open(session);
    }
    const std::string upper = Dir() + "/VORKEL.LCK";
    std::filesystem::rename(LockPath(), upper);
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = Open(session);
    ASSERT_FALSE(std::filesystem::exists(LockPath()));
    TVORKELTableLockManager& entry = EntryOf(database, "KINSEN");
    EXPECT_FALSE(entry.WriteLock(false));
    entry.WriteUnlock(false);

    std::filesystem::copy_file(upper, upper + ".copy");
    std::filesystem::rename(upper + ".copy", upper);
    try {
        entry.WriteLock(false);
        ADD_FAILURE() << "taken on a lock file no longer under its name";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorCode, 11025);
    }
    EXPECT_TRUE(entry.LockStates().Empty());
}

// A zero-byte lock file, as a creation cut short leaves it, is set up afresh
// from the folder's tables by the next process that opens the database; while
// a process still holds a table lock on it, it is refused and left alone.
TEST_F(LockFileTest, EmptyLockFileHeldByNobodyIsSetUpAfresh) {
    MakeTables({"JPDiary", "KAMOKU", "KINSEN"});
    os_test::WriteBytes(LockPath(), "");
    {
        ProbeProcess holder({"lock", LockPath(), std::to_string(WriteRange(2)), "1", os_test::kHoldUntilStopped});
        ASSERT_EQ(holder.ReadLine(), "LOCKED");
        EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "write", "--timeout-ms", "200"}).Lines,
                  std::vector<std::string>{"ERROR 8961 VORKEL Engine Error # 8961 Header information corrupt in the table '" +
                                           LockPath() + "'"});
        EXPECT_EQ(LockBytes(), "");
        holder.Stop();
    }

    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "write", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"OK"});
    const std::string image = LockBytes();
    ASSERT_GE(image.size(), 8u);
    EXPECT_EQ(UpdateCountOf(image), 1);
    std::vector<std::string> names = ListedNames(image);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"JPDiary", "KAMOKU", "KINSEN"}));
    EXPECT_EQ(image.size(), 8u + 8 + 7 + 7);
    // This process reads the same list and gets the same IDs.
    TVORKELSessionManager session(&GetEngineManager());
    TVORKELDatabaseManager* database = Open(session);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(EntryOf(database, ListedNames(image)[i]).TableID(), static_cast<int32_t>(i) + 1);
    }
    ExpectNoProtocolLock(LockPath());
}

}  // namespace
