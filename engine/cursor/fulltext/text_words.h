// Shared by the full-text parts of the cursor: the longest word the index
// keeps (the word slot of a full-text key).
#pragma once

#include <cstdint>

namespace vorkelen::fulltext {

inline constexpr int32_t MaxTextWordLength = 61;

}  // namespace vorkelen::fulltext
