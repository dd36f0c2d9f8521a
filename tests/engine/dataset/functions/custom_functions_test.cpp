// Custom SQL functions: declarations (the inactive guard, names differing in
// case, the definitions the engine receives and their limits) and the value
// a handler's result becomes, both at the engine's hook and through filter
// expressions on an open table.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/adapters/adapter_errors.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "platform/db/errors/messages.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

class CustomFunctionsTest : public DatasetTest {
protected:
    TVORKELFunctions& Functions() { return *Engine().GetFunctions(); }
    vorkelen::TVORKELEngineHooks& Hooks() { return Instance().Handle()->Hooks(); }

    // The engine's result of one call with the declared type.
    std::vector<uint8_t> Call(uint8_t DataType, uint8_t SubType) {
        // Starts with a marker byte, so an empty result proves that the hook cleared it and not
        // that it was never touched.
        std::vector<uint8_t> result{0xEE};
        Hooks().CustomFunction("F", 0, nullptr, nullptr, DataType, SubType, result);
        return result;
    }
};

TEST_F(CustomFunctionsTest, DeclarationsChangeOnlyWhileInactive) {
    TVORKELFunction* f = Functions().CreateFunction(ftInteger, u"Answer");
    f->Params()->CreateFunctionParam(ftInteger);
    Default().Open();
    // Without an active engine every guard check below would fail for the wrong reason, so the
    // test stops here.
    ASSERT_TRUE(Engine().Active());
    const std::string guard = "Cannot perform this operation when the engine is active";
    EXPECT_EQ(MessageOf([&] { Functions().CreateFunction(ftString, u"Other"); }), guard);
    EXPECT_EQ(MessageOf([&] { f->SetName(u"Renamed"); }), guard);
    EXPECT_EQ(MessageOf([&] { f->SetResultType(ftFloat); }), guard);
    // The guard has to reach through the nested collections: the parameter list and its items
    // refuse changes just as the functions do.
    EXPECT_EQ(MessageOf([&] { f->Params()->CreateFunctionParam(ftString); }), guard);
    EXPECT_EQ(MessageOf([&] { f->Params()->Items(0)->SetDataType(ftFloat); }), guard);
    // The refusal does not depend on the content, as even an empty collection is turned down.
    TVORKELFunctions copy(nullptr);
    EXPECT_EQ(MessageOf([&] { Engine().SetFunctions(&copy); }), guard);
    // Nothing changed, and an unchanged value is no change.
    EXPECT_EQ(Functions().Count(), 1);
    EXPECT_EQ(U8(f->Name()), "Answer");
    EXPECT_NO_THROW(f->SetName(u"Answer"));
    EXPECT_EQ(f->Params()->Count(), 1);
}

TEST_F(CustomFunctionsTest, NamesDifferingInCaseShareTheFirstDeclaration) {
    TVORKELFunction* first = Functions().CreateFunction(ftInteger, u"Twice");
    // The second item does not store a declaration of its own. It refers to the first, which is
    // why its name reads back as "Twice" and its type lands in the first.
    TVORKELFunction* second = Functions().CreateFunction(ftString, u"TWICE");
    EXPECT_EQ(second->GetFunctionRef(), first);
    EXPECT_EQ(U8(second->Name()), "Twice");
    // The second declaration's result type was written through to the first.
    EXPECT_EQ(first->ResultType(), ftString);
    EXPECT_EQ(second->ResultType(), ftString);
    EXPECT_EQ(Functions().FindFunction(u"twice"), first);
    EXPECT_EQ(MessageOf([&] { Functions().FunctionByName(u"Thrice"); }), "Function 'Thrice' not found");
    // Writing through the second item changes the first declaration.
    second->SetResultType(ftFloat);
    EXPECT_EQ(first->ResultType(), ftFloat);
    // The engine gets both under their own names with the shared type.
    vorkelen::TVORKELFunctionTable table;
    ASSERT_EQ(Functions().BuildDefinitions(table), 2);
    // Definitions are counted from 1, so position 2 is the second item. Unlike the Name property,
    // the definition keeps the spelling the item was created with.
    EXPECT_EQ(table.GetFunctionDefinitionByPos(2)->FunctionName(), "TWICE");
    // This is the engine's type number for ftFloat, set on the shared declaration just before.
    EXPECT_EQ(table.GetFunctionDefinitionByPos(2)->ResultType(), 7);

    TVORKELFunctions copy(nullptr);
    copy.Assign(&Functions());
    EXPECT_TRUE(copy.IsEqual(&Functions()));
    // Renaming works here because the engine is inactive. The name is part of the comparison, so
    // one changed item is enough to make the collections differ.
    copy.Items(0)->SetName(u"Other");
    EXPECT_FALSE(copy.IsEqual(&Functions()));
}

