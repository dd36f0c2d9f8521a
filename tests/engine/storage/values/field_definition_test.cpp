// Field and index definitions as 768-byte images, the storage sizes of the
// data types, the default-value test and the list comparers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/files/cursor_services.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/support/lists/list_comparers.h"

namespace {

using namespace vorkelcn;
using Image = std::vector<uint8_t>;

// Definitions are written to byte vectors, and the helpers below pick single bytes, little-endian
// words and length-prefixed texts out of them at literal offsets, so the tests pin the file layout
// without going through the reader. Two sample builders fill nearly every member with a telling
// value; the round-trip tests then read such an image into a new object, write it again and
// compare the bytes. The size and default-value tests run tables of cases through the engine's
// functions. The comparer test checks exact results of -1, 0 and 1, with a small cursor double
// supplying the key comparison.
std::string ShortString(const Image& image, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(&image[offset + 1]), image[offset]);
}

// The shift binds tighter than the or, so the byte at offset is the low one: bytes 03 02 read as
// 0x0203.
uint16_t Word(const Image& image, std::size_t offset) {
    return static_cast<uint16_t>(image[offset] | image[offset + 1] << 8);
}

// The end is exclusive: 481 to 485 covers the four bytes 481 through 484.
bool AllZero(const Image& image, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (image[i] != 0) return false;
    }
    return true;
}

// The wider numbers have two different bytes, such as 0x1234, so a swapped byte order cannot pass.
// Texts are shorter than their fields, which leaves a tail whose zero filling can be checked.
TVORKELFieldDefinition SampleField() {
    TVORKELFieldDefinition f;
    f.FieldNum = 0x0203;
    f.FieldName = "Shishutsu";
    f.Description = "expense of the day";
    f.DataType = dtBcd;
    f.SubType = 7;
    f.Length = 0x0A0B;
    f.Decimals = 2;
    f.DataSize = 34;
    f.DataDecimals = 2;
    f.Offset = 0x1234;
    f.Required = true;
    f.CharCase = fcUpperCase;
    f.Minimum = "0";
    f.Maximum = "99999.99";
    f.Default = "12.5";
    f.Compression = 6;
    f.Hidden = true;
    f.ExpressionField = true;
    f.ExpressionTokens = reinterpret_cast<vorkellb::TVORKELExprToken*>(&f);  // a pointer that must not be written
    f.FieldOrigin = "KINSEN.Shishutsu";
    f.OriginFieldNum = 0x0506;
    f.FieldPos = 0x0708;
    f.FieldDatabaseOrigin = "Hanakiro";
    return f;
}

TEST(FieldDefinitionTest, EveryFieldLiesAtItsOffset) {
    static_assert(FieldDefinitionSize == 768);
    const TVORKELFieldDefinition f = SampleField();
    // The buffer starts as 0xEE rather than zero, so a byte that WriteImage leaves unwritten fails
    // the zero checks below, including those on the unused end from 692.
    Image image(768, 0xEE);
    f.WriteImage(image.data());

    EXPECT_EQ(Word(image, 0), 0x0203);
    // The name is nine characters long. Its length byte sits at 2 and its room of 60 characters
    // ends at 62, which puts the next length byte at 63.
    EXPECT_EQ(image[2], 9);
    EXPECT_EQ(ShortString(image, 2), "Shishutsu");
    EXPECT_EQ(ShortString(image, 63), "expense of the day");
    EXPECT_EQ(image[164], dtBcd);
    EXPECT_EQ(image[165], 7);
    EXPECT_EQ(Word(image, 166), 0x0A0B);
    EXPECT_EQ(image[168], 2);
    EXPECT_EQ(Word(image, 169), 34);
    EXPECT_EQ(image[171], 2);
    EXPECT_EQ(Word(image, 172), 0x1234);
    EXPECT_EQ(image[174], 1);
    EXPECT_EQ(image[175], 2);
    EXPECT_EQ(ShortString(image, 176), "0");
    EXPECT_EQ(ShortString(image, 277), "99999.99");
    EXPECT_EQ(ShortString(image, 378), "12.5");
    EXPECT_EQ(image[479], 6);
    EXPECT_EQ(image[480], 1);
    // The sample's pointer is not null, so zeros here come from the writer clearing the four bytes
    // and not from copying an empty member. The place is kept so that the bytes from 485 on do not
    // move.
    EXPECT_TRUE(AllZero(image, 481, 485)) << "no pointer in the image";
    EXPECT_EQ(image[485], 1);
    EXPECT_EQ(ShortString(image, 486), "KINSEN.Shishutsu");
    EXPECT_EQ(Word(image, 587), 0x0506);
    EXPECT_EQ(Word(image, 589), 0x0708);
    EXPECT_EQ(ShortString(image, 591), "Hanakiro");
    EXPECT_TRUE(AllZero(image, 692, 768));
    // Bytes after each text are zero.
    EXPECT_TRUE(AllZero(image, 2 + 1 + 9, 63));
    // "12.5" has four characters after the length byte at 378, so its unused room runs from 383
    // through 478, just before Compression at 479.
    EXPECT_TRUE(AllZero(image, 378 + 1 + 4, 479));
}

