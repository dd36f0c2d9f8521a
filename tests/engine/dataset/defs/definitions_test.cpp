// Field and index definitions of the dataset components: the type mirror,
// the size rule, the definition collections and the conversions to and
// from the engine's definitions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/dataset/defs/definition_conversion.h"
#include "engine/dataset/defs/field_type_map.h"
#include "engine/dataset/defs/vorkel_field_defs.h"
#include "engine/dataset/defs/vorkel_index_defs.h"
#include "platform/core/exceptions.h"
#include "platform/core/text.h"
#include "platform/db/fields/field_classes.h"
#include "tests/platform/db/memory_dataset.h"

namespace {

using namespace vorkeltb;
using namespace platform;

// Runs Action and hands back the text of the platform Exception it throws, or an empty string when
// it finishes. One EXPECT_EQ can thus check a refusal by its exact message and a success by "". An
// exception of another type is not caught here and fails the test.
std::string MessageOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

UnicodeString U16(const std::string& Text) { return Utf8ToUtf16(Text); }

// Builds the values of a field for the tests. A negative Size asks for the default of the type,
// while an explicit 0 is kept as 0, so the size rule can be tried with it. FieldNo is not set
// here; tests that depend on the number assign it themselves.
TVORKELFieldValues Field(const char16_t* Name, TFieldType Type, int Size = -1) {
    TVORKELFieldValues values;
    values.Name = Name;
    values.DataType = Type;
    values.Size = Size < 0 ? DefaultFieldSize(Type) : Size;
    return values;
}

TEST(FieldSizeRule, AcceptsAndRefusesByType) {
    const std::string invalid = "項目の大きさが不正です";
    struct Case {
        TFieldType type;
        int size;
        bool valid;
    };
    // The pairs sit on the edges of each range: strings take 1 to 512, BCD takes 0 to 32, and
    // integers and memos accept nothing but 0. A BCD size of 0 is therefore valid where a string
    // or GUID size of 0 is not.
    const Case cases[] = {
        {ftString, 0, false},   {ftString, 1, true},     {ftString, 512, true},    {ftString, 513, false},
        {ftBytes, 16, true},    {ftVarBytes, 513, false}, {ftFixedChar, 20, true}, {ftGuid, 38, true},
        {ftGuid, 0, false},     {ftBCD, 0, true},         {ftBCD, 32, true},       {ftBCD, 33, false},
        {ftInteger, 0, true},   {ftInteger, 4, false},    {ftMemo, 0, true},       {ftMemo, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " size " + std::to_string(c.size));
        // A valid pair must give an empty message, so a size refused by mistake shows the text of
        // the refusal in the test output.
        EXPECT_EQ(MessageOf([&] { CheckFieldSize(c.type, c.size); }), c.valid ? "" : invalid);
    }
}

TEST(FieldTypeMirror, EngineTypesBecomePlatformTypes) {
    struct Case {
        uint8_t type, subtype;
        TFieldType expected;
    };
    // The subtype can override the type: 31 gives ftFixedChar under both 1 and 9, and 50 gives
    // ftGuid under both 1 and 15. Under type 3, subtypes 22, 24 and 33 are memos and 26 is a
    // graphic, while the other listed ones fall back to ftBlob. Types 14 and 24 have no
    // counterpart and become ftUnknown.
    const Case cases[] = {
        {0, 0, ftUnknown},    {1, 0, ftString},      {1, 31, ftFixedChar}, {1, 50, ftGuid},
        {9, 31, ftFixedChar}, {15, 50, ftGuid},      {15, 0, ftVarBytes},  {2, 0, ftDate},
        {4, 0, ftBoolean},    {5, 0, ftSmallint},    {6, 0, ftInteger},    {6, 29, ftAutoInc},
        {7, 0, ftFloat},      {7, 21, ftCurrency},   {8, 0, ftBCD},        {10, 0, ftTime},
        {11, 0, ftDateTime},  {12, 0, ftWord},       {13, 0, ftInteger},   {14, 0, ftUnknown},
        {18, 0, ftLargeint},  {19, 0, ftLargeint},   {23, 0, ftDataSet},   {24, 0, ftUnknown},
        {3, 0, ftBlob},       {3, 22, ftMemo},       {3, 24, ftMemo},      {3, 26, ftGraphic},
        {3, 27, ftBlob},      {3, 33, ftMemo},       {3, 36, ftBlob},      {3, 40, ftBlob},
    };
    for (const Case& c : cases) {
        // std::to_string widens the uint8_t values to int, so the trace reads "1/31"; streaming
        // them directly would print characters.
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subtype));
        EXPECT_EQ(EngineTypeToFieldType(c.type, c.subtype), c.expected);
    }
}

