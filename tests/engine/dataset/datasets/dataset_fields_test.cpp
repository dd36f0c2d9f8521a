// Field data of an engine dataset: writes by state and field kind,
// calculated fields in buffers with and without a calculated region, BLOB
// data, the record ID and hash, BCD conversion.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/db/fields/field_classes.h"
#include "platform/db/values/bcd.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

// Each test starts with a table T of one row, ID=1 and Name=a, with an index ByID on ID.
class DataSetFieldsTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        const auto [output, status] = probe_test::RunProbeOutput(
            {"create", Dir(), "T", "ID:INTEGER,Name:VARCHAR(20),Notes:MEMO", "--index", "ByID:ID"});
        ASSERT_EQ(status, 0) << output;
        ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "T", "ID=1;Name=a"}).second, 0);
    }
    // The table with its data fields and a calculated integer field Twice.
    void OpenWithCalc(TTestTable& Table) {
        Table.Bind(Dir(), "T");
        // Makes ID the only key field, which the set-key cases depend on.
        Table.IndexName = "ByID";
        // Fields are created by hand before Open so that a calculated one can stand among them;
        // the Notes column is left out. The cast gives both branches of the conditional a common
        // pointer type.
        for (const char16_t* name : {u"ID", u"Name"}) {
            TField* field = name == std::u16string(u"ID") ? static_cast<TField*>(new TIntegerField(&Table))
                                                          : new TStringField(&Table);
            // Only the string field needs a size, matching the VARCHAR(20) column.
            if (name != std::u16string(u"ID")) field->SetSize(20);
            field->SetFieldName(name);
            field->SetDataSet(&Table);
        }
        auto* twice = new TIntegerField(&Table);
        twice->SetFieldName(u"Twice");
        // The kind is set before the field joins the dataset, so that it is never taken for a
        // column of the table.
        twice->SetFieldKind(fkCalculated);
        twice->SetDataSet(&Table);
        // Gives Twice = 2 for the one row with ID=1. The assignment is accepted because the
        // handler runs in the calculated-fields state; in browse state it would be refused.
        Table.OnCalcFields = [](TDataSet* DataSet) {
            DataSet->FieldByName(u"Twice")->SetAsInteger(DataSet->FieldByName(u"ID")->AsInteger() * 2);
        };
        Table.Open();
    }
};

TEST_F(DataSetFieldsTest, WritesByStateAndFieldKind) {
    TTestTable table;
    OpenWithCalc(table);
    TField* id = table.FieldByName(u"ID");
    TField* name = table.FieldByName(u"Name");
    TField* twice = table.FieldByName(u"Twice");
    EXPECT_EQ(twice->AsInteger(), 2);
    const std::string notEditing = "Dataset is not in edit or insert mode";
    struct Row {
        const char* Case;
        TDataSetState State;
        TField* Field;
        bool ReadOnly;
        std::string Message;
    };
    // An empty message means that the write is accepted. Read-only stops a write in edit state but
    // not in filter state, and in set-key state only fields of the current index pass.
    const Row rows[] = {
        {"browse data", dsBrowse, name, false, notEditing},
        {"browse calc", dsBrowse, twice, false, notEditing},
        {"inactive-like old value", dsOldValue, name, false, notEditing},
        {"calc state data field", dsCalcFields, name, false, notEditing},
        {"set-key non-index field", dsSetKey, name, false, "Field 'Name' is not in the current index"},
        {"set-key calculated field", dsSetKey, twice, false, "Field 'Twice' is not in the current index"},
        {"edit read-only field", dsEdit, name, true, "Field 'Name' cannot be modified"},
        {"set-key index field", dsSetKey, id, false, ""},
        {"filter read-only field", dsFilter, name, true, ""},
    };
    // The filter case writes into this buffer, so it has the size of a whole record buffer and
    // outlives the loop.
    std::vector<uint8_t> filterBuffer(table.RecBufSize());
    table.FFilterBuffer = filterBuffer.data();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        row.Field->SetReadOnly(row.ReadOnly);
        int32_t value = 7;
        std::string message;
        // The edit case goes through a real Edit and Cancel; the other states are only put on for
        // the length of one call.
        if (row.State == dsEdit) {
            table.Edit();
            message = MessageOf([&] { row.Field->SetData(&value); });
            table.Cancel();
        } else {
            // The message is caught inside the state change, so no exception passes through
            // InState. The literal is four bytes long with its terminator, enough for the integer
            // key field as well.
            table.InState(row.State, [&] { message = MessageOf([&] { row.Field->SetData("xyz"); }); });
        }
        EXPECT_EQ(message, row.Message);
        // Several rows share the Name field, so the flag must not carry over to the next one.
        row.Field->SetReadOnly(false);
    }
    // The key write landed in the key buffer, not in the record.
    EXPECT_EQ(id->AsInteger(), 1);

    // Stored values: an edit writes through the cursor and tells the links.
    table.Edit();
    name->SetAsString(u"b");
    EXPECT_EQ(U8(name->AsString()), "b");
    // Null is a value of its own here, seen at once in the edited record; Cancel then brings back
    // the stored "a".
    name->Clear();
    EXPECT_TRUE(name->IsNull());
    table.Cancel();
    EXPECT_EQ(U8(name->AsString()), "a");
}

