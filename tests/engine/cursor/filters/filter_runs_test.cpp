// Record-by-record filtering over long runs: a count walks the data file in
// runs of 256 KiB read past the cache, so it makes a few large reads, and
// gives exactly the records that evaluation through the cache gives: with
// deleted slots, a table that does not fill its last run, slots cut by a
// run's byte boundary, an encrypted table, this cursor's own writes not yet
// flushed, and another process's writes and appends between counts.

#include <functional>

#include "tests/engine/cursor/filters/filter_test_support.h"
#include "engine/storage/manager/engine_manager.h"

namespace filter_test {
namespace {

constexpr int32_t kRunBytes = 256 * 1024;

class FilterRunsTest : public FilterTest {
protected:
    // The values of the K-th record written: N runs 0 to 6, I -2 to 7 with
    // a NULL in eleven.
    static TValues ValuesOf(int32_t K) {
        TValues values;
        values.I = K % 11 == 0 ? std::nullopt : std::optional<int32_t>(K % 10 - 2);
        values.N = K % 7;
        values.S = K % 2 == 0 ? "even" : "odd";
        return values;
    }

    // Rewrites N of record Number in the cache only (N is not indexed).
    static void SetNUnflushed(TVORKELCursor& Writer, int32_t Number, int32_t N) {
        TVORKELRecord* record = nullptr;
        while (!Writer.GetRecord(Number, false, true, record, 0)) {
        }
        Writer.PutField(6, record->Buffer(), &N, false, false);
        record->SetIsDirty(true);
        Writer.PutRecord(record);
    }
    static void Fill(TVORKELCursor& Writer, int32_t Count) { FillWith(Writer, Count, ValuesOf); }

    // Slots in a run for this table.
    static int32_t RunLength(TVORKELCursor& Cursor) {
        return kRunBytes / Cursor.GetTableManager()->GetDataFile().IOBlockSize();
    }

