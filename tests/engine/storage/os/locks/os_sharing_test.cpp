// Sharing of opens between two processes: this test and a vorkel-probe run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/os/files/os_shared_files.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace {

using namespace vorkellb;
using os_test::ProbeProcess;
using os_test::ProbeResult;
using os_test::ReadBytes;
using os_test::RunProbe;
using os_test::ScratchDir;

const std::string kContents = "bytes that must survive";

// The whole line a probe run prints when it is refused. The tests compare it exactly, so the name
// must be spelt as it was passed to the probe.
std::string InUse(const std::string& name) {
    return "ERROR 11013 VORKEL Engine Error # 11013 Access denied to table or backup file '" + name + "'";
}

class OSSharingTest : public testing::Test {
protected:
    void SetUp() override { os_test::WriteBytes(name_, kContents); }

    // Catches a refused operation that still did something: a create that emptied the file, a
    // delete that removed it, or a rename that moved it.
    void ExpectUntouched() {
        EXPECT_EQ(ReadBytes(name_), kContents);
        EXPECT_FALSE(std::filesystem::exists(moved_));
    }

    // Stays declared ahead of the two paths, because members are initialised in declaration order
    // and both paths are built from it.
    ScratchDir dir_;
    const std::string name_ = dir_ / "KINSEN.dat";
    const std::string moved_ = dir_ / "Moved.dat";
};

TEST_F(OSSharingTest, AnExclusiveOpenElsewhereRefusesEveryOpenDeleteRenameAndCreateHere) {
    ProbeProcess holder({"open", name_, "exclusive", os_test::kHoldUntilStopped});
    // The probe's line confirms that it has the file open. Without waiting for it, the opens below
    // could run first and succeed.
    ASSERT_EQ(holder.ReadLine(), "OPEN");

    EXPECT_EQ(OSOpenFile(name_, false, false, false, false), -11013);
    EXPECT_EQ(OSOpenFile(name_, true, false, false, false), -11013);
    EXPECT_EQ(OSOpenFile(name_, false, true, false, false), -11013);
    // Another spelling must reach the same file and meet the same refusal. If letter case counted,
    // the result would be -11010, as for a missing file.
    EXPECT_EQ(OSOpenFile(dir_ / "kinsen.DAT", false, false, false, false), -11013);
    EXPECT_EQ(OSErrorToEngineCode(), 11013);
    EXPECT_EQ(OSCreateFile(name_, false, false), -11013);
    // Delete and rename return only a bool, so the reason for the failure is read separately,
    // right after each call.
    EXPECT_FALSE(OSDeleteFile(name_));
    EXPECT_EQ(OSErrorToEngineCode(), 11013);
    EXPECT_FALSE(OSRenameFile(name_, moved_));
    EXPECT_EQ(OSErrorToEngineCode(), 11013);
    ExpectUntouched();

    holder.Stop();
    // An exclusive open is the strictest check here: it also fails if one of the refused opens
    // above left a share of the file behind in this process.
    TOSFileHandle handle = OSOpenFile(name_, false, true, false, false);
    EXPECT_GT(handle, 0);
    OSCloseFile(handle);
}

TEST_F(OSSharingTest, AnExclusiveOpenHereRefusesTheOtherProcess) {
    TOSFileHandle handle = OSOpenFile(name_, false, true, false, false);
    ASSERT_GT(handle, 0);

    const std::vector<std::vector<std::string>> attempts = {
        {"tryopen", name_, "shared"},
        {"tryopen", name_, "exclusive"},
        {"trydelete", name_},
        {"tryrename", name_, moved_},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.front());
        ProbeResult result = RunProbe(attempt);
        // The rename is refused with the source name in its message, so one expected line serves
        // all four attempts.
        EXPECT_EQ(result.Lines, std::vector<std::string>{InUse(name_)});
        EXPECT_EQ(result.Status, 1);
    }
    ExpectUntouched();

    OSCloseFile(handle);
    // The order matters from here on: the rename needs the file under its old name, and the delete
    // then takes it under the new one.
    EXPECT_EQ(RunProbe({"tryopen", name_, "exclusive"}).Lines, std::vector<std::string>{"OK"});
    EXPECT_EQ(RunProbe({"tryrename", name_, moved_}).Lines, std::vector<std::string>{"OK"});
    EXPECT_EQ(ReadBytes(moved_), kContents);
    EXPECT_EQ(RunProbe({"trydelete", moved_}).Lines, std::vector<std::string>{"OK"});
    EXPECT_FALSE(std::filesystem::exists(moved_));
}