// The stored form shares its offsets with the full one but carries fewer members. Bytes 480 to 484
// and everything from 486 must come out as zero, even though the sample has values for them.
TEST(FieldDefinitionTest, StoredImageHoldsOnlyTheStoredFields) {
    const TVORKELFieldDefinition f = SampleField();
    Image full(768), stored(768, 0xEE);
    f.WriteImage(full.data());
    f.WriteStoredImage(stored.data());
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + 480, stored.begin()));
    // Hidden is the one stored member beyond byte 479. The expression flag at 480 and the pointer
    // place after it are memory-only, so the stored part is not one unbroken run.
    EXPECT_EQ(stored[485], 1);
    EXPECT_TRUE(AllZero(stored, 480, 485));
    EXPECT_TRUE(AllZero(stored, 486, 768));

    // Reading a stored image leaves the memory-only fields as they were.
    TVORKELFieldDefinition read;
    read.FieldOrigin = "kept";
    read.FieldPos = 9;
    // The full image is passed to the stored reader on purpose. It holds another origin, another
    // position and a set expression flag, so the values checked below survive only if the reader
    // skips those bytes.
    read.ReadStoredImage(full.data());
    EXPECT_EQ(read.FieldName, "Shishutsu");
    EXPECT_TRUE(read.Hidden);
    EXPECT_EQ(read.FieldOrigin, "kept");
    EXPECT_EQ(read.FieldPos, 9);
    EXPECT_FALSE(read.ExpressionField);
}

// Comparing images instead of members also covers members that have no check of their own. A
// member that the writer drops would still give two equal images here; the offset test above is
// what catches that.
TEST(FieldDefinitionTest, ImagesReadBackByteIdentical) {
    const TVORKELFieldDefinition f = SampleField();
    Image first(768), second(768), storedFirst(768), storedSecond(768);
    f.WriteImage(first.data());
    TVORKELFieldDefinition read;
    read.ReadImage(first.data());
    EXPECT_EQ(read.ExpressionTokens, nullptr);
    read.WriteImage(second.data());
    EXPECT_EQ(first, second);

    f.WriteStoredImage(storedFirst.data());
    TVORKELFieldDefinition readStored;
    readStored.ReadStoredImage(storedFirst.data());
    readStored.WriteStoredImage(storedSecond.data());
    EXPECT_EQ(storedFirst, storedSecond);
    EXPECT_EQ(readStored.Offset, 0x1234);
    EXPECT_EQ(readStored.CharCase, fcUpperCase);
    EXPECT_EQ(readStored.Default, "12.5");
}

// Each text is longer than its room: 70 characters go into 60, 150 into 100 and 101 into 100. The
// length byte must show the cut length, since a reader relies on it to find the end of the text.
TEST(FieldDefinitionTest, LongTextsAreCutToTheirFields) {
    TVORKELFieldDefinition f;
    f.FieldName = std::string(70, 'N');
    f.Description = std::string(150, 'D');
    f.Default = std::string(101, '7');
    Image image(768);
    f.WriteImage(image.data());
    EXPECT_EQ(image[2], 60);
    EXPECT_EQ(image[63], 100);
    EXPECT_EQ(image[378], 100);
    // Description starts at 64 and its 100 characters end at 163. DataType was left at its
    // default, so an uncut text would show up here as 'D'.
    EXPECT_EQ(image[164], 0) << "the description does not run into DataType";
    TVORKELFieldDefinition read;
    read.ReadImage(image.data());
    EXPECT_EQ(read.FieldName, std::string(60, 'N'));
    // A length byte beyond the field is read as the field's maximum.
    image[2] = 200;
    read.ReadImage(image.data());
    // Taken literally, a length of 200 from byte 3 would reach byte 202, through Description and
    // into Minimum.
    EXPECT_EQ(read.FieldName.size(), 60u);
}

