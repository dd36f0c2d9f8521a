// Key bytes of one field of every type, and that bytewise order equals value order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/values/key_builder.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"

namespace {

using namespace vorkelcn;
using Bytes = std::vector<uint8_t>;

// A value is laid out as a record stores it, run through the engine's key encoder by one wrapper
// that also watches for overruns, and the resulting bytes are checked. One test compares them with
// literal keys for each type; another sorts random values by their keys alone and expects the
// values to come out in order. That order is what the encoding is for: keys can be compared byte
// by byte without knowing their type.
TVORKELFieldDefinition Field(uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    TVORKELFieldDefinition f;
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    vorkelen::SetFieldDataSize(f);
    return f;
}

// Gives the little-endian bytes of a number, the form the encoder takes as input. Keys are
// big-endian, so the two orders must not be mixed up in the expected values.
template <typename T>
Bytes Native(T value) {
    Bytes b(sizeof(T));
    platform::WriteLE<T>(b.data(), 0, value);
    return b;
}

// The size counts the terminator, so a VARCHAR(5) value is built with 6 bytes and zeros after the
// text.
Bytes Text(const std::string& text, std::size_t size) {
    Bytes b(text.begin(), text.end());
    b.resize(size, 0);
    return b;
}

// The amount is a whole number of ten-thousandths: 125000 stands for 12.5 and -100 for -0.01.
Bytes BcdOf(vorkellb::Currency value, uint8_t places) {
    Bytes b(vorkellb::BcdSize);
    vorkellb::CurrencyToBcd(places, b.data(), value);
    return b;
}

// The whole buffer is filled with the marker, so a byte the encoder skips inside the key also
// shows up in the comparison. The last four bytes are checked and then cut off, leaving exactly
// the key.
Bytes Key(const TVORKELFieldDefinition& f, const Bytes& value, bool caseInsensitive = false) {
    Bytes key(vorkelen::GetFieldKeySize(f) + 4, 0xEE);  // marker bytes past the key stay untouched
    vorkelen::EncodeFieldKeyValue(f, value.data(), key.data(), 0, caseInsensitive);
    for (std::size_t i = key.size() - 4; i < key.size(); ++i) EXPECT_EQ(key[i], 0xEE) << "written past the key";
    key.resize(vorkelen::GetFieldKeySize(f));
    return key;
}

// Signed integers are stored high byte first with the sign bit flipped, which puts negatives below
// positives: -1 is FF FF FF FF and becomes 7F FF FF FF, while 1 becomes 80 00 00 01. WORD has no
// sign, so only its bytes are turned round. BCD becomes its amount in ten-thousandths as a 64-bit
// integer under the same rule, 12.5 giving 125000 = 0x1E848.
TEST(KeyBuilderTest, KeyBytesOfEveryType) {
    struct Case {
        const char* name;
        TVORKELFieldDefinition field;
        Bytes value;
        bool caseInsensitive;
        Bytes key;
    };
    // Doubles that are not negative get the sign bit flipped, so 1.0 goes from 3F F0 to BF F0.
    // Negative ones have all bits inverted, since a larger magnitude must sort lower: -1.0 goes
    // from BF F0 to 40 0F followed by FF bytes. Negative zero must give the key of 0.0, or two
    // equal values would have different keys. Text stops at its first zero and the rest of the key
    // is cleared, so leftover bytes cannot separate equal texts.
    const Case cases[] = {
        {"integer -1", Field(dtInteger), Native<int32_t>(-1), false, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"integer 1", Field(dtInteger), Native<int32_t>(1), false, {0x80, 0x00, 0x00, 0x01}},
        {"autoinc", Field(dtInteger, 0, stAutoInc), Native<int32_t>(0), false, {0x80, 0, 0, 0}},
        {"date", Field(dtDate), Native<int32_t>(693594), false, {0x80, 0x0A, 0x95, 0x5A}},
        {"time", Field(dtTime), Native<int32_t>(36000000), false, {0x82, 0x25, 0x51, 0x00}},
        {"smallint min", Field(dtSmallInt), Native<int16_t>(-32768), false, {0x00, 0x00}},
        {"smallint 1", Field(dtSmallInt), Native<int16_t>(1), false, {0x80, 0x01}},
        {"word 1", Field(dtWord), Native<uint16_t>(1), false, {0x00, 0x01}},
        {"boolean", Field(dtBoolean), Native<uint16_t>(0xFFFF), false, {0xFF, 0xFF}},
        {"float 1.0", Field(dtFloat), Native<double>(1.0), false, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"float -1.0", Field(dtFloat), Native<double>(-1.0), false, {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"float 0.0", Field(dtFloat), Native<double>(0.0), false, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"float -0.0", Field(dtFloat, 0, stMoney), Native<double>(-0.0), false, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"timestamp", Field(dtTimestamp), Native<double>(86400000.0), false, {0xC1, 0x94, 0x99, 0x70, 0, 0, 0, 0}},
        {"largeint -1", Field(dtLargeInt), Native<int64_t>(-1), false,
         {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"bcd 12.5", Field(dtBcd), BcdOf(125000, 2), false, {0x80, 0, 0, 0, 0, 0x01, 0xE8, 0x48}},
        {"bcd -0.01", Field(dtBcd), BcdOf(-100, 2), false, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9C}},
        {"varchar", Field(dtString, 5), Text("abc", 6), false, {'a', 'b', 'c', 0, 0, 0}},
        {"varchar no case", Field(dtString, 5), Text("abc", 6), true, {'A', 'B', 'C', 0, 0, 0}},
        // CP932: the trail byte 0x61 of ヂ is not a letter and stays as it is.
        {"cp932 no case", Field(dtString, 4), Text("\x83\x61" "a", 5), true, {0x83, 0x61, 'A', 0, 0}},
        // A text that fills its field without a terminator still ends within the key.
        {"full varchar", Field(dtString, 2), Bytes{'x', 'y', 'z'}, false, {'x', 'y', 0}},
        {"garbage after text", Field(dtString, 3), Bytes{'a', 0, 'q', 'r'}, false, {'a', 0, 0, 0}},
        {"bytes", Field(dtBytes, 3), Bytes{0xFF, 0x00, 0x7F}, false, {0xFF, 0x00, 0x7F}},
        {"varbytes", Field(dtVarBytes, 2), Bytes{0x01, 0x02}, false, {0x01, 0x02}},
        {"unknown type", Field(13, 3), Bytes{9, 8, 7}, false, {9, 8, 7}},
    };
    for (const Case& c : cases) EXPECT_EQ(Key(c.field, c.value, c.caseInsensitive), c.key) << c.name;
}

TEST(KeyBuilderTest, KeySizes) {
    EXPECT_EQ(vorkelen::GetFieldKeySize(Field(dtString, 512)), 513);
    EXPECT_EQ(vorkelen::GetFieldKeySize(Field(dtString, 0, stGuid)), 39);
    EXPECT_EQ(vorkelen::GetFieldKeySize(Field(dtBcd)), 8);
    EXPECT_EQ(Field(dtBcd).DataSize, 34);
    EXPECT_EQ(vorkelen::GetFieldKeySize(Field(dtBytes, 16)), 16);
    EXPECT_EQ(vorkelen::GetFieldKeySize(Field(dtLargeInt)), 8);
}

// Bytewise order of two keys, a shorter key before a longer one it begins.
bool BytesLess(const Bytes& a, const Bytes& b) {
    const std::size_t common = std::min(a.size(), b.size());
    // An empty vector may hand out a null pointer, which memcmp must not be given even for a
    // length of 0.
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

// Sorting keys bytewise sorts their values.
template <typename Value, typename Encode>
void ExpectByteOrderIsValueOrder(std::vector<Value> values, Encode encode) {
    std::vector<std::pair<Bytes, Value>> keyed;
    for (const Value& v : values) keyed.emplace_back(encode(v), v);
    // Only the keys decide the sort; the values travel along and are compared afterwards.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return BytesLess(a.first, b.first); });
    for (std::size_t i = 1; i < keyed.size(); ++i) {
        // Equal neighbours are allowed, because the random values may repeat.
        EXPECT_LE(keyed[i - 1].second, keyed[i].second) << "at " << i;
    }
}

TEST(KeyBuilderTest, ByteOrderOfKeysIsValueOrder) {
    // The fixed seed makes the generator produce the same numbers on every run, so a failure can
    // be repeated.
    std::mt19937_64 random(7);
    std::vector<vorkellb::Currency> currencies;
    std::vector<double> doubles;
    std::vector<int32_t> days;
    std::uniform_int_distribution<int64_t> currency(-922337203685477LL * 10000, 922337203685477LL * 10000);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    std::uniform_int_distribution<int32_t> day(1, 3652059);
    for (int i = 0; i < 500; ++i) {
        // Nearly all amounts drawn from this range are huge, so every fifth is divided down to
        // below a million units to test small ones of both signs too.
        currencies.push_back(currency(random) / (i % 5 == 0 ? 1000000000 : 1));
        // Every seventh number shrinks to at most 1e-294 in size, which brings in very small
        // exponents on both sides of zero.
        doubles.push_back(i % 7 == 0 ? real(random) * 1e-300 : real(random));
        days.push_back(day(random));
    }
    // Four places keep the whole amount. Rounding to fewer could give different amounts the same
    // key, and their order after the sort would then be arbitrary.
    ExpectByteOrderIsValueOrder(currencies, [](vorkellb::Currency c) { return Key(Field(dtBcd), BcdOf(c, 4)); });
    ExpectByteOrderIsValueOrder(doubles, [](double d) { return Key(Field(dtTimestamp), Native<double>(d)); });
    ExpectByteOrderIsValueOrder(days, [](int32_t d) { return Key(Field(dtDate), Native<int32_t>(d)); });
}

// A first byte of 70 makes the BCD unreadable. The encoder has to raise the conversion error
// instead of producing a key that would sort somewhere meaningless.
TEST(KeyBuilderTest, UnreadableBcdIsAConversionError) {
    Bytes bcd(vorkellb::BcdSize, 0);
    bcd[0] = 70;
    Bytes key(8);
    EXPECT_THROW(vorkelen::EncodeFieldKeyValue(Field(dtBcd), bcd.data(), key.data(), 0, false), platform::EConvertError);
}

}  // namespace
