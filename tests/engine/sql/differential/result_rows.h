// Rows of a result as the differential tests compare them: fields as text,
// a result's "a|b,c|d" text split into rows, and rows rendered one a line
// for a failure's message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace differential {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A result's text as RowsOf gives it, split into rows and fields.
inline Rows SplitRows(const std::string& Text) {
    Rows rows;
    if (Text.empty()) return rows;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = Text.find(',', start);
        const std::string line = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        Row row;
        std::size_t at = 0;
        while (true) {
            const std::size_t bar = line.find('|', at);
            row.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        rows.push_back(std::move(row));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return rows;
}

inline std::string Render(const Rows& Value) {
    std::string text;
    for (const Row& row : Value) {
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
        text += "\n";
    }
    return text;
}

}  // namespace differential
