// A remote cursor against the loopback server (vorkel-probe loopback-server,
// its own process, answering from a local engine in its own folder): the
// same scenario through a remote and a local cursor, the requests the server
// logged, the read-ahead copy, damaged replies, callbacks and a lost line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/exceptions.h"
#include "tests/engine/cursor/btree/btree_test_support.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/cursor/remote/remote_cursor_fixture.h"

namespace cursor_test {
namespace {

// What a cursor shows after each step of the scenario.
struct Snapshot {
    // The IDs met from first to last. The search step of Scenario also uses it for its mixed
    // results: 1 or 0 for found or not, followed by the ID that was read.
    std::vector<int32_t> Forward;
    std::vector<int32_t> Backward;
    // The cursor's own record count after a walk. The bookmark step stores a record number here
    // instead, and the search step leaves it at zero.
    int32_t Count = 0;
    // The cursor's record number after each forward read, so a remote cursor that returns the
    // right records but reports wrong positions still fails the comparison. The backward pass does
    // not collect them.
    std::vector<int32_t> RecordNumbers;
    bool operator==(const Snapshot&) const = default;
};

// Reads the table in both directions in the cursor's current order, taking any nonzero result as
// the end. It moves the cursor, so a caller that needs a certain record afterwards has to position
// again, as the later steps of Scenario do.
Snapshot Walk(TVORKELCursor& Cursor) {
    Snapshot shot;
    std::vector<uint8_t> record(Cursor.GetRecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) {
        int32_t id = 0;
        bool blank = false;
        Cursor.GetField(1, record.data(), &id, blank);
        shot.Forward.push_back(id);
        shot.RecordNumbers.push_back(Cursor.GetRecordNumber());
    }
    // The backward pass starts from the end by itself and does not rely on where the forward loop
    // stopped, so the two directions are checked apart.
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(record.data()) == 0) {
        int32_t id = 0;
        bool blank = false;
        Cursor.GetField(1, record.data(), &id, blank);
        shot.Backward.push_back(id);
    }
    shot.Count = Cursor.GetCursorRecordCount();
    return shot;
}

// The same edits through either cursor; the snapshots after each step.
std::vector<Snapshot> Scenario(TVORKELCursor& Cursor) {
    // Nine snapshots come back, in the order of the steps. When a comparison fails, the index
    // tells the step: 0 is the walk after the appends, 2 the searches, 3 the range, 8 the
    // bookmark.
    std::vector<Snapshot> shots;
    // The rows arrive sorted neither by ID nor by name. Order by name is 20, 30, 40, 50, 10, which
    // differs from both the order of insertion and that of the IDs, so a walk in the wrong order
    // shows.
    const std::vector<std::pair<int32_t, std::string>> rows = {{30, "b"}, {10, "e"}, {20, "a"}, {50, "d"}, {40, "c"}};
    for (const auto& [id, name] : rows) {
        std::vector<uint8_t> record(Cursor.GetRecordSize());
        Cursor.InitRecord(record.data());
        int32_t value = id;
        Cursor.PutField(1, record.data(), &value, false, false);
        // The zero fill gives the bytes behind the short name a fixed value, and snprintf keeps at
        // most 20 characters and a terminator in the 21 bytes.
        char text[21] = {};
        std::snprintf(text, sizeof text, "%s", name.c_str());
        Cursor.PutField(2, record.data(), text, false, false);
        Cursor.AppendRecord(record.data(), true, true, false, false, false);
    }
    shots.push_back(Walk(Cursor));
    // Index order, Find, Locate and a range.
    Cursor.SetIndexName("ByName");
    shots.push_back(Walk(Cursor));
    // The search values travel in a record buffer: Find reads its name from field 2 of the probe,
    // the field that ByName orders by. The result goes to a second buffer, so the probe can be
    // used again.
    std::vector<uint8_t> probe(Cursor.GetRecordSize());
    Cursor.InitRecord(probe.data());
    char wanted[21] = "d";
    Cursor.PutField(2, probe.data(), wanted, false, false);
    std::vector<uint8_t> found(Cursor.GetRecordSize());
    Snapshot searches;
    // The name d belongs to ID 50, so a hit puts 1 and then 50 into Forward. The record number is
    // kept too, as the search also has to move the cursor.
    searches.Forward.push_back(Cursor.Find(false, probe.data(), 1, false, 0, found.data()) ? 1 : 0);
    int32_t value = 0;
    bool blank = false;
    Cursor.GetField(1, found.data(), &value, blank);
    searches.Forward.push_back(value);
    searches.RecordNumbers.push_back(Cursor.GetRecordNumber());
    // The last name in the table is e, so zz covers the search for a value that is not there.
    char missing[21] = "zz";
    Cursor.PutField(2, probe.data(), missing, false, false);
    searches.Forward.push_back(Cursor.Find(false, probe.data(), 1, false, 0, found.data()) ? 1 : 0);
    int32_t locateID = 20;
    Cursor.PutField(1, probe.data(), &locateID, false, false);
    // Locate takes a list of field numbers, here the ID alone, while ByName is still the active
    // index. The probe's name field still holds zz from the failed Find and is not in the list.
    const int16_t fields[] = {1};
    searches.Forward.push_back(Cursor.Locate(1, fields, probe.data(), false, 0, found.data()) ? 1 : 0);
    Cursor.GetField(1, found.data(), &value, blank);
    searches.Forward.push_back(value);
    searches.RecordNumbers.push_back(Cursor.GetRecordNumber());
    shots.push_back(searches);
    std::vector<uint8_t> low(Cursor.GetRecordSize());
    std::vector<uint8_t> high(Cursor.GetRecordSize());
    Cursor.InitRecord(low.data());
    Cursor.InitRecord(high.data());
    // The names b, c and d lie within these bounds, which are IDs 30, 40 and 50. The rows a (20)
    // and e (10) fall outside.
    char from[21] = "b";
    char to[21] = "d";
    Cursor.PutField(2, low.data(), from, false, false);
    Cursor.PutField(2, high.data(), to, false, false);
    Cursor.SetRange(false, low.data(), 1, high.data(), 1);
    shots.push_back(Walk(Cursor));
    // The range and the index are taken away one at a time with a walk after each, so a difference
    // points to the one that was not undone.
    Cursor.ResetRange();
    shots.push_back(Walk(Cursor));
    Cursor.SetIndexName("");
    shots.push_back(Walk(Cursor));
    // Modify the second record: its ID becomes 25.
    std::vector<uint8_t> record(Cursor.GetRecordSize());
    Cursor.SetToBegin();
    Cursor.GetNextRecord(record.data());
    Cursor.GetNextRecord(record.data());
    // The true asks for a lock along with the record, as the pessimistic lock test below shows,
    // and ModifyRecord then works on the current record. The two reads before it are what make the
    // second record current.
    EXPECT_EQ(Cursor.GetCurrentRecord(record.data(), true), 0);
    int32_t id = 25;
    Cursor.PutField(1, record.data(), &id, false, false);
    Cursor.ModifyRecord(record.data(), true, true, false);
    shots.push_back(Walk(Cursor));
    // Delete the last record.
    Cursor.SetToEnd();
    Cursor.GetPriorRecord(record.data());
    Cursor.DeleteRecord(record.data(), true);
    shots.push_back(Walk(Cursor));
    // Bookmarks round-trip: the third record again.
    Cursor.SetToBegin();
    // Four of the five rows are left after the delete, so a third record still exists.
    for (int i = 0; i < 3; ++i) Cursor.GetNextRecord(record.data());
    std::vector<uint8_t> bookmark(Cursor.GetBookmarkSize());
    Cursor.GetBookmark(bookmark.data());
    // Going back to the start first means that the right record afterwards can only come from
    // SetToBookmark, not from the cursor having stayed in place.
    Cursor.SetToBegin();
    EXPECT_TRUE(Cursor.SetToBookmark(bookmark.data(), false, false));
    Cursor.GetCurrentRecord(record.data(), false);
    Snapshot marked;
    Cursor.GetField(1, record.data(), &value, blank);
    marked.Forward.push_back(value);
    // Count carries the record number here, so the snapshot checks the position as well as the ID.
    marked.Count = Cursor.GetRecordNumber();
    shots.push_back(marked);
    return shots;
}

// Both cursors start from tables of their own, so the scenario can run in full on one and then on
// the other without their edits meeting.
TEST_F(RemoteCursorTest, ScenarioGivesTheSameRecordsCountsAndPositionsAsLocal) {
    StartServer();
    TVORKELCursor& remote = OpenRemote();
    TVORKELCursor& local = Open("Items");
    EXPECT_EQ(remote.GetRecordSize(), local.GetRecordSize());
    EXPECT_EQ(remote.GetFieldCount(), local.GetFieldCount());
    const std::vector<Snapshot> localShots = Scenario(local);
    const std::vector<Snapshot> remoteShots = Scenario(remote);
    EXPECT_EQ(remoteShots, localShots);
    // Shows that the two cursors are of different kinds. Without it the comparison above could
    // hold between two local cursors.
    EXPECT_FALSE(remote.GetIsRemote() == local.GetIsRemote());
}

// The table values a remote cursor answers from what the server sent.
struct TableValues {
    int32_t TotalRecordCount = 0;
    int32_t LastAutoIncID = 0;
    int32_t PhysicalRecordsUsed = 0;
    std::string Description;
    bool Encrypted = false;
    int32_t BlobBlockSize = 0;
    uint16_t UserMajorVersion = 0;
    bool InTransaction = false;
    bool operator==(const TableValues&) const = default;
};

// The values are matched to the fields of TableValues by position alone. Several neighbours have
// the same type, so a new or moved field needs the same change here, or two values could change
// places without a compile error.
TableValues ValuesOf(TVORKELCursor& Cursor) {
    return {Cursor.GetTotalRecordCount(), Cursor.GetLastAutoIncID(), Cursor.GetPhysicalRecordsUsed(),
            Cursor.GetDescription(),      Cursor.GetEncrypted(),     Cursor.GetBlobBlockSize(),
            Cursor.GetUserMajorVersion(), Cursor.GetInTransaction()};
}

TEST_F(RemoteCursorTest, TableValuesAndOSFlushWorkOnAnOpenRemoteCursor) {
    StartServer();
    TVORKELCursor& remote = OpenRemote();
    TVORKELCursor& local = Open("Items");
    EXPECT_EQ(ValuesOf(remote), ValuesOf(local));
    Scenario(local);
    Scenario(remote);
    // The local values are pinned to numbers before the remote ones are compared with them. Five
    // appends and one delete leave 4 records, while PhysicalRecordsUsed stays at 5 because the
    // deleted record's place still counts.
    const TableValues after = ValuesOf(local);
    EXPECT_EQ(after.TotalRecordCount, 4);
    EXPECT_EQ(after.PhysicalRecordsUsed, 5);
    EXPECT_EQ(ValuesOf(remote), after);

    remote.FlushOSBuffers();
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_FLUSHOSBUFFERS), 1);
}

