// CAST between native forms: every pair of types that converts, the pairs
// that do not, and the failure values.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "platform/core/byte_image.h"
#include "platform/core/format_settings.h"

namespace {

using namespace vorkellb;
using namespace vorkelcn;

// A native value with its type, size and decimals.
struct Native {
    uint8_t type = 0;
    // For strings this counts the terminating zero too, so "abc" needs 4.
    uint16_t size = 0;
    // Places of a packed decimal; the other helpers leave it 0.
    uint8_t decimals = 0;
    // The value as it lies in the work buffer, numbers in little-endian order.
    std::vector<uint8_t> bytes;
    bool isText = false;  // compared as a zero-terminated text
};

// The size comes from T, not from the type code, so the argument must have the exact width of the
// column type: int32_t for a date or time, double for a timestamp.
template <typename T>
Native Of(uint8_t type, T value) {
    Native n{type, static_cast<uint16_t>(sizeof(T)), 0, std::vector<uint8_t>(sizeof(T))};
    platform::WriteLE<T>(n.bytes.data(), 0, value);
    return n;
}

// Size 0 means the text and its terminator. A larger size pads with zeros, so Str("abc", 11) holds
// 3 letters and 8 zeros. A size no larger than the text would cut it and leave no terminator.
Native Str(const std::string& text, uint16_t size = 0) {
    Native n{dtString, static_cast<uint16_t>(size ? size : text.size() + 1), 0, {}, true};
    n.bytes.assign(text.begin(), text.end());
    n.bytes.resize(n.size, 0);
    return n;
}
Native I16(int16_t v) { return Of(dtSmallInt, v); }
Native W16(uint16_t v) { return Of(dtWord, v); }
Native I32(int32_t v) { return Of(dtInteger, v); }
Native I64(int64_t v) { return Of(dtLargeInt, v); }
Native F64(double v) { return Of(dtFloat, v); }
Native Bool(uint16_t v) { return Of(dtBoolean, v); }
// The result of the encoding is not checked, so callers must pass a date that exists in the
// calendar.
Native Date(int32_t y, int32_t m, int32_t d) {
    int32_t day = 0;
    TryEncodeDayNumber(y, m, d, day);
    return Of(dtDate, day);
}
Native DayNo(int32_t day) { return Of(dtDate, day); }
// Milliseconds since midnight: 13, 5, 7, 25 gives 47107025. The text form writes the milliseconds
// as a plain count, so 25 of them read as .25.
Native Time(int32_t h, int32_t n, int32_t s, int32_t z) { return Of(dtTime, ((h * 60 + n) * 60 + s) * 1000 + z); }
// Takes the day and the milliseconds back out of the two images, so the arguments must come from
// Date or DayNo and from Time, in that order. The result is a double counting milliseconds, with
// 86400000 to the day.
Native Ts(const Native& date, const Native& time) {
    return Of(dtTimestamp, DayTimeToTimestamp(platform::ReadLE<int32_t>(date.bytes.data()),
                                              platform::ReadLE<int32_t>(time.bytes.data())));
}
// The value is in ten-thousandths and the places say how many of them are kept: Bcd(125000, 2) is
// 12.50, Bcd(125000, 0) is 12.
Native Bcd(Currency value, uint8_t places) {
    Native n{dtBcd, static_cast<uint16_t>(BcdSize), places, std::vector<uint8_t>(BcdSize)};
    CurrencyToBcd(places, n.bytes.data(), value);
    return n;
}
// The length of the string is the size, with no terminator added. Content holding zeros needs a
// std::string built with an explicit length, or it ends at the first zero.
Native Bytes(const std::string& content, uint8_t type = dtBytes) {
    Native n{type, static_cast<uint16_t>(content.size()), 0, std::vector<uint8_t>(content.begin(), content.end())};
    return n;
}
// The result expected of most failed casts: as many zero bytes as the destination is wide.
Native Zeros(uint8_t type, uint16_t size) { return Native{type, size, 0, std::vector<uint8_t>(size, 0)}; }

// One cast and its outcome. On failure the expected value still counts, because a refused cast
// writes a defined value too. Only the bytes and the text flag of the expected value are compared;
// its type, size and decimals are not.
struct Case {
    const char* name;
    Native source;
    uint8_t destType;
    uint16_t destSize;
    uint8_t destDecimals;
    bool ok;
    Native expected;
};

// Converts the way the evaluator does: the source in a 513-byte work buffer
// (here filled with a marker byte beyond the source, so nothing relies on
// zeros the conversion did not write).
void RunCast(const Case& c) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[600];
    std::memset(buffer, 0xEE, sizeof buffer);
    // The cast works in place: the source is read from this buffer and the result replaces it.
    std::memcpy(buffer, c.source.bytes.data(), c.source.bytes.size());
    // The destination is passed as decimals, size, type, the reverse of the order in Case. Two of
    // these are uint8_t, so a swap would compile.
    const bool ok = CastNativeValue(c.source.type, c.source.size, c.source.decimals, buffer, c.destDecimals,
                                    c.destSize, c.destType);
    EXPECT_EQ(ok, c.ok);
    if (c.expected.isText) {
        // A terminator has to be found within the 513 bytes before the buffer is read as a string.
        // The assertion leaves only RunCast, so the caller goes on with its next case.
        ASSERT_NE(std::memchr(buffer, 0, 513), nullptr);
        // Both sides are cut at the first zero, so marker bytes after the terminator do not
        // matter.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)),
                  std::string(c.expected.bytes.begin(),
                              std::find(c.expected.bytes.begin(), c.expected.bytes.end(), uint8_t{0})));
    } else {
        // Only as many bytes as the expected value has are compared; what lies behind them is not
        // looked at.
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.expected.bytes.size()), c.expected.bytes);
    }
}

