// The platform's number display formats (FormatFloat): a format of up to three
// sections "positive;negative;zero" built from '0' (a digit always shown),
// '#' (a digit shown when significant), ',' (group thousands), '.' (the
// decimal point) and literal text, quoted or not. "#,###" groups thousands,
// shows no decimals, puts a minus before negative numbers and gives empty
// text for zero. Separators come from the process-wide format settings; the
// digits never depend on the process locale.
#pragma once

#include <memory>

#include "platform/core/text.h"

namespace platform {

UnicodeString FormatFloat(const UnicodeString& Format, double Value);

// A format parsed once, for code that formats many values with it (a grid
// column): each value is appended to a caller's buffer with separators the
// caller read once, so a run of values takes no lock and no allocation.
class TNumberFormat {
public:
    explicit TNumberFormat(const UnicodeString& Format);
    const UnicodeString& Format() const { return FFormat; }
    // Appends what FormatFloat(Format, Value) gives with these separators.
    void AppendTo(UnicodeString& Out, double Value, char16_t ThousandSeparator, char16_t DecimalSeparator) const;

private:
    struct TParsed;
    UnicodeString FFormat;
    std::shared_ptr<const TParsed> FParsed;
};

}  // namespace platform
