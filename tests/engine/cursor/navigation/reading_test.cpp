// Reading through a cursor: the status codes at the ends, the orders of the
// indexes and of the data file against a plain sort, record numbers and
// counts, index choice by name, bookmarks, the position of another cursor,
// record blocks and read-ahead counts.
#include <algorithm>
#include <cstdio>
#include <map>

#include "tests/engine/cursor/navigation/navigation_test_support.h"

namespace navigation_test {
namespace {

class ReadingTest : public NavigationTest {
protected:
    // 300 records: K descending with duplicates, Name a scrambled text.
    std::vector<TRow> Fill(int32_t Count = 300) {
        std::vector<TRow> rows;
        for (int32_t i = 1; i <= Count; ++i) {
            const int32_t k = (Count - i) / 3;
            const std::string name = "N" + std::to_string((i * 7919) % 1000);
            Append(k, name);
            rows.push_back({i, k, name});
        }
        return rows;
    }
    static std::vector<TRow> Sorted(std::vector<TRow> Rows, uint8_t Index) {
        std::stable_sort(Rows.begin(), Rows.end(), [&](const TRow& a, const TRow& b) {
            // Non-unique keys end with the record ID.
            if (Index == ByK && a.K != b.K) return a.K < b.K;
            if (Index == ByName && a.Name != b.Name) return a.Name < b.Name;
            return a.ID < b.ID;
        });
        return Rows;
    }
};

TEST_F(ReadingTest, EmptyTableGivesTheEndCodesWithClearedBuffersAndCheckErrorRaisesThem) {
    TVORKELCursor& cursor = Open("T");
    std::vector<uint8_t> buffer(cursor.GetRecordSize(), 0xAB);
    const std::vector<uint8_t> zeros(cursor.GetRecordSize(), 0);
    struct TCase {
        uint16_t Code;
        std::function<uint16_t()> Read;
        std::string Text;
    };
    const std::vector<TCase> cases = {
        {vorkelcn::VORKEL_EOF, [&] { return cursor.GetNextRecord(buffer.data()); }, "End of table 'T'"},
        {vorkelcn::VORKEL_BOF, [&] { return cursor.GetPriorRecord(buffer.data()); }, "Beginning of table 'T'"},
        {vorkelcn::VORKEL_NOCURRREC, [&] { return cursor.GetCurrentRecord(buffer.data(), false); },
         "No current record in the table 'T'"},
        {vorkelcn::VORKEL_NOCURRREC, [&] { return cursor.CloneCurrentRecord(buffer.data()); }, "No current record"},
    };
    for (const TCase& c : cases) {
        std::fill(buffer.begin(), buffer.end(), 0xAB);
        EXPECT_EQ(c.Read(), c.Code);
        EXPECT_EQ(buffer, zeros);
        try {
            cursor.CheckError(c.Code);
            ADD_FAILURE() << "no exception for " << c.Code;
        } catch (const EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.Code);
            EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
        }
    }
    cursor.CheckError(0);
    EXPECT_TRUE(cursor.GetIsBOF() && cursor.GetIsEOF());
    EXPECT_EQ(cursor.GetCursorRecordCount(), 0);
    EXPECT_FALSE(cursor.SetToRecordNumber(1));
}

TEST_F(ReadingTest, EndsAndCracksInEveryOrder) {
    const std::vector<TRow> rows = Fill(40);
    TVORKELCursor& cursor = Open("T");
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    for (uint8_t index : {uint8_t{0}, ByK, ByName, PhysicalOrder}) {
        SCOPED_TRACE(static_cast<int>(index));
        cursor.SetIndexPos(index);
        const std::vector<TRow> order = index == PhysicalOrder ? rows : Sorted(rows, index);
        cursor.SetToBegin();
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(RowOf(cursor, buffer.data()), order.front());
        cursor.SetToEnd();
        ASSERT_EQ(cursor.GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(RowOf(cursor, buffer.data()), order.back());
        // Past the last record and back.
        EXPECT_EQ(cursor.GetNextRecord(buffer.data()), vorkelcn::VORKEL_EOF);
        EXPECT_EQ(cursor.GetNextRecord(buffer.data()), vorkelcn::VORKEL_EOF);
        ASSERT_EQ(cursor.GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(RowOf(cursor, buffer.data()), order.back());
        EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(RowOf(cursor, buffer.data()), order.back());
        EXPECT_EQ(cursor.GetCursorRecordCount(), 40);
        EXPECT_FALSE(cursor.SetToRecordNumber(41));
        if (index != PhysicalOrder) {
            EXPECT_TRUE(cursor.SetToRecordNumber(17));
            EXPECT_EQ(cursor.GetRecordNumber(), 17);
            ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
            EXPECT_EQ(RowOf(cursor, buffer.data()), order[16]);
        }
    }
}

// A record number inside a range counts from the range's first key: one at
// either end of the int32_t range lies past an end of the range, as any other
// number out of it, also in an empty range.
TEST_F(ReadingTest, RecordNumbersAtTheEndsOfTheIntRangeLieOutsideARange) {
    const std::vector<TRow> order = Sorted(Fill(40), ByK);
    TVORKELCursor& cursor = Open("T");
    cursor.SetIndexPos(ByK);
    auto bound = [&](int32_t K) {
        std::vector<uint8_t> buffer = NewBuffer(cursor);
        cursor.PutField(1, buffer.data(), &K, false, false);
        return buffer;
    };
    // K 0 to 4 hold 15 records: K 5 to 8 are the sorted records 16 to 27.
    cursor.SetRange(false, bound(5).data(), 0, bound(8).data(), 0);
    ASSERT_EQ(cursor.GetCursorRecordCount(), 12);
    struct TCase {
        int32_t Value;
        bool AtEnd;
    };
    for (const TCase& t : {TCase{13, true}, TCase{INT32_MAX - 5, true}, TCase{INT32_MAX, true}, TCase{0, false},
                           TCase{INT32_MIN, false}}) {
        SCOPED_TRACE(t.Value);
        EXPECT_FALSE(cursor.SetToRecordNumber(t.Value));
        EXPECT_EQ(cursor.GetIsEOF(), t.AtEnd);
        EXPECT_EQ(cursor.GetIsBOF(), !t.AtEnd);
        ASSERT_TRUE(cursor.SetToRecordNumber(12));
        EXPECT_EQ(RowOf(cursor, cursor.GetCurrentRecordBuffer()), order[26]);
    }
    cursor.SetRange(false, bound(8).data(), 0, bound(5).data(), 0);
    ASSERT_EQ(cursor.GetCursorRecordCount(), 0);
    for (const int32_t value : {INT32_MIN, 1, INT32_MAX}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(cursor.SetToRecordNumber(value));
        EXPECT_TRUE(cursor.GetIsBOF() && cursor.GetIsEOF());
    }
}

TEST_F(ReadingTest, WalksInEachIndexEqualASortByThatKey) {
    const std::vector<TRow> rows = Fill();
    TVORKELCursor& cursor = Open("T");
    for (uint8_t index : {uint8_t{0}, ByK, ByName}) {
        SCOPED_TRACE(static_cast<int>(index));
        cursor.SetIndexPos(index);
        const std::vector<TRow> order = Sorted(rows, index);
        EXPECT_EQ(Walk(cursor, true), order);
        std::vector<TRow> backward = Walk(cursor, false);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, order);
        // The record numbers count the walk.
        cursor.SetToBegin();
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        int32_t counted = 0;
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            ++counted;
            ASSERT_EQ(cursor.GetRecordNumber(), counted);
        }
        EXPECT_EQ(counted, cursor.GetCursorRecordCount());
        // Moving by N records.
        cursor.SetToRecordNumber(1);
        for (int32_t n : {7, 50, -20, 100, -136}) {
            const int32_t target = cursor.GetRecordNumber() + n;
            cursor.MoveBy(n);
            cursor.RefreshCurrentRecord(0);
            EXPECT_EQ(cursor.GetRecordNumber(), target);
            EXPECT_EQ(RowOf(cursor, cursor.GetCurrentRecordBuffer()), order[static_cast<std::size_t>(target - 1)]);
        }
        cursor.MoveBy(1000);
        EXPECT_TRUE(cursor.GetIsEOF());
        EXPECT_EQ(cursor.GetRecordNumber(), 300);
        cursor.MoveBy(-1000);
        EXPECT_TRUE(cursor.GetIsBOF());
        EXPECT_EQ(cursor.GetRecordNumber(), 1);
    }
}

TEST_F(ReadingTest, PhysicalOrderVisitsFreeSlots) {
    std::vector<TRow> rows = Fill(10);
    Delete(4);
    TVORKELCursor& cursor = Open("T");
    cursor.SetIndexPos(PhysicalOrder);
    EXPECT_TRUE(cursor.GetIsPhysicalNavigation());
    EXPECT_EQ(cursor.GetBookmarkSize(), 4);
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    std::vector<uint8_t> statuses;
    while (cursor.GetNextRecord(buffer.data()) == 0) statuses.push_back(TVORKELCursor::GetRecordStatus(buffer.data()));
    EXPECT_EQ(statuses, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cursor.GetCursorRecordCount(), 9);
    EXPECT_EQ(cursor.GetTotalRecordCount(), 9);
}

TEST_F(ReadingTest, IndexNamesIgnoreLetterCaseAndAnUnknownNameKeepsTheIndex) {
    Fill(5);
    TVORKELCursor& cursor = Open("T");
    cursor.SetIndexName("byname");
    EXPECT_EQ(cursor.GetIndexPos(), ByName);
    EXPECT_EQ(cursor.GetIndexName(), "ByName");
    cursor.SetToRecordNumber(3);
    cursor.SetIndexName("BYNAME");
    EXPECT_EQ(cursor.GetRecordNumber(), 3);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.SetIndexName("Nothing"); }), vorkelcn::VORKEL_INVALIDINDEXNAME);
    EXPECT_EQ(cursor.GetIndexPos(), ByName);
    EXPECT_EQ(cursor.GetIndexCount(), 2);
    EXPECT_TRUE(cursor.GetAutoPrimaryIndex());
    EXPECT_FALSE(cursor.GetKeyUnique());
    EXPECT_EQ(cursor.GetKeyFieldCount(), 1);
    EXPECT_EQ(cursor.GetIndexDefinition(ByK)->IndexName, "ByK");
    cursor.SetIndexName("");
    EXPECT_EQ(cursor.GetIndexPos(), 0);
    EXPECT_TRUE(cursor.GetKeyUnique());
}

