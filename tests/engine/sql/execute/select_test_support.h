// Helpers of the SELECT execution tests: tables made with CREATE TABLE and
// CREATE INDEX, rows written through a cursor from literal texts, and
// statements run through a statement manager whose result rows come back
// as text: fields joined by "|" (NULL as "-", BLOB values as their text),
// rows joined by ",".
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "tests/engine/cursor/cursor_test_support.h"

namespace selecttest {

using namespace vorkelsq;

// Keeps one prepared statement and the plan text of its latest execution, and turns result cursors
// into text that a test can compare in one line. Prepare replaces the statement, Execute runs it
// and refills the plan, and RowsOf walks the result, taking each visible field through FieldText.
// Run and Select chain these steps for the common cases. Fill goes round SQL and appends records
// through a table cursor. Execute needs a Prepare before it, and PlanLines and PlanHas speak of
// the latest Execute.
class SelectTest : public cursor_test::CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        S().Session().SetPrivateDirectory(Dir());
    }
    void TearDown() override {
        // The statement manager was given a pointer to the session's database, so it is destroyed
        // before the base class takes its own set-up down.
        statement_.reset();
        CursorTest::TearDown();
    }

    // Prepares Sql in a new statement manager (kept until the next one),
    // asking for a live result or a row limit.
    TVORKELStatementManager& Prepare(const std::string& Sql, bool Live = false, int32_t MaxRows = -1) {
        // Resetting first destroys the old manager before the new one exists. The assignment alone
        // would build the new one while the old one was still alive.
        statement_.reset();
        statement_ = std::make_unique<TVORKELStatementManager>(&S().Database());
        // The live request and the row limit are set ahead of PrepareStatement, so they are
        // already in place while the statement is prepared.
        statement_->SetWantLiveResult(Live);
        statement_->SetMaxNumOfRows(MaxRows);
        statement_->PrepareStatement(Sql, 1, 1);
        return *statement_;
    }
    // Executes the prepared statement; the result cursor (null for others).
    vorkelen::TVORKELCursor* Execute(bool Plan = false) {
        vorkelen::TVORKELCursor* result = nullptr;
        // Clearing keeps lines of an earlier plan from satisfying PlanHas after a run that asked
        // for none.
        plan_.clear();
        statement_->ExecuteStatement(result, 0, nullptr, nullptr, Plan, plan_, false, false, false);
        return result;
    }
    // Runs a statement other than SELECT.
    void Run(const std::string& Sql) {
        // Engine errors pass through to the caller, so a test can wrap this call to catch the
        // refusal of a statement.
        Prepare(Sql);
        Execute();
    }
    // Runs a SELECT; its rows as text.
    std::string Select(const std::string& Sql) {
        Prepare(Sql);
        return RowsOf(Execute());
    }
    // Runs a SELECT asking for a progress report at every percent; its rows
    // as text, the percents reported in Reported.
    std::string SelectReporting(const std::string& Sql, std::vector<uint16_t>& Reported) {
        Reported.clear();
        Prepare(Sql);
        statement_->ProgressPercent = 1;
        // The callback keeps a reference to Reported and stays on the statement until the next
        // Prepare, so the vector must outlive any further execution. It is set after Prepare
        // because that makes a new manager.
        statement_->OnAbortProgress = [&Reported](uint16_t Percent, bool&) { Reported.push_back(Percent); };
        return RowsOf(Execute());
    }

    // Appends rows to Table, each field from its literal text ("" is NULL).
    void Fill(const std::string& Table, const std::vector<std::vector<std::string>>& Rows) {
        vorkelen::TVORKELCursor& cursor = Open(Table);
        for (const auto& row : Rows) {
            std::vector<uint8_t> buffer = NewBuffer(cursor);
            for (std::size_t i = 0; i < row.size(); ++i) {
                // Cursor fields count from 1, the texts of a row from 0. The texts therefore
                // follow the order of the table's columns.
                const auto field = static_cast<uint16_t>(i + 1);
                if (row[i].empty()) {
                    cursor.PutField(field, buffer.data(), nullptr, false, false);
                    continue;
                }
                const vorkelcn::TVORKELFieldDefinition& f = *cursor.GetFieldDefinition(field);
                // At least eight zeroed bytes, so that the widest number below fits whatever the
                // field's size is.
                std::vector<uint8_t> value(std::max<std::size_t>(f.DataSize + 1u, 8), 0);
                switch (f.DataType) {
                    case vorkelcn::dtString:
                        // At most DataSize - 1 bytes are copied, which leaves a zero byte to end
                        // the string. With a DataSize of 11, a text of 12 characters is cut to 10.
                        std::memcpy(value.data(), row[i].data(), std::min<std::size_t>(row[i].size(), f.DataSize - 1u));
                        break;
                    case vorkelcn::dtSmallInt:
                        platform::WriteLE<int16_t>(value.data(), 0, static_cast<int16_t>(std::stoi(row[i])));
                        break;
                    case vorkelcn::dtInteger:
                        platform::WriteLE<int32_t>(value.data(), 0, std::stoi(row[i]));
                        break;
                    case vorkelcn::dtLargeInt:
                        platform::WriteLE<int64_t>(value.data(), 0, std::stoll(row[i]));
                        break;
                    case vorkelcn::dtFloat:
                        platform::WriteLE<double>(value.data(), 0, std::stod(row[i]));
                        break;
                    case vorkelcn::dtBlob:
                        break;
                    default:
                        // FAIL returns from this function only. The calling test carries on unless
                        // it checks for a fatal failure.
                        FAIL() << "no literal text for field type " << int(f.DataType);
                }
                if (f.DataType == vorkelcn::dtBlob) {
                    int32_t size = 0;
                    // A BLOB is opened in the row's buffer and then written from offset 0, in
                    // place of the PutField that other types end with.
                    cursor.OpenBlob(field, buffer.data(), 2, false, false, size);
                    cursor.PutBlob(field, buffer.data(), 0, row[i].data(), static_cast<int64_t>(row[i].size()), false);
                    continue;
                }
                cursor.PutField(field, buffer.data(), value.data(), false, false);
            }
            cursor.AppendRecord(buffer.data(), false, true, false, false, false);
            // The BLOB handles in the buffer are released once the append has taken the record,
            // not before.
            cursor.ReleaseBlobHandles(buffer.data(), false);
        }
        Free(cursor);
    }

    // The visible fields of a result's live records in its current order.
    static std::string RowsOf(vorkelen::TVORKELCursor* Result) {
        if (Result == nullptr) return "<none>";
        std::string text;
        std::vector<uint8_t> record(Result->GetRecordSize());
        // Going back to the start lets the same cursor be read whatever its position was.
        Result->SetToBegin();
        while (Result->GetNextRecord(record.data()) == 0) {
            if (vorkelen::TVORKELCursor::GetRecordStatus(record.data()) != 0) continue;
            if (!text.empty()) text += ",";
            std::string line;
            // A flag, not a test for an empty line: a first field holding an empty string still
            // needs the bar after it.
            bool first = true;
            for (uint16_t field = 1; field <= Result->GetFieldCount(); ++field) {
                // Hidden fields are left out, so the text has just the columns that the query
                // shows.
                if (Result->GetFieldDefinition(field)->Hidden) continue;
                if (!first) line += "|";
                first = false;
                line += FieldText(*Result, field, record.data());
            }
            text += line;
        }
        return text;
    }

    static std::string FieldText(vorkelen::TVORKELCursor& Cursor, uint16_t Field, uint8_t* Record) {
        const vorkelcn::TVORKELFieldDefinition& f = *Cursor.GetFieldDefinition(Field);
        std::vector<uint8_t> value(f.DataSize + 8u, 0);
        bool blank = true;
        Cursor.GetField(Field, Record, value.data(), blank);
        // NULL is settled before the type is looked at, so a NULL of a type not handled below also
        // reads "-".
        if (blank) return "-";
        const uint8_t* v = value.data();
        switch (f.DataType) {
            case vorkelcn::dtString: return std::string(reinterpret_cast<const char*>(v));
            case vorkelcn::dtBoolean: return platform::ReadLE<uint16_t>(v) != 0 ? "TRUE" : "FALSE";
            case vorkelcn::dtSmallInt: return std::to_string(platform::ReadLE<int16_t>(v));
            case vorkelcn::dtWord: return std::to_string(platform::ReadLE<uint16_t>(v));
            case vorkelcn::dtInteger: return std::to_string(platform::ReadLE<int32_t>(v));
            case vorkelcn::dtLargeInt: return std::to_string(platform::ReadLE<int64_t>(v));
            case vorkelcn::dtFloat: return vorkellb::EngineFloatToStr(platform::ReadLE<double>(v));
            case vorkelcn::dtBcd: return vorkellb::EngineCurrToStr(vorkellb::BcdToCurrency(v));
            case vorkelcn::dtBlob: {
                // The BLOB is opened on a copy, so whatever opening and freeing do to the buffer,
                // the caller's record stays intact for its remaining fields.
                std::vector<uint8_t> copy(Record, Record + Cursor.GetRecordSize());
                int32_t size = 0;
                Cursor.OpenBlob(Field, copy.data(), 1, false, true, size);
                std::string content(static_cast<std::size_t>(size), '\0');
                int32_t actual = 0;
                // An empty BLOB skips the read and gives "<>", distinct from the "-" of a NULL.
                if (size > 0) Cursor.GetBlob(Field, copy.data(), 0, content.data(), size, actual, false);
                Cursor.FreeBlob(Field, copy.data(), false, true);
                return "<" + content + ">";
            }
            default: return "?";
        }
    }

    // The plan of the last execution, one entry per line.
    std::vector<std::string> PlanLines() const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // The loop ends at the break. The <= lets a plan that ends in a line break add a last
        // empty line, and an empty plan give one empty line.
        while (start <= plan_.size()) {
            const std::size_t end = plan_.find("\r\n", start);
            lines.push_back(plan_.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 2;
        }
        return lines;
    }
    bool PlanHas(const std::string& Line) const {
        for (const std::string& l : PlanLines()) {
            // The whole line must match; for text that varies, tests search PlanLines by prefix.
            if (l == Line) return true;
        }
        return false;
    }

    std::unique_ptr<TVORKELStatementManager> statement_;
    std::string plan_;
};

}  // namespace selecttest
