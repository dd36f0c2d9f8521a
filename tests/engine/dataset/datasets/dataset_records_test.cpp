// Reading and editing records through an engine dataset: the end of the
// table, record numbers, counts under filters, bookmarks, read failures,
// pessimistic edits against another process and cancelled inserts.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/storage/os/error_codes.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

// Cases fill table T by running the probe, not through the dataset under test, then open a
// TTestTable on it. That way the stored data and the dataset's view of it come from different
// writers and can be checked against each other.
class DataSetRecordsTest : public DatasetTest {
protected:
    // Table T with records ID 1 to Count, Name "n<ID>".
    void MakeRows(int Count, const std::string& Fields = "ID:INTEGER,Name:VARCHAR(20)") {
        CreateTable("T", Fields);
        for (int i = 1; i <= Count; ++i) {
            // For i = 2 the probe gets "ID=2;Name=n2". Insertion runs in ID order, which the cases
            // rely on when they expect record number and ID to agree.
            const std::string row = "ID=" + std::to_string(i) + ";Name=n" + std::to_string(i);
            // A failed ASSERT_EQ leaves this helper but not the test that called it, and it needs
            // a function returning void.
            ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "T", row}).second, 0);
        }
    }
    void OpenT(TTestTable& Table) {
        // Bind must come before Open, since it tells the table which folder and table name to
        // open.
        Table.Bind(Dir(), "T");
        Table.Open();
    }
    // Activates a filter on the dataset's cursor.
    static void FilterCursor(TTestTable& Table, const std::string& Text) {
        // AddFilter writes the new filter's handle here and ActivateFilter takes it. Both calls go
        // to the cursor, so Table must already be open.
        int32_t handle = 0;
        Table.Handle()->AddFilter(&Text, nullptr, false, {}, false, false, false, false, handle);
        Table.Handle()->ActivateFilter(handle);
    }
};

TEST_F(DataSetRecordsTest, MovingPastTheEndAndRecordNumbers) {
    MakeRows(5);
    TTestTable table;
    OpenT(table);
    EXPECT_EQ(table.RecNo(), 1);
    int seen = 0;
    // seen is raised before the checks, so on the third pass RecNo and ID must both be 3. The Next
    // after record 5 has to set Eof without raising.
    while (!table.Eof()) {
        ++seen;
        EXPECT_EQ(table.RecNo(), seen);
        EXPECT_EQ(table.FieldByName(u"ID")->AsInteger(), seen);
        EXPECT_NO_THROW(table.Next());
    }
    EXPECT_EQ(seen, 5);
    // A further Next at the end must be harmless, leaving Eof set.
    EXPECT_NO_THROW(table.Next());
    EXPECT_TRUE(table.Eof());
    // The end result still carries the cursor's record number.
    std::vector<uint8_t> buffer(table.RecBufSize());
    EXPECT_EQ(table.Read(buffer.data(), gmNext, true), grEOF);
    EXPECT_EQ(table.FLayout.RecordNumber(buffer.data()), table.Handle()->GetRecordNumber());

    std::vector<uint8_t> current(table.RecBufSize());
    // The loop left the dataset at the end, so it must return to a record before the current one
    // can be copied. The ID is then read from the test's own buffer and compared with the
    // dataset's.
    table.First();
    ASSERT_TRUE(table.GetCurrentRecord(current.data()));
    EXPECT_EQ(vorkelen::TVORKELCursor::GetRecordID(current.data()), table.RecordID());
    // Setting the record number must move the cursor and refill the fields. The Next that follows
    // reaches 4, which shows that the two still agree on the place.
    table.SetRecNo(3);
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(table.FieldByName(u"ID")->AsInteger(), 3);
    table.Next();
    EXPECT_EQ(table.FieldByName(u"ID")->AsInteger(), 4);

    // A record being appended has no number yet, so RecNo is 0 until Post stores it as the sixth
    // of six.
    table.Append();
    EXPECT_EQ(table.RecNo(), 0);
    table.FieldByName(u"ID")->SetAsInteger(6);
    table.Post();
    EXPECT_EQ(table.RecordCount(), 6);
    EXPECT_EQ(table.RecNo(), 6);
}

