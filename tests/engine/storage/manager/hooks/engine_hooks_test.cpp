/*
 * Checks how TVORKELEngineHooks hands engine work to callbacks that a program may assign, and what
 * happens when a callback is empty or throws. A typical test builds its own hook set, assigns
 * lambdas to the On members, calls the matching method and inspects outputs, errors or a log of
 * calls. Failures are treated differently by kind: compression errors turn into engine codes,
 * full-text filter errors are swallowed, and cipher and trigger errors reach the caller after the
 * shared state is put back. Custom functions need a load step before lookups find them. The
 * closing tests run probe commands and compare their printed text.
 */
#include "engine/storage/manager/hooks/engine_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/exceptions.h"
#include "platform/core/string_list.h"
#include "tests/tools/probe_runner.h"

namespace {

using vorkelcn::TVORKELFunctionDefinition;
using vorkelen::TVORKELEngineHooks;
using vorkelen::TVORKELFunctionTable;
using vorkelen::TVORKELHookSession;

// Turns a thrown engine error into its numeric code so that a test can compare it in one
// expression. Zero means nothing was thrown. Another exception type is not caught here, so it
// fails the calling test instead of passing for a code.
uint16_t EngineErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const vorkelen::EVORKELEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// ---- Cipher --------------------------------------------------------------------

// A stand-in cipher: adds its one-byte key to every byte and counts resets.
struct AddCipher {
    uint8_t key = 0;
    // Raised by the OnCryptoReset hook, so a test can tell how many Encrypt and Decrypt calls
    // ended their chain.
    int resets = 0;
};

void InstallAddCipher(TVORKELEngineHooks& hooks) {
    // The context comes from calloc because the tests release it with std::free, the same way they
    // release the built-in context. The zeroed memory also starts resets at 0. The key length is
    // ignored, since one byte is read.
    hooks.OnCryptoInit = [](const void* Key, int32_t, void*& OutData, int32_t& OutDataBytes) {
        auto* cipher = static_cast<AddCipher*>(std::calloc(1, sizeof(AddCipher)));
        cipher->key = *static_cast<const uint8_t*>(Key);
        OutData = cipher;
        OutDataBytes = sizeof(AddCipher);
    };
    hooks.OnEncryptBlock = [](void* Data, void* Block) {
        auto* b = static_cast<uint8_t*>(Block);
        // The hook receives a bare pointer with no length, so a block is taken to be exactly 8
        // bytes. The cast back to uint8_t wraps the sum modulo 256, which lets the subtraction in
        // OnDecryptBlock undo it for any byte value.
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(b[i] + static_cast<AddCipher*>(Data)->key);
    };
    hooks.OnDecryptBlock = [](void* Data, void* Block) {
        auto* b = static_cast<uint8_t*>(Block);
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(b[i] - static_cast<AddCipher*>(Data)->key);
    };
    hooks.OnCryptoReset = [](void* Data) { ++static_cast<AddCipher*>(Data)->resets; };
}

TEST(EngineHooks, CipherHooksReplaceTheBuiltInBlockOperations) {
    TVORKELEngineHooks hooks;
    InstallAddCipher(hooks);
    const uint8_t key = 3;
    void* data = nullptr;
    int32_t size = 0;
    hooks.CryptoInit(&key, 1, data, size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, static_cast<int32_t>(sizeof(AddCipher)));
    auto* cipher = static_cast<AddCipher*>(data);

    // Twenty bytes are two whole blocks and a tail of four. With key 3 the first 16 bytes go from
    // 10 to 13, and the tail stays at 10 because Encrypt passes on whole blocks only.
    std::vector<uint8_t> buffer(20, 10);
    hooks.Encrypt(data, buffer.data(), 20);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16), std::vector<uint8_t>(16, 13));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 16, buffer.end()), std::vector<uint8_t>(4, 10));
    // One reset per call, not per block: two blocks were handled, yet the count is 1.
    EXPECT_EQ(cipher->resets, 1);

    hooks.Decrypt(data, buffer.data(), 20);
    EXPECT_EQ(buffer, std::vector<uint8_t>(20, 10));
    EXPECT_EQ(cipher->resets, 2);

    // Seven bytes hold no block, and the chain is reset all the same.
    hooks.Encrypt(data, buffer.data(), 7);
    EXPECT_EQ(buffer, std::vector<uint8_t>(20, 10));
    EXPECT_EQ(cipher->resets, 3);
    std::free(data);
}