// The day that a string which is no date turns into. It is not day 0, which cannot be written as
// text.
const int32_t kZeroDay = DateDelta;

// A refused string leaves zero bytes for most types, but a date becomes kZeroDay and a timestamp
// becomes midnight of day 693594: 693594 * 86400000 is 59926521600000. A time without a date is
// accepted and placed on that same day.
TEST(CastTest, StringsToEveryOtherType) {
    // The 16-bit types keep the low bits of a larger number: 70000 - 65536 is 4464, and -1 as a
    // word is 65535. For a 32-bit integer a number out of range is refused instead. Text gives 1
    // for true, unlike numbers, which give 0xFFFF. Bytes longer than the text are filled with
    // zeros, and shorter ones cut it without a terminator.
    const Case cases[] = {
        {"date", Str("2024-03-05"), dtDate, 4, 0, true, Date(2024, 3, 5)},
        {"bad date", Str("2024-02-30"), dtDate, 4, 0, false, DayNo(kZeroDay)},
        {"time", Str("13:05:07.25"), dtTime, 4, 0, true, Time(13, 5, 7, 25)},
        {"bad time", Str("24:00"), dtTime, 4, 0, false, Time(0, 0, 0, 0)},
        {"timestamp", Str("2024-03-05 1:05 pm"), dtTimestamp, 8, 0, true, Ts(Date(2024, 3, 5), Time(13, 5, 0, 0))},
        {"time only timestamp", Str("10:00"), dtTimestamp, 8, 0, true, F64(693594.0 * 86400000 + 36000000)},
        {"bad timestamp", Str("x"), dtTimestamp, 8, 0, false, F64(59926521600000.0)},
        {"boolean true", Str("TRUE"), dtBoolean, 2, 0, true, Bool(1)},
        {"boolean false", Str("fAlSe"), dtBoolean, 2, 0, true, Bool(0)},
        {"bad boolean", Str("yes"), dtBoolean, 2, 0, false, Bool(0)},
        {"smallint wraps", Str("70000"), dtSmallInt, 2, 0, true, I16(4464)},
        {"smallint negative", Str("-1"), dtSmallInt, 2, 0, true, I16(-1)},
        {"word wraps", Str("-1"), dtWord, 2, 0, true, W16(65535)},
        {"bad smallint", Str("12x"), dtSmallInt, 2, 0, false, I16(0)},
        {"integer", Str("-123"), dtInteger, 4, 0, true, I32(-123)},
        {"integer hex", Str("$10"), dtInteger, 4, 0, true, I32(16)},
        {"not a number", Str("12x"), dtInteger, 4, 0, false, I32(0)},
        {"integer out of range", Str("2147483648"), dtInteger, 4, 0, false, I32(0)},
        {"largeint", Str("9223372036854775807"), dtLargeInt, 8, 0, true, I64(INT64_MAX)},
        {"bad largeint", Str("1e3"), dtLargeInt, 8, 0, false, I64(0)},
        {"float", Str("1.5e3"), dtFloat, 8, 0, true, F64(1500.0)},
        {"bad float", Str("abc"), dtFloat, 8, 0, false, F64(0.0)},
        {"bcd", Str("12.345"), dtBcd, 34, 2, true, Bcd(123400, 2)},
        {"bad bcd", Str("abc"), dtBcd, 34, 2, false, Zeros(dtBcd, 34)},
        {"bytes", Str("AB"), dtBytes, 4, 0, true, Bytes(std::string("AB\0\0", 4))},
        {"varbytes cut", Str("ABCDEF"), dtVarBytes, 4, 0, true, Bytes("ABCD")},
        {"blob", Str("AB"), dtBlob, 8, 0, false, Zeros(dtBlob, 8)},
        {"unknown type", Str("AB"), 13, 3, 0, false, Zeros(13, 3)},
    };
    for (const Case& c : cases) RunCast(c);
}