TEST_F(DataSetRecordsTest, RecordCountAndSequencingUnderFilters) {
    MakeRows(6);
    // One combination of the engine setting and an active filter, with the count and sequencing it
    // must give.
    struct Row {
        bool FilterCounts;
        bool Filtered;
        int RecordCount;
        bool Sequenced;
    };
    // Of IDs 1 to 6, "ID > 4" passes 5 and 6. RecordCount falls to 2, and sequencing is lost, just
    // when the setting is on and a filter is active; the other three rows report 6 and stay
    // sequenced.
    const Row rows[] = {
        {true, false, 6, true},
        {true, true, 2, false},
        {false, false, 6, true},
        {false, true, 6, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.FilterCounts) + "/" + std::to_string(row.Filtered));
        // Set before the table is opened, so the open already runs under this row's setting.
        Engine().SetFilterRecordCounts(row.FilterCounts);
        TTestTable table;
        OpenT(table);
        if (row.Filtered) FilterCursor(table, "ID > 4");
        EXPECT_EQ(table.RecordCount(), row.RecordCount);
        EXPECT_EQ(table.IsSequenced(), row.Sequenced);
        // This count follows the filter whatever the setting: 2 with it, 6 without.
        EXPECT_EQ(table.FilterRecordCount(), row.Filtered ? 2 : 6);
    }
    // The setting is held by the engine and not by the table, so the false of the last row would
    // otherwise outlast the loop.
    Engine().SetFilterRecordCounts(true);
}

TEST_F(DataSetRecordsTest, CompareBookmarks) {
    MakeRows(3);
    TTestTable table;
    OpenT(table);
    const TBookmark first = table.GetBookmark();
    table.Last();
    const TBookmark last = table.GetBookmark();
    struct Row {
        TBookmark A, B;
        int Result;
    };
    // Two empty bookmarks are equal, and an empty one sorts after a set one: {first, {}} gives -1
    // and the swapped pair gives 1. Set bookmarks follow record order.
    const Row rows[] = {{{}, {}, 0}, {first, {}, -1}, {{}, first, 1}, {first, last, -1}, {last, first, 1},
                        {last, last, 0}};
    for (const Row& row : rows) EXPECT_EQ(table.CompareBookmarks(row.A, row.B), row.Result);
    EXPECT_FALSE(table.BookmarkValid({}));
    EXPECT_TRUE(table.BookmarkValid(first));
    // The dataset stands on record 3 after Last, so reading ID 1 here proves a real move.
    table.GotoBookmark(first);
    EXPECT_EQ(table.FieldByName(u"ID")->AsInteger(), 1);
}

// A bookmark kept from a dataset on a shorter index is only as long as that
// index's key: going to it on a longer index must read no byte past it (the
// address sanitizer reports any).
TEST_F(DataSetRecordsTest, BookmarkOfAShorterIndexIsReadOnlyWithinItsLength) {
    // The table is created here and not by MakeRows because it needs the second index, ByName.
    const auto [output, status] =
        probe_test::RunProbeOutput({"create", Dir(), "T", "ID:INTEGER,Name:VARCHAR(20)", "--index", "ByName:Name"});
    ASSERT_EQ(status, 0) << output;
    for (int i = 1; i <= 3; ++i) {
        const std::string row = "ID=" + std::to_string(i) + ";Name=n" + std::to_string(i);
        ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "T", row}).second, 0);
    }
    TTestTable shortKeys;
    // No IndexName is set, so this table does not use ByName and its bookmarks come out shorter.
    OpenT(shortKeys);
    shortKeys.Last();
    // Exactly its own size, on the heap.
    const TBookmark mark = shortKeys.GetBookmark();
    TTestTable longKeys;
    longKeys.IndexName = "ByName";
    OpenT(longKeys);
    // The precondition of the whole case: with bookmarks of equal length there would be no bytes
    // beyond the mark to read by mistake.
    ASSERT_LT(mark.size(), longKeys.Handle()->GetBookmarkSize());
    EXPECT_FALSE(longKeys.BookmarkValid(mark));
    // It names no record of this index: the dataset says so.
    EXPECT_THROW(longKeys.GotoBookmark(mark), platform::EDatabaseError);
    // The mark and its length are the same in both calls and just the third argument differs: with
    // false the cursor reports failure, with true it finds a place to stand.
    EXPECT_FALSE(longKeys.Handle()->SetToBookmark(mark.data(), static_cast<uint16_t>(mark.size()), false, false));
    EXPECT_TRUE(longKeys.Handle()->SetToBookmark(mark.data(), static_cast<uint16_t>(mark.size()), true, false));
    // Its own bookmark still finds its record.
    longKeys.Last();
    const TBookmark own = longKeys.GetBookmark();
    // Moves away first, so that GotoBookmark has to do the work. Under ByName "n3" sorts last,
    // which is why the record found must have ID 3.
    longKeys.First();
    longKeys.GotoBookmark(own);
    EXPECT_EQ(longKeys.FieldByName(u"ID")->AsInteger(), 3);
}

