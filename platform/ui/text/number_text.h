// The platform's number text: integers in decimal or "$"/"0x" hexadecimal,
// and floats in the user's number format (the decimal separator of the
// process-wide format settings), written with up to 15 significant digits.
// Digits never follow the process locale.
#pragma once

#include <cstdint>

#include "platform/core/text.h"

namespace platform {

bool TryStrToInt(const UnicodeString& Text, int32_t& Value);
int32_t StrToIntDef(const UnicodeString& Text, int32_t Default);
UnicodeString IntToStr(int64_t Value);

UnicodeString FloatToStr(long double Value);
// Raises EConvertError for text that is no float.
long double StrToFloat(const UnicodeString& Text);

}  // namespace platform