TEST(CastTest, DatesTimesAndTimestamps) {
    // Dates, times and timestamps convert among themselves where the parts exist, so a date has no
    // time to give, but becomes a timestamp at midnight. Bytes receive the raw image: 258
    // milliseconds are 0x0102, so two bytes hold 02 01. A fraction of a millisecond, as in
    // 63845327100000.4, is rounded away before the text is made. Seconds of zero are left out of
    // the text.
    const Case cases[] = {
        {"date to string", Date(2024, 3, 5), dtString, 11, 0, true, Str("2024-03-05")},
        {"day 0 to string", DayNo(0), dtString, 11, 0, false, Str("")},
        {"date to timestamp", Date(2024, 3, 5), dtTimestamp, 8, 0, true, Ts(Date(2024, 3, 5), Time(0, 0, 0, 0))},
        {"date to time", Date(2024, 3, 5), dtTime, 4, 0, false, Zeros(dtTime, 4)},
        {"date to integer", Date(2024, 3, 5), dtInteger, 4, 0, false, Zeros(dtInteger, 4)},
        {"date to boolean", Date(2024, 3, 5), dtBoolean, 2, 0, false, Zeros(dtBoolean, 2)},
        {"date to bytes", Date(2024, 3, 5), dtBytes, 4, 0, true, Date(2024, 3, 5)},
        {"time to string", Time(13, 5, 7, 25), dtString, 20, 0, true, Str("13:05:07.25")},
        {"time to string 24h", Time(0, 5, 0, 0), dtString, 20, 0, true, Str("00:05")},
        {"bad time to string", Of(dtTime, int32_t{-1}), dtString, 20, 0, false, Str("")},
        {"time to date", Time(13, 5, 0, 0), dtDate, 4, 0, false, Zeros(dtDate, 4)},
        {"time to float", Time(13, 5, 0, 0), dtFloat, 8, 0, false, Zeros(dtFloat, 8)},
        {"time to varbytes", Time(0, 0, 0, 258), dtVarBytes, 2, 0, true, Bytes(std::string("\x02\x01", 2))},
        {"timestamp to string", Ts(Date(2024, 3, 5), Time(13, 5, 0, 0)), dtString, 30, 0, true,
         Str("2024-03-05 13:05")},
        {"timestamp rounded", Of(dtTimestamp, 63845327100000.4), dtString, 30, 0, true, Str("2024-03-05 13:05")},
        {"timestamp 0 to string", Of(dtTimestamp, 0.0), dtString, 30, 0, false, Str("")},
        {"timestamp to date", Ts(Date(2024, 3, 5), Time(13, 5, 0, 0)), dtDate, 4, 0, true, Date(2024, 3, 5)},
        {"timestamp to time", Ts(Date(2024, 3, 5), Time(13, 5, 0, 0)), dtTime, 4, 0, true, Time(13, 5, 0, 0)},
        {"timestamp to boolean", Ts(Date(2024, 3, 5), Time(13, 5, 0, 0)), dtBoolean, 2, 0, false, Zeros(dtBoolean, 2)},
        {"timestamp to largeint", Ts(Date(2024, 3, 5), Time(0, 0, 0, 0)), dtLargeInt, 8, 0, false,
         Zeros(dtLargeInt, 8)},
        {"timestamp to bcd", Ts(Date(2024, 3, 5), Time(0, 0, 0, 0)), dtBcd, 34, 2, false, Zeros(dtBcd, 34)},
    };
    for (const Case& c : cases) RunCast(c);
}

// The current date enters the result, so this cast cannot stand in the tables with their fixed
// values.
TEST(CastTest, TimeToTimestampUsesTodaysDate) {
    uint8_t buffer[513] = {};
    // 36000000 milliseconds are 10:00.
    platform::WriteLE<int32_t>(buffer, 0, 36000000);
    // Midnight may pass during the cast. The day is read before and after it, and either one is
    // accepted below.
    const int32_t before = DayNumberOfToday();
    ASSERT_TRUE(CastNativeValue(dtTime, 4, 0, buffer, 0, 8, dtTimestamp));
    const int32_t after = DayNumberOfToday();
    const double ts = platform::ReadLE<double>(buffer);
    EXPECT_TRUE(ts == DayTimeToTimestamp(before, 36000000) || ts == DayTimeToTimestamp(after, 36000000)) << ts;
}

