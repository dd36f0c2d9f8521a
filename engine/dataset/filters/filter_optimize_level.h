// How far a dataset's filters are served by indexes: not at all, in part,
// or fully.
#pragma once

#include <cstdint>

namespace vorkeltb {

enum TFilterOptimizeLevel : uint8_t { foNone, foPartial, foFull };

}  // namespace vorkeltb