TEST_F(CustomFunctionsTest, DefinitionsTheEngineReceives) {
    // Currency has no main type of its own: it gives 7 just as ftFloat does, and subtype 21 tells
    // it apart.
    TVORKELFunction* f = Functions().CreateFunction(ftCurrency, u"Price");
    f->Params()->CreateFunctionParam(ftFixedChar);
    f->Params()->CreateFunctionParam(ftMemo);
    // The name is longer than a definition can hold and gets cut to 128 characters instead of
    // being refused.
    Functions().CreateFunction(ftGuid, std::u16string(200, u'g'));
    vorkelen::TVORKELFunctionTable table;
    ASSERT_EQ(Functions().BuildDefinitions(table), 2);
    const vorkelcn::TVORKELFunctionDefinition& price = *table.GetFunctionDefinitionByPos(1);
    EXPECT_EQ(price.FunctionName(), "Price");
    EXPECT_EQ(price.ResultType(), 7);
    EXPECT_EQ(price.ResultSubType(), 21);
    ASSERT_EQ(price.ParamCount(), 2);
    // Parameters are counted from 1 in the definition, while Items() of the component counts from
    // 0.
    EXPECT_EQ(price.ParamDataType(1), 1);
    EXPECT_EQ(price.ParamSubType(1), 31);
    EXPECT_EQ(price.ParamDataType(2), 3);
    EXPECT_EQ(price.ParamSubType(2), 22);
    const vorkelcn::TVORKELFunctionDefinition& longName = *table.GetFunctionDefinitionByPos(2);
    EXPECT_EQ(longName.FunctionName(), std::string(128, 'g'));
    EXPECT_EQ(longName.ResultSubType(), 50);
}

