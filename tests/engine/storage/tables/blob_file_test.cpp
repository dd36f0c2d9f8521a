// The BLOB file: blocks and their headers on disk, chains read back with
// every stored length checked against what the chain holds, BLOB buffers
// with per-field compression, the header check and repair lines, open-time
// errors and enciphered blocks.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/byte_image.h"
#include "tests/engine/storage/tables/table_files_test_support.h"

namespace table_test {
namespace {

using os_test::ReadBytes;
using os_test::ScratchDir;
using os_test::WriteBytes;
namespace K = vorkelcn::BlockHeaderOffset;

// ReadLE gets a bare pointer and no length, so a test asserts the file's size before it reads at a
// computed offset.
int32_t ReadInt32(const std::string& bytes, std::size_t offset) { return platform::ReadLE<int32_t>(bytes.data(), offset); }

class BlobFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        layout.fields = {Field("ID", vorkelcn::dtInteger), Field("NOTE", vorkelcn::dtBlob, vorkelcn::stMemo),
                       Field("PACKED", vorkelcn::dtBlob, vorkelcn::stMemo)};
        // Compression is set on PACKED alone. The compression test relies on the contrast: PACKED
        // shrinks, while NOTE must come through CompressBuffer unchanged.
        layout.fields[2].Compression = 6;
        // Runs last, when the field list is final, because the definitions it works on are the
        // ones Create gets.
        LayOut(layout.fields);
    }

    // Reopens the files another manager left in the directory. The password must be in the session
    // list before Open, since an enciphered table whose password is not found there is refused.
    std::unique_ptr<TestTableManager> Open() {
        auto tm = std::make_unique<TestTableManager>(dir.Path().string(), "NIKKI");
        tm->sessionPasswords = {layout.password};
        tm->Open();
        return tm;
    }

    // Writes a value as a chain of new blocks at the end of the file, as the
    // cursor lays chains out; the first block's number.
    static int32_t WriteChain(TestTableManager& tm, const std::vector<uint8_t>& value, int32_t signature) {
        const int32_t dataSize = tm.blob.GetBufferSize();
        const auto size = static_cast<int32_t>(value.size());
        // Rounds up: with 494 data bytes a block, 1000 bytes give (1000 + 493) / 494 = 3 blocks
        // and 988 give exactly 2. An empty value still takes one block, which then holds its
        // signature and its total length of 0.
        const int32_t count = size == 0 ? 1 : (size + dataSize - 1) / dataSize;
        // Asked once, before the first block is got. The numbers and links below are all computed
        // from it, including forward links to blocks that are not written yet.
        const int32_t first = tm.blob.GetNextFreeBlockNumber();
        for (int32_t i = 0; i < count; ++i) {
            TVORKELBuffer* buffer = nullptr;
            // EXPECT rather than ASSERT, because the ASSERT macros only work in functions that
            // return void.
            EXPECT_TRUE(tm.blob.GetBuffer(nullptr, 0, first + i, false, 0, buffer));
            auto* block = static_cast<TVORKELBlock*>(buffer);
            // Full blocks up to the last, which takes the rest: for 1000 bytes block index 2 gets
            // 1000 - 988 = 12.
            const int32_t length = std::min(dataSize, size - i * dataSize);
            block->PutBlockData(0, length, value.data() + static_cast<std::size_t>(i) * dataSize);
            // 0 means no neighbour. The first block has no previous number and the last no next
            // one, and that 0 is what ends the chain for a reader.
            block->SetPrevNumber(i == 0 ? 0 : first + i - 1);
            block->SetNextNumber(i + 1 < count ? first + i + 1 : 0);
            // Only the head of the chain carries the value's signature and total length; in the
            // blocks after it both fields stay 0.
            if (i == 0) {
                block->SetSignature(signature);
                block->SetTotalLength(size);
            }
            // Each buffer got is put back before the next one is asked for, so the loop holds a
            // single block at a time.
            tm.blob.PutBuffer(buffer);
        }
        // Blocks and header go through the cache; callers read the raw file or reopen the table
        // next, so both must be on disk by then.
        tm.Flush();
        return first;
    }

