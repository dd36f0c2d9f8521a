// The cursor's progress and data-lost events, called only when assigned.
#include "engine/cursor/core/cursor.h"

namespace vorkelen {

void TVORKELCursor::DoProgress(uint16_t PercentDone) {
    if (OnProgress) OnProgress(PercentDone);
}

void TVORKELCursor::DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking) {
    if (OnDataLost) OnDataLost(Cause, ContextInfo, Continue, StopAsking);
}

}  // namespace vorkelen
