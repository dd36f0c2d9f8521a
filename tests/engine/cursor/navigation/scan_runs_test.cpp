// Walks in record order read the data file in long runs: a scan along the
// primary index (forward and backward) and in physical order makes a few
// large reads of the data file, not one per read-ahead of the cache, and
// gives every record exactly as stored, for a plain and an encrypted table
// with deleted slots; a walk takes its own writes ahead of it, cached or
// written; on a shared table another process's writes between reads are
// seen whole by scans and by point reads. A walk along an index whose
// record numbers jump reads each record alone, once, past the cache, and
// gives the same: stored bytes, own cached writes, another process's writes.

#include <functional>
#include <map>
#include <set>

#include "engine/storage/files/cache/walk_runs.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "tests/engine/cursor/filters/filter_test_support.h"

namespace filter_test {
namespace {

class ScanRunsTest : public FilterTest {
protected:
    void TearDown() override {
        vorkellb::OSClearFaultPlan();
        FilterTest::TearDown();
    }

    static TValues ValuesOf(int32_t K) {
        return {.I = K % 11 == 0 ? std::nullopt : std::optional<int32_t>(K % 10 - 2),
                .D = -K,
                .S = "s" + std::to_string(K % 9973),
                .C = K % 2 == 0 ? std::optional<std::string>("Even") : std::nullopt,
                .R = "r" + std::to_string(K * 31 % 100000),
                .N = K % 7,
                .T = "t" + std::to_string(K)};
    }

    // Count records written in one write lock, then every thirteenth deleted.
    static void Fill(TVORKELCursor& Writer, int32_t Count) { FillWith(Writer, Count, ValuesOf); }

    static int32_t RunLength(TVORKELCursor& Cursor) {
        return WalkRunBytes / Cursor.GetTableManager()->GetDataFile().IOBlockSize();
    }

    // Every live record as the file holds it, read one by one through the
    // cache of a cursor opened for it, with its slot number in it as a
    // cursor's read leaves it.
    std::map<int32_t, std::vector<uint8_t>> Stored(const std::string& Name) {
        TVORKELCursor& cursor = Open(Name);
        cursor.Refresh();
        std::map<int32_t, std::vector<uint8_t>> stored;
        const int32_t slots = cursor.GetPhysicalRecordsUsed();
        for (int32_t number = 1; number <= slots; ++number) {
            TVORKELRecord* record = nullptr;
            while (!cursor.GetRecord(number, false, true, record, 0)) {
            }
            if (record->Status() != vorkelcn::rsFree) {
                stored[number].assign(record->Buffer(), record->Buffer() + cursor.GetPhysicalRecordSize());
            }
            cursor.PutRecord(record);
        }
        Free(cursor);
        return stored;
    }

    // The records a walk gives, by number, in the order given.
    using TWalked = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;
    static TWalked WalkRecords(TVORKELCursor& Cursor, bool Backward, int32_t Limit = INT32_MAX) {
        TWalked walked;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        if (Backward) Cursor.SetToEnd(); else Cursor.SetToBegin();
        while (static_cast<int32_t>(walked.size()) < Limit &&
               (Backward ? Cursor.GetPriorRecord(buffer.data()) : Cursor.GetNextRecord(buffer.data())) == 0) {
            walked.emplace_back(Cursor.GetPhysicalRecordNumber(),
                                std::vector<uint8_t>(buffer.begin(), buffer.begin() + Cursor.GetPhysicalRecordSize()));
        }
        return walked;
    }
    // The stored records in the order of their IDs (the primary order; the
    // physical order too while no slot was reused).
    static TWalked InOrder(const std::map<int32_t, std::vector<uint8_t>>& Stored, bool Backward) {
        TWalked all(Stored.begin(), Stored.end());
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return static_cast<uint32_t>(TVORKELCursor::GetRecordID(a.second.data())) <
                   static_cast<uint32_t>(TVORKELCursor::GetRecordID(b.second.data()));
        });
        if (Backward) std::reverse(all.begin(), all.end());
        return all;
    }
};

