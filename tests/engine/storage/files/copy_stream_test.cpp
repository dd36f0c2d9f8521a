// The compressed copy stream: round trips at level 0 and compressed, the
// stream's head and chunks, copies inside a larger stream, progress reports,
// and every way a copy can fail (a damaged or truncated stream, a source
// that reads short, a target that cannot take the bytes, a full disk):
// each gives an error, never a short file reported as success.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/copy_stream.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/crypto/md5.h"
#include "platform/core/byte_image.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace vorkelen {
namespace {

// The helpers below share this one registry, so a name left behind by one test is still there for
// the next.
TVORKELFileRegistry& Registry() { return GetEngineManager().FileRegistry(); }

// Bytes that compress somewhat (runs) but not to nothing (noise).
std::string SampleBytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Of each 192 bytes the first 64 are noise and the other 128 repeat a letter, which
        // changes every 512 bytes. Byte 200 falls in the fourth group of 64 (200 / 64 = 3, 3 % 3 =
        // 0) and is noise; byte 100 is 'a'.
        bytes[i] = (i / 64) % 3 == 0 ? static_cast<char>(random()) : static_cast<char>('a' + (i / 512) % 26);
    }
    return bytes;
}

// Pure noise, for the test that needs the compressed output to stay as large as its input.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// An open in-memory file of the global registry, closed and deleted at the end.
class MemoryFile {
public:
    MemoryFile(const std::string& name, const std::string& contents = {}) : name_(name) {
        handle_ = Registry().CreateFile(name_, true, file_, false, false);
        // A throwing constructor means the destructor does not run, so no close or delete is tried
        // on a handle that was never given.
        if (handle_ <= 0) throw std::runtime_error("cannot create " + name_);
        if (!contents.empty()) file_->Write(handle_, contents.data(), static_cast<int32_t>(contents.size()));
        // The write left the position at the end. Tests pass a fresh holder straight to
        // CopyFromHandle, which reads from the current position, so it has to start at 0.
        file_->Seek(handle_, 0, 0);
    }
    // The parameterized tests create the same names again for every case, so each file must leave
    // the registry with its test.
    ~MemoryFile() {
        Registry().CloseFile(file_, true, handle_);
        Registry().DeleteFile(name_, true);
    }
    TVORKELFile* file() const { return file_; }
    int32_t handle() const { return handle_; }
    // Although const, this moves the handle: the position ends up after the last byte, and a test
    // that reads on must seek first.
    std::string Contents() const {
        int64_t size = file_->GetFileSize();
        std::string out(static_cast<std::size_t>(size), '\0');
        file_->Seek(handle_, 0, 0);
        file_->Read(handle_, out.data(), static_cast<int32_t>(size));
        return out;
    }

private:
    std::string name_;
    TVORKELFile* file_ = nullptr;
    int32_t handle_ = 0;
};

// The contents of a registered in-memory file that no one holds open.
std::string StoredContents(const std::string& name) {
    TVORKELFile* file = nullptr;
    bool marked = false;
    bool readOnly = false;
    int32_t handle = Registry().OpenFile(name, true, file, marked, readOnly, false, false, false);
    // A text no test writes, so that a missing file shows up as a failed comparison and not as an
    // empty copy.
    if (handle <= 0) return "<missing>";
    std::string out(static_cast<std::size_t>(file->GetFileSize()), '\0');
    file->Read(handle, out.data(), static_cast<int32_t>(out.size()));
    Registry().CloseFile(file, true, handle);
    return out;
}

// Leaves a registered, closed in-memory file with these contents.
void StoreContents(const std::string& name, const std::string& contents) {
    TVORKELFile* target = nullptr;
    int32_t handle = Registry().CreateFile(name, true, target, false, false);
    target->Write(handle, contents.data(), static_cast<int32_t>(contents.size()));
    Registry().CloseFile(target, true, handle);
}

// Gives the code of a thrown engine error, or 0 when nothing is thrown. A negative result returned
// by the action is not seen here, because the lambdas drop it; other exception types pass through
// to the test.
uint16_t ErrorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EVORKELEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Walks the chunks of a compressed copy; -1 when the stream is malformed.
int CountChunks(const std::string& stream) {
    // The chunks start after the head: 16 bytes of marker digest and one level byte.
    std::size_t at = 17;
    int chunks = 0;
    while (at < stream.size()) {
        if (at + 4 > stream.size()) return -1;
        auto length = platform::ReadLE<int32_t>(stream.data(), at);
        // Each chunk is a 4-byte little-endian length followed by that many bytes, and the length
        // does not count itself.
        at += 4 + static_cast<std::size_t>(length);
        ++chunks;
    }
    // A last chunk that claims more bytes than remain carries the offset past the end, which gives
    // -1. A head alone, 17 bytes, gives 0 chunks.
    return at == stream.size() ? chunks : -1;
}

