// The parameter collection: shared values of same-named parameters, typed
// access and type inference, lookup, equality, assignment to and from the
// platform's parameters, streams, and the engine value layout with the
// older binary "Data" form.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/params/vorkel_params.h"
#include "platform/core/exceptions.h"
#include "platform/db/params/params.h"
#include "platform/db/values/bcd.h"

namespace {

using namespace vorkeltb;
using namespace platform;

// Returns the message of a platform Exception, or an empty string when nothing was thrown, so a
// test can compare one value for both outcomes.
std::string ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

// Parameters whose names match without regard to case are one parameter to the caller: a value or
// type set through one is seen through the others. SQL that names :Day twice thus needs its value
// set once.
TEST(ParamsTest, SameNamedParametersShareOneValueAndType) {
    TVORKELParams params;
    TVORKELParam* first = params.CreateParam(ftUnknown, u"Day");
    TVORKELParam* other = params.CreateParam(ftUnknown, u"Note");
    TVORKELParam* second = params.CreateParam(ftUnknown, u"DAY");
    second->SetAsInteger(7);
    EXPECT_EQ(first->AsInteger(), 7);
    EXPECT_EQ(first->DataType(), ftInteger);
    // Items leads from a later duplicate to the first parameter of that name, so index 2 gives the
    // object created at index 0.
    EXPECT_EQ(params.Items(2), first);
    EXPECT_TRUE(other->IsNull());
    // A rename re-links on the next access.
    second->SetName(u"Other");
    // Under its new name the parameter has no link to the old value and none of its own, so it
    // reads as null. What is set on it from now on leaves the first parameter alone.
    EXPECT_TRUE(second->IsNull());
    second->SetAsString(u"x");
    EXPECT_EQ(first->AsInteger(), 7);
}

// The typed setters change the parameter's type along with its value, so one parameter can go
// through several types in turn. Getters on a null value return zero, false or empty text and do
// not raise.
TEST(ParamsTest, SettersSetTheTypeAndGettersReadNullAsEmpty) {
    TVORKELParams params;
    TVORKELParam* p = params.AddParam();
    EXPECT_EQ(p->AsInteger(), 0);
    EXPECT_EQ(p->AsString(), u"");
    EXPECT_FALSE(p->AsBoolean());
    EXPECT_EQ(p->AsFloat(), 0.0);
    p->SetAsBoolean(true);
    EXPECT_EQ(p->DataType(), ftBoolean);
    EXPECT_EQ(p->AsString(), u"True");
    // Currency is an integer of ten-thousandths, so 12345 stands for 1.2345.
    p->SetAsCurrency(12345);
    EXPECT_EQ(p->DataType(), ftCurrency);
    EXPECT_EQ(p->AsCurrency(), 12345);
    p->SetAsString(u"日記");
    EXPECT_EQ(p->DataType(), ftString);
    EXPECT_EQ(p->Value().VarType(), varString);  // held as CP932 text
    EXPECT_EQ(p->AsString(), u"日記");
    // Text that looks like a number is still stored as a string; SetText does not guess a type
    // from it.
    p->SetText(u"42");
    EXPECT_EQ(p->DataType(), ftString);
    p->SetAsDate(EncodeDate(2024, 2, 29));
    EXPECT_EQ(p->DataType(), ftDate);
    EXPECT_EQ(p->AsDateTime(), EncodeDate(2024, 2, 29));
    EXPECT_TRUE(p->Bound());
    p->Clear();
    EXPECT_TRUE(p->IsNull());
}

TEST(ParamsTest, ChangingTheTypeClearsAtRunTimeAndConvertsInDesignMode) {
    // The collection looks at its owner's component state to tell design mode from run time, so
    // the same calls are made before and after csDesigning is set.
    TComponent owner(nullptr);
    TVORKELParams params(&owner);
    TVORKELParam* p = params.AddParam();
    p->SetAsString(u"12");
    p->SetDataType(ftInteger);
    // The text "12" could have been converted, but at run time a change of type drops the value
    // whatever it holds.
    EXPECT_TRUE(p->IsNull());
    owner.SetComponentState(csDesigning, true);
    p->SetAsString(u"12");
    p->SetDataType(ftInteger);
    EXPECT_EQ(p->Value().VarType(), varInteger);
    EXPECT_EQ(p->AsInteger(), 12);
    // Text that cannot be converted leaves the parameter null in design mode; the failed
    // conversion does not reach the caller as an exception.
    p->SetAsString(u"not a number");
    p->SetDataType(ftFloat);
    EXPECT_TRUE(p->IsNull());
}

TEST(ParamsTest, ValueInfersAnUnknownTypeFromTheVariantKind) {
    // Some kinds do not map to the type of the same name: a byte becomes ftSmallint, a Currency
    // becomes ftBCD and not ftCurrency, and a date becomes ftDateTime. An array of bytes sets no
    // type and leaves ftUnknown, although the parameter counts as bound.
    const std::vector<std::pair<Variant, TFieldType>> cases = {
        {Variant::FromByte(1), ftSmallint},     {Variant::FromSmallint(1), ftSmallint},
        {Variant::FromInteger(1), ftInteger},   {Variant::FromLongWord(1), ftInteger},
        {Variant::FromDouble(1), ftFloat},      {Variant::FromSingle(1), ftFloat},
        {Variant::FromCurrency(1), ftBCD},      {Variant::FromDate(1), ftDateTime},
        {Variant(u"x"), ftString},              {Variant::FromAnsiString("x"), ftString},
        {Variant::FromBoolean(true), ftBoolean}, {Variant::FromWord(1), ftWord},
        {Variant::FromInt64(1), ftLargeint},    {Variant::FromBytes({1}), ftUnknown},
    };
    for (const auto& [value, type] : cases) {
        // A new parameter for each case, because the type is inferred while it is still unknown; a
        // reused one would carry the type of the case before.
        TVORKELParams params;
        TVORKELParam* p = params.AddParam();
        p->SetValue(value);
        EXPECT_EQ(p->DataType(), type) << static_cast<int>(value.VarType());
        EXPECT_TRUE(p->Bound());
    }
    TVORKELParams params;
    TVORKELParam* p = params.AddParam();
    // Null is a value given on purpose and binds the parameter, while an empty Variant takes the
    // binding away. The difference matters where a data source fills in the unbound parameters.
    p->SetValue(Variant::Null());
    EXPECT_TRUE(p->IsNull());
    EXPECT_TRUE(p->Bound());
    p->SetValue(Variant());
    EXPECT_FALSE(p->Bound());
}

TEST(ParamsTest, ParamByNameFindsWithoutCaseAndNamesAMissingOne) {
    TVORKELParams params;
    TVORKELParam* p = params.CreateParam(ftInteger, u"摘要");
    params.CreateParam(ftInteger, u"Code");
    EXPECT_EQ(params.ParamByName(u"摘要"), p);
    EXPECT_EQ(params.FindParam(u"cODE"), params.Item(1));
    // FindParam answers nullptr for a missing name; ParamByName raises an error that names it.
    EXPECT_EQ(params.FindParam(u"none"), nullptr);
    EXPECT_EQ(ErrorOf([&] { params.ParamByName(u"残高"); }), "パラメータ '残高' が見つかりません");
}

TEST(ParamsTest, IsEqualComparesKindValueNameTypeNullAndBound) {
    // Builds the same two parameters in both collections, B with a type but no value, so that each
    // later difference comes from the one change made.
    auto make = [](TVORKELParams& P) {
        P.CreateParam(ftInteger, u"A")->SetAsInteger(1);
        P.CreateParam(ftString, u"B");
    };
    TVORKELParams a, b;
    make(a);
    make(b);
    EXPECT_TRUE(a.IsEqual(b));
    b.Item(0)->SetAsInteger(2);
    EXPECT_FALSE(a.IsEqual(b));
    b.Item(0)->SetAsInteger(1);
    // Equality compares names with their case, unlike lookup and the sharing of values, so "b" and
    // "B" are different here. The name is put back before the next step so that the binding is the
    // difference tested.
    b.Item(1)->SetName(u"b");
    EXPECT_FALSE(a.IsEqual(b));
    b.Item(1)->SetName(u"B");
    b.Item(1)->SetBound(true);
    EXPECT_FALSE(a.IsEqual(b));
    b.CreateParam(ftString, u"C");
    EXPECT_FALSE(a.IsEqual(b));
}

TEST(ParamsTest, AssignsToAndFromThePlatformParameters) {
    TParams platformParams;
    TParam* bytes = platformParams.CreateParam(ftBlob, u"Pic", ptInput);
    // The zero in the middle shows that the bytes are taken by length: three arrive, not one.
    bytes->SetValue(Variant::FromBytes({'a', 0, 'b'}));
    platformParams.CreateParam(ftInteger, u"N", ptInput)->SetAsInteger(5);
    TVORKELParams params;
    params.Assign(&platformParams);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.Item(0)->AsBlob(), std::string("a\0b", 3));
    EXPECT_EQ(params.Item(1)->AsInteger(), 5);
    EXPECT_TRUE(params.Item(1)->Bound());