// Three runs and part of a fourth: a scan reads the data file in a few
// reads of many records each, counted by the file and by the operating
// system's read calls, and every record it gives is the stored one, byte for
// byte, in primary order forward and backward and in physical order.
TEST_F(ScanRunsTest, ScansReadTheDataFileInFewLargeReadsAndGiveEveryRecordAsStored) {
    for (const std::string password : {"", "Kagi-7"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const std::string name = password.empty() ? "R" : "E";
        CreateTableIndexedOnI(name, password);
        TVORKELCursor& writer = Open(name);
        const int32_t records = 3 * RunLength(writer) + RunLength(writer) / 3;
        Fill(writer, records);
        const std::map<int32_t, std::vector<uint8_t>> stored = Stored(name);
        ASSERT_EQ(static_cast<int32_t>(stored.size()), records - records / 13);
        TVORKELCursor& cursor = Open(name);
        auto& data = cursor.GetTableManager()->GetDataFile();
        const int64_t tableBytes = static_cast<int64_t>(records) * data.IOBlockSize();
        struct TCase {
            const char* What;
            uint8_t Index;
            bool Backward;
        };
        for (const TCase& c : {TCase{"primary, forward", vorkelcn::PrimaryIndexPos, false},
                               TCase{"primary, backward", vorkelcn::PrimaryIndexPos, true},
                               TCase{"physical order", PhysicalOrder, false}}) {
            SCOPED_TRACE(c.What);
            cursor.SetIndexPos(c.Index);
            cursor.GetTableManager()->FreeBuffers(true, true, true);
            const int32_t reads = data.Reads();
            const int64_t bytes = data.TotalReads();
            vorkellb::OSSetFaultPlan({.Kind = vorkellb::TOSFaultKind::Read, .FailAt = 0});
            const TWalked walked = WalkRecords(cursor, c.Backward);
            const int64_t osReads = vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Read);
            vorkellb::OSClearFaultPlan();
            const TWalked expected = InOrder(stored, c.Backward);
            TWalked live = walked;
            if (c.Index == PhysicalOrder) {
                // The physical order shows the free slots as they are.
                std::erase_if(live, [](const auto& r) { return r.second[0] == vorkelcn::rsFree; });
                EXPECT_EQ(walked.size() - live.size(), static_cast<std::size_t>(records / 13));
            }
            ASSERT_EQ(live.size(), expected.size());
            for (std::size_t i = 0; i < live.size(); ++i) {
                ASSERT_EQ(live[i].first, expected[i].first) << i;
                ASSERT_TRUE(live[i].second == expected[i].second) << "record " << live[i].first;
            }
            const int32_t dataReads = data.Reads() - reads;
            const int64_t dataBytes = data.TotalReads() - bytes;
            // The runs double from the read-ahead of one index page up to
            // the longest run: well under twenty reads for the whole table.
            EXPECT_LE(dataReads, 16);
            EXPECT_GE(dataBytes, tableBytes - 13 * data.IOBlockSize());
            EXPECT_LE(dataBytes, tableBytes + 2 * WalkRunBytes);
            // Beside the data reads, the index pages and a header check at
            // each miss: a few hundred in all, not some for every 8 KiB.
            EXPECT_LE(osReads, records / 40) << dataReads << " data reads";
        }
        Free(cursor);
        Free(writer);
    }
}

