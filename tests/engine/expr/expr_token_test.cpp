/*
 * Checks single expression tokens (value buffer, argument slots, copying, comparing, handing
 * values to parameters) and then the free functions that release, compare, copy and search whole
 * trees of them. Token tests fill tokens by hand, with Constant for owned constant nodes, while
 * most tree tests let exprtest::ParseWith build the tree from SQL text. Much of it rests on
 * ChangeDataSize, which sets the data size and reshapes the buffer behind Value(), so it has to
 * run before a longer value is written. TVORKELExprTree owns a tree; the tests use raw pointers
 * where links between nodes, or the freeing itself, are under test.
 */
#include "engine/expr/tree/expr_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "tests/engine/expr/expr_test_support.h"

namespace {

using namespace vorkellb;
using namespace vorkelcn;
using platform::ReadLE;
using platform::WriteLE;

// Builds an owned constant whose value is a byte-for-byte copy of Value, so the caller passes the
// bytes exactly as a token stores them. ChangeDataSize comes before the copy because it makes room
// for values longer than the initial buffer. Size must be above 0, as a size of 0 leaves the token
// without a buffer.
TVORKELExprTree Constant(uint8_t DataType, const void* Value, int32_t Size) {
    TVORKELExprTree token(new TVORKELExprToken);
    token->TokenType = etCONST;
    token->DataType = DataType;
    token->ChangeDataSize(Size);
    std::memcpy(token->Value(), Value, static_cast<std::size_t>(Size));
    return token;
}

// The state of a fresh token is the baseline for the copy tests below: a field that Copy leaves
// alone is recognised there by still having its value from here, such as -1 in OptimizeNumber.
TEST(ExprToken, StartsEmptyWithAZeroedValueBuffer) {
    TVORKELExprToken token;
    // Small: a token costs little until its value needs more.
    EXPECT_EQ(token.ValueBufferSize(), TVORKELExprToken::MinValueBufferSize);
    EXPECT_GE(TVORKELExprToken::MinValueBufferSize, 34);  // a BCD value fits
    EXPECT_EQ(token.DataSize(), 0);
    EXPECT_EQ(token.OptimizeNumber, -1);
    EXPECT_EQ(token.TokenType, etNULL);
    EXPECT_EQ(token.TokenOperator, eoNOTDEFINED);
    EXPECT_TRUE(token.ArgumentExpTokens.empty());
    EXPECT_EQ(token.Bitmap, nullptr);
    for (int i = 0; i < token.ValueBufferSize(); ++i) ASSERT_EQ(token.Value()[i], 0) << i;
}

// The buffer size depends on the requested size and also on the buffer the token already has.
// Sizes from 1 to 64 get the small buffer of 64 bytes, 65 gets exactly 65, and 0 leaves no buffer
// at all.
TEST(ExprToken, ValueBufferFollowsTheSizeRule) {
    struct Step {
        int32_t DataSize;
        int32_t BufferSize;
    };
    // The order of the steps matters, since they all act on one token. 1500 after 3000 keeps the
    // 3000 bytes already there, while 10 after 2000 and 64 after 1500 drop back to 64. Moving a
    // step can therefore change the buffer size that is right for it.
    const Step steps[] = {
        {2000, 2000}, {10, 64},   {0, 0},   {5, 64},      {3000, 3000}, {1500, 3000},
        {64, 64},     {65, 65},   {34, 64}, {1025, 1025}, {4000, 4000}, {1, 64},
    };
    TVORKELExprToken token;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.DataSize);
        token.ChangeDataSize(step.DataSize);
        EXPECT_EQ(token.DataSize(), step.DataSize);
        EXPECT_EQ(token.ValueBufferSize(), step.BufferSize);
        // Value() is null exactly when there is no buffer, so code that sets a size of 0 cannot go
        // on writing through it.
        EXPECT_EQ(token.Value() == nullptr, step.BufferSize == 0);
    }
}