// One case: the number of source bytes and the compression level, where 0 stores the bytes as they
// are.
struct RoundTrip {
    std::size_t size;
    uint8_t level;
};

class CopyRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CopyRoundTripTest, FileCopyRestoresEveryByte) {
    const RoundTrip c = GetParam();
    const std::string data = SampleBytes(c.size, static_cast<unsigned>(c.size));
    MemoryFile source("Memory\\rt-source.dat", data);
    ASSERT_EQ(CopyToFile(source.file(), source.handle(), true, "Memory\\rt-copy.dat", c.level, nullptr, 0), 0);
    const std::string stream = StoredContents("Memory\\rt-copy.dat");
    if (c.level == 0) {
        EXPECT_EQ(stream, data) << "a level-0 copy is the file itself";
    } else {
        ASSERT_GE(stream.size(), 17u);
        vorkellb::TMD5Digest marker = vorkellb::MD5DigestOfText("VORKEL_COMP");
        EXPECT_EQ(stream.substr(0, 16), std::string(reinterpret_cast<const char*>(marker.data()), 16));
        EXPECT_EQ(static_cast<uint8_t>(stream[16]), c.level);
        // Rounds up to whole pieces of 65536: 131073 bytes give 196608 / 65536 = 3 chunks, 65536
        // give 1, and an empty source gives 0, a stream of only its head.
        EXPECT_EQ(CountChunks(stream), static_cast<int>((c.size + 65535) / 65536)) << "one chunk per piece, none empty";
    }

    // The ten bytes already in the target show what a restore does with old contents: for sizes 0
    // and 1 the old tail must survive.
    MemoryFile target("Memory\\rt-target.dat", std::string(10, 'z'));
    ASSERT_EQ(CopyFromFile(target.file(), target.handle(), true, "Memory\\rt-copy.dat", nullptr, 0), 0);
    std::string restored = target.Contents();
    EXPECT_EQ(restored.substr(0, data.size()), data);
    if (data.size() < 10) {
        EXPECT_EQ(restored.size(), 10u) << "the target is written from its start, not shortened";
    }
    // No MemoryFile owns the copy, so it has to be deleted by hand before the next case uses the
    // name.
    Registry().DeleteFile("Memory\\rt-copy.dat", true);
}

TEST_P(CopyRoundTripTest, CopyInsideALargerStreamRestoresAndSkipsExactly) {
    const RoundTrip c = GetParam();
    const std::string data = SampleBytes(c.size, static_cast<unsigned>(c.size) + 1);
    MemoryFile source("Memory\\in-source.dat", data);
    MemoryFile backup("Memory\\in-backup.dat", "HEAD");
    // The constructor went back to 0, so this places the copy after HEAD instead of over it.
    backup.file()->Seek(backup.handle(), 4, 0);
    ASSERT_EQ(CopyToHandle(source.file(), source.handle(), backup.file(), backup.handle(), c.level, nullptr, 0), 0);
    // A seek of 0 from the current position only reports it. For an empty source at level 6 this
    // is 4 + 17 = 21.
    const int64_t end = backup.file()->Seek(backup.handle(), 0, 1);
    // Bytes directly behind the copy give a reader something to run into: one that reads ahead and
    // does not return would end beyond the recorded position.
    ASSERT_EQ(backup.file()->Write(backup.handle(), "TAIL", 4), 4);

    MemoryFile target("Memory\\in-target.dat");
    backup.file()->Seek(backup.handle(), 4, 0);
    // A copy inside a stream has no end mark, so the caller passes the size of the original data,
    // not of the compressed bytes, and the reader stops once it has that many.
    ASSERT_EQ(CopyFromHandle(target.file(), target.handle(), backup.file(), backup.handle(),
                             static_cast<int64_t>(c.size), nullptr, 0),
              0);
    EXPECT_EQ(target.Contents(), data);
    EXPECT_EQ(backup.file()->Seek(backup.handle(), 0, 1), end) << "restore stops right after the copy";

    backup.file()->Seek(backup.handle(), 4, 0);
    // Skipping gets the same original size and must land where the restore did, though it has no
    // target to write to.
    ASSERT_EQ(SkipFromHandle(backup.file(), backup.handle(), static_cast<int64_t>(c.size)), 0);
    EXPECT_EQ(backup.file()->Seek(backup.handle(), 0, 1), end) << "skip stops right after the copy";
}

