#include "engine/storage/os/locks/os_locks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/files/os_files.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace {

using namespace vorkellb;
using os_test::ProbeAnswer;
using os_test::ProbeProcess;
using os_test::ScratchDir;

constexpr int64_t kTop = 0x7FFFFFFFFFFFFFFF;

struct Range {
    const char* what;
    int64_t offset;
    int64_t length;
};

// Ranges of the engine's lock layout, most of them just below 2^63.
const Range kRanges[] = {
    {"first bytes", 0, 16},
    {"beyond the end of the file", 1000000, 4096},
    {"table list of the lock file", 0x7FFFFFFFFFFF0000, 0xFFFF},
    {"transaction byte of table 1", 0x7FFFFFFFFFFEFFFF, 1},
    {"transaction bytes of all tables", 0x7FFFFFFFFFFEF000, 0x1000},
    {"write range of table 1", 0x7FFFFFFFFFFDF001, 0xFFFF},
    {"write ranges of all tables", 0x7FFFFFFFEFFF0000, 0x0FFFF000},
    {"record 1", 0x7FFFFFFFFFFFFFFE, 1},
    {"every record of a table", kTop - 1000000000, 1000000000},
    {"semaphore 1", 0x7FFFFFFFC46535FE, 1},
};

// A file of its own in a scratch folder, opened shared through two handles.
class OSLockFileTest : public testing::Test {
protected:
    void SetUp() override {
        os_test::WriteBytes(name_, "lock target");
        first_ = OSOpenFile(name_, false, false, false, false);
        second_ = OSOpenFile(name_, false, false, false, false);
        ASSERT_GT(first_, 0);
        ASSERT_GT(second_, 0);
    }
    void TearDown() override {
        if (first_ > 0) OSCloseFile(first_);
        if (second_ > 0) OSCloseFile(second_);
    }

    ScratchDir dir_;
    const std::string name_ = dir_ / "locks.dat";
    TOSFileHandle first_ = 0;
    TOSFileHandle second_ = 0;
};

TEST_F(OSLockFileTest, WithinOneProcessAnOverlappingRangeIsRefused) {
    EXPECT_TRUE(OSLockFile(first_, 10, 5));
    EXPECT_FALSE(OSLockFile(first_, 10, 5));   // the same range through the same handle
    EXPECT_FALSE(OSLockFile(first_, 14, 5));   // overlapping through the same handle
    EXPECT_FALSE(OSLockFile(second_, 14, 5));  // overlapping through another handle
    EXPECT_FALSE(OSLockFile(second_, 5, 6));
    EXPECT_FALSE(OSLockFile(second_, 0, 100));
    EXPECT_TRUE(OSLockFile(first_, 15, 5));   // adjacent above
    EXPECT_TRUE(OSLockFile(second_, 5, 5));   // adjacent below

    EXPECT_TRUE(OSUnlockFile(first_, 10, 5));  // the neighbour (15, 5) stays locked
    EXPECT_TRUE(OSLockFile(second_, 10, 5));
    EXPECT_FALSE(OSLockFile(second_, 15, 1));
    EXPECT_TRUE(OSUnlockFile(first_, 15, 5));
    EXPECT_TRUE(OSLockFile(second_, 15, 1));
}

TEST_F(OSLockFileTest, UnlockingARangeNeverLockedFails) {
    ASSERT_TRUE(OSLockFile(first_, 10, 5));
    const Range never_locked[] = {
        {"inside the locked range", 11, 1},
        {"same start, longer", 10, 99},
        {"same start, shorter", 10, 4},
        {"elsewhere", 100, 1},
        {"near 2^63", 0x7FFFFFFFFFFFFFFE, 1},
    };
    for (const auto& r : never_locked) {
        SCOPED_TRACE(r.what);
        errno = 0;
        EXPECT_FALSE(OSUnlockFile(first_, r.offset, r.length));
        EXPECT_EQ(errno, ENOLCK);
    }
    EXPECT_FALSE(OSUnlockFile(second_, 10, 5));  // locked through the other handle
    EXPECT_FALSE(OSLockFile(second_, 10, 5));    // and still locked
    EXPECT_TRUE(OSUnlockFile(first_, 10, 5));
    EXPECT_FALSE(OSUnlockFile(first_, 10, 5));   // not twice
}

