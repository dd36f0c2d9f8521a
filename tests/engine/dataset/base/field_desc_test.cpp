// Platform field definitions of an engine dataset from its engine fields.
#include <gtest/gtest.h>

#include <vector>

#include "engine/dataset/base/field_desc.h"
#include "tests/platform/db/memory_dataset.h"

namespace {

using namespace vorkeltb;
using namespace platform;

// Builds engine field definitions, lets FillFieldDefs turn them into platform field definitions,
// and compares type, size, required flag and field number. The helper below fills one engine
// definition; the test numbers them and hands them over through a callback.
vorkelcn::TVORKELFieldDefinition Engine(const char* Name, uint8_t Type, uint8_t SubType, uint16_t Length = 0,
                                        uint8_t Decimals = 0, bool Required = true) {
    vorkelcn::TVORKELFieldDefinition definition;
    definition.FieldName = Name;
    definition.DataType = Type;
    definition.SubType = SubType;
    definition.Length = Length;
    definition.Decimals = Decimals;
    definition.Required = Required;
    return definition;
}

TEST(FieldDesc, EngineFieldsBecomePlatformDefinitionsAtOpen) {
    std::vector<vorkelcn::TVORKELFieldDefinition> engine = {
        Engine("Code", 1, 31, 10),        Engine("Id", 1, 50, 38),    Engine("Counter", 6, 29),
        Engine("Price", 7, 21),           Engine("Amount", 8, 0, 0, 2), Engine("Hidden", 6, 0),
        Engine("Notes", 3, 22, 0, 0, false), Engine("Picture", 3, 26), Engine("Odd", 14, 0),
    };
    // Index 5 is the field named "Hidden"; its type alone would not keep it out of the result.
    engine[5].Hidden = true;
    // Engine field numbers start at 1, so the callback below subtracts 1 to find the element.
    for (std::size_t i = 0; i < engine.size(); ++i) engine[i].FieldNum = static_cast<uint16_t>(i + 1);

    platform::testing::TMemoryDataSet dataSet(nullptr, {});
    TFieldDefs& defs = dataSet.FieldDefs();
    // A leftover definition that must be gone afterwards: the fill replaces the list and does not
    // append to it.
    defs.Add(u"Stale", ftInteger);
    FillFieldDefs(defs, static_cast<uint16_t>(engine.size()),
                  [&](uint16_t FieldNum) { return &engine[FieldNum - 1]; });

    struct Expected {
        const char16_t* name;
        TFieldType type;
        int size;
        bool required;
        int fieldNo;
    };
    // "Hidden" and "Odd" are missing, yet the others keep their engine numbers, so 5 is followed
    // by 7. Counter was built as required but comes out as not required. Amount takes its size
    // from its 2 decimals, Code and Id from their lengths.
    const Expected expected[] = {
        {u"Code", ftFixedChar, 10, true, 1}, {u"Id", ftGuid, 38, true, 2},      {u"Counter", ftAutoInc, 0, false, 3},
        {u"Price", ftCurrency, 0, true, 4},  {u"Amount", ftBCD, 2, true, 5},    {u"Notes", ftMemo, 0, false, 7},
        {u"Picture", ftGraphic, 0, true, 8},
    };
    // An assertion, since the loop runs to defs.Count() and would otherwise read past the expected
    // array.
    ASSERT_EQ(defs.Count(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < defs.Count(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(Utf16ToUtf8(e.name));
        const TFieldDef* def = defs.Items(i);
        EXPECT_EQ(def->Name(), e.name);
        EXPECT_EQ(def->DataType(), e.type);
        EXPECT_EQ(def->Size(), e.size);
        EXPECT_EQ(def->Required(), e.required);
        EXPECT_EQ(def->FieldNo(), e.fieldNo);
    }
}

}  // namespace