TEST(CastTest, BooleansAndIntegers) {
    // A boolean is true for any value but 0 and reaches a number as 1, so both 7 and 0xFFFF give
    // 1. In the other direction a nonzero number is stored as 0xFFFF. Narrowing keeps the low
    // bits: 0x100000005 becomes 5. 2^53 + 1 has no exact double and ends as 9007199254740992.
    // 10^15 in ten-thousandths is 10^19, beyond 64 bits, so the packed decimal refuses it.
    const Case cases[] = {
        {"boolean to string", Bool(0xFFFF), dtString, 10, 0, true, Str("True")},
        {"false to string", Bool(0), dtString, 10, 0, true, Str("False")},
        {"boolean to smallint", Bool(0xFFFF), dtSmallInt, 2, 0, true, I16(1)},
        {"boolean to integer", Bool(7), dtInteger, 4, 0, true, I32(1)},
        {"boolean to word", Bool(0), dtWord, 2, 0, true, W16(0)},
        {"boolean to largeint", Bool(1), dtLargeInt, 8, 0, true, I64(1)},
        {"boolean to float", Bool(0xFFFF), dtFloat, 8, 0, true, F64(1.0)},
        {"boolean to bcd", Bool(0xFFFF), dtBcd, 34, 2, true, Bcd(10000, 2)},
        {"boolean to date", Bool(1), dtDate, 4, 0, false, Zeros(dtDate, 4)},
        {"smallint to string", I16(-5), dtString, 10, 0, true, Str("-5")},
        {"word to string", W16(65535), dtString, 10, 0, true, Str("65535")},
        {"largeint to string", I64(INT64_MIN), dtString, 30, 0, true, Str("-9223372036854775808")},
        {"number to boolean", I32(5), dtBoolean, 2, 0, true, Bool(0xFFFF)},
        {"zero to boolean", I64(0), dtBoolean, 2, 0, true, Bool(0)},
        {"smallint widens", I16(-1), dtInteger, 4, 0, true, I32(-1)},
        {"word widens without sign", W16(65535), dtInteger, 4, 0, true, I32(65535)},
        {"integer widens", I32(-1), dtLargeInt, 8, 0, true, I64(-1)},
        {"integer narrows", I32(70000), dtSmallInt, 2, 0, true, I16(4464)},
        {"integer to word", I32(-1), dtWord, 2, 0, true, W16(65535)},
        {"largeint narrows", I64(0x100000005LL), dtInteger, 4, 0, true, I32(5)},
        {"largeint to float", I64((1LL << 53) + 1), dtFloat, 8, 0, true, F64(9007199254740992.0)},
        {"integer to bcd", I32(123), dtBcd, 34, 2, true, Bcd(1230000, 2)},
        {"largeint to bcd overflow", I64(1000000000000000LL), dtBcd, 34, 2, false, Zeros(dtBcd, 34)},
        {"integer to time", I32(5), dtTime, 4, 0, false, Zeros(dtTime, 4)},
        {"integer to timestamp", I32(5), dtTimestamp, 8, 0, false, Zeros(dtTimestamp, 8)},
        {"integer to bytes", I32(0x04030201), dtBytes, 2, 0, true, Bytes(std::string("\x01\x02", 2))},
        {"integer to blob", I32(5), dtBlob, 8, 0, false, Zeros(dtBlob, 8)},
    };
    for (const Case& c : cases) RunCast(c);
}

