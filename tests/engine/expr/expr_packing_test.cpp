#include "engine/expr/tree/expr_packing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "tests/engine/expr/expr_test_support.h"

namespace {

using namespace vorkellb;
using platform::ReadLE;
using platform::WriteLE;

// Literals of a whole tree in pre-order, to see what travels besides Compare.
void CollectLiterals(const TVORKELExprToken* Token, std::vector<std::string>& Out) {
    if (Token == nullptr) return;
    Out.push_back(Token->TokenLiteral);
    CollectLiterals(Token->LeftExpToken, Out);
    CollectLiterals(Token->RightExpToken, Out);
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) CollectLiterals(argument, Out);
}

TVORKELExprTree Unpacked(const std::vector<uint8_t>& Buffer, int32_t* End = nullptr) {
    TVORKELExprToken* root = nullptr;
    int32_t end = UnpackExpressionTree(Buffer.data(), static_cast<int32_t>(Buffer.size()), root);
    if (End) *End = end;
    return TVORKELExprTree(root);
}

TEST(ExprPacking, NullTreesAndNullBuffersDoNothing) {
    std::vector<uint8_t> buffer{1, 2, 3};
    EXPECT_EQ(PackExpressionTree(nullptr, buffer), 0);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3}));
    TVORKELExprToken sentinel;
    TVORKELExprToken* root = &sentinel;
    EXPECT_EQ(UnpackExpressionTree(nullptr, 100, root), 0);
    EXPECT_EQ(root, &sentinel);
}

TEST(ExprPacking, ASingleConstantIsOneRecordOf115Bytes) {
    TVORKELExprToken constant;
    constant.TokenType = etCONST;
    constant.DataType = vorkelcn::dtInteger;
    constant.ChangeDataSize(4);
    WriteLE<int32_t>(constant.Value(), 0, 0x01020304);
    EXPECT_EQ(constant.GetTotalPackSize(), 115);
    std::vector<uint8_t> buffer;
    ASSERT_EQ(PackExpressionTree(&constant, buffer), 115);
    ASSERT_EQ(buffer.size(), 115u);
    // Item by item: a 32-bit length, then exactly that many bytes.
    const std::vector<int32_t> lengths = {0, 1, 1, 1, 0, 2, 4, 4, 1, 4, 1, 1, 1, 1, 1, 4, 4, 4, 4};
    std::size_t pos = 0;
    for (int32_t length : lengths) {
        ASSERT_EQ(ReadLE<int32_t>(buffer.data(), pos), length) << "at " << pos;
        pos += 4 + static_cast<std::size_t>(length);
    }
    EXPECT_EQ(pos, 115u);
    EXPECT_EQ(buffer[8], etCONST);
    EXPECT_EQ(ReadLE<int32_t>(buffer.data(), 33), 4);           // DataSize
    EXPECT_EQ(ReadLE<int32_t>(buffer.data(), 41), 0x01020304);  // the value
    // Left, right, argument count, arguments offset.
    for (std::size_t offset : {87u, 95u, 103u, 111u}) EXPECT_EQ(ReadLE<int32_t>(buffer.data(), offset), 0);
}

TEST(ExprPacking, UnpackingGivesBackAnEqualTree) {
    const char* texts[] = {
        "a = 1 OR b = 2 AND c = 3",
        "NOT Name LIKE 'A%' ESCAPE '!'",
        "x NOT BETWEEN -5 AND 3000000000",
        "y IN (1.5, 'two', #65, NULL, TRUE)",
        "CASE WHEN a IS NULL THEN '' ELSE UPPER(a) END || SUBSTRING(b FROM 2 FOR 3)",
        "CAST(d AS VARCHAR(20)) = TRIM(BOTH ' ' FROM e) AND EXTRACT(YEAR FROM f) > 2000",
        "COALESCE(g, h, CURRENT_DATE) <> PI",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TVORKELExprTree tree = exprtest::ParseWith(text, exprtest::kFilterOptions);
        std::vector<uint8_t> buffer;
        int32_t size = PackExpressionTree(tree.get(), buffer);
        EXPECT_EQ(size, static_cast<int32_t>(buffer.size()));
        int32_t end = 0;
        TVORKELExprTree back = Unpacked(buffer, &end);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(end, size);
        EXPECT_TRUE(CompareExpressionTrees(tree.get(), back.get()));
        EXPECT_EQ(exprtest::Shape(back.get()), exprtest::Shape(tree.get()));
        std::vector<std::string> before, after;
        CollectLiterals(tree.get(), before);
        CollectLiterals(back.get(), after);
        EXPECT_EQ(after, before);
        // The offsets written into the live tree name the children's records.
        if (tree->LeftExpToken) {
            EXPECT_EQ(tree->LeftPackOffset, tree->GetTotalPackSize());
        }
    }
}