TEST_F(RemoteCursorTest, ServerErrorKeepsItsCodeAndNames) {
    StartServer();
    // Opens the cursor and returns the error's code and table name, or zero and an empty name when
    // the open succeeds. An exception of another type is not caught and fails the test.
    auto codeOf = [](TVORKELCursor& Cursor) {
        try {
            Cursor.OpenCursor(false, false);
        } catch (const EVORKELEngineError& e) {
            return std::make_pair(e.ErrorCode, e.ErrorTableName);
        }
        return std::make_pair(uint16_t{0}, std::string());
    };
    // The cursor is built by hand in the fixture's member because the open itself has to fail, and
    // has to do so inside codeOf.
    cursor_ = new TVORKELCursor(database_, false);
    cursor_->SetTableName("Missing");
    TVORKELCursor& local = NewCursor("Missing");
    const auto remoteError = codeOf(*cursor_);
    // Keeps the comparison below from passing when both cursors open without an error.
    EXPECT_NE(remoteError.first, 0);
    EXPECT_EQ(remoteError, codeOf(local));
}

TEST_F(RemoteCursorTest, RequestsCarryTheCursorIDFirstAndTheirItemsInOrder) {
    StartServer();
    TVORKELCursor& cursor = OpenRemote();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    std::vector<LoggedRequest> log = Logged();
    // Returns the first logged request with the code. When there is none, the empty request has no
    // sizes, so the comparisons below fail and do not read past the end.
    auto find = [&](uint16_t Code) {
        for (const auto& r : log)
            if (r.Code == Code) return r;
        return LoggedRequest{};
    };
    // Create: the database's ID; open: ID, table name, Exclusive, ReadOnly.
    EXPECT_EQ(find(vorkelcn::REQUEST_CREATECURSOR).Sizes, (std::vector<int>{4}));
    // Sizes are byte lengths: the table name Items takes 5 bytes, with no terminator, and each of
    // the two flags takes 1.
    EXPECT_EQ(find(vorkelcn::REQUEST_OPENCURSOR).Sizes, (std::vector<int>{4, 5, 1, 1}));
    EXPECT_EQ(find(vorkelcn::REQUEST_SETTOBEGIN).Sizes, (std::vector<int>{4}));
    // A read: ID, the bookmark (physical order: 4 bytes, or the key), BOF, EOF, RecordsToRead.
    const LoggedRequest read = find(vorkelcn::REQUEST_GETNEXTRECORD);
    // This is an ASSERT because the lines after it index the five sizes.
    ASSERT_EQ(read.Sizes.size(), 5u);
    EXPECT_EQ(read.Sizes[0], 4);
    EXPECT_EQ(read.Sizes[1], cursor.GetBookmarkSize());
    EXPECT_EQ(read.Sizes[2], 1);
    EXPECT_EQ(read.Sizes[3], 1);
    EXPECT_EQ(read.Sizes[4], 4);
}

