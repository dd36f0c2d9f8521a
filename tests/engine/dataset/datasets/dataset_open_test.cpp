// Opening an engine dataset: field definitions from the cursor, display
// labels, the record buffer layout and index switches, and closing.
#include <gtest/gtest.h>

#include "platform/db/defs/field_defs.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

class DataSetOpenTest : public DatasetTest {};

TEST_F(DataSetOpenTest, FieldDefinitionsFollowEngineTypes) {
    CreateTable("TYPES", "C:CHAR(4),G:GUID,A:AUTOINC,M:MONEY,B:BCD(10,2),N:MEMO,P:GRAPHIC");
    TTestTable table;
    table.Bind(Dir(), "TYPES");
    table.Open();
    // The two engine numbers are checked against the cursor's definition, the remaining members
    // against the dataset's.
    struct Row {
        const char16_t* Name;
        int EngineType, SubType;
        TFieldType Type;
        int Size;
        bool Required;
    };
    // C and G share engine type 1, N and P type 3, so the subtype decides between them. Size means
    // characters for text, where a GUID takes 38 with hyphens and braces, but decimals for BCD:
    // BCD(10,2) gives 2, not 10.
    const Row rows[] = {
        {u"C", 1, 31, ftFixedChar, 4, false}, {u"G", 1, 50, ftGuid, 38, false},
        {u"A", 6, 29, ftAutoInc, 0, false},   {u"M", 7, 21, ftCurrency, 0, false},
        {u"B", 8, 0, ftBCD, 2, false},        {u"N", 3, 22, ftMemo, 0, false},
        {u"P", 3, 26, ftGraphic, 0, false},
    };
    // The loop looks up expected names only, so a surplus definition would be caught just here.
    ASSERT_EQ(table.FieldDefs().Count(), static_cast<int>(std::size(rows)));
    for (const Row& row : rows) {
        SCOPED_TRACE(U8(row.Name));
        const TFieldDef* def = table.FieldDefs().Find(row.Name);
        ASSERT_NE(def, nullptr);
        const auto* engine = table.Handle()->GetFieldDefinition(static_cast<uint16_t>(def->FieldNo()));
        EXPECT_EQ(engine->DataType, row.EngineType);
        EXPECT_EQ(engine->SubType, row.SubType);
        EXPECT_EQ(def->DataType(), row.Type);
        EXPECT_EQ(def->Size(), row.Size);
        EXPECT_EQ(def->Required(), row.Required);
        EXPECT_NE(table.FindField(row.Name), nullptr);
    }
}

TEST_F(DataSetOpenTest, HiddenFieldsAreLeftOut) {
    CreateTable("T", "ID:INTEGER,Name:VARCHAR(20),Secret:INTEGER");
    TTestTable table;
    table.Bind(Dir(), "T");
    // Set before Open, because the definitions are built from the cursor while opening.
    table.HiddenField = "Secret";
    table.Open();
    ASSERT_EQ(table.FieldDefs().Count(), 2);
    EXPECT_LT(table.FieldDefs().IndexOf(u"Secret"), 0);
    EXPECT_EQ(table.FindField(u"Secret"), nullptr);
    EXPECT_NE(table.FindField(u"Name"), nullptr);
}

TEST_F(DataSetOpenTest, DescriptionsBecomeDisplayLabelsOnlyWithAutoDisplayLabels) {
    CreateTable("T");
    // A new table for each pass, so that no label survives from the one before.
    for (bool automatic : {false, true}) {
        TTestTable table;
        table.Bind(Dir(), "T");
        table.Description = "\x96\xbc\x91\x4f";  // "名前" in CP932
        table.SetAutoDisplayLabels(automatic);
        table.Open();
        EXPECT_EQ(U8(table.FieldByName(u"Name")->DisplayLabel()), automatic ? "名前" : "Name");
        // ID keeps its plain name in both passes; only the label of Name follows the setting.
        EXPECT_EQ(U8(table.FieldByName(u"ID")->DisplayLabel()), "ID");
    }
}