TEST_F(OSLockFileTest, RangesOfTheEngineLayoutLockAndUnlockWithinOneProcess) {
    for (const auto& r : kRanges) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(OSLockFile(first_, r.offset, r.length));
        EXPECT_FALSE(OSLockFile(second_, r.offset, r.length));
        EXPECT_FALSE(OSLockFile(second_, r.offset + r.length - 1, 1));
        EXPECT_TRUE(OSUnlockFile(first_, r.offset, r.length));
        EXPECT_TRUE(OSLockFile(second_, r.offset, r.length));
        EXPECT_TRUE(OSUnlockFile(second_, r.offset, r.length));
    }
}

// A run of locks released at once: the ranges held through the handle must
// cover the run exactly; otherwise nothing is released. Held: the ranges
// locked first; Run: the run unlocked; Free: the bytes another open can lock
// afterwards, Kept: those it cannot.
struct RunCase {
    const char* what;
    std::vector<Range> held;
    Range run;
    bool unlocked;
    std::vector<Range> free;
    std::vector<Range> kept;
};

const std::vector<RunCase> kRunCases = {
    {"one byte each", {{"", 10, 1}, {"", 11, 1}, {"", 12, 1}, {"", 13, 1}}, {"", 10, 4}, true, {{"", 10, 4}}, {}},
    {"neighbours stay", {{"", 9, 1}, {"", 10, 1}, {"", 11, 1}, {"", 12, 1}}, {"", 10, 2}, true, {{"", 10, 2}},
     {{"", 9, 1}, {"", 12, 1}}},
    {"ranges of several bytes", {{"", 20, 3}, {"", 23, 2}}, {"", 20, 5}, true, {{"", 20, 5}}, {}},
    {"a gap", {{"", 10, 1}, {"", 11, 1}, {"", 13, 1}}, {"", 10, 4}, false, {{"", 12, 1}},
     {{"", 10, 1}, {"", 11, 1}, {"", 13, 1}}},
    {"past the last held", {{"", 10, 1}, {"", 11, 1}}, {"", 10, 3}, false, {{"", 12, 1}}, {{"", 10, 1}, {"", 11, 1}}},
    {"ending inside a range", {{"", 10, 1}, {"", 11, 4}}, {"", 10, 3}, false, {}, {{"", 10, 1}, {"", 14, 1}}},
    {"starting inside a range", {{"", 10, 5}}, {"", 11, 2}, false, {}, {{"", 10, 1}, {"", 12, 1}}},
    {"record bytes near 2^63", {{"", kTop - 3, 1}, {"", kTop - 2, 1}, {"", kTop - 1, 1}}, {"", kTop - 3, 3}, true,
     {{"", kTop - 3, 3}}, {}},
    {"one range from the middle of a run", {{"", 10, 1}, {"", 11, 1}, {"", 12, 1}, {"", 13, 1}}, {"", 11, 1}, true,
     {{"", 11, 1}}, {{"", 10, 1}, {"", 12, 1}, {"", 13, 1}}},
    {"a run's first and last ranges", {{"", 12, 2}, {"", 10, 2}, {"", 14, 2}}, {"", 10, 4}, true, {{"", 10, 4}},
     {{"", 14, 1}, {"", 15, 1}}},
    {"across ranges of two lengths", {{"", 10, 2}, {"", 12, 2}, {"", 14, 1}, {"", 15, 1}, {"", 16, 1}},
     {"", 12, 4}, true, {{"", 12, 4}}, {{"", 10, 1}, {"", 11, 1}, {"", 16, 1}}},
    {"starting inside a range of a run", {{"", 10, 2}, {"", 12, 2}, {"", 14, 2}}, {"", 11, 4}, false, {},
     {{"", 10, 1}, {"", 11, 1}, {"", 15, 1}}},
    {"ending inside a range of a run", {{"", 10, 2}, {"", 12, 2}, {"", 14, 2}}, {"", 10, 3}, false, {},
     {{"", 10, 1}, {"", 12, 1}, {"", 13, 1}}},
    {"a run and its neighbour locked the other way round", {{"", 13, 1}, {"", 12, 1}, {"", 11, 1}, {"", 20, 1}},
     {"", 11, 3}, true, {{"", 11, 3}, {"", 14, 6}}, {{"", 20, 1}}},
    {"the last ranges below 2^63 in one run", {{"", kTop - 2, 1}, {"", kTop - 1, 1}, {"", kTop - 3, 1}},
     {"", kTop - 2, 1}, true, {{"", kTop - 2, 1}}, {{"", kTop - 3, 1}, {"", kTop - 1, 1}}},
};

