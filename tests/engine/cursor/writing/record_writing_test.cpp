// Record writing in one process: what an append, a modify and a delete leave
// in the table (count, counters, every index, the free-record chain, the
// files), the failures that leave the table as it was and release every
// lock, and the flush of exclusive, transaction and cached-updates cursors.
#include <functional>

#include "tests/engine/cursor/writing/writing_test_support.h"

namespace writing_test {
namespace {

TEST_F(WritingTest, AppendFillsCountCountersEveryIndexAndTheCallersRecordNumber) {
    TVORKELCursor& cursor = Open("T");
    const std::vector<TValues> rows = {{3, 30, "Cc", 1.5}, {1, 10, "Aa", 2.5}, {2, 20, "Bb", 3.5}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<uint8_t> buffer = Buffer(cursor, rows[i]);
        cursor.AppendRecord(buffer.data(), true, true, false, false, false);
        EXPECT_EQ(TVORKELCursor::GetRecordNo(buffer.data()), static_cast<int32_t>(i + 1));
        // The cursor stands on the new record.
        EXPECT_EQ(IntField(cursor, cursor.GetCurrentRecordBuffer(), FieldID), rows[i].ID);
        EXPECT_TRUE(cursor.GetLastRecord()->Buffer()[0] == 0 && TVORKELCursor::GetRecordID(cursor.GetLastRecord()->Buffer()) == 0);
    }
    EXPECT_EQ(cursor.GetTotalRecordCount(), 3);
    EXPECT_EQ(cursor.GetCursorRecordCount(), 3);
    EXPECT_EQ(cursor.GetLastRecordID(), 3);
    EXPECT_EQ(cursor.GetLastAutoIncID(), 3);
    EXPECT_EQ(S().Session().SessionLastAutoInc(), 3);
    EXPECT_EQ(IDs(cursor, 0), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(IndexRecords(cursor, 0), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(IndexRecords(cursor, ByK), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(IndexRecords(cursor, ByName), (std::vector<int32_t>{2, 3, 1}));
    // Stored: AUTOINC numbered in order, record IDs in order, the hash of
    // the record's bytes.
    std::vector<uint8_t> buffer = GoTo(cursor, 3);
    EXPECT_EQ(IntField(cursor, buffer.data(), FieldSeq), 1);
    EXPECT_EQ(TVORKELCursor::GetRecordID(buffer.data()), 1);
    EXPECT_EQ(TVORKELCursor::GetRecordHash(buffer.data()), cursor.CalcRecordHash(buffer.data()));

    // Another cursor, a fresh table manager's, reads the same.
    Free(cursor);
    TVORKELCursor& reader = Open("T");
    EXPECT_EQ(IDs(reader, ByK), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(WritingTest, AutoIncValuesGivenAreKeptAndSkipAutoIncLeavesNull) {
    TVORKELCursor& cursor = Open("T");
    std::vector<uint8_t> buffer = Buffer(cursor, {1, 1, "A", 0});
    const int32_t given = 50;
    cursor.PutField(FieldSeq, buffer.data(), &given, false, false);
    cursor.AppendRecord(buffer.data(), true, true, false, false, false);
    EXPECT_EQ(cursor.GetLastAutoIncID(), 50);
    buffer = Buffer(cursor, {2, 2, "B", 0});
    cursor.AppendRecord(buffer.data(), true, true, false, true, false);
    EXPECT_EQ(IntField(cursor, cursor.GetCurrentRecordBuffer(), FieldSeq), -1);
    Append(cursor, {3, 3, "C", 0});
    EXPECT_EQ(IntField(cursor, cursor.GetCurrentRecordBuffer(), FieldSeq), 51);
    // A modify assigns no AUTOINC value and leaves the counter.
    buffer = GoTo(cursor, 2);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    cursor.ModifyRecord(buffer.data(), true, true, false);
    EXPECT_EQ(IntField(cursor, GoTo(cursor, 2).data(), FieldSeq), -1);
    EXPECT_EQ(cursor.GetLastAutoIncID(), 51);
}

TEST_F(WritingTest, DeleteRemovesEveryKeyAndTheNextAppendReusesTheSlot) {
    TVORKELCursor& cursor = Open("T");
    for (int32_t id = 1; id <= 10; ++id) Append(cursor, {id, id * 10, "R" + std::to_string(id), 0});
    Delete(cursor, 5);
    EXPECT_EQ(cursor.GetTotalRecordCount(), 9);
    EXPECT_EQ(cursor.GetNextFreeRecordNumber(), 5);
    for (uint8_t index : {uint8_t{0}, ByK, ByName}) {
        const std::vector<int32_t> records = IndexRecords(cursor, index);
        EXPECT_EQ(records.size(), 9u);
        EXPECT_EQ(std::count(records.begin(), records.end(), 5), 0);
    }
    TVORKELRecord* slot = nullptr;
    ASSERT_TRUE(cursor.GetRecord(5, false, false, slot, 0));
    EXPECT_EQ(slot->Status(), vorkelcn::rsFree);
    cursor.PutRecord(slot);
    // The cursor moved on to the following record.
    EXPECT_EQ(IntField(cursor, cursor.GetCurrentRecordBuffer(), FieldID), 6);

    EXPECT_EQ(Append(cursor, {11, 110, "New", 0}), 5);
    EXPECT_EQ(cursor.GetNextFreeRecordNumber(), 11);
    EXPECT_EQ(TVORKELCursor::GetRecordID(cursor.GetCurrentRecordBuffer()), 11);
    EXPECT_EQ(IDs(cursor, ByK), (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
}

// A write that keeps the cursor where it stood puts back its place in the
// index exactly, also right after writes to a table of larger pages and
// longer keys: the cursor reads on from the record it stood on.
TEST_F(WritingTest, AWriteThatKeepsThePositionReadsOnFromTheSameRecordAfterWritesToAnotherTable) {
    std::vector<TVORKELFieldDefinition> wide = {Field("Code", vorkelcn::dtString, 0, 120),
                                                Field("N", vorkelcn::dtInteger)};
    table_test::LayOut(wide);
    std::vector<TVORKELFieldDefinition> wideFields = wide;
    TVORKELIndexDefinition widePrimary = IndexOn("", wide, {1}, true);
    TVORKELIndexDefinition wideText = MakeTextIndexDefinition();
    TVORKELTableCreateParams params;
    params.IndexPageSize = 8192;
    params.BlobBlockSize = 512;
    for (auto& field : wideFields) params.FieldDefinitions.push_back(&field);
    params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &widePrimary;
    params.IndexDefinitions[vorkelcn::TextIndexPos] = &wideText;
    S().Close(static_cast<TVORKELTableManager*>(S().Database().CreateTable("U", false, params)));

    TVORKELCursor& cursor = Open("T");
    for (int32_t id = 1; id <= 400; ++id) Append(cursor, {id, 401 - id, "R" + std::to_string(id % 7), 0});
    TVORKELCursor& other = Open("U");
    std::vector<uint8_t> otherRecord = NewBuffer(other);
    // Stands on the 150th record in K order (K 150, ID 251).
    cursor.SetIndexPos(ByK);
    cursor.SetToBegin();
    std::vector<uint8_t> read(cursor.GetRecordSize());
    for (int i = 0; i < 150; ++i) ASSERT_EQ(cursor.GetNextRecord(read.data()), 0);
    ASSERT_EQ(IntField(cursor, read.data(), FieldK), 150);
    for (int32_t n = 1; n <= 300; ++n) {
        // Writes to the other table, whose pages hold more and longer keys.
        std::array<char, 121> code{};
        const std::string text = std::string(100, 'c') + std::to_string(100000 + n * 7919 % 300);
        std::memcpy(code.data(), text.data(), text.size());
        other.InitRecord(otherRecord.data());
        other.PutField(1, otherRecord.data(), code.data(), false, false);
        other.PutField(2, otherRecord.data(), &n, false, false);
        other.AppendRecord(otherRecord.data(), false, true, false, false, false);
        if (n % 50 != 0) continue;
        // Then one write of T's cursor that keeps its place.
        std::vector<uint8_t> added = Buffer(cursor, {1000 + n, 500 + n, "new", 0});
        cursor.AppendRecord(added.data(), false, true, false, false, false);
        const int32_t k = 150 + n / 50;
        ASSERT_EQ(cursor.GetNextRecord(read.data()), 0) << n;
        EXPECT_EQ(IntField(cursor, read.data(), FieldK), k) << n;
        EXPECT_EQ(IntField(cursor, read.data(), FieldID), 401 - k) << n;
    }
    ASSERT_EQ(cursor.GetPriorRecord(read.data()), 0);
    EXPECT_EQ(IntField(cursor, read.data(), FieldK), 155);
    EXPECT_EQ(IDs(cursor, ByK).size(), 406u);
    EXPECT_EQ(other.GetTotalRecordCount(), 300);
}

TEST_F(WritingTest, ModifyChangesOnlyTheKeysThatChanged) {
    TVORKELCursor& cursor = Open("T");
    for (int32_t id = 1; id <= 3; ++id) Append(cursor, {id, id * 10, "R" + std::to_string(id), 0});
    const std::string index = File(".idx");
    const std::string data = File(".dat");
    Modify(cursor, 2, {2, 20, "R2", 99.5});
    // An unindexed field: the index file is byte-identical.
    EXPECT_EQ(File(".idx"), index);
    EXPECT_NE(File(".dat"), data);
    std::vector<uint8_t> buffer = GoTo(cursor, 2);
    double amount = 0;
    bool blank = false;
    cursor.GetField(FieldAmount, buffer.data(), &amount, blank);
    EXPECT_EQ(amount, 99.5);
    EXPECT_EQ(TVORKELCursor::GetRecordID(buffer.data()), 2);
    EXPECT_EQ(TVORKELCursor::GetRecordHash(buffer.data()), cursor.CalcRecordHash(buffer.data()));

    Modify(cursor, 2, {2, 40, "A", 0});
    EXPECT_EQ(IDs(cursor, ByK), (std::vector<int32_t>{1, 3, 2}));
    EXPECT_EQ(IDs(cursor, ByName), (std::vector<int32_t>{2, 1, 3}));
    EXPECT_EQ(cursor.GetTotalRecordCount(), 3);
    // Changing the primary key moves the record in the primary index.
    Modify(cursor, 2, {9, 40, "A", 0});
    EXPECT_EQ(IDs(cursor, 0), (std::vector<int32_t>{1, 3, 9}));
    EXPECT_FALSE(cursor.RecordIsLocked());
}

// Each failure leaves the files byte-identical, the counters as they were,
// no lock behind (another process takes the write lock and the record),
// and the edit's old record in FLastRecord.
TEST_F(WritingTest, FailuresLeaveTheTableUnchangedAndReleaseEveryLock) {
    TVORKELCursor& cursor = Open("T");
    for (int32_t id = 1; id <= 3; ++id) Append(cursor, {id, id * 10, "R" + std::to_string(id), 0});
    struct TCase {
        const char* Name;
        TValues Values;
        bool Insert;
        uint16_t Code;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"duplicate primary", {2, 77, "X", 0}, true, 9729,
         "VORKEL Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'T'"},
        {"duplicate secondary", {7, 30, "X", 0}, true, 9729,
         "VORKEL Engine Error # 9729 Duplicate key found in the index 'ByK' of the table 'T'"},
        {"modify into a duplicate", {1, 20, "X", 0}, false, 9729,
         "VORKEL Engine Error # 9729 Duplicate key found in the index 'ByK' of the table 'T'"},
        {"minimum", {7, -1, "X", 0}, true, 9730, ""},
        {"maximum", {7, 1001, "X", 0}, false, 9731, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string data = File(".dat");
        const std::string index = File(".idx");
        std::vector<uint8_t> buffer;
        if (c.Insert) {
            buffer = Buffer(cursor, c.Values);
        } else {
            buffer = GoTo(cursor, 1);
            ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
            Put(cursor, buffer, c.Values);
        }
        const std::string message = ErrorMessageOf([&] {
            if (c.Insert) {
                cursor.AppendRecord(buffer.data(), true, true, false, false, false);
            } else {
                cursor.ModifyRecord(buffer.data(), true, true, false);
            }
        });
        const std::string prefix = "VORKEL Engine Error # " + std::to_string(c.Code) + " ";
        EXPECT_EQ(message.substr(0, prefix.size()), prefix);
        if (!c.Message.empty()) {
            EXPECT_EQ(message, c.Message);
        }
        EXPECT_EQ(File(".dat"), data);
        EXPECT_EQ(File(".idx"), index);
        EXPECT_EQ(cursor.GetTotalRecordCount(), 3);
        EXPECT_EQ(cursor.GetLastRecordID(), 3);
        EXPECT_EQ(cursor.GetLastAutoIncID(), 3);
        if (!c.Insert) {
            // The edit goes on: its lock and its old record stay.
            EXPECT_EQ(IntField(cursor, cursor.GetLastRecord()->Buffer(), FieldID), 1);
            EXPECT_TRUE(cursor.RecordIsLocked());
            cursor.CancelRecord();
        }
        EXPECT_TRUE(WriteLockFree());
        EXPECT_TRUE(RecordLockFree(4));
        EXPECT_TRUE(RecordLockFree(1));
    }
    // A required field.
    std::vector<uint8_t> buffer = Buffer(cursor, {0, 50, "X", 0});
    cursor.PutField(FieldID, buffer.data(), nullptr, false, false);
    EXPECT_EQ(ErrorMessageOf([&] { cursor.AppendRecord(buffer.data(), true, true, false, false, false); }),
              "VORKEL Engine Error # 9732 A value must be provided for the field 'ID' in the table 'T'");
    EXPECT_EQ(cursor.GetTotalRecordCount(), 3);
    // The index position is back where it was.
    cursor.SetIndexPos(ByName);
    GoTo(cursor, 2);
    cursor.SetIndexPos(ByName);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    const int32_t before = IntField(cursor, buffer.data(), FieldID);
    std::vector<uint8_t> duplicate = Buffer(cursor, {1, 5, "Z", 0});
    EXPECT_EQ(ErrorCodeOf([&] { cursor.AppendRecord(duplicate.data(), true, true, false, false, false); }), 9729);
    EXPECT_EQ(cursor.GetIndexPos(), ByName);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(IntField(cursor, buffer.data(), FieldID), before);
}

TEST_F(WritingTest, OptimisticPostOfAChangedRecordFailsWith8708AndReleasesTheWriteLock) {
    S().Session().SetLockProtocol(lpOptimistic);
    TVORKELCursor& cursor = Open("T");
    TVORKELCursor& other = Open("T");
    for (int32_t id = 1; id <= 3; ++id) Append(cursor, {id, id * 10, "R" + std::to_string(id), 0});
    std::vector<uint8_t> buffer = GoTo(cursor, 2);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_FALSE(cursor.RecordIsLocked());
    Modify(other, 2, {2, 21, "Other", 0});
    const std::string data = File(".dat");
    Put(cursor, buffer, {2, 22, "Mine", 0});
    EXPECT_EQ(ErrorMessageOf([&] { cursor.ModifyRecord(buffer.data(), true, true, false); }),
              "VORKEL Engine Error # 8708 Record has been changed or deleted by another user, session, or table "
              "cursor in the table 'T'");
    EXPECT_EQ(File(".dat"), data);
    EXPECT_TRUE(WriteLockFree());
    EXPECT_TRUE(RecordLockFree(2));
    // The same for a record deleted meanwhile.
    buffer = GoTo(cursor, 3);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    Delete(other, 3);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.ModifyRecord(buffer.data(), true, true, false); }), 8708);
    // A fresh edit posts.
    buffer = GoTo(cursor, 2);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    Put(cursor, buffer, {2, 23, "Mine", 0});
    cursor.ModifyRecord(buffer.data(), true, true, false);
    EXPECT_EQ(NameField(other, GoTo(other, 2).data()), "Mine");
    S().Session().SetLockProtocol(lpPessimistic);
}

TEST_F(WritingTest, DeleteOfAStaleCopyOrWithoutCurrentRecordFails) {
    TVORKELCursor& cursor = Open("T");
    TVORKELCursor& other = Open("T");
    for (int32_t id = 1; id <= 3; ++id) Append(cursor, {id, id * 10, "R" + std::to_string(id), 0});
    std::vector<uint8_t> stale = GoTo(cursor, 2);
    Modify(other, 2, {2, 25, "Other", 0});
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteRecord(stale.data(), true); }), 8708);
    EXPECT_FALSE(cursor.GetTableManager()->RecordIsLocked(2));
    EXPECT_TRUE(WriteLockFree());
    EXPECT_EQ(cursor.GetTotalRecordCount(), 3);

    // No current record: a shared cursor cannot lock record 0 (10258); an
    // exclusive one reaches the test itself (8709) and clears the buffer.
    for (int32_t id = 1; id <= 3; ++id) Delete(cursor, id);
    std::vector<uint8_t> buffer = Buffer(cursor, {1, 1, "X", 0});
    cursor.SetToBegin();
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteRecord(buffer.data(), true); }), 10258);
    EXPECT_TRUE(WriteLockFree());
    Free(other);
    Free(cursor);
    TVORKELCursor& exclusive = Open("T", true);
    exclusive.SetToBegin();
    EXPECT_EQ(ErrorMessageOf([&] { exclusive.DeleteRecord(buffer.data(), true); }),
              "VORKEL Engine Error # 8709 No current record in the table 'T'");
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0));
}