TEST_F(DataSetRecordsTest, ReadFailureRaisesOnlyWithDoCheck) {
    // With a count of 0 the insert loop does not run, which leaves an existing but empty table.
    MakeRows(0);
    TTestTable table;
    OpenT(table);
    // An empty table has no current record (8709).
    std::vector<uint8_t> buffer(table.RecBufSize());
    // Starts as grOK so that the grError checked below can only have come from Read.
    TGetResult result = grOK;
    // The same failure is provoked twice. With false as the last argument it comes back as
    // grError, with true it is raised and CodeOf picks out its error code.
    EXPECT_NO_THROW(result = table.Read(buffer.data(), gmCurrent, false));
    EXPECT_EQ(result, grError);
    EXPECT_EQ(CodeOf([&] { table.Read(buffer.data(), gmCurrent, true); }), vorkelcn::VORKEL_NOCURRREC);
    // The beginning and end never raise.
    EXPECT_EQ(table.Read(buffer.data(), gmNext, true), grEOF);
    // Both ends are asked for with checking on, because reaching one is an ordinary result and not
    // a read failure.
    EXPECT_EQ(table.Read(buffer.data(), gmPrior, true), grBOF);
}

TEST_F(DataSetRecordsTest, PessimisticEditHoldsTheRecordLockAgainstAnotherProcess) {
    MakeRows(2);
    TTestTable table;
    OpenT(table);
    // The lock is named by the physical record number, not by RecNo or the record ID. The freshly
    // opened table stands on its first record, so this is the record edited below.
    const std::string record = "record:" + std::to_string(table.Handle()->GetPhysicalRecordNumber());
    // The short timeout makes a probe that meets a held lock give up with a nonzero status instead
    // of holding up the test.
    const std::vector<std::string> tryLock{"try", Dir(), "T", record, "--timeout-ms", "100"};
    // The baseline: the lock can be had while the table merely browses, so a refusal after Edit is
    // due to the edit.
    EXPECT_EQ(probe_test::RunProbeOutput(tryLock).first, "OK\n");

    table.Edit();
    // The lock is expected as soon as Edit returns, before any field has been changed.
    EXPECT_NE(probe_test::RunProbeOutput(tryLock).second, 0);
    table.FieldByName(u"Name")->SetAsString(u"changed");
    table.Post();
    EXPECT_EQ(probe_test::RunProbeOutput(tryLock).first, "OK\n");

    table.Edit();
    EXPECT_NE(probe_test::RunProbeOutput(tryLock).second, 0);
    table.Cancel();
    EXPECT_EQ(probe_test::RunProbeOutput(tryLock).first, "OK\n");
    // The cancelled edit must fall back to the value posted before it, not to the original "n1".
    EXPECT_EQ(U8(table.FieldByName(u"Name")->AsString()), "changed");

    // Closing during an edit cancels it and lets the record go.
    table.Edit();
    table.FieldByName(u"Name")->SetAsString(u"dropped");
    table.Close();
    EXPECT_EQ(probe_test::RunProbeOutput(tryLock).first, "OK\n");
    // The probe reads what is stored, one line per record and then the count. "dropped" must not
    // appear, since Close discarded that edit.
    EXPECT_EQ(probe_test::RunProbeOutput({"rows", Dir(), "T"}).first, "1|changed\n2|n2\nCOUNT 2\n");
}