// An exclusive walk over its own writes: a record changed ahead of the walk
// and still in the cache is walked as the cache holds it, and one changed,
// written and then dropped from the cache as the file now holds it, not as
// the run read before the change held it.
TEST_F(ScanRunsTest, OwnWritesAheadOfTheWalkAreWalkedWhetherCachedOrWritten) {
    CreateTableIndexedOnI("R");
    {
        TVORKELCursor& writer = Open("R");
        Fill(writer, 2 * RunLength(writer));
        Free(writer);
    }
    TVORKELCursor& cursor = Open("R", true);
    cursor.SetIndexPos(vorkelcn::PrimaryIndexPos);
    auto& data = cursor.GetTableManager()->GetDataFile();
    const TWalked head = WalkRecords(cursor, false, RunLength(cursor) / 2);
    const int32_t at = head.back().first;
    auto live = [](int32_t Number) { return Number % 13 == 0 ? Number + 1 : Number; };
    // Sets N of Number in the cache; the record as a cursor reads it.
    auto change = [&](int32_t Number, int32_t N) {
        TVORKELRecord* record = nullptr;
        while (!cursor.GetRecord(Number, false, true, record, 0)) {
        }
        cursor.PutField(6, record->Buffer(), &N, false, false);
        record->SetIsDirty(true);
        std::vector<uint8_t> bytes(record->Buffer(), record->Buffer() + cursor.GetPhysicalRecordSize());
        cursor.PutRecord(record);
        return bytes;
    };
    const int32_t written = live(at + 5);
    const std::vector<uint8_t> writtenBytes = change(written, 99);
    cursor.GetTableManager()->FlushBuffers(true, true, true, false, false);
    // Reads of other records through the cache push the written one out.
    for (int32_t number = 1; data.CachedBuffer(written) != nullptr && number < at; ++number) {
        TVORKELRecord* record = nullptr;
        while (!cursor.GetRecord(number, false, true, record, 0)) {
        }
        cursor.PutRecord(record);
    }
    ASSERT_EQ(data.CachedBuffer(written), nullptr);
    const int32_t cached = live(at + 9);
    const std::vector<uint8_t> cachedBytes = change(cached, 98);
    ASSERT_NE(data.CachedBuffer(cached), nullptr);
    std::map<int32_t, std::vector<uint8_t>> seen;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    while (cursor.GetNextRecord(buffer.data()) == 0 && cursor.GetPhysicalRecordNumber() <= cached) {
        seen[cursor.GetPhysicalRecordNumber()].assign(buffer.begin(), buffer.begin() + cursor.GetPhysicalRecordSize());
    }
    ASSERT_TRUE(seen.contains(written) && seen.contains(cached));
    EXPECT_TRUE(seen.at(written) == writtenBytes);
    EXPECT_TRUE(seen.at(cached) == cachedBytes);
    Free(cursor);
}

// A shared table written by another process between reads: a walk that
// goes on past what it read sees the writes at its next read from disk, a
// scan begun anew and point reads by key see them at once, and with strict
// change detection even the next record of a walk does; every field right.
// A walk within a range of the index on I, whose records lie in file order,
// reads the range's records and not the run of records that follow them in
// the file: at most two reads of the range's records and two more blocks (the
// one more a run takes so that a one-key range's record stays in it for the
// step onto it, or a record with no neighbour that way read alone twice),
// forward and backward, and each walk gives the stored records of its keys,
// byte for byte.
TEST_F(ScanRunsTest, AWalkWithinARangeReadsNoRecordPastTheRange) {
    CreateTableIndexedOnI("R");
    TVORKELCursor& writer = Open("R");
    const int32_t records = 2 * RunLength(writer);
    FillWith(writer, records, [](int32_t K) {
        TValues values = ValuesOf(K);
        values.I = K;
        return values;
    });
    const std::map<int32_t, std::vector<uint8_t>> stored = Stored("R");
    TVORKELCursor& cursor = Open("R");
    auto& data = cursor.GetTableManager()->GetDataFile();
    cursor.SetIndexPos(ByI);
    std::vector<uint8_t> low = NewBuffer(cursor);
    std::vector<uint8_t> high = NewBuffer(cursor);
    for (const bool backward : {false, true}) {
        for (const int32_t width : {1, 3}) {
            for (const int32_t first : {1, 14, records / 2 + 1, records - 2}) {
                SCOPED_TRACE(std::to_string(width) + " keys from " + std::to_string(first) +
                             (backward ? ", backward" : ", forward"));
                PutInteger(cursor, 1, low, first);
                PutInteger(cursor, 1, high, first + width - 1);
                cursor.SetRange(false, low.data(), 1, high.data(), 1);
                cursor.GetTableManager()->FreeBuffers(true, true, true);
                const int32_t reads = data.Reads();
                const int64_t bytes = data.TotalReads();
                const TWalked walked = WalkRecords(cursor, backward);
                // I = K, and record K sits in slot K (every 13th deleted).
                TWalked expected;
                for (int32_t k = first; k <= std::min(first + width - 1, records); ++k) {
                    if (stored.contains(k)) expected.emplace_back(k, stored.at(k));
                }
                if (backward) std::reverse(expected.begin(), expected.end());
                EXPECT_EQ(walked, expected);
                EXPECT_LE(data.Reads() - reads, 2);
                EXPECT_LE(data.TotalReads() - bytes, int64_t{width + 2} * data.IOBlockSize());
            }
        }
    }
}