TEST_F(OSLockFileTest, ARunOfLocksIsReleasedWholeOrNotAtAll) {
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.what);
        for (const Range& r : c.held) ASSERT_TRUE(OSLockFile(first_, r.offset, r.length)) << r.offset;
        errno = 0;
        const bool unlocked = OSUnlockFileRun(first_, c.run.offset, c.run.length);
        const int error = errno;
        EXPECT_EQ(unlocked, c.unlocked);
        EXPECT_EQ(error, c.unlocked ? 0 : ENOLCK);
        for (const Range& r : c.free) {
            EXPECT_TRUE(OSLockFile(second_, r.offset, r.length)) << "free " << r.offset;
            EXPECT_TRUE(OSUnlockFile(second_, r.offset, r.length));
        }
        for (const Range& r : c.kept) EXPECT_FALSE(OSLockFile(second_, r.offset, r.length)) << "kept " << r.offset;
        // What stayed held is held as it was locked, range by range.
        for (const Range& r : c.held) {
            const bool released = c.unlocked && r.offset >= c.run.offset &&
                                  r.offset + r.length <= c.run.offset + c.run.length;
            EXPECT_EQ(OSUnlockFile(first_, r.offset, r.length), !released) << r.offset;
        }
    }
}

// Single unlocks are held to the ranges as they were locked, also inside a
// long run of neighbouring ranges of one length, and a range's neighbours
// stay locked when it goes.
TEST_F(OSLockFileTest, RangesInsideARunUnlockOneByOneAsTheyWereLocked) {
    constexpr int64_t kBase = 1000;
    constexpr int kRanges = 12;  // of two bytes each, locked downwards as records are
    for (int i = kRanges - 1; i >= 0; --i) ASSERT_TRUE(OSLockFile(first_, kBase + 2 * i, 2)) << i;
    const Range refused[] = {
        {"one byte of a range", kBase + 4, 1},
        {"the second byte of a range", kBase + 5, 1},
        {"two bytes across two ranges", kBase + 5, 2},
        {"two ranges at once", kBase + 4, 4},
        {"the whole run at once", kBase, 2 * kRanges},
        {"a range reaching below the run", kBase - 1, 2},
        {"a range reaching past the run", kBase + 2 * kRanges - 1, 2},
    };
    for (const Range& r : refused) {
        SCOPED_TRACE(r.what);
        errno = 0;
        EXPECT_FALSE(OSUnlockFile(first_, r.offset, r.length));
        EXPECT_EQ(errno, ENOLCK);
    }
    // Every other range goes, from the middle out, then the ends.
    for (int i : {5, 3, 7, 1, 9, 11}) ASSERT_TRUE(OSUnlockFile(first_, kBase + 2 * i, 2)) << i;
    for (int i = 0; i < kRanges; ++i) {
        SCOPED_TRACE(i);
        const bool held = i % 2 == 0;
        EXPECT_EQ(OSLockFile(second_, kBase + 2 * i, 2), !held);
        EXPECT_EQ(OSLockFile(second_, kBase + 2 * i + 1, 1), false);  // taken just now, or held
        if (!held) {
            EXPECT_TRUE(OSUnlockFile(second_, kBase + 2 * i, 2));
        }
        EXPECT_FALSE(OSUnlockFile(first_, kBase + 2 * i + 1, 1));
        EXPECT_EQ(OSUnlockFile(first_, kBase + 2 * i, 2), held);
        EXPECT_FALSE(OSUnlockFile(first_, kBase + 2 * i, 2));  // not twice
    }
    EXPECT_TRUE(OSLockFile(second_, kBase, 2 * kRanges));
}

