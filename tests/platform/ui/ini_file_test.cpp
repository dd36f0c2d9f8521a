/*
 * Checks the ini-file classes by writing values and reading them back, through a second object or
 * from the raw file. TempConfig comes first in each test because paths are resolved under its
 * folder. The registry-style class turns a key path into folders and one .ini file; the plain one
 * takes a file name.
 */
#include "platform/ui/settings/ini_file.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "tests/platform/ui/support/temp_config.h"

namespace platform {
namespace {

// A file that can't be opened gives an empty string, so the comparison fails instead of the
// helper.
QString FileText(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(RegistryIniFile, KeyIsOneFileUnderTheConfigFolderWithSubkeysAsSections) {
    platform_test::TempConfig config;
    {
        // The inner scope ends the writer's life before the file is read.
        TRegistryIniFile reg(u"Software\\Morvane\\Hanakiro\\hanakiro");
        reg.WriteBool(u"Position", u"Checked", true);
        reg.WriteInteger(u"Position", u"Width", 770);
        reg.WriteString(u"Font", u"FormHanakiro_FontName", u"Meiryo UI");
    }
    QString path = config.Path() + "/Software/Morvane/Hanakiro/hanakiro.ini";
    ASSERT_TRUE(QFileInfo::exists(path));
    // True is stored as 1, sections and keys keep the order of writing, and a blank line follows
    // each section.
    EXPECT_EQ(FileText(path),
              "[Position]\nChecked=1\nWidth=770\n\n[Font]\nFormHanakiro_FontName=Meiryo UI\n\n");

    TRegistryIniFile again(u"Software\\Morvane\\Hanakiro\\hanakiro");
    // Names match regardless of case, though the file keeps them as written.
    EXPECT_TRUE(again.ReadBool(u"position", u"CHECKED", false));
    EXPECT_EQ(again.ReadInteger(u"Position", u"Width", 0), 770);
    EXPECT_EQ(again.ReadInteger(u"Position", u"Height", 630), 630);
    EXPECT_EQ(again.ReadString(u"Font", u"Missing", u"default"), u"default");
    // A trailing backslash names the same key.
    EXPECT_EQ(TRegistryIniFile::PathOf(u"Software\\Morvane\\Hanakiro\\Font\\"),
              config.Path() + "/Software/Morvane/Hanakiro/Font.ini");
}

TEST(RegistryIniFile, BinaryValuesAreMarkedHexadecimal) {
    platform_test::TempConfig config;
    TRegistryIniFile reg(u"Software\\Test");
    // The length is given because the first byte is zero and would otherwise end the string.
    QByteArray bytes("\x00\x01\xAB\xFF", 4);
    reg.WriteBinary(u"S", u"Blob", bytes);
    EXPECT_EQ(reg.ReadString(u"S", u"Blob", u""), u"hex:0001ABFF");
    QByteArray back;
    // A second object reads the value while the writer still exists, so writes do not wait for its
    // destruction.
    ASSERT_TRUE(TRegistryIniFile(u"Software\\Test").ReadBinary(u"S", u"Blob", back));
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(reg.ReadBinary(u"S", u"Missing", back));
}

TEST(IniFile, TextWithLineBreaksAndQuotesRoundTrips) {
    platform_test::TempConfig config;
    // Line breaks, quotes, backslashes, outer blanks and an empty value would each be altered or
    // lost by a plain key=value line reader. The "?" default below tells a missing key from a
    // stored empty one.
    const UnicodeString values[] = {u"two\r\nlines", u"\"quoted\"", u"C:\\path\\x", u"日記", u"", u" padded "};
    {
        TIniFile ini(u"Plain.ini");
        for (std::size_t i = 0; i < std::size(values); ++i)
            ini.WriteString(u"S", u"V" + Utf8ToUtf16(std::to_string(i)), values[i]);
    }
    EXPECT_TRUE(QFileInfo::exists(config.Path() + "/Plain.ini"));
    TIniFile ini(u"Plain.ini");
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(ini.ReadString(u"S", u"V" + Utf8ToUtf16(std::to_string(i)), u"?"), values[i]);
}

TEST(IniFile, DeleteKeyEraseSectionAndIntegerForms) {
    platform_test::TempConfig config;
    TIniFile ini(u"x.ini");
    ini.WriteString(u"A", u"Hex", u"$1F");
    ini.WriteString(u"A", u"Bad", u"12x");
    ini.WriteString(u"B", u"K", u"v");
    // A leading $ marks hexadecimal: 1 * 16 + 15 = 31.
    EXPECT_EQ(ini.ReadInteger(u"A", u"Hex", 0), 31);
    // Text that is not wholly a number gives the default, not the leading 12.
    EXPECT_EQ(ini.ReadInteger(u"A", u"Bad", -1), -1);
    ini.DeleteKey(u"A", u"hex");
    EXPECT_FALSE(ini.ValueExists(u"A", u"Hex"));
    ini.EraseSection(u"b");
    EXPECT_FALSE(TIniFile(u"x.ini").SectionExists(u"B"));
    EXPECT_EQ(TIniFile(u"x.ini").ReadSection(u"A"), std::vector<UnicodeString>{u"Bad"});
}

}  // namespace
}  // namespace platform