// The sizes sit around the piece of 65536 bytes: nothing, one byte, exactly one piece, and two
// pieces plus one byte. The largest is also run at levels 1 and 9.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyRoundTripTest,
                         ::testing::Values(RoundTrip{0, 0}, RoundTrip{1, 0}, RoundTrip{65536, 0},
                                           RoundTrip{131073, 0}, RoundTrip{0, 6}, RoundTrip{1, 6},
                                           RoundTrip{65536, 6}, RoundTrip{131073, 6}, RoundTrip{131073, 1},
                                           RoundTrip{131073, 9}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             // Names such as 131073_level6 keep to letters, digits and
                             // underscores, which the test framework requires, and are unique
                             // because no size and level pair repeats.
                             return std::to_string(info.param.size) + "_level" + std::to_string(info.param.level);
                         });

TEST(CopyStreamTest, DiskCopyRoundTrip) {
    os_test::ScratchDir dir{std::filesystem::temp_directory_path()};
    const std::string data = SampleBytes(300000, 3);
    MemoryFile source("Memory\\disk-source.dat", data);
    const std::string copy = dir / "copy.cmp";
    ASSERT_EQ(CopyToFile(source.file(), source.handle(), false, copy, 6, nullptr, 0), 0);
    EXPECT_LT(os_test::ReadBytes(copy).size(), data.size());
    MemoryFile target("Memory\\disk-target.dat");
    ASSERT_EQ(CopyFromFile(target.file(), target.handle(), false, copy, nullptr, 0), 0);
    EXPECT_EQ(target.Contents(), data);
    // A stream that cannot be found comes back as a negative result, unlike damage inside a
    // stream, which is thrown. Both the disk and the in-memory lookup must behave this way.
    EXPECT_EQ(CopyFromFile(target.file(), target.handle(), false, dir / "missing.cmp", nullptr, 0), -11010);
    EXPECT_EQ(CopyFromFile(target.file(), target.handle(), true, "Memory\\missing.cmp", nullptr, 0), -11010);
}

// The second MemoryFile holds its handle open during the copy. The refusal is a returned code, and
// the old contents must be intact, so the target may not be emptied before the check.
TEST(CopyStreamTest, TargetInUseIsNotWritten) {
    MemoryFile source("Memory\\busy-source.dat", "abc");
    MemoryFile busy("Memory\\busy.dat", "keep");
    EXPECT_EQ(CopyToFile(source.file(), source.handle(), true, "Memory\\busy.dat", 0, nullptr, 0), -11013);
    EXPECT_EQ(busy.Contents(), "keep");
}

TEST(CopyStreamTest, ProgressReportsFirstLastAndEverySteppedPercentage) {
    MemoryFile source("Memory\\progress.dat", SampleBytes(8 * 65536, 5));
    // The source is not rewound between the two rounds, so the second one also relies on
    // CopyToFile starting at the beginning of the source by itself.
    for (uint16_t step : {uint16_t{25}, uint16_t{0}}) {
        std::vector<uint16_t> reports;
        std::vector<std::string> names;
        auto event = [&](const std::string& name, uint16_t percent) {
            names.push_back(name);
            reports.push_back(percent);
        };
        ASSERT_EQ(CopyToFile(source.file(), source.handle(), true, "Memory\\progress.cmp", 0, event, step), 0);
        if (step == 25) {
            // Eight pieces are 12.5 percent each, so every second piece reaches a new step of 25.
            // The last piece reports 100 and the end of the copy reports it again.
            EXPECT_EQ(reports, (std::vector<uint16_t>{0, 25, 50, 75, 100, 100}));
        } else {
            // With step 0 each piece reports, its percentage cut to a whole number: 12.5 becomes
            // 12 and 37.5 becomes 37.
            EXPECT_EQ(reports, (std::vector<uint16_t>{0, 12, 25, 37, 50, 62, 75, 87, 100, 100}));
        }
        EXPECT_EQ(names.front(), "Memory\\progress.dat") << "a writer names its source";

        reports.clear();
        names.clear();
        MemoryFile target("Memory\\progress-target.dat");
        ASSERT_EQ(CopyFromFile(target.file(), target.handle(), true, "Memory\\progress.cmp", event, step), 0);
        EXPECT_EQ(reports.front(), 0);
        EXPECT_EQ(reports.back(), 100);
        EXPECT_EQ(names.front(), "Memory\\progress-target.dat") << "a reader names its target";
        Registry().DeleteFile("Memory\\progress.cmp", true);
    }
}

