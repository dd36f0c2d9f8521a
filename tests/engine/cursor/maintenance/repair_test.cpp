// Verify and repair of damaged tables: each damage done by code gives its
// log lines and FALSE, repair mends it so that a second verify finds
// nothing; verifying changes no byte of the table files; recovering deleted
// records revives them and frees the one whose key is taken; another
// process's open keeps the repair out.
#include <algorithm>
#include <climits>

#include "tests/engine/cursor/maintenance/maintenance_test_support.h"

namespace maintenance_test {
namespace {

using probe_test::ProbeProcess;

// Each test fills table T with known rows, damages it through the engine's own cursor calls, then
// runs verify or repair and compares the log lines, the boolean result and the records read back.
// A run that finds damage returns FALSE even when it mends it, so success shows in a later verify
// that returns TRUE with no lines.
class RepairTest : public MaintenanceTest {
protected:
    // "record-ID ID Seq K Name Amount Notes" of each record, memo text whole,
    // in the order of an index.
    std::vector<std::string> WholeRecords(uint8_t IndexPos) {
        // Opened exclusively and freed before returning, so a verify or repair that follows does
        // not meet a cursor left open here.
        TVORKELCursor& cursor = Open("T", true);
        cursor.SetIndexPos(IndexPos);
        std::vector<std::string> lines;
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetToBegin();
        // The first nonzero result ends the walk. A read error therefore shows up as missing lines
        // in the comparison rather than as an error of its own.
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            // Declared inside the loop, so name and amount start zeroed for each record and cannot
            // carry a value over from the record before. The blank flag is not looked at.
            std::array<char, 21> name{};
            double amount = 0;
            bool blank = false;
            cursor.GetField(kName, buffer.data(), name.data(), blank);
            cursor.GetField(kAmount, buffer.data(), &amount, blank);
            int32_t size = 0;
            // The memo has to be opened first because its length is only known from the size this
            // call sets. The string is then made that long and filled in one read; an empty memo
            // skips the read but is still freed below.
            cursor.OpenBlob(kNotes, buffer.data(), 1, false, false, size);
            std::string notes(static_cast<std::size_t>(size), '\0');
            int32_t actual = 0;
            if (size > 0) cursor.GetBlob(kNotes, buffer.data(), 0, notes.data(), size, actual, false);
            cursor.FreeBlob(kNotes, buffer.data(), false, false);
            lines.push_back(std::to_string(TVORKELCursor::GetRecordID(buffer.data())) + " " +
                            std::to_string(IntField(cursor, buffer.data(), kID)) + " " +
                            std::to_string(IntField(cursor, buffer.data(), kSeq)) + " " +
                            std::to_string(IntField(cursor, buffer.data(), kK)) + " " + name.data() + " " +
                            std::to_string(amount) + " " + notes);
        }
        Free(cursor);
        return lines;
    }
};

TEST_F(RepairTest, AnUndamagedTableVerifiesTrueWithOnlyTheStartAndEndLinesAndNoByteWritten) {
    Fill(Rows(5));
    // Taken after the fill and before the verify, so a byte changed by verifying would show in the
    // comparison at the end.
    const std::string files = TableFiles();
    const TRun run = Run(true);
    EXPECT_TRUE(run.Result);
    EXPECT_EQ(run.Lines, std::vector<std::string>{});
    EXPECT_EQ(TableFiles(), files);
}

// One kind of damage with the exact log lines that verify and then repair must give, in order. The
// start and end lines of a run are not part of these lists. Damage must return void, because an
// ASSERT inside a lambda leaves it with a plain return.
struct TDamageCase {
    const char* Name;
    std::function<void(TVORKELCursor&)> Damage;
    std::vector<std::string> VerifyLines;
    std::vector<std::string> RepairLines;
};

TEST_F(RepairTest, EachDamageIsLoggedAndRepairedAndVerifiesTrueAfterwards) {
    // Lines are compared as whole strings, so differences in wording between verify and repair
    // count, such as the blank before the bracket that the repair line for a BLOB offset does not
    // have. Changing a record ID also upsets the indexes and so gives an index line as well, while
    // changing Amount gives the checksum line alone.
    const std::vector<TDamageCase> cases{
        {"duplicate record ID",
         [](TVORKELCursor& C) { PatchRecord(C, 3, [](uint8_t* B) { TVORKELCursor::PutRecordID(2, B); }); },
         {"Record ID 2 for physical record # 3 is invalid", "Indexes do not match record data and are invalid"},
         {"Record ID 2 for physical record # 3 is invalid, error fixed",
          "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"}},
        {"changed record bytes",
         [](TVORKELCursor& C) { PatchRecord(C, 2, [&](uint8_t* B) { B[Offset(C, kAmount) + 3] ^= 0x55; }); },
         {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely "
          "corrupted"},
         {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely "
          "corrupted, error fixed"}},
        {"BLOB reference past the end",
         [](TVORKELCursor& C) {
             // Five blocks beyond the count in use, so the reference cannot hit an existing block
             // whatever the memos take up.
             const int32_t past = C.GetPhysicalBlocksUsed() + 5;
             PatchRecord(C, 4, [&](uint8_t* B) { platform::WriteLE<int32_t>(B, Offset(C, kNotes) + 1u, past); });
         },
         {"Invalid BLOB offset into BLOB file for physical record # 4 (logical record ID of 4)"},
         {"Invalid BLOB offset into BLOB file for physical record # 4(logical record ID of 4), error fixed"}},
        {"short block",
         [](TVORKELCursor& C) {
             // Record 2 has a 600 byte memo, long enough to need a second block. The first holds
             // 494 bytes and the second the other 106. Taking one off the second leaves 599
             // against the recorded 600, so verify logs both the block and the total, while repair
             // logs the block alone.
             int32_t second = 0;
             PatchBlock(C, NotesBlock(C, 2), [&](TVORKELBlock& B) { second = B.NextNumber(); });
             PatchBlock(C, second, [](TVORKELBlock& B) { B.SetLength(static_cast<uint16_t>(B.Length() - 1)); });
         },
         {"Invalid block size in BLOB file for physical record # 2 (logical record ID of 2)",
          "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2)"},
         {"Invalid block size in BLOB file for physical record # 2 (logical record ID of 2), error fixed"}},
        {"looping chain",
         [](TVORKELCursor& C) {
             // The second block is pointed back at the first, giving first, second, first and so
             // on. A walk that does not notice a block it has already visited would never end.
             const int32_t first = NotesBlock(C, 2);
             int32_t second = 0;
             PatchBlock(C, first, [&](TVORKELBlock& B) { second = B.NextNumber(); });
             PatchBlock(C, second, [&](TVORKELBlock& B) { B.SetNextNumber(first); });
         },
         {"Recursive intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2)"},
         {"Recursive intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2), error "
          "fixed"}},
        {"wrong record count", [](TVORKELCursor& C) { C.SetTotalRecordCount(9); },
         {"Invalid total record count of 9"},
         {"Invalid total record count of 9, error fixed"}},
        {"low counters",
         [](TVORKELCursor& C) {
             // Rows 1 to 5 are in the table, so both counters now lie below values already given
             // out. The log calls them "next available" but prints the stored number unchanged,
             // here 3 and 2.
             C.SetLastRecordID(3);
             C.SetLastAutoIncID(2);
         },
         {"Invalid next available record ID of 3", "Invalid next available auto-increment value of 2"},
         {"Invalid next available record ID of 3, error fixed",
          "Invalid next available auto-increment value of 2, error fixed"}},
        {"unreadable text parameters",
         [](TVORKELCursor& C) {
             // Points the text parameters at the root page of the ByK index, so that reading them
             // finds an index page instead. No record is touched, yet the index check fails too
             // and the indexes are rebuilt.
             TVORKELTableManager& table = *C.GetTableManager();
             table.SetDataRootPageNumber(TextIndexPosition, table.GetRootPageNumber(kByK));
         },
         {"Invalid or corrupt text indexing parameters in index", "Indexes do not match record data and are invalid"},
         {"Invalid or corrupt text indexing parameters in index, error fixed",
          "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"}},
        {"broken index",
         [](TVORKELCursor& C) {
             std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
             // ByK is made the active index before the key is built and deleted. The first record
             // in K order then stays in the table without its ByK entry, which is a mismatch
             // between index and data with no damage to the record itself.
             C.SetIndexPos(kByK);
             C.SetToBegin();
             std::vector<uint8_t> buffer(C.GetRecordSize());
             // A failure here leaves just this lambda, not the test. The loop goes on and the
             // verify expectations then fail as well.
             ASSERT_EQ(C.GetNextRecord(buffer.data()), 0);
             C.GetKeyValues(buffer.data(), key.data());
             C.DeleteKey(key.data());
         },
         {"Indexes do not match record data and are invalid"},
         {"Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"}},
    };
    for (const TDamageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The test framework sets the fixture up once per test, not per case. Tearing down first
        // and setting up again gives each case a fresh table and leaves the last set-up for the
        // framework's own tear-down.
        TearDown();
        SetUp();
        Fill(Rows(5));
        Damage(c.Damage);
        // The snapshot comes after the damage, since the damage itself changes the files. It is
        // compared before the repair, which is allowed to write.
        const std::string files = TableFiles();
        TRun verify = Run(true);
        EXPECT_FALSE(verify.Result);
        EXPECT_EQ(verify.Lines, c.VerifyLines);
        EXPECT_EQ(TableFiles(), files);
        TRun repair = Run(false);
        // FALSE although the damage was mended: the result tells that something was wrong. The
        // verify that follows is what proves the repair.
        EXPECT_FALSE(repair.Result);
        EXPECT_EQ(repair.Lines, c.RepairLines);
        TRun again = Run(true);
        EXPECT_TRUE(again.Result);
        EXPECT_EQ(again.Lines, std::vector<std::string>{});
        // A repair that dropped the damaged record would also verify clean, so the number of
        // records is checked separately.
        EXPECT_EQ(Listing().size(), 5u);
    }
}

TEST_F(RepairTest, RepairedValuesReadBack) {
    Fill(Rows(5));
    Damage([](TVORKELCursor& C) {
        PatchRecord(C, 3, [](uint8_t* B) { TVORKELCursor::PutRecordID(2, B); });
        const int32_t past = C.GetPhysicalBlocksUsed() + 5;
        PatchRecord(C, 4, [&](uint8_t* B) { platform::WriteLE<int32_t>(B, Offset(C, kNotes) + 1u, past); });
        // Zero ends the chain after the first block, so of the 600 bytes of record 2's memo the
        // first 494 remain, the size listed below.
        PatchBlock(C, NotesBlock(C, 2), [&](TVORKELBlock& B) { B.SetNextNumber(0); });
    });
    // Three kinds of damage are mended in one run. The duplicate ID in record 3 becomes 6, one
    // above the highest ID 5, which moves that row to the end of the listing.
    EXPECT_FALSE(Run(false).Result);
    // The duplicate got an ID above every other; the cut reference reads as
    // null; the cut chain keeps what it still has.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"1 10 name 1 6", "2 20 name 2 494", "4 40 name 4 0",
                                                   "5 50 name 5 6", "3 30 name 3 6"}));
    TVORKELCursor& cursor = Open("T", true);
    EXPECT_EQ(cursor.GetLastRecordID(), 6);
    Free(cursor);
    EXPECT_TRUE(Run(true).Result);
}