TEST_F(DataSetRecordsTest, EditOfARecordChangedElsewhereRaisesBeforeTheEditState) {
    MakeRows(2);
    TTestTable table;
    OpenT(table);
    // Taken while the dataset stands on the record, so that the probe changes exactly the one in
    // the buffer.
    const int32_t id = table.RecordID();
    ASSERT_EQ(probe_test::RunProbeOutput({"update", Dir(), "T", std::to_string(id), "Name=other"}).second, 0);
    EXPECT_EQ(U8(table.FieldByName(u"Name")->AsString()), "n1");  // the buffer is the old copy
    // Edit must notice that the stored record differs from its copy, raise, and leave the dataset
    // browsing. The attempt also refreshes the buffers, which the checks below depend on.
    EXPECT_NE(CodeOf([&] { table.Edit(); }), 0);
    EXPECT_EQ(table.State(), dsBrowse);
    // The old-record buffer holds the record as the edit found it: reread,
    // as stored now, and the active buffer with it.
    TField* name = table.FieldByName(u"Name");
    // Sized from the field's data size with 8 bytes to spare, as GetField writes the raw value
    // into it.
    std::vector<uint8_t> value(static_cast<std::size_t>(name->DataSize()) + 8);
    // Starts as true, so a false afterwards shows that GetField found a value.
    bool blank = true;
    table.Handle()->GetField(static_cast<uint16_t>(name->FieldNo()), table.OldRecordBuffer(), value.data(), blank);
    EXPECT_FALSE(blank);
    EXPECT_STREQ(reinterpret_cast<const char*>(value.data()), "other");
    // Compares the cursor's record bytes alone; RecBufSize, the full buffer size, is not used
    // here.
    EXPECT_EQ(std::memcmp(table.OldRecordBuffer(), table.Active(), table.Handle()->GetRecordSize()), 0);
    EXPECT_EQ(U8(table.FieldByName(u"Name")->AsString()), "other");
    // The next edit starts from the reread record and posts.
    table.Edit();
    // No Refresh is needed in between: the failed Edit already brought the buffer up to date.
    table.FieldByName(u"Name")->SetAsString(u"mine");
    table.Post();
    EXPECT_EQ(probe_test::RunProbeOutput({"rows", Dir(), "T"}).first, "1|mine\n2|n2\nCOUNT 2\n");
    table.Refresh();
    table.Edit();  // the refreshed copy can be edited
    table.Cancel();
}

TEST_F(DataSetRecordsTest, EditOfARecordDeletedElsewhereKeepsTheBuffer) {
    MakeRows(2);
    TTestTable table;
    OpenT(table);
    const int32_t id = table.RecordID();
    ASSERT_EQ(probe_test::RunProbeOutput({"delete", Dir(), "T", std::to_string(id)}).second, 0);
    // A deleted record gives a code of its own, and there is nothing to reread, unlike the case of
    // a changed record.
    EXPECT_EQ(CodeOf([&] { table.Edit(); }), 8708);
    EXPECT_EQ(table.State(), dsBrowse);
    // No other record's bytes take the deleted one's place.
    EXPECT_EQ(table.RecordID(), id);
    EXPECT_EQ(U8(table.FieldByName(u"Name")->AsString()), "n1");
    // Refresh is what finally drops the deleted record. The dataset then shows the next one, ID 2.
    table.Refresh();
    EXPECT_EQ(U8(table.FieldByName(u"Name")->AsString()), "n2");
}

