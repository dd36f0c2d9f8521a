// Cached updates: the cache cursor's fields and indexes (a hidden field
// left out), refilling drops unapplied changes, the apply's inserts,
// modifies and deletes on the real table, and the conflicts with another
// process's deletes and updates answered through OnCacheError.
#include <algorithm>
#include <functional>
#include <map>

#include "platform/core/exceptions.h"
#include "tests/engine/cursor/writing/writing_test_support.h"

namespace writing_test {
namespace {

struct TCall {
    int32_t Number;
    uint8_t Operation;
    bool Retrying;
    uint16_t Code;
    friend bool operator==(const TCall&, const TCall&) = default;
    friend std::ostream& operator<<(std::ostream& Out, const TCall& C) {
        return Out << "{" << C.Number << " op " << int(C.Operation) << (C.Retrying ? " retry " : " ") << C.Code
                   << "}";
    }
};

// One record of a stream of changes: the source's record number (0: inserted
// in the cache), the status, then the ID and K values.
struct TEntry {
    int32_t Number;
    uint8_t Status;
    int32_t ID;
    int32_t K;
    friend bool operator==(const TEntry&, const TEntry&) = default;
    friend std::ostream& operator<<(std::ostream& Out, const TEntry& E) {
        return Out << "{" << E.Number << " st " << int(E.Status) << " id " << E.ID << " k " << E.K << "}";
    }
};

class CachedUpdatesTest : public WritingTest {
protected:
    void SetUp() override {
        WritingTest::SetUp();
        TVORKELCursor& cursor = Open("T");
        for (int32_t id = 1; id <= 3; ++id) Append(cursor, {id, id * 10, "R" + std::to_string(id), 0});
        Free(cursor);
    }
    std::string Rows() const { return ProbeOutput({"rows", "--index", "ByK"}); }
    bool LocksFree() const { return RecordLockFree(1) && RecordLockFree(2) && RecordLockFree(3) && WriteLockFree(); }
    // Answers each OnCacheError call with the next of Answers (then 0).
    void Answer(TVORKELCursor& Real, std::vector<uint8_t> Answers,
                std::function<void(TVORKELCursor&, uint8_t*)> Fix = nullptr) {
        Real.OnCacheError = [this, &Real, Answers, Fix](int32_t Number, uint16_t Size, uint8_t* Buffer, uint8_t* Old,
                                                         const std::exception& E, uint8_t Operation, bool Retrying,
                                                         uint8_t& Response) {
            EXPECT_EQ(Size, Real.GetRecordSize());
            EXPECT_NE(Old, nullptr);
            const auto* error = dynamic_cast<const EVORKELEngineError*>(&E);
            calls_.push_back({Number, Operation, Retrying, error ? error->ErrorCode : uint16_t{0}});
            if (Fix) Fix(Real, Buffer);
            Response = calls_.size() <= Answers.size() ? Answers[calls_.size() - 1] : 0;
        };
    }