TEST_F(ReadingTest, BookmarksRoundTripAndBelongToTheirIndex) {
    std::vector<TRow> rows = Fill(60);
    TVORKELCursor& cursor = Open("T");
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> mark{};
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> other{};
    for (uint8_t index : {uint8_t{0}, ByName, PhysicalOrder}) {
        SCOPED_TRACE(static_cast<int>(index));
        cursor.SetIndexPos(index);
        cursor.SetToBegin();
        for (int i = 0; i < 23; ++i) cursor.GetNextRecord(buffer.data());
        const TRow at = RowOf(cursor, buffer.data());
        cursor.GetBookmark(mark.data());
        cursor.SetToEnd();
        cursor.GetBookmark(other.data());
        EXPECT_EQ(cursor.CompareBookmarks(mark.data(), other.data()), -1);
        EXPECT_EQ(cursor.CompareBookmarks(mark.data(), mark.data()), 0);
        ASSERT_TRUE(cursor.SetToBookmark(mark.data(), false, false));
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(RowOf(cursor, buffer.data()), at);
    }
    // Taken in the primary index, used in another.
    cursor.SetIndexPos(0);
    cursor.SetToRecordNumber(10);
    cursor.GetBookmark(mark.data());
    cursor.SetIndexPos(ByK);
    EXPECT_FALSE(cursor.SetToBookmark(mark.data(), false, false));
    EXPECT_TRUE(cursor.SetToBookmark(mark.data(), true, false));
    // A deleted record's bookmark lands on its neighbour in key order.
    cursor.SetIndexPos(ByName);
    const std::vector<TRow> order = Sorted(rows, ByName);
    cursor.SetToRecordNumber(30);
    cursor.GetBookmark(mark.data());
    Delete(order[29].ID);
    EXPECT_FALSE(cursor.SetToBookmark(mark.data(), false, false));
    EXPECT_TRUE(cursor.SetToBookmark(mark.data(), true, false));
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(RowOf(cursor, buffer.data()), order[30]);
    cursor.ClearBookmark(mark.data());
    EXPECT_TRUE(std::all_of(mark.begin(), mark.begin() + cursor.GetBookmarkSize(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ReadingTest, SetToCursorFindsTheSourceRecordAndRefusesWhatItCannotFind) {
    Fill(30);
    TVORKELCursor& source = Open("T");
    TVORKELCursor& cursor = Open("T");
    source.SetIndexPos(ByK);
    source.SetToRecordNumber(12);
    std::vector<uint8_t> expected(source.GetRecordSize());
    std::vector<uint8_t> buffer(source.GetRecordSize());
    source.GetCurrentRecord(expected.data(), false);
    for (uint8_t index : {uint8_t{0}, ByName, PhysicalOrder}) {
        cursor.SetIndexPos(index);
        cursor.SetToCursor(source);
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(buffer, expected);
    }
    // In physical order a free slot is no record (its key would match anything).
    source.SetIndexPos(PhysicalOrder);
    source.SetToRecordNumber(5);
    Delete(5);
    source.Refresh();
    EXPECT_EQ(ErrorCodeOf([&] { cursor.SetToCursor(source); }), vorkelcn::VORKEL_RECNOTFOUND);
    cursor.SetIndexPos(0);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.SetToCursor(source); }), vorkelcn::VORKEL_RECNOTFOUND);
}