    struct TCounted {
        int32_t Count = 0;
        std::set<int32_t> Walked;
        std::set<int32_t> Evaluated;
        int32_t Reads = 0;
    };
    // Activates Text on Cursor and counts it, counting the data file's
    // reads of the activation and count; then the records the cursor walks
    // and those evaluation through the cache accepts.
    TCounted Count(TVORKELCursor& Cursor, const std::string& Text) {
        auto& data = Cursor.GetTableManager()->GetDataFile();
        const int32_t handle = AddText(Cursor, Text);
        TCounted counted;
        const int32_t reads = data.Reads();
        Cursor.ActivateFilter(handle);
        counted.Count = Cursor.GetRecordCount();
        counted.Reads = data.Reads() - reads;
        counted.Walked = WalkSet(Cursor);
        counted.Evaluated = EvaluatedSet(Cursor, Cursor.FindFilter(handle)->GetFilterTokens());
        Cursor.DropFilter(handle, false);
        return counted;
    }
};

// Two whole runs and a third in part: the count is one read a run, and the
// records are those evaluation through the cache gives, for a plain and an
// encrypted table, over every slot and over an index's dense candidates.
TEST_F(FilterRunsTest, CountsReadOneRunPerRunLengthAndEqualEvaluationThroughTheCache) {
    for (const std::string password : {"", "Kagi-7"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const std::string name = password.empty() ? "R" : "E";
        CreateTableIndexedOnI(name, password);
        TVORKELCursor& writer = Open(name);
        const int32_t slot = writer.GetTableManager()->GetDataFile().IOBlockSize();
        // Runs end inside a slot, and the table ends inside a run.
        ASSERT_NE(kRunBytes % slot, 0);
        const int32_t runLength = RunLength(writer);
        const int32_t records = 2 * runLength + runLength / 3;
        Fill(writer, records);
        TVORKELCursor& cursor = Open(name);
        cursor.GetTableManager()->FreeBuffers(true, true, true);
        struct TCase {
            const char* Text;
            int32_t Reads;  // -1: not checked
        };
        const std::vector<TCase> cases = {
            {"N > 3", 3},
            {"N = 0 OR S = 'odd'", 3},
            // The index's candidates, most of the table: read in runs too.
            {"I >= 0 AND N < 5", -1},
            // Few candidates: read one by one through the cache.
            {"I = 3 AND N = 2", -1},
            {"N = NULL", 3},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Text);
            cursor.GetTableManager()->FreeBuffers(true, true, true);
            const TCounted counted = Count(cursor, c.Text);
            EXPECT_EQ(counted.Count, static_cast<int32_t>(counted.Evaluated.size()));
            EXPECT_EQ(counted.Walked, counted.Evaluated);
            // A read a run, and at most the cursor's own positioning beside.
            if (c.Reads >= 0) {
                EXPECT_GE(counted.Reads, c.Reads);
                EXPECT_LE(counted.Reads, c.Reads + 2) << "far fewer reads than slots";
            }
        }
        // The slots on both sides of each run's end are there.
        const TCounted all = Count(cursor, "N >= 0");
        for (const int32_t number : {runLength - 1, runLength, runLength + 1, 2 * runLength, 2 * runLength + 1, records}) {
            EXPECT_EQ(all.Walked.contains(number), number % 13 != 0) << number;
        }
        EXPECT_EQ(all.Count, records - records / 13);
        Free(cursor);
        Free(writer);
    }
}

// An exclusive cursor's appends, changes and deletes still only in its
// cache are counted as they stand there, not as the file holds them.
TEST_F(FilterRunsTest, OwnUnflushedWritesAreCounted) {
    CreateTableIndexedOnI("R");
    {
        TVORKELCursor& writer = Open("R");
        Fill(writer, RunLength(writer) + 50);
        Free(writer);
    }
    TVORKELCursor& cursor = Open("R", true);
    auto& data = cursor.GetTableManager()->GetDataFile();
    const TCounted before = Count(cursor, "N > 3");
    std::set<int32_t> expected = before.Evaluated;
    ASSERT_EQ(before.Walked, expected);
    const int64_t fileSize = data.GetSize();
    // Appends that pass and one that fails; passing records made to fail
    // and failing ones made to pass, near the start, at the run's end and
    // at the table's end; passing records deleted.
    const int32_t runLength = RunLength(cursor);
    for (int32_t k = 0; k < 5; ++k) expected.insert(AppendUnflushed(cursor, {.I = 1, .N = 6}));
    AppendUnflushed(cursor, {.I = 1, .N = 1});
    for (const int32_t number : {2, 5, runLength - 1, runLength, runLength + 1, runLength + 40}) {
        const bool passes = expected.contains(number);
        SetNUnflushed(cursor, number, passes ? 0 : 6);
        if (passes) expected.erase(number); else expected.insert(number);
    }
    const int32_t nearStart = *expected.upper_bound(10);
    const int32_t pastRun = *expected.upper_bound(runLength + 2);
    for (const int32_t number : {nearStart, pastRun}) {
        TVORKELRecord* record = nullptr;
        while (!cursor.GetRecord(number, false, true, record, 0)) {
        }
        cursor.FreeRecordSlot(record);
        cursor.PutRecord(record);
        cursor.GetTableManager()->DecRecordCount();
        expected.erase(number);
    }
    // Nothing of it reached the file yet.
    ASSERT_EQ(data.GetSize(), fileSize);
    const TCounted after = Count(cursor, "N > 3");
    EXPECT_EQ(after.Evaluated, expected);
    EXPECT_EQ(after.Walked, expected);
    EXPECT_EQ(after.Count, static_cast<int32_t>(expected.size()));
    EXPECT_LE(after.Reads, 2);
    Flush(cursor);
    const TCounted flushed = Count(cursor, "N > 3");
    EXPECT_EQ(flushed.Walked, expected);
    EXPECT_EQ(flushed.Count, static_cast<int32_t>(expected.size()));
}

// Another process's writes between two counts are seen by the second: the
// change detection before the first run drops what the cache held.
TEST_F(FilterRunsTest, AnotherProcessesWritesBetweenCountsAreSeen) {
    CreateTableIndexedOnI("R");
    TVORKELCursor& writer = Open("R");
    const int32_t records = RunLength(writer) + 100;
    Fill(writer, records);
    TVORKELCursor& cursor = Open("R");
    const TCounted before = Count(cursor, "N > 3");
    ASSERT_EQ(before.Walked, before.Evaluated);
    // A failing record made to pass, a passing one deleted.
    const int32_t failing = 7;  // N = 0
    const int32_t passing = 6;  // N = 6
    ASSERT_FALSE(before.Evaluated.contains(failing));
    ASSERT_TRUE(before.Evaluated.contains(passing));
    ASSERT_TRUE(WrittenByAnotherProcess([&] {
        ModifyWith(writer, failing, {.I = 3, .N = 6});
        DeleteWith(writer, passing);
    }));
    std::set<int32_t> expected = before.Evaluated;
    expected.insert(failing);
    expected.erase(passing);
    const TCounted after = Count(cursor, "N > 3");
    EXPECT_EQ(after.Count, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(after.Walked, expected);
    EXPECT_EQ(after.Evaluated, expected);
}

// Another process's appends between two counts are counted and walked by
// the second, for a condition counted record by record and for ones an
// index answers, by a filter activated for each count and by one that stays
// active: the sets grow to the table's new slots.
TEST_F(FilterRunsTest, AnotherProcessesAppendsBetweenCountsAreSeen) {
    CreateTableIndexedOnI("R");
    TVORKELCursor& writer = Open("R");
    const int32_t records = RunLength(writer) + 100;
    Fill(writer, records);
    // Appended: I 3 and N 6, passing every text, and I -1 and N 1, failing
    // every text; more than the slots freed, so the table grows.
    const int32_t passing = records / 13 + 40;
    const int32_t failing = 30;
    for (const std::string text : {"N > 3", "I >= 3", "I >= 3 AND N > 3", "I = 3 OR N = 6"}) {
        SCOPED_TRACE(text);
        TVORKELCursor& cursor = Open("R");
        TVORKELCursor& kept = Open("R");
        const int32_t keptHandle = AddText(kept, text);
        kept.ActivateFilter(keptHandle);
        const TCounted before = Count(cursor, text);
        ASSERT_EQ(before.Count, static_cast<int32_t>(before.Evaluated.size()));
        ASSERT_EQ(before.Walked, before.Evaluated);
        ASSERT_EQ(kept.GetRecordCount(), before.Count);
        const int32_t slots = cursor.GetPhysicalRecordsUsed();
        ASSERT_TRUE(WrittenByAnotherProcess([&] {
            for (int32_t k = 0; k < passing + failing; ++k) {
                AppendWith(writer, k < passing ? TValues{.I = 3, .N = 6} : TValues{.I = -1, .N = 1});
            }
        }));
        const TCounted after = Count(cursor, text);
        EXPECT_GT(cursor.GetPhysicalRecordsUsed(), slots);
        const std::set<int32_t> keptWalked = WalkSet(kept);
        const int32_t keptCount = kept.GetRecordCount();
        // The truth: every record evaluated on a fresh cursor.
        TVORKELCursor& fresh = Open("R");
        fresh.Refresh();
        const int32_t freshHandle = AddText(fresh, text);
        const std::set<int32_t> truth = EvaluatedSet(fresh, fresh.FindFilter(freshHandle)->GetFilterTokens());
        EXPECT_EQ(truth.size(), before.Evaluated.size() + passing);
        EXPECT_EQ(after.Count, static_cast<int32_t>(truth.size()));
        EXPECT_EQ(after.Walked, truth);
        EXPECT_EQ(after.Evaluated, truth);
        EXPECT_EQ(keptWalked, truth);
        EXPECT_EQ(keptCount, static_cast<int32_t>(truth.size()));
        Free(fresh);
        Free(kept);
        Free(cursor);
    }
}

}  // namespace
}  // namespace filter_test
