// vorkel-probe command that runs SQL through the statement manager:
//   sql DIR SCRIPT [--password PW] [--plan] [--params V1;V2]
//       runs the statements of SCRIPT, split at ";" outside quoted text and
//       comments, in order against the database DIR. Each statement is
//       prepared with the line and column where it starts, so that errors
//       point into the whole script. A statement other than SELECT prints
//       "ROWS n"; a SELECT prints its column names, its rows and "ROWS n"
//       (probe_sql_rows.cpp). --plan prints the plan lines after each
//       statement. --params gives the values of the `?` parameters as
//       literal text (an empty value is NULL), converted to the types the
//       statement reports for them; they are used in order across the
//       script. The first failure prints
//       "ERROR <code> <message>" and exits 1.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"
#include "tests/tools/table/probe_fields.h"

namespace {

using probe::Args;

// One statement of a script and the line and column where it starts.
struct ScriptStatement {
    std::string Text;
    int32_t Line = 1;
    int32_t Column = 1;
};

bool IsBlankText(const std::string& Text) {
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '-' && i + 1 < Text.size() && Text[i + 1] == '-') {
            while (i < Text.size() && Text[i] != '\r' && Text[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < Text.size() && Text[i + 1] == '*') {
            const std::size_t end = Text.find("*/", i + 2);
            if (end == std::string::npos) return false;
            i = end + 1;
            continue;
        }
        if (static_cast<unsigned char>(c) > ' ') return false;
    }
    return true;
}

// Splits at ";" outside quoted text and comments; line breaks are CR, LF or
// CR LF, as the statement parser counts them.
std::vector<ScriptStatement> SplitScript(const std::string& Script) {
    std::vector<ScriptStatement> statements;
    ScriptStatement current;
    int32_t line = 1;
    int32_t column = 1;
    std::size_t start = 0;
    auto finish = [&](std::size_t End, int32_t NextLine, int32_t NextColumn) {
        current.Text = Script.substr(start, End - start);
        if (!IsBlankText(current.Text)) statements.push_back(current);
        current.Line = NextLine;
        current.Column = NextColumn;
    };
    char quote = 0;
    for (std::size_t i = 0; i < Script.size(); ++i) {
        const char c = Script[i];
        const bool lead = platform::IsCp932LeadByte(static_cast<unsigned char>(c)) && i + 1 < Script.size();
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < Script.size() && Script[i + 1] == '\n') ++i;
            ++line;
            column = 1;
            continue;
        }
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '-' && i + 1 < Script.size() && Script[i + 1] == '-') {
            while (i + 1 < Script.size() && Script[i + 1] != '\r' && Script[i + 1] != '\n') ++i;
            continue;  // the column no longer matters on this line
        } else if (c == '/' && i + 1 < Script.size() && Script[i + 1] == '*') {
            i += 1;
            column += 2;
            while (i + 1 < Script.size() && !(Script[i + 1] == '*' && i + 2 < Script.size() && Script[i + 2] == '/')) {
                ++i;
                if (Script[i] == '\r' || Script[i] == '\n') {
                    if (Script[i] == '\r' && i + 1 < Script.size() && Script[i + 1] == '\n') ++i;
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            i += 2;
            column += 2;
            continue;
        } else if (c == ';') {
            finish(i, line, column + 1);
            start = i + 1;
        }
        if (lead) {
            ++i;
            column += 2;
        } else {
            ++column;
        }
    }
    finish(Script.size(), line, column);
    return statements;
}