TEST(FieldTypeMirror, PlatformTypesGoToEngineAndBack) {
    // Every type with an engine column comes back as itself.
    const TFieldType roundTrip[] = {ftString, ftSmallint, ftInteger,  ftWord,  ftBoolean,  ftFloat,
                                    ftCurrency, ftBCD,    ftDate,     ftTime,  ftDateTime, ftBytes,
                                    ftVarBytes, ftAutoInc, ftBlob,    ftMemo,  ftGraphic,  ftFixedChar,
                                    ftLargeint, ftADT,    ftArray,    ftReference, ftDataSet, ftGuid};
    for (TFieldType type : roundTrip) {
        uint8_t dataType = 0, subType = 0;
        FieldTypeToEngineType(type, dataType, subType);
        EXPECT_EQ(EngineTypeToFieldType(dataType, subType), type) << type;
    }
    // These types do not come back as themselves: ftFmtMemo is stored as 3/22, which reads back as
    // ftMemo, and ftWideString as 1/0, which reads back as ftString. Starting from 9/9 shows that
    // both outputs are written.
    uint8_t dataType = 9, subType = 9;
    FieldTypeToEngineType(ftFmtMemo, dataType, subType);
    EXPECT_EQ(dataType, 3);
    EXPECT_EQ(subType, 22);
    FieldTypeToEngineType(ftWideString, dataType, subType);
    EXPECT_EQ(dataType, 1);
    // The subtype still holds 22 from the call before, so a 0 here proves that a plain type clears
    // it.
    EXPECT_EQ(subType, 0);
    // A type without an engine column is not refused with an exception; it yields data type 0,
    // which the mirror reads as ftUnknown.
    FieldTypeToEngineType(ftVariant, dataType, subType);
    EXPECT_EQ(dataType, 0);
    FieldTypeToEngineType(ftSingle, dataType, subType);
    EXPECT_EQ(dataType, 0);
}

TEST(FieldDefinitionConversion, EngineFieldsBecomeValues) {
    struct Case {
        uint8_t type, subtype;
        uint16_t length;
        uint8_t decimals;
        TFieldType expectedType;
        int expectedSize;
    };
    // Size is drawn from a different engine member depending on the type: {1, 31, 10, 0} takes the
    // length and gives 10, while {8, 0, 0, 4} takes the decimals and gives 4. Types of fixed size
    // and blobs give 0.
    const Case cases[] = {
        {1, 31, 10, 0, ftFixedChar, 10},  {1, 50, 38, 0, ftGuid, 38}, {6, 29, 0, 0, ftAutoInc, 0},
        {7, 21, 0, 0, ftCurrency, 0},     {8, 0, 0, 4, ftBCD, 4},      {3, 22, 0, 0, ftMemo, 0},
        {3, 26, 0, 0, ftGraphic, 0},      {15, 0, 30, 0, ftVarBytes, 30},
    };
    for (const Case& c : cases) {
        vorkelcn::TVORKELFieldDefinition definition;
        definition.FieldNum = 3;
        // Engine definitions hold their texts in the ANSI code page and the dataset side holds
        // UTF-16, so Japanese text is used to show that the name and description are really
        // converted.
        definition.FieldName = Utf8ToAnsi("名前");
        definition.DataType = c.type;
        definition.SubType = c.subtype;
        definition.Length = c.length;
        definition.Decimals = c.decimals;
        definition.Required = true;
        definition.Description = Utf8ToAnsi("説明");
        definition.Default = "1";
        definition.CharCase = vorkelcn::fcUpperCase;
        definition.Compression = 5;
        const TVORKELFieldValues values = EngineFieldToValues(definition);
        EXPECT_EQ(values.DataType, c.expectedType);
        EXPECT_EQ(values.Size, c.expectedSize);
        EXPECT_EQ(values.FieldNo, 3);
        EXPECT_EQ(values.Name, U16("名前"));
        EXPECT_EQ(values.Description, U16("説明"));
        EXPECT_EQ(values.DefaultValue, u"1");
        EXPECT_TRUE(values.Required);
        EXPECT_EQ(values.CharCase, vorkelcn::fcUpperCase);
        EXPECT_EQ(values.Compression, 5);
    }
}

