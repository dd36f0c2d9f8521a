// The parameter exchange of the statement manager: definitions, offsets and
// null flags that GetStatementParameters reports, the values that
// SetStatementParameters takes back, BLOB and memo values by block handle,
// and the limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "tests/engine/sql/sql_test_support.h"

namespace {

using namespace vorkelsq;
using exprtest::CatchEngineError;
using vorkelcn::TVORKELFieldDefinition;

// A parsed statement whose `?` tokens are typed as preparation types them.
class StatementParams : public ::testing::Test {
protected:
    // The helper is called again within one test to load a new statement into the same parsed_, so
    // a reference taken from S() or Param() should not be kept across a second call.
    void Parse(const std::string& Text) {
        vorkelen::GetEngineManager().PopulateLocales();
        sqltest::ParseInto(parsed_, Text);
    }
    TVORKELStatementManager& S() { return *parsed_.Statement; }
    // The bounds check of at() turns an index past the statement's `?` tokens into an exception
    // instead of a stray read.
    vorkellb::TVORKELExprToken& Param(std::size_t Index) { return *S().ConstantParameters.at(Index); }

    // Types a parameter and gives it a value (null when Value is null).
    void Type(std::size_t Index, uint8_t DataType, uint8_t SubType, int32_t Size, const void* Value) {
        vorkellb::TVORKELExprToken& token = Param(Index);
        token.DataType = DataType;
        token.SubType = SubType;
        // The size has to be set before the copy, since the copy writes Size bytes straight into
        // the token's own buffer.
        token.ChangeDataSize(Size);
        token.IsNull = Value == nullptr;
        // Value must point to at least Size readable bytes. Strings are therefore passed as
        // zero-filled arrays of the full declared size, such as "abc" in a char[11] for size 11,
        // terminator included.
        if (Value != nullptr) std::memcpy(token.Value(), Value, static_cast<std::size_t>(Size));
    }

    // Empties the three vectors first, so that what a test sees comes from this call alone.
    // blobCount_ is not reset here, because the call itself has to write it. The return value is
    // the number of parameters.
    uint16_t Get() {
        definitions_.clear();
        buffer_.clear();
        handles_.clear();
        return S().GetStatementParameters(definitions_, buffer_, blobCount_, handles_);
    }

    sqltest::ParsedStatement parsed_;
    std::vector<std::unique_ptr<TVORKELFieldDefinition>> definitions_;
    std::vector<uint8_t> buffer_;
    // Starts at a value no test expects, so a check for 0 also proves that the call wrote the
    // count.
    uint16_t blobCount_ = 99;
    std::vector<uint32_t> handles_;
};

TEST_F(StatementParams, ThreeParametersGetNamesNumbersOffsetsAndOneBuffer) {
    Parse("INSERT INTO t VALUES (?, ?, ?)");
    ASSERT_EQ(S().ConstantParameters.size(), 3u);
    const int32_t number = 42;
    const char text[11] = "abc";
    const int32_t day = 738000;
    Type(0, vorkelcn::dtInteger, 0, 4, &number);
    Type(1, vorkelcn::dtString, 0, 11, text);
    Type(2, vorkelcn::dtDate, 0, 4, &day);
    ASSERT_EQ(Get(), 3);
    EXPECT_EQ(blobCount_, 0);
    // Each slot is one flag byte followed by the value: (1 + 4) + (1 + 11) + (1 + 4) = 22.
    ASSERT_EQ(buffer_.size(), 22u);
    // An offset names the flag byte of its slot, not the value: 0, then 0 + 1 + 4 = 5, then 5 + 1
    // + 11 = 17. The sizes below leave the flag byte out.
    const uint16_t offsets[] = {0, 5, 17};
    const uint16_t sizes[] = {4, 11, 4};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TVORKELFieldDefinition& d = *definitions_[static_cast<std::size_t>(i)];
        EXPECT_EQ(d.FieldName, "Param_" + std::to_string(i));
        EXPECT_EQ(d.FieldNum, i + 1);
        EXPECT_EQ(d.Offset, offsets[i]);
        EXPECT_EQ(d.DataSize, sizes[i]);
        // A flag of 1 means that a value is present, 0 means NULL.
        EXPECT_EQ(buffer_[d.Offset], 1);
    }
    // Values are read one byte past their offsets: 0 + 1, 5 + 1 = 6 and 17 + 1 = 18.
    EXPECT_EQ(platform::ReadLE<int32_t>(buffer_.data(), 1), 42);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer_.data() + 6), "abc");
    EXPECT_EQ(platform::ReadLE<int32_t>(buffer_.data(), 18), 738000);

    // The values come back through SetStatementParameters.
    platform::WriteLE<int32_t>(buffer_.data(), 1, -5);
    // Just the flag is cleared. The four date bytes at 18 still hold 738000, so the flag alone
    // must decide that the token is null.
    buffer_[17] = 0;  // the date becomes NULL
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
    for (auto& d : definitions_) pointers.push_back(d.get());
    // Extra entries past the statement's parameters are ignored.
    TVORKELFieldDefinition extra = *definitions_[0];
    // The copy carries offset 0, like the first parameter. It is a local whose address goes into
    // the list, so it has to live until the call below returns.
    pointers.push_back(&extra);
    // The count of 4 is one more than the statement's three parameters, and the result is still 0.
    EXPECT_EQ(S().SetStatementParameters(4, pointers.data(), buffer_.data()), 0);
    EXPECT_EQ(platform::ReadLE<int32_t>(Param(0).Value(), 0), -5);
    EXPECT_FALSE(Param(0).IsNull);
    EXPECT_STREQ(reinterpret_cast<const char*>(Param(1).Value()), "abc");
    EXPECT_TRUE(Param(2).IsNull);
}