TEST_F(RemoteCursorTest, ReadAheadCopyServesReadsUntilUsedUpOrAnotherRequestComes) {
    FillServerTable(250);
    StartServer();
    TVORKELCursor& cursor = OpenRemote();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    struct Case {
        int32_t RecordsToRead;
        int Requests;
    };
    // With 100 records to a request, 250 records need three: 100, 100 and 50. With one record to a
    // request, each read asks the server, which gives 250.
    for (const Case c : {Case{100, 3}, Case{1, 250}}) {
        cursor.SetRecordsToRead(c.RecordsToRead);
        cursor.SetToBegin();
        // The log keeps growing over both cases, so the requests are counted as a difference from
        // this point.
        const int before = CountLogged(vorkelcn::REQUEST_GETNEXTRECORD);
        std::vector<int32_t> ids;
        for (int i = 0; i < 250; ++i) {
            ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
            ids.push_back(IDOf(cursor, record));
        }
        EXPECT_EQ(ids.front(), 1);
        EXPECT_EQ(ids.back(), 250);
        EXPECT_EQ(cursor.GetRecordNumber(), 250);
        EXPECT_EQ(CountLogged(vorkelcn::REQUEST_GETNEXTRECORD) - before, c.Requests) << c.RecordsToRead;
    }
    // A read from the copy sends nothing; a request of another kind in
    // between makes the next read ask again, from the right place.
    cursor.SetRecordsToRead(10);
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    // The first read has fetched up to ten records, so the one after it must leave this count
    // unchanged.
    const int asked = CountLogged(vorkelcn::REQUEST_GETNEXTRECORD);
    cursor.GetNextRecord(record.data());
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_GETNEXTRECORD), asked);
    // GetCurrentRecord is the request of another kind. It must give record 2, where the cursor
    // stands, although the copy had already been read ahead to record 10.
    EXPECT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(IDOf(cursor, record), 2);
    cursor.GetNextRecord(record.data());
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_GETNEXTRECORD), asked + 1);
    EXPECT_EQ(IDOf(cursor, record), 3);
    // A flush leaves the last-request record alone: the copy still serves.
    cursor.FlushBuffers(false, false, false, false, false);
    cursor.GetNextRecord(record.data());
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_GETNEXTRECORD), asked + 1);
    EXPECT_EQ(IDOf(cursor, record), 4);
}