    // Clear drops the value and keeps the type, so the platform's parameter comes out as a null
    // ftInteger.
    params.Item(1)->Clear();
    TParams back;
    params.AssignTo(&back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(1)->Name(), u"N");
    EXPECT_EQ(back.Items(1)->DataType(), ftInteger);
    EXPECT_TRUE(back.Items(1)->IsNull());

    TVORKELParams target;
    target.CreateParam(ftUnknown, u"n");
    target.CreateParam(ftUnknown, u"Other");
    // AssignValues fills in parameters that already exist, matched by name without case. It adds
    // none, and a parameter without a partner keeps its state.
    target.AssignValues(platformParams);
    EXPECT_EQ(target.Item(0)->AsInteger(), 5);
    EXPECT_TRUE(target.Item(1)->IsNull());
}

TEST(ParamsTest, StreamsLoadAndSaveTheWholeBlob) {
    TVORKELParams params;
    TVORKELParam* p = params.AddParam();
    TMemoryStream in;
    in.Write("\x01\x02\x03", 3);
    p->LoadFromStream(in);  // from position 0 although the stream is at its end
    EXPECT_EQ(p->DataType(), ftBlob);
    EXPECT_EQ(p->AsBlob(), "\x01\x02\x03");
    TMemoryStream out;
    p->SaveToStream(out);
    EXPECT_EQ(out.Size(), 3);
}