// All 128 key positions are in use, so both arrays are written to their last element and any shift
// between them and their neighbours becomes visible.
TVORKELIndexDefinition SampleIndex() {
    TVORKELIndexDefinition d;
    d.IndexName = "DateIndex";
    d.KeySize = 0x0102;
    d.KeyForeign = true;
    d.KeyForeignRule = 3;
    d.KeyForeignTable = "KAMOKU";
    d.KeyDescending = true;
    d.KeyCaseInsensitive = true;
    d.KeyUnique = true;
    d.KeyCompressionType = icTrailingByte;
    d.KeyFieldCount = 128;
    // Every third position is descending. A mixed pattern shows a displaced flag, which a row of
    // equal flags would hide.
    for (std::size_t i = 0; i < MaxKeyFields; ++i) {
        d.KeyDescendingFields[i] = i % 3 == 0;
        d.KeyFields[i] = static_cast<int16_t>(i + 1);
    }
    d.KeyFields[0] = -1;
    d.KeyFields[1] = -2;
    // The last slot gets a value with two different bytes. It lies at 259 + 2 * 127 = 513,
    // directly before the flag at 515.
    d.KeyFields[127] = 0x0304;
    d.NoKeyStatistics = true;
    d.IndexChanged = true;
    d.RemoveIndex = true;
    return d;
}

TEST(IndexDefinitionTest, EveryFieldLiesAtItsOffset) {
    static_assert(IndexDefinitionSize == 768);
    Image image(768, 0xEE);
    SampleIndex().WriteImage(image.data());
    EXPECT_EQ(ShortString(image, 0), "DateIndex");
    EXPECT_EQ(Word(image, 61), 0x0102);
    EXPECT_EQ(image[63], 1);
    EXPECT_EQ(image[64], 3);
    EXPECT_EQ(ShortString(image, 65), "KAMOKU");
    EXPECT_EQ(image[126], 1);
    EXPECT_EQ(image[127], 1);
    EXPECT_EQ(image[128], 1);
    EXPECT_EQ(image[129], 2);
    EXPECT_EQ(image[130], 128);
    for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(image[131 + i], i % 3 == 0 ? 1 : 0) << i;
    EXPECT_EQ(Word(image, 259), 0xFFFF);  // -1 RecordID
    EXPECT_EQ(Word(image, 261), 0xFFFE);  // -2 RecordHash
    // The third slot keeps the loop's value, i + 1 = 3 for i = 2, and lies at 259 + 2 * 2 = 263.
    EXPECT_EQ(Word(image, 263), 3);
    EXPECT_EQ(Word(image, 259 + 2 * 127), 0x0304);
    EXPECT_EQ(image[515], 1);
    EXPECT_EQ(image[516], 1);
    EXPECT_EQ(image[517], 1);
    EXPECT_TRUE(AllZero(image, 518, 768));
}

TEST(IndexDefinitionTest, ImagesReadBackByteIdentical) {
    Image first(768), second(768);
    SampleIndex().WriteImage(first.data());
    TVORKELIndexDefinition read;
    read.ReadImage(first.data());
    read.WriteImage(second.data());
    EXPECT_EQ(first, second);
    EXPECT_EQ(read.KeyFields[0], -1);
    EXPECT_EQ(read.KeyCompressionType, icTrailingByte);

    // The automatic primary index: one key field, the record ID.
    TVORKELIndexDefinition primary;
    // Five bytes is also what the table-file helpers count for a record ID key field; a unique
    // index adds nothing to it.
    primary.KeySize = 5;
    primary.KeyUnique = true;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = RecordIDFieldNum;
    primary.WriteImage(first.data());
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(Word(first, 61), 5);
    EXPECT_EQ(Word(first, 259), 0xFFFF);
    // The buffer still holds the 128-field sample, so zeros in slots 1 to 127 show that WriteImage
    // clears unused positions instead of leaving old bytes.
    EXPECT_TRUE(AllZero(first, 261, 515));
    // The object is reused as well. ReadImage has to replace every member of the earlier sample,
    // or the second image would differ from the first.
    read.ReadImage(first.data());
    read.WriteImage(second.data());
    EXPECT_EQ(first, second);
}

