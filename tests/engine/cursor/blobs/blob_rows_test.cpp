// BLOB, GRAPHIC and MEMO values as another process lists them (vorkel-probe
// rows): each value as its size in bytes, the plain size of a compressed
// memo, nothing for a null value, also for one that keeps an emptied chain.
#include "tests/engine/cursor/blobs/blob_test_support.h"
#include "tests/tools/probe_runner.h"

namespace blob_test {
namespace {

class BlobRowsTest : public BlobTest {
protected:
    static void Post(TVORKELCursor& C, const std::string& Title, const std::string& Body, const std::string& Pic,
                     const std::string& Packed) {
        std::vector<uint8_t> buffer = NewBuffer(C);
        SetTitle(C, buffer, Title);
        if (!Body.empty()) SetBlob(C, buffer, kBody, Body);
        if (!Pic.empty()) SetBlob(C, buffer, kPic, Pic);
        if (!Packed.empty()) SetBlob(C, buffer, kPacked, Packed);
        C.AppendRecord(buffer.data(), true, true, false, false, false);
        C.ReleaseBlobHandles(buffer.data(), false);
    }
};

TEST_F(BlobRowsTest, RowsPrintEachValueAsItsSizeInBytes) {
    TVORKELCursor& c = Open("Notes");
    Post(c, "long", std::string(3 * kBlockBuffer + 1, 'm'), std::string(kBlockBuffer, '\x01'), "");
    // Compressed: the chain holds far fewer bytes than the value.
    Post(c, "packed", "", "", std::string(20000, 'z'));
    Post(c, "none", "", "", "");
    // A value emptied again keeps its chain and reads as null.
    Post(c, "emptied", "x", "", "");
    std::vector<uint8_t> buffer(c.GetRecordSize());
    c.SetToRecordNumber(4);
    ASSERT_EQ(c.GetCurrentRecord(buffer.data(), false), 0);
    ASSERT_EQ(c.GetCurrentRecord(buffer.data(), true), 0);
    int32_t size = 0;
    c.OpenBlob(kBody, buffer.data(), 2, false, false, size);
    c.TruncateBlob(kBody, buffer.data(), 0, false);
    c.ModifyRecord(buffer.data(), true, true, false);
    c.ReleaseBlobHandles(buffer.data(), false);
    ASSERT_GT(FieldValue(c, ReadRecord(c, 4), kBody), 0);

    // The fields are the ID (never set here), the title and the three values.
    const std::string expected = "|long|1483|494|\n|packed|||20000\n|none|||\n|emptied|||\nCOUNT 4\n";
    // Physical order and the primary index.
    for (const std::vector<std::string>& order : {std::vector<std::string>{"--index", "-"}, std::vector<std::string>{}}) {
        std::vector<std::string> args{"rows", Dir(), "Notes"};
        args.insert(args.end(), order.begin(), order.end());
        const auto [output, status] = probe_test::RunProbeOutput(args);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, expected);
    }
}

}  // namespace
}  // namespace blob_test
