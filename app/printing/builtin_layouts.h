// The two built-in report layouts of the diary program: the diary report
// (the days with their diary text) and the diary-and-cash report (each day
// followed by its cash lines). They print from the report data sets named
// "frxDBDatasetDiary" and "frxDBDatasetKinsen"; the reports' scripts are
// empty. A template loaded later replaces a layout for the rest of the run.
#pragma once

#include "platform/ui/report/report.h"

namespace hanakiro {

void BuildDiaryLayout(platform::TReport& Report);
void BuildDiaryKinsenLayout(platform::TReport& Report);
// The diary-and-cash layout with the day's picture below its diary text:
// the layout of the sample profile's template for the picture variant.
void BuildDiaryKinsenPictureLayout(platform::TReport& Report);

}  // namespace hanakiro
