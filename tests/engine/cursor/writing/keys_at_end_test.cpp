// Keys written at the end of a fill give every index exactly what inserting
// each record's keys as it is appended gives: the same records in the same
// order (ties by record number), a sound tree with its statistics, the same
// walks forwards and backwards; with few records, with records out of any
// index's order, and past the memory bound, where an index is written part
// way and takes the rest of its keys one by one.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/writing/keys_at_end.h"
#include "tests/engine/cursor/writing/writing_test_support.h"

namespace writing_test {
namespace {

class KeysAtEndTest : public WritingTest {
protected:
    // Count rows: IDs and K in no index order unless InOrder, names with ties.
    static std::vector<TValues> Rows(int32_t Count, bool InOrder) {
        std::vector<TValues> rows;
        for (int32_t i = 0; i < Count; ++i) {
            const int32_t id = InOrder ? i + 1 : (i * 37) % Count + 1;
            rows.push_back({id, (i * 101) % 1001, "n" + std::to_string((i * 13) % 17), i * 0.5});
        }
        return rows;
    }

    static void Fill(TVORKELCursor& Cursor, const std::vector<TValues>& Rows) {
        for (const TValues& row : Rows) {
            std::vector<uint8_t> buffer = Buffer(Cursor, row);
            // As a result's rows are written: the cursor's count of the
            // records it sees is kept up to date, nothing more.
            Cursor.AppendRecord(buffer.data(), false, true, true, false, false);
            Cursor.ComputeRangeSequenceNumbers();
        }
    }

    // Every index: its leaf records in key order, the IDs read through it
    // forwards and backwards with each record's place; the unique ones are
    // checked for a sound tree with true statistics.
    std::vector<std::string> Image(TVORKELCursor& Cursor) {
        std::vector<std::string> lines;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        for (uint8_t index : {uint8_t{0}, ByK, ByName}) {
            Cursor.SelectIndexPosition(index);
            const btree_test::TTreeSeen seen = Walk(Cursor);
            if (index != ByName) ExpectSoundTree(Cursor, seen, true);
            std::string leaves = "index " + std::to_string(index) + " leaves";
            for (int32_t number : seen.LeafRecords) leaves += " " + std::to_string(number);
            lines.push_back(leaves);
            Cursor.SetIndexPos(index);
            for (bool backwards : {false, true}) {
                std::string read = "index " + std::to_string(index) + (backwards ? " back" : " on");
                if (backwards) {
                    Cursor.SetToEnd();
                } else {
                    Cursor.SetToBegin();
                }
                while ((backwards ? Cursor.GetPriorRecord(buffer.data()) : Cursor.GetNextRecord(buffer.data())) ==
                       0) {
                    read += " " + std::to_string(IntField(Cursor, buffer.data(), FieldID)) + "@" +
                            std::to_string(Cursor.GetRecordNumber());
                }
                lines.push_back(read);
            }
        }
        Cursor.SetIndexPos(0);
        return lines;
    }
};

TEST_F(KeysAtEndTest, EveryIndexIsAsInsertingEachKeyInTurnMakesIt) {
    struct TCase {
        const char* Label;
        int32_t Count;
        bool InOrder;
        int64_t Limit;
        bool WrittenPartWay;
    };
    const std::vector<TCase> cases = {
        {"few rows", 5, false, int64_t{1} << 20, false},
        {"rows in primary key order", 700, true, int64_t{1} << 20, false},
        {"rows in no index order", 700, false, int64_t{1} << 20, false},
        {"past the memory bound", 700, false, 2000, true},
    };
    TVORKELCursor& cursor = Open("T", true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::vector<TValues> rows = Rows(c.Count, c.InOrder);
        // A row after the fill, with a K no row has.
        TValues after{5000, 0, "last", 1};
        while (std::any_of(rows.begin(), rows.end(), [&](const TValues& R) { return R.K == after.K; })) ++after.K;
        cursor.EmptyTable();
        Fill(cursor, rows);
        const std::vector<std::string> expected = Image(cursor);
        ASSERT_EQ(expected.size(), 9u);
        // Each walk reads every record.
        for (std::size_t line : {1u, 2u, 4u, 5u, 7u, 8u}) {
            ASSERT_EQ(std::count(expected[line].begin(), expected[line].end(), '@'), c.Count) << expected[line];
        }

        cursor.EmptyTable();
        {
            TKeysAtEnd keys(cursor, c.Limit);
            Fill(cursor, rows);
            // Kept aside until the end, unless the bound was passed.
            EXPECT_EQ(cursor.GetTableManager()->GetRootPageNumber(0) != 0, c.WrittenPartWay);
            EXPECT_EQ(cursor.GetTableManager()->GetRootPageNumber(ByName) != 0, c.WrittenPartWay);
            keys.Write();
            // Later appends insert their keys.
            Fill(cursor, {after});
        }
        std::vector<std::string> got = Image(cursor);
        EXPECT_EQ(cursor.GetTotalRecordCount(), c.Count + 1);
        cursor.EmptyTable();
        Fill(cursor, rows);
        Fill(cursor, {after});
        EXPECT_EQ(got, Image(cursor));
        cursor.EmptyTable();
        {
            TKeysAtEnd keys(cursor, c.Limit);
            Fill(cursor, rows);
        }
        EXPECT_EQ(Image(cursor), expected);
    }
}

TEST_F(KeysAtEndTest, ATableThatHoldsRecordsAlreadyTakesEachKeyAsItComes) {
    TVORKELCursor& cursor = Open("T", true);
    const std::vector<TValues> rows = Rows(40, false);
    Fill(cursor, {rows.begin(), rows.begin() + 20});
    {
        TKeysAtEnd keys(cursor, int64_t{1} << 20);
        Fill(cursor, {rows.begin() + 20, rows.end()});
        EXPECT_EQ(IDs(cursor, ByK).size(), 40u);
    }
    const std::vector<std::string> got = Image(cursor);
    cursor.EmptyTable();
    Fill(cursor, rows);
    EXPECT_EQ(got, Image(cursor));
}

}  // namespace
}  // namespace writing_test