TEST_F(RepairTest, ANewRecordIDIsAboveEveryIDALaterRecordHolds) {
    Fill(Rows(5));
    // Record 2 repeats record 1's ID; record 5 holds the ID the header would
    // hand out next.
    Damage([](TVORKELCursor& C) {
        // The header still says 5, so simply counting on would give record 2 the ID 6, which
        // record 5 now holds further down the table. The repair has to know the highest ID of the
        // later records before it picks one, and arrives at 7.
        PatchRecord(C, 2, [](uint8_t* B) { TVORKELCursor::PutRecordID(1, B); });
        PatchRecord(C, 5, [](uint8_t* B) { TVORKELCursor::PutRecordID(6, B); });
    });
    const TRun repair = Run(false);
    EXPECT_EQ(repair.Lines, (std::vector<std::string>{
                                "Record ID 1 for physical record # 2 is invalid, error fixed",
                                "Indexes do not match record data and are invalid, starting to fix indexes",
                                "Invalid indexes fixed", "Invalid next available record ID of 5, error fixed"}));
    // In record ID order the IDs are 1, 3, 4, 6 and 7. The row with ID 5 holds record ID 6, and
    // the row with ID 2 comes last with 7 and its 600 byte memo whole.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"1 10 name 1 6", "3 30 name 3 6", "4 40 name 4 6",
                                                   "5 50 name 5 6", "2 20 name 2 600"}));
    TVORKELCursor& cursor = Open("T", true);
    EXPECT_EQ(cursor.GetLastRecordID(), 7);
    Free(cursor);
    EXPECT_TRUE(Run(true).Result);
}