TEST_F(CustomFunctionsTest, RefusedDeclarationsFailTheActivation) {
    struct Row {
        const char* Case;
        // Declaring itself succeeds in every row. The limits and types are checked only when the
        // engine is activated, so each message has to come from there.
        std::function<void(TVORKELFunctions&)> Declare;
        std::string Message;
    };
    const Row rows[] = {
        {"result type without engine type",
         [](TVORKELFunctions& F) { F.CreateFunction(ftVariant, u"V"); },
         "No function result type for function 'V'"},
        {"parameter type without engine type",
         [](TVORKELFunctions& F) { F.CreateFunction(ftInteger, u"P")->Params()->CreateFunctionParam(ftUnknown); },
         "Function parameter data type missing for function 'P'"},
        {"65 parameters",
         [](TVORKELFunctions& F) {
             // One more than the 64 allowed, so this is the first count to be refused.
             TVORKELFunction* f = F.CreateFunction(ftInteger, u"Many");
             for (int i = 0; i < 65; ++i) f->Params()->CreateFunctionParam(ftInteger);
         },
         "Function 'Many' has more than 64 parameters"},
        {"1024 functions",
         [](TVORKELFunctions& F) {
             // The numbers make the names differ, F0 to F1023. Equal names would refer to one
             // declaration. 1024 is the first count above the limit.
             for (int i = 0; i < 1024; ++i) F.CreateFunction(ftInteger, u"F" + IntToStrU(i));
         },
         "Too many custom functions declared (at most 1023)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        // The collection outlives the rows, so the refused declarations have to go first. This is
        // allowed because the failed activation left the engine inactive.
        Functions().Clear();
        row.Declare(Functions());
        EXPECT_EQ(MessageOf([&] { Engine().SetActive(true); }), row.Message);
        EXPECT_FALSE(Engine().Active());
        // A refused set is dropped as a whole: none of its functions may reach the engine, not
        // even the 1023 that would fit.
        EXPECT_EQ(Hooks().FunctionCount(), 0);
    }
}

// The declared result type and the handler's result, and the engine value
// that comes out: its bytes, or nothing for NULL.
TEST_F(CustomFunctionsTest, HandlerResultBecomesTheDeclaredType) {
    const std::string s40(40, 'a');
    const std::string s600(600, 'b');
    // String and memo values end with a zero byte in the engine's form, so "123" becomes four
    // bytes.
    auto text = [](const std::string& S) {
        std::vector<uint8_t> v(S.begin(), S.end());
        v.push_back(0);
        return v;
    };
    // The width comes from the argument's type, so the casts in the rows matter: int32_t{42} gives
    // 2A 00 00 00, while int16_t{1} gives only 01 00.
    auto le = [](auto Value) {
        std::vector<uint8_t> v(sizeof(Value));
        platform::WriteLE(v.data(), 0, Value);
        return v;
    };
    struct Row {
        const char* Case;
        uint8_t DataType;
        uint8_t SubType;
        Variant Result;
        std::vector<uint8_t> Expected;  // empty: NULL
    };
    // Each group has its own rule. Texts and numbers convert into each other where the value
    // allows it, and a Boolean true becomes 1 in two bytes. A byte of 200 stays positive as a
    // smallint, C8 00. 1 << 40 needs more than 32 bits and has to arrive unshortened. A plain BLOB
    // takes the text without the closing zero that a memo gets. What cannot be converted, such as
    // "x" for an integer or a number for a BLOB, ends as NULL and not as an error.
    const Row rows[] = {
        {"string of 40", vorkelcn::dtString, 0, Variant(U16(s40)), text(s40)},
        {"string of 600", vorkelcn::dtString, 0, Variant(U16(s600)), text(s600)},
        {"8-bit string", vorkelcn::dtString, 0, Variant::FromAnsiString("\x93\xfa"), text("\x93\xfa")},
        {"'42' for an integer", vorkelcn::dtInteger, 0, Variant(u"42"), le(int32_t{42})},
        {"integer for a float", vorkelcn::dtFloat, 0, Variant(7), le(7.0)},
        {"float for an integer", vorkelcn::dtInteger, 0, Variant(2.0), le(int32_t{2})},
        {"integer for a string", vorkelcn::dtString, 0, Variant(123), text("123")},
        {"Boolean normalised", vorkelcn::dtBoolean, 0, Variant(true), le(int16_t{1})},
        {"64-bit integer", vorkelcn::dtLargeInt, 0, Variant::FromInt64(int64_t{1} << 40), le(int64_t{1} << 40)},
        {"byte as smallint", vorkelcn::dtSmallInt, 0, Variant::FromByte(200), le(int16_t{200})},
        {"Null", vorkelcn::dtInteger, 0, Variant::Null(), {}},
        {"unassigned", vorkelcn::dtString, 0, Variant(), {}},
        {"memo text", vorkelcn::dtBlob, vorkelcn::stMemo, Variant(u"memo"), text("memo")},
        {"BLOB text without terminator", vorkelcn::dtBlob, 0, Variant(u"raw"), {'r', 'a', 'w'}},
        {"BLOB of a number", vorkelcn::dtBlob, 0, Variant(5), {}},
        {"text that is no integer", vorkelcn::dtInteger, 0, Variant(u"x"), {}},
        {"long text for an integer", vorkelcn::dtInteger, 0, Variant(U16(s600)), {}},
        {"kind without engine form", vorkelcn::dtInteger, 0, Variant::FromWord(3), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        // Set anew for each row. The lambda refers to the current row, so it must not be called
        // after its pass through the loop.
        Engine().SetOnCustomFunction([&](TVORKELEngineInstance* Sender, const UnicodeString& Name,
                                         TVORKELParams*, Variant& Result) {
            EXPECT_EQ(Sender, &Instance());
            EXPECT_EQ(U8(Name), "F");
            // The result arrives as Null, so a handler that assigns nothing yields NULL.
            EXPECT_TRUE(Result.IsNull());
            Result = row.Result;
        });
        EXPECT_EQ(Call(row.DataType, row.SubType), row.Expected);
    }
    // Cleared again: the hook is gone and every call is NULL.
    Engine().SetOnCustomFunction(nullptr);
    EXPECT_FALSE(Hooks().OnCustomFunction);
    EXPECT_TRUE(Call(vorkelcn::dtInteger, 0).empty());
}

// The evaluator calls the functions of a filter on an open table.
TEST_F(CustomFunctionsTest, FiltersCallTheFunctions) {
    CreateTable("T");
    for (int id = 1; id <= 4; ++id) {
        // Each record is inserted by a run of the probe before the table is opened below. The
        // second part of the result is its exit status.
        ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "T", "ID=" + std::to_string(id) + ";Name=n"}).second,
                  0);
    }
    // The functions are declared before the table is opened, because declarations are refused once
    // the engine is active.
    auto declare = [&](TFieldType Type, const char16_t* Name) {
        Functions().CreateFunction(Type, Name)->Params()->CreateFunctionParam(ftInteger);
    };
    declare(ftInteger, u"ANSWER");
    declare(ftFloat, u"HALF");
    declare(ftString, u"LONGTEXT");
    declare(ftInteger, u"NOTHING");
    int calls = 0;
    Engine().SetOnCustomFunction([&](TVORKELEngineInstance*, const UnicodeString& Name, TVORKELParams*,
                                     Variant& Result) {
        // No branch serves NOTHING, so its result stays the Null it came in with. ANSWER returns
        // text for an integer and HALF an integer for a float, so the filters compare converted
        // values and not what the handler assigned.
        ++calls;
        if (Name == u"ANSWER") Result = Variant(u"42");
        if (Name == u"HALF") Result = Variant(3);
        if (Name == u"LONGTEXT") Result = Variant(UnicodeString(600, u'x'));
    });
    TTestTable table;
    table.Bind(Dir(), "T");
    table.Open();
    vorkelen::TVORKELCursor& cursor = *table.Handle();
    struct Row {
        const char* Filter;
        int32_t Count;
    };
    // HALF gives 3 as a float, which equals 3.0 and is below 3.5. NOTHING is NULL: it passes IS
    // NULL for all 4 records, but compared with 0 it matches none.
    const Row rows[] = {
        {"ANSWER(ID) = 42", 4},
        {"HALF(ID) = 3.0", 4},
        {"HALF(ID) > 3.5", 0},
        {"LENGTH(LONGTEXT(ID)) = 600", 4},
        {"NOTHING(ID) IS NULL", 4},
        {"NOTHING(ID) = 0", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Filter);
        // AddFilter takes a pointer to a string object, so the literal is copied into one first.
        const std::string text = row.Filter;
        int32_t handle = 0;
        // The last argument receives the handle of the new filter, which activating and dropping
        // then need. Adding alone does not filter; the count is meaningful only after activation.
        cursor.AddFilter(&text, nullptr, false, nullptr, false, false, false, false, handle);
        cursor.ActivateFilter(handle);
        EXPECT_EQ(cursor.GetRecordCount(), row.Count);
        // Dropped before the next row, since active filters add up and would falsify its count.
        cursor.DropFilter(handle, false);
    }
    // How often the evaluator calls a function is left open. The check only proves that the
    // handler was reached at all.
    EXPECT_GT(calls, 0);
}