TEST_F(ScanRunsTest, AnotherProcessesWritesBetweenReadsAreSeenWholeByScansAndPointReads) {
    CreateTableIndexedOnI("R");
    TVORKELCursor& writer = Open("R");
    const int32_t runLength = RunLength(writer);
    const int32_t records = 2 * runLength + 100;
    Fill(writer, records);
    auto writeInChild = [&](const std::function<void()>& Writes) {
        ASSERT_TRUE(WrittenByAnotherProcess(Writes));
    };
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict change detection" : "change detection at a miss");
        S().Session().SetStrictChangeDetection(strict);
        TVORKELCursor& cursor = Open("R");
        cursor.SetIndexPos(vorkelcn::PrimaryIndexPos);
        ASSERT_TRUE(WalkRecords(cursor, false) == InOrder(Stored("R"), false));
        // Half-way through a scan, with a run read ahead of the walk.
        const TWalked head = WalkRecords(cursor, false, runLength / 2);
        const int32_t at = head.back().first;
        // Ahead in the run, past it, behind the walk, at the end; a delete
        // ahead and appends.
        // Live records only (every thirteenth slot is free).
        auto live = [](int32_t Number) { return Number % 13 == 0 ? Number + 1 : Number; };
        const std::vector<int32_t> modified = {live(at + 2), live(at + runLength), live(at - 20), live(records - 2)};
        const int32_t deleted = live(at + 4);
        writeInChild([&] {
            for (const int32_t number : modified) ModifyWith(writer, number, ValuesOf(100000 + number));
            for (int32_t k = 0; k < 3; ++k) AppendWith(writer, ValuesOf(200000 + k));
            DeleteWith(writer, deleted);
        });
        const std::map<int32_t, std::vector<uint8_t>> stored = Stored("R");
        ASSERT_FALSE(stored.contains(deleted));
        // The rest of the walk. Without strict change detection the run read
        // before the writes may still give the records just ahead; from the
        // next read from disk on, every record is the stored one.
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        TWalked rest;
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            rest.emplace_back(cursor.GetPhysicalRecordNumber(),
                              std::vector<uint8_t>(buffer.begin(), buffer.begin() + cursor.GetPhysicalRecordSize()));
        }
        ASSERT_FALSE(rest.empty());
        const TWalked all = InOrder(stored, false);
        if (strict) {
            // Exactly the stored records after the one the walk stood on.
            const auto from = std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.first == at; });
            ASSERT_NE(from, all.end());
            EXPECT_TRUE(rest == TWalked(from + 1, all.end()));
        } else {
            // A run never holds more than runLength records: past that the
            // walk has read from disk and seen the writes.
            std::size_t checked = 0;
            for (const auto& [number, bytes] : rest) {
                if (number < at + runLength) continue;
                ++checked;
                ASSERT_TRUE(stored.contains(number)) << number;
                EXPECT_TRUE(bytes == stored.at(number)) << "record " << number;
            }
            EXPECT_GE(checked, 100u);
            // The appends are walked, last.
            EXPECT_TRUE(TWalked(rest.end() - 3, rest.end()) == TWalked(all.end() - 3, all.end()));
        }
        // A scan begun anew, both ways, gives the table as stored.
        EXPECT_TRUE(WalkRecords(cursor, false) == InOrder(stored, false));
        EXPECT_TRUE(WalkRecords(cursor, true) == InOrder(stored, true));
        // Point reads by the primary key of the records written, after
        // another round of writes.
        writeInChild([&] {
            for (const int32_t number : modified) ModifyWith(writer, number, ValuesOf(300000 + number));
        });
        const std::map<int32_t, std::vector<uint8_t>> rewritten = Stored("R");
        std::vector<uint8_t> search(cursor.GetRecordSize());
        cursor.SetIndexPos(vorkelcn::PrimaryIndexPos);
        std::size_t found = 0;
        for (const int32_t number : modified) {
            SCOPED_TRACE(number);
            // Without strict change detection a record still cached is
            // read from the cache, as a cached record always is.
            if (!strict && cursor.GetTableManager()->GetDataFile().CachedBuffer(number) != nullptr) continue;
            ++found;
            const std::vector<uint8_t>& expected = rewritten.at(number);
            cursor.InitRecord(search.data());
            TVORKELCursor::PutRecordID(TVORKELCursor::GetRecordID(expected.data()), search.data());
            std::fill(buffer.begin(), buffer.end(), 0xAB);
            ASSERT_TRUE(cursor.Find(false, search.data(), 0, false, 0, buffer.data()));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
            EXPECT_EQ(cursor.GetPhysicalRecordNumber(), number);
        }
        EXPECT_GE(found, 2u);
        Free(cursor);
    }
    S().Session().SetStrictChangeDetection(false);
}

