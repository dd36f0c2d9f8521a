// Variants, date-times, streams and the string list's text and notifications.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/string_list.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/values/stream.h"
#include "platform/db/values/variant.h"

namespace platform {
namespace {

// Checks the value types below the dataset layer: how variants compare and convert, how date-times
// map to day numbers, milliseconds and text, how streams move their position, and how a string
// list splits text and announces changes. The tests are independent and share no state. Several
// run a table of cases through one conversion, so a new case is usually one more row.
TEST(VariantTest, KindsStayDistinctAndNullIsNotEmpty) {
    // Every entry has a kind of its own and nearly all hold the value one, so unequal pairs can
    // differ by kind alone. Currency counts ten-thousandths, which makes 10000 its one.
    const std::vector<Variant> kinds = {
        Variant(),
        Variant::Null(),
        Variant::FromByte(1),
        Variant::FromSmallint(1),
        Variant::FromWord(1),
        Variant::FromInteger(1),
        Variant::FromLongWord(1),
        Variant::FromInt64(1),
        Variant::FromSingle(1),
        Variant::FromDouble(1),
        Variant::FromCurrency(10000),
        Variant::FromDate(1),
        Variant::FromBoolean(true),
        Variant::FromAnsiString("1"),
        Variant::FromString(u"1"),
        Variant::FromBytes({1}),
        Variant::FromArray({Variant(1)}),
    };
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        for (std::size_t j = 0; j < kinds.size(); ++j) {
            EXPECT_EQ(kinds[i] == kinds[j], i == j) << i << " " << j;
            if (i != j) {
                EXPECT_NE(kinds[i].VarType(), kinds[j].VarType());
            }
        }
    }
    EXPECT_TRUE(Variant().IsEmpty());
    EXPECT_FALSE(Variant().IsNull());
    EXPECT_TRUE(Variant::Null().IsNull());
    EXPECT_FALSE(Variant::Null().IsEmpty());
    // Null refuses to become a number, while an empty variant converts to empty text.
    EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
    EXPECT_EQ(Variant().AsString(), u"");
}

TEST(VariantTest, ConversionsTable) {
    struct Case {
        Variant value;
        UnicodeString text;
        double number;
    };
    // Currency 12345 reads as 1.2345, and a true Boolean is -1 as a number. The two ANSI bytes
    // must come out as one character, although the second is also the code of a backslash.
    const Case cases[] = {
        {Variant::FromCurrency(12345), u"1.2345", 1.2345},
        {Variant::FromInt64(-5), u"-5", -5},
        {Variant(u" 42 "), u" 42 ", 42},
        {Variant::FromBoolean(true), u"True", -1},
        {Variant::FromAnsiString("\x95\x5C"), u"表", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.AsString(), c.text);
        if (c.value.VarType() != varString) {
            EXPECT_DOUBLE_EQ(c.value.AsDouble(), c.number);
        }
    }
    EXPECT_EQ(Variant(u"2.5").AsCurrency(), 25000);
    EXPECT_EQ(Variant(u"false").AsBoolean(), false);
    EXPECT_THROW(Variant(u"abc").AsInteger(), EVariantError);
    // 2 to the power of 40 does not fit in 32 bits and must raise an error instead of being cut
    // off.
    EXPECT_THROW(Variant::FromInt64(int64_t{1} << 40).AsInteger(), EVariantError);
}

TEST(DateTimeTest, CalendarAndEngineForms) {
    // Day 0 is 30 December 1899, and the day number counts from 1 January of year 1 as 1.
    EXPECT_EQ(DateTimeToDayNumber(0), 693594);
    EXPECT_EQ(DateTimeToDayNumber(EncodeDate(1, 1, 1)), 1);
    EXPECT_EQ(DayNumberToDateTime(693594), 0.0);
    // 12 h, 34 min, 56 s and 7 ms are 43200000 + 2040000 + 56000 + 7.
    EXPECT_EQ(DateTimeToTimeMs(EncodeTime(12, 34, 56, 7)), 45296007);
    // In a negative date-time the fraction still counts forward from midnight: -1.25 is day -1
    // plus a quarter of a day, 21600000 ms, not 18:00 two days before day 0.
    EXPECT_EQ(DateTimeToTimeMs(-1.25), 21600000);  // 29 December 1899 06:00
    EXPECT_EQ(DateTimeToDayNumber(-1.25), 693593);
    TDateTime dt = 0;
    ASSERT_TRUE(TryStrToDateTime(u"2000/02/29 23:59:59.5", dt));
    EXPECT_EQ(FormatDateTimeText(u"yyyy-MM-dd HH:mm:ss.zzz", dt), u"2000-02-29 23:59:59.500");
    // 2000 is a leap year and 2001 is not, so the same day is accepted above and refused here.
    EXPECT_FALSE(TryStrToDate(u"2001/02/29", dt));
    EXPECT_FALSE(TryStrToTime(u"24:00", dt));
    EXPECT_THROW(EncodeDate(2023, 13, 1), EConvertError);
}

TEST(DateTimeTest, FormatsWeekdaysQuotedTextAndMonthOrMinuteByPlace) {
    struct Case {
        const char16_t* Format;
        TDateTime Value;
        const char16_t* Text;
    };
    const TDateTime sunday = EncodeDate(2023, 12, 10) + EncodeTime(7, 5, 9, 0);
    // An mm after hours means minutes (05) and elsewhere the month (12). Text in either kind of
    // quotes is copied as it stands, so 'mm'mm gives mm12.
    const Case cases[] = {
        {u"yyyy\"年\"mm\"月\"dd\"日 (\"aaa\")\"", sunday, u"2023年12月10日 (日)"},
        {u"yyyy\"年\"mm\"月\"dd\"日 (\"aaa\")\"", EncodeDate(2024, 3, 2), u"2024年03月02日 (土)"},
        {u"aaaa", EncodeDate(2024, 3, 4), u"月曜日"},
        {u"aaa", 0, u"土"},     // 30 December 1899
        {u"aaa", -1, u"金"},
        {u"yyyy-mm-dd hh:mm", sunday, u"2023-12-10 07:05"},
        {u"m/d H:mm:ss", sunday, u"12/10 7:05:09"},
        {u"'mm'mm", sunday, u"mm12"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDateTimeText(c.Format, c.Value), c.Text) << Utf16ToUtf8(c.Format);
}

TEST(StreamTest, MemoryStreamReadsWritesAndSeeks) {
    TMemoryStream s;
    s.WriteBuffer("hello", 5);
    EXPECT_EQ(s.Seek(-2, soEnd), 3);
    // Zero-filled, so the two bytes read below form a terminated string.
    char b[8] = {};
    EXPECT_EQ(s.Read(b, 8), 2);
    EXPECT_EQ(std::string(b), "lo");
    // Shrinking below the position, which was 5, pulls it back to the new end.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    // Read returns fewer bytes at the end of the stream, whereas ReadBuffer treats a short read as
    // an error.
    EXPECT_THROW(s.ReadBuffer(b, 1), EStreamError);
    EXPECT_THROW(TFileStream("/nonexistent/dir/file", fmOpenRead), EStreamError);
}

TEST(StringListTest, LineBreaksOfEveryKindGiveTheSameLines) {
    for (const char* text : {"a\rb\rc", "a\nb\nc\n", "a\r\nb\r\nc\r\n"}) {
        TStringList list;
        list.SetText(text);
        ASSERT_EQ(list.Count(), 3) << text;
        EXPECT_EQ(list[1], "b");
        // A break at the end of the input adds no fourth line, and the output ends each line with
        // CR LF, the last one included.
        EXPECT_EQ(list.GetText(), "a\r\nb\r\nc\r\n");
    }
}

TEST(StringListTest, UpdateBracketAnnouncesOnce) {
    TStringList list;
    int changing = 0, changed = 0;
    list.OnChanging = [&](TStringList&) { ++changing; };
    list.OnChange = [&](TStringList&) { ++changed; };
    list.Add("x");
    EXPECT_EQ(changed, 1);
    // Announces OnChanging once for the whole bracket, which brings it to 2. The three edits
    // inside stay silent, and EndUpdate raises the single OnChange.
    list.BeginUpdate();
    list.Add("y");
    list.Delete(0);
    list.SetSorted(true);
    EXPECT_EQ(changed, 1);
    list.EndUpdate();
    EXPECT_EQ(changing, 2);
    EXPECT_EQ(changed, 2);
    // Replacing the whole text with two lines also counts as one change.
    list.SetText("a\r\nb");
    EXPECT_EQ(changed, 3);
}

}  // namespace
}  // namespace platform
