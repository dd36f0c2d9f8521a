// vorkel-probe commands that read and edit records through a cursor (the
// table opened shared, with the session's retries):
//   rows DIR TABLE [--index NAME|-] [--range LOW..HIGH] [--filter EXPR]
//       the records in the order of that index (the primary index when not
//       given, physical order with "-", where slots whose status byte is not
//       0 are skipped), within the range (key values of a multi-field key
//       separated by ";", an empty side open): the user fields in field order as literal text
//       (times in 24-hour form, NULL as nothing, BLOB fields as their size
//       in bytes) joined by "|"; last line "COUNT n", the cursor's record count.
//       --filter EXPR: only the records passing the filter text.
//       --password PW: a session password added before the table opens.
//   filter DIR TABLE EXPR
//       sets EXPR as the cursor's filter; prints the optimise level and the
//       count, "olFull COUNT 12".
//   edit DIR TABLE RECORDID HOLD_MS [--optimistic]
//       starts an edit of the record with that record ID (pessimistic
//       locking unless --optimistic), prints EDITING, holds, cancels.
// An engine error prints "ERROR <code> <message>".
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/locks/os_sync.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"
#include "tests/tools/table/probe_fields.h"

namespace {

using probe::Args;
using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;

// One local session with the table of DIR open through a cursor; closed on
// destruction.
class TProbeCursor {
public:
    TProbeCursor(const std::string& Directory, const std::string& Table, const std::string& Password = {})
        : FSession(&GetEngineManager()) {
        FSession.AddPassword(Password);
        FDatabase = FSession.OpenDatabase({}, Directory, false, false, false);
        FCursor = new TVORKELCursor(FDatabase, false);
        FCursor->SetTableName(Table);
        FCursor->OpenCursor(false, false);
    }
    ~TProbeCursor() {
        delete FCursor;
        FSession.CloseDatabase(FDatabase, false);
    }
    TProbeCursor(const TProbeCursor&) = delete;
    TProbeCursor& operator=(const TProbeCursor&) = delete;

    TVORKELSessionManager& Session() { return FSession; }
    TVORKELCursor& Cursor() { return *FCursor; }

private:
    TVORKELSessionManager FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    TVORKELCursor* FCursor = nullptr;
};

// The size of a BLOB value as a reader sees it: the plain bytes, also of a
// compressed field, whose chain holds fewer.
int32_t BlobSize(TVORKELCursor& Cursor, uint16_t FieldNum, const uint8_t* Record) {
    std::vector<uint8_t> copy(Record, Record + Cursor.GetRecordSize());
    int32_t size = 0;
    Cursor.OpenBlob(FieldNum, copy.data(), 1, false, true, size);
    Cursor.FreeBlob(FieldNum, copy.data(), false, true);
    return size;
}

// A field's value as literal text; empty for NULL.
std::string FieldText(TVORKELCursor& Cursor, uint16_t FieldNum, const uint8_t* Record) {
    const TVORKELFieldDefinition& f = *Cursor.GetFieldDefinition(FieldNum);
    std::vector<uint8_t> value(f.DataSize + 1u, 0);
    bool blank = true;
    Cursor.GetField(FieldNum, Record, value.data(), blank);
    if (blank) return {};
    using namespace vorkelcn;
    const uint8_t* v = value.data();
    std::string text;
    switch (f.DataType) {
        case dtString: return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), f.DataSize));
        case dtDate: vorkellb::TryDayNumberToEngineStr(platform::ReadLE<int32_t>(v), text); return text;
        case dtTime: vorkellb::TryTimeOfDayToEngineStr(true, platform::ReadLE<int32_t>(v), text); return text;
        case dtTimestamp: {
            vorkellb::TVORKELDayTime dt;
            if (vorkellb::TryTimestampToDayTime(platform::ReadLE<double>(v), dt)) {
                vorkellb::TryDayTimeToEngineStr(true, dt, text);
            }
            return text;
        }
        case dtBoolean: return vorkellb::EngineBooleanToStr(platform::ReadLE<uint16_t>(v) != 0);
        case dtSmallInt: return std::to_string(platform::ReadLE<int16_t>(v));
        case dtWord: return std::to_string(platform::ReadLE<uint16_t>(v));
        case dtInteger: return std::to_string(platform::ReadLE<int32_t>(v));
        case dtLargeInt: return std::to_string(platform::ReadLE<int64_t>(v));
        case dtFloat: return vorkellb::EngineFloatToStr(platform::ReadLE<double>(v));
        case dtBcd: return vorkellb::EngineCurrToStr(vorkellb::BcdToCurrency(v));
        case dtBlob: return std::to_string(BlobSize(Cursor, FieldNum, Record));
        default: return probe::HexBytes(v, f.DataSize);
    }
}