// Record IDs that reached the largest integer and went on from 1 (rows 1
// to 8 hold INT_MAX - 2, INT_MAX - 1, INT_MAX, then 1 to 5), some rows
// deleted. Verify reports the counter whenever it is below the largest ID a
// live record holds, as on any such table; the repair must leave it where
// the IDs handed out next are held by no record, so that rows appended after
// it keep IDs of their own and every index holds each record once.
struct TWrappedCase {
    const char* Name;
    std::vector<int32_t> DeletedRows;
    // Row by row (rows 1 to 10, 0 for a deleted one), the record IDs after
    // the repair and two appends.
    std::vector<int32_t> RecordIDs;
    // Verify's lines before the repair and after the appends.
    std::vector<std::string> VerifyLines;
    // Empty where no live record is left above the counter, which also means that verify is
    // expected to return TRUE.
    std::vector<std::string> LinesAfter;
};

TEST_F(RepairTest, RowsAppendedAfterRepairingWrappedRecordIDsGetIDsNoRecordHolds) {
    // The fifth row after the wrap got ID 5, so that is where the counter stands before each
    // repair.
    const std::vector<std::string> low{"Invalid next available record ID of 5"};
    const std::vector<TWrappedCase> cases{
        {"the largest ID held, a gap among the low ones", {6},
         {INT_MAX - 2, INT_MAX - 1, INT_MAX, 1, 2, 0, 4, 5, 6, 7}, low, {"Invalid next available record ID of 7"}},
        {"the largest ID deleted", {3}, {INT_MAX - 2, INT_MAX - 1, 0, 1, 2, 3, 4, 5, 6, 7}, low,
         {"Invalid next available record ID of 7"}},
        // Only deleted records hold the IDs below the largest integer.
        {"every ID before the wrap deleted", {1, 2, 3}, {0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, {}, {}},
    };
    for (const TWrappedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        // Done while the table is still empty, so the first row appended gets INT_MAX - 2, the
        // third INT_MAX and the fourth 1.
        Damage([](TVORKELCursor& C) { C.SetLastRecordID(INT_MAX - 3); });
        Fill(Rows(8));
        for (const int32_t row : c.DeletedRows) DeleteID(row);
        const TRun verify = Run(true);
        EXPECT_EQ(verify.Result, c.VerifyLines.empty());
        EXPECT_EQ(verify.Lines, c.VerifyLines);
        // The same counter line is expected in all three cases, including the last one, where
        // verify has just found nothing. Verify and repair therefore differ here on purpose of the
        // expectation, and the two must not be checked against one list.
        const TRun repair = Run(false);
        EXPECT_FALSE(repair.Result);
        EXPECT_EQ(repair.Lines, std::vector<std::string>{"Invalid next available record ID of 5, error fixed"});
        std::vector<TRow> rows = Rows(10);
        TVORKELCursor& cursor = Open("T", true);
        // Zero-based positions of rows 9 and 10. They must get 6 and 7 in each case; in the first,
        // ID 3 of the deleted row 6 stays a gap.
        for (const std::size_t row : {8u, 9u}) {
            EXPECT_EQ(ErrorCodeOf([&] { Append(cursor, rows[row]); }), 0) << "row " << row + 1;
        }
        Free(cursor);

        // Each row once, with its record ID, in the order of each index:
        // record ID, unique K, name.
        struct TExpected {
            int32_t RecordID;
            int32_t Row;
            std::string Line;
        };
        std::vector<TExpected> expected;
        // Builds the lines in the format of WholeRecords. The row number stands in the Seq place,
        // so Seq must also run on undisturbed by the deletions and the repair.
        for (int32_t row = 1; row <= 10; ++row) {
            const int32_t id = c.RecordIDs[static_cast<std::size_t>(row - 1)];
            if (id == 0) continue;
            const TRow& r = rows[static_cast<std::size_t>(row - 1)];
            expected.push_back({id, row,
                                std::to_string(id) + " " + std::to_string(r.ID) + " " + std::to_string(row) + " " +
                                    std::to_string(r.K) + " " + r.Name + " " + std::to_string(r.Amount) + " " +
                                    r.Notes});
        }
        // Sorts the shared list in place and returns its lines, so each call gives the order of
        // one index whatever the call before left behind. In the first case record ID order is
        // rows 4, 5, 7, 8, 9, 10, 1, 2, 3, while ByK order is simply 1 to 5 and 7 to 10.
        auto walk = [&](auto Less) {
            std::sort(expected.begin(), expected.end(), Less);
            std::vector<std::string> lines;
            for (const TExpected& e : expected) lines.push_back(e.Line);
            return lines;
        };
        EXPECT_EQ(WholeRecords(0), walk([](const TExpected& A, const TExpected& B) { return A.RecordID < B.RecordID; }))
            << "record ID order";
        EXPECT_EQ(WholeRecords(kByK), walk([](const TExpected& A, const TExpected& B) { return A.Row < B.Row; }))
            << "ByK";
        EXPECT_EQ(WholeRecords(kByName), walk([&](const TExpected& A, const TExpected& B) {
                      return rows[static_cast<std::size_t>(A.Row - 1)].Name <
                             rows[static_cast<std::size_t>(B.Row - 1)].Name;
                  }))
            << "ByName";
        // Where a record from before the wrap is still live, verify goes on reporting the counter,
        // now at 7. With those rows deleted the largest live ID is 7 itself and nothing is logged.
        const TRun after = Run(true);
        EXPECT_EQ(after.Result, c.LinesAfter.empty());
        EXPECT_EQ(after.Lines, c.LinesAfter);
    }
}

TEST_F(RepairTest, RecoveringDeletedRecordsRevivesThemAndFreesARevivedDuplicate) {
    Fill(Rows(5));
    // The order matters: the slot freed last is the first to be reused, so deleting row 1 last
    // makes the next append overwrite slot 1. Row 1 is then gone for good, while 3 and 5 can still
    // be revived.
    DeleteID(3);
    DeleteID(5);
    DeleteID(1);
    // Takes slot 1 and the key of the deleted record in slot 5.
    Fill({{6, 50, "again", 0, "n"}});
    ASSERT_EQ(Listing().size(), 3u);
    // The second argument asks for deleted records to be recovered. Rows 2, 4 and 6 are live; 3
    // comes back, and 5 comes back but collides with row 6 on K 50 and is freed again. The count
    // goes from 3 to 4.
    TRun repair = Run(false, true);
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Lines,
              (std::vector<std::string>{
                  "Error rebuilding index keys for physical record # 5 (logical record ID of 5), error fixed but "
                  "physical record deleted",
                  "Record count adjusted to reflect undeleted records"}));
    // Row 3 returns with its fields but with a memo size of 0.
    EXPECT_EQ(Listing("T", kByK), (std::vector<std::string>{"2 20 name 2 600", "3 30 name 3 0", "4 40 name 4 6",
                                                           "6 50 again 1"}));
    EXPECT_TRUE(Run(true).Result);
    // The freed slot is the next append's.
    Fill({{7, 70, "seven", 0, ""}});
    EXPECT_EQ(Listing("T", kByK).back(), "7 70 seven 0");
    TVORKELCursor& cursor = Open("T", true);
    // Still five slots after the append, which shows that row 7 went into the freed one instead of
    // extending the table.
    EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), 5);
    Free(cursor);
}

