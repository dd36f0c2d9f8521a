// The record triggers and record-error handlers through a table dataset:
// before triggers that change the record written, after triggers that see
// the stored record, handler errors, and the error handlers' answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/records/vorkel_record.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

// Runs inserts and updates through a table component and checks what the record triggers see,
// change or refuse. The fixture creates a table with a unique index on ID and two rows, binds the
// table component to it and leaves opening to the tests. Handlers must be in place before Post(),
// because that is where the triggers tested here act. The outcome is judged twice: by the values
// or errors the handlers and the caller get, and by the rows the probe reads back from storage.
class RecordAdaptersTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        const auto [output, status] = probe_test::RunProbeOutput(
            {"create", Dir(), "T", "ID:INTEGER,Name:VARCHAR(20)", "--index", "ByID:ID:unique"});
        ASSERT_EQ(status, 0) << output;
        for (const char* row : {"ID=1;Name=a", "ID=2;Name=b"}) {
            ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "T", row}).second, 0);
        }
        table_.Bind(Dir(), "T");
        // With this index the component walks the rows by ID, so First() is the row with ID 1 and
        // Last() the one with the highest ID.
        table_.IndexName = "ByID";
    }
    void TearDown() override {
        // The table is closed before the base fixture takes down what it was opened on.
        table_.Close();
        DatasetTest::TearDown();
    }
    // The stored rows, as another process reads them.
    std::string Rows() { return probe_test::RunProbeOutput({"rows", Dir(), "T", "--index", "ByID"}).first; }
    TVORKELEngineEvents& Events() { return Engine().Events(); }

    // Sets record 2's ID to 1, which the unique index refuses.
    void EditIntoDuplicate() {
        table_.Open();
        // Last() lands on ID 2 in index order. Posting it with ID 1 then collides with the first
        // row.
        table_.Last();
        table_.Edit();
        table_.FieldByName(u"ID")->SetAsInteger(1);
        table_.Post();
    }

    TTestTable table_;
};

TEST_F(RecordAdaptersTest, BeforeTriggerChangesTheRecordAndAfterTriggerSeesIt) {
    std::vector<std::string> seen;
    Events().BeforeInsertTrigger = [&](TVORKELEngineInstance* Sender, TVORKELSession*, TVORKELDatabase*,
                                       const UnicodeString& Table, TVORKELRecord* Record) {
        EXPECT_EQ(Sender, &Instance());
        // Notes the value before changing it: "typed" shows that the trigger receives what the
        // user entered, and the after trigger then has to report the replacement.
        seen.push_back("before " + U8(Table) + " " + U8(Record->FieldByName(u"Name")->AsString()));
        Record->FieldByName(u"Name")->SetAsString(u"set by trigger");
    };
    Events().AfterInsertTrigger = [&](TVORKELEngineInstance*, TVORKELSession*, TVORKELDatabase*, const UnicodeString&,
                                      TVORKELRecord* Record) {
        seen.push_back("after " + U8(Record->FieldByName(u"Name")->AsString()) + " " +
                       std::to_string(Record->FieldByName(u"ID")->AsInteger()));
    };
    Events().BeforeUpdateTrigger = [&](TVORKELEngineInstance*, TVORKELSession*, TVORKELDatabase*,
                                       const UnicodeString&, TVORKELRecord* Record) {
        seen.push_back("update " + U8(Record->FieldByName(u"Name")->AsString()));
        // The edit itself changes only Name. Setting ID here shows that a trigger can also change
        // a field the user left alone, even the indexed one.
        Record->FieldByName(u"ID")->SetAsInteger(30);
    };
    table_.Open();
    table_.Append();
    table_.FieldByName(u"ID")->SetAsInteger(3);
    table_.FieldByName(u"Name")->SetAsString(u"typed");
    table_.Post();
    // Leaves the appended row for the one with ID 1, which the update trigger will renumber.
    table_.First();
    table_.Edit();
    table_.FieldByName(u"Name")->SetAsString(u"edited");
    table_.Post();
    EXPECT_EQ(seen, (std::vector<std::string>{"before T typed", "after set by trigger 3", "update edited"}));
    // The row that had ID 1 now has ID 30 and therefore comes last in index order, after 2 and 3.
    EXPECT_EQ(Rows(), "2|b\n3|set by trigger\n30|edited\nCOUNT 3\n");
}

