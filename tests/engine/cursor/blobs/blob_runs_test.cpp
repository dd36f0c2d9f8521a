// BLOB values read and written in runs of adjacent blocks: how many file
// reads and writes one 64 KiB value takes, and values of every size around
// a block's edges, in chains of adjacent blocks and in chains scattered by
// deletes and reuse, read back byte for byte, plain and encrypted, through
// shared and exclusive cursors, with a cold cache and with some of the
// chain's blocks still cached. Rewrites leave the BLOB file exactly as
// writes through the block cache do, and a writer killed at any write of a
// rewrite leaves the old value or the new one, whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cursor/blobs/blob_runs.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/cursor/reliability/reliability_test_support.h"

namespace cursor_test {
namespace {

using vorkellb::TOSFaultKind;
using vorkellb::TOSFaultPlan;

constexpr uint16_t kId = 1;
constexpr uint16_t kBody = 2;

// Bytes that differ from block to block and from value to value, so that a
// block read into the wrong place shows.
std::string Pattern(std::size_t Size, uint32_t Seed) {
    std::string value(Size, '\0');
    uint32_t state = Seed * 2654435761U + 1;
    for (char& c : value) {
        state = state * 1103515245U + 12345U;
        c = static_cast<char>(state >> 23);
    }
    return value;
}

// Equal values, or where they first differ (the bytes are not printed).
::testing::AssertionResult SameBytes(const std::string& Expected, const std::string& Actual) {
    if (Expected == Actual) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < Expected.size() && at < Actual.size() && Expected[at] == Actual[at]) ++at;
    return ::testing::AssertionFailure() << "expected " << Expected.size() << " bytes, got " << Actual.size()
                                         << ", first difference at " << at;
}

class BlobRunsTest : public CursorTest {
protected:
    void TearDown() override {
        vorkellb::OSClearFaultPlan();
        SetBlobRunWrites(true);
        CursorTest::TearDown();
    }

    // The bytes of the table's file with that extension.
    std::string FileBytes(const std::string& Name, const std::string& Extension) const {
        std::ifstream file(Dir() + "/" + Name + Extension, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Table Name of an INTEGER ID and a MEMO, BLOB blocks of BlockSize bytes,
    // encrypted when a password is given.
    void CreateRuns(const std::string& Name, int32_t BlockSize, const std::string& Password = {}) {
        std::vector<TVORKELFieldDefinition> fields{Field("ID", vorkelcn::dtInteger),
                                                   Field("Body", vorkelcn::dtBlob, vorkelcn::stGraphic)};
        table_test::LayOut(fields);
        vorkelcn::TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = 1024;
        params.BlobBlockSize = BlockSize;
        params.Encrypted = !Password.empty();
        params.Password = Password;
        if (!Password.empty()) S().Session().AddPassword(Password);
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        S().Close(static_cast<TVORKELTableManager*>(S().Database().CreateTable(Name, false, params)));
    }

    static void Append(TVORKELCursor& C, int32_t Id, const std::string& Value) {
        std::vector<uint8_t> buffer = NewBuffer(C);
        C.PutField(kId, buffer.data(), &Id, false, false);
        int32_t size = 0;
        C.OpenBlob(kBody, buffer.data(), 2, false, false, size);
        C.PutBlob(kBody, buffer.data(), 0, Value.data(), static_cast<int64_t>(Value.size()), false);
        C.AppendRecord(buffer.data(), true, true, false, false, false);
        C.ReleaseBlobHandles(buffer.data(), false);
    }
    static void Modify(TVORKELCursor& C, int32_t Id, const std::string& Value) {
        std::vector<uint8_t> buffer;
        Position(C, Id, buffer);
        ASSERT_EQ(C.GetCurrentRecord(buffer.data(), true), 0);
        int32_t size = 0;
        C.OpenBlob(kBody, buffer.data(), 2, false, false, size);
        C.TruncateBlob(kBody, buffer.data(), 0, false);
        C.PutBlob(kBody, buffer.data(), 0, Value.data(), static_cast<int64_t>(Value.size()), false);
        C.ModifyRecord(buffer.data(), true, true, false);
        C.ReleaseBlobHandles(buffer.data(), false);
    }
    static void Delete(TVORKELCursor& C, int32_t Id) {
        std::vector<uint8_t> buffer;
        Position(C, Id, buffer);
        C.DeleteRecord(buffer.data(), true);
    }
    // Positions on the record of Id and leaves its buffer in Buffer.
    static void Position(TVORKELCursor& C, int32_t Id, std::vector<uint8_t>& Buffer) {
        Buffer.assign(C.GetRecordSize(), 0);
        C.SetIndexPos(vorkelcn::PrimaryIndexPos);
        C.SetToBegin();
        while (C.GetNextRecord(Buffer.data()) == 0) {
            int32_t id = 0;
            bool blank = false;
            C.GetField(kId, Buffer.data(), &id, blank);
            if (id == Id) return;
        }
        FAIL() << "no record " << Id;
    }
    // The whole value of the positioned record.
    static std::string ReadValue(TVORKELCursor& C, std::vector<uint8_t>& Buffer) {
        int32_t size = 0;
        C.OpenBlob(kBody, Buffer.data(), 1, false, false, size);
        std::string value(static_cast<std::size_t>(size), '\0');
        int32_t actual = 0;
        C.GetBlob(kBody, Buffer.data(), 0, value.data(), size, actual, false);
        C.FreeBlob(kBody, Buffer.data(), false, false);
        value.resize(static_cast<std::size_t>(actual));
        return value;
    }
    static std::string Read(TVORKELCursor& C, int32_t Id) {
        std::vector<uint8_t> buffer;
        Position(C, Id, buffer);
        return ReadValue(C, buffer);
    }
};

// 64 KiB values in chains of adjacent 4 KiB blocks, read with a cold BLOB
// cache: the blocks come in one run, not a read each. The first value read
// takes its first block, which tells its length, then the rest; a value
// after it comes in one read, its first block with the blocks that a value
// as long as the one before would take; a short value after a long one,
// read the same way, keeps to its own bytes; the guess follows the last
// value read.
TEST_F(BlobRunsTest, A64KiBValueTakesOneReadOfItsBlocks) {
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const std::string name = exclusive ? "RunsX" : "RunsS";
        CreateRuns(name, 4096);
        const std::vector<std::string> values{Pattern(100, 1), Pattern(64 * 1024, 7), Pattern(64 * 1024 - 5, 8),
                                              Pattern(100, 3), Pattern(4096 - 18 + 1, 4)};
        {
            TVORKELCursor& writer = Open(name, exclusive);
            for (std::size_t i = 0; i < values.size(); ++i) Append(writer, static_cast<int32_t>(i) + 1, values[i]);
            Free(writer);
        }
        TVORKELCursor& reader = Open(name, exclusive);
        // Reads that are not block reads: a shared cursor's change detection
        // reads the table header before each miss.
        vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Read, 0});
        ASSERT_FALSE(reader.GetTableManager()->PerformChangeDetection());
        const int64_t perDetection = vorkellb::OSFaultCallCount(TOSFaultKind::Read);

