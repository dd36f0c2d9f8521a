// The record of engine events: a one-record dataset over record buffers the
// engine owns. Navigation within the one record, new and old values of a
// before-update binding, writes in and outside the edit state, and the
// record inside real triggers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/records/vorkel_record.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/db/fields/field_classes.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

class RecordDataSetTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        const auto [output, status] = probe_test::RunProbeOutput(
            {"create", Dir(), "T", "ID:INTEGER,Name:VARCHAR(20),Notes:MEMO", "--index", "ByID:ID"});
        ASSERT_EQ(status, 0) << output;
        ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "T", "ID=1;Name=old"}).second, 0);
        table_.Bind(Dir(), "T");
        table_.Open();
        table_.Edit();
        table_.FieldByName(u"Notes")->SetAsString(u"the memo");
        table_.Post();
        vorkelen::TVORKELCursor* cursor = table_.Handle();
        const uint8_t* active = table_.Active();
        old_.assign(active, active + cursor->GetRecordSize());
        new_ = old_;
        // The changed record: Name written into the new buffer.
        const char name[] = "new";
        cursor->PutField(2, new_.data(), name, false, false);
    }

    std::string EngineName(const std::vector<uint8_t>& Record) {
        char text[32] = {};
        bool blank = true;
        table_.Handle()->GetField(2, Record.data(), text, blank);
        return blank ? "<null>" : text;
    }

    TTestTable table_;
    std::vector<uint8_t> old_;
    std::vector<uint8_t> new_;
};

TEST_F(RecordDataSetTest, OneRecordReachesBothEndsAfterOneStep) {
    TVORKELRecord record;
    record.Bind(table_.Handle(), 7, new_.data(), old_.data(), false);
    TVORKELRecordDataSet& ds = record.RecordDataSet();
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(record.RecNo(), 7);
    EXPECT_FALSE(ds.IsEmpty());
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_FALSE(ds.IsEmpty());
    // Back on the record from the end crack, also through First.
    ds.First();
    EXPECT_FALSE(ds.IsEmpty());
    EXPECT_EQ(record.FieldByName(u"ID")->AsInteger(), 1);
}

TEST_F(RecordDataSetTest, BeforeUpdateBindingShowsNewValuesAndOldValues) {
    TVORKELRecord record;
    record.Bind(table_.Handle(), 1, new_.data(), old_.data(), false);
    EXPECT_EQ(record.FieldCount(), 3);
    std::vector<UnicodeString> names;
    record.GetFieldNames(names);
    EXPECT_EQ(names, (std::vector<UnicodeString>{u"ID", u"Name", u"Notes"}));
    EXPECT_EQ(U8(record.FieldByName(u"Name")->AsString()), "new");
    EXPECT_EQ(U8(record.FieldByName(u"Name")->OldValue().AsString()), "old");
    EXPECT_EQ(record.FindField(u"Missing"), nullptr);
    // BLOB values come through a stream on the record's own buffer.
    EXPECT_EQ(U8(record.FieldByName(u"Notes")->AsString()), "the memo");
    std::vector<uint8_t> bytes;
    EXPECT_EQ(record.GetBlobFieldData(3, bytes), 8);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "the memo");
    EXPECT_EQ(record.RecordID(), vorkelen::TVORKELCursor::GetRecordID(new_.data()));
    EXPECT_EQ(record.RecordHash().size(), 32u);
    EXPECT_EQ(record.RecordSize(), table_.Handle()->GetRecordSize());
    // The record dataset has no navigation cursor; its key fields are those
    // of the borrowed cursor's index (the primary one in physical order).
    EXPECT_EQ(record.RecordDataSet().IndexFieldCount(), 1);
    // A later bind shows the other buffers without reopening.
    TField* name = record.FieldByName(u"Name");
    record.Bind(table_.Handle(), 1, old_.data(), old_.data(), false);
    EXPECT_EQ(record.FieldByName(u"Name"), name);
    EXPECT_EQ(U8(name->AsString()), "old");
}

TEST_F(RecordDataSetTest, WritesReachTheEngineBufferOnlyInEdit) {
    TVORKELRecord record;
    record.Bind(table_.Handle(), 1, new_.data(), old_.data(), true);
    TField* name = record.FieldByName(u"Name");
    name->SetAsString(u"ignored");
    EXPECT_EQ(EngineName(new_), "new");
    EXPECT_FALSE(record.Modified());

    record.BeginEdit();
    EXPECT_TRUE(record.IsEditing());
    name->SetAsString(u"edited");
    EXPECT_EQ(EngineName(new_), "edited");
    EXPECT_TRUE(record.Modified());
    // Old values are not writable.
    record.RecordDataSet().SetStateFieldValue(dsOldValue, name, Variant(u"x"));
    EXPECT_EQ(EngineName(old_), "old");
    record.FinishEdit();
    EXPECT_FALSE(record.IsEditing());
    EXPECT_EQ(EngineName(new_), "edited");

    // A null written in edit reaches the buffer; finishing an edit without
    // writes just ends it.
    record.BeginEdit();
    record.FinishEdit();
    EXPECT_FALSE(record.IsEditing());
    record.BeginEdit();
    name->Clear();
    record.FinishEdit();
    EXPECT_EQ(EngineName(new_), "<null>");
}

// Real triggers: the record bound the way the event adapters bind it.
TEST_F(RecordDataSetTest, TriggerHandlersSeeAndChangeTheRecordBeingWritten) {
    std::string seenNew;
    std::string seenOld;
    Instance().Handle()->Hooks().OnTrigger = [&](uint8_t TriggerType, vorkelen::TVORKELHookSession*,
                                                 vorkelen::TVORKELDatabaseManager*,
                                                 vorkelen::TVORKELCursorServices* Services, int32_t RecordNumber,
                                                 uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
        auto* cursor = dynamic_cast<vorkelen::TVORKELCursor*>(Services);
        auto* record = dynamic_cast<TVORKELRecord*>(cursor->GetCallbackRecordObject());
        if (record == nullptr) {
            cursor->SetCallbackRecordObject(std::make_unique<TVORKELRecord>());
            record = dynamic_cast<TVORKELRecord*>(cursor->GetCallbackRecordObject());
        }
        if (record->IsEditing()) record->FinishEdit();
        if (TriggerType != 0 && TriggerType != 2) return;
        record->Bind(cursor, RecordNumber, RecordBuffer, OldRecordBuffer, true);
        record->BeginEdit();
        TField* name = record->FieldByName(u"Name");
        if (TriggerType == 0) {
            name->SetAsString(u"by trigger");
        } else {
            seenNew = U8(name->AsString());
            seenOld = U8(name->OldValue().AsString());
        }
    };
    table_.Append();
    table_.FieldByName(u"ID")->SetAsInteger(2);
    table_.FieldByName(u"Name")->SetAsString(u"typed");
    table_.Post();
    EXPECT_EQ(U8(table_.FieldByName(u"Name")->AsString()), "by trigger");

    table_.First();
    table_.Edit();
    table_.FieldByName(u"Name")->SetAsString(u"changed");
    table_.Post();
    EXPECT_EQ(seenNew, "changed");
    EXPECT_EQ(seenOld, "old");
}

}  // namespace
}  // namespace dataset_test
