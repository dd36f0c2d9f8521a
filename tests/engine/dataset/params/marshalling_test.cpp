// Marshalling parameters for a statement manager: descriptors and slot bytes
// against the exchange layout, BLOB copies handed by handle, the limits of
// the 16-bit layout, and adopting the types a statement describes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/params/param_marshalling.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/exceptions.h"
#include "platform/db/values/date_time.h"

namespace {

using namespace vorkeltb;
using namespace platform;

// One expected slot of the parameter buffer. Offset is the place of the slot's flag byte, so the
// value begins at Offset + 1, and Size counts the value bytes without the flag. A slot therefore
// takes Size + 1 bytes, and the next one starts right behind it.
struct Expected {
    const char* Name;
    uint8_t Type;
    uint8_t SubType;
    uint16_t Size;
    uint16_t Offset;
    // Works the other way round from its name: 1 says a value is present, 0 says the parameter is
    // null.
    uint8_t NullFlag;
    std::vector<uint8_t> Value;
};

TEST(MarshallingTest, DescriptorsAndSlotsFollowTheExchangeLayout) {
    TVORKELParams params;
    // Four different bytes make the byte order visible: the slot must hold 4, 3, 2, 1, low byte
    // first.
    params.CreateParam(ftInteger, u"Num")->SetAsInteger(0x01020304);
    // The trailing blanks are turned to zero bytes but still count in the size: five characters
    // and a terminator make 6, of which three bytes are text.
    params.CreateParam(ftString, u"Name")->SetAsString(u"abc  ");
    // Dates travel as a day number in which 1 January of year 1 is day 1, so 2 January gives the
    // bytes 2, 0, 0, 0.
    params.CreateParam(ftDate, u"Day")->SetAsDate(EncodeDate(1, 1, 2));
    // A string of blanks alone goes out as null, flag 0, yet its slot keeps the size of the text,
    // 3 + 1 = 4 bytes of zeros.
    params.CreateParam(ftString, u"Blank")->SetAsString(u"   ");
    TVORKELParam* fixed = params.CreateParam(ftFixedChar, u"Fixed");
    // Fixed-length text differs from a plain string: its blanks are data, so two blanks stay as
    // they are with flag 1. The empty text below becomes null, and its slot is just the
    // terminator.
    fixed->SetValue(Variant::FromAnsiString("  "));
    TVORKELParam* emptyFixed = params.CreateParam(ftFixedChar, u"EmptyFixed");
    emptyFixed->SetValue(Variant::FromAnsiString(""));
    // No value is set, so the slot is null, but it still reserves the four bytes of an integer and
    // keeps the offsets behind it regular.
    params.CreateParam(ftInteger, u"Null");
    params.CreateParam(ftBCD, u"Money")->SetAsBCD(10000);

    TStatementParamBuffers out;
    ASSERT_EQ(BuildStatementParams(params, MaxQueryParams, out, nullptr), 8);
    const std::vector<Expected> expected = {
        {"Num", vorkelcn::dtInteger, 0, 4, 0, 1, {4, 3, 2, 1}},
        {"Name", vorkelcn::dtString, 0, 6, 5, 1, {'a', 'b', 'c', 0, 0, 0}},
        {"Day", vorkelcn::dtDate, 0, 4, 12, 1, {2, 0, 0, 0}},
        {"Blank", vorkelcn::dtString, 0, 4, 17, 0, {0, 0, 0, 0}},
        {"Fixed", vorkelcn::dtString, vorkelcn::stChar, 3, 22, 1, {' ', ' ', 0}},
        {"EmptyFixed", vorkelcn::dtString, vorkelcn::stChar, 1, 26, 0, {0}},
        {"Null", vorkelcn::dtInteger, 0, 4, 28, 0, {0, 0, 0, 0}},
    };
    ASSERT_EQ(out.Pointers.size(), 8u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.Name);
        const vorkelcn::TVORKELFieldDefinition& d = *out.Pointers[i];
        EXPECT_EQ(d.FieldNum, i + 1);
        EXPECT_EQ(d.FieldName, e.Name);
        EXPECT_EQ(d.DataType, e.Type);
        EXPECT_EQ(d.SubType, e.SubType);
        EXPECT_EQ(d.DataSize, e.Size);
        EXPECT_EQ(d.Offset, e.Offset);
        EXPECT_EQ(d.DataDecimals, 0);
        EXPECT_EQ(out.Buffer[e.Offset], e.NullFlag);
        EXPECT_EQ(std::vector<uint8_t>(out.Buffer.begin() + e.Offset + 1, out.Buffer.begin() + e.Offset + 1 + e.Size),
                  e.Value);
    }
    // The BCD parameter stands outside the table because it is the one with decimals. Its size and
    // decimals are checked here, not its bytes.
    const vorkelcn::TVORKELFieldDefinition& money = *out.Pointers[7];
    EXPECT_EQ(money.DataType, vorkelcn::dtBcd);
    EXPECT_EQ(money.DataSize, 34);
    EXPECT_EQ(money.DataDecimals, 4);
    // Seven slots end at 28 + 1 + 4 = 33, and the BCD slot adds its flag byte and 34 bytes of
    // value.
    EXPECT_EQ(out.Buffer.size(), 33u + 35u);
    EXPECT_TRUE(out.BlobHandles.empty());
}

