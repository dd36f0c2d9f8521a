// Helpers of the aggregate and set-operation tests: small tables filled
// through a cursor in this process, SELECT statements run through a
// statement manager, and their results rendered as text ("a|b" per row in
// the result's order, hidden columns left out, NULL for a NULL value).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/text/literal_text.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/expr/expr_test_support.h"

namespace aggregate_test {

using vorkelen::TVORKELCursor;

// Gives a test fixture the whole round trip from SQL to comparable text. A test creates tables
// with Run, loads them with Fill, which bypasses INSERT and appends records through a cursor, and
// compares what Select returns with a literal. Select passes its result cursor to Render, which
// walks the records and has FieldText turn the visible fields into text. Fill and FieldText both
// switch on the column's data type, so the byte layout one writes has to match what the other
// reads.
class SqlResultTest : public cursor_test::CursorTest {
protected:
    // Prepares and executes one statement without a result (CREATE ...).
    void Run(const std::string& Text) {
        // The manager lives for this one call; what later calls see of the statement is its effect
        // on the database.
        auto statement = std::make_unique<vorkelsq::TVORKELStatementManager>(&S().Database());
        statement->PrepareStatement(Text, 1, 1);
        TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    }

    // Appends one record per row; each value is the text of the column's
    // value, or no value for NULL.
    using Row = std::vector<std::optional<std::string>>;
    void Fill(const std::string& Table, const std::vector<Row>& Rows) {
        TVORKELCursor& cursor = Open(Table);
        for (const Row& row : Rows) {
            std::vector<uint8_t> record = NewBuffer(cursor);
            // Values go to columns by position: element 0 fills field 1, since fields count from
            // 1. A row shorter than the table leaves its last fields as NewBuffer set them up.
            for (std::size_t i = 0; i < row.size(); ++i) {
                const auto field = static_cast<uint16_t>(i + 1);
                if (!row[i]) {
                    // A null pointer in place of the value stores NULL, so the conversion below is
                    // skipped.
                    cursor.PutField(field, record.data(), nullptr, false, false);
                    continue;
                }
                const vorkelcn::TVORKELFieldDefinition& definition = *cursor.GetFieldDefinition(field);
                std::vector<uint8_t> value(1024, 0);
                const std::string& text = *row[i];
                switch (definition.DataType) {
                    case vorkelcn::dtSmallInt: {
                        // The text has to fit 16 bits, because the cast narrows whatever stoi
                        // returns.
                        const auto v = static_cast<int16_t>(std::stoi(text));
                        std::memcpy(value.data(), &v, sizeof v);
                        break;
                    }
                    case vorkelcn::dtInteger: {
                        const int32_t v = std::stoi(text);
                        std::memcpy(value.data(), &v, sizeof v);
                        break;
                    }
                    case vorkelcn::dtLargeInt: {
                        const int64_t v = std::stoll(text);
                        std::memcpy(value.data(), &v, sizeof v);
                        break;
                    }
                    case vorkelcn::dtFloat: {
                        const double v = std::stod(text);
                        std::memcpy(value.data(), &v, sizeof v);
                        break;
                    }
                    case vorkelcn::dtBcd:
                        // The text passes through a currency value and is stored with the column's
                        // own number of decimals, 2 for a DECIMAL(10,2).
                        vorkellb::CurrencyToBcd(definition.DataDecimals, value.data(),
                                                vorkellb::EngineStrToCurr(text));
                        break;
                    default:
                        // The raw bytes are copied, which suits character columns. A text over
                        // 1000 bytes is cut, so at least 24 zero bytes of the buffer remain behind
                        // it as terminator.
                        std::memcpy(value.data(), text.data(), std::min<std::size_t>(text.size(), 1000));
                        break;
                }
                cursor.PutField(field, record.data(), value.data(), false, false);
            }
            cursor.AppendRecord(record.data(), false, true, false, false, false);
        }
        Free(cursor);
    }

