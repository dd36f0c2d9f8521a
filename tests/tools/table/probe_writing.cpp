// vorkel-probe commands that write records through a cursor (the table
// opened shared, with the session's retries):
//   insert DIR TABLE ROW
//       ROW is "Name=Value;Name=Value" in engine literal text (an empty value
//       is NULL; ";" inside a value is written "\;"); appends one record as a
//       dataset's insert posts it; prints "OK <RecordID>".
//   update DIR TABLE RECORDID ROW
//       starts an edit of the record with that record ID, puts the values of
//       ROW into it and posts it; prints "OK".
//   delete DIR TABLE RECORDID
//       deletes the record with that record ID; prints "OK".
// An engine error prints "ERROR <code> <message>".
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;
using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;

// One local session with the table of DIR open through a cursor; closed on
// destruction.
class TWritingCursor {
public:
    TWritingCursor(const std::string& Directory, const std::string& Table) : FSession(&GetEngineManager()) {
        GetEngineManager().Initialize("vorkel.lck");
        FDatabase = FSession.OpenDatabase({}, Directory, false, false, false);
        FCursor = new TVORKELCursor(FDatabase, false);
        FCursor->SetTableName(Table);
        FCursor->OpenCursor(false, false);
    }
    ~TWritingCursor() {
        delete FCursor;
        FSession.CloseDatabase(FDatabase, false);
    }
    TWritingCursor(const TWritingCursor&) = delete;
    TWritingCursor& operator=(const TWritingCursor&) = delete;

    TVORKELCursor& Cursor() { return *FCursor; }

    // Stands on the record with that record ID (8709 when there is none).
    void FindRecordID(int32_t RecordID) {
        std::vector<uint8_t> record(FCursor->GetRecordSize());
        FCursor->SetToBegin();
        while (FCursor->GetNextRecord(record.data()) == 0) {
            if (TVORKELCursor::GetRecordID(record.data()) == RecordID) return;
        }
        FCursor->CheckError(vorkelcn::VORKEL_RECNOTFOUND);
    }

private:
    TVORKELSessionManager FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    TVORKELCursor* FCursor = nullptr;
};

