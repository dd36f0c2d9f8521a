// The program-wide values of Hanakiro that every window reads: the data
// folder, the folder of report templates, and the dates of the current diary
// record and of the current cash-list line (days since 30 December 1899).
// GUI thread only.
#pragma once

#include "platform/core/text.h"
#include "platform/db/values/date_time.h"

namespace hanakiro {

class TDtmHanakiro;
class TFormHanakiro;

extern platform::UnicodeString TableFolder;
extern platform::UnicodeString IniFolder;
extern platform::TDateTime DiaryDate;
extern platform::TDateTime ListDate;

// The data module and the main window while they exist (null otherwise).
extern TDtmHanakiro* DtmHanakiro;
extern TFormHanakiro* FormHanakiro;

// Today's date without the time of day.
platform::TDateTime Today();

}  // namespace hanakiro