TEST(FieldDefinitionConversion, ValuesBecomeEngineFieldsWithTextsCutAtCharacters) {
    TVORKELFieldValues values = Field(u"", ftGuid);
    // 31 double-byte characters are 62 bytes: 30 of them fit; a leading
    // single-byte one leaves room for only 29 more.
    std::string longName;
    for (int i = 0; i < 31; ++i) longName += "あ";
    values.Name = U16("a" + longName);
    // Both texts exceed the 100 bytes the engine keeps, one by far and one by a single character,
    // and both must be cut without an exception.
    values.Description = UnicodeString(150, u'x');
    values.MinValue = UnicodeString(101, u'1');
    values.FieldNo = 7;
    vorkelcn::TVORKELFieldDefinition definition = ValuesToEngineField(values);
    // One byte for "a" plus 29 characters of two bytes makes 59. Filling the 60th byte would store
    // half a character, so the cut falls one byte short of the limit.
    EXPECT_EQ(definition.FieldName.size(), 59u);
    // substr counts UTF-16 units, not bytes: "a" and 29 double-byte characters are 30 units.
    // Converting the cut name back must give just these, with no broken character at the end.
    EXPECT_EQ(AnsiToUnicode(definition.FieldName), values.Name.substr(0, 30));
    EXPECT_EQ(definition.Description.size(), 100u);
    EXPECT_EQ(definition.Minimum.size(), 100u);
    EXPECT_EQ(definition.DataType, 1);
    EXPECT_EQ(definition.SubType, 50);
    EXPECT_EQ(definition.Length, 38);
    EXPECT_EQ(definition.FieldNum, 7);

    values.Name = U16(longName);
    // Without the single-byte start, 30 characters of two bytes fill the 60 bytes exactly.
    EXPECT_EQ(ValuesToEngineField(values).FieldName.size(), 60u);

    values = Field(u"Amount", ftBCD, 2);
    definition = ValuesToEngineField(values);
    EXPECT_EQ(definition.DataType, 8);
    // The reverse of the reading direction: for ftBCD the size 2 goes into Decimals and Length
    // stays 0.
    EXPECT_EQ(definition.Decimals, 2);
    EXPECT_EQ(definition.Length, 0);
}

TEST(VORKELFieldDefs, TypeSetsDefaultSizeAndSizeRuleApplies) {
    TVORKELFieldDefs defs(nullptr);
    TVORKELFieldDef* def = defs.Add(Field(u"Name", ftString, 100));
    EXPECT_EQ(def->Size(), 100);
    // Assigning a type resets the size to that type's default even when the type stays the same:
    // 100 drops to 20 here. Code that wants its own size must set the type first and the size
    // afterwards.
    def->SetDataType(ftString);
    EXPECT_EQ(def->Size(), 20);
    def->SetDataType(ftGuid);
    EXPECT_EQ(def->Size(), 38);
    def->SetDataType(ftInteger);
    EXPECT_EQ(def->Size(), 0);
    EXPECT_EQ(MessageOf([&] { def->SetSize(4); }), "項目の大きさが不正です");

    // Required is also visible as the faRequired bit of Attributes, so the two have to change
    // together.
    def->SetRequired(true);
    EXPECT_TRUE((def->Attributes() & faRequired) != 0);
    def->SetRequired(false);
    EXPECT_FALSE(def->Required());
}