// "Name=Value;Name=Value" with "\;" for a ";" inside a value.
std::vector<std::pair<std::string, std::string>> ParseRow(const std::string& Row) {
    std::vector<std::pair<std::string, std::string>> values;
    std::string item;
    auto flush = [&] {
        if (item.empty()) return;
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) throw std::invalid_argument("no '=' in '" + item + "'");
        values.emplace_back(item.substr(0, equals), item.substr(equals + 1));
        item.clear();
    };
    for (std::size_t i = 0; i < Row.size(); ++i) {
        if (Row[i] == '\\' && i + 1 < Row.size() && Row[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (Row[i] == ';') {
            flush();
        } else {
            item += Row[i];
        }
    }
    flush();
    return values;
}

int32_t ToInt32(const std::string& Text) { return static_cast<int32_t>(probe::ToInt(Text)); }

// Puts a field's value read from literal text into the record buffer; an
// empty text makes it null.
void PutFieldText(TVORKELCursor& Cursor, const std::string& Name, const std::string& Text, uint8_t* Record) {
    using namespace vorkelcn;
    const std::string name = platform::Utf8ToAnsi(Name);
    const TVORKELFieldDefinition* definition = Cursor.GetFieldDefinitionByName(name);
    if (definition == nullptr) throw std::invalid_argument("no field " + Name);
    const TVORKELFieldDefinition& f = *definition;
    if (Text.empty()) {
        Cursor.PutField(f.FieldNum, Record, nullptr, false, false);
        return;
    }
    const std::string text = platform::Utf8ToAnsi(Text);
    std::vector<uint8_t> value(std::max<std::size_t>(f.DataSize + 1u, 16), 0);
    uint8_t* v = value.data();
    switch (f.DataType) {
        case dtString: std::memcpy(v, text.data(), std::min<std::size_t>(text.size(), f.DataSize ? f.DataSize - 1u : 0u)); break;
        case dtDate: {
            int32_t day = 0;
            if (!vorkellb::TryEngineStrToDate(text, day)) throw std::invalid_argument("bad date " + Text);
            platform::WriteLE<int32_t>(v, 0, day);
            break;
        }
        case dtTime: {
            int32_t msecs = 0;
            if (!vorkellb::TryEngineStrToTime(text, msecs)) throw std::invalid_argument("bad time " + Text);
            platform::WriteLE<int32_t>(v, 0, msecs);
            break;
        }
        case dtTimestamp: {
            vorkellb::TVORKELDayTime dt;
            if (!vorkellb::TryEngineStrToDateTime(text, dt)) throw std::invalid_argument("bad timestamp " + Text);
            platform::WriteLE<double>(v, 0, vorkellb::DayTimeToTimestamp(dt.Date, dt.Time));
            break;
        }
        case dtBoolean: platform::WriteLE<uint16_t>(v, 0, vorkellb::EngineStrToBoolean(text) ? 1 : 0); break;
        case dtSmallInt:
            platform::WriteLE<int16_t>(v, 0, static_cast<int16_t>(probe::ToIntIn(text, INT16_MIN, INT16_MAX)));
            break;
        case dtWord: platform::WriteLE<uint16_t>(v, 0, static_cast<uint16_t>(probe::ToIntIn(text, 0, UINT16_MAX))); break;
        case dtInteger:
            platform::WriteLE<int32_t>(v, 0, static_cast<int32_t>(probe::ToIntIn(text, INT32_MIN, INT32_MAX)));
            break;
        case dtLargeInt: platform::WriteLE<int64_t>(v, 0, probe::ToInt(text)); break;
        case dtFloat: platform::WriteLE<double>(v, 0, vorkellb::EngineStrToFloat(text)); break;
        case dtBcd: vorkellb::CurrencyToBcd(f.Decimals, v, vorkellb::EngineStrToCurr(text)); break;
        default: throw std::invalid_argument("no literal text for field " + Name);
    }
    Cursor.PutField(f.FieldNum, Record, v, false, false);
}

int InsertCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 3) return probe::Fail(2, "usage: insert DIR TABLE ROW");
    TWritingCursor probe(platform::Utf8ToAnsi(positional[0]), platform::Utf8ToAnsi(positional[1]));
    TVORKELCursor& cursor = probe.Cursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    for (const auto& [name, value] : ParseRow(positional[2])) PutFieldText(cursor, name, value, record.data());
    cursor.AppendRecord(record.data(), true, true, false, false, false);
    probe::PrintLine("OK " + std::to_string(TVORKELCursor::GetRecordID(cursor.GetCurrentRecordBuffer())));
    return 0;
}

int UpdateCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 4) return probe::Fail(2, "usage: update DIR TABLE RECORDID ROW");
    TWritingCursor probe(platform::Utf8ToAnsi(positional[0]), platform::Utf8ToAnsi(positional[1]));
    TVORKELCursor& cursor = probe.Cursor();
    probe.FindRecordID(ToInt32(positional[2]));
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.GetCurrentRecord(record.data(), false);
    cursor.CheckError(cursor.GetCurrentRecord(record.data(), true));
    try {
        for (const auto& [name, value] : ParseRow(positional[3])) PutFieldText(cursor, name, value, record.data());
        cursor.ModifyRecord(record.data(), true, true, false);
    } catch (...) {
        try {
            cursor.CancelRecord();
        } catch (...) {
            // The post's failure is the one to report.
        }
        throw;
    }
    probe::PrintLine("OK");
    return 0;
}

int DeleteCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 3) return probe::Fail(2, "usage: delete DIR TABLE RECORDID");
    TWritingCursor probe(platform::Utf8ToAnsi(positional[0]), platform::Utf8ToAnsi(positional[1]));
    TVORKELCursor& cursor = probe.Cursor();
    probe.FindRecordID(ToInt32(positional[2]));
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.CheckError(cursor.GetCurrentRecord(record.data(), false));
    cursor.DeleteRecord(record.data(), true);
    probe::PrintLine("OK");
    return 0;
}

const probe::ProbeCommand insert_command("insert", InsertCommand);
const probe::ProbeCommand update_command("update", UpdateCommand);
const probe::ProbeCommand delete_command("delete", DeleteCommand);

}  // namespace