TEST_F(ReadingTest, RecordBlocksFillForwardBackwardAbsoluteByBookmarkAndRefresh) {
    std::vector<TRow> rows = Fill(20);
    TVORKELCursor& cursor = Open("T");
    const uint16_t size = cursor.GetRecordSize();
    const uint16_t mark = cursor.GetBookmarkSize();
    std::vector<uint8_t> records(size * 8u);
    std::vector<uint8_t> marks(mark * 8u);
    auto idOf = [&](int32_t Slot) { return TVORKELCursor::GetRecordID(records.data() + Slot * size); };
    int32_t count = 8;
    EXPECT_EQ(cursor.ReadFirstRecordBlock(count, records.data(), marks.data()), 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(idOf(0), 1);
    EXPECT_EQ(idOf(7), 8);
    count = 8;
    EXPECT_EQ(cursor.ReadNextRecordBlock(count, records.data(), marks.data()), 0);
    EXPECT_EQ(idOf(0), 9);
    count = 8;
    EXPECT_EQ(cursor.ReadNextRecordBlock(count, records.data(), marks.data()), vorkelcn::VORKEL_EOF);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(idOf(3), 20);
    count = 8;
    EXPECT_EQ(cursor.ReadLastRecordBlock(count, records.data(), marks.data()), 0);
    EXPECT_EQ(idOf(0), 13);
    EXPECT_EQ(idOf(7), 20);
    count = 8;
    EXPECT_EQ(cursor.ReadPriorRecordBlock(count, records.data(), marks.data()), 0);
    EXPECT_EQ(idOf(0), 5);
    count = 8;
    // Fewer left than asked: moved to the start of the buffers.
    EXPECT_EQ(cursor.ReadPriorRecordBlock(count, records.data(), marks.data()), vorkelcn::VORKEL_BOF);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(idOf(0), 1);
    EXPECT_EQ(idOf(3), 4);
    for (bool resultSource : {false, true}) {
        cursor.SetResultSet(resultSource);
        cursor.SetSourceTable(resultSource);
        for (int32_t offset : {1, 6, 15}) {
            count = 3;
            cursor.ReadAbsoluteRecordBlock(offset, count, records.data(), marks.data());
            EXPECT_EQ(idOf(0), offset) << resultSource;
        }
    }
    cursor.SetResultSet(false);
    cursor.SetSourceTable(false);
    // By bookmark: from the record after it, and back to it afterwards.
    std::vector<uint8_t> bookmark(mark);
    cursor.SetToRecordNumber(10);
    cursor.GetBookmark(bookmark.data());
    cursor.SetToBegin();
    count = 3;
    EXPECT_EQ(cursor.ReadBookmarkRecordBlock(2, bookmark.data(), true, count, records.data(), marks.data()), 0);
    EXPECT_EQ(idOf(0), 12);
    EXPECT_EQ(cursor.GetRecordNumber(), 10);
    // Refresh: a deleted record gives status 1 and 8708.
    count = 3;
    cursor.ReadFirstRecordBlock(count, records.data(), marks.data());
    Delete(2);
    cursor.RefreshRecordBlock(3, records.data(), marks.data());
    EXPECT_EQ(TVORKELCursor::GetRecordStatus(records.data()), 0);
    EXPECT_EQ(TVORKELCursor::GetRecordStatus(records.data() + size), 1);
    EXPECT_EQ(TVORKELCursor::GetRecordNo(records.data() + size), vorkelcn::VORKEL_KEYORRECDELETED);
    EXPECT_EQ(idOf(2), 3);
}

// A lookup by key reads the record it found alone, however many records
// after it its index leaf lists in a run; moving on from it reads the run.
TEST_F(ReadingTest, FindReadsTheRecordItFoundAloneAndAWalkReadsTheRunAfterIt) {
    Fill(100);
    TVORKELCursor& cursor = Open("T");
    cursor.SetIndexPos(ByK);
    std::vector<uint8_t> search(cursor.GetRecordSize());
    std::vector<uint8_t> found(cursor.GetRecordSize());
    cursor.InitRecord(search.data());
    // K 16 is held by records 49, 50 and 51, listed in that order.
    const int32_t k = 16;
    cursor.PutField(1, search.data(), &k, false, false);
    cursor.FreeBuffers(false, false, false);
    const int32_t reads = cursor.GetTotalReadAheads();
    const int32_t records = cursor.GetTotalSizeReadAheads();
    ASSERT_TRUE(cursor.Find(false, search.data(), 1, false, 0, found.data()));
    EXPECT_EQ(cursor.GetRecordNumber(), 49);
    EXPECT_EQ(cursor.GetTotalReadAheads() - reads, 1);
    EXPECT_EQ(cursor.GetTotalSizeReadAheads() - records, 1);
    ASSERT_EQ(cursor.GetNextRecord(found.data()), 0);
    EXPECT_EQ(cursor.GetRecordNumber(), 50);
    EXPECT_EQ(cursor.GetTotalReadAheads() - reads, 2);
    EXPECT_EQ(cursor.GetTotalSizeReadAheads() - records, 1 + 2);
    ASSERT_EQ(cursor.GetNextRecord(found.data()), 0);
    EXPECT_EQ(cursor.GetRecordNumber(), 51);
    EXPECT_EQ(cursor.GetTotalReadAheads() - reads, 2);
}

// A Locate is a lookup by key as Find is, through the cursor's own index or
// through another one: the record found is read alone, not with the run of
// records its index leaf lists after it.
TEST_F(ReadingTest, LocateReadsTheRecordItFoundAlone) {
    const std::vector<TRow> rows = Fill(100);
    TVORKELCursor& cursor = Open("T");
    struct TCase {
        const char* Name;
        uint8_t CursorIndex;  // the search is in ByK
    };
    const std::vector<TCase> cases = {
        {"the cursor's own index", ByK},
        {"another index than the cursor's", ByName},
        {"another index, the cursor in record-ID order", 0},
    };
    std::vector<uint8_t> search(cursor.GetRecordSize());
    std::vector<uint8_t> found(cursor.GetRecordSize());
    cursor.InitRecord(search.data());
    // K 16 is held by records 50, 51 and 52, listed in that order in ByK.
    const int32_t k = 16;
    cursor.PutField(1, search.data(), &k, false, false);
    const int16_t fields[] = {1};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        cursor.SetIndexPos(c.CursorIndex);
        cursor.FreeBuffers(false, false, false);
        const int32_t reads = cursor.GetTotalReadAheads();
        const int32_t records = cursor.GetTotalSizeReadAheads();
        ASSERT_TRUE(cursor.Locate(1, fields, search.data(), false, 0, found.data()));
        EXPECT_EQ(RowOf(cursor, found.data()), rows[49]);
        EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 50);
        EXPECT_EQ(cursor.GetTotalReadAheads() - reads, 1);
        EXPECT_EQ(cursor.GetTotalSizeReadAheads() - records, 1);
    }
}

