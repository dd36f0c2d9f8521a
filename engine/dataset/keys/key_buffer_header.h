// The 8-byte header in front of a key buffer's record image: Modified
// (byte 0) and the number of key fields the key holds (Int32 at byte 4; 0
// means all of them).
#pragma once

#include <cstdint>

#include "platform/core/byte_image.h"

namespace vorkeltb::keyheader {

inline bool Modified(const uint8_t* KeyBuffer) { return KeyBuffer[0] != 0; }
inline void SetModified(uint8_t* KeyBuffer, bool Value) { KeyBuffer[0] = Value ? 1 : 0; }
inline int32_t FieldCount(const uint8_t* KeyBuffer) { return platform::ReadLE<int32_t>(KeyBuffer, 4); }
inline void SetFieldCount(uint8_t* KeyBuffer, int32_t Value) { platform::WriteLE<int32_t>(KeyBuffer, 4, Value); }

}  // namespace vorkeltb::keyheader
