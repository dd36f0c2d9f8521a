// The engine's locales: one TVORKELLocale per locale the engine offers (ID,
// full name, abbreviated name and its character map), owned by the engine
// manager's locale list, and TVORKELLocaleSettings, the process-wide number
// and date format settings as one record of 8-bit texts. The list operations
// are the engine manager's (engine_manager.h).
//
// The list is read without a lock: only Initialize and Reset change it. A
// character map is built once, on first use, safely between threads; the map
// returned lives as long as its locale.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorkelen {

class TVORKELEngineManager;

// Entries 0 to 31 are the characters 0 to 31; entries 32 to 255 are the
// characters 32 to 255 in the locale's collation order.
using TVORKELLocaleCharMap = std::array<uint8_t, 256>;
using pVORKELLocaleCharMap = const TVORKELLocaleCharMap*;

class TVORKELLocale {
public:
    explicit TVORKELLocale(TVORKELEngineManager* Owner, int32_t ID = 0, std::string Name = {},
                           std::string ShortName = {});
    TVORKELLocale(const TVORKELLocale&) = delete;
    TVORKELLocale& operator=(const TVORKELLocale&) = delete;

    TVORKELEngineManager* EngineManager() const { return FEngineManager; }
    int32_t ID() const { return FID; }
    // Full name: the locale constant of SQL and of the components.
    const std::string& Name() const { return FName; }
    // Abbreviated language name.
    const std::string& ShortName() const { return FShortName; }
    // The collation map, built on the first call.
    pVORKELLocaleCharMap GetCharMap();

private:
    TVORKELEngineManager* FEngineManager;
    int32_t FID;
    std::string FName;
    std::string FShortName;
    TVORKELLocaleCharMap FCharMap{};
    std::atomic<bool> FCharMapBuilt{false};
    std::mutex FCharMapSection;
};

// The process-wide format settings, texts in the engine's 8-bit code page.
// Month names: [0] = January; day names: [0] = Sunday.
struct TVORKELLocaleSettings {
    std::string CurrencyString;
    int32_t CurrencyFormat = 0;
    int32_t NegCurrFormat = 0;
    char ThousandSeparator = 0;
    char DecimalSeparator = 0;
    int32_t CurrencyDecimals = 0;
    char DateSeparator = 0;
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = 0;
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;
    std::array<std::string, 7> LongDayNames;

    bool operator==(const TVORKELLocaleSettings&) const = default;
};

}  // namespace vorkelen

namespace vorkelen {

// Swaps the process-wide format settings to the defaults of a locale for the
// guard's lifetime: takes the engine manager's locale section, saves the
// settings and sets the locale's defaults; the destructor restores the saved
// settings and leaves the section, also when an exception passes.
class TVORKELLocaleSettingsSwap {
public:
    TVORKELLocaleSettingsSwap(TVORKELEngineManager& EngineManager, int32_t LocaleID);
    ~TVORKELLocaleSettingsSwap();
    TVORKELLocaleSettingsSwap(const TVORKELLocaleSettingsSwap&) = delete;
    TVORKELLocaleSettingsSwap& operator=(const TVORKELLocaleSettingsSwap&) = delete;

private:
    TVORKELEngineManager& FEngineManager;
    TVORKELLocaleSettings FSaved;
};

}  // namespace vorkelen