TEST_F(WritingTest, ReadOnlyCursorsRefuseEveryWriteAndCancelWithoutLockFails) {
    TVORKELCursor& writer = Open("T");
    Append(writer, {1, 1, "A", 0});
    TVORKELCursor& cursor = NewCursor("T");
    cursor.SetReadOnly(true);
    cursor.OpenCursor(false, false);
    std::vector<uint8_t> buffer = Buffer(cursor, {2, 2, "B", 0});
    EXPECT_EQ(ErrorCodeOf([&] { cursor.AppendRecord(buffer.data(), true, true, false, false, false); }), 11013);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.ModifyRecord(buffer.data(), true, true, false); }), 11013);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteRecord(buffer.data(), true); }), 11013);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.FlushBuffers(true, false, true, true, false); }), 11013);
    // Cancelling an edit that holds no lock.
    GoTo(writer, 1);
    EXPECT_EQ(ErrorCodeOf([&] { writer.CancelRecord(); }), 10242);
    std::vector<uint8_t> current = GoTo(writer, 1);
    ASSERT_EQ(writer.GetCurrentRecord(current.data(), true), 0);
    EXPECT_TRUE(writer.RecordIsLocked());
    writer.CancelRecord();
    EXPECT_FALSE(writer.RecordIsLocked());
    EXPECT_EQ(TVORKELCursor::GetRecordID(writer.GetLastRecord()->Buffer()), 0);
}

