// The platform's process-wide number and date format settings: currency,
// separators, date and time formats, month and day names. One instance per
// process; Get returns a copy and Set replaces every field at once, each under
// an internal lock, so readers never see a half-written record. Callers that
// swap the settings for a while and restore them (the engine's table upgrade)
// hold their own lock around the whole swap.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/text.h"

namespace platform {

struct TFormatSettings {
    UnicodeString CurrencyString;
    int32_t CurrencyFormat = 0;
    int32_t NegCurrFormat = 0;
    char16_t ThousandSeparator = u',';
    char16_t DecimalSeparator = u'.';
    int32_t CurrencyDecimals = 0;
    char16_t DateSeparator = u'/';
    UnicodeString ShortDateFormat;
    UnicodeString LongDateFormat;
    char16_t TimeSeparator = u':';
    UnicodeString TimeAMString;
    UnicodeString TimePMString;
    UnicodeString ShortTimeFormat;
    UnicodeString LongTimeFormat;
    std::array<UnicodeString, 12> ShortMonthNames;  // [0] = January
    std::array<UnicodeString, 12> LongMonthNames;
    std::array<UnicodeString, 7> ShortDayNames;     // [0] = Sunday
    std::array<UnicodeString, 7> LongDayNames;

    bool operator==(const TFormatSettings&) const = default;
};

// A copy of the process-wide settings. At start-up they hold the settings of
// the Japanese desktop the programs are made for.
TFormatSettings GetFormatSettings();
void SetFormatSettings(const TFormatSettings& Settings);

}  // namespace platform
