// BLOB values through a remote cursor against the loopback server: the
// same writes, reads, truncations, sizes and frees give the same values as a
// local cursor; the server logs each BLOB request's items in order; a reply
// that announces more than it holds raises 15002 and leaves the record and
// the cursor's open values as they were.
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "tests/engine/cursor/remote/remote_cursor_fixture.h"

namespace cursor_test {
namespace {

constexpr uint16_t kName = 2;
constexpr uint16_t kBody = 3;
constexpr uint16_t kPic = 4;

class RemoteBlobTest : public RemoteCursorTest {
protected:
    // The codes the server logged from entry From on.
    std::vector<uint16_t> CodesSince(std::size_t From) const {
        std::vector<uint16_t> codes;
        const std::vector<LoggedRequest> logged = Logged();
        for (std::size_t i = From; i < logged.size(); ++i) codes.push_back(logged[i].Code);
        return codes;
    }
    void SetUp() override {
        RemoteCursorTest::SetUp();
        TTestSession serverSide(serverDir_);
        serverSide.Create("Notes", NotesSpec());
        S().Create("Notes", NotesSpec());
    }
    static TTableSpec NotesSpec() {
        return Spec({Field("ID", vorkelcn::dtInteger), Field("Name", vorkelcn::dtString, 0, 20),
                     Field("Body", vorkelcn::dtBlob, vorkelcn::stMemo),
                     Field("Pic", vorkelcn::dtBlob, vorkelcn::stGraphic)});
    }
    TVORKELCursor& OpenRemoteNotes() {
        cursor_ = new TVORKELCursor(database_, false);
        cursor_->SetTableName("Notes");
        cursor_->OpenCursor(false, false);
        return *cursor_;
    }
};

int OpenCount(TVORKELCursor& C) {
    int count = 0;
    int32_t handle = 0;
    vorkellb::TVORKELHandleObject* object = nullptr;
    while (C.GetBlobBuffers()->NextObject(handle, object)) ++count;
    return count;
}

void Write(TVORKELCursor& C, std::vector<uint8_t>& Record, uint16_t Field, const std::string& Value) {
    int32_t size = 0;
    C.OpenBlob(Field, Record.data(), 2, false, false, size);
    C.TruncateBlob(Field, Record.data(), 0, false);
    C.PutBlob(Field, Record.data(), 0, Value.data(), static_cast<int64_t>(Value.size()), false);
}

// The value read through an open that is freed again, with its size and
// null flag: "null" or "size:bytes".
std::string Read(TVORKELCursor& C, std::vector<uint8_t>& Record, uint16_t Field) {
    if (blobfield::IsNull(*C.GetFieldDefinition(Field), Record.data())) return "null";
    int32_t size = 0;
    C.OpenBlob(Field, Record.data(), 1, false, false, size);
    int32_t reported = 0;
    C.GetBlobSize(Field, Record.data(), reported, false);
    std::string value(static_cast<std::size_t>(size), '\0');
    int32_t actual = 0;
    C.GetBlob(Field, Record.data(), 0, value.data(), size, actual, false);
    C.FreeBlob(Field, Record.data(), false, false);
    value.resize(static_cast<std::size_t>(actual));
    return std::to_string(reported) + ":" + value;
}

// Every record in physical order: ID, Body and Pic.
std::vector<std::string> Values(TVORKELCursor& C) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(C.GetRecordSize());
    C.SetToBegin();
    while (C.GetNextRecord(record.data()) == 0) {
        int32_t id = 0;
        bool blank = false;
        C.GetField(1, record.data(), &id, blank);
        rows.push_back(std::to_string(id) + " " + Read(C, record, kBody) + " " + Read(C, record, kPic));
    }
    return rows;
}

// The same BLOB work through either cursor; what it saw after each step.
std::vector<std::string> Scenario(TVORKELCursor& C) {
    std::vector<std::string> seen;
    const std::string big(1500, 'q');
    const struct {
        int32_t ID;
        std::string Body;
        std::string Pic;
    } rows[] = {{1, "alpha", ""}, {2, big, std::string("\x01\x02\x00\x03", 4)}, {3, "", "pic"}};
    for (const auto& row : rows) {
        std::vector<uint8_t> record(C.GetRecordSize());
        C.InitRecord(record.data());
        int32_t id = row.ID;
        C.PutField(1, record.data(), &id, false, false);
        char name[21] = "n";
        C.PutField(kName, record.data(), name, false, false);
        if (!row.Body.empty()) Write(C, record, kBody, row.Body);
        if (!row.Pic.empty()) Write(C, record, kPic, row.Pic);
        C.AppendRecord(record.data(), true, true, false, false, false);
        // An append keeps the values the caller opened, so the writer lets
        // go of them here.
        C.FreeAllBlobs(true, false);
    }
    for (const auto& row : Values(C)) seen.push_back(row);

    // Reads at offsets: inside, at the size and beyond it.
    std::vector<uint8_t> record(C.GetRecordSize());
    C.SetToBegin();
    C.GetNextRecord(record.data());
    int32_t size = 0;
    C.OpenBlob(kBody, record.data(), 1, false, false, size);
    char part[8] = {};
    int32_t actual = -1;
    C.GetBlob(kBody, record.data(), 2, part, 3, actual, false);
    seen.push_back(std::string(part, static_cast<std::size_t>(actual)));
    C.GetBlob(kBody, record.data(), size, part, 3, actual, false);
    seen.push_back("at size " + std::to_string(actual));
    C.GetBlob(kBody, record.data(), size + 4, part, 3, actual, false);
    seen.push_back("beyond " + std::to_string(actual));
    // A second open shares the value: one free keeps the handle, the second
    // gives the field its chain back.
    const int32_t opened = blobfield::Value(*C.GetFieldDefinition(kBody), record.data());
    C.OpenBlob(kBody, record.data(), 1, false, false, size);
    seen.push_back("same handle " +
                   std::to_string(blobfield::Value(*C.GetFieldDefinition(kBody), record.data()) == opened));
    C.FreeBlob(kBody, record.data(), false, false);
    seen.push_back("still open " + std::to_string(C.ValidBlobHandle(kBody, record.data(), false)));
    C.FreeBlob(kBody, record.data(), false, false);
    seen.push_back("closed " + std::to_string(!C.ValidBlobHandle(kBody, record.data(), false)) + " chain " +
                   std::to_string(blobfield::Value(*C.GetFieldDefinition(kBody), record.data()) > 0));
    // Writing into a value opened for reading changes nothing.
    C.OpenBlob(kBody, record.data(), 1, false, false, size);
    C.PutBlob(kBody, record.data(), 0, "ZZ", 2, false);
    C.GetBlobSize(kBody, record.data(), size, false);
    seen.push_back("read-only size " + std::to_string(size));
    C.FreeBlob(kBody, record.data(), false, false);

    // Modify the second record: its body truncated and written past the end,
    // its picture emptied.
    C.GetNextRecord(record.data());
    EXPECT_EQ(C.GetCurrentRecord(record.data(), false), 0);
    C.OpenBlob(kBody, record.data(), 2, false, false, size);
    C.TruncateBlob(kBody, record.data(), 4, false);
    C.PutBlob(kBody, record.data(), 10, "xyz", 3, false);
    C.GetBlobSize(kBody, record.data(), size, false);
    seen.push_back("modified size " + std::to_string(size));
    C.OpenBlob(kPic, record.data(), 2, false, false, size);
    C.TruncateBlob(kPic, record.data(), 0, false);
    C.ModifyRecord(record.data(), false, true, false);
    C.FreeBlob(kBody, record.data(), false, false);
    C.FreeBlob(kPic, record.data(), false, false);
    for (const auto& row : Values(C)) seen.push_back(row);

    // Delete the first record; the others keep their values.
    C.SetToBegin();
    C.GetNextRecord(record.data());
    C.DeleteRecord(record.data(), true);
    for (const auto& row : Values(C)) seen.push_back(row);

    // Free all: the engine's own opens, then every open.
    C.SetToBegin();
    C.GetNextRecord(record.data());
    C.OpenBlob(kBody, record.data(), 1, false, true, size);
    C.OpenBlob(kPic, record.data(), 1, false, false, size);
    C.FreeAllBlobs(false, false);
    seen.push_back("after engine free " + std::to_string(OpenCount(C)));
    C.FreeAllBlobs(true, false);
    seen.push_back("after all free " + std::to_string(OpenCount(C)));
    return seen;
}

TEST_F(RemoteBlobTest, ScenarioGivesTheSameValuesAsLocal) {
    StartServer();
    TVORKELCursor& remote = OpenRemoteNotes();
    TVORKELCursor& local = Open("Notes");
    const std::vector<std::string> localSeen = Scenario(local);
    const std::vector<std::string> remoteSeen = Scenario(remote);
    EXPECT_EQ(remoteSeen, localSeen);
    ASSERT_GE(localSeen.size(), 3u);
    EXPECT_EQ(localSeen[0], "1 5:alpha null");
    EXPECT_EQ(localSeen[2], "3 null 3:pic");
}

int32_t IDOf(TVORKELCursor& C, const std::vector<uint8_t>& Record) {
    int32_t id = 0;
    bool blank = false;
    C.GetField(1, Record.data(), &id, blank);
    return id;
}

// The value a record's field holds open: "size:bytes", and whether the
// field's null flag says it holds a value.
std::string OpenValue(TVORKELCursor& C, const std::vector<uint8_t>& Record, uint16_t Field, bool Physical = false) {
    int32_t size = -1;
    C.GetBlobSize(Field, Record.data(), size, Physical);
    std::string value(static_cast<std::size_t>(size), '\0');
    int32_t actual = 0;
    C.GetBlob(Field, Record.data(), 0, value.data(), size, actual, Physical);
    value.resize(static_cast<std::size_t>(actual));
    const bool present = !blobfield::IsNull(*C.GetFieldDefinition(Field), Record.data());
    return std::to_string(size) + ":" + value + (present ? "" : " (null)");
}

void AppendNote(TVORKELCursor& C, int32_t ID, const std::string& Body, const std::string& Pic) {
    std::vector<uint8_t> record(C.GetRecordSize());
    C.InitRecord(record.data());
    C.PutField(1, record.data(), &ID, false, false);
    if (!Body.empty()) Write(C, record, kBody, Body);
    if (!Pic.empty()) Write(C, record, kPic, Pic);
    C.AppendRecord(record.data(), true, true, false, false, false);
    C.FreeAllBlobs(true, false);
}

// The first record's body rewritten through another cursor.
void ChangeFirstBody(TVORKELCursor& Other, const std::string& Body) {
    std::vector<uint8_t> record(Other.GetRecordSize());
    Other.SetToBegin();
    ASSERT_EQ(Other.GetNextRecord(record.data()), 0);
    ASSERT_EQ(Other.GetCurrentRecord(record.data(), false), 0);
    Write(Other, record, kBody, Body);
    Other.ModifyRecord(record.data(), false, true, false);
    Other.FreeAllBlobs(true, false);
}

// A clone of the first record, its values looked at, the original changed
// through another cursor, the clone looked at again and posted.
std::vector<std::string> CloneScenario(TVORKELCursor& C, TVORKELCursor& Other) {
    std::vector<std::string> seen;
    AppendNote(C, 1, "alpha", std::string("\x01\x02\x00\x03", 4));
    AppendNote(C, 2, std::string(1500, 'q'), "");
    std::vector<uint8_t> record(C.GetRecordSize());
    C.SetToBegin();
    C.GetNextRecord(record.data());
    seen.push_back("clone without a buffer " + std::to_string(C.CloneCurrentRecord(nullptr)));
    std::vector<uint8_t> clone(C.GetRecordSize());
    const uint16_t status = C.CloneCurrentRecord(clone.data());
    seen.push_back("clone " + std::to_string(status) + " id " + std::to_string(IDOf(C, clone)));
    for (uint16_t field : {kBody, kPic})
        seen.push_back("open " + std::to_string(C.ValidBlobHandle(field, clone.data(), false)) + " " +
                       OpenValue(C, clone, field));
    ChangeFirstBody(Other, "changed");
    seen.push_back("after the change " + OpenValue(C, clone, kBody));
    // The clone's values are its own: writing one leaves the original alone.
    C.PutBlob(kPic, clone.data(), 4, "!", 1, false);
    int32_t id = 3;
    C.PutField(1, clone.data(), &id, false, false);
    C.AppendRecord(clone.data(), true, true, false, false, false);
    C.FreeAllBlobs(true, false);
    for (const auto& row : Values(C)) seen.push_back(row);
    // The second record: a null picture stays null and opens nothing.
    C.SetToBegin();
    C.GetNextRecord(record.data());
    C.GetNextRecord(record.data());
    const uint16_t second = C.CloneCurrentRecord(clone.data());
    seen.push_back("clone " + std::to_string(second) + " " + OpenValue(C, clone, kBody).substr(0, 8) +
                   " picture open " + std::to_string(C.ValidBlobHandle(kPic, clone.data(), false)));
    C.ReleaseBlobHandles(clone.data(), false);
    seen.push_back("released " + std::to_string(OpenCount(C)));
    return seen;
}

TEST_F(RemoteBlobTest, ACloneHoldsCopiesOfTheValuesAsLocal) {
    StartServer();
    TVORKELCursor& remote = OpenRemoteNotes();
    auto remoteOther = std::make_unique<TVORKELCursor>(database_, false);
    remoteOther->SetTableName("Notes");
    remoteOther->OpenCursor(false, false);
    const std::vector<std::string> remoteSeen = CloneScenario(remote, *remoteOther);
    const std::vector<std::string> localSeen = CloneScenario(Open("Notes"), Open("Notes"));
    EXPECT_EQ(remoteSeen, localSeen);
    ASSERT_EQ(localSeen.size(), 10u);
    EXPECT_EQ(localSeen[2], "open 1 5:alpha");
    EXPECT_EQ(localSeen[4], "after the change 5:alpha");
    const std::string picture("\x01\x02\x00\x03", 4);
    EXPECT_EQ(localSeen[5], "1 7:changed 4:" + picture);
    EXPECT_EQ(localSeen[7], "3 5:alpha 5:" + picture + "!");

    // On the wire: each value of the clone is read through an open freed
    // again, so the server holds one use of it, which the client's last
    // free ends; a clone without a buffer frees its values there at once.
    using namespace vorkelcn;
    std::vector<uint8_t> record(remote.GetRecordSize());
    remote.SetToBegin();
    remote.GetNextRecord(record.data());
    std::vector<uint8_t> clone(remote.GetRecordSize());
    std::size_t before = Logged().size();
    ASSERT_EQ(remote.CloneCurrentRecord(clone.data()), 0);
    EXPECT_EQ(CodesSince(before), (std::vector<uint16_t>{REQUEST_CLONECURRECORD, REQUEST_OPENBLOB, REQUEST_FREEBLOB,
                                                         REQUEST_OPENBLOB, REQUEST_FREEBLOB}));
    before = Logged().size();
    remote.ReleaseBlobHandles(clone.data(), false);
    EXPECT_EQ(CodesSince(before), (std::vector<uint16_t>{REQUEST_FREEBLOB, REQUEST_FREEBLOB}));
    before = Logged().size();
    ASSERT_EQ(remote.CloneCurrentRecord(nullptr), 0);
    EXPECT_EQ(CodesSince(before), (std::vector<uint16_t>{REQUEST_CLONECURRECORD, REQUEST_FREEBLOB, REQUEST_FREEBLOB}));
    EXPECT_EQ(OpenCount(remote), 0);
}

// Private copies of a record's values, made without a server open of their
// own, looked at, written to (nothing changes), kept through a change of the
// original and released; physical fields too.
std::vector<std::string> CopiesScenario(TVORKELCursor& C, TVORKELCursor& Other) {
    std::vector<std::string> seen;
    AppendNote(C, 1, "alpha", "p1");
    AppendNote(C, 2, std::string(1500, 'q'), "");
    std::vector<uint8_t> record(C.GetRecordSize());
    C.SetToBegin();
    C.GetNextRecord(record.data());
    std::vector<uint8_t> old = record;
    C.CreateBlobCopies(old.data(), false);
    for (uint16_t field : {kBody, kPic})
        seen.push_back("copy " + std::to_string(C.ValidBlobHandle(field, old.data(), false)) + " " +
                       OpenValue(C, old, field));
    C.PutBlob(kBody, old.data(), 0, "ZZZZZZ", 6, false);
    seen.push_back("written " + OpenValue(C, old, kBody));
    ChangeFirstBody(Other, "changed");
    seen.push_back("after the change " + OpenValue(C, old, kBody));
    C.ReleaseBlobHandles(old.data(), false);
    seen.push_back("released " + std::to_string(OpenCount(C)) + " chain back " +
                   std::to_string(blobfield::Value(*C.GetFieldDefinition(kBody), old.data()) ==
                                  blobfield::Value(*C.GetFieldDefinition(kBody), record.data())));
    C.GetNextRecord(record.data());
    C.CreateBlobCopies(record.data(), true);
    seen.push_back("physical " + OpenValue(C, record, kBody, true).substr(0, 8) + " " +
                   OpenValue(C, record, kPic, true));
    C.ReleaseBlobHandles(record.data(), true);
    for (const auto& row : Values(C)) seen.push_back(row);
    seen.push_back("open at the end " + std::to_string(OpenCount(C)));
    return seen;
}

TEST_F(RemoteBlobTest, PrivateCopiesHoldTheRecordsValuesAsLocal) {
    StartServer();
    TVORKELCursor& remote = OpenRemoteNotes();
    auto remoteOther = std::make_unique<TVORKELCursor>(database_, false);
    remoteOther->SetTableName("Notes");
    remoteOther->OpenCursor(false, false);
    const std::vector<std::string> remoteSeen = CopiesScenario(remote, *remoteOther);
    const std::vector<std::string> localSeen = CopiesScenario(Open("Notes"), Open("Notes"));
    EXPECT_EQ(remoteSeen, localSeen);
    ASSERT_EQ(localSeen.size(), 9u);
    EXPECT_EQ(localSeen[0], "copy 1 5:alpha");
    EXPECT_EQ(localSeen[1], "copy 1 2:p1");
    EXPECT_EQ(localSeen[2], "written 5:alpha");
    EXPECT_EQ(localSeen[3], "after the change 5:alpha");
    EXPECT_EQ(localSeen[5], "physical 1500:qqq 0: (null)");

    // On the wire: each value with a chain is read through an open the
    // server frees at once; releasing the copies asks nothing.
    using namespace vorkelcn;
    std::vector<uint8_t> record(remote.GetRecordSize());
    remote.SetToBegin();
    remote.GetNextRecord(record.data());
    std::size_t before = Logged().size();
    remote.CreateBlobCopies(record.data(), false);
    const std::vector<LoggedRequest> logged = Logged();
    const std::vector<LoggedRequest> sent(logged.begin() + static_cast<std::ptrdiff_t>(before), logged.end());
    ASSERT_EQ(sent.size(), 4u);
    const int rec = remote.GetRecordSize();
    EXPECT_EQ(sent[0].Code, REQUEST_OPENBLOB);
    EXPECT_EQ(sent[0].Sizes, (std::vector<int>{4, 2, rec, 1, 1, 1}));
    EXPECT_EQ(sent[1].Code, REQUEST_FREEBLOB);
    EXPECT_EQ(sent[1].Sizes, (std::vector<int>{4, 2, rec, 1, 1}));
    EXPECT_EQ(CodesSince(before + 2), (std::vector<uint16_t>{REQUEST_OPENBLOB, REQUEST_FREEBLOB}));
    before = Logged().size();
    remote.ReleaseBlobHandles(record.data(), false);
    EXPECT_EQ(CodesSince(before), std::vector<uint16_t>{});
    EXPECT_EQ(OpenCount(remote), 0);
}

// A value the caller opened and wrote stays open after the append, as
// locally, and is then freed by the caller.
TEST_F(RemoteBlobTest, AValueWrittenForAnAppendIsFreedAfterItAsLocal) {
    StartServer();
    TVORKELCursor& remote = OpenRemoteNotes();
    TVORKELCursor& local = Open("Notes");
    for (TVORKELCursor* C : {&local, &remote}) {
        SCOPED_TRACE(C->GetIsRemote() ? "remote" : "local");
        std::vector<uint8_t> record(C->GetRecordSize());
        C->InitRecord(record.data());
        int32_t id = 7;
        C->PutField(1, record.data(), &id, false, false);
        Write(*C, record, kBody, "posted body");
        C->AppendRecord(record.data(), true, true, false, false, false);
        EXPECT_EQ(OpenCount(*C), 1);
        EXPECT_NO_THROW(C->FreeBlob(kBody, record.data(), false, false));
        EXPECT_EQ(OpenCount(*C), 0);
    }
    EXPECT_EQ(Values(remote), (std::vector<std::string>{"7 11:posted body null"}));
    EXPECT_EQ(Values(remote), Values(local));
}

TEST_F(RemoteBlobTest, BlobRequestsCarryTheirItemsInOrder) {
    StartServer();
    TVORKELCursor& cursor = OpenRemoteNotes();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    Write(cursor, record, kBody, std::string(13, 'b'));
    cursor.AppendRecord(record.data(), true, true, false, false, false);
    cursor.FreeAllBlobs(true, false);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    EXPECT_GT(blobfield::Value(*cursor.GetFieldDefinition(kBody), record.data()), 0);
    int32_t size = 0;
    cursor.OpenBlob(kBody, record.data(), 1, false, true, size);
    EXPECT_EQ(size, 13);
    cursor.FreeBlob(kBody, record.data(), false, true);
    auto last = [&](uint16_t Code) {
        LoggedRequest found;
        for (const auto& r : Logged())
            if (r.Code == Code) found = r;
        return found;
    };
    const int rec = cursor.GetRecordSize();
    const int bookmark = cursor.GetBookmarkSize();
    // Cursor ID, field number, record, mode, UsePhysicalFields, SystemBlob.
    EXPECT_EQ(last(vorkelcn::REQUEST_OPENBLOB).Sizes, (std::vector<int>{4, 2, rec, 1, 1, 1}));
    EXPECT_EQ(last(vorkelcn::REQUEST_FREEBLOB).Sizes, (std::vector<int>{4, 2, rec, 1, 1}));
    // The append carries the one changed value: count, its handle, engine
    // flag, size and bytes; then the writer ends every open value.
    EXPECT_EQ(last(vorkelcn::REQUEST_APPENDRECORD).Sizes,
              (std::vector<int>{4, bookmark, 1, 1, rec, 1, 4, 4, 1, 4, 13}));
    EXPECT_EQ(last(vorkelcn::REQUEST_FREEALLBLOBS).Sizes, (std::vector<int>{4, 1}));
    EXPECT_EQ(OpenCount(cursor), 0);
}

TEST_F(RemoteBlobTest, ReplyAnnouncingMoreThanItHoldsRaisesUncompressAndWritesNothing) {
    StartServer({"--cut", std::to_string(vorkelcn::REQUEST_OPENBLOB)});
    TVORKELCursor& cursor = OpenRemoteNotes();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    const std::vector<uint8_t> before = record;
    int32_t size = -1;
    EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenBlob(kBody, record.data(), 2, false, false, size); }),
              vorkelcn::VORKEL_UNCOMPRESS);
    EXPECT_EQ(record, before);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(OpenCount(cursor), 0);
}

}  // namespace
}  // namespace cursor_test
