// Field native buffers (the engine's layouts) and their values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/db/defs/index_defs.h"
#include "platform/db/fields/field_classes.h"
#include "tests/platform/db/memory_dataset.h"

namespace platform::testing {
namespace {

// One row with a column for each kind of field. Stored takes the position in the list below: D is
// 0, T 1, DT 2, S 3, B 4, L 5, F 6, M 7 and C 8.
class FieldBytesTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = std::make_unique<TMemoryDataSet>(
            nullptr, std::vector<Column>{{u"D", ftDate},      {u"T", ftTime},       {u"DT", ftDateTime},
                                         {u"S", ftString, 20}, {u"B", ftBCD, 2},     {u"L", ftLargeint},
                                         {u"F", ftBoolean},   {u"M", ftMemo},       {u"C", ftCurrency}});
        // No values are given, so the columns start out null.
        data->AddRow({});
        data->Open();
    }
    // The data bytes of a column in the stored row.
    uint8_t* Stored(int Column) { return data->RowImage(0).data() + data->ColumnOffset(Column) + 1; }
    TField* F(const char16_t* Name) { return data->FieldByName(Name); }
    std::unique_ptr<TMemoryDataSet> data;
};

TEST_F(FieldBytesTest, DatesAndTimesReadTheEngineForms) {
    // The row image is changed behind the dataset's back, so it is closed first; the later Open
    // then reads the new bytes into the buffers.
    data->Close();
    // Dates are stored as a day count in which 693594 is 1899-12-30, the day that TDateTime counts
    // as 0.
    WriteLE<int32_t>(Stored(0), 0, 693594);
    // The byte in front of the data tells whether the column holds a value. It must be set as
    // well, because the row was added with nulls.
    data->RowImage(0)[data->ColumnOffset(0)] = 1;
    // Times are milliseconds since midnight: 12:34:56 is 45296 seconds, and 7 ms more make
    // 45296007.
    WriteLE<int32_t>(Stored(1), 0, 45296007);
    data->RowImage(0)[data->ColumnOffset(1)] = 1;
    // A date with time is one double, the day count times 86400000 plus the milliseconds of the
    // day.
    WriteLE<double>(Stored(2), 0, 693594.0 * 86400000 + 45296007);
    data->RowImage(0)[data->ColumnOffset(2)] = 1;
    data->Open();

    int y, m, d, h, n, s, ms;
    DecodeDate(F(u"D")->AsDateTime(), y, m, d);
    EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({1899, 12, 30}));
    EXPECT_EQ(F(u"D")->AsDateTime(), 0.0);
    EXPECT_EQ(F(u"D")->AsString(), u"1899/12/30");
    DecodeTime(F(u"T")->AsDateTime(), h, n, s, ms);
    EXPECT_EQ(std::vector<int>({h, n, s, ms}), std::vector<int>({12, 34, 56, 7}));
    EXPECT_EQ(F(u"T")->AsString(), u"12:34:56.007");
    // The 7 ms are stored here too, but the text of this type stops at whole seconds, unlike that
    // of the time field.
    EXPECT_EQ(F(u"DT")->AsString(), u"1899/12/30 12:34:56");
    EXPECT_EQ(F(u"DT")->Value().VarType(), varDate);

    data->Edit();
    F(u"D")->SetAsDateTime(EncodeDate(2024, 2, 29));
    F(u"T")->SetAsString(u"23:59:59.999");
    F(u"DT")->SetAsDateTime(EncodeDate(1, 1, 1));
    data->Post();
    // 2024-02-29 is day 45351 from 1899-12-30, and 45351 + 693594 = 738945.
    EXPECT_EQ(ReadLE<int32_t>(Stored(0)), 738945);
    // One millisecond short of the 86400000 in a day.
    EXPECT_EQ(ReadLE<int32_t>(Stored(1)), 86399999);
    // The first of January of year 1 is day 1, not day 0, so it is stored as one full day of
    // milliseconds.
    EXPECT_EQ(ReadLE<double>(Stored(2)), 86400000.0);
}