// Resizing works on the buffer as a whole and not on the bytes in use. The token has a data size
// of 0 when it is filled, yet its 64 bytes survive the growth to 1500, and bytes 64 to 1499 come
// out as zero.
TEST(ExprToken, GrowingTheBufferKeepsItsBytesAndZeroesTheRest) {
    TVORKELExprToken token;
    const int32_t small = TVORKELExprToken::MinValueBufferSize;
    std::memset(token.Value(), 0xAB, static_cast<std::size_t>(small));
    token.ChangeDataSize(1500);
    for (int i = 0; i < small; ++i) ASSERT_EQ(token.Value()[i], 0xAB) << i;
    for (int i = small; i < 1500; ++i) ASSERT_EQ(token.Value()[i], 0) << i;
    token.ChangeDataSize(10);  // shrinks back to the small size, keeping the start
    EXPECT_EQ(token.ValueBufferSize(), small);
    // Byte 63 lies beyond the new data size of 10 but is still 0xAB: shrinking carries over the
    // full small buffer, so stale bytes can follow the data.
    EXPECT_EQ(token.Value()[small - 1], 0xAB);
}

// Writing to slot 2 of an empty list makes it three slots long, with slots 0 and 1 null. Reading
// at or beyond the count gives null and does not lengthen the list, so callers can probe for
// optional arguments without checking the count first.
TEST(ExprToken, ArgumentSlotsLengthenAndReadNullBeyondTheCount) {
    TVORKELExprToken node;
    TVORKELExprToken a, b;
    EXPECT_EQ(node.GetArgumentToken(0), nullptr);
    node.SetArgumentToken(2, &a);
    ASSERT_EQ(node.ArgumentCount(), 3);
    EXPECT_EQ(node.GetArgumentToken(0), nullptr);
    EXPECT_EQ(node.GetArgumentToken(2), &a);
    EXPECT_EQ(node.GetArgumentToken(3), nullptr);
    node.SetArgumentToken(2, &b);  // overwritten, the old one is not freed
    EXPECT_EQ(node.GetArgumentToken(2), &b);
    EXPECT_EQ(node.ArgumentCount(), 3);
}

// Each field of the source gets a value other than its default, so that a field Copy takes over
// can be told from one it leaves. A field newly added to the token belongs in one of the two
// groups of checks below.
TEST(ExprToken, CopyTakesAttributesAndValueButNotPositionsOrOptimiserState) {
    exprtest::FakeStatement owner;
    TVORKELExprToken left, right, argument, upper, param;
    TVORKELExprToken source;
    source.TokenLiteral = "Amount";
    source.TokenType = etFIELD;
    source.TokenOperator = eoADD;
    source.OptimizeLevel = olFull;
    source.OptimizeNumber = 7;
    source.OptimizeCount = 12;
    // Needs more than 32 bits, so a cost cut down to an int on the way would come out as 0.
    source.OptimizeCost = 1LL << 40;
    source.Level = 3;
    source.FieldName = "Amount";
    source.FieldNumber = 4;
    source.SourceAlias = "k";
    source.DataSource = &owner;
    source.SourceObject = &owner;
    source.IsParameter = true;
    // Larger than the 64 bytes a new token has, so Copy must enlarge the target's buffer before it
    // copies the value.
    source.ChangeDataSize(1500);
    std::memset(source.Value(), 0x5A, 1500);
    source.IsNull = true;
    source.InvalidValue = true;
    source.PartialLength = 2;
    source.CaseInsensitive = true;
    source.Descending = true;
    source.DataType = dtFloat;
    source.SubType = stMoney;
    source.DataDecimals = 2;
    source.Line = 5;
    source.Column = 6;
    // These tokens live on the stack and serve only as addresses to compare; the links are cut
    // again at the end of the test.
    source.UpperExpToken = &upper;
    source.LeftExpToken = &left;
    source.RightExpToken = &right;
    source.ParamExpToken = &param;
    source.ArgumentExpTokens = {&argument};
    source.LeftPackOffset = 111;

    TVORKELExprToken copy;
    copy.Copy(source);
    EXPECT_EQ(copy.TokenLiteral, "Amount");
    EXPECT_EQ(copy.TokenType, etFIELD);
    EXPECT_EQ(copy.TokenOperator, eoADD);
    EXPECT_EQ(copy.OptimizeLevel, olFull);
    EXPECT_EQ(copy.OptimizeCount, 12);
    EXPECT_EQ(copy.OptimizeCost, 1LL << 40);
    EXPECT_EQ(copy.Level, 3);
    EXPECT_EQ(copy.FieldName, "Amount");
    EXPECT_EQ(copy.FieldNumber, 4);
    EXPECT_EQ(copy.SourceAlias, "k");
    EXPECT_EQ(copy.DataSource, &owner);
    EXPECT_EQ(copy.SourceObject, &owner);
    EXPECT_TRUE(copy.IsParameter);
    EXPECT_EQ(copy.ValueBufferSize(), 1500);
    EXPECT_EQ(std::memcmp(copy.Value(), source.Value(), 1500), 0);
    EXPECT_TRUE(copy.IsNull);
    EXPECT_TRUE(copy.InvalidValue);
    EXPECT_EQ(copy.PartialLength, 2);
    EXPECT_TRUE(copy.CaseInsensitive);
    EXPECT_TRUE(copy.Descending);
    EXPECT_EQ(copy.DataType, dtFloat);
    EXPECT_EQ(copy.SubType, stMoney);
    EXPECT_EQ(copy.DataSize(), 1500);
    EXPECT_EQ(copy.DataDecimals, 2);
    // Copy is shallow: it copies the links, so both tokens now point at the same parent and
    // children. CopyExpressionTree is the one that duplicates the children.
    EXPECT_EQ(copy.UpperExpToken, &upper);
    EXPECT_EQ(copy.LeftExpToken, &left);
    EXPECT_EQ(copy.RightExpToken, &right);
    EXPECT_EQ(copy.ArgumentExpTokens, std::vector<TVORKELExprToken*>{&argument});
    // Not taken over.
    EXPECT_EQ(copy.OptimizeNumber, -1);
    EXPECT_EQ(copy.Line, 0);
    EXPECT_EQ(copy.Column, 0);
    EXPECT_EQ(copy.ParamExpToken, nullptr);
    EXPECT_EQ(copy.LeftPackOffset, 0);
    // The children are shared: detach them before the tokens go.
    copy.LeftExpToken = copy.RightExpToken = nullptr;
    copy.ArgumentExpTokens.clear();
    source.LeftExpToken = source.RightExpToken = nullptr;
    source.ArgumentExpTokens.clear();
}

