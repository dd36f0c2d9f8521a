// The engine's error table as data: one row per error code with its symbolic
// name, its message template and the context values that fill the template's
// "%s" and "%u" placeholders, in order. Rows are in ascending code order; the
// table is constant and may be read from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vorkelen {

// A value of the last-error context that fills one placeholder.
enum class ErrorPlaceholder {
    kTable, kField, kIndex, kDatabase, kServer, kUser, kProcedure, kEvent,
    kMessage, kLine, kColumn, kSessionID, kOSErrorNumber
};

struct TVORKELErrorTableRow {
    uint16_t Code;
    const char* Name;  // empty for a code without a symbolic name
    const char* Text;  // null for a code without a text of its own
    std::vector<ErrorPlaceholder> Placeholders;
};

const std::vector<TVORKELErrorTableRow>& ErrorTableRows();
// The row of a code, or null.
const TVORKELErrorTableRow* FindErrorTableRow(uint16_t Code);

}  // namespace vorkelen