TEST_F(WritingTest, ExclusiveCursorWritesNothingBeforeAForcedFlushOrTheClose) {
    TVORKELCursor& cursor = Open("T", true);
    const std::string data = File(".dat");
    const std::string index = File(".idx");
    for (int32_t id = 1; id <= 5; ++id) Append(cursor, {id, id, "E", 0});
    Modify(cursor, 2, {2, 20, "F", 0});
    Delete(cursor, 3);
    EXPECT_EQ(File(".dat"), data);
    EXPECT_EQ(File(".idx"), index);
    cursor.FlushBuffers(true, false, true, true, false);
    EXPECT_NE(File(".dat"), data);
    const std::string flushed = File(".dat");
    Append(cursor, {6, 6, "G", 0});
    EXPECT_EQ(File(".dat"), flushed);
    Free(cursor);
    TVORKELCursor& reader = Open("T");
    EXPECT_EQ(IDs(reader, ByK), (std::vector<int32_t>{1, 4, 5, 6, 2}));
}

TEST_F(WritingTest, InATransactionAPostTakesNoWriteLockAndRollbackRestores) {
    TVORKELCursor& cursor = Open("T");
    Append(cursor, {1, 1, "A", 0});
    S().Database().StartTransaction(false);
    const int32_t number = Append(cursor, {2, 2, "B", 0});
    // The post took no write lock; its record stays locked until the end.
    EXPECT_FALSE(RecordLockFree(number));
    Modify(cursor, 1, {1, 5, "AA", 0});
    S().Database().RollbackTransaction(false);
    EXPECT_TRUE(RecordLockFree(number));
    cursor.Refresh();
    EXPECT_EQ(IDs(cursor, ByK), (std::vector<int32_t>{1}));
    EXPECT_EQ(NameField(cursor, GoTo(cursor, 1).data()), "A");
    EXPECT_EQ(cursor.GetTotalRecordCount(), 1);

    S().Database().StartTransaction(false);
    Append(cursor, {3, 3, "C", 0});
    Delete(cursor, 1);
    S().Database().CommitTransaction(true, true, false);
    EXPECT_TRUE(WriteLockFree());
    EXPECT_EQ(ProbeOutput({"rows"}), "3|2|3|C|0\nCOUNT 1\n");
}