// CopyValue moves less than Copy does: the bytes, data type, size and invalid flag arrive, while
// the target keeps its own token type and literal. After the call it holds 42 but is still an
// etNULL token with an empty literal.
TEST(ExprToken, CopyValueTakesTheValueAndItsType) {
    int32_t value = 42;
    TVORKELExprTree source = Constant(dtInteger, &value, 4);
    source->InvalidValue = true;
    source->TokenLiteral = "42";
    TVORKELExprToken target;
    target.CopyValue(*source);
    EXPECT_EQ(ReadLE<int32_t>(target.Value()), 42);
    EXPECT_EQ(target.DataType, dtInteger);
    EXPECT_EQ(target.DataSize(), 4);
    EXPECT_TRUE(target.InvalidValue);
    EXPECT_EQ(target.TokenLiteral, "");
    EXPECT_EQ(target.TokenType, etNULL);
}

// CopyAttributes takes the type, subtype and decimals of the model but none of its value, and
// leaves the token null with a zeroed buffer.
TEST(ExprToken, CopyAttributesMakesANullOfTheOtherType) {
    struct Case {
        uint8_t DataType;
        uint8_t SubType;
        int32_t DataSize;
        int32_t BufferSize;
    };
    // Strings and memos get a data size of 1 and shrink to the small buffer. The other two get
    // size 0 yet keep their 3000 bytes, unlike ChangeDataSize(0), which would leave no buffer.
    const Case cases[] = {
        {dtString, stVarChar, 1, TVORKELExprToken::MinValueBufferSize},
        {dtBlob, stMemo, 1, TVORKELExprToken::MinValueBufferSize},
        {dtBlob, stGraphic, 0, 3000},
        {dtInteger, vorkelcn::stNone, 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.DataType));
        TVORKELExprToken model;
        model.DataType = c.DataType;
        model.SubType = c.SubType;
        model.DataDecimals = 3;
        TVORKELExprToken parameter;
        parameter.ChangeDataSize(3000);
        // Marks the old value, so that a byte which is not wiped shows up in the loop at the end.
        std::memset(parameter.Value(), 0x77, 3000);
        parameter.CopyAttributes(model);
        EXPECT_TRUE(parameter.IsNull);
        EXPECT_EQ(parameter.DataType, c.DataType);
        EXPECT_EQ(parameter.SubType, c.SubType);
        EXPECT_EQ(parameter.DataDecimals, 3);
        EXPECT_EQ(parameter.DataSize(), c.DataSize);
        EXPECT_EQ(parameter.ValueBufferSize(), c.BufferSize);
        for (int i = 0; i < parameter.ValueBufferSize(); ++i) ASSERT_EQ(parameter.Value()[i], 0) << i;
    }
}