TEST(VORKELFieldDefs, FailedAddsLeaveNoItemAndFindNamesTheField) {
    TVORKELFieldDefs defs(nullptr);
    defs.Add(Field(u"A", ftInteger));
    EXPECT_EQ(MessageOf([&] { defs.Add(Field(u"", ftInteger)); }), "項目名がありません");
    EXPECT_EQ(MessageOf([&] { defs.Add(Field(u"B", ftString, 513)); }), "項目の大きさが不正です");
    // Creating a definition straight into the collection follows the same rule as Add: a refused
    // size must not leave a half-made item behind.
    EXPECT_EQ(MessageOf([&] { TVORKELFieldDef::Create(&defs, Field(u"C", ftBCD, 33)); }),
              "項目の大きさが不正です");
    // Three additions failed after "A" went in, so the count must still be 1.
    EXPECT_EQ(defs.Count(), 1);

    TVORKELFieldValues values = Field(u"B", ftMemo);
    values.FieldNo = 2;
    values.Description = u"memo";
    TVORKELFieldDef* inserted = defs.Insert(0, values);
    EXPECT_EQ(defs.Items(0), inserted);
    // Names are looked up without regard to case: "b" finds the field "B". Find raises an
    // exception for an unknown name instead of returning null.
    EXPECT_EQ(defs.Find(u"b"), inserted);
    EXPECT_EQ(inserted->Description(), u"memo");
    EXPECT_EQ(MessageOf([&] { defs.Find(u"Z"); }), "項目 'Z' が見つかりません");

    // Copies keep the engine's extras.
    TVORKELFieldDefs copy(nullptr);
    copy.Assign(&defs);
    // ASSERT stops the test here, since Items(0) below needs a filled list.
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(0)->Description(), u"memo");
    EXPECT_EQ(copy.Items(0)->FieldNo(), 2);
    EXPECT_EQ(copy.Items(0)->DataType(), ftMemo);
}

TEST(VORKELFieldDefs, CreateFieldUsesTheDatasetsFieldClass) {
    platform::testing::TMemoryDataSet dataSet(nullptr, {});
    TVORKELFieldDefs defs(&dataSet);
    TVORKELFieldValues values = Field(u"Code", ftFixedChar, 8);
    values.Required = true;
    TVORKELFieldDef* def = defs.Add(values);
    TField* field = def->CreateField(&dataSet);
    // A fixed-length string has no field class of its own here; it is a TStringField with
    // FixedChar set.
    auto* text = dynamic_cast<TStringField*>(field);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->FixedChar());
    EXPECT_EQ(field->FieldName(), u"Code");
    EXPECT_EQ(field->Size(), 8);
    EXPECT_TRUE(field->Required());

    // The list accepts a field of unknown type. The refusal comes only when a field object has to
    // be made from it, as there is no class to choose.
    TVORKELFieldDef* unknown = defs.Add(Field(u"Odd", ftUnknown));
    EXPECT_EQ(MessageOf([&] { unknown->CreateField(&dataSet); }), "項目 'Odd' の型がわかりません");

    // The platform's definitions take number, name, type, size and attributes.
    TFieldDef* platformDef = dataSet.FieldDefs().AddFieldDef();
    def->AssignTo(platformDef);
    EXPECT_EQ(platformDef->Name(), u"Code");
    EXPECT_EQ(platformDef->DataType(), ftFixedChar);
    EXPECT_EQ(platformDef->Size(), 8);
    EXPECT_TRUE(platformDef->Required());
}

