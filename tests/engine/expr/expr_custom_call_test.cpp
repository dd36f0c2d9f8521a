// Custom function calls: the parameter definitions and the parameter buffer
// the program's hook receives, and how its answer (or its failure) becomes
// the function's value.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/expr/functions/expr_custom_call.h"
#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/field_definition.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "tests/engine/expr/expr_test_support.h"

namespace {

using namespace vorkellb;
using namespace vorkelcn;
using exprtest::CatchEngineError;
using platform::ReadLE;
using platform::WriteLE;

// Runs custom function calls through the expression evaluator and checks both what the program's
// hook is handed and what comes back in the token. The fixture installs its hooks on the engine
// manager, which outlives a test, so they are set before and removed after a test. SQL text goes
// through parsing and verification against a small column table, then evaluation with a Row passed
// off as the raw record. The hook copies its arguments into a list of calls and then lets the
// test's own answer function fill the result or throw. Some tests skip the parser and build the
// function token by hand to reach the evaluator's own checks.
constexpr std::size_t kSlotSize = 4 + sizeof(void*);

// ---- A table and two sources ----------------------------------------------------------

struct Column {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
    int32_t DataSize;
};
// String sizes count the terminator: Name holds 20 characters in 21 bytes and Code 4 in 5. The
// expected buffers and offsets below depend on these sizes, so changing one means recounting those
// bytes.
constexpr Column kColumns[] = {{"Qty", dtInteger, stNone, 4},
                               {"Name", dtString, stNone, 21},
                               {"Code", dtString, stChar, 5},
                               {"Notes", dtBlob, stMemo, 8}};

// A cursor standing in for the real one: only its table name is read.
class FakeCursor : public TVORKELBaseObject, public vorkelen::TVORKELCursorServices {
public:
    int CompareKeys(const uint8_t*, const uint8_t*, uint16_t) override { return 0; }
    int32_t GetBlobReadAheadCount(int32_t) override { return 0; }
    int32_t GetDataReadAheadCount(int32_t, int32_t) override { return 0; }
    int32_t GetLastAutoIncID() override { return 0; }
    int32_t GetRecordCount() override { return 0; }
    int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
    bool ReadLockTableCheckChanges() override { return false; }
    void Reset() override {}
    void SetFilterEventHandlers(const vorkelen::TVORKELFilterEvent&) override {}
    bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return false; }
    int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return 0; }
};

using Row = std::map<std::string, std::optional<std::string>>;

// Loads columns from a Row; a NULL column's buffer is left full of 0xAB, so
// that nothing of it may reach the function.
TVORKELEvaluateFieldEvent RowLoader() {
    // The record pointer is really a Row, as cast in the fixture's Evaluate. Tests that pass a
    // null record with this loader use constant arguments only, because loading a column would
    // dereference it.
    return [](const uint8_t* RecordData, TVORKELExprToken& Field) {
        const Row& row = *reinterpret_cast<const Row*>(RecordData);
        const auto found = row.find(Field.FieldName);
        if (found == row.end() || !found->second) {
            std::memset(Field.Value(), 0xAB, static_cast<std::size_t>(Field.ValueBufferSize()));
            Field.IsNull = true;
            return;
        }
        const std::string& text = *found->second;
        std::memset(Field.Value(), 0, static_cast<std::size_t>(Field.ValueBufferSize()));
        Field.IsNull = false;
        if (Field.DataType == dtString || Field.DataType == dtBlob) {
            // The size counts a terminator, so "hello" is loaded with a data size of 6; the memo
            // test then expects the hook to be told 5.
            if (Field.DataType == dtBlob) Field.ChangeDataSize(static_cast<int32_t>(text.size()) + 1);
            std::memcpy(Field.Value(), text.data(), text.size());
            return;
        }
        // The cast works in place: text goes in and the native value comes out of the same buffer,
        // so the buffer has to hold the longer of the two. The zero fill also supplies the
        // terminator that the length of size + 1 counts.
        std::vector<uint8_t> work(1024, 0);
        std::memcpy(work.data(), text.data(), text.size());
        // ASSERT_TRUE returns from this lambda alone, so after a failed cast the evaluation
        // carries on and the test is merely marked as failed.
        ASSERT_TRUE(CastNativeValue(dtString, static_cast<uint16_t>(text.size() + 1), 0, work.data(), 0,
                                    static_cast<uint16_t>(Field.DataSize()), Field.DataType));
        std::memcpy(Field.Value(), work.data(), static_cast<std::size_t>(Field.DataSize()));
    };
}

