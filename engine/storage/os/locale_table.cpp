/*
 * Resolves a locale id to a row of one of two constant arrays: one for plain language ids, one for
 * ids that carry a sort id in their upper 16 bits. Those upper bits pick the array, and a binary
 * search then runs over it. The search depends on strictly ascending ids, which is checked at
 * compile time for both arrays, so a misplaced row stops the build. The spans and pointers handed
 * out refer to the arrays themselves.
 */
#include "engine/storage/os/locale_table.h"

#include <algorithm>

namespace vorkellb {
namespace {

// Names as an English Windows reports them. Keep the rows in ascending id
// order; FindLocaleTableEntry searches them by halves.
constexpr TVORKELLocaleTableEntry kLanguages[] = {
    {0x0401, "Arabic (Saudi Arabia)", "ARA", "ar_SA"},
    {0x0402, "Bulgarian", "BGR", "bg_BG"},
    {0x0403, "Catalan", "CAT", "ca_ES"},
    {0x0404, "Chinese (Taiwan)", "CHT", "zh_TW"},
    {0x0405, "Czech", "CSY", "cs_CZ"},
    {0x0406, "Danish", "DAN", "da_DK"},
    {0x0407, "German (Germany)", "DEU", "de_DE"},
    {0x0408, "Greek", "ELL", "el_GR"},
    {0x0409, "English (United States)", "ENU", "en_US"},
    {0x040A, "Spanish (Traditional Sort)", "ESP", "es_ES@collation=traditional"},
    {0x040B, "Finnish", "FIN", "fi_FI"},
    {0x040C, "French (France)", "FRA", "fr_FR"},
    {0x040D, "Hebrew", "HEB", "he_IL"},
    {0x040E, "Hungarian", "HUN", "hu_HU"},
    {0x040F, "Icelandic", "ISL", "is_IS"},
    {0x0410, "Italian (Italy)", "ITA", "it_IT"},
    {0x0411, "Japanese", "JPN", "ja_JP"},
    {0x0412, "Korean", "KOR", "ko_KR"},
    {0x0413, "Dutch (Netherlands)", "NLD", "nl_NL"},
    {0x0414, "Norwegian (Bokmal)", "NOR", "nb_NO"},
    {0x0415, "Polish", "PLK", "pl_PL"},
    {0x0416, "Portuguese (Brazil)", "PTB", "pt_BR"},
    {0x0418, "Romanian", "ROM", "ro_RO"},
    {0x0419, "Russian", "RUS", "ru_RU"},
    {0x041A, "Croatian", "HRV", "hr_HR"},
    {0x041B, "Slovak", "SKY", "sk_SK"},
    {0x041D, "Swedish", "SVE", "sv_SE"},
    {0x041E, "Thai", "THA", "th_TH"},
    {0x041F, "Turkish", "TRK", "tr_TR"},
    {0x0421, "Indonesian", "IND", "id_ID"},
    {0x0422, "Ukrainian", "UKR", "uk_UA"},
    {0x0424, "Slovenian", "SLV", "sl_SI"},
    {0x0425, "Estonian", "ETI", "et_EE"},
    {0x0426, "Latvian", "LVI", "lv_LV"},
    {0x0427, "Lithuanian", "LTH", "lt_LT"},
    {0x042A, "Vietnamese", "VIT", "vi_VN"},
    {0x0804, "Chinese (PRC)", "CHS", "zh_CN"},
    {0x0807, "German (Switzerland)", "DES", "de_CH"},
    {0x0809, "English (United Kingdom)", "ENG", "en_GB"},
    {0x080A, "Spanish (Mexico)", "ESM", "es_MX"},
    {0x080C, "French (Belgium)", "FRB", "fr_BE"},
    {0x0810, "Italian (Switzerland)", "ITS", "it_CH"},
    {0x0813, "Dutch (Belgium)", "NLB", "nl_BE"},
    {0x0816, "Portuguese (Portugal)", "PTG", "pt_PT"},
    {0x0C04, "Chinese (Hong Kong S.A.R.)", "ZHH", "zh_HK"},
    {0x0C07, "German (Austria)", "DEA", "de_AT"},
    {0x0C09, "English (Australia)", "ENA", "en_AU"},
    {0x0C0A, "Spanish (International Sort)", "ESN", "es_ES"},
    {0x0C0C, "French (Canada)", "FRC", "fr_CA"},
    {0x1004, "Chinese (Singapore)", "ZHI", "zh_SG"},
    {0x1009, "English (Canada)", "ENC", "en_CA"},
    {0x100C, "French (Switzerland)", "FRS", "fr_CH"},
    {0x1409, "English (New Zealand)", "ENZ", "en_NZ"},
    {0x1809, "English (Ireland)", "ENI", "en_IE"},
};

// A row belongs here only with a nonzero sort id: 0x10407 is sort id 1 above language id 0x0407.
// FindLocaleTableEntry would look for an id without one in kLanguages instead.
constexpr TVORKELLocaleTableEntry kSortVariants[] = {
    {0x10407, "German (German Phone Book)", "DEP", "de_DE@collation=phonebook"},
};

// Equal neighbours fail as well, so a duplicated id is refused like a misplaced one. With a single
// row there is no pair to compare and the check passes.
constexpr bool AscendingIds(std::span<const TVORKELLocaleTableEntry> rows) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i - 1].LocaleID >= rows[i].LocaleID) return false;
    }
    return true;
}
static_assert(AscendingIds(kLanguages) && AscendingIds(kSortVariants));

const TVORKELLocaleTableEntry* FindIn(std::span<const TVORKELLocaleTableEntry> rows, uint32_t id) {
    auto it = std::lower_bound(rows.begin(), rows.end(), id,
                               [](const TVORKELLocaleTableEntry& e, uint32_t v) { return e.LocaleID < v; });
    // The search stops at the first id that is not below the wanted one, so a hit must still be
    // confirmed: 0x0417 stops at the row of 0x0418 and yields null. An id above the last row gives
    // end(), which has to be ruled out before it is dereferenced.
    return it != rows.end() && it->LocaleID == id ? &*it : nullptr;
}

}  // namespace

std::span<const TVORKELLocaleTableEntry> LocaleTableEntries() { return kLanguages; }

std::span<const TVORKELLocaleTableEntry> LocaleSortVariantEntries() { return kSortVariants; }

const TVORKELLocaleTableEntry* FindLocaleTableEntry(uint32_t LocaleID) {
    if (LocaleID == 0) return nullptr;
    // 0x0407 shifts to 0 and is sought among the languages, 0x10407 shifts to 1 and is sought
    // among the variants. An unlisted sort id such as 0x20407 yields null and does not fall back
    // to its language.
    return (LocaleID >> 16) == 0 ? FindIn(kLanguages, LocaleID) : FindIn(kSortVariants, LocaleID);
}

}  // namespace vorkellb
