// The table stream: the bytes a save writes (checked against a stream built
// by hand from the layout), round trips in modes 0 and 1, loading into
// other field lists, streams of older versions, the format errors of a load
// (with the records before them kept), and the size limit of a save.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/storage/crypto/md5.h"
#include "engine/storage/values/numbers/bcd.h"
#include "tests/engine/cursor/stream/stream_test_support.h"

namespace stream_test {
namespace {

// The text is 70000 characters long, more than a 16-bit length can count (65535). It repeats the
// alphabet with a period of 26, so a shifted or lost piece would in general show up as a
// difference.
const std::string kLarge = [] {
    std::string text(70000, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}();

// Fixture with two tables of the same fields: "Src", which holds three records, and "Dst", which
// stays empty for loads. Expected builds by hand the stream that Src must produce, so a change to
// the records in SetUp must be mirrored there, value by value and in the same order.
class TableStreamTest : public StreamTest {
protected:
    // Record 1 fills every field, record 2 only the ID, and record 3 the ID, the name and the
    // large memo. Together they cover present values, nulls between present values, and BLOBs of
    // no, few and many bytes. Other tests rely on the count of three and on the IDs 1 to 3.
    void SetUp() override {
        StreamTest::SetUp();
        CreateTable("Src", SourceFields());
        CreateTable("Dst", SourceFields());
        TVORKELCursor& c = Open("Src");
        std::vector<uint8_t> b = NewBuffer(c);
        Set<int32_t>(c, b, kID, 1);
        SetText(c, b, kName, "Alpha");
        Set<int32_t>(c, b, kDay, 738000);
        Set<int16_t>(c, b, kFlag, 1);
        Set<int16_t>(c, b, kSmall, -5);
        Set<double>(c, b, kAmount, 2.5);
        c.PutField(kRaw, b.data(), "ABCD", false, false);
        Set<int32_t>(c, b, kAt, 3600000);
        Set<double>(c, b, kStamp, 1e12);
        // 65000 lies above the signed 16-bit maximum of 32767, so a signed read of this unsigned
        // field would give another number. In the same way the next value, 2 to the power 40,
        // cannot pass through a 32-bit integer.
        Set<uint16_t>(c, b, kWord, 65000);
        Set<int64_t>(c, b, kBig, int64_t{1} << 40);
        SetBlob(c, b, kMemo, "hello");
        Append(c, b);
        // A fresh buffer for each record keeps the values of the previous one out; the fields not
        // set on it are stored as null, which is what Expected writes for records 2 and 3.
        b = NewBuffer(c);
        Set<int32_t>(c, b, kID, 2);
        // An empty BLOB is stored as null.
        SetBlob(c, b, kMemo, "");
        Append(c, b);
        b = NewBuffer(c);
        Set<int32_t>(c, b, kID, 3);
        SetText(c, b, kName, "Gamma");
        SetBlob(c, b, kMemo, kLarge);
        Append(c, b);
        Free(c);
    }

    // The stream of Src as the layout gives it; with hashes, the mode-1
    // record headers.
    static TStreamBytes Expected(const std::vector<vorkellb::TMD5Digest>* Hashes) {
        // The header names the stream version and the field count, followed by one entry per field
        // in table order. The string entry has size 11 although the name holds 10 characters,
        // because the terminator is counted too.
        TStreamBytes s;
        s.Header(45000, 12)
            .Entry(vorkelcn::dtInteger, 4, 0, "ID")
            .Entry(vorkelcn::dtString, 11, 0, "Name")
            .Entry(vorkelcn::dtDate, 4, 0, "Day")
            .Entry(vorkelcn::dtBoolean, 2, 0, "Flag")
            .Entry(vorkelcn::dtSmallInt, 2, 0, "Small")
            .Entry(vorkelcn::dtFloat, 8, 0, "Amount")
            .Entry(vorkelcn::dtBytes, 4, 0, "Raw")
            .Entry(vorkelcn::dtTime, 4, 0, "At")
            .Entry(vorkelcn::dtTimestamp, 8, 0, "Stamp")
            .Entry(vorkelcn::dtWord, 2, 0, "W")
            .Entry(vorkelcn::dtLargeInt, 8, 0, "Big")
            .Entry(vorkelcn::dtBlob, 8, 0, "Memo");
        // In mode 1 a header precedes the values of each record, carrying its number, its ID and
        // its hash. The hashes come from the table itself through StoredHashes, because they are
        // the one part of the stream that is not worked out by hand here.
        if (Hashes) s.RecordHeader(1, 1, &(*Hashes)[0], 0);
        // "Alpha" is 5 bytes long but takes up the full 11 bytes of its field, so fixed-size
        // values keep their width whatever the text. The BLOB at the end carries its own length
        // instead.
        s.ValueOf<int32_t>(1)
            .Value("Alpha", 5, 11)
            .ValueOf<int32_t>(738000)
            .ValueOf<int16_t>(1)
            .ValueOf<int16_t>(-5)
            .ValueOf<double>(2.5)
            .Value("ABCD", 4, 4)
            .ValueOf<int32_t>(3600000)
            .ValueOf<double>(1e12)
            .ValueOf<uint16_t>(65000)
            .ValueOf<int64_t>(int64_t{1} << 40)
            .Blob("hello");
        if (Hashes) s.RecordHeader(2, 2, &(*Hashes)[1], 0);
        s.ValueOf<int32_t>(2);
        // A null takes one presence byte and no value bytes. The ID and these 11 nulls make up the
        // 12 fields; record 3 below reaches 12 with two values, 9 nulls and the BLOB.
        for (int i = 0; i < 11; ++i) s.Null();
        if (Hashes) s.RecordHeader(3, 3, &(*Hashes)[2], 0);
        s.ValueOf<int32_t>(3).Value("Gamma", 5, 11);
        for (int i = 0; i < 9; ++i) s.Null();
        s.Blob(kLarge);
        return s;
    }
    // Walks the cursor from the start and collects the hash stored in each record buffer, in the
    // order the cursor gives. Expected takes the first three by position, so the caller checks the
    // count before it passes them on.
    std::vector<vorkellb::TMD5Digest> StoredHashes(TVORKELCursor& C) {
        std::vector<vorkellb::TMD5Digest> hashes;
        std::vector<uint8_t> buffer(C.GetRecordSize());
        C.SetToBegin();
        while (C.GetNextRecord(buffer.data()) == 0) hashes.push_back(TVORKELCursor::GetRecordHash(buffer.data()));
        return hashes;
    }
};

// Both modes are compared as whole byte vectors. A wrong padding byte, field order or presence
// byte therefore fails the test even if a load would accept it.
TEST_F(TableStreamTest, SaveWritesTheLayoutByteForByteInModesZeroAndOne) {
    TVORKELCursor& c = Open("Src");
    EXPECT_EQ(Save(c, 0), Expected(nullptr).Get());
    const std::vector<vorkellb::TMD5Digest> hashes = StoredHashes(c);
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(Save(c, 1), Expected(&hashes).Get());
}

// With no records a save still writes the field entries. The expected bytes are the full stream of
// Src cut off after its header: 16 signature, 8 version and 2 field count bytes, then 5 fixed
// bytes for each of 12 entries and 42 name characters, 128 in all.
TEST_F(TableStreamTest, AnEmptyTableGivesTheHeaderAloneAndLoadingItWritesNothing) {
    CreateTable("Empty", SourceFields());
    TVORKELCursor& empty = Open("Empty");
    const std::vector<uint8_t> stream = Save(empty, 0);
    TStreamBytes header = Expected(nullptr);
    const std::size_t headerSize =
        16 + 8 + 2 + 12 * 5 + std::string("IDNameDayFlagSmallAmountRawAtStampWBigMemo").size();
    header.Get().resize(headerSize);
    EXPECT_EQ(stream, header.Get());

    TVORKELCursor& dst = Open("Dst");
    std::vector<uint16_t> reports;
    // The callback holds a reference to the local vector, so the vector must outlive every load
    // made while the callback is set. It is cleared and used again for the second load below.
    dst.OnProgress = [&](uint16_t Percent) { reports.push_back(Percent); };
    Load(dst, stream, 0);
    // Reports run through the field list; 100 comes once, at the end.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 1);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(dst.GetTotalRecordCount(), 0);
    // No bytes at all: only the report.
    reports.clear();
    dst.LoadFromStream(nullptr, 0, 0, false, false);
    EXPECT_EQ(reports, std::vector<uint16_t>{100});
}

// Loads the same stream twice in mode 0 to show that a load appends to what is there, and once in
// mode 1 to show that the record identity comes from the stream and is not given anew.
TEST_F(TableStreamTest, RoundTripsKeepEveryValueAndModeOneKeepsNumbersIDsAndHashes) {
    TVORKELCursor& src = Open("Src");
    const std::vector<std::string> values = Dump(src);
    ASSERT_EQ(values.size(), 3u);
    std::vector<uint16_t> reports;
    src.OnProgress = [&](uint16_t Percent) { reports.push_back(Percent); };
    const std::vector<uint8_t> mode0 = Save(src, 0);
    EXPECT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    src.OnProgress = nullptr;

    TVORKELCursor& dst = Open("Dst");
    Load(dst, mode0, 0);
    Load(dst, mode0, 0);
    // The two loads of three records must give the dump of Src twice over, six rows, with the last
    // record ID at 6.
    std::vector<std::string> twice = values;
    twice.insert(twice.end(), values.begin(), values.end());
    std::vector<std::string> loaded = Dump(dst);
    // Primary (record ID) order: both copies, in save order.
    EXPECT_EQ(loaded, twice);
    // Mode 0 gives new IDs and computes the hashes.
    EXPECT_EQ(dst.GetLastRecordID(), 6);

    CreateTable("Copy", SourceFields());
    TVORKELCursor& copy = Open("Copy");
    Load(copy, Save(src, 1), 1);
    // A mode-1 load leaves the refresh to its caller (the cache's fill).
    copy.ForceRefresh();
    EXPECT_EQ(Dump(copy), values);
    // The flag must be clear again once the load has ended. StreamErrorTest asks the same after a
    // load that failed.
    EXPECT_FALSE(copy.GetSuppressRecordIDs());
    std::vector<uint8_t> a(src.GetRecordSize());
    std::vector<uint8_t> b(copy.GetRecordSize());
    src.SetToBegin();
    copy.SetToBegin();
    // The dumps compared above hold the field values alone, so the ID, hash and number of each
    // record are compared here pair by pair. The equal dumps already show that both cursors hold
    // the same number of rows.
    while (src.GetNextRecord(a.data()) == 0) {
        ASSERT_EQ(copy.GetNextRecord(b.data()), 0);
        EXPECT_EQ(TVORKELCursor::GetRecordID(a.data()), TVORKELCursor::GetRecordID(b.data()));
        EXPECT_EQ(TVORKELCursor::GetRecordHash(a.data()), TVORKELCursor::GetRecordHash(b.data()));
        EXPECT_EQ(TVORKELCursor::GetRecordNo(a.data()), TVORKELCursor::GetRecordNo(b.data()));
    }
}

TEST_F(TableStreamTest, LoadsIntoAWiderFieldDefaultsAMissingFieldAndRefusesAnUnknownOne) {
    // The argument widens "Name" from 10 to 20 characters, and "Extra" is added as a field the
    // stream does not know. It is the thirteenth field, after the 12 of the source, and must take
    // its default of 7 rather than null.
    std::vector<TVORKELFieldDefinition> wider = SourceFields(20);
    wider.push_back(Field("Extra", vorkelcn::dtInteger));
    wider.back().Default = "7";
    CreateTable("Wide", wider);
    TVORKELCursor& src = Open("Src");
    const std::vector<uint8_t> stream = Save(src, 0);
    TVORKELCursor& wide = Open("Wide");
    Load(wide, stream, 0);
    std::vector<uint8_t> buffer(wide.GetRecordSize());
    wide.SetToBegin();
    ASSERT_EQ(wide.GetNextRecord(buffer.data()), 0);
    // 20 characters and the terminator. The 11 bytes of the stream value must end up as a
    // terminated text in the wider field.
    std::array<char, 21> name{};
    bool blank = true;
    wide.GetField(kName, buffer.data(), name.data(), blank);
    EXPECT_STREQ(name.data(), "Alpha");
    int32_t extra = 0;
    wide.GetField(13, buffer.data(), &extra, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(extra, 7);
    EXPECT_EQ(GetBlob(wide, buffer, kMemo), "hello");

    // A table without "Memo": 9985 before any record.
    std::vector<TVORKELFieldDefinition> narrow = SourceFields();
    narrow.pop_back();
    CreateTable("Narrow", narrow);
    TVORKELCursor& target = Open("Narrow");
    EXPECT_EQ(ErrorCodeOf([&] { Load(target, stream, 0); }), 9985);
    EXPECT_EQ(target.GetTotalRecordCount(), 0);
}

// A value of another type than its field is converted as it loads. A
// number the field cannot hold (beyond a decimal's range, an infinity or NaN
// into a decimal or integer, an integer part beyond an integer's range) is
// refused with the stream's "Invalid data value" and nothing is loaded; one
// it can hold is stored exactly. A FLOAT field takes infinities and NaN.
TEST_F(TableStreamTest, NumbersAFieldCannotHoldAreRefusedAndTheOthersLoadExactly) {
    using vorkelcn::dtBcd;
    using vorkelcn::dtFloat;
    using vorkelcn::dtInteger;
    using vorkelcn::dtLargeInt;
    using vorkellb::Currency;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Builds the decimal bytes from a currency, an integer scaled by 10000: -12.5 is held as
    // -125000. The 4 is the number of decimals, which the field definition and the stream entry
    // below repeat.
    const auto bcd = [](Currency Value) {
        std::vector<uint8_t> bytes(vorkellb::BcdSize, 0);
        vorkellb::CurrencyToBcd(4, bytes.data(), Value);
        return bytes;
    };
    const auto bytesOf = [](auto Value) {
        std::vector<uint8_t> bytes(sizeof(Value), 0);
        platform::WriteLE(bytes.data(), 0, Value);
        return bytes;
    };
    // One value, the type it has in the stream, and the type of the field it is loaded into.
    // Leaving both result members empty means that the load must be refused, so a case that should
    // load has to fill one of them.
    struct Case {
        const char* Name;
        uint8_t EntryType;
        std::vector<uint8_t> Value;  // as the stream holds it
        uint8_t FieldType;
        // What the field holds: the currency of a decimal field, the bytes
        // of any other; nothing when the load is refused.
        std::optional<Currency> Decimal;
        // Results are compared as bytes and not as numbers, since a NaN is unequal even to itself
        // and would fail a comparison of doubles.
        std::vector<uint8_t> Native;
    };
    // The largest currency stands for 922337203685477.5807. The whole number 922337203685477
    // therefore still fits, as 9223372036854770000, while 922337203685478 would need
    // 9223372036854780000 and is beyond the 64-bit range.
    constexpr Currency kMaxCurrency = std::numeric_limits<Currency>::max();
    // Conversion to an integer drops the fraction before the range is judged. The decimal
    // 2147483647.9999 gives 2147483647 and -2147483648.9 gives -2147483648, both at the edge of
    // the range, while 2147483648 is refused. The pairs on either side of each edge pin down where
    // it lies.
    const Case cases[] = {
        {"largest whole decimal", dtLargeInt, bytesOf(int64_t{922337203685477}), dtBcd, Currency{9223372036854770000}, {}},
        {"integer beyond a decimal", dtLargeInt, bytesOf(int64_t{922337203685478}), dtBcd, std::nullopt, {}},
        {"largest integer into a decimal", dtLargeInt, bytesOf(std::numeric_limits<int64_t>::max()), dtBcd,
         std::nullopt, {}},
        {"smallest integer into a decimal", dtLargeInt, bytesOf(std::numeric_limits<int64_t>::min()), dtBcd,
         std::nullopt, {}},
        {"fraction into a decimal", dtFloat, bytesOf(-12.5), dtBcd, Currency{-125000}, {}},
        {"float beyond a decimal", dtFloat, bytesOf(1e300), dtBcd, std::nullopt, {}},
        {"largest whole float into a decimal", dtFloat, bytesOf(922337203685477.0), dtBcd,
         Currency{9223372036854770000}, {}},
        {"smallest whole float into a decimal", dtFloat, bytesOf(-922337203685477.0), dtBcd,
         Currency{-9223372036854770000}, {}},
        {"float just beyond a decimal", dtFloat, bytesOf(922337203685478.0), dtBcd, std::nullopt, {}},
        {"infinity into a decimal", dtFloat, bytesOf(kInfinity), dtBcd, std::nullopt, {}},
        {"minus infinity into a decimal", dtFloat, bytesOf(-kInfinity), dtBcd, std::nullopt, {}},
        {"NaN into a decimal", dtFloat, bytesOf(std::nan("")), dtBcd, std::nullopt, {}},
        {"largest decimal into a float", dtBcd, bcd(kMaxCurrency), dtFloat, std::nullopt,
         bytesOf(static_cast<double>(static_cast<long double>(kMaxCurrency) / 10000))},
        {"decimal into an integer", dtBcd, bcd(21474836479999), dtInteger, std::nullopt, bytesOf(int32_t{2147483647})},
        {"decimal beyond an integer", dtBcd, bcd(21474836480000), dtInteger, std::nullopt, {}},
        {"float into an integer", dtFloat, bytesOf(-2147483648.9), dtInteger, std::nullopt,
         bytesOf(int32_t{-2147483647 - 1})},
        {"float beyond an integer", dtFloat, bytesOf(2147483648.0), dtInteger, std::nullopt, {}},
        {"infinity into an integer", dtFloat, bytesOf(kInfinity), dtInteger, std::nullopt, {}},
        {"NaN into an integer", dtFloat, bytesOf(std::nan("")), dtInteger, std::nullopt, {}},
        {"integer into a float", dtLargeInt, bytesOf(std::numeric_limits<int64_t>::min()), dtFloat, std::nullopt,
         bytesOf(-9223372036854775808.0)},
        {"infinity into a float", dtFloat, bytesOf(-kInfinity), dtFloat, std::nullopt, bytesOf(-kInfinity)},
        {"NaN into a float", dtFloat, bytesOf(std::nan("")), dtFloat, std::nullopt, bytesOf(std::nan(""))},
        // A damaged entry: a decimal of 64 digits in two bytes. Only its own
        // bytes are read; the digits it lacks are zeros.
        {"short decimal into an integer", dtBcd, {64, 0}, dtInteger, std::nullopt, bytesOf(int32_t{0})},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a table of its own, so the record counts of 0 and 1 checked below concern
        // that case alone.
        const std::string table = "Numbers" + std::to_string(++number);
        TVORKELFieldDefinition field = Field("N", c.FieldType);
        if (c.FieldType == dtBcd) field.Decimals = field.DataDecimals = 4;
        CreateTable(table, {Field("ID", dtInteger), field});
        TStreamBytes s;
        s.Header(45000, 2)
            .Entry(dtInteger, 4, 0, "ID")
            .Entry(c.EntryType, static_cast<uint16_t>(c.Value.size()), c.EntryType == dtBcd ? 4 : 0, "N");
        // The entry and the value both use the actual byte count of the case. That is how the
        // two-byte decimal gets into the stream without any padding.
        s.ValueOf<int32_t>(1).Value(c.Value.data(), c.Value.size(), c.Value.size());
        TVORKELCursor& cursor = Open(table);
        const std::string message = ErrorMessageOf([&] { Load(cursor, s.Get(), 0); });
        // The ID in front of the value is valid, so a count of 0 shows that the half-read record
        // was not stored.
        if (!c.Decimal && c.Native.empty()) {
            EXPECT_NE(message.find("Invalid data value in stream data"), std::string::npos) << message;
            EXPECT_EQ(cursor.GetTotalRecordCount(), 0);
            continue;
        }
        ASSERT_EQ(message, "");
        ASSERT_EQ(cursor.GetTotalRecordCount(), 1);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetToBegin();
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
        // One buffer of decimal size receives values of every type here. For other types it is cut
        // to the 4 or 8 bytes expected before the comparison.
        std::vector<uint8_t> value(vorkellb::BcdSize, 0);
        bool blank = true;
        cursor.GetField(2, buffer.data(), value.data(), blank);
        ASSERT_FALSE(blank);
        if (c.Decimal) {
            EXPECT_EQ(vorkellb::BcdToCurrency(value.data()), *c.Decimal);
        } else {
            value.resize(c.Native.size());
            EXPECT_EQ(value, c.Native);
        }
    }
}

TEST_F(TableStreamTest, OlderStreamsLoadAndModeOneComputesTheirHashes) {
    // The two versions lie on either side of 40200, from which on the entries are written with
    // word sizes. Both have record headers without a hash, hence the null pointers below.
    for (int64_t version : {40100, 41000}) {
        SCOPED_TRACE(version);
        const std::string name = "Pair" + std::to_string(version);
        CreateTable(name, {Field("ID", vorkelcn::dtInteger), Field("Name", vorkelcn::dtString, 0, 8)});
        const bool wordSizes = version >= 40200;
        // Record numbers (1, 2), record IDs (10, 11) and values of the ID field (5, 6) are all
        // different, so taking one for another cannot go unnoticed.
        TStreamBytes s;
        s.Header(version, 2)
            .Entry(vorkelcn::dtInteger, 4, 0, "ID", wordSizes)
            .Entry(vorkelcn::dtString, 9, 0, "Name", wordSizes)
            .RecordHeader(1, 10, nullptr, 0)
            .ValueOf<int32_t>(5)
            .Value("Old", 3, 9)
            .RecordHeader(2, 11, nullptr, 0)
            .ValueOf<int32_t>(6)
            .Null();
        TVORKELCursor& c = Open(name, true);
        Load(c, s.Get(), 1);
        c.ForceRefresh();
        std::vector<uint8_t> buffer(c.GetRecordSize());
        c.SetToBegin();
        std::vector<int32_t> ids;
        while (c.GetNextRecord(buffer.data()) == 0) {
            ids.push_back(TVORKELCursor::GetRecordID(buffer.data()));
            // The stored hash must equal one computed afresh from the loaded record. The check
            // after it keeps two empty digests from passing as a match.
            EXPECT_EQ(TVORKELCursor::GetRecordHash(buffer.data()), c.CalcRecordHash(buffer.data()));
            EXPECT_NE(TVORKELCursor::GetRecordHash(buffer.data()), vorkellb::TMD5Digest{});
        }
        EXPECT_EQ(ids, (std::vector<int32_t>{10, 11}));
        // Values are dumped as hexadecimal bytes, low byte first, so 5 reads 05000000. "Old" is
        // 4F6C64 followed by six zero bytes, which makes up the 9 bytes of the field; a null shows
        // as a dash.
        EXPECT_EQ(Dump(c), (std::vector<std::string>{"05000000|4F6C64000000000000|", "06000000|-|"}));
    }
}

// The first 16 bytes of a stream are the MD5 digest of the engine's signature text. A load accepts
// the digest of the current signature or of the built-in one, so streams saved under the built-in
// text stay loadable after a change.
TEST_F(TableStreamTest, TheDigestOfTheBuiltInSignatureIsAcceptedAfterTheSignatureChanged) {
    TVORKELCursor& src = Open("Src");
    const std::vector<uint8_t> stream = Save(src, 0);
    TVORKELCursor& dst = Open("Dst");
    TVORKELEngineManager& manager = GetEngineManager();
    const std::string saved = manager.Signature();
    manager.SetSignature("Another signature");
    Load(dst, stream, 0);
    std::vector<uint8_t> other = Save(src, 0);
    EXPECT_EQ(0, std::memcmp(other.data(), vorkellb::MD5DigestOfText("Another signature").data(), 16));
    // Restores the signature on the shared manager, so the next load meets a stream whose digest
    // belongs to a text no longer in use. The count of 3 at the end comes from the first load
    // alone.
    manager.SetSignature(saved);
    // Neither the current nor the built-in digest.
    EXPECT_NE(ErrorMessageOf([&] { Load(dst, other, 0); }).find("Invalid signature in stream data"),
              std::string::npos);
    EXPECT_EQ(dst.GetTotalRecordCount(), 3);
}

// ---- Format errors -----------------------------------------------------------------------------

struct TBadStream {
    const char* Name;
    // The mode is used both to build the stream and to load it; only mode 1 puts headers before
    // the records.
    uint8_t Mode;
    // Changes the good stream (cut or patch).
    std::function<void(std::vector<uint8_t>&, std::size_t SecondRecord)> Damage;
    const char* Detail;
    // Records completed before the damage stay in the table: 1 when the second record is hit, 0
    // when the header or the first record fails.
    int32_t RecordsKept;
};

// Each parameter is one way to damage the stream; the single test body below runs once for each.
class StreamErrorTest : public StreamTest, public ::testing::WithParamInterface<TBadStream> {};

// Tiny: ID INTEGER, Memo MEMO. The good stream: the header (16 + 8 + 2 +
// entries "ID" 7 and "Memo" 9 bytes = 42), record 1 (ID 1, memo "abc"),
// record 2 (ID 2, memo "xyz"); in mode 1 each record has its 25-byte header.
constexpr std::size_t kHeader = 42;

// Builds a good stream of two records, damages a copy, loads it and checks the message, the
// records kept and the state of the cursor afterwards.
TEST_P(StreamErrorTest, RaisesTheDetailAndKeepsTheRecordsBefore) {
    const TBadStream& bad = GetParam();
    CreateTable("Tiny", {Field("ID", vorkelcn::dtInteger), Field("Memo", vorkelcn::dtBlob, vorkelcn::stMemo)});
    TStreamBytes s;
    s.Header(45000, 2).Entry(vorkelcn::dtInteger, 4, 0, "ID").Entry(vorkelcn::dtBlob, 8, 0, "Memo");
    const vorkellb::TMD5Digest hash{};
    if (bad.Mode == 1) s.RecordHeader(1, 1, &hash, 0);
    s.ValueOf<int32_t>(1).Blob("abc");
    // The offset of the second record, including its header in mode 1: 42 + 5 + 8 = 55 in mode 0
    // and 25 more, 80, in mode 1. The damage functions count from here, so they need not know the
    // length of the first record.
    const std::size_t second = s.Get().size();
    if (bad.Mode == 1) s.RecordHeader(2, 2, &hash, 0);
    s.ValueOf<int32_t>(2).Blob("xyz");
    std::vector<uint8_t> stream = s.Get();
    // Takes the first record off again, 5 bytes for the ID (presence byte and value) and 8 for the
    // memo (presence byte, four-byte count, three characters). It guards the constant that the
    // damage functions use for offsets inside the header.
    ASSERT_EQ(kHeader, second - (bad.Mode == 1 ? 25 : 0) - 5 - 8);
    bad.Damage(stream, second);

    TVORKELCursor& c = Open("Tiny");
    const std::string message = ErrorMessageOf([&] { Load(c, stream, bad.Mode); });
    EXPECT_NE(message.find("VORKEL Engine Error # 11312 An error occurred during the loading of a stream into the "
                           "table 'Tiny' - " +
                           std::string(bad.Detail)),
              std::string::npos)
        << message;
    EXPECT_EQ(c.GetTotalRecordCount(), bad.RecordsKept);
    EXPECT_FALSE(c.GetSuppressRecordIDs());
}

void Cut(std::vector<uint8_t>& Stream, std::size_t Size) { Stream.resize(Size); }
// Overwrites bytes in place and leaves the length alone. The type is named at each call because it
// sets how many bytes are written: the field count at offset 24, behind signature and version,
// takes two, a BLOB count four.
template <typename T>
void Patch(std::vector<uint8_t>& Stream, std::size_t At, T Value) {
    platform::WriteLE<T>(Stream.data(), At, Value);
}

// The offsets follow from the layout. Cutting at Second + 5 ends the stream right after the ID, so
// the memo's presence byte is absent; Second + 3 leaves two of the four ID bytes; Second + 8
// leaves two of the four count bytes. A count of 4 at Second + 6 asks for one byte more than the
// three that remain. The entry type at kHeader - 9 starts the "Memo" entry, and changing it is
// noticed only when the first memo is read, so no record is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamErrorTest,
    ::testing::Values(
        TBadStream{"ShortSignature", 0, [](auto& S, std::size_t) { Cut(S, 10); }, "Invalid signature in stream data",
                   0},
        TBadStream{"WrongSignature", 0, [](auto& S, std::size_t) { S[3] ^= 0xFF; }, "Invalid signature in stream data",
                   0},
        TBadStream{"ShortVersion", 0, [](auto& S, std::size_t) { Cut(S, 20); },
                   "Invalid engine version number in stream data", 0},
        TBadStream{"ShortFieldCount", 0, [](auto& S, std::size_t) { Cut(S, 25); }, "Invalid field count in stream data",
                   0},
        TBadStream{"TooManyFields", 0, [](auto& S, std::size_t) { Patch<uint16_t>(S, 24, 1025); },
                   "Invalid field count in stream data", 0},
        TBadStream{"CutEntryName", 0, [](auto& S, std::size_t) { Cut(S, kHeader - 2); },
                   "Invalid field definitions in stream data", 0},
        TBadStream{"CutBeforePresenceByte", 0, [](auto& S, std::size_t Second) { Cut(S, Second + 5); },
                   "Invalid NULL byte in stream data", 1},
        TBadStream{"CutInsideValue", 0, [](auto& S, std::size_t Second) { Cut(S, Second + 3); },
                   "Invalid data value in stream data", 1},
        TBadStream{"BlobEntryOfOtherType", 0, [](auto& S, std::size_t) { S[kHeader - 9] = vorkelcn::dtInteger; },
                   "Invalid data value in stream data", 0},
        TBadStream{"CutBlobCount", 0, [](auto& S, std::size_t Second) { Cut(S, Second + 5 + 1 + 2); },
                   "Invalid BLOB field size in stream data", 1},
        TBadStream{"BlobCountBeyondEnd", 0, [](auto& S, std::size_t Second) { Patch<int32_t>(S, Second + 6, 4); },
                   "Invalid BLOB data value in stream data", 1},
        TBadStream{"NegativeBlobCount", 0, [](auto& S, std::size_t Second) { Patch<int32_t>(S, Second + 6, -2); },
                   "Invalid BLOB data value in stream data", 1},
        TBadStream{"CutRecordHeader", 1, [](auto& S, std::size_t Second) { Cut(S, Second + 10); },
                   "Invalid data value in stream data", 1}),
    [](const ::testing::TestParamInfo<TBadStream>& Info) { return std::string(Info.param.Name); });

// The header and the first two records take 128 + 78 + 16 = 222 bytes, so it is the 70000
// characters of the third record that pass the lowered limit.
TEST_F(TableStreamTest, ASaveThatWouldPassTheLargestStreamSizeIsRefused) {
    TVORKELCursor& src = Open("Src");
    const int64_t saved = tablestream::MaxStreamSize;
    tablestream::MaxStreamSize = 1000;
    // The vector and the size start out filled so that the test can tell a cleared result from one
    // that was left untouched.
    std::vector<uint8_t> stream{1, 2, 3};
    int32_t size = 3;
    const std::string message = ErrorMessageOf([&] { src.SaveToStream(stream, size, 0, false); });
    // The limit is shared by all saves, so it is put back before the checks. ErrorMessageOf
    // returns the error as text, which lets this line run after the failed save.
    tablestream::MaxStreamSize = saved;
    EXPECT_NE(message.find("# 11313 An error occurred during the saving of the table 'Src' to a stream - "),
              std::string::npos)
        << message;
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace stream_test

namespace stream_test {
namespace {

// Deletes the second of three records and saves in physical order. The slot numbers written must
// be 1 and 3, not counted anew as 1 and 2, and the deleted slot must not appear.
TEST_F(TableStreamTest, PhysicalOrderSavesLiveRecordsOnlyWithTheirSlotNumbers) {
    TVORKELCursor& src = Open("Src");
    std::vector<uint8_t> buffer(src.GetRecordSize());
    src.SetToBegin();
    ASSERT_EQ(src.GetNextRecord(buffer.data()), 0);
    // The second read leaves record 2 in the buffer as the one to delete.
    ASSERT_EQ(src.GetNextRecord(buffer.data()), 0);
    src.DeleteRecord(buffer.data(), true);
    src.SetIndexPos(PhysicalOrder);
    const std::vector<uint8_t> stream = Save(src, 1);
    CreateTable("Copy", SourceFields());
    TVORKELCursor& copy = Open("Copy");
    Load(copy, stream, 1);
    copy.ForceRefresh();
    EXPECT_EQ(copy.GetTotalRecordCount(), 2);
    // The headers carry the slots the records were read from: record 1 is
    // 25 header and 78 value bytes long.
    const std::size_t first =
        16 + 8 + 2 + 12 * 5 + std::string("IDNameDayFlagSmallAmountRawAtStampWBigMemo").size();
    EXPECT_EQ(platform::ReadLE<int32_t>(stream.data(), first), 1);
    // The record number is the first item of a mode-1 header. With the stream header at 128 bytes,
    // the two numbers are read at offsets 128 and 128 + 103 = 231.
    EXPECT_EQ(platform::ReadLE<int32_t>(stream.data(), first + 103), 3);
    EXPECT_EQ(Dump(copy).size(), 2u);
}

}  // namespace
}  // namespace stream_test

namespace stream_test {
namespace {

// Fills the cache from the real table, then changes one memo, deletes one record and adds another
// in the cache, and applies all three to the real table. Record 2 is left alone and serves as the
// control.
TEST_F(TableStreamTest, BlobValuesTravelThroughTheCacheBothWays) {
    TVORKELCursor& real = Open("Src");
    const std::vector<std::string> before = Dump(real);
    TVORKELCursor& cache = *real.GetCachedUpdatesCursor();
    EXPECT_EQ(Dump(cache), before);

    std::vector<uint8_t> buffer(cache.GetRecordSize());
    cache.SetIndexPos(0);
    cache.SetToBegin();
    ASSERT_EQ(cache.GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(cache.GetCurrentRecord(buffer.data(), true), 0);
    SetBlob(cache, buffer, kMemo, "changed");
    cache.ModifyRecord(buffer.data(), true, true, false);
    cache.ReleaseBlobHandles(buffer.data(), false);
    // These two reads go on from the changed record 1 to record 2 and then to record 3, which is
    // the one deleted.
    ASSERT_EQ(cache.GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(cache.GetNextRecord(buffer.data()), 0);
    cache.DeleteRecord(buffer.data(), true);
    buffer = NewBuffer(cache);
    Set<int32_t>(cache, buffer, kID, 4);
    SetBlob(cache, buffer, kMemo, kLarge.substr(0, 3000));
    Append(cache, buffer);

    cache.ApplyCachedUpdatesToCursor(real, false);
    // Three records less the deleted one plus the added one give three again, with the new record
    // last.
    std::vector<std::string> after = Dump(real);
    ASSERT_EQ(after.size(), 3u);
    // The search starts one character before the closing bar, so it finds the bar that opens the
    // last field, and the rest of the row is exactly the memo.
    EXPECT_EQ(after[0].substr(after[0].rfind('|', after[0].size() - 2)), "|changed|");
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2].substr(0, 9), "04000000|");
    // The dump shows a long BLOB by its size, so this checks that the 3000 bytes arrived in
    // number, not what they hold.
    EXPECT_NE(after[2].find("3000 bytes"), std::string::npos);
}

}  // namespace
}  // namespace stream_test
