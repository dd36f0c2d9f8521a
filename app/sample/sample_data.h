// A sample data folder for Hanakiro: a month of diary days in Japanese
// (weather, diary text, post sent and received on some days, a picture on
// every fifth day), cash lines with account codes, a few accounts and a
// summary-word list "TekiHist.items" in CP932. The tables are made with the
// program's own creation scripts. The content depends only on the month, so
// tests and screenshots see the same data every time.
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

}  // namespace hanakiro