    std::vector<TCall> calls_;
};

TEST_F(CachedUpdatesTest, ApplyInsertsModifiesAndDeletesAndSkipsWhatTheCacheInsertedAndDeleted) {
    TVORKELCursor& real = Open("T");
    TVORKELCursor* cache = real.GetCachedUpdatesCursor();
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(cache->GetCachedUpdates());
    EXPECT_TRUE(cache->GetExclusive());
    EXPECT_TRUE(cache->GetTemporary());
    EXPECT_EQ(cache->GetErrorTableName(), "T");
    EXPECT_TRUE(cache->GetDatabaseManager()->InMemory());
    EXPECT_EQ(cache->GetIndexCount(), 2);
    EXPECT_EQ(IDs(*cache, ByK), (std::vector<int32_t>{1, 2, 3}));

    Modify(*cache, 2, {2, 25, "Two", 2.5});
    Delete(*cache, 3);
    Append(*cache, {4, 40, "Four", 4});
    Append(*cache, {5, 50, "Five", 5});
    Delete(*cache, 5);
    const std::string before = "1|1|10|R1|0\n2|2|20|R2|0\n3|3|30|R3|0\nCOUNT 3\n";
    EXPECT_EQ(Rows(), before);
    // The real cursor holds no cache of its own changes.
    real.ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(Rows(), before);

    cache->ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(Rows(), "1|1|10|R1|0\n2|2|25|Two|2.5\n4|4|40|Four|4\nCOUNT 3\n");
    EXPECT_EQ(real.GetCursorRecordCount(), 3);
    EXPECT_TRUE(LocksFree());
}

TEST_F(CachedUpdatesTest, AskingForTheCacheAgainDropsTheChangesNotApplied) {
    TVORKELCursor& real = Open("T");
    real.SetIndexName("ByName");
    TVORKELCursor* cache = real.GetCachedUpdatesCursor();
    EXPECT_EQ(cache->GetIndexName(), "ByName");
    Modify(*cache, 1, {1, 11, "X", 0});
    Append(*cache, {7, 70, "Seven", 0});
    EXPECT_EQ(real.GetCachedUpdatesCursor(), cache);
    EXPECT_EQ(IDs(*cache, ByK), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(NameField(*cache, GoTo(*cache, 1).data()), "R1");
    cache->ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(Rows(), "1|1|10|R1|0\n2|2|20|R2|0\n3|3|30|R3|0\nCOUNT 3\n");
    // Closing the real cursor frees the cache, its database and session.
    real.CloseCursor(false);
    EXPECT_EQ(real.GetCacheCursor(), nullptr);
}

TEST_F(CachedUpdatesTest, AHiddenFieldStaysOutOfTheCacheAndKeepsItsValues) {
    std::vector<TVORKELFieldDefinition> fields = {Field("ID", vorkelcn::dtInteger),
                                                  Field("Secret", vorkelcn::dtInteger),
                                                  Field("Name", vorkelcn::dtString, 0, 8)};
    fields[1].Hidden = true;
    table_test::LayOut(fields);
    table_manager_test::TTableSpec spec;
    spec.Fields = fields;
    spec.Secondary = {IndexOn("BySecret", fields, {2}, false), IndexOn("ByName", fields, {3}, false)};
    S().Create("H", spec);
    TVORKELCursor& real = Open("H");
    for (int32_t id = 1; id <= 2; ++id) {
        std::vector<uint8_t> buffer = NewBuffer(real);
        const int32_t secret = id * 100;
        real.PutField(1, buffer.data(), &id, false, false);
        real.PutField(2, buffer.data(), &secret, false, false);
        real.PutField(3, buffer.data(), id == 1 ? "One" : "Two", false, false);
        real.AppendRecord(buffer.data(), true, true, false, false, false);
    }
    real.SetIndexName("ByName");

    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    ASSERT_EQ(cache.GetFieldCount(), 2);
    EXPECT_EQ(cache.GetFieldDefinition(2)->FieldName, "Name");
    ASSERT_EQ(cache.GetIndexCount(), 1);
    EXPECT_EQ(cache.GetIndexDefinition(1)->IndexName, "ByName");
    EXPECT_EQ(cache.GetIndexDefinition(1)->KeyFields[0], 2);
    EXPECT_EQ(cache.GetIndexName(), "ByName");

    std::vector<uint8_t> buffer(cache.GetRecordSize());
    cache.SetToBegin();
    ASSERT_EQ(cache.GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(cache.GetCurrentRecord(buffer.data(), true), 0);
    cache.PutField(2, buffer.data(), "Changed", false, false);
    cache.ModifyRecord(buffer.data(), true, true, false);
    buffer.assign(cache.GetRecordSize(), 0);
    cache.InitRecord(buffer.data());
    const int32_t three = 3;
    cache.PutField(1, buffer.data(), &three, false, false);
    cache.PutField(2, buffer.data(), "New", false, false);
    cache.AppendRecord(buffer.data(), true, true, false, false, false);

    cache.ApplyCachedUpdatesToCursor(real, false);
    const std::string rows = probe_test::RunProbeOutput({"rows", Dir(), "H", "--index", "ByName"}).first;
    // The probe shows every field, the hidden one too.
    EXPECT_EQ(rows, "1|100|Changed\n3||New\n2|200|Two\nCOUNT 3\n");
}

TEST_F(CachedUpdatesTest, AModifiedRecordDeletedElsewhereIsReportedAndRetriedThenSkipped) {
    TVORKELCursor& real = Open("T");
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    Modify(cache, 1, {1, 15, "One", 0});
    Modify(cache, 2, {2, 25, "Mine", 0});
    EXPECT_EQ(ProbeOutput({"delete", "2"}), "OK\n");
    Answer(real, {2, 3});
    cache.ApplyCachedUpdatesToCursor(real, true);
    EXPECT_EQ(calls_, (std::vector<TCall>{{2, 1, false, 8708}, {2, 1, true, 8708}}));
    EXPECT_EQ(Rows(), "1|1|15|One|0\n3|3|30|R3|0\nCOUNT 2\n");
    EXPECT_TRUE(LocksFree());
}

TEST_F(CachedUpdatesTest, AModifiedRecordChangedElsewhereIsRetriedFromTheFixedBufferWithoutASecondTest) {
    TVORKELCursor& real = Open("T");
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    Modify(cache, 3, {3, 35, "Mine", 0});
    EXPECT_EQ(ProbeOutput({"update", "3", "Name=Theirs"}), "OK\n");
    Answer(real, {2}, [](TVORKELCursor& Real, uint8_t* Buffer) {
        const double amount = 9;
        Real.PutField(FieldAmount, Buffer, &amount, false, false);
    });
    cache.ApplyCachedUpdatesToCursor(real, false);
    // A second edit test would have failed again.
    EXPECT_EQ(calls_, (std::vector<TCall>{{3, 1, false, 8708}}));
    EXPECT_EQ(Rows(), "1|1|10|R1|0\n2|2|20|R2|0\n3|3|35|Mine|9\nCOUNT 3\n");
    EXPECT_TRUE(LocksFree());
}

TEST_F(CachedUpdatesTest, ADeletedRecordChangedElsewhereRaisesAbortsOrIsSkippedByTheAnswer) {
    TVORKELCursor& real = Open("T");
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    Delete(cache, 1);
    Modify(cache, 2, {2, 22, "Two", 0});
    EXPECT_EQ(ProbeOutput({"update", "1", "Name=Theirs"}), "OK\n");
    const std::string theirs = "1|1|10|Theirs|0\n2|2|20|R2|0\n3|3|30|R3|0\nCOUNT 3\n";

    // 0: the error is raised; nothing after it is applied.
    Answer(real, {0});
    EXPECT_EQ(ErrorCodeOf([&] { cache.ApplyCachedUpdatesToCursor(real, false); }), 8708);
    EXPECT_EQ(calls_, (std::vector<TCall>{{1, 2, false, 8708}}));
    EXPECT_EQ(Rows(), theirs);
    EXPECT_TRUE(LocksFree());

    // 1: the platform's silent abort.
    calls_.clear();
    Answer(real, {1});
    EXPECT_THROW(cache.ApplyCachedUpdatesToCursor(real, false), platform::EAbort);
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_EQ(Rows(), theirs);

    // Any other answer skips the record and goes on.
    calls_.clear();
    Answer(real, {7});
    cache.ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(calls_, (std::vector<TCall>{{1, 2, false, 8708}}));
    EXPECT_EQ(Rows(), "1|1|10|Theirs|0\n2|2|22|Two|0\n3|3|30|R3|0\nCOUNT 3\n");
    EXPECT_TRUE(LocksFree());
}

TEST_F(CachedUpdatesTest, AFailedPostAfterThePassedEditTestLeavesNoLockAndARetrySkipsTheTest) {
    TVORKELCursor& real = Open("T");
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    Modify(cache, 2, {2, 40, "Two", 0});
    // Another process takes the key after the cache was filled.
    EXPECT_EQ(ProbeOutput({"insert", "ID=9;K=40;Name=Nine"}), "OK 4\n");
    const std::string before = "1|1|10|R1|0\n2|2|20|R2|0\n3|3|30|R3|0\n9|4|40|Nine|\nCOUNT 4\n";

    Answer(real, {3});
    cache.ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(calls_, (std::vector<TCall>{{2, 1, false, 9729}}));
    EXPECT_EQ(Rows(), before);
    EXPECT_TRUE(LocksFree());

    calls_.clear();
    Answer(real, {2}, [](TVORKELCursor& Real, uint8_t* Buffer) {
        const int32_t k = 41;
        Real.PutField(FieldK, Buffer, &k, false, false);
    });
    cache.ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(calls_, (std::vector<TCall>{{2, 1, false, 9729}}));
    EXPECT_EQ(Rows(), "1|1|10|R1|0\n3|3|30|R3|0\n9|4|40|Nine|\n2|2|41|Two|0\nCOUNT 4\n");
    EXPECT_TRUE(LocksFree());
}

TEST_F(CachedUpdatesTest, TheApplyKeepsTheRealCursorsIndexAndRange) {
    TVORKELCursor& real = Open("T");
    real.SetIndexName("ByK");
    std::vector<uint8_t> low = NewBuffer(real);
    std::vector<uint8_t> high = NewBuffer(real);
    const int32_t k10 = 10;
    const int32_t k20 = 20;
    real.PutField(FieldK, low.data(), &k10, false, false);
    real.PutField(FieldK, high.data(), &k20, false, false);
    real.SetRange(false, low.data(), 1, high.data(), 1);
    ASSERT_EQ(real.GetCursorRecordCount(), 2);
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    // The cache holds what the real cursor shows: the range's records.
    EXPECT_EQ(cache.GetTotalRecordCount(), 2);
    Modify(cache, 1, {1, 15, "One", 0});
    cache.ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(real.GetIndexName(), "ByK");
    EXPECT_TRUE(real.GetRangeInEffect());
    EXPECT_EQ(real.GetCursorRecordCount(), 2);
    std::vector<uint8_t> buffer(real.GetRecordSize());
    real.SetToBegin();
    ASSERT_EQ(real.GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(IntField(real, buffer.data(), FieldK), 15);
}

}  // namespace
}  // namespace writing_test

namespace writing_test {
namespace {

TEST_F(CachedUpdatesTest, ChangesGoBackToTheSourceRecordsWhereverTheCacheHoldsThem) {
    // K order differs from the slots: the cache (filled in ByK order) holds
    // the source's records 3, 1, 2 in its slots 1, 2, 3.
    EXPECT_EQ(ProbeOutput({"update", "3", "K=5"}), "OK\n");
    TVORKELCursor& real = Open("T");
    real.SetIndexName("ByK");
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    Modify(cache, 1, {1, 11, "One", 0});
    Delete(cache, 2);
    std::vector<uint8_t> stream;
    int32_t size = 0;
    cache.SaveToStream(stream, size, 2, false);
    // Each changed slot's header: the source's record number and status.
    const std::size_t fields = 16 + 8 + 2 + 5 * 5 + std::string("IDSeqKNameAmount").size();
    const std::size_t record = 25 + 5 + 5 + 5 + 10 + 9;
    ASSERT_EQ(stream.size(), fields + 2 * record);
    EXPECT_EQ(platform::ReadLE<int32_t>(stream.data(), fields), 1);
    EXPECT_EQ(stream[fields + 24], TVORKELCursor::CachedRecordStatus);
    EXPECT_EQ(platform::ReadLE<int32_t>(stream.data(), fields + record), 2);
    EXPECT_EQ(stream[fields + record + 24], vorkelcn::rsFree);

    cache.ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(Rows(), "3|3|5|R3|0\n1|1|11|One|0\nCOUNT 2\n");
    EXPECT_TRUE(LocksFree());
}


// The stream of changes names each changed slot once, in slot order, with
// its last state, however the changes came: out of slot order, one slot
// changed twice, a record inserted then changed or deleted again.
TEST_F(CachedUpdatesTest, TheChangesStreamHoldsEachChangedSlotOnceInSlotOrder) {
    {
        TVORKELCursor& fill = Open("T");
        for (int32_t id = 4; id <= 12; ++id) Append(fill, {id, id * 10, "R" + std::to_string(id), 0});
        Free(fill);
    }
    TVORKELCursor& real = Open("T");
    // Filled in ID order: the cache's slot N holds the source's record N.
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    Modify(cache, 9, {9, 91, "Nine", 0});
    Delete(cache, 4);
    Modify(cache, 2, {2, 21, "Two", 0});
    Append(cache, {13, 130, "New13", 0});
    Modify(cache, 9, {9, 92, "Nine2", 0});
    Delete(cache, 13);
    Append(cache, {14, 140, "New14", 0});
    Modify(cache, 14, {14, 141, "New14b", 0});
    Delete(cache, 7);
    Modify(cache, 11, {11, 111, "Eleven", 0});
    Delete(cache, 11);

    std::vector<uint8_t> stream;
    int32_t size = 0;
    cache.SaveToStream(stream, size, 2, false);
    const std::size_t fields = 16 + 8 + 2 + 5 * 5 + std::string("IDSeqKNameAmount").size();
    const std::size_t record = 25 + 5 + 5 + 5 + 10 + 9;
    ASSERT_EQ(static_cast<std::size_t>(size), stream.size());
    ASSERT_GE(stream.size(), fields);
    ASSERT_EQ((stream.size() - fields) % record, 0u);
    std::vector<TEntry> entries;
    for (std::size_t at = fields; at < stream.size(); at += record) {
        EXPECT_EQ(stream[at + 25], 1);
        EXPECT_EQ(stream[at + 35], 1);
        entries.push_back({platform::ReadLE<int32_t>(stream.data(), at), stream[at + 24],
                           platform::ReadLE<int32_t>(stream.data(), at + 26),
                           platform::ReadLE<int32_t>(stream.data(), at + 36)});
    }
    const uint8_t changed = TVORKELCursor::CachedRecordStatus;
    const uint8_t deleted = vorkelcn::rsFree;
    EXPECT_EQ(entries, (std::vector<TEntry>{{2, changed, 2, 21},
                                            {4, deleted, 4, 40},
                                            {7, deleted, 7, 70},
                                            {9, changed, 9, 92},
                                            {11, deleted, 11, 111},
                                            {0, deleted, 13, 130},
                                            {0, changed, 14, 141}}));

    cache.ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(Rows(),
              "1|1|10|R1|0\n2|2|21|Two|0\n3|3|30|R3|0\n5|5|50|R5|0\n6|6|60|R6|0\n8|8|80|R8|0\n"
              "9|9|92|Nine2|0\n10|10|100|R10|0\n12|12|120|R12|0\n14|14|141|New14b|0\nCOUNT 10\n");
    EXPECT_TRUE(LocksFree());
}

// A cache larger than its block cache: the changed records are found among
// slots written out to the cache's file and slots still held in its block
// cache, and the apply leaves the table as the same changes made one by one
// on the table itself would, with a record changed elsewhere skipped by the
// answer to its error.
TEST_F(CachedUpdatesTest, ChangesScatteredOverALargeCacheApplyAsOneByOneChangesWould) {
    constexpr int32_t last = 900;
    // K is unique and at most 1000: the first records hold 10, 20 and 30.
    const auto k = [](int32_t ID) { return ID == 10 || ID == 20 || ID == 30 ? 950 + ID / 10 : ID; };
    std::map<int32_t, TValues> expected;
    {
        TVORKELCursor& fill = Open("T");
        for (int32_t id = 1; id <= 3; ++id) expected[id] = {id, id * 10, "R" + std::to_string(id), 0};
        for (int32_t id = 4; id <= last; ++id) {
            expected[id] = {id, k(id), "N" + std::to_string(id), id / 4.0};
            Append(fill, expected[id]);
        }
        Free(fill);
    }
    TVORKELCursor& real = Open("T");
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    for (int32_t id = 13; id <= last; id += 13) {
        expected[id] = {id, k(id), "M" + std::to_string(id), -id / 8.0};
        Modify(cache, id, expected[id]);
    }
    for (int32_t id = 17; id <= last; id += 17) {
        if (id % 13 == 0) continue;
        expected.erase(id);
        Delete(cache, id);
    }
    for (int32_t id = last + 1; id <= last + 40; ++id) {
        const TValues values{id, id, "A" + std::to_string(id), id * 1.5};
        Append(cache, values);
        // Every fourth new one goes again before the apply.
        if (id % 4 == 0) Delete(cache, id);
        else expected[id] = values;
    }
    // Another process changes record 26 (modified in the cache): the apply
    // skips it and keeps theirs.
    EXPECT_EQ(ProbeOutput({"update", "26", "K=990"}), "OK\n");
    expected[26] = {26, 990, "N26", 26 / 4.0};
    Answer(real, {3});
    cache.ApplyCachedUpdatesToCursor(real, false);
    EXPECT_EQ(calls_, (std::vector<TCall>{{26, 1, false, 8708}}));
    EXPECT_TRUE(LocksFree());

    const auto text = [](const TValues& Values) {
        return std::to_string(Values.ID) + "|" + std::to_string(Values.K) + "|" + Values.Name + "|" +
               std::to_string(Values.Amount);
    };
    std::vector<TValues> rows;
    for (const auto& [id, values] : expected) rows.push_back(values);
    const std::vector<std::pair<uint8_t, std::function<bool(const TValues&, const TValues&)>>> orders = {
        {0, [](const TValues& A, const TValues& B) { return A.ID < B.ID; }},
        {ByK, [](const TValues& A, const TValues& B) { return A.K < B.K; }},
        {ByName, [](const TValues& A, const TValues& B) { return A.Name < B.Name; }},
    };
    TVORKELCursor& check = Open("T");
    for (const auto& [index, before] : orders) {
        SCOPED_TRACE("index " + std::to_string(index));
        std::sort(rows.begin(), rows.end(), before);
        std::vector<std::string> want;
        for (const TValues& values : rows) want.push_back(text(values));
        std::vector<std::string> got;
        check.SetIndexPos(index);
        std::vector<uint8_t> buffer(check.GetRecordSize());
        check.SetToBegin();
        while (check.GetNextRecord(buffer.data()) == 0) {
            double amount = 0;
            bool blank = false;
            check.GetField(FieldAmount, buffer.data(), &amount, blank);
            got.push_back(text({IntField(check, buffer.data(), FieldID), IntField(check, buffer.data(), FieldK),
                                NameField(check, buffer.data()), amount}));
        }
        EXPECT_EQ(got, want);
    }
}

// The engine frees its sessions when it is reset. A table cursor caching
// updates owns a private session made after its own, and must still find it
// when its own session frees it.
TEST_F(CachedUpdatesTest, ResettingTheEngineFreesATableCursorWithItsCacheSession) {
    TVORKELSessionManager* session = nullptr;
    GetEngineManager().StartSession(session);
    TVORKELDatabaseManager* database = session->OpenDatabase("", Dir(), false, false, false);
    auto* cursor = new TVORKELCursor(database, false);
    cursor->SetTableName("T");
    cursor->OpenCursor(false, false);
    ASSERT_NE(cursor->GetCachedUpdatesCursor(), nullptr);
    // The database frees the cursors still listed in it.
    GetEngineManager().ClearSessionManagers();
}

}  // namespace
}  // namespace writing_test
