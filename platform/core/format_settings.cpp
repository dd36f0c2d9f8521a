/*
 * Keeps the process-wide settings as an immutable record behind a shared pointer, guarded by one
 * mutex. The first call to Process builds the record from JapaneseDesktopSettings.
 * GetFormatSettings copies it out, SharedFormatSettings hands out the pointer itself, and
 * SetFormatSettings swaps in a new record.
 */
#include "platform/core/format_settings.h"

#include <memory>
#include <mutex>

#include "platform/core/format_settings_shared.h"

namespace platform {
namespace {

TFormatSettings JapaneseDesktopSettings() {
    TFormatSettings s;
    s.CurrencyString = u"\uFFE5";  // the yen sign the 8-bit code page holds
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 1;
    s.ThousandSeparator = u',';
    s.DecimalSeparator = u'.';
    s.CurrencyDecimals = 0;
    s.DateSeparator = u'/';
    s.ShortDateFormat = u"yyyy/MM/dd";
    // The quotes make the kanji literal text, so 5 March 2024 reads 2024年3月5日, with month and day
    // unpadded.
    s.LongDateFormat = u"yyyy'\u5E74'M'\u6708'd'\u65E5'";
    s.TimeSeparator = u':';
    s.TimeAMString = u"\u5348\u524D";
    s.TimePMString = u"\u5348\u5F8C";
    s.ShortTimeFormat = u"H:mm";
    s.LongTimeFormat = u"H:mm:ss";
    static const char16_t* const kMonthNumbers[12] = {u"1", u"2", u"3", u"4", u"5", u"6",
                                                      u"7", u"8", u"9", u"10", u"11", u"12"};
    for (int i = 0; i < 12; ++i) {
        s.ShortMonthNames[i] = kMonthNumbers[i];
        s.LongMonthNames[i] = UnicodeString(kMonthNumbers[i]) + u"\u6708";
    }
    // Sunday to Saturday: 日 月 火 水 木 金 土
    static const char16_t kDayChars[7] = {0x65E5, 0x6708, 0x706B, 0x6C34, 0x6728, 0x91D1, 0x571F};
    for (int i = 0; i < 7; ++i) {
        s.ShortDayNames[i] = UnicodeString(1, kDayChars[i]);
        // Index 0 gives 日 as the short name and 日曜日 as the long one.
        s.LongDayNames[i] = UnicodeString(1, kDayChars[i]) + u"\u66DC\u65E5";
    }
    return s;
}

struct ProcessSettings {
    std::mutex lock;
    // Replaced whole by Set, never changed in place, so a reader may keep
    // the record it was handed.
    std::shared_ptr<const TFormatSettings> settings = std::make_shared<const TFormatSettings>(JapaneseDesktopSettings());
};

ProcessSettings& Process() {
    // Built on the first call, under the language's own guard against racing threads.
    static ProcessSettings process;
    return process;
}

}  // namespace

TFormatSettings GetFormatSettings() {
    auto& p = Process();
    std::lock_guard<std::mutex> guard(p.lock);
    return *p.settings;
}

std::shared_ptr<const TFormatSettings> SharedFormatSettings() {
    auto& p = Process();
    std::lock_guard<std::mutex> guard(p.lock);
    // Shared ownership keeps this record alive for the caller after a later Set replaces it.
    return p.settings;
}

void SetFormatSettings(const TFormatSettings& Settings) {
    auto& p = Process();
    // Copied before the lock is taken, so readers wait only for the pointer swap, and a failed
    // allocation leaves the old record standing.
    auto replacement = std::make_shared<const TFormatSettings>(Settings);
    std::lock_guard<std::mutex> guard(p.lock);
    p.settings = std::move(replacement);
}

}  // namespace platform
