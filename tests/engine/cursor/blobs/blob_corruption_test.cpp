// Damaged BLOB files and record images older than their chains: crafted
// block headers end in the engine's errors, never in a large allocation or
// an endless walk; a newer chain written by another database manager is
// found again through the stored record.
#include <string>
#include <vector>

#include "tests/engine/cursor/blobs/blob_test_support.h"

namespace blob_test {
namespace {

class BlobCorruptionTest : public BlobTest {
protected:
    static constexpr const char* BlobExt = ".blb";
    // A record with a value of Blocks full blocks in Pic; the cursor is closed
    // again so the file can be patched. Returns the record number.
    int32_t WriteValue(int Blocks, const std::string& Table = "Notes") {
        TVORKELCursor& c = Open(Table, true);
        std::vector<uint8_t> buffer = NewBuffer(c);
        SetBlob(c, buffer, kPic, std::string(static_cast<std::size_t>(Blocks * kBlockBuffer), 'v'));
        const int32_t number = Append(c, buffer);
        Free(c);
        return number;
    }
    // Writes an Int32 of block Block's header (at its offset in the header).
    void PatchBlock(int32_t Block, std::size_t HeaderOffset, int32_t Value, const std::string& Table = "Notes") {
        uint8_t bytes[4];
        platform::WriteLE<int32_t>(bytes, 0, Value);
        cursor_test::PatchFile(Path(Table + BlobExt), 512 + (Block - 1) * 512 + static_cast<std::streamoff>(HeaderOffset),
                               bytes, 4);
    }
    int OpenPic(int32_t Number, const std::string& Table = "Notes") {
        TVORKELCursor& c = Open(Table, true);
        std::vector<uint8_t> record = ReadRecord(c, Number);
        int32_t size = 0;
        const int code = ErrorCodeOf([&] { c.OpenBlob(kPic, record.data(), 1, false, false, size); });
        EXPECT_EQ(0, OpenCount(c));
        Free(c);
        return code;
    }
};

TEST_F(BlobCorruptionTest, DamagedChainsRaiseTheirErrors) {
    ASSERT_TRUE(std::filesystem::exists(Path(std::string("Notes") + BlobExt))) << "BLOB file name";
    int n = 0;
    const struct {
        const char* Name;
        int32_t Block;
        std::size_t Offset;
        int32_t Value;
        int Expected;
    } cases[] = {
        {"next number past the file", 1, vorkelcn::BlockHeaderOffset::NextNumber, 99, 8963},
        {"next number negative", 1, vorkelcn::BlockHeaderOffset::NextNumber, -3, 8963},
        {"next number back to the first block", 2, vorkelcn::BlockHeaderOffset::NextNumber, 1, 8963},
        {"total length of gigabytes", 1, vorkelcn::BlockHeaderOffset::TotalLength, 0x7FFFFFF0, 8963},
        {"negative total length", 1, vorkelcn::BlockHeaderOffset::TotalLength, -5, 8963},
        {"chain shorter than its length", 3, vorkelcn::BlockHeaderOffset::Length, 0, 8711},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Name);
        const std::string table = "Damaged" + std::to_string(++n);
        CreateNotes(table, 0);
        const int32_t number = WriteValue(3, table);
        if (item.Offset == vorkelcn::BlockHeaderOffset::Length) {
            // Length is 16 bits: the last block gives nothing.
            uint8_t zero[2] = {0, 0};
            cursor_test::PatchFile(Path(table + BlobExt), 512 + (item.Block - 1) * 512 + 8, zero, 2);
        } else {
            PatchBlock(item.Block, item.Offset, item.Value, table);
        }
        EXPECT_EQ(item.Expected, OpenPic(number, table));
    }
}

TEST_F(BlobCorruptionTest, ASignatureThatNeverMatchesEndsIn8963) {
    const int32_t number = WriteValue(1);
    PatchBlock(1, vorkelcn::BlockHeaderOffset::Signature, 123456);
    EXPECT_EQ(8963, OpenPic(number));
}

TEST_F(BlobCorruptionTest, ARecordImageOlderThanItsChainIsReadAgain) {
    TVORKELCursor& reader = Open("Notes");
    TVORKELCursor& writer = Open("Notes");
    std::vector<uint8_t> buffer = NewBuffer(writer);
    SetBlob(writer, buffer, kPic, "first value");
    const int32_t number = Append(writer, buffer);
    std::vector<uint8_t> stale = ReadRecord(reader, number);
    EXPECT_EQ("first value", ReadBlob(reader, stale, kPic));

    // Another database manager rewrites the chain with a new signature.
    {
        table_manager_test::TTestSession other(Dir());
        auto* cursor = new TVORKELCursor(&other.Database(), false);
        cursor->SetTableName("Notes");
        cursor->OpenCursor(false, false);
        std::vector<uint8_t> record = ReadRecord(*cursor, number);
        SetBlob(*cursor, record, kPic, std::string(2 * kBlockBuffer, 'w'));
        Modify(*cursor, record, number);
        delete cursor;
    }
    reader.GetTableManager()->PerformChangeDetection();
    EXPECT_EQ(std::string(2 * kBlockBuffer, 'w'), ReadBlob(reader, stale, kPic));
    // The record buffer now carries the stored signature.
    EXPECT_EQ(reader.GetBlobSignature(kPic, ReadRecord(reader, number).data(), false),
              reader.GetBlobSignature(kPic, stale.data(), false));

    // Deleted meanwhile: the record is gone.
    std::vector<uint8_t> older = ReadRecord(reader, number);
    {
        table_manager_test::TTestSession other(Dir());
        auto* cursor = new TVORKELCursor(&other.Database(), false);
        cursor->SetTableName("Notes");
        cursor->OpenCursor(false, false);
        std::vector<uint8_t> record = ReadRecord(*cursor, number);
        SetBlob(*cursor, record, kPic, "changed once more");
        Modify(*cursor, record, number);
        Delete(*cursor, number);
        delete cursor;
    }
    reader.GetTableManager()->PerformChangeDetection();
    int32_t size = 0;
    EXPECT_EQ(8708, ErrorCodeOf([&] { reader.OpenBlob(kPic, older.data(), 1, false, false, size); }));
    EXPECT_EQ(0, OpenCount(reader));
}

}  // namespace
}  // namespace blob_test