TEST(EngineHooks, ChainIsResetWhenABlockFails) {
    TVORKELEngineHooks hooks;
    InstallAddCipher(hooks);
    int blocks = 0;
    // Replaces only the block hook, so OnCryptoReset from InstallAddCipher still counts. Of the
    // three blocks in 24 bytes the second throws, which means the reset has to happen on the way
    // out of a partly finished call.
    hooks.OnEncryptBlock = [&](void*, void*) {
        if (++blocks == 2) throw std::runtime_error("cipher failed");
    };
    // A context on the stack is enough, because the hooks treat it as an opaque pointer and
    // CryptoInit is not called here.
    AddCipher cipher;
    std::vector<uint8_t> buffer(24);
    EXPECT_THROW(hooks.Encrypt(&cipher, buffer.data(), 24), std::runtime_error);
    EXPECT_EQ(cipher.resets, 1);
}

TEST(EngineHooks, BuiltInCipherIsABlowfishContextOf4184Bytes) {
    TVORKELEngineHooks hooks;
    // The digest serves as the 16-byte key that CryptoInit is given below.
    const auto key = vorkellb::MD5DigestOfText("key");
    void* data = nullptr;
    int32_t size = 0;
    hooks.CryptoInit(key.data(), 16, data, size);
    EXPECT_EQ(size, 4184);

    std::vector<uint8_t> block(8, 0x5A);
    hooks.EncryptBlock(data, block.data());
    // The same plaintext is enciphered twice without a reset in between. The results must differ,
    // since the first block has changed the chain state kept in the context.
    std::vector<uint8_t> second(8, 0x5A);
    hooks.EncryptBlock(data, second.data());
    EXPECT_NE(block, second) << "blocks chain until the reset";
    hooks.CryptoReset(data);
    std::vector<uint8_t> again(8, 0x5A);
    hooks.EncryptBlock(data, again.data());
    EXPECT_EQ(block, again);
    // Decryption has to start from the same chain state as the encryption of this block did.
    // Without this reset it would continue from the state left by the block above and not return
    // the 0x5A bytes.
    hooks.CryptoReset(data);
    hooks.DecryptBlock(data, again.data());
    EXPECT_EQ(again, std::vector<uint8_t>(8, 0x5A));
    std::free(data);
}

// ---- Compression ------------------------------------------------------------------

