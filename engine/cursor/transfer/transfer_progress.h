// Progress of an import or export: a percentage is passed to the cursor's
// OnProgress once it has grown by at least the session's progress step since
// the last report, and 100 once at the end unless it was reported already.
// Nothing is called while OnProgress is unassigned.
#pragma once

#include <cstdint>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

class TTransferProgress {
public:
    explicit TTransferProgress(TVORKELCursor& Cursor) : FCursor(Cursor), FStep(Cursor.GetProgressPercent()) {}

    // Done of Total; a Total of 0 or below counts as finished.
    void Report(int64_t Done, int64_t Total) {
        const int64_t percent = Total > 0 ? Done * 100 / Total : 100;
        Send(static_cast<uint16_t>(percent > 100 ? 100 : percent < 0 ? 0 : percent));
    }
    void Finish() { Send(100, true); }

private:
    void Send(uint16_t Percent, bool Last = false) {
        if (!FCursor.OnProgress || FFinished) return;
        if (!Last && Percent < FLastReported + FStep) return;
        FLastReported = Percent;
        FFinished = Percent >= 100;
        FCursor.OnProgress(Percent);
    }

    TVORKELCursor& FCursor;
    uint16_t FStep;
    uint16_t FLastReported = 0;
    bool FFinished = false;
};

}  // namespace vorkelen
