// Engine error texts and raising: the error table, RaiseError with its
// last-error context, the texts and names of codes, and the mapping of
// operating-system errors and of exceptions to engine codes.
#include <algorithm>
#include <cstring>

#include "engine/storage/manager/services/dataset_services.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/manager/errors/error_table.h"
#include "engine/storage/os/os_environment.h"
#include "platform/core/text.h"

namespace vorkelen {
namespace {

// This bounds the finished text in bytes, not characters. The char* overload of GetErrorString
// adds a terminator, so its buffers depend on this value.
constexpr std::size_t kMaxErrorTextLength = 254;
constexpr const char* kUnknownErrorText = "An unknown error occurred";

// Cuts text to at most max_length bytes without splitting a double-byte
// character: a lead byte whose trail byte would fall off goes too.
void CutOnCharacterBoundary(std::string& text, std::size_t max_length) {
    if (text.size() <= max_length) return;
    // The walk starts at the front because a trail byte can have the same value as a lead byte, so
    // looking back from the cut would be ambiguous. With a limit of 254 and a lead byte at offset
    // 253, end + width is 255, the loop stops and 253 bytes remain.
    std::size_t end = 0;
    while (end < max_length) {
        std::size_t width =
            platform::IsCp932LeadByte(static_cast<unsigned char>(text[end])) && end + 1 < text.size() ? 2 : 1;
        if (end + width > max_length) break;
        end += width;
    }
    text.resize(end);
}

// The cast makes a negative value print as its 32-bit unsigned form: -1 becomes 4294967295.
std::string UnsignedText(int32_t value) { return std::to_string(static_cast<uint32_t>(value)); }

// A table or database name as this system writes paths: every "\" between
// the parts of a path becomes "/". A "\" that is the second byte of a
// double-byte character stays.
std::string WithSystemSeparators(const std::string& name) {
    std::string out(name);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (platform::IsCp932LeadByte(static_cast<unsigned char>(out[i]))) {
            // Steps over the trail byte. If a lead byte is the last byte, i merely passes the end
            // and the loop stops.
            ++i;
        } else if (out[i] == '\\') {
            out[i] = '/';
        }
    }
    return out;
}

}  // namespace

const std::vector<TVORKELErrorTableRow>& ErrorTableRows() {
    // Built on the first call and kept until the program ends, so row pointers handed out by
    // FindErrorTableRow stay valid.
    static const std::vector<TVORKELErrorTableRow> table = {
#include "engine/storage/manager/errors/error_table.inc"
    };
    return table;
}

const TVORKELErrorTableRow* FindErrorTableRow(uint16_t Code) {
    const auto& rows = ErrorTableRows();
    auto it = std::lower_bound(rows.begin(), rows.end(), Code,
                               [](const TVORKELErrorTableRow& row, uint16_t code) { return row.Code < code; });
    // lower_bound gives the first row whose code is not less than Code, which for a gap is the
    // next higher one. With rows 10 and 13, asking for 11 finds 13, and the comparison turns that
    // into null. Rows out of ascending order would break the search.
    return it != rows.end() && it->Code == Code ? &*it : nullptr;
}

// ---- EVORKELEngineError ----------------------------------------------------

EVORKELEngineError::EVORKELEngineError(const TVORKELEngineManager& EngineManager, uint16_t ErrorCode)
    : platform::EDatabaseError("VORKEL Engine Error # " + std::to_string(ErrorCode) + " " +
                          EngineManager.GetErrorString(ErrorCode)),
      ErrorCode(ErrorCode) {
    // The message in the base class was already formatted from this same context. The values are
    // copied because the next RaiseError overwrites it. SessionID has no member in this class and
    // can only show up in the message text.
    const TVORKELErrorContext& c = EngineManager.LastErrorContext();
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
    ErrorKeyValues = c.KeyValues;
    OSErrorCode = EngineManager.LastOSErrorNumber();
    SocketErrorCode = EngineManager.LastSocketErrorNumber();
}

// Nothing is cleared or stored here, so the names come from whatever context the manager last
// recorded.
EVORKELEngineError::EVORKELEngineError(uint16_t ErrorCode) : EVORKELEngineError(GetEngineManager(), ErrorCode) {}

// ---- Raising ------------------------------------------------------------------

void TVORKELEngineManager::ClearLastError() {
    // RaiseError calls this with the section already held, which works because the mutex is
    // recursive. The pending FOSErrorNumber and FSocketErrorNumber are left alone, as
    // StoreLastError still has to pick them up.
    std::lock_guard<std::recursive_mutex> guard(FErrorSection);
    FLastErrorNumber = 0;
    FLastOSErrorNumber = 0;
    FLastSocketErrorNumber = 0;
    FLastError = TVORKELErrorContext{};
}

// Takes no lock itself; the caller must hold FErrorSection.
void TVORKELEngineManager::StoreLastError(uint16_t ErrorCode, const TVORKELErrorContext& Context) {
    FLastErrorNumber = ErrorCode;
    FLastOSErrorNumber = FOSErrorNumber.load();
    FLastSocketErrorNumber = FSocketErrorNumber.load();
    FLastError = Context;
}

void TVORKELEngineManager::RaiseError(uint16_t ErrorCode, const TVORKELErrorContext& Context) {
    // Held from the clearing of the context until the exception has copied it;
    // the guard lets go while the exception passes.
    std::lock_guard<std::recursive_mutex> guard(FErrorSection);
    // Context must not refer to FLastError itself, since this call would empty it before it is
    // stored.
    ClearLastError();
    StoreLastError(ErrorCode, Context);
    // The pending numbers belong to one failure only. If OSError recorded 5, this raise reports 5,
    // and a later raise without a new OSError call reports 0 rather than the old number.
    FOSErrorNumber = 0;
    FSocketErrorNumber = 0;
    RaiseEngineErrorException(*this, ErrorCode);
}

