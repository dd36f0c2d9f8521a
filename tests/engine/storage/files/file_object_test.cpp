// File objects: the in-process byte-range lock list, the memory file's
// blocks, sizes and positions, handle numbering, and the operating-system
// file's sharing of one handle and one position.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/files/file_object.h"
#include "engine/storage/files/file_registry.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace vorkelen {
namespace {

struct LockStep {
    bool lock;  // false: unlock
    int64_t offset;
    int64_t length;
    bool expected;
};

struct LockCase {
    const char* name;
    std::vector<LockStep> steps;
};

class InProcessLockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(InProcessLockTest, RefusesOverlapsAndUnlocksByFirstByte) {
    TVORKELMemoryFile file(&GetEngineManager());
    for (const LockStep& step : GetParam().steps) {
        bool result = step.lock ? file.Lock(step.offset, step.length) : file.Unlock(step.offset, step.length);
        EXPECT_EQ(result, step.expected) << (step.lock ? "Lock " : "Unlock ") << step.offset << "," << step.length;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InProcessLockTest,
    ::testing::Values(
        LockCase{"Adjacent", {{true, 10, 5, true}, {true, 15, 5, true}}},
        LockCase{"OverlapAfter", {{true, 10, 5, true}, {true, 14, 5, false}}},
        LockCase{"OverlapBefore", {{true, 14, 5, true}, {true, 10, 5, false}}},
        LockCase{"Enclosing", {{true, 10, 5, true}, {true, 5, 20, false}}},
        LockCase{"Inside", {{true, 10, 10, true}, {true, 12, 2, false}}},
        LockCase{"Twice", {{true, 10, 5, true}, {true, 10, 5, false}}},
        LockCase{"UnlockIgnoresLength", {{true, 10, 5, true}, {false, 10, 99, true}, {true, 10, 5, true}}},
        LockCase{"UnlockInsideReleasesNothing", {{true, 10, 5, true}, {false, 11, 1, false}, {true, 11, 1, false}}},
        LockCase{"UnlockNeverLocked", {{false, 10, 5, false}}},
        LockCase{"NearTopOfRange",
                 {{true, 0x7FFFFFFFFFFFFFF0, 16, true}, {true, 0x7FFFFFFFFFFFFFFF, 1, false},
                  {true, 0x7FFFFFFFFFFFFFEF, 1, true}}}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The list's release of a run: the locks held must cover the run exactly,
// or nothing is released. Held: the ranges locked first (offset, length);
// then the run; Kept: the first bytes of the ranges still held after it.
struct RunCase {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> held;
    std::pair<int64_t, int64_t> run;
    bool unlocked;
    std::vector<int64_t> kept;
};

class InProcessLockRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(InProcessLockRunTest, ReleasesARunWholeOrNotAtAll) {
    TVORKELMemoryFile file(&GetEngineManager());
    const RunCase& c = GetParam();
    for (const auto& [offset, length] : c.held) ASSERT_TRUE(file.Lock(offset, length));
    EXPECT_EQ(file.UnlockRun(c.run.first, c.run.second), c.unlocked);
    std::vector<int64_t> kept;
    for (const auto& [offset, length] : c.held) {
        int32_t index = 0;
        if (file.FindLock(offset, index)) kept.push_back(offset);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(file.LockCount(), static_cast<int32_t>(c.kept.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InProcessLockRunTest,
    ::testing::Values(
        RunCase{"OneByteEach", {{10, 1}, {11, 1}, {12, 1}, {13, 1}}, {10, 4}, true, {}},
        RunCase{"NeighboursStay", {{9, 1}, {10, 1}, {11, 1}, {12, 1}}, {10, 2}, true, {9, 12}},
        RunCase{"RangesOfSeveralBytes", {{20, 3}, {23, 2}}, {20, 5}, true, {}},
        RunCase{"AGap", {{10, 1}, {11, 1}, {13, 1}}, {10, 4}, false, {10, 11, 13}},
        RunCase{"PastTheLastHeld", {{10, 1}, {11, 1}}, {10, 3}, false, {10, 11}},
        RunCase{"EndingInsideARange", {{10, 1}, {11, 4}}, {10, 3}, false, {10, 11}},
        RunCase{"StartingInsideARange", {{10, 5}}, {11, 2}, false, {10}},
        RunCase{"NothingHeld", {}, {10, 1}, false, {}},
        RunCase{"NearTopOfRange", {{0x7FFFFFFFFFFFFFFB, 1}, {0x7FFFFFFFFFFFFFFC, 1}, {0x7FFFFFFFFFFFFFFD, 1}},
                {0x7FFFFFFFFFFFFFFB, 3}, true, {}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(InProcessLockListTest, StaysSortedAcrossManyRanges) {
    TVORKELMemoryFile file(&GetEngineManager());
    // Lock every other range of 3 bytes in a scrambled order, well past the
    // list's first capacity, then check that each gap refuses an overlap.
    const int count = 10000;
    for (int i = 0; i < count; ++i) {
        int k = (i * 7919) % count;
        ASSERT_TRUE(file.Lock(int64_t{k} * 10, 3)) << k;
    }
    EXPECT_EQ(file.LockCount(), count);
    for (int k = 0; k < count; k += 997) {
        EXPECT_FALSE(file.Lock(int64_t{k} * 10 + 2, 2));
        EXPECT_TRUE(file.Lock(int64_t{k} * 10 + 3, 7));
        int32_t index = -1;
        EXPECT_TRUE(file.FindLock(int64_t{k} * 10, index));
        EXPECT_EQ(index, k + k / 997) << "items before it: the earlier ranges and the gaps filled so far";
    }
}

class MemoryFileTest : public ::testing::Test {
protected:
    void SetUp() override { handle = file.CreateNew(); }
    std::string ReadAt(int64_t position, int32_t count) {
        std::string out(static_cast<std::size_t>(count), '?');
        file.Seek(handle, position, 0);
        int32_t n = file.Read(handle, out.data(), count);
        out.resize(static_cast<std::size_t>(std::max(n, 0)));
        return out;
    }
    int32_t WriteAt(int64_t position, const std::string& bytes) {
        file.Seek(handle, position, 0);
        return file.Write(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    TVORKELMemoryFile file{&GetEngineManager()};
    int32_t handle = 0;
};

TEST_F(MemoryFileTest, WriteBeyondEndGrowsInWholeBlocksWithZerosBefore) {
    ASSERT_EQ(WriteAt(70000, "0123456789"), 10);
    EXPECT_EQ(file.GetFileSize(), 70010);
    EXPECT_EQ(file.FileBufferSize(), 2 * 65536);
    EXPECT_EQ(ReadAt(69998, 4), std::string("\0\0" "01", 4));
    EXPECT_EQ(ReadAt(0, 3), std::string(3, '\0'));
    EXPECT_EQ(ReadAt(70000, 20), "0123456789") << "a read past the end returns what is there";
    EXPECT_EQ(ReadAt(70010, 5), "");
    EXPECT_EQ(ReadAt(70011, 5), "") << "a position past the end reads nothing";
}

TEST_F(MemoryFileTest, TransfersCrossBlockBoundaries) {
    std::string data(200000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
    ASSERT_EQ(WriteAt(0, data), 200000);
    EXPECT_EQ(ReadAt(0, 200000), data);
    EXPECT_EQ(ReadAt(65530, 20), data.substr(65530, 20));
}

TEST_F(MemoryFileTest, ZeroByteWriteCutsOrExtendsAtThePosition) {
    WriteAt(0, std::string(1000, 'x'));
    EXPECT_EQ(WriteAt(100, ""), 0);
    EXPECT_EQ(file.GetFileSize(), 100);
    EXPECT_EQ(file.FileBufferSize(), 65536) << "a cut keeps the blocks";
    EXPECT_EQ(WriteAt(500, ""), 0);
    EXPECT_EQ(file.GetFileSize(), 500);
    EXPECT_EQ(ReadAt(98, 4), std::string("xx\0\0", 4)) << "what was cut off reads as zeros after growing again";
    EXPECT_EQ(WriteAt(0, ""), 0);
    EXPECT_EQ(file.GetFileSize(), 0);
    EXPECT_EQ(file.FileBufferSize(), 0) << "a cut at 0 frees every block";
}

// Blocks a memory file lets go of serve the next memory files: whatever the
// earlier file wrote must never show through in a later one, whichever way
// it let go of them (freed, cut to nothing, cut short and then freed,
// created anew).
TEST_F(MemoryFileTest, BlocksLetGoOfComeBackAsZeros) {
    const std::string filled(4 * 65536, '\xA5');
    for (int round = 0; round < 5; ++round) {
        {
            TVORKELMemoryFile earlier(&GetEngineManager());
            int32_t h = earlier.CreateNew();
            ASSERT_EQ(earlier.Write(h, filled.data(), static_cast<int32_t>(filled.size())),
                      static_cast<int32_t>(filled.size()));
            if (round == 1) {
                earlier.Seek(h, 0, 0);
                ASSERT_EQ(earlier.Write(h, "", 0), 0) << "a cut at 0 lets go of every block";
            }
            if (round == 2) {
                earlier.Seek(h, 65536 + 100, 0);
                ASSERT_EQ(earlier.Write(h, "", 0), 0) << "a cut in the second block keeps the blocks";
            }
            if (round == 3) {
                h = earlier.CreateNew();
                EXPECT_EQ(earlier.GetFileSize(), 0);
                EXPECT_EQ(earlier.FileBufferSize(), 0) << "a new file lets go of the old one's blocks";
            }
        }
        // A write past the end of this file and a cut that grows it again
        // both read zeros before the written bytes.
        ASSERT_EQ(WriteAt(3 * 65536 + 10, "end"), 3);
        EXPECT_EQ(ReadAt(0, 3 * 65536 + 10), std::string(3 * 65536 + 10, '\0')) << "round " << round;
        EXPECT_EQ(ReadAt(3 * 65536 + 10, 3), "end");
        ASSERT_EQ(WriteAt(0, ""), 0);
    }
}

// CutTo is a seek from the start and a write of no bytes in one step: the
// position, the size, the blocks kept and the bytes read back after the file
// grows again are those of the two calls, for every kind of cut.
TEST(MemoryFileCutTest, CutToEqualsASeekAndAZeroByteWrite) {
    struct Case {
        const char* name;
        int64_t written;
        int64_t cut;
    };
    const Case cases[] = {
        {"within the first block", 1000, 100},  {"within a later block", 3 * 65536 + 7, 65536 + 100},
        {"at a block boundary", 2 * 65536, 65536}, {"to nothing", 70000, 0},
        {"past the end", 500, 70000},             {"before the start", 500, -4},
        {"of an empty file", 0, 0},
    };
    for (const Case& c : cases) {
        TVORKELMemoryFile direct(&GetEngineManager());
        TVORKELMemoryFile stepwise(&GetEngineManager());
        const int32_t d = direct.CreateNew();
        const int32_t s = stepwise.CreateNew();
        std::string bytes(static_cast<std::size_t>(c.written), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
        direct.Write(d, bytes.data(), static_cast<int32_t>(bytes.size()));
        stepwise.Write(s, bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(direct.CutTo(d, c.cut), 0) << c.name;
        stepwise.Seek(s, c.cut, 0);
        EXPECT_EQ(stepwise.Write(s, "", 0), 0) << c.name;
        EXPECT_EQ(direct.Seek(d, 0, 1), stepwise.Seek(s, 0, 1)) << c.name;
        EXPECT_EQ(direct.GetFileSize(), stepwise.GetFileSize()) << c.name;
        EXPECT_EQ(direct.FileBufferSize(), stepwise.FileBufferSize()) << c.name;
        // Grown again past what was written: the same bytes, zeros where cut.
        const int64_t end = std::max<int64_t>(c.written, c.cut) + 10;
        for (auto [file, handle] : {std::pair{&direct, d}, std::pair{&stepwise, s}}) {
            file->Seek(handle, end, 0);
            file->Write(handle, "end", 3);
        }
        std::string fromDirect(static_cast<std::size_t>(end + 3), '?');
        std::string fromStepwise(static_cast<std::size_t>(end + 3), '?');
        direct.Seek(d, 0, 0);
        stepwise.Seek(s, 0, 0);
        EXPECT_EQ(direct.Read(d, fromDirect.data(), static_cast<int32_t>(end + 3)), end + 3) << c.name;
        EXPECT_EQ(stepwise.Read(s, fromStepwise.data(), static_cast<int32_t>(end + 3)), end + 3) << c.name;
        EXPECT_EQ(fromDirect, fromStepwise) << c.name;
    }
    TVORKELMemoryFile file(&GetEngineManager());
    file.CreateNew();
    EXPECT_EQ(file.CutTo(99, 10), 0) << "an unknown handle changes nothing";
    EXPECT_EQ(file.GetFileSize(), 0);
}

TEST_F(MemoryFileTest, SeekFromStartCurrentAndEnd) {
    WriteAt(0, std::string(100, 'a'));
    EXPECT_EQ(file.Seek(handle, -4, 2), 96);
    EXPECT_EQ(file.Seek(handle, 2, 1), 98);
    EXPECT_EQ(file.Seek(handle, 7, 0), 7);
    EXPECT_EQ(file.Seek(handle, 50, 9), 7) << "an unknown origin leaves the position";
    EXPECT_EQ(file.Seek(handle + 1, 5, 0), 0) << "an unknown handle";
}

TEST_F(MemoryFileTest, NegativePositionsWriteNothing) {
    WriteAt(0, "abc");
    file.Seek(handle, -10, 0);
    EXPECT_EQ(file.Write(handle, "xyz", 3), 0);
    EXPECT_EQ(file.Write(handle, "", 0), 0);
    EXPECT_EQ(file.GetFileSize(), 3);
    EXPECT_EQ(file.Seek(handle, 0, 1), -10) << "the rejected writes leave the position";
    char buffer[4] = {};
    EXPECT_EQ(file.Read(handle, buffer, 3), 0);
    EXPECT_EQ(ReadAt(0, 3), "abc");

    // A position whose end cannot be counted: nothing is written and nothing grows.
    file.Seek(handle, INT64_MAX - 1, 0);
    EXPECT_EQ(file.Write(handle, "xyz", 3), 0);
    EXPECT_EQ(file.Seek(handle, 10, 1), INT64_MAX - 1) << "a seek past the largest position stays put";
    EXPECT_EQ(file.GetFileSize(), 3);
    EXPECT_EQ(file.FileBufferSize(), 65536);
}

TEST_F(MemoryFileTest, EachHandleHasItsOwnPosition) {
    int32_t second = file.Open();
    WriteAt(0, "abcdef");
    file.Seek(second, 4, 0);
    char buffer[2];
    ASSERT_EQ(file.Read(second, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(file.Seek(handle, 0, 1), 6);
    file.Close(second);
}

TEST(FileObjectTest, HandleNumbersRiseAndAreNeverReused) {
    TVORKELMemoryFile file(&GetEngineManager());
    EXPECT_EQ(file.CreateNew(), 1);
    EXPECT_EQ(file.Open(), 2);
    file.Close(1);
    EXPECT_EQ(file.UseCount(), 1);
    file.Close(77);
    EXPECT_EQ(file.UseCount(), 1) << "closing an unknown handle changes nothing";
    EXPECT_EQ(file.Open(), 3);
    EXPECT_EQ(file.FindHandle(1), -1);
    EXPECT_EQ(file.FindHandle(3), 1);
    file.Close(2);
    file.Close(3);
    EXPECT_EQ(file.UseCount(), 0);
    EXPECT_EQ(file.FindHandle(3), -1);
    char c = 0;
    EXPECT_EQ(file.Read(3, &c, 1), 0);
    EXPECT_EQ(file.Write(3, &c, 1), 0);
}

class PhysicalFileTest : public ::testing::Test {
protected:
    os_test::ScratchDir dir{std::filesystem::temp_directory_path()};
};

TEST_F(PhysicalFileTest, HandlesShareOneOperatingSystemFileAndPosition) {
    std::string name = dir / "shared.dat";
    TVORKELPhysicalFile file(&GetEngineManager());
    file.SetFileName(name);
    int32_t first = file.CreateNew();
    ASSERT_EQ(first, 1);
    int32_t second = file.Open();
    ASSERT_EQ(second, 2);
    ASSERT_EQ(file.Write(first, "hello world", 11), 11);
    EXPECT_EQ(file.Seek(second, 0, 1), 11) << "the position is the file's, not the handle's";
    EXPECT_EQ(file.GetFileSize(), 11);
    file.Seek(second, 6, 0);
    char buffer[5];
    ASSERT_EQ(file.Read(first, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    file.Seek(first, 5, 0);
    EXPECT_EQ(file.Write(first, nullptr, 0), 0);
    file.Close(first);
    file.Close(second);
    EXPECT_EQ(os_test::ReadBytes(name), "hello");
}

TEST_F(PhysicalFileTest, LocksGoToTheOperatingSystem) {
    std::string name = dir / "locks.dat";
    os_test::WriteBytes(name, "x");
    TVORKELPhysicalFile file(&GetEngineManager());
    file.SetFileName(name);
    ASSERT_GT(file.Open(), 0);
    EXPECT_TRUE(file.Lock(1000, 10));
    EXPECT_FALSE(file.Lock(1005, 10));
    EXPECT_EQ(file.LockCount(), 0) << "the in-process list is not used";
    EXPECT_TRUE(file.Unlock(1000, 10));
    EXPECT_TRUE(file.Lock(1005, 10));
    EXPECT_TRUE(file.Unlock(1005, 10));
    file.Close(1);
}

// The read-only mark is that of the file the open reached, also when the
// name is found only in another letter case and when a file of the other
// mark lies beside it.
TEST_F(PhysicalFileTest, FileMarkedReadOnlyOpensReadOnly) {
    const struct {
        const char* Label;
        const char* OnDisk;  // the file opened, with its mode
        mode_t Mode;
        const char* Beside;  // another file in the folder, with the other mode
        const char* Asked;   // the name the open is given
        bool Marked;
    } cases[] = {
        {"marked, as spelt", "marked.dat", 0444, "Other.dat", "marked.dat", true},
        {"writable, as spelt", "plain.dat", 0644, "Other.dat", "plain.dat", false},
        {"marked, another case", "Upper.dat", 0444, "lower.dat", "UPPER.dat", true},
        {"writable, another case", "Fresh.dat", 0644, "stale.dat", "FRESH.dat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::filesystem::path folder = dir / c.OnDisk;
        ASSERT_TRUE(std::filesystem::create_directory(folder.string() + ".d"));
        const std::string base = folder.string() + ".d/";
        os_test::WriteBytes(base + c.OnDisk, "abc");
        os_test::WriteBytes(base + c.Beside, "xyz");
        ASSERT_EQ(chmod((base + c.OnDisk).c_str(), c.Mode), 0);
        ASSERT_EQ(chmod((base + c.Beside).c_str(), c.Mode == 0444 ? 0644 : 0444), 0);
        TVORKELPhysicalFile file(&GetEngineManager());
        file.SetFileName(base + c.Asked);
        const int32_t handle = file.Open();
        ASSERT_GT(handle, 0);
        EXPECT_EQ(file.ReadOnly(), c.Marked);
        EXPECT_EQ(file.MarkedReadOnly(), c.Marked);
        char buffer[3];
        EXPECT_EQ(file.Read(handle, buffer, 3), 3);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        file.Close(handle);
    }
}

// A copy of a program, running in a child process: the system refuses to
// open it for writing (the file is busy), though nothing marks it read-only.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& name) {
        std::filesystem::copy_file("/bin/sleep", name);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            execl(name.c_str(), "sleep", "600", static_cast<char*>(nullptr));
            char failed = 1;
            (void)!write(fds[1], &failed, 1);
            _exit(127);
        }
        close(fds[1]);
        // The pipe closes without a byte once the program runs.
        char failed = 0;
        running_ = pid_ > 0 && read(fds[0], &failed, 1) == 0;
        close(fds[0]);
    }
    ~RunningProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

TEST_F(PhysicalFileTest, FileThatCannotBeOpenedForWritingOpensReadOnlyUnmarked) {
    std::string name = dir / "busy";
    RunningProgram program(name);
    ASSERT_TRUE(program.Running());
    int probe = open(name.c_str(), O_RDWR);
    if (probe >= 0) {
        close(probe);
        GTEST_SKIP() << "this system lets a running program be opened for writing";
    }
    ASSERT_EQ(errno, ETXTBSY);

    TVORKELPhysicalFile file(&GetEngineManager());
    file.SetFileName(name);
    int32_t handle = file.Open();
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(file.ReadOnly());
    EXPECT_FALSE(file.MarkedReadOnly());
    char magic[4] = {};
    EXPECT_EQ(file.Read(handle, magic, 4), 4);
    EXPECT_EQ(std::string(magic + 1, 3), "ELF");
    file.Close(handle);

    // Through the registry: a caller that asked for writing learns the state
    // the file really has, and so does a second caller sharing it.
    TVORKELFileRegistry registry{GetEngineManager()};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TVORKELFile* opened = nullptr;
        bool marked = true;
        bool readOnly = false;
        EXPECT_GT(registry.OpenFile(name, false, opened, marked, readOnly, false, false, false), 0);
        EXPECT_TRUE(readOnly);
        EXPECT_FALSE(marked);
    }
    registry.Reset();
}

// A read from a position is a seek from the start and a read as one step:
// the same count, the same bytes and the same position afterwards as the
// two calls, for either kind of file, a single buffer or scattered pieces,
// inside the file, across and past its end, from a position before its
// start (the seek fails and the read goes on where the position was) and,
// for the operating system's file, once closed.
void ExpectReadFromAsSeekAndRead(TVORKELFile& File, int32_t Handle) {
    struct TCase {
        int64_t position;
        int32_t count;
    };
    const TCase cases[] = {{0, 4}, {5, 6}, {9, 8}, {11, 3}, {40, 2}, {-4, 3}, {2, 0}};
    for (const TCase& c : cases) {
        for (const bool pieces : {false, true}) {
            SCOPED_TRACE(testing::Message() << "position " << c.position << ", count " << c.count
                                            << (pieces ? ", in pieces" : ""));
            auto read = [&](bool OneStep, std::string& Out) {
                Out.assign(static_cast<std::size_t>(c.count), '?');
                File.Seek(Handle, 3, 0);
                const int32_t first = c.count / 2;
                iovec parts[2] = {{Out.data(), static_cast<std::size_t>(first)},
                                  {Out.data() + first, static_cast<std::size_t>(c.count - first)}};
                int32_t n = 0;
                if (OneStep) {
                    n = pieces ? File.ReadVectorFrom(Handle, c.position, parts, 2)
                               : File.ReadFrom(Handle, c.position, Out.data(), c.count);
                } else {
                    File.Seek(Handle, c.position, 0);
                    n = pieces ? File.ReadVector(Handle, parts, 2) : File.Read(Handle, Out.data(), c.count);
                }
                return std::make_pair(n, File.Seek(Handle, 0, 1));
            };
            std::string expected;
            std::string actual;
            const auto twoSteps = read(false, expected);
            const auto oneStep = read(true, actual);
            EXPECT_EQ(oneStep.first, twoSteps.first) << "count";
            EXPECT_EQ(oneStep.second, twoSteps.second) << "position afterwards";
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST_F(MemoryFileTest, ReadFromIsASeekAndAReadInOneStep) {
    ASSERT_EQ(WriteAt(0, "hello world"), 11);
    ExpectReadFromAsSeekAndRead(file, handle);
}

TEST_F(PhysicalFileTest, ReadFromIsASeekAndAReadInOneStep) {
    std::string name = dir / "positioned.dat";
    TVORKELPhysicalFile file(&GetEngineManager());
    file.SetFileName(name);
    const int32_t handle = file.CreateNew();
    ASSERT_GT(handle, 0);
    ASSERT_EQ(file.Write(handle, "hello world", 11), 11);
    ExpectReadFromAsSeekAndRead(file, handle);
    file.Close(handle);
    ExpectReadFromAsSeekAndRead(file, handle);
}

TEST_F(PhysicalFileTest, FailuresReturnNegatedEngineCodes) {
    TVORKELPhysicalFile missing(&GetEngineManager());
    missing.SetFileName(dir / "missing.dat");
    EXPECT_EQ(missing.Open(), -11010);
    EXPECT_EQ(missing.UseCount(), 0);
    EXPECT_EQ(missing.Delete(), -11010);

    std::string name = dir / "held.dat";
    os_test::WriteBytes(name, "abc");
    TVORKELPhysicalFile holder(&GetEngineManager());
    holder.SetFileName(name);
    holder.SetExclusive(true);
    ASSERT_GT(holder.Open(), 0);
    TVORKELPhysicalFile other(&GetEngineManager());
    other.SetFileName(name);
    EXPECT_EQ(other.Open(), -11013);
    EXPECT_EQ(other.Delete(), -11013);
    EXPECT_EQ(other.Rename(dir / "moved.dat"), -11013);
    EXPECT_EQ(other.FileName(), name);
    holder.Close(1);
    EXPECT_EQ(other.Rename(dir / "moved.dat"), 0);
    EXPECT_EQ(other.FileName(), dir / "moved.dat");
}

}  // namespace
}  // namespace vorkelen