// The handler receives one parameter per argument, typed by the argument's
// engine type and holding its value; a NULL or blank argument arrives cleared.
TEST_F(CustomFunctionsTest, TheHandlerReceivesTheArgumentsAsParameters) {
    CreateTable("T");
    // The blank name belongs to ID 2, and the double-byte one to ID 3 shows the conversion to
    // UTF-16.
    const char* const names[] = {"Name=abc", "Name=", "Name=日記"};
    for (int id = 1; id <= 3; ++id) {
        ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), "T", "ID=" + std::to_string(id) + ";" + names[id - 1]})
                      .second,
                  0);
    }
    TVORKELFunction* echo = Functions().CreateFunction(ftInteger, u"ECHO");
    echo->Params()->CreateFunctionParam(ftInteger);
    echo->Params()->CreateFunctionParam(ftString);
    // Holds copies of the values instead of the parameter list, so the checks after the filter do
    // not depend on how long that list lives.
    struct Seen {
        int Count;
        TFieldType FirstType;
        int32_t First;
        TFieldType SecondType;
        bool SecondNull;
        UnicodeString Second;
    };
    std::vector<Seen> seen;
    Engine().SetOnCustomFunction([&](TVORKELEngineInstance*, const UnicodeString&, TVORKELParams* Params,
                                     Variant& Result) {
        // A failed ASSERT leaves only this lambda, not the test. The result then stays Null, the
        // record fails the filter and the record count below reports it too.
        ASSERT_NE(Params, nullptr);
        ASSERT_EQ(Params->Count(), 2);
        const TVORKELParam& first = *Params->Items(0);
        const TVORKELParam& second = *Params->Items(1);
        // Null is asked for first, so the text is read only when there is one.
        seen.push_back({Params->Count(), first.DataType(), first.AsInteger(), second.DataType(), second.IsNull(),
                        second.IsNull() ? UnicodeString() : second.AsString()});
        Result = Variant(first.AsInteger() * 10);
    });
    TTestTable table;
    table.Bind(Dir(), "T");
    table.Open();
    vorkelen::TVORKELCursor& cursor = *table.Handle();
    // True only if the ID reaches the handler and the result comes back intact: for ID 2 the
    // handler returns 20, and 2 * 10 is 20. All 3 records therefore have to pass.
    const std::string text = "ECHO(ID, Name) = ID * 10";
    int32_t handle = 0;
    cursor.AddFilter(&text, nullptr, false, nullptr, false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    cursor.DropFilter(handle, false);
    // At least one call per record. More are allowed, as the evaluator may look at a record
    // several times.
    ASSERT_GE(seen.size(), 3u);
    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        // Searched by ID, because the order and number of calls are not fixed.
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& S) { return S.First == id; });
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(it->FirstType, ftInteger);
        EXPECT_EQ(it->SecondType, ftString);
        // Only the blank name of ID 2 arrives as NULL, yet the parameter is still declared as a
        // string.
        EXPECT_EQ(it->SecondNull, id == 2);
        const UnicodeString expected = id == 1 ? u"abc" : id == 3 ? u"日記" : u"";
        EXPECT_EQ(it->Second, expected);
    }
}

}  // namespace
}  // namespace dataset_test
