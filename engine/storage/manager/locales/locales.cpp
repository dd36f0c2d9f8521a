// The engine manager's locale list: building it from the engine's locale
// table, finding locales by ID and by name, and each locale's character map.
#include <algorithm>
#include <numeric>

#include "engine/storage/support/text/collation.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/locale_table.h"

namespace vorkelen {
namespace {

constexpr int32_t kGermanGermanyID = 0x0407;
// The German ID plus 0x10000, so the phone book order is a list entry with its own ID beside
// German (Germany).
constexpr int32_t kGermanPhoneBookID = 0x10407;

TVORKELLocaleCharMap IdentityCharMap() {
    TVORKELLocaleCharMap map;
    // Entry i holds the value i, from 0 to 255.
    std::iota(map.begin(), map.end(), uint8_t{0});
    return map;
}

// The user locale's case-sensitive comparison of two locale names.
int CompareLocaleNames(const TVORKELLocale& a, const TVORKELLocale& b) {
    return vorkellb::CompareLocaleText(vorkellb::UserDefaultLocaleID, a.Name().c_str(), b.Name().c_str(), false, 0);
}

// The user locale's comparison with letter case ignored.
bool SameLocaleNameNoCase(const std::string& a, const std::string& b) {
    return vorkellb::CompareLocaleText(vorkellb::UserDefaultLocaleID, a.c_str(), b.c_str(), true, 0) == 0;
}

}  // namespace

// ---- TVORKELLocale --------------------------------------------------------------

TVORKELLocale::TVORKELLocale(TVORKELEngineManager* Owner, int32_t ID, std::string Name, std::string ShortName)
    : FEngineManager(Owner), FID(ID), FName(std::move(Name)), FShortName(std::move(ShortName)) {}

pVORKELLocaleCharMap TVORKELLocale::GetCharMap() {
    // The fast path without the lock: acquire pairs with the release store below, so a thread that
    // sees true also sees the finished map. The map is not written again after that.
    if (FCharMapBuilt.load(std::memory_order_acquire)) return &FCharMap;
    std::lock_guard<std::mutex> guard(FCharMapSection);
    // Checked again under the lock, because another thread may have built the map while this one
    // waited. The mutex already orders the accesses, so relaxed is enough.
    if (!FCharMapBuilt.load(std::memory_order_relaxed)) {
        TVORKELLocaleCharMap map = IdentityCharMap();
        if (FID != 0) {
            // Characters that compare equal stay next to each other, in byte order.
            const int32_t id = FID;
            // The map leads from position to character, not from character to rank: entry 32 holds
            // the character that sorts first. Should 'A' (65) and 'a' (97) compare equal, 65 stays
            // ahead of 97.
            std::stable_sort(map.begin() + 32, map.end(), [id](uint8_t a, uint8_t b) {
                return vorkellb::CompareLocaleChars(id, static_cast<char>(a), static_cast<char>(b)) < 0;
            });
        }
        // Copied only when complete, so an exception while sorting leaves the flag false and the
        // next call builds the map anew.
        FCharMap = map;
        FCharMapBuilt.store(true, std::memory_order_release);
    }
    return &FCharMap;
}

// ---- The locale list --------------------------------------------------------------

void TVORKELEngineManager::PopulateLocales() {
    // Destroys the old locales together with their character maps, so map pointers handed out
    // earlier become invalid.
    FLocaleList.clear();
    for (const vorkellb::TVORKELLocaleTableEntry& entry : vorkellb::LocaleTableEntries()) {
        if (entry.AbbreviatedName == nullptr || entry.AbbreviatedName[0] == '\0') continue;
        const auto id = static_cast<int32_t>(entry.LocaleID);
        FLocaleList.push_back(std::make_unique<TVORKELLocale>(this, id, entry.LanguageName, entry.AbbreviatedName));
        if (id == kGermanGermanyID) {
            FLocaleList.push_back(
                std::make_unique<TVORKELLocale>(this, kGermanPhoneBookID, "German (German Phone Book)", "DEP"));
        }
    }
    // Entries with equal names keep the order in which they were added.
    std::stable_sort(FLocaleList.begin(), FLocaleList.end(),
                     [](const std::unique_ptr<TVORKELLocale>& a, const std::unique_ptr<TVORKELLocale>& b) {
                         return CompareLocaleNames(*a, *b) < 0;
                     });
    // Inserted after the sort so that locale 0 is first whatever its name; GetLocaleCharMap relies
    // on this for its fallback.
    FLocaleList.insert(FLocaleList.begin(), std::make_unique<TVORKELLocale>(this, 0, "ANSI Standard", "ANSI"));
}

bool TVORKELEngineManager::IsValidLocale(int32_t LocaleID) const {
    // Asks the table rather than the list, so it does not depend on PopulateLocales having run.
    return LocaleID == 0 || vorkellb::FindLocaleTableEntry(static_cast<uint32_t>(LocaleID)) != nullptr;
}

bool TVORKELEngineManager::IsValidLocaleConstant(const std::string& LocaleConstant) const {
    return std::any_of(FLocaleList.begin(), FLocaleList.end(), [&](const std::unique_ptr<TVORKELLocale>& locale) {
        return SameLocaleNameNoCase(locale->Name(), LocaleConstant);
    });
}

int32_t TVORKELEngineManager::ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
    for (const auto& locale : FLocaleList) {
        if (SameLocaleNameNoCase(locale->Name(), LocaleConstant)) return locale->ID();
    }
    // 0 is also the ID of the ANSI locale, so only IsValidLocaleConstant tells an unknown name
    // from that one.
    return 0;
}

std::string TVORKELEngineManager::ConvertIDToLocaleConstant(int32_t LocaleID) const {
    for (const auto& locale : FLocaleList) {
        if (locale->ID() == LocaleID) return locale->Name();
    }
    // An unknown ID gives an empty name.
    return {};
}

pVORKELLocaleCharMap TVORKELEngineManager::GetLocaleCharMap(int32_t LocaleID) const {
    if (FLocaleList.empty()) {  // not activated: locale 0 alone
        // Shared by all callers and kept until the program ends, so the returned pointer does not
        // depend on a locale.
        static const TVORKELLocaleCharMap identity = IdentityCharMap();
        return &identity;
    }
    // The first entry is locale 0, so an ID not in the list gets the identity map.
    pVORKELLocaleCharMap fallback = FLocaleList.front()->GetCharMap();
    for (const auto& locale : FLocaleList) {
        if (locale->ID() == LocaleID) return locale->GetCharMap();
    }
    return fallback;
}

void TVORKELEngineManager::GetLocaleNames(platform::TStringList& List) const {
    List.Clear();
    for (const auto& locale : FLocaleList) {
        // The object slot carries the ID itself, widened to pointer size; it must be cast back and
        // never dereferenced or freed.
        List.AddObject(locale->Name(), reinterpret_cast<void*>(static_cast<intptr_t>(locale->ID())));
    }
}

}  // namespace vorkelen
