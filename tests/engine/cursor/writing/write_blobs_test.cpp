// Record writing of tables with BLOB fields and a full-text index: the
// full-text keys of an append, the chains a free slot hands to the next
// append, a modify of a BLOB alone (no index page written, the hash kept),
// and the BLOB values trigger handlers open on the old record, closed after
// the post.
#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/cursor/blobs/blob_test_support.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace blob_test {
namespace {

class WriteBlobsTest : public BlobTest {
protected:
    void TearDown() override {
        GetEngineManager().Hooks().OnTrigger = nullptr;
        BlobTest::TearDown();
    }
    static int32_t Post(TVORKELCursor& C, const std::string& Title, const std::string& Body, const std::string& Pic) {
        std::vector<uint8_t> buffer = NewBuffer(C);
        SetTitle(C, buffer, Title);
        if (!Body.empty()) SetBlob(C, buffer, kBody, Body);
        if (!Pic.empty()) SetBlob(C, buffer, kPic, Pic);
        C.AppendRecord(buffer.data(), true, true, false, false, false);
        C.ReleaseBlobHandles(buffer.data(), false);
        return TVORKELCursor::GetRecordNo(buffer.data());
    }
    static std::vector<uint8_t> Current(TVORKELCursor& C, int32_t Number) {
        C.SetToRecordNumber(Number);
        std::vector<uint8_t> buffer(C.GetRecordSize());
        EXPECT_EQ(C.GetCurrentRecord(buffer.data(), false), 0);
        return buffer;
    }
    std::string IndexFile() const { return os_test::ReadBytes(Path("Notes.idx")); }
};

TEST_F(WriteBlobsTest, AppendAddsTextKeysAndADeletedSlotsChainsGoToTheNextAppend) {
    TVORKELCursor& c = Open("Notes");
    Post(c, "red fox", "quick brown", "");
    const int32_t second = Post(c, "blue", std::string(2000, 'a') + " tail", "");
    EXPECT_EQ((std::vector<std::string>{"2 BLUE 2", "2 FOX 1", "2 RED 1", "3 " + std::string(61, 'A') + " 2",
                                        "3 BROWN 1", "3 QUICK 1", "3 TAIL 2"}),
              TextKeys(c));
    std::vector<uint8_t> stored = Current(c, 2);
    const int32_t chain = FieldValue(c, stored, kBody);
    EXPECT_GT(chain, 0);
    const int32_t blocks = c.GetPhysicalBlocksUsed();

    c.DeleteRecord(stored.data(), true);
    EXPECT_EQ((std::vector<std::string>{"2 FOX 1", "2 RED 1", "3 BROWN 1", "3 QUICK 1"}), TextKeys(c));
    // The slot keeps its emptied chain, and the next append writes into it.
    EXPECT_EQ(Post(c, "green", "short again", ""), second);
    stored = ReadRecord(c, second);
    EXPECT_EQ(FieldValue(c, stored, kBody), chain);
    EXPECT_EQ(c.GetPhysicalBlocksUsed(), blocks);
    EXPECT_EQ(ReadBlob(c, stored, kBody), "short again");
    EXPECT_EQ((std::vector<std::string>{"2 FOX 1", "2 GREEN 3", "2 RED 1", "3 AGAIN 3", "3 BROWN 1", "3 QUICK 1",
                                        "3 SHORT 3"}),
              TextKeys(c));
    EXPECT_EQ(c.GetTotalRecordCount(), 2);
}

TEST_F(WriteBlobsTest, ModifyOfABlobAloneWritesNoIndexPageAndKeepsTheHash) {
    TVORKELCursor& c = Open("Notes");
    const int32_t number = Post(c, "title", "body", "picture one");
    const std::string index = IndexFile();
    std::vector<uint8_t> buffer = Current(c, number);
    const vorkellb::TMD5Digest hash = TVORKELCursor::GetRecordHash(buffer.data());
    ASSERT_EQ(c.GetCurrentRecord(buffer.data(), true), 0);
    SetBlob(c, buffer, kPic, std::string(3000, 'p'));
    c.ModifyRecord(buffer.data(), true, true, false);
    c.ReleaseBlobHandles(buffer.data(), false);
    EXPECT_EQ(IndexFile(), index);
    std::vector<uint8_t> stored = ReadRecord(c, number);
    EXPECT_EQ(TVORKELCursor::GetRecordHash(stored.data()), hash);
    EXPECT_EQ(ReadBlob(c, stored, kPic), std::string(3000, 'p'));
    EXPECT_EQ(ReadBlob(c, stored, kBody), "body");
    // Another edit with the same copy passes the change test.
    stored = Current(c, number);
    EXPECT_EQ(c.GetCurrentRecord(stored.data(), true), 0);
    c.CancelRecord();
}

TEST_F(WriteBlobsTest, BlobsTriggerHandlersOpenOnTheOldRecordAreClosedAfterThePost) {
    TVORKELCursor& c = Open("Notes");
    const int32_t number = Post(c, "title", "old body", "");
    std::string seenInTrigger;
    int openDuringTrigger = 0;
    GetEngineManager().Hooks().OnTrigger = [&](uint8_t Type, TVORKELHookSession*, TVORKELDatabaseManager*,
                                               TVORKELCursorServices*, int32_t, uint8_t*, uint8_t* OldRecordBuffer) {
        if (Type != 3 && Type != 4) return;
        int32_t size = 0;
        c.OpenBlob(kBody, OldRecordBuffer, 1, true, false, size);
        seenInTrigger.assign(static_cast<std::size_t>(size), '\0');
        int32_t actual = 0;
        c.GetBlob(kBody, OldRecordBuffer, 0, seenInTrigger.data(), size, actual, true);
        openDuringTrigger = OpenCount(c);
    };
    std::vector<uint8_t> buffer = Current(c, number);
    ASSERT_EQ(c.GetCurrentRecord(buffer.data(), true), 0);
    SetBlob(c, buffer, kBody, "new body");
    c.ModifyRecord(buffer.data(), true, true, false);
    c.ReleaseBlobHandles(buffer.data(), false);
    // The post rewrote the chain in place: the old record's value reads as
    // the one stored now. Open were the handler's value and the caller's.
    EXPECT_EQ(seenInTrigger, "new body");
    EXPECT_EQ(openDuringTrigger, 2);
    EXPECT_EQ(OpenCount(c), 0);

    buffer = Current(c, number);
    seenInTrigger.clear();
    c.DeleteRecord(buffer.data(), true);
    EXPECT_EQ(seenInTrigger, "new body");
    EXPECT_EQ(openDuringTrigger, 1);
    EXPECT_EQ(OpenCount(c), 0);
}

}  // namespace
}  // namespace blob_test