// Many neighbouring one-byte ranges, every other one unlocked: another
// process finds exactly the bytes still held locked, and a lock of this
// process over a released byte and its held neighbours is refused.
TEST_F(OSLockFileTest, EveryOtherRangeOfARunUnlockedIsFreeForAnotherProcess) {
    constexpr int64_t kBase = kTop - 40;  // record bytes: just below 2^63
    constexpr int kRanges = 16;
    for (int i = 0; i < kRanges; ++i) ASSERT_TRUE(OSLockFile(first_, kBase + i, 1)) << i;
    for (int i = 1; i < kRanges; i += 2) ASSERT_TRUE(OSUnlockFile(first_, kBase + i, 1)) << i;
    std::string seen;
    std::string expected;
    for (int i = 0; i < kRanges; ++i) {
        seen += ProbeAnswer({"trylock", name_, std::to_string(kBase + i), "1"}) == "BUSY" ? 'H' : '-';
        expected += i % 2 == 0 ? 'H' : '-';
    }
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(OSLockFile(second_, kBase + 1, 3));
    EXPECT_TRUE(OSLockFile(second_, kBase + 1, 1));
    EXPECT_FALSE(OSUnlockFileRun(first_, kBase, 3));  // a gap in the run, nothing released
    EXPECT_EQ(ProbeAnswer({"trylock", name_, std::to_string(kBase), "1"}), "BUSY");
    EXPECT_EQ(ProbeAnswer({"trylock", name_, std::to_string(kBase + 2), "1"}), "BUSY");
    // The released bytes taken again through the first handle make the run whole.
    ASSERT_TRUE(OSUnlockFile(second_, kBase + 1, 1));
    for (int i = 1; i < kRanges; i += 2) ASSERT_TRUE(OSLockFile(first_, kBase + i, 1)) << i;
    ASSERT_TRUE(OSUnlockFileRun(first_, kBase, kRanges));
    EXPECT_EQ(ProbeAnswer({"trylock", name_, std::to_string(kBase), std::to_string(kRanges)}), "LOCKED");
}