// What the hook received, copied out during the call.
struct Parameter {
    uint16_t FieldNum;
    std::string FieldName;
    uint8_t DataType;
    uint8_t SubType;
    uint16_t DataSize;
    uint8_t DataDecimals;
    uint16_t Offset;
    // True when the definition's remaining attributes, such as description, limits, default and
    // expression tokens, are all at their empty or zero values.
    bool OtherFieldsEmpty;
};

// Owns copies of everything, including the BLOB contents, so a test can inspect a call after the
// evaluation has finished without relying on the engine's pointers.
struct ReceivedCall {
    std::string Name;
    uint16_t ParamCount = 0;
    std::vector<Parameter> Parameters;
    // Whether the entries of the definition array from the parameter count up to index 1023 are
    // null pointers.
    bool SlotsAfterLastEmpty = false;
    // The hook gets no buffer length, so this is cut at the end of the last parameter as its
    // definition describes it.
    std::vector<uint8_t> Buffer;
    uint8_t ResultDataType = 0;
    uint8_t ResultSubType = 0;
    std::vector<std::string> BlobContents;  // read through the BLOB slots' pointers
    std::vector<int32_t> BlobSizes;
};

// Two upper-case digits a byte with single blanks between, so 1234 as a little-endian 32-bit value
// reads "D2 04 00 00" and a mismatch shows as readable text.
std::string Hex(const std::vector<uint8_t>& Bytes) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : Bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

class CustomFunctionCall : public ::testing::Test {
protected:
    void SetUp() override {
        Orders.FTableName = "ORDERS";
        Kinsen.FTableName = "KINSEN";
        auto& hooks = vorkelen::GetEngineManager().Hooks();
        // Set before LoadFunctionDefinitions, which needs this handler to fill the table; the
        // verifier and the evaluator then find the functions there.
        hooks.OnGetCustomFunctions = [](vorkelen::TVORKELFunctionTable& Table) {
            auto define = [&](const char* Name, uint8_t ResultType, std::vector<std::pair<uint8_t, uint8_t>> Params) {
                auto definition = std::make_unique<TVORKELFunctionDefinition>();
                definition->SetFunctionName(Name);
                definition->SetResultType(ResultType);
                for (auto [type, subType] : Params) definition->AddParam(type, subType);
                // Ownership of the definition moves into the table, so it must be complete,
                // parameters included, before this line.
                Table.Add(std::move(definition));
            };
            // Defined in mixed case, called as "myf" and reported to the hook as "MYF", which
            // shows that letter case plays no part in finding a function.
            define("MyF", dtInteger, {{dtInteger, stNone}, {dtString, stNone}});
            define("S1", dtInteger, {{dtString, stNone}});
            define("TXT", dtString, {});
            define("BLOBF", dtInteger, {{dtString, stNone}, {dtInteger, stNone}});
            define("MEMOF", dtInteger, {{dtBlob, stMemo}, {dtInteger, stNone}});
            define("F64", dtInteger, std::vector<std::pair<uint8_t, uint8_t>>(64, {dtInteger, stNone}));
            define("BIGF", dtInteger, std::vector<std::pair<uint8_t, uint8_t>>(64, {dtVarBytes, stNone}));
        };
        hooks.LoadFunctionDefinitions();
        // The handler captures the fixture, so it must not stay installed once the fixture is
        // gone; TearDown removes it.
        hooks.OnCustomFunction = [this](const std::string& Name, uint16_t Count,
                                        TVORKELFieldDefinition* const* Definitions, const uint8_t* Buffer,
                                        uint8_t ResultDataType, uint8_t ResultSubType, std::vector<uint8_t>& Result) {
            // Recording comes before answering, so a call is still counted when the answer throws.
            // With no answer set, the result is left as the engine passed it.
            Receive(Name, Count, Definitions, Buffer, ResultDataType, ResultSubType);
            if (Answer) Answer(Result);
        };
    }