// A string goes into the parameter itself as long as its data size is at most 513, that is 512
// characters and the closing zero. A longer one is passed as a memo: a 32-bit length followed by a
// pointer to a separate copy. Blobs take this second form at any size.
TEST(ExprToken, LongStringsAndBlobsGoToParametersAsSizeAndPointer) {
    struct Case {
        std::string Name;
        uint8_t DataType;
        uint8_t SubType;
        int32_t DataSize;
        bool IsNull;
        uint8_t ParamType;
        uint8_t ParamSubType;
        int32_t ParamSize;
        int32_t HandedOver;  // bytes behind the pointer; -1 for an inline copy
    };
    const int32_t slot = TVORKELExprToken::ParamBlobSlotSize;
    // The length handed over differs by type. A string of 600 passes all 601 bytes with its
    // closing zero, a memo of 11 passes 10 without it, and a graphic passes all 9. A null long
    // string passes length 0 and a null pointer, although its data size is 700.
    const Case cases[] = {
        {"string of 600", dtString, stVarChar, 601, false, dtBlob, stMemo, slot, 601},
        {"string of 512", dtString, stVarChar, 513, false, dtString, stVarChar, 513, -1},
        {"null long string", dtString, stVarChar, 700, true, dtBlob, stMemo, slot, 0},
        {"memo", dtBlob, stMemo, 11, false, dtBlob, stMemo, slot, 10},
        {"graphic", dtBlob, stGraphic, 9, false, dtBlob, stGraphic, slot, 9},
        {"integer", dtInteger, vorkelcn::stNone, 4, false, dtInteger, vorkelcn::stNone, 4, -1},
    };
    static_assert(TVORKELExprToken::ParamBlobSlotSize == 4 + sizeof(void*));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVORKELExprToken token;
        token.DataType = c.DataType;
        token.SubType = c.SubType;
        token.ChangeDataSize(c.DataSize);
        token.IsNull = c.IsNull;
        // A running alphabet instead of one repeated byte, so that a copy starting at the wrong
        // offset is noticed.
        for (int i = 0; i < c.DataSize; ++i) token.Value()[i] = static_cast<uint8_t>('a' + i % 26);
        EXPECT_EQ(token.GetParamDataType(), c.ParamType);
        EXPECT_EQ(token.GetParamSubType(), c.ParamSubType);
        EXPECT_EQ(token.GetParamDataSize(), c.ParamSize);
        // Eight spare bytes of 0xEE follow the slot; for inline values the first of them shows
        // that GetParamData wrote no further than the data size.
        std::vector<uint8_t> buffer(static_cast<std::size_t>(c.ParamSize) + 8, 0xEE);
        token.GetParamData(buffer.data());
        if (c.HandedOver < 0) {
            EXPECT_EQ(std::memcmp(buffer.data(), token.Value(), static_cast<std::size_t>(c.DataSize)), 0);
            EXPECT_EQ(buffer[static_cast<std::size_t>(c.DataSize)], 0xEE);
            continue;
        }
        EXPECT_EQ(ReadLE<int32_t>(buffer.data()), c.HandedOver);
        void* copy = nullptr;
        // The pointer sits at offset 4, which need not be aligned for a pointer, so it is copied
        // out and not read through a cast.
        std::memcpy(&copy, buffer.data() + 4, sizeof(copy));
        EXPECT_EQ(copy == nullptr, c.IsNull);
        if (copy != nullptr) {
            EXPECT_NE(copy, token.Value());
            EXPECT_EQ(std::memcmp(copy, token.Value(), static_cast<std::size_t>(c.HandedOver)), 0);
        }
        // The block behind the pointer belongs to whoever receives the parameter and is released
        // with std::free. For the null string this frees a null pointer, which does nothing.
        std::free(copy);
    }
}

