/*
 * Defines the program-wide values and takes today's date from the local clock.
 */
#include "app/data/program_values.h"

#include <ctime>

namespace hanakiro {

platform::UnicodeString TableFolder;
platform::UnicodeString IniFolder;
platform::TDateTime DiaryDate = 0;
platform::TDateTime ListDate = 0;
TDtmHanakiro* DtmHanakiro = nullptr;
TFormHanakiro* FormHanakiro = nullptr;

platform::TDateTime Today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 mean January 2025.
    return platform::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace hanakiro