TEST_F(WritingTest, CachedUpdatesCursorMarksAppendedAndModifiedRecords) {
    TVORKELCursor& cursor = Open("T");
    Append(cursor, {1, 1, "A", 0});
    cursor.SetCachedUpdates(true);
    const int32_t number = Append(cursor, {2, 2, "B", 0});
    Modify(cursor, 1, {1, 1, "AA", 0});
    auto status = [&](int32_t Record) {
        TVORKELRecord* record = nullptr;
        EXPECT_TRUE(cursor.GetRecord(Record, false, false, record, 0));
        const uint8_t value = record->Status();
        cursor.PutRecord(record);
        return value;
    };
    EXPECT_EQ(status(number), TVORKELCursor::CachedRecordStatus);
    EXPECT_EQ(status(1), TVORKELCursor::CachedRecordStatus);
    const int32_t nextFree = cursor.GetNextFreeRecordNumber();
    Delete(cursor, 2);
    EXPECT_EQ(status(number), vorkelcn::rsFree);
    // The slot stays out of the free chain.
    EXPECT_EQ(cursor.GetNextFreeRecordNumber(), nextFree);
    cursor.SetCachedUpdates(false);
}


// A write that keeps the cursor's place (RefreshFilter false) switches from
// index to index for its key checks and key writes: afterwards the cursor
// reads on from the same record in every order, after a write that
// succeeded and after one that a duplicate key stopped, whether or not a
// trigger handler watches the cursor in the middle of the write (and then
// sees it on the last index the write switched to).
TEST_F(WritingTest, AWriteKeepsThePlaceInEveryOrderWithOrWithoutATriggerWatching) {
    TVORKELCursor& cursor = Open("T");
    for (int32_t id = 1; id <= 60; ++id) Append(cursor, {id, 61 - id, "N" + std::to_string(id % 5), id * 0.5});
    int32_t added = 1000;
    for (const uint8_t order : {PhysicalOrder, uint8_t{0}, ByK, ByName}) {
        for (const bool watched : {false, true}) {
            SCOPED_TRACE(std::to_string(order) + (watched ? " watched" : " unwatched"));
            // The records in that order (a free slot stays in physical order).
            std::vector<int32_t> before;
            {
                cursor.SetIndexPos(order);
                cursor.SetToBegin();
                std::vector<uint8_t> record(cursor.GetRecordSize());
                while (cursor.GetNextRecord(record.data()) == 0) {
                    if (TVORKELCursor::GetRecordStatus(record.data()) != vorkelcn::rsActive) continue;
                    before.push_back(IntField(cursor, record.data(), FieldID));
                }
            }
            ASSERT_EQ(before.size(), 60u);
            std::vector<int> seenIndexes;
            if (watched) {
                GetEngineManager().Hooks().OnTrigger = [&](uint8_t Type, TVORKELHookSession*, TVORKELDatabaseManager*,
                                                           TVORKELCursorServices*, int32_t, uint8_t*, uint8_t*) {
                    if (Type == 1) seenIndexes.push_back(cursor.GetIndexPos());
                };
            }
            // On the 20th record of the order.
            cursor.SetIndexPos(order);
            cursor.SetToBegin();
            std::vector<uint8_t> read(cursor.GetRecordSize());
            for (int i = 0; i < 20; ++i) ASSERT_EQ(cursor.GetNextRecord(read.data()), 0);
            ASSERT_EQ(IntField(cursor, read.data(), FieldID), before[19]);

            // A record that comes after every other in each order.
            ++added;
            std::vector<uint8_t> fresh = Buffer(cursor, {added, added - 100, "zz", 1.0});
            cursor.AppendRecord(fresh.data(), false, true, false, false, false);
            ASSERT_EQ(cursor.GetNextRecord(read.data()), 0);
            EXPECT_EQ(IntField(cursor, read.data(), FieldID), before[20]);

            // K of record 1 again: the second unique index refuses it.
            std::vector<uint8_t> duplicate = Buffer(cursor, {added + 5000, 60, "zz", 2.0});
            EXPECT_EQ(ErrorCodeOf([&] { cursor.AppendRecord(duplicate.data(), false, true, false, false, false); }),
                      9729);
            ASSERT_EQ(cursor.GetNextRecord(read.data()), 0);
            EXPECT_EQ(IntField(cursor, read.data(), FieldID), before[21]);
            EXPECT_EQ(NameField(cursor, read.data()), "N" + std::to_string(before[21] % 5));
            ASSERT_EQ(cursor.GetPriorRecord(read.data()), 0);
            EXPECT_EQ(IntField(cursor, read.data(), FieldID), before[20]);

            GetEngineManager().Hooks().OnTrigger = nullptr;
            EXPECT_EQ(seenIndexes, watched ? std::vector<int>{ByName} : std::vector<int>{});
            EXPECT_EQ(cursor.GetIndexPos(), order);
            // The appended record, and no other, went into every index.
            cursor.DeleteRecord(GoTo(cursor, added).data(), true);
            for (const uint8_t index : {uint8_t{0}, ByK, ByName}) EXPECT_EQ(IDs(cursor, index).size(), 60u);
        }
    }
}