    // The engine manager is shared by the tests of this process, so the handlers and the loaded
    // definitions are dropped here rather than carried into the next test.
    void TearDown() override {
        auto& hooks = vorkelen::GetEngineManager().Hooks();
        hooks.OnCustomFunction = nullptr;
        hooks.OnGetCustomFunctions = nullptr;
        hooks.FreeFunctionDefinitions();
    }

    // Reads the definitions and the buffer while the hook call is still running and stores copies.
    // The layout it relies on is a flag byte at the parameter's offset followed by DataSize bytes
    // of value.
    void Receive(const std::string& Name, uint16_t Count, TVORKELFieldDefinition* const* Definitions,
                 const uint8_t* Buffer, uint8_t ResultDataType, uint8_t ResultSubType) {
        ReceivedCall call;
        call.Name = Name;
        call.ParamCount = Count;
        call.ResultDataType = ResultDataType;
        call.ResultSubType = ResultSubType;
        std::size_t end = 0;
        for (uint16_t i = 0; i < Count; ++i) {
            const TVORKELFieldDefinition& d = *Definitions[i];
            const bool otherEmpty = d.Description.empty() && d.Length == 0 && d.Decimals == 0 && !d.Required &&
                                    d.Minimum.empty() && d.Maximum.empty() && d.Default.empty() &&
                                    d.Compression == 0 && !d.Hidden && d.ExpressionTokens == nullptr;
            call.Parameters.push_back(
                {d.FieldNum, d.FieldName, d.DataType, d.SubType, d.DataSize, d.DataDecimals, d.Offset, otherEmpty});
            // Overwritten on every turn, so the last parameter decides. An offset of 5 and a size
            // of 6 give 5 + 6 + 1 = 12 bytes; with no parameters it stays 0 and the copied buffer
            // is empty.
            end = static_cast<std::size_t>(d.Offset) + d.DataSize + 1;
            if (d.DataType == dtBlob && d.DataSize == kSlotSize) {
                // The size follows the flag byte, and the pointer follows the four bytes of the
                // size, hence offsets + 1 and + 5.
                const int32_t size = ReadLE<int32_t>(Buffer + d.Offset + 1);
                const char* copy = nullptr;
                // Copied bytewise because the pointer sits at an arbitrary offset in the packed
                // buffer and may be unaligned for a direct read.
                std::memcpy(&copy, Buffer + d.Offset + 5, sizeof(copy));
                call.BlobSizes.push_back(size);
                // The text is copied by its stated size, not up to a terminator, so a zero byte
                // that the size includes becomes part of the string. A null pointer is recorded as
                // "(null)".
                call.BlobContents.push_back(copy == nullptr ? "(null)" : std::string(copy, size));
            }
        }
        call.SlotsAfterLastEmpty = true;
        // Reads the array up to index 1023 whatever the count, so the engine has to pass at least
        // 1024 entries, with the unused ones null.
        for (std::size_t i = Count; i < 1024; ++i) call.SlotsAfterLastEmpty &= Definitions[i] == nullptr;
        call.Buffer.assign(Buffer, Buffer + end);
        Calls.push_back(std::move(call));
    }