    // One rendered row per result record, joined by "\n".
    static std::string Render(TVORKELCursor& Cursor) {
        std::string out;
        std::vector<uint8_t> record(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(record.data()) == 0) {
            // The break goes before a row, not after it: 300 rows hold 299 breaks, and a result
            // without rows gives an empty string.
            if (!out.empty()) out += "\n";
            bool first = true;
            for (uint16_t field = 1; field <= Cursor.GetFieldCount(); ++field) {
                const vorkelcn::TVORKELFieldDefinition& definition = *Cursor.GetFieldDefinition(field);
                // Skipping comes before the separator is written, so a hidden column leaves no
                // stray bar, even in first place.
                if (definition.Hidden) continue;
                if (!first) out += "|";
                first = false;
                out += FieldText(Cursor, field, record.data());
            }
        }
        return out;
    }

    static std::string FieldText(TVORKELCursor& Cursor, uint16_t Field, uint8_t* Record) {
        const vorkelcn::TVORKELFieldDefinition& definition = *Cursor.GetFieldDefinition(Field);
        std::vector<uint8_t> value(1024, 0);
        bool blank = false;
        Cursor.GetField(Field, Record, value.data(), blank);
        // This has to come before the switch: the bytes of a NULL would otherwise be rendered as a
        // value such as 0.
        if (blank) return "NULL";
        switch (definition.DataType) {
            case vorkelcn::dtString:
                return reinterpret_cast<const char*>(value.data());
            case vorkelcn::dtSmallInt: {
                int16_t v = 0;
                std::memcpy(&v, value.data(), sizeof v);
                return std::to_string(v);
            }
            case vorkelcn::dtInteger: {
                int32_t v = 0;
                std::memcpy(&v, value.data(), sizeof v);
                return std::to_string(v);
            }
            case vorkelcn::dtLargeInt: {
                int64_t v = 0;
                std::memcpy(&v, value.data(), sizeof v);
                return std::to_string(v);
            }
            case vorkelcn::dtBoolean: {
                uint16_t v = 0;
                std::memcpy(&v, value.data(), sizeof v);
                return v != 0 ? "true" : "false";
            }
            case vorkelcn::dtFloat: {
                double v = 0;
                std::memcpy(&v, value.data(), sizeof v);
                char text[64];
                // Ten significant digits without trailing zeros hide the last bits of a double:
                // 2.0 gives 2, and the square root of 2 gives 1.414213562.
                std::snprintf(text, sizeof text, "%.10g", v);
                return text;
            }
            case vorkelcn::dtBcd:
                return vorkellb::EngineCurrToStr(vorkellb::BcdToCurrency(value.data()));
            case vorkelcn::dtBlob: {
                int32_t size = 0;
                // Opening the BLOB supplies its size, which sets the length of the text before the
                // bytes are read. An empty BLOB skips the read and gives an empty text.
                Cursor.OpenBlob(Field, Record, 1, false, false, size);
                std::string text(static_cast<std::size_t>(size), '\0');
                int32_t read = 0;
                if (size > 0) Cursor.GetBlob(Field, Record, 0, text.data(), size, read, false);
                // Freeing each value as soon as it is copied keeps a long result from running into
                // the cursor's limit on open BLOBs.
                Cursor.FreeBlob(Field, Record, false, false);
                return text;
            }
            default:
                // A type without a case shows up as a question mark in the compared text.
                return "?";
        }
    }

    // Runs a SELECT and renders its result; MaxRows sets the row limit.
    std::string Select(const std::string& Text, int32_t MaxRows = -1) {
        auto statement = std::make_unique<vorkelsq::TVORKELStatementManager>(&S().Database());
        statement->SetMaxNumOfRows(MaxRows);
        statement->PrepareStatement(Text, 1, 1);
        TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        // This text differs from the empty string that a result cursor without rows renders to.
        if (result == nullptr) return "<no result>";
        // Rendering finishes before the statement manager is destroyed on return, so the caller
        // receives plain text and no cursor.
        return Render(*result);
    }

    std::optional<exprtest::CaughtError> SelectError(const std::string& Text) {
        // The rendered text is dropped. Errors raised while the rows are read count as well as
        // those from preparing and executing.
        return exprtest::CatchEngineError([&] { Select(Text); });
    }
};

}  // namespace aggregate_test
