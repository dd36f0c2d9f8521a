/*
 * Checks the MD5 functions against published digests and against each other. The one-call forms
 * for text and for buffers must agree, and the init, update and final sequence must reach the same
 * digest however the message is split. Digests are compared as upper-case hex, as bytes and as
 * four 32-bit words, which are views of the same 16 bytes.
 */
#include "engine/storage/crypto/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using vorkellb::MD5DigestOfBuffer;
using vorkellb::MD5DigestOfText;
using vorkellb::MD5DigestToHex;
using vorkellb::TMD5Digest;

// A message and its digest in upper-case hex, the form that MD5DigestToHex returns.
struct DigestCase {
    const char* text;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
const DigestCase kRfc1321Cases[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(MD5, DigestsOfTheRfc1321TestSuite) {
    for (const auto& c : kRfc1321Cases) {
        EXPECT_EQ(MD5DigestToHex(MD5DigestOfText(c.text)), c.hex) << '"' << c.text << '"';
        const std::string text(c.text);
        EXPECT_EQ(MD5DigestOfBuffer(text.data(), text.size()), MD5DigestOfText(text)) << '"' << c.text << '"';
    }
}

TEST(MD5, DigestOfEmptyTextIsTheEmptyMessageInUpperCaseHex) {
    const std::string hex = MD5DigestToHex(MD5DigestOfText(""));
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex, "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(MD5, TextDigestIncludesZeroBytes) {
    // The length is passed explicitly, because a string built from the literal alone would end at
    // the zero byte and hold just "a".
    const std::string withZero("a\0b", 3);
    EXPECT_NE(MD5DigestOfText(withZero), MD5DigestOfText("a"));
    EXPECT_NE(MD5DigestOfText(withZero), MD5DigestOfText(std::string("a\0", 2)));
    EXPECT_EQ(MD5DigestOfText(withZero), MD5DigestOfBuffer(withZero.data(), 3));
}

TEST(MD5, WordsAreTheLittleEndianViewOfTheBytes) {
    const TMD5Digest d = MD5DigestOfText("abc");  // 90 01 50 98 3C D2 4F B0 D6 96 3F 7D 28 E1 7F 72
    // The first four bytes 90 01 50 98 are read with the lowest byte first, giving 0x98500190.
    EXPECT_EQ(d.A(), 0x98500190u);
    EXPECT_EQ(d.B(), 0xB04FD23Cu);
    EXPECT_EQ(d.C(), 0x7D3F96D6u);
    EXPECT_EQ(d.D(), 0x727FE128u);
}

TEST(MD5, SameDigestComparesEveryWord) {
    const TMD5Digest a = MD5DigestOfText("abc");
    EXPECT_TRUE(vorkellb::SameMD5Digest(a, a));
    // Flipping one bit in each of the 16 bytes in turn touches all four words, so a comparison
    // that skipped a word would be caught.
    for (int i = 0; i < 16; ++i) {
        TMD5Digest b = a;
        b.Bytes[i] ^= 0x01;
        EXPECT_FALSE(vorkellb::SameMD5Digest(a, b)) << "byte " << i;
    }
}

// Feeding a message in pieces of any size gives the digest of the whole,
// across the padding boundaries at 56 and 64 bytes and beyond a block.
TEST(MD5, PiecewiseUpdatesEqualOneUpdate) {
    // Padding adds one byte and an 8-byte length: 55 + 1 + 8 = 64 fills one block exactly, while
    // 56 needs a second block. 119 and 120 are the same pair one block later.
    for (std::size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::vector<uint8_t> message(length);
        for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
        const TMD5Digest whole = MD5DigestOfBuffer(message.data(), message.size());
        // Pieces of 63 and 65 bytes drift across the 64-byte block boundary, 64 meets it exactly,
        // and 1 and 3 fill a block slowly. For length 0 no update runs at all.
        for (std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            vorkellb::TMD5Context context;
            vorkellb::MD5Init(context);
            for (std::size_t at = 0; at < length; at += piece) {
                // The last piece may be shorter: length 65 in pieces of 63 is fed as 63 and then 2
                // bytes.
                vorkellb::MD5Update(context, message.data() + at, std::min(piece, length - at));
            }
            TMD5Digest digest;
            vorkellb::MD5Final(digest, context);
            EXPECT_EQ(digest, whole) << "length " << length << " piece " << piece;
        }
    }
}

TEST(MD5, FinalStepZeroesTheContext) {
    vorkellb::TMD5Context context;
    vorkellb::MD5Init(context);
    vorkellb::MD5Update(context, "secret", 6);
    TMD5Digest digest;
    vorkellb::MD5Final(digest, context);
    // The context is read as raw bytes, so whatever it keeps of the message or the running state
    // must be zero too.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
    for (std::size_t i = 0; i < sizeof(context); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