TEST(EngineHooks, CompressionHooksReplaceZlibAndTheirFailuresBecome15001And15002) {
    TVORKELEngineHooks hooks;
    const uint8_t input[4] = {1, 2, 3, 4};
    std::vector<uint8_t> out;

    // Copies the input and appends the level, so the output 1 2 3 4 7 proves that the data, the
    // length and level 7 all reached the hook.
    hooks.OnCompress = [](const void* In, int32_t InBytes, uint8_t Level, std::vector<uint8_t>& Out) {
        Out.assign(static_cast<const uint8_t*>(In), static_cast<const uint8_t*>(In) + InBytes);
        Out.push_back(Level);
    };
    hooks.Compress(input, 4, 7, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 7}));

    // Leaves three bytes in the output before throwing, to show that Compress empties the buffer
    // as well as translating the exception into its engine code.
    hooks.OnCompress = [](const void*, int32_t, uint8_t, std::vector<uint8_t>& Out) {
        Out.assign(3, 9);
        throw std::runtime_error("the program's compressor failed");
    };
    EXPECT_EQ(EngineErrorOf([&] { hooks.Compress(input, 4, 6, out); }), vorkelcn::VORKEL_COMPRESS);
    EXPECT_TRUE(out.empty()) << "no partial output after a failure";

    // Throws an int, which is not derived from std::exception. The translation into an engine code
    // must therefore catch more than standard exceptions.
    hooks.OnDecompress = [](const void*, int32_t, std::vector<uint8_t>&) { throw 42; };
    EXPECT_EQ(EngineErrorOf([&] { hooks.Decompress(input, 4, out); }), vorkelcn::VORKEL_UNCOMPRESS);

    hooks.OnDecompress = [](const void*, int32_t, std::vector<uint8_t>& Out) { Out.assign(100, 1); };
    // The last argument is checked against the size the hook produced: 100 bytes pass with 100,
    // while 99 raises the decompression error and clears the output.
    hooks.Decompress(input, 4, out, 100);
    EXPECT_EQ(out.size(), 100u);
    EXPECT_EQ(EngineErrorOf([&] { hooks.Decompress(input, 4, out, 99); }), vorkelcn::VORKEL_UNCOMPRESS);
    EXPECT_TRUE(out.empty());

    // Cleared hooks fall back to zlib.
    hooks.OnCompress = nullptr;
    hooks.OnDecompress = nullptr;
    hooks.Compress(input, 4, 6, out);
    // 0x78 is the usual first byte of a zlib stream, which tells the built-in compressor from the
    // hooks used above.
    EXPECT_EQ(out[0], 0x78);
    std::vector<uint8_t> back;
    hooks.Decompress(out.data(), static_cast<int32_t>(out.size()), back);
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// ---- Full-text filters ----------------------------------------------------------------

TEST(EngineHooks, TextFilterReplacesTheTextAndIsIgnoredWhenItFails) {
    TVORKELEngineHooks hooks;
    const std::string text = "original text";
    std::string filtered;
    // The pointers are compared, not the characters: the result refers to the caller's own text
    // without copying it, so that text has to outlive the result. The separate filtered string
    // gives a hook's replacement somewhere to live.
    const auto same = hooks.TextIndexFilter("T", "F", text, filtered);
    EXPECT_EQ(same.data(), text.data()) << "without a hook the text itself is indexed";

    hooks.OnTextIndexFilter = [](const std::string& Table, const std::string& Field, std::string& Text) {
        Text = Table + "." + Field + ":" + Text;
    };
    EXPECT_EQ(hooks.TextIndexFilter("T", "F", text, filtered), "T.F:original text");

    hooks.OnTextIndexFilter = [](const std::string&, const std::string&, std::string& Text) {
        Text = "half changed";
        throw std::runtime_error("filter failed");
    };
    // The hook changed its Text argument before failing, yet the result points at the untouched
    // original. A filter therefore works on a copy, and a half-made change is not indexed.
    const auto fallback = hooks.TextIndexFilter("T", "F", text, filtered);
    EXPECT_EQ(fallback.data(), text.data());
}

TEST(EngineHooks, TokenFilterDecidesAndAFailureKeepsTheWord) {
    TVORKELEngineHooks hooks;
    // Starts as false so that the true seen after the call must have been written by
    // TextIndexTokenFilter itself.
    bool include = false;
    hooks.TextIndexTokenFilter("T", "F", "word", include);
    EXPECT_TRUE(include);

    hooks.OnTextIndexTokenFilter = [](const std::string&, const std::string&, const std::string& Token, bool& Include) {
        // The value passed in by the caller does not count: after "skip" the variable is false,
        // yet the following call for "keep" must still enter the hook with true.
        EXPECT_TRUE(Include) << "the hook is called with Include true";
        Include = Token != "skip";
    };
    hooks.TextIndexTokenFilter("T", "F", "skip", include);
    EXPECT_FALSE(include);
    hooks.TextIndexTokenFilter("T", "F", "keep", include);
    EXPECT_TRUE(include);

    // Sets the flag to false and then throws. The word must still be kept, so the value written by
    // a failed hook is discarded.
    hooks.OnTextIndexTokenFilter = [](const std::string&, const std::string&, const std::string&, bool& Include) {
        Include = false;
        throw std::runtime_error("token filter failed");
    };
    hooks.TextIndexTokenFilter("T", "F", "word", include);
    EXPECT_TRUE(include);
}

