// The BLOB stream of engine datasets: reading, writing, seeking and sizing
// by mode, the open value a write stream leaves for the rest of the edit,
// the refusals, and the one-record dataset of engine events.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/blobs/blob_stream.h"
#include "engine/dataset/records/vorkel_record.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/fields/field_classes.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

// Open BLOB values the cursor holds.
int OpenBlobs(vorkelen::TVORKELCursor& Cursor) {
    // The handle starts at 0 and is passed back into each NextObject() call, which moves it on to
    // the next open value until none is left.
    int count = 0;
    int32_t handle = 0;
    vorkellb::TVORKELHandleObject* object = nullptr;
    while (Cursor.GetBlobBuffers()->NextObject(handle, object)) ++count;
    return count;
}

std::string ReadAll(TStream& Stream) {
    // Rewinds first, so the result is the whole value wherever the stream stood. Afterwards the
    // stream is at the end of the value.
    Stream.SetPosition(0);
    std::string bytes(static_cast<std::size_t>(Stream.Size()), '\0');
    // An empty value is returned without a read, as there is nothing to fetch.
    if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

// Keeps one open table with a memo field and a single row, ID 1. The tests store a start value,
// work through streams, and then compare the value, the number of change events and the number of
// BLOB values still open on the cursor.
class BlobStreamTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        const auto [output, status] =
            probe_test::RunProbeOutput({"create", Dir(), "B", "ID:INTEGER,Notes:MEMO", "--index", "ByID:ID"});
        ASSERT_EQ(status, 0) << output;
        ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "B", "ID=1"}).second, 0);
        table_.Bind(Dir(), "B");
        table_.IndexName = "ByID";
        table_.Open();
        notes_ = table_.FieldByName(u"Notes");
        // Counts change events. The field object is looked up after Open(), so the handler is
        // attached here and not before.
        notes_->OnChange = [this](TField*) { ++changes_; };
    }

    // Stores Value in the first record (posted).
    void Store(const std::string& Value) {
        table_.First();
        table_.Edit();
        // An empty start value is stored by clearing the field and not by assigning an empty text.
        if (Value.empty()) {
            notes_->Clear();
        } else {
            notes_->SetAsString(U16(Value));
        }
        table_.Post();
        // Clear() and SetAsString() may fire OnChange as well, so the count restarts here and
        // covers only what a test does afterwards.
        changes_ = 0;
    }
    // The caller owns the stream, and its destruction is part of what is tested: the tests look at
    // the field after the stream is gone.
    std::unique_ptr<TStream> Stream(TBlobStreamMode Mode) { return table_.CreateBlobStream(notes_, Mode); }
    std::string Value() {
        // Reads the current record through a new stream, so during an edit it gives the value
        // being edited and after Post() the stored one.
        auto stream = Stream(bmRead);
        return ReadAll(*stream);
    }

    TTestTable table_;
    TField* notes_ = nullptr;
    int changes_ = 0;
};