TEST_F(RemoteCursorTest, CopyCutShortRaisesUncompressAndWritesNothing) {
    FillServerTable(5);
    StartServer({"--cut", "250"});
    TVORKELCursor& cursor = OpenRemote();
    // One reply carries three records, and the cut reaches the third. The first two reads succeed,
    // so the damage comes to light only when the damaged record itself is read.
    cursor.SetRecordsToRead(3);
    cursor.SetToBegin();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    // The buffer holds the second record here. After the failed read both it and the record number
    // must be as they were, so the caller never sees half a record or a moved cursor.
    const std::vector<uint8_t> before = record;
    const int32_t position = cursor.GetRecordNumber();
    try {
        cursor.GetNextRecord(record.data());
        FAIL() << "a damaged copy was read";
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, vorkelcn::VORKEL_UNCOMPRESS);
    }
    EXPECT_EQ(record, before);
    EXPECT_EQ(cursor.GetRecordNumber(), position);
}

TEST_F(RemoteCursorTest, LostConnectionIsRepeatedOnceThenPassedOn) {
    FillServerTable(3);
    StartServer({"--drop", "250:1,230:1,230:2"});
    TVORKELCursor& cursor = OpenRemote();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    // Dropped once: the session reconnects and the read is sent again.
    ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    EXPECT_EQ(IDOf(cursor, record), 1);
    // One reconnect and two logged reads: the server logs a request before it drops the line, so
    // the lost read and its repeat both count.
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_RECONNECT), 1);
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_GETNEXTRECORD), 2);
    // Dropped twice: the second failure passes on.
    EXPECT_THROW(cursor.GetCurrentRecord(record.data(), false), EVORKELEngineError);
}