TEST_F(DataSetFieldsTest, CalculatedFieldsByBuffer) {
    TTestTable table;
    OpenWithCalc(table);
    TField* twice = table.FieldByName(u"Twice");
    int validations = 0;
    twice->OnValidate = [&](TField*) { ++validations; };
    // In the calculated-fields state a calculated field is stored without validation.
    EXPECT_EQ(twice->AsInteger(), 2);
    EXPECT_EQ(validations, 0);
    // The counter was attached after Open had already calculated, so this refresh is the
    // calculation it really watches.
    table.Refresh();
    EXPECT_EQ(twice->AsInteger(), 2);
    EXPECT_EQ(validations, 0);

    // A buffer without a calculated region: the field reads null, a write
    // changes nothing.
    std::vector<uint8_t> filterBuffer(table.RecBufSize(), 0xEE);
    table.FFilterBuffer = filterBuffer.data();
    // The buffer is filled with a pattern and copied, so a single stray byte written by the field
    // would show in the comparison.
    const std::vector<uint8_t> before = filterBuffer;
    table.InState(dsFilter, [&] {
        EXPECT_TRUE(twice->IsNull());
        int32_t value = 9;
        // The value 9 is dropped silently: no exception, and the field still reads null.
        twice->SetData(&value);
        EXPECT_TRUE(twice->IsNull());
    });
    EXPECT_EQ(filterBuffer, before);
    // A write without a value clears the value-present byte.
    table.AutoCalcFields = false;  // no recalculation after the write
    // Were automatic calculation still on, the handler could put 2 back before the null is seen.
    table.Edit();
    twice->SetData(nullptr);
    EXPECT_TRUE(twice->IsNull());
    table.Cancel();
}

TEST_F(DataSetFieldsTest, OldValuesCannotBeSet) {
    TTestTable table;
    OpenWithCalc(table);
    table.Edit();
    // Old values are refused even though the dataset is in edit state, and with another message
    // than SetData gives in the old-value state.
    EXPECT_EQ(MessageOf([&] { table.SetStateFieldValue(dsOldValue, table.FieldByName(u"Name"), Variant(u"x")); }),
              "Field 'Name' cannot be modified");
    table.Cancel();
}

TEST_F(DataSetFieldsTest, RecordIdHashAndBlobData) {
    TTestTable table;
    // No fields are created by hand this time, so Open supplies them all, including Notes.
    table.Bind(Dir(), "T");
    table.Open();
    const int32_t id = table.RecordID();
    EXPECT_GT(id, 0);
    const std::string hash = U8(table.RecordHash());
    // Sixteen bytes written as upper-case hexadecimal digits.
    ASSERT_EQ(hash.size(), 32u);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    table.Edit();
    // Changes only the record being edited, so Cancel restores the former ID.
    table.SetRecordID(id + 100);
    EXPECT_EQ(table.RecordID(), id + 100);
    table.Cancel();
    EXPECT_EQ(table.RecordID(), id);

    table.Append();
    table.FieldByName(u"ID")->SetAsInteger(2);
    const auto notes = table.FieldByName(u"Notes")->FieldNo();
    int32_t size = 0;
    // The BLOB is written through the cursor into the active record buffer, and it has to be
    // opened before data is put. All this happens between Append and Post, so that Post stores it
    // with the new row.
    table.Handle()->OpenBlob(static_cast<uint16_t>(notes), table.Active(), 2, false, false, size);
    table.Handle()->PutBlob(static_cast<uint16_t>(notes), table.Active(), 0, "hello", 5, false);
    table.Post();
    // Deliberately too short: the call must enlarge it from 2 bytes to the 5 of "hello" and return
    // that length.
    std::vector<uint8_t> data(2, 0);
    EXPECT_EQ(table.GetBlobFieldData(notes, data), 5);
    ASSERT_EQ(data.size(), 5u);
    EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
    table.FlushBuffers();
    table.Close();
    std::vector<uint8_t> none;
    // On a closed dataset the result is 0 bytes, not an exception.
    EXPECT_EQ(table.GetBlobFieldData(notes, none), 0);
}

TEST_F(DataSetFieldsTest, BcdToNativeForm) {
    CreateTable("B", "Amount:BCD(10,2)");
    TTestTable table;
    table.Bind(Dir(), "B");
    table.Open();
    TField* amount = table.FieldByName(u"Amount");
    platform::Currency value = 123456;  // 12.3456
    // The filler differs from zero, so bytes that the conversion leaves unwritten would be
    // noticed.
    std::vector<uint8_t> native(BcdRecordSize, 0xCC);
    // The last argument gives the direction: true to the native form, false back to currency.
    table.DataConvert(amount, &value, native.data(), true);
    TBcd expected{};
    // The field's size is its number of decimals, 2 here. So 12.3456 is cut to 12.34, or 123400 in
    // currency units; rounding would have given 123500.
    CurrToBCD(value, expected, 32, amount->Size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), native.begin()));
    platform::Currency back = 0;
    table.DataConvert(amount, native.data(), &back, false);
    EXPECT_EQ(back, 123400);  // two decimals kept

    // The same cut has to happen when the value passes through a stored record.
    table.Append();
    amount->SetAsCurrency(value);
    table.Post();
    EXPECT_EQ(amount->AsCurrency(), 123400);
}

}  // namespace
}  // namespace dataset_test
