// The 34-byte packed decimal and currency, its intermediate.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/values/numbers/bcd.h"
#include "platform/core/exceptions.h"

namespace {

using namespace vorkellb;

// Currency counts ten-thousandths, so 12.50 is 125000 and these two bounds are the outermost
// values a packed image may yield.
constexpr Currency kMax = std::numeric_limits<Currency>::max();
constexpr Currency kMin = std::numeric_limits<Currency>::min();

// A BCD image from its precision, sign-and-places byte and digit text.
std::vector<uint8_t> MakeBcd(uint8_t precision, uint8_t signAndPlaces, const std::string& digits) {
    // The digits below are ORed in, so the image has to start as zeros. With an odd digit count
    // the last low nibble stays 0.
    std::vector<uint8_t> bcd(BcdSize, 0);
    bcd[0] = precision;
    bcd[1] = signAndPlaces;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Letters from A on become 10 and up, so a test can plant a nibble that is no decimal
        // digit: "1A3" gives 1, 10, 3.
        const auto d = static_cast<uint8_t>(digits[i] >= 'A' ? digits[i] - 'A' + 10 : digits[i] - '0');
        // Even positions take the high nibble. "123" becomes 0x12 in byte 2 and 0x30 in byte 3.
        bcd[2 + i / 2] = static_cast<uint8_t>(bcd[2 + i / 2] | (i % 2 == 0 ? d << 4 : d));
    }
    return bcd;
}

// The digit text of a BCD image.
std::string Digits(const uint8_t* bcd, unsigned count) {
    std::string out;
    // The count is not checked against the image. Two header bytes leave 32 bytes, so at most 64
    // digits can be asked for.
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t b = bcd[2 + i / 2];
        out += static_cast<char>('0' + (i % 2 == 0 ? b >> 4 : b & 15));
    }
    return out;
}

TEST(BcdTest, ValuesWithNoneToFourPlacesRoundTripThroughCurrency) {
    struct Case {
        Currency value;
        uint8_t places;
        Currency readBack;
    };
    // Surplus places are cut toward zero, not rounded. kMax with no places loses its last four
    // digits, which is what kMax / 10000 * 10000 computes.
    const Case cases[] = {
        {0, 0, 0},
        {10000, 0, 10000},
        {-10000, 0, -10000},
        {125000, 1, 125000},
        {125000, 2, 125000},
        {1, 4, 1},
        {-1, 4, -1},
        {1234567890123456, 4, 1234567890123456},
        {kMax, 4, kMax},
        {kMin, 4, kMin},
        {kMax, 0, kMax / 10000 * 10000},
        {123450, 2, 123400},   // 12.345 keeps two places: 12.34
        {-123450, 2, -123400},
        {-1, 2, 0},            // -0.0001 with two places is 0, written without a sign
        {99999, 3, 99990},
    };
    for (const Case& c : cases) {
        uint8_t bcd[BcdSize];
        // The filler makes a byte that CurrencyToBcd leaves unwritten show up in the checks below.
        std::memset(bcd, 0xAA, sizeof bcd);
        CurrencyToBcd(c.places, bcd, c.value);
        EXPECT_EQ(bcd[0], 32) << c.value;
        EXPECT_EQ(bcd[1] & 0x3F, c.places) << c.value;
        // The sign is compared with the value read back, not with the input: -1 cut to two places
        // is 0 and must not carry the sign bit.
        EXPECT_EQ((bcd[1] & 0x80) != 0, c.readBack < 0) << c.value;
        // The 32 digits fill bytes 2 to 17, and the rest of the image must be cleared.
        for (std::size_t i = 18; i < BcdSize; ++i) EXPECT_EQ(bcd[i], 0) << "byte " << i << " of " << c.value;
        EXPECT_EQ(BcdToCurrency(bcd), c.readBack) << c.value << " with " << int(c.places) << " places";
    }
}

TEST(BcdTest, DigitsAreRightAlignedWithThePlacesLast) {
    uint8_t bcd[BcdSize];
    CurrencyToBcd(2, bcd, 125000);  // 12.50
    EXPECT_EQ(bcd[0], 32);
    EXPECT_EQ(bcd[1], 2);
    EXPECT_EQ(Digits(bcd, 32), "00000000000000000000000000001250");
    // Digits 29 to 32 are the last four, so 1250 lands in bytes 16 and 17.
    EXPECT_EQ(bcd[16], 0x12);
    EXPECT_EQ(bcd[17], 0x50);

    CurrencyToBcd(0, bcd, -1234567);  // -123 (places dropped)
    EXPECT_EQ(bcd[1], 0x80);
    EXPECT_EQ(Digits(bcd, 32), "00000000000000000000000000000123");

    // The same buffer is used again, so the sign and the digits 123 of the previous value must be
    // overwritten.
    CurrencyToBcd(3, bcd, 0);
    EXPECT_EQ(bcd[0], 32);
    EXPECT_EQ(bcd[1], 3);
    EXPECT_EQ(Digits(bcd, 32), std::string(32, '0'));
}