// Compare asks whether two nodes mean the same, not whether they were written the same: the
// literals 1 and 01 match when their stored values do. The null flag, decimals and operator each
// make a difference.
TEST(ExprToken, CompareLooksAtAttributesAndConstantValuesOnly) {
    int32_t one = 1, two = 2;
    TVORKELExprTree a = Constant(dtInteger, &one, 4);
    TVORKELExprTree b = Constant(dtInteger, &one, 4);
    a->TokenLiteral = "1";
    b->TokenLiteral = "01";
    b->Line = 9;
    EXPECT_TRUE(a->Compare(*b)) << "literal and position do not count";
    TVORKELExprTree c = Constant(dtInteger, &two, 4);
    EXPECT_FALSE(a->Compare(*c)) << "constant values count";
    b->IsNull = true;
    EXPECT_FALSE(a->Compare(*b));

    TVORKELExprToken name1, name2;
    name1.TokenType = name2.TokenType = etFIELD;
    name1.FieldName = "Amount";
    name2.FieldName = "AMOUNT";
    name1.SourceAlias = "kinsen";
    name2.SourceAlias = "KINSEN";
    std::memset(name2.Value(), 1, 8);
    name2.ChangeDataSize(0);
    name1.ChangeDataSize(0);
    EXPECT_TRUE(name1.Compare(name2)) << "names ignore case; a column's value does not count";
    name2.FieldName = "Amount2";
    EXPECT_FALSE(name1.Compare(name2));
    // The name is put back before the decimals are changed, and the decimals before the operator,
    // so each check fails for one reason only.
    name2.FieldName = "Amount";
    name2.DataDecimals = 1;
    EXPECT_FALSE(name1.Compare(name2));
    name2.DataDecimals = 0;
    name2.TokenOperator = eoEQ;
    EXPECT_FALSE(name1.Compare(name2));
}