TEST(CastTest, FloatsAndBcd) {
    // Fractions are dropped toward zero, so -2.9 gives -2. A float goes through 64 bits before it
    // is narrowed: 70000.7 becomes 70000 and then 4464, while 1e19 fails even for a small
    // destination. A packed decimal prints as many places as it stores, 12.50 with two and 12 with
    // none.
    const Case cases[] = {
        {"float to string", F64(1.5), dtString, 30, 0, true, Str("1.5")},
        {"float to boolean", F64(0.5), dtBoolean, 2, 0, true, Bool(0xFFFF)},
        {"zero float to boolean", F64(0.0), dtBoolean, 2, 0, true, Bool(0)},
        {"2.9 to integer", F64(2.9), dtInteger, 4, 0, true, I32(2)},
        {"-2.9 to integer", F64(-2.9), dtInteger, 4, 0, true, I32(-2)},
        {"float to smallint", F64(70000.7), dtSmallInt, 2, 0, true, I16(4464)},
        {"float to largeint", F64(-1e18), dtLargeInt, 8, 0, true, I64(-1000000000000000000LL)},
        {"float beyond 64 bits", F64(1e19), dtInteger, 4, 0, false, I32(0)},
        {"nan to largeint", F64(std::nan("")), dtLargeInt, 8, 0, false, I64(0)},
        {"float to bcd", F64(12.345), dtBcd, 34, 2, true, Bcd(123400, 2)},
        {"negative float to bcd", F64(-2.5), dtBcd, 34, 0, true, Bcd(-25000, 0)},
        {"float to bcd overflow", F64(1e16), dtBcd, 34, 2, false, Zeros(dtBcd, 34)},
        {"float to date", F64(1.0), dtDate, 4, 0, false, Zeros(dtDate, 4)},
        {"bcd to string", Bcd(125000, 2), dtString, 30, 0, true, Str("12.50")},
        {"bcd to string no places", Bcd(125000, 0), dtString, 30, 0, true, Str("12")},
        {"bcd to string four places", Bcd(-1, 4), dtString, 30, 0, true, Str("-0.0001")},
        {"bcd to boolean", Bcd(125000, 2), dtBoolean, 2, 0, true, Bool(0xFFFF)},
        {"zero bcd to boolean", Bcd(0, 2), dtBoolean, 2, 0, true, Bool(0)},
        {"bcd to integer", Bcd(129000, 2), dtInteger, 4, 0, true, I32(12)},
        {"negative bcd to integer", Bcd(-129000, 2), dtInteger, 4, 0, true, I32(-12)},
        {"bcd to float", Bcd(125000, 2), dtFloat, 8, 0, true, F64(12.5)},
        {"bcd to date", Bcd(125000, 2), dtDate, 4, 0, false, Zeros(dtDate, 4)},
    };
    for (const Case& c : cases) RunCast(c);

    // A valid 12.50 with only its precision changed, so the refusal can come from nothing else.
    Native broken = Bcd(125000, 2);
    broken.bytes[0] = 99;  // a precision beyond the image
    // The value left behind follows the destination: empty text for a string, zero for a number.
    RunCast({"broken bcd to string", broken, dtString, 30, 0, false, Str("")});
    RunCast({"broken bcd to integer", broken, dtInteger, 4, 0, false, I32(0)});
    RunCast({"broken bcd to float", broken, dtFloat, 8, 0, false, F64(0.0)});
}

TEST(CastTest, BcdTextUsesTheUsersDecimalSeparator) {
    // The format settings are shared by the whole process, so they are kept here and put back at
    // the end. Otherwise later tests would read and write 12,50 instead of 12.50.
    const platform::TFormatSettings saved = platform::GetFormatSettings();
    platform::TFormatSettings comma = saved;
    comma.DecimalSeparator = u',';
    platform::SetFormatSettings(comma);
    RunCast({"bcd to string", Bcd(125000, 2), dtString, 30, 0, true, Str("12,50")});
    RunCast({"string to bcd", Str("12,5"), dtBcd, 34, 2, true, Bcd(125000, 2)});
    // The separator applies to packed decimals in both directions, but float text ignores it.
    RunCast({"float stays with a point", F64(1.5), dtString, 30, 0, true, Str("1.5")});
    // A failed assertion inside RunCast returns only from there, so this line is still reached.
    platform::SetFormatSettings(saved);
}

TEST(CastTest, BytesKeepTheirBytesAndStringsAreAlwaysTerminated) {
    // A string gives its last byte to the terminator: eight bytes into size 5 leave ABCD, and four
    // bytes into size 4 leave ABC. VARBYTES of equal size keep all four bytes, but size 3 yields
    // AB and a zero. Bytes cast to an integer are taken as its little-endian image, so 05 00 00 00
    // is 5.
    const Case cases[] = {
        // The string ends within its size even when the bytes hold no zero.
        {"bytes to longer string", Bytes("ABCD"), dtString, 8, 0, true, Str("ABCD")},
        {"bytes to shorter string", Bytes("ABCDEFGH"), dtString, 5, 0, true, Str("ABCD")},
        {"bytes to same size string", Bytes("ABCD"), dtString, 4, 0, true, Str("ABC")},
        {"varbytes to string", Bytes("AB", dtVarBytes), dtString, 3, 0, true, Str("AB")},
        {"bytes to varbytes", Bytes("ABCD"), dtVarBytes, 4, 0, true, Bytes("ABCD")},
        {"bytes to shorter varbytes", Bytes("ABCD"), dtVarBytes, 3, 0, true, Bytes(std::string("AB\0", 3))},
        {"bytes to integer", Bytes(std::string("\x05\x00\x00\x00", 4)), dtInteger, 4, 0, true, I32(5)},
        {"bytes to blob", Bytes("ABCD"), dtBlob, 8, 0, false, Zeros(dtBlob, 8)},
    };
    for (const Case& c : cases) RunCast(c);
}