TEST_F(StatementParams, NullFlagsOfBlankStringsAndNullValues) {
    Parse("INSERT INTO t VALUES (?, ?, ?, ?)");
    const char blanks[6] = "   ";
    const char trailing[6] = "ab  ";
    // The same three blanks go into the first two parameters, so the different flags come from the
    // subtype alone.
    Type(0, vorkelcn::dtString, 0, 6, blanks);               // VARCHAR of blanks: NULL
    Type(1, vorkelcn::dtString, vorkelcn::stChar, 6, blanks);  // CHAR keeps them
    Type(2, vorkelcn::dtString, 0, 6, trailing);               // trailing blanks go
    Type(3, vorkelcn::dtInteger, 0, 4, nullptr);              // NULL
    ASSERT_EQ(Get(), 4);
    EXPECT_EQ(buffer_[definitions_[0]->Offset], 0);
    EXPECT_EQ(buffer_[definitions_[1]->Offset], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer_.data() + definitions_[1]->Offset + 1), "   ");
    EXPECT_EQ(buffer_[definitions_[2]->Offset], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer_.data() + definitions_[2]->Offset + 1), "ab");
    EXPECT_EQ(buffer_[definitions_[3]->Offset], 0);
}

TEST_F(StatementParams, BlobsAndLongStringsTravelByBlockHandle) {
    Parse("INSERT INTO t VALUES (?, ?)");
    // 600 characters take a token size of 601 with the terminator, well over the length up to
    // which a string stays in the buffer.
    const std::string longText(600, 'q');
    Type(0, vorkelcn::dtString, 0, static_cast<int32_t>(longText.size() + 1), longText.c_str());
    const char memo[5] = "memo";
    Type(1, vorkelcn::dtBlob, vorkelcn::stMemo, 5, memo);
    ASSERT_EQ(Get(), 2);
    EXPECT_EQ(blobCount_, 2);
    ASSERT_EQ(handles_.size(), 2u);
    // A string over 512 characters is a memo of 8 bytes: count and handle.
    const TVORKELFieldDefinition& first = *definitions_[0];
    EXPECT_EQ(first.DataType, vorkelcn::dtBlob);
    EXPECT_EQ(first.SubType, vorkelcn::stMemo);
    EXPECT_EQ(first.DataSize, 8);
    // The first slot takes 1 + 8 = 9 bytes whatever the length of its text, so the second starts
    // at 9 and both end at 18.
    EXPECT_EQ(definitions_[1]->Offset, 9);
    EXPECT_EQ(buffer_.size(), 18u);
    // The count sits right after the flag, in bytes 1 to 4, and the handle in bytes 5 to 8. The
    // count is 600, not 601: the terminator is not part of the block.
    EXPECT_EQ(platform::ReadLE<int32_t>(buffer_.data(), 1), 600);
    const uint32_t handle = platform::ReadLE<uint32_t>(buffer_.data(), 5);
    EXPECT_EQ(handle, handles_[0]);
    ASSERT_NE(S().ParamBlock(handle), nullptr);
    EXPECT_EQ(std::string(S().ParamBlock(handle)->begin(), S().ParamBlock(handle)->end()), longText);
    // Releasing a block ends its handle: the lookup that found the text above now gives null.
    S().FreeParamBlock(handle);
    EXPECT_EQ(S().ParamBlock(handle), nullptr);

    // A memo of 5 bytes set back gives its token DataSize 6.
    const uint32_t block = S().NewParamBlock({'h', 'e', 'l', 'l', 'o'});
    // The second slot starts at 9, so its flag is byte 9, its count starts at 10 and its handle at
    // 14. The count has to match the five bytes of the block, which holds no terminator.
    platform::WriteLE<int32_t>(buffer_.data(), 10, 5);
    platform::WriteLE<uint32_t>(buffer_.data(), 14, block);
    buffer_[9] = 1;
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers{definitions_[0].get(), definitions_[1].get()};
    S().SetStatementParameters(2, pointers.data(), buffer_.data());
    // Five bytes plus a terminating zero, which the string comparison below relies on.
    EXPECT_EQ(Param(1).DataSize(), 6);
    EXPECT_STREQ(reinterpret_cast<const char*>(Param(1).Value()), "hello");
    EXPECT_FALSE(Param(1).IsNull);
}

TEST_F(StatementParams, NoParametersAndTheLimits) {
    Parse("INSERT INTO t VALUES (1)");
    EXPECT_EQ(Get(), 0);
    EXPECT_TRUE(buffer_.empty());
    EXPECT_TRUE(definitions_.empty());
    EXPECT_EQ(blobCount_, 0);

    // 1,025 parameters are refused, never wrapped.
    std::string many = "INSERT INTO t VALUES (?";
    // The text already holds one `?` and the loop adds 1,024 more.
    for (int i = 1; i < 1025; ++i) many += ",?";
    Parse(many + ")");
    ASSERT_EQ(S().ConstantParameters.size(), 1025u);
    // The parser accepts all 1,025 tokens, as the assertion above shows. The refusal comes from
    // building the parameter buffer.
    auto error = CatchEngineError([&] { Get(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLEXEC);

    // Slots past 65,535 bytes are refused as well.
    Parse("INSERT INTO t VALUES (?, ?, ?)");
    const std::string text(30000, 'x');
    // Three values make 90,000 bytes, while two would make 60,000 and still fit, so it is the
    // third that passes the limit. The type is dtBytes because a string of this length would
    // travel as a memo and take 8 bytes in its slot.
    for (std::size_t i = 0; i < 3; ++i) Type(i, vorkelcn::dtBytes, 0, 30000, text.data());
    auto tooLarge = CatchEngineError([&] { Get(); });
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->Code, vorkelcn::VORKEL_SQLEXEC);
}

}  // namespace