    // Parses and checks an SQL expression; o. columns belong to the query
    // table ORDERS, k. columns to a cursor on KINSEN, others keep their alias.
    TVORKELExprTree Checked(const std::string& Text) {
        exprtest::FakeStatement statement;
        TVORKELExprTree tree = statement.Parse(Text);
        TVORKELExprVerifier verifier;
        verifier.ErrorCode = VORKEL_SQLPARSE;
        verifier.ErrorContext = "SELECT SQL statement";
        verifier.OnVerifyField.Handler = [this](TVORKELExprToken& Field) {
            for (const Column& column : kColumns) {
                if (CompareAnsiTextNoCase(column.Name, Field.FieldName) != 0) continue;
                // The same number for all columns, which shows that the suffix in names like
                // ORDERS_Name_2 comes from the parameter's position and not from the field number.
                Field.FieldNumber = 1;
                Field.DataType = column.DataType;
                Field.SubType = column.SubType;
                Field.ChangeDataSize(column.DataSize);
                // The token keeps a plain pointer into the fixture, so a tree must not outlive it.
                // Any alias other than o or k leaves the data source unset here, and the alias
                // itself then prefixes the parameter name.
                if (Field.SourceAlias == "o") Field.DataSource = &Orders;
                if (Field.SourceAlias == "k") Field.DataSource = &Kinsen;
                return true;
            }
            // Tells the verifier that no such column exists.
            return false;
        };
        verifier.VerifyExpression(tree.get(), false, true, false);
        return tree;
    }

    // The Row travels as the record pointer and RowLoader casts it back. It is read during the
    // call alone, so a temporary Row is fine. The returned pointer is the tree passed in, still
    // owned by the caller.
    TVORKELExprToken* Evaluate(TVORKELExprToken* Tree, const Row& Record = {}) {
        EvaluateExpression(Tree, reinterpret_cast<const uint8_t*>(&Record), 0, RowLoader());
        return Tree;
    }

    exprtest::FakeSourceTable Orders;
    FakeCursor Kinsen;
    // Grows by one entry per hook call; tests that evaluate repeatedly clear it so that index 0 is
    // the latest call.
    std::vector<ReceivedCall> Calls;
    // Fills the hook's result, or throws; left empty when a test has no interest in the value.
    std::function<void(std::vector<uint8_t>&)> Answer;
};

TEST_F(CustomFunctionCall, ReceivesOneDefinitionPerParameterAndThePackedBuffer) {
    Answer = [](std::vector<uint8_t>& Result) {
        Result.resize(4);
        WriteLE<int32_t>(Result.data(), 0, 77);
    };
    TVORKELExprTree tree = Checked("myf(o.Qty, 'abc  ')");
    Evaluate(tree.get(), Row{{"Qty", "1234"}});

    ASSERT_EQ(Calls.size(), 1u);
    const ReceivedCall& call = Calls[0];
    EXPECT_EQ(call.Name, "MYF");
    EXPECT_EQ(call.ParamCount, 2);
    EXPECT_EQ(call.ResultDataType, dtInteger);
    EXPECT_EQ(call.ResultSubType, 0);
    ASSERT_EQ(call.Parameters.size(), 2u);
    const Parameter& qty = call.Parameters[0];
    EXPECT_EQ(qty.FieldNum, 1);
    EXPECT_EQ(qty.FieldName, "ORDERS_Qty_1");
    EXPECT_EQ(qty.DataType, dtInteger);
    EXPECT_EQ(qty.SubType, 0);
    EXPECT_EQ(qty.DataSize, 4);
    EXPECT_EQ(qty.DataDecimals, 0);
    EXPECT_EQ(qty.Offset, 0);
    EXPECT_TRUE(qty.OtherFieldsEmpty);
    const Parameter& text = call.Parameters[1];
    EXPECT_EQ(text.FieldNum, 2);
    EXPECT_EQ(text.FieldName, "Param_2");
    EXPECT_EQ(text.DataType, dtString);
    EXPECT_EQ(text.SubType, 0);
    // Five characters and a terminator: the size comes from the literal as written, although its
    // trailing blanks are removed from the value.
    EXPECT_EQ(text.DataSize, 6);
    // One flag byte and four bytes of integer come first, with no padding in between.
    EXPECT_EQ(text.Offset, 5);
    EXPECT_TRUE(text.OtherFieldsEmpty);
    EXPECT_TRUE(call.SlotsAfterLastEmpty);
    // Flag, 1234 little-endian; flag, 'abc' without its blanks.
    EXPECT_EQ(Hex(call.Buffer), "01 D2 04 00 00 01 61 62 63 00 00 00");

    EXPECT_FALSE(tree->IsNull);
    EXPECT_EQ(tree->DataSize(), 4);
    EXPECT_EQ(ReadLE<int32_t>(tree->Value()), 77);
    // The evaluated token keeps the definition it was resolved to.
    EXPECT_EQ(tree->FunctionDefinition, vorkelen::GetEngineManager().Hooks().GetFunctionDefinitionByName("MYF"));
}