    // A chain is found by its first block number and accepted only under the matching signature,
    // so both are set on the buffer before the read. The bytes are copied out because the BLOB
    // buffer dies with this function.
    static std::vector<uint8_t> ReadChain(TestTableManager& tm, int32_t first, int32_t signature) {
        LogCursor cursor;
        TVORKELBlobBuffer value(&cursor);
        value.SetBlockNumber(first);
        value.SetSignature(signature);
        EXPECT_TRUE(tm.blob.ReadBlobChain(&cursor, value));
        // Setting a size marks a BLOB buffer dirty, but filling it from the file is no change to
        // the value and must leave it clean.
        EXPECT_FALSE(value.IsDirty());
        return std::vector<uint8_t>(value.Buffer(), value.Buffer() + value.Size());
    }

    // The standard fixes the output of mt19937, so a seed yields the same bytes on every platform
    // and a failure can be repeated.
    static std::vector<uint8_t> RandomBytes(std::size_t count, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(count);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        return bytes;
    }

    // The fixture is built anew for each test, so tests share no files, while several managers
    // within one test see the same directory.
    ScratchDir dir;
    TableLayout layout;
};

TEST_F(BlobFileTest, ThousandBytesInHalfKilobyteBlocksTakeThreeBlocks) {
    const std::vector<uint8_t> value = RandomBytes(1000, 1);
    {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        tm.Create(layout);
        EXPECT_EQ(WriteChain(tm, value, 77), 1);
    }
    // The writing manager has gone out of scope, so these bytes are what really reached the disk.
    const std::string bytes = ReadBytes(dir / "NIKKI.blb");
    ASSERT_EQ(bytes.size(), 512u + 3 * 512);
    EXPECT_EQ(ReadInt32(bytes, 29), 4);  // NextEndingBlock
    struct Expected {
        int32_t prev, next, length, signature, total;
    };
    // 1000 bytes split into 494 + 494 + 12. Lengths are per block, while signature 77 and total
    // 1000 stand in the first block only.
    const Expected blocks[3] = {{0, 2, 494, 77, 1000}, {1, 3, 494, 0, 0}, {2, 0, 12, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        // Blocks are numbered from 1 behind a 512-byte header, so block 3 starts at 512 + 2 * 512
        // = 1536.
        const std::size_t at = 512 + static_cast<std::size_t>(i) * 512;
        EXPECT_EQ(ReadInt32(bytes, at + K::PrevNumber), blocks[i].prev);
        EXPECT_EQ(ReadInt32(bytes, at + K::NextNumber), blocks[i].next);
        EXPECT_EQ(platform::ReadLE<uint16_t>(bytes.data(), at + K::Length), blocks[i].length);
        EXPECT_EQ(ReadInt32(bytes, at + K::Signature), blocks[i].signature);
        EXPECT_EQ(ReadInt32(bytes, at + K::TotalLength), blocks[i].total);
        // A block's data starts behind its 18-byte header. Only the stored length is compared, so
        // for block 3 that is 12 bytes from value offset 988.
        EXPECT_EQ(std::memcmp(bytes.data() + at + 18, value.data() + i * 494, static_cast<std::size_t>(blocks[i].length)), 0);
    }
    auto tm = Open();
    tm->blob.CheckHeader();
    EXPECT_EQ(ReadChain(*tm, 1, 77), value);
}

TEST_F(BlobFileTest, CompressedMemoRoundTrips) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Fine weather today; a walk by the river. ";
    const std::vector<uint8_t> plain(text.begin(), text.end());
    LogCursor cursor;
    int32_t first = 0;
    std::size_t storedSize = 0;
    {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        tm.Create(layout);
        TVORKELBlobBuffer value(&cursor);
        // The compression setting comes from the field definition, so it has to be known before
        // CompressBuffer runs.
        value.SetFieldDefinition(tm.data.GetFieldDefinitionByName("PACKED"));
        value.SetSize(static_cast<int32_t>(plain.size()));
        std::memcpy(value.Buffer(), plain.data(), plain.size());
        // SetSize has marked the buffer dirty. Clearing the flag here lets the check after
        // CompressBuffer show that compressing alone does not set it.
        value.SetIsDirty(false);
        value.CompressBuffer();
        EXPECT_FALSE(value.IsDirty());
        storedSize = static_cast<std::size_t>(value.Size());
        // The text is 200 times 41 characters, 8200 bytes, so the stored form must stay below
        // 2050.
        EXPECT_LT(storedSize, plain.size() / 4);
        // The chain holds the compressed bytes, and its total length is therefore the compressed
        // size, not the size of the text.
        first = WriteChain(tm, std::vector<uint8_t>(value.Buffer(), value.Buffer() + value.Size()), 5);
    }
    auto tm = Open();
    TVORKELBlobBuffer value(&cursor);
    // The definition now comes from the reopened table, so the compression setting has to have
    // survived on disk as well.
    value.SetFieldDefinition(tm->data.GetFieldDefinitionByName("PACKED"));
    value.SetBlockNumber(first);
    value.SetSignature(5);
    ASSERT_TRUE(tm->blob.ReadBlobChain(&cursor, value));
    // Reading a chain does not decompress it; the size stays the stored one until DecompressBuffer
    // is called.
    EXPECT_EQ(static_cast<std::size_t>(value.Size()), storedSize);
    value.DecompressBuffer();
    EXPECT_EQ(std::vector<uint8_t>(value.Buffer(), value.Buffer() + value.Size()), plain);

    // A field without compression keeps its bytes as they are.
    TVORKELBlobBuffer note(&cursor);
    note.SetFieldDefinition(tm->data.GetFieldDefinitionByName("NOTE"));
    note.SetSize(3);
    note.CompressBuffer();
    EXPECT_EQ(note.Size(), 3);
}