// Each row gives the size in the record, the size in an index key and the default size of the
// type. They can differ: BCD takes 34 bytes in the record but 8 in a key, and CHAR(4) takes 5
// bytes while its default is 513.
TEST(DataSizeTest, SizesFollowTheTypeTable) {
    struct Case {
        uint8_t type, subType;
        uint16_t length;
        uint16_t dataSize, keySize, defaultSize;
    };
    // Single-byte text needs one byte beyond its length, 512 giving 513. Wide text counts two
    // bytes per character, 2 * 256 + 1 = 513. A GUID has a fixed 39 and ignores the length, while
    // byte fields take the length as it is.
    const Case cases[] = {
        {dtString, stVarChar, 512, 513, 513, 513},
        {dtString, stChar, 4, 5, 5, 513},
        {dtString, 77, 20, 21, 21, 513},  // an unlisted subtype is VARCHAR
        {dtString, stWideChar, 256, 513, 513, 256},
        {dtString, stGuid, 0, 39, 39, 39},
        {dtDate, 0, 0, 4, 4, 4},
        {dtBlob, stMemo, 0, 8, 8, 513},
        {dtBoolean, 0, 0, 2, 2, 2},
        {dtSmallInt, 0, 0, 2, 2, 2},
        {dtInteger, stAutoInc, 0, 4, 4, 4},
        {dtFloat, stMoney, 0, 8, 8, 8},
        {dtBcd, 0, 0, 34, 8, 34},
        {dtBytes, 0, 16, 16, 16, 513},
        {dtTime, 0, 0, 4, 4, 4},
        {dtTimestamp, 0, 0, 8, 8, 8},
        {dtWord, 0, 0, 2, 2, 2},
        {dtVarBytes, 0, 300, 300, 300, 513},
        {dtLargeInt, 0, 0, 8, 8, 8},
        {13, 0, 7, 7, 7, 0},  // an unknown code keeps its length
    };
    for (const Case& c : cases) {
        TVORKELFieldDefinition f;
        f.DataType = c.type;
        f.SubType = c.subType;
        f.Length = c.length;
        f.Decimals = 3;
        vorkelen::SetFieldDataSize(f);
        vorkelen::SetFieldDataDecimals(f);
        // KeySizeOfType below takes the derived DataSize, so the size must be set on the
        // definition first.
        EXPECT_EQ(f.DataSize, c.dataSize) << int(c.type) << "/" << int(c.subType);
        EXPECT_EQ(f.DataDecimals, 3);
        EXPECT_EQ(KeySizeOfType(c.type, f.DataSize), c.keySize) << int(c.type);
        EXPECT_EQ(vorkelen::GetDataTypeDefaultSize(c.type, c.subType), c.defaultSize) << int(c.type);
    }
}

// The cases come in near pairs around each limit, such as 2147483647 and 2147483648 for an
// integer. Keywords match in any case, a timestamp also accepts a date or a time alone, 30
// February is refused, and a BLOB accepts only the empty text of the two tried. An unknown type
// code lets its text pass.
TEST(DefaultValueTest, TextsSuitTheirTypes) {
    struct Case {
        const char* text;
        uint8_t type;
        bool valid;
    };
    const Case cases[] = {
        {"anything at all", dtString, true},
        {"x", dtBytes, true},
        {"x", dtVarBytes, true},
        {"", dtBlob, true},
        {"x", dtBlob, false},
        {"", dtDate, true},
        {"current_date", dtDate, true},
        {"CURRENT_TIME", dtDate, false},
        {"2024-03-05", dtDate, true},
        {"2024-02-30", dtDate, false},
        {"current_timestamp", dtTimestamp, true},
        {"CURRENT_DATE", dtTimestamp, true},
        {"Current_Time", dtTimestamp, true},
        {"2024-03-05", dtTimestamp, true},
        {"2024-03-05 13:05", dtTimestamp, true},
        {"13:05", dtTimestamp, true},
        {"13:65", dtTimestamp, false},
        {"CURRENT_TIME", dtTime, true},
        {"13:05:07.25", dtTime, true},
        {"CURRENT_DATE", dtTime, false},
        {"true", dtBoolean, true},
        {"1", dtBoolean, false},
        {"-32768", dtSmallInt, true},
        {"32768", dtSmallInt, false},
        {"2147483647", dtInteger, true},
        {"2147483648", dtInteger, false},
        {"1.5e3", dtFloat, true},
        {"1,5", dtFloat, false},
        {"12.3456", dtBcd, true},
        {"1e16", dtBcd, false},
        {"65535", dtWord, true},
        {"-1", dtWord, false},
        {"9223372036854775807", dtLargeInt, true},
        {"1.5", dtLargeInt, false},
        {"x", 13, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vorkelen::IsValidDefaultValue(c.text, c.type), c.valid) << c.text << " as type " << int(c.type);
    }
}

