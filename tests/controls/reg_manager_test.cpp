/*
 * Checks that settings survive a trip through TRegManager, both to an INI file and to
 * registry-style storage. The fixture declares the same two items in both managers; a test asks
 * FilerFor for an item's TRegFiler, writes or reads through it, and can look at the raw keys by
 * opening the same storage directly with IniFile or RegFile. Undeclared items and empty storage
 * names surface as recorded dialogs, while a text that is no float throws. ComponentTest adds a
 * live window, so that whole widgets can be stored and rebuilt.
 */
#include "controls/reg_mng/reg_manager.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "controls/reg_mng/reg_filer.h"
#include "platform/core/exceptions.h"
#include "platform/core/format_settings.h"
#include "platform/ui/settings/ini_file.h"
#include "tests/platform/ui/support/recording_dialogs.h"
#include "tests/platform/ui/support/temp_config.h"

namespace controls {
namespace {

using platform::TIniFile;
using platform::TRegistryIniFile;

class RegManagerTest : public ::testing::Test {
protected:
    RegManagerTest() {
        Ini.SetRegType(rtIni);
        Ini.SetIniFileName(u"settings.ini");
        Reg.SetRegType(rtReg);
        Reg.SetRegDir(u"Software\\Morvane\\Hanakiro\\Font\\");
        for (TRegManager* m : {&Ini, &Reg}) {
            // Name is what FilerFor searches for; Section and Ident say where the value lies, and
            // DefaultValue is read while nothing is stored there.
            TRegItem* item = m->RegItems().Add();
            item->Name = u"FormHanakiro";
            item->Section = u"Font";
            item->Ident = u"FormHanakiro";
            item->DefaultValue = u"Meiryo UI";
            TRegItem* flag = m->RegItems().Add();
            flag->Name = u"Flag";
            flag->Section = u"S";
            flag->Ident = u"Flag";
            flag->DefaultValue = u"yes";
        }
    }
    // Both helpers must name the same file and key as the constructor, or the checks would look at
    // other storage than the managers write.
    TIniFile IniFile() { return TIniFile(u"settings.ini"); }
    TRegistryIniFile RegFile() { return TRegistryIniFile(u"Software\\Morvane\\Hanakiro\\Font\\"); }