// ---- Default full-text parameters -------------------------------------------------------

TEST(EngineHooks, DefaultStopWordsAreThe22InTheirOrder) {
    TVORKELEngineHooks hooks;
    platform::TStringList stopWords;
    // An entry present beforehand shows that the defaults are appended and the list is not
    // cleared: one existing word plus 22 defaults gives the 23 expected.
    stopWords.Add("KEEP");
    vorkellb::TVORKELCharSet space, include;
    hooks.GetDefaultTextIndexParams(stopWords, space, include);
    const std::vector<std::string> expected = {"KEEP", "A",  "AN",   "AND", "BE",  "FOR",  "HOW",  "IN",
                                               "IS",   "IT", "OF",   "ON",  "OR",  "THAT", "THE",  "THIS",
                                               "TO",   "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    std::vector<std::string> added;
    for (int i = 0; i < stopWords.Count(); ++i) added.push_back(stopWords[i]);
    EXPECT_EQ(added, expected);
    EXPECT_EQ(space, TVORKELEngineHooks::GetDefaultTextIndexSpaceChars());
    EXPECT_EQ(include, TVORKELEngineHooks::GetDefaultTextIndexIncludeChars());
}

TEST(EngineHooks, DefaultCharacterSetsAreExactlyTheirMembers) {
    const auto space = TVORKELEngineHooks::GetDefaultTextIndexSpaceChars();
    const auto include = TVORKELEngineHooks::GetDefaultTextIndexIncludeChars();
    std::string expectedSpace;
    // Starts at 1 because the zero character is not in the set, as checked below. Codes 1 to 32
    // cover the control characters and the blank; the punctuation that follows is listed in
    // ascending code order, the order CharSetToText returns.
    for (int c = 1; c <= 32; ++c) expectedSpace += static_cast<char>(c);
    expectedSpace += "*+,-./:;<=>\\`";
    EXPECT_EQ(vorkellb::CharSetToText(space), expectedSpace);
    EXPECT_FALSE(space.Contains('\0'));

    std::string expectedInclude = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    // The upper range stops at 254, leaving 255 out of the set.
    for (int c = 128; c <= 254; ++c) expectedInclude += static_cast<char>(c);
    EXPECT_EQ(vorkellb::CharSetToText(include), expectedInclude);
    EXPECT_FALSE(include.Contains(static_cast<char>(255)));
}

// ---- Custom functions ---------------------------------------------------------------------

std::unique_ptr<TVORKELFunctionDefinition> MakeFunction(const std::string& name, uint8_t resultType, int params) {
    auto definition = std::make_unique<TVORKELFunctionDefinition>();
    definition->SetFunctionName(name);
    definition->SetResultType(resultType);
    definition->SetResultSubType(0);
    for (int p = 1; p <= params; ++p) definition->AddParam(static_cast<uint8_t>(p % 18), static_cast<uint8_t>(p));
    return definition;
}

TEST(CustomFunctions, TableIsFilledThroughTheHookAndFoundByPositionAndName) {
    TVORKELEngineHooks hooks;
    // Loading without a hook is allowed and leaves an empty table.
    hooks.LoadFunctionDefinitions();
    EXPECT_EQ(hooks.FunctionCount(), 0);

    // The first and third names differ only in case. Both are accepted, so the table does not
    // reject duplicates and the lookup rule decides which one is found.
    hooks.OnGetCustomFunctions = [](TVORKELFunctionTable& Table) {
        Table.Add(MakeFunction("MyFunc", 6, 2));
        Table.Add(MakeFunction("Other", 1, 0));
        Table.Add(MakeFunction("myfunc", 7, 1));
    };
    hooks.LoadFunctionDefinitions();
    ASSERT_EQ(hooks.FunctionCount(), 3);
    // Positions run from 1 to FunctionCount, here 3. The values just outside, 0 and 4, give null
    // instead of an error.
    EXPECT_EQ(hooks.GetFunctionDefinitionByPos(0), nullptr);
    EXPECT_EQ(hooks.GetFunctionDefinitionByPos(4), nullptr);
    EXPECT_EQ(hooks.GetFunctionDefinitionByPos(2)->FunctionName(), "Other");

    const auto* found = hooks.GetFunctionDefinitionByName("MYFUNC");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, hooks.GetFunctionDefinitionByPos(1)) << "the first match from position 1 up";
    // Result type 6 belongs to the first entry; the later duplicate has 7.
    EXPECT_EQ(found->ResultType(), 6);
    EXPECT_EQ(found->ParamCount(), 2);
    EXPECT_EQ(found->ParamDataType(2), 2);
    EXPECT_EQ(found->ParamSubType(2), 2);
    // The function has two parameters, so asking for a third returns 0 and does not throw.
    EXPECT_EQ(found->ParamDataType(3), 0);
    EXPECT_EQ(hooks.GetFunctionDefinitionByName("Missing"), nullptr);

    // Loading again starts from an empty table; freeing empties it.
    hooks.LoadFunctionDefinitions();
    // Three, not six: the hook ran again and its entries replaced the earlier ones.
    EXPECT_EQ(hooks.FunctionCount(), 3);
    hooks.FreeFunctionDefinitions();
    EXPECT_EQ(hooks.FunctionCount(), 0);
    EXPECT_EQ(hooks.GetFunctionDefinitionByPos(1), nullptr);
}