TEST(ExprPacking, EveryCarriedFieldTravelsAndTheRestStaysBehind) {
    TVORKELExprTree tree = exprtest::ParseWith("t.Amount > ?", exprtest::kEveryOption);
    TVORKELExprToken& column = *tree->LeftExpToken;
    column.FieldNumber = 513;
    column.OptimizeLevel = olPartial;
    column.PartialLength = 3;
    column.CaseInsensitive = true;
    column.Descending = true;
    column.DataType = vorkelcn::dtBcd;
    column.SubType = 7;
    column.DataDecimals = 2;
    column.OptimizeCount = 99;
    TVORKELExprToken& parameter = *tree->RightExpToken;
    parameter.DataType = vorkelcn::dtString;
    parameter.ChangeDataSize(3);
    std::memcpy(parameter.Value(), "hi", 3);
    parameter.IsNull = false;

    std::vector<uint8_t> buffer;
    PackExpressionTree(tree.get(), buffer);
    TVORKELExprTree back = Unpacked(buffer);
    ASSERT_NE(back, nullptr);
    const TVORKELExprToken& c = *back->LeftExpToken;
    EXPECT_EQ(c.TokenLiteral, "t.Amount");
    EXPECT_EQ(c.FieldName, "Amount");
    EXPECT_EQ(c.FieldNumber, 513);
    EXPECT_EQ(c.OptimizeLevel, olPartial);
    EXPECT_EQ(c.PartialLength, 3);
    EXPECT_TRUE(c.CaseInsensitive);
    EXPECT_TRUE(c.Descending);
    EXPECT_EQ(c.DataType, vorkelcn::dtBcd);
    EXPECT_EQ(c.SubType, 7);
    EXPECT_EQ(c.DataDecimals, 2);
    EXPECT_EQ(c.SourceAlias, "") << "the alias stays behind";
    EXPECT_EQ(c.OptimizeCount, 0);
    EXPECT_EQ(c.Line, 0);
    EXPECT_EQ(c.Column, 0);
    EXPECT_EQ(c.UpperExpToken, nullptr);
    const TVORKELExprToken& p = *back->RightExpToken;
    EXPECT_FALSE(p.IsParameter) << "IsParameter stays behind";
    EXPECT_FALSE(p.IsNull);
    EXPECT_EQ(p.DataSize(), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.Value()), "hi");
    EXPECT_EQ(back->TokenOperator, eoGT);
    EXPECT_EQ(back->DataType, vorkelcn::dtBoolean);
}

TEST(ExprPacking, AnEmptyArgumentSlotTravelsAsAnEmptyToken) {
    TVORKELExprTree tree = exprtest::ParseWith("COALESCE(a, b)", exprtest::kFilterOptions);
    TVORKELExprToken* second = tree->ArgumentExpTokens[1];
    tree->ArgumentExpTokens[1] = nullptr;
    TVORKELExprTree detached(second);
    std::vector<uint8_t> buffer;
    PackExpressionTree(tree.get(), buffer);
    TVORKELExprTree back = Unpacked(buffer);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->ArgumentCount(), 2);
    ASSERT_NE(back->ArgumentExpTokens[1], nullptr);
    EXPECT_EQ(back->ArgumentExpTokens[1]->TokenType, etNULL);
}

TEST(ExprPacking, LegacyTokenTypesAreRenumberedBothWays) {
    TVORKELExprTree tree =
        exprtest::ParseWith("UPPER(a) LIKE 'x' AND -b > 1 OR c IN (1)", exprtest::kFilterOptions);
    TVORKELExprTree copy(CopyExpressionTree(tree.get()));
    EncodePackedTokenTypes(copy.get());
    DecodePackedTokenTypes(copy.get());
    EXPECT_TRUE(CompareExpressionTrees(tree.get(), copy.get()));

    struct Case {
        TVORKELExprTokenType Current;
        uint8_t Legacy;
    };
    const Case cases[] = {{etNULL, 0}, {etUNARY, 1},  {etBINARY, 2}, {etCOMPARE, 3}, {etEXTBINARY, 12},
                          {etFIELD, 4}, {etCONST, 5}, {etTUPLE, 6},  {etFUNC, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Current));
        TVORKELExprToken token;
        token.TokenLiteral = 'F';
        token.TokenType = c.Current;
        EncodePackedTokenTypes(&token);
        std::vector<uint8_t> buffer;
        PackExpressionTree(&token, buffer);
        EXPECT_EQ(buffer[4 + 1 + 4], c.Legacy);  // item 2 after the one-byte literal
        TVORKELExprTree back = Unpacked(buffer);
        ASSERT_NE(back, nullptr);
        DecodePackedTokenTypes(back.get());
        EXPECT_EQ(back->TokenType, c.Current);
    }
}

std::vector<uint8_t> PackedSample() {
    TVORKELExprTree tree =
        exprtest::ParseWith("a = 'text' AND b IN (1, 2.5, 3) OR NOT c LIKE 'x%'", exprtest::kFilterOptions);
    std::vector<uint8_t> buffer;
    PackExpressionTree(tree.get(), buffer);
    return buffer;
}