// Lookups that follow the file's order (a join over ascending keys, Locate
// after Locate) read the records after the one found with it, as a walk
// does: a handful of reads for a hundred lookups, each record the one asked.
TEST_F(ReadingTest, LocatesInFileOrderReadAheadLikeAWalk) {
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 100; ++i) {
        char name[8];
        std::snprintf(name, sizeof(name), "L%d", i);
        Append(i, name);
        rows.push_back({i, i, name});
    }
    TVORKELCursor& cursor = Open("T");
    cursor.SetIndexPos(ByK);
    cursor.FreeBuffers(false, false, false);
    std::vector<uint8_t> search(cursor.GetRecordSize());
    std::vector<uint8_t> found(cursor.GetRecordSize());
    const int16_t fields[] = {1};
    const int32_t reads = cursor.GetTotalReadAheads();
    for (int32_t k = 1; k <= 100; ++k) {
        cursor.InitRecord(search.data());
        cursor.PutField(1, search.data(), &k, false, false);
        ASSERT_TRUE(cursor.Locate(1, fields, search.data(), false, 0, found.data())) << k;
        ASSERT_EQ(RowOf(cursor, found.data()), rows[static_cast<std::size_t>(k - 1)]);
    }
    EXPECT_LE(cursor.GetTotalReadAheads() - reads, 10);
}