TEST(MarshallingTest, LongStringsAndBlobsTravelAsHandlesOfCopies) {
    TVORKELParams params;
    // The longest text that still travels inside its slot: 512 characters and the terminator give
    // a DataSize of 513. One character more, as in the next parameter, and the text is sent as a
    // memo BLOB.
    params.CreateParam(ftString, u"Short")->SetAsString(std::u16string(512, u'x'));
    params.CreateParam(ftString, u"Long")->SetAsString(std::u16string(513, u'y'));
    // The length is passed because the first byte is zero; a string built from the bare literal
    // would end there and be empty.
    params.CreateParam(ftBlob, u"Pic")->SetAsBlob(std::string("\0\1\2", 3));
    // A null BLOB gets a slot with flag, count and handle at zero and is not given to the sink, so
    // it uses up no handle: the parameter behind it has 103, not 104.
    params.CreateParam(ftMemo, u"NullMemo");
    params.CreateParam(ftGraphic, u"Graphic")->SetValue(Variant::FromAnsiString("g"));

    std::vector<std::vector<uint8_t>> sunk;
    TStatementParamBuffers out;
    // The sink takes over the copied bytes and answers with the handle written to the slot. The
    // size is read after push_back, so the first copy gets 101.
    BuildStatementParams(params, MaxQueryParams, out, [&sunk](std::vector<uint8_t> Bytes) {
        sunk.push_back(std::move(Bytes));
        return static_cast<uint32_t>(100 + sunk.size());
    });
    // The nine bytes of a BLOB slot: the flag at 0, the byte count at 1 to 4 and the handle at 5
    // to 8. DataSize is 8 since it leaves out the flag. A long string counts its characters
    // without a terminator, 513 here.
    struct Blob {
        uint8_t SubType;
        uint8_t NullFlag;
        int32_t Count;
        uint32_t Handle;
    };
    const vorkelcn::TVORKELFieldDefinition& shortText = *out.Pointers[0];
    EXPECT_EQ(shortText.DataType, vorkelcn::dtString);
    EXPECT_EQ(shortText.DataSize, 513);
    const std::vector<Blob> blobs = {{vorkelcn::stMemo, 1, 513, 101},
                                     {vorkelcn::stBlob, 1, 3, 102},
                                     {vorkelcn::stMemo, 0, 0, 0},
                                     {vorkelcn::stGraphic, 1, 1, 103}};
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        SCOPED_TRACE(i);
        const vorkelcn::TVORKELFieldDefinition& d = *out.Pointers[i + 1];
        EXPECT_EQ(d.DataType, vorkelcn::dtBlob);
        EXPECT_EQ(d.SubType, blobs[i].SubType);
        EXPECT_EQ(d.DataSize, 8);
        const uint8_t* slot = out.Buffer.data() + d.Offset;
        EXPECT_EQ(slot[0], blobs[i].NullFlag);
        int32_t count = 0;
        uint32_t handle = 0;
        // The numbers follow a single flag byte and so need not be aligned, which is why they are
        // copied out rather than read through a cast pointer.
        std::memcpy(&count, slot + 1, 4);
        std::memcpy(&handle, slot + 5, 4);
        EXPECT_EQ(count, blobs[i].Count);
        EXPECT_EQ(handle, blobs[i].Handle);
    }
    ASSERT_EQ(sunk.size(), 3u);
    EXPECT_EQ(sunk[0], std::vector<uint8_t>(513, 'y'));
    EXPECT_EQ(sunk[1], (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(out.BlobHandles, (std::vector<uint32_t>{101, 102, 103}));

    // Without a sink the copies stay beside the buffer, the handle their
    // 1-based position.
    TStatementParamBuffers local;
    BuildStatementParams(params, MaxQueryParams, local, nullptr);
    ASSERT_EQ(local.BlobCopies.size(), 3u);
    EXPECT_EQ(local.BlobHandles, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(local.BlobCopies[2], std::vector<uint8_t>{'g'});
}

// The same marshalling with the statement manager as the sink. The handle NewParamBlock returns is
// what ends up in the slot, so the manager can get from the slot to the bytes without seeing the
// parameters.
TEST(MarshallingTest, TheStatementManagerFindsTheCopiesByTheSlotHandles) {
    vorkelsq::TVORKELStatementManager statement(nullptr, nullptr);
    TVORKELParams params;
    params.CreateParam(ftBlob, u"A")->SetAsBlob("first");
    params.CreateParam(ftString, u"B")->SetAsString(std::u16string(600, u'z'));
    TStatementParamBuffers out;
    BuildStatementParams(params, MaxQueryParams, out, [&statement](std::vector<uint8_t> Bytes) {
        return statement.NewParamBlock(std::move(Bytes));
    });
    const std::vector<std::string> expected = {"first", std::string(600, 'z')};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        uint32_t handle = 0;
        // The handle is behind the flag byte and the four bytes of the count, hence Offset + 5.
        std::memcpy(&handle, out.Buffer.data() + out.Pointers[i]->Offset + 5, 4);
        const std::vector<uint8_t>* block = statement.ParamBlock(handle);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(block->begin(), block->end()), expected[i]);
    }
    // The blocks live in the manager until they are freed by handle; BlobHandles is the list to do
    // it with. Afterwards a lookup gives nullptr, and the block pointers got in the loop must not
    // be used.
    for (uint32_t handle : out.BlobHandles) statement.FreeParamBlock(handle);
    EXPECT_EQ(statement.ParamBlock(out.BlobHandles[0]), nullptr);
}