TEST_F(CustomFunctionCall, StringArgumentsLoseTrailingBlanksAndBlankOnesArriveAsNull) {
    // Trimming takes trailing blanks and tabs but leaves leading ones, and it clears the bytes
    // without shrinking the slot. stChar columns keep their padding, so four blanks arrive with
    // flag 1, whereas an empty value still arrives as null.
    const struct {
        const char* Argument;
        Row Record;
        uint8_t SubType;
        const char* Bytes;  // flag and value
    } cases[] = {
        {"'abc  '", {}, stNone, "01 61 62 63 00 00 00"},
        {"'   '", {}, stNone, "00 00 00 00 00"},
        {"'  a'", {}, stNone, "01 20 20 61 00"},
        {"'ab' + #9", {}, stNone, "01 61 62 00 00"},
        {"''", {}, stNone, "00 00"},
        {"Code", {{"Code", "ab  "}}, stChar, "01 61 62 20 20 00"},
        {"Code", {{"Code", "    "}}, stChar, "01 20 20 20 20 00"},
        {"Code", {{"Code", ""}}, stChar, "00 00 00 00 00 00"},
        {"Name", {{"Name", "x "}}, stNone, "01 78 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"Name", {}, stNone, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        Calls.clear();
        TVORKELExprTree tree = Checked(std::string("S1(") + c.Argument + ")");
        Evaluate(tree.get(), c.Record);
        ASSERT_EQ(Calls.size(), 1u) << c.Argument;
        EXPECT_EQ(Calls[0].Parameters[0].DataType, dtString) << c.Argument;
        EXPECT_EQ(Calls[0].Parameters[0].SubType, c.SubType) << c.Argument;
        EXPECT_EQ(Hex(Calls[0].Buffer), c.Bytes) << c.Argument;
    }
}

// With typed columns the slots keep their full width, (1 + 4) + (1 + 21) = 27 bytes, all zero
// although the loader left 0xAB in the column buffers.
TEST_F(CustomFunctionCall, NullArgumentsHaveFlagZeroOverZeroBytes) {
    TVORKELExprTree tree = Checked("MYF(Qty, Name)");
    Evaluate(tree.get(), Row{});
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Hex(Calls[0].Buffer), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    Calls.clear();
    tree = Checked("MYF(NULL, NULL)");
    Evaluate(tree.get());
    ASSERT_EQ(Calls.size(), 1u);
    // A bare NULL has no column size to expect, so the check is just that the second slot starts
    // right after the first.
    EXPECT_EQ(Calls[0].Parameters[1].Offset, Calls[0].Parameters[0].DataSize + 1);
    for (uint8_t b : Calls[0].Buffer) EXPECT_EQ(b, 0);
}

// A BLOB, a memo or a text of more than 512 characters is handed over as a
// 32-bit size and a pointer, in a slot wide enough for the pointer, so the
// next parameter starts after it.
TEST_F(CustomFunctionCall, LongTextsAndMemosTakeASizeAndPointerSlot) {
    const std::string longText(600, 'x');
    TVORKELExprTree tree = Checked("BLOBF('" + longText + "', 7)");
    Evaluate(tree.get());
    ASSERT_EQ(Calls.size(), 1u);
    const ReceivedCall& call = Calls[0];
    EXPECT_EQ(call.Parameters[0].DataType, dtBlob);
    EXPECT_EQ(call.Parameters[0].SubType, stMemo);
    EXPECT_EQ(call.Parameters[0].DataSize, kSlotSize);
    EXPECT_EQ(call.Parameters[1].Offset, kSlotSize + 1);
    ASSERT_EQ(call.BlobContents.size(), 1u);
    // The size includes the literal's terminator, 600 + 1, unlike the memo column below, whose
    // size is the length of its text.
    EXPECT_EQ(call.BlobSizes[0], 601);
    EXPECT_EQ(call.BlobContents[0], longText + '\0');
    EXPECT_EQ(call.Buffer[0], 1);
    EXPECT_EQ(call.Buffer[kSlotSize + 1], 1);
    // The second slot's flag is at kSlotSize + 1 and its value one byte later; with 8-byte
    // pointers that is 13 and 14.
    EXPECT_EQ(ReadLE<int32_t>(call.Buffer.data() + kSlotSize + 2), 7);

    const struct {
        Row Record;
        uint8_t Flag;
        int32_t Size;
        const char* Content;
    } memos[] = {
        {{{"Notes", "hello"}}, 1, 5, "hello"},
        {{}, 0, 0, "(null)"},
    };
    for (const auto& m : memos) {
        Calls.clear();
        TVORKELExprTree memo = Checked("MEMOF(Notes, 7)");
        Evaluate(memo.get(), m.Record);
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].Parameters[0].DataSize, kSlotSize);
        EXPECT_EQ(Calls[0].Buffer[0], m.Flag);
        EXPECT_EQ(Calls[0].BlobSizes.at(0), m.Size);
        EXPECT_EQ(Calls[0].BlobContents.at(0), m.Content);
        EXPECT_EQ(Calls[0].Parameters[1].Offset, kSlotSize + 1);
        EXPECT_EQ(ReadLE<int32_t>(Calls[0].Buffer.data() + kSlotSize + 2), 7);
    }
}

