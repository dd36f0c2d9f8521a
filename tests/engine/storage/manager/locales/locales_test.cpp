/*
 * Checks how the engine manager lists locales, translates between their IDs and names, builds
 * character maps, and fills, applies and restores locale settings. The tests share one fixture,
 * which initializes a manager before each test and offers a helper that returns a locale's
 * defaults by value. ID 0 is the fixed baseline and 0x7777 plays the part of an ID the manager
 * does not know. The last two tests change the platform's format settings, so they keep a copy
 * from before: one puts it back by hand, the other expects the swap object to have done it.
 */
#include "engine/storage/manager/locales/locales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "engine/storage/support/text/collation.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/locale_table.h"
#include "platform/core/format_settings.h"
#include "platform/core/string_list.h"
#include "platform/core/text.h"

namespace vorkelen {
namespace {

class Locales : public ::testing::Test {
protected:
    void SetUp() override { manager.Initialize("vorkel.lck"); }

    // Returns the filled structure by value, so a test can hold the defaults of several locales
    // side by side and compare them.
    TVORKELLocaleSettings Defaults(int32_t id) {
        TVORKELLocaleSettings s;
        manager.GetDefaultLocaleSettings(id, s);
        return s;
    }

    TVORKELEngineManager manager;
};

// Expected texts are written in UTF-8 here while the settings hold ANSI code page strings, so they
// are converted before a comparison byte for byte.
std::string Ansi(std::string_view utf8) { return platform::Utf8ToAnsi(utf8); }

TEST_F(Locales, ListStartsWithAnsiStandardAndIsSortedByName) {
    platform::TStringList names;
    // A stale entry goes in first: if GetLocaleNames appended instead of clearing, index 0 and the
    // count checked below would both be wrong.
    names.Add("left over");
    manager.GetLocaleNames(names);
    ASSERT_GT(names.Count(), 2);
    EXPECT_EQ(names[0], "ANSI Standard");
    // The object slot of an entry carries the locale ID, and LocaleIDOfObject turns it back into a
    // number.
    EXPECT_EQ(TVORKELEngineManager::LocaleIDOfObject(names.GetObject(0)), 0);
    EXPECT_EQ(manager.LocaleList()[0]->ShortName(), "ANSI");
    ASSERT_EQ(static_cast<std::size_t>(names.Count()), manager.LocaleList().size());
    for (int i = 1; i < names.Count(); ++i) {
        EXPECT_EQ(TVORKELEngineManager::LocaleIDOfObject(names.GetObject(i)), manager.LocaleList()[i]->ID());
        // Entry 0 is pinned to the front outside the sort order, so the first pair compared is 1
        // and 2. The ID check above still covers entry 1.
        if (i < 2) continue;
        EXPECT_LT(vorkellb::CompareLocaleText(vorkellb::UserDefaultLocaleID, names[i - 1].c_str(), names[i].c_str(),
                                              false, 0),
                  0)
            << names[i - 1] << " / " << names[i];
    }
    // Every language of the engine's table is offered, and the German phone book besides.
    EXPECT_EQ(static_cast<std::size_t>(names.Count()), vorkellb::LocaleTableEntries().size() + 2);
}

TEST_F(Locales, GermanBringsThePhoneBookSortWithIt) {
    const auto& list = manager.LocaleList();
    // 0x10407 is the German ID 0x0407 with sort 1 in the bits above the low 16, so it is a locale
    // of its own in the list.
    const auto it = std::find_if(list.begin(), list.end(), [](const auto& l) { return l->ID() == 0x10407; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ((*it)->Name(), "German (German Phone Book)");
    EXPECT_EQ((*it)->ShortName(), "DEP");
    EXPECT_EQ((*it)->EngineManager(), &manager);
}

TEST_F(Locales, LocalesAreFoundByIDAndByNameWithCaseIgnored) {
    EXPECT_EQ(manager.ConvertIDToLocaleConstant(0), "ANSI Standard");
    EXPECT_EQ(manager.ConvertLocaleConstantToID("ansi standard"), 0);
    EXPECT_EQ(manager.ConvertIDToLocaleConstant(0x0411), "Japanese");
    EXPECT_EQ(manager.ConvertLocaleConstantToID("JAPANESE"), 0x0411);
    EXPECT_EQ(manager.ConvertLocaleConstantToID("German (German Phone Book)"), 0x10407);
    // An unknown name gives 0, which is also the ID of ANSI Standard. A caller that must tell the
    // two apart has to ask IsValidLocaleConstant.
    EXPECT_EQ(manager.ConvertLocaleConstantToID("Klingon"), 0);
    EXPECT_EQ(manager.ConvertIDToLocaleConstant(0x7777), "");

    EXPECT_TRUE(manager.IsValidLocaleConstant("english (united states)"));
    EXPECT_FALSE(manager.IsValidLocaleConstant("ANSI"));  // short names do not count
    EXPECT_FALSE(manager.IsValidLocaleConstant("JPN"));

    EXPECT_TRUE(manager.IsValidLocale(0));
    EXPECT_TRUE(manager.IsValidLocale(0x0411));
    EXPECT_TRUE(manager.IsValidLocale(0x10407));
    EXPECT_FALSE(manager.IsValidLocale(0x7777));
}

TEST_F(Locales, CharMapOfLocaleZeroAndOfUnknownIDsIsTheIdentity) {
    TVORKELLocaleCharMap identity;
    std::iota(identity.begin(), identity.end(), uint8_t{0});
    pVORKELLocaleCharMap zero = manager.GetLocaleCharMap(0);
    EXPECT_EQ(*zero, identity);
    // The pointers are compared, not the contents: an unknown ID shares the map of locale zero
    // instead of getting an equal copy.
    EXPECT_EQ(manager.GetLocaleCharMap(0x7777), zero);
}

TEST_F(Locales, CharMapPutsCharactersInTheLocaleOrder) {
    pVORKELLocaleCharMap map = manager.GetLocaleCharMap(0x0409);
    EXPECT_EQ(manager.GetLocaleCharMap(0x0409), map);  // built once
    for (int i = 0; i < 32; ++i) EXPECT_EQ((*map)[i], i);
    // Sorting a copy of the last 224 entries must give 32, 33 and so on up to 255. A lost or
    // doubled character would shift that sequence.
    std::vector<uint8_t> rest(map->begin() + 32, map->end());
    std::sort(rest.begin(), rest.end());
    for (int i = 0; i < 224; ++i) ASSERT_EQ(rest[i], 32 + i) << "not a permutation of 32 to 255";
    // Neighbours may compare as equal, hence the test for less or equal. The loop ends at 254
    // because it also reads entry i + 1.
    for (int i = 32; i < 255; ++i) {
        EXPECT_LE(vorkellb::CompareLocaleChars(0x0409, static_cast<char>((*map)[i]), static_cast<char>((*map)[i + 1])),
                  0)
            << i;
    }
    // The map goes from position to character, so the rank of a character is found by searching
    // for it.
    const auto position = [&](char c) { return std::find(map->begin(), map->end(), uint8_t(c)) - map->begin(); };
    EXPECT_LT(position('9'), position('a'));
    EXPECT_LT(position('a'), position('B'));  // letters before case: a A b B
    EXPECT_LT(position('A'), position('b'));
}

TEST_F(Locales, CharMapsBuildSafelyFromSeveralThreads) {
    std::vector<pVORKELLocaleCharMap> maps(4);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector sized beforehand, so the test adds no race of
    // its own. All four ask for a locale this test has not used yet, which lets their first builds
    // overlap.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { maps[t] = manager.GetLocaleCharMap(0x0407); });
    for (auto& thread : threads) thread.join();
    for (int t = 1; t < 4; ++t) EXPECT_EQ(maps[t], maps[0]);
}

TEST_F(Locales, LocaleZeroDefaultsAreFixed) {
    const TVORKELLocaleSettings s = Defaults(0);
    EXPECT_EQ(s.CurrencyString, "");
    EXPECT_EQ(s.CurrencyFormat, 0);
    EXPECT_EQ(s.NegCurrFormat, 0);
    EXPECT_EQ(s.ThousandSeparator, ',');
    EXPECT_EQ(s.DecimalSeparator, '.');
    EXPECT_EQ(s.CurrencyDecimals, 2);
    EXPECT_EQ(s.DateSeparator, '-');
    // Locale zero writes months as lower-case mm, while the formats expected for Japanese and US
    // English keep upper-case MM. The comparison sees that difference.
    EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
    EXPECT_EQ(s.TimeSeparator, ':');
    EXPECT_EQ(s.TimeAMString, "AM");
    EXPECT_EQ(s.TimePMString, "PM");
    EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
    // Month arrays start at January and day arrays at Sunday, both with index 0, so 11 is December
    // and 6 is Saturday.
    EXPECT_EQ(s.ShortMonthNames[0], "Jan");
    EXPECT_EQ(s.ShortMonthNames[11], "Dec");
    EXPECT_EQ(s.LongMonthNames[8], "September");
    EXPECT_EQ(s.ShortDayNames[0], "Sun");
    EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST_F(Locales, DefaultsOfALocaleComeFromItsLocaleData) {
    const TVORKELLocaleSettings ja = Defaults(0x0411);
    EXPECT_EQ(ja.ShortDateFormat, "yyyy/MM/dd");
    EXPECT_EQ(ja.DateSeparator, '/');
    EXPECT_EQ(ja.DecimalSeparator, '.');
    EXPECT_EQ(ja.ThousandSeparator, ',');
    EXPECT_EQ(ja.TimeSeparator, ':');
    EXPECT_EQ(ja.CurrencyDecimals, 0);
    EXPECT_EQ(ja.ShortTimeFormat, "h:mm");  // 24-hour clock, no leading zero
    EXPECT_EQ(ja.LongTimeFormat, "h:mm:ss");
    EXPECT_EQ(ja.TimeAMString, Ansi("午前"));
    EXPECT_EQ(ja.LongMonthNames[0], Ansi("1月"));
    EXPECT_EQ(ja.LongDayNames[0], Ansi("日曜日"));
    // The four letters of yyyy fill bytes 0 to 3, so the year sign has to begin at byte 4. The
    // rest of the format is left open.
    EXPECT_EQ(ja.LongDateFormat.find(Ansi("年")), 4u);

    const TVORKELLocaleSettings de = Defaults(0x0407);
    EXPECT_EQ(de.DecimalSeparator, ',');
    EXPECT_EQ(de.ThousandSeparator, '.');
    EXPECT_EQ(de.DateSeparator, '.');
    EXPECT_EQ(de.ShortTimeFormat, "hh:mm");  // 24-hour clock with leading zeros
    EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(de.CurrencyFormat, 3);  // "1 €"
    EXPECT_EQ(de.LongDayNames[1], "Montag");

    const TVORKELLocaleSettings us = Defaults(0x0409);
    EXPECT_EQ(us.CurrencyString, "$");
    EXPECT_EQ(us.CurrencyFormat, 0);
    EXPECT_EQ(us.NegCurrFormat, 1);  // "-$1"
    EXPECT_EQ(us.CurrencyDecimals, 2);
    // The AMPM suffix marks a 12-hour clock; the two 24-hour locales above have formats without
    // it.
    EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
    EXPECT_EQ(us.TimeAMString, "AM");
    EXPECT_EQ(us.LongDateFormat, "dddd, MMMM d, yyyy");
    EXPECT_EQ(us.ShortMonthNames[4], "May");
    EXPECT_EQ(us.ShortDayNames[3], "Wed");
}

TEST_F(Locales, UnknownLocaleGetsEveryFallback) {
    // These fallbacks are not the defaults of locale zero: the currency is "$" instead of empty,
    // the decimals are 0 instead of 2, and the date separator is a slash instead of a hyphen.
    const TVORKELLocaleSettings s = Defaults(0x7777);
    EXPECT_EQ(s.CurrencyString, "$");
    EXPECT_EQ(s.CurrencyDecimals, 0);
    EXPECT_EQ(s.DateSeparator, '/');
    EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
    EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");
    EXPECT_EQ(s.LongMonthNames[0], "January");
    EXPECT_EQ(s.ShortDayNames[6], "Sat");
}

TEST_F(Locales, SettingsWrittenAreReadBackUnchanged) {
    // SetLocaleSettings changes format settings that the next test reads as well, so they are
    // saved here and put back at the end. The checks in between use EXPECT, which lets a failing
    // test still reach the restoring line.
    const platform::TFormatSettings before = platform::GetFormatSettings();
    const TVORKELLocaleSettings ja = Defaults(0x0411);
    manager.SetLocaleSettings(ja);
    TVORKELLocaleSettings read;
    manager.GetLocaleSettings(read);
    EXPECT_EQ(read, ja);
    // The engine's structure holds ANSI strings and the platform's settings UTF-16, so the
    // Japanese AM text must have been converted on the way.
    EXPECT_EQ(platform::GetFormatSettings().TimeAMString, u"\u5348\u524D");
    platform::SetFormatSettings(before);
}

TEST_F(Locales, SwapRestoresTheSettingsAlsoWhenAnExceptionPasses) {
    const platform::TFormatSettings before = platform::GetFormatSettings();
    TVORKELLocaleSettings original;
    manager.GetLocaleSettings(original);
    // If the current settings already equalled those of locale zero, a swap that did nothing would
    // pass too.
    ASSERT_NE(original, Defaults(0));
    try {
        // The constructor applies the defaults of locale 0. The exception thrown below leaves this
        // block, which runs the destructor, and that has to bring the old settings back.
        TVORKELLocaleSettingsSwap swap(manager, 0);
        TVORKELLocaleSettings inside;
        manager.GetLocaleSettings(inside);
        EXPECT_EQ(inside, Defaults(0));
        EXPECT_EQ(platform::GetFormatSettings().ShortDateFormat, u"yyyy-mm-dd");
        throw std::runtime_error("upgrade failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(platform::GetFormatSettings(), before);
    // The locale section was left: another thread can take it.
    std::thread other([&] {
        // A second thread takes the section because one that its owner may enter again would let
        // this thread in even if it were still held. A section left locked would show as a hang in
        // the join.
        manager.LockLocaleSettings();
        manager.UnlockLocaleSettings();
    });
    other.join();
}

}  // namespace
}  // namespace vorkelen
