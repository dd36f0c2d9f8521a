// The maintenance events of an engine dataset: progress of its index,
// copy, optimise, alter, import, export and stream operations, stepped
// progress and log lines of verify, repair and upgrade, and the question
// what to do about records a restructuring would lose. Texts are platform
// text; the dataset is the Sender.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/text.h"

namespace vorkeltb {

class TVORKELDataSet;

// Why a record is about to be lost: any failure while building, or a
// duplicate key (the context then names the index).
enum TDataLossCause : uint8_t { dlUnknown = 0, dlKeyViolation = 1 };

using TDataSetProgressEvent = std::function<void(TVORKELDataSet* Sender, uint16_t PercentDone)>;
using TDataSetSteppedProgressEvent =
    std::function<void(TVORKELDataSet* Sender, const platform::UnicodeString& Step, uint16_t PercentDone)>;
using TDataSetLogEvent = std::function<void(TVORKELDataSet* Sender, const platform::UnicodeString& LogMessage)>;
using TDataSetDataLostEvent = std::function<void(TVORKELDataSet* Sender, TDataLossCause Cause,
                                                 const platform::UnicodeString& ContextInfo, bool& Continue,
                                                 bool& StopAsking)>;

// The operations whose cursor callbacks a dataset relays to its events.
enum class TVORKELMaintenanceOperation : uint8_t {
    Index,
    Verify,
    Repair,
    Upgrade,
    Copy,
    Optimize,
    Alter,
    Import,
    Export,
    LoadFromStream,
    SaveToStream,
};

}  // namespace vorkeltb
