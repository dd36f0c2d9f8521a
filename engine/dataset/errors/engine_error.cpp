#include "engine/dataset/errors/engine_error.h"

#include "engine/storage/manager/engine_manager.h"

namespace vorkeltb {
namespace {

// Steps 1 and 2 of the construction, and the message of step 4: the text of
// the code as the engine manager formats it from its last-error context
// ("An unknown error occurred" for a code without a template).
std::string EngineErrorMessage(const vorkelen::TVORKELEngineManager& EngineManager, uint16_t ErrorCode) {
    char text[256];
    EngineManager.GetErrorString(ErrorCode, text);
    return "VORKEL Engine Error # " + std::to_string(ErrorCode) + " " + text;
}

}  // namespace

EVORKELEngineError::EVORKELEngineError(uint16_t ErrorCode)
    : EVORKELEngineError(vorkelen::GetEngineManager(), ErrorCode) {}

EVORKELEngineError::EVORKELEngineError(const vorkelen::TVORKELEngineManager& EngineManager, uint16_t ErrorCode)
    : vorkelen::EVORKELEngineError(ErrorCode, EngineErrorMessage(EngineManager, ErrorCode)) {
    // Step 3: the names and numbers of the last error.
    vorkelen::EVORKELEngineError& fields = *this;
    fields.ErrorRemoteName = EngineManager.LastErrorRemoteName();
    fields.ErrorUserName = EngineManager.LastErrorUserName();
    fields.ErrorDatabaseName = EngineManager.LastErrorDatabaseName();
    fields.ErrorTableName = EngineManager.LastErrorTableName();
    fields.ErrorFieldName = EngineManager.LastErrorFieldName();
    fields.ErrorIndexName = EngineManager.LastErrorIndexName();
    fields.ErrorMessage = EngineManager.LastErrorMessage();
    fields.ErrorProcedureName = EngineManager.LastErrorProcedureName();
    fields.ErrorEventName = EngineManager.LastErrorEventName();
    fields.ErrorLine = EngineManager.LastErrorLine();
    fields.ErrorColumn = EngineManager.LastErrorColumn();
    fields.ErrorKeyValues = EngineManager.LastErrorContext().KeyValues;
    fields.OSErrorCode = EngineManager.LastOSErrorNumber();
    fields.SocketErrorCode = EngineManager.LastSocketErrorNumber();
}

void RaiseEngineErrorException(uint16_t ErrorCode) { throw EVORKELEngineError(ErrorCode); }

void RaiseEngineErrorException(const vorkelen::TVORKELEngineManager& EngineManager, uint16_t ErrorCode) {
    throw EVORKELEngineError(EngineManager, ErrorCode);
}

}  // namespace vorkeltb