TEST_F(CustomFunctionCall, HookAnswerBecomesTheValue) {
    // The result bytes are taken as they come, with their count as the data size. An empty result
    // means NULL, and its size of -1 is never compared.
    const struct {
        const char* Name;
        std::vector<uint8_t> Answer;
        bool IsNull;
        int32_t DataSize;
    } cases[] = {
        {"four bytes", {0x2A, 0, 0, 0}, false, 4},
        {"text", {'h', 'e', 'l', 'l', 'o', 0}, false, 6},
        {"nothing", {}, true, -1},
        {"long text", std::vector<uint8_t>(3000, 'z'), false, 3000},
    };
    for (const auto& c : cases) {
        Answer = [&](std::vector<uint8_t>& Result) { Result = c.Answer; };
        TVORKELExprTree tree = Checked("TXT()");
        Evaluate(tree.get());
        EXPECT_EQ(tree->IsNull, c.IsNull) << c.Name;
        if (c.IsNull) continue;
        EXPECT_EQ(tree->DataSize(), c.DataSize) << c.Name;
        EXPECT_EQ(std::memcmp(tree->Value(), c.Answer.data(), c.Answer.size()), 0) << c.Name;
        // The buffer must be larger than the data, because a zero byte is expected right behind it
        // even when the hook supplied no terminator, as with the 3000 letters.
        EXPECT_GT(tree->ValueBufferSize(), c.DataSize) << c.Name;
        EXPECT_EQ(tree->Value()[c.DataSize], 0) << c.Name;
    }
}