TEST_F(DataSetRecordsTest, CancelledInsertLeavesNoNewBlobBlocks) {
    CreateTable("T", "ID:INTEGER,Notes:MEMO");
    TTestTable table;
    OpenT(table);
    const auto notes = static_cast<uint16_t>(table.FieldByName(u"Notes")->FieldNo());
    // Writes Text as the new record's BLOB value.
    auto writeNotes = [&](const std::string& Text) {
        // Active is asked for on each call, so the value goes into the record being appended at
        // that moment. OpenBlob comes before PutBlob, and the caller must have called Append
        // first.
        uint8_t* buffer = table.Active();
        int32_t size = 0;
        table.Handle()->OpenBlob(notes, buffer, 2, false, false, size);
        table.Handle()->PutBlob(notes, buffer, 0, Text.data(), static_cast<int64_t>(Text.size()), false);
    };
    // One posted value gives the measurements below a baseline with a BLOB already in use.
    table.Append();
    table.FieldByName(u"ID")->SetAsInteger(1);
    writeNotes("abc");
    table.Post();
    const std::string blobFile = Path("T.blb");
    // A missing BLOB file counts as size 0, here and in the comparison after the cancel.
    const auto sizeBefore = std::filesystem::exists(blobFile) ? std::filesystem::file_size(blobFile) : 0;
    const int32_t blocksBefore = table.Handle()->GetPhysicalBlocksUsed();
    table.Append();
    table.FieldByName(u"ID")->SetAsInteger(2);
    // Far larger than the three bytes posted before, so that space kept by the cancelled insert
    // would show in the block count or file size.
    writeNotes(std::string(20000, 'x'));
    table.Cancel();
    EXPECT_EQ(table.Handle()->GetPhysicalBlocksUsed(), blocksBefore);
    EXPECT_EQ(std::filesystem::exists(blobFile) ? std::filesystem::file_size(blobFile) : 0, sizeBefore);
    EXPECT_EQ(table.RecordCount(), 1);
    const auto [rows, status] = probe_test::RunProbeOutput({"rows", Dir(), "T"});
    // Just the first record is stored. Its Notes column prints as 3, the length of "abc".
    EXPECT_EQ(rows, "1|3\nCOUNT 1\n");
    // The table takes new values after the cancel.
    table.Append();
    table.FieldByName(u"ID")->SetAsInteger(3);
    table.Post();
    EXPECT_EQ(table.RecordCount(), 2);
}

TEST_F(DataSetRecordsTest, DeleteAndCopyOnAppend) {
    MakeRows(3);
    TTestTable table;
    OpenT(table);
    // Steps to record 2, so that a record remains on either side. After Delete the dataset must
    // stand on ID 3, which then serves as the source of the copy.
    table.Next();
    table.Delete();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.FieldByName(u"ID")->AsInteger(), 3);
    table.SetCopyOnAppend(true);
    table.Append();
    // With copying on, the new record starts with the values of the record the dataset stood on,
    // hence "n3".
    EXPECT_EQ(U8(table.FieldByName(u"Name")->AsString()), "n3");
    table.Cancel();
    table.SetCopyOnAppend(false);
    // The same append with copying off must start empty, which shows that the setting takes effect
    // per append.
    table.Append();
    EXPECT_TRUE(table.FieldByName(u"Name")->IsNull());
    table.Cancel();
    const auto [rows, status] = probe_test::RunProbeOutput({"rows", Dir(), "T"});
    EXPECT_EQ(rows, "1|n1\n3|n3\nCOUNT 2\n");
}

TEST_F(DataSetRecordsTest, ReadSizesGoToTheCursor) {
    MakeRows(3);
    TTestTable table;
    // Both sizes are set before there is a cursor. The dataset has to keep them and pass them on
    // when it opens.
    table.SetRemoteReadSize(4);
    table.SetLocalReadSize(0);  // ignored
    EXPECT_EQ(table.LocalReadSize(), 1);
    OpenT(table);
    // The remote size arrives as the cursor's records to read and the local size as its
    // read-ahead.
    EXPECT_EQ(table.Handle()->GetRecordsToRead(), 4);
    EXPECT_EQ(table.Handle()->GetReadAheadRecords(), 1);
    // On an open table a new size must reach the cursor at once, while a value that is out of
    // range, such as -1, leaves the old 4 standing.
    table.SetLocalReadSize(3);
    table.SetRemoteReadSize(-1);
    EXPECT_EQ(table.Handle()->GetReadAheadRecords(), 3);
    EXPECT_EQ(table.Handle()->GetRecordsToRead(), 4);
    // Reading a window widens the read-ahead only while it runs.
    table.Last();
    table.First();
    EXPECT_EQ(table.Handle()->GetRecordsToRead(), 4);
}

}  // namespace
}  // namespace dataset_test