TEST(CastTest, SameTypesStayAndOnlyStringsAreCut) {
    // Size 5 leaves room for four letters and the terminator. For a packed decimal the requested 4
    // places have no effect when the source is one already: the image keeps its 2.
    const Case cases[] = {
        {"varchar cut", Str("abcdefghij", 11), dtString, 5, 0, true, Str("abcd")},
        {"varchar fits", Str("abc", 11), dtString, 20, 0, true, Str("abc")},
        {"integer", I32(-7), dtInteger, 4, 0, true, I32(-7)},
        {"bcd keeps its places", Bcd(125000, 2), dtBcd, 34, 4, true, Bcd(125000, 2)},
    };
    for (const Case& c : cases) RunCast(c);
}

// The whole matrix from every non-text source to every destination: which
// pairs convert, and that a pair that does not leaves DestSize zero bytes.
// Strings as a source are the table of StringsToEveryOtherType.
TEST(CastTest, EveryPairOfTheMatrixConvertsOrFailsWithZeroBytes) {
    struct Destination {
        uint8_t type;
        uint16_t size;
    };
    // The string is given 40 bytes so that the text of each source in the rows fits; a cut text
    // would not test the pair itself.
    const Destination destinations[] = {
        {dtString, 40}, {dtDate, 4},     {dtBlob, 8},     {dtBoolean, 2},  {dtSmallInt, 2},
        {dtInteger, 4}, {dtFloat, 8},    {dtBcd, 34},     {dtBytes, 8},    {dtTime, 4},
        {dtTimestamp, 8}, {dtWord, 2},   {dtVarBytes, 8}, {dtLargeInt, 8},
    };
    // One value of each source and the destinations it converts to.
    const std::vector<uint8_t> numbers = {dtString, dtBoolean, dtSmallInt, dtInteger, dtFloat,
                                          dtBcd,    dtBytes,   dtWord,     dtVarBytes, dtLargeInt};
    // Built from the destination table, so a type added there is expected to convert from bytes as
    // well, unless it is the blob.
    std::vector<uint8_t> anyButBlob;
    for (const Destination& d : destinations) {
        if (d.type != dtBlob) anyButBlob.push_back(d.type);
    }
    struct Row {
        const char* name;
        Native source;
        std::vector<uint8_t> converts;
    };
    // Each list is complete: a destination not named in it must be refused. Numbers and booleans
    // reach each other, strings and bytes, but no date, time or timestamp. Raw bytes reach all but
    // the blob.
    const Row rows[] = {
        {"date", Date(2024, 3, 5), {dtString, dtDate, dtTimestamp, dtBytes, dtVarBytes}},
        {"time", Time(13, 5, 0, 0), {dtString, dtTime, dtTimestamp, dtBytes, dtVarBytes}},
        {"timestamp", Ts(Date(2024, 3, 5), Time(13, 5, 0, 0)),
         {dtString, dtDate, dtTime, dtTimestamp, dtBytes, dtVarBytes}},
        {"boolean", Bool(1), numbers},
        {"smallint", I16(3), numbers},
        {"integer", I32(3), numbers},
        {"word", W16(3), numbers},
        {"largeint", I64(3), numbers},
        {"float", F64(3.0), numbers},
        {"bcd", Bcd(30000, 2), numbers},
        {"bytes", Bytes("ABCDEFG"), anyButBlob},
        {"varbytes", Bytes("ABCDEFG", dtVarBytes), anyButBlob},
    };
    for (const Row& row : rows) {
        for (const Destination& d : destinations) {
            SCOPED_TRACE(std::string(row.name) + " to type " + std::to_string(d.type));
            uint8_t buffer[600];
            // The cast overwrites its source, so the buffer is filled anew for each pair.
            std::memset(buffer, 0xEE, sizeof buffer);
            std::memcpy(buffer, row.source.bytes.data(), row.source.bytes.size());
            const bool listed =
                std::find(row.converts.begin(), row.converts.end(), d.type) != row.converts.end();
            // Success must equal membership in the list, so a pair that starts to convert is
            // reported just like one that stops.
            EXPECT_EQ(CastNativeValue(row.source.type, row.source.size, row.source.decimals, buffer, 2, d.size, d.type),
                      listed);
            if (!listed) {
                // The marker 0xEE would show any byte of the destination that the failed cast did
                // not clear.
                EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + d.size), std::vector<uint8_t>(d.size, 0));
            }
        }
    }
}