TEST(ExprPacking, ATruncatedBufferIsRefused) {
    const std::vector<uint8_t> full = PackedSample();
    for (std::size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        TVORKELExprToken* root = nullptr;
        // A separate allocation of exactly the cut length, so that a read past
        // it is caught by the address sanitizer.
        auto exact = std::make_unique<uint8_t[]>(length + 1);
        std::memcpy(exact.get(), full.data(), length);
        EXPECT_EQ(UnpackExpressionTree(exact.get(), static_cast<int32_t>(length), root), 0);
        EXPECT_EQ(root, nullptr);
    }
}

TEST(ExprPacking, AnInconsistentBufferIsRefused) {
    const std::vector<uint8_t> good = PackedSample();
    ASSERT_NE(Unpacked(good), nullptr);
    // Offsets of the root record's items (its literal is "OR").
    const std::size_t literal = 0, type = 6, value = 4 + 2 + 5 * 3 + 4 + 6 + 8;
    const std::size_t left = value + 4 + 0 + 5 + 8 + 5 * 5;
    const std::size_t argumentCount = left + 16;
    struct Damage {
        std::string Name;
        std::size_t Offset;
        int32_t Value;
    };
    const Damage damages[] = {
        {"literal longer than the buffer", literal, 1 << 30},
        {"negative literal length", literal, -1},
        {"token type of two bytes", type, 2},
        {"value length unlike its DataSize", value, 1},
        {"left child elsewhere", left + 4, 1},
        {"left child beyond the end", left + 4, 1 << 30},
        {"huge argument count", argumentCount + 4, 0x7FFFFFFF},
        {"negative argument count", argumentCount + 4, -3},
        {"arguments without an offset", argumentCount + 4, 2},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.Name);
        std::vector<uint8_t> bad = good;
        WriteLE<int32_t>(bad.data(), d.Offset, d.Value);
        TVORKELExprToken* root = nullptr;
        EXPECT_EQ(UnpackExpressionTree(bad.data(), static_cast<int32_t>(bad.size()), root), 0);
        EXPECT_EQ(root, nullptr);
    }
}

// A buffer written record by record: a chain of Levels nodes, each the only
// child of the one before (its left operand, or its one argument), ending in
// a node without children. No tree is built, so it can be of any depth.
std::vector<uint8_t> PackedChain(int32_t Levels, bool AsArgument) {
    TVORKELExprToken record;
    record.TokenLiteral = "-";
    record.TokenType = AsArgument ? etFUNC : etUNARY;
    record.TokenOperator = AsArgument ? eoABS : eoMINUS;
    std::vector<uint8_t> buffer;
    int32_t pos = 0;
    for (int32_t level = 1; level <= Levels; ++level) {
        const int32_t child = level < Levels ? pos + record.GetTotalPackSize() : 0;
        if (AsArgument) {
            record.ArgumentExpTokens.assign(child != 0 ? 1 : 0, nullptr);
            record.ArgumentsPackOffset = child;
        } else {
            record.LeftPackOffset = child;
        }
        pos = record.CopyToBuffer(buffer, pos);
    }
    return buffer;
}

// A packed tree may be as deep as a parsed one; a deeper one is refused like
// any other inconsistent buffer, before it is read to its end.
TEST(ExprPacking, ATreeDeeperThanTheBoundIsRefused) {
    for (bool asArgument : {false, true}) {
        SCOPED_TRACE(asArgument ? "arguments" : "operands");
        const std::vector<uint8_t> fits = PackedChain(MaxExprTreeDepth, asArgument);
        int32_t end = 0;
        TVORKELExprTree tree = Unpacked(fits, &end);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(end, static_cast<int32_t>(fits.size()));
        EXPECT_EQ(FindTokenBeyondDepth(tree.get(), MaxExprTreeDepth), nullptr);
        EXPECT_EQ(FindTokenBeyondDepth(tree.get(), MaxExprTreeDepth - 1), tree.get());
        std::vector<uint8_t> repacked;
        PackExpressionTree(tree.get(), repacked);
        EXPECT_EQ(repacked, fits);

        for (int32_t levels : {MaxExprTreeDepth + 1, 10000}) {
            SCOPED_TRACE(levels);
            const std::vector<uint8_t> deep = PackedChain(levels, asArgument);
            TVORKELExprToken* root = nullptr;
            EXPECT_EQ(UnpackExpressionTree(deep.data(), static_cast<int32_t>(deep.size()), root), 0);
            EXPECT_EQ(root, nullptr);
        }
    }
}

TEST(ExprPacking, RandomDamageNeverReadsPastTheBuffer) {
    const std::vector<uint8_t> good = PackedSample();
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = good;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) bad[random() % bad.size()] = static_cast<uint8_t>(random());
        std::size_t length = round % 3 == 0 ? random() % bad.size() : bad.size();
        auto exact = std::make_unique<uint8_t[]>(length + 1);
        std::memcpy(exact.get(), bad.data(), length);
        TVORKELExprToken* root = nullptr;
        int32_t end = UnpackExpressionTree(exact.get(), static_cast<int32_t>(length), root);
        EXPECT_LE(end, static_cast<int32_t>(length));
        EXPECT_EQ(end == 0, root == nullptr);
        FreeExpressionTree(root);
    }
}

}  // namespace