TEST_F(FieldBytesTest, Cp932TextRoundTripsAndIsCutToSize) {
    const AnsiString hyo = "\x95\x5C";  // 表: trail byte is a backslash
    data->Edit();
    // A real backslash stands between two characters whose second byte has the same value, so code
    // that goes byte by byte would see three backslashes.
    F(u"S")->SetAsAnsiString(hyo + "\\" + hyo);
    data->Post();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Stored(3))), hyo + "\\" + hyo);
    EXPECT_EQ(F(u"S")->AsAnsiString(), hyo + "\\" + hyo);
    EXPECT_EQ(F(u"S")->AsString(), u"表\\表");

    data->Edit();
    F(u"S")->SetAsString(u"abcdefghijklmnopqrstuvwxyz");
    data->Post();
    // The column holds 20 characters, so the 26 letters end at t without an error.
    EXPECT_EQ(F(u"S")->AsString(), u"abcdefghijklmnopqrst");
    data->Edit();
    // 19 digits and a two-byte character make 21 bytes. Cutting at 20 would leave a lone 0x95, so
    // the whole character is dropped and 19 bytes remain.
    F(u"S")->SetAsAnsiString("1234567890123456789" + hyo);  // the double-byte character would straddle
    data->Post();
    EXPECT_EQ(F(u"S")->AsAnsiString(), "1234567890123456789");
}

TEST_F(FieldBytesTest, BcdConvertsToCurrencyAndBack) {
    data->Edit();
    // Currency is an integer count of ten-thousandths. The extra digits are cut off and not
    // rounded, which would have given -123.46.
    F(u"B")->SetAsCurrency(-1234567);  // -123.4567 kept with 2 places
    data->Post();
    // Byte 0 holds the precision, 32 digits. Byte 1 holds the number of places, with 0x80 added
    // for a negative value.
    EXPECT_EQ(Stored(4)[0], 32);
    EXPECT_EQ(Stored(4)[1], 0x80 | 2);
    EXPECT_EQ(F(u"B")->AsCurrency(), -1234500);
    EXPECT_EQ(F(u"B")->AsString(), u"-123.45");
    EXPECT_EQ(F(u"B")->Value().VarType(), varCurrency);

    TBcd bcd{};
    // Zero, the smallest step of 0.0001, minus one, and a number of 18 digits with both signs.
    // Four places match the scale of Currency, so nothing is cut and the values must come back
    // unchanged.
    for (Currency value : {Currency{0}, Currency{1}, Currency{-10000}, Currency{922337203685477580},
                           Currency{-922337203685477580}}) {
        CurrToBCD(value, bcd, 32, 4);
        Currency back = 0;
        ASSERT_TRUE(BCDToCurr(bcd, back));
        EXPECT_EQ(back, value);
    }
    // Two digits share a byte, and neither A nor B is a decimal digit, so the conversion returns
    // false.
    bcd[2] = 0xAB;  // not a digit
    Currency back = 0;
    EXPECT_FALSE(BCDToCurr(bcd, back));
}

TEST_F(FieldBytesTest, OtherTypesKeepTheirWidthsAndKinds) {
    data->Edit();
    // Minus 2 to the 40th needs more than 32 bits, which is what makes AsInteger throw below.
    F(u"L")->SetAsLargeInt(-(int64_t{1} << 40));
    F(u"F")->SetAsBoolean(true);
    F(u"C")->SetAsFloat(12.5);
    data->Post();
    EXPECT_EQ(ReadLE<int64_t>(Stored(5)), -(int64_t{1} << 40));
    // A boolean takes two bytes in the record, not one.
    EXPECT_EQ(ReadLE<uint16_t>(Stored(6)), 1);
    EXPECT_EQ(ReadLE<double>(Stored(8)), 12.5);
    EXPECT_EQ(F(u"L")->Value().VarType(), varInt64);
    EXPECT_EQ(F(u"F")->AsString(), u"True");
    EXPECT_THROW(F(u"F")->AsDateTime(), EDatabaseError);
    EXPECT_THROW(F(u"L")->AsInteger(), EDatabaseError);  // does not fit 32 bits
}

TEST_F(FieldBytesTest, BlobFieldsLoadAndSaveThroughTheBlobStream) {
    TField* memo = F(u"M");
    EXPECT_TRUE(memo->IsNull());
    data->Edit();
    TMemoryStream source;
    const std::string text = "\x93\xFA\x8B\x4C";  // 日記
    // These are raw code page 932 bytes. The blob keeps them as they are, and decoding happens
    // when the field is read as text.
    source.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    static_cast<TBlobField*>(memo)->LoadFromStream(source);
    EXPECT_TRUE(memo->Modified());
    data->Post();
    EXPECT_FALSE(memo->IsNull());
    EXPECT_EQ(memo->AsString(), u"日記");
    TMemoryStream saved;
    static_cast<TBlobField*>(memo)->SaveToStream(saved);
    // Saving returns the same four bytes that were loaded, with no conversion and no terminator
    // added.
    EXPECT_EQ(std::string(saved.Data().begin(), saved.Data().end()), text);
    EXPECT_THROW(memo->SetAsString(u"x"), EDatabaseError);  // not editing
}