TEST(BcdTest, ReadingHonoursPrecisionPlacesAndRounding) {
    struct Case {
        uint8_t precision, signAndPlaces;
        std::string digits;
        Currency value;
    };
    // Digits after the fourth place decide the rounding. 0.123456 is 1234.56 units and gives 1235,
    // while 0.123450 is exactly half and stays 1234. A carry may run through all digits, as in
    // -9.999999. Sixty leading zeros do not count as overflow, and 9223372036854775808 fits only
    // with the sign set.
    const Case cases[] = {
        {0, 0x85, "999", 0},                // precision 0 is the value 0
        {5, 2, "12345", 1234500},           // 123.45
        {5, 0x82, "12345", -1234500},
        {3, 0, "007", 70000},
        {6, 6, "123456", 1235},             // fifth place 5, a later digit not zero: up
        {6, 6, "123450", 1234},             // fifth place 5, nothing after it: dropped
        {6, 6, "123460", 1235},
        {6, 6, "123449", 1234},
        {7, 0x86, "9999999", -100000},      // -9.999999 rounds to -10
        {64, 4, std::string(60, '0') + "1234", 1234},
        {19, 4, "9223372036854775807", kMax},
        {19, 0x84, "9223372036854775808", kMin},
    };
    for (const Case& c : cases) {
        const auto bcd = MakeBcd(c.precision, c.signAndPlaces, c.digits);
        // Starting from -1 shows that the zero of the precision 0 case was really written.
        Currency value = -1;
        ASSERT_TRUE(TryBcdToCurrency(bcd.data(), value)) << c.digits;
        EXPECT_EQ(value, c.value) << c.digits;
    }
}

TEST(BcdTest, ImagesBeyondTheFormatsLimitsAreRefusedOnRead) {
    struct Case {
        uint8_t precision, signAndPlaces;
        std::string digits;
        const char* message;
    };
    // An image holds 64 digits, hence precision 65 is invalid. An empty message marks an image
    // that must be accepted.
    const Case cases[] = {
        {65, 0, "1", "Invalid BCD value"},                         // more digits than the image holds
        {3, 4, "123", "Invalid BCD value"},                        // more places than digits
        {3, 0, "1A3", "Invalid BCD value"},                        // a nibble that is no digit
        {19, 4, "9223372036854775808", "BCD overflow"},            // one above the largest currency
        {20, 0, "10000000000000000000", "BCD overflow"},
        {32, 0, "00000000000000000000000000000000", ""},           // zero with every digit: fine
    };
    for (const Case& c : cases) {
        const auto bcd = MakeBcd(c.precision, c.signAndPlaces, c.digits);
        Currency value = 0;
        const bool ok = TryBcdToCurrency(bcd.data(), value);
        EXPECT_EQ(ok, c.message[0] == '\0') << c.digits;
        if (!ok) {
            try {
                BcdToCurrency(bcd.data());
                // Without this line a call that returns normally would pass unnoticed.
                ADD_FAILURE() << "no error for " << c.digits;
            } catch (const platform::EConvertError& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
}

TEST(BcdTest, LegacyValuesAreReadThroughTheirIntegerText) {
    struct Case {
        int64_t legacy;
        Currency value;
    };
    // The last decimal digit is the number of places and the rest is the number: 12342 is 1234
    // with 2 places, or 12.34. With 5 places 0.01234 becomes 123 units. The 18-digit case would
    // lose digits in a double. The smallest int64_t has no positive counterpart, and its ninth
    // digit after the point counts only for rounding: 92233720368547.758 units give
    // 92233720368548.
    const Case cases[] = {
        {12342, 123400},                           // 12.34
        {12345, 123},                              // 0.01234 brought to four places
        {1230, 1230000},                           // 123
        {-12342, -123400},
        {0, 0},
        {5, 0},
        {10, 10000},
        {1234567890123456784, 123456789012345678},  // 12345678901234.5678: every one of 18 digits kept
        {98765432109876543, 98765432109876540},     // 9876543210987.654
        {std::numeric_limits<int64_t>::min(), -92233720368548},  // -9223372036.85477580
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeLegacyBcdToCurrency(c.legacy), c.value) << c.legacy;
}

}  // namespace
