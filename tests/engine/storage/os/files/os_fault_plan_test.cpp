// The fault plan of the operating-system layer: the chosen call of a kind
// fails with the plan's error (or writes only half), the others pass, calls
// are counted per kind, a sticky plan keeps failing, and clearing the plan
// turns the seam off.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/storage/os/files/os_fault_plan.h"
#include "engine/storage/os/files/os_files.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace {

using namespace vorkellb;

class OSFaultPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = OSCreateFile(dir_ / "f.bin", false, false);
        ASSERT_GT(handle_, 0);
    }
    void TearDown() override {
        // Google Test runs TearDown even after a failed ASSERT, so a plan left set by a test that
        // stopped early does not reach the next one. It is cleared before the close.
        OSClearFaultPlan();
        if (handle_ > 0) OSCloseFile(handle_);
    }
    os_test::ScratchDir dir_;
    TOSFileHandle handle_ = 0;
};

TEST_F(OSFaultPlanTest, TheChosenCallOfEachKindFailsWithThePlansError) {
    const char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char back[8] = {};
    struct TCase {
        TOSFaultKind Kind;
        int Error;
    };
    for (const TCase c : {TCase{TOSFaultKind::Write, ENOSPC}, TCase{TOSFaultKind::Read, EIO},
                          TCase{TOSFaultKind::Truncate, EIO}, TCase{TOSFaultKind::Flush, EIO}}) {
        // Runs before the plan is set and leaves 8 bytes for the read case. The count of 3
        // expected below covers the calls made under the plan, not this write.
        ASSERT_EQ(OSWriteFileAt(handle_, data, 8, 0), 8);
        // The plan hits call 2 of its kind and is neither partial nor sticky, so call 1 passes,
        // call 2 fails and call 3 passes again.
        OSSetFaultPlan({c.Kind, 2, c.Error, false, false});
        auto call = [&]() -> bool {
            switch (c.Kind) {
                case TOSFaultKind::Write: return OSWriteFileAt(handle_, data, 8, 0) == 8;
                case TOSFaultKind::Read: return OSReadFileAt(handle_, back, 8, 0) == 8;
                case TOSFaultKind::Truncate: return OSSetFileSize(handle_, 8);
                case TOSFaultKind::Flush: return OSFlushFile(handle_);
                case TOSFaultKind::Remove:
                case TOSFaultKind::Rename: break;  // file-name calls: not among these cases
            }
            return false;
        };
        EXPECT_TRUE(call());
        EXPECT_FALSE(OSFaultTriggered());
        // Cleared so that the value checked next can only come from the failing call.
        errno = 0;
        EXPECT_FALSE(call());
        EXPECT_EQ(errno, c.Error);
        EXPECT_TRUE(OSFaultTriggered());
        EXPECT_TRUE(call());
        EXPECT_EQ(OSFaultCallCount(c.Kind), 3);
        OSClearFaultPlan();
    }
}

TEST_F(OSFaultPlanTest, APartialWriteWritesHalfAndAStickyPlanKeepsFailing) {
    const std::string data(10, 'x');
    OSSetFaultPlan({TOSFaultKind::Write, 1, 0, true, false});
    // A partial write reports the 5 bytes it wrote, not an error, and the file size agrees.
    EXPECT_EQ(OSWriteFileAt(handle_, data.data(), 10, 0), 5);
    EXPECT_EQ(OSGetFileSize(handle_), 5);
    EXPECT_EQ(OSWriteFile(handle_, data.data(), 10), 10);

    // Sticky from call 2 on: the first write passes, and the later ones fail through either write
    // function, since both count as the same kind.
    OSSetFaultPlan({TOSFaultKind::Write, 2, ENOSPC, false, true});
    EXPECT_EQ(OSWriteFileAt(handle_, data.data(), 10, 0), 10);
    EXPECT_EQ(OSWriteFileAt(handle_, data.data(), 10, 0), -1);
    EXPECT_EQ(OSWriteFile(handle_, data.data(), 10), -1);
    EXPECT_EQ(errno, ENOSPC);
    OSClearFaultPlan();
    EXPECT_EQ(OSWriteFile(handle_, data.data(), 10), 10);
}

}  // namespace
