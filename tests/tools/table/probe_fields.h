// Texts of cursor records that several vorkel-probe commands print: a
// field's value as `rows` prints it (literal text, times in 24-hour form,
// NULL as nothing, a BLOB as its size in bytes), and a SELECT result as
// `sql` prints it.
#pragma once

#include <cstdint>
#include <string>

namespace vorkelen {
class TVORKELCursor;
}

namespace probe {

std::string CursorFieldText(vorkelen::TVORKELCursor& Cursor, uint16_t FieldNum, const uint8_t* Record);

// A header line of the result's visible column names joined by "|", one
// line per live record in the result's order, then "ROWS n".
void PrintSelectResult(vorkelen::TVORKELCursor& Result, int32_t RowsAffected);

}  // namespace probe