// A one-key range of a unique index read after another cursor of the
// process wrote between the range's setting and the read, outside and
// inside a transaction: the read finds whole what a cursor that sets the
// same range afresh finds, as the range's only record, or nothing. The
// table spans several index leaves, and the writes change the leaf of the
// key read, an earlier leaf, and the key itself.
TEST_F(WritingTest, AOneKeyRangeReadAfterWritesOfAnotherCursorFindsWhatAFreshRangeFinds) {
    TVORKELCursor& writer = Open("T");
    for (int32_t id = 1; id <= 400; ++id) Append(writer, {id, id * 2, "R" + std::to_string(id), 0});
    TVORKELCursor& reader = Open("T");
    reader.SetIndexPos(ByK);
    int32_t next = 401;
    struct Case {
        const char* Label;
        bool InTransaction;
        std::function<void()> Write;
        int32_t K;
        int32_t ID;  // of the record read; 0 for none
    };
    const Case cases[] = {
        {"a key just below, same leaf", false, [&] { Append(writer, {next++, 399, "below", 0}); }, 400, 200},
        {"the key just below deleted", true, [&] { Delete(writer, 401); }, 400, 200},
        {"keys below in earlier leaves", true,
         [&] {
             for (int32_t k = 1; k < 200; k += 2) Append(writer, {next++, k, "early", 0});
         },
         400, 200},
        {"the record read deleted", false, [&] { Delete(writer, 200); }, 400, 0},
        {"the record read deleted in a transaction", true, [&] { Delete(writer, 201); }, 402, 0},
        {"another key moved onto the key read", true, [&] { Modify(writer, 202, {202, 400, "moved", 0}); }, 400, 202},
        {"the key read moved away", false, [&] { Modify(writer, 203, {203, 999, "away", 0}); }, 406, 0},
        {"nothing written", false, [] {}, 410, 205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::vector<uint8_t> bound = Buffer(reader, {0, c.K, "", 0});
        reader.SetRange(false, bound.data(), 1, bound.data(), 1);
        if (c.InTransaction) S().Database().StartTransaction(false);
        c.Write();
        std::vector<uint8_t> read(reader.GetRecordSize());
        const uint16_t status = reader.GetFirstRecord(read.data());
        TVORKELCursor& fresh = Open("T");
        fresh.SetIndexPos(ByK);
        fresh.SetRange(false, bound.data(), 1, bound.data(), 1);
        std::vector<uint8_t> expected(fresh.GetRecordSize());
        EXPECT_EQ(status, fresh.GetFirstRecord(expected.data()));
        EXPECT_EQ(read, expected);
        if (c.ID == 0) {
            EXPECT_EQ(status, vorkelcn::VORKEL_EOF);
        } else {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(IntField(reader, read.data(), FieldID), c.ID);
            EXPECT_EQ(IntField(reader, read.data(), FieldK), c.K);
            EXPECT_EQ(reader.GetRecordNumber(), 1);
            EXPECT_EQ(reader.GetRecordCount(), 1);
        }
        Free(fresh);
        if (c.InTransaction) S().Database().CommitTransaction(true, true, false);
        reader.ResetRange();
    }
}

}  // namespace
}  // namespace writing_test