void StartEngine() { GetEngineManager().Initialize("vorkel.lck"); }

// Puts a field's value read from its literal text into a record buffer (an
// empty text makes it null); false for a type without a text form here.
bool PutFieldText(TVORKELCursor& Cursor, uint16_t FieldNum, uint8_t* Record, const std::string& Text) {
    if (Text.empty()) {
        Cursor.PutField(FieldNum, Record, nullptr, false, false);
        return true;
    }
    using namespace vorkelcn;
    const TVORKELFieldDefinition& f = *Cursor.GetFieldDefinition(FieldNum);
    std::vector<uint8_t> value(std::max<std::size_t>(f.DataSize + 1u, 8), 0);
    uint8_t* v = value.data();
    switch (f.DataType) {
        case dtString: std::memcpy(v, Text.data(), std::min<std::size_t>(Text.size(), f.DataSize)); break;
        case dtSmallInt:
            platform::WriteLE<int16_t>(v, 0, static_cast<int16_t>(probe::ToIntIn(Text, INT16_MIN, INT16_MAX)));
            break;
        case dtWord:
            platform::WriteLE<uint16_t>(v, 0, static_cast<uint16_t>(probe::ToIntIn(Text, 0, UINT16_MAX)));
            break;
        case dtInteger:
            platform::WriteLE<int32_t>(v, 0, static_cast<int32_t>(probe::ToIntIn(Text, INT32_MIN, INT32_MAX)));
            break;
        case dtLargeInt: platform::WriteLE<int64_t>(v, 0, probe::ToInt(Text)); break;
        case dtFloat: platform::WriteLE<double>(v, 0, vorkellb::EngineStrToFloat(Text)); break;
        case dtBoolean: platform::WriteLE<uint16_t>(v, 0, vorkellb::EngineStrToBoolean(Text) ? 1 : 0); break;
        case dtDate:
        case dtTime:
        case dtTimestamp:
            // The literal text is converted in place into the native value.
            value.assign(std::max<std::size_t>(Text.size() + 1, 8), 0);
            v = value.data();
            std::memcpy(v, Text.data(), Text.size());
            if (!vorkellb::ConvertEngineLiteralInPlace(v, f.DataType)) return false;
            break;
        default: return false;
    }
    Cursor.PutField(FieldNum, Record, v, false, false);
    return true;
}

// Sets the range of "LOW..HIGH" on the active index; false when the text
// does not read.
bool SetRangeText(TVORKELCursor& Cursor, const std::string& Range) {
    const std::size_t dots = Range.find("..");
    if (dots == std::string::npos) return false;
    const vorkelcn::TVORKELIndexDefinition* index = Cursor.GetIndexDefinition(Cursor.GetIndexPos());
    if (index == nullptr) return false;
    std::vector<uint8_t> bounds[2];
    int32_t counts[2] = {0, 0};
    const std::string sides[2] = {Range.substr(0, dots), Range.substr(dots + 2)};
    for (int side = 0; side < 2; ++side) {
        if (sides[side].empty()) continue;
        bounds[side].assign(Cursor.GetRecordSize(), 0);
        Cursor.InitRecord(bounds[side].data());
        std::string rest = sides[side];
        for (std::size_t k = 0;; ++k) {
            const std::size_t semicolon = rest.find(';');
            const std::string value = platform::Utf8ToAnsi(rest.substr(0, semicolon));
            if (k >= index->KeyFieldCount || index->KeyFields[k] <= 0) return false;
            if (!PutFieldText(Cursor, static_cast<uint16_t>(index->KeyFields[k]), bounds[side].data(), value)) {
                return false;
            }
            ++counts[side];
            if (semicolon == std::string::npos) break;
            rest = rest.substr(semicolon + 1);
        }
    }
    Cursor.SetRange(false, bounds[0].empty() ? nullptr : bounds[0].data(), counts[0],
                    bounds[1].empty() ? nullptr : bounds[1].data(), counts[1]);
    return true;
}

int RowsCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 2) {
        return probe::Fail(2, "usage: rows DIR TABLE [--index NAME|-] [--range LOW..HIGH] [--filter EXPR]");
    }
    StartEngine();
    TProbeCursor probe(platform::Utf8ToAnsi(positional[0]), platform::Utf8ToAnsi(positional[1]),
                       platform::Utf8ToAnsi(probe::Option(args, "--password").value_or("")));
    TVORKELCursor& cursor = probe.Cursor();
    const auto index = probe::Option(args, "--index");
    if (index && *index == "-") {
        cursor.SetIndexPos(PhysicalOrder);
    } else if (index) {
        cursor.SetIndexName(platform::Utf8ToAnsi(*index));
    }
    if (const auto range = probe::Option(args, "--range")) {
        if (!SetRangeText(cursor, *range)) return probe::Fail(2, "bad range: " + *range);
    }
    if (const auto filter = probe::Option(args, "--filter")) {
        const std::string text = platform::Utf8ToAnsi(*filter);
        int32_t handle = 0;
        cursor.AddFilter(&text, nullptr, false, {}, false, true, false, false, handle);
        cursor.ActivateFilter(handle);
    }
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        if (TVORKELCursor::GetRecordStatus(record.data()) != vorkelcn::rsActive) continue;
        std::string line;
        for (uint16_t field = 1; field <= cursor.GetFieldCount(); ++field) {
            if (field > 1) line += '|';
            line += FieldText(cursor, field, record.data());
        }
        probe::PrintLine(platform::AnsiToUtf8(line));
    }
    probe::PrintLine("COUNT " + std::to_string(cursor.GetCursorRecordCount()));
    return 0;
}

int EditCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 4) return probe::Fail(2, "usage: edit DIR TABLE RECORDID HOLD_MS [--optimistic]");
    const auto recordID = static_cast<int32_t>(probe::ToInt(positional[2]));
    const auto hold = static_cast<uint32_t>(probe::ToInt(positional[3]));
    StartEngine();
    TProbeCursor probe(platform::Utf8ToAnsi(positional[0]), platform::Utf8ToAnsi(positional[1]));
    probe.Session().SetLockProtocol(probe::Flag(args, "--optimistic") ? lpOptimistic : lpPessimistic);
    TVORKELCursor& cursor = probe.Cursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    bool found = false;
    while (!found && cursor.GetNextRecord(record.data()) == 0) found = TVORKELCursor::GetRecordID(record.data()) == recordID;
    if (!found) cursor.CheckError(vorkelcn::VORKEL_RECNOTFOUND);
    cursor.GetCurrentRecord(record.data(), true);
    probe::PrintLine("EDITING");
    vorkellb::OSSleep(hold);
    // Cancelling gives back the lock the edit took.
    if (cursor.RecordIsLocked()) cursor.UnlockRecord(0);
    return 0;
}

// The filter's optimise level and the record count under it.
int FilterCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 3) return probe::Fail(2, "usage: filter DIR TABLE EXPR");
    StartEngine();
    TProbeCursor probe(platform::Utf8ToAnsi(positional[0]), platform::Utf8ToAnsi(positional[1]));
    TVORKELCursor& cursor = probe.Cursor();
    const std::string text = platform::Utf8ToAnsi(positional[2]);
    int32_t handle = 0;
    cursor.AddFilter(&text, nullptr, false, {}, false, true, false, false, handle);
    cursor.ActivateFilter(handle);
    static const char* const levels[] = {"olNone", "olPartial", "olFull"};
    probe::PrintLine(std::string(levels[cursor.FindFilter(handle)->GetOptimizeLevel()]) + " COUNT " +
                     std::to_string(cursor.GetRecordCount()));
    return 0;
}

const probe::ProbeCommand rows_command("rows", RowsCommand);
const probe::ProbeCommand filter_command("filter", FilterCommand);
const probe::ProbeCommand edit_command("edit", EditCommand);

}  // namespace

namespace probe {

std::string CursorFieldText(vorkelen::TVORKELCursor& Cursor, uint16_t FieldNum, const uint8_t* Record) {
    return FieldText(Cursor, FieldNum, Record);
}

}  // namespace probe