TEST_F(ReadingTest, ReadAheadCounts) {
    Fill(100);
    TVORKELCursor& cursor = Open("T");
    cursor.SetToRecordNumber(50);
    cursor.SetReadAheadRecords(50);
    EXPECT_GE(cursor.GetDataReadAheadCount(10, 1), 50);
    cursor.SetReadAheadRecords(1);
    // The primary index lists the records in record-number order.
    EXPECT_EQ(cursor.GetDataReadAheadCount(5, 1), 5);
    cursor.SetIndexPos(PhysicalOrder);
    cursor.SetToRecordNumber(97);
    EXPECT_EQ(cursor.GetDataReadAheadCount(10, 1), 3);
    EXPECT_EQ(cursor.GetDataReadAheadCount(10, 2), 10);
    EXPECT_EQ(cursor.GetTotalReadAheads(), 4);
    EXPECT_EQ(cursor.GetTotalSizeReadAheads(), 50 + 5 + 3 + 10);
    // Over a set known to hold every value the count is not walked, and
    // comes out as the walk gives it.
    vorkellb::TVORKELSparseBitmap all(false, false);
    all.SetBitCount(100);
    all.SetBits();
    for (const int32_t record : {1, 2, 50, 97, 99, 100}) {
        cursor.SetToRecordNumber(record);
        for (const int32_t direction : {1, 2}) {
            for (const int32_t buffers : {1, 10, 200}) {
                TVORKELCursorTestAccess::SetReadAheadBitmap(cursor, &all, false);
                const int32_t walked = cursor.GetDataReadAheadCount(buffers, direction);
                TVORKELCursorTestAccess::SetReadAheadBitmap(cursor, &all, true);
                EXPECT_EQ(cursor.GetDataReadAheadCount(buffers, direction), walked)
                    << record << " " << direction << " " << buffers;
            }
        }
    }
    TVORKELCursorTestAccess::SetReadAheadBitmap(cursor, nullptr, false);
    const int32_t blockData = cursor.GetBlobBlockBufferSize();
    EXPECT_EQ(cursor.GetBlobBlockCount(0, 0), 1);
    EXPECT_EQ(cursor.GetBlobBlockCount(blockData * 3 + 1, 0), 4);
    EXPECT_EQ(cursor.GetBlobBlockCount(blockData * 3, blockData), 2);
    EXPECT_EQ(cursor.GetBlobBlockCount(10, 20), 1);
    for (int32_t buffers : {1, 4, 64}) EXPECT_LE(cursor.GetBlobReadAheadCount(buffers), buffers);
    // The index space walk counts every key once.
    cursor.SetIndexPos(ByK);
    TVORKELCursor::TIndexSpace space;
    cursor.WalkIndexSpace(cursor.GetTableManager()->GetRootPageNumber(ByK), space);
    EXPECT_EQ(space.KeyCount, 100);
    EXPECT_GT(space.ExternalPages, 1);
    EXPECT_GE(space.InternalPages, 1);
}