// Pins the byte layout of a definition. Byte 0 is the name length and the name starts at byte 1;
// 129 and 130 hold the result type and subtype, 131 the parameter count. Type and subtype pairs
// start at 132, and 64 pairs of two bytes end exactly at 260. Moving a field breaks any reader
// that relies on these offsets.
TEST(CustomFunctions, DefinitionImageHoldsTheFieldsAtTheirOffsets) {
    EXPECT_EQ(TVORKELFunctionDefinition::ImageSize, 260u);
    auto definition = MakeFunction("Abc", 11, 0);
    definition->SetResultSubType(21);
    definition->AddParam(1, 31);
    definition->AddParam(8, 2);
    // This pointer is read again after the rename further down, so it must keep showing the
    // definition's current bytes.
    const uint8_t* image = definition->Image();
    EXPECT_EQ(image[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 1), 3), "Abc");
    EXPECT_EQ(image[4], 0);
    EXPECT_EQ(image[129], 11);
    EXPECT_EQ(image[130], 21);
    EXPECT_EQ(image[131], 2);
    EXPECT_EQ(image[132], 1);
    EXPECT_EQ(image[133], 31);
    EXPECT_EQ(image[134], 8);
    EXPECT_EQ(image[135], 2);
    for (int i = 136; i < 260; ++i) ASSERT_EQ(image[i], 0) << "unused pair byte " << i;

    // The name is cut to 128 characters, which fill bytes 1 to 128 and stop just before the result
    // type at 129.
    definition->SetFunctionName(std::string(200, 'x'));
    EXPECT_EQ(definition->FunctionName(), std::string(128, 'x'));
    EXPECT_EQ(image[129], 11) << "a long name never reaches the result type";
}