        struct TRead {
            int32_t Id;
            int64_t BlockReads;
        };
        for (const TRead& read : {TRead{2, 2}, TRead{3, 1}, TRead{4, 1}, TRead{5, 2}, TRead{3, 2}}) {
            SCOPED_TRACE(read.Id);
            std::vector<uint8_t> buffer;
            Position(reader, read.Id, buffer);
            ASSERT_EQ(buffer.size(), reader.GetRecordSize());
            vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Read, 0});
            EXPECT_TRUE(SameBytes(values[static_cast<std::size_t>(read.Id) - 1], ReadValue(reader, buffer)));
            const int64_t reads = vorkellb::OSFaultCallCount(TOSFaultKind::Read);
            vorkellb::OSClearFaultPlan();
            if (exclusive) {
                EXPECT_EQ(read.BlockReads, reads);
            } else {
                EXPECT_LE(reads, read.BlockReads * (1 + perDetection));
            }
        }
        Free(reader);
    }
}

struct TRunCase {
    const char* Name;
    bool Exclusive;
    const char* Password;
};

class BlobRunsSizesTest : public BlobRunsTest, public ::testing::WithParamInterface<TRunCase> {};

// Every size around a block's edges, first in adjacent blocks, then after
// deletes, regrown and shrunk values have scattered the chains over freed
// blocks (taken back in the free chain's order) and new ones at the end.
TEST_P(BlobRunsSizesTest, ValuesReadBackByteForByte) {
    const TRunCase& run = GetParam();
    CreateRuns("Sizes", 512, run.Password);
    constexpr int32_t data = 512 - 18;
    const std::vector<int32_t> sizes{0, 1, data - 1, data, data + 1, 2 * data, 7 * data + 3, 64 * 1024, 200 * 1024};
    std::vector<std::string> expected;
    // Record i holds ID i + 1.
    std::vector<int32_t> numbers(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) numbers[i] = static_cast<int32_t>(i) + 1;
    {
        TVORKELCursor& c = Open("Sizes", run.Exclusive);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            expected.push_back(Pattern(static_cast<std::size_t>(sizes[i]), static_cast<uint32_t>(i)));
            Append(c, numbers[i], expected.back());
        }
        // Read while some of the chains' blocks are still cached (the last
        // ones written).
        for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_TRUE(SameBytes(expected[i], Read(c, numbers[i]))) << i;
        Free(c);
    }
    {
        TVORKELCursor& c = Open("Sizes", run.Exclusive);
        for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_TRUE(SameBytes(expected[i], Read(c, numbers[i]))) << sizes[i];

        // Free the chains of two values, then grow, shrink and add values so
        // that chains run through freed blocks in reverse and out to the end.
        Delete(c, numbers[5]);
        Delete(c, numbers[7]);
        expected[1] = Pattern(3 * data + 10, 101);
        Modify(c, numbers[1], expected[1]);
        expected[8] = Pattern(40 * data, 108);
        Modify(c, numbers[8], expected[8]);
        expected[6] = Pattern(20 * data + 1, 106);
        Modify(c, numbers[6], expected[6]);
        expected[5] = Pattern(70 * data - 1, 105);
        numbers[5] = 105;
        Append(c, numbers[5], expected[5]);
        expected[7] = Pattern(data + 2, 107);
        numbers[7] = 107;
        Append(c, numbers[7], expected[7]);
        for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_TRUE(SameBytes(expected[i], Read(c, numbers[i]))) << i;
        Free(c);
    }
    TVORKELCursor& c = Open("Sizes", run.Exclusive);
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_TRUE(SameBytes(expected[i], Read(c, numbers[i]))) << i;
}