    // Declared before the managers, so both are set up first and are destroyed last.
    platform_test::TempConfig Config;
    platform_test::DialogRecorder Dialogs;
    TRegManager Ini;
    TRegManager Reg;
};

// Gives a repeatable pattern starting 03, 0A, 11. The step of 7 lets no value recur within 256
// bytes, so lost or swapped bytes are noticed.
QByteArray Bytes(int Count) {
    QByteArray b;
    for (int i = 0; i < Count; ++i) b.append(static_cast<char>(i * 7 + 3));
    return b;
}

TEST_F(RegManagerTest, AHundredByteStreamInAnIniFileIsFourHexLines) {
    QBuffer in;
    in.setData(Bytes(100));
    in.open(QIODevice::ReadOnly);
    in.seek(40);  // the whole stream is stored, from position 0
    // The item was declared as FormHanakiro; the search ignores case.
    Ini.FilerFor(u"formhanakiro").WriteStream(in);
    TIniFile file = IniFile();
    // A line holds 32 bytes as 64 hex digits: 100 bytes make three full lines and a fourth with
    // the last 4 bytes. Byte 96 is 96 * 7 + 3 = 675, which is A3 after wrapping at 256.
    EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_c", u""), u"4");
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_d" + platform::Utf8ToUtf16(std::to_string(n)), u"").size(), 64u);
    EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_d3", u""), u"A3AAB1B8");
    EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_d0", u"").substr(0, 6), u"030A11");

    QBuffer out;
    out.open(QIODevice::ReadWrite);
    // ReadStream writes from the buffer's current position, so what is there before it stays.
    out.write("XY");
    Ini.FilerFor(u"FormHanakiro").ReadStream(out);
    EXPECT_EQ(out.data(), QByteArray("XY") + Bytes(100));

    // A shorter stream deletes the surplus lines; an empty one the count too.
    QBuffer small;
    small.setData(Bytes(40));
    small.open(QIODevice::ReadOnly);
    Ini.FilerFor(u"FormHanakiro").WriteStream(small);
    // 40 bytes fill one line of 32 and start a second with 8, so d2 and d3 have to go.
    EXPECT_EQ(IniFile().ReadSection(u"Font"),
              (std::vector<platform::UnicodeString>{u"FormHanakiro_c", u"FormHanakiro_d0", u"FormHanakiro_d1"}));
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    Ini.FilerFor(u"FormHanakiro").WriteStream(empty);
    EXPECT_TRUE(IniFile().ReadSection(u"Font").empty());
}

TEST_F(RegManagerTest, RegistryStreamIsOneBinaryValue) {
    QBuffer in;
    in.setData(Bytes(300));
    in.open(QIODevice::ReadOnly);
    Reg.FilerFor(u"FormHanakiro").WriteStream(in);
    QByteArray stored;
    ASSERT_TRUE(RegFile().ReadBinary(u"Font", u"FormHanakiro", stored));
    EXPECT_EQ(stored, Bytes(300));
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    Reg.FilerFor(u"FormHanakiro").ReadStream(out);
    EXPECT_EQ(out.data(), Bytes(300));

    // Reading a stream never written creates the section key and reads nothing.
    Reg.RegItems().FindItem(u"Flag")->Section = u"NewKey";
    QBuffer none;
    none.open(QIODevice::ReadWrite);
    Reg.FilerFor(u"Flag").ReadStream(none);
    EXPECT_EQ(none.size(), 0);
    EXPECT_TRUE(RegFile().SectionExists(u"NewKey"));
}

TEST_F(RegManagerTest, AnInvalidHexPairReadsZero) {
    {
        TIniFile file = IniFile();
        file.WriteString(u"Font", u"FormHanakiro_c", u"1");
        // The pairs are 41, ZZ, 4g and 42. One bad digit spoils its pair: 4g gives 0, not 4, and
        // the reading goes on with the next pair.
        file.WriteString(u"Font", u"FormHanakiro_d0", u"41ZZ4g42");
    }
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    Ini.FilerFor(u"FormHanakiro").ReadStream(out);
    // The length is passed because the zero bytes would otherwise end the literal.
    EXPECT_EQ(out.data(), QByteArray("A\0\0B", 4));
}

TEST_F(RegManagerTest, DamagedCountsAreCutToTheValuesTheSectionHolds) {
    {
        TIniFile file = IniFile();
        file.WriteString(u"Font", u"FormHanakiro_c", u"2000000000");
        file.WriteString(u"Font", u"FormHanakiro_d0", u"0102");
        // A negative count means no items: Flag_Item0 is not read, and the list passed in still
        // loses its old line.
        file.WriteString(u"S", u"Flag_ItemCount", u"-5");
        file.WriteString(u"S", u"Flag_Item0", u"lost");
    }
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    Ini.FilerFor(u"FormHanakiro").ReadStream(out);
    // Two values in the section: d0 and an empty d1.
    EXPECT_EQ(out.data(), QByteArray("\x01\x02", 2));
    QStringList lines{QStringLiteral("old")};
    Ini.FilerFor(u"Flag").ReadStrings(lines);
    EXPECT_TRUE(lines.isEmpty());

    // A writer over a damaged count does not walk billions of deletions.
    {
        TIniFile file = IniFile();
        file.WriteString(u"S", u"Flag_ItemCount", u"2147483647");
    }
    Ini.FilerFor(u"Flag").WriteStrings({QStringLiteral("a")});
    EXPECT_EQ(IniFile().ReadString(u"S", u"Flag_ItemCount", u""), u"1");
}

TEST_F(RegManagerTest, AShorterListDeletesTheSurplusAndAnEmptyListTheCount) {
    TRegFiler& filer = Reg.FilerFor(u"Flag");
    filer.WriteStrings({"一", "二", "三", "四", "五"});
    EXPECT_EQ(RegFile().ReadSection(u"S").size(), 6u);
    filer.WriteStrings({"A", "B"});
    EXPECT_EQ(RegFile().ReadSection(u"S"),
              (std::vector<platform::UnicodeString>{u"Flag_ItemCount", u"Flag_Item0", u"Flag_Item1"}));
    QStringList back;
    filer.ReadStrings(back);
    EXPECT_EQ(back, (QStringList{"A", "B"}));
    filer.WriteStrings({});
    EXPECT_TRUE(RegFile().ReadSection(u"S").empty());
    filer.ReadStrings(back);
    EXPECT_TRUE(back.isEmpty());
}

TEST_F(RegManagerTest, FontRoundTripsAndAFontNeverWrittenStays) {
    platform::TFont font;
    font.Name = u"Meiryo UI";
    font.Height = -14;
    font.Color = platform::clNavy;
    font.Style = platform::fsBold | platform::fsUnderline;
    font.Charset = platform::SHIFTJIS_CHARSET;
    platform::TFont untouched = font;
    Reg.FilerFor(u"FormHanakiro").ReadFont(untouched);
    EXPECT_EQ(untouched, font);
    // Reading may leave an empty key behind, but no font values may be written.
    EXPECT_FALSE(QFileInfo::exists(TRegistryIniFile::PathOf(Reg.RegDir())) &&
                 !RegFile().ReadSection(u"Font").empty());

    font.Color = 0x00123456;
    Reg.FilerFor(u"FormHanakiro").WriteFont(font);
    TRegistryIniFile file = RegFile();
    EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_FontName", u""), u"Meiryo UI");
    // Height -14 is 14 * 72 / 96 = 10.5 points at 96 dots per inch, rounded to 11. Style 5 below
    // is the bits of bold (1) and underline (4).
    EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_FontSize", u""), u"11");
    EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_FontColor", u""), u"$00123456");
    EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_FontStyle", u""), u"5");
    EXPECT_EQ(file.ReadString(u"Font", u"FormHanakiro_FontCharset", u""), u"128");

    platform::TFont read;
    Reg.FilerFor(u"FormHanakiro").ReadFont(read);
    EXPECT_EQ(read.Name, u"Meiryo UI");
    EXPECT_EQ(read.Size(), 11);
    EXPECT_EQ(read.Color, 0x00123456);
    EXPECT_EQ(read.Style, platform::fsBold | platform::fsUnderline);
    EXPECT_EQ(read.Charset, platform::SHIFTJIS_CHARSET);
    EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(RegManagerTest, AnUndeclaredItemShowsItsErrorReadsNothingAndWritesNothing) {
    // The dialog comes from FilerFor itself, once. The filer it returns can still be called: reads
    // give empty or zero and writes are dropped with no further dialog.
    TRegFiler& filer = Ini.FilerFor(u"Nobody");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, "error");
    EXPECT_EQ(Dialogs.Shown[0].Text, u"[' Nobody '] is invalid.");
    EXPECT_EQ(filer.AsString(), u"");
    EXPECT_EQ(filer.AsInteger(), 0);
    EXPECT_FALSE(filer.AsBoolean());
    EXPECT_EQ(filer.AsFloat(), 0);
    filer.SetAsString(u"x");
    filer.SetAsInteger(5);
    filer.WriteStrings({"a"});
    EXPECT_FALSE(QFileInfo::exists(TIniFile::PathOf(u"settings.ini")));
    EXPECT_EQ(Dialogs.Shown.size(), 1u);
}

TEST_F(RegManagerTest, EmptyStorageNamesShowTheirErrors) {
    Reg.SetRegDir(u"");
    Ini.SetIniFileName(u"");
    // Each access tries the storage anew and shows one dialog: the read and the write on Reg make
    // two, the read on Ini the third. A read still falls back to the default.
    EXPECT_EQ(Reg.FilerFor(u"FormHanakiro").AsString(), u"Meiryo UI");
    Reg.FilerFor(u"FormHanakiro").SetAsString(u"x");
    EXPECT_EQ(Ini.FilerFor(u"FormHanakiro").AsString(), u"Meiryo UI");
    ASSERT_EQ(Dialogs.Shown.size(), 3u);
    EXPECT_EQ(Dialogs.Shown[0].Text, u"can not create Registry object.");
    EXPECT_EQ(Dialogs.Shown[1].Text, u"can not create Registry object.");
    EXPECT_EQ(Dialogs.Shown[2].Text, u"can not create Inifile object.");
    EXPECT_EQ(Dialogs.Shown[2].Kind, "error");
}

TEST_F(RegManagerTest, BooleanIntegerFloatAndStringForms) {
    TRegFiler& filer = Ini.FilerFor(u"Flag");
    EXPECT_TRUE(filer.AsBoolean());  // default "yes" counts as true
    struct Case { const char16_t* Stored; bool Expected; };
    // A stored text is judged by its number: nonzero is true, even -3, and text that is no number
    // is false, TRUE included.
    for (Case c : {Case{u"1", true}, Case{u"0", false}, Case{u"TRUE", false}, Case{u"x", false}, Case{u"-3", true}}) {
        IniFile().WriteString(u"S", u"Flag", c.Stored);
        EXPECT_EQ(filer.AsBoolean(), c.Expected) << platform::Utf16ToUtf8(c.Stored);
    }
    filer.SetAsBoolean(false);
    EXPECT_EQ(IniFile().ReadString(u"S", u"Flag", u""), u"0");
    filer.SetAsInteger(-42);
    EXPECT_EQ(filer.AsInteger(), -42);
    IniFile().WriteString(u"S", u"Flag", u"abc");
    // Text that is no number reads as 0 here, while AsFloat below throws, so its callers have to
    // expect EConvertError.
    EXPECT_EQ(filer.AsInteger(), 0);
    EXPECT_EQ(filer.AsString(), u"abc");
    EXPECT_THROW(filer.AsFloat(), platform::EConvertError);

    // These settings are shared by the whole program, so the old ones are put back at the end for
    // the tests that follow.
    platform::TFormatSettings saved = platform::GetFormatSettings();
    platform::TFormatSettings comma = saved;
    comma.DecimalSeparator = u',';
    platform::SetFormatSettings(comma);
    // 1.25 is exact in binary, so the value read back can be compared for equality. Both
    // directions use the current separator.
    filer.SetAsFloat(1.25L);
    EXPECT_EQ(IniFile().ReadString(u"S", u"Flag", u""), u"1,25");
    EXPECT_EQ(filer.AsFloat(), 1.25L);
    platform::SetFormatSettings(saved);
}

class ComponentTest : public RegManagerTest {
protected:
    ComponentTest() {
        Panel = new QWidget(&Window);
        Panel->setObjectName("Panel");
        Layout = new QVBoxLayout(&Window);
        Layout->addWidget(Panel);
        Edit = new QLineEdit(Panel);
        Edit->setObjectName("Edit");
        Edit->setText("saved text");
        Check = new QCheckBox(Panel);
        Check->setObjectName("Check");
        Check->setChecked(true);
        Window.show();
    }
    // Window owns the widgets as their Qt ancestor and the pointers own nothing. After a
    // successful ReadComponent they still hold the replaced widgets, so the new ones have to be
    // searched for by name.
    QWidget Window;
    QVBoxLayout* Layout;
    QWidget* Panel;
    QLineEdit* Edit;
    QCheckBox* Check;
};

TEST_F(ComponentTest, AComponentWrittenAndReadBackTakesTheOldOnesPlace) {
    Reg.FilerFor(u"FormHanakiro").WriteComponent(Panel);
    Edit->setText("changed");
    Check->setChecked(false);
    QObject* now = Reg.FilerFor(u"FormHanakiro").ReadComponent(Panel);
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, static_cast<QObject*>(Panel));
    auto* panel = Window.findChild<QWidget*>("Panel");
    ASSERT_EQ(panel, now);
    EXPECT_EQ(Window.findChildren<QWidget*>("Panel").size(), 1);
    EXPECT_EQ(Layout->indexOf(panel), 0);
    EXPECT_TRUE(panel->isVisible());
    auto* edit = panel->findChild<QLineEdit*>("Edit");
    auto* check = panel->findChild<QCheckBox*>("Check");
    ASSERT_TRUE(edit && check);
    EXPECT_EQ(edit->text(), "saved text");
    EXPECT_TRUE(check->isChecked());
}

TEST_F(ComponentTest, AFailedReadGivesTheNamesBack) {
    // A stream that is no component stream.
    QBuffer junk;
    junk.setData("not a component");
    junk.open(QIODevice::ReadOnly);
    Reg.FilerFor(u"FormHanakiro").WriteStream(junk);
    // The old panel is returned and keeps its place under its name. The three widgets counted
    // below are Panel, Edit and Check, so nothing half built is left in the window.
    QObject* now = Reg.FilerFor(u"FormHanakiro").ReadComponent(Panel);
    EXPECT_EQ(now, static_cast<QObject*>(Panel));
    EXPECT_EQ(Panel->objectName(), "Panel");
    EXPECT_EQ(Edit->objectName(), "Edit");
    EXPECT_EQ(Check->objectName(), "Check");
    EXPECT_EQ(Window.findChildren<QWidget*>().size(), 3);
}

TEST_F(ComponentTest, AFormIsNeverWritten) {
    // Window has no parent and stands for the form here; the call stores nothing.
    Reg.FilerFor(u"FormHanakiro").WriteComponent(&Window);
    EXPECT_FALSE(RegFile().ValueExists(u"Font", u"FormHanakiro"));
}

}  // namespace
}  // namespace controls