void TVORKELEngineManager::RaiseError(uint16_t ErrorCode, const std::string& ErrorRemoteName,
                                      const std::string& ErrorUserName, const std::string& ErrorDatabaseName,
                                      const std::string& ErrorTableName, const std::string& ErrorFieldName,
                                      const std::string& ErrorIndexName, const std::string& ErrorMessage,
                                      const std::string& ErrorProcedureName,
                                      const std::string& ErrorScheduledEventName, int32_t ErrorLine,
                                      int32_t ErrorColumn, int32_t ErrorSessionID) {
    // KeyValues stays empty on this path; a caller that has key values must pass a context.
    RaiseError(ErrorCode, TVORKELErrorContext{.RemoteName = ErrorRemoteName,
                                              .UserName = ErrorUserName,
                                              .DatabaseName = ErrorDatabaseName,
                                              .TableName = ErrorTableName,
                                              .FieldName = ErrorFieldName,
                                              .IndexName = ErrorIndexName,
                                              .Message = ErrorMessage,
                                              .ProcedureName = ErrorProcedureName,
                                              .EventName = ErrorScheduledEventName,
                                              .Line = ErrorLine,
                                              .Column = ErrorColumn,
                                              .SessionID = ErrorSessionID});
}

// ---- Texts and names ----------------------------------------------------------

std::string TVORKELEngineManager::GetErrorString(uint16_t ErrorCode) const {
    const TVORKELErrorTableRow* row = FindErrorTableRow(ErrorCode);
    if (row == nullptr || row->Text == nullptr) return kUnknownErrorText;
    const TVORKELErrorContext& c = FLastError;
    std::string out;
    std::size_t next = 0;
    for (const char* p = row->Text; *p; ++p) {
        const bool placeholder = p[0] == '%' && (p[1] == 's' || p[1] == 'u');
        // The placeholder list, not the letter after "%", decides what is inserted. Once the list
        // is used up, further "%s" or "%u" are copied literally, as is any other "%". Inserted
        // values are not scanned again, so a name containing "%s" is harmless to the numbering.
        if (!placeholder || next >= row->Placeholders.size()) {
            out += *p;
            continue;
        }
        switch (row->Placeholders[next++]) {
            // Only the text gets the changed separators; ErrorTableName in the exception keeps the
            // name as it was passed.
            case ErrorPlaceholder::kTable: out += WithSystemSeparators(c.TableName); break;
            case ErrorPlaceholder::kField: out += c.FieldName; break;
            case ErrorPlaceholder::kIndex: out += c.IndexName; break;
            case ErrorPlaceholder::kDatabase: out += WithSystemSeparators(c.DatabaseName); break;
            case ErrorPlaceholder::kServer: out += c.RemoteName; break;
            case ErrorPlaceholder::kUser: out += c.UserName; break;
            case ErrorPlaceholder::kProcedure: out += c.ProcedureName; break;
            case ErrorPlaceholder::kEvent: out += c.EventName; break;
            case ErrorPlaceholder::kMessage: out += c.Message; break;
            case ErrorPlaceholder::kLine: out += UnsignedText(c.Line); break;
            case ErrorPlaceholder::kColumn: out += UnsignedText(c.Column); break;
            case ErrorPlaceholder::kSessionID: out += UnsignedText(c.SessionID); break;
            // Uses the stored number, because RaiseError resets the pending one before the
            // exception text is built.
            case ErrorPlaceholder::kOSErrorNumber: out += UnsignedText(FLastOSErrorNumber); break;
        }
        // Moves to the letter; the loop's own step then passes it.
        ++p;
    }
    // Cutting after substitution makes the limit cover long inserted names too.
    CutOnCharacterBoundary(out, kMaxErrorTextLength);
    return out;
}

void TVORKELEngineManager::GetErrorString(uint16_t ErrorCode, char* Msg) const {
    const std::string text = GetErrorString(ErrorCode);
    // Msg needs room for 255 bytes: up to 254 of text and the terminator.
    std::memcpy(Msg, text.data(), text.size());
    Msg[text.size()] = '\0';
}

std::string TVORKELEngineManager::TranslateErrorConstant(uint16_t Value) {
    const TVORKELErrorTableRow* row = FindErrorTableRow(Value);
    // An unknown code and a code without a name both give an empty string. Name must not be null
    // even then, since a string is built from it.
    return row != nullptr ? row->Name : "";
}

int32_t TVORKELEngineManager::OSError() {
    const int32_t error_number = vorkellb::OSGetLastError();
    // Kept pending until the next RaiseError moves it into the last-error values, so the returned
    // code and the system's number can be reported together.
    FOSErrorNumber = error_number;
    return vorkellb::OSErrorToEngineCode(error_number);
}

uint16_t TVORKELEngineManager::ConvertExceptionToCode(const std::exception& E) {
    // The cast also matches exceptions derived from EVORKELEngineError; everything else falls
    // through to the one general code.
    if (const auto* engine_error = dynamic_cast<const EVORKELEngineError*>(&E)) return engine_error->ErrorCode;
    return vorkelcn::VORKEL_OSUNKNOWN;
}

}  // namespace vorkelen