TEST_F(BlobFileTest, BlobBufferKeepsSizesAndItsOldCopy) {
    LogCursor cursor;
    TVORKELFieldDefinition packed = layout.fields[2];
    TVORKELBlobBuffer value(&cursor);
    value.SetFieldDefinition(&packed);
    EXPECT_EQ(value.Size(), 0);
    EXPECT_EQ(value.Buffer(), nullptr);
    // With no bytes and no buffer, both calls must do nothing, and in particular must not mark the
    // buffer dirty.
    value.CompressBuffer();
    value.DecompressBuffer();
    EXPECT_EQ(value.Size(), 0);
    EXPECT_FALSE(value.IsDirty());

    value.SetSize(10);
    EXPECT_TRUE(value.IsDirty());
    // Growing fills the new bytes with zero; index 9 is the last of the ten.
    EXPECT_EQ(value.Buffer()[9], 0);
    value.SaveBuffer();
    EXPECT_EQ(value.OldSize(), 10);
    // The old size follows the latest SaveBuffer, also when the value has shrunk since the one
    // before.
    value.SetSize(4);
    value.SaveBuffer();
    EXPECT_EQ(value.OldSize(), 4);
    value.SetSize(0);
    EXPECT_EQ(value.Buffer(), nullptr);

    value.IncUseCount();
    value.DecUseCount();
    // One increment and two decrements: the count stops at 0 instead of going to -1.
    value.DecUseCount();
    EXPECT_EQ(value.UseCount(), 0);
}

