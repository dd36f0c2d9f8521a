// Callback types that cursors, statement managers and database managers hold
// and that the dataset layer sets around one operation. An unassigned
// callback (an empty std::function) is not called.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorkelen {

class TVORKELCursorServices;

using TVORKELProgressEvent = std::function<void(uint16_t PercentDone)>;
using TVORKELSteppedProgressEvent = std::function<void(const std::string& Step, uint16_t PercentDone)>;
using TVORKELLogEvent = std::function<void(const std::string& LogMessage)>;
using TVORKELDataLostEvent =
    std::function<void(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking)>;
using TVORKELAbortProgressEvent = std::function<void(uint16_t PercentDone, bool& Abort)>;
// A record callback filter: true keeps the record.
using TVORKELFilterEvent = std::function<bool(TVORKELCursorServices* Cursor, int32_t RecordSize,
                                              const uint8_t* RecordBuffer, int32_t RecordNum)>;

}  // namespace vorkelen
