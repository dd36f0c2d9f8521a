// Locate and Lookup: partial and case-insensitive text, several fields from
// a variant array, null values, Japanese text compared by its bytes, the
// events and the visible record, and the failures.
#include <gtest/gtest.h>

#include "platform/db/fields/field_classes.h"
#include "tests/engine/dataset/keys/keys_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;

TEST_F(KeysTest, LocateByCaseAndResult) {
    struct Row {
        const char* Case;
        const char16_t* Fields;
        Variant Values;
        TLocateOptions Options;
        int ID;  // 0: not found
    };
    const Row rows[] = {
        {"equal text", u"Name", Variant(u"banana"), 0, 3},
        {"prefix without loPartialKey", u"Name", Variant(u"ban"), 0, 0},
        {"prefix with loPartialKey", u"Name", Variant(u"ban"), loPartialKey, 3},
        {"other case", u"Name", Variant(u"APPLE"), 0, 0},
        {"other case with loCaseInsensitive", u"Name", Variant(u"APPLE"), loCaseInsensitive, 1},
        {"both options", u"Name", Variant(u"apr"), loCaseInsensitive | loPartialKey, 2},
        {"trailing blank kept for a partial key", u"Name", Variant(u"apple "), loPartialKey, 0},
        // Two characters of a value are four bytes: 日光 shares only the first.
        {"Japanese prefix", u"Name", Variant(u"日本"), loPartialKey, 5},
        {"Japanese whole value", u"Name", Variant(u"日光"), 0, 6},
        {"two fields from an array", u"Grp;Name",
         Variant::FromArray({Variant(2), Variant(u"cherry")}), 0, 4},
        {"two fields without a match", u"Grp;Name",
         Variant::FromArray({Variant(1), Variant(u"cherry")}), 0, 0},
        {"indexed fields from an array", u"Grp;ID", Variant::FromArray({Variant(3), Variant(6)}), 0, 6},
        {"null value", u"Name", Variant::Null(), 0, 7},
        {"null in an array", u"Grp;Name", Variant::FromArray({Variant(4), Variant::Null()}), 0, 7},
        {"64-bit integer value", u"ID", Variant::FromInt64(5), 0, 5},
        {"no match", u"ID", Variant(99), 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        TTestTable table;
        OpenT(table);
        MoveToId(table, 2);
        int before = 0;
        int after = 0;
        table.BeforeScroll = [&](TDataSet*) { ++before; };
        table.AfterScroll = [&](TDataSet*) { ++after; };
        EXPECT_EQ(table.Locate(row.Fields, row.Values, row.Options), row.ID != 0);
        EXPECT_EQ(Id(table), row.ID != 0 ? row.ID : 2);
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, row.ID != 0 ? 1 : 0);
        EXPECT_EQ(table.State(), dsBrowse);
        EXPECT_FALSE(table.Handle()->GetSuppressFieldTrimming());
    }
}

TEST_F(KeysTest, LookupLeavesTheVisibleRecord) {
    TTestTable table;
    OpenT(table);
    MoveToId(table, 2);
    EXPECT_EQ(table.Lookup(u"Name", Variant(u"cherry"), u"ID"), Variant(4));
    EXPECT_EQ(table.Lookup(u"Grp;ID", Variant::FromArray({Variant(3), Variant(5)}), u"ID;Name"),
              Variant::FromArray({Variant(5), Variant(u"日本語")}));
    EXPECT_TRUE(table.Lookup(u"Name", Variant(u"missing"), u"ID").IsNull());
    EXPECT_EQ(Id(table), 2);
    EXPECT_EQ(table.State(), dsBrowse);
    // The next move starts from the visible record, not from the cursor's.
    table.Next();
    EXPECT_EQ(Id(table), 3);
}

TEST_F(KeysTest, LookupComputesCalculatedFieldsOfTheRecordFound) {
    TTestTable table;
    table.Bind(Dir(), "T");
    table.IndexName = "ByGrp";
    auto* id = new TIntegerField(&table);
    id->SetFieldName(u"ID");
    id->SetDataSet(&table);
    auto* twice = new TIntegerField(&table);
    twice->SetFieldName(u"Twice");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&table);
    table.OnCalcFields = [](TDataSet* DataSet) {
        DataSet->FieldByName(u"Twice")->SetAsInteger(DataSet->FieldByName(u"ID")->AsInteger() * 2);
    };
    table.Open();
    EXPECT_EQ(table.Lookup(u"ID", Variant(6), u"Twice"), Variant(12));
    EXPECT_EQ(table.FieldByName(u"Twice")->AsInteger(), 2);
    EXPECT_EQ(table.State(), dsBrowse);
    // A field the table does not have.
    EXPECT_EQ(MessageOf([&] { table.Locate(u"Twice", Variant(2), 0); }), "項目 'Twice' が見つかりません");
    EXPECT_EQ(table.State(), dsBrowse);
}

TEST_F(KeysTest, LocateErrors) {
    TTestTable table;
    OpenT(table);
    UnicodeString many = u"ID";
    for (int i = 0; i < 128; ++i) many += u";ID";
    struct Row {
        const char* Case;
        UnicodeString Fields;
        Variant Values;
        std::string Message;
    };
    const Row rows[] = {
        {"no field", u"", Variant(1), "No fields specified for locate"},
        {"129 fields", many, Variant(1), "Too many fields for locate"},
        {"a BLOB field", u"Notes", Variant(u"x"), "Blob field 'Notes' not allowed in locate or lookup"},
        {"a BLOB field after another", u"ID;Notes", Variant::FromArray({Variant(1), Variant(u"x")}),
         "Blob field 'Notes' not allowed in locate or lookup"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        EXPECT_EQ(MessageOf([&] { table.Locate(row.Fields, row.Values, loPartialKey); }), row.Message);
        EXPECT_EQ(MessageOf([&] { table.Lookup(row.Fields, row.Values, u"ID"); }), row.Message);
        EXPECT_EQ(table.State(), dsBrowse);
        EXPECT_FALSE(table.Handle()->GetSuppressFieldTrimming());
    }
    EXPECT_FALSE(MessageOf([&] { table.Locate(u"Nope", Variant(1), 0); }).empty());
}

}  // namespace
}  // namespace dataset_test