// ---- Damaged and truncated streams ------------------------------------------

class DamagedStreamTest : public ::testing::Test {
protected:
    // Keeps one intact level-6 stream in memory for the tests to cut and alter. Its 150000 bytes
    // make three chunks: two of 65536 original bytes and one of 18928.
    void SetUp() override {
        MemoryFile source("Memory\\dmg-source.dat", data);
        ASSERT_EQ(CopyToFile(source.file(), source.handle(), true, "Memory\\dmg-good.cmp", 6, nullptr, 0), 0);
        good = StoredContents("Memory\\dmg-good.cmp");
        Registry().DeleteFile("Memory\\dmg-good.cmp", true);
    }
    // The error of restoring Stream as a file and as a copy inside a stream.
    std::pair<uint16_t, uint16_t> Restore(const std::string& stream) {
        StoreContents("Memory\\dmg.cmp", stream);
        MemoryFile target("Memory\\dmg-target.dat");
        uint16_t fromFile = ErrorCodeOf([&] {
            CopyFromFile(target.file(), target.handle(), true, "Memory\\dmg.cmp", nullptr, 0);
        });
        Registry().DeleteFile("Memory\\dmg.cmp", true);
        // The same bytes are now read through a handle, where the reader also knows how much
        // original data to expect. That total can reveal damage which a file on its own does not
        // show.
        MemoryFile holder("Memory\\dmg-holder.dat", stream);
        uint16_t fromHandle = ErrorCodeOf([&] {
            CopyFromHandle(target.file(), target.handle(), holder.file(), holder.handle(),
                           static_cast<int64_t>(data.size()), nullptr, 0);
        });
        // The restore moved the position, wherever it stopped, so the skip has to begin again at
        // the head.
        holder.file()->Seek(holder.handle(), 0, 0);
        uint16_t skip = ErrorCodeOf([&] {
            SkipFromHandle(holder.file(), holder.handle(), static_cast<int64_t>(data.size()));
        });
        EXPECT_EQ(skip, fromHandle) << "skipping checks the stream as restoring does";
        return {fromFile, fromHandle};
    }
    // The length is written as given and need not match the bytes, which lets a test build chunks
    // that lie about their size.
    static std::string Chunk(int32_t length, const std::string& bytes = {}) {
        std::string out(4, '\0');
        platform::WriteLE<int32_t>(out.data(), 0, length);
        return out + bytes;
    }

    const std::string data = SampleBytes(150000, 9);
    std::string good;
};

TEST_F(DamagedStreamTest, IntactStreamRestores) { EXPECT_EQ(Restore(good), std::make_pair(uint16_t{0}, uint16_t{0})); }

TEST_F(DamagedStreamTest, TruncatedStreamIsAReadError) {
    EXPECT_EQ(Restore(good.substr(0, good.size() - 10)), std::make_pair(uint16_t{9217}, uint16_t{9217}))
        << "cut inside the last chunk";
    // 19 bytes are the head and only two of the four bytes of the first length.
    EXPECT_EQ(Restore(good.substr(0, 19)), std::make_pair(uint16_t{9217}, uint16_t{9217})) << "cut inside a length";
    // Only the copy inside a stream is checked here and in the last case, because only there does
    // the caller announce 150000 bytes.
    EXPECT_EQ(Restore(good.substr(0, 16)).second, 9217) << "head without its level byte, copy expected";
    const int32_t firstChunk = platform::ReadLE<int32_t>(good.data(), 17);
    // The cut falls exactly between two chunks, so what remains is well formed. It yields 65536 of
    // the 150000 bytes, and only the expected total tells that something is gone.
    EXPECT_EQ(Restore(good.substr(0, 17 + 4 + firstChunk)).second, 9217) << "chunks missing at the end";
}

