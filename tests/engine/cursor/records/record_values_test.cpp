// New records and the values a write adds: defaults (CURRENT_* in any
// letter case, literals, a default that does not convert), the validity
// checks with their limit table, AUTOINC values and record IDs across the
// wrap after the largest 32-bit integer, and the record hash.
#include <cstring>
#include <limits>
#include <string>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "tests/engine/cursor/cursor_test_support.h"

namespace {

using namespace cursor_test;
using namespace vorkelcn;

// The largest ID a counter can hold. The wrap tests start at or just below it and expect 1 next,
// so neither 0 nor a negative number follows it.
constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();

// Takes the definition by value and hands the changed copy back, so calls can be nested inside the
// list given to Spec.
TVORKELFieldDefinition WithDefault(TVORKELFieldDefinition Definition, const std::string& Default) {
    Definition.Default = Default;
    return Definition;
}

// Limits are text for every field type, as defaults are, so the engine has to convert them to the
// field's type before it can compare.
TVORKELFieldDefinition WithLimits(TVORKELFieldDefinition Definition, const std::string& Minimum,
                                  const std::string& Maximum, bool Required = false) {
    Definition.Minimum = Minimum;
    Definition.Maximum = Maximum;
    Definition.Required = Required;
    return Definition;
}

// Decimals is set before SetFieldDataDecimals runs, because that call is given nothing but the
// definition to work from.
TVORKELFieldDefinition Bcd(const std::string& Name, uint8_t Decimals) {
    TVORKELFieldDefinition definition = Field(Name, dtBcd);
    definition.Decimals = Decimals;
    vorkelen::SetFieldDataDecimals(definition);
    return definition;
}

// Reads a field by its position, counted from 1, and takes the first bytes of what GetField
// delivers as a little-endian T. A returned 0 does not tell a null from a stored zero; pass Blank
// where the difference matters.
template <typename T>
T ReadAs(TVORKELCursor& Cursor, uint16_t Field, const std::vector<uint8_t>& Buffer, bool* Blank = nullptr) {
    // GetField is not told the size of this buffer, so ReadAs suits only fields of at most 64
    // bytes.
    uint8_t value[64] = {};
    bool blank = false;
    Cursor.GetField(Field, Buffer.data(), value, blank);
    if (Blank != nullptr) *Blank = blank;
    return platform::ReadLE<T>(value, 0);
}

class RecordValuesTest : public CursorTest {};

// Fields are read back by their position in this list, so one added in the middle shifts the
// numbers in the checks below.
TEST_F(RecordValuesTest, DefaultsOfEveryKind) {
    S().Create("Defaults", Spec({WithDefault(Field("G", dtString, stVarChar, 38), "current_guid"),
                                 WithDefault(Field("D", dtDate), "current_date"),
                                 WithDefault(Field("T", dtTime), "current_time"),
                                 WithDefault(Field("TsTime", dtTimestamp), "current_time"),
                                 WithDefault(Field("TsNow", dtTimestamp), "Current_Timestamp"),
                                 WithDefault(Field("TsDate", dtTimestamp), "CURRENT_date"),
                                 WithDefault(Field("Bo", dtBoolean), "tRUe"),
                                 WithDefault(Field("N", dtSmallInt), "-42"),
                                 WithDefault(Field("L", dtLargeInt), "9000000000"),
                                 WithDefault(Field("F", dtFloat), "1.5"),
                                 WithDefault(Bcd("Bc", 2), "12.34"),
                                 WithDefault(Field("S", dtString, stVarChar, 10), "text"),
                                 WithDefault(Field("Day", dtDate), "2024-03-01"),
                                 WithDefault(Field("By", dtBytes, 0, 4), "ab"),
                                 Field("Plain", dtInteger)}));
    TVORKELCursor& cursor = Open("Defaults");
    // The clock is read on both sides of NewBuffer, so the time the defaults take must lie between
    // the two readings.
    const vorkellb::TVORKELDayTime before = vorkellb::LocalDayTimeNow();
    std::vector<uint8_t> buffer = NewBuffer(cursor);
    const vorkellb::TVORKELDayTime after = vorkellb::LocalDayTimeNow();

    char guid[40] = {};
    bool blank = false;
    cursor.GetField(1, buffer.data(), guid, blank);
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters; the array of 40 leaves
    // room for the terminating zero.
    EXPECT_EQ(std::strlen(guid), 38u);
    EXPECT_EQ(guid[0], '{');
    const int32_t today = ReadAs<int32_t>(cursor, 2, buffer);
    // Midnight may pass between the two readings, so either date is right.
    EXPECT_TRUE(today == before.Date || today == after.Date);
    const int32_t time = ReadAs<int32_t>(cursor, 3, buffer);
    // Across midnight the time of day falls from nearly MSecsPerDay back to 0, and the range check
    // would fail for a correct value.
    if (before.Date == after.Date) {
        EXPECT_GE(time, before.Time);
        EXPECT_LE(time, after.Time);
    }
    // CURRENT_TIME on a timestamp: the time of day on 30 December 1899.
    const double tsTime = ReadAs<double>(cursor, 4, buffer);
    // A timestamp counts milliseconds, so dividing by MSecsPerDay gives its day and the remainder
    // its time of day.
    EXPECT_EQ(static_cast<int64_t>(tsTime) / vorkellb::MSecsPerDay, vorkellb::DateDelta);
    // Exact equality expects both fields to come from one clock reading: two readings a
    // millisecond apart would differ.
    EXPECT_EQ(static_cast<int64_t>(tsTime) % vorkellb::MSecsPerDay, time);
    // This comparison needs no guard for midnight, because a timestamp carries its date and goes
    // on rising.
    EXPECT_GE(ReadAs<double>(cursor, 5, buffer), vorkellb::DayTimeToTimestamp(before.Date, before.Time));
    // CURRENT_DATE on a timestamp is the start of the day, time 0, on the same date that field 2
    // received.
    EXPECT_EQ(ReadAs<double>(cursor, 6, buffer), vorkellb::DayTimeToTimestamp(today, 0));
    EXPECT_EQ(ReadAs<uint16_t>(cursor, 7, buffer), 1);
    EXPECT_EQ(ReadAs<int16_t>(cursor, 8, buffer), -42);
    // The value lies beyond the 32-bit maximum of 2147483647, so a conversion through a 32-bit
    // integer would show here.
    EXPECT_EQ(ReadAs<int64_t>(cursor, 9, buffer), 9000000000);
    // 1.5 has an exact binary form, so the doubles can be compared for equality.
    EXPECT_EQ(ReadAs<double>(cursor, 10, buffer), 1.5);
    uint8_t bcd[34] = {};
    cursor.GetField(11, buffer.data(), bcd, blank);
    // Currency counts ten-thousandths: 12.34 * 10000 = 123400.
    EXPECT_EQ(vorkellb::BcdToCurrency(bcd), 123400);
    char text[12] = {};
    cursor.GetField(12, buffer.data(), text, blank);
    EXPECT_STREQ(text, "text");
    int32_t day = 0;
    // The expected day comes from the engine's own date parser, so the check does not depend on
    // how days are numbered.
    ASSERT_TRUE(vorkellb::TryEngineStrToDate("2024-03-01", day));
    EXPECT_EQ(ReadAs<int32_t>(cursor, 13, buffer), day);
    ReadAs<int32_t>(cursor, 14, buffer, &blank);
    EXPECT_TRUE(blank);  // BYTES have no text form: their default leaves them null
    // The flag is still true from field 14, but ReadAs assigns it anew on each call, so this
    // result is field 15's own.
    ReadAs<int32_t>(cursor, 15, buffer, &blank);
    EXPECT_TRUE(blank);
}

TEST_F(RecordValuesTest, DefaultThatDoesNotConvertRaisesTheConversionError) {
    // The header checks refuse such a table at open; a definition changed
    // under an open cursor still reaches InitRecord.
    S().Create("BadDefault", Spec({Field("N", dtInteger), WithDefault(Field("S", dtSmallInt), "1")}));
    TVORKELCursor& cursor = Open("BadDefault", true);
    // The valid default "1" lets the table be created and opened, and sets this flag before the
    // definition is changed.
    ASSERT_TRUE(cursor.GetHasDefaultValues());
    // A copy is edited; the cursor gets the new default through the update call below.
    TVORKELFieldDefinition changed = *cursor.GetPhysicalFieldDefinitionByPos(1);
    changed.Default = "twelve";
    cursor.UpdatePhysicalFieldDefinitionByPos(1, &changed);
    // A plain buffer is used instead of NewBuffer, so that the InitRecord under test is the call
    // inside EXPECT_THROW.
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    EXPECT_THROW(cursor.InitRecord(buffer.data()), platform::EConvertError);
}

// Each case starts from a record that passes every check and replaces one field, so an error can
// come only from the field under test.
TEST_F(RecordValuesTest, ValidityChecksAndTheirLimits) {
    S().Create("Checked", Spec({WithLimits(Field("R", dtString, stVarChar, 10), "", "", true),
                                WithLimits(Field("S", dtString, stVarChar, 10), "M", "T"),
                                WithLimits(Field("N", dtInteger), "10", "20"),
                                WithLimits(Field("D", dtDate), "2024-01-01", "2024-12-31"),
                                WithLimits(Field("T", dtTime), "08:00", "17:00"),
                                WithLimits(Field("Ts", dtTimestamp), "2024-01-01 00:00", "2024-12-31 23:59"),
                                WithLimits(Bcd("Bc", 2), "1.50", "2.50"),
                                WithLimits(Field("F", dtFloat), "-1.5", "1.5"),
                                WithLimits(Field("Bx", dtBoolean), "", "TRUE"),
                                WithLimits(Field("Bn", dtBoolean), "FALSE", "")}));
    TVORKELCursor& cursor = Open("Checked");
    ASSERT_TRUE(cursor.GetHasValidityChecks());
    // The parser's result is not looked at, so a mistyped date in the table below would not be
    // reported here. The same holds for the time helper.
    auto date = [](const char* Text) {
        int32_t day = 0;
        vorkellb::TryEngineStrToDate(Text, day);
        return day;
    };
    auto time = [](const char* Text) {
        int32_t ms = 0;
        vorkellb::TryEngineStrToTime(Text, ms);
        return ms;
    };
    auto stamp = [&](const char* Date, const char* Time) {
        return vorkellb::DayTimeToTimestamp(date(Date), time(Time));
    };
    // Value is in ten-thousandths: 20000 is 2.00, and 14999 is 1.4999, just under the minimum of
    // 1.50. Rounded to two decimals it would pass, so that case needs all four digits compared.
    auto bcd = [](vorkellb::Currency Value) {
        std::vector<uint8_t> bytes(34);
        vorkellb::CurrencyToBcd(2, bytes.data(), Value);
        return bytes;
    };
    // Builds a fresh record on each call, so no case sees another's change. The values lie inside
    // their limits, such as 15 between 10 and 20.
    auto valid = [&] {
        std::vector<uint8_t> buffer = NewBuffer(cursor);
        const int32_t n = 15, d = date("2024-06-01"), t = time("12:00");
        const double ts = stamp("2024-06-01", "12:00"), f = 0.5;
        const uint16_t yes = 1, no = 0;
        cursor.PutField(1, buffer.data(), "x", false, false);
        cursor.PutField(2, buffer.data(), "N", false, false);
        cursor.PutField(3, buffer.data(), &n, false, false);
        cursor.PutField(4, buffer.data(), &d, false, false);
        cursor.PutField(5, buffer.data(), &t, false, false);
        cursor.PutField(6, buffer.data(), &ts, false, false);
        // The temporary vector lives until the end of the full statement, so its data outlasts the
        // PutField call.
        cursor.PutField(7, buffer.data(), bcd(20000).data(), false, false);
        cursor.PutField(8, buffer.data(), &f, false, false);
        // The booleans take the one value that passes: TRUE for field 9 with its maximum of TRUE,
        // FALSE for field 10 with its minimum of FALSE.
        cursor.PutField(9, buffer.data(), &yes, false, false);
        cursor.PutField(10, buffer.data(), &no, false, false);
        return buffer;
    };
    // Field 0 leaves the valid record unchanged, and code 0 means that no error is expected.
    struct TCase {
        const char* what;
        uint16_t field;
        std::vector<uint8_t> value;  // empty: null
        uint16_t code;
        const char* fieldName;
    };
    // The byte count follows the argument's type, so callers spell out int32_t or uint16_t to
    // match the field's stored width.
    auto of = [](auto Value) {
        std::vector<uint8_t> bytes(sizeof Value);
        std::memcpy(bytes.data(), &Value, sizeof Value);
        return bytes;
    };
    // The terminating zero is copied too, so a text is not an empty vector and cannot be taken for
    // a null.
    auto text = [](const char* Text) { return std::vector<uint8_t>(Text, Text + std::strlen(Text) + 1); };
    // 9732 is a missing required value, 9730 one below the minimum, 9731 one above the maximum.
    // Blanks count as missing, and the limit itself passes. A null string fails its minimum while
    // a null integer passes. Booleans do not follow numeric order: FALSE is reported above a
    // maximum of TRUE, and TRUE below a minimum of FALSE.
    const std::vector<TCase> cases = {
        {"valid", 0, {}, 0, ""},
        {"required null", 1, {}, 9732, "R"},
        {"required blanks", 1, text("   "), 9732, "R"},
        {"string null against a minimum", 2, {}, 9730, "S"},
        {"string below", 2, text("A"), 9730, "S"},
        {"string above", 2, text("Z"), 9731, "S"},
        {"string at the maximum", 2, text("T"), 0, ""},
        {"integer below", 3, of(int32_t{9}), 9730, "N"},
        {"integer above", 3, of(int32_t{21}), 9731, "N"},
        {"integer null", 3, {}, 0, ""},
        {"date below", 4, of(date("2023-12-31")), 9730, "D"},
        {"date above", 4, of(date("2025-01-01")), 9731, "D"},
        {"time below", 5, of(time("07:59")), 9730, "T"},
        {"time above", 5, of(time("17:00:01")), 9731, "T"},
        {"timestamp below", 6, of(stamp("2023-12-31", "23:59")), 9730, "Ts"},
        {"timestamp above", 6, of(stamp("2025-01-01", "00:00")), 9731, "Ts"},
        {"bcd below", 7, bcd(14999), 9730, "Bc"},
        {"bcd above", 7, bcd(25100), 9731, "Bc"},
        {"float below", 8, of(-1.75), 9730, "F"},
        {"float above", 8, of(1.75), 9731, "F"},
        {"boolean FALSE against a maximum of TRUE", 9, of(uint16_t{0}), 9731, "Bx"},
        {"boolean TRUE against a minimum of FALSE", 10, of(uint16_t{1}), 9730, "Bn"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer = valid();
        if (c.field != 0) cursor.PutField(c.field, buffer.data(), c.value.empty() ? nullptr : c.value.data(), false, false);
        try {
            cursor.CheckRecordValidity(buffer.data());
            // Reached when nothing was raised. With the comparison in the handler, both a missing
            // error and an unexpected one fail the case.
            EXPECT_EQ(c.code, 0) << c.what;
        } catch (const EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.code) << c.what;
            EXPECT_EQ(e.ErrorFieldName, c.fieldName) << c.what;
            EXPECT_EQ(e.ErrorTableName, "Checked") << c.what;
            EXPECT_EQ(e.ErrorDatabaseName, S().Database().ProperDatabaseName()) << c.what;
            // The quotes are part of the search; a bare "T" could be found inside another word of
            // the message.
            EXPECT_NE(std::string(e.what()).find("'" + std::string(c.fieldName) + "'"), std::string::npos);
        }
    }
}

TEST_F(RecordValuesTest, AutoIncValuesWrapAndFollowExplicitValues) {
    TTableSpec spec = Spec({Field("A", dtInteger, stAutoInc), Field("B", dtInteger, stAutoInc)});
    // The counter starts at its maximum, so the first value given out is already the one after the
    // wrap.
    spec.LastAutoIncID = kLargest;
    S().Create("Counted", spec);
    TVORKELCursor& cursor = Open("Counted");
    ASSERT_TRUE(cursor.GetHasAutoIncFields());
    for (int32_t expected : {1, 2}) {
        // A new record is needed each time: an autoinc field that already holds a value keeps it,
        // as the explicit 100 below does.
        std::vector<uint8_t> buffer = NewBuffer(cursor);
        cursor.SetAutoIncFields(buffer.data(), false);
        EXPECT_EQ(ReadAs<int32_t>(cursor, 1, buffer), expected);
        EXPECT_EQ(ReadAs<int32_t>(cursor, 2, buffer), expected);  // one value for both
        // The call with false fills the record; after this one with true, the cursor and the
        // session report the record's value as the last one.
        cursor.SetAutoIncFields(buffer.data(), true);
        EXPECT_EQ(cursor.GetLastAutoIncID(), expected);
        EXPECT_EQ(S().Session().SessionLastAutoInc(), expected);
    }
    cursor.SetLastAutoIncID(7);
    std::vector<uint8_t> buffer = NewBuffer(cursor);
    const int32_t explicitValue = 100;
    cursor.PutField(1, buffer.data(), &explicitValue, false, false);
    cursor.SetAutoIncFields(buffer.data(), false);
    EXPECT_EQ(ReadAs<int32_t>(cursor, 1, buffer), 100);
    // Field 2 was left empty and gets the next value, 7 + 1 = 8, although field 1 of the same
    // record holds 100.
    EXPECT_EQ(ReadAs<int32_t>(cursor, 2, buffer), 8);
    cursor.SetAutoIncFields(buffer.data(), true);
    // The counter moves to the explicit 100, not to the generated 8, so the next record gets 101
    // and does not repeat a used value.
    EXPECT_EQ(cursor.GetLastAutoIncID(), 100);
    std::vector<uint8_t> next = NewBuffer(cursor);
    cursor.SetAutoIncFields(next.data(), false);
    EXPECT_EQ(ReadAs<int32_t>(cursor, 1, next), 101);
}

TEST_F(RecordValuesTest, RecordIDsGoOnFromOneAfterTheWrap) {
    S().Create("Ids", Spec({Field("N", dtInteger)}));
    TVORKELCursor& cursor = Open("Ids");
    // One below the maximum, so the loop takes the last ID, the wrap to 1, and then ordinary
    // counting from there.
    cursor.SetLastRecordID(kLargest - 1);
    for (int32_t expected : {kLargest, 1, 2, 3}) {
        std::vector<uint8_t> buffer = NewBuffer(cursor);
        cursor.SetRecordID(buffer.data(), false);
        EXPECT_EQ(TVORKELCursor::GetRecordID(buffer.data()), expected);
        cursor.SetRecordID(buffer.data(), true);
        EXPECT_EQ(cursor.GetLastRecordID(), expected);
    }
    cursor.SetSuppressRecordIDs(true);
    std::vector<uint8_t> buffer = NewBuffer(cursor);
    // The last ID given out was 3, so a new one would be 4; 55 can only be the ID put here.
    TVORKELCursor::PutRecordID(55, buffer.data());
    cursor.SetRecordID(buffer.data(), false);
    EXPECT_EQ(TVORKELCursor::GetRecordID(buffer.data()), 55);
}

TEST_F(RecordValuesTest, RecordHashSkipsBlobAndHiddenFieldsOfBlobTables) {
    TVORKELFieldDefinition hidden = Field("H", dtInteger);
    hidden.Hidden = true;
    // The two tables differ only in the memo field, so their different treatment of the hidden
    // field comes from it.
    S().Create("WithBlob", Spec({Field("N", dtInteger), hidden, Field("M", dtBlob, stMemo)}));
    S().Create("Plain", Spec({Field("N", dtInteger), hidden}));
    TVORKELCursor& blob = Open("WithBlob");
    std::vector<uint8_t> buffer = NewBuffer(blob);
    const int32_t one = 1, two = 2;
    blob.PutField(1, buffer.data(), &one, false, false);
    // The reference hash, taken with N set to 1 and the hidden and memo fields still null.
    const auto base = blob.CalcRecordHash(buffer.data());
    blob.PutField(2, buffer.data(), &two, false, false);
    blob.PutField(3, buffer.data(), &two, false, false);
    // The record ID is changed as well, so the equality below shows that it does not count either.
    TVORKELCursor::PutRecordID(9, buffer.data());
    EXPECT_EQ(blob.CalcRecordHash(buffer.data()), base);
    // Changing an ordinary field must change the hash; otherwise a constant result would satisfy
    // the check above.
    blob.PutField(1, buffer.data(), &two, false, false);
    EXPECT_NE(blob.CalcRecordHash(buffer.data()), base);

    TVORKELCursor& plain = Open("Plain");
    std::vector<uint8_t> record = NewBuffer(plain);
    const auto plainBase = plain.CalcRecordHash(record.data());
    // Byte 24 is the last one before the hashed range, so a range that began one byte too early
    // would fail here.
    record[24] = 0xFF;  // the hash's own bytes do not count
    EXPECT_EQ(plain.CalcRecordHash(record.data()), plainBase);
    plain.PutField(2, record.data(), &two, false, false);  // every byte from 25 does
    EXPECT_NE(plain.CalcRecordHash(record.data()), plainBase);
    // Without a BLOB field the hash is the plain MD5 of the stored bytes from 25 to the record's
    // end, hidden field included; the 25 bytes in front are taken off the length.
    EXPECT_EQ(plain.CalcRecordHash(record.data()),
              vorkellb::MD5DigestOfBuffer(record.data() + 25, plain.GetPhysicalRecordSize() - 25u));
}

}  // namespace