TEST_F(RepairTest, ForcedRebuildLogsNothingAndKeepsAValidTableValid) {
    Fill(Rows(5));
    // The third argument forces the index rebuild even though nothing is wrong. With no damage
    // found the result stays TRUE.
    const TRun run = Run(false, false, true);
    EXPECT_TRUE(run.Result);
    EXPECT_EQ(run.Lines, std::vector<std::string>{});
    EXPECT_EQ(Listing("T", kByName).size(), 5u);
    EXPECT_TRUE(Run(true).Result);
}

TEST_F(RepairTest, ProgressStepsAndGuards) {
    Fill(Rows(5));
    TVORKELCursor& cursor = NewCursor("T", true);
    std::vector<std::string> steps;
    cursor.OnSteppedProgress = [&](const std::string& Step, uint16_t Percent) {
        steps.push_back(Step + " " + std::to_string(Percent));
    };
    // The first argument selects verify only. The steps are recorded by the callback in the order
    // they are reported.
    EXPECT_TRUE(cursor.RepairTable(true, false, false, false, false, false));
    EXPECT_EQ(steps.front(), "Verifying headers 0");
    EXPECT_EQ(steps[1], "Verifying headers 100");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "Verifying record, index, and BLOB data 100"), 1);
    EXPECT_EQ(steps.back(), "Verifying index data 100");

    TVORKELCursor& shared = NewCursor("T", false);
    // Exclusive access is demanded even for a verify, which writes nothing.
    EXPECT_EQ(ErrorCodeOf([&] { shared.RepairTable(true, false, false, false, false, false); }),
              vorkelcn::VORKEL_NEEDEXCLACCESS);
    TVORKELCursor& readOnly = NewCursor("T", true);
    readOnly.SetReadOnly(true);
    EXPECT_EQ(ErrorCodeOf([&] { readOnly.RepairTable(false, false, false, false, false, false); }),
              vorkelcn::VORKEL_OSEACCES);
    // The same read-only cursor is refused a repair but may verify.
    EXPECT_TRUE(readOnly.RepairTable(true, false, false, false, false, false));
}