TEST(CustomFunctions, TableAndDefinitionRefuseToGrowPastTheirSlots) {
    TVORKELEngineHooks hooks;
    // Adds one function more than the table holds. The exception from the last Add leaves the hook
    // and passes through LoadFunctionDefinitions unchanged.
    hooks.OnGetCustomFunctions = [](TVORKELFunctionTable& Table) {
        for (int i = 1; i <= 1025; ++i) {
            std::string name(1, 'F');
            name += std::to_string(i);
            Table.Add(MakeFunction(name, 6, 0));
        }
    };
    // A try block is used instead of EXPECT_THROW so that the message can be compared, including
    // the name of the refused function.
    try {
        hooks.LoadFunctionDefinitions();
        FAIL() << "a 1,025th function was accepted";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Too many custom functions, function 'F1025' exceeds the limit of 1024");
    }
    // The functions added before the failure stay loaded and can still be looked up; the table is
    // not rolled back.
    EXPECT_EQ(hooks.FunctionCount(), 1024);
    EXPECT_EQ(hooks.GetFunctionDefinitionByPos(1024)->FunctionName(), "F1024");
    EXPECT_EQ(hooks.GetFunctionDefinitionByName("F1025"), nullptr);

    // Uses the full 64 parameter slots, so the next AddParam must be refused. A further pair would
    // begin at byte 260, just past the image.
    auto definition = MakeFunction("Wide", 6, 64);
    EXPECT_EQ(definition->ParamCount(), 64);
    EXPECT_EQ(definition->ParamSubType(64), 64);
    try {
        definition->AddParam(6, 0);
        FAIL() << "a 65th parameter was accepted";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Too many parameters for function 'Wide', a function takes at most 64");
    }
    // The refused call must change nothing: the count and the name are as before.
    EXPECT_EQ(definition->ParamCount(), 64);
    EXPECT_EQ(definition->FunctionName(), "Wide");
}

TEST(CustomFunctions, EvaluationWithoutAHookIsNull) {
    TVORKELEngineHooks hooks;
    // Filled in advance so that an empty result shows the call cleared it. An empty vector is how
    // a null value is returned.
    std::vector<uint8_t> result = {1, 2, 3};
    hooks.CustomFunction("F", 0, nullptr, nullptr, 6, 0, result);
    EXPECT_TRUE(result.empty());

    // Doubles the byte at index 1 of the parameter buffer: 21 becomes 42. The assertions inside
    // confirm that the name, count and result type arrive unchanged, and the field list may be
    // null because this hook does not read it.
    hooks.OnCustomFunction = [](const std::string& Name, uint16_t Count, vorkelcn::TVORKELFieldDefinition* const*,
                                const uint8_t* Buffer, uint8_t Type, uint8_t, std::vector<uint8_t>& Result) {
        EXPECT_EQ(Name, "TWICE");
        EXPECT_EQ(Count, 1);
        EXPECT_EQ(Type, 6);
        Result = {static_cast<uint8_t>(Buffer[1] * 2), 0, 0, 0};
    };
    const uint8_t params[5] = {1, 21, 0, 0, 0};
    hooks.CustomFunction("TWICE", 1, nullptr, params, 6, 0, result);
    EXPECT_EQ(result, (std::vector<uint8_t>{42, 0, 0, 0}));
}

// ---- Triggers ---------------------------------------------------------------------------

class FakeSession : public TVORKELHookSession {
public:
    bool InsideEngine() const override { return inside; }
    void SetInsideEngine(bool Value) override {
        inside = Value;
        ++changes;
    }
    bool inside = false;
    int changes = 0;
};

// Trigger raises the session's flag around the handler and then puts back the earlier value, also
// when the handler throws. Unlike the full-text filters, a handler's exception goes on to the
// caller, which lets it refuse an operation.
TEST(Triggers, HandlersRunInsideTheEngineAndTheFlagIsRestored) {
    TVORKELEngineHooks hooks;
    FakeSession session;
    std::vector<std::string> seen;
    hooks.OnTrigger = [&](uint8_t Type, TVORKELHookSession* S, vorkelen::TVORKELDatabaseManager*,
                          vorkelen::TVORKELCursorServices*, int32_t Record, uint8_t* Buffer, uint8_t* Old) {
        EXPECT_TRUE(S->InsideEngine());
        seen.push_back("trigger " + std::to_string(Type) + " " + std::to_string(Record) + " " +
                       std::to_string(Buffer[0]) + " " + std::to_string(Old[0]));
        // Thrown after the log entry is written, so the failing call still appears in the list
        // compared at the end.
        if (Type == 4) throw std::runtime_error("refused");
    };
    uint8_t record[1] = {7}, old[1] = {5};
    hooks.Trigger(1, &session, nullptr, nullptr, 12, record, old);
    EXPECT_FALSE(session.inside);
    EXPECT_THROW(hooks.Trigger(4, &session, nullptr, nullptr, 13, record, old), std::runtime_error);
    EXPECT_FALSE(session.inside) << "a failing handler leaves the flag as it was";

    // Simulates a call made while the engine is already active. Restoring a plain false here would
    // clear the flag too early for the outer call.
    session.inside = true;
    hooks.Trigger(3, &session, nullptr, nullptr, 14, record, old);
    EXPECT_TRUE(session.inside) << "a flag that was up stays up";
    EXPECT_EQ(seen, (std::vector<std::string>{"trigger 1 12 7 5", "trigger 4 13 7 5", "trigger 3 14 7 5"}));
}

