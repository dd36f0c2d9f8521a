// Table-level operations of a remote cursor against the loopback server:
// the same run of SetToCursor, locks, semaphores, filters, full-text
// parameters, the table stream, indexes and the whole-table operations
// through a remote and a local database gives the same results and errors;
// the items older servers do not get stay away; damaged replies write nothing.
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/filters/filter.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/support/text/text_utils.h"
#include "tests/engine/cursor/remote/remote_cursor_fixture.h"

namespace cursor_test {
namespace {

// The IDs in the cursor's order, and its count.
std::string Walk(TVORKELCursor& Cursor) {
    std::string ids;
    std::vector<uint8_t> record(Cursor.GetRecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) {
        int32_t id = 0;
        bool blank = false;
        Cursor.GetField(1, record.data(), &id, blank);
        ids += std::to_string(id) + " ";
    }
    // Three rows with IDs 1, 3 and 5 give "1 3 5 (3)", and an empty table gives "(0)". The count
    // comes from the cursor and not from the loop, so the two can be seen to disagree.
    return ids + "(" + std::to_string(Cursor.GetCursorRecordCount()) + ")";
}

// Reads the bytes without newline translation, so the comparison of two exports is exact. A file
// that cannot be opened gives an empty string.
std::string FileText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The caller owns the cursor and has to let it go before the database is closed. SetExclusive must
// come before the open, which is when it takes effect, and an error from the open passes on to the
// caller.
std::unique_ptr<TVORKELCursor> OpenOn(TVORKELDatabaseManager* Database, const std::string& Table, bool Exclusive) {
    auto cursor = std::make_unique<TVORKELCursor>(Database, false);
    cursor->SetTableName(Table);
    cursor->SetExclusive(Exclusive);
    cursor->OpenCursor(false, false);
    return cursor;
}

// Adds one long run of table operations to the remote fixture. The run takes the database as a
// parameter, so the same code drives the local and the remote side.
class RemoteTablesTest : public RemoteCursorTest {
protected:
    // One run of the table-level operations on Database; what each step
    // showed. TextFile is where the export goes (on the server's side).
    std::vector<std::string> Run(TVORKELDatabaseManager* Database, const std::string& TextFile) {
        // Each entry starts with the name of its step, so when the two logs differ, the first
        // unequal entry tells where. What a step shows goes into the log and is judged only by
        // comparing both runs.
        std::vector<std::string> log;
        // Used for the steps whose error code is of interest, so both runs must fail alike, with
        // the same code. An error from a step outside this helper ends the run.
        auto code = [&](const std::string& What, const std::function<void()>& Action) {
            log.push_back(What + " " + std::to_string(ErrorCodeOf(Action)));
        };
        vorkelcn::TVORKELDataHeader header;
        std::string password;
        {
            // The header is read through a cursor that is never opened, and the block ends that
            // cursor before the table is opened below.
            TVORKELCursor closed(Database, false);
            closed.SetTableName("Items");
            closed.GetDataHeader(header, password);
            log.push_back("header " + std::to_string(header.FieldCount) + " " + std::to_string(header.RecordLength));
        }
        // Shared: two cursors on the table.
        auto first = OpenOn(Database, "Items", false);
        auto second = OpenOn(Database, "Items", false);
        TVORKELCursor& c = *first;
        // Sorted by name, the rows give 10, 20, 30, 40, 50, 60, while they are appended in another
        // order. A walk therefore shows whether an index is in use.
        const int32_t ids[] = {30, 10, 60, 20, 50, 40};
        const char* names[] = {"c", "a", "f", "b", "e", "d"};
        for (int i = 0; i < 6; ++i) {
            std::vector<uint8_t> record = Record(c, ids[i], names[i]);
            c.AppendRecord(record.data(), false, true, false, false, false);
        }
        log.push_back("appended " + Walk(c));
        std::vector<uint8_t> record(c.GetRecordSize());
        second->SetIndexName("ByName");
        second->SetToBegin();
        // Four reads in name order leave the second cursor on ID 40, named d.
        for (int i = 0; i < 4; ++i) second->GetNextRecord(record.data());
        // The first cursor is put on the same index before it takes over the other's position.
        c.SetIndexName("ByName");
        c.SetToCursor(*second);
        // The buffer still holds the record that the second cursor read, so it has to be read
        // again through the first one. Otherwise the log would show 40 even if SetToCursor had
        // done nothing.
        c.GetCurrentRecord(record.data(), false);
        log.push_back("set to cursor " + std::to_string(IDOf(c, record)));
        // Without an active index the walks below follow the table's own order again, which is the
        // order the filter results are logged in.
        c.SetIndexName("");
        c.LockTable();
        log.push_back("table locked " + std::to_string(c.TableIsLocked()));
        c.UnlockTable();
        log.push_back("table locked " + std::to_string(c.TableIsLocked()));
        log.push_back("semaphores " + std::to_string(c.LockSemaphore(3)) + std::to_string(c.UnlockSemaphore(3)));
        // The table is open in two shared cursors here. The same operation runs further down on an
        // exclusive cursor, where it has to succeed.
        code("empty shared", [&] { c.EmptyTable(); });
        // Filters: a text, then a callback keeping every other ID.
        int32_t byText = 0;
        const std::string text = "Name > 'c'";
        // The call hands back the filter's handle in its last argument. Adding alone is not
        // enough: ActivateFilter has to follow before the walk is filtered. The names d, e and f
        // pass, which are IDs 40, 50 and 60.
        c.AddFilter(&text, nullptr, false, {}, false, false, false, false, byText);
        c.ActivateFilter(byText);
        log.push_back("text filter " + Walk(c));
        // Deactivating keeps the filter in the cursor, so it still exists when the callback filter
        // is added.
        c.DeactivateFilter(byText);
        log.push_back("deactivated " + Walk(c));
        int32_t byCallback = 0;
        // The callback gets the bare record bytes and needs a cursor to read a field from them. It
        // keeps only a pointer, so the cursor has to live as long as the filter; the filters are
        // dropped before the cursor is released.
        TVORKELCursor* reader = &c;
        TVORKELFilterEvent everyOther = [reader](TVORKELCursorServices*, int32_t, const uint8_t* Record, int32_t) {
            int32_t id = 0;
            bool blank = false;
            reader->GetField(1, Record, &id, blank);
            // Keeps 20, 40 and 60: 20 / 10 is 2 and even, while 30 / 10 is 3 and odd.
            return (id / 10) % 2 == 0;
        };
        c.AddFilter(nullptr, nullptr, false, everyOther, false, false, false, false, byCallback);
        c.ActivateFilter(byCallback);
        log.push_back("callback filter " + Walk(c));
        // No filter has this handle, so the step compares the error for an unknown one.
        code("unknown filter", [&] { c.ActivateFilter(byCallback + 100); });
        // The cursor holds two filters at this point, the inactive text filter and the active
        // callback filter. The count logged next shows how many the drop leaves.
        c.DropFilter(0, false);
        log.push_back("dropped " + Walk(c) + " " + std::to_string(c.GetFilterCount()));
        log.push_back("stop words " + std::to_string(c.GetTextStopWords().Count()) + " " +
                      vorkellb::CharSetToText(c.GetTextSpaceChars()).substr(0, 8));
        std::vector<uint8_t> stream;
        int32_t streamSize = 0;
        // The stream is taken while the table holds all six rows. It is kept outside the cursor
        // because it is loaded back much later, after EmptyTable.
        c.SaveToStream(stream, streamSize, 0, false);
        log.push_back("stream " + std::to_string(streamSize) + " " + std::to_string(stream.size()));
        // Both shared cursors have to be gone before the exclusive open below, since an exclusive
        // open cannot share the table with them.
        first.reset();
        second.reset();

        // Exclusive: indexes, empty, load, copy.
        auto exclusive = OpenOn(Database, "Items", true);
        TVORKELCursor& x = *exclusive;
        vorkelcn::TVORKELIndexDefinition byID = btree_test::IndexOn("ByID", ItemsSpec().Fields, {1}, true);
        x.AddSecondaryIndex(byID, false, false, false);
        // The key size is read from the caller's own definition after the call, so the remote run
        // also shows what the request leaves in it.
        log.push_back("added " + std::to_string(byID.KeySize) + " " + std::to_string(x.GetIndexCount()));
        x.SetIndexName("ByID");
        log.push_back("by id " + Walk(x));
        code("delete missing index", [&] { x.DeleteIndex("Nope"); });
        x.DeleteIndex("ByName");
        // ByID is the active index while ByName is deleted. The position is logged because
        // removing one index can move another in the list, and the walk below then checks that
        // ByID still orders the records.
        log.push_back("deleted " + std::to_string(x.GetIndexCount()) + " " + std::to_string(x.GetIndexPos()));
        code("select deleted index", [&] { x.SetIndexName("ByName"); });
        x.SetIndexName("ByID");
        log.push_back("by id " + Walk(x));
        x.EmptyTable();
        // An empty table logs "(0)", which proves that the rows in the next entry come from the
        // stream.
        log.push_back("emptied " + Walk(x));
        x.LoadFromStream(stream.data(), streamSize, 0, false, false);
        log.push_back("loaded " + Walk(x));
        // The definitions are copied, so they do not depend on the cursor while the table is
        // emptied and filled again. The pointers below lead into this vector, so it must not grow
        // after they are taken.
        std::vector<vorkelcn::TVORKELFieldDefinition> columns = {*x.GetFieldDefinition(1), *x.GetFieldDefinition(2)};
        std::vector<vorkelcn::pVORKELFieldDefinition> columnPointers = {&columns[0], &columns[1]};
        x.ExportTable(TextFile, ';', 2, columnPointers.data(), "yyyy-mm-dd", "hh:mm:ss", '.', true, false);
        x.EmptyTable();
        // The import has to use the same separator, formats and decimal sign as the export above.
        // The table is emptied in between, so the rows walked next can only come from the text
        // file.
        x.ImportTable(TextFile, ';', 2, columnPointers.data(), "yyyy-mm-dd", "hh:mm:ss", '.', true, false);
        log.push_back("reimported " + Walk(x));
        // The copy is made while the indexes still exist and is opened further down under its own
        // name.
        x.CopyTable("", "Copy", true, false, true);
        // This also removes the active index, ByID, so the walk that follows shows the order the
        // cursor falls back to.
        x.DeleteAllIndexes();
        log.push_back("no indexes " + std::to_string(x.GetIndexCount()) + " " + Walk(x));
        // The operations below work on closed tables, so the exclusive cursor has to be released
        // first.
        exclusive.reset();

        // Closed tables.
        TVORKELCursor closed(Database, false);
        closed.SetTableName("Items");
        // The cursor has not been set to exclusive yet, so this logs the code for a shared repair.
        // The same call follows with exclusive access.
        code("repair shared", [&] { closed.RepairTable(true, false, false, false, false, false); });
        closed.SetExclusive(true);
        log.push_back("verified " + std::to_string(closed.RepairTable(true, false, false, false, false, false)));
        closed.OptimizeTable("", true, false);
        closed.UpgradeTable(false, false);
        closed.RenameTable("Renamed");
        // The cursor is pointed at the new name before the header is read. The record count then
        // shows that the rows came through the optimize, upgrade and rename.
        closed.SetTableName("Renamed");
        closed.GetDataHeader(header, password);
        log.push_back("renamed " + std::to_string(header.RecordCount));
        closed.SetTableName("Copy");
        closed.OpenCursor(false, false);
        log.push_back("copy " + Walk(closed));
        // The table is open in this very cursor, so the delete is tried once before and once after
        // the close.
        code("delete open", [&] { closed.DeleteTable(); });
        closed.CloseCursor(true);
        closed.DeleteTable();
        code("open deleted", [&] { closed.OpenCursor(false, false); });

        // Create, alter with a password, delete.
        TTableSpec made = ItemsSpec();
        std::vector<vorkelcn::pVORKELFieldDefinition> fields;
        // These pointers lead into the field list of made, which therefore has to stay unchanged
        // and alive until the last create or alter.
        for (auto& field : made.Fields) fields.push_back(&field);
        vorkelcn::TVORKELIndexDefinition primary;
        // Unused slots stay null. Slot 0 holds the primary definition and slot 1 the secondary
        // one; the 1 passed beside the array counts the secondary index and leaves the primary
        // out.
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexes{};
        indexes[0] = &primary;
        indexes[1] = &made.Secondary[0];
        const auto fieldCount = static_cast<uint16_t>(fields.size());
        const vorkellb::TVORKELCharSet none;
        TVORKELCursor maker(Database, false);
        maker.SetTableName("Made");
        maker.SetExclusive(true);
        // Leaves the cursor open on the new table, which is why the row below is appended without
        // an open. It has to be closed before the table is created again.
        auto create = [&](bool Replace) {
            maker.CreateTable(0, 1, 0, false, "", "made", 4096, 512, -1, nullptr, none, none, Replace, fieldCount,
                              fields.data(), 1, indexes.data(), true);
        };
        create(false);
        std::vector<uint8_t> row = Record(maker, 5, "five");
        maker.AppendRecord(row.data(), false, true, false, false, false);
        log.push_back("made " + Walk(maker) + " " + std::to_string(maker.GetIndexCount()));
        maker.CloseCursor(true);
        // The table exists by now and Replace is false, so this compares the error for a name
        // already taken.
        code("create again", [&] { create(false); });
        maker.AlterTable(0, 1, 1, true, "pw", "altered", 4096, 512, -1, nullptr, none, none, true, false, false,
                         fieldCount, fields.data(), 1, indexes.data());
        // This has to run before the password is added, since the session keeps it from then on
        // and the open would no longer fail.
        code("open without the password", [&] { maker.OpenCursor(false, false); });
        Database->SessionManager()->AddPassword("pw");
        maker.OpenCursor(false, false);
        maker.GetDataHeader(header, password);
        // The encryption flag, description, minor version and password come from a header read
        // after the alter. The row walked beside them shows that the data came through it.
        log.push_back("altered " + Walk(maker) + " " + std::to_string(header.Encrypted) + " " + header.Description +
                      " " + std::to_string(header.UserMinorVersion) + " " + password);
        maker.CloseCursor(true);
        maker.DeleteTable();
        code("open deleted", [&] { maker.OpenCursor(false, false); });
        return log;
    }
};

TEST_F(RemoteTablesTest, TableOperationsGiveTheSameResultsAndErrorsAsLocal) {
    StartServer();
    // Each database can take the run once only, because the run renames Items and deletes the
    // other tables it makes. Both sides start from a fresh table.
    const std::vector<std::string> local = Run(&S().Database(), Path("local.txt"));
    // The path lies in the server's folder because the server process, not the client, opens the
    // file for a remote export or import.
    const std::vector<std::string> remote = Run(database_, serverDir_ + "/remote.txt");
    // The server wrote and read its own file, the same text as the local one.
    EXPECT_EQ(FileText(serverDir_ + "/remote.txt"), FileText(Path("local.txt")));
    EXPECT_EQ(remote, local);
    // The run exercised the server, filter callbacks included.
    EXPECT_GT(CountLogged(vorkelcn::REQUEST_CALLBACKRESPONSE), 0);
}

// Items that only servers from a given version get, and the token types of
// a tree filter as the server receives them (hex, in packed order).
struct VersionCase {
    const char* Version;
    // How many items each request is expected to carry, by request code. Only the number is
    // checked here; the test further down compares the sizes for some requests.
    std::vector<std::pair<uint16_t, std::size_t>> ItemCounts;
    // Written without the leading "=" that the server puts before a logged answer; the test adds
    // it.
    std::string FilterTokenTypes;
};

class RemoteVersionTest : public RemoteTablesTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RemoteVersionTest, OlderServersDoNotGetTheNewerItems) {
    FillServerTable(5);
    StartServer({"--version", GetParam().Version});
    // Opened exclusively because the table is emptied and gets a new index in this test.
    auto cursor = OpenOn(database_, "Items", true);
    std::vector<uint8_t> stream;
    int32_t size = 0;
    cursor->SaveToStream(stream, size, 0, false);
    cursor->EmptyTable();
    cursor->LoadFromStream(stream.data(), size, 0, false, false);
    cursor->CopyTable("", "Copy", true, false, true);
    vorkelcn::TVORKELIndexDefinition byID = btree_test::IndexOn("ByID", ItemsSpec().Fields, {1}, true);
    cursor->AddSecondaryIndex(byID, false, false, false);
    int32_t handle = 0;
    // The filter accepts all records and is never activated, as only the shape of its request
    // matters here. It is dropped next, so the tree filter is the only one left for the walk.
    cursor->AddFilter(nullptr, nullptr, false, [](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t) { return true; },
                      false, false, false, false, handle);
    cursor->DropFilter(handle, false);
    // A tree filter with a column, constants and a function: a server up to
    // 4.05 gets the older token types, and either selects the records a
    // local cursor does.
    const std::string text = "Name > 'n2' AND UPPER(Name) <> 'N4'";
    cursor->AddFilter(&text, nullptr, false, {}, false, false, false, false, handle);
    cursor->ActivateFilter(handle);
    TVORKELCursor& local = Open("Items");
    // The local table gets the same IDs and names that the filter is to choose from, so both walks
    // can be compared.
    for (int i = 1; i <= 5; ++i) {
        std::vector<uint8_t> record = Record(local, i, "n" + std::to_string(i));
        local.AppendRecord(record.data(), false, true, false, false, false);
    }
    int32_t localHandle = 0;
    local.AddFilter(&text, nullptr, false, {}, false, false, false, false, localHandle);
    local.ActivateFilter(localHandle);
    EXPECT_EQ(Walk(*cursor), Walk(local));
    // Pins the result to known IDs, so two cursors that are wrong in the same way do not pass.
    EXPECT_EQ(Walk(local), "3 5 (2)");
    std::string types;
    for (const LoggedRequest& request : Logged())
        if (request.Code == vorkelcn::REQUEST_ADDEXPRFILTER) types = request.Answer;
    EXPECT_EQ(types, "=" + GetParam().FilterTokenTypes);
    for (const auto& [code, count] : GetParam().ItemCounts) {
        // Stays zero when a request never reached the server, so a missing request fails too. If
        // one was sent several times, the last one counts.
        std::size_t seen = 0;
        for (const LoggedRequest& request : Logged())
            if (request.Code == code) seen = request.Sizes.size();
        EXPECT_EQ(seen, count) << code;
    }
}

// The newer server gets more items in four requests, such as 9 in place of 7 for loading a stream.
// The two requests that add filters go the other way, with one item more for the older server, and
// activating takes 5 for both.
INSTANTIATE_TEST_SUITE_P(
    Servers, RemoteVersionTest,
    ::testing::Values(VersionCase{"45000",
                                  {{vorkelcn::REQUEST_SAVETOSTREAM, 6},
                                   {vorkelcn::REQUEST_LOADFROMSTREAM, 9},
                                   {vorkelcn::REQUEST_COPYTABLE, 6},
                                   {vorkelcn::REQUEST_ADDSECONDARYINDEX, 7},
                                   {vorkelcn::REQUEST_ADDCALLBACKFILTER, 3},
                                   {vorkelcn::REQUEST_ADDEXPRFILTER, 6},
                                   {vorkelcn::REQUEST_ACTIVATEFILTER, 5}},
                                  "0202050602080506"},
                      VersionCase{"40500",
                                  {{vorkelcn::REQUEST_SAVETOSTREAM, 5},
                                   {vorkelcn::REQUEST_LOADFROMSTREAM, 7},
                                   {vorkelcn::REQUEST_COPYTABLE, 5},
                                   {vorkelcn::REQUEST_ADDSECONDARYINDEX, 6},
                                   {vorkelcn::REQUEST_ADDCALLBACKFILTER, 4},
                                   {vorkelcn::REQUEST_ADDEXPRFILTER, 7},
                                   {vorkelcn::REQUEST_ACTIVATEFILTER, 5}},
                                  "02020405020A0405"}));

TEST_F(RemoteTablesTest, RequestsCarryTheirItemsInOrderAndLocksKeepTheReadAheadCopy) {
    FillServerTable(5);
    StartServer();
    auto target = OpenOn(database_, "Items", false);
    auto source = OpenOn(database_, "Items", false);
    std::vector<uint8_t> record(target->GetRecordSize());
    // The source is moved to a record first, so that SetToCursor has a real position to send.
    source->SetToBegin();
    source->GetNextRecord(record.data());
    target->SetToCursor(*source);
    const int bookmark = target->GetBookmarkSize();
    // One read now fetches records 1 to 3. The count taken after it is the base for the checks
    // below.
    target->SetRecordsToRead(3);
    target->SetToBegin();
    target->GetNextRecord(record.data());
    const int reads = CountLogged(vorkelcn::REQUEST_GETNEXTRECORD);
    // The semaphores leave the last-request record alone: the copy serves.
    target->LockSemaphore(1);
    target->UnlockSemaphore(1);
    target->GetNextRecord(record.data());
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_GETNEXTRECORD), reads);
    EXPECT_EQ(IDOf(*target, record), 2);
    // The table lock is another request, so the next read asks again, from
    // where the cursor is (not where the server's read-ahead went).
    target->LockTable();
    EXPECT_TRUE(target->TableIsLocked());
    // Record 3 was already in the first copy, but the lock has made that copy unusable. The new
    // request must start after record 2 and bring a copy that holds record 4 as well.
    target->GetNextRecord(record.data());
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_GETNEXTRECORD), reads + 1);
    EXPECT_EQ(IDOf(*target, record), 3);
    // The unlock keeps the record: the new copy serves.
    target->UnlockTable();
    EXPECT_FALSE(target->TableIsLocked());
    target->GetNextRecord(record.data());
    EXPECT_EQ(CountLogged(vorkelcn::REQUEST_GETNEXTRECORD), reads + 1);
    EXPECT_EQ(IDOf(*target, record), 4);
    // The sizes each request must have, item by item. SETTOCURSOR carries the same group of four
    // twice, once for each cursor: the ID, the bookmark and two flags of one byte.
    const std::map<uint16_t, std::vector<int>> expected = {
        {vorkelcn::REQUEST_SETTOCURSOR, {4, bookmark, 1, 1, 4, bookmark, 1, 1}},
        {vorkelcn::REQUEST_LOCKSEMAPHORE, {4, 4}},
        {vorkelcn::REQUEST_UNLOCKTABLE, {4}},
        {vorkelcn::REQUEST_LOCKTABLE, {4}},
    };
    // The log is searched after all the requests have been made. For a code sent more than once,
    // the sizes of the last request are compared.
    for (const auto& [code, sizes] : expected) {
        std::vector<int> seen;
        for (const LoggedRequest& request : Logged())
            if (request.Code == code) seen = request.Sizes;
        EXPECT_EQ(seen, sizes) << code;
    }
}

