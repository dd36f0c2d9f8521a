/*
 * Checks functions that turn numbers into byte keys whose unsigned byte order is the numeric
 * order, together with byte helpers used around such keys. Fixed expected bytes pin the stored
 * form of the numeric encoders; a random test then encodes many values, sorts the keys with
 * CompareByteRange and looks whether the values come out in order. Further tests cover that
 * comparison itself, the counting of equal leading and zero trailing bytes, character classes,
 * negation and a reversible XOR scramble.
 */
#include "engine/storage/support/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vorkellb {
namespace {

// Prints the high half of a byte first, so the bytes 0x80 0x3A become "80 3A"; a size of 0 gives
// an empty text.
std::string Hex(const uint8_t* bytes, std::size_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

template <typename Encode, typename T>
std::string KeyHex(Encode encode, T value, std::size_t size) {
    // Room for the widest key, 8 bytes, plus one guard byte on either side.
    uint8_t buffer[10];
    // The whole buffer gets the guard value because the byte after the key moves with the size:
    // buffer[3] for a 2-byte key, buffer[9] for an 8-byte one.
    std::memset(buffer, 0xEE, sizeof buffer);
    encode(value, buffer + 1);
    // Exactly the native size is written, nothing before or after it.
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[1 + size], 0xEE);
    return Hex(buffer + 1, size);
}

TEST(KeyEncodingTest, KeyBytesOfEachEncoder) {
    struct Case {
        std::string encoded;
        std::string expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Signed integers are stored high byte first with the sign bit flipped: -1 is FF FF FF FF and
    // becomes 7F FF FF FF, just below 0 at 80 00 00 00. Words keep their bits. Positive doubles
    // get the sign bit set (1.0: 3F F0 to BF F0), while negative ones have their bits inverted
    // (-1.0: BF F0 to 40 0F), since a larger magnitude must sort lower. -0.0 shares the key of
    // 0.0; plain inversion would give 7F FF and split two equal values.
    const Case cases[] = {
        {KeyHex(EncodeSortableInteger, -1, 4), "7F FF FF FF"},
        {KeyHex(EncodeSortableInteger, 0, 4), "80 00 00 00"},
        {KeyHex(EncodeSortableInteger, 1, 4), "80 00 00 01"},
        {KeyHex(EncodeSortableInteger, INT32_MIN, 4), "00 00 00 00"},
        {KeyHex(EncodeSortableInteger, INT32_MAX, 4), "FF FF FF FF"},
        {KeyHex(EncodeSortableInteger, 0x01020304, 4), "81 02 03 04"},
        {KeyHex(EncodeSortableSmallInt, int16_t{-32768}, 2), "00 00"},
        {KeyHex(EncodeSortableSmallInt, int16_t{-1}, 2), "7F FF"},
        {KeyHex(EncodeSortableSmallInt, int16_t{0}, 2), "80 00"},
        {KeyHex(EncodeSortableSmallInt, int16_t{32767}, 2), "FF FF"},
        {KeyHex(EncodeBigEndianWord, uint16_t{1}, 2), "00 01"},
        {KeyHex(EncodeBigEndianWord, uint16_t{0xFFFF}, 2), "FF FF"},
        {KeyHex(EncodeBigEndianWord, uint16_t{0x1234}, 2), "12 34"},
        {KeyHex(EncodeSortableInt64, int64_t{-1}, 8), "7F FF FF FF FF FF FF FF"},
        {KeyHex(EncodeSortableInt64, int64_t{1}, 8), "80 00 00 00 00 00 00 01"},
        {KeyHex(EncodeSortableInt64, INT64_MIN, 8), "00 00 00 00 00 00 00 00"},
        {KeyHex(EncodeSortableCurrency, int64_t{15000}, 8), "80 00 00 00 00 00 3A 98"},
        {KeyHex(EncodeSortableCurrency, int64_t{-15000}, 8), "7F FF FF FF FF FF C5 68"},
        {KeyHex(EncodeSortableDouble, 1.0, 8), "BF F0 00 00 00 00 00 00"},
        {KeyHex(EncodeSortableDouble, -1.0, 8), "40 0F FF FF FF FF FF FF"},
        {KeyHex(EncodeSortableDouble, 0.0, 8), "80 00 00 00 00 00 00 00"},
        {KeyHex(EncodeSortableDouble, -0.0, 8), "80 00 00 00 00 00 00 00"},
        {KeyHex(EncodeSortableDouble, inf, 8), "FF F0 00 00 00 00 00 00"},
        {KeyHex(EncodeSortableDouble, -inf, 8), "00 0F FF FF FF FF FF FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.encoded, c.expected);
}

// Encodes every value, sorts the keys as unsigned bytes and checks that the
// values come out in numeric order.
template <std::size_t Size, typename T, typename Encode>
void ExpectByteOrderIsValueOrder(std::vector<T> values, Encode encode) {
    // Keeps the source value beside its key, so that a sort by bytes alone can be checked against
    // the numbers.
    struct Key {
        std::array<uint8_t, Size> bytes;
        T value;
    };
    std::vector<Key> keys;
    for (T v : values) {
        Key k{};
        encode(v, k.bytes.data());
        k.value = v;
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return CompareByteRange(a.bytes.data(), b.bytes.data(), Size, false) < 0;
    });
    for (std::size_t i = 1; i < keys.size(); ++i) {
        // Checking neighbours is enough because <= carries over from pair to pair. A NaN would
        // fail here, as it compares false with everything, so the inputs must hold none. A failed
        // ASSERT leaves this helper, not the calling test.
        ASSERT_LE(keys[i - 1].value, keys[i].value) << "at " << i;
        const int byteOrder = CompareByteRange(keys[i - 1].bytes.data(), keys[i].bytes.data(), Size, false);
        // Equal keys must mean equal values and the other way round: an encoder that lost low bits
        // would give two numbers one key, and one that split 0.0 from -0.0 would break the
        // reverse.
        ASSERT_EQ(byteOrder == 0, keys[i - 1].value == keys[i].value) << "at " << i;
    }
}

template <typename T>
std::vector<T> RandomIntegers(std::mt19937_64& rng, std::size_t count) {
    // The range ends and the values around zero, where the sign flip has to join 7F FF to 80 00.
    std::vector<T> values = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(-1), T(1)};
    std::uniform_int_distribution<int64_t> wide(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    std::uniform_int_distribution<int64_t> narrow(-300, 300);
    // Even turns draw from the narrow range, which has 601 values; with a count of 5000 that is
    // 2500 draws, so duplicates are certain and the equal-key check has work to do.
    for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<T>(i % 2 ? wide(rng) : narrow(rng)));
    return values;
}

TEST(KeyEncodingTest, ByteOrderOfKeysIsNumericOrderOverRandomValues) {
    // The fixed seed repeats the same generator output on each run. The calls below share the
    // generator, so reordering them changes the values drawn.
    std::mt19937_64 rng(20240601);
    ExpectByteOrderIsValueOrder<4>(RandomIntegers<int32_t>(rng, 5000), EncodeSortableInteger);
    ExpectByteOrderIsValueOrder<2>(RandomIntegers<int16_t>(rng, 5000), EncodeSortableSmallInt);
    ExpectByteOrderIsValueOrder<8>(RandomIntegers<int64_t>(rng, 5000), EncodeSortableInt64);
    ExpectByteOrderIsValueOrder<8>(RandomIntegers<int64_t>(rng, 5000), EncodeSortableCurrency);

    // 0x7FFF and 0x8000 lie on either side of the top bit; a sign flip applied to these unsigned
    // words would swap them.
    std::vector<uint16_t> words = {0, 1, 0xFFFF, 0x8000, 0x7FFF};
    std::uniform_int_distribution<int> anyWord(0, 0xFFFF);
    for (int i = 0; i < 5000; ++i) words.push_back(static_cast<uint16_t>(anyWord(rng)));
    ExpectByteOrderIsValueOrder<2>(words, EncodeBigEndianWord);

    std::vector<double> doubles = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::min(),
                                   -std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::lowest(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity()};
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-300, 300);
    // Scaling by a power of two between -300 and 300 spreads the values over many exponents, so
    // the high key bytes vary too.
    for (int i = 0; i < 5000; ++i) doubles.push_back(std::ldexp(unit(rng), exponent(rng)));
    // Gives whole numbers from -50 to 50. A small negative draw such as -0.004 becomes -0.2 and
    // rounds to -0.0, which mixes both zeros into the set.
    for (int i = 0; i < 500; ++i) doubles.push_back(std::round(unit(rng) * 50));  // many equal values
    ExpectByteOrderIsValueOrder<8>(doubles, EncodeSortableDouble);
}

// NaN takes the inverting path whatever its sign bit. A NaN with the bits 7F F8 00 ... gets the
// key 80 07 FF ..., which lies between the keys of 0.0 and 1.0.
TEST(KeyEncodingTest, NaNSortsAsANegativeValueWithAllBitsInverted) {
    uint8_t key[8];
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EncodeSortableDouble(nan, key);
    uint64_t bits;
    std::memcpy(&bits, &nan, 8);
    // Shifting by 56 for i = 0 down to 0 for i = 7 picks the bytes from the highest down,
    // independent of the byte order of the machine.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(key[i], static_cast<uint8_t>(~(bits >> (56 - 8 * i))));
}

TEST(KeyEncodingTest, CompareByteRangeOrdersUnsignedAndHonoursDescendingAndNullLeft) {
    // The second byte decides: as signed chars 0x80 would be below 0x7F, and the third bytes point
    // the other way, so a comparison that went on past the first difference would be caught.
    const uint8_t a[] = {0x01, 0x80, 0x00};
    const uint8_t b[] = {0x01, 0x7F, 0xFF};
    EXPECT_EQ(CompareByteRange(a, b, 3, false), 1);  // 0x80 is greater unsigned
    EXPECT_EQ(CompareByteRange(a, b, 3, true), -1);
    EXPECT_EQ(CompareByteRange(b, a, 3, false), -1);
    EXPECT_EQ(CompareByteRange(b, a, 3, true), 1);
    EXPECT_EQ(CompareByteRange(a, b, 1, false), 0);
    EXPECT_EQ(CompareByteRange(a, a, 3, true), 0);
    EXPECT_EQ(CompareByteRange(a, b, 0, false), 0);
    // A null left side gives 1 in both directions; the descending flag does not turn this result
    // around.
    EXPECT_EQ(CompareByteRange(nullptr, a, 3, false), 1);
    EXPECT_EQ(CompareByteRange(nullptr, a, 3, true), 1);
}

// Full-text keys share most of their 68 bytes with their neighbours and end
// in long zero runs: every place of the first difference (or of the last
// non-zero byte) and every count around the 8-byte steps is counted right,
// by both ways of counting.
TEST(KeyEncodingTest, CompressionHelpersFindTheFirstDifferenceAtEveryPlace) {
    for (int place = 0; place <= 80; ++place) {
        for (int count = 0; count <= 80; ++count) {
            SCOPED_TRACE("place " + std::to_string(place) + ", count " + std::to_string(count));
            std::vector<uint8_t> a(100, 0x30), b(100, 0x30);
            // With place 9 and count 20 the answer is 9, the difference lying in the second 8-byte
            // step; with count 8 it is 8, because the count ends first.
            b[static_cast<std::size_t>(place)] = 0x31;
            EXPECT_EQ(CountLeadingEqualBytes(a.data(), b.data(), static_cast<uint16_t>(count)),
                      std::min(place, count));
            EXPECT_EQ(CountLeadingEqualBytesWithin(a.data(), b.data(), static_cast<uint16_t>(count)),
                      std::min(place, count));
            std::vector<uint8_t> key(100, 0);
            // The trailing counters take a pointer to the last byte and walk backwards. Place 3
            // sets byte 96, which leaves bytes 97 to 99 as three zeros.
            key[99 - static_cast<std::size_t>(place)] = 0x80;
            EXPECT_EQ(CountTrailingZeroBytes(&key[99], static_cast<uint16_t>(count)), std::min(place, count));
            EXPECT_EQ(CountTrailingZeroBytesWithin(&key[99], static_cast<uint16_t>(count)), std::min(place, count));
        }
    }
}

TEST(KeyEncodingTest, CompressionHelpersStopAtCountAnd254) {
    std::vector<uint8_t> a(300, 0x41), b(300, 0x41);
    // All 300 bytes are equal, yet the result is capped at 254.
    EXPECT_EQ(CountLeadingEqualBytes(a.data(), b.data(), 300), 254);
    EXPECT_EQ(CountLeadingEqualBytes(a.data(), b.data(), 10), 10);
    b[5] = 0x42;
    EXPECT_EQ(CountLeadingEqualBytes(a.data(), b.data(), 300), 5);
    EXPECT_EQ(CountLeadingEqualBytes(a.data(), b.data(), 0), 0);

    std::vector<uint8_t> key(300, 0);
    key[0] = 7;
    EXPECT_EQ(CountTrailingZeroBytes(&key[299], 300), 254);
    // The count of 300 is more than the 11 bytes from index 10 down to 0, so the non-zero byte 0
    // is what ends the run here.
    EXPECT_EQ(CountTrailingZeroBytes(&key[10], 300), 10);  // stops at the 7 in byte 0
    EXPECT_EQ(CountTrailingZeroBytes(&key[10], 4), 4);
    key[10] = 1;
    EXPECT_EQ(CountTrailingZeroBytes(&key[10], 300), 0);

    std::vector<uint8_t> fill(300, 0xAA);
    // Clears indexes 1 to 255; the untouched 0xAA at 0 and 256 shows that neither edge is overrun.
    ZeroFillBytes(fill.data() + 1, 255);
    EXPECT_EQ(fill[0], 0xAA);
    EXPECT_EQ(std::count(fill.begin() + 1, fill.begin() + 256, 0), 255);
    EXPECT_EQ(fill[256], 0xAA);
    ZeroFillBytes(fill.data() + 256, 0);
    EXPECT_EQ(fill[256], 0xAA);
}

TEST(KeyEncodingTest, CharacterClassesHoldTheirMembersOnly) {
    std::string start, digit, extra, separator;
    for (int c = 1; c < 256; ++c) {
        // Codes above 127 turn negative where char is signed, so the class functions must cope
        // with such values. The texts collect in code order, which fixes the order of the expected
        // strings below.
        const char ch = static_cast<char>(c);
        if (IsIdentifierStartChar(ch)) start += ch;
        if (IsDecimalDigitChar(ch)) digit += ch;
        if (IsIdentifierExtraChar(ch)) extra += ch;
        if (IsTextIndexSeparatorChar(ch)) separator += ch;
        EXPECT_EQ(IsIdentifierChar(ch), IsIdentifierStartChar(ch) || IsDecimalDigitChar(ch)) << c;
    }
    EXPECT_EQ(start.size(), 26u + 26u + 1u + 127u);  // letters, "_", 128 to 254
    // The size alone does not tell which bytes belong, so the edges of the high range are checked
    // one by one.
    EXPECT_TRUE(IsIdentifierStartChar(static_cast<char>(0x80)));
    EXPECT_TRUE(IsIdentifierStartChar(static_cast<char>(0xFE)));
    EXPECT_FALSE(IsIdentifierStartChar(static_cast<char>(0xFF)));
    EXPECT_FALSE(IsIdentifierStartChar('1'));
    EXPECT_EQ(digit, "0123456789");
    EXPECT_EQ(extra, "!$@");
    EXPECT_EQ(separator, "*+,-./:;<=>\\`");
}

TEST(KeyEncodingTest, NegateIntegerTurnsAHandleIntoItsMarkerAndBack) {
    EXPECT_EQ(NegateInteger(5), -5);
    EXPECT_EQ(NegateInteger(NegateInteger(123456)), 123456);
    EXPECT_EQ(NegateInteger(0), 0);
    // INT32_MIN has no positive counterpart in 32 bits; it comes back unchanged, so negating twice
    // still restores it.
    EXPECT_EQ(NegateInteger(INT32_MIN), INT32_MIN);
}

TEST(KeyEncodingTest, ScrambleBytesTwiceRestoresAndCountZeroChangesNothing) {
    std::vector<uint8_t> original(1000);
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> data = original;
    ScrambleBytes(data.data(), static_cast<uint16_t>(data.size()), 0x12, 0xF0);
    EXPECT_NE(data, original);
    // First byte: XOR with both seeds; second: with the seeds moved by one.
    EXPECT_EQ(data[0], original[0] ^ 0x12 ^ 0xF0);
    EXPECT_EQ(data[1], original[1] ^ 0x13 ^ 0xEF);
    // The pair wraps modulo 256.
    EXPECT_EQ(data[300], original[300] ^ static_cast<uint8_t>(0x12 + 300) ^ static_cast<uint8_t>(0xF0 - 300));
    // The mask depends on the seeds and the position alone, so a second pass with the same seeds
    // from the same start cancels the first.
    ScrambleBytes(data.data(), static_cast<uint16_t>(data.size()), 0x12, 0xF0);
    EXPECT_EQ(data, original);
    ScrambleBytes(data.data(), 0, 0x12, 0xF0);
    EXPECT_EQ(data, original);
}

}  // namespace
}  // namespace vorkellb