TEST_F(BlobFileTest, BlockDataStaysWithinTheBlock) {
    TestTableManager tm(dir.Path().string(), "NIKKI");
    tm.Create(layout);
    TVORKELBuffer* buffer = nullptr;
    ASSERT_TRUE(tm.blob.GetBuffer(nullptr, 0, 1, false, 0, buffer));
    auto* block = static_cast<TVORKELBlock*>(buffer);
    const std::vector<uint8_t> value = RandomBytes(494, 2);
    EXPECT_EQ(block->PutBlockData(0, 100, value.data()), 100);
    EXPECT_EQ(block->Length(), 100);
    // The fill byte 0xEE shows how far GetBlockData writes. It is asked for 300 bytes while the
    // block holds 100, so out[100] must still be 0xEE.
    std::vector<uint8_t> out(494, 0xEE);
    EXPECT_EQ(block->GetBlockData(0, 300, out.data()), 100);
    EXPECT_EQ(std::memcmp(out.data(), value.data(), 100), 0);
    EXPECT_EQ(out[100], 0xEE);
    // Asking for more than the block holds is answered with what is there, but a range beyond the
    // 494 data bytes is an error, for reading and writing alike.
    EXPECT_EQ(ErrorCodeOf([&] { block->GetBlockData(0, 495, out.data()); }), 10029);
    EXPECT_EQ(ErrorCodeOf([&] { block->PutBlockData(0, 495, value.data()); }), 10029);
    // The end of the range counts, not the length alone: 400 + 100 = 500 passes 494.
    EXPECT_EQ(ErrorCodeOf([&] { block->PutBlockData(400, 100, value.data()); }), 10029);
    EXPECT_EQ(block->PutBlockData(0, 494, value.data()), 494);
    // The block is full here, yet a position of 494 is refused: it lies just behind the last data
    // byte, 493.
    EXPECT_EQ(ErrorCodeOf([&] { block->TruncateBlockData(494); }), 10029);
    block->TruncateBlockData(0);
    EXPECT_EQ(block->Length(), 0);
    EXPECT_EQ(block->GetBlockData(0, 494, out.data()), 0);
    // Truncating wipes the data area as well as the length, so nothing of the old value stays in
    // the block.
    EXPECT_TRUE(std::all_of(block->Buffer(), block->Buffer() + 494, [](uint8_t b) { return b == 0; }));
    tm.blob.PutBuffer(buffer);
}

