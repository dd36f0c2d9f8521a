// The process-wide format settings without a copy: the record that stands
// until the next SetFormatSettings, for code that formats many values (a
// grid's cells, a field's text) and needs one or two of its fields each time.
#pragma once

#include <memory>

#include "platform/core/format_settings.h"

namespace platform {

std::shared_ptr<const TFormatSettings> SharedFormatSettings();

}  // namespace platform