TEST_F(RemoteCursorTest, ResetAndCloseSucceedWithTheServerGone) {
    StartServer();
    TVORKELCursor& cursor = OpenRemote();
    // The server goes away while the cursor is open, so the close and the reset below have to
    // finish on the client's side alone.
    server_->Stop();
    EXPECT_NO_THROW(cursor.CloseCursor(true));
    EXPECT_NO_THROW(cursor.Reset());
    EXPECT_FALSE(cursor.GetIsOpen());
}

TEST_F(RemoteCursorTest, PessimisticLockIsRecordedLocallyAndReleasedByModify) {
    FillServerTable(2);
    StartServer();
    TVORKELCursor& cursor = OpenRemote();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    // A plain read leaves the record unlocked. The lock comes only with the true passed to
    // GetCurrentRecord below, and it holds until ModifyRecord.
    EXPECT_FALSE(cursor.RecordIsLocked());
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    EXPECT_TRUE(cursor.RecordIsLocked());
    cursor.ModifyRecord(record.data(), true, false, false);
    EXPECT_FALSE(cursor.RecordIsLocked());
}

struct CallbackCase {
    // The callback the server is told to send. The number also picks the expected text in the
    // test's map, so a new case needs an entry there, or at() throws.
    int Type;
    std::string Answer;  // the response the server logged ("=" and its bytes), empty when none
};

class RemoteCallbackTest : public RemoteCursorTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(RemoteCallbackTest, EachCallbackReachesItsEventAndIsAnswered) {
    FillServerTable(2);
    StartServer({"--callback", std::to_string(GetParam().Type) + ":190"});
    TVORKELCursor& cursor = OpenRemote();
    // Each handler writes what it received here. It stays empty for type 1, since no handler is
    // set for a filter callback.
    std::string seen;
    cursor.OnProgress = [&](uint16_t Percent) { seen = "progress " + std::to_string(Percent); };
    cursor.OnSteppedProgress = [&](const std::string& Step, uint16_t Percent) {
        seen = Step + " " + std::to_string(Percent);
    };
    cursor.OnLog = [&](const std::string& Line) { seen = Line; };
    cursor.OnDataLost = [&](uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
        seen = Context + " " + std::to_string(Cause);
        // The two flags get different values on purpose: the answer =0001 then shows that Continue
        // goes first and StopAsking second.
        Continue = false;
        StopAsking = true;
    };
    cursor.OnCacheError = [&](int32_t RecordNumber, uint16_t, uint8_t*, uint8_t*, const std::exception& E,
                              uint8_t Operation, bool, uint8_t& Response) {
        // The event passes a plain std::exception, so the cast is needed to reach the engine's
        // error code. Zero would mean that the type was lost on the way.
        const auto* error = dynamic_cast<const EVORKELEngineError*>(&E);
        seen = "cache " + std::to_string(RecordNumber) + " " + std::to_string(Operation) + " " +
               std::to_string(error != nullptr ? error->ErrorCode : 0);
        Response = 2;
    };
    // The handlers have to be in place before this call, because the callback arrives while the
    // cursor waits for the reply to a request.
    cursor.SetToBegin();
    // Stays empty when the server logged no callback response, which is what the cases for
    // progress, stepped progress and log lines expect.
    std::string answer;
    for (const auto& request : Logged())
        if (request.Code == vorkelcn::REQUEST_CALLBACKRESPONSE) answer = request.Answer;
    const std::map<int, std::string> expected = {{1, ""},
                                                 {2, "progress 40"},
                                                 {4, "Step 60"},
                                                 {5, "Log line"},
                                                 {6, "Context 3"},
                                                 {8, "cache 7 1 9729"}};
    EXPECT_EQ(seen, expected.at(GetParam().Type));
    EXPECT_EQ(answer, GetParam().Answer);
}

// A filter callback for a cursor without a callback filter answers false;
// data lost sends Continue and StopAsking; a cache error its Response.
INSTANTIATE_TEST_SUITE_P(Types, RemoteCallbackTest,
                         ::testing::Values(CallbackCase{1, "=00"}, CallbackCase{2, ""}, CallbackCase{4, ""},
                                           CallbackCase{5, ""}, CallbackCase{6, "=0001"}, CallbackCase{8, "=02"}));

}  // namespace
}  // namespace cursor_test
