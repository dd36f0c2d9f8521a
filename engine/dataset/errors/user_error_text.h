// What a user of the programs is told about an engine error: one Japanese
// sentence saying what happened and what can be done, then, on a second
// line, the engine's own message with its code. Both programs show engine
// errors through this one mapping.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/core/text.h"

namespace vorkeltb {

// The sentence for an engine error code (a general one for codes without
// their own).
platform::UnicodeString EngineErrorAdvice(uint16_t ErrorCode);

// The sentence, CR LF and the engine's message for an engine error; empty
// for any other exception.
platform::UnicodeString UserErrorText(const std::exception& E);

}  // namespace vorkeltb