TEST(Triggers, EveryKindPassesItsArgumentsAndNothingRunsWithoutAHook) {
    TVORKELEngineHooks hooks;
    FakeSession session;
    uint8_t record[1] = {1};
    uint8_t response = 0;
    const std::runtime_error failure("insert failed");
    platform::TStringList tables;
    tables.Add("JpDiary");
    tables.Add("Kinsen");

    // No hook is assigned yet. The five calls must return without even setting the session flag,
    // hence zero changes, and the error response keeps its starting value.
    hooks.Trigger(0, &session, nullptr, nullptr, 1, record, record);
    hooks.Error(0, &session, nullptr, nullptr, -1, record, failure, response);
    hooks.RecordLockTrigger(0, &session, nullptr, nullptr, 1);
    hooks.TransactionTrigger(0, &session, nullptr, nullptr);
    hooks.SQLTrigger(&session, nullptr, 1, "SELECT 1", 0.5, 0);
    EXPECT_EQ(session.changes, 0);
    EXPECT_EQ(response, 0);

    std::vector<std::string> seen;
    hooks.OnError = [&](uint8_t Type, TVORKELHookSession* S, vorkelen::TVORKELDatabaseManager*,
                        vorkelen::TVORKELCursorServices*, int32_t Record, uint8_t*, const std::exception& E,
                        uint8_t& Response) {
        EXPECT_TRUE(S->InsideEngine());
        seen.push_back("error " + std::to_string(Type) + " " + std::to_string(Record) + " " + E.what());
        // Response is a reference, so the value 2 chosen here is what the caller of Error reads
        // afterwards.
        Response = 2;
    };
    hooks.OnRecordLockTrigger = [&](uint8_t Type, TVORKELHookSession* S, vorkelen::TVORKELDatabaseManager*,
                                    vorkelen::TVORKELCursorServices*, int32_t Record) {
        EXPECT_TRUE(S->InsideEngine());
        seen.push_back("lock " + std::to_string(Type) + " " + std::to_string(Record));
    };
    hooks.OnTransactionTrigger = [&](uint8_t Type, TVORKELHookSession* S, vorkelen::TVORKELDatabaseManager*,
                                     const platform::TStringList* Tables) {
        EXPECT_TRUE(S->InsideEngine());
        // The table list is optional. The log tells a given list, reported by its count, from a
        // null pointer, which it records as "all".
        seen.push_back("transaction " + std::to_string(Type) + " " +
                       (Tables ? std::to_string(Tables->Count()) + " tables" : "all"));
    };
    hooks.OnSQLTrigger = [&](TVORKELHookSession* S, vorkelen::TVORKELDatabaseManager*, uint8_t Statement,
                             const std::string& SQL, double Time, int32_t Rows) {
        EXPECT_TRUE(S->InsideEngine());
        // std::to_string prints a double with six decimals, so 1.5 appears as 1.500000 in the
        // expected text.
        seen.push_back("sql " + std::to_string(Statement) + " " + SQL + " " + std::to_string(Time) + " " +
                       std::to_string(Rows));
    };
    hooks.Error(1, &session, nullptr, nullptr, 9, record, failure, response);
    hooks.RecordLockTrigger(1, &session, nullptr, nullptr, 9);
    hooks.TransactionTrigger(0, &session, nullptr, &tables);
    hooks.TransactionTrigger(2, &session, nullptr, nullptr);
    hooks.SQLTrigger(&session, nullptr, 3, "DELETE FROM Kinsen", 1.5, 4);
    EXPECT_EQ(response, 2);
    EXPECT_FALSE(session.inside);
    EXPECT_EQ(seen, (std::vector<std::string>{"error 1 9 insert failed", "lock 1 9", "transaction 0 2 tables",
                                              "transaction 2 all", "sql 3 DELETE FROM Kinsen 1.500000 4"}));
}