TEST_F(DataSetOpenTest, RecordBufferLayoutAndIndexSwitch) {
    CreateTable("T", "ID:INTEGER,Name:VARCHAR(20)", "");
    {
        const auto [output, status] =
            probe_test::RunProbeOutput({"create", Dir(), "X", "ID:INTEGER,Name:VARCHAR(20)", "--index", "ByName:Name"});
        ASSERT_EQ(status, 0) << output;
    }
    // The rows are inserted so that the two orders differ: by ID the first name is "b", by name it
    // is "a".
    for (const char* row : {"ID=1;Name=b", "ID=2;Name=a"}) {
        ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "X", row}).second, 0);
    }
    TTestTable table;
    table.Bind(Dir(), "X");
    table.Open();
    const uint32_t recordSize = table.Handle()->GetRecordSize();
    const uint32_t calc = static_cast<uint32_t>(table.CalcFieldsSize());
    // A record buffer holds the record, the calculated fields, 8 bytes of record information and
    // then the bookmark. The offsets build on each other, so a change of one part moves all that
    // follow it.
    EXPECT_EQ(table.RecInfoOfs(), recordSize + calc);
    EXPECT_EQ(table.BookmarkOfs(), recordSize + calc + 8);
    EXPECT_EQ(table.RecBufSize(), recordSize + calc + 8 + table.Handle()->GetBookmarkSize());
    EXPECT_EQ(table.BookmarkSize(), 5);  // the RecordID key of the automatic primary index
    // Taken in primary order and kept, to be tested after the index switch.
    const TBookmark primaryMark = table.GetBookmark();
    EXPECT_EQ(table.KeySize(), 5);

    table.SwitchToIndex(u"ByName");
    // The bookmark size depends on the index, so switching must also recompute the buffer size,
    // while the parts before the bookmark stay where they are.
    EXPECT_EQ(static_cast<uint32_t>(table.BookmarkSize()), table.Handle()->GetBookmarkSize());
    EXPECT_NE(table.BookmarkSize(), 5);
    EXPECT_EQ(table.RecBufSize(), recordSize + calc + 8 + table.Handle()->GetBookmarkSize());
    EXPECT_EQ(table.KeySize(), table.Handle()->GetKeySize());
    EXPECT_TRUE(table.GetIsIndexField(table.FieldByName(u"Name")));
    EXPECT_FALSE(table.GetIsIndexField(table.FieldByName(u"ID")));
    // A bookmark from the former index must be refused, since it no longer fits the current order.
    EXPECT_FALSE(table.BookmarkValid(primaryMark));
    // Lands on the row with ID=2, which proves that the records really follow ByName.
    table.First();
    EXPECT_EQ(U8(table.FieldByName(u"Name")->AsString()), "a");
    EXPECT_TRUE(table.BookmarkValid(table.GetBookmark()));
}

TEST_F(DataSetOpenTest, OpenFailuresAndAbstractOperations) {
    // This dataset yields no cursor, so Open itself must raise the error and leave the dataset
    // inactive.
    THandlelessDataSet none;
    none.SetDatabaseName(U16(Dir()));
    EXPECT_EQ(MessageOf([&] { none.Open(); }), "Error creating table handle");
    EXPECT_FALSE(none.Active());
    EXPECT_EQ(none.Database(), nullptr);  // the open mark went again
    // Operations without an implementation raise instead of silently doing nothing.
    EXPECT_THROW(none.ImportTable(), platform::Exception);
    EXPECT_THROW(none.SaveToStream(), platform::Exception);

    // Here the failure comes from the engine, and its own exception type gets through; the
    // database is let go just as above.
    TTestTable missing;
    missing.Bind(Dir(), "NOSUCH");
    EXPECT_THROW(missing.Open(), vorkeltb::EVORKELEngineError);
    EXPECT_FALSE(missing.Active());
    EXPECT_EQ(missing.Database(), nullptr);
}

TEST_F(DataSetOpenTest, CloseFreesBuffersAndCursor) {
    CreateTable("T");
    TTestTable table;
    table.Bind(Dir(), "T");
    table.Open();
    // Shows that the buffers exist while open, without which the null checks after Close would
    // prove nothing.
    EXPECT_NE(table.KeyBuffer(0), nullptr);
    EXPECT_NE(table.OldRecordBuffer(), nullptr);
    EXPECT_NE(table.Handle(), nullptr);
    table.Close();
    EXPECT_EQ(table.Handle(), nullptr);
    EXPECT_EQ(table.KeyBuffer(0), nullptr);
    EXPECT_EQ(table.OldRecordBuffer(), nullptr);
    // The fields were created by Open, so they disappear with Close.
    EXPECT_EQ(table.FieldCount(), 0);
    EXPECT_FALSE(table.CanModify());
    table.Open();  // opens again
    // One cursor for each open: the second Open makes a new one.
    EXPECT_EQ(table.Handles, 2);
}

}  // namespace
}  // namespace dataset_test