TEST_F(RemoteTablesTest, DamagedRepliesRaiseUncompressAndWriteNothing) {
    // The table is filled once and stays in the server's folder, so each server started in the
    // loop finds the same rows.
    FillServerTable(3);
    struct Case {
        uint16_t Code;
        // Makes the one request whose reply is cut. The second argument stands for the caller's
        // buffer, which must be untouched after the error.
        std::function<void(TVORKELCursor&, std::vector<uint8_t>&)> Action;
    };
    const std::vector<Case> cases = {
        {vorkelcn::REQUEST_SAVETOSTREAM,
         [](TVORKELCursor& C, std::vector<uint8_t>& Out) {
             int32_t size = 77;
             C.SaveToStream(Out, size, 0, false);
         }},
        {vorkelcn::REQUEST_TEXTINDEXPARAMS,
         [](TVORKELCursor& C, std::vector<uint8_t>& Out) { Out.assign(1, static_cast<uint8_t>(C.GetTextStopWords().Count())); }},
        {vorkelcn::REQUEST_GETDATAHEADER,
         [](TVORKELCursor& C, std::vector<uint8_t>&) {
             // The header is asked for through a second, closed cursor on the same database, since
             // the cursor passed in is already open.
             TVORKELCursor closed(C.GetDatabaseManager(), false);
             closed.SetTableName("Items");
             vorkelcn::TVORKELDataHeader header;
             std::string password;
             closed.GetDataHeader(header, password);
         }},
    };
    for (const Case& c : cases) {
        // A new server for each case, told to damage the replies to that one request code, so that
        // logging in and opening the table still work.
        StartServer({"--cut", std::to_string(c.Code)});
        auto cursor = OpenOn(database_, "Items", false);
        // Two marker bytes that a partly written result would change. In the stop word case the
        // count is read before assign runs, so the error leaves them in place.
        std::vector<uint8_t> out = {9, 9};
        EXPECT_EQ(ErrorCodeOf([&] { c.Action(*cursor, out); }), vorkelcn::VORKEL_UNCOMPRESS) << c.Code;
        EXPECT_EQ(out, (std::vector<uint8_t>{9, 9})) << c.Code;
        // Released from the inside out: the cursor uses the database, the database belongs to the
        // session, and the session needs a live server to log out. The next round then starts with
        // no connection left over.
        cursor.reset();
        session_->CloseDatabase(database_, false);
        // The pointer is cleared because the database it led to has just been closed, and later
        // code must not use it.
        database_ = nullptr;
        session_->Logout();
        session_.reset();
        server_.reset();
    }
}

TEST_F(RemoteTablesTest, AReplyLateBeyondTheTimeoutEndsInCommunicationLost) {
    FillServerTable(2);
    StartServer({"--delay", std::to_string(vorkelcn::REQUEST_SETTOEND) + ":2500"});
    auto cursor = OpenOn(database_, "Items", false);
    // The short timeout is set only after the login and the open, so those are not held to it and
    // only the delayed SetToEnd can run out of time.
    session_->SetTimeOut(1);
    // Without an OnTimeout handler the session gives up and drops the line.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->SetToEnd(); }), vorkelcn::VORKEL_REMOTECOMMLOST);
    // The error alone is not enough: a late reply on a line still open could be taken for the
    // answer to the next request.
    EXPECT_FALSE(session_->Connected());
}

}  // namespace
}  // namespace cursor_test