TEST(MarshallingTest, NamesAreCutTo60BytesAtACharacterBoundary) {
    TVORKELParams params;
    // The first kanji needs two bytes in CP932, bytes 60 and 61 of the name. Cutting at exactly 60
    // would leave half a character, so the name ends at 59.
    params.CreateParam(ftInteger, std::u16string(59, u'a') + u"日本")->SetAsInteger(1);
    TStatementParamBuffers out;
    BuildStatementParams(params, MaxQueryParams, out, nullptr);
    EXPECT_EQ(out.Pointers[0]->FieldName, std::string(59, 'a'));
}

TEST(MarshallingTest, RefusesWhatTheLayoutCannotHold) {
    // Gives the engine's error code, or 0 when the action went through. Exceptions of other types
    // pass on and fail the test.
    auto codeOf = [](const std::function<void()>& Action) {
        try {
            Action();
        } catch (const vorkelen::EVORKELEngineError& e) {
            return static_cast<int>(e.ErrorCode);
        }
        return 0;
    };
    TStatementParamBuffers out;
    {
        TVORKELParams params;
        // An untyped parameter is reported by the platform's Exception with the parameter's name
        // and no engine code, so this case checks the message and does not go through codeOf.
        params.CreateParam(ftUnknown, u"Untyped");
        try {
            BuildStatementParams(params, MaxQueryParams, out, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "No parameter type for parameter 'Untyped'");
        }
    }
    {
        TVORKELParams params;
        // One parameter above the limit. They share one name and thus one value, but the limit
        // counts parameters, not distinct names.
        for (int i = 0; i < MaxQueryParams + 1; ++i) params.CreateParam(ftInteger, u"P")->SetAsInteger(i);
        EXPECT_EQ(codeOf([&] { BuildStatementParams(params, MaxQueryParams, out, nullptr); }), 11950);
    }
    {
        TVORKELParams params;
        TVORKELParam* bytes = params.CreateParam(ftBytes, u"Bytes");
        // 65535 is the largest size a 16-bit field can state, and the flag byte brings the slot to
        // 65536 bytes.
        bytes->SetValue(Variant::FromBytes(std::vector<uint8_t>(65535, 1)));
        bytes->SetDataType(ftBytes);
        bytes->SetValue(Variant::FromBytes(std::vector<uint8_t>(65535, 1)));
        EXPECT_EQ(codeOf([&] { BuildStatementParams(params, MaxQueryParams, out, nullptr); }), 11950);
    }
}