// A cursor double whose key comparison is plain byte order.
class ByteOrderCursor : public vorkelen::TVORKELCursorServices {
public:
    int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, uint16_t Length) override {
        // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 for the
        // exact comparisons in the test.
        const int r = std::memcmp(Key1, Key2, Length);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    int32_t GetBlobReadAheadCount(int32_t) override { return 0; }
    int32_t GetDataReadAheadCount(int32_t, int32_t) override { return 0; }
    int32_t GetLastAutoIncID() override { return 0; }
    int32_t GetRecordCount() override { return 0; }
    int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
    bool ReadLockTableCheckChanges() override { return false; }
    void Reset() override {}
    void SetFilterEventHandlers(const vorkelen::TVORKELFilterEvent&) override {}
    bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return false; }
    int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return 0; }
};

TEST(ListComparerTest, ComparersOrderTheirItems) {
    using namespace vorkelen;
    ByteOrderCursor cursor;
    const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    EXPECT_EQ(CompareFilterKeyItem(cursor, 3, a, b), -1);
    // The keys differ in their third byte only, so they are equal over a length of 2.
    EXPECT_EQ(CompareFilterKeyItem(cursor, 2, a, b), 0);
    EXPECT_EQ(CompareFilterKeyItem(cursor, 3, b, a), 1);

    EXPECT_EQ(CompareCharMapItems(0, 'a', 'b'), -1);
    // Characters compare as unsigned bytes. With a signed char, 0xE0 would be -32 and sort before
    // 'a'.
    EXPECT_EQ(CompareCharMapItems(0, '\xE0', 'a'), 1);
    EXPECT_EQ(CompareLocaleNames("German", "German"), 0);
    EXPECT_NE(CompareLocaleNames("German", "german"), 0);
    EXPECT_EQ(CompareLocaleNames("Danish", "German"), -1);

    // Outer spaces and letter case do not count for file names or table names, unlike the locale
    // names above, where case matters.
    EXPECT_EQ(CompareFileNameItem("  /data/JPDiary.dat ", "/data/jpdiary.DAT"), 0);
    EXPECT_EQ(CompareFileNameItem("/data/a.dat", "/data/b.dat"), -1);
    EXPECT_EQ(CompareTableNameItem(" KINSEN", "kinsen  "), 0);
    EXPECT_EQ(CompareTableNameItem("KINSEN", "KAMOKU"), 1);

    // The offsets are 64-bit. Cutting the difference to 32 bits would leave 0xFFFFFFFA, which is
    // negative, and turn the order round.
    EXPECT_EQ(CompareLockOffsetItem(0x7FFFFFFFFFFFFFFF, 5), 1);
    EXPECT_EQ(CompareLockOffsetItem(5, 5), 0);
    EXPECT_EQ(CompareBufferNumberItem(3, 7), -1);
    EXPECT_EQ(CompareBufferNumberItem(7, 3), 1);

    // Exclusively opened tables (no lock-file entry) first, then ascending table ID.
    EXPECT_EQ(CompareTableManagerLockOrder(std::nullopt, 1), -1);
    EXPECT_EQ(CompareTableManagerLockOrder(1, std::nullopt), 1);
    EXPECT_EQ(CompareTableManagerLockOrder(std::nullopt, std::nullopt), 0);
    // Table IDs compare as numbers; as texts, "10" would come before "2".
    EXPECT_EQ(CompareTableManagerLockOrder(2, 10), -1);
    EXPECT_EQ(CompareTableManagerLockOrder(10, 10), 0);
}

}  // namespace