// The value 3 of every number type (and true) in every number destination.
TEST(CastTest, NumbersReachEveryNumberDestination) {
    const Native sources[] = {I16(3), I32(3), W16(3), I64(3), F64(3.0), Bcd(30000, 2)};
    for (const Native& source : sources) {
        // A packed decimal carries its two places into the text; the other types print the bare
        // digit.
        const std::string three = source.type == dtBcd ? "3.00" : "3";
        // Bytes of size 2 are the first two of the source image, whatever it holds. For the packed
        // decimal those are precision and places, not digits of the value 3.
        const Case cases[] = {
            {"to string", source, dtString, 30, 0, true, Str(three)},
            {"to boolean", source, dtBoolean, 2, 0, true, Bool(0xFFFF)},
            {"to smallint", source, dtSmallInt, 2, 0, true, I16(3)},
            {"to integer", source, dtInteger, 4, 0, true, I32(3)},
            {"to word", source, dtWord, 2, 0, true, W16(3)},
            {"to largeint", source, dtLargeInt, 8, 0, true, I64(3)},
            {"to float", source, dtFloat, 8, 0, true, F64(3.0)},
            {"to bcd", source, dtBcd, 34, 2, true, Bcd(30000, 2)},
            {"to bytes", source, dtBytes, 2, 0, true, Native{dtBytes, 2, 0, {source.bytes[0], source.bytes[1]}}},
        };
        // The case names are the same for each source, so the type number tells which one failed.
        SCOPED_TRACE("source type " + std::to_string(source.type));
        for (const Case& c : cases) RunCast(c);
    }
    // True stored as 3 separates the two ways: number types receive 1, while VARBYTES copy the
    // stored 3 and 0.
    const Native truth = Bool(3);
    const Case fromBoolean[] = {
        {"true to smallint", truth, dtSmallInt, 2, 0, true, I16(1)},
        {"true to word", truth, dtWord, 2, 0, true, W16(1)},
        {"true to largeint", truth, dtLargeInt, 8, 0, true, I64(1)},
        {"true to float", truth, dtFloat, 8, 0, true, F64(1.0)},
        {"true to bcd", truth, dtBcd, 34, 0, true, Bcd(10000, 0)},
        {"true to varbytes", truth, dtVarBytes, 2, 0, true, Native{dtVarBytes, 2, 0, {3, 0}}},
    };
    for (const Case& c : fromBoolean) RunCast(c);
}

// A blob or unknown type as the source reports success and changes nothing. As a destination the
// same types fail and leave zeros.
TEST(CastTest, BlobAndUnknownSourcesAreLeftAlone) {
    uint8_t buffer[16];
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_TRUE(CastNativeValue(dtBlob, 8, 0, buffer, 0, 4, dtInteger));
    EXPECT_TRUE(CastNativeValue(13, 8, 0, buffer, 0, 4, dtInteger));
    // All 16 bytes are checked, not just the 4 of the integer, so a write past the destination
    // would show as well.
    for (uint8_t b : buffer) EXPECT_EQ(b, 0x5A);
}