TEST(NarrowFieldTest, FieldNarrowerThanItsColumnReadsWithoutOverrun) {
    TMemoryDataSet data(nullptr, {{u"NAME", ftString, 40}});
    data.AddRow({u"abcdefghijklmnopqrstuvwxyz0123456789ABCD"});
    auto* name = new TStringField(&data);
    // The field is declared with 5 characters over a column of 40, as happens when a table is
    // widened after its fields were set up.
    name->SetSize(5);
    name->SetFieldName(u"NAME");
    name->SetDataSet(&data);
    data.Open();
    // The read buffer follows the column's 41 bytes, not the field's 6.
    EXPECT_EQ(name->AsString(), u"abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    data.Edit();
    // Writing goes by the field's size and not the column's, so ten digits are cut to five
    // although the column has room for them.
    name->SetAsString(u"0123456789");
    data.Post();
    EXPECT_EQ(name->AsString(), u"01234");
}

TEST(FieldDefsTest, DefinitionsFindAndRefuse) {
    TMemoryDataSet data(nullptr, {{u"ID", ftInteger}, {u"NAME", ftString, 10}});
    // Fills the definitions from the dataset without opening it.
    data.FieldDefs().Update();
    EXPECT_EQ(data.FieldDefs().Count(), 2);
    EXPECT_EQ(data.FieldDefs().Find(u"name")->Size(), 10);
    EXPECT_THROW(data.FieldDefs().Find(u"none"), EDatabaseError);
    // A definition without a name is refused, and the count below shows that no half-made entry
    // stays in the list.
    EXPECT_THROW(data.FieldDefs().Add(u"", ftString, 5), EDatabaseError);
    EXPECT_EQ(data.FieldDefs().Count(), 2);
    // The type can be listed as a definition; the error comes only when a field is to be made from
    // it.
    TFieldDef* odd = data.FieldDefs().Add(u"ODD", ftADT);
    EXPECT_THROW(odd->CreateField(&data), EDatabaseError);

    TIndexDefs indexes(&data);
    indexes.SetUpdated(true);
    indexes.Add(u"ByDate", u"Date;Time", ixUnique);
    indexes.Add(u"ByDateOnly", u"Date", ixCaseInsensitive);
    // Index names must differ by more than case.
    EXPECT_THROW(indexes.Add(u"bydate", u"X", 0), EDatabaseError);
    // ByDate also starts with this field and comes first in the list, but an index on exactly the
    // fields asked for is preferred.
    EXPECT_EQ(indexes.GetIndexForFields(u"date", false)->Name(), u"ByDateOnly");
    // With the exact match gone, an index that begins with the field is good enough, so ByDate is
    // found.
    indexes.Delete(1);
    EXPECT_EQ(indexes.GetIndexForFields(u"Date", false)->Name(), u"ByDate");
    // Whole field names are compared: Dat begins the text Date but is no field of either index.
    // The Get form returns null for this and the Find form throws.
    EXPECT_EQ(indexes.GetIndexForFields(u"Dat", false), nullptr);
    EXPECT_THROW(indexes.FindIndexForFields(u"Dat"), EDatabaseError);
    EXPECT_THROW(indexes.Find(u"none"), EDatabaseError);
    EXPECT_EQ(indexes.Find(u"bydate")->Options(), ixUnique);
}

TEST(FieldValidateTest, OnValidateSeesTheNewValueAndCanRefuseIt) {
    TMemoryDataSet data(nullptr, {{u"N", ftInteger}});
    data.AddRow({1});
    data.Open();
    TField* n = data.FieldByName(u"N");
    std::vector<int> seen;
    // Called while the new value is being set, and reading the field inside it gives that value
    // and not the old one. Throwing here refuses the value.
    n->OnValidate = [&](TField* f) {
        seen.push_back(f->AsInteger());
        if (f->AsInteger() < 0) DatabaseError(u"negative");
    };
    int changes = 0;
    n->OnChange = [&](TField*) { ++changes; };
    data.Edit();
    n->SetAsInteger(5);
    EXPECT_THROW(n->SetAsInteger(-1), EDatabaseError);
    // The refused -1 leaves the earlier 5 in place, and OnChange does not run for it, so changes
    // stays at 1.
    EXPECT_EQ(n->AsInteger(), 5);
    EXPECT_EQ(seen, (std::vector<int>{5, -1}));
    EXPECT_EQ(changes, 1);
    // OldValue is the 1 from before Edit, not the 5 set in between, and Cancel brings it back.
    EXPECT_EQ(n->OldValue().AsInteger(), 1);
    data.Cancel();
    EXPECT_EQ(n->AsInteger(), 1);
}

}  // namespace
}  // namespace platform::testing
