// Provisional bodies of operations that belong to topics still to be built
// (cached updates). Each does what an open and a close need of it
// now; the topic's own file replaces it here.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

// ---- Cached updates -------------------------------------------------------

void TVORKELCursor::FreeCachedUpdatesCursor() {
    TVORKELCursor* cursor = FCacheCursor;
    FCacheCursor = nullptr;
    delete cursor;
}

}  // namespace vorkelen