TEST_F(DamagedStreamTest, ChunkLengthsAWriterCannotProduceAreRefused) {
    const std::string head = good.substr(0, 17);
    // 131073 is one more than twice the piece size. Only 64 bytes follow each length, yet the
    // error is not the read error 9217: the length must be judged before its bytes are read.
    for (int32_t length : {131073, 1 << 30, 0, -5}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Restore(head + Chunk(length, std::string(64, 'x'))), std::make_pair(uint16_t{12036}, uint16_t{12036}));
    }
}

TEST_F(DamagedStreamTest, UndecodableChunkIsAnUncompressError) {
    const std::string head = good.substr(0, 17);
    // The length is plausible and all 64 bytes are present, so the lengths and reads pass and only
    // decoding can fail.
    EXPECT_EQ(Restore(head + Chunk(64, std::string(64, 'x'))), std::make_pair(uint16_t{15002}, uint16_t{15002}));
}

// The stream holds 150000 bytes but the caller says 70000. The first chunk fits, the second would
// bring the total to 131072, and that must be refused instead of written past the stated size.
TEST_F(DamagedStreamTest, CopyLongerThanItsStoredSizeIsRefused) {
    MemoryFile holder("Memory\\long-holder.dat", good);
    MemoryFile target("Memory\\long-target.dat");
    EXPECT_EQ(ErrorCodeOf([&] {
                  CopyFromHandle(target.file(), target.handle(), holder.file(), holder.handle(), 70000, nullptr, 0);
              }),
              12036);
}

TEST(CopyStreamTest, LevelZeroCopyShorterThanItsStoredSizeIsAReadError) {
    // These bytes do not begin with the marker, so the reader takes them for a level-0 copy, which
    // has no head. Asking for 1001 of 1000 bytes must then fail.
    MemoryFile holder("Memory\\short-holder.dat", std::string(1000, 'q'));
    MemoryFile target("Memory\\short-target.dat");
    EXPECT_EQ(ErrorCodeOf([&] {
                  CopyFromHandle(target.file(), target.handle(), holder.file(), holder.handle(), 1001, nullptr, 0);
              }),
              9217);
    holder.file()->Seek(holder.handle(), 0, 0);
    EXPECT_EQ(ErrorCodeOf([&] { SkipFromHandle(holder.file(), holder.handle(), 5000); }), 9217);
}

TEST(CopyStreamTest, ZeroTotalReadsOnlyTheHead) {
    MemoryFile empty("Memory\\zero-source.dat");
    MemoryFile holder("Memory\\zero-holder.dat");
    ASSERT_EQ(CopyToHandle(empty.file(), empty.handle(), holder.file(), holder.handle(), 6, nullptr, 0), 0);
    ASSERT_EQ(holder.file()->GetFileSize(), 17);
    // If the reader went looking for a chunk it would take these four bytes for a length, and the
    // position would no longer be 17.
    holder.file()->Write(holder.handle(), "rest", 4);
    MemoryFile target("Memory\\zero-target.dat");
    holder.file()->Seek(holder.handle(), 0, 0);
    ASSERT_EQ(CopyFromHandle(target.file(), target.handle(), holder.file(), holder.handle(), 0, nullptr, 0), 0);
    EXPECT_EQ(holder.file()->Seek(holder.handle(), 0, 1), 17);
    holder.file()->Seek(holder.handle(), 0, 0);
    ASSERT_EQ(SkipFromHandle(holder.file(), holder.handle(), 0), 0);
    EXPECT_EQ(holder.file()->Seek(holder.handle(), 0, 1), 17);
}

// ---- Sources and targets that fail --------------------------------------------

// A memory file whose reads fail, or come up short, after a number of reads,
// and whose writes store only part of what they are given.
class FaultyFile : public TVORKELMemoryFile {
public:
    using TVORKELMemoryFile::TVORKELMemoryFile;
    int readsLeft = 1 << 30;
    bool failNotShort = true;
    int writesLeft = 1 << 30;

    int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override {
        // The count is tested before it drops: with readsLeft at 2, two reads succeed and the
        // third and all later ones fail.
        if (readsLeft-- <= 0) {
            if (failNotShort) return -1;
            return TVORKELMemoryFile::Read(FileHandle, Buffer, NumBytes / 2);
        }
        return TVORKELMemoryFile::Read(FileHandle, Buffer, NumBytes);
    }
    int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override {
        // Stores one byte less than asked and returns the smaller count, so the caller can notice
        // only by comparing it with what it passed. A one-byte write becomes a write of none.
        if (writesLeft-- <= 0) return TVORKELMemoryFile::Write(FileHandle, Buffer, NumBytes > 1 ? NumBytes - 1 : 0);
        return TVORKELMemoryFile::Write(FileHandle, Buffer, NumBytes);
    }
};

