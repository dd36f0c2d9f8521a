/*
 * Turns a numeric engine error code into a thrown exception with readable text. RaiseError stores
 * the code and context in the manager and then throws; the exception's constructor reads them back
 * through GetEngineManager, so the context must be stored before the exception is built.
 * GetErrorString finds the code in a static table and fills the markers in its text from that same
 * context. A number left by OSError is picked up by the next raise.
 */
#include "engine/storage/engine_manager.h"

#include <cerrno>
#include <charconv>
#include <initializer_list>
#include <vector>

namespace vorkelen {
namespace {

enum class ErrorPlaceholder {
    kTable, kField, kIndex, kDatabase, kServer, kUser, kProcedure, kEvent,
    kMessage, kLine, kColumn, kSessionID, kOSErrorNumber
};

// The placeholders are listed in the order of the markers in text: the first marker takes the
// first entry, and so on.
struct ErrorRow {
    uint16_t code;
    const char* name;
    const char* text;
    std::vector<ErrorPlaceholder> placeholders;
};

const std::vector<ErrorRow>& ErrorTable() {
    static const std::vector<ErrorRow> table = {
#include "engine/storage/error_table.inc"
    };
    return table;
}

// Scans linearly, and the first row with the code wins. The pointer stays valid because the table
// is a constant static.
const ErrorRow* FindRow(uint16_t code) {
    for (const auto& row : ErrorTable()) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

}  // namespace

EVORKELEngineError::EVORKELEngineError(uint16_t code)
    : platform::Exception("VORKEL Engine Error # " + std::to_string(code) + " " +
                          GetEngineManager().GetErrorString(code)),
      ErrorCode(code) {
    const auto& m = GetEngineManager();
    const auto& c = m.LastErrorContext();
    ErrorRemoteName = c.RemoteName;
    ErrorUserName = c.UserName;
    ErrorDatabaseName = c.DatabaseName;
    ErrorTableName = c.TableName;
    ErrorFieldName = c.FieldName;
    ErrorIndexName = c.IndexName;
    ErrorMessage = c.Message;
    ErrorProcedureName = c.ProcedureName;
    ErrorEventName = c.EventName;
    ErrorLine = c.Line;
    ErrorColumn = c.Column;
    OSErrorCode = m.LastOSErrorNumber();
}

void TVORKELEngineManager::RaiseError(uint16_t ErrorCode, const TVORKELErrorContext& Context) {
    // Held until the throw leaves this function, so the exception copies the context stored here
    // before another raise can replace it.
    std::lock_guard<std::recursive_mutex> guard(FErrorSection);
    FLastErrorNumber = ErrorCode;
    FLastOSErrorNumber = FOSErrorNumber;
    FLastSocketErrorNumber = FSocketErrorNumber;
    FLastError = Context;
    // The pending numbers are consumed by this raise; left in place, they would show up again in a
    // later, unrelated error.
    FOSErrorNumber = 0;
    FSocketErrorNumber = 0;
    throw EVORKELEngineError(ErrorCode);
}

std::string TVORKELEngineManager::GetErrorString(uint16_t ErrorCode) const {
    const ErrorRow* row = FindRow(ErrorCode);
    if (row == nullptr || row->text == nullptr) return "An unknown error occurred";
    std::string out;
    std::size_t next = 0;
    for (const char* p = row->text; *p; ++p) {
        // Looking at p[1] is fine on the last character, where it is the terminator. Markers
        // beyond the placeholder list are copied as they stand. With kTable and kLine, "%s at %u"
        // becomes the table name, " at " and the line number.
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'u') && next < row->placeholders.size()) {
            const auto& c = FLastError;
            switch (row->placeholders[next++]) {
                case ErrorPlaceholder::kTable: out += c.TableName; break;
                case ErrorPlaceholder::kField: out += c.FieldName; break;
                case ErrorPlaceholder::kIndex: out += c.IndexName; break;
                case ErrorPlaceholder::kDatabase: out += c.DatabaseName; break;
                case ErrorPlaceholder::kServer: out += c.RemoteName; break;
                case ErrorPlaceholder::kUser: out += c.UserName; break;
                case ErrorPlaceholder::kProcedure: out += c.ProcedureName; break;
                case ErrorPlaceholder::kEvent: out += c.EventName; break;
                case ErrorPlaceholder::kMessage: out += c.Message; break;
                case ErrorPlaceholder::kLine: out += std::to_string(static_cast<uint32_t>(c.Line)); break;
                case ErrorPlaceholder::kColumn: out += std::to_string(static_cast<uint32_t>(c.Column)); break;
                case ErrorPlaceholder::kSessionID: out += std::to_string(static_cast<uint32_t>(c.SessionID)); break;
                case ErrorPlaceholder::kOSErrorNumber: out += std::to_string(static_cast<uint32_t>(FLastOSErrorNumber)); break;
            }
            ++p;
        } else {
            out += *p;
        }
    }
    if (out.size() > 254) out.resize(254);
    return out;
}

std::string TVORKELEngineManager::TranslateErrorConstant(uint16_t Value) {
    const ErrorRow* row = FindRow(Value);
    return row ? row->name : "";
}

int32_t TVORKELEngineManager::OSError() {
    FOSErrorNumber = errno;
    return 11047;
}

TVORKELEngineManager& GetEngineManager() {
    static TVORKELEngineManager manager;
    return manager;
}

}  // namespace vorkelen