// The other value comes as bare bytes and a size, and is read according to the token's own data
// type. A false answer does not prove that the values differ, since times, bytes and varbytes give
// false even for identical bytes.
TEST(ExprToken, CompareValueComparesByDataType) {
    struct Case {
        std::string Name;
        uint8_t DataType;
        std::vector<uint8_t> Mine;
        std::vector<uint8_t> Theirs;
        // Passed separately from the bytes, because for strings the size itself counts: "abc" with
        // its closing zero is 4 bytes, and the same text given as 5 is unequal.
        int32_t TheirSize;
        bool Equal;
    };
    auto le32 = [](int32_t v) {
        std::vector<uint8_t> b(4);
        WriteLE<int32_t>(b.data(), 0, v);
        return b;
    };
    auto le16 = [](int16_t v) {
        std::vector<uint8_t> b(2);
        WriteLE<int16_t>(b.data(), 0, v);
        return b;
    };
    auto le64 = [](int64_t v) {
        std::vector<uint8_t> b(8);
        WriteLE<int64_t>(b.data(), 0, v);
        return b;
    };
    auto dbl = [](double v) {
        std::vector<uint8_t> b(8);
        WriteLE<double>(b.data(), 0, v);
        return b;
    };
    auto bcd = [](uint8_t decimals, Currency v) {
        std::vector<uint8_t> b(BcdSize);
        CurrencyToBcd(decimals, b.data(), v);
        return b;
    };
    auto str = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
    std::vector<uint8_t> zeroPrecision(BcdSize, 0);
    // Booleans compare by truth, so 1 equals 5, both being nonzero. BCD values compare by number:
    // the same amount encoded with 2 and with 1 decimals is equal although the bytes may differ.
    const Case cases[] = {
        {"equal dates", dtDate, le32(738000), le32(738000), 4, true},
        {"different dates", dtDate, le32(738000), le32(738001), 4, false},
        {"equal times are never equal", dtTime, le32(5000), le32(5000), 4, false},
        {"equal integers", dtInteger, le32(-7), le32(-7), 4, true},
        {"equal strings", dtString, str("abc"), str("abc"), 4, true},
        {"same text, other size", dtString, str("abc"), str("abc"), 5, false},
        {"booleans by truth", dtBoolean, le16(1), le16(5), 2, true},
        {"true and false", dtBoolean, le16(1), le16(0), 2, false},
        {"smallints", dtSmallInt, le16(-3), le16(-3), 2, true},
        {"words", dtWord, le16(7), le16(8), 2, false},
        {"floats", dtFloat, dbl(1.5), dbl(1.5), 8, true},
        {"timestamps", dtTimestamp, dbl(8.64e7), dbl(8.64e7 + 1), 8, false},
        {"largeints", dtLargeInt, le64(1LL << 40), le64(1LL << 40), 8, true},
        {"bcd of other places", dtBcd, bcd(2, 15000), bcd(1, 15000), 34, true},
        {"bcd of precision 0 is 0", dtBcd, zeroPrecision, bcd(2, 0), 34, true},
        {"different bcds", dtBcd, bcd(2, 15000), bcd(2, 15100), 34, false},
        {"bytes are never equal", dtBytes, str("ab"), str("ab"), 3, false},
        {"varbytes are never equal", dtVarBytes, str("ab"), str("ab"), 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVORKELExprTree token = Constant(c.DataType, c.Mine.data(), static_cast<int32_t>(c.Mine.size()));
        EXPECT_EQ(token->CompareValue(c.Theirs.data(), c.TheirSize), c.Equal);
    }
}

// CheckBitmap returns true only when it had to create the bitmap, which tells the caller that the
// bitmap is new and still has to be filled.
TEST(ExprToken, BitmapIsMadeOnceAndFreed) {
    TVORKELExprToken token;
    EXPECT_TRUE(token.CheckBitmap());
    ASSERT_NE(token.Bitmap, nullptr);
    EXPECT_FALSE(token.CheckBitmap());
    token.FreeBitmap();
    EXPECT_EQ(token.Bitmap, nullptr);
}

TEST(ExprTree, FreeExpressionTreeClearsTheVariableAndToleratesNull) {
    // The tree is released from its owner because FreeExpressionTree frees it and sets the
    // variable passed to null; an owner kept alongside would free it a second time.
    TVORKELExprToken* root = exprtest::ParseWith("a = 1 OR UPPER(b) IN ('X', 'Y')", exprtest::kFilterOptions).release();
    FreeExpressionTree(root);
    EXPECT_EQ(root, nullptr);
    FreeExpressionTree(root);
    EXPECT_EQ(root, nullptr);
}

// Links 100,000 nodes through their left operands. Freeing them with one call per level could
// exhaust the stack, so the work must be done in a loop.
TEST(ExprTree, FreesAVeryTallTreeWithoutRecursion) {
    TVORKELExprToken* root = new TVORKELExprToken;
    for (int i = 0; i < 100000; ++i) {
        auto* node = new TVORKELExprToken;
        node->TokenType = etBINARY;
        node->LeftExpToken = root;
        // Two empty slots on each node make sure that freeing skips null arguments as well.
        node->ArgumentExpTokens.assign(2, nullptr);
        root = node;
    }
    FreeExpressionTree(root);
    EXPECT_EQ(root, nullptr);
}

// Trees are equal when their nodes match pairwise in the same places. Letter case in names and
// keywords does not matter, but operand order does, so a + b differs from b + a even though the
// sums are equal.
TEST(ExprTree, CompareExpressionTreesComparesShapesAndNodes) {
    struct Case {
        std::string Left;
        std::string Right;
        bool Equal;
    };
    const Case cases[] = {
        {"a = 1 AND b LIKE 'x%'", "A=1 and B like 'x%'", true},
        {"a = 1", "a = 2", false},
        {"a + b", "b + a", false},
        {"COALESCE(a, b)", "COALESCE(a)", false},
        {"a IN (1, 2)", "a IN (1, 2, 3)", false},
        {"NOT a", "NOT a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Left + " / " + c.Right);
        TVORKELExprTree left = exprtest::ParseWith(c.Left, exprtest::kFilterOptions);
        TVORKELExprTree right = exprtest::ParseWith(c.Right, exprtest::kFilterOptions);
        EXPECT_EQ(CompareExpressionTrees(left.get(), right.get()), c.Equal);
    }
    TVORKELExprTree one = exprtest::ParseWith("a", exprtest::kFilterOptions);
    // Two missing trees are equal, and a missing one differs from any present one, so optional
    // operands can be compared without a null check.
    EXPECT_TRUE(CompareExpressionTrees(nullptr, nullptr));
    EXPECT_FALSE(CompareExpressionTrees(one.get(), nullptr));
    EXPECT_FALSE(CompareExpressionTrees(nullptr, one.get()));
}

TEST(ExprTree, CopyExpressionTreeMakesAnIndependentEqualTree) {
    TVORKELExprTree original = exprtest::ParseWith("CASE a WHEN 1 THEN 'x' END = 'x' AND b BETWEEN 1 AND 2",
                                                   exprtest::kFilterOptions);
    TVORKELExprToken upper;
    original->UpperExpToken = &upper;
    original->ArgumentExpTokens.push_back(nullptr);  // an empty slot stays empty
    // The nodes below the root are duplicated, while the root's parent link is taken over as it
    // is. The copy therefore still names the original's parent until the caller hangs it
    // elsewhere.
    TVORKELExprTree copy(CopyExpressionTree(original.get()));
    EXPECT_TRUE(CompareExpressionTrees(original.get(), copy.get()));
    EXPECT_EQ(exprtest::Shape(copy.get()), exprtest::Shape(original.get()));
    EXPECT_NE(copy->LeftExpToken, original->LeftExpToken);
    EXPECT_EQ(copy->UpperExpToken, &upper);
    ASSERT_EQ(copy->ArgumentCount(), 1);
    EXPECT_EQ(copy->GetArgumentToken(0), nullptr);
    // Changes the copy and looks at the original, which would change too if the two shared the
    // left operand.
    copy->LeftExpToken->TokenOperator = eoNE;
    EXPECT_EQ(original->LeftExpToken->TokenOperator, eoEQ);
    EXPECT_EQ(CopyExpressionTree(nullptr), nullptr);
}

// The first column is found from left to right and also inside function arguments. The last placed
// token is the one furthest along in the text; for BETWEEN the answer is the BETWEEN node itself
// and not its upper bound.
TEST(ExprTree, FindsTheFirstColumnAndTheLastPlacedOperand) {
    struct Case {
        std::string Text;
        std::string FirstField;  // empty: none
        std::string LastPlaced;  // literal of the answer
    };
    const Case cases[] = {
        {"1 + a * b", "a", "b"},
        {"NOT (x = 5)", "x", "5"},
        {"UPPER(Name) = 'A'", "Name", "'A'"},
        {"1 = 2", "", "2"},
        {"c BETWEEN a AND b", "c", "BETWEEN"},
        {"-q", "q", "q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprTree tree = exprtest::ParseWith(c.Text, exprtest::kFilterOptions);
        TVORKELExprToken* field = FindFirstFieldToken(tree.get());
        EXPECT_EQ(field ? field->FieldName : "", c.FirstField);
        TVORKELExprToken* last = FindLastPlacedToken(tree.get());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->TokenLiteral, c.LastPlaced);
    }
    // A right operand placed before the left one (as the rewriting may swap them).
    TVORKELExprTree swapped = exprtest::ParseWith("a = b", exprtest::kFilterOptions);
    // Column 0 puts b before a, although b is still the right operand. The answer turns to a,
    // which shows that the search goes by recorded positions and not by sides.
    swapped->RightExpToken->Column = 0;
    EXPECT_EQ(FindLastPlacedToken(swapped.get()), swapped->LeftExpToken);
    EXPECT_EQ(FindFirstFieldToken(nullptr), nullptr);
    EXPECT_EQ(FindLastPlacedToken(nullptr), nullptr);
}

// The stricter test for a column wants the argument itself to be one: UPPER(Name || 'x') contains
// a column but does not pass. Function names are recognised in either letter case.
TEST(ExprTree, RecognisesUpperLowerAndTextSearchNodes) {
    struct Case {
        std::string Text;
        bool UpperLower;
        bool OfField;
        bool TextSearch;
    };
    const Case cases[] = {
        {"UPPER(Name)", true, true, false},
        {"lower(Name)", true, true, false},
        {"UPPER(Name || 'x')", true, false, false},
        {"UPPER('x')", true, false, false},
        {"LENGTH(Name)", false, false, false},
        {"TEXTSEARCH('a' IN Memo)", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVORKELExprTree tree = exprtest::ParseWith(c.Text, exprtest::kFilterOptions);
        EXPECT_EQ(IsUpperLowerToken(tree.get()), c.UpperLower);
        EXPECT_EQ(IsUpperLowerOfFieldToken(tree.get()), c.OfField);
        EXPECT_EQ(IsTextSearchToken(tree.get()), c.TextSearch);
    }
    EXPECT_FALSE(IsUpperLowerToken(nullptr));
}

}  // namespace
