/*
 * Converts text between UTF-16, UTF-8 and code page 932, and moves numbers and fixed-width strings
 * in and out of raw bytes, comparing the results with known bytes or with the input. The cases
 * centre on double-byte characters whose second byte looks like ASCII, on input that has no
 * counterpart, and on byte order. The tests share no state, so their order does not matter.
 */
#include "platform/core/text.h"
#include "platform/core/byte_image.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, Cp932RoundTripsJapanese) {
    const std::u16string diary = u"日記はなきろ表ポ";
    platform::AnsiString ansi = platform::UnicodeToAnsi(diary);
    // 表 is 95 5C and ポ is 83 7C: trail bytes in the ASCII range.
    EXPECT_NE(ansi.find("\x95\x5C"), std::string::npos);
    EXPECT_NE(ansi.find("\x83\x7C"), std::string::npos);
    EXPECT_EQ(platform::AnsiToUnicode(ansi), diary);
}

TEST(TextTest, UnconvertibleAndInvalidInputIsReplaced) {
    EXPECT_EQ(platform::UnicodeToAnsi(u"a\U0001F600b"), "a?b");
    // 0x81 opens a double-byte character that never gets its second byte, so U+FFFD takes its
    // place.
    EXPECT_EQ(platform::AnsiToUnicode("a\x81"), std::u16string(u"a\uFFFD"));
    EXPECT_EQ(platform::Utf8ToAnsi("abc"), "abc");
    EXPECT_EQ(platform::AnsiToUtf8(platform::Utf8ToAnsi("日記")), "日記");
}

// Every byte below 0x80 stands for the same character, alone, in a run of
// them, and beside a double-byte character; a NUL inside the text stays.
TEST(TextTest, AsciiBytesAreTheSameCharacters) {
    std::string ascii;
    std::u16string expected;
    for (int c = 0; c < 0x80; ++c) {
        ascii += static_cast<char>(c);
        expected += static_cast<char16_t>(c);
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(platform::AnsiToUnicode(one), std::u16string(1, static_cast<char16_t>(c))) << c;
    }
    EXPECT_EQ(platform::AnsiToUnicode(ascii), expected);
    EXPECT_EQ(platform::AnsiToUnicode(ascii + "\x95\x5C~"), expected + u"表~");
    EXPECT_EQ(platform::AnsiToUnicode(""), std::u16string());
}

TEST(ByteImageTest, EndianHelpersWriteTheRightBytes) {
    uint8_t buf[16] = {};
    platform::WriteLE<uint32_t>(buf, 1, 0x11223344u);
    EXPECT_EQ(buf[1], 0x44);
    EXPECT_EQ(buf[4], 0x11);
    EXPECT_EQ(platform::ReadLE<uint32_t>(buf, 1), 0x11223344u);
    platform::WriteBE<int16_t>(buf, 8, 0x0102);
    EXPECT_EQ(buf[8], 0x01);
    EXPECT_EQ(platform::ReadBE<int16_t>(buf, 8), 0x0102);
    platform::WriteLE<double>(buf, 0, 1.5);
    EXPECT_EQ(platform::ReadLE<double>(buf, 0), 1.5);
}

TEST(ByteImageTest, FixedStringsAreCutAndTerminated) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // A width of 4 leaves room for three characters and the NUL, so abcdef becomes abc. The x at
    // index 4 shows that the write stops at the field's end.
    platform::WriteFixedString(buf, 0, 4, "abcdef");
    EXPECT_EQ(platform::ReadFixedString(buf, 0, 4), "abc");
    EXPECT_EQ(buf[3], '\0');
    EXPECT_EQ(buf[4], 'x');
}

}  // namespace