INSTANTIATE_TEST_SUITE_P(Runs, BlobRunsSizesTest,
                         ::testing::Values(TRunCase{"SharedPlain", false, ""}, TRunCase{"ExclusivePlain", true, ""},
                                           TRunCase{"SharedEncrypted", false, "runs secret"},
                                           TRunCase{"ExclusiveEncrypted", true, "runs secret"}),
                         [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.Name); });


// The same appends, rewrites longer and shorter, a delete and an append
// into the freed slot, once with every chain written through the block
// cache and once in runs: the BLOB files come out the same byte for byte
// (links, lengths, the bytes a shorter value leaves behind, new blocks at
// the end), and every value reads back whole after a reopen.
TEST_P(BlobRunsSizesTest, RewritesLeaveTheBytesWritesThroughTheCacheLeave) {
    const TRunCase& run = GetParam();
    constexpr int32_t data = 512 - 18;
    const std::vector<int32_t> sizes{0, 1, data - 1, data, data + 1, 64 * 1024, 1024 * 1024};
    for (const bool inRuns : {false, true}) {
        SCOPED_TRACE(inRuns ? "in runs" : "through the cache");
        const std::string name = inRuns ? "InRuns" : "ViaCache";
        SetBlobRunWrites(inRuns);
        CreateRuns(name, 512, run.Password);
        std::vector<std::string> expected;
        {
            TVORKELCursor& c = Open(name, run.Exclusive);
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                expected.push_back(Pattern(static_cast<std::size_t>(sizes[i]), static_cast<uint32_t>(i)));
                Append(c, static_cast<int32_t>(i) + 1, expected.back());
            }
            Free(c);
        }
        {
            TVORKELCursor& c = Open(name, run.Exclusive);
            // Longer, into new blocks at the end; then shorter, leaving
            // blocks linked after the value; then longer again into them.
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                expected[i] = Pattern(static_cast<std::size_t>(sizes[i]) * 2 + data + 3, static_cast<uint32_t>(i) + 20);
                Modify(c, static_cast<int32_t>(i) + 1, expected[i]);
            }
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                expected[i] = Pattern(static_cast<std::size_t>(sizes[i]) / 3 + 1, static_cast<uint32_t>(i) + 40);
                Modify(c, static_cast<int32_t>(i) + 1, expected[i]);
            }
            for (std::size_t i = 0; i < sizes.size(); i += 2) {
                expected[i] = Pattern(static_cast<std::size_t>(sizes[i]) + 2 * data, static_cast<uint32_t>(i) + 60);
                Modify(c, static_cast<int32_t>(i) + 1, expected[i]);
            }
            Delete(c, 6);
            expected[5] = Pattern(3 * data + 5, 80);
            Append(c, 6, expected[5]);
            expected[5] = Pattern(5 * data, 81);
            Modify(c, 6, expected[5]);
            Free(c);
        }
        TVORKELCursor& c = Open(name, run.Exclusive);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_TRUE(SameBytes(expected[i], Read(c, static_cast<int32_t>(i) + 1))) << sizes[i];
        }
        Free(c);
    }
    EXPECT_TRUE(SameBytes(FileBytes("ViaCache", ".blb"), FileBytes("InRuns", ".blb")));
}