std::vector<std::string> SplitValues(const std::string& Text) {
    std::vector<std::string> values;
    std::string item;
    for (char c : Text) {
        if (c == ';') {
            values.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    values.push_back(item);
    return values;
}

// An integer parameter's text, refused when its slot cannot hold it.
int64_t InRange(const std::string& Text, int64_t Low, int64_t High) {
    const int64_t value = probe::ToInt(Text);
    if (value < Low || value > High) throw std::invalid_argument("parameter value out of range " + Text);
    return value;
}

// Writes a literal text into a parameter's slot, as the type the statement
// reports for it.
void PutParamText(vorkelsq::TVORKELStatementManager& Statement, const vorkelcn::TVORKELFieldDefinition& Definition,
                  const std::string& Text, uint8_t* Slot) {
    using namespace vorkelcn;
    if (Text.empty()) {
        Slot[0] = 0;
        return;
    }
    Slot[0] = 1;
    uint8_t* v = Slot + 1;
    std::memset(v, 0, Definition.DataSize);
    switch (Definition.DataType) {
        case dtString: std::memcpy(v, Text.data(), std::min<std::size_t>(Text.size(), Definition.DataSize - 1u)); break;
        case dtDate:
        case dtTime: {
            // The native forms: a day number, milliseconds since midnight.
            int32_t native = 0;
            const bool read = Definition.DataType == dtDate ? vorkellb::TryEngineStrToDate(Text, native)
                                                            : vorkellb::TryEngineStrToTime(Text, native);
            if (!read) throw std::invalid_argument("bad date or time " + Text);
            platform::WriteLE<int32_t>(v, 0, native);
            break;
        }
        case dtTimestamp: {
            vorkellb::TVORKELDayTime dt;
            if (!vorkellb::TryEngineStrToDateTime(Text, dt)) throw std::invalid_argument("bad timestamp " + Text);
            platform::WriteLE<double>(v, 0, vorkellb::DayTimeToTimestamp(dt.Date, dt.Time));
            break;
        }
        case dtBoolean: platform::WriteLE<uint16_t>(v, 0, vorkellb::EngineStrToBoolean(Text) ? 1 : 0); break;
        case dtSmallInt:
            platform::WriteLE<int16_t>(v, 0, static_cast<int16_t>(InRange(Text, INT16_MIN, INT16_MAX)));
            break;
        case dtWord: platform::WriteLE<uint16_t>(v, 0, static_cast<uint16_t>(InRange(Text, 0, UINT16_MAX))); break;
        case dtInteger:
            platform::WriteLE<int32_t>(v, 0, static_cast<int32_t>(InRange(Text, INT32_MIN, INT32_MAX)));
            break;
        case dtLargeInt: platform::WriteLE<int64_t>(v, 0, probe::ToInt(Text)); break;
        case dtFloat: platform::WriteLE<double>(v, 0, vorkellb::EngineStrToFloat(Text)); break;
        case dtBcd: vorkellb::CurrencyToBcd(Definition.DataDecimals, v, vorkellb::EngineStrToCurr(Text)); break;
        case dtBlob: {
            const uint32_t handle = Statement.NewParamBlock(std::vector<uint8_t>(Text.begin(), Text.end()));
            platform::WriteLE<int32_t>(v, 0, static_cast<int32_t>(Text.size()));
            platform::WriteLE<uint32_t>(v, 4, handle);
            break;
        }
        default: throw std::invalid_argument("no literal text for parameter " + Definition.FieldName);
    }
}

// Prints a plan item's lines, one per CR LF.
void PrintPlan(const std::string& Plan) {
    std::size_t start = 0;
    while (start <= Plan.size()) {
        const std::size_t end = Plan.find("\r\n", start);
        probe::PrintLine(Plan.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
}

int SqlCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 2) {
        return probe::Fail(2, "usage: sql DIR SCRIPT [--password PW] [--plan] [--params V1;V2]");
    }
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    engine.Initialize("vorkel.lck");
    vorkelen::TVORKELSessionManager session(&engine);
    if (auto password = probe::Option(args, "--password")) session.AddPassword(platform::Utf8ToAnsi(*password));
    const bool plan = probe::Flag(args, "--plan");
    std::vector<std::string> values;
    if (auto params = probe::Option(args, "--params")) values = SplitValues(platform::Utf8ToAnsi(*params));
    std::size_t nextValue = 0;

    vorkelen::TVORKELDatabaseManager* database = session.OpenDatabase({}, positional[0], false, false, false);
    struct DatabaseGuard {
        vorkelen::TVORKELSessionManager& Session;
        vorkelen::TVORKELDatabaseManager* Database;
        ~DatabaseGuard() { Session.CloseDatabase(Database, false); }
    } guard{session, database};

    for (const ScriptStatement& item : SplitScript(platform::Utf8ToAnsi(positional[1]))) {
        // The database frees a statement still listed when it goes.
        auto* statement = new vorkelsq::TVORKELStatementManager(database);
        std::unique_ptr<vorkelsq::TVORKELStatementManager> owned(statement);
        statement->PrepareStatement(item.Text, item.Line, item.Column);
        std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
        std::vector<uint8_t> buffer;
        uint16_t blobCount = 0;
        std::vector<uint32_t> blobs;
        const uint16_t count = statement->GetStatementParameters(definitions, buffer, blobCount, blobs);
        for (uint32_t handle : blobs) statement->FreeParamBlock(handle);
        std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
        for (uint16_t i = 0; i < count; ++i) {
            pointers.push_back(definitions[i].get());
            if (nextValue < values.size()) {
                PutParamText(*statement, *definitions[i], values[nextValue++], buffer.data() + definitions[i]->Offset);
            }
        }
        vorkelen::TVORKELCursor* result = nullptr;
        std::string planText;
        statement->ExecuteStatement(result, count, pointers.data(), buffer.empty() ? nullptr : buffer.data(), plan,
                                    planText, false, false, false);
        if (result != nullptr) {
            probe::PrintSelectResult(*result, statement->RowsAffected());
        } else {
            probe::PrintLine("ROWS " + std::to_string(statement->RowsAffected()));
        }
        if (plan) PrintPlan(platform::AnsiToUtf8(planText));
    }
    return 0;
}

const probe::ProbeCommand kSql("sql", SqlCommand);

}  // namespace