TEST_F(RepairTest, ProbeVerifiesAndRepairsAndAnotherProcessKeepsTheRepairOut) {
    Fill(Rows(3));
    Damage([](TVORKELCursor& C) { C.SetTotalRecordCount(1); });
    // Keeps just the text that ends in a newline; a last piece without one is dropped.
    auto lines = [](const std::string& Output) {
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t end; (end = Output.find('\n', start)) != std::string::npos; start = end + 1) {
            result.push_back(Output.substr(start, end - start));
        }
        return result;
    };
    std::vector<std::string> verify = lines(probe_test::RunProbeOutput({"verify", Dir(), "T"}).first);
    // Start line, one damage line, end line and result. The count is asserted before the fixed
    // positions are used.
    ASSERT_EQ(verify.size(), 4u);
    EXPECT_EQ(verify[1], "Invalid total record count of 1");
    EXPECT_EQ(verify[3], "FALSE");
    {
        // The inner scope bounds the holder's life, so its hold on the table is over before the
        // repair that has to succeed.
        ProbeProcess holder({"hold", Dir(), "T", "exclusive", os_test::kHoldUntilStopped});
        // Waits until the other process reports that it has the table open; without this the
        // repair could get in first.
        ASSERT_EQ(holder.ReadLine(), "HELD");
        EXPECT_EQ(probe_test::RunProbeOutput({"repair", Dir(), "T"}),
                  std::make_pair(std::string("ERROR 11013 VORKEL Engine Error # 11013 Access denied to table or "
                                             "backup file 'T'\n"),
                                 1));
    }
    std::vector<std::string> repair = lines(probe_test::RunProbeOutput({"repair", Dir(), "T"}).first);
    ASSERT_EQ(repair.size(), 4u);
    // Matched by its beginning because the rest of the line is the time of the run.
    EXPECT_EQ(repair[0].rfind("Repair of table T started at ", 0), 0u);
    EXPECT_EQ(repair[1], "Invalid total record count of 1, error fixed");
    EXPECT_EQ(repair[3], "FALSE");
    EXPECT_EQ(lines(probe_test::RunProbeOutput({"verify", Dir(), "T"}).first).back(), "TRUE");
}

}  // namespace
}  // namespace maintenance_test