TEST_F(OSSharingTest, ASharedOpenAllowsAnotherSharedOpen) {
    ProbeProcess holder({"open", name_, "shared", os_test::kHoldUntilStopped});
    ASSERT_EQ(holder.ReadLine(), "OPEN");

    TOSFileHandle handle = OSOpenFile(name_, false, false, false, false);
    ASSERT_GT(handle, 0);
    char buffer[64] = {};
    // The buffer is larger than the file, so the count returned is the file's own length, 23
    // bytes, and not the 64 asked for.
    EXPECT_EQ(OSReadFile(handle, buffer, sizeof(buffer)), static_cast<int32_t>(kContents.size()));
    EXPECT_EQ(OSOpenFile(name_, false, true, false, false), -11013);
    EXPECT_FALSE(OSDeleteFile(name_));
    EXPECT_EQ(OSErrorToEngineCode(), 11013);

    // A third process shares it with both.
    EXPECT_EQ(RunProbe({"tryopen", name_, "shared"}).Lines, std::vector<std::string>{"OK"});
    EXPECT_EQ(RunProbe({"tryopen", name_, "exclusive"}).Lines, std::vector<std::string>{InUse(name_)});

    holder.Stop();
    // With the holder gone, the shared handle of this process alone must keep an exclusive open
    // out. Only after its close does the same probe get OK.
    EXPECT_EQ(RunProbe({"tryopen", name_, "exclusive"}).Lines, std::vector<std::string>{InUse(name_)});
    OSCloseFile(handle);
    EXPECT_EQ(RunProbe({"tryopen", name_, "exclusive"}).Lines, std::vector<std::string>{"OK"});
    ExpectUntouched();
}

// A file several users keep open (a table's journal): opened shared,
// created when asked, and removed at a close only when it is empty and
// nobody else holds it.
TEST_F(OSSharingTest, ASharedSideFileGoesOnlyWithItsLastUserAndOnlyEmpty) {
    const std::string side = dir_ / "KINSEN.jnl";
    // Without the create flag a missing file is an error and is not made. The size call then gives
    // -1, which keeps a missing file apart from an empty one, whose size is 0.
    EXPECT_EQ(OSOpenSharedFileAsSpelt(side, false), -11010);
    EXPECT_EQ(OSFileSizeAsSpelt(side), -1);
    TOSFileHandle handle = OSOpenSharedFileAsSpelt(side, true);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OSFileSizeAsSpelt(side), 0);

    // Held by another process: left.
    ProbeProcess holder({"open", side, "shared", os_test::kHoldUntilStopped});
    ASSERT_EQ(holder.ReadLine(), "OPEN");
    // The file is empty at this point, so the other process's open is the only thing that keeps
    // it. Leaving the file in place still counts as success.
    EXPECT_TRUE(OSCloseAndRemoveIfUnusedAsSpelt(handle, side));
    // The close resets the caller's variable to 0, and the same variable is used again for the
    // next open.
    EXPECT_EQ(handle, 0);
    EXPECT_TRUE(std::filesystem::exists(side));
    // Ends the other open before the next stage, so that there only the bytes written can be what
    // keeps the file.
    holder.Stop();

    // Holding bytes: left, whole.
    handle = OSOpenSharedFileAsSpelt(side, false);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(OSWriteFileAt(handle, kContents.data(), static_cast<int32_t>(kContents.size()), 0),
              static_cast<int32_t>(kContents.size()));
    EXPECT_TRUE(OSCloseAndRemoveIfUnusedAsSpelt(handle, side));
    EXPECT_EQ(ReadBytes(side), kContents);
    EXPECT_EQ(OSFileSizeAsSpelt(side), static_cast<int64_t>(kContents.size()));

    // Empty, and its last user: removed.
    handle = OSOpenSharedFileAsSpelt(side, false);
    ASSERT_GT(handle, 0);
    // Cutting the file back to 0 bytes takes away the last reason to keep it, so this close must
    // remove it.
    ASSERT_TRUE(OSSetFileSize(handle, 0));
    EXPECT_TRUE(OSCloseAndRemoveIfUnusedAsSpelt(handle, side));
    EXPECT_FALSE(std::filesystem::exists(side));
}

TEST_F(OSSharingTest, TheOtherProcessFindsTheFileInAnotherLetterCaseAndReportsAMissingOne) {
    EXPECT_EQ(RunProbe({"tryopen", dir_ / "kinsen.dat", "shared"}).Lines, std::vector<std::string>{"OK"});
    const std::string missing = dir_ / "Missing.dat";
    ProbeResult result = RunProbe({"tryopen", missing, "shared"});
    EXPECT_EQ(result.Lines, std::vector<std::string>{"ERROR 11010 VORKEL Engine Error # 11010 Table or backup file '" +
                                                     missing + "' does not exist"});
    EXPECT_EQ(result.Status, 1);
    result = RunProbe({"lock", missing, "0", "1", "0"});
    EXPECT_EQ(result.Status, 1);
    ASSERT_EQ(result.Lines.size(), 1u);
    // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(result.Lines[0].rfind("ERROR 11010 ", 0), 0u);
}

}  // namespace
