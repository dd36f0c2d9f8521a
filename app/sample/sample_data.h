// A sample data folder for Hanakiro: a month (or the days since the first of
// last month) of diary days in Japanese
// (weather, diary text, post sent and received on some days, a picture on
// every fifth day), cash lines with account codes, a few accounts and a
// summary-word list "TekiHist.items" in CP932. The tables are made with the
// program's own creation scripts. The content depends only on the month, so
// tests and screenshots see the same data every time. The sample profile's
// INI folder holds the template of the picture print variant, so that
// printing that variant on the sample data carries the days' pictures.
#pragma once

#include "platform/core/text.h"

namespace hanakiro {

struct TSampleDataCounts {
    int Days = 0;
    int CashLines = 0;
    int Accounts = 0;
    int Pictures = 0;
};

// Fills Folder (created when missing; its tables must not exist yet) with
// the days of Month of Year. Throws on failure.
TSampleDataCounts MakeSampleData(const platform::UnicodeString& Folder, int Year = 2024, int Month = 5);
// The same for the days from the first of the month before Today's up to
// Today, so that Hanakiro, which opens on today, shows a filled day.
TSampleDataCounts MakeRecentSampleData(const platform::UnicodeString& Folder, double Today);

// The template file of the picture variant, in the INI folder.
inline constexpr const char16_t* kPictureTemplateName = u"日記金銭画像印刷.fr3";

// Writes the picture variant's template (the diary-and-cash layout with the
// day's picture) into IniFolder, created when missing. Throws on failure.
void MakeSampleTemplates(const platform::UnicodeString& IniFolder);

}  // namespace hanakiro