TEST_F(RecordAdaptersTest, HandlerErrorsFailThePost) {
    struct Row {
        const char* Case;
        std::function<void()> Raise;
        int Code;
        std::string MessageEnd;
    };
    // The same rule as for the other triggers: a plain exception gets the code 11314 and a message
    // with table name and reason, while an engine error keeps its 10498.
    const Row rows[] = {
        {"plain exception", [] { throw platform::Exception("not today"); }, 11314, "'T' - not today"},
        {"engine error", [] { vorkelen::GetEngineManager().RaiseError(10498, {.TableName = "T"}); }, 10498, ""},
    };
    table_.Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        Events().BeforeUpdateTrigger = [&](auto...) { row.Raise(); };
        table_.First();
        table_.Edit();
        table_.FieldByName(u"Name")->SetAsString(u"never");
        std::string message;
        int code = 0;
        try {
            table_.Post();
        } catch (const EVORKELEngineError& e) {
            code = e.ErrorCode();
            message = e.what();
        }
        EXPECT_EQ(code, row.Code);
        // The engine error's row has an empty MessageEnd, which matches any message, so for that
        // row only the code counts.
        EXPECT_TRUE(message.ends_with(row.MessageEnd)) << message;
        // After the failed Post() the record is still being edited. The change is dropped here so
        // that First() in the next round does not find it pending.
        table_.Cancel();
    }
    // "never" must appear in neither row, since the trigger failed before the record was written.
    EXPECT_EQ(Rows(), "1|a\n2|b\nCOUNT 2\n");
}

TEST_F(RecordAdaptersTest, UpdateErrorAnswers) {
    struct Row {
        const char* Case;
        TDataAction Action;
        bool Correct;
        std::string Outcome;  // "" success, "abort", or the engine error code
        std::string Stored;
    };
    // daAbort reaches the caller as EAbort, daFail as the engine error, and daRetry posts the
    // record again. The retry comes last because it changes the stored data: ID 2 becomes 7, while
    // the rows before it expect 2 still in place.
    const Row rows[] = {
        {"abort", daAbort, false, "abort", "1|a\n2|b\nCOUNT 2\n"},
        {"fail", daFail, false, "error", "1|a\n2|b\nCOUNT 2\n"},
        {"retry after correction", daRetry, true, "", "1|a\n7|b\nCOUNT 2\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        int calls = 0;
        Events().OnUpdateError = [&](TVORKELEngineInstance*, TVORKELSession*, TVORKELDatabase*,
                                     const UnicodeString& Table, TVORKELRecord* Record, const std::exception&,
                                     TDataAction& Action) {
            ++calls;
            EXPECT_EQ(U8(Table), "T");
            EXPECT_EQ(Record->FieldByName(u"ID")->AsInteger(), 1);
            // 7 is not in the index yet, so the second attempt succeeds and the handler is called
            // just once. Retrying with the ID still 1 would meet the same duplicate again.
            if (row.Correct) Record->FieldByName(u"ID")->SetAsInteger(7);
            Action = row.Action;
        };
        std::string outcome;
        try {
            EditIntoDuplicate();
        } catch (const EAbort&) {
            outcome = "abort";
        } catch (const EVORKELEngineError&) {
            outcome = "error";
        }
        EXPECT_EQ(outcome, row.Outcome);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(Rows(), row.Stored);
        // A refused post leaves the table in edit state, a successful retry in browse state, so
        // only the former needs a Cancel().
        if (table_.State() != dsBrowse) table_.Cancel();
        // EditIntoDuplicate() opens the table itself, so each row has to leave it closed.
        table_.Close();
    }
}

TEST_F(RecordAdaptersTest, TriggersShareOneCallbackSessionDatabaseAndRecord) {
    // Untyped pointers let session, database and record share one vector, three entries per
    // trigger call.
    std::vector<const void*> objects;
    Events().BeforeUpdateTrigger = [&](TVORKELEngineInstance*, TVORKELSession* S, TVORKELDatabase* D,
                                       const UnicodeString&, TVORKELRecord* R) {
        objects.insert(objects.end(), {S, D, R});
    };
    table_.Open();
    // Three posts on two rows: the second Next() stays on the last row, which is then edited
    // again. That gives 9 pointers.
    for (int i = 0; i < 3; ++i) {
        table_.Edit();
        table_.FieldByName(u"Name")->SetAsString(u"x" + IntToStrU(i));
        table_.Post();
        table_.Next();
    }
    ASSERT_EQ(objects.size(), 9u);
    // i % 3 selects the pointer of the same kind from the first call; for i = 7 it is objects[1],
    // the database.
    for (std::size_t i = 3; i < objects.size(); ++i) EXPECT_EQ(objects[i], objects[i % 3]) << i;
}

}  // namespace
}  // namespace dataset_test
