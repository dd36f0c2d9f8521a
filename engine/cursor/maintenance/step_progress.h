// Percentages of one step of a table rebuild (repair, verify, upgrade) sent
// through OnSteppedProgress: reported when grown by the session's step since
// the last report, and 100 once at the end. Used inside engine/cursor only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

class TStepProgress {
public:
    TStepProgress(TVORKELCursor& Cursor, std::string Step)
        : FCursor(Cursor), FStep(std::move(Step)), FGrowth(std::max<uint16_t>(Cursor.GetProgressPercent(), 1)) {}

    void Report(int64_t Done, int64_t Total) {
        if (Total <= 0) return;
        const auto percent = static_cast<int32_t>(std::clamp<int64_t>(Done * 100 / Total, 0, 100));
        if (FLast >= 0 && percent - FLast < FGrowth) return;
        Send(percent);
    }
    void Finish() {
        if (FLast != 100) Send(100);
    }
    void Send(int32_t Percent) {
        FLast = Percent;
        if (FCursor.OnSteppedProgress) FCursor.OnSteppedProgress(FStep, static_cast<uint16_t>(Percent));
    }

private:
    TVORKELCursor& FCursor;
    std::string FStep;
    int32_t FGrowth;
    int32_t FLast = -1;
};

}  // namespace vorkelen