// A 64 KiB value rewritten longer, after the read that opened it: the
// rewrite reads none of the old chain's blocks again and writes the value's
// adjacent blocks (old ones and new ones at the end) in one run, shared
// and exclusive; the value reads back whole after a reopen.
TEST_F(BlobRunsTest, A64KiBRewriteReadsNoBlockAndWritesOneRun) {
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const std::string name = exclusive ? "RewriteX" : "RewriteS";
        CreateRuns(name, 4096);
        const std::string before = Pattern(64 * 1024, 5);
        const std::string after = Pattern(64 * 1024 + 3 * 4000, 6);
        {
            TVORKELCursor& c = Open(name, exclusive);
            Append(c, 1, before);
            Free(c);
        }
        {
            TVORKELCursor& c = Open(name, exclusive);
            std::vector<uint8_t> buffer;
            Position(c, 1, buffer);
            ASSERT_EQ(c.GetCurrentRecord(buffer.data(), true), 0);
            int32_t size = 0;
            c.OpenBlob(kBody, buffer.data(), 2, false, false, size);
            ASSERT_EQ(size, static_cast<int32_t>(before.size()));
            c.PutBlob(kBody, buffer.data(), 0, after.data(), static_cast<int64_t>(after.size()), false);
            TVORKELBlobFile& blobs = c.GetTableManager()->GetBlobFile();
            const int32_t reads = blobs.Reads();
            const int32_t writes = blobs.Writes();
            c.ModifyRecord(buffer.data(), true, true, false);
            c.ReleaseBlobHandles(buffer.data(), false);
            EXPECT_EQ(blobs.Reads() - reads, 0);
            EXPECT_EQ(blobs.Writes() - writes, 1);
            Free(c);
        }
        TVORKELCursor& c = Open(name, exclusive);
        EXPECT_TRUE(SameBytes(after, Read(c, 1)));
        Free(c);
    }
}

struct TKillCase {
    const char* Name;
    bool Exclusive;
    const char* Password;
    int32_t NewSize;
};

class BlobRunsKillTest : public BlobRunsTest, public ::testing::WithParamInterface<TKillCase> {
protected:
    // A fresh table Name holding a 64 KiB value in record 1 and a short one
    // in record 2, closed again.
    void Prepare(const std::string& Name) {
        CreateRuns(Name, 512, GetParam().Password);
        TVORKELCursor& c = Open(Name, GetParam().Exclusive);
        Append(c, 1, Old());
        Append(c, 2, Other());
        Free(c);
    }
    // Opens Name and rewrites record 1's value (read first, as an edit does).
    void Rewrite(const std::string& Name) {
        TVORKELCursor& c = Open(Name, GetParam().Exclusive);
        Modify(c, 1, New());
        Free(c);
    }
    static std::string Old() { return Pattern(64 * 1024, 11); }
    static std::string New() { return Pattern(static_cast<std::size_t>(GetParam().NewSize), 12); }
    static std::string Other() { return Pattern(700, 13); }
};

// A writer killed before each write of a rewrite, in turn, in a process of
// its own: the next user finds record 1's old value or its new one, whole,
// and record 2's value untouched; past the last write, the new one.
TEST_P(BlobRunsKillTest, AKilledRewriteLeavesTheOldOrTheNewValueWhole) {
    Prepare("Count");
    vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, 0, 0, false, false, false});
    Rewrite("Count");
    const int64_t writes = vorkellb::OSFaultCallCount(TOSFaultKind::Write);
    vorkellb::OSClearFaultPlan();
    ASSERT_GT(writes, 1);
    for (int64_t point = 1; point <= writes + 1; ++point) {
        SCOPED_TRACE("killed at write " + std::to_string(point) + " of " + std::to_string(writes));
        const std::string name = "Kill" + std::to_string(point);
        Prepare(name);
        bool killed = false;
        ASSERT_TRUE(reliability_test::WriterKilledOrDone(
            [&] {
                vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, point, 0, false, false, true});
                Rewrite(name);
            },
            &killed));
        TVORKELCursor& c = Open(name, GetParam().Exclusive);
        const std::string found = Read(c, 1);
        if (point > writes) {
            EXPECT_FALSE(killed);
            EXPECT_TRUE(SameBytes(New(), found));
        } else if (found.size() == Old().size() && found == Old()) {
            // the write never happened
        } else {
            EXPECT_TRUE(SameBytes(New(), found)) << "neither the old value nor the new one";
        }
        EXPECT_TRUE(SameBytes(Other(), Read(c, 2)));
        Free(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, BlobRunsKillTest,
                         ::testing::Values(TKillCase{"SharedLonger", false, "", 64 * 1024 + 3000},
                                           TKillCase{"SharedShorter", false, "", 20 * 1024 + 7},
                                           TKillCase{"ExclusiveLonger", true, "", 64 * 1024 + 3000},
                                           TKillCase{"SharedEncryptedLonger", false, "runs secret", 64 * 1024 + 3000}),
                         [](const ::testing::TestParamInfo<TKillCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace cursor_test
