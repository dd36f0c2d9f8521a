// The rows of a SELECT result as the `sql` command prints them.
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"
#include "tests/tools/table/probe_fields.h"

namespace probe {

// Gathers the 1-based numbers of the fields not marked hidden while it builds the header, then
// reads each record through that same list, so values line up with their names. One buffer of the
// cursor's record size serves all records, and the number after ROWS is the caller's, not a count
// of the lines printed.
void PrintSelectResult(vorkelen::TVORKELCursor& Result, int32_t RowsAffected) {
    std::vector<uint16_t> visible;
    std::string header;
    for (uint16_t field = 1; field <= Result.GetFieldCount(); ++field) {
        const vorkelcn::TVORKELFieldDefinition& definition = *Result.GetFieldDefinition(field);
        if (definition.Hidden) continue;
        // Testing the list rather than the field number keeps a hidden first column from leaving a
        // leading bar.
        if (!visible.empty()) header += '|';
        header += definition.FieldName;
        visible.push_back(field);
    }
    PrintLine(platform::AnsiToUtf8(header));
    std::vector<uint8_t> record(Result.GetRecordSize());
    Result.SetToBegin();
    while (Result.GetNextRecord(record.data()) == 0) {
        if (vorkelen::TVORKELCursor::GetRecordStatus(record.data()) != 0) continue;
        std::string line;
        for (std::size_t i = 0; i < visible.size(); ++i) {
            if (i > 0) line += '|';
            line += CursorFieldText(Result, visible[i], record.data());
        }
        PrintLine(platform::AnsiToUtf8(line));
    }
    PrintLine("ROWS " + std::to_string(RowsAffected));
}

}  // namespace probe