// vorkel-probe prints values, casts and keys as the engine converts them.
std::vector<std::string> Probe(const std::string& arguments) {
    std::vector<std::string> lines;
    // The command goes through the shell, so arguments with blanks or parentheses carry their own
    // quotes. Standard error is joined to the output, which lets a test compare error lines too.
    const std::string command = std::string(VORKEL_PROBE_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // No lines are returned if the pipe cannot be opened; the caller then fails on its line count.
    if (pipe == nullptr) return lines;
    char line[1024];
    // A line longer than the buffer would arrive as several entries.
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    // The exit status is dropped here. A test that needs it has to run the command itself.
    pclose(pipe);
    return lines;
}

TEST(ValuesProbeTest, PrintsLiteralsCastsAndKeysExactly) {
    struct Case {
        const char* arguments;
        const char* output;
    };
    // A refused cast prints NULL. After the leading 01, keys are big-endian and ordered by plain
    // byte comparison: the sign bit is flipped, so -1 is 7F FF FF FF and sorts before 1, 80 00 00
    // 01. A negative float has all its bits inverted. 12.5 is stored as 125000, which is 1E848 in
    // hex. With --nocase the letters become capitals, and VARCHAR(4) is filled to 5 bytes. The
    // --desc key does not invert the value bytes.
    const Case cases[] = {
        {"literal DATE 2024-3-5", "2024-03-05"},
        {"literal TIME '1:05 pm'", "13:05"},
        {"literal TIMESTAMP 10:00", "1899-12-30 10:00"},
        {"literal BOOLEAN tRuE", "True"},
        {"literal FLOAT 1.50", "1.5"},
        {"literal 'BCD(10,2)' 12.345", "12.34"},
        {"literal DATE 2024-02-30", "ERROR convert '2024-02-30' is not a valid date"},
        {"cast 'VARCHAR(10)' 70000 SMALLINT", "4464"},
        {"cast 'VARCHAR(10)' 12x INTEGER", "NULL"},
        {"cast FLOAT 2.9 INTEGER", "2"},
        {"cast INTEGER 5 BOOLEAN", "True"},
        {"cast DATE 2024-03-05 TIME", "NULL"},
        {"cast 'VARCHAR(10)' abcdefghij 'CHAR(4)'", "abcd"},
        {"cast 'BCD(10,2)' 12.5 'VARCHAR(20)'", "12.50"},
        {"key INTEGER -1", "01 7F FF FF FF"},
        {"key INTEGER 1 --desc", "01 80 00 00 01"},
        {"key FLOAT -1.0", "01 40 0F FF FF FF FF FF FF"},
        {"key 'BCD(10,2)' 12.5", "01 80 00 00 00 00 01 E8 48"},
        {"key 'VARCHAR(4)' abc --nocase", "01 41 42 43 00 00"},
    };
    for (const Case& c : cases) {
        const auto lines = Probe(c.arguments);
        // Exactly one line is required before the first is read, since an empty list has no first
        // element.
        ASSERT_EQ(lines.size(), 1u) << c.arguments;
        EXPECT_EQ(lines[0], c.output) << c.arguments;
    }
}

// The probe's type reader takes only the lengths the dialect takes (1 to
// 512, 256 for WIDECHAR, a BCD scale of 0 to 4): anything else is a usage
// error (status 2), never a value larger than its work buffer. BYTES written
// without hex digits are the empty (all-zero) value.
TEST(ValuesProbeTest, RefusesTypeLengthsTheDialectRefusesAndReadsBytesWithoutDigits) {
    struct Case {
        const char* arguments;
        const char* output;  // null: a usage error
    };
    // Refused and accepted lengths stand side by side: 1000 against 512 for VARCHAR, 300 against
    // 256 for WIDECHAR. A VARCHAR without a length is refused too. Text that is not hex, such as
    // zz, yields zeros of the declared length and no error.
    const Case cases[] = {
        {"literal 'VARCHAR(1000)' x", nullptr},
        {"literal 'VARCHAR(0)' x", nullptr},
        {"literal 'VARCHAR(-1)' x", nullptr},
        {"literal VARCHAR x", nullptr},
        {"literal 'WIDECHAR(300)' x", nullptr},
        {"literal 'BCD(10,5)' 1", nullptr},
        {"cast 'VARCHAR(10)' x 'VARCHAR(70000)'", nullptr},
        {"key 'BYTES(600)' 00", nullptr},
        {"literal 'VARCHAR(512)' x", "x"},
        {"literal 'WIDECHAR(256)' x", "x"},
        {"literal 'BYTES(2)' zz", "00 00"},
        {"literal 'VARBYTES(3)' ''", "00 00 00"},
        {"cast 'BYTES(2)' '' 'VARBYTES(2)'", "00 00"},
        {"key 'BYTES(2)' ''", "01 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Probe is not used because it drops the exit status and the line ends, and both are
        // checked here.
        const std::string command = std::string(VORKEL_PROBE_PATH) + " " + c.arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char chunk[256];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
        const int status = pclose(pipe);
        // The exit code has a meaning only if the process ended by itself and not by a signal, so
        // this is tested first.
        ASSERT_TRUE(WIFEXITED(status)) << output;
        if (c.output == nullptr) {
            EXPECT_EQ(WEXITSTATUS(status), 2) << output;
            // Searching backwards from position 0 can match only at the start, so 0 means that the
            // output begins with this prefix.
            EXPECT_EQ(output.rfind("vorkel-probe: ", 0), 0u) << output;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << output;
            // The whole output is compared, so an extra warning or a second line end would fail.
            EXPECT_EQ(output, std::string(c.output) + "\n");
        }
    }
}

}  // namespace
