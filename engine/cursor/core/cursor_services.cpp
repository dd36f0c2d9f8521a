// What the block cache, the table files, the database manager and the
// evaluator ask of the cursor that drives them (TVORKELCursorServices).
#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/support/key_encoding.h"

namespace vorkelen {

int32_t TVORKELCursor::LocalUnpack(std::vector<uint8_t>& Destination) {
    // The copy of the last remote reply: a 32-bit length and that many bytes.
    Destination.clear();
    if (FLocalUnpackPos + 4 > static_cast<int32_t>(FLocalReceiveBuffer.size())) return 0;
    const int32_t length = platform::ReadLE<int32_t>(FLocalReceiveBuffer.data(),
                                                     static_cast<std::size_t>(FLocalUnpackPos));
    FLocalUnpackPos += 4;
    if (length <= 0 || FLocalUnpackPos + length > static_cast<int32_t>(FLocalReceiveBuffer.size())) return 0;
    Destination.assign(FLocalReceiveBuffer.begin() + FLocalUnpackPos,
                       FLocalReceiveBuffer.begin() + FLocalUnpackPos + length);
    FLocalUnpackPos += length;
    return length;
}

}  // namespace vorkelen