// A cursor that leaves its record (a range set or a refresh without
// repositioning) keeps nothing of the leaf page it stood on: it reads as
// standing on no record, and the next read from either end, in the index as
// it is now, gives whole records.
TEST_F(ReadingTest, LeavingARecordKeepsNothingOfThePageItStoodOn) {
    std::vector<TRow> live = Fill(300);
    TVORKELCursor& cursor = Open("T");
    cursor.SetIndexPos(ByK);
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    const std::vector<uint8_t> zeros(cursor.GetRecordSize(), 0);
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> mark{};
    std::vector<uint8_t> low = NewBuffer(cursor);
    std::vector<uint8_t> high = NewBuffer(cursor);
    const int32_t lowK = 40;
    const int32_t highK = 60;
    cursor.PutField(1, low.data(), &lowK, false, false);
    cursor.PutField(1, high.data(), &highK, false, false);
    struct TCase {
        std::string Name;
        std::function<void()> Leave;
        bool Ranged;
    };
    const std::vector<TCase> cases = {
        {"refresh", [&] { cursor.ForceRefreshUnpositioned(); }, false},
        {"range", [&] { cursor.SetRangeUnpositioned(false, low.data(), 1, high.data(), 1); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Stand on a record in the middle of a leaf of a deep tree and leave it.
        cursor.SetToRecordNumber(120);
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
        const TRow stood = RowOf(cursor, buffer.data());
        c.Leave();
        // No record: the codes, a cleared buffer and bookmark, no numbers.
        std::fill(buffer.begin(), buffer.end(), 0xAB);
        mark.fill(0xAB);
        EXPECT_TRUE(cursor.GetIsBOF() && cursor.GetIsEOF());
        EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), vorkelcn::VORKEL_NOCURRREC);
        EXPECT_EQ(buffer, zeros);
        cursor.GetBookmark(mark.data());
        EXPECT_TRUE(
            std::all_of(mark.begin(), mark.begin() + cursor.GetBookmarkSize(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(cursor.GetRecordNumber(), 0);
        EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 0);
        // Meanwhile a writer deletes that record and renames the first in K order.
        Delete(stood.ID);
        std::erase(live, stood);
        const TRow first = Sorted(live, ByK).front();
        Rename(first.ID, "Renamed" + c.Name.substr(0, 1));
        std::find(live.begin(), live.end(), first)->Name = "Renamed" + c.Name.substr(0, 1);
        std::vector<TRow> expected = Sorted(live, ByK);
        if (c.Ranged) std::erase_if(expected, [&](const TRow& r) { return r.K < lowK || r.K > highK; });
        // Next from there is the first record, Prior (after leaving again)
        // the last, and walks either way give every record in order.
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(RowOf(cursor, buffer.data()), expected.front());
        c.Leave();
        ASSERT_EQ(cursor.GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(RowOf(cursor, buffer.data()), expected.back());
        c.Leave();
        std::vector<TRow> walked;
        while (cursor.GetNextRecord(buffer.data()) == 0) walked.push_back(RowOf(cursor, buffer.data()));
        EXPECT_EQ(walked, expected);
        EXPECT_EQ(Walk(cursor, false), std::vector<TRow>(expected.rbegin(), expected.rend()));
        cursor.ResetRange();
    }
}

// A cursor on a table emptied under it stands at its beginning on no
// record; a record then appended, by another cursor or by the cursor itself
// from its beginning on the empty table, is read whole.
TEST_F(ReadingTest, AnEmptiedTableReadsTheRecordAppendedNextAndNothingBefore) {
    TVORKELCursor& cursor = Open("T");
    TVORKELCursor& other = Open("T");
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    std::vector<uint8_t> first(cursor.GetRecordSize());
    const std::vector<uint8_t> zeros(cursor.GetRecordSize(), 0);
    for (uint8_t index : {uint8_t{0}, ByK, ByName}) {
        SCOPED_TRACE(static_cast<int>(index));
        Fill(300);
        // The record numbers of the live records, to delete them.
        std::vector<int32_t> numbers;
        cursor.SetIndexPos(PhysicalOrder);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            if (TVORKELCursor::GetRecordStatus(buffer.data()) == 0) numbers.push_back(cursor.GetPhysicalRecordNumber());
        }
        ASSERT_EQ(numbers.size(), 300u);
        // Both stand on a record of a full leaf before the table is emptied.
        cursor.SetIndexPos(index);
        other.SetIndexPos(index);
        cursor.SetToRecordNumber(150);
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
        other.SetToRecordNumber(150);
        for (int32_t number : numbers) Delete(number);
        for (TVORKELCursor* reader : {&cursor, &other}) {
            reader->SetToBegin();
            EXPECT_TRUE(reader->GetIsBOF() && reader->GetIsEOF());
            std::fill(buffer.begin(), buffer.end(), 0xAB);
            EXPECT_EQ(reader->GetNextRecord(buffer.data()), vorkelcn::VORKEL_EOF);
            EXPECT_EQ(buffer, zeros);
            reader->SetToEnd();
            EXPECT_EQ(reader->GetPriorRecord(buffer.data()), vorkelcn::VORKEL_BOF);
            EXPECT_EQ(reader->GetCurrentRecord(buffer.data(), false), vorkelcn::VORKEL_NOCURRREC);
            reader->SetToBegin();
        }
        // Appended by another cursor: read from the beginning crack taken on
        // the empty table, the same bytes through either reader.
        const int32_t number = Append(7, "Added");
        for (TVORKELCursor* reader : {&cursor, &other}) {
            ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
            const TRow row = RowOf(*reader, buffer.data());
            EXPECT_EQ(row.K, 7);
            EXPECT_EQ(row.Name, "Added");
            EXPECT_EQ(reader->GetPhysicalRecordNumber(), number);
            EXPECT_EQ(reader->GetRecordNumber(), 1);
            if (reader == &cursor) {
                first = buffer;
            } else {
                EXPECT_EQ(buffer, first);
            }
            EXPECT_EQ(reader->GetNextRecord(buffer.data()), vorkelcn::VORKEL_EOF);
            EXPECT_EQ(Walk(*reader, false), std::vector<TRow>{row});
        }
        Delete(number);
        // Appended by the cursor itself, standing at its beginning on the
        // empty table: the next read is the new record, as are walks from
        // either end through it and through the other cursor.
        cursor.SetToBegin();
        ASSERT_TRUE(cursor.GetIsBOF() && cursor.GetIsEOF());
        std::vector<uint8_t> record = NewBuffer(cursor);
        const int32_t k = 9;
        std::array<char, 9> text{};
        std::memcpy(text.data(), "Own", 3);
        cursor.PutField(1, record.data(), &k, false, false);
        cursor.PutField(2, record.data(), text.data(), false, false);
        cursor.AppendRecord(record.data(), true, true, false, false, false);
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
        const TRow own = RowOf(cursor, buffer.data());
        EXPECT_EQ(own.K, 9);
        EXPECT_EQ(own.Name, "Own");
        EXPECT_EQ(cursor.GetNextRecord(buffer.data()), vorkelcn::VORKEL_EOF);
        EXPECT_EQ(Walk(cursor, true), std::vector<TRow>{own});
        EXPECT_EQ(Walk(cursor, false), std::vector<TRow>{own});
        EXPECT_EQ(Walk(other, true), std::vector<TRow>{own});
        Delete(cursor.GetPhysicalRecordNumber());
    }
}

}  // namespace
}  // namespace navigation_test