TEST(CopyStreamTest, SourceThatFailsOrReadsShortIsAReadError) {
    const std::string data = SampleBytes(4 * 65536, 11);
    for (bool fail : {true, false}) {
        for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
            SCOPED_TRACE(std::string(fail ? "failing" : "short") + " level " + std::to_string(level));
            FaultyFile source(&GetEngineManager());
            source.SetFileName("faulty-source");
            int32_t handle = source.CreateNew();
            source.Write(handle, data.data(), static_cast<int32_t>(data.size()));
            // Set after the source is filled with four pieces, so the fault comes in the middle of
            // the copy, when some data has already gone through.
            source.readsLeft = 2;
            source.failNotShort = fail;
            // A short read must not pass for the end of the source, or the copy would be cut off
            // and still reported as complete.
            EXPECT_EQ(ErrorCodeOf([&] {
                          CopyToFile(&source, handle, true, "Memory\\faulty.cmp", level, nullptr, 0);
                      }),
                      9217);
            Registry().DeleteFile("Memory\\faulty.cmp", true);
        }
    }
}

TEST(CopyStreamTest, TargetThatTakesFewerBytesIsAWriteError) {
    const std::string data = SampleBytes(3 * 65536, 12);
    MemoryFile source("Memory\\wshort-source.dat", data);
    MemoryFile stream("Memory\\wshort-stream.dat");
    // A good stream is made first, so that in the restore below only the target can fail.
    ASSERT_EQ(CopyToHandle(source.file(), source.handle(), stream.file(), stream.handle(), 6, nullptr, 0), 0);
    for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
        SCOPED_TRACE(static_cast<int>(level));
        FaultyFile target(&GetEngineManager());
        target.SetFileName("faulty-target");
        int32_t handle = target.CreateNew();
        target.writesLeft = 2;
        EXPECT_EQ(ErrorCodeOf([&] {
                      CopyToHandle(source.file(), source.handle(), &target, handle, level, nullptr, 0);
                  }),
                  9218);

        FaultyFile restored(&GetEngineManager());
        restored.SetFileName("faulty-restored");
        handle = restored.CreateNew();
        restored.writesLeft = 1;
        // Writing the stream, and later the previous round's restore, left the position away from
        // the head.
        stream.file()->Seek(stream.handle(), 0, 0);
        EXPECT_EQ(ErrorCodeOf([&] {
                      CopyFromHandle(&restored, handle, stream.file(), stream.handle(),
                                     static_cast<int64_t>(data.size()), nullptr, 0);
                  }),
                  9218);
    }
}

// A disk that fills up: the child process gets a small file size limit.
TEST(CopyStreamTest, FullDiskIsAWriteErrorNotAShortCopy) {
    os_test::ScratchDir dir{std::filesystem::temp_directory_path()};
    // At 300000 bytes of noise, the level-6 stream also passes the limit of 100000; compressible
    // data might fit below it and never meet the full disk.
    const std::string data = RandomBytes(300000, 13);  // does not compress
    for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
        SCOPED_TRACE(static_cast<int>(level));
        const std::string copy = dir / ("full" + std::to_string(level) + ".cmp");
        // The limit applies to a whole process and its hard part cannot normally be raised again,
        // so it is set in a child and the test program keeps its own.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Going over the limit raises this signal, which ends the process by default. Ignored,
            // the write fails with an error that the copy can report.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{100000, 100000};
            setrlimit(RLIMIT_FSIZE, &limit);
            int status = 3;
            try {
                MemoryFile source("Memory\\full-source.dat", data);
                int32_t result = CopyToFile(source.file(), source.handle(), false, copy, level, nullptr, 0);
                // A returned error is also a failure here, exit code 2: a full disk has to arrive
                // as a thrown write error, 9218, the only path to exit code 0.
                status = result == 0 ? 1 : 2;
            } catch (const EVORKELEngineError& e) {
                status = e.ErrorCode == 9218 ? 0 : 4;
            } catch (...) {
                status = 5;
            }
            // Ends the child without unwinding into the test framework or running destructors and
            // exit handlers, so the parent's scratch directory stays for the parent to handle.
            _exit(status);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit code below has a meaning only if the child ended by itself; one killed by a
        // signal fails here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success; 4: another engine error";
    }
}

}  // namespace
}  // namespace vorkelen