// A run held through one handle stands against every other handle of this
// process wherever a lock touches it, and against its own handle too.
TEST_F(OSLockFileTest, ALockTouchingARunHeldThroughAnotherHandleIsRefused) {
    for (int64_t offset = 100; offset < 200; ++offset) ASSERT_TRUE(OSLockFile(first_, offset, 1)) << offset;
    const Range refused[] = {
        {"its first byte", 100, 1},  {"its last byte", 199, 1},   {"a byte inside", 150, 1},
        {"reaching into it from below", 90, 11}, {"reaching into it from above", 199, 10},
        {"covering it", 0, 1000},
    };
    for (const Range& r : refused) {
        SCOPED_TRACE(r.what);
        errno = 0;
        EXPECT_FALSE(OSLockFile(second_, r.offset, r.length));
        EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
        errno = 0;
        EXPECT_FALSE(OSLockFile(first_, r.offset, r.length));
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_TRUE(OSLockFile(second_, 99, 1));
    EXPECT_TRUE(OSLockFile(second_, 200, 1));
    // A piece out of the middle lets the other handle in there alone.
    ASSERT_TRUE(OSUnlockFile(first_, 150, 1));
    EXPECT_FALSE(OSLockFile(second_, 149, 2));
    EXPECT_FALSE(OSLockFile(second_, 150, 2));
    EXPECT_TRUE(OSLockFile(second_, 150, 1));
    EXPECT_TRUE(OSUnlockFileRun(first_, 100, 50));
    EXPECT_TRUE(OSUnlockFileRun(first_, 151, 49));
    EXPECT_TRUE(OSLockFile(second_, 100, 50));
    EXPECT_TRUE(OSLockFile(second_, 151, 49));
}

TEST_F(OSLockFileTest, InvalidRangesAndHandlesAreRefused) {
    const Range invalid[] = {
        {"length 0", 10, 0},
        {"negative length", 10, -5},
        {"negative offset", -1, 2},
        {"past the last offset", kTop, 2},
        {"overflowing", kTop - 5, 10},
    };
    for (const auto& r : invalid) {
        SCOPED_TRACE(r.what);
        errno = 0;
        EXPECT_FALSE(OSLockFile(first_, r.offset, r.length));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(OSUnlockFile(first_, r.offset, r.length));
        EXPECT_FALSE(OSUnlockFileRun(first_, r.offset, r.length));
    }
    errno = 0;
    EXPECT_FALSE(OSLockFile(0, 0, 1));
    EXPECT_EQ(errno, EBADF);
    TOSFileHandle closed = OSOpenFile(name_, false, false, false, false);
    const TOSFileHandle stale = closed;
    OSCloseFile(closed);
    EXPECT_FALSE(OSLockFile(stale, 0, 1));
}

TEST_F(OSLockFileTest, ARangeOverTheLastByteKeepsOtherOpensOutUntilUnlocked) {
    OSCloseFile(second_);
    ASSERT_TRUE(OSLockFile(first_, kTop - 9, 10));
    EXPECT_EQ(OSOpenFile(name_, false, false, false, false), -11013);
    ASSERT_TRUE(OSUnlockFile(first_, kTop - 9, 10));

    // The first handle is a shared open again: shared opens come in, exclusive ones do not.
    second_ = OSOpenFile(name_, false, false, false, false);
    EXPECT_GT(second_, 0);
    EXPECT_EQ(OSOpenFile(name_, false, true, false, false), -11013);
    EXPECT_FALSE(OSLockFile(first_, kTop, 1));  // another open shares the file now
}

TEST_F(OSLockFileTest, ClosingOneHandleLeavesTheLocksOfAnotherAlone) {
    ASSERT_TRUE(OSLockFile(first_, 0, 10));
    ASSERT_TRUE(OSCloseFile(second_));
    EXPECT_EQ(ProbeAnswer({"trylock", name_, "0", "10"}), "BUSY");
    ASSERT_TRUE(OSCloseFile(first_));  // closing the holder releases its locks
    EXPECT_EQ(ProbeAnswer({"trylock", name_, "0", "10"}), "LOCKED");
}

TEST_F(OSLockFileTest, ARangeLockedByAnotherProcessCannotBeLockedHere) {
    for (const auto& r : kRanges) {
        SCOPED_TRACE(r.what);
        ProbeProcess holder({"lock", name_, std::to_string(r.offset), std::to_string(r.length),
                             os_test::kHoldUntilStopped});
        ASSERT_EQ(holder.ReadLine(), "LOCKED");
        EXPECT_FALSE(OSLockFile(first_, r.offset, r.length));
        EXPECT_FALSE(OSLockFile(first_, r.offset + r.length - 1, 1));
        EXPECT_FALSE(OSLockFile(second_, r.offset, 1));
        if (r.offset > 0) {
            ASSERT_TRUE(OSLockFile(first_, r.offset - 1, 1));  // the byte below is free
            EXPECT_TRUE(OSUnlockFile(first_, r.offset - 1, 1));
        }
        holder.Stop();
        ASSERT_TRUE(OSLockFile(first_, r.offset, r.length));
        EXPECT_TRUE(OSUnlockFile(first_, r.offset, r.length));
    }
}

TEST_F(OSLockFileTest, ARangeLockedHereCannotBeLockedByAnotherProcess) {
    for (const auto& r : kRanges) {
        SCOPED_TRACE(r.what);
        const std::string offset = std::to_string(r.offset);
        const std::string length = std::to_string(r.length);
        ASSERT_TRUE(OSLockFile(first_, r.offset, r.length));
        EXPECT_EQ(ProbeAnswer({"trylock", name_, offset, length}), "BUSY");
        // The byte above is free, unless it is the last one, which carries the sharing of our opens.
        EXPECT_EQ(ProbeAnswer({"trylock", name_, std::to_string(r.offset + r.length), "1"}),
                  r.offset + r.length == kTop ? "BUSY" : "LOCKED");
        ASSERT_TRUE(OSUnlockFile(first_, r.offset, r.length));
        EXPECT_EQ(ProbeAnswer({"trylock", name_, offset, length}), "LOCKED");
    }
}

TEST_F(OSLockFileTest, AHoldingLockOfAnotherProcessReportsBusyWhenTheRangeIsTaken) {
    ASSERT_TRUE(OSLockFile(first_, 0x7FFFFFFFFFFFFF00, 0x80));
    os_test::ProbeResult busy = os_test::RunProbe({"lock", name_, std::to_string(0x7FFFFFFFFFFFFF7F), "1", "0"});
    EXPECT_EQ(busy.Lines, std::vector<std::string>{"BUSY"});
    EXPECT_EQ(busy.Status, 1);
}

TEST_F(OSLockFileTest, AReadOnlyHandleLocksAgainstOtherProcesses) {
    TOSFileHandle reader = OSOpenFile(name_, true, false, false, false);
    ASSERT_GT(reader, 0);
    ASSERT_TRUE(OSLockFile(reader, 100, 10));
    EXPECT_FALSE(OSLockFile(reader, 105, 1));
    EXPECT_FALSE(OSLockFile(first_, 105, 1));
    EXPECT_EQ(ProbeAnswer({"trylock", name_, "100", "10"}), "BUSY");
    EXPECT_TRUE(OSUnlockFile(reader, 100, 10));
    EXPECT_EQ(ProbeAnswer({"trylock", name_, "100", "10"}), "LOCKED");
    OSCloseFile(reader);
}

TEST_F(OSLockFileTest, TwoReadOnlyHandlesCannotLockTheSameRange) {
    TOSFileHandle reader = OSOpenFile(name_, true, false, false, false);
    TOSFileHandle other_reader = OSOpenFile(name_, true, false, false, false);
    ASSERT_GT(reader, 0);
    ASSERT_GT(other_reader, 0);
    for (const auto& r : kRanges) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(OSLockFile(reader, r.offset, r.length));
        errno = 0;
        EXPECT_FALSE(OSLockFile(other_reader, r.offset, r.length));
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_FALSE(OSLockFile(other_reader, r.offset + r.length - 1, 1));
        // The refused reader left nothing behind: a writer is kept off by the holder alone.
        EXPECT_FALSE(OSLockFile(first_, r.offset, r.length));
        ASSERT_TRUE(OSUnlockFile(reader, r.offset, r.length));
        ASSERT_TRUE(OSLockFile(first_, r.offset, r.length));
        EXPECT_TRUE(OSUnlockFile(first_, r.offset, r.length));
        EXPECT_TRUE(OSLockFile(other_reader, r.offset, r.length));
        EXPECT_TRUE(OSUnlockFile(other_reader, r.offset, r.length));
    }
    // A refused range over the last byte keeps the reader's own sharing of
    // the file: an exclusive open is still refused.
    OSCloseFile(second_);
    OSCloseFile(first_);
    EXPECT_FALSE(OSLockFile(reader, kTop - 9, 10));
    OSCloseFile(other_reader);
    EXPECT_EQ(OSOpenFile(name_, false, true, false, false), -11013);
    OSCloseFile(reader);
}

}  // namespace