TEST(MarshallingTest, AdoptsTypesAndValuesFromDescriptors) {
    auto definition = [](uint16_t Num, uint8_t Type, uint8_t SubType, uint16_t Size, uint16_t Offset) {
        auto d = std::make_unique<vorkelcn::TVORKELFieldDefinition>();
        d->FieldNum = Num;
        // Field numbers start at 1 but the generated names at 0, so field 3 is called Param_2.
        d->FieldName = "Param_" + std::to_string(Num - 1);
        d->DataType = Type;
        d->SubType = SubType;
        d->DataSize = Size;
        d->Offset = Offset;
        return d;
    };
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> defs;
    // Offsets follow from the sizes, flag byte included: 0 + 1 + 3 = 4, 4 + 1 + 4 = 9, 9 + 1 + 8 =
    // 18, 18 + 1 + 8 = 27.
    defs.push_back(definition(1, vorkelcn::dtString, vorkelcn::stChar, 3, 0));
    defs.push_back(definition(2, vorkelcn::dtInteger, vorkelcn::stAutoInc, 4, 4));
    defs.push_back(definition(3, vorkelcn::dtFloat, vorkelcn::stMoney, 8, 9));
    defs.push_back(definition(4, vorkelcn::dtBlob, vorkelcn::stGraphic, 8, 18));
    defs.push_back(definition(5, 0, 0, 0, 27));
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
    // These pointers are borrowed; defs owns the definitions and has to outlive both calls of
    // AdoptStatementParams.
    for (auto& d : defs) pointers.push_back(d.get());

    TVORKELParams params;
    TVORKELParam* named = params.CreateParam(ftString, u"Code");
    named->SetAsString(u"ab");
    TVORKELParam* number = params.CreateParam(ftString, u"N");
    number->SetAsString(u"12");
    // Without a buffer just the types are taken over. The two existing parameters keep their names
    // and values, and parameters are added up to the count of five under the descriptors' names.
    AdoptStatementParams(params, 5, pointers.data(), nullptr, false);
    ASSERT_EQ(params.Count(), 5);
    EXPECT_EQ(params.Item(0)->DataType(), ftFixedChar);
    EXPECT_EQ(params.Item(0)->AsString(), u"ab");  // a value set before keeps
    EXPECT_EQ(params.Item(1)->DataType(), ftAutoInc);
    // Adopting a type converts the value already there, text "12" to the number 12, where
    // SetDataType at run time would have cleared it.
    EXPECT_EQ(params.Item(1)->AsInteger(), 12);
    EXPECT_EQ(params.Item(2)->Name(), u"Param_2");
    EXPECT_EQ(params.Item(2)->DataType(), ftCurrency);
    EXPECT_EQ(params.Item(3)->DataType(), ftGraphic);
    EXPECT_EQ(params.Item(4)->DataType(), ftUnknown);

    // With values: the collection is rebuilt from the buffer.
    std::vector<uint8_t> buffer(28, 0);
    buffer[0] = 1;
    // Copies the terminator too, which fills the three bytes of the string's slot behind its flag.
    std::memcpy(&buffer[1], "xy", 3);
    buffer[4] = 0;  // null
    buffer[9] = 1;
    const double money = 2.5;
    std::memcpy(&buffer[10], &money, 8);
    // The existing parameters are dropped, so the first is now Param_0 and no longer Code, and the
    // count falls from five to three. The double 2.5 is read back as 25000, since Currency counts
    // ten-thousandths.
    AdoptStatementParams(params, 3, pointers.data(), buffer.data(), true);
    ASSERT_EQ(params.Count(), 3);
    EXPECT_EQ(params.Item(0)->Name(), u"Param_0");
    EXPECT_EQ(params.Item(0)->AsString(), u"xy");
    EXPECT_TRUE(params.Item(1)->IsNull());
    EXPECT_EQ(params.Item(2)->AsCurrency(), 25000);
}

}  // namespace