TEST_F(CustomFunctionCall, NoHookOrAFailingHookGivesNullAndTheEvaluationGoesOn) {
    const struct {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Answer;
        bool Hooked;
    } cases[] = {
        {"runtime error", [](std::vector<uint8_t>& R) { R = {1, 0, 0, 0}; throw std::runtime_error("boom"); }, true},
        {"database error", [](std::vector<uint8_t>&) { throw platform::EDatabaseError("no"); }, true},
        {"engine error", [](std::vector<uint8_t>&) { vorkelen::GetEngineManager().RaiseError(VORKEL_SQLPARSE); }, true},
        {"no hook", nullptr, false},
    };
    for (const auto& c : cases) {
        Answer = c.Answer;
        // Nothing in the loop puts the hook back, so the case without a hook has to stay last.
        if (!c.Hooked) vorkelen::GetEngineManager().Hooks().OnCustomFunction = nullptr;
        TVORKELExprTree tree = Checked("MYF(Qty, 'a') IS NULL AND Qty = 5");
        Evaluate(tree.get(), Row{{"Qty", "5"}});
        // The AND yields 1 only if the failed call counts as NULL and the comparison after it is
        // still evaluated.
        EXPECT_EQ(ReadLE<uint16_t>(tree->Value()), 1) << c.Name;
        // The root is the AND, its left side the IS NULL, and below that the function token.
        EXPECT_TRUE(tree->LeftExpToken->LeftExpToken->IsNull) << c.Name;
    }
}

TEST_F(CustomFunctionCall, ColumnParametersAreNamedAfterTheirSource) {
    const struct {
        const char* Call;
        std::string TableName;  // of the query table, when not ORDERS
        std::string First;
        std::string Second;
    } cases[] = {
        {"MYF(o.Qty, o.Name)", "", "ORDERS_Qty_1", "ORDERS_Name_2"},
        {"MYF(k.Qty, 'x')", "", "KINSEN_Qty_1", "Param_2"},
        {"MYF(t.Qty, t.Name)", "", "t_Qty_1", "t_Name_2"},
        {"MYF(Qty, Name)", "", "_Qty_1", "_Name_2"},
        {"MYF(1 + Qty, UPPER(Name))", "", "Param_1", "Param_2"},
        // Cut to 60 characters, never inside a double-byte character.
        {"MYF(o.Qty, 'x')", std::string(55, 'A'), std::string(55, 'A') + "_Qty_", "Param_2"},
        {"MYF(o.Qty, 'x')", std::string(59, 'A') + "\x83\x5C", std::string(59, 'A'), "Param_2"},
    };
    for (const auto& c : cases) {
        // Set anew for each case before the evaluation, so a long name from one case does not
        // reach the next. Uncut, 55 letters and "_Qty_1" make 61 characters and lose the digit;
        // with 59 letters, byte 60 would be half of a pair, so the pair goes entirely.
        Orders.FTableName = c.TableName.empty() ? "ORDERS" : c.TableName;
        Calls.clear();
        TVORKELExprTree tree = Checked(c.Call);
        Evaluate(tree.get(), Row{{"Qty", "1"}, {"Name", "n"}});
        ASSERT_EQ(Calls.size(), 1u) << c.Call;
        EXPECT_EQ(Calls[0].Parameters[0].FieldName, c.First) << c.Call;
        EXPECT_EQ(Calls[0].Parameters[1].FieldName, c.Second) << c.Call;
    }
}

TEST_F(CustomFunctionCall, SixtyFourParametersFitAndASixtyFifthIsRefused) {
    std::string text = "F64(";
    for (int i = 1; i <= 64; ++i) text += (i > 1 ? ", " : "") + std::to_string(i);
    TVORKELExprTree tree = Checked(text + ")");
    Evaluate(tree.get());
    ASSERT_EQ(Calls.size(), 1u);
    ASSERT_EQ(Calls[0].Parameters.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        // Integer slots are five bytes wide, so the last of the 64 starts at 315.
        EXPECT_EQ(Calls[0].Parameters[i].Offset, 5 * i);
        EXPECT_EQ(Calls[0].Buffer[5 * i], 1);
        EXPECT_EQ(ReadLE<int32_t>(Calls[0].Buffer.data() + 5 * i + 1), i + 1);
    }
    TVORKELFunctionDefinition definition;
    for (int i = 0; i < 64; ++i) definition.AddParam(dtInteger, stNone);
    EXPECT_THROW(definition.AddParam(dtInteger, stNone), platform::EDatabaseError);
    // The refused parameter leaves the count as it was.
    EXPECT_EQ(definition.ParamCount(), 64);
}

