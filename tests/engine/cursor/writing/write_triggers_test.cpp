// The record triggers and the error hook around record writing: what each
// trigger receives, the locks held during the after trigger, the error
// hook's three answers (a retry only before the first change), and
// SuppressTriggers; the locks released when the record lock's trigger fails.
#include "engine/storage/database/lock_file.h"
#include "platform/core/exceptions.h"
#include "tests/engine/cursor/writing/writing_test_support.h"

namespace writing_test {
namespace {

// One trigger call as the hook saw it.
struct TTriggerSeen {
    // In the order of the expected list below: 0 and 1 come before and after an append, 2 and 3
    // around a modify, 4 and 5 around a delete.
    uint8_t Type = 0;
    // An append's before trigger gets -1, as the record has no number yet; its after trigger gets
    // the real one.
    int32_t RecordNumber = 0;
    int32_t ID = 0;      // the ID field of the record buffer (-1 null)
    int32_t OldID = 0;   // the ID field of the old record buffer
    // True when the hook was handed the very address in callers_, so a handler's change lands in
    // the buffer passed to the write.
    bool CallersBuffer = false;
    // Tells an empty record, as the after-delete trigger receives it, from a real record whose ID
    // happens to be 0.
    bool RecordAllZero = false;
    friend bool operator==(const TTriggerSeen&, const TTriggerSeen&) = default;
};

// Every test starts with IDs 1 to 3 in records 1 to 3, with K 10, 20 and 30. The next append
// therefore gets record number 4, which several tests rely on.
class WriteTriggersTest : public WritingTest {
protected:
    void SetUp() override {
        WritingTest::SetUp();
        cursor_ = &Open("T");
        // These appends run before a hook is set, so they leave nothing in seen_.
        for (int32_t id = 1; id <= 3; ++id) Append(*cursor_, {id, id * 10, "R" + std::to_string(id), 0});
    }
    // Records every trigger; OnEach runs inside the hook.
    void Record(std::function<void(uint8_t Type, uint8_t* RecordBuffer)> OnEach = nullptr) {
        // OnEach is captured by value because the hook outlives this call. A second call of Record
        // replaces the hook but keeps what seen_ already holds.
        GetEngineManager().Hooks().OnTrigger = [this, OnEach](uint8_t Type, TVORKELHookSession*, TVORKELDatabaseManager*,
                                                              TVORKELCursorServices* Cursor, int32_t RecordNumber,
                                                              uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
            // Holds only for writes through cursor_. A test whose triggers also fire for another
            // cursor has to install its own hook.
            EXPECT_EQ(Cursor, cursor_);
            TTriggerSeen seen;
            seen.Type = Type;
            seen.RecordNumber = RecordNumber;
            seen.ID = IntField(*cursor_, RecordBuffer, FieldID);
            seen.OldID = IntField(*cursor_, OldRecordBuffer, FieldID);
            // Compares addresses, not contents, so callers_ must be set before the write it is
            // meant for.
            seen.CallersBuffer = RecordBuffer == callers_;
            seen.RecordAllZero = std::all_of(RecordBuffer, RecordBuffer + cursor_->GetRecordSize(),
                                             [](uint8_t Byte) { return Byte == 0; });
            // Stored before OnEach runs: a handler that throws is still counted, and the IDs are
            // those from before the handler changed anything.
            seen_.push_back(seen);
            if (OnEach) OnEach(Type, RecordBuffer);
        };
    }
    // Asks this process's own lock manager, while WriteLockFree tries the lock from a second
    // process.
    bool WriteLockedHere() const {
        return cursor_->GetTableManager()->GetTableLockManager()->LockStates().Contains(lsWriteLocked);
    }