TEST_F(BlobStreamTest, ModesAndPositionsGiveTheBytesAndSize) {
    struct Case {
        const char* Name;
        std::string Start;
        TBlobStreamMode Mode;
        std::function<int64_t(TStream&)> Action;  // its result is checked
        int64_t Result;
        std::string Bytes;
        bool Changed;
    };
    auto read = [](int32_t Count) {
        // Count is captured by copy because the closure runs long after this call has returned.
        return [Count](TStream& S) {
            // One byte more than asked for, so the buffer is never empty.
            std::vector<char> buffer(static_cast<std::size_t>(Count) + 1);
            return static_cast<int64_t>(S.Read(buffer.data(), Count));
        };
    };
    auto write = [](int64_t Position, TSeekOrigin Origin, const std::string& Text) {
        // [=] also copies the string behind the reference Text. A reference capture would dangle,
        // as the temporary made from the literal is gone before the case runs.
        return [=](TStream& S) {
            S.Seek(Position, Origin);
            return static_cast<int64_t>(S.Write(Text.data(), static_cast<int32_t>(Text.size())));
        };
    };
    auto resize = [](int64_t Size) {
        return [Size](TStream& S) {
            // Returns the size the stream reports after the change, not the one asked for.
            S.SetSize(Size);
            return S.Size();
        };
    };
    const std::string hello = "hello world";
    // Some of the positions: from the end, 11 - 4 = 7, so "XY" replaces "or" and gives "hello
    // wXYld". From the position, 2 + 2 = 4, so "__" covers bytes 4 and 5 and the position ends at
    // 6. Writing at 4 in a value of 2 bytes fills bytes 2 and 3 with zeros. Setting the same size
    // counts as no change.
    const Case cases[] = {
        {"read of an empty field", "", bmRead, read(10), 0, "", false},
        {"read of a value", hello, bmRead, read(5), 5, hello, false},
        {"read past the end", hello, bmRead, [](TStream& S) { S.Seek(20, soBeginning); char c; return int64_t{S.Read(&c, 1)}; }, 0, hello, false},
        {"bmWrite empties at once", hello, bmWrite, [](TStream& S) { return S.Size(); }, 0, "", true},
        {"bmWrite then write", hello, bmWrite, write(0, soCurrent, "abc"), 3, "abc", true},
        {"bmReadWrite writes from the position", hello, bmReadWrite, write(6, soBeginning, "WORLD"), 5, "hello WORLD", true},
        {"seek from the end", hello, bmReadWrite, write(-4, soEnd, "XY"), 2, "hello wXYld", true},
        {"seek from the position", hello, bmReadWrite, [](TStream& S) { S.Seek(2, soCurrent); S.Seek(2, soCurrent); S.Write("__", 2); return S.Position(); }, 6, "hell__world", true},
        {"write beyond the end grows", "ab", bmReadWrite, write(4, soBeginning, "c"), 1, std::string("ab\0\0c", 5), true},
        {"SetSize to the same size", hello, bmReadWrite, resize(11), 11, hello, false},
        {"SetSize smaller", hello, bmReadWrite, resize(5), 5, "hello", true},
        {"SetSize larger", "ab", bmReadWrite, resize(4), 4, std::string("ab\0\0", 4), true},
        {"Truncate at the position", hello, bmReadWrite, [](TStream& S) { S.Seek(5, soBeginning); static_cast<vorkeltb::TVORKELBlobStream&>(S).Truncate(); return S.Size(); }, 5, "hello", true},
        // Below 0 nothing moves: no negative offset or size reaches the cursor.
        {"negative position", hello, bmReadWrite, [](TStream& S) {
             char buffer[4] = {};
             S.Seek(-3, soBeginning);
             // Both calls must move 0 bytes at position -3. The sum is multiplied by 100 below, so
             // a single byte moved would show in the result: 0 * 100 - 3 = -3.
             const int64_t moved = S.Read(buffer, 4) + S.Write("zz", 2);
             S.SetSize(-1);
             static_cast<vorkeltb::TVORKELBlobStream&>(S).Truncate();
             return moved * 100 + S.Position();
         }, -3, hello, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Store(c.Start);
        // The row is in edit for the reading cases too, which shows that a read stream leaves the
        // field unmodified even then.
        table_.Edit();
        {
            // The inner block ends the stream's life before the checks, so they see the state that
            // closing it leaves behind.
            auto stream = Stream(c.Mode);
            EXPECT_EQ(c.Action(*stream), c.Result);
        }
        // One event per stream at most: "bmWrite then write" both empties and writes the value,
        // yet counts 1.
        EXPECT_EQ(changes_, c.Changed ? 1 : 0);
        EXPECT_EQ(notes_->Modified(), c.Changed);
        EXPECT_EQ(Value(), c.Bytes) << "in the edit";
        table_.Post();
        EXPECT_EQ(Value(), c.Bytes) << "stored";
        EXPECT_FALSE(notes_->Modified());
        // Posting must release the value that the write stream left open for the edit.
        EXPECT_EQ(OpenBlobs(*table_.Handle()), 0);
    }
}

TEST_F(BlobStreamTest, SecondWriteStreamOfAnEditSeesTheFirstOnesData) {
    Store("old");
    table_.Edit();
    {
        auto first = Stream(bmWrite);
        first->Write("abc", 3);
    }
    {
        auto second = Stream(bmReadWrite);
        // The first stream's bytes have not been posted yet, so "abc" can come only from the value
        // still open in this edit.
        EXPECT_EQ(ReadAll(*second), "abc");
        second->Seek(0, soEnd);
        second->Write("def", 3);
    }
    // Each of the two write streams reports its change once, but both work on the same open value,
    // so only one is counted below.
    EXPECT_EQ(changes_, 2);
    EXPECT_EQ(OpenBlobs(*table_.Handle()), 1);
    // The record as it was reads through a handle of its own.
    EXPECT_EQ(U8(notes_->OldValue().AsString()), "old");
    // Still 1: the handle used for reading the old value has been closed again.
    EXPECT_EQ(OpenBlobs(*table_.Handle()), 1);
    table_.Post();
    EXPECT_EQ(Value(), "abcdef");
    EXPECT_EQ(OpenBlobs(*table_.Handle()), 0);
}

TEST_F(BlobStreamTest, CancelDropsTheWrittenValueAndItsHandle) {
    Store("kept");
    // More edits than the cursor has BLOB handles: each cancel lets go.
    for (int i = 0; i < vorkelen::MaxCursorBlobs + 10; ++i) {
        // Alternates between editing the existing row and appending one, so both ways of
        // cancelling have to release the handle.
        if (i % 2 == 0) {
            table_.Edit();
        } else {
            table_.Append();
        }
        notes_->SetAsString(u"dropped");
        table_.Cancel();
    }
    table_.First();
    // The cancelled appends must not have left any rows.
    EXPECT_EQ(table_.RecordCount(), 1);
    EXPECT_EQ(Value(), "kept");
    EXPECT_EQ(OpenBlobs(*table_.Handle()), 0);
}

TEST_F(BlobStreamTest, RefusedWriteStreams) {
    Store("value");
    struct Case {
        const char* Name;
        bool Edit;
        bool ReadOnly;
        TBlobStreamMode Mode;
        std::string Message;
    };
    // An empty message means that the stream is granted: reading needs neither edit mode nor a
    // writable field, whereas both writing modes need them.
    const Case cases[] = {
        {"write outside edit", false, false, bmWrite, "Dataset is not in edit or insert mode"},
        {"read-write outside edit", false, false, bmReadWrite, "Dataset is not in edit or insert mode"},
        {"write on a read-only field", true, true, bmWrite, "Field 'Notes' cannot be modified"},
        {"read outside edit", false, false, bmRead, ""},
        {"read of a read-only field", true, true, bmRead, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Edit) table_.Edit();
        notes_->SetReadOnly(c.ReadOnly);
        EXPECT_EQ(MessageOf([&] { Stream(c.Mode); }), c.Message);
        // Made writable again at once, so that the setting does not carry over into the next case.
        notes_->SetReadOnly(false);
        if (c.Edit) table_.Cancel();
        EXPECT_EQ(Value(), "value");
        // A refused stream must not leave a value open, and neither may a granted one that is
        // dropped immediately.
        EXPECT_EQ(OpenBlobs(*table_.Handle()), 0);
    }
    // ID is an integer field, so even reading is refused.
    EXPECT_EQ(MessageOf([&] { table_.CreateBlobStream(table_.FieldByName(u"ID"), bmRead); }),
              "項目 'ID' は BLOB 項目ではありません");
}

TEST_F(BlobStreamTest, FieldChangeFailureGoesToTheExceptionHandler) {
    Store("value");
    std::vector<std::string> handled;
    // The handler below refers to the local vector, so the previous one is kept and put back
    // before the test ends.
    const TExceptionHandler previous =
        SetApplicationExceptionHandler([&](TComponent*, std::exception_ptr E) {
            try {
                std::rethrow_exception(E);
            } catch (const std::exception& e) {
                handled.push_back(e.what());
            }
        });
    notes_->OnChange = [](TField*) { throw Exception("change refused"); };
    table_.Edit();
    // The whole life of the stream is inside the check, its destruction included. An exception
    // that left a destructor would end the program, so the handler's error has to go elsewhere.
    EXPECT_NO_THROW({
        auto stream = Stream(bmWrite);
        stream->Write("new", 3);
    });
    SetApplicationExceptionHandler(previous);
    EXPECT_EQ(handled, std::vector<std::string>{"change refused"});
    notes_->OnChange = nullptr;
    table_.Post();
    // The failing change handler does not undo the write: the new value is posted all the same.
    EXPECT_EQ(Value(), "new");
}

TEST_F(BlobStreamTest, StreamWithoutARecordDoesNothing) {
    table_.First();
    // Deletes the only row, so the table is open but has no current record.
    table_.Delete();
    ASSERT_TRUE(table_.IsEmpty());
    // A stream object is still returned, so a caller need not test for null; its reads and writes
    // move 0 bytes.
    auto stream = Stream(bmRead);
    char c = 0;
    EXPECT_EQ(stream->Read(&c, 1), 0);
    EXPECT_EQ(stream->Write("x", 1), 0);
    EXPECT_EQ(stream->Size(), 0);
}

// The record of engine events: outside an edit a write stream only reads;
// in an edit it writes the record's own value.
TEST_F(BlobStreamTest, RecordStreamsWriteOnlyInEdit) {
    Store("memo");
    vorkelen::TVORKELCursor* cursor = table_.Handle();
    // The record is bound to a copy of the active buffer, so what it writes does not touch the
    // table's own buffer.
    std::vector<uint8_t> buffer(table_.Active(), table_.Active() + cursor->GetRecordSize());
    TVORKELRecord record;
    record.Bind(cursor, 1, buffer.data(), buffer.data(), false);
    TField* notes = record.FieldByName(u"Notes");
    {
        auto stream = record.CreateBlobStream(notes, bmWrite);
        // Unlike a write stream in an edit, this one does not empty the value when it is opened:
        // the 4 bytes of "memo" are still there.
        EXPECT_EQ(stream->Size(), 4);
        stream->Seek(0, soBeginning);
        EXPECT_EQ(stream->Write("xx", 2), 0);
    }
    EXPECT_FALSE(notes->Modified());
    EXPECT_EQ(OpenBlobs(*cursor), 0);
    EXPECT_EQ(U8(notes->AsString()), "memo");
    record.BeginEdit();
    {
        auto stream = record.CreateBlobStream(notes, bmWrite);
        stream->Write("rewritten", 9);
    }
    EXPECT_TRUE(notes->Modified());
    EXPECT_EQ(U8(notes->AsString()), "rewritten");
    // Ending the edit clears the modified mark and closes the BLOB value that the write stream had
    // opened.
    record.FinishEdit();
    EXPECT_FALSE(notes->Modified());
    EXPECT_EQ(OpenBlobs(*cursor), 0);
}

// A before-insert trigger writing a BLOB value through the record: the
// value is stored with the record and no handle is left behind.
TEST_F(BlobStreamTest, BeforeInsertTriggerWritesABlobValue) {
    // Sets the engine hook directly instead of an event, so the handler manages the record object
    // itself.
    Instance().Handle()->Hooks().OnTrigger = [](uint8_t TriggerType, vorkelen::TVORKELHookSession*,
                                                vorkelen::TVORKELDatabaseManager*,
                                                vorkelen::TVORKELCursorServices* Services, int32_t RecordNumber,
                                                uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
        auto* cursor = dynamic_cast<vorkelen::TVORKELCursor*>(Services);
        auto* record = dynamic_cast<TVORKELRecord*>(cursor->GetCallbackRecordObject());
        // The record is created at the first call and handed to the cursor, which owns it from
        // then on. Later calls find it there, so the pointer is fetched again after the hand-over.
        if (record == nullptr) {
            cursor->SetCallbackRecordObject(std::make_unique<TVORKELRecord>());
            record = dynamic_cast<TVORKELRecord*>(cursor->GetCallbackRecordObject());
        }
        // Comes before the check of the trigger type: whatever trigger follows first ends the edit
        // that an earlier call left open and so releases its BLOB value.
        if (record->IsEditing()) record->FinishEdit();
        if (TriggerType != 0) return;
        record->Bind(cursor, RecordNumber, RecordBuffer, OldRecordBuffer, true);
        record->BeginEdit();
        // The stream is a local, so it is closed when the handler returns and before the insert
        // goes on. The record stays in edit.
        auto stream = record->CreateBlobStream(record->FieldByName(u"Notes"), bmWrite);
        stream->Write("from trigger", 12);
    };
    table_.Append();
    table_.FieldByName(u"ID")->SetAsInteger(2);
    table_.Post();
    // The test itself sets only ID, so this text can come only from the trigger.
    EXPECT_EQ(Value(), "from trigger");
    EXPECT_EQ(OpenBlobs(*table_.Handle()), 0);
    // Opening the table again makes the value come from storage and not from the state of the
    // insert. The field is looked up anew because notes_ was obtained from the earlier opening.
    table_.Close();
    table_.Open();
    notes_ = table_.FieldByName(u"Notes");
    table_.Last();
    EXPECT_EQ(Value(), "from trigger");
}

}  // namespace
}  // namespace dataset_test