// Index ByI (position 1) orders by I = K % 10 - 2 (null for every eleventh
// K): neighbours in it lie ten or eleven slots apart, so a walk along it
// reads every record alone.
constexpr uint8_t IndexByI = 1;

// A walk along ByI, forward and backward, in a plain and an encrypted
// table: every live record, once, exactly as stored (deciphered once); a
// read of the data file per record, and none of them left in the cache.
TEST_F(ScanRunsTest, AWalkWhoseRecordNumbersJumpReadsEachRecordOnceAsStored) {
    for (const std::string password : {"", "Kagi-7"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const std::string name = password.empty() ? "R" : "E";
        CreateTableIndexedOnI(name, password);
        TVORKELCursor& writer = Open(name);
        const int32_t records = 700;
        Fill(writer, records);
        const std::map<int32_t, std::vector<uint8_t>> stored = Stored(name);
        TVORKELCursor& cursor = Open(name);
        auto& data = cursor.GetTableManager()->GetDataFile();
        cursor.SetIndexPos(IndexByI);
        for (const bool backward : {false, true}) {
            SCOPED_TRACE(backward ? "backward" : "forward");
            cursor.GetTableManager()->FreeBuffers(true, true, true);
            const int32_t reads = data.Reads();
            const TWalked walked = WalkRecords(cursor, backward);
            ASSERT_EQ(walked.size(), stored.size());
            std::set<int32_t> numbers;
            for (const auto& [number, bytes] : walked) {
                ASSERT_TRUE(stored.contains(number)) << number;
                ASSERT_TRUE(bytes == stored.at(number)) << "record " << number;
                numbers.insert(number);
            }
            EXPECT_EQ(numbers.size(), stored.size());
            // A read a record (where ByI's groups meet a short run may
            // read a few together), and nothing left in the cache.
            EXPECT_LE(data.Reads() - reads, static_cast<int32_t>(stored.size()) + 3);
            EXPECT_EQ(data.BufferCount(), 0);
        }
        Free(cursor);
        Free(writer);
    }
}

// Along ByI in an exclusive table: a record changed ahead of the walk and
// still only in the cache is walked as the cache holds it.
TEST_F(ScanRunsTest, AWalkWhoseRecordNumbersJumpTakesItsOwnCachedWrites) {
    CreateTableIndexedOnI("R");
    {
        TVORKELCursor& writer = Open("R");
        Fill(writer, 300);
        Free(writer);
    }
    TVORKELCursor& cursor = Open("R", true);
    cursor.SetIndexPos(IndexByI);
    const TWalked head = WalkRecords(cursor, false, 40);
    const TWalked all = WalkRecords(cursor, false);
    ASSERT_GT(all.size(), 50u);
    // Two records a few steps ahead of where the walk stands, changed in the
    // cache (N, which no index holds).
    std::map<int32_t, std::vector<uint8_t>> changed;
    for (const std::size_t ahead : {head.size() + 1, head.size() + 5}) {
        const int32_t number = all[ahead].first;
        TVORKELRecord* record = nullptr;
        while (!cursor.GetRecord(number, false, true, record, 0)) {
        }
        const int32_t n = 90 + static_cast<int32_t>(ahead);
        cursor.PutField(6, record->Buffer(), &n, false, false);
        record->SetIsDirty(true);
        changed[number].assign(record->Buffer(), record->Buffer() + cursor.GetPhysicalRecordSize());
        cursor.PutRecord(record);
    }
    WalkRecords(cursor, false, static_cast<int32_t>(head.size()));
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    std::size_t seen = 0;
    for (std::size_t i = head.size(); i < head.size() + 10 && cursor.GetNextRecord(buffer.data()) == 0; ++i) {
        const int32_t number = cursor.GetPhysicalRecordNumber();
        ASSERT_EQ(number, all[i].first);
        const std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + cursor.GetPhysicalRecordSize());
        if (changed.contains(number)) {
            ++seen;
            EXPECT_TRUE(bytes == changed.at(number)) << "record " << number;
        } else {
            EXPECT_TRUE(bytes == all[i].second) << "record " << number;
        }
    }
    EXPECT_EQ(seen, 2u);
    Free(cursor);
}