// Supplies a field list of A, Date and Time, numbered 1 to 3, and an empty index list. Index
// conversion translates between names and these numbers, so the expected key numbers in the tests
// follow from the order in SetUp.
class IndexDefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        int number = 0;
        for (const char16_t* name : {u"A", u"Date", u"Time"}) {
            TVORKELFieldValues values = Field(name, ftInteger);
            // Numbers start at 1 and are assigned by hand, because Field leaves them unset.
            values.FieldNo = ++number;
            fields_.Add(values);
        }
    }

    // Adds through the collection, so its checks apply, and an exception from Add reaches the
    // caller. The returned definition belongs to the list; tests do not delete it.
    TVORKELIndexDef* AddIndex(const char16_t* Name, const char16_t* Fields, TIndexOptions Options = 0) {
        TVORKELIndexValues values;
        values.Name = Name;
        values.Fields = Fields;
        values.Options = Options;
        return indexes_.Add(values);
    }

    TVORKELFieldDefs fields_{nullptr};
    TVORKELIndexDefs indexes_{nullptr};
};

TEST_F(IndexDefsTest, KeyFieldsGoToEngineAndBack) {
    TVORKELIndexValues values;
    values.Name = u"ByA";
    // RecordID is not among the fixture's fields, yet it is a valid key field with a reserved
    // number.
    values.Fields = u"A;RecordID";
    values.DescFields = u"a";
    values.Options = ixUnique | ixCaseInsensitive;
    values.Compression = vorkelcn::icFull;
    values.NoKeyStatistics = true;
    const vorkelcn::TVORKELIndexDefinition definition = ValuesToEngineIndex(values, fields_);
    ASSERT_EQ(definition.KeyFieldCount, 2);
    EXPECT_EQ(definition.KeyFields[0], 1);
    // The reserved number of RecordID is -1 as a signed 16-bit value; the cast makes the
    // comparison against 65535 hold.
    EXPECT_EQ(static_cast<uint16_t>(definition.KeyFields[1]), 65535);
    // Descending order is kept per key field. The lower-case "a" in DescFields matched field A,
    // and the overall KeyDescending flag stays false since the option was not given.
    EXPECT_TRUE(definition.KeyDescendingFields[0]);
    EXPECT_FALSE(definition.KeyDescendingFields[1]);
    EXPECT_TRUE(definition.KeyUnique);
    EXPECT_TRUE(definition.KeyCaseInsensitive);
    EXPECT_FALSE(definition.KeyDescending);
    EXPECT_EQ(definition.KeyCompressionType, vorkelcn::icFull);
    EXPECT_TRUE(definition.NoKeyStatistics);

    // The second argument is the position of the index: 0 makes it the primary one and adds
    // ixPrimary, which the values did not have. The check with position 1 below shows the option
    // missing.
    TVORKELIndexValues back = EngineIndexToValues(definition, 0, fields_);
    EXPECT_EQ(back.Name, u"ByA");
    EXPECT_EQ(back.Fields, u"A;RecordID");
    // Names are rebuilt from the field list, so the "a" given above returns in the list's own
    // spelling, "A".
    EXPECT_EQ(back.DescFields, u"A");
    EXPECT_EQ(back.Options, ixPrimary | ixUnique | ixCaseInsensitive);
    EXPECT_EQ(back.Compression, vorkelcn::icFull);
    EXPECT_TRUE(back.NoKeyStatistics);
    EXPECT_EQ(EngineIndexToValues(definition, 1, fields_).Options & ixPrimary, 0);

    // RecordHash, a number past the field list (nothing), Time.
    vorkelcn::TVORKELIndexDefinition other;
    other.KeyFieldCount = 3;
    other.KeyFields[0] = -2;
    other.KeyFields[1] = 9;
    other.KeyFields[2] = 3;
    other.KeyDescending = true;
    back = EngineIndexToValues(other, 2, fields_);
    EXPECT_EQ(back.Fields, u"RecordHash;Time");
    EXPECT_EQ(back.Options, ixDescending);

    // Going to the engine, an unknown name raises an exception, whereas an unknown number coming
    // from the engine is merely left out.
    values.Fields = u"A;Missing";
    EXPECT_EQ(MessageOf([&] { ValuesToEngineIndex(values, fields_); }), "項目 'Missing' が見つかりません");

    // At most 128 key fields are taken.
    values.Fields.clear();
    values.DescFields.clear();
    // Each repeated Date counts as a key field of its own, so 130 entries overrun the limit and
    // 128 remain.
    for (int i = 0; i < 130; ++i) values.Fields += u"Date;";
    EXPECT_EQ(ValuesToEngineIndex(values, fields_).KeyFieldCount, 128);
}