// The engine layout of each type: size and bytes.
TEST(ParamsTest, EngineLayoutOfEachType) {
    struct Case {
        const char* Label;
        std::function<void(TVORKELParam&)> Set;
        std::vector<uint8_t> Bytes;
    };
    // Copies the number's own bytes as the machine holds them, which agrees with the
    // low-byte-first rows below on a little-endian machine.
    auto le32 = [](int32_t v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    auto le64d = [](double v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    // Worked values: 30 December 1899 is day 693594 counted from 1 January of year 1 as day 1. One
    // second and 5 ms is 1005 ms. A date-time is a double of milliseconds, so day 1 at midnight is
    // 1 * 86400000. A Boolean takes two bytes, and Currency 25000 is written as the double 2.5.
    const std::vector<Case> cases = {
        {"string", [](TVORKELParam& p) { p.SetAsString(u"日a"); }, {0x93, 0xFA, 'a', 0}},
        {"small integer", [](TVORKELParam& p) { p.SetAsSmallInt(-2); }, {0xFE, 0xFF}},
        {"Boolean", [](TVORKELParam& p) { p.SetAsBoolean(true); }, {1, 0}},
        {"integer", [](TVORKELParam& p) { p.SetAsInteger(258); }, {2, 1, 0, 0}},
        {"date", [](TVORKELParam& p) { p.SetAsDate(EncodeDate(1899, 12, 30)); }, le32(693594)},
        {"time", [](TVORKELParam& p) { p.SetAsTime(EncodeTime(0, 0, 1, 5)); }, le32(1005)},
        {"float", [](TVORKELParam& p) { p.SetAsFloat(2.5); }, le64d(2.5)},
        {"currency", [](TVORKELParam& p) { p.SetAsCurrency(25000); }, le64d(2.5)},
        {"date-time", [](TVORKELParam& p) { p.SetAsDateTime(EncodeDate(1, 1, 1)); }, le64d(86400000.0)},
        {"large integer", [](TVORKELParam& p) { p.SetAsLargeInt(1); }, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"BLOB", [](TVORKELParam& p) { p.SetAsBlob(std::string("\0x", 2)); }, {0, 'x'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TVORKELParams params;
        TVORKELParam* p = params.AddParam();
        c.Set(*p);
        // Has to hold before GetData, which writes through a bare pointer into a buffer sized by
        // the expected bytes.
        ASSERT_EQ(p->GetDataSize(), static_cast<int32_t>(c.Bytes.size()));
        std::vector<uint8_t> bytes(c.Bytes.size());
        p->GetData(bytes.data());
        EXPECT_EQ(bytes, c.Bytes);
        // Read back into a parameter of the same type, it writes the same bytes.
        TVORKELParam* back = params.CreateParam(p->DataType(), u"back");
        // The parameter read back into has a name of its own; under p's name it would share p's
        // value and the round trip would show nothing.
        back->SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
        std::vector<uint8_t> again(c.Bytes.size());
        back->GetData(again.data());
        EXPECT_EQ(again, c.Bytes);
    }
    // BCD is checked apart from the table: its 34-byte record is decoded again and compared as the
    // number 12345.0000, that is 123450000 ten-thousandths.
    TVORKELParams params;
    TVORKELParam* bcd = params.AddParam();
    bcd->SetAsBCD(123450000);
    EXPECT_EQ(bcd->GetDataSize(), 34);
    TBcd record{};
    bcd->GetData(record.data());
    Currency back = 0;
    ASSERT_TRUE(BCDToCurr(record, back));
    EXPECT_EQ(back, 123450000);
}

TEST(ParamsTest, UnknownAndUnsupportedTypesHaveNoLayout) {
    TVORKELParams params;
    TVORKELParam* unknown = params.CreateParam(ftUnknown, u"U");
    TVORKELParam* cursor = params.CreateParam(ftCursor, u"C");
    EXPECT_EQ(ErrorOf([&] { unknown->GetDataSize(); }), "項目 'U' の型がわかりません");
    EXPECT_EQ(ErrorOf([&] { cursor->GetDataSize(); }), "項目 'C' はサポートされていない種類です。");
}

// Builds the older form by hand: a count, then for each parameter the length and bytes of the
// name, a type byte, the size and bytes of the value, a null flag and a bound flag.
TEST(ParamsTest, ReadsTheOlderBinaryForm) {
    std::vector<uint8_t> data;
    // Writes the low byte first by shifting, so these bytes do not depend on the machine's byte
    // order.
    auto put32 = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(3);
    // "Code": integer 77, not null, bound.
    put32(4);
    for (char c : std::string("Code")) data.push_back(static_cast<uint8_t>(c));
    data.push_back(static_cast<uint8_t>(ftInteger));
    put32(4);
    put32(77);
    data.push_back(0);
    data.push_back(1);
    // "Memo": string "ab", null flag set.
    put32(4);
    for (char c : std::string("Memo")) data.push_back(static_cast<uint8_t>(c));
    data.push_back(static_cast<uint8_t>(ftString));
    put32(3);
    data.insert(data.end(), {'a', 'b', 0});
    // The null flag outweighs the bytes before it: "ab" is present in the stream and has to be
    // read past, but the parameter comes out null.
    data.push_back(1);
    data.push_back(0);
    // "X": unknown type, no value.
    put32(1);
    data.push_back('X');
    data.push_back(static_cast<uint8_t>(ftUnknown));
    // For the unknown type neither a size nor a value is stored; the two flags follow the type
    // byte directly. Reading a size here would run past the end of the data.
    data.push_back(0);
    data.push_back(0);
    TMemoryStream stream;
    stream.Write(data.data(), static_cast<int32_t>(data.size()));
    stream.SetPosition(0);
    TVORKELParams params;
    params.ReadBinaryData(stream);
    ASSERT_EQ(params.Count(), 3);
    EXPECT_EQ(params.Item(0)->Name(), u"Code");
    EXPECT_EQ(params.Item(0)->AsInteger(), 77);
    EXPECT_TRUE(params.Item(0)->Bound());
    EXPECT_EQ(params.Item(1)->DataType(), ftString);
    EXPECT_TRUE(params.Item(1)->IsNull());
    EXPECT_FALSE(params.Item(1)->Bound());
    EXPECT_EQ(params.Item(2)->DataType(), ftUnknown);

    // A cut stream is refused.
    TMemoryStream cut;
    // Ten bytes are the count, the length of the first name and two of its four characters, so the
    // data breaks off inside "Code".
    cut.Write(data.data(), 10);
    cut.SetPosition(0);
    EXPECT_FALSE(ErrorOf([&] { params.ReadBinaryData(cut); }).empty());
}

}  // namespace