// Along ByI on a shared table, another process modifies records ahead of
// the walk (one moved to another I), deletes one just ahead and appends,
// between two steps: the rest of the walk is exactly the table as stored,
// in its new order, every field right; with and without strict change
// detection.
TEST_F(ScanRunsTest, AWalkWhoseRecordNumbersJumpSeesAnotherProcessesWritesWhole) {
    CreateTableIndexedOnI("R");
    TVORKELCursor& writer = Open("R");
    Fill(writer, 400);
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict change detection" : "change detection at a miss");
        S().Session().SetStrictChangeDetection(strict);
        TVORKELCursor& cursor = Open("R");
        cursor.SetIndexPos(IndexByI);
        const TWalked before = WalkRecords(cursor, false);
        const TWalked head = WalkRecords(cursor, false, 60);
        const int32_t at = head.back().first;
        const std::size_t next = head.size();
        const std::vector<int32_t> modified = {before[next].first, before[next + 6].first, before[next + 100].first};
        const int32_t moved = before[next + 9].first;
        const int32_t deleted = before[next + 2].first;
        // Nothing of the table cached: the next step is a miss.
        cursor.GetTableManager()->FreeBuffers(true, true, true);
        ASSERT_TRUE(WrittenByAnotherProcess([&] {
            for (const int32_t number : modified) {
                TValues values = ValuesOf(number);
                values.D = 500000 + number;
                values.T = "changed " + std::to_string(number);
                ModifyWith(writer, number, values);
            }
            ModifyWith(writer, moved, ValuesOf(moved + 1));
            for (int32_t k = 0; k < 3; ++k) AppendWith(writer, ValuesOf(200000 + k));
            DeleteWith(writer, deleted);
        }));
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        TWalked rest;
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            rest.emplace_back(cursor.GetPhysicalRecordNumber(),
                              std::vector<uint8_t>(buffer.begin(), buffer.begin() + cursor.GetPhysicalRecordSize()));
        }
        // The table as stored now, in ByI's order as a new cursor walks it.
        const std::map<int32_t, std::vector<uint8_t>> stored = Stored("R");
        ASSERT_FALSE(stored.contains(deleted));
        TVORKELCursor& fresh = Open("R");
        fresh.SetIndexPos(IndexByI);
        const TWalked now = WalkRecords(fresh, false);
        Free(fresh);
        ASSERT_EQ(now.size(), stored.size());
        const auto from = std::find_if(now.begin(), now.end(), [&](const auto& r) { return r.first == at; });
        ASSERT_NE(from, now.end());
        ASSERT_EQ(rest.size(), static_cast<std::size_t>(now.end() - from - 1));
        for (std::size_t i = 0; i < rest.size(); ++i) {
            const int32_t number = (from + 1 + static_cast<std::ptrdiff_t>(i))->first;
            ASSERT_EQ(rest[i].first, number) << i;
            ASSERT_TRUE(rest[i].second == stored.at(number)) << "record " << number;
        }
        for (const int32_t number : modified) {
            ASSERT_TRUE(stored.contains(number));
            EXPECT_TRUE(std::any_of(rest.begin(), rest.end(), [&](const auto& r) { return r.first == number; }));
        }
        Free(cursor);
    }
    S().Session().SetStrictChangeDetection(false);
    Free(writer);
}

}  // namespace
}  // namespace filter_test