    TVORKELCursor* cursor_ = nullptr;
    uint8_t* callers_ = nullptr;
    std::vector<TTriggerSeen> seen_;
};

TEST_F(WriteTriggersTest, EachWriteGivesItsTriggersTheirNumbersAndBuffers) {
    TVORKELCursor& cursor = *cursor_;
    Record([&](uint8_t Type, uint8_t* RecordBuffer) {
        // A before-insert handler may change the record.
        if (Type == 0) {
            // Replaces the 70 the caller put into K. Reading 444 back from the table shows that
            // the before trigger runs early enough to change what is stored.
            const int32_t k = 444;
            cursor.PutField(FieldK, RecordBuffer, &k, false, false);
        }
    });
    std::vector<uint8_t> buffer = Buffer(cursor, {7, 70, "New", 0});
    callers_ = buffer.data();
    cursor.AppendRecord(buffer.data(), true, true, false, false, false);
    EXPECT_EQ(IntField(cursor, GoTo(cursor, 7).data(), FieldK), 444);

    buffer = GoTo(cursor, 2);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    Put(cursor, buffer, {8, 20, "Upd", 0});
    // The assignment from GoTo gave buffer new storage, so the address is taken again.
    callers_ = buffer.data();
    cursor.ModifyRecord(buffer.data(), true, true, false);

    buffer = GoTo(cursor, 3);
    // Both delete triggers are expected to get a buffer other than the caller's. With null here
    // the flag stays false for any real buffer, so this test does not check that.
    callers_ = nullptr;
    cursor.DeleteRecord(buffer.data(), true);

    // Each row is type, record number, new ID, old ID, caller's buffer, all zero. The third, for
    // example, is the before trigger of record 2's modify: ID 8 in the caller's buffer, 2 in the
    // old record.
    const std::vector<TTriggerSeen> expected = {
        {0, -1, 7, -1, true, false}, {1, 4, 7, -1, false, false}, {2, 2, 8, 2, true, false},
        {3, 2, 8, 2, false, false},  {4, 3, 3, 3, false, false},  {5, 3, -1, 3, false, true},
    };
    // The old record of an insert is all zeros: its ID reads as 0, not null.
    std::vector<TTriggerSeen> seen = seen_;
    // Turns the 0 of an empty record into the -1 the list uses for "no record". Only the sides
    // that have no record are changed, so a stray 0 elsewhere still fails the comparison.
    for (TTriggerSeen& s : seen) {
        if (s.Type <= 1 && s.OldID == 0) s.OldID = -1;
        if (s.Type == 5 && s.ID == 0) s.ID = -1;
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(WriteTriggersTest, AfterTriggerRunsUnderBothLocksAndSeesTheNewRecord) {
    TVORKELCursor& reader = Open("T");
    std::vector<int32_t> readerIDs;
    bool writeLocked = false;
    // Starts as the opposite of the expected value, so a trigger that never runs fails the test.
    bool otherProcessWrote = true;
    bool recordLocked = false;
    Record([&](uint8_t Type, uint8_t*) {
        if (Type != 1) return;
        writeLocked = WriteLockedHere();
        recordLocked = cursor_->GetTableManager()->RecordIsLocked(4);
        // Runs the probe while the hook is still inside the append, so the other process gives up
        // after its timeout and the answer is false.
        otherProcessWrote = WriteLockFree();
        // The second cursor reads by K in the middle of the write: the new record's 5 sorts before
        // 10, 20 and 30, which gives 9, 1, 2, 3.
        readerIDs = IDs(reader, ByK);
    });
    Append(*cursor_, {9, 5, "X", 0});
    EXPECT_TRUE(writeLocked);
    EXPECT_TRUE(recordLocked);
    EXPECT_FALSE(otherProcessWrote);
    EXPECT_EQ(readerIDs, (std::vector<int32_t>{9, 1, 2, 3}));
    EXPECT_TRUE(WriteLockFree());
    EXPECT_FALSE(cursor_->GetTableManager()->RecordIsLocked(4));

    // Inside a transaction no write lock is taken.
    S().Database().StartTransaction(false);
    // writeLocked is still true from the first append, so finding it false also proves that the
    // trigger ran again.
    Append(*cursor_, {10, 6, "Y", 0});
    EXPECT_FALSE(writeLocked);
    S().Database().CommitTransaction(true, true, false);
}

// A trigger that writes the same table through another cursor of the same
// table manager takes the write lock a second time: its release must leave
// the outer write holding the lock until the outer write is done.
TEST_F(WriteTriggersTest, TriggerWritingTheSameTableKeepsTheOuterWriteLock) {
    TVORKELCursor& other = Open("T");
    bool lockedAfterInnerWrite = false;
    bool otherProcessCouldWrite = true;
    GetEngineManager().Hooks().OnTrigger = [&](uint8_t Type, TVORKELHookSession*, TVORKELDatabaseManager*,
                                               TVORKELCursorServices* Cursor, int32_t, uint8_t*, uint8_t*) {
        // The inner append fires triggers too. Without the cursor check the hook would append ID
        // 20 again from within itself.
        if (Cursor != cursor_ || Type != 1) return;
        Append(other, {20, 200, "Inner", 0});
        // Taken after the inner append has returned, when its own release of the lock is already
        // done.
        lockedAfterInnerWrite = WriteLockedHere();
        otherProcessCouldWrite = WriteLockFree();
    };
    Append(*cursor_, {9, 5, "Outer", 0});
    EXPECT_TRUE(lockedAfterInnerWrite);
    EXPECT_FALSE(otherProcessCouldWrite);
    EXPECT_FALSE(WriteLockedHere());
    EXPECT_TRUE(WriteLockFree());
    // Both appends are stored; by K the order is 5, 10, 20, 30, 200.
    EXPECT_EQ(IDs(*cursor_, ByK), (std::vector<int32_t>{9, 1, 2, 3, 20}));
}

TEST_F(WriteTriggersTest, ErrorHookAnswers) {
    TVORKELCursor& cursor = *cursor_;
    Record();
    std::vector<uint8_t> responses;
    std::vector<uint8_t> types;
    std::vector<int32_t> numbers;
    GetEngineManager().Hooks().OnError = [&](uint8_t ErrorType, TVORKELHookSession*, TVORKELDatabaseManager*,
                                             TVORKELCursorServices*, int32_t RecordNumber, uint8_t*,
                                             const std::exception& E, uint8_t& Response) {
        // The answer is preset to 0, which raises the failure, so a hook that leaves it alone does
        // not hide an error.
        EXPECT_EQ(Response, 0);
        EXPECT_NE(std::string(E.what()).find("9729"), std::string::npos);
        types.push_back(ErrorType);
        numbers.push_back(RecordNumber);
        // Answers are used up one per call and an empty list gives 0, so a retry cannot go on for
        // ever.
        Response = responses.empty() ? 0 : responses.front();
        if (!responses.empty()) responses.erase(responses.begin());
    };
    // 2, then 0: the before trigger ran twice, then the failure is raised.
    responses = {2, 0};
    // ID 1 exists and K 99 is free, so it is the primary index that refuses the record, on the
    // first try and on the retry.
    std::vector<uint8_t> buffer = Buffer(cursor, {1, 99, "Dup", 0});
    EXPECT_EQ(ErrorCodeOf([&] { cursor.AppendRecord(buffer.data(), true, true, false, false, false); }), 9729);
    EXPECT_EQ(std::count_if(seen_.begin(), seen_.end(), [](const TTriggerSeen& S) { return S.Type == 0; }), 2);
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(numbers, (std::vector<int32_t>{-1, -1}));
    // 1: a silent abort.
    responses = {1};
    buffer = GoTo(cursor, 2);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    // Keeps ID 2 but takes K 10 from record 1, so this time the unique index ByK refuses the post.
    Put(cursor, buffer, {2, 10, "Dup", 0});
    EXPECT_THROW(cursor.ModifyRecord(buffer.data(), true, true, false), platform::EAbort);
    EXPECT_EQ(types.back(), 1);
    EXPECT_EQ(numbers.back(), 2);
    // The aborted post stored nothing, so the edit is ended here before the cursor is used for
    // appends.
    cursor.CancelRecord();
    // SuppressTriggers: no trigger, no hook, the failure raised.
    seen_.clear();
    types.clear();
    cursor.SetSuppressTriggers(true);
    buffer = Buffer(cursor, {1, 98, "Dup", 0});
    EXPECT_EQ(ErrorCodeOf([&] { cursor.AppendRecord(buffer.data(), true, true, false, false, false); }), 9729);
    Append(cursor, {20, 200, "Quiet", 0});
    cursor.SetSuppressTriggers(false);
    EXPECT_TRUE(seen_.empty());
    EXPECT_TRUE(types.empty());
    // The three records of SetUp and ID 20; the refused appends added nothing.
    EXPECT_EQ(cursor.GetTotalRecordCount(), 4);
}

TEST_F(WriteTriggersTest, BeforeTriggerFailureSkipsTheHookAndAfterTriggerFailureIsNeverRetried) {
    TVORKELCursor& cursor = *cursor_;
    int hookCalls = 0;
    GetEngineManager().Hooks().OnError = [&](uint8_t, TVORKELHookSession*, TVORKELDatabaseManager*,
                                             TVORKELCursorServices*, int32_t, uint8_t*, const std::exception&,
                                             uint8_t& Response) {
        ++hookCalls;
        // Always asks for a retry, so a retry that should not happen would show up as a second
        // call or a second record.
        Response = 2;
    };
    Record([](uint8_t Type, uint8_t*) {
        if (Type == 0) throw std::runtime_error("refused");
    });
    std::vector<uint8_t> buffer = Buffer(cursor, {5, 50, "A", 0});
    EXPECT_THROW(cursor.AppendRecord(buffer.data(), true, true, false, false, false), std::runtime_error);
    // The handler's own exception reaches the caller and the error hook is not asked.
    EXPECT_EQ(hookCalls, 0);
    EXPECT_TRUE(WriteLockFree());

    // The after trigger fails once the record is written: a retry would
    // append it twice, so the failure is raised instead.
    Record([](uint8_t Type, uint8_t*) {
        if (Type == 1) throw std::runtime_error("after");
    });
    EXPECT_THROW(cursor.AppendRecord(buffer.data(), true, true, false, false, false), std::runtime_error);
    // The hook is asked once, and its answer 2 is not followed.
    EXPECT_EQ(hookCalls, 1);
    GetEngineManager().Hooks().OnTrigger = nullptr;
    // ID 5 stays in the table although the append threw: the failure came after the write and does
    // not undo it.
    EXPECT_EQ(IDs(cursor, ByK), (std::vector<int32_t>{1, 2, 3, 5}));
    EXPECT_TRUE(WriteLockFree());
    EXPECT_TRUE(RecordLockFree(4));
}

TEST_F(WriteTriggersTest, FailingRecordLockTriggerReleasesTheWriteLock) {
    TVORKELCursor& cursor = *cursor_;
    GetEngineManager().Hooks().OnRecordLockTrigger = [](uint8_t Type, TVORKELHookSession*, TVORKELDatabaseManager*,
                                                        TVORKELCursorServices*, int32_t) {
        if (Type == 0) throw std::runtime_error("no lock");
    };
    std::vector<uint8_t> buffer = Buffer(cursor, {5, 50, "A", 0});
    // Taken before the failing append, to show that not one byte of the data file changes.
    const std::string data = File(".dat");
    EXPECT_THROW(cursor.AppendRecord(buffer.data(), true, true, false, false, false), std::runtime_error);
    EXPECT_EQ(File(".dat"), data);
    EXPECT_TRUE(WriteLockFree());
    EXPECT_TRUE(RecordLockFree(4));
    buffer = GoTo(cursor, 2);
    // A delete locks its record too, so the same trigger stops it, and the write lock must be free
    // again afterwards.
    EXPECT_THROW(cursor.DeleteRecord(buffer.data(), true), std::runtime_error);
    EXPECT_TRUE(WriteLockFree());
    GetEngineManager().Hooks().OnRecordLockTrigger = nullptr;
    // The same buffer works once the trigger is gone, so the failed delete left the record in
    // place.
    cursor.DeleteRecord(buffer.data(), true);
    EXPECT_EQ(IDs(cursor, 0), (std::vector<int32_t>{1, 3}));
}

}  // namespace
}  // namespace writing_test