TEST_F(BlobFileTest, CheckReportsAndRepairFixesAFileCutInsideABlock) {
    struct Case {
        std::size_t valueSize;  // 2 or 3 blocks written
        std::vector<std::string> verifyLines;
        std::vector<std::string> repairLines;
    };
    // The file ends up with two and a half blocks in both cases. 988 bytes fill two blocks, so
    // only the alignment is wrong; 1000 need three, so the header also counts a block that is
    // gone.
    const std::vector<Case> cases = {
        {988, {"BLOB blocks not aligned on even block size boundaries"},
         {"BLOB blocks not aligned on even block size boundaries, error fixed"}},
        {1000,
         {"BLOB blocks not aligned on even block size boundaries", "Physical BLOB block count not correct"},
         {"BLOB blocks not aligned on even block size boundaries, error fixed",
          "Physical BLOB block count not correct, error fixed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueSize);
        {
            TestTableManager tm(dir.Path().string(), "NIKKI");
            tm.Create(layout);
            WriteChain(tm, RandomBytes(c.valueSize, 3), 1);
        }
        std::string bytes = ReadBytes(dir / "NIKKI.blb");
        // This lengthens the 988-byte case from 1536 to 1792 bytes and cuts the 1000-byte case
        // from 2048 to 1792.
        bytes.resize(512 + 2 * 512 + 256, '\x5A');
        WriteBytes(dir / "NIKKI.blb", bytes);

        auto tm = Open();
        const int32_t endingBefore = tm->blob.GetHeader().NextEndingBlock;
        LogCursor verify;
        // With true the call only reports: size and ending block must be as before. The result is
        // false whenever something was found, also when it was repaired.
        EXPECT_FALSE(tm->blob.RepairHeader(&verify, true));
        EXPECT_EQ(verify.lines, c.verifyLines);
        EXPECT_EQ(tm->blob.GetSize(), 512 + 2 * 512 + 256);
        EXPECT_EQ(tm->blob.GetHeader().NextEndingBlock, endingBefore);
        LogCursor repair;
        EXPECT_FALSE(tm->blob.RepairHeader(&repair, false));
        EXPECT_EQ(repair.lines, c.repairLines);
        EXPECT_EQ(tm->blob.GetSize(), 512 + 2 * 512);
        // The half block is dropped and two whole ones remain, so the next block to be appended is
        // number 3.
        EXPECT_EQ(tm->blob.GetHeader().NextEndingBlock, 3);
        EXPECT_TRUE(tm->blob.HeaderIsDirty());
        LogCursor again;
        EXPECT_TRUE(tm->blob.RepairHeader(&again, true));
        tm->Flush();
    }

    // Works on the file the last case left behind: two blocks, repaired and flushed. Free block 9
    // therefore points past the end, and the repair makes 3 the next free number.
    auto tm = Open();
    tm->blob.SetNextFreeBlockNumber(9);
    EXPECT_EQ(ErrorCodeOf([&] { tm->blob.CheckHeader(); }), 8961);
    LogCursor verify;
    EXPECT_FALSE(tm->blob.RepairHeader(&verify, true));
    EXPECT_EQ(verify.lines, std::vector<std::string>{"Invalid free BLOB block pointer in header"});
    LogCursor repair;
    tm->blob.RepairHeader(&repair, false);
    EXPECT_EQ(repair.lines, std::vector<std::string>{"Invalid free BLOB block pointer in header, error fixed"});
    EXPECT_EQ(tm->blob.GetNextFreeBlockNumber(), 3);
    tm->blob.CheckHeader();
}

// A damaged chain never makes the reader hold more than the chain's blocks.
TEST_F(BlobFileTest, DamagedChainsAreRefusedWithoutTrustingTheirLengths) {
    const std::vector<uint8_t> value = RandomBytes(1000, 4);
    {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        tm.Create(layout);
        WriteChain(tm, value, 42);
    }
    const std::string good = ReadBytes(dir / "NIKKI.blb");
    // Block numbers count from 1, so block 3 is patched at 1536 plus the field offset. The inner
    // lambda captures by value because it is kept in the case table after this call has returned.
    auto patch32 = [](std::size_t block, std::size_t field, int32_t v) {
        return [=](std::string& b) { platform::WriteLE<int32_t>(b.data(), 512 + (block - 1) * 512 + field, v); };
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        int32_t signature;
    };
    // Every case breaks one thing in a chain of 494 + 494 + 12 bytes. Totals of 999 and 1001 show
    // that the sum must match exactly, and the last case leaves the file intact but asks with the
    // wrong signature.
    const std::vector<Case> cases = {
        {"total length near 2 GiB", patch32(1, K::TotalLength, 0x7FFFFFF0), 42},
        {"negative total length", patch32(1, K::TotalLength, -5), 42},
        {"total length below the chain", patch32(1, K::TotalLength, 999), 42},
        {"total length above the chain", patch32(1, K::TotalLength, 1001), 42},
        {"block longer than a block",
         [](std::string& b) { platform::WriteLE<uint16_t>(b.data(), 512 + 512 + K::Length, 600); }, 42},
        {"chain that loops", patch32(3, K::NextNumber, 2), 42},
        {"link past the file", patch32(2, K::NextNumber, 99), 42},
        {"broken back link", patch32(2, K::PrevNumber, 3), 42},
        {"another value's chain", [](std::string&) {}, 43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(bytes);
        WriteBytes(dir / "NIKKI.blb", bytes);
        auto tm = Open();
        LogCursor cursor;
        TVORKELBlobBuffer buffer(&cursor);
        buffer.SetBlockNumber(1);
        buffer.SetSignature(c.signature);
        EXPECT_EQ(ErrorCodeOf([&] { tm->blob.ReadBlobChain(&cursor, buffer); }), 8963);
        // A refused chain leaves no partial value behind, even if the damage sits in a later
        // block.
        EXPECT_EQ(buffer.Size(), 0);
    }
    // The undamaged bytes read back under the same block and signature, so the refusals above came
    // from the damage.
    WriteBytes(dir / "NIKKI.blb", good);
    auto tm = Open();
    EXPECT_EQ(ReadChain(*tm, 1, 42), value);
    LogCursor cursor;
    TVORKELBlobBuffer outside(&cursor);
    // The file has blocks 1 to 3, so 4 is refused as a starting point too.
    outside.SetBlockNumber(4);
    EXPECT_EQ(ErrorCodeOf([&] { tm->blob.ReadBlobChain(&cursor, outside); }), 8963);
    // No block number is set here: that is an empty value, read successfully, not an error.
    TVORKELBlobBuffer none(&cursor);
    EXPECT_TRUE(tm->blob.ReadBlobChain(&cursor, none));
    EXPECT_EQ(none.Size(), 0);
}

TEST_F(BlobFileTest, OpenRefusesDamagedHeadersAndUnusableBlockSizes) {
    {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        tm.Create(layout);
    }
    const std::string good = ReadBytes(dir / "NIKKI.blb");
    for (auto [version, code] : {std::pair<char, uint16_t>{5, 12035}, {7, 12036}}) {
        std::string bytes = good;
        // Byte 8 holds the version, 6 in a good file. An older one and a newer one give different
        // codes.
        bytes[8] = version;
        WriteBytes(dir / "NIKKI.blb", bytes);
        TestTableManager tm(dir.Path().string(), "NIKKI");
        // The data and index files are opened by hand first, so that the error can only come from
        // the BLOB file.
        tm.data.OpenFile();
        tm.index.OpenFile();
        EXPECT_EQ(ErrorCodeOf([&] { tm.blob.OpenFile(); }), code);
    }
    WriteBytes(dir / "NIKKI.blb", good);

    const std::string data = ReadBytes(dir / "NIKKI.dat");
    // The block size is stored in the data file's header, so that file is patched and the BLOB
    // file stays good. A size of 18 would hold the block header and no data at all.
    for (int32_t blockSize : {0, 18, 63, 65537}) {
        SCOPED_TRACE(blockSize);
        std::string bytes = data;
        platform::WriteLE<int32_t>(bytes.data(), vorkelcn::DataHeaderOffset::BlobBlockSize, blockSize);
        WriteBytes(dir / "NIKKI.dat", bytes);
        TestTableManager tm(dir.Path().string(), "NIKKI");
        // Opening the data file does not refuse the size. Every later step that would calculate
        // with it has to do so itself, even the repair in its report-only mode.
        tm.data.OpenFile();
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 8961);
        EXPECT_EQ(ErrorCodeOf([&] { tm.blob.OpenFile(); }), 8961);
        EXPECT_EQ(ErrorCodeOf([&] { tm.blob.CheckHeader(); }), 8961);
        LogCursor log;
        EXPECT_EQ(ErrorCodeOf([&] { tm.blob.RepairHeader(&log, true); }), 8961);
    }
}

TEST_F(BlobFileTest, EncipheredBlocksLeaveOnlyTheirShortTailPlain) {
    layout.password = "sakura";
    layout.blockSize = 100;  // 82 data bytes; the last 4 bytes of a block stay plain
    // 160 bytes need two blocks of 82 data bytes, filled with 82 and 78. Plain letters make it
    // easy to see whether a stretch was enciphered.
    std::vector<uint8_t> value;
    for (int i = 0; i < 160; ++i) value.push_back(static_cast<uint8_t>('A' + i % 26));
    {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        tm.Create(layout);
        WriteChain(tm, value, 3);
    }
    const std::string bytes = ReadBytes(dir / "NIKKI.blb");
    ASSERT_EQ(bytes.size(), 512u + 2 * 100);
    EXPECT_NE(std::string(bytes.begin() + 512 + 18, bytes.begin() + 512 + 40),
              std::string(value.begin(), value.begin() + 22));
    // Block 1's bytes 96 to 99 are data bytes 78 to 81: not enciphered.
    EXPECT_EQ(bytes.substr(512 + 96, 4), std::string(value.begin() + 78, value.begin() + 82));
    EXPECT_NE(ReadInt32(bytes, 29), 3);  // the header is enciphered too

    auto tm = Open();
    EXPECT_EQ(tm->blob.GetHeader().NextEndingBlock, 3);
    EXPECT_EQ(ReadChain(*tm, 1, 3), value);
}

TEST_F(BlobFileTest, ClearHeaderLeavesNoBlock) {
    TestTableManager tm(dir.Path().string(), "NIKKI");
    tm.Create(layout);
    // 700 bytes take two blocks, 494 + 206, so 2 is the highest valid number.
    WriteChain(tm, RandomBytes(700, 5), 1);
    EXPECT_TRUE(tm.blob.IsValidBlockNumber(2));
    EXPECT_FALSE(tm.blob.IsValidBlockNumber(3));
    tm.blob.ClearHeader();
    EXPECT_EQ(tm.blob.GetSize(), 512);
    EXPECT_EQ(tm.blob.GetNextFreeBlockNumber(), 1);
    // 0 stays valid in an empty file because it stands for no block, as at the end of a chain.
    EXPECT_TRUE(tm.blob.IsValidBlockNumber(0));
    EXPECT_FALSE(tm.blob.IsValidBlockNumber(1));
}

}  // namespace
}  // namespace table_test