TEST_F(IndexDefsTest, IndexForFieldsMatchesWholeNames) {
    TVORKELIndexDef* dateTime = AddIndex(u"DT", u"Date;Time");
    // An index also serves a request for its leading fields, so "Date;Time" answers "date",
    // whatever the case.
    EXPECT_EQ(indexes_.GetIndexForFields(u"date", false), dateTime);
    // "Dat" is the start of the text but not a whole field name, so it must not match.
    EXPECT_EQ(indexes_.GetIndexForFields(u"Dat", false), nullptr);
    // With true the caller asks for a case-insensitive index, and none has been added yet.
    EXPECT_EQ(indexes_.GetIndexForFields(u"Date", true), nullptr);
    TVORKELIndexDef* date = AddIndex(u"D", u"Date");
    // The index on exactly Date wins over "Date;Time", although that one was added first and also
    // matches.
    EXPECT_EQ(indexes_.GetIndexForFields(u"Date", false), date);
    EXPECT_EQ(indexes_.GetIndexForFields(u"Date;Time", false), dateTime);
    TVORKELIndexDef* caseless = AddIndex(u"DC", u"Date;Time;A", ixCaseInsensitive);
    // DC is the one index with ixCaseInsensitive, so it is chosen even though it has two more
    // fields than asked for.
    EXPECT_EQ(indexes_.GetIndexForFields(u"Date", true), caseless);
    EXPECT_EQ(indexes_.FindIndexForFields(u"Date"), date);
    // Time is in two indexes but leads neither, so nothing fits. GetIndexForFields would return
    // null here; FindIndexForFields raises an exception.
    EXPECT_EQ(MessageOf([&] { indexes_.FindIndexForFields(u"Time"); }), "項目 'Time' のインデックスを持っていません");
}

TEST_F(IndexDefsTest, NamesOptionsAndMessages) {
    TVORKELIndexDef* primary = AddIndex(u"", u"A", ixPrimary);
    EXPECT_EQ(primary->GetDisplayName(), u"<Primary>");
    TVORKELIndexDef* byDate = AddIndex(u"ByDate", u"Date;Time");
    EXPECT_EQ(byDate->GetDisplayName(), u"ByDate");
    // Index names must be unique regardless of case, and the refused definition must not stay in
    // the list.
    EXPECT_EQ(MessageOf([&] { AddIndex(u"bydate", u"A"); }), "インデックス名 'bydate' が重複しています");
    EXPECT_EQ(indexes_.Count(), 2);
    EXPECT_EQ(indexes_.Find(u"BYDATE"), byDate);
    EXPECT_EQ(MessageOf([&] { indexes_.Find(u"Nope"); }), "インデックス 'Nope' が見つかりません");

    // Descending without descending fields makes every key field descending;
    // descending fields add the option.
    byDate->SetOptions(ixDescending);
    EXPECT_EQ(byDate->DescFields(), u"Date;Time");
    primary->SetDescFields(u"A");
    EXPECT_NE(primary->Options() & ixDescending, 0);

    TVORKELIndexValues values;
    values.Name = u"Desc";
    values.Fields = u"Time";
    values.DescFields = u"Time";
    values.Options = ixUnique;
    TVORKELIndexDef* desc = indexes_.Add(values);
    // The rule that descending fields bring the option also holds when an index is added from
    // values: ixUnique alone becomes ixUnique | ixDescending.
    EXPECT_EQ(desc->Options(), ixUnique | ixDescending);
}

}  // namespace
