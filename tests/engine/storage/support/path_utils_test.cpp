/*
 * Pins down how the path helpers split, trim and compare names by feeding them literals and
 * comparing whole results. Each helper is called on its own, so the cases share no state and may
 * stand in any order. Text outside ASCII goes through Sjis first, because its converted bytes are
 * what could be mistaken for a delimiter.
 */
#include "engine/storage/support/path_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/text.h"

namespace vorkellb {
namespace {

std::string Sjis(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

TEST(PathUtilsTest, ExtensionsAreFoundAfterTheLastDelimiterOnly) {
    // The dot belongs to a directory and a delimiter follows it, so nothing is cut.
    EXPECT_EQ(RemoveFileExtension("C:\\data.dir\\table", ""), "C:\\data.dir\\table");
    EXPECT_EQ(RemoveFileExtension("/home/u/data.dir/table", ""), "/home/u/data.dir/table");
    EXPECT_EQ(RemoveFileExtension("table.dat", ".DAT"), "table");
    // A given extension is cut only when it matches, without regard to case; an empty one lets
    // whatever extension is there go.
    EXPECT_EQ(RemoveFileExtension("table.dat", ".idx"), "table.dat");
    EXPECT_EQ(RemoveFileExtension("table.dat", ""), "table");
    EXPECT_EQ(RemoveFileExtension("table", ".dat"), "table");
    EXPECT_EQ(RemoveFileExtension("a.b.c", ""), "a.b");
    EXPECT_EQ(ExtractNameWithoutExtension("C:\\data\\JPDiary.dat", ".dat"), "JPDiary");
    EXPECT_EQ(ExtractNameWithoutExtension("/home/u/Table/KINSEN.DAT", ".dat"), "KINSEN");
    EXPECT_EQ(ExtractNameWithoutExtension("C:KAMOKU.idx", ""), "KAMOKU");
    EXPECT_EQ(ExtractNameWithoutExtension("plain", ".dat"), "plain");
    // 表 is 95 5C: its second byte is not a delimiter.
    EXPECT_EQ(ExtractNameWithoutExtension(Sjis("C:\\dir\\表.dat"), ".dat"), Sjis("表"));

    EXPECT_EQ(ForceFileExtension("  table.dbk  ", ".dbk", ".dat"), "table.dat");
    EXPECT_EQ(ForceFileExtension("table.DBK", ".dbk", ".dat"), "table.dat");
    EXPECT_EQ(ForceFileExtension("table", ".dbk", ".dat"), "table.dat");
    // The old extension does not match, so .idx counts as part of the name and the new one is
    // appended.
    EXPECT_EQ(ForceFileExtension("table.idx", ".dbk", ".dat"), "table.idx.dat");
    EXPECT_EQ(ForceFileExtension("dir.x\\table", ".x", ".dat"), "dir.x\\table.dat");
    EXPECT_EQ(ForceFileExtension("table", "", ".dat"), "table.dat");
}

TEST(PathUtilsTest, BackslashesAtTheEnds) {
    EXPECT_EQ(ConvertForwardSlashes("a/b\\c/"), "a\\b\\c\\");
    EXPECT_EQ(EnsureTrailingBackslash(" C:\\data "), "C:\\data\\");
    EXPECT_EQ(EnsureTrailingBackslash("C:\\data\\"), "C:\\data\\");
    EXPECT_EQ(EnsureTrailingBackslash("/home/u/"), "/home/u/");
    // Empty stays empty: adding a backslash would turn no path into the root.
    EXPECT_EQ(EnsureTrailingBackslash(""), "");
    EXPECT_EQ(EnsureTrailingBackslash(Sjis("C:\\表")), Sjis("C:\\表") + "\\");
    EXPECT_EQ(StripOneLeadingBackslash(" \\\\a\\\\ "), "\\a\\\\");
    EXPECT_EQ(StripOneTrailingBackslash(" \\\\a\\\\ "), "\\\\a\\");
    EXPECT_EQ(StripLeadingBackslashes("\\\\a\\"), "a\\");
    EXPECT_EQ(StripTrailingBackslashes("\\a\\\\\\"), "\\a");
    EXPECT_EQ(StripOuterBackslashes(" \\\\Memory\\ "), "Memory");
    // The last byte is 5C, yet it is the second half of a character, so a plain byte test would
    // cut the character in two.
    EXPECT_EQ(StripTrailingBackslashes(Sjis("表")), Sjis("表"));
    EXPECT_EQ(StripOneTrailingBackslash(Sjis("表\\")), Sjis("表"));
    EXPECT_EQ(StripOuterBackslashes(""), "");
}

TEST(PathUtilsTest, PathLikeAndInMemoryNames) {
    EXPECT_TRUE(IsPathLikeName("C:\\data"));
    EXPECT_TRUE(IsPathLikeName("C:"));
    EXPECT_TRUE(IsPathLikeName("\\\\server\\share"));
    EXPECT_TRUE(IsPathLikeName("/home/u/Documents/Hanakiro/Table"));
    EXPECT_FALSE(IsPathLikeName("Hanakiro"));
    EXPECT_FALSE(IsPathLikeName(Sjis("表")));
    EXPECT_TRUE(IsInMemoryDirectory("Memory"));
    EXPECT_TRUE(IsInMemoryDirectory("\\memory\\"));
    EXPECT_TRUE(IsInMemoryDirectory(" MEMORY "));
    // Blanks, case and outer backslashes are ignored, but what remains has to be the whole name.
    EXPECT_FALSE(IsInMemoryDirectory("C:\\Memory"));
    EXPECT_FALSE(IsInMemoryDirectory("Memory2"));
}

}  // namespace
}  // namespace vorkellb
