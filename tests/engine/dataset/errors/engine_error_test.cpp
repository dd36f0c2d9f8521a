/*
 * Checks what a raise by the engine manager turns into once the dataset components are loaded: the
 * message text, the copied context properties, the place in the exception hierarchy and the cut of
 * long texts. The tests that need the exception object go through one helper that raises and hands
 * back a copy. The manager keeps state between raises, namely a pending socket number, and the
 * components can be shut down and started again within a test, so the order of statements matters
 * in those cases.
 */
#include "engine/dataset/errors/engine_error.h"

#include <string>

#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/dataset/dataset_test_support.h"

namespace {

using namespace dataset_test;
using vorkelen::TVORKELErrorContext;

class EngineErrorTest : public DatasetTest {
protected:
    // The exception RaiseError raises for Code with Context.
    static vorkeltb::EVORKELEngineError Raised(uint16_t Code, const TVORKELErrorContext& Context = {}) {
        // Only the dataset components' class is caught here. An exception of another type, such as
        // the engine core's own, passes through and fails the calling test instead of being
        // mistaken for the expected one.
        try {
            vorkelen::GetEngineManager().RaiseError(Code, Context);
        } catch (const vorkeltb::EVORKELEngineError& e) {
            // Returned by value, because the caught object ends with the handler and the callers
            // read its properties afterwards.
            return e;
        }
        throw std::logic_error("RaiseError did not raise the dataset components' exception");
    }
};

TEST_F(EngineErrorTest, MessageIsTheCodeAndTheFormattedTemplate) {
    struct TCase {
        uint16_t code;
        TVORKELErrorContext context;
        std::string message;
    };
    // Codes without a template, here 60000 and 0, still show their number but get the general
    // text. That text has no place for a table name, so the KINSEN passed with 60000 does not
    // appear.
    const TCase cases[] = {
        {8709, {.TableName = "KINSEN"}, "VORKEL Engine Error # 8709 No current record in the table 'KINSEN'"},
        {15001, {}, "VORKEL Engine Error # 15001 Error compressing data"},
        {60000, {.TableName = "KINSEN"}, "VORKEL Engine Error # 60000 An unknown error occurred"},
        {0, {}, "VORKEL Engine Error # 0 An unknown error occurred"},
    };
    for (const TCase& c : cases) {
        const vorkeltb::EVORKELEngineError e = Raised(c.code, c.context);
        EXPECT_EQ(e.what(), c.message);
        EXPECT_EQ(e.ErrorCode(), c.code);
    }
}

TEST_F(EngineErrorTest, PropertiesCopyTheLastErrorContext) {
    // Only the table name is given, so every other property checked below has to show its empty
    // value, 0 or "".
    const vorkeltb::EVORKELEngineError bare = Raised(8709, {.TableName = "KINSEN"});
    EXPECT_EQ(bare.ErrorTableName(), "KINSEN");
    EXPECT_EQ(bare.ErrorLine(), 0);
    EXPECT_EQ(bare.ErrorColumn(), 0);
    EXPECT_EQ(bare.OSErrorCode(), 0);
    EXPECT_EQ(bare.SocketErrorCode(), 0);
    EXPECT_EQ(bare.ErrorFieldName(), "");

    // The socket number is not part of the context. It waits in the manager until the next raise
    // takes it, so it has to be set directly before the raise under test.
    vorkelen::GetEngineManager().SetSocketErrorNumber(10061);
    const vorkeltb::EVORKELEngineError full = Raised(
        11949, {.RemoteName = "srv", .UserName = "u", .DatabaseName = "d", .TableName = "t", .FieldName = "f",
                .IndexName = "i", .Message = "m", .ProcedureName = "p", .EventName = "e", .Line = 3, .Column = 7});
    EXPECT_EQ(full.ErrorRemoteName(), "srv");
    EXPECT_EQ(full.ErrorUserName(), "u");
    EXPECT_EQ(full.ErrorDatabaseName(), "d");
    EXPECT_EQ(full.ErrorTableName(), "t");
    EXPECT_EQ(full.ErrorFieldName(), "f");
    EXPECT_EQ(full.ErrorIndexName(), "i");
    EXPECT_EQ(full.ErrorMessage(), "m");
    EXPECT_EQ(full.ErrorProcedureName(), "p");
    EXPECT_EQ(full.ErrorEventName(), "e");
    EXPECT_EQ(full.ErrorLine(), 3);
    EXPECT_EQ(full.ErrorColumn(), 7);
    EXPECT_EQ(full.SocketErrorCode(), 10061);
    // A raise takes the pending number once.
    EXPECT_EQ(Raised(8709).SocketErrorCode(), 0);
}

TEST_F(EngineErrorTest, IsAPlatformDatabaseErrorAndTheEngineCoresException) {
    bool caught = false;
    try {
        vorkelen::GetEngineManager().RaiseError(10498, {.TableName = "JPDiary"});
    } catch (const platform::EDatabaseError& e) {
        caught = dynamic_cast<const vorkeltb::EVORKELEngineError*>(&e) != nullptr;
        EXPECT_EQ(vorkelen::TVORKELEngineManager::ConvertExceptionToCode(e), 10498);
    }
    EXPECT_TRUE(caught);
}

TEST_F(EngineErrorTest, TextPartIsCutAt254BytesOnACharacterBoundary) {
    const std::string prefix = "VORKEL Engine Error # 8709 ";
    const std::string plain = Raised(8709, {.TableName = std::string(400, 'T')}).what();
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test.
    ASSERT_EQ(plain.rfind(prefix, 0), 0u);
    // The limit covers the text after the prefix, not the whole message: 400 letters are far too
    // many and exactly 254 bytes remain.
    EXPECT_EQ(plain.size() - prefix.size(), 254u);

    // "No current record in the table '" is 32 bytes; 221 single bytes then
    // put the lead byte of a double-byte character at byte 254.
    const std::string hyou = "\x95\x5C";  // 表 in CP932
    std::string name = std::string(221, 'T');
    for (int i = 0; i < 40; ++i) name += hyou;
    const std::string cut = Raised(8709, {.TableName = name}).what();
    const std::string text = cut.substr(prefix.size());
    // 32 + 221 = 253 bytes are whole. Byte 254 would be 0x95 without its 0x5C, so the cut falls
    // one byte earlier and the last byte is a 'T'.
    EXPECT_EQ(text.size(), 253u);
    EXPECT_EQ(static_cast<unsigned char>(text.back()), 'T');
    // A lone lead byte would be converted to the replacement character U+FFFD.
    EXPECT_EQ(platform::AnsiToUnicode(text).find(u'\uFFFD'), std::u16string::npos);
}

TEST_F(EngineErrorTest, WithoutAnInstanceTheDefaultManagerAndExceptionRemain) {
    vorkelen::TVORKELEngineManager& instance_manager = vorkelen::GetEngineManager();
    EXPECT_EQ(&instance_manager, Instance().Handle());
    ShutDownDatasetComponents();
    EXPECT_EQ(vorkeltb::GetGlobalEngineInstance(), nullptr);
    vorkelen::TVORKELEngineManager& fallback = vorkelen::GetEngineManager();
    // The fallback manager serves calls without registering itself as an engine instance.
    EXPECT_EQ(vorkelen::GetGlobalEngineInstance(), nullptr);
    bool core_exception = false;
    try {
        fallback.RaiseError(8709, {.TableName = "KINSEN"});
    } catch (const vorkelen::EVORKELEngineError& e) {
        // The cast has to fail here: with the components shut down, the plain core exception is
        // raised, with the same message text.
        core_exception = dynamic_cast<const vorkeltb::EVORKELEngineError*>(&e) == nullptr;
        EXPECT_STREQ(e.what(), "VORKEL Engine Error # 8709 No current record in the table 'KINSEN'");
    }
    EXPECT_TRUE(core_exception);
    StartDatasetComponents();
    EXPECT_EQ(&vorkelen::GetEngineManager(), Instance().Handle());
}

TEST_F(EngineErrorTest, ProbePrintsTheMessageOfTheRaisedException) {
    // The line number is accepted but leaves no trace in the output, since the text for 8709 only
    // names the table.
    const auto [output, status] = probe_test::RunProbeOutput({"error", "8709", "--table", "KINSEN", "--line", "2"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "VORKEL Engine Error # 8709 No current record in the table 'KINSEN'\n");
    EXPECT_EQ(probe_test::RunProbeOutput({"error", "65000"}).first,
              "VORKEL Engine Error # 65000 An unknown error occurred\n");
}

}  // namespace