// ---- The engine manager's hooks ---------------------------------------------------------

TEST(EngineHooks, EngineManagerHoldsOneHookSet) {
    // Both calls must yield the same object, because hooks assigned through one reference have to
    // be seen through the other. The emptiness checks hold only while nothing else in the process
    // assigns these two hooks; the other tests here use local hook sets for that reason or none at
    // all.
    auto& first = vorkelen::GetEngineManager().Hooks();
    auto& second = vorkelen::GetEngineManager().Hooks();
    EXPECT_EQ(&first, &second);
    EXPECT_FALSE(first.OnCompress);
    EXPECT_FALSE(first.OnCryptoInit);
}

// ---- vorkel-probe commands ------------------------------------------------------------

using probe_test::RunProbeOutput;

TEST(ProbeCommands, Md5PrintsTheDigestBytes) {
    // RunProbeOutput returns the printed text paired with the exit code, so one comparison covers
    // both.
    EXPECT_EQ(RunProbeOutput({"md5", "abc"}), std::make_pair(std::string("90 01 50 98 3C D2 4F B0 D6 96 3F 7D 28 E1 7F 72\n"), 0));
    EXPECT_EQ(RunProbeOutput({"md5", ""}).first, "D4 1D 8C D9 8F 00 B2 04 E9 80 09 98 EC F8 42 7E\n");
}

TEST(ProbeCommands, EncryptAndDecryptAsTheEngineDoes) {
    // Eighteen bytes: two 8-byte blocks, then 47 48, which the encrypted output repeats unchanged
    // because a partial block is not enciphered.
    const std::string plain = "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 47 48";
    const auto enciphered = RunProbeOutput({"encrypt", "Hanakiro", "303132333435363738394142434445464748"});
    EXPECT_EQ(enciphered.second, 0);
    EXPECT_EQ(enciphered.first, "8A C7 9D 2C A1 50 79 4D DF C1 E1 90 DA 41 A6 57 47 48\n");
    // The printed text is fed back as it is, so the command must accept hex with blanks and a line
    // end as well as the unbroken digits used above.
    EXPECT_EQ(RunProbeOutput({"decrypt", "Hanakiro", enciphered.first}).first, plain + "\n");
    // Each byte prints as two digits and a separator, so 16 bytes take 48 characters and the tail
    // starts at index 48. The tail is readable even under a key that differs only in letter case,
    // while the full text is not, which shows that case matters in the key.
    EXPECT_EQ(RunProbeOutput({"decrypt", "hanakiro", enciphered.first}).first.substr(48), "47 48\n");
    EXPECT_NE(RunProbeOutput({"decrypt", "hanakiro", enciphered.first}).first, plain + "\n");
}

TEST(ProbeCommands, WordsPrintsEachWordWithItsCount) {
    EXPECT_EQ(RunProbeOutput({"words", "cat hat cat"}), std::make_pair(std::string("cat 2\nhat 1\n"), 0));
    // The star is dropped by default, so "data*" and "data" count as one word with 2. With
    // --partial the star is kept and they are counted apart. The apostrophe disappears in both
    // modes, which turns "don't" into "dont".
    EXPECT_EQ(RunProbeOutput({"words", "data* don't data"}).first, "data 2\ndont 1\n");
    EXPECT_EQ(RunProbeOutput({"words", "data* don't data", "--partial"}).first, "data 1\ndata* 1\ndont 1\n");
}

}  // namespace