// A call made by hand: a custom function token over constants of a given
// size and type.
TVORKELExprTree CallToken(const char* Name, int Arguments, uint8_t DataType, int32_t DataSize) {
    TVORKELExprTree token(new TVORKELExprToken);
    token->TokenType = etFUNC;
    token->TokenOperator = eoCUSTOMFUNC;
    // No parser or verifier touches this token, so the name is looked up and reported just as
    // written here.
    token->TokenLiteral = Name;
    token->DataType = dtInteger;
    token->ChangeDataSize(4);
    for (int i = 0; i < Arguments; ++i) {
        TVORKELExprTree argument(new TVORKELExprToken);
        argument->TokenType = etCONST;
        argument->DataType = DataType;
        argument->ChangeDataSize(DataSize);
        std::memset(argument->Value(), 0x5A, static_cast<std::size_t>(DataSize));
        // release() keeps the argument alive beyond this loop; the token's list holds the raw
        // pointer from here on.
        token->ArgumentExpTokens.push_back(argument.release());
    }
    return token;
}

// Offsets are 16-bit: a parameter list of 65,536 bytes or more cannot be
// described and is refused before the hook is called.
TEST_F(CustomFunctionCall, ParameterListsBeyondSixteenBitOffsetsAreRefused) {
    TVORKELExprTree fits = CallToken("BIGF", 64, dtVarBytes, 1022);  // 64 x 1,023 = 65,472 bytes
    EvaluateCustomFunction(fits.get(), nullptr, 0, RowLoader());
    ASSERT_EQ(Calls.size(), 1u);
    // The last slot starts at 64,449, which still fits in 16 bits.
    EXPECT_EQ(Calls[0].Parameters[63].Offset, 63 * 1023);
    EXPECT_EQ(Calls[0].Buffer.size(), 65472u);

    // Cleared so that the empty list at the end proves that the oversized call never reached the
    // hook.
    Calls.clear();
    TVORKELExprTree tooLarge = CallToken("BIGF", 64, dtVarBytes, 1100);  // 70,464 bytes
    const auto error = CatchEngineError([&] { EvaluateCustomFunction(tooLarge.get(), nullptr, 0, RowLoader()); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Code, VORKEL_SQLPARSE);
    EXPECT_NE(error->Message.find("BIGF"), std::string::npos) << error->Message;
    EXPECT_TRUE(Calls.empty());
}

TEST_F(CustomFunctionCall, UndefinedFunctionsAndMissingArgumentsAreRefused) {
    const struct {
        const char* Name;
        int Arguments;
    } cases[] = {{"NOPE", 0}, {"MYF", 1}};
    // One name has no definition and the other is given one argument where two are defined. Both
    // must end in the same error, raised before the hook is called.
    for (const auto& c : cases) {
        TVORKELExprTree token = CallToken(c.Name, c.Arguments, dtInteger, 4);
        const auto error = CatchEngineError([&] { EvaluateCustomFunction(token.get(), nullptr, 0, RowLoader()); });
        ASSERT_TRUE(error.has_value()) << c.Name;
        EXPECT_EQ(error->Code, VORKEL_SQLPARSE);
        EXPECT_EQ(error->Message, std::string("Internal error: Function \"") + c.Name + "\" specified illegally");
    }
    EXPECT_TRUE(Calls.empty());
}

// Argument errors are not the hook's: they end the evaluation.
TEST_F(CustomFunctionCall, ArgumentErrorsPassOn) {
    TVORKELExprTree tree = Checked("MYF(Qty, 'a')");
    // With neither a record nor a loader, the column argument cannot be read. Unlike an exception
    // from the hook, which turns into NULL, this error reaches the caller and the hook is not
    // called.
    const auto error = CatchEngineError([&] { EvaluateExpression(tree.get(), nullptr, 0, nullptr); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Code, VORKEL_SQLPARSE);
    EXPECT_TRUE(Calls.empty());
}

}  // namespace
