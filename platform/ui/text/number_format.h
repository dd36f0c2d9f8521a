// The platform's number display formats (FormatFloat): a format of up to three
// sections "positive;negative;zero" built from '0' (a digit always shown),
// '#' (a digit shown when significant), ',' (group thousands), '.' (the
// decimal point) and literal text, quoted or not. "#,###" groups thousands,
// shows no decimals, puts a minus before negative numbers and gives empty
// text for zero. Separators come from the process-wide format settings; the
// digits never depend on the process locale.
#pragma once

#include "platform/core/text.h"

namespace platform {

UnicodeString FormatFloat(const UnicodeString& Format, double Value);

}  // namespace platform
